// Program Manager's DDE conversation: the command language, the groups it keeps in the
// machine, the text it answers requests with, and machines without it.
#include <gtest/gtest.h>

#include <random>

#include "platform/Dde.h"
#include "platform/ProgMan.h"
#include "tests/platform/TempMachine.h"
#include "tests/support/Run.h"

using namespace kv;
using kv::test::TempMachine;

namespace {

// A conversation opened as the Program Manager client opens it.
struct TProgMan {
    // Opened in the constructor and held for the fixture's lifetime, so every Run and Get in one
    // TProgMan share one conversation and its current group.
    TDdeClientConv Conv;
    TProgMan() {
        // In manual mode SetLink only names the service and topic; OpenLink makes the connection,
        // so its failure can be reported on its own.
        Conv.SetConnectMode(TDdeClientConv::ddeManual);
        EXPECT_TRUE(Conv.SetLink("PROGMAN", "PROGMAN"));
        EXPECT_TRUE(Conv.OpenLink()) << Conv.LastErrorText();
    }
    bool Run(const std::string& command) { return Conv.ExecuteMacro(command, false); }
    // A refused request becomes the text "<nothing>" so a failed comparison stays readable; checks
    // of the refusal itself call Conv.RequestData directly.
    std::string Get(const std::string& item) { return Conv.RequestData(item).value_or("<nothing>"); }
};

// The commands the shell link writer sends for one item.
void AddToolItem(TProgMan& pm) {
    ASSERT_TRUE(pm.Run("[CreateGroup(\"Kelvane Tool\")]")) << pm.Conv.LastErrorText();
    ASSERT_TRUE(pm.Run("[ShowGroup(Kelvane Tool,8)]")) << pm.Conv.LastErrorText();
    // The eight arguments are the command line (a quoted path plus /q), the name Tool, an empty
    // icon path, icon index 0, an empty x and y, the working directory, and an empty last field.
    ASSERT_TRUE(pm.Run("[AddItem(\"C:\\Program Files\\Tool\\tool.exe\" /q,Tool,,0,,,\"C:\\Program Files\\Tool\",)]"))
        << pm.Conv.LastErrorText();
}

// Tests built on this fixture can write files into the machine through M, as the item-naming case
// does.
class ProgManTest : public kv::test::MachineTest {};

}  // namespace

// Whole-quoted arguments lose their quotes, but a quoted piece followed by more text keeps them;
// spaces around arguments are trimmed; "()" gives one empty argument, while no parentheses give
// none.
TEST(DdeCommands, ParseTable) {
    struct {
        const char* Text;
        std::vector<TDdeCommand> Want;
    } good[] = {
        {"[CreateGroup(\"My Group\")]", {{"CreateGroup", {"My Group"}}}},
        {"[ShowGroup(My Group,8)]", {{"ShowGroup", {"My Group", "8"}}}},
        {" [ExitProgman] ", {{"ExitProgman", {}}}},
        {"[Reload()]", {{"Reload", {""}}}},
        {"[CreateGroup(A)][ShowGroup(A, 1)]\r\n[DeleteItem( \"x, (y)\" )]",
         {{"CreateGroup", {"A"}}, {"ShowGroup", {"A", "1"}}, {"DeleteItem", {"x, (y)"}}}},
        {"[AddItem(\"C:\\A B\\t.exe\" -x,T,,0,,,\"C:\\A B\",)]",
         {{"AddItem", {"\"C:\\A B\\t.exe\" -x", "T", "", "0", "", "", "C:\\A B", ""}}}},
        {"[AddItem(\"a]b\")]", {{"AddItem", {"a]b"}}}},
        {"[ReplaceItem(\"\")]", {{"ReplaceItem", {""}}}},
    };
    for (const auto& c : good) {
        std::vector<TDdeCommand> got;
        std::string error;
        ASSERT_TRUE(ParseDdeCommands(c.Text, got, error)) << c.Text << ": " << error;
        ASSERT_EQ(got.size(), c.Want.size()) << c.Text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Name, c.Want[i].Name) << c.Text;
            EXPECT_EQ(got[i].Args, c.Want[i].Args) << c.Text;
        }
    }
    // Positions count from 1 and may point one past the end, as in "[CreateGroup(A)", whose 15
    // characters put the missing ']' at 16.
    struct {
        const char* Text;
        const char* Why;
    } bad[] = {
        {"", "no command at character 1"},
        {"   ", "no command at character 1"},
        {"CreateGroup(A)", "text outside brackets at character 1"},
        {"[CreateGroup(A)", "missing ']' at character 16"},
        {"[CreateGroup(A]", "unquoted ']' in an argument at character 15"},
        {"[CreateGroup(\"A)]", "unterminated quote at character 18"},
        {"[(A)]", "no command name at character 2"},
        {"[CreateGroup(A)] x", "text outside brackets at character 18"},
        {"[CreateGroup(A(b))]", "unquoted '(' in an argument at character 15"},
        {"[CreateGroup(A\tB)]", "control character at character 15"},
        {"[CreateGroup(A)]\x01", "control character at character 17"},
        {"[Create-Group(A)]", "missing ']' at character 8"},
    };
    for (const auto& c : bad) {
        // Seeded with a dummy entry so the check below proves that a failed parse clears the
        // output rather than leaving it alone.
        std::vector<TDdeCommand> got = {{"untouched", {}}};
        std::string error;
        EXPECT_FALSE(ParseDdeCommands(c.Text, got, error)) << c.Text;
        EXPECT_EQ(error, std::string("Malformed Program Manager command (") + c.Why + ")") << c.Text;
        EXPECT_TRUE(got.empty()) << c.Text;
    }
}

// Random execute strings built from the language's own characters: each is refused with
// a reason or parses into named commands whose arguments hold no control characters.
TEST(DdeCommands, FuzzedTextIsRefusedOrParsedWhole) {
    // Besides brackets, quotes and commas, the alphabet holds a tab, CR, 0x01, 0x7F and a byte
    // above 0x7F, so control characters and high bytes both get inserted.
    const std::string alphabet = "[]()\",  aZ9\t\r\x01\x7F\xE9";
    // A fixed seed makes each run mutate the same strings, so a failure can be repeated.
    std::mt19937 rng(1212);
    int parsed = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        // Rounds 1 and 2 of every three start from a valid AddItem and the third from empty text.
        std::string text = round % 3 ? "[AddItem(\"C:\\x y\" -a,Name,,0)]" : "";
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // One edit in three deletes a character inside the text; the rest insert, at any
            // position up to the end.
            const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
            if (rng() % 3 == 0 && at < text.size()) text.erase(at, 1);
            else text.insert(at, 1, alphabet[rng() % alphabet.size()]);
        }
        std::vector<TDdeCommand> commands;
        std::string error;
        if (!ParseDdeCommands(text, commands, error)) {
            ++refused;
            // rfind with start 0 succeeds only at 0, so this checks that the error begins with the
            // malformed-command prefix.
            ASSERT_EQ(error.rfind("Malformed Program Manager command (", 0), 0u) << text;
            ASSERT_TRUE(commands.empty());
            continue;
        }
        ++parsed;
        ASSERT_FALSE(commands.empty()) << text;
        for (const auto& c : commands) {
            ASSERT_FALSE(c.Name.empty()) << text;
            for (char ch : c.Name) ASSERT_TRUE(isalnum(static_cast<unsigned char>(ch))) << text;
            for (const auto& a : c.Args)
                for (char ch : a) ASSERT_GE(static_cast<unsigned char>(ch), 0x20) << text;
        }
    }
    // Both outcomes must occur, or the mutations would be exercising only one path.
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(ProgManTest, GroupsAndItemsAnswerInProgramManagersTextForm) {
    TProgMan pm;
    AddToolItem(pm);
    ASSERT_TRUE(pm.Run("[AddItem(C:\\Program Files\\Tool\\readme.txt,,C:\\WINNT\\notepad.exe,2,100,50,,1601,1)]"))
        << pm.Conv.LastErrorText();
    ASSERT_TRUE(pm.Run("[CreateGroup(Second)]"));
    // Group names come back in creation order, each ended by CRLF.
    EXPECT_EQ(pm.Get("Groups"), "Kelvane Tool\r\nSecond\r\n");
    // Group lookup ignores case. The header holds the name, a group file in the Windows directory,
    // the item count, and the last show command; item rows run name, command line, directory, icon
    // path, x, y, icon index and two further fields, with 8,8 where no position was given.
    EXPECT_EQ(pm.Get("kelvane tool"),
              "\"Kelvane Tool\",C:\\WINNT\\KELVANET.GRP,2,8\r\n"
              "\"Tool\",\"\"C:\\Program Files\\Tool\\tool.exe\" /q\",C:\\Program Files\\Tool,,8,8,0,0,0\r\n"
              "\"readme\",\"C:\\Program Files\\Tool\\readme.txt\",,C:\\WINNT\\notepad.exe,100,50,2,1601,1\r\n");
    // CreateGroup(Second) left Second with no items and a show value of 1, and made it the
    // conversation's current group.
    EXPECT_EQ(pm.Get("Second"), "\"Second\",C:\\WINNT\\SECOND.GRP,0,1\r\n");
    // Without a name, an item is named after its program, found as CreateProcess finds it.
    M.Write("drive_c/Program Files/Tool/tool.exe", "MZ");
    // The new item goes to Second, the current group; with tool.exe written above, the unquoted
    // path with spaces resolves to that file, giving the name "tool".
    ASSERT_TRUE(pm.Run("[AddItem(C:\\Program Files\\Tool\\tool.exe /q)]"));
    EXPECT_NE(pm.Get("Second").find("\r\n\"tool\",\"C:\\Program Files\\Tool\\tool.exe /q\",,,8,8,0,0,0\r\n"),
              std::string::npos);
    // An unknown group is refused with DMLERR_NOTPROCESSED rather than answered with empty text.
    EXPECT_FALSE(pm.Conv.RequestData("No Such Group"));
    EXPECT_EQ(pm.Conv.LastError(), DMLERR_NOTPROCESSED);
}

TEST_F(ProgManTest, ReplacedItemLeavesItsPlaceToTheNextOne) {
    TProgMan pm;
    AddToolItem(pm);
    ASSERT_TRUE(pm.Run("[AddItem(C:\\b.exe,B)][AddItem(C:\\c.exe,C)]"));
    // ShowGroup makes the group current again before ReplaceItem removes B and holds its place.
    ASSERT_TRUE(pm.Run("[ShowGroup(Kelvane Tool,8)][ReplaceItem(\"B\")]")) << pm.Conv.LastErrorText();
    ASSERT_TRUE(pm.Run("[AddItem(C:\\b2.exe,B)]"));
    std::string g = pm.Get("Kelvane Tool");
    EXPECT_NE(g.find("\"Tool\",", 0), std::string::npos);
    // B2 takes B's place between Tool and C, including B's position of 80,8, the place after
    // Tool's 8,8.
    EXPECT_LT(g.find("\"Tool\""), g.find("\"B\",\"C:\\b2.exe\",,,80,8,"));
    EXPECT_LT(g.find("\"B\""), g.find("\"C\""));
    EXPECT_EQ(g.find("b.exe"), std::string::npos);
    ASSERT_TRUE(pm.Run("[DeleteItem(C)]"));
    ASSERT_TRUE(pm.Run("[DeleteGroup(\"Kelvane Tool\")]"));
    // Deleting the last group leaves an empty list, not a refused request.
    EXPECT_EQ(pm.Get("Groups"), "");
}

// Each case fails as a whole; even where an earlier command in the string succeeded, such as
// CreateGroup(New) or DeleteGroup, its effect is undone.
TEST_F(ProgManTest, AFailingCommandChangesNothing) {
    TProgMan pm;
    AddToolItem(pm);
    const std::string before = pm.Get("Kelvane Tool");
    struct {
        const char* Command;
        const char* Error;
    } cases[] = {
        {"[CreateGroup(New)][DeleteItem(Missing)]", "DeleteItem: there is no item Missing in group New"},
        {"[ShowGroup(Nowhere,1)]", "ShowGroup: there is no group Nowhere"},
        {"[ShowGroup(Kelvane Tool,11)]", "ShowGroup: a group name and a show command from 1 to 10 are required"},
        {"[DeleteGroup(Kelvane Tool)][AddItem(x.exe)]", "AddItem: no group is selected"},
        {"[AddItem(x.exe,X,,one)]", "AddItem: the icon index is not a number"},
        {"[AddItem(x.exe,X,,0,5)]", "AddItem: a position needs both x and y"},
        {"[AddItem()]", "AddItem: a command line is required"},
        {"[CreateGroup()]", "CreateGroup: a group name is required"},
        {"[ExitProgman(1)]", "ExitProgman: unknown command"},
        {"[CreateGroup(A)", "Malformed Program Manager command (missing ']' at character 16)"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(pm.Run(c.Command)) << c.Command;
        EXPECT_EQ(pm.Conv.LastError(), DMLERR_NOTPROCESSED) << c.Command;
        EXPECT_EQ(pm.Conv.LastErrorText(), c.Error) << c.Command;
    }
    EXPECT_EQ(pm.Get("Groups"), "Kelvane Tool\r\n");
    EXPECT_EQ(pm.Get("Kelvane Tool"), before);
    // The conversation's current group survived the failures too.
    EXPECT_TRUE(pm.Run("[AddItem(C:\\x.exe)]")) << pm.Conv.LastErrorText();
}

TEST(ProgManStore, GroupsLastAcrossAReopenAndAnotherConversation) {
    TempMachine t("NT351");
    {
        TProgMan pm;
        AddToolItem(pm);
    }
    // Reloading the machine drops anything held in memory, so the groups seen next must come from
    // the store on disk.
    UseMachine(t.Dir);
    TProgMan again;
    EXPECT_EQ(again.Get("Groups"), "Kelvane Tool\r\n");
    EXPECT_NE(again.Get("Kelvane Tool").find("\"Tool\",\"\"C:\\Program Files\\Tool\\tool.exe\" /q\""), std::string::npos);
    // A new conversation has no current group of its own yet.
    EXPECT_FALSE(again.Run("[AddItem(C:\\x.exe)]"));
    EXPECT_EQ(again.Conv.LastErrorText(), "AddItem: no group is selected");
    // A damaged store is reported, and left as it is.
    t.Write("progman.txt", "G\tBroken\n");
    // The damaged store fails both executes and requests, with the file and line in the message.
    EXPECT_FALSE(again.Run("[CreateGroup(X)]"));
    EXPECT_EQ(again.Conv.LastErrorText(), t.Dir + "/progman.txt: line 1 is not a Program Manager group or item");
    EXPECT_FALSE(again.Conv.RequestData("Groups"));
    EXPECT_EQ(t.Read("progman.txt"), "G\tBroken\n");
}

TEST(ProgManStore, MachinesWithoutProgramManagerRefuseTheConversation) {
    TempMachine t("Win95");
    {
        TDdeClientConv conv;
        // In the default connect mode, SetLink connects at once.
        EXPECT_TRUE(conv.SetLink("progman", "progman"));  // DDE names ignore case
        EXPECT_TRUE(conv.Connected());
        // A topic other than PROGMAN is refused, and the conversation stays unusable for the
        // execute that follows.
        EXPECT_FALSE(conv.SetLink("PROGMAN", "Groups"));
        EXPECT_EQ(conv.LastError(), DMLERR_NO_CONV_ESTABLISHED);
        EXPECT_FALSE(conv.ExecuteMacro("[CreateGroup(A)]", false));
        EXPECT_EQ(conv.LastError(), DMLERR_NO_CONV_ESTABLISHED);
    }
    const std::string ini = t.Read("machine.ini");
    auto setting = [&](const std::string& value) {
        std::string text = ini;
        // Adds the setting directly after the "[Machine]" header line, whose 11 characters include
        // the CRLF; each call starts again from the original text, so only one setting is ever
        // present.
        text.insert(text.find("[Machine]\r\n") + 11, "ProgramManager=" + value + "\r\n");
        t.Write("machine.ini", text);
        UseMachine(t.Dir);
    };
    setting("0");
    EXPECT_FALSE(ProgramManagerAvailable());
    TDdeClientConv conv;
    conv.SetConnectMode(TDdeClientConv::ddeManual);
    EXPECT_TRUE(conv.SetLink("PROGMAN", "PROGMAN"));
    EXPECT_FALSE(conv.OpenLink());
    EXPECT_EQ(conv.LastError(), DMLERR_NO_CONV_ESTABLISHED);
    EXPECT_EQ(conv.LastErrorText(), "No DDE server answers PROGMAN|PROGMAN");
    EXPECT_FALSE(conv.RequestData("Groups"));
    setting("maybe");
    // An unreadable value makes OpenLink throw instead of returning false.
    EXPECT_THROW(conv.OpenLink(), Exception);
}

TEST(ProgManCli, ListsGroupsItemsAndAGroupsData) {
    TempMachine t("Win32s");
    {
        TProgMan pm;
        AddToolItem(pm);
        ASSERT_TRUE(pm.Run("[CreateGroup(Empty)]"));
    }
    auto kelvane = [&](const std::string& args) {
        // Runs the built kelvane binary against the temporary machine, with any further arguments
        // after progman.
        return kvtest::RunCommand(kvtest::Bin("kelvane") + " machine --machine " + kvtest::Quote(t.Dir) + " progman" + args);
    };
    kvtest::TRunResult list = kelvane("");
    EXPECT_EQ(list.Status, 0);
    // With no argument, each group is listed with its items indented by four spaces, and each item
    // shows its name, command line and "in" its directory; a group with no items gets a line of
    // its own.
    EXPECT_EQ(list.Output,
              "Kelvane Tool\n"
              "    Tool    \"C:\\Program Files\\Tool\\tool.exe\" /q    in C:\\Program Files\\Tool\n"
              "Empty\n");
    kvtest::TRunResult group = kelvane(" 'kelvane tool'");
    EXPECT_EQ(group.Status, 0);
    // Naming a group prints its DDE text; lines end in CRLF, so cutting at '\n' leaves a trailing
    // "\r", and this machine's Windows directory is C:\WINDOWS.
    EXPECT_EQ(group.Output.substr(0, group.Output.find('\n')), "\"Kelvane Tool\",C:\\WINDOWS\\KELVANET.GRP,1,8\r");
    kvtest::TRunResult missing = kelvane(" Nowhere");
    EXPECT_NE(missing.Status, 0);
    EXPECT_NE(missing.Output.find("There is no Program Manager group Nowhere"), std::string::npos) << missing.Output;
}
