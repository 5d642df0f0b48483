// End to end: the install log of the setup program and the uninstaller. Every run writes
// one, by default into the machine's temporary folder under the first free number, or to
// the file of -l; it is on disk line by line, so a run that is killed leaves it up to its
// last step.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/e2e/SampleProduct.h"

using namespace kvtest;

namespace {

namespace fs = std::filesystem;

class InstallLog : public SampleProduct {
protected:
    // The default logs of the machine, by name.
    std::vector<std::string> DefaultLogs() {
        std::vector<std::string> names;
        // The search covers all of drive C, but only files whose names begin with the default
        // prefix count, so logs written with -l under other names are left out.
        for (const auto& e : fs::recursive_directory_iterator(Machine + "/drive_c"))
            if (e.path().filename().string().rfind("Kelvane Setup Log ", 0) == 0) names.push_back(e.path().string());
        // Sorting the strings puts "#1" before "#2"; this matches number order only while the
        // numbers have one digit.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Windows path of where a sample file lands.
    std::string WinInstalled(const TSampleFile& f) const {
        // Installed always begins with Machine then "/drive_c/", so the cut keeps the rest:
        // ".../drive_c/Program Files/Kelvane Sample/Documentation/manual.txt" becomes "C:\Program
        // Files\Kelvane Sample\Documentation\manual.txt".
        std::string host = Installed(f).substr(Machine.size() + std::string("/drive_c/").size());
        for (char& c : host)
            if (c == '/') c = '\\';
        return "C:\\" + host;
    }
};

TEST_F(InstallLog, TheSampleInstallsLogNamesEveryFileAndRegistryValue) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // The -l value has a space, so it is passed as one shell word; the log records the command
    // line with that argument in double quotes.
    auto r = Setup("'-sC:\\SOURCE' '-lC:\\setup log.txt'");
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::string log = ReadFile(Machine + "/drive_c/setup log.txt");
    EXPECT_TRUE(Has(log, "Command line: -sC:\\SOURCE \"-lC:\\setup log.txt\"\r\n")) << log;
    EXPECT_TRUE(Has(log, "Machine: Windows NT 4.0 build 1381 Service Pack 6, ")) << log;
    EXPECT_TRUE(Has(log, "language 0409, code page 1252\r\n")) << log;
    EXPECT_TRUE(Has(log, "Archive C:\\SOURCE\\files.1 read: ")) << log;
    for (const TSampleFile& f : kSampleFiles) EXPECT_TRUE(Has(log, "File " + WinInstalled(f) + ": installed\r\n")) << f.Payload;
    EXPECT_TRUE(Has(log, "File C:\\Program Files\\Kelvane Sample\\uninstall.exe: installed\r\n")) << log;
    const std::string key = "Registry value HKEY_CURRENT_USER\\Software\\Kelvane Samples\\Kelvane Sample ";
    EXPECT_TRUE(Has(log, key + "InstallPath = \"C:\\Program Files\\Kelvane Sample\"\r\n")) << log;
    EXPECT_TRUE(Has(log, key + "Greeting = \"Hello from the Kelvane Sample\"\r\n")) << log;
    EXPECT_TRUE(Has(log, "Registered the ActiveX server C:\\WINNT\\system32\\kvctl.dll\r\n")) << log;
    EXPECT_TRUE(Has(log, "Raised the shared-DLL count of C:\\WINNT\\system32\\kvshared.dll\r\n")) << log;
    EXPECT_TRUE(Has(log, "Registered the help file C:\\Program Files\\Kelvane Sample\\sample.hlp")) << log;
    EXPECT_TRUE(Has(log, "Kelvane Sample.lnk\r\n")) << log;
    EXPECT_TRUE(Has(log, "No filelist.sha256 beside the archive C:\\SOURCE\\files.1")) << log;
    // The outcome closes it; every line carries the time of day.
    const std::string last = "Outcome: succeeded, exit code 0\r\n";
    // This guard keeps substr from throwing when the log is shorter than the expected last line.
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("^\\d\\d:\\d\\d:\\d\\d Kelvane Setup log of ")));
    // After every CRLF there must be a time of day, a two-space continuation line, or the end of
    // the text.
    EXPECT_FALSE(std::regex_search(log, std::regex("\r\n(?!\\d\\d:\\d\\d:\\d\\d |  |$)"))) << log;
    // With -l no other log is written.
    EXPECT_TRUE(DefaultLogs().empty());
}

TEST_F(InstallLog, ADefaultLogTakesTheFirstFreeNumberInTheTemporaryFolder) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // Both runs leave out -l, so each writes a default log, and the second must take the next free
    // number.
    ASSERT_EQ(Setup().Status, 0);
    ASSERT_EQ(Setup().Status, 0);
    const auto logs = DefaultLogs();
    ASSERT_EQ(logs.size(), 2u);
    std::smatch m1, m2;
    const std::regex name(".*/drive_c/TEMP/Kelvane Setup Log (\\d{4}-\\d\\d-\\d\\d) #(\\d+)\\.txt");
    ASSERT_TRUE(std::regex_match(logs[0], m1, name)) << logs[0];
    ASSERT_TRUE(std::regex_match(logs[1], m2, name)) << logs[1];
    EXPECT_EQ(m1[2], "1");
    EXPECT_EQ(m2[2], "2");
    // Both names carry the same date, so the numbers, not the dates, keep the two logs apart.
    EXPECT_EQ(m1[1], m2[1]);
    // The second run found the first one's files: what it kept, and why.
    const std::string second = ReadFile(logs[1]);
    // The second run finds data1.dat from the first run and keeps it, giving the reason in the
    // log, while readme.txt is replaced.
    EXPECT_TRUE(Has(second, "File C:\\Program Files\\Kelvane Sample\\data1.dat: kept: an existing file is never "
                            "overwritten\r\n"))
        << second;
    EXPECT_TRUE(Has(second, "File C:\\Program Files\\Kelvane Sample\\readme.txt: replaced\r\n")) << second;
}

TEST_F(InstallLog, TheUninstallersLogNamesEveryFileItRemoved) {
    RealUninstaller = true;
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_EQ(Setup("'-sC:\\SOURCE' '-lC:\\setup.txt'").Status, 0);
    auto r = Uninstall();
    ASSERT_EQ(r.Status, 0) << r.Output;
    const auto logs = DefaultLogs();
    // The setup run wrote to -l, so the only default log is the uninstaller's.
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(logs[0]);
    EXPECT_TRUE(Has(log, "Command line: Kelvane Sample\r\n")) << log;
    for (const TSampleFile& f : kSampleFiles) {
        // The shared-count lines below cover the SYSTEM files.
        if (std::string(f.Folder) == "SYSTEM") continue;  // shared: its count goes down first
        EXPECT_TRUE(Has(log, "Removed " + WinInstalled(f) + "\r\n")) << f.Payload << "\n" << log;
    }
    EXPECT_TRUE(Has(log, "Removed the shared count of C:\\WINNT\\system32\\kvshared.dll\r\n")) << log;
    EXPECT_TRUE(Has(log, "Removed C:\\WINNT\\system32\\kvshared.dll\r\n")) << log;
    EXPECT_TRUE(Has(log, "Answer: Yes\r\n")) << log;
    EXPECT_TRUE(Has(log, "Outcome: succeeded, exit code 0\r\n")) << log;
}

TEST_F(InstallLog, AnInvalidParameterIsLoggedAndTheMessageListsTheLogSwitch) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // The log is still written to the -l file although -x makes the run fail with 1603.
    auto r = Setup("-x '-lC:\\bad.txt'");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    const std::string message =
        "Invalid parameter <-x>. Valid command line parameters are: -b (Build), -d (Debug), -f (Transfer to "
        "floppies), -e (Called by self-extractor), -r (After reboot), -q (Quiet), -qr (Quiet, reboot when needed), "
        "-w<file> (Record the answers), -a<file> (Take the answers), -l<file> (Write the install log to the file)";
    EXPECT_TRUE(Has(r.Output, message)) << r.Output;
    const std::string log = ReadFile(Machine + "/drive_c/bad.txt");
    EXPECT_TRUE(Has(log, "Error: " + message + "\r\n")) << log;
    EXPECT_TRUE(Has(log, "Outcome: failed, exit code 1603\r\n")) << log;
}

TEST_F(InstallLog, ALogThatCannotBeWrittenWhereAskedIsAnError) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // The missing folder makes the run fail before anything is installed, which the check on
    // sample.exe confirms.
    auto r = Setup("'-sC:\\SOURCE' '-lC:\\no such folder\\log.txt'");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Cannot create the install log C:\\no such folder\\log.txt")) << r.Output;
    EXPECT_FALSE(fs::exists(Product("sample.exe")));
}

// The uninstaller waits at its question for a file that never comes and is killed there:
// its log holds every step up to the question, in whole lines, and no outcome.
TEST_F(InstallLog, AKilledRunsLogEndsAtItsLastStep) {
    RealUninstaller = true;
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_EQ(Setup().Status, 0);
    // The script waits for a file that is never made, and only then answers Yes, so the
    // uninstaller stops at its question.
    const std::string script = Dir.File("wait.txt", "wait " + (Dir / "never") + "\nYes\n");
    const std::string program = Product("uninstall.exe");
    // Execute permission is added so that the host shell can start the installed file directly.
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const std::string cmd = "KELVANE_SCRIPT=" + Quote(script) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                            Quote(program) + " '-lC:\\killed.txt' Kelvane Sample >" + Quote(Dir / "out.txt") +
                            " 2>&1 & echo $!";
    const pid_t pid = static_cast<pid_t>(std::stol(RunCommand(cmd).Output));
    // This polls for up to 30 seconds (1500 x 20 ms) until the output shows the uninstaller has
    // reached its wait.
    for (int i = 0; i < 1500 && !Has(ReadFile(Dir / "out.txt"), "(waiting for "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Has(ReadFile(Dir / "out.txt"), "(waiting for ")) << ReadFile(Dir / "out.txt");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // kill with signal 0 only tests whether the process is still there, so the log is read after
    // the process has gone, with a limit of 5 seconds.
    for (int i = 0; i < 250 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string log = ReadFile(Machine + "/drive_c/killed.txt");
    EXPECT_TRUE(Has(log, "Command line: -lC:\\killed.txt Kelvane Sample\r\n")) << log;
    const std::string last = "Asking whether to remove Kelvane Sample\r\n";
    ASSERT_GE(log.size(), last.size()) << log;
    // The log ends at the question, with no Outcome line, because the run was killed before it
    // answered.
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    // Nothing was removed, since the run ended before the answer Yes was taken.
    EXPECT_TRUE(fs::exists(Product("sample.exe")));
}

}  // namespace
