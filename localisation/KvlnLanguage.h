// The languages the system has string tables for, and their names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/TypInfo.h"

namespace kv {

enum TKvlnLanguage : uint8_t {
    klChineseSimplified, klCzech, klDanish, klEnglish, klFrench, klGerman, klGreek, klHebrew, klItalian,
    klJapanese, klKorean, klPolish, klPortugese, klRussian, klSpanish, klUser, klVietnamese
};
extern const TEnumInfo TKvlnLanguageInfo;

// What the system fixes for one language.
struct TKvlnLanguageData {
    TKvlnLanguage Ident;
    const char* Property;      // the translator's property: "lgEnglish"
    const char* Name;          // "English"
    const char* BitmapName;    // "BM_LANG_ENGLISH"
    const char* FileName;      // "kvliEnglish.txt"
    uint16_t CodePage;         // the ANSI code page its table is written in
};
// The sixteen languages in value order (klUser is none of them).
const std::vector<TKvlnLanguageData>& KvlnLanguages();
// The data of Ident; nullptr for klUser and values beyond the enumeration.
const TKvlnLanguageData* FindKvlnLanguage(int ident);

// The language for a Windows primary language id (the low 10 bits of a language id);
// klEnglish for every language without a table. Never klUser.
TKvlnLanguage MapSystemLanguage(int primaryLanguage);
// The name of a language; the value counts by its low 7 bits. klUser gives the name of
// the user's language (empty when the system cannot be asked); values without a
// language give an empty name.
std::string LangIdToString(int ident);

}  // namespace kv
