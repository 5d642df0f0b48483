/*
 * Turns the font's text into a map from code point to glyph, then lays out lines of text from it.
 * A TTextLine decodes UTF-8, turns right-to-left runs round, trims each glyph to its inked columns
 * and places the glyphs left to right, while it tracks the inked rows of the whole line. Draw then
 * copies the inked pixels so that the line's top ink row sits at the given top. A TTextLine keeps
 * pointers into the font's map, so the font must be loaded first, must outlive its lines and must
 * not be parsed again meanwhile.
 */
#include "resources/generate/HexFont.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "runtime/Classes.h"
#include "runtime/SysUtils.h"

namespace kv::pictures {

namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// callers treat as malformed input.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only code points from 0x0590 to 0x05FF count as right-to-left.
bool RightToLeft(char32_t c) { return c >= 0x0590 && c <= 0x05FF; }

// Right-to-left runs (with the blanks inside them) turned round, the rest kept.
std::u32string VisualOrder(std::u32string text) {
    // A run starts at a right-to-left character and takes in later ones and the spaces between
    // them, but spaces after its last such character stay outside. For example, R1 R2 space R3
    // space x becomes R3 space R2 R1 space x.
    for (size_t i = 0; i < text.size();) {
        if (!RightToLeft(text[i])) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        for (size_t j = end; j < text.size(); ++j) {
            if (RightToLeft(text[j])) end = j + 1;
            else if (text[j] != U' ') break;
        }
        std::reverse(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return text;
}

// Writes at least four uppercase hex digits, so 0x41 gives "U+0041".
std::string CodePointName(char32_t c) { return Format("U+%.4X", {static_cast<int>(c)}); }

}  // namespace

// Builds into a local map and replaces FGlyphs only when every line has parsed, so a throw leaves
// the previous glyphs in place; a code point given twice keeps its last line.
void THexFont::Parse(const std::string& text) {
    std::map<char32_t, TGlyph> glyphs;
    size_t lineNo = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t colon = line.find(':');
        std::string digits = colon == std::string::npos ? "" : line.substr(colon + 1);
        // The code point takes 1 to 6 hex digits before the colon; 32 digits make an 8-wide glyph
        // and 64 make a 16-wide one, both 16 rows high.
        bool ok = colon != std::string::npos && colon >= 1 && colon <= 6 &&
                  (digits.size() == 32 || digits.size() == 64);
        uint32_t code = 0;
        for (size_t i = 0; ok && i < colon; ++i) {
            int d = HexDigit(line[i]);
            ok = d >= 0;
            code = code * 16 + static_cast<uint32_t>(d);
        }
        TGlyph g;
        g.Width = digits.size() == 64 ? 16 : 8;
        // A row takes two digits at width 8 and four at width 16, so digit i belongs to row i /
        // perRow, and each row is built up one nibble at a time, most significant first.
        int perRow = g.Width / 4;
        for (size_t i = 0; ok && i < digits.size(); ++i) {
            int d = HexDigit(digits[i]);
            ok = d >= 0;
            g.Rows[i / perRow] = static_cast<uint16_t>(g.Rows[i / perRow] * 16 + d);
        }
        if (!ok)
            throw EConvertError(Format("Line %d of the font is not a glyph: %s", {static_cast<int>(lineNo), line}));
        glyphs[code] = g;
    }
    FGlyphs = std::move(glyphs);
}

// The pointer is into FGlyphs and stays valid until the next Parse replaces the map.
const TGlyph* THexFont::Find(char32_t c) const {
    auto it = FGlyphs.find(c);
    return it == FGlyphs.end() ? nullptr : &it->second;
}

void THexFont::LoadFromFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) throw EFOpenError("Cannot read the font " + hostPath + " (Debian package unifont)");
    Parse(text.str());
}

std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        // The lead byte fixes the number of continuation bytes: 0 below 0x80, then 1, 2 or 3 for
        // the 110, 1110 and 11110 patterns, and -1 for a stray continuation byte or an invalid
        // lead byte.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            auto cont = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms fail the least value that each length may carry: C0 80 decodes to 0, but
        // two bytes need at least 0x80. Surrogates and values above 0x10FFFF are rejected too.
        static const char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            throw EConvertError("Bad UTF-8 text: " + text);
        out += c;
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

TTextLine::TTextLine(const THexFont& font, const std::string& utf8) {
    // top starts below every row and bottom above, so bottom >= 0 after the loop exactly when some
    // glyph had ink.
    int top = 16, bottom = -1;
    bool gapDue = false;  // one blank column between two glyphs, none after a space
    for (char32_t c : VisualOrder(DecodeUtf8(utf8))) {
        if (c == U' ') {
            FWidth += 4;
            gapDue = false;
            continue;
        }
        const TGlyph* g = font.Find(c);
        if (!g) throw EConvertError("The font has no glyph for " + CodePointName(c));
        int first = g->Width, last = -1;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < g->Width; ++x) {
                if (!g->Ink(x, y)) continue;
                first = std::min(first, x), last = std::max(last, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        // A glyph with no ink takes columns 0 to 3, which makes it four columns wide.
        if (last < 0) first = 0, last = 3;  // a blank glyph keeps some room
        if (gapDue) ++FWidth;
        gapDue = true;
        // With glyphs inked over 5 and then 4 columns, the first sits at X 0, the gap moves FWidth
        // to 6, the second sits at X 6, and the line ends 10 wide.
        FGlyphs.push_back({g, FWidth, first, last - first + 1});
        FWidth += last - first + 1;
    }
    if (bottom >= 0) FInkTop = top, FInkBottom = bottom;
}

void TTextLine::Draw(TBitmap& bmp, int left, int top, TColor colour) const {
    for (const TPlaced& p : FGlyphs) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < p.Columns; ++x) {
                // Rows are shifted up by FInkTop so the line's top ink row lands on Top; pixels
                // outside the bitmap are skipped.
                int px = left + p.X + x, py = top + y - FInkTop;
                if (p.Glyph->Ink(p.FirstColumn + x, y) && px >= 0 && py >= 0 && px < bmp.Width() && py < bmp.Height())
                    bmp.SetPixel(px, py, colour);
            }
        }
    }
}

}  // namespace kv::pictures
