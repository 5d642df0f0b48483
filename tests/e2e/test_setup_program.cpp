// End to end: setup programs made by kelvane bind, run on fresh machine folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "install/TInstall.h"
#include "tests/support/Run.h"

using namespace kvtest;

namespace {

// The bound definition is a form holding one TInstall whose OnAfterInitialized names
// ProbeInitialized. Because the engine bound in SetUp is kelvane-setup-probe, the tests expect
// "probe:" lines only from runs that get that far.
const char* kDefinition =
    "object Form1: TForm1\n"
    "  Caption = 'Tool'\n"
    "  Width = 544\n"
    "  Height = 375\n"
    "  object Install1: TInstall\n"
    "    Information.CompanyName = 'ACME'\n"
    "    Information.ProductName = 'Tool'\n"
    "    OnAfterInitialized = ProbeInitialized\n"
    "  end\n"
    "end\n";

// This is the tail of the invalid-parameter message, from the first period onward, with
// kv::kMoreSwitches appended. The tests rebuild the full line by putting "Invalid parameter <arg>"
// in front of it.
const std::string kValid =
    ". Valid command line parameters are: -b (Build), -d (Debug), -f (Transfer to floppies), -e (Called by "
    "self-extractor), -r (After reboot)" + std::string(kv::kMoreSwitches);

// The low byte of a Windows exit code is what a host sees of it.
int HostStatus(int windowsCode) { return windowsCode & 0xFF; }

// Each test gets a fresh temporary folder and a setup program in it, bound from kDefinition onto
// the probe engine. It also gets a machine folder path under that folder, which SetUp itself never
// initializes.
class SetupProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Machine = Dir / "machine";
        std::string def = Dir.File("tool.def", kDefinition);
        // Binding happens before every test. A failed bind aborts the test with the tool's output,
        // since every Setup call without an explicit program starts Dir/setup.
        auto r = RunCommand(Bin("kelvane") + " bind " + Quote(def) + " -o " + Quote(Dir / "setup") + " --engine " +
                            Quote(Bin("kelvane-setup-probe")));
        ASSERT_EQ(r.Status, 0) << r.Output;
    }
    // Runs a program with KELVANE_MACHINE pointing at this test's machine folder; an empty Program
    // means the bound Dir/setup. Args are appended to the command unquoted, so callers quote
    // arguments holding blanks or backslashes themselves.
    TRunResult Setup(const std::string& args, const std::string& program = "") {
        return RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(program.empty() ? Dir / "setup" : program) +
                          " " + args);
    }
    TTempDir Dir;
    std::string Machine;
};

// True when Text occurs anywhere in the run's combined output.
bool Has(const TRunResult& r, const std::string& text) { return r.Output.find(text) != std::string::npos; }

}  // namespace

TEST_F(SetupProgram, InvalidParametersEndWithTheMessageAndFailure) {
    // Three malformed arguments are tried: an unknown letter, a bare dash and a word without a
    // dash. Each must fail with HostStatus(1603), which is 1603 & 0xFF = 67 on the host.
    for (const char* arg : {"-X", "-", "x"}) {
        auto r = Setup(Quote(arg));
        EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
        EXPECT_TRUE(Has(r, "[message] Tool Installation (error)\n    Invalid parameter <" + std::string(arg) + ">" +
                               kValid + "\n"))
            << r.Output;
        EXPECT_TRUE(Has(r, "[exit] 1603\n")) << r.Output;
        // With no "probe:" line, the run stopped on the parameter before the initialization
        // handler reported anything.
        EXPECT_FALSE(Has(r, "probe:")) << r.Output;
    }
}

TEST_F(SetupProgram, SourceSwitchInEitherCaseAndTheLastWins) {
    struct Case { const char* args; const char* source; const char* switches; };
    // The letter case of -s does not matter, and with two -s switches the later folder is the one
    // reported. The switch list names -s once, after -d, even though an -s came first. Single
    // quotes keep the backslashes and the blank away from the shell.
    const Case cases[] = {
        {"'-SD:\\SETUP'", "D:\\SETUP", " -s"},
        {"'-sD:\\SETUP'", "D:\\SETUP", " -s"},
        {"'-sC:\\FIRST' -d '-sD:\\SECOND'", "D:\\SECOND", " -d -s"},
        {"'-sC:\\With Space'", "C:\\With Space", " -s"},
    };
    for (const auto& c : cases) {
        auto r = Setup(c.args);
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_TRUE(Has(r, std::string("probe: source folder ") + c.source + "\n")) << r.Output;
        EXPECT_TRUE(Has(r, std::string("probe: switches") + c.switches + "\n")) << r.Output;
        // Every valid run here shows the form maximized and ends with exit code 0.
        EXPECT_TRUE(Has(r, "[form] Form1 \"Tool\" maximized\n")) << r.Output;
        EXPECT_TRUE(Has(r, "[exit] 0\n")) << r.Output;
    }
}

// With both -b and -r given, the BUILD.INF message shows that -b was handled. The missing "probe:"
// line shows the run never reached initialization.
TEST_F(SetupProgram, BuildIsChosenBeforeResume) {
    auto r = Setup("-b -r");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r, "Need to have a BUILD.INF file in this directory with the first line specifying the build "
                       "directory"))
        << r.Output;
    EXPECT_FALSE(Has(r, "probe:")) << r.Output;
}

// -d alone, without an -s folder, fails with a message that spells out the expected parameters.
TEST_F(SetupProgram, DebugWithoutBuildFolder) {
    auto r = Setup("-d");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r, "You forgot to pass in the build directory. In Run | Parameters, follow this format: -d "
                       "\"-sC:\\My Build\"\n"))
        << r.Output;
}

// Giving no switches at all is reported as a loader path problem, not as an invalid parameter.
TEST_F(SetupProgram, WithoutSwitchesTheLoaderIsMissed) {
    auto r = Setup("");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r, "The path of the loading program was not passed correctly.")) << r.Output;
}

TEST_F(SetupProgram, AProgramWithoutADefinition) {
    // The unbound engine, started directly, carries no definition, so it refuses to run even with
    // a valid -s switch.
    auto r = Setup("-sC:\\", Bin("kelvane-setup"));
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r, "This program carries no install definition. A setup program is made with: kelvane bind "
                       "DEFINITION -o PROGRAM"))
        << r.Output;
    // A trailer that points outside the file.
    std::string image = ReadFile(Dir / "setup");
    // This overwrites the byte 24 bytes before the end of the bound image, inside what the comment
    // above calls the trailer. The program still runs but reports its definition as damaged.
    image[image.size() - 24] = '\xFF';
    std::string damaged = Dir.File("damaged", image);
    // Gives the owner read, write and execute rights so the shell can start the damaged copy.
    std::filesystem::permissions(damaged, std::filesystem::perms::owner_all);
    r = Setup("", damaged);
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r, "The install definition bound to this program is damaged")) << r.Output;
}

TEST_F(SetupProgram, BindRefusesBadDefinitions) {
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {"object Install1: TInstall\nend\n", "The root of the install definition, TInstall, is not a form class"},
        {"object Form1: TForm1\n  object Install1: TInstall\n    Colour = 3\n  end\nend\n", ":3:5:"},
        {"object Form1: TForm1\n  object X: TNoSuchClass\n  end\nend\n", ":2:3: Class TNoSuchClass not found"},
    };
    for (const auto& c : cases) {
        std::string def = Dir.File("bad.def", c.text);
        auto r = RunCommand(Bin("kelvane") + " bind " + Quote(def) + " -o " + Quote(Dir / "bad"));
        // bind itself exits with 1 on each refused definition.
        EXPECT_EQ(r.Status, 1) << r.Output;
        EXPECT_TRUE(Has(r, c.message)) << r.Output;
    }
    // Rebinding a bound program replaces its definition.
    std::string other = Dir.File("other.def", std::string(kDefinition).replace(std::string(kDefinition).find("'Tool'"), 6, "'Other'"));
    // Here the already bound setup serves as the engine. Only the first "'Tool'", the caption, is
    // replaced, by "'Other'", which is one character longer.
    auto b = RunCommand(Bin("kelvane") + " bind " + Quote(other) + " -o " + Quote(Dir / "again") + " --engine " +
                        Quote(Dir / "setup"));
    ASSERT_EQ(b.Status, 0) << b.Output;
    // The new definition text is exactly one byte longer than kDefinition. An output exactly one
    // byte larger than setup therefore shows the old definition was replaced rather than a second
    // one appended.
    EXPECT_EQ(std::filesystem::file_size(Dir / "again"), std::filesystem::file_size(Dir / "setup") + 1);
    auto r = Setup("-sC:\\", Dir / "again");
    // The caption shown comes from the rebound definition, not from the engine's original one.
    EXPECT_TRUE(Has(r, "[form] Form1 \"Other\" shown")) << r.Output;
}

// The loading program's copy in the temporary folder, started with -s and -c: after a good
// run the machine runs the clean-up batch, which removes the copy, its folder and itself.
TEST_F(SetupProgram, CleanupRemovesTheTemporaryCopy) {
    // This test needs an initialized machine, which SetUp does not create.
    auto init = RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Bin("kelvane") + " machine init");
    ASSERT_EQ(init.Status, 0) << init.Output;
    // drive_c/TEMP/KVSETUP in the machine folder is the C:\TEMP\KVSETUP that the -s switch below
    // names.
    const std::string copyDir = Machine + "/drive_c/TEMP/KVSETUP";
    std::filesystem::create_directories(copyDir);
    std::filesystem::copy_file(Dir / "setup", copyDir + "/SETUP.EXE");
    auto r = Setup("'-sC:\\TEMP\\KVSETUP' -c", copyDir + "/SETUP.EXE");
    EXPECT_EQ(r.Status, 0) << r.Output;
    // The batch runs on its own after the program has ended.
    auto journal = [&] { return ReadFile(Machine + "/journal.log"); };
    // Polls the journal up to 500 times, 20 ms apart (about ten seconds in all), for the batch's
    // end entry before checking what was removed.
    for (int i = 0; i < 500 && journal().find("end C:\\TEMP\\bat") == std::string::npos; ++i) usleep(20000);
    const std::string log = journal();
    EXPECT_NE(log.find("start C:\\TEMP\\bat"), std::string::npos) << log;
    EXPECT_NE(log.find("[SW_HIDE]"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(copyDir)) << log;
    // No .bat file may be left in the temporary folder once the batch has ended.
    for (const auto& entry : std::filesystem::directory_iterator(Machine + "/drive_c/TEMP"))
        EXPECT_NE(entry.path().extension(), ".bat") << entry.path();
}

// The same with blanks in the temporary folder and in the copy's folder, run from a host
// folder that holds the names the halves of those paths would make: the batch removes the
// copy and nothing of the machine's or the host's beside it.
TEST_F(SetupProgram, CleanupWithBlanksInThePathsTouchesNothingElse) {
    auto init = RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Bin("kelvane") + " machine init");
    ASSERT_EQ(init.Status, 0) << init.Output;
    std::string ini = ReadFile(Machine + "/machine.ini");
    // The 15 replaced characters are exactly "TempDir=C:\TEMP". This gives the machine a temporary
    // folder with a blank in its path.
    ini.replace(ini.find("TempDir=C:\\TEMP"), 15, "TempDir=C:\\Local Settings\\Temp");
    Dir.File("machine/machine.ini", ini);
    const std::string c = Machine + "/drive_c";
    const std::string copyDir = c + "/Local Settings/Temp/KV SETUP";
    std::filesystem::create_directories(copyDir);
    std::filesystem::copy_file(Dir / "setup", copyDir + "/SETUP.EXE");
    const std::string host = Dir / "host cwd";
    // Decoys named by the pieces the blank-containing paths would split into. "C:\Local
    // Settings\Temp\KV SETUP" broken at blanks gives "C:\Local", "Settings\Temp\KV" and "SETUP".
    // The last two are relative, so decoys sit on drive C and under the host's working folder
    // alike.
    const std::vector<std::string> keep = {c + "/Local/keep.txt", c + "/Local Settings/Temp/KV", c + "/Local Settings/keep.txt",
                                           host + "/Settings/Temp/KV/keep.txt", host + "/SETUP/SETUP.EXE",
                                           host + "/SETUP.EXE", host + "/Settings/Temp/KVSETUP/x"};
    for (const auto& f : keep) {
        std::filesystem::create_directories(std::filesystem::path(f).parent_path());
        std::ofstream(f) << "keep";
    }
    // Started from the host folder, so relative pieces of a split path would resolve among the
    // decoys in keep.
    auto r = RunCommand("cd " + Quote(host) + " && KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(copyDir + "/SETUP.EXE") +
                        " '-sC:\\Local Settings\\Temp\\KV SETUP' -c");
    EXPECT_EQ(r.Status, 0) << r.Output;
    auto journal = [&] { return ReadFile(Machine + "/journal.log"); };
    for (int i = 0; i < 500 && journal().find("end C:\\Local Settings\\Temp\\bat") == std::string::npos; ++i)
        usleep(20000);
    const std::string log = journal();
    EXPECT_NE(log.find("end C:\\Local Settings\\Temp\\bat"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(copyDir)) << log;
    // Every decoy must survive the batch.
    for (const auto& f : keep) EXPECT_TRUE(std::filesystem::exists(f)) << f << "\n" << log;
    for (const auto& entry : std::filesystem::directory_iterator(c + "/Local Settings/Temp"))
        EXPECT_NE(entry.path().extension(), ".bat") << entry.path();
    // The journal must hold no "refused" entry anywhere.
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// The build and the self-extracting modes fail with their own messages on a machine that
// lacks what they need: no component set, an executable without a trailer.
TEST_F(SetupProgram, BuildAndSelfExtractModesNameWhatIsMissing) {
    // A copy of the setup sits in its own folder beside a BUILD.INF that names C:\BUILD. This lets
    // -b get past the BUILD.INF check and stop at the registry lookup instead.
    std::filesystem::create_directories(Dir / "bin");
    std::filesystem::copy_file(Dir / "setup", Dir / "bin/SETUP");
    std::ofstream(Dir / "bin/BUILD.INF") << "C:\\BUILD\r\n";
    // A file that starts with MZ but is only a few bytes long, so -e finds no extraction
    // information in it.
    std::ofstream(Dir / "plain.exe") << "MZ short";
    const std::string trailer = "Could not read the extraction info from the archive file ";
    struct Case { std::string args, program, message; };
    const Case cases[] = {
        {"-b", Dir / "bin/SETUP",
         "The HKEY_CURRENT_USER | \\Software\\Kelvane\\Kelvane Studio\\1.0\\Library key's \"Search Path\" value in the "
         "registry is either missing or points to no Kelvane directory (one that holds K32V35.TXT)"},
        {"'-s" + Dir / "" + "' -eplain.exe", "", trailer},
        {"-f -eplain.exe", "", trailer},
    };
    for (const auto& c : cases) {
        auto r = Setup(c.args, c.program);
        EXPECT_EQ(r.Status, HostStatus(1603)) << c.args << "\n" << r.Output;
        EXPECT_TRUE(Has(r, c.message)) << c.args << "\n" << r.Output;
        EXPECT_TRUE(Has(r, "[exit] 1603\n")) << c.args << "\n" << r.Output;
    }
}
