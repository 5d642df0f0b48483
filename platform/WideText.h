// UTF-16 text (what COM interfaces take) to and from the machine's ANSI code page.
#pragma once

#include <string>

namespace kv {

using WCHAR = char16_t;

// Characters the code page lacks become '?', as WideCharToMultiByte does by default.
std::u16string AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::u16string& wide);
// Length of a NUL-terminated UTF-16 text, reading at most Max characters (Max when
// no NUL was met).
size_t WideLength(const WCHAR* text, size_t max);

}  // namespace kv
