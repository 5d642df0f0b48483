/*
 * Converts text between a font character set's code page and UTF-8. Pure-ASCII text is returned
 * unchanged, code page 1252 goes through the built-in ANSI conversions, and any other code page
 * goes through iconv, which falls back to the built-in conversions when it cannot open that pair.
 */
#include "forms/HostText.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/Machine.h"

namespace kv {

namespace {

unsigned CodePageOf(TFontCharset charset) {
    unsigned machineCp = 1252;
    try {
        machineCp = Machine().CodePage();
    } catch (const Exception&) {
        // No machine: the Western code page.
    }
    return CharsetCodePage(charset, machineCp);
}

std::string IconvName(unsigned cp) { return cp == 437 ? "CP437" : "CP" + std::to_string(cp); }

// Converts with iconv; bytes it cannot convert become '?'. Falls back to the
// built-in 1252 conversion when the code page is unknown to iconv.
std::string Convert(const std::string& text, const std::string& from, const std::string& to, bool toUtf8) {
    // The //TRANSLIT suffix asks iconv to approximate characters the target lacks instead of
    // failing on them.
    iconv_t cd = iconv_open((to + "//TRANSLIT").c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return toUtf8 ? AnsiToUtf8(text) : Utf8ToAnsi(text);
    std::string out;
    std::string in = text;
    char* inp = in.data();
    size_t inLeft = in.size();
    char buf[1024];
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof buf;
        // iconv moves inp forward and reduces inLeft; what it wrote is kept before the error is
        // checked. E2BIG only means the 1024-byte buffer filled, so the loop continues with a
        // fresh one; any other error skips one input byte and writes '?'.
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf, static_cast<size_t>(outp - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string ToUtf8(const std::string& text, TFontCharset charset) {
    if (AllAscii(text)) return text;
    const unsigned cp = CodePageOf(charset);
    if (cp == 1252) return AnsiToUtf8(text);
    return Convert(text, IconvName(cp), "UTF-8", true);
}

std::string FromUtf8(const std::string& text, TFontCharset charset) {
    if (AllAscii(text)) return text;
    const unsigned cp = CodePageOf(charset);
    if (cp == 1252) return Utf8ToAnsi(text);
    return Convert(text, "UTF-8", IconvName(cp), false);
}

}  // namespace kv
