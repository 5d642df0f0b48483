// The install log: one text file a run writes as it goes, a line per step. Every line is
// on disk before the call returns, so a run that is killed leaves its log up to its last
// step. One log for the whole process, opened at program start and closed at its end;
// while none is open, every call does nothing, so any layer may log without asking.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "runtime/SysUtils.h"

namespace kv {

KV_EXCEPTION(EInstallLog, Exception);

// Opens the log at Path (a Windows path; an existing file is replaced), or, when Path is
// empty, at the first free "Kelvane Setup Log <yyyy-mm-dd> #<n>.txt" in the machine's
// temporary folder. Returns the log's path. EInstallLog when the file cannot be made.
// A log already open is closed first.
std::string OpenInstallLog(const std::string& path = "");
// Ends the log; nothing happens when none is open.
void CloseInstallLog();
bool InstallLogOpen();
std::string InstallLogPath();

// One line, stamped with the time of day; line breaks inside Text continue the entry
// on indented lines.
void LogLine(const std::string& text);
void LogLine(const std::string& fmt, const TVarRecs& args);

// The opening lines: the program, its arguments, the machine's version and language.
void LogRunStart(const std::string& program, const std::vector<std::string>& args);
// The closing line: the outcome and the exit code.
void LogOutcome(int exitCode);

// The line for a registry value written: root, key, name ("@" for the default) and value.
void LogRegistryValue(HKEY root, const std::string& key, const std::string& ident, const std::string& value);

// The value of the log switch among a program's arguments: the text after "-l" (either
// case) of the last argument that starts so; Found tells whether there was one.
std::string LogSwitchValue(const std::vector<std::string>& args, bool& found);

// The default log's file name for a date and a number.
std::string DefaultLogName(TDateTime date, int number);

}  // namespace kv
