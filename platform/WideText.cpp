/*
 * Converts between ANSI text and UTF-16 by way of UTF-8. AnsiToWide decodes the UTF-8 from
 * AnsiToUtf8 into code points and emits UTF-16 units, using surrogate pairs above 0xFFFF.
 * WideToAnsi rejoins surrogate pairs, encodes UTF-8 and hands the result to Utf8ToAnsi. WideLength
 * is a bounded scan for a NUL.
 */
#include "platform/WideText.h"

#include "runtime/SysUtils.h"

namespace kv {

// Both directions go through UTF-8, the form the ANSI helpers convert.
std::u16string AnsiToWide(const std::string& ansi) {
    const std::string u = AnsiToUtf8(ansi);
    std::u16string out;
    for (size_t i = 0; i < u.size();) {
        unsigned char c = static_cast<unsigned char>(u[i]);
        char32_t cp;
        int n;
        // The lead byte's top bits give the sequence length and the payload bits it keeps: 0xE2
        // matches 1110xxxx, so n is 3 and 0x02 is kept.
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else cp = c & 0x07, n = 4;
        // Each continuation byte adds 6 bits, and the loop stops at the string's end. For E2 82
        // AC, 0x02 becomes 0x82, then 0x20AC.
        for (int k = 1; k < n && i + k < u.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(u[i + k]) & 0x3F);
        i += n;
        // Code points past the BMP are split. For 0x1F600, 0xF600 remains; the high unit is 0xD800
        // + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string WideToAnsi(const std::u16string& wide) {
    std::string u;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        // A high surrogate joins a following low one into a single code point, and ++i consumes
        // the low unit so it is not read again.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = '?';  // an unpaired half of a surrogate pair
        // The UTF-8 length follows from the code point's range. For example, 0x20AC lies in
        // [0x800, 0x10000) and becomes E2 82 AC.
        if (cp < 0x80) {
            u += static_cast<char>(cp);
        } else if (cp < 0x800) {
            u += static_cast<char>(0xC0 | (cp >> 6));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u += static_cast<char>(0xE0 | (cp >> 12));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            u += static_cast<char>(0xF0 | (cp >> 18));
            u += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return Utf8ToAnsi(u);
}

size_t WideLength(const WCHAR* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n]) ++n;
    return n;
}

}  // namespace kv
