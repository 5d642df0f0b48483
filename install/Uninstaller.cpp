/*
 * Reads a product's removal record from its uninstall key under HKEY_LOCAL_MACHINE. The record
 * holds numbered file lists, ActiveX servers written as "path;flag", and registry components with
 * a root, a key and the value names to delete. TUninstaller::Run then works through the record in
 * a fixed order: it unregisters and deletes the servers, deletes the files, removes the Program
 * Manager items, deletes the registry values, deletes the uninstall key and, if needed, schedules
 * its own deletion, and last it removes the folders the deletions left empty. Shared state ties
 * the steps together: FFolderList collects the folders to examine, FPending holds the uppercased
 * paths scheduled for deletion at restart, FProtected holds the system and shell folders never to
 * remove, and FFailed and FRebootRequired decide the exit code. A file in use is scheduled with
 * MoveFileEx, falling back to WININIT.INI where that call is not implemented, and folders fall
 * back to a RunOnce batch file.
 */
#include "install/Uninstaller.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "objects/TInstallContainer.h"
#include "paths/routines_ExpandPaths.h"
#include "platform/BatchFiles.h"
#include "platform/FileStream.h"
#include "platform/Modules.h"
#include "platform/Ole.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

std::string NoSlash(const std::string& path) {
    std::string result;
    RemoveBackslash(path, result);
    return result;
}

// Uppercased and without a trailing backslash, so the FPending and FProtected lookups ignore case
// and a final backslash.
std::string KeyOf(const std::string& path) { return AnsiUpperCase(NoSlash(path)); }

// The RunOnce value name under which the folder batch file is registered.
constexpr const char* kFolderBatchRunOnceName = "KelvaneUninstallFolders";

// For example, "C:\" and "C:" are roots. An empty result also counts as a root, so the upward
// folder walk stops there.
bool IsDriveRoot(const std::string& folder) {
    const std::string f = NoSlash(folder);
    return f.empty() || (f.size() == 2 && f[1] == ':') || f == "\\";
}

// The long form of a path as the file system knows it; the path itself when it does not exist.
std::string LongPath(const std::string& path) {
    // GetLongPathNameA returns 0 on failure and the required size when the buffer is too small.
    // Both cases fall back to the path as given.
    char buf[MAX_PATH * 4];
    DWORD n = GetLongPathNameA(path.c_str(), buf, sizeof buf);
    return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

// Relative paths are expanded first, then both sides are compared in long form, ignoring case, so
// a short name and a long name for the same file match.
bool SameFile(const std::string& a, const std::string& b) {
    return SameText(LongPath(ExpandFileName(a)), LongPath(ExpandFileName(b)));
}

// "Files" gives 0, "Files12" gives 12; false for any other name.
bool NumberedName(const std::string& name, const std::string& prefix, bool bareAllowed, int& number) {
    // The prefix matches regardless of case. For example, "files3" with the prefix "Files" gives
    // 3, and "FilesX" is rejected.
    if (name.size() < prefix.size() || !SameText(name.substr(0, prefix.size()), prefix)) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty()) {
        number = 0;
        return bareAllowed;
    }
    // At most nine digits are allowed, so std::stoi cannot overflow. For example, "File0012" gives
    // 12.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    number = std::stoi(digits);
    return true;
}

template <class T>
void SortByNumber(std::vector<std::pair<int, T>>& items) {
    // A stable sort, so names with the same number, such as "File1" and "File01", keep the order
    // the registry listed them in.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The string values "File1", "File2", ... of a key, in number order; values of another
// name or type are passed over.
std::vector<std::string> NumberedFileValues(const std::string& key) {
    // Read-only access to HKEY_LOCAL_MACHINE. A key that is missing gives an empty list.
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    std::vector<std::string> out;
    if (!reg.OpenKey(key, false)) return out;
    std::vector<std::pair<int, std::string>> found;
    for (const std::string& name : reg.GetValueNames()) {
        int n;
        if (!NumberedName(name, "File", false, n)) continue;
        try {
            // A value that cannot be read as a string throws and is skipped.
            found.push_back({n, reg.ReadString(name)});
        } catch (const ERegistryException&) {
        }
    }
    SortByNumber(found);
    // Blank values are dropped only after sorting, so gaps in the numbering do not matter.
    for (auto& f : found)
        if (!Trim(f.second).empty()) out.push_back(f.second);
    return out;
}

// The program an "UninstallString" starts: between double quotes, else the shortest
// run of words that ends in ".exe", else the first word.
std::string ProgramOfCommand(const std::string& command) {
    const std::string c = Trim(command);
    if (c.empty()) return {};
    if (c[0] == '"') {
        size_t end = c.find('"', 1);
        // A quote with no closing quote gives everything after the opening quote.
        return end == std::string::npos ? c.substr(1) : c.substr(1, end - 1);
    }
    for (size_t at = c.find(' '); at != std::string::npos; at = c.find(' ', at + 1))
        if (at >= 4 && SameText(c.substr(at - 4, 4), ".exe")) return c.substr(0, at);
    // When there is no space at all, find returns npos and the whole command is returned.
    return c.substr(0, c.find(' '));
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    try {
        // Denying no sharing lets a file that another program holds open still be read. Any
        // exception gives false.
        TFileStream in(path, fmOpenRead | fmShareDenyNone);
        text.assign(static_cast<size_t>(in.Size()), '\0');
        if (!text.empty()) in.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Written under a temporary name and renamed over Path when whole.
bool WriteWholeFile(const std::string& path, const std::string& text) {
    // The stream is closed at the end of the inner block, before the rename, so MoveFileExA
    // replaces Path with a complete file.
    const std::string temp = path + ".new";
    try {
        {
            TFileStream out(temp, fmCreate);
            out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        }
        if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    } catch (const Exception&) {
    }
    // Reached on any exception or a failed rename, so no stray ".new" file is left behind.
    DeleteFileA(temp.c_str());
    return false;
}

}  // namespace

// The product name is appended as given, without trimming.
std::string UninstallKeyOf(const std::string& productName) { return kUninstallKeyPrefix + productName; }

bool ReadRemovalRecord(const std::string& productName, TRemovalRecord& record) {
    // The record is reset first, so a false result leaves it empty.
    record = {};
    const std::string key = UninstallKeyOf(productName);
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (Trim(productName).empty() || !reg.OpenKey(key, false)) return false;
    if (reg.ValueExists("UninstallString")) {
        try {
            // Only the program part of the command is kept. Run compares it with the running
            // program to see whether it is removing itself.
            record.Uninstaller = ProgramOfCommand(reg.ReadString("UninstallString"));
        } catch (const ERegistryException&) {
        }
    }
    std::vector<std::pair<int, std::string>> fileKeys;
    for (const std::string& name : reg.GetKeyNames()) {
        int n;
        // The bare "Files" subkey counts as number 0, so its files come before those of "Files1",
        // "Files2", and so on.
        if (NumberedName(name, "Files", true, n)) fileKeys.push_back({n, name});
    }
    // The key is closed before NumberedFileValues opens the subkeys with its own registry object.
    reg.CloseKey();
    SortByNumber(fileKeys);
    for (const auto& fk : fileKeys)
        for (const std::string& file : NumberedFileValues(key + "\\" + fk.second)) record.Files.push_back(file);

    for (const std::string& entry : NumberedFileValues(key + "\\ActiveX")) {
        // Split at the last semicolon. For example, "C:\App\srv.exe;1" is an executable server,
        // and a path with no semicolon is a DLL.
        size_t semi = entry.rfind(';');
        TRemovalRecord::TServer server;
        server.Path = semi == std::string::npos ? entry : entry.substr(0, semi);
        server.Executable = semi != std::string::npos && Trim(entry.substr(semi + 1)) == "1";
        record.ActiveX.push_back(server);
    }

    const std::string regKeys = key + "\\RegistryKeys";
    // Having no RegistryKeys subkey is still a valid record that holds only files and servers.
    if (!reg.OpenKey(regKeys, false)) return true;
    std::vector<std::pair<int, std::string>> components;
    for (const std::string& name : reg.GetKeyNames()) {
        int n;
        if (NumberedName(name, "RegistryKey", false, n)) components.push_back({n, name});
    }
    reg.CloseKey();
    SortByNumber(components);
    for (const auto& c : components) {
        const std::string own = regKeys + "\\" + c.second;
        TRegistryRecord r;
        ReadRegString(hkLocalMachine, own, "Key", r.Key, "");
        // A missing Root reads as -1, which RemoveRegistryValues later rejects as an unknown root.
        r.Root = ReadRegInteger(hkLocalMachine, own, "Root", -1);
        if (reg.OpenKey(own + "\\Entries", false)) {
            // Only the value names under Entries are used, as the names of the values to delete;
            // their data is never read.
            r.Idents = reg.GetValueNames();
            reg.CloseKey();
        }
        record.RegistryKeys.push_back(std::move(r));
    }
    return true;
}

// ---- unregistering ActiveX servers -------------------------------------------------------------

std::string CallDllUnregisterServer(const std::string& path) {
    // OLE is started before the library loads and stopped on both exits. An empty result means
    // success; anything else is the error text for the report.
    OleInitialize(nullptr);
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        const DWORD error = GetLastError();
        OleUninitialize();
        return "LoadLibrary failed: " + SysErrorMessage(error);
    }
    std::string outcome;
    if (FARPROC proc = GetProcAddress(module, "DllUnregisterServer")) {
        // Any non-zero result is reported as an eight-digit hexadecimal code.
        const auto result = static_cast<uint32_t>(proc());
        if (result != 0) {
            char text[48];
            std::snprintf(text, sizeof text, "DllUnregisterServer returned 0x%08X", result);
            outcome = text;
        }
    } else {
        outcome = "it has no DllUnregisterServer function";
    }
    FreeLibrary(module);
    OleUninitialize();
    return outcome;
}

std::string UnregisterActiveXServer(const std::string& path, bool executable) {
    // DLL servers are unregistered in-process; executables are run with /UNREGSERVER.
    if (!executable) return CallDllUnregisterServer(path);
    // Waited for: the server must be done with its file before the file goes.
    int code = 0;
    // Runs hidden. A result below 32 is treated as a failure code and turned into a system
    // message.
    UINT started = StartProgram("\"" + path + "\" /UNREGSERVER", SW_HIDE, true, &code);
    if (started < 32) return SysErrorMessage(started);
    return code == 0 ? std::string() : "it ended with the code " + std::to_string(code);
}

// ---- deletion at the next start --------------------------------------------------------------

bool AddWininitDeletion(const std::string& path) {
    std::string windows, shortPath;
    try {
        GetWindowsDir(windows);
    } catch (const Exception&) {
        return false;
    }
    // The short form of the path is used when one can be obtained, otherwise the path as given.
    GetShortPath(path, shortPath);
    if (shortPath.empty()) shortPath = path;
    const std::string ini = NoSlash(windows) + "\\WININIT.INI";
    std::string text;
    // A missing WININIT.INI starts out empty. An existing file that cannot be read gives false, so
    // it is never overwritten with partial contents.
    if (FileExists(ini) && !ReadWholeFile(ini, text)) return false;
    // Line by line: "NUL=" may stand many times in the section, which an INI writer would merge.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string entry = "NUL=" + shortPath;
    size_t section = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (SameText(Trim(lines[i]), "[rename]")) section = i;
    if (section == lines.size()) {
        lines.push_back("[rename]");
        lines.push_back(entry);
    } else {
        // For example, the lines "[rename]", "NUL=A", "", "[x]" stop at the "[x]" line, step back
        // past the blank line, and insert the new entry right after "NUL=A".
        size_t at = section + 1;
        while (at < lines.size() && !(Trim(lines[at]).size() && Trim(lines[at])[0] == '[')) ++at;
        while (at > section + 1 && Trim(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
    std::string out;
    // Each line, the last one included, is written with CRLF line ends.
    for (const std::string& line : lines) out += line + "\r\n";
    return WriteWholeFile(ini, out);
}

// ---- TUninstaller ------------------------------------------------------------------------------

TUninstaller::TUninstaller(std::string productName, std::string ownPath)
    : FProductName(std::move(productName)), FOwnPath(std::move(ownPath)) {
    // Folders that Windows or the user keep, whatever an install put into them.
    std::vector<std::string> folders(10);
    // If the Windows or system folder cannot be found, that entry stays empty and is skipped
    // below.
    try {
        GetWindowsDir(folders[0]);
        GetSystemDir(folders[1]);
    } catch (const Exception&) {
    }
    GetStartMenuFolder(folders[2]);
    GetProgramsFolder(folders[3]);
    GetDesktopFolder(folders[4]);
    GetStartupFolder(folders[5]);
    GetProgramFilesFolder(folders[6]);
    GetCommonFilesFolder(folders[7]);
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    // A zero result, or one that does not fit the buffer, leaves the temporary folder out of the
    // protected set.
    if (n > 0 && n < sizeof temp) folders[8] = std::string(temp, n);
    if (!folders[0].empty()) folders[9] = NoSlash(folders[0]) + "\\Fonts";
    // Every shell folder Windows names, the user's and the common ones.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(root);
        for (const char* key : {"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"}) {
            if (!reg.OpenKey(key, false)) continue;
            for (const std::string& name : reg.GetValueNames()) {
                try {
                    folders.push_back(reg.ReadString(name));
                } catch (const ERegistryException&) {
                }
            }
            reg.CloseKey();
        }
    }
    for (const std::string& f : folders)
        if (!f.empty()) FProtected.insert(KeyOf(LongPath(f)));
}

int TUninstaller::ExitCode() const {
    // Failure takes precedence over a needed restart.
    if (FFailed) return kUninstallFailed;
    return FRebootRequired ? kUninstallRebootRequired : kUninstallDone;
}

void TUninstaller::Run(const TRemovalRecord& record) {
    // When the recorded uninstaller is this running program, it is skipped in the loops below and
    // scheduled last by RemoveSelf.
    const bool removesSelf = !record.Uninstaller.empty() && !FOwnPath.empty() && SameFile(record.Uninstaller, FOwnPath);
    // The product folder marks where the upward folder removal stops.
    FProductFolder = record.Uninstaller.empty() ? std::string() : NoSlash(ExtractFileDir(record.Uninstaller));
    // Servers go first, so each is unregistered while its file is still present.
    for (const auto& server : record.ActiveX)
        if (!removesSelf || !SameFile(server.Path, FOwnPath)) RemoveFile(server.Path, true, server.Executable);
    // A link recorded without its file was written as a Program Manager item.
    std::vector<std::string> items;
    // Collected before any file is deleted, because afterwards every removed link would look like
    // a file-less Program Manager item.
    for (const std::string& file : record.Files)
        if (SameText(ExtractFileExt(file), ".lnk") && GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
            items.push_back(file);
    for (const std::string& file : record.Files)
        if (!removesSelf || !SameFile(file, FOwnPath)) RemoveFile(file, false, false);
    RemoveProgramManagerItems(items);
    for (const TRegistryRecord& r : record.RegistryKeys) RemoveRegistryValues(r);

    const std::string key = UninstallKeyOf(FProductName);
    // Deleted and then checked, because the call itself reports nothing.
    DeleteRegKeyTree(hkLocalMachine, key);
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.KeyExists(key)) {
        FFailed = true;
        Note("Could not remove the uninstall information HKEY_LOCAL_MACHINE" + key);
    } else {
        Note("Removed the uninstall information HKEY_LOCAL_MACHINE" + key);
    }
    // RemoveSelf adds its folder and its pending path before the folder pass, so a folder holding
    // only the uninstaller is scheduled rather than kept.
    if (removesSelf) RemoveSelf();
    RemoveEmptyFolders();
    // The batch is written only once every folder that falls back to it is known.
    if (!FBatchFolders.empty()) WriteFolderBatch();
}

void TUninstaller::RemoveFile(const std::string& path, bool activeX, bool executable) {
    // A path without its drive would be taken from wherever this program was started.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       path[2] == '\\';
    if (!drive && path.compare(0, 2, "\\\\") != 0) {
        Note("Left " + path + ": it is not a full path");
        return;
    }
    // The folder is recorded even when the file is kept, so its parents can still be examined for
    // emptiness.
    FFolderList.push_back(NoSlash(ExtractFileDir(path)));
    if (!ReleaseSharedCount(path)) return;
    // A server whose file is already gone is not unregistered; DeleteOrSchedule then reports it as
    // already gone.
    if (activeX && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const std::string error = Unregister(path, executable);
        Note(error.empty() ? "Unregistered " + path : "Could not unregister " + path + ": " + error);
    }
    RemoveHelpRegistration(path);
    // Passing true means that a file scheduled for deletion at restart sets FRebootRequired.
    DeleteOrSchedule(path, true);
}

// Returns true when the file may be deleted: there is no SharedDLLs key, no count for it, or a
// count of 1 or less, whose value is then deleted. For example, a count of 3 becomes 2 and the
// file is kept.
bool TUninstaller::ReleaseSharedCount(const std::string& path) {
    // Opened with write access, because the count is lowered or deleted here.
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kSharedDLLsKey, false)) return true;
    // The install counted it under the short name when that was counted already, else the long one.
    std::string shortPath, name;
    GetShortPath(path, shortPath);
    if (!shortPath.empty() && reg.ValueExists(shortPath)) name = shortPath;
    else if (reg.ValueExists(path)) name = path;
    else return true;
    try {
        const int32_t count = reg.ReadInteger(name);
        if (count > 1) {
            reg.WriteInteger(name, count - 1);
            Note(Format("Kept the shared file %s: %d other installations still use it", {path, count - 1}));
            return false;
        }
        reg.DeleteValue(name);
        Note("Removed the shared count of " + path);
        return true;
    } catch (const ERegistryException& e) {
        // A count that cannot be read or lowered: the file may still be in use elsewhere.
        FFailed = true;
        Note("Kept the shared file " + path + ": " + e.Message());
        return false;
    }
}

void TUninstaller::RemoveHelpRegistration(const std::string& path) {
    // Help files are registered under their uppercased file name, with the folder as the value's
    // data.
    const std::string name = AnsiUpperCase(ExtractFileName(path));
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kHelpFilesKey, false) || !reg.ValueExists(name)) return;
    std::string folder;
    try {
        folder = reg.ReadString(name);
    } catch (const ERegistryException&) {
        return;
    }
    // A help file of the same name in another folder keeps its registration.
    if (!SameText(NoSlash(folder), NoSlash(ExtractFileDir(path)))) return;
    if (reg.DeleteValue(name)) Note("Removed the help registration of " + path);
}

// A path that is gone or that names a folder is only noted, and neither case sets FFailed.
void TUninstaller::DeleteOrSchedule(const std::string& path, bool counts) {
    const DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        Note("Already gone: " + path);
        return;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        Note("Left " + path + ": it is a folder");
        return;
    }
    // The read-only attribute is cleared first, so DeleteFileA can remove a read-only file.
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileA(path.c_str())) {
        Note("Removed " + path);
        return;
    }
    const DWORD error = GetLastError();
    // Only sharing and access errors are retried at restart; any other error counts as a failure.
    if ((error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) && ScheduleDeletion(path)) {
        // Marked pending so the folder pass treats the file as already removed.
        FPending.insert(KeyOf(path));
        if (counts) FRebootRequired = true;
        Note(path + " is in use; it will be removed when Windows restarts");
        return;
    }
    FFailed = true;
    Note("Could not remove " + path + ": " + SysErrorMessage(error));
}

bool TUninstaller::ScheduleDeletion(const std::string& path) {
    // ERROR_CALL_NOT_IMPLEMENTED is the sign of a system without delayed moves, such as Windows
    // 9x, where WININIT.INI does the job instead.
    if (MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
    return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED && AddWininitDeletion(path);
}

void TUninstaller::RemoveRegistryValues(const TRegistryRecord& record) {
    // The root must lie in the range from hkClassesRoot to hkUsers, which also rejects the -1
    // given for a missing Root.
    if (record.Root < hkClassesRoot || record.Root > hkUsers) {
        FFailed = true;
        Note(Format("Left the registry values of %s: the root key %d is unknown", {record.Key, record.Root}));
        return;
    }
    const HKEY root = RootKeyToHKEY(static_cast<TRootKeys>(record.Root));
    std::vector<std::string> parts;
    // Empty parts are dropped. For example, "\Software\\Kv\App\" gives Software, Kv and App.
    for (size_t start = 0; start <= record.Key.size();) {
        size_t end = record.Key.find('\\', start);
        if (end == std::string::npos) end = record.Key.size();
        if (end > start) parts.push_back(record.Key.substr(start, end - start));
        start = end + 1;
    }
    auto pathOf = [&](size_t depth) {
        std::string p;
        for (size_t i = 0; i < depth; ++i) p += (i ? "\\" : "") + parts[i];
        return p;
    };
    const std::string where = RootKeyName(root) + (parts.empty() ? "" : "\\" + pathOf(parts.size()));
    TRegistry reg;
    reg.SetRootKey(root);
    // The leading backslash makes the path absolute from the root rather than relative to a
    // current key.
    if (!reg.OpenKey(parts.empty() ? std::string() : "\\" + pathOf(parts.size()), false)) {
        Note("Already gone: " + where);
        return;
    }
    for (const std::string& ident : record.Idents) {
        if (!reg.ValueExists(ident)) continue;
        if (reg.DeleteValue(ident)) {
            // An empty identifier is the key's default value, shown as "@".
            Note("Removed the registry value " + where + " " + (ident.empty() ? "@" : ident));
        } else {
            FFailed = true;
            Note("Could not remove the registry value " + where + " " + ident);
        }
    }
    reg.CloseKey();
    // The key and its parents while they are left empty, never a key right below the root.
    for (size_t depth = parts.size(); depth >= 2; --depth) {
        const std::string sub = pathOf(depth);
        HKEY h = 0;
        if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &h)) continue;
        DWORD subKeys = 0, values = 0;
        LONG rc = RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr);
        RegCloseKey(h);
        if (rc || subKeys || values || RegDeleteKeyA(root, sub.c_str())) break;
        Note("Removed the registry key " + RootKeyName(root) + "\\" + sub);
    }
}

// The folder is recorded so RemoveEmptyFolders can schedule it. Neither outcome changes
// FRebootRequired or FFailed.
void TUninstaller::RemoveSelf() {
    FFolderList.push_back(NoSlash(ExtractFileDir(FOwnPath)));
    if (ScheduleDeletion(FOwnPath)) {
        FPending.insert(KeyOf(FOwnPath));
        Note(FOwnPath + " will be removed when Windows restarts");
    } else {
        Note("Could not arrange the removal of " + FOwnPath + ": " + SysErrorMessage(GetLastError()));
    }
}

bool TUninstaller::Protected(const std::string& folder) const {
    // Drive roots and every folder collected in the constructor are never removed.
    return IsDriveRoot(folder) || FProtected.count(KeyOf(LongPath(folder))) > 0;
}

// Returns true when every entry is pending deletion. Empty stays true only when there are no
// entries at all, and a failed FindFirst counts as empty.
bool TUninstaller::OnlyPendingIn(const std::string& folder, bool& empty) {
    empty = true;
    TSearchRec f;
    if (FindFirst(folder + "\\*.*", faAnyFile, f) != 0) return true;
    bool only = true;
    do {
        if (f.Name == "." || f.Name == "..") continue;
        if (!FPending.count(KeyOf(folder + "\\" + f.Name))) {
            only = false;
            break;
        }
        empty = false;
    } while (FindNext(f) == 0);
    FindClose(f);
    return only;
}

void TUninstaller::RemoveEmptyFolders() {
    // Deepest first, so that a folder's sub folders have gone before it is looked at. A
    // folder that still held something is looked at again from each folder below it.
    std::vector<std::string> folders = FFolderList;
    // A folder with more backslashes is deeper. The sort is stable, so folders at the same depth
    // keep the order they were recorded in.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
    });
    for (const std::string& start : folders) {
        for (std::string folder = start; !Protected(folder);) {
            // A folder that is already pending is not examined again, but the walk still goes on
            // to its parent.
            if (DirectoryExists(folder) && !FPending.count(KeyOf(folder))) {
                bool empty;
                // A folder holding anything that is not pending ends this walk, since none of its
                // parents can be empty either.
                if (!OnlyPendingIn(folder, empty)) break;
                if (empty) {
                    if (!RemoveDirectoryA(folder.c_str())) break;
                    Note("Removed the folder " + folder);
                } else {
                    // What is left in it goes at the next start, and the folder after it.
                    if (!ScheduleFolderRemoval(folder)) break;
                    FPending.insert(KeyOf(folder));
                    Note("The folder " + folder + " will be removed when Windows restarts");
                }
            }
            // The product folder is the last one examined on a walk; its parents are left alone.
            if (!FProductFolder.empty() && SameText(folder, FProductFolder)) break;
            const std::string parent = NoSlash(ExtractFileDir(folder));
            // At a root, ExtractFileDir no longer makes the path shorter, so the walk stops.
            if (parent.size() >= folder.size()) break;
            folder = parent;
        }
    }
}

bool TUninstaller::ScheduleFolderRemoval(const std::string& folder) {
    // Where delayed moves are not implemented, the folder is queued for the batch file and true is
    // returned, so the caller marks it pending.
    if (MoveFileExA(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
    FBatchFolders.push_back(folder);
    return true;
}

void TUninstaller::WriteFolderBatch() {
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    std::string batch;
    // The first unused name from KVUNIN0.BAT to KVUNIN999.BAT in the temporary folder is chosen.
    for (int i = 0; n > 0 && n < sizeof temp && i < 1000; ++i) {
        batch = NoSlash(std::string(temp, n)) + "\\KVUNIN" + IntToStr(i) + ".BAT";
        if (GetFileAttributesA(batch.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    std::vector<std::string> lines = {"@ECHO OFF"};
    try {
        for (const std::string& folder : FBatchFolders) lines.push_back(BatchLine("RMDIR", {folder}));
        // The batch file's last line erases the batch file itself.
        lines.push_back(BatchLine("ERASE", {batch}));
        // An empty name means the temporary folder could not be found, and that is reported
        // through the same catch as a failed write.
        if (batch.empty()) throw EBatchFileError("there is no temporary folder");
        WriteBatchFile(batch, lines);
    } catch (const Exception& e) {
        FFailed = true;
        Note("Could not arrange the removal of the folders at the next start: " + e.Message());
        return;
    }
    // Registered as a RunOnce value, so the batch runs once at the next start.
    if (!RegisterRunOnceValue(kFolderBatchRunOnceName, batch, true)) {
        FFailed = true;
        Note("Could not register " + batch + " to run at the next start");
    }
}

}  // namespace kv
