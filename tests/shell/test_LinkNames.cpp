// What a link's setters make of its name, target and location, and what its creation
// and the removal of its neighbours demand.
#include "runtime/Streaming.h"
#include "tests/shell/LinkFixture.h"

using namespace kv;
using namespace kv::shelltest;

// Registers the test driver so a streamed definition can create "object Install1: TLinkDriver" by
// its class name.
KV_REGISTER_CLASS(TLinkDriver, TFileContainer) {}

namespace {

class LinkNames : public LinkTest {};

}  // namespace

// The link is created without a target and given an explicit location first, so the test shows
// that assigning the target clears that location and switches the type to psObjectLink.
TEST_F(LinkNames, AnObjectLinkNamesTheLinkAndTakesPsObjectLink) {
    TMainLinkGroup* group = Group();
    auto* docs = Make<TInstallFileGroup>("Group1");
    docs->GroupName = "Documentation";
    docs->SetContainer(Driver);
    struct {
        TInstallContainer* Target;
        const char* Want;
    } cases[] = {
        {File("File1", "tool.exe"), "tool.lnk"},
        {docs, "Documentation.lnk"},
        {group, "MainLinkGroup1.lnk"},  // neither a file nor a file group: its component name
    };
    // The counter gives each link a distinct component name on the shared form.
    int n = 0;
    for (const auto& c : cases) {
        auto* link = Link("Link" + std::to_string(++n), nullptr);
        link->SetObjectLocation("C:\\Elsewhere\\x.exe");
        link->SetObjectLink(c.Target);
        EXPECT_EQ(link->LinkName(), c.Want);
        EXPECT_EQ(link->ObjectLocation(), "");
        EXPECT_EQ(link->ObjectLocationType(), PathSpec("psObjectLink"));
        // A link made without a container is already placed in the main link group.
        EXPECT_EQ(link->Container(), group);
    }
}

// The new name keeps the kind of the old one: any extension other than .url is replaced by .LNK or
// .URL to match, so "My Tool.txt" becomes "My Tool.LNK".
TEST_F(LinkNames, RenamingKeepsTheKindOfLink) {
    Group();
    struct {
        const char* Old;
        const char* New;
        const char* Want;
        bool KeepsTarget;
    } cases[] = {
        {"Tool.lnk", "My Tool.txt", "My Tool.LNK", true},
        {"Tool.lnk", "My Tool", "My Tool.LNK", true},
        {"Tool.lnk", "Other.LNK", "Other.LNK", true},
        {"Site.URL", "Home.txt", "Home.URL", true},
        {"Site.URL", "Home", "Home.URL", true},
        {"Tool.lnk", "Home Page.url", "Home Page.url", false},
        {"Tool.lnk", "Home Page.Url", "Home Page.Url", false},
        {"Tool.lnk", "   ", "   ", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const std::string k = std::to_string(n);
        auto* link = Link("Link" + k, File("File" + k, "tool" + k + ".exe"));
        link->SetLinkName(c.Old);
        const bool hadTarget = link->ObjectLink() != nullptr;  // a .URL name drops it
        EXPECT_EQ(hadTarget, std::string(c.Old) != "Site.URL");
        link->SetLinkName(c.New);
        EXPECT_EQ(link->LinkName(), c.Want) << c.Old << " -> " << c.New;
        EXPECT_EQ(link->ObjectLink() != nullptr, hadTarget && c.KeepsTarget) << c.Old << " -> " << c.New;
    }
}

// With no name, or only an extension such as ".lnk", the location names the link: after "://"
// (scheme matched in any case) with .URL, or a file path's base name with .LNK; an existing name
// is kept.
TEST_F(LinkNames, ALocationNamesALinkWithoutAName) {
    Group();
    struct {
        const char* Before;
        const char* Location;
        const char* Want;
    } cases[] = {
        {"", "http://www.example.com", "www.example.com.URL"},
        {".lnk", "HTTP://example.com/tool", "example.com/tool.URL"},
        {"", "ftp://ftp.example.com", "ftp.example.com.URL"},
        {"", "C:\\Tools\\calc.exe", "calc.LNK"},
        {"Mine.lnk", "http://www.example.com", "Mine.lnk"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto* link = Link("Link" + std::to_string(++n), nullptr);
        link->SetLinkName(c.Before);
        link->SetObjectLocation(c.Location);
        EXPECT_EQ(link->LinkName(), c.Want) << c.Location;
        EXPECT_EQ(link->ObjectLocation(), c.Location);
    }
}

// While a target is set an explicit location is ignored and the object path is the driver's
// destination plus the file name.
TEST_F(LinkNames, PsObjectLinkTakesNoExplicitLocation) {
    Group();
    auto* link = Link("Link1", File("File1", "tool.exe"));
    link->SetObjectLocation("\\bin");
    EXPECT_EQ(link->ObjectLocation(), "");
    EXPECT_EQ(link->GetObjectPath(), "C:\\Program Files\\Tool\\tool.exe");
    // Clearing the target also clears the psObjectLink type, so the explicit location can then be
    // set and used.
    link->SetObjectLink(nullptr);
    EXPECT_EQ(link->ObjectLocationType(), nullptr);
    link->SetObjectLocation("C:\\Tools\\calc.exe\\");
    // The trailing backslash of the explicit location is dropped from the object path.
    EXPECT_EQ(link->GetObjectPath(), "C:\\Tools\\calc.exe");
}

// The specifier only works for shell links that have a target: a plain install file or a link
// without a target raises, and the failed assignment leaves the type unset.
TEST_F(LinkNames, PsObjectLinkServesOnlyLinksWithATarget) {
    TMainLinkGroup* group = Group();
    auto* link = Link("Link1", nullptr);  // it brings the specifier onto the form
    TCustomPathSpecifier* pathSpec = PathSpec("psObjectLink");
    ASSERT_NE(pathSpec, nullptr);
    EXPECT_EQ(pathSpec->GetDescription(), "Path of the file or file group in the ObjectLink property");
    TCustomInstallFile* file = File("File1", "tool.exe");
    EXPECT_EQ(MessageOf([&] { pathSpec->GetPath(file); }),
              "IEPathSpecifier: File1 must be a TCustomInstallShellLink to use the psObjectLink path specifier");
    EXPECT_EQ(MessageOf([&] { link->SetObjectLocationType(pathSpec); }),
              "IEPathSpecifier: Cannot use ddObjectLink for Link1 unless you assign a value to ObjectLink");
    EXPECT_EQ(link->ObjectLocationType(), nullptr);
    link->SetObjectLink(file);
    EXPECT_EQ(pathSpec->GetPath(link), "C:\\Program Files\\Tool\\tool.exe");
    link->SetObjectLink(group);
    // With the main group as target the path is its folder under the Programs menu.
    EXPECT_EQ(pathSpec->GetPath(link), Programs() + "\\Tool");
}

// A main link needs an existing main group; the group starts in the Programs menu with the
// product's name as its folder and ignores any other folder type.
TEST_F(LinkNames, OneMainGroupAndItsLinksOnly) {
    EXPECT_EQ(MessageOf([&] { Make<TInstallMainLink>("Link1"); }),
              "IEInstallShellLink: To create a TInstallMainLink you must first have a TMainLinkGroup component in "
              "your project");
    auto* group = Make<TMainLinkGroup>("MainLinkGroup1");
    EXPECT_EQ(group->DestDirType(), PathSpec("psProgramMenu"));
    EXPECT_EQ(group->DestDir(), "\\Tool");  // the product's name
    group->SetContainer(Driver);
    group->SetDestDirType(PathSpec("psSystem"));
    EXPECT_EQ(group->DestDirType(), PathSpec("psProgramMenu"));
    EXPECT_EQ(MessageOf([&] { Make<TMainLinkGroup>("MainLinkGroup2"); }),
              "IEShellLinkGroup: You can only have one TMainLinkGroup component in your project");
    EXPECT_EQ(MainLinkGroup(), group);
    auto* link = Link("Link1", nullptr);
    EXPECT_EQ(link->Container(), group);
    EXPECT_EQ(link->DestDirType(), PathSpec("psContainerDestDir"));
    // A main link cannot leave its group for another container; the refused assignment leaves the
    // group in place.
    EXPECT_EQ(MessageOf([&] { link->SetContainer(Driver); }),
              "IEInstallShellLink: The TMainLinkGroup component must be the Container for TInstallMainLink and "
              "TSubLinkGroup components");
    EXPECT_EQ(link->Container(), group);
    // Deleting the group deletes its links and clears MainLinkGroup, after which a new main group
    // may be created.
    delete group;
    EXPECT_EQ(MainLinkGroup(), nullptr);
    EXPECT_EQ(Form->FindComponent("Link1"), nullptr);  // it went with its group
    EXPECT_NE(Make<TMainLinkGroup>("MainLinkGroup3"), nullptr);
}

// Deleting a link's target deletes the link, and the group's helper list shrinks to the remaining
// link.
TEST_F(LinkNames, RemovingTheLinkedObjectRemovesTheLink) {
    TMainLinkGroup* group = Group();
    TCustomInstallFile* file = File("File1", "tool.exe");
    Link("Link1", file);
    Link("Link2", File("File2", "readme.txt"));
    ASSERT_EQ(group->HelperCount(), 2);
    delete file;
    EXPECT_EQ(Form->FindComponent("Link1"), nullptr);
    ASSERT_EQ(group->HelperCount(), 1);
    EXPECT_EQ(group->Helpers(0)->Name(), "Link2");
    // The group goes with the driver, and its link with it.
    delete Driver;
    Driver = nullptr;
    EXPECT_EQ(Form->FindComponent("MainLinkGroup1"), nullptr);
    EXPECT_EQ(Form->FindComponent("Link2"), nullptr);
    EXPECT_EQ(MainLinkGroup(), nullptr);
}

TEST_F(LinkNames, ADefinitionStreamsItsLinks) {
    // The fixture's form, driver and group go first, as the text brings its own main group and
    // only one may exist.
    Form.reset();
    const std::string text =
        "object Form1: TForm\n"
        "  object Install1: TLinkDriver\n"
        "  end\n"
        "  object MainLinkGroup1: TMainLinkGroup\n"
        "    Container = Install1\n"
        "    DestDir = '\\My Tool'\n"
        "  end\n"
        "  object Link1: TInstallMainLink\n"
        "    HotKey = 1620\n"
        "    LinkName = 'Tool Home.url'\n"
        "    Method = mtProgramManager\n"
        "    ObjectLocation = 'http://www.example.com/'\n"
        "    Parameters = '/q'\n"
        "  end\n"
        "end\n";
    Form = std::make_unique<TForm>(nullptr);
    ReadComponentText(text, {}, Form.get());
    auto* link = dynamic_cast<TInstallMainLink*>(Form->FindComponent("Link1"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->LinkName(), "Tool Home.url");
    EXPECT_EQ(link->ObjectLocation(), "http://www.example.com/");
    EXPECT_EQ(link->HotKey, 1620);
    EXPECT_EQ(link->Method, mtProgramManager);
    EXPECT_EQ(link->Parameters, "/q");
    EXPECT_EQ(link->Container(), MainLinkGroup());
    EXPECT_EQ(MainLinkGroup()->DestDir(), "\\My Tool");
    // The link's file lies in the streamed group folder below the Programs menu, under its own
    // .url name.
    EXPECT_EQ(link->LinkFilePath(), Programs() + "\\My Tool\\Tool Home.url");
    // Written out again, the form lists the link's specifier before the link, and reads back.
    const std::string written = WriteComponentText(Form.get());
    // The specifier must come before the link so that reading back finds it when the link's
    // location type is resolved.
    EXPECT_LT(written.find("psObjectLink: TpsObjectLink"), written.find("Link1: TInstallMainLink")) << written;
    Form = std::make_unique<TForm>(nullptr);
    ReadComponentText(written, {}, Form.get());
    link = dynamic_cast<TInstallMainLink*>(Form->FindComponent("Link1"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->LinkName(), "Tool Home.url");
    // Written by hand with the specifier after the link, it reads back too: one specifier.
    std::string moved = text;
    // The last "end" closes the form, so the specifier is inserted after Link1 but still inside
    // the form.
    moved.insert(moved.rfind("end\n"), "  object psObjectLink: TpsObjectLink\n  end\n");
    Form = std::make_unique<TForm>(nullptr);
    ReadComponentText(moved, {}, Form.get());
    int specifiers = 0;
    // Only one TpsObjectLink may exist after reading, so the link must use the streamed one and
    // not add its own.
    for (int i = 0; i < Form->ComponentCount(); ++i) specifiers += Form->Components(i)->Is<TpsObjectLink>();
    EXPECT_EQ(specifiers, 1);
}
