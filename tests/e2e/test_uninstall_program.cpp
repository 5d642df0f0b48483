// End to end: the real uninstall program, started on a machine as its "UninstallString"
// says, removes what the records an install wrote (here written by hand) list.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Run.h"

using namespace kvtest;

namespace {

// The command line that the records' UninstallString holds: the quoted program path followed by
// the product name. AMissingKeyEndsWithAMessage passes another name instead, to reach a product
// with no key.
const char* const kCommand = "\"C:\\Program Files\\My Tool\\uninstall.exe\" My Tool";
// The product's registration key. It must be gone after a full uninstall and kept after answering
// No.
const char* const kProductKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool";

// The records of an install: two files, a shared library counted by two products, one
// registry component with one value, and the registration.
const char* const kRecords =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool]\r\n"
    "\"DisplayName\"=\"My Tool\"\r\n"
    "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\My Tool\\\\uninstall.exe\\\" My Tool\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool\\Files]\r\n"
    "\"Entries\"=\"3\"\r\n"
    "\"File1\"=\"C:\\\\Program Files\\\\My Tool\\\\tool.exe\"\r\n"
    "\"File2\"=\"C:\\\\Program Files\\\\My Tool\\\\doc\\\\readme.txt\"\r\n"
    "\"File3\"=\"C:\\\\Program Files\\\\Common Files\\\\Acme\\\\shared.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool\\RegistryKeys]\r\n"
    "\"Entries\"=\"1\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool\\RegistryKeys\\RegistryKey1]\r\n"
    "\"Key\"=\"\\\\SOFTWARE\\\\Acme\\\\My Tool\"\r\n"
    "\"Root\"=dword:00000004\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Tool\\RegistryKeys\\RegistryKey1\\Entries]\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\My Tool\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\My Tool]\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\My Tool\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\r\n"
    "\"C:\\\\Program Files\\\\Common Files\\\\Acme\\\\shared.dll\"=dword:00000002\r\n";

// Only the low byte of the exit code reaches the host, so 3010 shows as 194, 1602 as 66 and 1603
// as 67.
int HostStatus(int windowsCode) { return windowsCode & 0xFF; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fixture places the uninstaller and the three recorded files where the records say. It then
// imports those records into the machine's registry.
class UninstallProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        Machine = Dir / "machine";
        ASSERT_EQ(Kelvane("machine init").Status, 0);
        // Folders are created first, since copy_file does not create missing parents.
        std::filesystem::create_directories(Host("Program Files/My Tool/doc"));
        std::filesystem::create_directories(Host("Program Files/Common Files/Acme"));
        // The real uninstaller goes to the exact path kCommand names, so starting the
        // registration's command finds it.
        std::filesystem::copy_file(Bin("uninstall"), Host("Program Files/My Tool/uninstall.exe"));
        Dir.File("machine/drive_c/Program Files/My Tool/tool.exe", "MZ tool");
        Dir.File("machine/drive_c/Program Files/My Tool/doc/readme.txt", "readme");
        Dir.File("machine/drive_c/Program Files/Common Files/Acme/shared.dll", "MZ shared");
        // Records are imported after the files they list exist; a failed import aborts the test
        // with its output.
        auto r = Kelvane("machine reg import " + Quote(Dir.File("records.reg", kRecords)));
        ASSERT_EQ(r.Status, 0) << r.Output;
    }
    std::string Host(const std::string& rel) const { return Machine + "/drive_c/" + rel; }
    bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }
    TRunResult Kelvane(const std::string& args) {
        return RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Bin("kelvane") + " " + args);
    }
    // Starts the installed uninstaller as Windows would, with the script's answers.
    TRunResult Uninstall(const std::string& answers = "", const std::string& command = kCommand) {
        // answers.txt is rewritten on each call, and the default empty script gives no answers.
        // The tests compare the returned status with HostStatus values of the uninstaller's exit
        // codes.
        const std::string script = Dir.File("answers.txt", answers);
        return RunCommand("KELVANE_SCRIPT=" + Quote(script) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                          Bin("kelvane") + " machine run " + Quote(command) + " --wait");
    }
    // Query returns the printed key. KeyExists relies only on the query's exit status being 0.
    std::string Query(const std::string& key) { return Kelvane("machine reg query " + Quote(key)).Output; }
    bool KeyExists(const std::string& key) { return Kelvane("machine reg query " + Quote(key)).Status == 0; }

    TTempDir Dir;
    std::string Machine;
};

}  // namespace

TEST_F(UninstallProgramEndToEnd, RemovesWhatTheRecordsList) {
    auto r = Uninstall();
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Are you sure you want to remove My Tool and all of its components?")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "My Tool was removed from your computer.")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 0")) << r.Output;
    EXPECT_FALSE(Exists("Program Files/My Tool/tool.exe"));
    EXPECT_FALSE(Exists("Program Files/My Tool/doc"));
    // Another product still counts the shared library.
    EXPECT_TRUE(Exists("Program Files/Common Files/Acme/shared.dll"));
    // The shared library's count drops from 2 to 1, and the file stays because another product
    // still counts it.
    EXPECT_TRUE(Has(Query("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"),
                    "REG_DWORD    0x1 (1)"))
        << Query("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
    // The Acme key, emptied by removing its My Tool subkey, is removed too, while its parent
    // SOFTWARE stays.
    EXPECT_FALSE(KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme"));
    EXPECT_TRUE(KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE"));
    EXPECT_FALSE(KeyExists(kProductKey));
    // The program itself was running: it goes at the next start, with its folder.
    EXPECT_TRUE(Exists("Program Files/My Tool/uninstall.exe"));
    // machine boot carries out the removals queued for the next start. Afterward the whole My Tool
    // folder is gone, but Program Files remains.
    ASSERT_EQ(Kelvane("machine boot").Status, 0);
    EXPECT_FALSE(Exists("Program Files/My Tool"));
    EXPECT_TRUE(Exists("Program Files"));
}

TEST_F(UninstallProgramEndToEnd, FileInUseGoesAtTheNextStart) {
    // Marks tool.exe as in use, so the run ends with 3010 (194 on the host) and leaves the file
    // for the next start.
    ASSERT_EQ(Kelvane("machine inuse add " + Quote("C:\\Program Files\\My Tool\\tool.exe")).Status, 0);
    auto r = Uninstall();
    EXPECT_EQ(r.Status, HostStatus(3010)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 3010")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "they will be removed when you restart Windows")) << r.Output;
    EXPECT_TRUE(Exists("Program Files/My Tool/tool.exe"));
    ASSERT_EQ(Kelvane("machine boot").Status, 0);
    EXPECT_FALSE(Exists("Program Files/My Tool"));
}

TEST_F(UninstallProgramEndToEnd, NoKeepsEverything) {
    // Answering No ends with 1602, or 66 on the host. The files, the product key and the
    // component's key all stay.
    auto r = Uninstall("No\n");
    EXPECT_EQ(r.Status, HostStatus(1602)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 1602")) << r.Output;
    EXPECT_TRUE(Exists("Program Files/My Tool/tool.exe"));
    EXPECT_TRUE(KeyExists(kProductKey));
    EXPECT_TRUE(KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\My Tool"));
}

TEST_F(UninstallProgramEndToEnd, AMissingKeyEndsWithAMessage) {
    // "Other Tool" has no key under Uninstall, so the run ends with 1603 and a message and touches
    // no file.
    auto r = Uninstall("", "\"C:\\Program Files\\My Tool\\uninstall.exe\" Other Tool");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "The uninstall information of Other Tool cannot be found in the registry.")) << r.Output;
    EXPECT_TRUE(Exists("Program Files/My Tool/tool.exe"));
}

// The setup program writes the registry entries, their records and the registration; the
// uninstaller it extracts and registers takes them away again.
TEST(SetupThenUninstall, TheRegistrationStartsTheUninstaller) {
    // A standalone test without the fixture: it has its own folder and machine, and nothing is
    // placed there by hand except the archive.
    TTempDir dir;
    const std::string machine = dir / "machine";
    // The TInstallRegistry entry's Text '%p\bin' becomes the main install folder plus \bin,
    // checked below as C:\Program Files\My Tool\bin for DestDir '\My Tool'. TUninstallEXE takes
    // uninstall.exe from the container archive under UniqueID 1.
    const std::string def = dir.File("tool.def",
                                     "object Form1: TForm1\n"
                                     "  object Install1: TInstall\n"
                                     "    DestDir = '\\My Tool'\n"
                                     "    Information.CompanyName = 'Acme'\n"
                                     "    Information.ProductName = 'My Tool'\n"
                                     "  end\n"
                                     "  object Reg1: TInstallRegistry\n"
                                     "    Container = Install1\n"
                                     "    KeySpecifierType = ksProductName\n"
                                     "    Entries = <\n"
                                     "      item\n"
                                     "        Ident = 'Path'\n"
                                     "        PathSpecifier = psMainInstall\n"
                                     "        Text = '%p\\bin'\n"
                                     "      end>\n"
                                     "  end\n"
                                     "  object Uninstall1: TUninstallEXE\n"
                                     "    Container = Install1\n"
                                     "    DestDirType = psMainInstall\n"
                                     "    ArchiveFileType = psContainerArchiveFile\n"
                                     "    FileName = 'uninstall.exe'\n"
                                     "    DestName = 'uninstall.exe'\n"
                                     "    UniqueID = 1\n"
                                     "  end\n"
                                     "end\n");
    const std::string env = "KELVANE_MACHINE=" + Quote(machine) + " ";
    // Bound without --engine, unlike the setup-program tests that bind onto the probe.
    auto r = RunCommand(Bin("kelvane") + " bind " + Quote(def) + " -o " + Quote(dir / "setup"));
    ASSERT_EQ(r.Status, 0) << r.Output;
    // The main archive, as a build would make it: the uninstaller under its identifier.
    std::filesystem::create_directories(machine + "/drive_c/SRC");
    // Copied into the test folder so that archive add, run from there, stores the file under the
    // bare name uninstall.exe.
    std::filesystem::copy_file(Bin("uninstall"), dir / "uninstall.exe");
    // Stored under the name the file component looks for: its FileName without a folder.
    r = RunCommand("cd " + Quote(dir.Path.string()) + " && " + env + Bin("kelvane") + " archive add " +
                   Quote(machine + "/drive_c/SRC/files.1") + " uninstall.exe --id 1");
    ASSERT_EQ(r.Status, 0) << r.Output;
    // C:\SRC is drive_c/SRC in the machine folder, where files.1 was just written.
    r = RunCommand(env + Quote(dir / "setup") + " '-sC:\\SRC'");
    ASSERT_EQ(r.Status, 0) << r.Output;
    // Returns the whole run result, so callers can check the status as well as the printed output.
    auto query = [&](const std::string& key) { return RunCommand(env + Bin("kelvane") + " machine reg query " + Quote(key)); };
    EXPECT_TRUE(Has(query("HKLM\\SOFTWARE\\Acme\\My Tool").Output, "Path    REG_SZ    C:\\Program Files\\My Tool\\bin"));
    const std::string product = query(kProductKey).Output;
    const std::string command = "\"C:\\Program Files\\My Tool\\uninstall.exe\" My Tool";
    // This is an ASSERT because the same command is started below; without the registration the
    // rest of the test means nothing.
    ASSERT_TRUE(Has(product, "UninstallString    REG_SZ    " + command)) << product;
    EXPECT_TRUE(Has(product, "DisplayName    REG_SZ    My Tool")) << product;

    // The setup must have extracted the uninstaller into the main install folder.
    ASSERT_TRUE(std::filesystem::exists(machine + "/drive_c/Program Files/My Tool/uninstall.exe"));
    r = RunCommand(env + Bin("kelvane") + " machine run " + Quote(command) + " --wait");
    ASSERT_EQ(r.Status, 0) << r.Output;
    // All three are gone: the value's key, its emptied Acme parent, and the product's
    // registration.
    EXPECT_NE(query("HKLM\\SOFTWARE\\Acme\\My Tool").Status, 0);
    EXPECT_NE(query("HKLM\\SOFTWARE\\Acme").Status, 0);
    EXPECT_NE(query(kProductKey).Status, 0);
    // The running uninstaller and its folder leave only at the next start.
    ASSERT_EQ(RunCommand(env + Bin("kelvane") + " machine boot").Status, 0);
    EXPECT_FALSE(std::filesystem::exists(machine + "/drive_c/Program Files/My Tool"));
}
