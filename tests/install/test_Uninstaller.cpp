/*
 * Tests the uninstall run. ReadRemovalRecord loads what an install left under the product's
 * Uninstall key; TUninstaller::Run then unregisters servers, deletes files, removes recorded
 * registry values and emptied keys, decrements shared counts and removes emptied folders. ExitCode
 * and Report summarise the outcome. TRecords writes the same layout the install components
 * produce, so each test builds a machine state, runs, and compares. What cannot go at once, such
 * as files in use and the running uninstaller with its folder, is scheduled and checked after
 * BootMachine. UninstallProgram drives RunUninstall through a script backend to check the
 * question, the answers and the messages.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "forms/script/ScriptBackend.h"
#include "install/UninstallProgram.h"
#include "install/Uninstaller.h"
#include "paths/routines_ExpandPaths.h"
#include "platform/Boot.h"
#include "platform/FileStream.h"
#include "platform/ProgMan.h"
#include "platform/Registry.h"
#include "routines/routines_Registry.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

const char* const kProductKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool";
// The path the registered command names; Run also passes it to TUninstaller as the running
// program's own path.
const char* const kUninstaller = "C:\\Program Files\\My Tool\\uninstall.exe";

// Writes the records an install leaves, in the layout the install components use.
struct TRecords {
    // Defaults to the product's key; reassign it to write the records of another product.
    std::string Key = kProductKey;
    // ActiveX and Components count the entries this object wrote, so numbering starts at 1 per
    // object.
    int Files = 0, ActiveX = 0, Components = 0;
    // Reads the Entries count of the Files key, or of "FilesN" when spill is N > 0, with "0" as
    // the default. It then stores the path as the next FileN and raises the count. E.g. two calls
    // on a fresh key give File1 and File2 with Entries "2"; spill 1 writes below "Files1", which
    // is counted separately.
    void File(const std::string& path, int spill = 0) {
        const std::string k = Key + "\\Files" + (spill ? std::to_string(spill) : "");
        std::string n;
        ReadRegString(hkLocalMachine, k, "Entries", n, "0");
        const std::string next = std::to_string(std::stoi(n) + 1);
        WriteRegString(hkLocalMachine, k, "File" + next, path);
        WriteRegString(hkLocalMachine, k, "Entries", next);
    }
    void Server(const std::string& path, bool exe) {
        const std::string next = std::to_string(++ActiveX);
        // The flag after the semicolon marks the server kind: ";1" for an executable server, ";0"
        // for a library.
        WriteRegString(hkLocalMachine, Key + "\\ActiveX", "File" + next, path + (exe ? ";1" : ";0"));
        WriteRegString(hkLocalMachine, Key + "\\ActiveX", "Entries", next);
    }
    // Each call records a new RegistryKeyN with the key path, the root as an integer and the
    // values under its Entries subkey, and raises the RegistryKeys count. It also writes the same
    // values into the live registry, so the uninstall has something to remove.
    void Values(TRootKeys root, const std::string& keyPath, const std::vector<std::pair<std::string, std::string>>& v) {
        const std::string own = Key + "\\RegistryKeys\\RegistryKey" + std::to_string(++Components);
        WriteRegString(hkLocalMachine, Key + "\\RegistryKeys", "Entries", std::to_string(Components));
        WriteRegString(hkLocalMachine, own, "Key", keyPath);
        WriteRegInteger(hkLocalMachine, own, "Root", root);
        for (const auto& [ident, text] : v) {
            WriteRegString(hkLocalMachine, own + "\\Entries", ident, text);
            WriteRegString(root, keyPath, ident, text);
        }
    }
    // ReadRemovalRecord takes the uninstaller path from UninstallString.
    void Register(const std::string& product, const std::string& command) {
        WriteRegString(hkLocalMachine, Key, "DisplayName", product);
        WriteRegString(hkLocalMachine, Key, "UninstallString", command);
    }
};

// Writes through the Windows path with the platform file API, creating missing parent folders.
// This suits files whose place is known only as a Windows path, such as links in the Programs
// folder.
void WriteWin(const std::string& path, const std::string& content) {
    ForceDirectories(ExtractFileDir(path));
    TFileStream f(path, fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
}

void SetShared(const std::string& name, int32_t count) { WriteRegInteger(hkLocalMachine, kSharedDLLsKey, name, count); }

bool KeyExists(HKEY root, const std::string& key) {
    TRegistry reg;
    reg.SetRootKey(root);
    return reg.KeyExists(key);
}

bool HasValue(HKEY root, const std::string& key, const std::string& name) {
    TRegistry reg;
    reg.SetRootKey(root);
    // False also when the key cannot be opened, since OpenKey is told not to create it.
    return reg.OpenKey(key, false) && reg.ValueExists(name);
}

class Uninstaller : public kv::test::MachineTest {
protected:
    // The installed uninstaller and its registration.
    void InstallUninstaller(const std::string& command = "\"C:\\Program Files\\My Tool\\uninstall.exe\" My Tool") {
        // Puts the program at the path kUninstaller names and registers the product; the default
        // command quotes that path because it holds a blank.
        M.Write("drive_c/Program Files/My Tool/uninstall.exe", "MZ");
        R.Register("My Tool", command);
    }
    TUninstaller Run(const std::string& product = "My Tool") {
        TRemovalRecord record;
        // EXPECT rather than ASSERT, because a helper returning a value cannot return early on
        // failure; the run then goes ahead with whatever the record holds.
        EXPECT_TRUE(ReadRemovalRecord(product, record));
        TUninstaller u(product, kUninstaller);
        // The hook replaces real unregistration: it records "path exe" or "path dll" and returns
        // an empty string, so no server code is loaded.
        u.Unregister = [this](const std::string& path, bool exe) {
            Unregistered.push_back(path + (exe ? " exe" : " dll"));
            return std::string();
        };
        u.Run(record);
        return u;
    }
    static std::string Joined(const TUninstaller& u) {
        std::string s;
        // Used as failure text, so a broken expectation shows the whole report.
        for (const auto& line : u.Report()) s += line + "\n";
        return s;
    }
    TRecords R;
    std::vector<std::string> Unregistered;
};

}  // namespace

TEST_F(Uninstaller, FilesAndRegistryBackAsBefore) {
    M.Write("drive_c/Program Files/Other/keep.txt", "other product");
    // Keys Windows has before any install.
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        for (const char* key : {kHelpFilesKey, kSharedDLLsKey, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"})
            ASSERT_TRUE(reg.OpenKey(key, true)) << key;
    }
    WriteRegString(hkLocalMachine, "\\SOFTWARE\\Acme\\Other", "Stay", "1");
    // The snapshot comes before InstallUninstaller, so the comparison also requires the product's
    // own key to be gone.
    const std::string before = RegExport("HKEY_LOCAL_MACHINE\\SOFTWARE") + RegExport("HKEY_CURRENT_USER");

    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/tool.exe", "MZ");
    M.Write("drive_c/Program Files/My Tool/doc/readme.txt", "r");
    M.Write("drive_c/Program Files/My Tool/doc/tool.hlp", "h");
    std::string programs;
    GetProgramsFolder(programs);
    const std::string link = programs + "\\My Tool\\Tool.lnk";
    WriteWin(link, "L");
    R.File(link);
    M.Write("drive_c/Program Files/My Tool/tool.ocx", "MZ");
    R.File("C:\\Program Files\\My Tool\\tool.exe");
    R.File("C:\\Program Files\\My Tool\\doc\\readme.txt");
    R.File("C:\\Program Files\\My Tool\\doc\\tool.hlp", 1);  // a spill-over key
    R.Server("C:\\Program Files\\My Tool\\tool.ocx", false);
    WriteRegString(hkLocalMachine, kHelpFilesKey, "TOOL.HLP", "C:\\Program Files\\My Tool\\doc");
    // The empty name writes the key's default value, which must go as well.
    R.Values(hkLocalMachine, "\\SOFTWARE\\Acme\\My Tool\\1.0", {{"Path", "C:\\Program Files\\My Tool"}, {"", "x"}});
    R.Values(hkCurrentUser, "\\Software\\Acme\\My Tool", {{"Window", "max"}});
    // The run must remove only the recorded "Mine" from a key that also holds "Stay"; since "Stay"
    // remains, the key stays and the exports match.
    R.Values(hkLocalMachine, "\\SOFTWARE\\Acme\\Other", {{"Mine", "1"}});

    TUninstaller u = Run();
    EXPECT_EQ(u.ExitCode(), kUninstallDone) << Joined(u);
    EXPECT_EQ(Unregistered, (std::vector<std::string>{"C:\\Program Files\\My Tool\\tool.ocx dll"}));
    EXPECT_EQ(RegExport("HKEY_LOCAL_MACHINE\\SOFTWARE") + RegExport("HKEY_CURRENT_USER"), before) << Joined(u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/doc"));
    EXPECT_TRUE(M.Exists("drive_c/Program Files/Other/keep.txt"));
    // The running uninstaller goes at the next start, and its folder with it.
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/uninstall.exe"));
    // Runs the work scheduled for the next start: the uninstaller's deletion and then its emptied
    // folder.
    BootMachine();
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool"));
    EXPECT_TRUE(M.Exists("drive_c/Program Files"));
    // The link's folder went with the link; the Programs folder stays however empty.
    EXPECT_FALSE(DirectoryExists(programs + "\\My Tool"));
    EXPECT_TRUE(DirectoryExists(programs));
}

TEST_F(Uninstaller, SharedFileCountedTwiceSurvivesTheFirstUninstall) {
    const std::string dll = "C:\\Program Files\\Common Files\\Acme\\shared.dll";
    M.Write("drive_c/Program Files/Common Files/Acme/shared.dll", "MZ");
    InstallUninstaller();
    // The file is recorded twice, once as a file and once as a server. Each record takes one from
    // the shared count, so 3 drops to 1 and the file stays. While it stays shared the server is
    // not unregistered.
    R.File(dll);
    R.Server(dll, false);  // the same file as a server: counted per record
    SetShared(dll, 3);
    TRecords other;
    other.Key = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other";
    other.File(dll);

    TUninstaller first = Run();
    EXPECT_EQ(first.ExitCode(), kUninstallDone) << Joined(first);
    EXPECT_TRUE(M.Exists("drive_c/Program Files/Common Files/Acme/shared.dll"));
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, kSharedDLLsKey, dll, -1), 1);
    EXPECT_TRUE(Unregistered.empty());

    // The other product's single record takes the count from 1 to 0. The file, its emptied Acme
    // folder and the count value then all go, while Common Files stays.
    TUninstaller second = Run("Other");
    EXPECT_EQ(second.ExitCode(), kUninstallDone) << Joined(second);
    EXPECT_FALSE(M.Exists("drive_c/Program Files/Common Files/Acme"));
    EXPECT_TRUE(M.Exists("drive_c/Program Files/Common Files"));
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kSharedDLLsKey, dll));
}

TEST_F(Uninstaller, SharedCountUnderTheShortName) {
    M.Write("drive_c/Program Files/My Tool/library.dll", "MZ");
    InstallUninstaller();
    R.File("C:\\Program Files\\My Tool\\library.dll");
    const std::string shortName = ShortPathName("C:\\Program Files\\My Tool\\library.dll");
    // The assertion makes sure the short and long names differ, so the test really needs the count
    // to be found under the short name; 2 drops to 1 and the file stays.
    ASSERT_NE(shortName, "C:\\Program Files\\My Tool\\library.dll");
    SetShared(shortName, 2);
    Run();
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, kSharedDLLsKey, shortName, -1), 1);
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/library.dll"));
}

TEST_F(Uninstaller, FileInUseGoesAtTheNextStart) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/busy.dll", "MZ");
    M.Write("drive_c/Program Files/My Tool/free.txt", "f");
    R.File("C:\\Program Files\\My Tool\\busy.dll");
    R.File("C:\\Program Files\\My Tool\\free.txt");
    // The in-use mark makes deleting busy.dll fail now. It is scheduled for the next start and the
    // exit code asks for a reboot, while free.txt goes at once.
    AddInUse("C:\\Program Files\\My Tool\\busy.dll");
    TUninstaller u = Run();
    EXPECT_EQ(u.ExitCode(), kUninstallRebootRequired) << Joined(u);
    EXPECT_TRUE(u.RebootRequired());
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/busy.dll"));
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/free.txt"));
    BootMachine();
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool"));
}

TEST(UninstallerOnWindows95, FileInUseGoesThroughWininit) {
    // A separate machine, so the fixture's M and R are not used and the records are written
    // through a local TRecords. No Unregister hook is needed because nothing is recorded as a
    // server.
    kv::test::TempMachine m95("Win95");
    TRecords r;
    m95.Write("drive_c/Program Files/My Tool/uninstall.exe", "MZ");
    m95.Write("drive_c/Program Files/My Tool/busy.dll", "MZ");
    m95.Write("drive_c/Program Files/My Tool/bin/second.dll", "MZ");
    m95.Write("drive_c/WINDOWS/WININIT.INI", "[Other]\r\nA=B\r\n[rename]\r\nNUL=C:\\OLD.TXT\r\n");
    r.Register("My Tool", "\"C:\\Program Files\\My Tool\\uninstall.exe\" My Tool");
    r.File("C:\\Program Files\\My Tool\\busy.dll");
    r.File("C:\\Program Files\\My Tool\\bin\\second.dll");
    AddInUse("C:\\Program Files\\My Tool\\busy.dll");
    AddInUse("C:\\Program Files\\My Tool\\bin\\second.dll");
    TRemovalRecord record;
    ASSERT_TRUE(ReadRemovalRecord("My Tool", record));
    TUninstaller u("My Tool", kUninstaller);
    u.Run(record);
    EXPECT_EQ(u.ExitCode(), kUninstallRebootRequired);
    const std::string ini = m95.Read("drive_c/WINDOWS/WININIT.INI");
    // Each in-use file is added as a NUL= line with its short path after the existing [rename]
    // entries, and the other sections are kept unchanged.
    EXPECT_NE(ini.find("[rename]\r\nNUL=C:\\OLD.TXT\r\nNUL=C:\\PROGRA~1\\MYTOOL~1\\busy.dll\r\nNUL=C:\\PROGRA~1\\MYTOOL~1\\bin\\second.dll\r\n"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[Other]\r\nA=B\r\n"), std::string::npos) << ini;
    BootMachine();
    EXPECT_FALSE(m95.Exists("drive_c/Program Files/My Tool/busy.dll"));
    EXPECT_FALSE(m95.Exists("drive_c/Program Files/My Tool/uninstall.exe"));
    // WININIT.INI takes files only: the emptied folders go through a batch run once.
    EXPECT_FALSE(m95.Exists("drive_c/Program Files/My Tool")) << m95.Read("journal.log");
    EXPECT_TRUE(m95.Exists("drive_c/Program Files"));
    EXPECT_TRUE(m95.Exists("drive_c/WINDOWS/TEMP"));
    // The TEMP folder stays, but the batch file that removed the folders is gone after the start.
    EXPECT_FALSE(m95.Exists("drive_c/WINDOWS/TEMP/KVUNIN0.BAT"));
}

TEST_F(Uninstaller, KeysAreRemovedOnlyWhileEmptyAndNeverBelowTheRoot) {
    InstallUninstaller();
    // Settings empties and is removed; its parent keeps UserChoice, so the removal stops there.
    R.Values(hkLocalMachine, "\\SOFTWARE\\Acme\\Tool\\Settings", {{"A", "1"}});
    WriteRegString(hkLocalMachine, "\\SOFTWARE\\Acme\\Tool", "UserChoice", "kept");
    R.Values(hkCurrentUser, "\\Lonely", {{"B", "2"}});
    R.Values(hkLocalMachine, "\\SOFTWARE\\Gone\\Away", {{"C", "3"}});
    // The recorded key is deleted before the run; a key that is already gone still lets the run
    // end as done.
    DeleteRegKeyTree(hkLocalMachine, "\\SOFTWARE\\Gone");
    TUninstaller u = Run();
    EXPECT_EQ(u.ExitCode(), kUninstallDone) << Joined(u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Acme\\Tool\\Settings"));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Acme\\Tool", "UserChoice"));
    // A key right below the root stays, even when it is left empty.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "\\Lonely"));
    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, "\\Lonely", "B"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "\\SOFTWARE"));
}

TEST_F(Uninstaller, BadRecordsLeaveTheirItemsAndFail) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/odd.dll", "MZ");
    R.File("C:\\Program Files\\My Tool\\odd.dll");
    // The shared count is stored as text rather than an integer, so it cannot be read as a count.
    WriteRegString(hkLocalMachine, kSharedDLLsKey, "C:\\Program Files\\My Tool\\odd.dll", "two");
    R.Values(hkLocalMachine, "\\SOFTWARE\\Acme\\Odd", {{"V", "1"}});
    // Overwrites the recorded root with a number that names no root key, so those values cannot be
    // located.
    WriteRegInteger(hkLocalMachine, std::string(kProductKey) + "\\RegistryKeys\\RegistryKey1", "Root", 9);
    TUninstaller u = Run();
    EXPECT_EQ(u.ExitCode(), kUninstallFailed) << Joined(u);
    // A count that cannot be read keeps the file: another product may still use it.
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/odd.dll"));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Acme\\Odd", "V"));
    EXPECT_NE(Joined(u).find("Left the registry values of \\SOFTWARE\\Acme\\Odd: the root key 9 is unknown"),
              std::string::npos)
        << Joined(u);
    // Even on failure the product's key is removed.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

TEST_F(Uninstaller, FoldersThatHoldOtherThingsStay) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/data/mine.dat", "m");
    M.Write("drive_c/Program Files/My Tool/data/users.dat", "the user's");
    // system32 must stay after tool32.dll goes, and Common Files after only.dll goes, even though
    // both are left empty.
    M.Write("drive_c/WINNT/system32/tool32.dll", "MZ");
    M.Write("drive_c/Program Files/Common Files/only.dll", "MZ");
    R.File("C:\\Program Files\\My Tool\\data\\mine.dat");
    R.File("C:\\WINNT\\system32\\tool32.dll");
    R.File("C:\\Program Files\\Common Files\\only.dll");
    // A recorded file that no longer exists is reported as already gone and does not fail the run.
    R.File("C:\\Program Files\\My Tool\\missing.txt");
    // A record without a drive names nothing on the machine: not the file of the current folder.
    std::ofstream(M.Root + "/relative.txt") << "host";
    R.File("relative.txt");
    TUninstaller u = Run();
    EXPECT_TRUE(std::filesystem::exists(M.Root + "/relative.txt"));
    EXPECT_NE(Joined(u).find("Left relative.txt: it is not a full path"), std::string::npos) << Joined(u);
    EXPECT_EQ(u.ExitCode(), kUninstallDone) << Joined(u);
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/data/users.dat"));
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/data/mine.dat"));
    EXPECT_FALSE(M.Exists("drive_c/WINNT/system32/tool32.dll"));
    EXPECT_TRUE(M.Exists("drive_c/WINNT/system32"));
    EXPECT_TRUE(M.Exists("drive_c/Program Files/Common Files"));
    EXPECT_NE(Joined(u).find("Already gone: C:\\Program Files\\My Tool\\missing.txt"), std::string::npos);
    BootMachine();
    // The user's file keeps the folder through the start, while the uninstaller itself still goes.
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/data/users.dat"));
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/uninstall.exe"));
}

TEST_F(Uninstaller, AFolderIsLookedAtAgainWhenItsLastSubFolderGoes) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/a/x.txt", "x");
    M.Write("drive_c/Program Files/My Tool/b/c/y.txt", "y");
    R.File("C:\\Program Files\\My Tool\\a\\x.txt");
    // Removing y.txt empties c and then b. When a is also gone, My Tool holds only the
    // uninstaller, so it goes with it at the next start.
    R.File("C:\\Program Files\\My Tool\\b\\c\\y.txt");
    TUninstaller u = Run();
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/a"));
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/b"));
    BootMachine();
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool")) << Joined(u);
}

TEST_F(Uninstaller, HelpRegistrationOfAnotherFolderStays) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/tool.hlp", "h");
    R.File("C:\\Program Files\\My Tool\\tool.hlp");
    // The help value points to another folder than the removed file's, so it is kept; in
    // FilesAndRegistryBackAsBefore the value matched the folder and went.
    WriteRegString(hkLocalMachine, kHelpFilesKey, "TOOL.HLP", "C:\\Elsewhere");
    Run();
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/tool.hlp"));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kHelpFilesKey, "TOOL.HLP"));
}

TEST_F(Uninstaller, ServersAreUnregisteredBeforeTheirFilesGo) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/server.exe", "MZ");
    std::ifstream image(std::string(KELVANE_SOURCE_DIR) + "/tests/platform/fixtures/reg32.dll", std::ios::binary);
    M.Write("drive_c/Program Files/My Tool/control.ocx", std::string(std::istreambuf_iterator<char>(image), {}));
    M.Write("drive_c/Program Files/My Tool/plain.ocx", "MZ");
    R.Server("C:\\Program Files\\My Tool\\plain.ocx", false);
    R.Server("C:\\Program Files\\My Tool\\server.exe", true);
    R.Server("C:\\Program Files\\My Tool\\control.ocx", false);
    // The fixture's Run is not used here: without the hook, unregistration really happens and is
    // written to the machine journal.
    TRemovalRecord record;
    ASSERT_TRUE(ReadRemovalRecord("My Tool", record));
    TUninstaller u("My Tool", kUninstaller);
    u.Run(record);
    EXPECT_EQ(u.ExitCode(), kUninstallDone) << Joined(u);
    std::string journal;
    for (const auto& line : Machine().JournalLines()) journal += line + "\n";
    // An executable server is started with /UNREGSERVER; a library's DllUnregisterServer is
    // called, which works only for the fixture image.
    EXPECT_NE(journal.find("start C:\\Program Files\\My Tool\\server.exe /UNREGSERVER"), std::string::npos) << journal;
    EXPECT_NE(journal.find("call DllUnregisterServer of C:\\Program Files\\My Tool\\control.ocx"), std::string::npos)
        << journal;
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/server.exe"));
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/control.ocx"));
    // A server that cannot be unregistered is still removed, and the summary says why.
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/plain.ocx"));
    // plain.ocx holds just "MZ" and cannot be loaded, yet its failure leaves the exit code at
    // done.
    EXPECT_NE(Joined(u).find("Could not unregister C:\\Program Files\\My Tool\\plain.ocx: LoadLibrary failed"),
              std::string::npos)
        << Joined(u);
}

TEST_F(Uninstaller, AnUnquotedCommandStillNamesTheUninstaller) {
    InstallUninstaller("C:\\Program Files\\My Tool\\uninstall.exe My Tool");
    TRemovalRecord record;
    ASSERT_TRUE(ReadRemovalRecord("My Tool", record));
    // The unquoted command holds blanks in both the path and the product name, yet the full
    // program path is still recovered.
    EXPECT_EQ(record.Uninstaller, kUninstaller);
    // Another program of that name removes neither itself nor a program the record names.
    TUninstaller u("My Tool", "C:\\Elsewhere\\uninstall.exe");
    M.Write("drive_c/Elsewhere/uninstall.exe", "MZ");
    u.Run(record);
    BootMachine();
    EXPECT_TRUE(M.Exists("drive_c/Elsewhere/uninstall.exe"));
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/uninstall.exe")) << Joined(u);
}

// ---- the program's course -------------------------------------------------------------------

class UninstallProgram : public Uninstaller {
protected:
    // The backend stays owned by the application, and Backend stays valid only until the next
    // RecreateApplication.
    void SetUp() override {
        RecreateApplication();
        auto b = std::make_unique<TScriptBackend>();
        Backend = b.get();
        Application->SetBackend(std::move(b));
    }
    void TearDown() override { RecreateApplication(); }
    TScriptBackend* Backend = nullptr;
};

TEST_F(UninstallProgram, AskedAndAnsweredNo) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/tool.exe", "MZ");
    R.File("C:\\Program Files\\My Tool\\tool.exe");
    // Queues the answer to the confirmation question; "No" cancels before anything is removed.
    Backend->AddAnswer("No");
    EXPECT_EQ(RunUninstall("My Tool", kUninstaller), kUninstallCancelled);
    EXPECT_NE(Backend->Transcript().find("Are you sure you want to remove My Tool and all of its components?"),
              std::string::npos)
        << Backend->Transcript();
    EXPECT_TRUE(M.Exists("drive_c/Program Files/My Tool/tool.exe"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

TEST_F(UninstallProgram, AMissingKeyIsReported) {
    EXPECT_EQ(RunUninstall("Nothing", kUninstaller), kUninstallFailed);
    EXPECT_NE(Backend->Transcript().find("The uninstall information of Nothing cannot be found in the registry."),
              std::string::npos)
        << Backend->Transcript();
    // An empty product name fails the same way.
    EXPECT_EQ(RunUninstall("", kUninstaller), kUninstallFailed);
}

TEST_F(UninstallProgram, YesRemovesAndShowsWhatWent) {
    InstallUninstaller();
    M.Write("drive_c/Program Files/My Tool/tool.exe", "MZ");
    R.File("C:\\Program Files\\My Tool\\tool.exe");
    EXPECT_EQ(RunUninstall("My Tool", kUninstaller), kUninstallDone);
    const std::string& t = Backend->Transcript();
    EXPECT_NE(t.find("My Tool was removed from your computer."), std::string::npos) << t;
    EXPECT_NE(t.find("Removed C:\\Program Files\\My Tool\\tool.exe"), std::string::npos) << t;
    EXPECT_FALSE(M.Exists("drive_c/Program Files/My Tool/tool.exe"));
    // Arguments are joined with one blank each, so an unquoted product name split by the command
    // line is put back together.
    EXPECT_EQ(ProductNameFromArguments({"My", "Tool"}), "My Tool");
}

TEST_F(Uninstaller, ProgramManagerItemsGoAndTheirGroupWhenItIsLeftEmpty) {
    // A machine with Program Manager. Its groups and items are saved in a store rather than as
    // link files, so the recorded links are matched to items by group and name.
    kv::test::TempMachine old("NT351");
    auto item = [](const std::string& name) {
        TProgManItem i;
        i.Name = name;
        i.Command = "C:\\Program Files\\My Tool\\tool.exe";
        return i;
    };
    TProgManStore store;
    store.Groups.push_back({"My Tool", 1, {item("Tool"), item("Read Me")}});
    store.Groups.push_back({"Accessories", 1, {item("Notepad"), item("Tool Help")}});
    store.Save();
    old.Write("drive_c/Program Files/My Tool/uninstall.exe", "MZ");
    R.Register("My Tool", "\"C:\\Program Files\\My Tool\\uninstall.exe\" My Tool");
    std::string programs;
    GetProgramsFolder(programs);
    // The links were written as items: their files never existed.
    for (const char* link : {"\\My Tool\\Tool.lnk", "\\My Tool\\Read Me.lnk", "\\Accessories\\Tool Help.lnk",
                             "\\Accessories\\Missing.lnk"})
        R.File(programs + link);
    TUninstaller u = Run();
    EXPECT_FALSE(u.Failed()) << Joined(u);
    store = TProgManStore::Load();
    // My Tool lost both items and went as an empty group. Accessories lost only Tool Help, so it
    // stays with Notepad.
    ASSERT_EQ(store.Groups.size(), 1u) << Joined(u);
    EXPECT_EQ(store.Groups[0].Name, "Accessories");
    ASSERT_EQ(store.Groups[0].Items.size(), 1u);
    EXPECT_EQ(store.Groups[0].Items[0].Name, "Notepad");
    EXPECT_NE(Joined(u).find("Removed the Program Manager item Read Me of the group My Tool\n"), std::string::npos)
        << Joined(u);
    EXPECT_NE(Joined(u).find("Removed the Program Manager group My Tool\n"), std::string::npos) << Joined(u);
}
