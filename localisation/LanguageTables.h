// The string tables shipped with the system (localisation/languages/), compiled into
// the programs and found by language.
#pragma once

#include <cstddef>
#include <string>

#include "localisation/KvlnLanguage.h"

namespace kv {

// The build's list of every table file, closed by an entry without a name.
struct TLanguageTableEntry {
    const char* FileName;
    const unsigned char* Data;
    std::size_t Size;
};
extern const TLanguageTableEntry kLanguageTableList[];

// The bytes of the table file of Ident (in its language's code page), or nullptr when
// none is shipped.
const std::string* ShippedLanguageTable(int ident);

class TLanguage;
// Fills Language's Strings with the shipped table of its ident (parsed once). False,
// and Language unchanged, when none is shipped; a table that does not parse raises.
bool LoadShippedLanguageTable(TLanguage& language);

}  // namespace kv
