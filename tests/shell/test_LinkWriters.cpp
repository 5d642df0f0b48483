// Links written as shell link files, internet shortcuts and Program Manager items, and
// the uninstall record each leaves.
#include <fstream>

#include "install/cmp_TUninstallEXE.h"
#include "platform/IniFiles.h"
#include "platform/ProgMan.h"
#include "platform/Registry.h"
#include "platform/ShellLinkFile.h"
#include "routines/routines_Registry.h"
#include "shell/TProgramManager.h"
#include "tests/shell/LinkFixture.h"

using namespace kv;
using namespace kv::shelltest;

namespace {

// Registry key under which the uninstall record lists each written link as FileN with an Entries
// count.
const char* const kFilesKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool\\Files";

std::string RecordValue(const std::string& key, const std::string& name) {
    std::string value;
    ReadRegString(hkLocalMachine, key, name, value, "<none>");
    return value;
}

// A link of the Programs menu itself, as Program Manager items are written.
class TMenuLink : public TCustomInstallShellLink {
    KV_CLASS(TMenuLink, TCustomInstallShellLink)
public:
    using TCustomInstallShellLink::TCustomInstallShellLink;
};

class LinkWriters : public LinkTest {
protected:
    // A link held by the driver itself rather than by the main group, placed in the given folder
    // of the Programs menu.
    TMenuLink* MenuLink(const std::string& name, TInstallContainer* target, const std::string& folder) {
        auto* link = Make<TMenuLink>(name);
        link->SetContainer(Driver);
        link->SetDestDirType(PathSpec("psProgramMenu"));
        link->SetDestDir(folder);
        link->SetObjectLink(target);
        return link;
    }
};

}  // namespace

// Registers the test link class with the class system under its base class.
KV_REGISTER_CLASS(TMenuLink, TCustomInstallShellLink) {}

TEST_F(LinkWriters, ShellLinksReadBackWithTargetArgumentsFolderAndHotKey) {
    TMainLinkGroup* group = Group();
    auto* uninstaller = Make<TUninstallEXE>("Uninstall1");
    uninstaller->SetFileName("uninstall.exe");
    uninstaller->SetContainer(Driver);
    uninstaller->Processed = true;
    auto* tool = Link("Link1", File("File1", "tool.exe"));
    tool->SetLinkName("Tool.lnk");
    // The high byte carries the modifier flags, the low byte the key, as the shell link hot key
    // format uses them.
    tool->HotKey = static_cast<uint16_t>((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8 | 'T');
    // "%i" is replaced by the install directory, as the expected command line arguments show.
    tool->Parameters = "/data \"%i\\data\"";
    Link("Link2", uninstaller)->SetLinkName("Remove Tool.lnk");
    EXPECT_FALSE(tool->ComInitialised());
    group->Process();
    EXPECT_TRUE(tool->ComInitialised());  // the application initialised COM when it started

    const std::string folder = Programs() + "\\Tool\\";
    // The lnkinfo checks run only where that tool is installed; the decoder below checks every
    // run.
    if (HaveLnkinfo()) {
        std::string report = Lnkinfo(Host(folder + "Tool.lnk"));
        EXPECT_EQ(LnkField(report, "Local path"), "C:\\Program Files\\Tool\\tool.exe") << report;
        EXPECT_EQ(LnkField(report, "Command line arguments"), "/data \"C:\\Program Files\\Tool\\data\"") << report;
        EXPECT_EQ(LnkField(report, "Working directory"), "C:\\Program Files\\Tool") << report;
        report = Lnkinfo(Host(folder + "Remove Tool.lnk"));
        EXPECT_EQ(LnkField(report, "Local path"), "C:\\Program Files\\Tool\\uninstall.exe") << report;
        // The uninstaller's link gets the product name as its argument.
        EXPECT_EQ(LnkField(report, "Command line arguments"), "Tool") << report;
    }
    TShellLinkData data;
    std::string error;
    ASSERT_TRUE(DecodeShellLink(kvtest::ReadFile(Host(folder + "Tool.lnk")), data, error)) << error;
    EXPECT_EQ(data.HotKey, tool->HotKey);
    EXPECT_EQ(data.TargetPath(), "C:\\Program Files\\Tool\\tool.exe");
    // Each link is recorded among the product's files.
    EXPECT_EQ(RecordValue(kFilesKey, "Entries"), "2");
    EXPECT_EQ(RecordValue(kFilesKey, "File1"), folder + "Tool.lnk");
    EXPECT_EQ(RecordValue(kFilesKey, "File2"), folder + "Remove Tool.lnk");
}

TEST_F(LinkWriters, AnInternetAddressIsAlwaysAnInternetShortcut) {
    for (TMethodType method : {mtAutoDetect, mtShellLinkInterface, mtProgramManager}) {
        // Start gives each method a fresh machine, so every pass records its shortcut as File1
        // again.
        Start(method == mtProgramManager ? "NT351" : "NT4");
        TMainLinkGroup* group = Group();
        auto* link = Link("Link1", nullptr);
        link->SetObjectLocation("http://www.example.com/tool/");
        link->SetLinkName("Tool on the Web.url");
        link->Method = method;
        group->Process();
        const std::string path = Programs() + "\\Tool\\Tool on the Web.url";
        TIniFile ini(path);
        // Whatever the method, the .url file is an ini file whose InternetShortcut section holds
        // the address.
        EXPECT_EQ(ini.ReadString("InternetShortcut", "URL", "<none>"), "http://www.example.com/tool/") << method;
        EXPECT_EQ(RecordValue(kFilesKey, "File1"), path);
    }
}

// A link to a file not installed in this run is skipped; a main link written through
// Program Manager becomes an item of a group named after its group's folder.
TEST_F(LinkWriters, NothingIsWrittenForAnUninstalledTargetAndMainLinksBecomeProgramManagerItems) {
    TMainLinkGroup* group = Group();
    Link("Link1", File("File1", "tool.exe", false));
    Link("Link2", File("File2", "readme.txt"))->Method = mtProgramManager;
    EXPECT_NO_THROW(group->Process());
    EXPECT_FALSE(FileExists(Programs() + "\\Tool\\tool.lnk"));
    EXPECT_FALSE(FileExists(Programs() + "\\Tool\\readme.lnk"));
    // The group folder is still created although no link file is written into it.
    EXPECT_TRUE(DirectoryExists(Programs() + "\\Tool"));
    TProgManStore store = TProgManStore::Load();
    ASSERT_EQ(store.Groups.size(), 1u);
    // The Program Manager group is named after the last part of the main group's folder.
    EXPECT_EQ(store.Groups[0].Name, "Tool");
    ASSERT_EQ(store.Groups[0].Items.size(), 1u);
    EXPECT_EQ(store.Groups[0].Items[0].Name, "readme");
}

TEST_F(LinkWriters, ProgramManagerItemsOnOlderWindows) {
    Start("NT351");
    TCustomInstallFile* tool = File("File1", "tool.exe");
    auto* link = MenuLink("Link1", tool, "\\Tool Group");
    link->Parameters = "/q";
    link->Process();
    // Written again, the item takes the place of the old one.
    link->Processed = false;
    link->Process();
    MenuLink("Link2", File("File2", "readme.txt"), "\\Tool Group")->Process();

    TProgManStore store = TProgManStore::Load();
    ASSERT_EQ(store.Groups.size(), 1u);
    const TProgManGroup& g = store.Groups[0];
    EXPECT_EQ(g.Name, "Tool Group");
    ASSERT_EQ(g.Items.size(), 2u);
    EXPECT_EQ(g.Items[0].Name, "tool");
    // The command quotes the target path and appends the parameters, while the directory is stored
    // unquoted.
    EXPECT_EQ(g.Items[0].Command, "\"C:\\Program Files\\Tool\\tool.exe\" /q");
    EXPECT_EQ(g.Items[0].Directory, "C:\\Program Files\\Tool");
    EXPECT_EQ(g.Items[1].Name, "readme");
    EXPECT_FALSE(FileExists(Programs() + "\\Tool Group\\tool.lnk"));
    // The record lists the .lnk path although no such file was written for a Program Manager item.
    EXPECT_EQ(RecordValue(kFilesKey, "File1"), Programs() + "\\Tool Group\\tool.lnk");
}

TEST_F(LinkWriters, FailuresNameTheLink) {
    Start("NT351");
    TMainLinkGroup* group = Group();
    auto* link = Link("Link1", File("File1", "tool.exe"));
    // The error text quotes the platform's message and HRESULT for the missing class.
    link->Method = mtShellLinkInterface;  // this Windows has no shell link object
    EXPECT_EQ(MessageOf([&] { link->Process(); }),
              "IEInstallShellLink: The TCustomInstallShellLink Link1 name could not be installed. The following error "
              "was reported Indicates that a specified class is not registered in the registration database. Error "
              "code -2147221164");
    Start("NT4");
    group = Group();
    link = Link("Link1", File("File1", "tool.exe"));
    // A 250-character name makes the link's path too long, and the platform's invalid-argument
    // error is passed on in the same message form.
    link->SetLinkName(std::string(250, 'x') + ".lnk");
    EXPECT_EQ(MessageOf([&] { link->Process(); }),
              "IEInstallShellLink: The TCustomInstallShellLink Link1 name could not be installed. The following error "
              "was reported Indicates one or more arguments are invalid. Error code -2147024809");
    link->SetLinkName("");
    EXPECT_EQ(MessageOf([&] { link->Process(); }),
              "IEInstallShellLink: The LinkName is blank for Link1 and therefore could not be installed");
    // A Program Manager item needs a group name: the last part of the link's folder.
    auto* unnamed = MenuLink("Link2", File("File2", "readme.txt"), "\\ ");
    unnamed->Method = mtProgramManager;
    EXPECT_EQ(MessageOf([&] { unnamed->Process(); }),
              "IEInstallShellLink: The LinkName is blank for Link2 and therefore could not be installed");
    (void)group;
}

// Entries "many" is not a number, so the record skips to the next numbered key, Files1, whose
// count 4 becomes 5 with the link as File5.
TEST_F(LinkWriters, TheRecordMovesOnPastAKeyThatCannotTakeIt) {
    Group();
    WriteRegString(hkLocalMachine, kFilesKey, "Entries", "many");
    WriteRegString(hkLocalMachine, std::string(kFilesKey) + "1", "Entries", "4");
    auto* link = Link("Link1", File("File1", "tool.exe"));
    link->WriteUninstallInfo("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool");
    EXPECT_EQ(RecordValue(kFilesKey, "Entries"), "many");
    EXPECT_EQ(RecordValue(std::string(kFilesKey) + "1", "Entries"), "5");
    EXPECT_EQ(RecordValue(std::string(kFilesKey) + "1", "File5"), Programs() + "\\Tool\\tool.lnk");
}
