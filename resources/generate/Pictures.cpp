/*
 * Keeps one list of named drawings, built once on first use: the fixed pictures first, then one
 * for each entry of the language table, each drawing into a bitmap with the font. A lookup by name
 * walks the list and ignores case. DrawPictureFile runs a drawing and returns the bitmap saved as
 * a BMP file.
 */
#include "resources/generate/Pictures.h"

#include "resources/generate/DialogPictures.h"
#include "resources/generate/InstallTheme.h"
#include "resources/generate/LanguagePictures.h"
#include "runtime/SysUtils.h"

namespace kv::pictures {

const std::vector<TPictureDrawing>& PictureDrawings() {
    static const std::vector<TPictureDrawing> all = [] {
        std::vector<TPictureDrawing> list = {
            {"INSTALLTHEME1", [](TBitmap& bmp, const THexFont&) { theme::DrawInstallTheme(bmp); }},
            {"BM_LANG_NONE", DrawLanguageNone},
            {"CHANGEDISK", [](TBitmap& bmp, const THexFont&) { DrawChangeDisk(bmp); }},
            {"COPYUNZIP", [](TBitmap& bmp, const THexFont&) { DrawCopyUnzip(bmp); }},
            {"COPYTRANSFER", [](TBitmap& bmp, const THexFont&) { DrawCopyTransfer(bmp); }},
            {"CANCELGLYPH", [](TBitmap& bmp, const THexFont&) { DrawCancelGlyph(bmp); }},
        };
        for (const TLanguagePicture& language : LanguagePictures()) {
            // Capturing the entry by reference holds because LanguagePictures returns a static
            // table that lasts as long as this list.
            list.push_back({language.Resource, [&language](TBitmap& bmp, const THexFont& font) {
                                DrawLanguage(bmp, font, language);
                            }});
        }
        return list;
    }();
    return all;
}

const TPictureDrawing* FindPictureDrawing(const std::string& name) {
    for (const TPictureDrawing& d : PictureDrawings())
        if (SameText(d.Name, name)) return &d;
    return nullptr;
}

std::string DrawPictureFile(const TPictureDrawing& drawing, const THexFont& font) {
    TBitmap bmp;
    drawing.Draw(bmp, font);
    TMemoryStream s;
    bmp.SaveToStream(s);
    return s.Data();
}

}  // namespace kv::pictures
