// End to end: the bound sample leads a scripted user through its wizard pages: back and
// forth, a program folder of the user's own, a cancel, a declined reboot.
#include <filesystem>

#include "tests/e2e/SampleProduct.h"
#include "tests/e2e/Wizard.h"

using namespace kvtest;

namespace {

class SampleWizard : public SampleProduct {
protected:
    // The setup program with Script's answers; the transcript is the output.
    TRunResult Run(const std::string& script) {
        const std::string file = Dir.File("answers.txt", script);
        return RunCommand("KELVANE_SCRIPT=" + Quote(file) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                          Quote(Dir / "SETUP.EXE") + " '-sC:\\SOURCE'");
    }
    std::string StartMenu() const {
        return Machine + "/drive_c/WINNT/Profiles/Administrator/Start Menu/Programs/";
    }
};

// The transcript lines that open each page, in the order they came.
std::vector<std::string> Pages(const std::string& transcript) {
    static const std::pair<const char*, const char*> kPages[] = {
        {"This program will install the software on your computer.", "welcome"},
        {"Please read the following License Agreement.", "licence"},
        {"Setup will add program icons", "folder"},
        {"The software has been properly installed.", "good"},
        {"This software has not been properly installed", "bad"},
        {"Several components could not be installed", "reboot"},
    };
    std::vector<std::string> seen;
    size_t at = 0;
    for (;;) {
        size_t best = std::string::npos;
        const char* name = nullptr;
        for (const auto& [text, page] : kPages) {
            const size_t found = transcript.find(text, at);
            if (found < best) best = found, name = page;
        }
        if (best == std::string::npos) return seen;
        seen.push_back(name);
        at = best + 1;
    }
}

using S = std::vector<std::string>;

}  // namespace

// Back and Next over every page, a program folder typed in, the install, setup complete.
TEST_F(SampleWizard, BackAndNextThroughEveryPageIntoAFolderOfTheUsersOwn) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4"));
    const std::string script =
        "Next >\n"                                // language
        "Next >\n"                                // welcome
        "< Previous\n"                            // licence, back to the welcome page
        "Next >\n"                                // welcome
        "Next >\n"                                // licence
        "Next >\n"                                // setup type
        "< Previous\n"                            // program folder, back
        "Next >\n"                                // the page before it
        "type FolderEdit = Kelvane Tools\n"       // program folder
        "Next >\n"
        "Finish\n";                               // setup complete
    auto r = Run(script);
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 0\n")) << r.Output;
    const S pages = Pages(r.Output);
    ASSERT_GE(pages.size(), 7u) << r.Output;
    EXPECT_EQ(S(pages.begin(), pages.begin() + 4), S({"welcome", "licence", "welcome", "licence"})) << r.Output;
    EXPECT_EQ(S(pages.end() - 2, pages.end()), S({"folder", "good"})) << r.Output;
    EXPECT_TRUE(Has(r.Output, "    FolderEdit: [Kelvane Tools]\n")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "\"Copying installation files\" shown at 90,98")) << r.Output;
    EXPECT_TRUE(std::filesystem::exists(StartMenu() + "Kelvane Tools/Kelvane Sample.lnk")) << r.Output;
    EXPECT_TRUE(std::filesystem::exists(StartMenu() + "Kelvane Tools/Read Me.lnk")) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(StartMenu() + "Kelvane Sample")) << r.Output;
    EXPECT_EQ(ReadFile(Product("sample.exe")), Payload("sample.exe"));
}

// A cancel on the welcome page or on the licence page: setup incomplete, nothing
// installed, the cancelled code.
TEST_F(SampleWizard, ACancelEndsWithSetupIncomplete) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4"));
    for (const char* script : {"Next >\nCancel\nFinish\n", "Next >\nNext >\nCancel\nFinish\n"}) {
        SCOPED_TRACE(script);
        auto r = Run(script);
        EXPECT_EQ(r.Status, HostStatus(1602)) << r.Output;
        EXPECT_TRUE(Has(r.Output, "[exit] 1602\n")) << r.Output;
        const S pages = Pages(r.Output);
        ASSERT_FALSE(pages.empty()) << r.Output;
        EXPECT_EQ(pages.back(), "bad") << r.Output;
        EXPECT_TRUE(Has(r.Output, "[form] BaseFormContainer \"Setup incomplete\"")) << r.Output;
        EXPECT_FALSE(std::filesystem::exists(Product("sample.exe")));
    }
}

// A library in use: the reboot page opens on Yes; No ends the run without a reboot, the
// work left for the next start.
TEST_F(SampleWizard, DecliningTheRebootEndsWithoutOne) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4"));
    std::filesystem::create_directories(System(""));
    std::ofstream(System("kvctl.dll"), std::ios::binary) << ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll");
    ASSERT_EQ(Kelvane("machine inuse add 'C:\\WINNT\\system32\\kvctl.dll'").Status, 0);
    auto r = Run(std::string(kThroughTheWizard) + "choose No, I would not like to reboot windows\nFinish\n");
    EXPECT_EQ(r.Status, HostStatus(3010)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "      (*) Yes, I would like to reboot windows\n")) << r.Output;
    EXPECT_EQ(Pages(r.Output).back(), "reboot") << r.Output;
    EXPECT_FALSE(Has(Journal(), "ExitWindowsEx")) << Journal();
    EXPECT_EQ(ReadFile(System("kvctl.1")), Payload("kvctl.dll"));
    // The next start finishes the work.
    auto boot = Kelvane("machine boot");
    ASSERT_EQ(boot.Status, 0) << boot.Output;
    EXPECT_EQ(ReadFile(System("kvctl.dll")), Payload("kvctl.dll"));
}

// German chosen on the language page: every page after it speaks German, and the run
// goes on by the buttons' names.
TEST_F(SampleWizard, GermanChosenOnTheFirstPageCarriesThroughTheWizard) {
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4"));
    auto r = Run("pick German\nProceedBtn\nProceedBtn\nBackBtn\nProceedBtn\nProceedBtn\nProceedBtn\n"
                 "type FolderEdit = Werkzeuge\nProceedBtn\nFinishBtn\n");
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[form] BaseFormContainer \"Willkommen\"")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Dieses Programm installiert die Software auf Ihrem Computer.")) << r.Output;
    EXPECT_TRUE(std::filesystem::exists(StartMenu() + "Werkzeuge/Kelvane Sample.lnk")) << r.Output;
    EXPECT_EQ(ReadFile(Product("sample.exe")), Payload("sample.exe"));
}
