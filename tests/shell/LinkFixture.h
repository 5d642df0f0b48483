// A form with an install driver for the product "Tool" below C:\Program Files\Tool, its
// files and a main link group, on a fresh machine of the version a test asks for.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "forms/Forms.h"
#include "objects/TCustomInstallFile.h"
#include "paths/routines_ExpandPaths.h"
#include "platform/Paths.h"
#include "shell/TInstallShellLink.h"
#include "shell/TShellLinkGroup.h"
#include "tests/platform/TempMachine.h"
#include "tests/support/Run.h"

namespace kv::shelltest {

class TLinkDriver : public TFileContainer, public IInstallDriver {
    KV_CLASS(TLinkDriver, TFileContainer)
public:
    explicit TLinkDriver(TComponent* owner) : TFileContainer(owner) { SetCurrentInstallDriver(this); }
    ~TLinkDriver() override {
        if (CurrentInstallDriver() == this) SetCurrentInstallDriver(nullptr);
    }
    TFileContainer* DriverContainer() override { return this; }
    std::string DriverProductName() const override { return "Tool"; }
    const std::string& SourceDir() const override { return Source; }
    bool SelfExtractName(std::string&) const override { return false; }
    TDistributeType DriverDistributeType() const override { return dtTraditional; }
    bool DriverRunning() const override { return false; }
    void DriverAddUnfinished(const std::string&, int32_t) override {}
    void DriverRequestReboot() override {}
    std::string Source = "C:\\SRC";
};

inline std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "no exception";
}

inline bool HaveLnkinfo() { return kvtest::RunCommand("command -v lnkinfo").Status == 0; }

// lnkinfo's report of a host file.
inline std::string Lnkinfo(const std::string& host) {
    kvtest::TRunResult r = kvtest::RunCommand("lnkinfo " + kvtest::Quote(host));
    EXPECT_EQ(r.Status, 0) << r.Output;
    return r.Output;
}

// The value lnkinfo prints after "Label" (up to the end of that line).
inline std::string LnkField(const std::string& report, const std::string& label) {
    size_t at = report.find("\t" + label);
    if (at == std::string::npos) return "<no " + label + ">";
    size_t colon = report.find(':', at);
    size_t end = report.find('\n', colon);
    return Trim(report.substr(colon + 1, end - colon - 1));
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { Start("NT4"); }
    void TearDown() override {
        Form.reset();
        M.reset();
    }
    // A fresh machine and form; the driver installs into C:\Program Files\Tool.
    void Start(const std::string& version) {
        Form.reset();
        M = std::make_unique<kv::test::TempMachine>(version);
        Form = std::make_unique<TForm>(nullptr);
        Driver = Make<TLinkDriver>("Install1");
        Driver->SetDestDirType(PathSpec("psProgramFiles"));
        Driver->SetDestDir("\\Tool");
    }
    template <class T>
    T* Make(const std::string& name) {
        T* obj = Create<T>(Form.get());
        obj->SetName(name);
        return obj;
    }
    TCustomPathSpecifier* PathSpec(const std::string& name) {
        return dynamic_cast<TCustomPathSpecifier*>(Form->FindComponent(name));
    }
    // An install file of the driver, as if this run had installed it.
    TCustomInstallFile* File(const std::string& name, const std::string& destName, bool installed = true) {
        auto* f = Make<TInstallFile>(name);
        f->SetFileName(destName);  // the name in the archive, and at the destination
        f->SetContainer(Driver);
        f->Processed = installed;
        return f;
    }
    TMainLinkGroup* Group() {
        // As a definition gives them: a container resets the folder.
        auto* g = Make<TMainLinkGroup>("MainLinkGroup1");
        g->SetContainer(Driver);
        g->SetDestDir("\\Tool");
        return g;
    }
    TInstallMainLink* Link(const std::string& name, TInstallContainer* target) {
        auto* l = Make<TInstallMainLink>(name);
        if (target) l->SetObjectLink(target);
        return l;
    }
    static std::string Programs() {
        std::string p;
        GetProgramsFolder(p);
        return p;
    }
    std::string Host(const std::string& winPath) const { return HostPath(winPath); }

    std::unique_ptr<kv::test::TempMachine> M;
    std::unique_ptr<TForm> Form;
    TLinkDriver* Driver = nullptr;
};

}  // namespace kv::shelltest
