// End to end: the sample's shortcuts in the Programs menu, read back by lnkinfo, and
// taken away again by the uninstaller.
#include <filesystem>

#include "tests/e2e/SampleProduct.h"

using namespace kvtest;

namespace {

const char* const kProductFolder = "C:\\Program Files\\Kelvane Sample";
const char* const kWebLink = "Kelvane Sample on the Web.url";

struct TSampleLink {
    const char* Name;
    const char* Target;     // below the product folder
    const char* Arguments;
    unsigned HotKey;
};

const TSampleLink kSampleLinks[] = {
    {"Kelvane Sample.lnk", "sample.exe", "", 0x064B},  // Ctrl+Alt+K
    {"Read Me.lnk", "readme.txt", "", 0},
    {"Kelvane Sample Help.lnk", "sample.hlp", "", 0},
    {"Uninstall Kelvane Sample.lnk", "uninstall.exe", "Kelvane Sample", 0},
};

bool HaveLnkinfo() { return RunCommand("command -v lnkinfo").Status == 0; }

// The value lnkinfo prints after Label, or "" when it prints no such line.
std::string LnkField(const std::string& report, const std::string& label) {
    size_t at = report.find("\t" + label);
    if (at == std::string::npos) return "";
    size_t colon = report.find(':', at);
    size_t end = report.find('\n', colon);
    std::string value = report.substr(colon + 1, end - colon - 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
}

class SampleLinks : public SampleProduct {
protected:
    // The host folder of the product's group under the Programs menu.
    std::string Programs(const std::string& windows) const {
        return Machine + "/drive_c/" + windows + "/Profiles/Administrator/Start Menu/Programs/Kelvane Sample";
    }
    std::string NT351Programs() const { return Machine + "/drive_c/WINNT35/Startmen/Programs/Kelvane Sample"; }
};

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(SampleLinks, OnNT4TheProgramFolderHoldsShellLinksAndAnInternetShortcut) {
    if (!HaveLnkinfo())
        GTEST_SKIP() << "lnkinfo is not installed (Debian package liblnk-utils, in scripts/packages.txt)";
    RealUninstaller = true;
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4"));
    auto r = Setup();
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::string folder = Programs("WINNT");
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << r.Output;
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"Kelvane Sample Help.lnk", "Kelvane Sample on the Web.url",
                                                         "Kelvane Sample.lnk", "Read Me.lnk",
                                                         "Uninstall Kelvane Sample.lnk"}));
    for (const TSampleLink& l : kSampleLinks) {
        const std::string path = folder + "/" + l.Name;
        auto report = RunCommand("lnkinfo " + Quote(path));
        ASSERT_EQ(report.Status, 0) << l.Name << "\n" << report.Output;
        EXPECT_EQ(LnkField(report.Output, "Local path"), std::string(kProductFolder) + "\\" + l.Target)
            << report.Output;
        EXPECT_EQ(LnkField(report.Output, "Command line arguments"), l.Arguments) << report.Output;
        EXPECT_EQ(LnkField(report.Output, "Working directory"), kProductFolder) << report.Output;
        // lnkinfo leaves the hot key out of its report: the header's word says it.
        const std::string bytes = ReadFile(path);
        ASSERT_GE(bytes.size(), 0x4Cu);
        EXPECT_EQ(static_cast<uint8_t>(bytes[64]) | static_cast<uint8_t>(bytes[65]) << 8, l.HotKey) << l.Name;
    }
    EXPECT_EQ(ReadFile(folder + "/" + kWebLink),
              "[InternetShortcut]\r\nURL=http://www.example.com/kelvane-sample/\r\n");

    r = Uninstall();
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(folder)) << r.Output;
}

TEST_F(SampleLinks, OnNT351TheShortcutsAreProgramManagerItems) {
    RealUninstaller = true;
    ASSERT_NO_FATAL_FAILURE(Prepare("NT351"));
    auto r = Setup();
    ASSERT_EQ(r.Status, 0) << r.Output;
    // One group named after the program folder, one item per shortcut: the command line is
    // the quoted target and its arguments (Program Manager reads a lone quoted target as
    // that path), the folder the product folder.
    auto progman = Kelvane("machine progman");
    ASSERT_EQ(progman.Status, 0) << progman.Output;
    std::string expected = "Kelvane Sample\n";
    for (const TSampleLink& l : kSampleLinks) {
        const std::string name(l.Name);
        const std::string target = std::string(kProductFolder) + "\\" + l.Target;
        const std::string command = *l.Arguments ? "\"" + target + "\" " + l.Arguments : target;
        expected += "    " + name.substr(0, name.size() - 4) + "    " + command + "    in " + kProductFolder + "\n";
    }
    EXPECT_EQ(progman.Output, expected);
    // The internet shortcut is a file in the group's folder either way.
    const std::string folder = NT351Programs();
    EXPECT_EQ(Listing(folder), std::vector<std::string>{kWebLink});

    r = Uninstall();
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(folder)) << r.Output;
    EXPECT_FALSE(Has(Kelvane("machine progman").Output, "Kelvane Sample")) << r.Output;
}
