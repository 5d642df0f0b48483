// A driver, a file group and install files on a fresh machine: the files are built into
// the driver's archive C:\SRC\files.1 and installed below C:\App.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/TCustomInstallFile.h"
#include "paths/TPathSpecifier.h"
#include "tests/platform/TempMachine.h"

namespace kv::test {

// Serves both as a file container and as the install driver, answering the driver queries with
// fixed values: product "Tool", source directory from Source, no self-extract name, traditional
// distribution, never running. Unfinished files and reboot requests are only recorded, in
// Unfinished and RebootRequested, so tests can check them after an install.
class TPipelineDriver : public TFileContainer, public IInstallDriver {
    KV_CLASS(TPipelineDriver, TFileContainer)
public:
    explicit TPipelineDriver(TComponent* owner) : TFileContainer(owner) { SetCurrentInstallDriver(this); }
    ~TPipelineDriver() override {
        // Clears the current driver only if it is still this one, so destroying an older driver
        // cannot unregister a newer driver made by a later Start.
        if (CurrentInstallDriver() == this) SetCurrentInstallDriver(nullptr);
    }
    TFileContainer* DriverContainer() override { return this; }
    std::string DriverProductName() const override { return "Tool"; }
    const std::string& SourceDir() const override { return Source; }
    bool SelfExtractName(std::string&) const override { return false; }
    TDistributeType DriverDistributeType() const override { return dtTraditional; }
    bool DriverRunning() const override { return false; }
    void DriverAddUnfinished(const std::string& name, int32_t code) override {
        // Each unfinished file is kept as one "name;code" string.
        Unfinished.push_back(name + ";" + std::to_string(code));
    }
    void DriverRequestReboot() override { RebootRequested = true; }

    std::string Source = "C:\\SRC";
    std::vector<std::string> Unfinished;
    bool RebootRequested = false;
};

class TPipelineOwner : public TComponent {
    KV_CLASS(TPipelineOwner, TComponent)
public:
    using TComponent::TComponent;
};

// Only exceptions derived from Exception are caught and turned into their message; any other
// exception passes through to the test.
inline std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no exception";
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override { Start("NT4"); }
    void TearDown() override {
        // The components go first, then the shared engine forgets its archive, so the next test
        // starts without it.
        Owner.reset();
        SharedArchiveEngine().SetCompressedFile("");
    }
    // A fresh machine of the given Windows version, with the driver and a group on it.
    void Start(const std::string& preset) {
        // The old components are freed before the machine they were built on is replaced.
        Owner.reset();
        M = std::make_unique<TempMachine>(preset);
        // The process-wide engine must not keep the table of an archive of an earlier machine.
        SharedArchiveEngine().SetCompressedFile("");
        SharedArchiveEngine().SetAbort(false);
        Owner = std::make_unique<TPipelineOwner>(nullptr);
        StandardPathSpecList().CreateMissingStandard(nullptr, Owner.get(), false);
        Driver = Create<TPipelineDriver>(Owner.get());
        Driver->SetName("Driver");
        Driver->SetArchiveFile("C:\\SRC\\files.1");
        Driver->SetDestDir("C:\\App");
        Group = Create<TInstallFileGroup>(Owner.get());
        Group->SetName("Group1");
        // The group sits inside the driver with DestDir "\Group", so its files are installed below
        // C:\App\Group while the driver's own files land in C:\App.
        Group->SetContainer(Driver);
        Group->SetDestDir("\\Group");
    }
    // An install file in Container whose source C:\SRC\<Name> holds Content.
    TInstallFile* File(TFileContainer* container, const std::string& name, const std::string& content) {
        // A path below drive_c on the machine appears as C: to the code under test, so this file
        // is the source C:\SRC\<name>.
        M->Write("drive_c/SRC/" + name, content);
        return AddFile(container, name);
    }
    TInstallFile* AddFile(TFileContainer* container, const std::string& name) {
        auto* file = Create<TInstallFile>(Owner.get(), container, "C:\\SRC\\" + name);
        // Component names run F1, F2, ... for the life of the fixture; FCount is not reset by
        // Start, so names stay unique across restarts.
        std::string component = "F" + std::to_string(++FCount);
        file->SetName(component);
        return file;
    }
    void Build() {
        // Builds the driver's archive C:\SRC\files.1 with net files forced local, then clears the
        // shared engine's archive as Start does.
        Driver->Compress(CompressOptionBit(coForceNetFilesLocal));
        SharedArchiveEngine().SetCompressedFile("");
    }
    void Install() { Driver->Process(); }

    std::unique_ptr<TempMachine> M;
    std::unique_ptr<TPipelineOwner> Owner;
    TPipelineDriver* Driver = nullptr;
    TInstallFileGroup* Group = nullptr;

private:
    int FCount = 0;
};

}  // namespace kv::test
