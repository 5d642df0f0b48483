// Batch files: the lines the system writes into them, and the small interpreter that runs
// them on the emulated machine.
//
// A batch line splits at blanks, commas, semicolons and equals signs, runs on after an "&"
// and expands "%…%", as Windows' command interpreter reads it. So every path the system
// writes goes through BatchArgument: between double quotes, with "%" doubled, it stays one
// argument here and on Windows, however many blanks or odd characters its names hold.
#pragma once

#include <string>
#include <vector>

#include "runtime/SysUtils.h"

namespace kv {

class EBatchFileError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EBatchFileError"; }
};

// Path between double quotes with each "%" doubled. A path holding a double quote or a
// line break (no Windows name can) raises EBatchFileError.
std::string BatchArgument(const std::string& path);
// Command followed by each path as a BatchArgument: BatchLine("DELTREE /Y", {folder}).
std::string BatchLine(const std::string& command, const std::vector<std::string>& paths);
// Writes the lines (CR LF after each) under a temporary name beside WinPath and renames
// it over WinPath when whole. Failure: the file system's exception; WinPath unchanged.
void WriteBatchFile(const std::string& winPath, const std::vector<std::string>& lines);

// The parts of one batch command, read as Windows' command interpreter reads them:
// delimiters outside quotes separate, quotes group and are dropped, "^" outside quotes
// takes the next character as it is. An argument that begins with an unquoted "/" is a
// switch.
struct TBatchArgument {
    std::string Text;
    bool Switch = false;
};
std::vector<TBatchArgument> SplitBatchArguments(const std::string& text);

// Runs a batch file in this process: @ECHO, ECHO, REM, labels, ERASE/DEL, DELTREE [/Y],
// RD/RMDIR (empty folders only), MOVE, COPY; commands joined by "&" run one after the
// other; %% is a percent sign, %0 the batch file, %1 to %9 are empty, %TEMP%, %TMP%, %WINDIR% and %SYSTEMROOT% the machine's
// folders. A line with another variable, a pipe or a redirection is refused. ERASE,
// DELTREE, RD and MOVE, and the targets of COPY, refuse a path without a drive that would
// lead off the machine's own drives (say onto Z:, the host, through the current folder).
// A command it does not know, refuses or that fails is journalled and the batch goes on.
int RunBatchFile(const std::string& winPath);

}  // namespace kv
