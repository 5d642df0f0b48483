// The committed bitmaps of resources/ are what their drawings draw, in the sizes and
// colours the dialogs expect.
#include <gtest/gtest.h>

#include <set>

#include "forms/Colors.h"
#include "resources/Resources.h"
#include "resources/generate/LanguagePictures.h"
#include "resources/generate/Pictures.h"

namespace kv::pictures {
namespace {

// Parses the font file only once for the whole test binary, because the function-local static is
// set up on the first call. If the file is missing, LoadFromFile throws from whichever test calls
// this first.
const THexFont& Unifont() {
    static const THexFont font = [] {
        THexFont f;
        f.LoadFromFile(kUnifontPath);
        return f;
    }();
    return font;
}

// The seventeen language bitmaps. EveryBitmapResourceIsDrawn, SizesAndColourDepths and
// LanguagePicturesStandOnOlive all walk this same list.
std::vector<std::string> LanguageResources() {
    return {"BM_LANG_SIMPCHINESE", "BM_LANG_CZECH",    "BM_LANG_DANISH",    "BM_LANG_ENGLISH",  "BM_LANG_FRENCH",
            "BM_LANG_GERMAN",      "BM_LANG_GREEK",    "BM_LANG_HEBREW",    "BM_LANG_ITALIAN",  "BM_LANG_JAPANESE",
            "BM_LANG_KOREAN",      "BM_LANG_POLISH",   "BM_LANG_PORTUGESE", "BM_LANG_RUSSIAN",  "BM_LANG_SPANISH",
            "BM_LANG_VIETNAMESE",  "BM_LANG_DUTCH"};
}

// Counts the pixels equal to colour in columns [left, right) across every row. A negative right
// means up to the bitmap's width. So CountColour(bmp, c) covers the whole picture, while
// CountColour(glyph, clRed, 16, 32) covers only the right half of a 32-wide glyph.
int CountColour(const TBitmap& bmp, TColor colour, int left = 0, int right = -1) {
    int n = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = left; x < (right < 0 ? bmp.Width() : right); ++x) n += bmp.Pixel(x, y) == colour;
    return n;
}

// Redraws each picture with the shared font and compares the result with the committed resource
// content. A change to a drawing or to the font fails here until the resource is regenerated and
// committed.
TEST(Pictures, EveryDrawingIsItsCommittedResource) {
    for (const TPictureDrawing& d : PictureDrawings()) {
        SCOPED_TRACE(d.Name);
        const std::string* committed = FindResource(d.Name);
        ASSERT_NE(committed, nullptr) << "run kelvane-make-pictures resources and commit the new file";
        EXPECT_TRUE(DrawPictureFile(d, Unifont()) == *committed)
            << "run kelvane-make-pictures resources " << d.Name << " and commit the file";
    }
}

// The set of drawn names must equal the set of resources whose content starts with "BM", the
// signature of a bitmap file. This catches both a bitmap with no drawing and a drawing with no
// committed bitmap. A count of 1 on the std::set confirms that each language name is among the
// drawings.
TEST(Pictures, EveryBitmapResourceIsDrawn) {
    std::set<std::string> drawn, bitmaps;
    for (const TPictureDrawing& d : PictureDrawings()) drawn.insert(d.Name);
    for (const std::string& name : ResourceNames())
        if (GetResource(name).starts_with("BM")) bitmaps.insert(name);
    EXPECT_EQ(drawn, bitmaps);
    for (const std::string& name : LanguageResources()) EXPECT_EQ(drawn.count(name), 1u) << name;
}

TEST(Pictures, SizesAndColourDepths) {
    struct TCase {
        std::string Name;
        int Width, Height;
        TPixelFormat Format;
    };
    // Each case pins a resource's width, height and pixel format. The loop that follows gives
    // every language picture the same 126 by 45, 4-bit shape as BM_LANG_NONE.
    std::vector<TCase> cases = {{"INSTALLTHEME1", 117, 290, pf24bit}, {"BM_LANG_NONE", 126, 45, pf4bit},
                                {"CHANGEDISK", 57, 113, pf4bit},      {"COPYUNZIP", 37, 36, pf4bit},
                                {"COPYTRANSFER", 37, 36, pf4bit},     {"CANCELGLYPH", 32, 16, pf4bit}};
    for (const std::string& name : LanguageResources()) cases.push_back({name, 126, 45, pf4bit});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap bmp;
        LoadBitmapResource(bmp, c.Name);
        EXPECT_EQ(bmp.Width(), c.Width);
        EXPECT_EQ(bmp.Height(), c.Height);
        EXPECT_EQ(bmp.PixelFormat(), c.Format);
    }
}

// Olive around a flag and a name: the page draws olive transparent, so it must frame the
// picture, and the flag and the letters must be of other colours.
TEST(Pictures, LanguagePicturesStandOnOlive) {
    for (const std::string& name : LanguageResources()) {
        SCOPED_TRACE(name);
        TBitmap bmp;
        LoadBitmapResource(bmp, name);
        // (0,0), (125,0), (0,44) and (125,44) are the corner pixels of a 126 by 45 bitmap, so
        // olive there shows that the frame reaches every edge.
        for (auto [x, y] : {std::pair{0, 0}, {125, 0}, {0, 44}, {125, 44}}) EXPECT_EQ(bmp.Pixel(x, y), clOlive);
        int olive = CountColour(bmp, clOlive), black = CountColour(bmp, clBlack);
        // The picture has 126 * 45 = 5670 pixels, so more than a third olive means more than 1890
        // olive pixels.
        EXPECT_GT(olive, 126 * 45 / 3);
        EXPECT_GT(black, 60);  // the name
        // Every pixel that is neither olive nor black counts as flag, and there must be more than
        // 250 of them.
        EXPECT_GT(126 * 45 - olive - black, 250);  // the flag
    }
    TBitmap none;
    LoadBitmapResource(none, "BM_LANG_NONE");
    // The no-language picture has no olive at all, so none of it is drawn transparent. More than
    // half yellow means more than 2835 pixels.
    EXPECT_EQ(CountColour(none, clOlive), 0);
    EXPECT_GT(CountColour(none, clYellow), 126 * 45 / 2);
    EXPECT_GT(CountColour(none, clBlack), 100);
}

TEST(Pictures, LanguageNamesFitOnOneLineOrTwo) {
    const auto& all = LanguagePictures();
    // Returns the matching picture by value and throws when the resource name is not among
    // LanguagePictures. A misspelt name therefore fails the test instead of being compared with
    // nothing.
    auto find = [&](const std::string& name) {
        for (const TLanguagePicture& l : all)
            if (name == l.Resource) return l;
        throw Exception("no " + name);
    };
    EXPECT_EQ(LanguageCaption(Unifont(), find("BM_LANG_GERMAN")), std::vector<std::string>{"Deutsch, German"});
    EXPECT_EQ(LanguageCaption(Unifont(), find("BM_LANG_RUSSIAN")), std::vector<std::string>{"Русский, Russian"});
    EXPECT_EQ(LanguageCaption(Unifont(), find("BM_LANG_ENGLISH")), std::vector<std::string>{"English"});
    EXPECT_EQ(LanguageCaption(Unifont(), find("BM_LANG_PORTUGESE")),
              (std::vector<std::string>{"Português", "Portuguese"}));
    // Every caption line must fit in 124 columns, two fewer than the 126-wide picture. The width
    // is measured with the same TTextLine setter that draws the line.
    for (const TLanguagePicture& l : all)
        for (const std::string& line : LanguageCaption(Unifont(), l))
            EXPECT_LE(TTextLine(Unifont(), line).Width(), 124) << line;
}

TEST(Pictures, CancelGlyphIsRedThenDisabled) {
    TBitmap glyph;
    LoadBitmapResource(glyph, "CANCELGLYPH");
    EXPECT_EQ(glyph.Pixel(0, 15), clSilver);  // the colour a button leaves transparent
    EXPECT_GT(CountColour(glyph, clRed, 0, 16), 30);
    // Columns 0 to 15 hold the red glyph and columns 16 to 31 hold the grey one, so the 32-wide
    // resource carries both looks side by side.
    EXPECT_EQ(CountColour(glyph, clRed, 16, 32), 0);
    EXPECT_GT(CountColour(glyph, clGray, 16, 32), 30);
}

}  // namespace
}  // namespace kv::pictures
