// kelvane def compress: the definition's compress pass, its archives and its errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Run.h"

using namespace kvtest;

namespace {

// Runs kelvane def compress on small definitions in a temporary folder and checks the archive it
// writes, its messages and its exit statuses. The fixture's Compress saves a definition as
// tool.def and points the command at src and out beneath the temporary folder; kTool is a one-file
// definition whose file comes from the bin subfolder of the source. The tests expect status 1 when
// the pass itself fails and status 2 for a command line it cannot use.
const char* const kTool =
    "object Form1: TForm1\n"
    "  object Install1: TInstall\n"
    "    Information.ProductName = 'Tool'\n"
    "    OnAfterInitialized = ToolStarted\n"
    "  end\n"
    "  object File1: TInstallFile\n"
    "    ArchiveFileType = psContainerArchiveFile\n"
    "    Container = Install1\n"
    "    DestDirType = psContainerDestDir\n"
    "    DestName = 'tool.txt'\n"
    "    FileName = 'tool.txt'\n"
    "    IncludeFromDir = 'bin'\n"
    "    UniqueID = 7\n"
    "  end\n"
    "end\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DefCompress : public ::testing::Test {
protected:
    // Extra is appended as it stands, with no space added, so callers begin it with one, as "
    // --out" does.
    TRunResult Compress(const std::string& def, const std::string& extra = "") {
        return RunCommand("KELVANE_MACHINE=" + Quote(Dir / "machine") + " " + Bin("kelvane") + " def compress " +
                          Quote(Dir.File("tool.def", def)) + " --source " + Quote(Dir / "src") + " --out " +
                          Quote(Dir / "out") + extra);
    }
    TTempDir Dir;
};

}  // namespace

// The member carries the name the run looks up (the relative source path) and the
// file's identifier; the handler the definition names is the program's, not needed here.
TEST_F(DefCompress, WritesTheMainArchiveUnderTheDefinitionsNames) {
    // The source path is IncludeFromDir then FileName of kTool, so the pass finds the file as
    // bin/tool.txt.
    Dir.File("src/bin/tool.txt", "tool contents");
    auto r = Compress(kTool);
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, "tool.txt       -> ")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "1 files compressed")) << r.Output;
    auto list = RunCommand("KELVANE_MACHINE=" + Quote(Dir / "machine") + " " + Bin("kelvane") + " archive list " +
                           Quote(Dir / "out/files.1"));
    ASSERT_EQ(list.Status, 0) << list.Output;
    // 7 is the UniqueID of File1 in kTool, shown as the member's identifier.
    EXPECT_TRUE(Has(list.Output, "    7 ")) << list.Output;
    // The member name is the relative source path joined with a backslash, not the DestName.
    EXPECT_TRUE(Has(list.Output, "bin\\tool.txt\n")) << list.Output;
}

TEST_F(DefCompress, FailuresAreReported) {
    std::filesystem::create_directories(Dir / "src");
    struct TCase {
        std::string Definition, Message;
    } cases[] = {
        {kTool, "Could not open or find the following file when trying to read the Size, Date, and Version :"},
        {"object Form1: TForm1\nend\n", "kelvane def compress: The definition holds no TInstall component"},
        {"object Form1: TNoSuchForm\nend\n", "is not a form class this program knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        auto r = Compress(c.Definition);
        EXPECT_EQ(r.Status, 1) << r.Output;
        EXPECT_TRUE(Has(r.Output, c.Message)) << r.Output;
    }
    // A trailing --out with no value is a usage error, status 2, unlike the failures above.
    auto r = Compress(kTool, " --out");
    EXPECT_EQ(r.Status, 2) << r.Output;
    std::filesystem::remove_all(Dir / "src");
    r = Compress(kTool);
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_TRUE(Has(r.Output, "kelvane def compress: Cannot use the source folder Z:\\")) << r.Output;
    // Without --source and --out the command stops at usage with status 2, before the missing
    // definition matters.
    r = RunCommand(Bin("kelvane") + " def compress " + Quote(Dir / "none.def"));
    EXPECT_EQ(r.Status, 2) << r.Output;
    EXPECT_TRUE(Has(r.Output, "usage: kelvane def")) << r.Output;
}
