/*
 * Emulates the Windows calls for moves kept until the next boot, for the shutdown privilege and
 * for the reboot request, and carries out a machine start. DelayMoveUntilReboot appends source and
 * target pairs to the Session Manager's PendingFileRenameOperations value. PendingRenames reads
 * them back in pairs through SplitMultiSz, and Pending carries them out at boot and then deletes
 * the value. OpenProcessToken, LookupPrivilegeValueA and AdjustTokenPrivileges share one flag,
 * gShutdownEnabled, which ExitWindowsEx checks on NT before it journals the request. BootMachine
 * runs WININIT.INI, the pending renames and the in-use reset inside a boot scope, then the RunOnce
 * values of both roots with the Windows folder as current folder.
 */
#include "platform/Boot.h"

#include <algorithm>

#include "platform/FilesInternal.h"
#include "platform/Handles.h"
#include "platform/IniFiles.h"
#include "platform/MachineInternal.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/Sqlite.h"

namespace kv {

namespace {
// Opened under HKEY_LOCAL_MACHINE and under HKEY_CURRENT_USER by RunOnce.
const char* const kRunOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char* const kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char* const kPendingRenames = "PendingFileRenameOperations";
}  // namespace

// Only the text "1", once trimmed, refuses; a missing key, "0" or "yes" all leave delayed moves
// allowed.
bool DelayedMovesRefused() {
    // Read at every call, so that a change to machine.ini applies at once.
    std::string value;
    LoadIniHost(Machine().RootFile("machine.ini")).Read("Boot", "RefuseDelayedMoves", value);
    return Trim(value) == "1";
}

// Drops one trailing NUL and then splits at each NUL, so the list terminator yields no extra
// entry: "a\0b\0\0" gives {"a","b"}, "a\0\0b\0" gives {"a","","b"}, and an empty string gives
// none.
std::vector<std::string> SplitMultiSz(const std::string& data) {
    std::vector<std::string> items;
    std::string d = data;
    if (!d.empty() && d.back() == '\0') d.pop_back();
    size_t start = 0;
    while (start < d.size()) {
        size_t end = d.find('\0', start);
        if (end == std::string::npos) end = d.size();
        items.push_back(d.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT: Windows NT keeps source and target (empty:
// delete; "!" first: replace an existing file) as "\??\" paths in the Session Manager's
// pending renames.
BOOL DelayMoveUntilReboot(const char* existingFileName, const char* newFileName, DWORD flags) {
    // Checks run in this order: NT, the machine.ini refusal, then the paths, so a refused move
    // never has its paths parsed.
    if (!Machine().IsNT()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    if (DelayedMovesRefused()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    TWinPath src, dst;
    DWORD e = ParseWinPath(existingFileName ? existingFileName : "", src);
    // A null or empty target marks a deletion, and then no target is parsed.
    bool del = !newFileName || !*newFileName;
    if (!e && !del) e = ParseWinPath(newFileName, dst);
    if (e) {
        SetLastError(e);
        return false;
    }
    std::vector<std::string> items = {"\\??\\" + src.Full(),
                                      del ? "" : std::string(flags & MOVEFILE_REPLACE_EXISTING ? "!" : "") +
                                                     "\\??\\" + dst.Full()};
    // A nonzero result is a Win32 error and becomes the last error.
    LONG rc = RegAppendMultiSz(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, items);
    if (rc) {
        SetLastError(rc);
        return false;
    }
    return true;
}

// Any failure to open the key, size the value or read it, and any type other than REG_MULTI_SZ,
// gives an empty list.
std::vector<std::pair<std::string, std::string>> PendingRenames() {
    std::vector<std::pair<std::string, std::string>> out;
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kSessionManager)) return out;
    TRegDataInfo info;
    if (!reg.GetDataInfo(kPendingRenames, info)) return out;
    std::string data(static_cast<size_t>(info.DataSize), '\0');
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(reg.CurrentKey(), kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) ||
        type != REG_MULTI_SZ)
        return out;
    auto items = SplitMultiSz(data);
    // A deletion's empty target survives here only because SplitMultiSz keeps empty entries; an
    // unpaired last item is dropped.
    for (size_t i = 0; i + 1 < items.size(); i += 2) out.emplace_back(items[i], items[i + 1]);
    return out;
}

// ---- rebooting -------------------------------------------------------------------------------

namespace {

// Keeps the access asked for at OpenProcessToken; AdjustTokenPrivileges needs
// TOKEN_ADJUST_PRIVILEGES in it.
class TTokenObject : public THandleObject {
public:
    DWORD Access = 0;
};

// One flag for the whole process, not per token: any token with adjust access changes what
// ExitWindowsEx sees.
bool gShutdownEnabled = false;
// The LUID low part LookupPrivilegeValueA hands out for SE_SHUTDOWN_NAME; AdjustTokenPrivileges
// accepts only this value with a zero high part.
constexpr DWORD kShutdownLuid = 19;

BOOL Fail(DWORD e) {
    SetLastError(e);
    return false;
}

}  // namespace

// A fixed pseudo-handle that is not in the handle table; OpenProcessToken compares against it by
// value.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Each call adds a new token handle; only the current process's pseudo-handle is accepted.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
    if (!Machine().IsNT()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (process != GetCurrentProcess() || !token) return Fail(ERROR_INVALID_HANDLE);
    auto t = std::make_unique<TTokenObject>();
    t->Access = desiredAccess;
    *token = AddHandle(std::move(t));
    return true;
}

BOOL LookupPrivilegeValueA(const char* /*systemName*/, const char* name, LUID* luid) {
    if (!Machine().IsNT()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (!name || !SameText(name, SE_SHUTDOWN_NAME)) return Fail(ERROR_NO_SUCH_PRIVILEGE);
    *luid = {kShutdownLuid, 0};
    return true;
}

// The previous state and buffer length are ignored, and returnLength is always set to 0.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD, TOKEN_PRIVILEGES*,
                           DWORD* returnLength) {
    auto* t = HandleAs<TTokenObject>(token);
    if (!t) return Fail(ERROR_INVALID_HANDLE);
    if (!(t->Access & TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
    if (returnLength) *returnLength = 0;
    if (disableAll) {
        gShutdownEnabled = false;
    } else if (newState) {
        // Entries apply in order; a failing entry ends the call after earlier entries have already
        // changed the flag.
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const auto& p = newState->Privileges[i];
            if (p.Luid.LowPart != kShutdownLuid || p.Luid.HighPart != 0) return Fail(ERROR_NOT_ALL_ASSIGNED);
            // Disabling always succeeds; enabling also needs Machine().ShutdownPrivilege().
            if (!(p.Attributes & SE_PRIVILEGE_ENABLED)) gShutdownEnabled = false;
            else if (Machine().ShutdownPrivilege()) gShutdownEnabled = true;
            else return Fail(ERROR_NOT_ALL_ASSIGNED);
        }
    }
    // Set on success as well, so GetLastError afterwards shows no older error.
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Only journals; nothing is shut down. The privilege check is made only on NT and only for
// shutdown, reboot or power off, so a log off or EWX_FORCE alone always passes.
BOOL ExitWindowsEx(UINT flags, DWORD) {
    TMachine& m = Machine();
    bool power = flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    if (power && m.IsNT() && !gShutdownEnabled) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    // The first match wins: flags 3 (EWX_SHUTDOWN|EWX_REBOOT) read as "reboot", and flags 4
    // (EWX_FORCE alone) read as "log off".
    std::string what = flags & EWX_REBOOT     ? "reboot"
                       : flags & EWX_POWEROFF ? "power off"
                       : flags & EWX_SHUTDOWN ? "shutdown"
                                              : "log off";
    std::string names;
    // Joins the name of each set bit with "|": flags 5 give "EWX_SHUTDOWN|EWX_FORCE", and flags 0
    // leave the list empty so that "EWX_LOGOFF" is journalled.
    for (auto [bit, name] : {std::pair<UINT, const char*>{EWX_SHUTDOWN, "EWX_SHUTDOWN"}, {EWX_REBOOT, "EWX_REBOOT"},
                             {EWX_FORCE, "EWX_FORCE"}, {EWX_POWEROFF, "EWX_POWEROFF"}})
        if (flags & bit) names += (names.empty() ? "" : "|") + std::string(name);
    m.Journal("ExitWindowsEx: " + what + " requested (" + (names.empty() ? "EWX_LOGOFF" : names) + ")");
    return true;
}

// ---- the start -----------------------------------------------------------------------------------

namespace {

void Note(const std::string& text) { Machine().Journal("boot: " + text); }

// Reads GetLastError, so it must be called straight after the call whose result it reports.
std::string Outcome(BOOL ok) { return ok ? "done" : SysErrorMessage(GetLastError()); }

std::string NtPath(std::string p) {
    if (p.compare(0, 4, "\\??\\") == 0) p.erase(0, 4);
    return p;
}

// Does nothing when WININIT.INI cannot be resolved or does not exist. Each [rename] entry has the
// target as key and the source as value.
void Wininit() {
    std::string ini = Machine().WindowsDir() + "\\WININIT.INI";
    TResolvedPath r;
    if (ResolvePath(ini, r) || !r.Exists) return;
    TIniText text = LoadIniHost(r.Host);
    for (const auto& [dest, src] : text.Entries("rename")) {
        BOOL ok;
        if (SameText(dest, "NUL")) {
            // Clears the attributes first, so that a read-only file does not block the deletion.
            SetFileAttributesA(src.c_str(), FILE_ATTRIBUTE_NORMAL);
            ok = DeleteFileA(src.c_str());
        } else {
            ok = MoveFileExA(src.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
        }
        Note("WININIT.INI " + dest + "=" + src + ": " + Outcome(ok));
    }
    std::string bak = Machine().WindowsDir() + "\\WININIT.BAK";
    // Renames the file whatever the entries' outcomes, replacing an older WININIT.BAK; the result
    // of the rename is not journalled.
    MoveFileExA(ini.c_str(), bak.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void Pending() {
    auto renames = PendingRenames();
    for (const auto& [from, to] : renames) {
        std::string src = NtPath(from);
        BOOL ok;
        if (to.empty()) {
            // An empty target removes a folder when one exists at the source, else deletes a file.
            ok = DirectoryExists(src) ? RemoveDirectoryA(src.c_str()) : DeleteFileA(src.c_str());
            Note("pending delete " + src + ": " + Outcome(ok));
            continue;
        }
        bool replace = to[0] == '!';
        std::string dest = NtPath(replace ? to.substr(1) : to);
        ok = MoveFileExA(src.c_str(), dest.c_str(), replace ? static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING) : 0u);
        Note("pending rename " + src + " -> " + dest + ": " + Outcome(ok));
    }
    // The value is deleted after every entry has been tried, so a move that failed is not kept for
    // another boot.
    HKEY k;
    if (!RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &k)) {
        RegDeleteValueA(k, kPendingRenames);
        RegCloseKey(k);
    }
}

// Collects every value before deleting any, because deleting during enumeration would shift the
// indexes RegEnumValueA walks.
void RunOnce(HKEY root) {
    HKEY k;
    if (RegOpenKeyExA(root, kRunOnce, 0, KEY_ALL_ACCESS, &k)) return;
    struct TEntry {
        std::string Name, Command;
        DWORD Type;
    };
    std::vector<TEntry> entries;
    std::string name(kMaxValueNameLen + 1, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD n = static_cast<DWORD>(name.size()), type = 0, size = 0;
        // This first call passes no data buffer and only learns the type and size; a nonzero
        // result, the end of the values, stops the loop.
        if (RegEnumValueA(k, i, name.data(), &n, nullptr, &type, nullptr, &size)) break;
        std::string data(size, '\0');
        // Reset because the first call overwrote n with the name's length.
        n = static_cast<DWORD>(name.size());
        RegEnumValueA(k, i, name.data(), &n, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // The data is cut at its first NUL, which drops the terminator.
        entries.push_back({name.substr(0, n), data.substr(0, data.find('\0')), type});
    }
    // A stable sort in AnsiCompareText order, so the commands run in name order rather than in the
    // order the registry enumerates them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TEntry& a, const TEntry& b) { return AnsiCompareText(a.Name, b.Name) < 0; });
    for (const auto& e : entries) {
        // Windows deletes the value before it runs the command.
        RegDeleteValueA(k, e.Name.c_str());
        // The unnamed default value is shown as "@".
        std::string where = "RunOnce " + RootKeyName(root) + " " + (e.Name.empty() ? "@" : e.Name);
        // A value that is not a string, or that is blank, is deleted but not run.
        if ((e.Type != REG_SZ && e.Type != REG_EXPAND_SZ) || Trim(e.Command).empty()) {
            Note(where + ": no command");
            continue;
        }
        Note(where + ": " + e.Command);
        int code = 0;
        // Waits for the program to end; a result below 32 is an error number and is journalled.
        UINT started = StartProgram(e.Command, SW_SHOWNORMAL, true, &code);
        if (started < 32) Note(where + ": " + SysErrorMessage(started));
    }
    RegFlushKey(k);
    RegCloseKey(k);
}

}  // namespace

// Nothing else runs while the boot scope is open, so the file work meets no open files.
// HKEY_LOCAL_MACHINE runs before HKEY_CURRENT_USER, with the caller's current folder restored
// afterwards.
void BootMachine() {
    Note("Windows starts");
    {
        TBootScope booting;  // nothing else runs yet: no file is held open
        Wininit();
        Pending();
        // Runs after the moves, so the in-use list and the open-file records reflect the files
        // after WININIT.INI and the pending renames.
        ClearInUse();
        ForgetOpenFiles();
    }
    std::string cwd = GetCurrentDir();
    SetCurrentDir(Machine().WindowsDir());
    RunOnce(HKEY_LOCAL_MACHINE);
    RunOnce(HKEY_CURRENT_USER);
    SetCurrentDir(cwd);
    Note("Windows is up");
}

}  // namespace kv
