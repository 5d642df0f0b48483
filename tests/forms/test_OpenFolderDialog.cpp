/*
 * Tests the folder-picking dialog on a temporary machine with the script backend. Each test sets
 * Directory, gives the backend a script of answers through Run, then checks four things: the
 * returned result, the final Directory, the folders made on the machine and lines of the backend's
 * transcript. NearestExistingFolder is also checked on its own, for how a path falls back to an
 * existing ancestor. The dialog's texts are read from the system libraries that
 * InstallSystemLibraries copies in; without them the texts are empty.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "forms/OpenFolderDialog.h"
#include "forms/script/ScriptBackend.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// Each test gets a fresh application whose backend is a script backend; Backend is a raw pointer
// to it while the application owns it.
class OpenFolderDialog : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    void SetUp() override {
        // Recreating first drops any backend or forms left by an earlier test, so the backend set
        // below is the one the dialog talks to.
        RecreateApplication();
        auto b = std::make_unique<TScriptBackend>();
        // The pointer is taken before the move, because the unique_ptr is empty afterwards; it
        // stays valid until the next RecreateApplication.
        Backend = b.get();
        Application->SetBackend(std::move(b));
        // These give the tests C:\Data\Old as an existing folder and C:\file.txt as a file that
        // blocks a folder beneath it; drive_c on the host is C: on the machine.
        M.Write("drive_c/Data/Old/readme.txt", "x");
        M.Write("drive_c/file.txt", "a file");
    }
    // Recreating again releases the backend, so Backend's pointer is not used past the test.
    void TearDown() override { RecreateApplication(); }
    // The system's libraries with their texts, in the system folder.
    void InstallSystemLibraries() {
        // copy_file throws if the target already exists, so a test calls this at most once.
        for (const char* dll : {"comdlg32.dll", "shell32.dll"})
            std::filesystem::copy_file(std::string(KELVANE_SOURCE_DIR) + "/tests/forms/fixtures/" + dll,
                                       M.Host(std::string("drive_c/WINNT/system32/") + dll));
    }
    // The script is set before Execute, which then takes its answers from it in order; true means
    // OK ended the dialog, false means Cancel.
    bool Run(TOpenFolderDialog& d, const std::string& script) {
        Backend->SetScript(script);
        return d.Execute();
    }
    // A plain substring search over the whole transcript, so a checked part carries its indent and
    // newline to pin down one line.
    bool Has(const std::string& part) const { return Backend->Transcript().find(part) != std::string::npos; }
    TScriptBackend* Backend = nullptr;
};

}  // namespace

TEST_F(OpenFolderDialog, TheNearestExistingFolder) {
    // Input and expected folder. A bare drive gains its backslash, a trailing backslash is
    // dropped, and the input's case is kept. Missing parts climb to the nearest existing ancestor
    // (C:\Data\Missing\Deeper gives C:\Data). An unknown drive, empty input or blank input gives
    // an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"C:", "C:\\"},
        {"C:\\", "C:\\"},
        {"c:\\data\\old", "c:\\data\\old"},
        {"C:\\Data\\Old\\", "C:\\Data\\Old"},
        {"C:\\Data\\Missing\\Deeper", "C:\\Data"},
        {"C:\\Missing", "C:\\"},
        {"Q:\\Nowhere", ""},
        {"", ""},
        {"   ", ""},
    };
    // Streaming in names the failing input in the message.
    for (const auto& [in, out] : cases) EXPECT_EQ(NearestExistingFolder(in), out) << in;
}

TEST_F(OpenFolderDialog, ADriveLetterWithAColonOpensAtTheDrivesRoot) {
    TOpenFolderDialog d(nullptr);
    d.Directory = "C:";
    EXPECT_TRUE(Run(d, "OK"));
    EXPECT_EQ(d.Directory, "C:\\");
    // The path edit shows the root that "C:" was turned into.
    EXPECT_TRUE(Has("    Path: [C:\\]\n")) << Backend->Transcript();
}

TEST_F(OpenFolderDialog, AMissingFolderOpensAtItsExistingParentAndCancelKeepsDirectory) {
    TOpenFolderDialog d(nullptr);
    d.Directory = "C:\\Data\\Missing";
    EXPECT_FALSE(Run(d, "Cancel"));
    EXPECT_EQ(d.Directory, "C:\\Data\\Missing");
    // The tree marks Data, the existing parent, as the current folder.
    EXPECT_TRUE(Has("      > Data\n")) << Backend->Transcript();
    EXPECT_TRUE(Has("    Path: [C:\\Data]\n")) << Backend->Transcript();
}

// A typed path wins over the tree, and every missing level of it is made, here both New and Sub.
TEST_F(OpenFolderDialog, ATypedFolderThatDoesNotExistIsCreatedAndReturned) {
    TOpenFolderDialog d(nullptr);
    d.Directory = "C:\\Data";
    EXPECT_TRUE(Run(d, "type C:\\Data\\New\\Sub\nOK"));
    EXPECT_EQ(d.Directory, "C:\\Data\\New\\Sub");
    EXPECT_TRUE(DirectoryExists("C:\\Data\\New\\Sub"));
    // One that cannot be made: a file stands in the way.
    d.Directory = "C:\\";
    // The failure leaves Run as an EInOutError; ADD_FAILURE runs only if nothing was thrown.
    try {
        Run(d, "type C:\\file.txt\\Sub\nOK");
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Unable to create directory");
    }
}

TEST_F(OpenFolderDialog, NewFolderAsksForANameThenReopensThereAndCancelEnds) {
    InstallSystemLibraries();
    TOpenFolderDialog d(nullptr);
    d.Directory = "C:\\Data\\Old";
    // The button is named by its library caption without the ampersand. The input box takes Tools,
    // and the folder is made below the current one. The dialog then hides and shows again there,
    // so the final Cancel answers the reopened dialog.
    EXPECT_FALSE(Run(d, "Make a Folder\ntype Tools\nCancel"));
    EXPECT_TRUE(DirectoryExists("C:\\Data\\Old\\Tools"));
    EXPECT_EQ(d.Directory, "C:\\Data\\Old\\Tools");  // where the dialog was opened again
    EXPECT_TRUE(Has("[input] &Make a Folder\n    Name of the folder to make: []\n    -> type Tools\n"))
        << Backend->Transcript();
    // The reopened dialog starts at the new folder.
    EXPECT_TRUE(Has("[form] FolderBrowser \"Pick a folder\" hidden\n[form] FolderBrowser \"Pick a folder\" shown"));
    EXPECT_TRUE(Has("    Path: [C:\\Data\\Old\\Tools]\n")) << Backend->Transcript();
    // A typed path that does not exist is made without asking.
    EXPECT_TRUE(Run(d, "type C:\\Data\\Typed\nMake a Folder\nOK"));
    EXPECT_EQ(d.Directory, "C:\\Data\\Typed");
    // The last line of this test cancels the input box and then the dialog, so Run returns false.
    EXPECT_TRUE(DirectoryExists("C:\\Data\\Typed"));
    // Cancelling the input box makes nothing.
    EXPECT_FALSE(Run(d, "Make a Folder\nCancel\nCancel"));
}

// With both options off there is no path edit and no create button. pick selects a child of the
// start folder by name, and OK returns it joined to that folder.
TEST_F(OpenFolderDialog, WithBothOptionsOffOnlyTheTreeAndItsButtonsShow) {
    TOpenFolderDialog d(nullptr);
    d.ShowCreateButton = false;
    d.ShowPathEdit = false;
    d.Directory = "C:\\Data";
    EXPECT_TRUE(Run(d, "pick Old\nOK"));
    EXPECT_EQ(d.Directory, "C:\\Data\\Old");
    EXPECT_FALSE(Has("Path:"));
    EXPECT_TRUE(Has("    [OK]* [Cancel]\n")) << Backend->Transcript();
}

TEST_F(OpenFolderDialog, ItsTextsComeFromTheSystemsLibraries) {
    // Before the libraries are installed every text is empty, with no built-in fallback.
    EXPECT_EQ(TOFDResourceStrings::NewFolderCaption(), "");  // no libraries: empty texts
    EXPECT_EQ(TOFDResourceStrings::DialogTitle(), "");
    InstallSystemLibraries();
    EXPECT_EQ(TOFDResourceStrings::NewFolderCaption(), "&Make a Folder");
    EXPECT_EQ(TOFDResourceStrings::NewFolderPrompt(), "Name of the folder to make:");
    EXPECT_EQ(TOFDResourceStrings::DialogTitle(), "Pick a folder");
    // From here the string loader is checked directly on the installed library.
    HMODULE m = LoadLibraryA("shell32.dll");
    ASSERT_NE(m, nullptr);
    char buf[8];
    // An 8-byte buffer holds 7 characters and the terminating zero, so 7 is the cut length, not
    // the text's full length.
    EXPECT_EQ(LoadStringA(m, 8977, buf, sizeof buf), 7);  // cut to the buffer
    EXPECT_STREQ(buf, "Name of");
    // An id with no text in an existing table and an id whose table is absent both return 0.
    EXPECT_EQ(LoadStringA(m, 8978, buf, sizeof buf), 0);  // none in that table
    EXPECT_EQ(LoadStringA(m, 1, buf, sizeof buf), 0);     // no such table
    FreeLibrary(m);
}
