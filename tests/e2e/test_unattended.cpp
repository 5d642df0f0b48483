// End to end: the sample installed without anybody there (-q), and a person's answers
// taken again on other machines (-w, -a).
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/e2e/Distribution.h"

using namespace kvtest;

namespace {

class Unattended : public SampleProduct {
protected:
    // The setup program with Args, its transcript in a file of the test.
    TRunResult Quietly(const std::string& args) {
        const std::string transcript = Dir / "transcript.txt";
        auto r = RunCommand("KELVANE_TRANSCRIPT=" + Quote(transcript) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                            Quote(Dir / "SETUP.EXE") + " '-sC:\\SOURCE' " + args);
        r.Output += ReadFile(transcript);
        return r;
    }
    void HoldInUse(const std::string& winPath) {
        ASSERT_EQ(Kelvane("machine inuse add " + Quote(winPath)).Status, 0);
    }
    // What an install left on the machine: every file of drive C by its path (a shell link
    // by what it holds, since its bytes carry the time it was made; the logs of the
    // temporary folder differ by their times), and the whole registry.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> seen;
        const std::filesystem::path c = Machine + "/drive_c";
        for (const auto& e : std::filesystem::recursive_directory_iterator(c)) {
            const std::string rel = e.path().lexically_relative(c).generic_string();
            if (!e.is_regular_file() || rel.rfind("TEMP/", 0) == 0) continue;
            if (e.path().extension() == ".lnk") {
                std::string win = "C:\\" + rel;
                for (char& ch : win)
                    if (ch == '/') ch = '\\';
                seen[rel] = Kelvane("machine lnk " + Quote(win)).Output;
            } else {
                seen[rel] = ReadFile(e.path().string());
            }
        }
        seen["(registry)"] = Kelvane("machine reg export").Output;
        return seen;
    }
};

class QuietInUse : public Unattended, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuietInUse, EndsWith3010AndNoRebootUnlessAskedFor) {
    const std::string quiet = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    std::filesystem::create_directories(System(""));
    std::ofstream(System("kvctl.dll"), std::ios::binary) << ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll");
    ASSERT_NO_FATAL_FAILURE(HoldInUse("C:\\WINNT\\system32\\kvctl.dll"));
    auto r = Quietly(quiet);
    const bool reboot = quiet == "-qr";
    EXPECT_EQ(r.Status, HostStatus(reboot ? 1641 : 3010)) << r.Output;
    EXPECT_EQ(Has(Journal(), "ExitWindowsEx: reboot requested"), reboot) << Journal();
    // The rest is installed and the replacement waits for the next start.
    EXPECT_EQ(ReadFile(Product("sample.exe")), Payload("sample.exe"));
    EXPECT_EQ(ReadFile(System("kvctl.1")), Payload("kvctl.dll"));
    EXPECT_FALSE(Has(r.Output, "    -> [")) << "nobody answered a question:\n" << r.Output;
}

INSTANTIATE_TEST_SUITE_P(Switches, QuietInUse, ::testing::Values("-q", "-qr"));

// A person's choices, none of them the defaults, recorded with -w on one machine and taken
// with -q -a on another, leave the same files, registry and links.
TEST_F(Unattended, APersonsRecordedAnswersRepeatQuietlyOnAnotherMachine) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const std::string fresh = Dir / "second machine";
    std::filesystem::copy(Machine, fresh, std::filesystem::copy_options::recursive);
    const std::string person = Dir.File("person.txt",
                                        "pick German\nProceedBtn\nProceedBtn\nProceedBtn\n"
                                        "choose SetupTypeGroup = Benutzerdefiniert\nProceedBtn\n"
                                        "clear Documentation\npick Examples\nBrowseBtn\ntype C:\\Beispiele\nOK\nProceedBtn\n"
                                        "type FolderEdit = Werkzeuge\nProceedBtn\nFinishBtn\n");
    auto r = Setup("'-sC:\\SOURCE' '-wC:\\ANSWERS.TXT'", "KELVANE_SCRIPT=" + Quote(person));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::string answers = ReadFile(Machine + "/drive_c/ANSWERS.TXT");
    for (const char* line : {"language = German\r\n", "install type = Custom\r\n", "group Group1 = no, ",
                             "group Group2 = yes, none, C:\\Beispiele\r\n", "program folder = \\Werkzeuge\r\n"})
        EXPECT_TRUE(Has(answers, line)) << line << "\n" << answers;
    // The choices took effect, so the comparison below is not one of two default installs.
    EXPECT_EQ(ReadFile(Machine + "/drive_c/Beispiele/Advanced/third.kvs"), Payload("examples/third.kvs"));
    EXPECT_FALSE(std::filesystem::exists(Product("Documentation")));
    const auto personal = Snapshot();
    EXPECT_TRUE(personal.count("WINNT/Profiles/Administrator/Start Menu/Programs/Werkzeuge/Read Me.lnk"));

    Machine = fresh;
    std::filesystem::copy_file(Dir / "machine/drive_c/ANSWERS.TXT", fresh + "/drive_c/ANSWERS.TXT");
    r = Quietly("-q '-aC:\\ANSWERS.TXT'");
    ASSERT_EQ(r.Status, 0) << r.Output;
    const auto repeated = Snapshot();
    EXPECT_EQ(personal.size(), repeated.size());
    for (const auto& [path, content] : personal) {
        auto other = repeated.find(path);
        if (other == repeated.end()) ADD_FAILURE() << path << " is missing on the second machine";
        else EXPECT_EQ(content, other->second) << path;
    }
    for (const auto& [path, content] : repeated)
        EXPECT_TRUE(personal.count(path)) << path << " is only on the second machine";
}

// Without the second floppy and without a person to insert it, the run ends with 1603
// and its log says which disk it needed.
TEST_F(Distribution, AQuietRunFromFloppiesWithoutTheSecondDiskEndsWith1603) {
    const std::string set = SelfExtractingSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["sfx"];
    ASSERT_NO_FATAL_FAILURE(WriteFloppies(set));
    auto r = Start("A:\\setup.exe", "-q '-lC:\\SETUP.LOG'");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    const std::string log = ReadFile(Machine + "/drive_c/SETUP.LOG");
    EXPECT_TRUE(Has(log, "a person must answer this: ")) << log;
    EXPECT_TRUE(Has(log, "Please insert disk number 2")) << log;
    EXPECT_TRUE(Has(log, ", exit code 1603")) << log;
    EXPECT_FALSE(std::filesystem::exists(Product("sample.exe")));
}

TEST_F(Unattended, ABadAnswerFileIsRefusedBeforeAnythingIsInstalled) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    std::ofstream(Machine + "/drive_c/ANSWERS.TXT", std::ios::binary)
        << "# Kelvane Setup answers\r\nproduct = Kelvane Sample 2.0\r\ngroup Group9 = yes, none, C:\\X\r\n";
    auto r = Quietly("-q '-aC:\\ANSWERS.TXT'");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "C:\\ANSWERS.TXT, line 3: this setup has no group Group9")) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(Product(""))) << "nothing of the product may be installed";
    EXPECT_FALSE(std::filesystem::exists(System("kvshared.dll")));
}

}  // namespace
