// The Program Manager client against the machine's PROGMAN conversation.
#include <fstream>

#include "platform/ProgMan.h"
#include "shell/TProgramManager.h"
#include "tests/shell/LinkFixture.h"

using namespace kv;
using namespace kv::shelltest;

namespace {

// Every test gets a fresh older-Windows machine and a client with no owner.
class ProgramManagerClient : public ::testing::Test {
protected:
    kv::test::TempMachine M{"NT351"};
    TProgramManager PM{nullptr};
};

}  // namespace

TEST_F(ProgramManagerClient, CreatesGroupsAndAddsAndReplacesItems) {
    PM.CreateGroup("Tools");
    EXPECT_EQ(PM.CurrentGroup(), "Tools");
    EXPECT_EQ(PM.ItemCount(), 0);
    EXPECT_EQ(PM.IndexOfItem("Tool"), -1);
    // Items are numbered from 1 in the order added; directories are passed quoted and read back
    // without their quotes.
    PM.AddItem("\"C:\\Program Files\\Tool\\tool.exe\" /q", "Tool", "", 0, "\"C:\\Program Files\\Tool\"", "");
    PM.AddItem("\"C:\\Program Files\\Tool\\readme.txt\" ", "Read Me", "", 0, "\"C:\\Program Files\\Tool\"", "");
    ASSERT_EQ(PM.ItemCount(), 2);
    EXPECT_EQ(PM.IndexOfItem("Tool"), 1);
    EXPECT_EQ(PM.IndexOfItem("tool"), -1);  // letter case counts
    EXPECT_EQ(PM.IndexOfItem("Read Me"), 2);
    EXPECT_EQ(PM.ItemName(1), "Tool");
    EXPECT_EQ(PM.ItemDirectory(1), "C:\\Program Files\\Tool");
    EXPECT_EQ(PM.ItemIconIndex(1), "0");
    EXPECT_EQ(PM.ItemX(2), "80");
    // Index 0, an index past the last item and an unknown field number all give an empty string.
    EXPECT_EQ(PM.ItemField(0, 1), "");
    EXPECT_EQ(PM.ItemField(3, 1), "");
    EXPECT_EQ(PM.ItemField(1, 12), "");

    // ReplaceItem marks the named item, so the next AddItem takes its place and its index instead
    // of appending.
    PM.ReplaceItem("Tool");
    PM.AddItem("\"C:\\Tool2\\tool.exe\" ", "Tool", "", 0, "\"C:\\Tool2\"", "");
    ASSERT_EQ(PM.ItemCount(), 2);
    EXPECT_EQ(PM.IndexOfItem("Tool"), 1);
    EXPECT_EQ(PM.ItemDirectory(1), "C:\\Tool2");
    TStringList groups;
    PM.GetGroups(groups);
    // The group list comes back as lines ending in CRLF.
    EXPECT_EQ(groups.Text(), "Tools\r\n");
}

// An empty group name is ignored and opens no connection; selecting an unknown group leaves no
// current group and no items.
TEST_F(ProgramManagerClient, WithoutAGroupNothingIsSent) {
    PM.CreateGroup("");
    PM.AddItem("\"C:\\tool.exe\" ", "Tool", "", 0, "\"C:\\\"", "");
    PM.ReplaceItem("Tool");
    EXPECT_EQ(PM.CurrentGroup(), "");
    EXPECT_FALSE(PM.Connected());
    PM.CreateGroup("Tools");
    PM.CreateGroup("");
    EXPECT_EQ(PM.CurrentGroup(), "Tools");
    PM.SelectGroup("No Such Group");
    EXPECT_EQ(PM.CurrentGroup(), "");
    EXPECT_EQ(PM.ItemCount(), 0);
    // Only the group created earlier exists; the empty name added no group.
    EXPECT_TRUE(TProgManStore::Load().Groups.size() == 1);
}

// The store is written directly so the fields can hold quotes that the client's own calls would
// not produce.
TEST_F(ProgramManagerClient, FieldsLoseOneQuoteAtEachEnd) {
    TProgManStore store;
    TProgManGroup g;
    g.Name = "Odd";
    TProgManItem item;
    item.Name = "Quoted";
    item.Command = "\"C:\\A B\\a.exe\" -x";
    item.Directory = "\"";      // a lone quote
    item.IconPath = "\"\"x\"";  // two leading quotes: one goes
    g.Items.push_back(item);
    store.Groups.push_back(g);
    store.Save();
    PM.SelectGroup("Odd");
    ASSERT_EQ(PM.ItemCount(), 1);
    // Field 3 is the directory: a lone quote loses itself and leaves nothing.
    EXPECT_EQ(PM.ItemField(1, 3), "");
    EXPECT_EQ(PM.ItemDirectory(1), "");
    EXPECT_EQ(PM.ItemIconPath(1), "\"x");
    EXPECT_EQ(PM.ItemField(1, 1), "Quoted");
    // The raw field keeps its quotes, while ItemCommand removes only the leading one, since the
    // command does not end in a quote.
    EXPECT_EQ(PM.ItemField(1, 2), "\"C:\\A B\\a.exe\" -x");
    EXPECT_EQ(PM.ItemCommand(1), "C:\\A B\\a.exe\" -x");
}

// Each refusal raises its own exception class; every case runs on a fresh client so that groups
// from one case do not carry into the next.
TEST_F(ProgramManagerClient, RefusalsRaiseTheirOwnErrors) {
    struct {
        std::function<void(TProgramManager&)> Run;
        const char* Want;
    } cases[] = {
        {[](TProgramManager& pm) { pm.CreateGroup("A\"B"); },
         "EAIPMCannotCreateGroup: The TProgramManager object was unable to create the following program group: "
         "A\"B"},
        {[](TProgramManager& pm) {
             pm.CreateGroup("Tools");
             pm.ReplaceItem("Ghost");
         },
         "EAIPMCannotReplaceItem: The TProgramManager object was unable to replace the following program item: Ghost "
         "to the following group: Tools"},
        {[](TProgramManager& pm) {
             pm.CreateGroup("Tools");
             // The refusal message repeats the full AddItem arguments as sent, including the
             // unused trailing empty fields.
             pm.AddItem("C:\\tool.exe", "Tool (100%)", "", 0, "", "");
         },
         "EAIPMCannotAddItem: The TProgramManager object was unable to add the following program item: Tool (100%) "
         "to the following group: Tools. The arguments passed to  Program Manager were: [AddItem(C:\\tool.exe,Tool "
         "(100%),,0,,,,)]"},
        {[](TProgramManager& pm) {
             pm.CreateGroup("Tools");
             // Saving an empty store removes the group behind the client's back, so the next
             // AddItem cannot open it.
             TProgManStore().Save();  // the group is gone behind the client's back
             pm.AddItem("C:\\tool.exe", "Tool", "", 0, "", "");
         },
         "EAIPMCannotOpenGroup: The TProgramManager object was unable to open the following program group: Tools"},
    };
    for (const auto& c : cases) {
        TProgramManager pm(nullptr);
        EXPECT_EQ(MessageOf([&] { c.Run(pm); }), c.Want);
    }
}

TEST_F(ProgramManagerClient, AMachineWithoutProgramManagerRefusesTheLink) {
    std::string ini = M.Read("machine.ini");
    // The setting is inserted directly after the "[Machine]" header line, whose 11 characters
    // include the CRLF.
    ini.insert(ini.find("[Machine]\r\n") + 11, "ProgramManager=0\r\n");
    M.Write("machine.ini", ini);
    // The machine is loaded again so the client sees the edited setting.
    UseMachine(M.Dir);
    EXPECT_EQ(MessageOf([&] { PM.CreateGroup("Tools"); }),
              "EAIPMCannotOpen: The TProgramManager object was unable to establish a link with Program Manager");
    EXPECT_FALSE(PM.Connected());
    TStringList groups;
    // Listing groups also needs the link, so it raises the same error instead of returning an
    // empty list.
    EXPECT_THROW(PM.GetGroups(groups), EAIPMCannotOpen);
}
