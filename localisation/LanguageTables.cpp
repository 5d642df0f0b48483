/*
 * Indexes the compiled-in table files by uppercased file name, once, on first use. A language's
 * table is found through the file name in its language data.
 */
#include "localisation/LanguageTables.h"

#include <map>

#include "localisation/cmp_TLanguage.h"
#include "runtime/SysUtils.h"

namespace kv {

namespace {
const std::map<std::string, std::string>& Tables() {
    static const std::map<std::string, std::string> tables = [] {
        std::map<std::string, std::string> t;
        for (const TLanguageTableEntry* e = kLanguageTableList; e->FileName; ++e)
            t.emplace(UpperCase(e->FileName), std::string(reinterpret_cast<const char*>(e->Data), e->Size));
        return t;
    }();
    return tables;
}
}  // namespace

const std::string* ShippedLanguageTable(int ident) {
    const TKvlnLanguageData* d = FindKvlnLanguage(ident);
    if (!d) return nullptr;
    auto it = Tables().find(UpperCase(d->FileName));
    // The pointer refers into the static map, so it stays valid for the program's life.
    return it == Tables().end() ? nullptr : &it->second;
}

bool LoadShippedLanguageTable(TLanguage& language) {
    const std::string* text = ShippedLanguageTable(language.LanguageIdent());
    if (!text) return false;
    TStringList lines;
    lines.SetText(*text);
    language.SetStrings(&lines);
    return true;
}

}  // namespace kv
