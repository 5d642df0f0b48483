// The sample's main window for real: under a virtual display the setup program shows
// its maximised main form, the backdrop's gradient with the product's name over it,
// and saves pictures of it.
#include <gtest/gtest.h>

#include "tests/e2e/SampleProduct.h"
#include "tests/forms/VirtualDisplay.h"

using namespace kvtest;

TEST_F(SampleProduct, TheMainWindowShowsTheGradientAndTheProductName) {
    if (!HostProgramExists("Xvfb") || !HostProgramExists("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/bootstrap installs them)";
    // The main window alone: without its dialog managers the sample shows no wizard
    // pages, which would wait for a person here.
    std::string def = ReadFile(SampleDir() + "/sample.def");
    for (size_t at; (at = def.find(": TDialogManager\n")) != std::string::npos;) {
        const size_t begin = def.rfind("  object ", at);
        def.erase(begin, def.find("\n  end\n", at) + 7 - begin);
    }
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4", Dir.File("sample.def", def)));
    TVirtualDisplay display;
    ASSERT_TRUE(display.Ready()) << "no free display number for Xvfb";
    const std::string shots = Dir / "shots";
    std::filesystem::create_directories(shots);
    // The wizard's pages come up over the main window: Enter takes each page's button.
    const std::string out = Dir / "output.txt";
    pid_t setup = StartProgram({Dir / "SETUP.EXE", "-sC:\\SOURCE"},
                               {"DISPLAY=" + display.Name, "KELVANE_BACKEND=fltk", "KELVANE_SCREENSHOTS=" + shots,
                                "ASAN_OPTIONS=detect_leaks=0", "KELVANE_MACHINE=" + Machine},
                               out);
    int status = -1;
    for (int i = 0; i < 240 && status < 0; ++i) {
        int st = 0;
        if (waitpid(setup, &st, WNOHANG) == setup) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        else if (i > 4) display.Xdotool("key Return");
        usleep(500000);
    }
    if (status < 0) status = WaitProgram(setup, 1);
    ASSERT_EQ(status, 0) << ReadFile(out);
    EXPECT_TRUE(std::filesystem::exists(Installed(kSampleFiles[0])));

    // Shown at its designed size first, then maximised over the machine's 1024 x 768
    // screen (less the caption).
    TPicture first, maximised;
    ASSERT_TRUE(ReadPicture(shots + "/001-Form1.png", first));
    EXPECT_EQ(first.Width, 544 - 8);
    EXPECT_EQ(first.Height, 375 - 27);
    ASSERT_TRUE(ReadPicture(shots + "/002-Form1.png", maximised));
    ASSERT_EQ(maximised.Width, 1024);
    ASSERT_EQ(maximised.Height, 768 - 19);
    // The gradient: pure blue at the top, darker row by row, near black at the bottom.
    const int x = 900;
    EXPECT_EQ(maximised.Pixel(x, 0), 0x0000FFu);
    unsigned last = 0xFF;
    for (int y = 0; y < maximised.Height; ++y) {
        const unsigned p = maximised.Pixel(x, y);
        EXPECT_EQ(p & 0xFFFF00u, 0u) << "row " << y;
        EXPECT_LE(p & 0xFF, last) << "row " << y;
        last = p & 0xFF;
    }
    EXPECT_LT(last, 8u);
    // The product's name: white letters with black shadows in the caption's place.
    int white = 0, black = 0;
    for (int y = 16; y < 80; ++y)
        for (int xx = 32; xx < 420; ++xx) {
            white += maximised.Pixel(xx, y) == 0xFFFFFFu;
            black += maximised.Pixel(xx, y) == 0u;
        }
    EXPECT_GT(white, 500);
    EXPECT_GT(black, 200);
}
