// The standard wizard pages, the copy-progress form and the change-disk prompt, driven
// through their managers with the script backend.
#include <gtest/gtest.h>

#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TCopyFileForm.h"
#include "dialogs/TSelectFolderForm.h"
#include "dialogs/cmp_TDialogManager.h"
#include "forms/ComCtrls.h"
#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "localisation/cmp_TTranslateControls.h"
#include "objects/TCustomInstallFile.h"
#include "platform/Processes.h"
#include "paths/TPathSpecifier.h"
#include "paths/routines_ExpandPaths.h"
#include "platform/Files.h"
#include "runtime/Streaming.h"
#include "shell/TProgramManager.h"
#include "shell/TShellLinkGroup.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// Class names looked up with GetClass and registered as install forms on every Machine call.
const char* const kPages[] = {"TLicenseForm", "TWelcomeForm", "TBadInstallForm", "TGoodInstallForm",
                              "TSelectFolderForm", "TRebootForm"};

// Fixture that gives each test a fresh Application, a temporary machine of a preset and a script
// backend, then loads a driver form with one dialog manager of each type.
class StandardPages : public ::testing::Test {
protected:
    std::unique_ptr<kv::test::TempMachine> M;
    TScriptBackend* Backend = nullptr;
    TCustomForm* Form = nullptr;
    TCustomInstall* Install = nullptr;

    // Every test starts on the NT4 preset; ProgramFolderCases switches presets per row by calling
    // Machine again.
    void SetUp() override { Machine("NT4"); }
    // The registries are cleared before Application is recreated, so no page class registered in
    // one test is still registered in the next.
    void TearDown() override {
        ClearFormRegistries();
        RecreateApplication();
    }
    // Order matters: the command line, registries and Application are reset first, then the
    // machine is replaced, then the backend goes into the new Application before the pages are
    // registered, so forms created later draw through this backend.
    void Machine(const std::string& preset) {
        SetCommandLine(std::vector<std::string>{});  // the driver reads no switches of the test's own
        ClearFormRegistries();
        RecreateApplication();
        // Releasing the old machine before making the new one means two temporary machines never
        // exist at once.
        M.reset();
        M = std::make_unique<kv::test::TempMachine>(preset);
        auto b = std::make_unique<TScriptBackend>();
        // Only a raw pointer is kept; ownership moves to Application on the next line, so Backend
        // is valid only while that Application lives.
        Backend = b.get();
        Application->SetBackend(std::move(b));
        for (const char* name : kPages) RegisterInstallForm(GetClass(name));
        RegisterDuringCopyForm(GetClass("TCopyFileForm"));
        RegisterChangeDiskForm(GetClass("TChangeDiskForm"));
    }
    // The driver, one manager of every type and Body.
    void Load(const std::string& body = "") {
        std::string managers;
        // type + 2 drops the "dm" prefix, so dmChangeDisk becomes an object named ChangeDisk with
        // ManagerType = dmChangeDisk, its Container set to Install1.
        for (const char* type : {"dmBeforeInstall", "dmAfterGoodInstall", "dmAfterBadInstall", "dmDuringCopyFiles",
                                 "dmChangeDisk", "dmReboot"})
            managers += std::string("  object ") + (type + 2) + ": TDialogManager\n    Container = Install1\n" +
                        "    ManagerType = " + type + "\n  end\n";
        // Body is appended inside Form1 after the managers, so extra objects such as a main link
        // group or an install file sit beside Install1 and can name it as Container.
        Form = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            ReadComponentText("object Form1: TForm\n  object Install1: TInstall\n  end\n" + managers + body + "end\n",
                              {}, f);
        });
        // Taken from CurrentInstall once the form text has been read.
        Install = CurrentInstall();
    }
    TDialogManager* Manager(TManagerType type) { return FindDialogManager(type); }
    // Component text of a main link group under Install1; the folder page reads and writes its
    // DestDir.
    static std::string Group(const std::string& destDir) {
        return "  object MainLinkGroup1: TMainLinkGroup\n    Container = Install1\n    DestDir = '" + destDir + "'\n  end\n";
    }
    bool Has(const std::string& part) const { return Backend->Transcript().find(part) != std::string::npos; }
    // Runs fn and renders an Exception as "ClassName: Message", or "no exception" when none is
    // thrown, so a sequence's outcome is compared as one string; other exception types are not
    // caught.
    static std::string MessageOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Exception& e) {
            return std::string(e.ClassName()) + ": " + e.Message();
        }
        return "no exception";
    }
};

// Every page as designed: its caption, its manager and order, and the ids of its texts.
TEST_F(StandardPages, PagesAreBuiltAsDesigned) {
    // The main link group is loaded so that the folder page has a group to show and does not skip
    // itself.
    Load(Group("\\Tool"));
    // One row per page; Glids lists the positive GLIDs of the page's translate labels and bit
    // buttons.
    struct Row {
        const char* Class;
        const char* Caption;
        TManagerType Type;
        int32_t Order;
        std::vector<int32_t> Glids;
    } rows[] = {
        {"TWelcomeForm", "Welcome", dmBeforeInstall, 5, {10, 11, 12, 4, 5, 6}},
        {"TLicenseForm", "Software license agreement", dmBeforeInstall, 20, {2, 3, 4, 5, 6}},
        {"TSelectFolderForm", "Select folder in start menu", dmBeforeInstall, 60, {41, 42, 43, 4, 5, 6}},
        {"TGoodInstallForm", "Setup complete", dmAfterGoodInstall, 10, {38, 4, 5, 72}},
        {"TBadInstallForm", "Setup incomplete", dmAfterBadInstall, 10, {60, 4, 5, 72}},
        {"TRebootForm", "Reboot windows", dmReboot, 10, {52, 4, 5, 72}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Class);
        // Each page is created straight from its class, not through a manager, and freed at the
        // end of its iteration.
        std::unique_ptr<TBaseInstallForm> page(static_cast<TBaseInstallForm*>(GetClass(r.Class)->Create(Application)));
        EXPECT_EQ(page->Caption(), r.Caption);
        EXPECT_EQ(page->DM(), Manager(r.Type));
        EXPECT_EQ(page->Order(), r.Order);
        EXPECT_FALSE(page->SkipPage());
        std::vector<int32_t> glids;
        for (int i = 0; i < page->ComponentCount(); ++i) {
            TComponent* c = page->Components(i);
            if (auto* l = dynamic_cast<TTranslateLabel*>(c); l && l->GLID() > 0) glids.push_back(l->GLID());
            if (auto* b = dynamic_cast<TTranslateBitBtn*>(c); b && b->GLID() > 0) glids.push_back(b->GLID());
        }
        // Both lists are sorted before comparing, so only which ids occur and how often matters,
        // not the order of the components.
        std::sort(glids.begin(), glids.end());
        std::vector<int32_t> expected = r.Glids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(glids, expected);
        // The theme picture comes from the driver.
        auto* theme = static_cast<TImage*>(page->FindComponent("ThemeBitmap"));
        // Only the widths are compared, as a check that the theme picture is the driver's
        // DialogThemeBitmap.
        EXPECT_EQ(theme->GetPicture().Width(), Install->DialogThemeBitmap()->Width());
        // Pages without a CancelBtn bit button skip the glyph check.
        if (auto* cancel = dynamic_cast<TBitBtn*>(page->FindComponent("CancelBtn"))) {
            EXPECT_FALSE(cancel->GetGlyph().Empty());
        }
    }
}

TEST_F(StandardPages, WelcomeLicenceAndFolderInOrder) {
    Load(Group("\\Tool"));
    // Next to the licence, Previous back to welcome, then Next three times: licence, folder, and
    // past the last page.
    Backend->SetScript("Next >\n< Previous\nNext >\nNext >\nNext >\n");
    Manager(dmBeforeInstall)->ShowDialogs();
    const std::string& t = Backend->Transcript();
    const size_t welcome = t.find("This program will install the software on your computer.");
    const size_t licence = t.find("Please read the following License Agreement.");
    const size_t folder = t.find("Setup will add program icons");
    ASSERT_NE(welcome, std::string::npos) << t;
    ASSERT_NE(licence, std::string::npos) << t;
    ASSERT_NE(folder, std::string::npos) << t;
    // First occurrences are compared, which still gives the order although welcome and licence are
    // shown twice.
    EXPECT_LT(welcome, licence);
    EXPECT_LT(licence, folder);
    // The first page has no Back; the licence is the product's own text.
    EXPECT_TRUE(Has("    [Next >]* [Cancel]\n")) << t;
    EXPECT_TRUE(Has("    [< Previous] [Next >] [Cancel]\n")) << t;
    EXPECT_TRUE(Has("KELVANE SAMPLE 2.0 - END USER LICENSE AGREEMENT")) << t;
}

// The reboot page opens on Yes for a run that needs a reboot; each choice is written
// into the driver at once.
TEST_F(StandardPages, RebootChoiceIsTheDriversReboot) {
    Load();
    // Reboot set before showing is what makes the page open on Yes.
    Install->Reboot = true;
    Backend->SetScript("choose No, I would not like to reboot windows\nFinish\n");
    Manager(dmReboot)->ShowDialogs();
    EXPECT_FALSE(Install->Reboot);
    EXPECT_TRUE(Has("      (*) Yes, I would like to reboot windows\n      ( ) No, I would not like to reboot windows\n"))
        << Backend->Transcript();
    EXPECT_TRUE(Has("    [Finish]*\n")) << Backend->Transcript();
    Install->Reboot = true;
    // No then Yes: each choice is written at once, so the last one, Yes, leaves Reboot true.
    Backend->SetScript("choose No, I would not like to reboot windows\nchoose Yes, I would like to reboot windows\n");
    Manager(dmReboot)->ShowDialogs();  // ends by the default answer, Finish
    EXPECT_TRUE(Install->Reboot);
}

// Good install alone: Finish only, and it ends the sequence normally.
TEST_F(StandardPages, FinishAloneEndsTheAfterInstallPages) {
    Load();
    for (TManagerType type : {dmAfterGoodInstall, dmAfterBadInstall}) {
        // An empty script gives each after-install page no answer, so it ends on its default,
        // Finish.
        Backend->SetScript("");
        EXPECT_EQ(MessageOf([&] { Manager(type)->ShowDialogs(); }), "no exception");
    }
    const std::string& t = Backend->Transcript();
    EXPECT_TRUE(Has("The software has been properly installed.")) << t;
    EXPECT_TRUE(Has("This software has not been properly installed")) << t;
    EXPECT_EQ(t.find("Next >"), std::string::npos) << t;
    EXPECT_EQ(t.find("Previous"), std::string::npos) << t;
    EXPECT_TRUE(Has("    -> Finish\n")) << t;
}

// The program folder: what the edit shows and what the group gets.
TEST_F(StandardPages, ProgramFolderCases) {
    // Edit is what FolderEdit shows after UpdatePage and any typing; Result is the group's DestDir
    // at that point, which the page keeps in step with the edit.
    struct Row {
        const char* Preset;
        const char* DestDir;
        std::vector<std::string> Existing;  // folders made below Programs, or Program Manager groups
        const char* Typed;                  // nullptr: nothing typed
        const char* Edit;
        const char* Result;
        std::vector<std::string> Listed;  // the list box, sorted
    } rows[] = {
        {"NT4", "\\Tools", {}, nullptr, "Tools", "\\Tools", {"StartUp"}},
        {"NT4", "\\", {"Games", "Accessories"}, nullptr, "Accessories", "\\Accessories", {"Accessories", "Games", "StartUp"}},
        {"Win95", "\\Kelvane\\Sample", {"Games"}, nullptr, "Sample", "\\Sample", {"Games", "StartUp"}},
        {"NT4", "\\Tools", {"Games"}, "", "", "\\", {"Games", "StartUp"}},
        {"NT4", "\\Tools", {}, "My Tools", "My Tools", "\\My Tools", {"StartUp"}},
        {"NT351", "\\", {"Main", "Accessories", "Games"}, nullptr, "Accessories", "\\Accessories",
         {"Accessories", "Games", "Main"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.Preset) + " " + r.DestDir);
        Machine(r.Preset);
        Load(Group(r.DestDir));
        // The NT351 preset keeps start-menu folders as Program Manager groups; the others keep
        // them as folders below the Programs folder, which is why StartUp is listed on those
        // presets but not on NT351.
        if (std::string(r.Preset) == "NT351") {
            for (const std::string& g : r.Existing) ProgramManager().CreateGroup(g);
        } else {
            std::string programs;
            GetProgramsFolder(programs);
            for (const std::string& f : r.Existing) ForceDirectories(programs + "\\" + f);
        }
        TMainLinkGroup* group = MainLinkGroup();
        ASSERT_NE(group, nullptr);
        // Created raw and deleted at the end of each row, before Machine recreates Application for
        // the next preset.
        auto* page = static_cast<TSelectFolderForm*>(GetClass("TSelectFolderForm")->Create(Application));
        // UpdatePage fills the edit and the list from the group and the machine; the checks below
        // read them only after it.
        page->UpdatePage();
        auto* edit = static_cast<TEdit*>(page->FindComponent("FolderEdit"));
        auto* list = static_cast<TListBox*>(page->FindComponent("FolderListBox"));
        if (r.Typed) edit->SetText(r.Typed);
        EXPECT_EQ(edit->Text(), r.Edit);
        EXPECT_EQ(group->DestDir(), r.Result);
        EXPECT_TRUE(IsSpecifierOf(group->DestDirType(), "TpsProgramMenu"));
        std::vector<std::string> listed;
        for (int i = 0; i < list->GetItems().Count(); ++i) listed.push_back(list->GetItems()[i]);
        EXPECT_EQ(listed, r.Listed);
        // A click on an item takes it into the edit.
        if (list->GetItems().Count() > 0) {
            // Picking the last listed item writes it into DestDir with a leading backslash:
            // StartUp in the first row gives "\StartUp".
            list->Pick(list->GetItems()[list->GetItems().Count() - 1]);
            EXPECT_EQ(group->DestDir(), "\\" + list->GetItems()[list->GetItems().Count() - 1]);
        }
        delete page;
    }
}

TEST_F(StandardPages, NoMainLinkGroupNoFolderPage) {
    Load();
    std::unique_ptr<TBaseInstallForm> page(
        static_cast<TBaseInstallForm*>(GetClass("TSelectFolderForm")->Create(Application)));
    // Without a main link group the folder page skips itself, so the two Next answers cover
    // welcome and licence and end the sequence.
    EXPECT_TRUE(page->SkipPage());
    Backend->SetScript("Next >\nNext >\n");
    Manager(dmBeforeInstall)->ShowDialogs();
    EXPECT_FALSE(Has("Setup will add program icons")) << Backend->Transcript();
}

// A refused cancel leaves the page; an allowed one ends the sequence as a user abort.
TEST_F(StandardPages, CancelAsksTheDriver) {
    Load();
    bool allow = false;
    // The handler decides each cancel: quit takes the current value of allow, so a refused cancel
    // leaves the user on the page.
    Install->OnUserAbort = [&](TCustomInstall*, bool& quit) { quit = allow; };
    // Cancel refused on welcome, Next to the licence, Cancel refused again, Next past the last
    // page with the folder page skipped.
    Backend->SetScript("Cancel\nNext >\nCancel\nNext >\n");
    EXPECT_EQ(MessageOf([&] { Manager(dmBeforeInstall)->ShowDialogs(); }), "no exception");
    EXPECT_TRUE(Has("Please read the following License Agreement.")) << Backend->Transcript();
    allow = true;
    // With allow true, Cancel on the licence page ends ShowDialogs with EAIUserAbort instead of
    // returning to the page.
    Backend->SetScript("Next >\nCancel\n");
    EXPECT_EQ(MessageOf([&] { Manager(dmBeforeInstall)->ShowDialogs(); }),
              "EAIUserAbort: Installation aborted by the user");
}

// Fixture for the change-disk prompt, which is reached by an ncNewDisk notification to the
// driver's helpers rather than by a manager's ShowDialogs.
class ChangeDisk : public StandardPages {
protected:
    // Loads a driver with one install file and sends ncNewDisk with that file and Disk as
    // parameters; the prompt writes its answer back into Disk, so callers read Disk.Path
    // afterwards.
    void Prompt(TDiskParameter& disk, const std::string& script) {
        Load("  object File1: TInstallFile\n    Container = Install1\n  end\n");
        auto* file = static_cast<TCustomInstallFile*>(Form->FindComponent("File1"));
        TParameterList list(file, &disk);
        Backend->SetScript(script);
        Install->NotifyHelpers(Install, ncNewDisk, &list);
    }
};

// Disk 3 from A:\: the prompt names the disk and the path; Browse cancelled keeps it.
TEST_F(ChangeDisk, PromptShowsTheDiskAndKeepsThePathWhenBrowseIsCancelled) {
    TDiskParameter disk;
    disk.NewDisk = 3;
    disk.Path = "A:\\";
    // Browse opens the folder browser, Cancel closes it without a change, and Proceed accepts the
    // prompt with the path unchanged.
    Prompt(disk, "Browse...\nCancel\nProceed\n");
    EXPECT_EQ(disk.Path, "A:\\");
    EXPECT_TRUE(Has("    Please insert disk number 3\n")) << Backend->Transcript();
    EXPECT_TRUE(Has("    PathEdit: [A:\\]\n")) << Backend->Transcript();
    EXPECT_TRUE(Has("[form] ChangeDiskForm \"Setup needs the next disk\"")) << Backend->Transcript();
    EXPECT_TRUE(Has("    (picture 57x113)\n")) << Backend->Transcript();
    // The browser offers neither a new-folder button nor a path edit.
    EXPECT_TRUE(Has("    [OK]* [Cancel]\n")) << Backend->Transcript();
    EXPECT_FALSE(Has("Path: [")) << Backend->Transcript();
}

TEST_F(ChangeDisk, BrowseTakesTheChosenFolder) {
    // Writing a file under C:\DISKS\DISK2 on the machine gives the browser that folder to pick.
    M->Write("drive_c/DISKS/DISK2/files.2", "x");
    TDiskParameter disk;
    disk.NewDisk = 2;
    disk.Path = "C:\\DISKS";
    Prompt(disk, "Browse...\npick DISK2\nOK\nProceed\n");
    EXPECT_EQ(disk.Path, "C:\\DISKS\\DISK2");
    EXPECT_TRUE(Has("    PathEdit: [C:\\DISKS\\DISK2]\n")) << Backend->Transcript();
}

TEST_F(ChangeDisk, CancelAllowedEndsTheRunRefusedKeepsThePrompt) {
    TDiskParameter disk;
    disk.NewDisk = 2;
    disk.Path = "A:\\";
    Load("  object File1: TInstallFile\n    Container = Install1\n  end\n");
    bool allow = false;
    Install->OnUserAbort = [&](TCustomInstall*, bool& quit) { quit = allow; };
    auto* file = static_cast<TCustomInstallFile*>(Form->FindComponent("File1"));
    TParameterList list(file, &disk);
    // A refused cancel keeps the prompt open until Proceed, and the call returns normally.
    Backend->SetScript("Cancel\nProceed\n");
    EXPECT_EQ(MessageOf([&] { Install->NotifyHelpers(Install, ncNewDisk, &list); }), "no exception");
    allow = true;
    // With allow true, a single Cancel ends the notification with EAIUserAbort.
    Backend->SetScript("Cancel\n");
    EXPECT_EQ(MessageOf([&] { Install->NotifyHelpers(Install, ncNewDisk, &list); }),
              "EAIUserAbort: Installation aborted by the user");
}

// File status: both bars and the name; download status: the transfer picture and the
// file bar, the total bar kept.
TEST_F(StandardPages, CopyFormFollowsTheStatus) {
    Load();
    TFileStatusParameter status;
    status.FileName = "sample.exe";
    status.FilePercentDone = 40;
    status.TotalPercentDone = 20;
    // The first file status opens one copy form on the dmDuringCopyFiles manager, with the file
    // and total percentages on the two bars.
    Install->NotifyHelpers(Install, ncFileStatus, &status);
    TDialogManager* m = Manager(dmDuringCopyFiles);
    ASSERT_EQ(m->DuringCopyForms().Count(), 1);
    TBaseDuringCopyForm* form = m->DuringCopyForms()[0];
    auto bar = [&](const char* name) { return static_cast<TProgressBar*>(form->FindComponent(name))->Position(); };
    auto* transfer = static_cast<TImage*>(form->FindComponent("TransferBitmap"));
    auto* name = static_cast<TLabel*>(form->FindComponent("lblCopyingFile"));
    EXPECT_EQ(form->Caption(), "Copying installation files");
    // Position and client size are fixed by the form's design, not taken from the status.
    EXPECT_EQ(form->Left(), 90);
    EXPECT_EQ(form->Top(), 98);
    EXPECT_EQ(form->ClientWidth(), 466);
    EXPECT_EQ(form->ClientHeight(), 119);
    for (const char* image : {"UnZipImage", "TransferBitmap"}) {
        const TPicture& picture = static_cast<TImage*>(form->FindComponent(image))->GetPicture();
        EXPECT_EQ(picture.Width(), 37) << image;
        EXPECT_EQ(picture.Height(), 36) << image;
    }
    EXPECT_FALSE(static_cast<TBitBtn*>(form->FindComponent("CancelBtn"))->GetGlyph().Empty());
    EXPECT_EQ(bar("ProgressBar1"), 40);
    EXPECT_EQ(bar("ProgressBar2"), 20);
    EXPECT_EQ(name->Caption(), "sample.exe");
    // The transfer picture stays hidden while plain file statuses arrive.
    EXPECT_FALSE(transfer->Visible());
    TDownloadStatusParameter download;
    download.FileName = "docs.1";
    download.PercentDone = 75;
    // A download status moves only the file bar to PercentDone, shows the transfer picture and
    // names the file; the total bar keeps its 20.
    Install->NotifyHelpers(Install, ncDownloadStatus, &download);
    EXPECT_TRUE(transfer->Visible());
    EXPECT_EQ(bar("ProgressBar1"), 75);
    EXPECT_EQ(bar("ProgressBar2"), 20);
    EXPECT_EQ(name->Caption(), "docs.1");
    // Closed by -996; the next status opens a second form beside the first.
    Install->NotifyHelpers(Install, ncOperationDone, nullptr);
    Install->NotifyHelpers(Install, ncFileStatus, &status);
    // The closed form leaves the manager's list, so after the new status it again holds one form,
    // and that one is new.
    ASSERT_EQ(m->DuringCopyForms().Count(), 1);
    EXPECT_NE(m->DuringCopyForms()[0], form);
    EXPECT_FALSE(form->Visible());
}

}  // namespace
