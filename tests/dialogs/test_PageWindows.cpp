// The standard dialog forms of the sample in real windows under a virtual display, in
// English and, on a machine whose user language is German, in German: every page is
// photographed and every text fits its control in the fonts the windows draw with.
// The pictures stay in the build folder (page-screenshots/) to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/forms/VirtualDisplay.h"
#include "tests/support/Run.h"

using namespace kvtest;

namespace {

std::string ShotsDir(const std::string& language) {
    return std::string(KELVANE_BIN_DIR) + "/../page-screenshots/" + language;
}

}  // namespace

TEST(PageWindows, EveryPageInEnglishAndGermanFitsItsTexts) {
    if (!HostProgramExists("Xvfb") || !HostProgramExists("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/bootstrap installs them)";
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("kelvane-pages-" + std::to_string(getpid()));
    std::filesystem::remove_all(work);
    const std::string machine = (work / "machine").string();
    const std::string definition = std::string(KELVANE_SOURCE_DIR) + "/examples/sample/sample.def";
    struct Language {
        const char* Name;
        const char* LanguageId;
    } languages[] = {{"English", "0x0409"}, {"German", "0x0407"}};
    for (const Language& l : languages) {
        SCOPED_TRACE(l.Name);
        TVirtualDisplay display;
        ASSERT_TRUE(display.Ready()) << "no free display number for Xvfb";
        const std::string shots = ShotsDir(l.Name);
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        auto init = RunCommand("KELVANE_MACHINE=" + Quote(machine) + " " + Bin("kelvane") + " machine init");
        ASSERT_EQ(init.Status, 0) << init.Output;
        std::string ini = ReadFile(machine + "/machine.ini");
        const std::string english = "LanguageId=0x0409";
        ASSERT_NE(ini.find(english), std::string::npos) << ini;
        ini.replace(ini.find(english), english.size(), std::string("LanguageId=") + l.LanguageId);
        std::ofstream(machine + "/machine.ini", std::ios::binary | std::ios::trunc) << ini;
        const std::string out = (work / (std::string(l.Name) + ".txt")).string();
        pid_t probe = StartProgram({Bin("kelvane-pages-probe")},
                                   {"KELVANE_PROBE_DEFINITION=" + definition, "DISPLAY=" + display.Name, "KELVANE_BACKEND=fltk", "KELVANE_SCREENSHOTS=" + shots,
                                    "KELVANE_MACHINE=" + machine, "ASAN_OPTIONS=detect_leaks=0"},
                                   out);
        const int status = WaitProgram(probe, 120);
        const std::string report = ReadFile(out);
        EXPECT_EQ(status, 0) << report;
        EXPECT_NE(report.find("0 texts do not fit"), std::string::npos) << report;
        // Welcome, licence, program folder, setup complete, setup incomplete, reboot,
        // copy progress, change disk.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(shots)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const char* form : {"BaseFormContainer", "CopyFileForm", "ChangeDiskForm"})
            EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return n.find(form) != std::string::npos; }))
                << form;
        EXPECT_GE(names.size(), 8u);
        for (const std::string& name : names) {
            TPicture pic;
            ASSERT_TRUE(ReadPicture(shots + "/" + name, pic)) << name;
            EXPECT_GT(pic.Colours, 8u) << name << " looks blank";
        }
        std::filesystem::remove_all(machine);
    }
    std::filesystem::remove_all(work);
}
