// Removal of an installed product: what its uninstall key records (files, ActiveX servers,
// registry values, shortcuts), the folders that are left empty, and finally the key itself
// and the uninstaller's own file. No user interface here: the program around it asks and shows.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "routines/InstallLog.h"
#include "routines/types_Kelvane.h"
#include "runtime/SysUtils.h"

namespace kv {

constexpr const char* kSharedDLLsKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr const char* kHelpFilesKey = "\\SOFTWARE\\Microsoft\\Windows\\Help";

// The uninstaller's exit codes, as the setup program's.
constexpr int kUninstallDone = 0;
constexpr int kUninstallCancelled = 1602;
constexpr int kUninstallFailed = 1603;
constexpr int kUninstallRebootRequired = 3010;

// One registry component's record: the values it wrote below Key.
struct TRegistryRecord {
    int32_t Root = hkLocalMachine;  // a TRootKeys ordinal as recorded; others are skipped
    std::string Key;
    std::vector<std::string> Idents;
};

// What the product's uninstall key lists, in the order it was recorded.
struct TRemovalRecord {
    std::string Uninstaller;         // the program "UninstallString" starts
    std::vector<std::string> Files;  // "Files", "Files1", ...
    struct TServer {
        std::string Path;
        bool Executable = false;
    };
    std::vector<TServer> ActiveX;
    std::vector<TRegistryRecord> RegistryKeys;
};

// The product's uninstall key below HKEY_LOCAL_MACHINE.
std::string UninstallKeyOf(const std::string& productName);
// Reads the records; false when the product has no uninstall key.
bool ReadRemovalRecord(const std::string& productName, TRemovalRecord& record);

// Unregisters an ActiveX server before its file goes: an executable is started with
// " /UNREGSERVER", a library's DllUnregisterServer is called. Returns an empty text, or
// why it failed.
std::string UnregisterActiveXServer(const std::string& path, bool executable);
// The library half: loads the library and calls its DllUnregisterServer (the machine
// journals the call).
std::string CallDllUnregisterServer(const std::string& path);

class TUninstaller {
public:
    // OwnPath is the running uninstaller: it goes last, at the next Windows start.
    TUninstaller(std::string productName, std::string ownPath);

    std::function<std::string(const std::string& path, bool executable)> Unregister = UnregisterActiveXServer;

    // Removes everything Record lists, the folders left empty, the uninstall key and the
    // uninstaller's own file. Never raises for a single item: each outcome is reported.
    void Run(const TRemovalRecord& record);

    // Something the product installed is left for the next Windows start.
    bool RebootRequired() const { return FRebootRequired; }
    // Something could not be removed, not even at the next start.
    bool Failed() const { return FFailed; }
    int ExitCode() const;
    // One line per item, in the order they were handled.
    const std::vector<std::string>& Report() const { return FReport; }

private:
    void RemoveFile(const std::string& path, bool activeX, bool executable);
    // False when the file is still in use by other programs (its shared count stays above 0).
    bool ReleaseSharedCount(const std::string& path);
    void RemoveHelpRegistration(const std::string& path);
    // Deletes the file, or arranges its deletion at the next start.
    void DeleteOrSchedule(const std::string& path, bool counts);
    bool ScheduleDeletion(const std::string& path);
    void RemoveRegistryValues(const TRegistryRecord& record);
    // The Program Manager items that links of the record became in place of link files
    // (UninstallProgMan.cpp), and their groups when that leaves them empty.
    void RemoveProgramManagerItems(const std::vector<std::string>& links);
    void RemoveEmptyFolders();
    // Arranges for an emptied folder to go at the next start. Windows 95/98 cannot delete
    // a folder through WININIT.INI: those folders are collected for a clean-up batch.
    bool ScheduleFolderRemoval(const std::string& folder);
    // The batch that removes the collected folders once WININIT.INI has removed their files.
    void WriteFolderBatch();
    // True when Folder holds nothing but what is already due to go at the next start.
    bool OnlyPendingIn(const std::string& folder, bool& empty);
    bool Protected(const std::string& folder) const;
    void RemoveSelf();
    void Note(const std::string& line) {
        FReport.push_back(line);
        LogLine(line);
    }

    std::string FProductName, FOwnPath, FProductFolder;
    std::set<std::string> FProtected;   // upper case, no trailing backslash
    std::vector<std::string> FFolderList;  // folders of the files handled
    std::set<std::string> FPending;     // upper case paths due to go at the next start
    std::vector<std::string> FBatchFolders;  // deepest first
    bool FRebootRequired = false;
    bool FFailed = false;
    std::vector<std::string> FReport;
};

// Adds "NUL=<short path>" to the [rename] section of WININIT.INI in the Windows folder,
// which deletes the file at the next start of a Windows 9x system. False when it cannot.
bool AddWininitDeletion(const std::string& path);

}  // namespace kv
