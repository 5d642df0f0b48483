#include "resources/generate/LanguagePictures.h"

#include <algorithm>
#include <cmath>

#include "resources/generate/HexFont.h"

namespace kv::pictures {

const std::vector<TLanguagePicture>& LanguagePictures() {
    using F = TFlagKind;
    static const std::vector<TLanguagePicture> table = {
        {"BM_LANG_SIMPCHINESE", "简体中文", "Chinese", {F::China}},
        {"BM_LANG_CZECH", "Čeština", "Czech", {F::Czechia}},
        {"BM_LANG_DANISH", "Dansk", "Danish", {F::Denmark}},
        {"BM_LANG_ENGLISH", "English", "", {F::UnitedKingdom, F::UnitedStates}},
        {"BM_LANG_FRENCH", "Français", "French", {F::France}},
        {"BM_LANG_GERMAN", "Deutsch", "German", {F::Germany}},
        {"BM_LANG_GREEK", "Ελληνικά", "Greek", {F::Greece}},
        {"BM_LANG_HEBREW", "עברית", "Hebrew", {F::Israel}},
        {"BM_LANG_ITALIAN", "Italiano", "Italian", {F::Italy}},
        {"BM_LANG_JAPANESE", "日本語", "Japanese", {F::Japan}},
        {"BM_LANG_KOREAN", "한국어", "Korean", {F::Korea}},
        {"BM_LANG_POLISH", "Polski", "Polish", {F::Poland}},
        {"BM_LANG_PORTUGESE", "Português", "Portuguese", {F::Portugal}},
        {"BM_LANG_RUSSIAN", "Русский", "Russian", {F::Russia}},
        {"BM_LANG_SPANISH", "Español", "Spanish", {F::Spain}},
        {"BM_LANG_VIETNAMESE", "Tiếng Việt", "Vietnamese", {F::Vietnam}},
        // No language of the page shows it; it is part of the set all the same.
        {"BM_LANG_DUTCH", "Nederlands", "Dutch", {F::Netherlands}},
    };
    return table;
}

std::vector<std::string> LanguageCaption(const THexFont& font, const TLanguagePicture& language) {
    std::string native = language.Native, english = language.English;
    if (english.empty()) return {native};
    std::string one = native + ", " + english;
    if (TTextLine(font, one).Width() <= kLanguageWidth - 2) return {one};
    return {native, english};
}

namespace {

// A line's ink alone, as drawn centred in the picture.
void InkOf(const TTextLine& line, TBitmap& mask) {
    NewBitmap(mask, kLanguageWidth, 16, pf1bit, clBlack);
    line.Draw(mask, (kLanguageWidth - line.Width()) / 2, 0, clWhite);
}

// How far below the top of the upper line's ink the lower line's ink can start with a
// blank pixel between any two inked pixels of the two: descenders above may sit between
// the letters below.
int LineDistance(const TTextLine& upper, const TTextLine& lower) {
    TBitmap above, below;
    InkOf(upper, above);
    InkOf(lower, below);
    auto inkAbove = [&](int x, int y) {
        return x >= 0 && x < kLanguageWidth && y >= 0 && y < upper.InkHeight() && above.PixelIndex(x, y) != 0;
    };
    for (int distance = 1;; ++distance) {
        bool clear = true;
        for (int y = 0; clear && y < lower.InkHeight(); ++y)
            for (int x = 0; clear && x < kLanguageWidth; ++x)
                if (below.PixelIndex(x, y) != 0)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) clear = clear && !inkAbove(x + dx, y + distance + dy);
        if (clear) return distance;
    }
}

}  // namespace

void DrawLanguage(TBitmap& bmp, const THexFont& font, const TLanguagePicture& language) {
    NewBitmap(bmp, kLanguageWidth, kLanguageHeight, pf4bit, kLanguageBackground);
    std::vector<TTextLine> lines;
    for (const std::string& text : LanguageCaption(font, language)) lines.emplace_back(font, text);
    // The text sits at the bottom, above one blank row; a second line as close under the
    // first as their ink allows.
    std::vector<int> tops = {0};
    for (size_t i = 1; i < lines.size(); ++i) tops.push_back(tops.back() + LineDistance(lines[i - 1], lines[i]));
    const int textHeight = tops.back() + lines.back().InkHeight();
    const int textTop = kLanguageHeight - 1 - textHeight;
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i].Draw(bmp, (kLanguageWidth - lines[i].Width()) / 2, textTop + tops[i], clBlack);
    // The flags fill the room above, inside their one-pixel frames, at most 26 rows high.
    const int gap = 4;
    int height = std::min(26, textTop - 4);
    int total = -gap;
    for (TFlagKind kind : language.Flags) total += static_cast<int>(std::lround(height * FlagAspect(kind))) + 2 + gap;
    int left = (kLanguageWidth - total) / 2 + 1, top = (textTop - 2 - (height + 2)) / 2 + 1;
    for (TFlagKind kind : language.Flags) left += DrawFlag(bmp, left, top, height, kind) + 2 + gap;
}

void DrawLanguageNone(TBitmap& bmp, const THexFont& font) {
    NewBitmap(bmp, kLanguageWidth, kLanguageHeight, pf4bit, clYellow);
    FrameRect(bmp, 0, 0, kLanguageWidth, kLanguageHeight, clBlack);
    TTextLine first(font, "FLAG NOT"), second(font, "DEFINED");
    int height = std::max(first.InkHeight(), second.InkHeight());
    int top = (kLanguageHeight - 2 * height - 4) / 2;
    first.Draw(bmp, (kLanguageWidth - first.Width()) / 2, top, clBlack);
    second.Draw(bmp, (kLanguageWidth - second.Width()) / 2, top + height + 4, clBlack);
}

}  // namespace kv::pictures
