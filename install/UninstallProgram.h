// The uninstaller program's course: ask, remove, show what was removed. Started as
// "UninstallString" says: its own path, then the product name.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The product name from the words after the program's path, joined by single blanks.
std::string ProductNameFromArguments(const std::vector<std::string>& args);

// Asks for confirmation through the application's message boxes, removes the product
// and shows a summary. OwnPath is the running uninstaller's Windows path. Returns the
// exit code: 0 removed, 1602 the user said No, 1603 failed (no uninstall key among
// them), 3010 removed but files in use go at the next Windows start.
int RunUninstall(const std::string& productName, const std::string& ownPath);

// The whole program: the script backend from the environment, the command line, the
// run. Returns the exit code.
int RunUninstallProgram();

}  // namespace kv
