// Checks a string table the way a translator needs it: every fault at once, each with
// its line, and the ids it lacks against the English table.
#pragma once

#include <string>
#include <vector>

#include "runtime/Classes.h"

namespace kv {

struct TLangCheckFault {
    int LineIndex;        // 0-based; -1 for a fault of the whole table
    std::string Message;
    bool ParseError = false;  // one of the parser's own errors (the first fails a parse)
};

struct TLangCheckResult {
    std::vector<TLangCheckFault> Faults;  // in line order, the table's own faults last
    std::vector<int32_t> MissingIds;      // English ids the table has no string for, ascending
    int StringCount = 0;
    int MemoCount = 0;
};

// Checks Lines against the string ids of English (the shipped English table when
// English is nullptr). Besides the parser's format errors: a text longer than 255
// characters or holding a ";" (both lose text), an id given twice, a memo block left
// open, and a text whose %d/%s placeholders differ from the English text's.
TLangCheckResult CheckLanguageLines(const TStrings& lines, const TStrings* english = nullptr);

}  // namespace kv
