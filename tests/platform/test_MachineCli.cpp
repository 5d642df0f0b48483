// End to end: the real kelvane program on fresh machine folders.
#include <gtest/gtest.h>
#include "platform/Files.h"
#include "tests/support/Run.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::TempMachine;

namespace {

// Runs "kelvane machine ARGS" on the machine folder (arguments in shell quoting).
kvtest::TRunResult Kelvane(const std::string& machine, const std::string& args) {
    // The machine folder reaches the program only through the KELVANE_MACHINE environment variable
    // set for this one command, while args is spliced in unquoted, so callers must shell-quote any
    // argument holding spaces or backslashes, as every test does with single quotes.
    return kvtest::RunCommand("KELVANE_MACHINE=" + kvtest::Quote(machine) + " " + kvtest::Bin("kelvane") + " machine " +
                              args);
}

}  // namespace

TEST(MachineCli, BootReplacesFilesInUseAndRunsRunOnce) {
    TempMachine t;
    const std::string m = t.Root + "/fresh";
    // Later steps assume the folder layout that init creates, such as drive_c and machine.ini.
    ASSERT_EQ(Kelvane(m, "init").Status, 0);
    // The helpers touch the host files under the machine folder directly, bypassing the program,
    // so the test can check what boot really changed on disk.
    auto host = [&](const std::string& rel) { return m + "/" + rel; };
    auto write = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
        std::ofstream(host(rel), std::ios::binary) << text;
    };
    auto read = [&](const std::string& rel) {
        std::ifstream in(host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write("drive_c/Program Files/App/tool.dll", "old");
    write("drive_c/Program Files/App/tool.1", "new");
    write("drive_c/data/a.txt", "A");
    // The batch ends in CRLF lines and contains an unknown command, FROB, so the journal checks
    // below can show that the batch reports the command and still finishes with exit 0.
    write("drive_c/TEMP/mover.bat", "@ECHO OFF\r\nREM moves the data\r\nMOVE C:\\data\\a.txt C:\\data\\b.txt\r\nFROB x\r\n");
    // The path is given in other letter case than the file on disk, and the Windows calls below
    // still treat that file as in use, so matching ignores case.
    ASSERT_EQ(Kelvane(m, "inuse add 'c:\\program files\\app\\TOOL.DLL'").Status, 0);

    // The installer finds the file in use and arranges its replacement at the next start.
    UseMachine(m);
    // Because of the in-use marking, deletion fails the way Windows does, with
    // ERROR_SHARING_VIOLATION rather than success.
    EXPECT_FALSE(DeleteFileA("C:\\Program Files\\App\\tool.dll"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // With MOVEFILE_DELAY_UNTIL_REBOOT the rename is only queued, and tool.dll keeps "old" until
    // the boot command below runs.
    ASSERT_TRUE(MoveFileExA("C:\\Program Files\\App\\tool.1", "C:\\Program Files\\App\\tool.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    const std::string runOnce = "'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce'";
    ASSERT_EQ(Kelvane(m, "reg set " + runOnce + " Mover REG_SZ 'C:\\TEMP\\mover.bat'").Status, 0);
    // The query lists values with four-space separators between name, type and data, so the search
    // string must match that spacing exactly.
    EXPECT_NE(Kelvane(m, "reg query " + runOnce).Output.find("Mover    REG_SZ    C:\\TEMP\\mover.bat"), std::string::npos);

    // Boot has to apply the queued rename, run the RunOnce batch, delete the RunOnce value and
    // clear the in-use list, and each of these is checked in turn below.
    kvtest::TRunResult boot = Kelvane(m, "boot");
    ASSERT_EQ(boot.Status, 0) << boot.Output;
    EXPECT_EQ(read("drive_c/Program Files/App/tool.dll"), "new");
    EXPECT_FALSE(std::filesystem::exists(host("drive_c/Program Files/App/tool.1")));
    EXPECT_EQ(read("drive_c/data/b.txt"), "A");
    EXPECT_FALSE(std::filesystem::exists(host("drive_c/data/a.txt")));
    EXPECT_EQ(Kelvane(m, "reg query " + runOnce).Output.find("Mover"), std::string::npos);
    EXPECT_EQ(Kelvane(m, "inuse list").Output, "");
    std::string journal = Kelvane(m, "journal").Output;
    EXPECT_NE(journal.find("batch C:\\TEMP\\mover.bat: unknown command: FROB x"), std::string::npos);
    EXPECT_NE(journal.find("end C:\\TEMP\\mover.bat exit 0"), std::string::npos);

    // A second start does nothing.
    ASSERT_EQ(Kelvane(m, "boot").Status, 0);
    std::string after = Kelvane(m, "journal").Output;
    // The journal only grows, so the first boot's text must be an exact prefix and the second
    // boot's lines are whatever follows it.
    ASSERT_EQ(after.compare(0, journal.size(), journal), 0);
    std::string added = after.substr(journal.size());
    EXPECT_NE(added.find("boot: Windows starts"), std::string::npos);
    EXPECT_NE(added.find("boot: Windows is up"), std::string::npos);
    // Exactly two new lines, the start and up messages, prove the second boot neither replays the
    // rename nor runs the batch again.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << added;
    EXPECT_EQ(read("drive_c/Program Files/App/tool.dll"), "new");
    EXPECT_EQ(read("drive_c/data/b.txt"), "A");
}

TEST(MachineCli, ExportImportsIntoAFreshMachineAsTheSameTree) {
    TempMachine t;
    const std::string a = t.Root + "/a", b = t.Root + "/b";
    ASSERT_EQ(Kelvane(a, "init").Status, 0);
    // The REG_SZ data is passed as UTF-8 bytes, while the exported file below must hold the same
    // character as a single code page 1252 byte.
    for (const char* set : {"'HKLM\\Software\\Vendor\\Product' Name REG_SZ 'Caf\xC3\xA9'",
                            "'HKLM\\Software\\Vendor\\Product' Count REG_DWORD 42",
                            "'HKLM\\Software\\Vendor\\Product' '@' REG_EXPAND_SZ '%windir%\\x'",
                            "'HKCU\\Software\\Vendor\\Sub Key' List REG_MULTI_SZ 'a\\0b'",
                            "'HKCR\\.xyz' Data REG_BINARY 00ff10"})
        ASSERT_EQ(Kelvane(a, std::string("reg set ") + set).Status, 0) << set;
    kvtest::TRunResult exported = Kelvane(a, "reg export");
    ASSERT_EQ(exported.Status, 0);
    EXPECT_NE(exported.Output.find("\"Name\"=\"Caf\xE9\""), std::string::npos);  // the file is in code page 1252
    // Binary mode keeps the exported bytes unchanged, so the import reads exactly what export
    // wrote.
    std::ofstream(t.Root + "/a.reg", std::ios::binary) << exported.Output;
    ASSERT_EQ(Kelvane(b, "init").Status, 0);
    ASSERT_EQ(Kelvane(b, "reg import '" + t.Root + "/a.reg'").Status, 0);
    // Byte-identical exports show that every type survives the round trip, including binary,
    // multi-string and expandable data.
    EXPECT_EQ(Kelvane(b, "reg export").Output, exported.Output);
    // DWORD data is shown both in hex and in decimal, so 42 appears as 0x2A (42).
    EXPECT_NE(Kelvane(b, "reg query 'HKLM\\Software\\Vendor\\Product'").Output.find("Count    REG_DWORD    0x2A (42)"),
              std::string::npos);
}

// No init runs here, so each command works on a folder that was never set up.
TEST(MachineCli, RefusesBadInputWithTheWindowsError) {
    TempMachine t;
    const std::string m = t.Root + "/m";
    struct Case { std::string args; const char* message; };
    const Case cases[] = {
        {"path 'C:\\a|b'", "The filename, directory name, or volume label syntax is incorrect."},
        {"short 'C:\\nothere'", "The system cannot find the file specified."},
        {"reg set 'HKLM\\a\\\\b' x REG_SZ y", "The specified path is invalid."},
        {"reg set 'HKXX\\a' x REG_SZ y", "Unknown root key"},
        {"reg set 'HKLM\\a' x REG_DWORD many", "Not a number"},
        {"reg query 'HKLM\\No\\Such'", "The system cannot find the file specified."},
        {"inuse add 'C:\\a<b'", "The filename, directory name, or volume label syntax is incorrect."},
        {"init --version Windows2000", "Unknown Windows version"},
    };
    for (const auto& c : cases) {
        kvtest::TRunResult r = Kelvane(m, c.args);
        EXPECT_EQ(r.Status, 1) << c.args;
        EXPECT_NE(r.Output.find(c.message), std::string::npos) << c.args << ": " << r.Output;
    }
    // An unknown subcommand gives status 2, which is kept apart from status 1 for refused input.
    EXPECT_EQ(Kelvane(m, "frobnicate").Status, 2);
    EXPECT_EQ(Kelvane(m, "init --version Win95").Status, 1);  // it is NT 4.0 already
}

TEST(MachineCli, Regsvr32CallsTheRegistrationFunctionsAsConfigured) {
    TempMachine t;
    const std::string m = t.Root + "/reg";
    ASSERT_EQ(Kelvane(m, "init").Status, 0);
    const std::string fixtures = std::string(KELVANE_SOURCE_DIR) + "/tests/platform/fixtures/";
    std::filesystem::create_directories(m + "/drive_c/x");
    for (const char* f : {"reg32.dll", "plain32.dll", "ord32.dll"})
        std::filesystem::copy_file(fixtures + f, m + "/drive_c/x/" + f);
    // The appended CRLF section makes DllUnregisterServer of reg32.dll return 0x80004005, and the
    // journal checks below show the function is not run but answers with the configured value, or
    // 0x00000000 when nothing is set.
    std::ofstream(m + "/machine.ini", std::ios::app) << "\r\n[SelfUnregistration]\r\nC:\\x\\reg32.dll=0x80004005\r\n";

    kvtest::TRunResult r = Kelvane(m, "regsvr32 'C:\\x\\reg32.dll'");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output, "DllRegisterServer in C:\\x\\reg32.dll succeeded.\n");
    // The non-zero configured return turns into exit status 1 and a message repeating the code.
    r = Kelvane(m, "regsvr32 /u 'C:\\x\\reg32.dll'");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Output, "DllUnregisterServer in C:\\x\\reg32.dll failed. Return code was: 0x80004005\n");
    // plain32.dll loads, but lacking the export it fails at the lookup stage rather than at
    // loading.
    r = Kelvane(m, "regsvr32 'C:\\x\\plain32.dll'");
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Output.find("C:\\x\\plain32.dll has no entry point DllRegisterServer: The specified procedure could "
                            "not be found."),
              std::string::npos)
        << r.Output;
    // none.dll was never copied, so the failure happens at LoadLibrary.
    r = Kelvane(m, "regsvr32 'C:\\x\\none.dll'");
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Output.find("LoadLibrary(\"C:\\x\\none.dll\") failed: The specified module could not be found."),
              std::string::npos)
        << r.Output;
    std::string journal = Kelvane(m, "journal").Output;
    EXPECT_NE(journal.find("call DllRegisterServer of C:\\x\\reg32.dll (self-registration, not run): 0x00000000"),
              std::string::npos);
    EXPECT_NE(journal.find("call DllUnregisterServer of C:\\x\\reg32.dll (self-unregistration, not run): 0x80004005"),
              std::string::npos);

    // The listing prints one line per ordinal, marking exports that have no name and showing
    // forwarded exports with their target as module.function.
    r = Kelvane(m, "exports 'C:\\x\\ord32.dll'");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output,
              "PE32, machine 0x014C, DLL ord32.dll\n"
              "     5  (by ordinal only)\n"
              "     7  DllRegisterServer -> realreg.DllRegisterServer\n");
}
