/*
 * Gives each language a character set, a face name and a smallest point size from two tables
 * indexed by the language's value, and applies them to a tree of controls. ApplyLanguageFont
 * either copies the language's own font or sets the tabled charset and face, then repeats for
 * every child of a windowed control, depth first.
 */
#include "localisation/LanguageFonts.h"

#include "forms/Controls.h"
#include "localisation/cmp_TLanguage.h"

namespace kv {

namespace {

[[noreturn]] void Unrecognized() { throw Exception("Unrecognized language"); }

// By ident, klUser's row unused. Face names are bytes of the character set's code page.
const TLanguageFace kFaces[] = {
    {"\xCB\xCE\xCC\xE5", 9},  // SimSun in GB2312, for the GB2312 character set
    {"Arial", 8},
    {"Arial", 8},
    {"Arial", 8},
    {"Arial", 8},
    {"MS Sans Serif", 8},
    {"SGreek", 8},
    {"Arial", 8},  // Arial carries the Hebrew letters
    {"Arial", 8},
    {"\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", 9},  // MS PGothic in Shift-JIS
    {"\xB9\xD9\xC5\xC1", 9},                                              // Batang in EUC-KR
    {"Arial", 8},
    {"Arial", 8},
    {"Arial", 8},
    {"Arial", 8},
    {"", 0},  // klUser
    {"Arial", 8},
};

const TFontCharset kCharsets[] = {GB2312_CHARSET, EASTEUROPE_CHARSET, ANSI_CHARSET, ANSI_CHARSET, ANSI_CHARSET,
                                  ANSI_CHARSET,   ANSI_CHARSET,       HEBREW_CHARSET, ANSI_CHARSET, SHIFTJIS_CHARSET,
                                  HANGEUL_CHARSET, EASTEUROPE_CHARSET, EASTEUROPE_CHARSET, RUSSIAN_CHARSET,
                                  ANSI_CHARSET,   0 /* klUser */,      VIETNAMESE_CHARSET};

// The number of enumeration values. Both tables hold this many rows, in value order, so the bounds
// checks cover every row.
constexpr int kLanguageValues = 17;

}  // namespace

TFontCharset LanguageCharset(int ident) {
    // A value with high bits set selects the language of its low 7 bits: 0x89 gives 9, klJapanese.
    ident &= 0x7F;
    if (ident == klUser || ident >= kLanguageValues) Unrecognized();
    return kCharsets[ident];
}

const TLanguageFace& LanguageFace(int ident) {
    if (ident < 0 || ident == klUser || ident >= kLanguageValues) Unrecognized();
    return kFaces[ident];
}

void ApplyLanguageFont(TControl* control, const TLanguage& language) {
    if (!control) return;
    TFont* font = control->Font();
    if (language.FontOverride()) {
        font->Assign(language.Font());
    } else {
        // The face is looked up before anything changes, so an unrecognized language raises with
        // the font untouched.
        const TLanguageFace& face = LanguageFace(language.LanguageIdent());
        font->SetCharset(LanguageCharset(language.LanguageIdent()));
        font->SetName(face.Name);
        // The size is only ever raised: 8 under a minimum of 9 becomes 9, while 12 stays 12.
        if (font->Size() < face.MinimumSize) font->SetSize(face.MinimumSize);
    }
    if (auto* parent = dynamic_cast<TWinControl*>(control))
        for (int i = 0; i < parent->ControlCount(); ++i) ApplyLanguageFont(parent->Controls(i), language);
}

}  // namespace kv
