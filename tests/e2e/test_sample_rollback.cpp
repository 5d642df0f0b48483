// End to end: a run of the sample's setup program that fails, is cancelled or is killed
// leaves the machine as it found it: the registry (REGEDIT4 export) and every file of
// drive C with its contents; files it replaced come back byte for byte.
#include <filesystem>
#include <fstream>
#include <csignal>
#include <random>
#include <sstream>

#include "tests/e2e/Distribution.h"
#include "tests/e2e/Wizard.h"

using namespace kvtest;

namespace {

// Every folder and file below the machine's drives, files with their sizes and contents.
std::string Files(const std::string& machine, bool contents = true) {
    std::vector<std::string> lines;
    for (const char* drive : {"/drive_c", "/drive_a"}) {
        if (!std::filesystem::exists(machine + drive)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(machine + drive)) {
            const std::string rel = e.path().string().substr(machine.size());
            // The install log a run leaves in the temporary folder is its record, not a change.
            if (rel.find("Kelvane Setup Log") != std::string::npos) continue;
            // A digest of the contents keeps a report of a difference short.
            std::string line = rel + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/");
            if (contents && e.is_regular_file()) line += " " + std::to_string(std::hash<std::string>{}(ReadFile(e.path().string())));
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The sample's definition with one more property of the driver.
std::string SampleWith(const std::string& property) {
    std::string def = ReadFile(SampleDir() + "/sample.def");
    const std::string anchor = "    UseLoadingProgram = True\n";
    def.insert(def.find(anchor), "    " + property + "\n");
    return def;
}

class SampleRollback : public Distribution {
protected:
    // Older releases of files the run replaces, values it changes, counts it raises.
    void SeedEarlierState() {
        std::filesystem::create_directories(Product(""));
        std::filesystem::create_directories(System(""));
        std::ofstream(Product("sample.exe"), std::ios::binary) << "MZ sample 1.0, the user's copy";
        std::ofstream(Product("readme.txt"), std::ios::binary) << "readme of release 1.0";
        std::ofstream(System("kvshared.dll"), std::ios::binary) << ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll");
        const std::string reg = Dir.File("earlier.reg",
                                         "REGEDIT4\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\r\n"
                                         "\"C:\\\\WINNT\\\\system32\\\\kvshared.dll\"=dword:00000003\r\n\r\n"
                                         "[HKEY_CURRENT_USER\\Software\\Kelvane Samples\\Kelvane Sample]\r\n"
                                         "\"Greeting\"=\"an earlier greeting\"\r\n\r\n");
        auto r = Kelvane("machine reg import " + Quote(reg));
        ASSERT_EQ(r.Status, 0) << r.Output;
    }
    // What the machine holds now; without contents, the files' names and sizes only (a
    // shell link holds the times of its target, which differ from one install to the next).
    std::string State(bool contents = true) {
        return Comparable(Kelvane("machine reg export").Output) + Files(Machine, contents);
    }
    // The setup program as Setup starts it, with more of the environment.
    TRunResult SetupWith(const std::string& env) {
        return RunCommand(env + " KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(Dir / "SETUP.EXE") + " '-sC:\\SOURCE'");
    }
    // The seventh file of the sample (data2.dat, by order) cannot be written: a folder
    // with a file in it has its name.
    void BlockSeventhFile() {
        std::filesystem::create_directories(Product("data2.dat"));
        std::ofstream(Product("data2.dat/keep.txt")) << "the user's notes";
    }
};

}  // namespace

TEST_F(SampleRollback, ARunThatFailsOnItsSeventhFileLeavesTheMachineAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(SeedEarlierState());
    BlockSeventhFile();
    const std::string before = State();
    auto r = Setup();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "data2.dat")) << r.Output;
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ReadFile(Product("sample.exe")), "MZ sample 1.0, the user's copy");
    EXPECT_TRUE(Has(Journal(), "rollback of C:\\KELVANE.RBK\\Install0\\UNDO.LOG: ")) << Journal();
    // The run's log says what became of it.
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(Machine + "/drive_c/TEMP"))
        if (e.path().filename().string().rfind("Kelvane Setup Log", 0) == 0) log += ReadFile(e.path().string());
    EXPECT_TRUE(Has(log, "Rollback: ")) << log;
}

// A failure after the whole tree is in place (the ActiveX library's registration, retried
// at the end, fails) undoes every kind of change: files, folders, links, shared-DLL
// counts, help and product registry entries, the uninstall registration.
TEST_F(SampleRollback, ARunThatFailsAtTheEndUndoesEveryChange) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(SeedEarlierState());
    std::ofstream(Machine + "/machine.ini", std::ios::app)
        << "\r\n[SelfRegistration]\r\nC:\\WINNT\\system32\\kvctl.dll=-2147467259\r\n";
    const std::string before = State();
    auto r = Setup();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "DllRegisterServer function returned")) << r.Output;
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ReadFile(System("kvshared.dll")), ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll"));
}

TEST_F(SampleRollback, RollbackOnFailureFalseKeepsWhatTheRunDid) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4", Dir.File("norollback.def", SampleWith("RollbackOnFailure = False"))));
    BlockSeventhFile();
    auto r = Setup();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    // The six files before it stay, and so does the install record of the failed run.
    EXPECT_EQ(ReadFile(Product("sample.exe")), Payload("sample.exe"));
    EXPECT_EQ(ReadFile(Product("data1.dat")), Payload("data1.dat"));
    EXPECT_FALSE(std::filesystem::exists(Product("data3.dat")));
    EXPECT_EQ(Kelvane("machine reg query 'HKLM\\SOFTWARE\\Kelvane\\Install\\Install0'").Status, 0);
    EXPECT_FALSE(Has(Journal(), "rollback")) << Journal();
    EXPECT_FALSE(std::filesystem::exists(Machine + "/drive_c/KELVANE.RBK"));
}

// Killed at random points of its install, the run is rolled back by the next Windows
// start (its RunOnce command) or by the next start of the setup program, which then
// installs the product whole.
TEST_F(SampleRollback, ARunKilledAtAnyPointIsRolledBackByTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(SeedEarlierState());
    const std::string before = State();
    const std::string pristine = Dir / "pristine";
    std::filesystem::copy(Machine, pristine, std::filesystem::copy_options::recursive);
    // A whole run, to learn how many changes it records and what it leaves.
    auto r = Setup();
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::string installed = State(false);
    const std::string journal = Journal();
    const std::string marker = "rollback journal closed after ";
    const size_t at = journal.find(marker);
    ASSERT_NE(at, std::string::npos) << journal;
    const int changes = std::stoi(journal.substr(at + marker.size()));
    ASSERT_GT(changes, 30) << journal;

    std::mt19937 random(std::random_device{}());
    const unsigned seed = random();
    random.seed(seed);
    for (int i = 0; i < 20; ++i) {
        const int point = std::uniform_int_distribution<int>(1, changes)(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed at change " + std::to_string(point));
        std::filesystem::remove_all(Machine);
        std::filesystem::copy(pristine, Machine, std::filesystem::copy_options::recursive);
        r = SetupWith("KELVANE_TEST_KILL_AT_UNDO=" + std::to_string(point));
        ASSERT_EQ(r.Status, 128 + SIGKILL) << r.Output;  // as the shell reports a program killed
        // Most by the Windows start, which is quicker; every fourth by the setup program.
        if (i % 4 != 3) {
            ASSERT_EQ(Kelvane("machine boot").Status, 0);
            EXPECT_TRUE(Has(Journal(), "rollback of C:\\KELVANE.RBK\\Install0\\UNDO.LOG")) << Journal();
            EXPECT_EQ(State(), before);
        } else {
            r = Setup();
            ASSERT_EQ(r.Status, 0) << r.Output;
            EXPECT_TRUE(Has(Journal(), "rollback of C:\\KELVANE.RBK\\Install0\\UNDO.LOG")) << Journal();
            EXPECT_EQ(State(false), installed);
        }
    }
}

// Cancelled by the user while the seventh file is copied (a Cancel of the program's own,
// asked for each file, goes to the driver as the copy-progress page's will).
TEST_F(SampleRollback, ARunCancelledByTheUserLeavesTheMachineAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4", Dir.File("cancel.def", SampleWith("OnStatus = ProbeAskCancel")),
                                    "kelvane-setup-probe"));
    ASSERT_NO_FATAL_FAILURE(SeedEarlierState());
    const std::string before = State();
    const std::string answers = std::string(kThroughTheWizard) + "No\nNo\nNo\nNo\nNo\nNo\nNo\nYes\n";
    auto r = RunCommand("KELVANE_SCRIPT=" + Quote(Dir.File("answers.txt", answers)) +
                    " KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(Dir / "SETUP.EXE") + " '-sC:\\SOURCE'");
    EXPECT_EQ(r.Status, HostStatus(1602)) << r.Output;
    // The pages, then file groups first: manual, changes, first, second, third; then
    // uninstall.exe, sample.exe, readme.txt.
    EXPECT_TRUE(Has(r.Output, "Cancel at readme.txt?")) << r.Output;
    EXPECT_FALSE(Has(r.Output, "Cancel at sample.hlp?")) << r.Output;
    EXPECT_TRUE(Has(Journal(), "rollback of C:\\KELVANE.RBK\\Install0\\UNDO.LOG: ")) << Journal();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ReadFile(Product("sample.exe")), "MZ sample 1.0, the user's copy");
    EXPECT_EQ(ReadFile(Product("readme.txt")), "readme of release 1.0");
}

// On Windows NT 3.51 the shortcuts are Program Manager items: the group goes again.
TEST_F(SampleRollback, TheProgramManagerGroupOfAFailedRunGoesAgain) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT351"));
    std::ofstream(Machine + "/machine.ini", std::ios::app)
        << "\r\n[SelfRegistration]\r\nC:\\WINNT35\\system32\\kvctl.dll=-2147467259\r\n";
    const std::string before = State(), groups = Kelvane("machine progman").Output;
    auto r = Setup();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "DllRegisterServer function returned")) << r.Output;
    EXPECT_EQ(Kelvane("machine progman").Output, groups);
    EXPECT_EQ(State(), before);
}
