// The install log facility: nothing without an open log, whole lines on disk at once, the
// default name's numbering, the log switch among a program's arguments.
#include <gtest/gtest.h>

#include "routines/InstallLog.h"
#include "tests/platform/TempMachine.h"

namespace kv {
namespace {

using test::TempMachine;

// The fixture closes the log in its destructor, so an assertion that fails partway through a test
// cannot leave a log open for the next test.
struct InstallLogTest : ::testing::Test {
    TempMachine m;
    ~InstallLogTest() override { CloseInstallLog(); }
};

TEST_F(InstallLogTest, WithoutAnOpenLogCallsDoNothing) {
    EXPECT_FALSE(InstallLogOpen());
    LogLine("nothing");
    LogOutcome(0);
    CloseInstallLog();
    EXPECT_EQ(InstallLogPath(), "");
    // The default name uses today's date and number 1, so this checks that not even the first
    // default log file was created.
    EXPECT_FALSE(m.Exists("drive_c/TEMP/" + DefaultLogName(Now(), 1)));
}

TEST_F(InstallLogTest, EachLineIsOnDiskWhenTheCallReturns) {
    EXPECT_EQ(OpenInstallLog("C:\\setup.txt"), "C:\\setup.txt");
    LogLine("First step");
    // Read while the log is still open: nothing waits in a buffer.
    std::string text = m.Read("drive_c/setup.txt");
    // The 21 bytes are an 8-character prefix, then " First step" (11 bytes), then "\r\n" (2
    // bytes). Only the prefix's length is relied on, through substr(8).
    ASSERT_EQ(text.size(), 21u) << text;
    EXPECT_EQ(text.substr(8), " First step\r\n");
    LogLine("Error: %s", {std::string("two\nlines")});
    LogOutcome(1603);
    text = m.Read("drive_c/setup.txt");
    // A line break inside a message becomes CRLF followed by eleven spaces before the rest of the
    // text.
    EXPECT_NE(text.find(" Error: two\r\n           lines\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Outcome: failed, exit code 1603\r\n"), std::string::npos) << text;
    // Opened again by name: the file starts over.
    OpenInstallLog("C:\\setup.txt");
    CloseInstallLog();
    EXPECT_EQ(m.Read("drive_c/setup.txt"), "");
}

TEST_F(InstallLogTest, TheDefaultLogTakesTheFirstFreeNumber) {
    const TDateTime today = Now();
    int y = 0, mo = 0, d = 0;
    DecodeDate(today, y, mo, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, mo, d);
    EXPECT_EQ(DefaultLogName(today, 3), std::string("Kelvane Setup Log ") + date + " #3.txt");
    m.Write("drive_c/TEMP/" + DefaultLogName(today, 1), "an earlier run's");
    m.Write("drive_c/TEMP/" + DefaultLogName(today, 3), "another");
    // Numbers 1 and 3 are taken, so the first free number is 2. Once 2 is used as well, the next
    // open skips 3 and takes 4.
    EXPECT_EQ(OpenInstallLog(), "C:\\TEMP\\" + DefaultLogName(today, 2));
    LogLine("x");
    CloseInstallLog();
    EXPECT_EQ(OpenInstallLog(), "C:\\TEMP\\" + DefaultLogName(today, 4));
    CloseInstallLog();
    // Opening default logs never touches an existing numbered file.
    EXPECT_EQ(m.Read("drive_c/TEMP/" + DefaultLogName(today, 1)), "an earlier run's");
}

TEST_F(InstallLogTest, ALogThatCannotBeMadeIsAnError) {
    try {
        OpenInstallLog("C:\\no folder\\log.txt");
        FAIL() << "opened";
    } catch (const EInstallLog& e) {
        EXPECT_EQ(e.Message(), "Cannot create the install log C:\\no folder\\log.txt");
    }
    EXPECT_FALSE(InstallLogOpen());
}

// The cases show the following. -l and -L both count, and the last switch wins. A bare -l is found
// with an empty value. Arguments that do not start with the switch are ignored. Each case starts
// found at the opposite of the expected result, so the check proves that LogSwitchValue sets the
// flag both ways.
TEST(InstallLogSwitch, TheLastLogSwitchCounts) {
    struct TCase {
        std::vector<std::string> Args;
        bool Found;
        std::string Value;
    } cases[] = {
        {{}, false, ""},
        {{"-sC:\\A", "-c"}, false, ""},
        {{"-lC:\\log.txt"}, true, "C:\\log.txt"},
        {{"-LC:\\a.txt", "-s", "-lC:\\b c.txt"}, true, "C:\\b c.txt"},
        {{"-l"}, true, ""},
        {{"l", "x-l"}, false, ""},
    };
    for (const TCase& c : cases) {
        bool found = !c.Found;
        EXPECT_EQ(LogSwitchValue(c.Args, found), c.Value);
        EXPECT_EQ(found, c.Found);
    }
}

}  // namespace
}  // namespace kv
