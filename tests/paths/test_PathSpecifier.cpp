/*
 * Tests the path specifiers, which turn a component into a folder or archive path and describe it.
 * Creating a specifier adds it to PathSpecifierList, a standard one also to StandardPathSpecList,
 * and deleting it removes it again. The standard ones are made on a form or data module by
 * CreateMissingStandard or by the first install component there, or are read from a streamed
 * definition. A container asks its DestDirType specifier for a base path and appends its own
 * DestDir. Each test runs on a fresh "Win95" machine, whose registry and folders give the expected
 * paths.
 */
#include "forms/Forms.h"
#include "routines/routines_Registry.h"
#include "runtime/Streaming.h"
#include "tests/paths/PathFixtures.h"

using namespace kv;
using namespace kv::pathtest;

// Registering the fixture classes lets the streaming code create them by class name, as "object
// Group1: TTestGroup" does in StoredSpecifiersComeFirst.
KV_REGISTER_CLASS(TTestFile, TFileRelated) {}
KV_REGISTER_CLASS(TTestGroup, TFileContainer) {}
KV_REGISTER_CLASS(TTestLinkGroup, TInstallObject) {}
KV_REGISTER_CLASS(TTestDriver, TFileContainer) {}
KV_REGISTER_CLASS(TTestOwner, TComponent) {}

namespace {

using TSpecifierTest = PathTest;

// Gives the specifier no name: creating it is enough to put it into the lists, which is all most
// tests need.
template <class T>
T* PathSpec(TComponent& owner) {
    return Create<T>(&owner);
}

// Keeps the list's own order, so comparing with kCanonical checks the order as well as the
// members.
std::vector<std::string> Names(const TPathSpecifierList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i)->Name());
    return names;
}

// Not alphabetical, since psMainArchiveFile follows psSystem: the comparison pins the exact
// sequence the standard list holds after CreateMissingStandard.
const std::vector<std::string> kCanonical = {
    "psBDEDLL",       "psCommonFiles",  "psContainerArchiveFile", "psContainerDestDir", "psDesktopMenu",
    "psInstallSource", "psMainInstall", "psProgramFiles",         "psProgramMenu",      "psStartMenu",
    "psStartupMenu",  "psSystem",       "psMainArchiveFile",      "psWindow"};

}  // namespace

// Each standard class: its name, description and value for a file of a group of the driver.
TEST_F(TSpecifierTest, TheStandardFamily) {
    // Done first so that FindStandardSpecifier below can find TpsProgramFiles; false skips the
    // check for existing instances, which is harmless because none exist yet.
    StandardPathSpecList().CreateMissingStandard(nullptr, &Owner, false);
    auto* driver = Make<TTestDriver>("Install1");
    // The driver's destination becomes "C:\\Program Files" + "\\Tool", which the rows of
    // psMainInstall and psContainerDestDir expect.
    driver->SetDestDirType(FindStandardSpecifier("TpsProgramFiles"));
    driver->SetDestDir("\\Tool");
    // GroupName feeds the descriptions checked at the end: the group's description shows its
    // container's "Main".
    driver->GroupName = "Main";
    auto* group = Make<TTestGroup>("Group1", driver);
    // With no archive type the archive path is the text as given less one trailing backslash:
    // "C:\\Temp\\group1.1\\" becomes "C:\\Temp\\group1.1".
    group->SetArchiveFileType(nullptr);
    group->SetArchiveFile("C:\\Temp\\group1.1\\");
    group->GroupName = "Samples";
    auto* file = Make<TTestFile>("File1", group);
    struct Row { const char* name; const char* description; const char* path; };
    // Rows are matched to the list by index, so they must follow kCanonical exactly.
    const Row rows[] = {
        {"psBDEDLL", "Borland Database Engine DLL Path", "C:\\Program Files\\Borland\\Common Files\\BDE"},
        {"psCommonFiles", "Path of the common files directory under the program files directory",
         "C:\\Program Files\\Common Files"},
        {"psContainerArchiveFile", "Path to the archive file of the container", "C:\\Temp\\group1.1"},
        {"psContainerDestDir", "Path of the group (container)", "C:\\Program Files\\Tool"},
        {"psDesktopMenu", "Path of the Desktop", "C:\\WINDOWS\\Desktop"},
        {"psInstallSource", "Path from which the user ran the install", "C:\\Temp"},
        {"psMainInstall", "Path of the destination directory of the TInstall", "C:\\Program Files\\Tool"},
        {"psProgramFiles", "Path of the program files directory", "C:\\Program Files"},
        {"psProgramMenu", "Path of the Programs folder under the Start Menu", "C:\\WINDOWS\\Start Menu\\Programs"},
        {"psStartMenu", "Path of Start Menu", "C:\\WINDOWS\\Start Menu"},
        {"psStartupMenu", "Path of the Startup folder in the Programs folder under the Start Menu",
         "C:\\WINDOWS\\Start Menu\\Programs\\StartUp"},
        {"psSystem", "Path of system directory", "C:\\WINDOWS\\SYSTEM"},
        {"psMainArchiveFile", "Archive containing most or all non-internet installation files", "C:\\Temp\\files.1"},
        {"psWindow", "Path of the Windows directory", "C:\\WINDOWS"},
    };
    // ASSERT rather than EXPECT: a list of another length would index rows past its end in the
    // loop below.
    ASSERT_EQ(Names(StandardPathSpecList()), kCanonical);
    for (int i = 0; i < StandardPathSpecList().Count(); ++i) {
        TCustomPathSpecifier* pathSpec = StandardPathSpecList().Items(i);
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pathSpec->CanonicalName(), row.name);
        EXPECT_EQ(pathSpec->ClassName(), "T" + std::string(row.name));
        EXPECT_EQ(pathSpec->GetDescription(), row.description);
        // psMainArchiveFile gives the driver's Source "C:\\Temp" plus "\\files.1", since the
        // driver reports no self-extracting name.
        EXPECT_EQ(pathSpec->GetPath(file), row.path);
        // Every standard specifier accepts a file inside a group of the driver, so none of them
        // throws here.
        EXPECT_NO_THROW(pathSpec->Validate(file));
    }
    auto* dest = StandardPathSpecList().FindByClass<TpsContainerDestDir>();
    // For a file the group named is its container's GroupName, "Samples".
    EXPECT_EQ(dest->GetDescriptionFor(file), "Path of the <Samples> group");
    EXPECT_EQ(dest->GetDescriptionFor(group), "Path of the <Main> group");  // a file container's GroupName
    // The link group is no file container and has no GroupName, so the description falls back to
    // the container's component name.
    auto* link = Make<TTestLinkGroup>("LinkGroup1", driver);
    auto* inLinks = Make<TTestFile>("File2", link);
    EXPECT_EQ(dest->GetDescriptionFor(inLinks), "Path of the <LinkGroup1> group");  // else the component's name
}

// Counts are taken relative to what exists, so the test holds however many specifiers are present
// when it starts.
TEST_F(TSpecifierTest, TheListsFollowCreationAndDestruction) {
    const int all = PathSpecifierList().Count(), standard = StandardPathSpecList().Count();
    auto* mine = PathSpec<TPathSpecifier>(Owner);
    auto* system = PathSpec<TpsSystem>(Owner);
    // The plain TPathSpecifier joins only the full list, while TpsSystem joins both: all grows by
    // two, standard by one.
    EXPECT_EQ(PathSpecifierList().Count(), all + 2);
    EXPECT_EQ(StandardPathSpecList().Count(), standard + 1);
    // New specifiers are appended at the end of each list.
    EXPECT_EQ(PathSpecifierList().Items(all), mine);
    EXPECT_EQ(StandardPathSpecList().Items(standard), system);
    delete system;
    delete mine;
    EXPECT_EQ(PathSpecifierList().Count(), all);
    EXPECT_EQ(StandardPathSpecList().Count(), standard);
    // A nil entry is refused with an IEPathSpecifierList exception rather than added.
    EXPECT_EQ(MessageOf([] { PathSpecifierList().Add(nullptr); }),
              "IEPathSpecifierList: Tried to add a nil object to the path specifier list");
    // After the deletes, index all equals Count again, one past the last item, so Items raises
    // EListError.
    EXPECT_THROW(PathSpecifierList().Items(all), EListError);
}

TEST_F(TSpecifierTest, FindByClassTakesTheFirstInstanceOrDescendant) {
    // FindByClass raises when nothing matches; Find, used below, answers nullptr instead.
    EXPECT_EQ(MessageOf([] { StandardPathSpecList().FindByClass<TpsWindow>(); }),
              "IEPathSpecifier: Could not find the path specifier");
    auto* mine = PathSpec<TPathSpecifier>(Owner);
    auto* first = PathSpec<TpsWindow>(Owner);
    auto* second = PathSpec<TpsWindow>(Owner);
    EXPECT_EQ(StandardPathSpecList().FindByClass<TpsWindow>(), first);
    // Descendants match, and the first in list order wins: mine is no TStandardPathSpecifier, so
    // the first TpsWindow is found.
    EXPECT_EQ(PathSpecifierList().FindByClass<TStandardPathSpecifier>(), first);
    // Every specifier descends from TCustomPathSpecifier, so the earliest created one, mine, comes
    // first.
    EXPECT_EQ(PathSpecifierList().FindByClass<TCustomPathSpecifier>(), mine);
    // TPathSpecifier never enters the standard list, so Find there comes back empty.
    EXPECT_EQ(StandardPathSpecList().Find(TPathSpecifier::StaticClass()), nullptr);
    delete first;
    // Deleting the first one leaves the second as the earliest match.
    EXPECT_EQ(StandardPathSpecList().FindByClass<TpsWindow>(), second);
}

TEST_F(TSpecifierTest, CreateMissingStandard) {
    // Without an owner nothing happens.
    StandardPathSpecList().CreateMissingStandard(nullptr, nullptr, false);
    // The whole list is empty, so the fresh machine starts with no specifiers at all.
    EXPECT_EQ(PathSpecifierList().Count(), 0);
    // Only the classes without an instance anywhere get one.
    TTestOwner other(nullptr);
    // A specifier on another owner still counts as existing for the check below.
    auto* window = PathSpec<TpsWindow>(other);
    // The existing one is found by class, not by name: "MyProgramFiles" keeps psProgramFiles from
    // being made.
    auto* own = Create<TpsProgramFiles>(&Owner);
    own->SetName("MyProgramFiles");
    StandardPathSpecList().CreateMissingStandard(nullptr, &Owner, true);
    // 14 standard classes less the two that exist gives 12 new ones, plus own, for 13.
    EXPECT_EQ(Owner.ComponentCount(), 13);
    EXPECT_EQ(Owner.FindComponent("psWindow"), nullptr);
    EXPECT_EQ(Owner.FindComponent("psProgramFiles"), nullptr);
    EXPECT_NE(dynamic_cast<TpsBDEDLL*>(Owner.FindComponent("psBDEDLL")), nullptr);
    // Without the check every class again; the names are taken on that owner already.
    EXPECT_EQ(MessageOf([&] { StandardPathSpecList().CreateMissingStandard(nullptr, &Owner, false); }),
              "EComponentError: A component named psBDEDLL already exists");
    // The component refused for its name is freed, so nothing new stays on Owner.
    EXPECT_EQ(Owner.ComponentCount(), 13);  // the refused one is gone again
    StandardPathSpecList().CreateMissingStandard(nullptr, &other, false);
    // On the other owner all 14 names are free: 14 new ones plus window make 15.
    EXPECT_EQ(other.ComponentCount(), 15);
    // The older window is still first in list order, so the new psWindow does not replace it.
    EXPECT_EQ(StandardPathSpecList().FindByClass<TpsWindow>(), window);
}

TEST_F(TSpecifierTest, TheFirstInstallComponentOnAFormOrDataModuleBringsTheStandardOnes) {
    // specifiers is how many standard ones the first install component brings to that owner.
    struct Case { std::function<TComponent*()> make; int specifiers; };
    const Case cases[] = {
        {[] { return new TDataModule(nullptr); }, 14},
        {[] { return new TForm(nullptr); }, 14},
        {[] { return new TTestOwner(nullptr); }, 0},
    };
    for (const auto& c : cases) {
        // The owner is freed at the end of each pass; the next case expecting its own count relies
        // on those specifiers leaving the list with it.
        std::unique_ptr<TComponent> owner(c.make());
        Create<TTestGroup>(owner.get());
        Create<TTestFile>(owner.get());
        // The second install component adds no more: one set of 14 for a form or data module, none
        // for a plain owner.
        EXPECT_EQ(PathSpecifierList().Count(), c.specifiers) << owner->ClassName();
        // The owner holds the specifiers made on it plus the group and the file.
        EXPECT_EQ(owner->ComponentCount(), c.specifiers + 2);
    }
}

// When the definition is streamed, the stored specifiers come first: nothing is created.
TEST_F(TSpecifierTest, StoredSpecifiersComeFirst) {
    TDataModule module(nullptr);
    std::string body;
    // All 14 standard objects are listed before any container, so reading Group1 finds them
    // already present.
    for (const auto& name : kCanonical) body += "  object " + name + ": T" + name + "\n  end\n";
    // The handler is registered under the name the stream's OnGetPath refers to, so reading binds
    // it to Mine.
    module.RegisterHandler<TComponent*, std::string&>("MineGetPath",
                                                      [](TComponent* c, std::string& path) { path = "X:\\" + c->Name(); });
    ReadComponentText("object Module1: TDataModule\n" + body +
                          "  object Mine: TPathSpecifier\n    Description = 'Data folder'\n    OnGetPath = MineGetPath\n  end\n"
                          "  object Group1: TTestGroup\n  end\nend\n",
                      {}, &module);
    // 14 standard, Mine and Group1 give 16: no extra standard specifier was created.
    EXPECT_EQ(module.ComponentCount(), 16);
    auto* mine = static_cast<TPathSpecifier*>(module.FindComponent("Mine"));
    EXPECT_EQ(mine->GetDescription(), "Data folder");
    EXPECT_EQ(mine->GetDescriptionFor(nullptr), "Data folder");
    auto* group = static_cast<TTestGroup*>(module.FindComponent("Group1"));
    group->SetDestDirType(mine);
    group->SetDestDir("\\Data");
    // The handler gives "X:\\Group1" and the group appends its DestDir: "X:\\Group1" + "\\Data".
    EXPECT_EQ(group->GetDestDir(), "X:\\Group1\\Data");
}

// Listed after the first container (or under another name), a stored standard
// specifier is read into the one made for it: one per class, references resolving.
TEST_F(TSpecifierTest, StoredSpecifiersAfterTheFirstContainerTakeTheirPlace) {
    TDataModule module(nullptr);
    // Group1 is read first and brings the 14 standard specifiers; the stored ones later in the
    // stream are read into those instead of becoming new objects.
    ReadComponentText("object Module1: TDataModule\n"
                      "  object Group1: TInstallFileGroup\n    DestDirType = psSystem\n  end\n"
                      "  object Group2: TInstallFileGroup\n    DestDirType = MyWindow\n  end\n"
                      "  object psSystem: TpsSystem\n    Tag = 7\n  end\n"
                      "  object MyWindow: TpsWindow\n  end\n"
                      "end\n",
                      {}, &module);
    // Still 14: both stored standard specifiers merged into the ones already made.
    EXPECT_EQ(PathSpecifierList().Count(), 14);
    // 14 specifiers and two groups; no extra object for psSystem or MyWindow.
    EXPECT_EQ(module.ComponentCount(), 16);
    auto* system = module.FindComponent("psSystem");
    // The stored properties land in the object made earlier: Tag 7 was read into it.
    EXPECT_EQ(system->Tag(), 7);
    EXPECT_EQ(FindStandardSpecifier("TpsSystem"), system);
    EXPECT_EQ(static_cast<TInstallFileGroup*>(module.FindComponent("Group1"))->DestDirType(), system);
    auto* window = module.FindComponent("MyWindow");
    // The made psWindow took the stored name MyWindow, so no component named psWindow remains.
    EXPECT_EQ(module.FindComponent("psWindow"), nullptr);
    EXPECT_EQ(FindStandardSpecifier("TpsWindow"), window);
    // Group2 referred to MyWindow by name and resolves to that same single instance.
    EXPECT_EQ(static_cast<TInstallFileGroup*>(module.FindComponent("Group2"))->DestDirType(), window);
    // Claimed once: a second stored one of the class is a duplicate as before.
    TDataModule twice(nullptr);
    // The first stored psSystem claims the one made for it; the second is a new object whose name
    // clashes, reported at its place in the stream.
    EXPECT_EQ(MessageOf([&] {
                  ReadComponentText("object Module2: TDataModule\n  object Group1: TInstallFileGroup\n  end\n"
                                    "  object psSystem: TpsSystem\n  end\n  object psSystem: TpsSystem\n  end\nend\n",
                                    {}, &twice);
              }),
              "EParserError: <stream>:6:3: A component named psSystem already exists");
}

TEST_F(TSpecifierTest, TheDesignersOwnSpecifier) {
    auto* mine = PathSpec<TPathSpecifier>(Owner);
    EXPECT_EQ(mine->GetDescription(), "My cool new path specifier");
    // A designer's own specifier has no canonical name, unlike the standard ones.
    EXPECT_EQ(mine->CanonicalName(), "");
    TCustomPathSpecifier base(&Owner);
    EXPECT_EQ(base.GetDescription(), "Unspecified");
    EXPECT_EQ(base.GetDescriptionFor(nullptr), "Unspecified");
    // Without OnGetPath a container gets its DestDir alone.
    auto* group = Make<TTestGroup>("Group1");
    group->SetDestDirType(mine);
    group->SetDestDir("\\Data\\");
    // Without a handler the path is empty, and the container's destination is its DestDir less one
    // trailing backslash: "\\Data\\" becomes "\\Data".
    EXPECT_EQ(mine->GetPath(group), "");
    EXPECT_EQ(group->GetDestDir(), "\\Data");
    TComponent* asked = nullptr;
    mine->OnGetPath = [&](TComponent* c, std::string& path) {
        asked = c;
        // The handler always starts from an empty path.
        EXPECT_EQ(path, "");
        path = "E:\\";  // kept as the handler gives it
    };
    // The handler's result is not trimmed: "E:\\" keeps its trailing backslash.
    EXPECT_EQ(mine->GetPath(group), "E:\\");
    EXPECT_EQ(asked, group);
    // The container joins the texts as they are: "E:\\" + "\\Data" gives a doubled backslash.
    EXPECT_EQ(group->GetDestDir(), "E:\\\\Data");
}

// The rules of the specifiers that need a container or a driver, both when they are
// assigned and when they are expanded.
TEST_F(TSpecifierTest, ValidationMessages) {
    auto* group = Make<TTestGroup>("Group1");
    auto* links = Make<TTestLinkGroup>("Links");
    auto* orphan = Make<TTestFile>("Orphan");
    auto* inLinks = Make<TTestFile>("InLinks", links);
    TTestOwner plain(nullptr);
    plain.SetName("Plain");
    auto* archive = PathSpec<TpsContainerArchiveFile>(Owner);
    auto* dest = PathSpec<TpsContainerDestDir>(Owner);
    auto* source = PathSpec<TpsInstallSource>(Owner);
    auto* main = PathSpec<TpsMainInstall>(Owner);
    auto* mainArchive = PathSpec<TpsMainArchiveFile>(Owner);
    // No driver exists yet in this test, so the driver-based specifiers fail for any component.
    const std::string noDriver = "IEPathSpecifier: There is no TInstall component so the path specifier could not be "
                                 "expanded for ";
    struct Row { TCustomPathSpecifier* pathSpec; TComponent* component; std::string message; };
    const Row rows[] = {
        {dest, &plain, "IEPathSpecifier: Plain must be a TInstallObject to use the psContainerDestDir path specifier"},
        {dest, group, "IEPathSpecifier: Cannot use ddContainerDestDir for Group1 unless you assign a Container"},
        {dest, nullptr, "IEPathSpecifier: nil must be a TInstallObject to use the psContainerDestDir path specifier"},
        {archive, &plain,
         "IEPathSpecifier: Plain must be a TInstallObject to use the psContainerArchiveFile path specifier"},
        {archive, orphan, "IEPathSpecifier: Cannot use ddContainerArchiveFile for Orphan unless you assign a Container"},
        {archive, inLinks,
         "IEPathSpecifier: Cannot use the ddContainerArchiveFile path specifier for InLinks because the Container is "
         "not a TFileRelated descendant"},
        {source, orphan, noDriver + "Orphan"},
        {main, orphan, noDriver + "Orphan"},
        {mainArchive, group, noDriver + "Group1"},
        {mainArchive, nullptr, noDriver + "nil"},
    };
    // Each rule is checked three ways: Validate, GetPath and assignment must all raise the same
    // message.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(MessageOf([&] { row.pathSpec->Validate(row.component); }), row.message);
        EXPECT_EQ(MessageOf([&] { row.pathSpec->GetPath(row.component); }), row.message);
        // Assignment is tried only for rows whose component is a TInstallContainer; a refused
        // assignment must leave DestDirType nil.
        if (auto* obj = dynamic_cast<TInstallContainer*>(row.component)) {
            EXPECT_EQ(MessageOf([&] { obj->SetDestDirType(row.pathSpec); }), row.message);
            EXPECT_EQ(obj->DestDirType(), nullptr);
        }
    }
    // Where the rule fails, the description falls back to the generic text instead of raising.
    EXPECT_EQ(dest->GetDescriptionFor(orphan), "Path of the group (container)");
    EXPECT_EQ(dest->GetDescriptionFor(&plain), "Path of the group (container)");
    // A driver: its own destination cannot be based on itself.
    auto* driver = Make<TTestDriver>("Install1");
    EXPECT_EQ(MessageOf([&] { driver->SetDestDirType(main); }),
              "IEPathSpecifier: Cannot use the ddMainInstallDir path specifier for a TInstall component");
    EXPECT_EQ(MessageOf([&] { main->GetPath(driver); }),
              "IEPathSpecifier: Cannot use the ddMainInstallDir path specifier for a TInstall component");
    // Now that a driver exists, an ordinary object may base its destination on psMainInstall.
    EXPECT_NO_THROW(orphan->SetDestDirType(main));
    // A stored definition is not checked while it loads; the expansion still is.
    orphan->IncludeState(csLoading);
    orphan->SetDestDirType(dest);
    orphan->ExcludeState(csLoading);
    // The check runs again at expansion, so the stored invalid choice still raises there.
    EXPECT_EQ(MessageOf([&] { orphan->GetDestDir(); }),
              "IEPathSpecifier: Cannot use ddContainerDestDir for Orphan unless you assign a Container");
}

TEST_F(TSpecifierTest, TheMainArchive) {
    auto* mainArchive = PathSpec<TpsMainArchiveFile>(Owner);
    auto* driver = Make<TTestDriver>("Install1");
    auto* file = Make<TTestFile>("File1", driver);
    struct Case { const char* source; bool e; const char* name; const char* result; };
    // Without -e the archive is Source + "\\files.1"; with -e it is Source joined to the given
    // name, and a name that is empty or only spaces raises.
    const Case cases[] = {
        {"C:\\Temp", false, "", "C:\\Temp\\files.1"},
        {"C:\\Temp", true, "Setup.exe", "C:\\Temp\\Setup.exe"},
        {"C:\\", true, " My Setup.exe", "C:\\ My Setup.exe"},  // the name as given
        {"C:\\", false, "", "C:\\files.1"},
        {"C:\\Temp", true, "", nullptr},
        {"C:\\Temp", true, "  ", nullptr},
    };
    for (const auto& c : cases) {
        driver->Source = c.source;
        driver->HasSelfExtract = c.e;
        driver->SelfExtract = c.name;
        if (c.result) {
            EXPECT_EQ(mainArchive->GetPath(file), c.result);
        } else {
            EXPECT_EQ(MessageOf([&] { mainArchive->GetPath(file); }),
                      "IEInstall: You forgot to pass in the name of the self-extracting executable. Usage example: "
                      "\"-eSetup.exe\"");
        }
    }
    // The driver's own archive is the main archive: the driver itself may use it.
    driver->HasSelfExtract = false;
    // Source now ends in a backslash, to show both specifiers join it with a single one.
    driver->Source = "D:\\Build\\";
    driver->SetArchiveFileType(mainArchive);
    // "D:\\Build\\" + "files.1": the archive joins on the existing backslash.
    EXPECT_EQ(driver->GetArchivePath(), "D:\\Build\\files.1");
    // The install source drops the trailing backslash: "D:\\Build".
    EXPECT_EQ(PathSpec<TpsInstallSource>(Owner)->GetPath(file), "D:\\Build");
}

TEST_F(TSpecifierTest, TheDatabaseEngineFolder) {
    auto* bde = PathSpec<TpsBDEDLL>(Owner);
    const char* key = "\\Software\\Borland\\Database Engine";
    // The first entry of a semicolon list is taken; a trailing backslash in DLLPath is kept; an
    // empty value falls back to the program files folder.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\ENGINE\\", "D:\\ENGINE\\"},
        {"C:\\X;D:\\Y", "C:\\X"},
        {";C:\\X", ""},
        {"", "C:\\Program Files\\Borland\\Common Files\\BDE"},
    };
    for (auto [value, expected] : cases) {
        SetRegString(HKEY_LOCAL_MACHINE, key, "DLLPath", value);
        EXPECT_EQ(bde->GetPath(nullptr), expected) << value;
    }
    // DLLPath is still empty from the last case, so the fallback follows ProgramFilesDir:
    // "E:\\Apps\\" loses its backslash before "\\Borland\\Common Files\\BDE" is added.
    SetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "E:\\Apps\\");
    EXPECT_EQ(bde->GetPath(nullptr), "E:\\Apps\\Borland\\Common Files\\BDE");
}

TEST_F(TSpecifierTest, OnlyOneTrailingBackslashIsRemoved) {
    SetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "C:\\PF\\\\");
    SetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir", "C:\\CF\\");
    // Only one trailing backslash goes: "C:\\PF\\\\" becomes "C:\\PF\\".
    EXPECT_EQ(PathSpec<TpsProgramFiles>(Owner)->GetPath(nullptr), "C:\\PF\\");
    EXPECT_EQ(PathSpec<TpsCommonFiles>(Owner)->GetPath(nullptr), "C:\\CF");
    std::string expanded;
    // %p and %f expand to what the two specifiers answer, with the same trimming.
    ExpandMetaVariables("%p|%f", nullptr, expanded);
    EXPECT_EQ(expanded, "C:\\PF\\|C:\\CF");
    // A destination keeps what its container's destination kept.
    auto* dest = PathSpec<TpsContainerDestDir>(Owner);
    auto* group = Make<TTestGroup>("Group1");
    // No DestDirType is set, so the destination is this text less one backslash, "C:\\Data\\".
    group->SetDestDir("C:\\Data\\\\");
    auto* file = Make<TTestFile>("File1", group);
    EXPECT_EQ(dest->GetPath(file), "C:\\Data\\");
    // %c expands to the same container destination as psContainerDestDir.
    ExpandMetaVariables("%c", file, expanded);
    EXPECT_EQ(expanded, "C:\\Data\\");
}

// The program and common files specifiers hold their registry key open; what they answer
// is what the plain look-up answers, whatever happens to the key in between.
TEST_F(TSpecifierTest, HeldFolderKeysFollowTheRegistry) {
    auto* programFiles = PathSpec<TpsProgramFiles>(Owner);
    auto* commonFiles = PathSpec<TpsCommonFiles>(Owner);
    // The steps run in order, each building on the registry state the previous one left.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"as installed", [] {}},
        {"values changed", [] {
             SetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "E:\\Apps\\");
             SetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir", "E:\\Shared");
         }},
        {"values deleted", [] {
             DeleteRegValue(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir");
             DeleteRegValue(HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir");
         }},
        {"key deleted", [] { DeleteRegKeyTree(hkLocalMachine, kCurrentVersion); }},
        {"key made again", [] { SetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "F:\\PF"); }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        // After each change both held-key specifiers must match a fresh plain look-up.
        step();
        std::string plainProgramFiles, plainCommonFiles;
        GetProgramFilesFolder(plainProgramFiles);
        GetCommonFilesFolder(plainCommonFiles);
        EXPECT_EQ(programFiles->GetPath(nullptr), plainProgramFiles);
        EXPECT_EQ(commonFiles->GetPath(nullptr), plainCommonFiles);
    }
    // Once the key is made again, the held key sees the new value rather than the deleted one.
    EXPECT_EQ(programFiles->GetPath(nullptr), "F:\\PF");
}

// An install object created in the designer next to a driver installs into the
// driver's folder and archive through the standard specifiers.
TEST_F(TSpecifierTest, DesignTimeDefaultsUseTheStandardSpecifiers) {
    TDataModule module(nullptr);
    // Designing mode is what makes new install objects pick up the driver and standard specifiers
    // as defaults.
    module.SetDesigning(true);
    // As the first install component on a data module, the driver brings the standard specifiers,
    // so the look-ups below succeed.
    auto* driver = Create<TTestDriver>(&module);
    driver->SetDestDirType(FindStandardSpecifier("TpsProgramFiles"));
    driver->SetDestDir("\\Tool");
    driver->SetArchiveFileType(FindStandardSpecifier("TpsMainArchiveFile"));
    auto* file = Create<TTestFile>(&module);
    // Created after the driver, the file takes it as its container without being told.
    EXPECT_EQ(file->Container(), driver);
    EXPECT_EQ(file->DestDirType(), FindStandardSpecifier("TpsContainerDestDir"));
    // The default psContainerDestDir passes the driver's destination through: "C:\\Program Files"
    // + "\\Tool".
    EXPECT_EQ(file->GetDestDir(), "C:\\Program Files\\Tool");
    EXPECT_EQ(file->ArchiveFileType(), FindStandardSpecifier("TpsContainerArchiveFile"));
    // The driver's archive is psMainArchiveFile on its default Source "C:\\Temp", which gives
    // "C:\\Temp\\files.1".
    EXPECT_EQ(file->GetArchivePath(), "C:\\Temp\\files.1");
}
