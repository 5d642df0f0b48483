// The fonts that suit each language: the character set, the face and the smallest
// size its script stays readable in.
#pragma once

#include <cstdint>
#include <string>

#include "forms/Colors.h"

namespace kv {

class TControl;
class TLanguage;

// The character set of Ident (counted by its low 7 bits); "Unrecognized language" for
// klUser and values without a language.
TFontCharset LanguageCharset(int ident);

struct TLanguageFace {
    std::string Name;     // in the code page of the language's character set
    int32_t MinimumSize;  // points
};
// The face of Ident; "Unrecognized language" for klUser and values above the enumeration.
const TLanguageFace& LanguageFace(int ident);

// Gives Control and every control it parents, in order, the font of Language: a copy
// of its Font when FontOverride is on, else its character set and face, raised to
// its minimum size.
void ApplyLanguageFont(TControl* control, const TLanguage& language);

}  // namespace kv
