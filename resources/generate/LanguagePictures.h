// The pictures of the language page: one per language, 126 x 45 pixels in 16 colours,
// the flag (or flags) above the language's name in the language and in English, on
// olive, which the page draws transparent; and BM_LANG_NONE for a language without one.
#pragma once

#include <string>
#include <vector>

#include "resources/generate/Flags.h"
#include "resources/generate/HexFont.h"

namespace kv::pictures {

constexpr int kLanguageWidth = 126, kLanguageHeight = 45;
constexpr TColor kLanguageBackground = clOlive;

struct TLanguagePicture {
    const char* Resource;
    const char* Native;   // UTF-8
    const char* English;  // empty when the native name is the English one
    std::vector<TFlagKind> Flags;
};

const std::vector<TLanguagePicture>& LanguagePictures();
// The name as drawn: "Deutsch, German" on one line when it fits, else one line each.
std::vector<std::string> LanguageCaption(const THexFont& font, const TLanguagePicture& language);
void DrawLanguage(TBitmap& bmp, const THexFont& font, const TLanguagePicture& language);
// The words FLAG NOT DEFINED in black on yellow.
void DrawLanguageNone(TBitmap& bmp, const THexFont& font);

}  // namespace kv::pictures
