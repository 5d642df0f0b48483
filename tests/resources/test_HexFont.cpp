// Reading the bitmap font and setting a line of text with it.
#include <gtest/gtest.h>

#include "resources/generate/Canvas.h"
#include "resources/generate/HexFont.h"

namespace kv::pictures {
namespace {

// Glyphs of a few inked columns: "a" one column, U+05D0 one column, U+05D1 two columns.
const char* const kFont =
    "# a comment\n"
    "0061:00000000000000008080808000000000\n"
    "05D0:00000000000000004040404000000000\n"
    "05D1:00000000000000006060606000000000\n"
    "4E2D:0000000000000000000000000000000000000000000000000000000000000001\n";

// The inked columns of a drawn line, as a string of # and .
std::string Columns(const THexFont& font, const std::string& text) {
    TTextLine line(font, text);
    TBitmap bmp;
    NewBitmap(bmp, line.Width(), 16, pf1bit, clBlack);
    line.Draw(bmp, 0, 0, clWhite);
    std::string out;
    for (int x = 0; x < bmp.Width(); ++x) out += bmp.PixelIndex(x, 0) ? '#' : '.';
    return out;
}

TEST(HexFont, ReadsNarrowAndWideGlyphs) {
    THexFont font;
    font.Parse(kFont);
    ASSERT_NE(font.Find(U'a'), nullptr);
    EXPECT_EQ(font.Find(U'a')->Width, 8);
    EXPECT_TRUE(font.Find(U'a')->Ink(0, 8));
    EXPECT_FALSE(font.Find(U'a')->Ink(1, 8));
    ASSERT_NE(font.Find(0x4E2D), nullptr);
    EXPECT_EQ(font.Find(0x4E2D)->Width, 16);
    EXPECT_TRUE(font.Find(0x4E2D)->Ink(15, 15));
    EXPECT_EQ(font.Find(U'b'), nullptr);
}

TEST(HexFont, MalformedLinesAreNamed) {
    const std::string glyphA = "00000000000000008080808000000000";
    for (const std::string& line : std::vector<std::string>{"0041:1234", "00G1:" + glyphA, "0041 " + glyphA,
                                                            ":" + glyphA, "0041:" + glyphA.substr(0, 31) + "Z",
                                                            "1234567:" + glyphA}) {
        THexFont font;
        font.Parse(kFont);
        try {
            font.Parse("\n" + line + "\n");
            ADD_FAILURE() << line;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "Line 2 of the font is not a glyph: " + line);
        }
        EXPECT_NE(font.Find(U'a'), nullptr);  // a failed read keeps the glyphs
    }
}

TEST(HexFont, AMissingFileIsNamed) {
    THexFont font;
    try {
        font.LoadFromFile("/nonexistent/unifont.hex");
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot read the font /nonexistent/unifont.hex (Debian package unifont)");
    }
}

TEST(HexFont, DecodesUtf8AndRefusesMalformedText) {
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x4E2D, 0x1F600}));
    for (std::string bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xE4\xB8", "\xFF", "a\x80"}) {
        try {
            DecodeUtf8(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "Bad UTF-8 text: " + bad);
        }
    }
}

TEST(HexFont, SetsGlyphsCloseAndHebrewRightToLeft) {
    THexFont font;
    font.Parse(kFont);
    EXPECT_EQ(Columns(font, "aa"), "#.#");                         // one blank column between glyphs
    EXPECT_EQ(Columns(font, "a a"), "#....#");                     // a space is four
    EXPECT_EQ(Columns(font, "\xD7\x90\xD7\x91"), "##.#");          // alef then bet, drawn bet first
    EXPECT_EQ(Columns(font, "a \xD7\x90 \xD7\x91"), "#....##....#");  // the run with its blank turned round
    TTextLine line(font, "a");
    EXPECT_EQ(line.InkTop(), 8);
    EXPECT_EQ(line.InkHeight(), 4);
    try {
        TTextLine missing(font, "ab");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "The font has no glyph for U+0062");
    }
}

}  // namespace
}  // namespace kv::pictures
