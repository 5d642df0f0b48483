// A machine with drives C (2,000,000,000 bytes), D (3 GiB), F (500 bytes) and a driver with file
// groups: Docs (with Samples nested in it) on C below the product folder, Extras on D.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TFileGroupSelectForm.h"
#include "dialogs/TSetupTypeForm.h"
#include "dialogs/cmp_TDialogManager.h"
#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "objects/TCustomInstallFile.h"
#include "platform/Processes.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

namespace kv::test {

// Fixture for dialog page tests on a temporary machine with the script backend. Load builds the
// driver and the file groups described above and returns the driver.
class ComponentPage : public ::testing::Test {
protected:
    TempMachine M;
    TScriptBackend* Backend = nullptr;
    TCustomForm* Form = nullptr;

    // Rewrites the machine's drive list before anything reads it. The C line of machine.ini in
    // M.Dir is replaced by three fixed drives with sizes, and the file is written into
    // M.Root/drives next to the drive folders. UseMachine then points the platform there.
    void SetUp() override {
        // The machine's drives, replaced before first use.
        std::ifstream in(M.Dir + "/machine.ini", std::ios::binary);
        std::string ini((std::istreambuf_iterator<char>(in)), {});
        const std::string from = "C=fixed,drive_c\r\n";
        // The third field is the drive's size in bytes: 3221225472 is 3 × 1024³, the 3 GiB of D.
        ini.replace(ini.find(from), from.size(), "C=fixed,drive_c,2000000000\r\nD=fixed,drive_d,3221225472\r\nF=fixed,drive_f,500\r\n");
        const std::string dir = M.Root + "/drives";
        std::filesystem::create_directories(dir + "/drive_d");
        std::filesystem::create_directories(dir + "/drive_f");
        std::filesystem::create_directories(dir + "/drive_a");
        std::filesystem::create_directories(dir + "/drive_c");
        std::ofstream(dir + "/machine.ini", std::ios::binary) << ini;
        UseMachine(dir);
        // The driver reads the command line; the test runner's own switches are not its.
        SetCommandLine(std::vector<std::string>{});
        // SetCommandLine comes before RecreateApplication, so the rebuilt application starts with
        // the empty command line.
        RecreateApplication();
        // The raw pointer is taken before ownership moves to Application, and it stays valid until
        // TearDown recreates the application.
        auto b = std::make_unique<TScriptBackend>();
        Backend = b.get();
        Application->SetBackend(std::move(b));
        ClearFormRegistries();
    }
    void TearDown() override {
        ClearFormRegistries();
        RecreateApplication();
    }

    // Builds component text for a file group inside Container, with its DestDir set to the group
    // name below the container's folder. Extra is inserted as further property lines before the
    // group's end.
    static std::string Group(const std::string& name, const std::string& container, const std::string& groupName,
                             const std::string& extra = "") {
        return "  object " + name + ": TInstallFileGroup\n    Container = " + container + "\n    GroupName = '" +
               groupName + "'\n    DestDirType = psContainerDestDir\n    DestDir = '\\" + groupName + "'\n" + extra +
               "  end\n";
    }
    static std::string File(const std::string& name, const std::string& container) {
        return "  object " + name + ": TInstallFile\n    Container = " + container +
               "\n    DestDirType = psContainerDestDir\n    FileName = '" + name + ".dat'\n  end\n";
    }
    // Main 2000 bytes in C:\App; Docs 1000 (Samples 300 below it); Extras 500 in d:\extras.
    TCustomInstall* Load(const std::string& installExtra = "", const std::string& docsExtra = "",
                         const std::string& extrasExtra = "") {
        // Samples is contained in Docs, so it nests one level deeper. Each group gets one file
        // named after it.
        const std::string body =
            "  object Install1: TInstall\n    GroupName = 'Main'\n" + installExtra + "  end\n" +
            "  object Before1: TDialogManager\n    Container = Install1\n  end\n" + File("MainFile", "Install1") +
            Group("Docs", "Install1", "Docs", docsExtra) + File("DocsFile", "Docs") +
            Group("Samples", "Docs", "Samples") + File("SamplesFile", "Samples") +
            Group("Extras", "Install1", "Extras", extrasExtra) + File("ExtrasFile", "Extras");
        Form = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            ReadComponentText("object Form1: TForm\n" + body + "end\n", {}, f);
        });
        TCustomInstall* install = CurrentInstall();
        // The driver's folder specifier is cleared and its DestDir set to C:\App. Extras gets
        // d:\extras the same way, which puts it on drive D.
        install->SetDestDirType(nullptr);
        install->SetDestDir("C:\\App");
        Obj<TFileContainer>("Extras")->SetDestDirType(nullptr);
        Obj<TFileContainer>("Extras")->SetDestDir("d:\\extras");
        const std::pair<const char*, int32_t> sizes[] = {
            {"MainFile", 2000}, {"DocsFile", 1000}, {"SamplesFile", 300}, {"ExtrasFile", 500}};
        // Sizes are set after reading because the component text gives none. Each name must exist
        // on the form, since Obj's cast does not check it.
        for (const auto& [name, size] : sizes) Obj<TCustomInstallFile>(name)->FileSize = size;
        return install;
    }
    template <class T>
    T* Obj(const std::string& name) const {
        return static_cast<T*>(Form->FindComponent(name));
    }
    std::string Transcript() const { return Backend->Transcript(); }
};

}  // namespace kv::test
