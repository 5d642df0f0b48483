// End to end: the sample's setup types and its component page, driven by a script.
#include <filesystem>
#include <fstream>

#include "tests/e2e/SampleProduct.h"

using namespace kvtest;

namespace {

// The before-install pages ahead of the setup-type page.
std::string AnswersBeforeSetupType() { return NextOnPages({"TSelectLanguageForm", "TWelcomeForm", "TLicenseForm"}); }

// Adds a second fixed drive and a run driven by a script of page answers to the sample's fixture,
// so the component page's tree, drive list and browse button can be tested.
class SampleComponents : public SampleProduct {
protected:
    // The sample on a machine that also has a drive D.
    void PrepareWithDriveD() {
        ASSERT_NO_FATAL_FAILURE(Prepare());
        const std::string ini = Machine + "/machine.ini";
        std::string text = ReadFile(ini);
        // machine.ini lists each drive as a letter, a kind and a host folder on a CRLF-ended line.
        // The assert checks that C's line is there first, because replacing at npos would throw
        // instead of failing the test.
        const std::string c = "C=fixed,drive_c\r\n";
        ASSERT_NE(text.find(c), std::string::npos) << text;
        text.replace(text.find(c), c.size(), c + "D=fixed,drive_d\r\n");
        // Written back in binary mode so the CRLF endings are kept byte for byte.
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::create_directories(Machine + "/drive_d");
    }
    // The setup program with Answers; the pages after them take their default answers.
    TRunResult SetupWith(const std::string& answers) {
        // KELVANE_SCRIPT points the run at the answers. The source switch is single-quoted so the
        // shell passes its backslash through unchanged.
        const std::string script = Dir.File("components.txt", answers);
        return RunCommand("KELVANE_SCRIPT=" + Quote(script) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                          Quote(Dir / "SETUP.EXE") + " '-sC:\\SOURCE'");
    }
    bool IsInstalled(const TSampleFile& f) const { return std::filesystem::exists(Installed(f)); }
    // rfind from position 0 is a starts-with test, so folders nested below Documentation or
    // Examples count as part of their group.
    static bool InGroup(const TSampleFile& f) {
        const std::string folder = f.Folder;
        return folder.rfind("Documentation", 0) == 0 || folder.rfind("Examples", 0) == 0;
    }
};

}  // namespace

TEST_F(SampleComponents, CustomInstallsTheChosenGroupsOnTheChosenDrives) {
    ASSERT_NO_FATAL_FAILURE(PrepareWithDriveD());
    // Choosing Custom leads to the component page, where Documentation is cleared, Examples is
    // picked and its folder is browsed to D:\Examples before going on.
    auto r = SetupWith(AnswersBeforeSetupType() +
                       "choose SetupTypeGroup = Custom\nProceedBtn\n"
                       "clear Documentation\npick Examples\nBrowseBtn\ntype D:\\Examples\nOK\nProceedBtn\n");
    ASSERT_EQ(r.Status, 0) << r.Output;
    // The page showed the tree and the drives the choice touches.
    EXPECT_TRUE(Has(r.Output, "Select the components you want to install")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "DirectoryLabel: [d:\\examples]")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "  D | ")) << r.Output;
    for (const TSampleFile& f : kSampleFiles) {
        if (InGroup(f)) {
            EXPECT_FALSE(IsInstalled(f)) << f.Payload;
            continue;
        }
        ASSERT_TRUE(IsInstalled(f)) << f.Payload;
        EXPECT_EQ(ReadFile(Installed(f)), Payload(f.Payload)) << f.Payload;
    }
    // Examples on D with its nested group below it; no documentation anywhere.
    const std::string d = Machine + "/drive_d/Examples/";
    for (const char* name : {"first.kvs", "second.kvs"})
        EXPECT_EQ(ReadFile(d + name), Payload(std::string("examples/") + name)) << name;
    EXPECT_EQ(ReadFile(d + "Advanced/third.kvs"), Payload("examples/third.kvs"));
    EXPECT_FALSE(std::filesystem::exists(Product("Documentation")));
    EXPECT_FALSE(std::filesystem::exists(Product("Examples")));
    // Counting every regular file under drive_d checks that the three example files are all the
    // run put there.
    size_t onD = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Machine + "/drive_d"))
        onD += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(onD, 3u);
}

TEST_F(SampleComponents, TypicalAndCompactInstallTheirGroupsWithoutTheComponentPage) {
    struct Case {
        const char* Answers;
        bool Groups;
    } cases[] = {{"", true}, {"choose SetupTypeGroup = Compact\n", false}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Prepare());
        // *c.Answers is true only for a non-empty script, so the Typical case sends no answers at
        // all.
        auto r = SetupWith(std::string(*c.Answers ? AnswersBeforeSetupType() : "") + c.Answers);
        ASSERT_EQ(r.Status, 0) << r.Output;
        EXPECT_TRUE(Has(r.Output, "(*) Typical")) << r.Output;
        EXPECT_FALSE(Has(r.Output, "Select the components")) << r.Output;
        for (const TSampleFile& f : kSampleFiles)
            EXPECT_EQ(IsInstalled(f), !InGroup(f) || c.Groups) << f.Payload << " " << c.Answers;
        // The machine is removed so that the next case's Prepare starts on a fresh one.
        std::filesystem::remove_all(Dir / "machine");
    }
}
