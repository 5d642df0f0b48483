/*
 * Runs the kelvane binary's "lang" subcommand as a child process and checks its exit status and
 * its exact output. The shipped English and Russian tables must pass with status 0. A table built
 * from English, minus some ids and plus one line for each kind of fault, must give status 1 and
 * one message per fault, each prefixed with its file and 1-based line, then a summary of the
 * English ids still missing. The "lang translator" output must appear word for word in the sample
 * definition, and a bare "lang" must print its usage with status 2.
 */
#include <gtest/gtest.h>

#include "tests/support/Run.h"

using namespace kvtest;

namespace {

// Arguments are passed as given, so callers wrap each path in Quote themselves.
std::string LangCheck(const std::string& args) { return Bin("kelvane") + " lang check " + args; }

TEST(CmdLang, ShippedTablesAreClean) {
    const std::string dir = std::string(KELVANE_SOURCE_DIR) + "/localisation/languages/";
    auto r = RunCommand(LangCheck(Quote(dir + "kvliEnglish.txt") + " " + Quote(dir + "kvliRussian.txt")));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(r.Output, dir + "kvliEnglish.txt: OK, 77 strings, 0 memos\n" + dir +
                            "kvliRussian.txt: OK, 77 strings, 0 memos\n");
}

TEST(CmdLang, ReportsEveryFaultWithItsLineAndTheMissingIds) {
    TTempDir dir;
    // Everything of English but ids 5, 12, 13, 45 and 105; then faults, some with those ids.
    std::string english = ReadFile(std::string(KELVANE_SOURCE_DIR) + "/localisation/languages/kvliEnglish.txt");
    std::string text;
    // Splits the English file on CR LF, the ending its lines carry, and puts the same ending back
    // on each line it keeps.
    for (size_t at = 0; at < english.size();) {
        size_t end = english.find("\r\n", at);
        std::string line = english.substr(at, end - at);
        at = end + 2;
        bool left = false;
        // The semicolon in each prefix stops id 5 from also dropping lines such as "50;" and id 12
        // from dropping "120;".
        for (const char* id : {"5;", "12;", "13;", "45;", "105;"}) left = left || line.rfind(id, 0) == 0;
        if (left) continue;
        text += line + "\r\n";
    }
    // The faults start on the line after the copied ones (1-based for the reader; the
    // parser's own messages count from 0).
    int first = 1;
    // Counting the LFs gives the number of kept lines; for example, 72 kept lines make first 73,
    // the 1-based line of the first fault.
    for (char c : text) first += c == '\n';
    // Ids 12, 13 and 45 come back on fault lines, so only 5 and 105 should be reported as missing
    // at the end.
    text += "foo;bar\r\n"             // a word for the id
            "7;\r\n"                  // no text
            "#\r\n"                   // a memo end outside a memo
            "45;Disk %s\r\n"          // other placeholders than English
            "12;one;two\r\n"          // a second semicolon
            "12;again\r\n"            // an id twice
            "13;" + std::string(256, 'x') + "\r\n"
            "#9;\r\nopen memo\r\n";   // never ended
    std::string f = dir.File("kvliGerman.txt", text);
    // at(k) builds the "file:line: " prefix for the k-th fault line, counting the fault lines from
    // 0.
    auto at = [&](int k) { return f + ":" + std::to_string(first + k) + ": "; };
    auto r = RunCommand(LangCheck(Quote(f)));
    EXPECT_EQ(r.Status, 1) << r.Output;
    // The parser's own messages count lines from 0, so the first fault line is string n, and the
    // next one is string first.
    const std::string n = std::to_string(first - 1);
    // The duplicate message points back at line first + 4, the 1-based line of "12;one;two", where
    // id 12 appeared first.
    const std::string expected =
        at(0) + "The " + n + "'th string (foo;bar) does not have the proper format of GLID;Text or .GLID;\n" +
        at(1) + "The " + std::to_string(first) + "'th string (7;) does not have the proper format of GLID;Text\n" +
        at(2) + "Found the end of memo marker # at line " + std::to_string(first + 1) +
        ". Was not in a memo however\n" +
        at(3) + "The text of id 45 does not have the placeholders of the English text (Please insert disk number %d)\n" +
        at(4) + "The text of id 12 holds a \";\": everything from it on is dropped\n" +
        at(5) + "Id 12 is given again; only its first text (line " + std::to_string(first + 4) + ") is ever found\n" +
        at(6) + "The text of id 13 is 256 characters long: only the first 255 are kept\n" +
        at(7) + "The memo block of id 9 is not ended by a line \"#\" and is dropped\n" +
        f + ": 2 ids of English missing: 5, 105\n";
    EXPECT_EQ(r.Output, expected);
}

// The translator block with every shipped table, as the sample definition carries it.
TEST(CmdLang, TheTranslatorBlockIsTheSamples) {
    // The output must begin with the Chinese Simplified property and must also contain the
    // Vietnamese one; the whole block is then looked for in sample.def.
    auto r = RunCommand(Bin("kelvane") + " lang translator");
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(r.Output.rfind("  object Translator1: TTranslator\n    lgChineseSimplified.Strings.Strings = (\n", 0), 0u)
        << r.Output.substr(0, 200);
    EXPECT_NE(r.Output.find("    lgVietnamese.Strings.Strings = (\n"), std::string::npos);
    const std::string sample = ReadFile(std::string(KELVANE_SOURCE_DIR) + "/examples/sample/sample.def");
    EXPECT_NE(sample.find(r.Output), std::string::npos) << "examples/sample/sample.def: regenerate its translator";
}

TEST(CmdLang, UsageAndUnreadableFiles) {
    // With no subcommand the tool exits with status 2 and prints usage text.
    auto u = RunCommand(Bin("kelvane") + " lang");
    EXPECT_EQ(u.Status, 2);
    EXPECT_NE(u.Output.find("usage: kelvane lang check FILE..."), std::string::npos) << u.Output;
    // A path that cannot be read gives status 1 and exactly one line of output.
    auto m = RunCommand(LangCheck("/nonexistent/kvliFrench.txt"));
    EXPECT_EQ(m.Status, 1);
    EXPECT_EQ(m.Output, "/nonexistent/kvliFrench.txt: cannot be read\n");
}

}  // namespace
