/*
 * Holds the fixed rows of data for every language that has a string table, and the lookups that
 * find a language by its value and turn one into a display name. The user language has no row.
 * LangIdToString resolves it by asking Windows for the user's default language, mapping its
 * primary language onto the enumeration and looking that up again.
 */
#include "localisation/KvlnLanguage.h"

#include "platform/System.h"

namespace kv {

const TEnumInfo TKvlnLanguageInfo{
    "TKvlnLanguage",
    {"klChineseSimplified", "klCzech", "klDanish", "klEnglish", "klFrench", "klGerman", "klGreek", "klHebrew",
     "klItalian", "klJapanese", "klKorean", "klPolish", "klPortugese", "klRussian", "klSpanish", "klUser",
     "klVietnamese"}};

const std::vector<TKvlnLanguageData>& KvlnLanguages() {
    // Built once, on the first call. Because klUser is skipped, a row's position matches its Ident
    // only up to klSpanish, and klVietnamese (value 16) sits at position 15.
    static const std::vector<TKvlnLanguageData> languages = {
        {klChineseSimplified, "lgChineseSimplified", "ChineseSimplified", "BM_LANG_SIMPCHINESE",
         "kvliChineseSimplified.txt", 936},
        {klCzech, "lgCzech", "Czech", "BM_LANG_CZECH", "kvliCzech.txt", 1250},
        {klDanish, "lgDanish", "Danish", "BM_LANG_DANISH", "kvliDanish.txt", 1252},
        {klEnglish, "lgEnglish", "English", "BM_LANG_ENGLISH", "kvliEnglish.txt", 1252},
        {klFrench, "lgFrench", "French", "BM_LANG_FRENCH", "kvliFrench.txt", 1252},
        {klGerman, "lgGerman", "German", "BM_LANG_GERMAN", "kvliGerman.txt", 1252},
        {klGreek, "lgGreek", "Greek", "BM_LANG_GREEK", "kvliGreek.txt", 1253},
        {klHebrew, "lgHebrew", "Hebrew", "BM_LANG_HEBREW", "kvliHebrew.txt", 1255},
        {klItalian, "lgItalian", "Italian", "BM_LANG_ITALIAN", "kvliItalian.txt", 1252},
        {klJapanese, "lgJapanese", "Japanese", "BM_LANG_JAPANESE", "kvliJapanese.txt", 932},
        {klKorean, "lgKorean", "Korean", "BM_LANG_KOREAN", "kvliKorean.txt", 949},
        {klPolish, "lgPolish", "Polish", "BM_LANG_POLISH", "kvliPolish.txt", 1250},
        // The system spells this one Portugese throughout.
        {klPortugese, "lgPortugese", "Portugese", "BM_LANG_PORTUGESE", "kvliPortugese.txt", 1252},
        {klRussian, "lgRussian", "Russian", "BM_LANG_RUSSIAN", "kvliRussian.txt", 1251},
        {klSpanish, "lgSpanish", "Spanish", "BM_LANG_SPANISH", "kvliSpanish.txt", 1252},
        {klVietnamese, "lgVietnamese", "Vietnamese", "BM_LANG_VIETNAMESE", "kvliVietnamese.txt", 1258},
    };
    return languages;
}

const TKvlnLanguageData* FindKvlnLanguage(int ident) {
    // A linear search by Ident rather than indexing, since klUser leaves a gap in the rows. The
    // pointer stays valid because the rows are a function-local static.
    for (const TKvlnLanguageData& d : KvlnLanguages())
        if (d.Ident == ident) return &d;
    return nullptr;
}

TKvlnLanguage MapSystemLanguage(int primaryLanguage) {
    switch (primaryLanguage) {
    case 4: return klChineseSimplified;
    case 5: return klCzech;
    case 6: return klDanish;
    case 7: return klGerman;
    case 8: return klGreek;
    case 9: return klEnglish;
    case 10: return klSpanish;
    case 12: return klFrench;
    case 13: return klHebrew;
    case 16: return klItalian;
    case 17: return klJapanese;
    case 18: return klKorean;
    case 21: return klPolish;
    case 22: return klPortugese;
    case 25: return klRussian;
    case 42: return klVietnamese;
    default: return klEnglish;
    }
}

std::string LangIdToString(int ident) {
    // Only the low 7 bits name a language, so a value such as 0x83 is read as 3, klEnglish.
    ident &= 0x7F;
    if (ident == klUser) {
        TKvlnLanguage mapped;
        try {
            // The low 10 bits of a Windows language id are its primary language: an id of 0x0407
            // gives 7, and so klGerman.
            mapped = MapSystemLanguage(GetUserDefaultLangID() & 0x3FF);
        } catch (const std::exception&) {
            return "";
        }
        if (mapped == klUser)
            throw Exception("Recursion about to happen in the LangIdToString procedure in the cmp_TTranslator unit");
        // Recurses once, with a language that has a row, so the second call reaches the table
        // lookup.
        return LangIdToString(mapped);
    }
    const TKvlnLanguageData* d = FindKvlnLanguage(ident);
    return d ? d->Name : "";
}

}  // namespace kv
