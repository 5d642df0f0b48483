/*
 * Tests that TUninstallEXE, loaded from form text under a TInstall, writes the product's entry
 * below the Windows Uninstall key. It also checks that the component stays out when the current
 * install type is not among its InstallTypes, throws without a TInstall, and takes design-time
 * defaults from the library search path. SetUp builds a fresh application with a script backend
 * and a "-s" command line. TearDown recreates the application and clears the command line, so no
 * test sees another's form or arguments. Registry and files live in the TempMachine member M.
 */
#include <gtest/gtest.h>

#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "install/cmp_TUninstallEXE.h"
#include "platform/Processes.h"
#include "routines/routines_Registry.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// The product name is appended to this prefix to give the per-product key, e.g.
// "...\Uninstall\Tool".
const char* const kUninstallRoot = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Returns the message of a kv::Exception thrown by fn. A missing throw becomes the text "no
// exception", so the assertion fails on a plain string mismatch rather than stopping the test.
// Exceptions of other types propagate.
std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no exception";
}

std::string Str(const std::string& key, const std::string& name) {
    std::string v;
    ReadRegString(hkLocalMachine, key, name, v, "<none>");
    return v;
}

class UninstallEXE : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    void SetUp() override {
        RecreateApplication();
        Application->SetBackend(std::make_unique<TScriptBackend>());
        SetCommandLine(std::vector<std::string>{"-sC:\\SRC"});
    }
    void TearDown() override {
        RecreateApplication();
        SetCommandLine(std::vector<std::string>{});
    }
    // The uninstaller text must be whole property lines, each indented four spaces and ending in
    // "\n", so that it sits inside the Uninstall1 object block. Returns nullptr when Uninstall1 is
    // missing or is not a TUninstallEXE.
    TUninstallEXE* Load(const std::string& product, const std::string& uninstaller) {
        Form = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            ReadComponentText("object Form1: TForm\n  object Install1: TInstall\n    Information.ProductName = '" +
                                  product + "'\n  end\n  object Uninstall1: TUninstallEXE\n    Container = Install1\n" +
                                  uninstaller + "  end\nend\n",
                              {}, f);
        });
        return dynamic_cast<TUninstallEXE*>(Form->FindComponent("Uninstall1"));
    }
    TCustomForm* Form = nullptr;
};

}  // namespace

TEST_F(UninstallEXE, RegistersTheProductWithItsCommand) {
    // The path is quoted when it holds a blank: Windows would otherwise start C:\Program.exe.
    struct Row {
        const char* product;
        const char* destDir;
        const char* destName;
        const char* command;
    } rows[] = {
        {"My Tool", "C:\\Program Files\\Tool", "uninstall.exe", "\"C:\\Program Files\\Tool\\uninstall.exe\" My Tool"},
        {"Tool", "C:\\Tool", "uninstall.exe", "C:\\Tool\\uninstall.exe Tool"},
        {"Tool", "C:\\Tool\\", "remove.exe", "C:\\Tool\\remove.exe Tool"},
        {"Tool", "C:\\", "uninstall.exe", "C:\\uninstall.exe Tool"},
        {"Tool 2", "C:\\Tools", "un install.exe", "\"C:\\Tools\\un install.exe\" Tool 2"},
    };
    for (const Row& row : rows) {
        TUninstallEXE* u =
            Load(row.product, "    DestDirType = nil\n    DestDir = '" + std::string(row.destDir) +
                                  "'\n    DestName = '" + row.destName + "'\n");
        ASSERT_NE(u, nullptr);
        // The hook Process calls once the file is installed (the pipeline's tests cover that call).
        const std::string key = kUninstallRoot + std::string(row.product);
        // Rows 2 to 4 share the product "Tool" and so the same key; each row checks its values
        // right after writing them, so the last write of a row is the one seen.
        u->WriteUninstallInfo(key);
        EXPECT_EQ(Str(key, "DisplayName"), row.product);
        EXPECT_EQ(Str(key, "UninstallString"), row.command) << row.destDir;
        // Its own file is not among the files to remove.
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_FALSE(reg.KeyExists(key + "\\Files")) << row.destDir;
        // Each row loads a new form, so the application is rebuilt with its backend before the
        // next Load.
        RecreateApplication();
        Application->SetBackend(std::make_unique<TScriptBackend>());
    }
}

TEST_F(UninstallEXE, NotSelectedNotRegistered) {
    // The component is limited to itFull while the current type is set to itCompact, so Process
    // neither marks it processed nor creates the key.
    TUninstallEXE* u = Load("Tool", "    InstallTypes = [itFull]\n    DestName = 'uninstall.exe'\n");
    ASSERT_NE(u, nullptr);
    u->SetCurrentInstallType(itCompact);
    u->Process();
    EXPECT_FALSE(u->Processed);
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.KeyExists(kUninstallRoot + std::string("Tool")));
}

TEST_F(UninstallEXE, NeedsADriver) {
    // Without an owner or a Container there is no TInstall to take the product from; SetName only
    // supplies the name the message starts with.
    TUninstallEXE u(nullptr);
    u.SetName("Uninstall1");
    EXPECT_EQ(MessageOf([&] { u.WriteUninstallInfo(kUninstallRoot + std::string("Tool")); }),
              "Uninstall1 could not write information about the uninstall to the registry because there was no "
              "TInstall component");
}

TEST_F(UninstallEXE, DesignTimeDefaultsFromTheComponentSetFolder) {
    // No search path: nothing found, no defaults.
    EXPECT_EQ(FindUninstallerSource().IncludeFromDir, "");
    // Folders are separated by semicolons and tried in order; C:\Other has no K32V35.TXT, so the
    // second folder is reported. Its FileName stays empty until uninstall.exe exists there too.
    WriteRegString(hkCurrentUser, kLibrarySettingsKey, "Search Path", "C:\\Other;C:\\Kelvane\\Lib");
    M.Write("drive_c/Kelvane/Lib/K32V35.TXT", "");
    EXPECT_EQ(FindUninstallerSource().IncludeFromDir, "C:\\Kelvane\\Lib");
    EXPECT_EQ(FindUninstallerSource().FileName, "");
    M.Write("drive_c/Kelvane/Lib/uninstall.exe", "MZ");
    EXPECT_EQ(FindUninstallerSource().FileName, "uninstall.exe");

    TComponent designer(nullptr);
    designer.SetDesigning(true);
    // Only a component whose owner is designing takes its DestName from the found source; one
    // without an owner keeps an empty DestName.
    auto* atDesign = new TUninstallEXE(&designer);
    EXPECT_EQ(atDesign->DestName(), "uninstall.exe");
    // At run time the definition supplies the values.
    TUninstallEXE atRun(nullptr);
    EXPECT_EQ(atRun.DestName(), "");
}
