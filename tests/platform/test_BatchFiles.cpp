/*
 * Checks that paths written into batch lines by BatchLine and BatchArgument come back whole when
 * SplitBatchArguments reads them, and that RunBatchFile runs written and hand-made batches against
 * the machine's files. A refused or failing command leaves a line in the machine's journal, which
 * JournalHas searches. The later lines of the batch still run, and each run is expected to return
 * 0. The MachineTest fixture supplies M, whose Write, Exists and Root work on host paths below the
 * machine's folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/BatchFiles.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::MachineTest;

namespace {

// Looks for the text anywhere in any journal line, so a test can check one message without
// matching the whole line it sits in.
bool JournalHas(const std::string& text) {
    for (const auto& line : Machine().JournalLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// A path goes into the line in double quotes with each % doubled, since the interpreter expands
// %...% even inside quotes. Commas, semicolons, equals signs, ampersands and carets stay as they
// are within the quotes, and an empty path still gives a quoted empty argument.
TEST(BatchFiles, PathsAreWrittenQuotedWithPercentDoubled) {
    struct Case { const char* path; const char* line; };
    const Case cases[] = {
        {"C:\\TEMP\\KV SETUP\\SETUP.EXE", "ERASE \"C:\\TEMP\\KV SETUP\\SETUP.EXE\""},
        {"C:\\100%\\a,b;c=d&e^f", "ERASE \"C:\\100%%\\a,b;c=d&e^f\""},
        {"", "ERASE \"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchLine("ERASE", {c.path}), c.line) << c.path;
    EXPECT_EQ(BatchLine("MOVE", {"C:\\a b", "C:\\c"}), "MOVE \"C:\\a b\" \"C:\\c\"");
    // A double quote would close the quoting early and a line break would end the command, so
    // BatchArgument is expected to throw EBatchFileError naming the path rather than return a
    // line.
    for (const char* bad : {"C:\\a\"b", "C:\\a\r\nDELTREE /Y C:\\"}) {
        try {
            BatchArgument(bad);
            // Reached only when BatchArgument threw nothing.
            ADD_FAILURE() << bad;
        } catch (const EBatchFileError& e) {
            EXPECT_EQ(e.Message(), std::string("The path ") + bad + " cannot be written into a batch file");
        }
    }
}

// Outside quotes, blanks, commas, semicolons, equals signs and tabs separate arguments and a caret
// escapes the next character. Quotes group and are dropped, and quoted and unquoted pieces that
// touch join into one argument. An unclosed quote runs to the end. A leading slash marks a switch
// only when it is not quoted, and separators alone give no arguments.
TEST(BatchFiles, ArgumentsSplitAsTheCommandInterpreterReadsThem) {
    using A = std::vector<std::pair<std::string, bool>>;
    struct Case { const char* text; A want; };
    const Case cases[] = {
        {" /Y C:\\Local Settings\\Temp", {{"/Y", true}, {"C:\\Local", false}, {"Settings\\Temp", false}}},
        {" /Y \"C:\\Local Settings\\Temp\"", {{"/Y", true}, {"C:\\Local Settings\\Temp", false}}},
        {"a,b;c=d\te", {{"a", false}, {"b", false}, {"c", false}, {"d", false}, {"e", false}}},
        {"\"C:\\a b\"\\c \"x\"y", {{"C:\\a b\\c", false}, {"xy", false}}},
        {"a^ b \"c^ d\"", {{"a b", false}, {"c^ d", false}}},
        {"\"/not a switch\" \"open", {{"/not a switch", false}, {"open", false}}},
        {"  ,, ", {}},
    };
    for (const auto& c : cases) {
        A got;
        // Pairs each argument's Text with its Switch flag so a whole case compares in one EXPECT.
        for (const auto& a : SplitBatchArguments(c.text)) got.emplace_back(a.Text, a.Switch);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// What the writer writes, the interpreter reads back as the same path: a batch deletes
// exactly the file and folder it names, whatever their names hold.
TEST_F(MachineTest, WrittenLinesDeleteWhatTheyNameAndNothingElse) {
    // The odd name holds %, a blank, comma, semicolon, equals, ampersand and caret, each of which
    // the interpreter could split on or expand. Names that share a prefix with it, such as Local,
    // 100 and one, must survive, which shows no path was cut short.
    const std::string odd = "C:\\Local Settings\\100% a,b;c=d&e^f";
    for (const char* f : {"Local/keep.txt", "Local Settings/keep.txt", "Local Settings/100% a,b;c=d&e^f/x.txt",
                          "Local Settings/100% a,b;c=d&e^f/sub/y.txt", "Local Settings/one file.txt",
                          "Local Settings/one", "100/keep.txt"})
        M.Write(std::string("drive_c/") + f, f);
    // An empty folder for RMDIR. RD C:\Local, by contrast, is expected to fail because Local still
    // holds keep.txt.
    std::filesystem::create_directories(M.Root + "/drive_c/Local Settings/empty dir");
    WriteBatchFile("C:\\run.bat", {"@ECHO OFF", BatchLine("ERASE", {"C:\\Local Settings\\one file.txt"}),
                                    BatchLine("DELTREE /Y", {odd}), BatchLine("RMDIR", {"C:\\Local Settings\\empty dir"}),
                                    BatchLine("RD", {"C:\\Local"}), BatchLine("ERASE", {"C:\\run.bat"})});
    // Once WriteBatchFile returns, no run.bat.new may be left beside the batch.
    EXPECT_FALSE(M.Exists("drive_c/run.bat.new"));
    // The batch erases itself on its last line, and the run still reports 0.
    EXPECT_EQ(RunBatchFile("C:\\run.bat"), 0);
    EXPECT_FALSE(M.Exists("drive_c/Local Settings/one file.txt"));
    EXPECT_FALSE(M.Exists("drive_c/Local Settings/100% a,b;c=d&e^f"));
    EXPECT_FALSE(M.Exists("drive_c/run.bat"));
    EXPECT_FALSE(M.Exists("drive_c/Local Settings/empty dir"));
    // The failed RD is logged with its command and the system's text for the error, and the ERASE
    // after it still runs.
    EXPECT_TRUE(JournalHas("RD C:\\Local: " + SysErrorMessage(ERROR_DIR_NOT_EMPTY)));
    for (const char* kept : {"Local/keep.txt", "Local Settings/keep.txt", "Local Settings/one", "100/keep.txt"})
        EXPECT_TRUE(M.Exists(std::string("drive_c/") + kept)) << kept;
}

// The current folder of a program started from the host is on Z:, the host's root. A
// path without a drive must not reach the host's files through it.
TEST_F(MachineTest, PathsWithoutADriveStayOnTheMachine) {
    // These files lie in the machine's root folder on the host, outside every drive. A relative or
    // drive-less path reaching them from Z: would touch them.
    std::ofstream(M.Root + "/victim.txt") << "host";
    std::filesystem::create_directories(M.Root + "/victimdir/sub");
    std::ofstream(M.Root + "/victimdir/sub/file") << "host";
    std::ofstream(M.Root + "/moved.txt") << "host";
    std::filesystem::create_directories(M.Root + "/emptydir");
    M.Write("drive_c/w/c.txt", "c");
    M.Write("drive_c/w/rel.txt", "rel");
    // The test relies on starting from Z:; from another folder the refusals below would prove
    // nothing.
    ASSERT_EQ(GetCurrentDir().substr(0, 2), "Z:");
    // Each line names a host file by a relative path or by a path rooted without a drive. COPY and
    // MOVE pair it with a C: path on either side, so both source and target are checked.
    M.Write("drive_c/w/b.bat",
            "ERASE victim.txt\r\nDELTREE /Y victimdir\r\nDEL \\victim.txt\r\nMOVE moved.txt C:\\w\r\n"
            "COPY C:\\w\\c.txt victim.txt\r\nMOVE C:\\w\\c.txt over.txt\r\nRD emptydir\r\n");
    EXPECT_EQ(RunBatchFile("C:\\w\\b.bat"), 0);
    EXPECT_TRUE(std::filesystem::exists(M.Root + "/victim.txt"));
    EXPECT_TRUE(std::filesystem::exists(M.Root + "/victimdir/sub/file"));
    EXPECT_TRUE(std::filesystem::exists(M.Root + "/moved.txt"));
    // MOVE C:\w\c.txt over.txt must neither create over.txt on the host nor take c.txt away.
    EXPECT_FALSE(std::filesystem::exists(M.Root + "/over.txt"));
    EXPECT_TRUE(std::filesystem::exists(M.Root + "/emptydir"));
    EXPECT_TRUE(M.Exists("drive_c/w/c.txt"));
    // Each refusal is logged as the command followed by the path it refused, not the whole line.
    // DELTREE appears without its /Y.
    const std::string refused = ": refused, a path without a drive that leads off the machine's drives";
    for (const char* what : {"ERASE victim.txt", "DELTREE victimdir", "DEL \\victim.txt", "MOVE moved.txt",
                             "COPY victim.txt", "MOVE over.txt", "RD emptydir"})
        EXPECT_TRUE(JournalHas(what + refused)) << what;

    // On one of the machine's drives a relative path is fine.
    ASSERT_TRUE(SetCurrentDir("C:\\w"));
    // With the current folder on C:, the same kind of relative name is allowed and acts.
    M.Write("drive_c/w/c.bat", "ERASE rel.txt\r\n");
    EXPECT_EQ(RunBatchFile("C:\\w\\c.bat"), 0);
    EXPECT_FALSE(M.Exists("drive_c/w/rel.txt"));
    // Undoes SetCurrentDir so that later tests do not start in C:\w.
    ResetCurrentDir();
}

// %TEMP% and %tmp% both expand, %% gives one %, and & joins two commands on one line. An unset
// variable refuses its whole command instead of expanding to nothing, which would leave \w. A
// redirection also refuses its command, so keep.txt stays.
TEST_F(MachineTest, BatchVariablesAndJoinedCommands) {
    for (const char* f : {"TEMP/t.txt", "TEMP/u.txt", "TEMP/50%.txt", "w/keep.txt"}) M.Write(std::string("drive_c/") + f, f);
    M.Write("drive_c/w/v.bat",
            "ERASE \"%TEMP%\\t.txt\" & ERASE \"%tmp%\\u.txt\"\r\nERASE \"C:\\TEMP\\50%%.txt\"\r\n"
            "DELTREE /Y \"%NOSUCH%\\w\"\r\nERASE C:\\w\\keep.txt > NUL\r\n");
    EXPECT_EQ(RunBatchFile("C:\\w\\v.bat"), 0);
    for (const char* gone : {"TEMP/t.txt", "TEMP/u.txt", "TEMP/50%.txt"}) EXPECT_FALSE(M.Exists(std::string("drive_c/") + gone)) << gone;
    EXPECT_TRUE(M.Exists("drive_c/w/keep.txt"));
    EXPECT_TRUE(JournalHas("DELTREE /Y \"%NOSUCH%\\w\": refused, the variable %NOSUCH% is not set"));
    EXPECT_TRUE(JournalHas("ERASE C:\\w\\keep.txt > NUL: refused, pipes and redirections are not run"));
}
