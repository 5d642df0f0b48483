/*
 * Fuzzes the language parser against the standalone checker. Each of 3000 rounds builds a table of
 * up to 12 random lines, runs CheckLanguageLines on it, then hands it to TLanguage::SetStrings. On
 * an exception, the message must be one of the two parser formats and must name the line of the
 * checker's first parse-error fault; the language must then hold no entries, but its lines must
 * stay. On success there must be no parse-error fault, every entry must match its own line in line
 * order, and the lookups must find it. A random line is then deleted to check that the remaining
 * entries follow their lines. The seed is fixed, so every run sees the same tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include "localisation/LanguageCheck.h"
#include "localisation/cmp_TLanguage.h"

using namespace kv;

namespace {

// Joins 0 to 5 pieces picked uniformly; ";" and "#" are listed twice so they come up more often.
// About one call in 41 adds 300 characters, which pushes a text over the 255-character cut.
std::string Junk(std::mt19937& rng) {
    static const char* const pieces[] = {"12", "$1F", "-3", "0x10", "7", "99999999999", ";", ";", "#", "#", "*",
                                         " ", "  ", "\t", "Hello", "World", "x", "\x01", "\xE9", "%d", "$"};
    std::string l;
    int n = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < n; ++i) l += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    if (std::uniform_int_distribution<int>(0, 40)(rng) == 0) l += std::string(300, 'L');
    return l;
}

// Mostly well-formed lines (so that many tables parse), with junk mixed in.
std::string RandomLine(std::mt19937& rng) {
    // Ids run only from -2 to 9, so a table of up to 12 lines often repeats an id and sometimes
    // has a negative one.
    std::string id = std::to_string(std::uniform_int_distribution<int>(-2, 9)(rng));
    std::string blank = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? " \t" : "";
    // Cases 0 to 3 are string lines, 4 is a comment, 5 is blank, 6 opens a memo, 7 ends a memo,
    // and 8 and 9 are pure junk.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0: case 1: case 2: case 3: return blank + id + ";" + Junk(rng) + "x" + Junk(rng) + blank;
    case 4: return "*" + Junk(rng);
    case 5: return blank;
    case 6: return "#" + id + ";" + Junk(rng);
    case 7: return blank + "#" + blank;
    default: return Junk(rng);
    }
}

// What a string entry must be: the id before the line's first ";" and the text after it.
void ExpectEntryMatchesItsLine(const TLanguageString& e, const TStrings& lines) {
    ASSERT_GE(e.LineIndex(), 0);
    ASSERT_LT(e.LineIndex(), lines.Count());
    // The line is trimmed before it is split, so for " 12;  ab;cd" the id is 12 and the text is "
    // ab", with its leading blanks kept and everything after the second semicolon dropped.
    std::string l = Trim(lines.Get(e.LineIndex()));
    size_t semi = l.find(';');
    ASSERT_NE(semi, std::string::npos) << l;
    ASSERT_NE(l[0], '#');
    ASSERT_NE(l[0], '*');
    int32_t id = 0;
    ASSERT_TRUE(TryStrToInt(l.substr(0, semi), id)) << l;
    EXPECT_EQ(id, e.GLID());
    size_t end = l.find(';', semi + 1);
    std::string text = l.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1);
    // The parser keeps only the first 255 characters of the text.
    EXPECT_EQ(e.Text(), text.substr(0, 255));
    EXPECT_FALSE(IsBlank(e.Text()));
}

TEST(LanguageFuzz, ParsesCleanlyOrFailsWithItsMessage) {
    std::mt19937 rng(20261212);
    // Both patterns capture the 0-based line index as group 1; the format message has three
    // wordings for the expected form.
    const std::regex format(R"(The (\d+)'th string \(.*\) does not have the proper format of (GLID;Text|GLID;Text or \.GLID;|\.GLID;))");
    const std::regex memoEnd(R"(Found the end of memo marker # at line (\d+)\. Was not in a memo however)");
    int failures = 0, successes = 0;
    for (int round = 0; round < 3000; ++round) {
        // A fresh language each round, so no entries or lines carry over from one round to the
        // next.
        TLanguage lang(nullptr, "BM", "f.txt", klEnglish);
        TStringList lines;
        int count = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int i = 0; i < count; ++i) lines.Add(RandomLine(rng));
        SCOPED_TRACE(lines.Text());
        // The checker runs on the raw lines before SetStrings, and each fault it reports must lie
        // inside the table.
        TLangCheckResult check = CheckLanguageLines(lines);
        for (const auto& f : check.Faults) {
            ASSERT_GE(f.LineIndex, 0);
            ASSERT_LT(f.LineIndex, lines.Count());
        }
        try {
            lang.SetStrings(&lines);
        } catch (const Exception& e) {
            ++failures;
            std::smatch m;
            std::string msg = e.Message();
            ASSERT_TRUE(std::regex_match(msg, m, format) || std::regex_match(msg, m, memoEnd)) << msg;
            // The parser stops at the first parse error the checker reports.
            auto first = std::find_if(check.Faults.begin(), check.Faults.end(),
                                      [](const TLangCheckFault& f) { return f.ParseError; });
            ASSERT_NE(first, check.Faults.end());
            // The parser's index and message must equal those of the checker's first fault that is
            // flagged ParseError; faults without that flag do not stop the parser.
            EXPECT_EQ(std::stoi(m[1]), first->LineIndex);
            EXPECT_EQ(first->Message, msg);
            EXPECT_EQ(lang.StringCount(), 0);
            EXPECT_EQ(lang.MemoCount(), 0);
            EXPECT_TRUE(lang.Strings()->Equals(lines)) << "the lines stay";
            continue;
        }
        ++successes;
        EXPECT_TRUE(std::none_of(check.Faults.begin(), check.Faults.end(),
                                 [](const TLangCheckFault& f) { return f.ParseError; }));
        ASSERT_TRUE(lang.Strings()->Equals(lines));
        int last = -1;
        for (int i = 0; i < lang.StringCount(); ++i) {
            const TLanguageString& e = *lang.StringEntry(i);
            ExpectEntryMatchesItsLine(e, lines);
            EXPECT_GT(e.LineIndex(), last) << "entries in line order";
            last = e.LineIndex();
            // Lookups give the first entry with the id, or with the wording.
            TLanguageString* byId = lang.FindString(e.GLID());
            ASSERT_NE(byId, nullptr);
            // FindString returns the first entry with the id in line order, so when an id repeats,
            // the entry found sits on or before this one.
            EXPECT_LE(byId->LineIndex(), e.LineIndex());
            TLanguageString* byText = lang.FindStringByText(e.Text());
            ASSERT_NE(byText, nullptr);
            // Text lookup ignores case, so the entry found may differ in case but never comes
            // later in line order.
            EXPECT_TRUE(SameText(byText->Text(), e.Text()) || AnsiCompareText(byText->Text(), e.Text()) == 0);
            EXPECT_LE(byText->LineIndex(), e.LineIndex());
        }
        for (int i = 0; i < lang.MemoCount(); ++i) {
            const TLanguageMemo& m = *lang.MemoEntry(i);
            std::string l = Trim(lines.Get(m.LineIndex()));
            ASSERT_EQ(l[0], '#') << l;
            // A memo with the same lines may come earlier, so the texts are compared rather than
            // the entries.
            EXPECT_EQ(lang.FindMemoByText(m.Lines())->Lines().Text(), m.Lines().Text());
        }
        // Deleting a line keeps every other string entry pointing at its own line.
        if (lines.Count() > 0) {
            // Delete shifts the line indexes of the entries instead of parsing again, so each
            // entry other than the one on the deleted line must still match its own text.
            int del = std::uniform_int_distribution<int>(0, lines.Count() - 1)(rng);
            const TLanguageString* gone = nullptr;
            for (int i = 0; i < lang.StringCount(); ++i)
                if (lang.StringEntry(i)->LineIndex() == del) gone = lang.StringEntry(i);
            lang.Strings()->Delete(del);
            for (int i = 0; i < lang.StringCount(); ++i) {
                const TLanguageString& e = *lang.StringEntry(i);
                // The deleted line's own entry now points at whatever followed it.
                if (&e == gone) continue;
                ExpectEntryMatchesItsLine(e, *lang.Strings());
            }
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(failures, 300);
    // With 3000 rounds, more than 300 of each outcome shows the mix of RandomLine reaches both the
    // error path and the success path.
    EXPECT_GT(successes, 300);
}

}  // namespace
