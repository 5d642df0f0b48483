// Text in GNU Unifont's bitmap glyphs, 16 pixels high, 8 or 16 wide, read from the
// font's .hex text format (Debian package unifont): one line a glyph, the code point in
// hexadecimal, ":", then 32 or 64 hexadecimal digits, the rows from the top, each row's
// leftmost pixel in the high bit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "forms/Graphics.h"

namespace kv::pictures {

struct TGlyph {
    int Width = 8;                    // 8 or 16
    std::array<uint16_t, 16> Rows{};  // leftmost pixel in bit Width - 1
    bool Ink(int x, int y) const { return (Rows[y] >> (Width - 1 - x)) & 1; }
};

class THexFont {
public:
    // Lines that are empty or start with "#" are skipped; a malformed line raises
    // EConvertError naming its line number.
    void Parse(const std::string& text);
    // A host file; EFOpenError "Cannot read the font %s" when it cannot be read.
    void LoadFromFile(const std::string& hostPath);
    // nullptr when the font has no glyph for the code point.
    const TGlyph* Find(char32_t c) const;

private:
    std::map<char32_t, TGlyph> FGlyphs;
};

// Where the Debian package puts the font.
constexpr const char* kUnifontPath = "/usr/share/unifont/unifont.hex";

// UTF-8 to code points; EConvertError "Bad UTF-8 text: %s" on a malformed sequence.
std::u32string DecodeUtf8(const std::string& text);

// A line of text as it is drawn: right-to-left letters (Hebrew) in visual order and
// glyphs set close: each glyph takes its inked columns and one blank column, a space
// four columns.
class TTextLine {
public:
    // EConvertError "The font has no glyph for U+%04X" for a character the font lacks.
    TTextLine(const THexFont& font, const std::string& utf8);
    int Width() const { return FWidth; }
    // The first and last glyph rows that hold ink (0 to 15; 0 and -1 for no ink).
    int InkTop() const { return FInkTop; }
    int InkBottom() const { return FInkBottom; }
    int InkHeight() const { return FInkBottom - FInkTop + 1; }
    // Draws the line with its ink's top row at (Left, Top).
    void Draw(TBitmap& bmp, int left, int top, TColor colour) const;

private:
    struct TPlaced {
        const TGlyph* Glyph;
        int X, FirstColumn, Columns;
    };
    std::vector<TPlaced> FGlyphs;
    int FWidth = 0, FInkTop = 0, FInkBottom = -1;
};

}  // namespace kv::pictures
