// End to end: an author's machine builds the sample with kelvane build; fresh users'
// machines install it from the folder set and from the single self-extracting setup.exe.
#include <filesystem>
#include <fstream>

#include "install/SelfExtractTrailer.h"
#include "tests/e2e/Distribution.h"
#include "tests/e2e/Wizard.h"

using namespace kvtest;

namespace {

int32_t Le32(const std::string& bytes, size_t at) {
    return kv::GetLE32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

// The name of member 0 of a single-file archive, read by the layout of the format.
std::string FirstMemberName(const std::string& archive) {
    return archive.substr(5 + 21, static_cast<uint8_t>(archive.at(5 + 20)));
}

}  // namespace

TEST_F(Distribution, TheBuildReportsProgressAndWhatItWrote) {
    const std::string set = FolderSet();
    const std::string log = TAuthor::Get().Log["folderset"];
    ASSERT_FALSE(set.empty()) << log;
    EXPECT_TRUE(Has(log, "compressing readme.txt")) << log;
    EXPECT_TRUE(Has(log, "Distributable set in ")) << log;
    EXPECT_TRUE(Has(log, "files.1 ")) << log;
    EXPECT_TRUE(Has(log, "archive, 12 files")) << log;  // files.1: the driver's own files
    EXPECT_TRUE(Has(log, "the product's 17 files: ")) << log;
    // The component set lies on the author's machine, on the search path the build reads.
    const std::string settings = RunCommand("KELVANE_MACHINE=" + Quote(TAuthor::Get().Machine) + " " + Bin("kelvane") +
                                            " machine reg query 'HKCU\\Software\\Kelvane\\Kelvane Studio\\1.0\\Library'")
                                     .Output;
    EXPECT_TRUE(Has(settings, "Search Path    REG_SZ    C:\\Kelvane\\Lib")) << settings;
    const std::string lib = TAuthor::Get().Machine + "/drive_c/Kelvane/Lib/";
    EXPECT_TRUE(std::filesystem::exists(lib + "K32V35.TXT"));
    EXPECT_EQ(ReadFile(lib + "KelvaneLoadProgram.exe"), ReadFile(Bin("KelvaneLoadProgram")));
    EXPECT_EQ(ReadFile(lib + "uninstall.exe"), ReadFile(Bin("uninstall")));
    // The folder set's setup.exe is the plain loading program; setup.1 starts with the setup program.
    EXPECT_EQ(ReadFile(set + "/setup.exe"), ReadFile(Bin("KelvaneLoadProgram")));
    EXPECT_EQ(FirstMemberName(ReadFile(set + "/setup.1")), "C:\\Kelvane\\Build\\folderset\\foldersetsetup.exe");
    EXPECT_FALSE(std::filesystem::exists(set + "/downloads.example.com"));  // dtTraditional: no net list
}

TEST_F(Distribution, TheFolderSetInstallsEveryFileByteForByte) {
    const std::string set = FolderSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["folderset"];
    ASSERT_NO_FATAL_FAILURE(FreshMachine());
    CopySet(set, "SETUP", {"setup.exe", "setup.1", "files.1", "docs.1", "examples.1"});
    auto r = Start("SETUP/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
    const std::string journal = Journal();
    EXPECT_TRUE(Has(journal, "start C:\\TEMP\\KVL1\\foldersetsetup.exe \"-sC:\\SETUP\" -c")) << journal;
    EXPECT_TRUE(Has(journal, "end C:\\TEMP\\KVL1\\foldersetsetup.exe exit 0")) << journal;
}

TEST_F(Distribution, TheSelfExtractingSetupInstallsAlone) {
    const std::string set = SelfExtractingSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["sfx"];
    // The executable is the loader, setup.1, files.1 and the trailer, with no gaps.
    const std::string exe = ReadFile(set + "/setup.exe"), loader = ReadFile(Bin("KelvaneLoadProgram"));
    const std::string setup1 = ReadFile(set + "/setup.1"), files1 = ReadFile(set + "/files.1");
    ASSERT_EQ(exe.size(), loader.size() + setup1.size() + files1.size() + 56);
    const std::string trailer = exe.substr(exe.size() - 56);
    EXPECT_EQ(trailer.substr(0, 16), std::string("\x0eSELFEXTRACTING\0", 16));
    EXPECT_EQ(Le32(trailer, 16), static_cast<int32_t>(loader.size()));
    EXPECT_EQ(Le32(trailer, 20), static_cast<int32_t>(loader.size() + setup1.size() - 1));
    EXPECT_EQ(Le32(trailer, 24), static_cast<int32_t>(loader.size() + setup1.size()));
    EXPECT_EQ(Le32(trailer, 28), static_cast<int32_t>(exe.size() - 57));
    EXPECT_EQ(trailer.substr(32), std::string(24, '\0'));
    EXPECT_EQ(exe.substr(0, loader.size()), loader);
    EXPECT_EQ(exe.substr(loader.size(), setup1.size()), setup1);
    EXPECT_EQ(exe.substr(loader.size() + setup1.size(), files1.size()), files1);

    ASSERT_NO_FATAL_FAILURE(FreshMachine("Win98"));
    CopySet(set, "DOWNLOAD", {"setup.exe"});
    auto r = Start("DOWNLOAD/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
    EXPECT_TRUE(Has(Journal(), "sfxsetup.exe \"-esetup.exe\" \"-sC:\\DOWNLOAD\" -c")) << Journal();
}

// The loading program ends with the setup program's exit code; what it cannot load is a
// message and 1603, never a crash.
TEST_F(Distribution, TheLoaderPassesExitCodesOnAndRefusesADamagedSetupArchive) {
    const std::string set = FolderSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["folderset"];
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"setup.1 missing", [](const std::string& dir) { std::filesystem::remove(dir + "/setup.1"); },
         "The setup archive C:\\SETUP\\setup.1 is missing. It belongs beside C:\\SETUP\\setup.exe; copy the whole "
         "installation again."},
        {"setup.1 cut short",
         [](const std::string& dir) { std::filesystem::resize_file(dir + "/setup.1", 3); },
         "The setup archive C:\\SETUP\\setup.1 is damaged: Could not read the file headers"},
        {"setup.1 with broken data",
         [](const std::string& dir) {
             std::filesystem::resize_file(dir + "/setup.1", std::filesystem::file_size(dir + "/setup.1") / 2);
         },
         "The setup archive C:\\SETUP\\setup.1 is damaged: "},
        {"files.1 cut short: the setup program fails",
         [](const std::string& dir) { std::filesystem::resize_file(dir + "/files.1", 100); },
         "Could not read the file headers for the compressed file"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(FreshMachine());
        CopySet(set, "SETUP", {"setup.exe", "setup.1", "files.1", "docs.1", "examples.1"});
        c.damage(Machine + "/drive_c/SETUP");
        auto r = Start("SETUP/setup.exe");
        EXPECT_EQ(r.Status, HostStatus(1603)) << c.name << "\n" << r.Output;
        EXPECT_TRUE(Has(r.Output, c.message)) << c.name << "\n" << r.Output;
        EXPECT_TRUE(Has(r.Output, "[exit] 1603\n")) << c.name << "\n" << r.Output;
        EXPECT_FALSE(std::filesystem::exists(Product("sample.exe"))) << c.name;
    }
    // A library in use: the setup program starts a reboot, and so ends the loader.
    ASSERT_NO_FATAL_FAILURE(FreshMachine());
    CopySet(set, "SETUP", {"setup.exe", "setup.1", "files.1", "docs.1", "examples.1"});
    std::filesystem::create_directories(System(""));
    std::ofstream(System("kvctl.dll"), std::ios::binary) << ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll");
    ASSERT_EQ(Kelvane("machine inuse add 'C:\\WINNT\\system32\\kvctl.dll'").Status, 0);
    auto r = Start("SETUP/setup.exe");
    EXPECT_EQ(r.Status, HostStatus(1641)) << r.Output;
    // Both programs end with it: the setup program and the loader after it.
    const size_t first = r.Output.find("[exit] 1641\n");
    EXPECT_NE(first, std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("[exit] 1641\n", first + 1), std::string::npos) << r.Output;
}

TEST_F(Distribution, HelpExplainsEveryCommand) {
    auto r = RunCommand(Bin("kelvane") + " --help");
    ASSERT_EQ(r.Status, 0) << r.Output;
    for (const char* verb : {"archive", "bind", "build", "def", "lang", "machine", "net"}) {
        EXPECT_TRUE(Has(r.Output, std::string("  kelvane ") + verb + " ")) << verb << "\n" << r.Output;
        auto v = RunCommand(Bin("kelvane") + " " + verb + " --help");
        EXPECT_EQ(v.Status, 0) << verb << "\n" << v.Output;
        EXPECT_TRUE(Has(v.Output, std::string("usage: kelvane ") + verb)) << v.Output;
        EXPECT_GT(v.Output.size(), 100u) << verb << "\n" << v.Output;
    }
    auto build = RunCommand(Bin("kelvane") + " build --help");
    EXPECT_TRUE(Has(build.Output, "--sfx")) << build.Output;
    EXPECT_TRUE(Has(build.Output, "BUILD.INF")) << build.Output;
    EXPECT_NE(RunCommand(Bin("kelvane") + " nosuchverb --help").Status, 0);
}

// The self-extracting setup.exe started with *TODISK writes disk after disk in drive A;
// the install from those disks asks for each disk it needs by number.
TEST_F(Distribution, FloppiesFromTheSelfExtractingSetupInstallDiskByDisk) {
    const std::string set = SelfExtractingSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["sfx"];
    ASSERT_NO_FATAL_FAILURE(WriteFloppies(set));
    EXPECT_EQ(ReadFile(Machine + "/drive_a/setup.exe"), ReadFile(Bin("KelvaneLoadProgram")));
    EXPECT_EQ(ReadFile(Machine + "/drive_a/setup.1"), ReadFile(set + "/setup.1"));
    EXPECT_TRUE(std::filesystem::exists(Machine + "/drive_a.2/files.2"));

    // The setup program's own prompt asks for disk 2, where the rest of files.1 is.
    std::vector<int> asked;
    auto r = StartWithDisks("A:\\setup.exe", "", asked, kThroughTheWizard, 1);
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(asked, (std::vector<int>{2})) << r.Output;
    EXPECT_TRUE(Has(r.Output, "\"Setup needs the next disk\" shown")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "    Please insert disk number 2\n    If the files on this disk")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "    PathEdit: [A:]\n")) << r.Output;
    ExpectSampleInstalled();
}
