// Help texts of the kelvane verbs.
#pragma once

#include <string>

namespace kv::cli {

bool HasHelp(const std::string& word);
// One line saying what the verb is for.
std::string VerbSummary(const std::string& word);
// What the verb's options and sub-commands do.
std::string VerbHelp(const std::string& word);

}  // namespace kv::cli
