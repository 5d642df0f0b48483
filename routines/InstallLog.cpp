/*
 * Keeps a single process-wide log, a Windows file handle and its path, in a function-local static.
 * Opening either takes the given path or searches for a free numbered name in the temporary
 * folder, and closing resets both. Each logging call checks that a handle is open, formats one
 * time-stamped line with any continuation lines indented, and passes it straight to WriteFile with
 * no buffering of its own.
 */
#include "routines/InstallLog.h"

#include <cstdio>

#include "platform/Files.h"
#include "platform/Machine.h"
#include "platform/Registry.h"

namespace kv {

namespace {

// INVALID_HANDLE_VALUE in File marks the log as closed, and Path is empty whenever it is.
struct TLog {
    HANDLE File = INVALID_HANDLE_VALUE;
    std::string Path;
};

TLog& Log() {
    static TLog log;
    return log;
}

// Plenty for a temporary folder; a folder that full gets an error, not a loop.
constexpr int kMaxLogNumber = 100000;

// Keeps seconds precision and drops the milliseconds, so 9 h 5 min 7 s gives "09:05:07".
std::string TimeOfDay(TDateTime now) {
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(now, h, m, s, ms);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
    return text;
}

void WriteAll(const std::string& bytes) {
    TLog& log = Log();
    DWORD written = 0;
    // A log that cannot be written must not end the run it describes.
    WriteFile(log.File, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Exit codes other than the five listed read as "ended".
const char* OutcomeText(int code) {
    switch (code) {
        case 0: return "succeeded";
        case 1602: return "cancelled by the user";
        case 1603: return "failed";
        case 3010: return "succeeded; a restart of Windows is still required";
        case 1641: return "succeeded; Windows is being restarted";
        default: return "ended";
    }
}

}  // namespace

// Writes the year in four digits, the month and day in two, and the number unpadded, so number 3
// ends the name in " #3.txt".
std::string DefaultLogName(TDateTime date, int number) {
    int y = 0, mo = 0, d = 0;
    DecodeDate(date, y, mo, d);
    char text[64];
    std::snprintf(text, sizeof text, "Kelvane Setup Log %04d-%02d-%02d #%d.txt", y, mo, d, number);
    return text;
}

std::string OpenInstallLog(const std::string& path) {
    CloseInstallLog();
    TLog& log = Log();
    auto create = [&](const std::string& name, DWORD disposition) {
        // Both sharing flags let other programs read the log while the run is still writing it.
        return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    if (!path.empty()) {
        log.File = create(path, CREATE_ALWAYS);
        if (log.File == INVALID_HANDLE_VALUE) throw EInstallLog("Cannot create the install log " + path);
        log.Path = path;
        return path;
    }
    char temp[MAX_PATH + 1] = {};
    // If GetTempPathA fails, the buffer stays zeroed, folder is empty, and the names below are
    // relative to the current directory.
    GetTempPathA(sizeof temp, temp);
    std::string folder = temp;
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    const TDateTime today = Now();
    // Made only when new, so two runs started together never share a number.
    for (int n = 1; n <= kMaxLogNumber; ++n) {
        const std::string name = folder + DefaultLogName(today, n);
        log.File = create(name, CREATE_NEW);
        if (log.File != INVALID_HANDLE_VALUE) {
            log.Path = name;
            return name;
        }
        // Any failure other than an existing file stops the search at once and goes to the error
        // below.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw EInstallLog("Cannot create an install log in the temporary folder " + folder);
}

void CloseInstallLog() {
    TLog& log = Log();
    if (log.File == INVALID_HANDLE_VALUE) return;
    CloseHandle(log.File);
    log.File = INVALID_HANDLE_VALUE;
    log.Path.clear();
}

bool InstallLogOpen() { return Log().File != INVALID_HANDLE_VALUE; }

std::string InstallLogPath() { return Log().Path; }

void LogLine(const std::string& text) {
    if (!InstallLogOpen()) return;
    const std::string stamp = TimeOfDay(Now());
    std::string line = stamp + " ";
    // Continuation lines start two columns past the first line's text: with the 8-character stamp,
    // the text begins after 9 characters and each continuation after 11 spaces.
    const std::string indent(stamp.size() + 3, ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one break, and a lone CR or LF also gives one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += "\r\n" + indent;
        } else {
            line += c;
        }
    }
    WriteAll(line + "\r\n");
}

void LogLine(const std::string& fmt, const TVarRecs& args) {
    if (!InstallLogOpen()) return;
    // The check comes before Format so nothing is formatted while no log is open.
    LogLine(Format(fmt, args));
}

void LogRunStart(const std::string& program, const std::vector<std::string>& args) {
    if (!InstallLogOpen()) return;
    int y = 0, mo = 0, d = 0;
    DecodeDate(Now(), y, mo, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, mo, d);
    LogLine("Kelvane Setup log of " + program + ", started " + date);
    std::string line;
    // Arguments that hold a space are put in quotes, and any quotes inside them are written as
    // they are.
    for (const std::string& a : args) line += " " + (a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
    LogLine("Command line:" + (line.empty() ? std::string(" (none)") : line));
    TMachine& m = Machine();
    char language[8];
    std::snprintf(language, sizeof language, "%04X", static_cast<unsigned>(m.LanguageId()));
    // NT is tested first. Otherwise a platform id other than the 9x one means Win32s, and within
    // 9x a minor version of 10 or more means Windows 98, so 4.10 reads as Windows 98 and 4.0 as
    // Windows 95.
    const char* family = m.IsNT()                                        ? "Windows NT"
                         : m.PlatformId() != VER_PLATFORM_WIN32_WINDOWS ? "Win32s"
                         : m.MinorVersion() >= 10                       ? "Windows 98"
                                                                        : "Windows 95";
    LogLine("Machine: " + std::string(family) + " " + std::to_string(m.MajorVersion()) + "." +
            std::to_string(m.MinorVersion()) + " build " + std::to_string(m.BuildNumber()) +
            (m.CSDVersion().empty() ? std::string() : " " + m.CSDVersion()) + ", language " + language +
            ", code page " + std::to_string(m.CodePage()));
}

void LogOutcome(int exitCode) {
    LogLine("Outcome: %s, exit code %d", {std::string(OutcomeText(exitCode)), exitCode});
}

void LogRegistryValue(HKEY root, const std::string& key, const std::string& ident, const std::string& value) {
    if (!InstallLogOpen()) return;
    // A backslash goes between the root name and the key only when the key does not already start
    // with one.
    const std::string sep = key.empty() || key[0] == '\\' ? "" : "\\";
    LogLine("Registry value " + RootKeyName(root) + sep + key + " " + (ident.empty() ? "@" : ident) + " = " + value);
}

std::string LogSwitchValue(const std::vector<std::string>& args, bool& found) {
    found = false;
    std::string value;
    for (const std::string& a : args) {
        // Only arguments of two or more characters that start with "-l" or "-L" count, and a later
        // one overrides an earlier one. So "-lA" then "-lB" gives "B", and "-l" alone sets found
        // with an empty value.
        if (a.size() < 2 || a[0] != '-' || (a[1] != 'l' && a[1] != 'L')) continue;
        found = true;
        value = a.substr(2);
    }
    return value;
}

}  // namespace kv
