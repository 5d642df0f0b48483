/*
 * Exercises the dialog framework on the script backend, whose queued answers press buttons by
 * their caption. Install forms registered for a manager type run in a container in their Order,
 * and wizard pages skip themselves. During-copy and change-disk forms answer the driver's
 * notifications, and quiet runs refuse anything that needs a person. The test page classes share
 * two process-wide tables: Settings, keyed by class name, gives each class its manager type, Order
 * and skip flag, and Shown collects the class name of each page as it is updated. A class's
 * setting must be stored before a page of it is built, because Build reads it; the fixture clears
 * both tables, the copy form counters and the form registries before each test.
 */
#include <gtest/gtest.h>

#include <map>

#include "dialogs/StandardDialogs.h"
#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TBaseInstallForms.h"
#include "dialogs/cmp_TDialogManager.h"
#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "objects/TCustomInstallFile.h"
#include "platform/Processes.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// How each test page class behaves: its manager type, Order and whether it skips itself.
struct TPageSetting {
    TManagerType Type = dmBeforeInstall;
    int32_t Order = 0;
    bool Skip = false;
};
// Function-local statics keep these tables for the whole process. operator[] inserts a default
// setting for a class with none, so such a page gets dmBeforeInstall, Order 0 and no skip.
std::map<std::string, TPageSetting>& Settings() {
    static std::map<std::string, TPageSetting> s;
    return s;
}
std::vector<std::string>& Shown() {
    static std::vector<std::string> v;
    return v;
}
// Runs as a page is updated, with its class name: a choice made on that page.
std::function<void(const std::string&)> OnUpdate;

// A wizard page with the navigation buttons every page has; its caption is its class name.
class TTestPage : public TBaseInstallForm {
    KV_CLASS(TTestPage, TBaseInstallForm)
public:
    explicit TTestPage(TComponent* owner) : TBaseInstallForm(owner) {}
    // The setting is read again at every call, so a Skip changed during a sequence takes effect on
    // the next move.
    bool SkipPage() const override { return Settings()[ClassType()->Name].Skip; }
    // Back is hidden on the first page. The FindComponent check leaves a page without a BackBtn
    // alone.
    void UpdatePage() override {
        Shown().push_back(ClassType()->Name);
        if (OnUpdate) OnUpdate(ClassType()->Name);
        FindComponent("BackBtn") ? static_cast<TControl*>(FindComponent("BackBtn"))->SetVisible(!IsFirstPage()) : void();
    }

protected:
    // The three click handlers are registered under the names that the page text's OnClick lines
    // use. The button captions are what the script answers press.
    void Build() {
        RegisterHandler<TObject*>("BackClick", [this](TObject*) { GoBack(); });
        RegisterHandler<TObject*>("NextClick", [this](TObject*) { GoNext(); });
        RegisterHandler<TObject*>("CancelClick", [this](TObject*) { CancelSequence(); });
        const std::string cls = ClassType()->Name;
        // The component name drops the class name's first letter, so TPageA becomes PageA; the
        // caption is the full class name.
        LoadPageText("object " + cls.substr(1) + ": " + cls + "\n  Caption = '" + cls +
                         "'\n  ClientWidth = 470\n  ClientHeight = 368\n"
                         "  object BackBtn: TButton\n    Left = 208\n    Top = 330\n    Caption = '< Previous'\n"
                         "    OnClick = BackClick\n  end\n"
                         "  object ProceedBtn: TButton\n    Left = 288\n    Top = 330\n    Caption = 'Next >'\n"
                         "    Default = True\n    OnClick = NextClick\n  end\n"
                         "  object CancelBtn: TButton\n    Left = 368\n    Top = 330\n    Caption = 'Cancel'\n"
                         "    OnClick = CancelClick\n  end\nend\n",
                     cls);
        const TPageSetting s = Settings()[cls];
        // FindDialogManager gives the first manager of that type on the form, as
        // WhichManagerShowsWhichPages checks.
        SetDM(FindDialogManager(s.Type));
        SetOrder(s.Order);
    }
};

// Each named page class calls Build from its own constructor, so the settings key and the caption
// come from that class's name.
#define TEST_PAGE(Name)                                                           \
    class Name : public TTestPage {                                               \
        KV_CLASS(Name, TTestPage)                                                 \
    public:                                                                       \
        explicit Name(TComponent* owner) : TTestPage(owner) { Build(); }          \
    };
TEST_PAGE(TPageA)
TEST_PAGE(TPageB)
TEST_PAGE(TPageC)
TEST_PAGE(TPageD)
TEST_PAGE(TPageE)

class TTestCopyForm : public TBaseDuringCopyForm {
    KV_CLASS(TTestCopyForm, TBaseDuringCopyForm)
public:
    explicit TTestCopyForm(TComponent* owner) : TBaseDuringCopyForm(owner) {
        // Made numbers the forms in creation order, CopyForm1, CopyForm2 and so on; SetUp resets
        // it.
        SetName("CopyForm" + std::to_string(++Made));
        SetDM(FindDialogManager(dmDuringCopyFiles));
    }
    void UpdateStatus(TFileStatusParameter* f, TDownloadStatusParameter* d) override {
        // Records which form got which update. When F is null the download parameter is read, so
        // one of the two must be given.
        Updates.push_back(Name() + (f ? " file " + f->FileName : " download " + d->FileName));
    }
    static inline int Made = 0;
    static inline std::vector<std::string> Updates;
};

class TTestDiskForm : public TBaseChangeDiskForm {
    KV_CLASS(TTestDiskForm, TBaseChangeDiskForm)
public:
    // Proceed ends the prompt with mrOk. Cancel goes through CancelChangeDisk, which asks the
    // driver's OnUserAbort.
    explicit TTestDiskForm(TComponent* owner) : TBaseChangeDiskForm(owner) {
        SetName("DiskForm");
        SetDM(FindDialogManager(dmChangeDisk));
        auto* ok = new TButton(this);
        ok->SetParent(this);
        ok->SetCaption("Proceed");
        ok->SetModalResult(mrOk);
        auto* cancel = new TButton(this);
        cancel->SetParent(this);
        cancel->SetCaption("Cancel");
        cancel->OnClick = [this](TObject*) { CancelChangeDisk(); };
    }
};

}  // namespace

KV_REGISTER_CLASS(TTestPage, TBaseInstallForm) {}
KV_REGISTER_CLASS(TPageA, TTestPage) {}
KV_REGISTER_CLASS(TPageB, TTestPage) {}
KV_REGISTER_CLASS(TPageC, TTestPage) {}
KV_REGISTER_CLASS(TPageD, TTestPage) {}
KV_REGISTER_CLASS(TPageE, TTestPage) {}
KV_REGISTER_CLASS(TTestCopyForm, TBaseDuringCopyForm) {}
KV_REGISTER_CLASS(TTestDiskForm, TBaseChangeDiskForm) {}

namespace {

class DialogFramework : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    TScriptBackend* Backend = nullptr;
    TCustomForm* Form = nullptr;

    // Per-test state is cleared after the new application exists: the form registries, the page
    // settings, the Shown log and the copy form counters.
    void SetUp() override {
        SetCommandLine(std::vector<std::string>{});  // the driver reads no switches of the test's own
        RecreateApplication();
        SetCommandLine(std::vector<std::string>{});  // the test program's own switches are not the driver's
        auto b = std::make_unique<TScriptBackend>();
        Backend = b.get();
        Application->SetBackend(std::move(b));
        ClearFormRegistries();
        Settings().clear();
        Shown().clear();
        TTestCopyForm::Made = 0;
        TTestCopyForm::Updates.clear();
    }
    void TearDown() override {
        ClearFormRegistries();
        RecreateApplication();
    }
    // A main form with a driver and the managers Body names.
    TCustomInstall* Load(const std::string& body) {
        Form = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            ReadComponentText("object Form1: TForm\n  object Install1: TInstall\n  end\n" + body + "end\n", {}, f);
        });
        return CurrentInstall();
    }
    TDialogManager* Manager(const std::string& name) {
        return static_cast<TDialogManager*>(Form->FindComponent(name));
    }
    static std::string ManagerText(const std::string& name, const std::string& type) {
        return "  object " + name + ": TDialogManager\n    Container = Install1\n    ManagerType = " + type + "\n  end\n";
    }
    // Stores each setting before registering its class, so a page built from the registry already
    // finds its manager type and Order.
    void RegisterPages(std::initializer_list<std::pair<const TClass*, TPageSetting>> pages) {
        for (auto& [cls, setting] : pages) {
            Settings()[cls->Name] = setting;
            RegisterInstallForm(cls);
        }
    }
    // Returns "ClassName: Message" of the Exception that Fn throws, or "no exception". Exceptions
    // of other types pass through.
    static std::string MessageOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Exception& e) {
            return std::string(e.ClassName()) + ": " + e.Message();
        }
        return "no exception";
    }
};

using S = std::vector<std::string>;

TEST_F(DialogFramework, PlaceOnScreenFigures) {
    // The machine's screen is 1024 x 768 with a caption of 18 pixels.
    struct Row {
        TKelvaneDialogPosition Position;
        int32_t LeftOffset, TopOffset, Left, Top;
    } rows[] = {
        {kdpBottomRight, 10, 20, 536, 335}, {kdpCenter, 0, 0, 273, 186},  {kdpCenter, 5, -7, 278, 179},
        {kdpTopLeft, 3, 4, 3, 4},           {kdpCenterRight, 0, 0, 546, 186}, {kdpBottomCenter, 0, 0, 273, 355},
    };
    for (const Row& r : rows) {
        // The dialog is 478 by 395. For bottom right with offsets 10 and 20, the left is 1024 −
        // 478 − 10 = 536 and the top is 768 − 395 − 18 − 20 = 335, with the caption counted off
        // the bottom. For centre, (1024 − 478) / 2 = 273 and (768 − 395) / 2 = 186 with the half
        // dropped; offsets are added afterwards, giving 278 and 179.
        TPoint at = PlaceOnScreenAt(r.Position, r.LeftOffset, r.TopOffset, 478, 395);
        EXPECT_EQ(at.X, r.Left) << r.Position;
        EXPECT_EQ(at.Y, r.Top) << r.Position;
    }
}

// Pages run in rising Order, whatever the registration order: D 0, B 5, E 20, C 50, A 60. The
// answers move D to B, B to E, back to B, then on to E, C and A. Next on A ends the sequence, so
// there are seven updates in all.
TEST_F(DialogFramework, PagesRunInOrderAndTheSequenceFinishes) {
    Load(ManagerText("Before1", "dmBeforeInstall"));
    RegisterPages({{TPageA::StaticClass(), {dmBeforeInstall, 60}},
                   {TPageB::StaticClass(), {dmBeforeInstall, 5}},
                   {TPageC::StaticClass(), {dmBeforeInstall, 50}},
                   {TPageD::StaticClass(), {dmBeforeInstall, 0}},
                   {TPageE::StaticClass(), {dmBeforeInstall, 20}}});
    Backend->SetScript("Next >\nNext >\n< Previous\nNext >\nNext >\nNext >\nNext >\n");
    Manager("Before1")->ShowDialogs();
    EXPECT_EQ(Shown(), S({"TPageD", "TPageB", "TPageE", "TPageB", "TPageE", "TPageC", "TPageA"}));
    // The manager is no longer current once the sequence ends.
    EXPECT_EQ(CurrentDialogManager(), nullptr);
    // The container and its pages are gone.
    EXPECT_EQ(Application->FindComponent("BaseFormContainer"), nullptr);
    // The container takes the current page's caption; the first page hides Back.
    const std::string& t = Backend->Transcript();
    EXPECT_NE(t.find("TPageD"), std::string::npos) << t;
    const size_t first = t.find("[Next >]");
    ASSERT_NE(first, std::string::npos);
    // Takes the transcript line that ends at the first [Next >], which belongs to the first page,
    // and checks that Previous does not appear in it.
    EXPECT_EQ(t.substr(t.rfind('\n', first), first - t.rfind('\n', first)).find("Previous"), std::string::npos) << t;
}

TEST_F(DialogFramework, SkippedPagesArePassedOverBothWays) {
    Load(ManagerText("Before1", "dmBeforeInstall"));
    RegisterPages({{TPageA::StaticClass(), {dmBeforeInstall, 0, true}},
                   {TPageB::StaticClass(), {dmBeforeInstall, 1}},
                   {TPageC::StaticClass(), {dmBeforeInstall, 2}},
                   {TPageD::StaticClass(), {dmBeforeInstall, 3}},
                   {TPageE::StaticClass(), {dmBeforeInstall, 4, true}}});
    TDialogManager* m = Manager("Before1");
    for (const char* a : {"Next >", "< Previous", "Next >", "Next >"}) Backend->AddAnswer(a);
    m->ShowDialogs();
    // A skips itself, so B is first; Next on D finds only E, which skips itself: D comes
    // to the front once more and the sequence finishes.
    EXPECT_EQ(Shown(), S({"TPageB", "TPageC", "TPageB", "TPageC", "TPageD", "TPageD"}));
    // C leaves itself out after a choice made on B: both moves pass it over.
    Shown().clear();
    // C's Skip is set while B updates, so Next on B goes straight to D, and Previous on D goes
    // back to B.
    OnUpdate = [](const std::string& page) {
        if (page == "TPageB") Settings()["TPageC"].Skip = true;
    };
    for (const char* a : {"Next >", "< Previous", "Next >", "Next >"}) Backend->AddAnswer(a);
    m->ShowDialogs();
    // OnUpdate is a global that outlives the test, so it is cleared here.
    OnUpdate = nullptr;
    EXPECT_EQ(Shown(), S({"TPageB", "TPageD", "TPageB", "TPageD", "TPageD"}));
}

TEST_F(DialogFramework, CancelAsksTheDriver) {
    TCustomInstall* install = Load(ManagerText("Before1", "dmBeforeInstall"));
    RegisterPages({{TPageA::StaticClass(), {dmBeforeInstall, 0}}, {TPageB::StaticClass(), {dmBeforeInstall, 1}}});
    int asked = 0;
    bool allow = false;
    // Each Cancel calls OnUserAbort, and quit decides whether the abort goes through.
    install->OnUserAbort = [&](TCustomInstall*, bool& quit) {
        ++asked;
        quit = allow;
    };
    // Refused: the page stays, and the sequence goes on to its end.
    for (const char* a : {"Cancel", "Next >", "Next >"}) Backend->AddAnswer(a);
    // First run: Cancel on A is refused, and the two Next answers then take A and B to the end.
    Manager("Before1")->ShowDialogs();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Shown(), S({"TPageA", "TPageB"}));
    // Allowed: the user abort leaves the manager.
    allow = true;
    Backend->AddAnswer("Next >");
    Backend->AddAnswer("Cancel");
    // Second run: Next leaves A and Cancel on B is allowed. ShowDialogs throws EAIUserAbort and
    // still clears the current manager.
    EXPECT_EQ(MessageOf([&] { Manager("Before1")->ShowDialogs(); }),
              "EAIUserAbort: Installation aborted by the user");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(CurrentDialogManager(), nullptr);
}

TEST_F(DialogFramework, TheContainerRefusesToCloseWhileRunning) {
    Load(ManagerText("Before1", "dmBeforeInstall"));
    RegisterPages({{TPageA::StaticClass(), {dmBeforeInstall, 0}}});
    for (const char* a : {"Close", "Next >"}) Backend->AddAnswer(a);
    // Close is refused while the sequence runs, yet the transcript records the press; the Next
    // that follows finishes the page.
    Manager("Before1")->ShowDialogs();
    EXPECT_EQ(Shown(), S({"TPageA"}));
    EXPECT_NE(Backend->Transcript().find("-> Close"), std::string::npos);
}

TEST_F(DialogFramework, WhichManagerShowsWhichPages) {
    // Two managers of one type: the first in the list gets the pages; a type without a
    // manager shows nothing; a manager without pages shows no window.
    Load(ManagerText("Before1", "dmBeforeInstall") + ManagerText("Before2", "dmBeforeInstall") +
         ManagerText("Good1", "dmAfterGoodInstall"));
    RegisterPages({{TPageA::StaticClass(), {dmBeforeInstall, 0}}, {TPageB::StaticClass(), {dmAfterBadInstall, 0}}});
    EXPECT_EQ(FindDialogManager(dmBeforeInstall), Manager("Before1"));
    EXPECT_EQ(FindDialogManager(dmAfterBadInstall), nullptr);
    // Before2 is the second manager of its type and gets no pages, and Good1 has no registered
    // page. Neither writes anything to the transcript.
    Manager("Before2")->ShowDialogs();
    Manager("Good1")->ShowDialogs();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(Backend->Transcript(), "");
    Backend->AddAnswer("Next >");
    Manager("Before1")->ShowDialogs();
    EXPECT_EQ(Shown(), S({"TPageA"}));
    // The driver's codes reach the managers as notifications.
    Shown().clear();
    Backend->AddAnswer("Next >");
    // ncShowBeforeInstall makes the first before-install manager run its pages, just as
    // ShowDialogs does.
    CurrentInstall()->NotifyHelpers(CurrentInstall(), ncShowBeforeInstall, nullptr);
    EXPECT_EQ(Shown(), S({"TPageA"}));
}

TEST_F(DialogFramework, LoadPagesNeedsACurrentManager) {
    Load("");
    TBaseFormContainer container(Application);
    // LoadPages throws when no dialog manager is current, and none is, because nothing was shown.
    EXPECT_EQ(MessageOf([&] { container.LoadPages(); }), "Exception: The current dialog manager is not defined");
}

TEST_F(DialogFramework, RegistryErrors) {
    // The registry starts empty because SetUp clears it. With one entry, only index 0 is valid,
    // and a during-copy form class is refused as an install form.
    EXPECT_EQ(InstallFormCount(), 0);
    RegisterInstallForm(TPageA::StaticClass());
    EXPECT_EQ(MessageOf([] { InstallFormEntry(1); }), "Exception: 1 is an invalid index in the BIFList");
    EXPECT_EQ(MessageOf([] { InstallFormEntry(-1); }), "Exception: -1 is an invalid index in the BIFList");
    EXPECT_EQ(InstallFormEntry(0)->FormClass, TPageA::StaticClass());
    EXPECT_NE(MessageOf([] { RegisterInstallForm(TTestCopyForm::StaticClass()); }), "no exception");
}

TEST_F(DialogFramework, CopyFormsComeAndGo) {
    TCustomInstall* install = Load(ManagerText("Copy1", "dmDuringCopyFiles"));
    RegisterDuringCopyForm(TTestCopyForm::StaticClass());
    TFileStatusParameter status;
    status.FileName = "a.dll";
    TDownloadStatusParameter download;
    download.FileName = "files.2";
    // The first file status creates CopyForm1, and the download status goes to the same form.
    // ncOperationDone takes that form off the manager's list but leaves it, hidden, in the
    // application. The next file status makes CopyForm2.
    install->NotifyHelpers(install, ncFileStatus, &status);
    install->NotifyHelpers(install, ncDownloadStatus, &download);
    install->NotifyHelpers(install, ncOperationDone, nullptr);
    install->NotifyHelpers(install, ncFileStatus, &status);
    EXPECT_EQ(TTestCopyForm::Updates, S({"CopyForm1 file a.dll", "CopyForm1 download files.2", "CopyForm2 file a.dll"}));
    EXPECT_EQ(Manager("Copy1")->DuringCopyForms().Count(), 1);
    EXPECT_FALSE(static_cast<TCustomForm*>(Application->FindComponent("CopyForm1"))->Visible());
    EXPECT_TRUE(static_cast<TCustomForm*>(Application->FindComponent("CopyForm2"))->Visible());
    // The wrong parameter is the sender's fault.
    TDiskParameter disk;
    // A null parameter and a parameter of the wrong class both raise IException naming the
    // manager.
    EXPECT_EQ(MessageOf([&] { install->NotifyHelpers(install, ncFileStatus, nullptr); }),
              "IException: Copy1 got a nil PO parameter");
    EXPECT_EQ(MessageOf([&] { install->NotifyHelpers(install, ncFileStatus, &disk); }),
              "IException: The PO object passed to Copy1 is not a TFileStatusParameter object");
    EXPECT_EQ(MessageOf([&] { install->NotifyHelpers(install, ncDownloadStatus, &disk); }),
              "IException: The PO object passed to Copy1 is not a TDownloadStatusParameter object");
    // A copy form freed by the application leaves the manager's list.
    delete Application->FindComponent("CopyForm2");
    // Deleting the form removes it from the manager's list as well.
    EXPECT_EQ(Manager("Copy1")->DuringCopyForms().Count(), 0);
}

TEST_F(DialogFramework, CopyCancelAsksTheDriverThenStopsTheCopy) {
    TCustomInstall* install = Load(ManagerText("Copy1", "dmDuringCopyFiles"));
    RegisterDuringCopyForm(TTestCopyForm::StaticClass());
    TFileStatusParameter status;
    install->NotifyHelpers(install, ncFileStatus, &status);
    TBaseDuringCopyForm* form = Manager("Copy1")->DuringCopyForms()[0];
    bool allow = false;
    install->OnUserAbort = [&](TCustomInstall*, bool& quit) { quit = allow; };
    // The archive engine's abort flag and DownloadAborted live beyond this test, so they are
    // cleared both before and after it.
    SharedArchiveEngine().SetAbort(false);
    DownloadAborted = false;
    // When the driver refuses, neither flag is set. When it allows, both are set and the form
    // stays visible.
    form->CancelCopy();
    EXPECT_FALSE(SharedArchiveEngine().Abort());
    EXPECT_FALSE(DownloadAborted);
    allow = true;
    form->CancelCopy();
    EXPECT_TRUE(SharedArchiveEngine().Abort());
    EXPECT_TRUE(DownloadAborted);
    EXPECT_TRUE(form->Visible());
    SharedArchiveEngine().SetAbort(false);
    DownloadAborted = false;
}

TEST_F(DialogFramework, ChangeDiskParameterFaults) {
    TCustomInstall* install = Load(ManagerText("Disk1", "dmChangeDisk") +
                                   "  object File1: TInstallFile\n    Container = Install1\n  end\n");
    RegisterChangeDiskForm(TTestDiskForm::StaticClass());
    auto* file = static_cast<TCustomInstallFile*>(Form->FindComponent("File1"));
    TDiskParameter disk;
    TFileStatusParameter other;
    TParameterList one(file, nullptr);
    // The list is made from two items and keeps one after pop_back, which the change-disk check
    // counts as too few.
    one.Items.pop_back();
    TParameterList badFirst(&other, &disk), badSecond(file, &other);
    struct Row {
        TObject* Param;
        const char* Message;
    } rows[] = {
        {nullptr, "Exception: The ParameterObject is Nil in the TDialogManager. Cannot show the change disk form"},
        {&other, "Exception: TChangeDiskDlg--PO is not a TList object"},
        {&one, "Exception: TChangeDiskDlg--Not engouh parameters for status event"},
        {&badFirst, "Exception: TChangeDiskDlg says bad first parameter"},
        {&badSecond, "Exception: TChangeDiskDlg says bad second parameter"},
    };
    // Each bad parameter throws before any form is made. No manager stays current, no DiskForm
    // remains and the transcript stays empty.
    for (const Row& r : rows) {
        EXPECT_EQ(MessageOf([&] { install->NotifyHelpers(install, ncNewDisk, r.Param); }), r.Message);
        EXPECT_EQ(CurrentDialogManager(), nullptr);
        EXPECT_EQ(Application->FindComponent("DiskForm"), nullptr);
    }
    EXPECT_EQ(Backend->Transcript(), "");
}

TEST_F(DialogFramework, ChangeDiskPromptMarksTheFileAndEndsByItsButtons) {
    TCustomInstall* install = Load(ManagerText("Disk1", "dmChangeDisk") +
                                   "  object File1: TInstallFile\n    Container = Install1\n  end\n");
    RegisterChangeDiskForm(TTestDiskForm::StaticClass());
    auto* file = static_cast<TCustomInstallFile*>(Form->FindComponent("File1"));
    TDiskParameter disk;
    disk.NewDisk = 2;
    TParameterList list(file, &disk);
    Backend->AddAnswer("Proceed");
    // Proceed accepts the disk, and the file's Tag is 1 afterwards.
    install->NotifyHelpers(install, ncNewDisk, &list);
    EXPECT_EQ(file->Tag(), 1);
    bool allow = false;
    install->OnUserAbort = [&](TCustomInstall*, bool& quit) { quit = allow; };
    for (const char* a : {"Cancel", "Proceed"}) Backend->AddAnswer(a);
    install->NotifyHelpers(install, ncNewDisk, &list);  // refused: the prompt goes on
    allow = true;
    Backend->AddAnswer("Cancel");
    // An allowed Cancel throws EAIUserAbort and frees the disk form.
    EXPECT_EQ(MessageOf([&] { install->NotifyHelpers(install, ncNewDisk, &list); }),
              "EAIUserAbort: Installation aborted by the user");
    EXPECT_EQ(Application->FindComponent("DiskForm"), nullptr);
}

}  // namespace

namespace {

TEST_F(DialogFramework, AQuietRunGoesOnByDefaultAndNeverWaitsForAPerson) {
    // Quiet is set before Load, and no answer is queued, so the pages run on their default button,
    // Next >.
    Backend->SetQuiet(true);
    TCustomInstall* install = Load(ManagerText("Before1", "dmBeforeInstall") + ManagerText("Disk1", "dmChangeDisk") +
                                   "  object File1: TInstallFile\n    Container = Install1\n  end\n");
    RegisterPages({{TPageA::StaticClass(), {dmBeforeInstall, 0}}, {TPageB::StaticClass(), {dmBeforeInstall, 1}}});
    RegisterChangeDiskForm(TTestDiskForm::StaticClass());
    // The wizard takes each page's default.
    Manager("Before1")->ShowDialogs();
    EXPECT_EQ(Shown(), S({"TPageA", "TPageB"}));
    // A prompt for a disk, a question and an input box need a person.
    TDiskParameter disk;
    disk.NewDisk = 2;
    TParameterList list(Form->FindComponent("File1"), &disk);
    const std::string prompt = MessageOf([&] { install->NotifyHelpers(install, ncNewDisk, &list); });
    // rfind from position 0 tests that the message starts with the prefix; the rest of the message
    // names the form.
    EXPECT_EQ(prompt.rfind("EUnattended: The setup runs quietly, but a person must answer this: DiskForm", 0), 0u)
        << prompt;
    EXPECT_EQ(MessageOf([] { Application->MessageBox("Replace the file?", "Setup", MB_YESNO); }),
              "EUnattended: The setup runs quietly, but a person must answer this: Setup: Replace the file?");
    std::string value;
    // InputQuery raises as well; only that it throws is checked, not its message.
    EXPECT_NE(MessageOf([&] { Backend->InputQuery("New folder", "Name:", value); }), "no exception");
    // A message that only informs is taken as read.
    EXPECT_EQ(Application->MessageBox("Done.", "Setup", MB_OK), IDOK);
}

}  // namespace

namespace {

// The setup program registers and creates its dialog forms by class name: a class that
// went missing would silently leave its page out.
TEST(StandardDialogs, EveryDialogFormOfTheProgramExists) {
    // Both name lists end with a null pointer. Every name must resolve through GetClass and derive
    // from TBaseKelvaneForm.
    for (const char* const* names : {StandardPageNames(), StandardCreationOrder()})
        for (const char* const* n = names; *n; ++n) {
            const TClass* cls = GetClass(*n);
            ASSERT_NE(cls, nullptr) << *n;
            EXPECT_TRUE(cls->InheritsFrom(TBaseKelvaneForm::StaticClass())) << *n;
        }
}

}  // namespace
