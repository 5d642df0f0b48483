/*
 * Exercises the install-object tree: how helpers attach to containers and are sorted, how
 * processing follows the include flag and install types, how notifications reach dialog-manager
 * helpers, and how designer defaults meet stream loading. The small subclasses write each install,
 * uninstall write and notification into one shared log. SetUp clears that log before every test,
 * and each test then compares the log or a helper listing after building a tree on the fixture's
 * form. The test driver is the current install driver for its whole life and supplies the product
 * name and source folder. The last test looks up the component set's folder through a registry
 * search path on a temporary machine.
 */
#include <gtest/gtest.h>

#include <memory>

#include "objects/TFileContainer.h"
#include "paths/TPathSpecifier.h"
#include "platform/Registry.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// A function-local static gives one log shared by every class, lambda and test in the process;
// SetUp clears it, and the loop tests clear it again between cases.
std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

// Install classes of each registered type, recording what happens to them.
class TTestFile : public TFileRelated {
    KV_CLASS(TTestFile, TFileRelated)
public:
    using TFileRelated::TFileRelated;
    // Files report rtInstallFile; the grouping test expects their group after the container groups
    // and before the registry and manager helpers.
    int32_t RegisteredType() const override { return rtInstallFile; }
    // The entry is pushed before inherited::Install runs, so anything the base install triggers is
    // logged after this object's own line.
    void Install() override {
        Log().push_back("install " + Name());
        inherited::Install();
    }
    // Records the key instead of writing it; the driver test expects the key to end with the
    // driver's product name.
    void WriteUninstallInfo(const std::string& key) override { Log().push_back("uninstall " + Name() + " " + key); }
};

class TTestGroup : public TFileContainer {
    KV_CLASS(TTestGroup, TFileContainer)
public:
    using TFileContainer::TFileContainer;
    // The container's own line comes first as well: in the silent-abort test "install Root"
    // precedes "install B".
    void Install() override {
        Log().push_back("install " + Name());
        inherited::Install();
    }
};

class TTestRegistry : public TInstallObject {
    KV_CLASS(TTestRegistry, TInstallObject)
public:
    explicit TTestRegistry(TComponent* owner) : TInstallObject(owner) { AutoProcess = true; }
    // The grouping test expects rtInstallRegistry after the files and before the dialog managers.
    int32_t RegisteredType() const override { return rtInstallRegistry; }
};

// A helper that receives notification codes, as the dialog managers do.
class TTestManager : public TInstallObject {
    KV_CLASS(TTestManager, TInstallObject)
public:
    using TInstallObject::TInstallObject;
    // rtDialog makes this a dialog manager, the only kind of helper the notification tests expect
    // to log anything.
    int32_t RegisteredType() const override { return rtDialog; }
    // Each notification becomes one log line of the code and the sender's name; sender is cast to
    // TComponent unchecked, so every sender here must be a component.
    void ReceiveMessage(TObject* sender, int32_t code, TObject* po) override {
        std::string text = std::to_string(code) + " from " + static_cast<TComponent*>(sender)->Name();
        // A shown status message carries a TMessageParameter and logs as "-974 from Root 'Reading
        // file information...'", while a cleared one has no parameter and logs only "-973 from
        // Root".
        if (auto* m = dynamic_cast<TMessageParameter*>(po)) text += " '" + m->MessageText + "'";
        Log().push_back(text);
    }
};

// A helper of a type past the dialog managers that would log a notification it got.
class TTestLateHelper : public TTestManager {
    KV_CLASS(TTestLateHelper, TTestManager)
public:
    using TTestManager::TTestManager;
    // rtDialog + 500 sorts after the managers; it keeps the logging ReceiveMessage, so any line it
    // logged would break the expected six lines in the many-helpers test.
    int32_t RegisteredType() const override { return rtDialog + 500; }
};

// A manager that adds another manager to its container on the first notification.
class TTestGrowingManager : public TTestManager {
    KV_CLASS(TTestGrowingManager, TTestManager)
public:
    using TTestManager::TTestManager;
    void ReceiveMessage(TObject* sender, int32_t code, TObject* po) override {
        TTestManager::ReceiveMessage(sender, code, po);
        // The flag limits growth to one added manager; without it each notification would add
        // another and the expected six lines would grow.
        if (FGrown) return;
        FGrown = true;
        // Owned by this manager's owner, so the fixture's form frees it; SetContainer puts it into
        // the very container whose managers are being notified.
        auto* added = new TTestManager(Owner());
        added->SetName("Added");
        added->SetContainer(Container());
    }

private:
    bool FGrown = false;
};

// The driver as the tree sees it.
class TTestDriver : public TFileContainer, public IInstallDriver {
    KV_CLASS(TTestDriver, TFileContainer)
public:
    // Registering here and clearing in the destructor ties the current driver to this object's
    // life; the uninstall test checks CurrentInstallDriver is nullptr after delete.
    explicit TTestDriver(TComponent* owner) : TFileContainer(owner) { SetCurrentInstallDriver(this); }
    ~TTestDriver() override { SetCurrentInstallDriver(nullptr); }
    TFileContainer* DriverContainer() override { return this; }
    // "Tool" becomes the last part of the uninstall key passed to each file.
    std::string DriverProductName() const override { return "Tool"; }
    TDistributeType DriverDistributeType() const override { return dtTraditional; }
    bool DriverRunning() const override { return false; }
    // Throws, so any path that tries to record an unfinished item fails with this message.
    void DriverAddUnfinished(const std::string&, int32_t) override { throw Exception("no install record in this test"); }
    void DriverRequestReboot() override {}
    const std::string& SourceDir() const override { return Source; }
    bool SelfExtractName(std::string&) const override { return false; }
    std::string Source = "C:\\SRC";
};

class TTestSpecifier : public TCustomPathSpecifier {
    KV_CLASS(TTestSpecifier, TCustomPathSpecifier)
public:
    using TCustomPathSpecifier::TCustomPathSpecifier;
    std::string GetPath(TComponent*) override { return "C:\\Program Files"; }
    // A Tag of 13 makes the specifier refuse the object; the destination test uses it so
    // SetDestDirType throws and the earlier specifier must remain.
    void Validate(TComponent* obj) override {
        if (obj->Tag() == 13) throw IEPathSpecifier("refused");
    }
};

class TTestForm : public TComponent {
    KV_CLASS(TTestForm, TComponent)
public:
    using TComponent::TComponent;
};

}  // namespace

// These property names are the ones the streams in the loading tests use; Order's default of -1 is
// why a file stored without Order reads back as "Last:-1".
KV_REGISTER_CLASS(TTestFile, TFileRelated) {
    b.Reference<TInstallContainer>("Container", &TTestFile::Container, &TTestFile::SetContainer);
    b.Integer("Order", &TTestFile::Order, &TTestFile::SetOrder, -1);
    // Include is registered on the field itself for both reading and writing, defaulting to true.
    b.Boolean("Include", &TTestFile::Include, &TTestFile::Include, true);
    b.Reference<TCustomPathSpecifier>("DestDirType", &TTestFile::DestDirType, &TTestFile::SetDestDirType);
}
KV_REGISTER_CLASS(TTestGroup, TFileContainer) {
    b.Reference<TInstallContainer>("Container", &TTestGroup::Container, &TTestGroup::SetContainer);
    b.Integer("Order", &TTestGroup::Order, &TTestGroup::SetOrder, -1);
}
// Registered with no properties of their own; TTestForm and TTestGroup are named by class in the
// streams read below.
KV_REGISTER_CLASS(TTestRegistry, TInstallObject) {}
KV_REGISTER_CLASS(TTestManager, TInstallObject) {}
KV_REGISTER_CLASS(TTestLateHelper, TTestManager) {}
KV_REGISTER_CLASS(TTestGrowingManager, TTestManager) {}
KV_REGISTER_CLASS(TTestDriver, TFileContainer) {}
KV_REGISTER_CLASS(TTestSpecifier, TCustomPathSpecifier) {}
KV_REGISTER_CLASS(TTestForm, TComponent) {}

namespace {

class InstallTree : public ::testing::Test {
protected:
    // Without this the shared log would still hold entries from earlier tests.
    void SetUp() override { Log().clear(); }
    // Creates on the fixture's form so the form owns the object; the container is optional, so
    // loose objects can be made too.
    template <class T>
    T* Make(const std::string& name, TInstallContainer* container = nullptr) {
        auto* obj = Create<T>(&Form);
        obj->SetName(name);
        if (container) obj->SetContainer(container);
        return obj;
    }
    // Lists helpers in index order as "name:order" joined by spaces, e.g. "A:0 B:1 C:2", so
    // grouping and numbering show in one string.
    std::string Helpers(TInstallContainer* c) {
        std::string s;
        for (int i = 0; i < c->HelperCount(); ++i)
            s += (i ? " " : "") + c->Helpers(i)->Name() + ":" + std::to_string(c->Helpers(i)->Order());
        return s;
    }
    // Has no owner and lives as long as the fixture, so everything Make creates stays until the
    // test ends unless a test deletes it.
    TTestForm Form{nullptr};
};

// Turns an Exception into "ClassName: Message" and a normal return into "no exception", so one
// comparison checks class and text; other exception types propagate.
std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "no exception";
}

}  // namespace

TEST_F(InstallTree, HelpersAreGroupedByRegisteredType) {
    auto* root = Make<TTestGroup>("Root");
    Make<TTestFile>("File1", root);
    Make<TTestGroup>("Group1", root);
    Make<TTestRegistry>("Reg1", root);
    Make<TTestManager>("Manager1", root);
    Make<TTestFile>("File2", root);
    // Group1 comes first; the two files keep orders 0 and 1 though other helpers came between
    // them, and every other group starts again at 0.
    EXPECT_EQ(Helpers(root), "Group1:0 File1:0 File2:1 Reg1:0 Manager1:0");
    // Only Group1 is a file container among Root's helpers.
    EXPECT_EQ(root->FileContainerCount(), 1);
    EXPECT_EQ(root->FileContainers(0)->Name(), "Group1");
}

TEST_F(InstallTree, OrderPlacesWithinTheGroup) {
    auto* root = Make<TTestGroup>("Root");
    auto* a = Make<TTestFile>("A", root);
    auto* b = Make<TTestFile>("B", root);
    auto* c = Make<TTestFile>("C", root);
    EXPECT_EQ(Helpers(root), "A:0 B:1 C:2");
    // C takes 0, an Order A already holds, so C goes before A and the group is renumbered: A from
    // 0 to 1, B from 1 to 2.
    c->SetOrder(0);  // an equal Order goes before the one that has it
    EXPECT_EQ(Helpers(root), "C:0 A:1 B:2");
    // A moves behind B and is renumbered to 2, its place in the group, so -1 is not kept.
    a->SetOrder(-1);  // -1 goes to the end of its group
    EXPECT_EQ(Helpers(root), "C:0 B:1 A:2");
    b->SetOrder(b->Order());  // unchanged: nothing moves
    EXPECT_EQ(Helpers(root), "C:0 B:1 A:2");
    auto* loose = Make<TTestFile>("Loose");
    // With no container there is no group to place it in, so Order stays at its default of -1.
    loose->SetOrder(7);  // without a container the value is not taken
    EXPECT_EQ(loose->Order(), -1);
}

TEST_F(InstallTree, LoadingKeepsStoredOrderUntilAChange) {
    TTestForm root(nullptr);
    ReadComponentText(
        "object Form1: TTestForm\n"
        "  object Group1: TTestGroup\n  end\n"
        "  object Three: TTestFile\n    Container = Group1\n    Order = 3\n  end\n"
        "  object One: TTestFile\n    Container = Group1\n    Order = 1\n  end\n"
        "  object Last: TTestFile\n    Container = Group1\n  end\n"
        "end\n",
        {}, &root);
    auto* group = static_cast<TTestGroup*>(root.FindComponent("Group1"));
    // Stored orders are kept and sorted, with the unstored -1 after the rest; nothing is
    // renumbered yet.
    EXPECT_EQ(Helpers(group), "One:1 Three:3 Last:-1");
    // The first change renumbers the whole group: Three takes 0, One and Last follow as 1 and 2.
    static_cast<TTestFile*>(root.FindComponent("Three"))->SetOrder(0);
    EXPECT_EQ(Helpers(group), "Three:0 One:1 Last:2");
}

TEST_F(InstallTree, CompCountsOnlyTheClassAsked) {
    auto* root = Make<TTestGroup>("Root");
    Make<TTestGroup>("Group1", root);
    auto* file = Make<TTestFile>("File1", root);
    EXPECT_EQ(root->Comp<TTestFile>(0), file);
    EXPECT_EQ(root->CompCount<TTestFile>(), 1);
    // The group and the file are both TInstallObject descendants, so both count here.
    EXPECT_EQ(root->CompCount<TInstallObject>(), 2);
    EXPECT_EQ(MessageOf([&] { root->Comp<TTestFile>(1); }),
              "IEInstallContainer: Bad call to the Comp procedure which returns a TInstallObject for a "
              "TInstallContainer component. The parameters are probably reversed. Index: 1, ComponentType: TTestFile");
    EXPECT_EQ(MessageOf([&] { root->Helpers(2); }),
              "IEInstallContainer: Tried to reference a helper component in the following component: Root. The "
              "following index was used: 2");
    EXPECT_EQ(MessageOf([&] { root->AddHelper(nullptr); }),
              "IEInstallContainer: Cannot add a blank base helper component to Root");
    TInstallObject bare(nullptr);
    EXPECT_EQ(MessageOf([&] { bare.RegisteredType(); }), "IEInstallContainer: Class must declare a registered type");
    // A class without a registered type cannot become a helper; nothing changes.
    EXPECT_THROW(bare.SetContainer(root), IEInstallContainer);
    // The failed SetContainer left no link on either side: bare has no container and Root keeps
    // its two helpers.
    EXPECT_EQ(bare.Container(), nullptr);
    EXPECT_EQ(root->HelperCount(), 2);
}

TEST_F(InstallTree, ProcessWideListsRefuseBlankEntries) {
    EXPECT_EQ(MessageOf([] { InstallContainerList().Add(nullptr); }),
              "IEContainerList: Cannot add a blank entry to the TInstallContainerList object");
    EXPECT_EQ(MessageOf([] { InstallFileList().Add(nullptr); }),
              "IECustomInstallFileList: Cannot add a blank entry to the TCustomInstallFileList object");
    // The lists are shared by the whole process, so the checks are relative to the count found
    // here.
    int before = InstallContainerList().Count();
    {
        auto* group = Make<TTestGroup>("Group1");
        EXPECT_EQ(InstallContainerList().Count(), before + 1);
        EXPECT_EQ(InstallContainerList()[before], group);
        delete group;
    }
    EXPECT_EQ(InstallContainerList().Count(), before);
}

TEST_F(InstallTree, InstallTypesSetterRules) {
    // Single bits, so the cases can combine them into sets.
    const auto F = InstallTypeBit(itFull), A = InstallTypeBit(itAlways), C = InstallTypeBit(itCompact);
    struct Case { TInstallTypeSet current, assigned, result; };
    const Case cases[] = {
        {F, 0, A},                // empty becomes itAlways
        {F, TInstallTypeSet(F | A), A},  // adding itAlways replaces the others
        {A, TInstallTypeSet(F | A), F},  // adding another type drops itAlways
        {A, TInstallTypeSet(F | C), TInstallTypeSet(F | C)},
        {F, A, A},
        {TInstallTypeSet(F | C), C, C},
    };
    // Per the table: an empty set becomes itAlways; adding itAlways to a set without it keeps only
    // itAlways; adding another type to itAlways drops itAlways; other assignments pass through.
    for (const auto& c : cases) {
        // A fresh file per case, so no case sees the set the previous one left.
        TTestFile file(nullptr);
        file.SetInstallTypes(c.current);
        ASSERT_EQ(file.InstallTypes(), c.current);
        file.SetInstallTypes(c.assigned);
        EXPECT_EQ(file.InstallTypes(), c.result) << int(c.current) << " <- " << int(c.assigned);
    }
}

TEST_F(InstallTree, ProcessFollowsIncludeAndInstallType) {
    auto* root = Make<TTestGroup>("Root");
    auto* file = Make<TTestFile>("File1", root);
    // The manager is a helper of the file itself, so it hears what File1 sends.
    Make<TTestManager>("Manager1", file);  // hears what the file sends
    file->SetInstallTypes(InstallTypeBit(itFull));
    file->OnBeforeProcess = [](TInstallContainer* c) { Log().push_back("before " + c->Name()); };
    file->OnAfterProcess = [](TInstallContainer* c) { Log().push_back("after " + c->Name()); };
    struct Case { TInstallType current; bool include; std::vector<std::string> log; };
    const Case cases[] = {
        {itCompact, true, {"before File1", "-990 from File1", "-999 from File1"}},
        {itCustom, true,
         {"before File1", "-990 from File1", "-999 from File1", "install File1", "after File1", "-989 from File1"}},
        {itFull, true,
         {"before File1", "-990 from File1", "-999 from File1", "install File1", "after File1", "-989 from File1"}},
        {itAlways, false, {"before File1", "-990 from File1"}},
    };
    for (const auto& c : cases) {
        Log().clear();
        file->Include = c.include;
        // Reset so each case starts with an unprocessed object.
        file->Processed = false;
        // Set on the root; the next check shows the file receives it.
        root->SetCurrentInstallType(c.current);
        EXPECT_EQ(file->CurrentInstallType, c.current);
        file->Process();
        EXPECT_EQ(Log(), c.log) << int(c.current);
        // Only logs longer than three entries reach "install", so Processed and IsSelected hold
        // exactly for itCustom and itFull, not for itCompact on a file set to itFull, nor for an
        // excluded file.
        EXPECT_EQ(file->Processed, c.log.size() > 3);
        EXPECT_EQ(file->IsSelected(), c.log.size() > 3);
    }
}

TEST_F(InstallTree, SilentAbortSkipsOneObject) {
    auto* root = Make<TTestGroup>("Root");
    auto* a = Make<TTestFile>("A", root);
    Make<TTestFile>("B", root);
    // The silent abort skips only A: Root goes on to B, and A stays unprocessed.
    a->OnBeforeProcess = [](TInstallContainer*) { Abort(); };
    root->Process();
    EXPECT_EQ(Log(), (std::vector<std::string>{"install Root", "install B"}));
    EXPECT_FALSE(a->Processed);
    // Any other exception passes through.
    a->OnBeforeProcess = [](TInstallContainer*) { throw IEInstall("stop"); };
    // Called on A directly, a different exception type is not swallowed.
    EXPECT_THROW(a->Process(), IEInstall);
}

TEST_F(InstallTree, ProcessWritesUninstallInfoUnderTheDriversProduct) {
    auto* driver = Make<TTestDriver>("Install1");
    Make<TTestFile>("File1", driver);
    driver->Process();
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "install File1",
                         "uninstall File1 \\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool"}));
    delete driver;
    EXPECT_EQ(CurrentInstallDriver(), nullptr);
}

TEST_F(InstallTree, CircularReferenceChangesNothing) {
    auto* top = Make<TTestGroup>("Top");
    auto* middle = Make<TTestGroup>("Middle", top);
    auto* bottom = Make<TTestGroup>("Bottom", middle);
    // Moving Top into itself, its child or its grandchild would make a loop, so each attempt
    // throws.
    for (TInstallContainer* target : {static_cast<TInstallContainer*>(top), static_cast<TInstallContainer*>(middle),
                                      static_cast<TInstallContainer*>(bottom)}) {
        EXPECT_EQ(MessageOf([&] { top->SetContainer(target); }), "IEInstallContainer: Circular reference");
    }
    // Middle into Bottom, its own helper, is refused the same way.
    EXPECT_EQ(MessageOf([&] { middle->SetContainer(bottom); }), "IEInstallContainer: Circular reference");
    // After all the refusals the tree is exactly as built.
    EXPECT_EQ(top->Container(), nullptr);
    EXPECT_EQ(middle->Container(), top);
    EXPECT_EQ(Helpers(top), "Middle:0");
    EXPECT_EQ(Helpers(middle), "Bottom:0");
    EXPECT_EQ(bottom->HelperCount(), 0);
}

TEST_F(InstallTree, DestroyingAContainerUnlinksItsHelpersAndItself) {
    auto* root = Make<TTestGroup>("Root");
    auto* group = Make<TTestGroup>("Group1", root);
    auto* f1 = Make<TTestFile>("F1", group);
    auto* f2 = Make<TTestFile>("F2", group);
    Make<TTestFile>("F3", root);
    // Deleting the group clears the Container of each of its helpers and removes the group from
    // Root.
    delete group;
    EXPECT_EQ(f1->Container(), nullptr);
    EXPECT_EQ(f2->Container(), nullptr);
    EXPECT_EQ(Helpers(root), "F3:0");
    // FreeHelpers frees only the class asked for.
    Make<TTestRegistry>("Reg1", root);
    // Only TTestFile helpers go, and F3 is destroyed, not just unlinked, since the form no longer
    // finds it.
    root->FreeHelpers(TTestFile::StaticClass());
    EXPECT_EQ(Helpers(root), "Reg1:0");
    EXPECT_EQ(Form.FindComponent("F3"), nullptr);
}

TEST_F(InstallTree, StatusMessagesReachTheManagers) {
    auto* root = Make<TTestGroup>("Root");
    Make<TTestManager>("Manager1", root);
    Make<TTestManager>("Manager2", root);
    Make<TTestFile>("File1", root);
    // Each manager logs each message; File1 logs nothing, as its class does not override
    // ReceiveMessage.
    root->ShowStatusMessage("Reading file information...");
    root->ClearStatusMessage();
    EXPECT_EQ(Log(), (std::vector<std::string>{"-974 from Root 'Reading file information...'",
                                               "-974 from Root 'Reading file information...'", "-973 from Root",
                                               "-973 from Root"}));
}

// Only the dialog managers hear a notification, however many install files and other
// helpers surround them, and a manager added while one is being told hears it too.
TEST_F(InstallTree, NotificationsReachOnlyTheManagersAmongManyHelpers) {
    auto* root = Make<TTestGroup>("Root");
    Make<TTestLateHelper>("Late", root);
    for (int i = 0; i < 50; ++i) Make<TTestFile>("File" + std::to_string(i), root);
    Make<TTestRegistry>("Reg1", root);
    Make<TTestGrowingManager>("Manager1", root);
    Make<TTestManager>("Manager2", root);
    // The first clear reaches Manager1, which adds Added, then Manager2 and Added: three lines;
    // the second reaches the same three, six in all, while Late and the files stay silent.
    root->ClearStatusMessage();
    root->ClearStatusMessage();
    EXPECT_EQ(Log(), (std::vector<std::string>{"-973 from Root", "-973 from Root", "-973 from Root", "-973 from Root",
                                               "-973 from Root", "-973 from Root"}));
    // Late sorts last by its higher type, and Added, appended to the manager group, sits just
    // before it.
    EXPECT_EQ(root->Helpers(root->HelperCount() - 1)->Name(), "Late");
    EXPECT_EQ(root->Helpers(root->HelperCount() - 2)->Name(), "Added");
}

TEST_F(InstallTree, DestinationFromSpecifierAndFolder) {
    auto* pathSpec = Create<TTestSpecifier>(&Form);
    auto* file = Make<TTestFile>("File1");
    file->SetDestDir("\\MyApp\\");
    // The trailing backslash is dropped.
    EXPECT_EQ(file->GetDestDir(), "\\MyApp");
    file->SetDestDirType(pathSpec);
    EXPECT_TRUE(file->DestDirTypeSet);
    // With a specifier, its path is put in front of the folder.
    EXPECT_EQ(file->GetDestDir(), "C:\\Program Files\\MyApp");
    // A specifier that refuses the object leaves the old one.
    auto* other = Create<TTestSpecifier>(&Form);
    file->SetTag(13);
    EXPECT_THROW(file->SetDestDirType(other), IEPathSpecifier);
    EXPECT_EQ(file->DestDirType(), pathSpec);
    // Deleting the specifier clears the file's reference to it.
    delete pathSpec;  // removal clears the reference
    EXPECT_EQ(file->DestDirType(), nullptr);
}

TEST_F(InstallTree, DesignTimeDefaultsAndTheirReversalAfterLoading) {
    TTestForm root(nullptr);
    root.SetDesigning(true);
    auto* driver = Create<TTestDriver>(&root);
    driver->SetName("Install1");
    // Dropped in the designer: a helper of the driver, marked as a default.
    auto* dropped = Create<TTestFile>(&root);
    EXPECT_EQ(dropped->Container(), driver);
    EXPECT_TRUE(dropped->DefaultContainer);
    EXPECT_TRUE(dropped->DefaultDestDirType);
    EXPECT_FALSE(dropped->ContainerSet);
    EXPECT_TRUE(dropped->DefaultArchiveFileType);
    delete dropped;
    // Deleting the file takes it out of the driver again.
    EXPECT_EQ(driver->HelperCount(), 0);
    // Read while designing: what the stream does not confirm is taken back.
    ReadComponentText(
        "object Form1: TTestForm\n"
        "  object Group1: TTestGroup\n    Container = Install1\n  end\n"
        "  object Kept: TTestFile\n    Container = Group1\n  end\n"
        "  object Loose: TTestFile\n  end\n"
        "end\n",
        {}, &root);
    // The stream links Group1 to Install1 and Kept to Group1, so those links stand; Loose names no
    // container, so its designer defaults are taken back.
    auto* group = static_cast<TTestGroup*>(root.FindComponent("Group1"));
    auto* kept = static_cast<TTestFile*>(root.FindComponent("Kept"));
    auto* loose = static_cast<TTestFile*>(root.FindComponent("Loose"));
    EXPECT_EQ(kept->Container(), group);
    EXPECT_EQ(loose->Container(), nullptr);
    EXPECT_FALSE(loose->DefaultContainer);
    EXPECT_FALSE(loose->DefaultDestDirType);
    EXPECT_EQ(Helpers(driver), "Group1:0");
    EXPECT_EQ(Helpers(group), "Kept:0");
    delete driver;
    // Deleting the driver unlinks Group1.
    EXPECT_EQ(group->Container(), nullptr);
}

TEST_F(InstallTree, RuntimeObjectsGetNoDefaults) {
    TTestForm root(nullptr);
    auto* driver = Create<TTestDriver>(&root);
    // Not designing: the same creation attaches nothing and sets no default, though a driver
    // exists.
    auto* file = Create<TTestFile>(&root);
    EXPECT_EQ(file->Container(), nullptr);
    EXPECT_FALSE(file->DefaultContainer);
    EXPECT_EQ(driver->HelperCount(), 0);
    delete driver;
}

// The development environment's library search path names the component set's folder.
TEST(ComponentSetFolder, FirstEntryHoldingTheMarker) {
    kv::test::TempMachine m;
    // The fresh machine has no search path yet, so false gives an empty string and true throws.
    EXPECT_EQ(FindComponentSetDir(false), "");
    EXPECT_EQ(MessageOf([] { FindComponentSetDir(true); }),
              "IENoKelvanePath: Cannot find the the Kelvane directory on the VCL library search path");
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kLibrarySettingsKey, true));
    reg.WriteString("Search Path", "  C:\\Lib;;C:\\Kelvane\\;C:\\Other  ");
    m.Write("drive_c/Kelvane/K32V35.TXT", "marker");
    m.Write("drive_c/Other/K32V35.TXT", "marker");
    // Both Kelvane and Other hold the marker; the first listed wins.
    EXPECT_EQ(FindComponentSetDir(true), "C:\\Kelvane");
    reg.WriteString("Search Path", "C:\\Lib;C:\\Nowhere;");
    EXPECT_EQ(FindComponentSetDir(false), "");
    EXPECT_THROW(FindComponentSetDir(true), IENoKelvanePath);
    // An integer where a string is expected counts as no search path.
    reg.WriteInteger("Search Path", 5);  // unreadable: as if missing
    EXPECT_EQ(FindComponentSetDir(false), "");
}
