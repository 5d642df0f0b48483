// Real windows under a virtual display: the test form holding every control is
// shown by the FLTK backend, driven with synthetic mouse and key events to a result
// and photographed; the script backend, given the same actions as answers, ends with
// the same result.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/forms/VirtualDisplay.h"
#include "tests/support/Run.h"

using namespace kvtest;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() / ("kelvane-windows-" + std::to_string(getpid()));
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir / "shots");
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::string Probe() const { return Bin("kelvane-forms-probe"); }
    std::string FormFile() const { return std::string(KELVANE_SOURCE_DIR) + "/tests/forms/fixtures/AllControls.dfm"; }
    std::filesystem::path Dir;
};

// The actions, as a person does them with the mouse and keys (points in the window's
// client area) and as the script names them.
const char* const kScript =
    "check Help\nclear Start menu links\nchoose Custom\ntype NameEdit = D:\\Tool\npick German\n"
    "tab Links\ncell 1,2\npick Drive = D:\nkey Enter\n";

const char* const kExpected =
    "result=1\nlinks=0\nkind=2\nname=D:\\Tool\nlanguage=German\ndrive=D:\ncell=1,2\ngroups=Help\ntab=1\n";

}  // namespace

TEST_F(Windows, TheScriptBackendReachesTheResult) {
    std::ofstream(Dir / "answers") << kScript;
    TRunResult r = RunCommand("KELVANE_BACKEND=script KELVANE_MACHINE=" + Quote((Dir / "m").string()) +
                              " KELVANE_SCRIPT=" + Quote((Dir / "answers").string()) + " KELVANE_TRANSCRIPT=" +
                              Quote((Dir / "t").string()) + " " + Probe() + " " + Quote(FormFile()));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(r.Output, kExpected);
}

TEST_F(Windows, EveryControlIsShownDrivenAndPhotographed) {
    if (!HostProgramExists("Xvfb") || !HostProgramExists("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/bootstrap installs them)";
    TVirtualDisplay display;
    ASSERT_TRUE(display.Ready()) << "no free display number for Xvfb";
    const std::string out = (Dir / "out").string();
    // FLTK's font libraries keep caches to the end of the program.
    pid_t probe = StartProgram({Probe(), FormFile()},
                               {"DISPLAY=" + display.Name, "KELVANE_BACKEND=fltk",
                                "KELVANE_SCREENSHOTS=" + (Dir / "shots").string(),
                                "KELVANE_MACHINE=" + (Dir / "m").string(), "ASAN_OPTIONS=detect_leaks=0"},
                               out);
    ASSERT_EQ(display.Xdotool("search --sync --onlyvisible --name '^Every control$'"), 0);
    TRunResult found = RunCommand("DISPLAY=" + display.Name + " xdotool search --onlyvisible --name '^Every control$'");
    const std::string win = found.Output.substr(0, found.Output.find('\n'));
    ASSERT_FALSE(win.empty());
    auto click = [&](int x, int y) {
        EXPECT_EQ(display.Xdotool("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
                                  " click 1"),
                  0);
        usleep(300000);
    };
    auto keys = [&](const std::string& k) {
        EXPECT_EQ(display.Xdotool("key --delay 50 " + k), 0);
        usleep(300000);
    };
    click(207, 205);  // the box of the list view's second row, "Help"
    click(236, 60);   // the check box "Start menu links"
    click(415, 112);  // the radio item "Custom"
    click(100, 62);   // into the edit
    keys("ctrl+a");
    EXPECT_EQ(display.Xdotool("type --delay 30 'D:\\Tool'"), 0);
    click(40, 172);   // the first language, then two down
    keys("Down Down");
    click(387, 139);  // the tab "Links"
    click(102, 295);  // the grid's cell 1,2
    click(250, 144);  // the drive list opens; the second drive
    keys("Down Down Return");
    keys("Return");   // the default button
    EXPECT_EQ(WaitProgram(probe, 30), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), kExpected);

    // The form when first shown, and again when another tab came up.
    std::vector<std::string> shots;
    for (const auto& e : std::filesystem::directory_iterator(Dir / "shots")) shots.push_back(e.path().filename().string());
    std::sort(shots.begin(), shots.end());
    ASSERT_EQ(shots, (std::vector<std::string>{"001-ControlsForm.png", "002-ControlsForm.png"}));
    for (const std::string& name : shots) {
        TPicture pic;
        ASSERT_TRUE(ReadPicture((Dir / "shots" / name).string(), pic)) << name;
        EXPECT_EQ(pic.Width, 600);
        EXPECT_EQ(pic.Height, 440);
        EXPECT_GT(pic.Colours, 20u) << name << " looks blank";
    }
}
