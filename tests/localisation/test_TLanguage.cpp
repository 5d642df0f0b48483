/*
 * Unit tests for TLanguage: how "id;text" lines and "#id;" … "#" memo blocks are parsed, the exact
 * format error messages, the 255-character cut, and which edits to Strings parse again and which
 * only shift line indexes. They also cover loading with parsing switched on and off, first-match
 * lookups, the data fixed at construction, streaming a language as dotted sub-properties of its
 * owner, and the language registry together with the mapping from the machine's language.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "localisation/cmp_TLanguage.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// The two error tails: the cases below show which kinds of bad line get the plain form and which
// get the form that also offers a memo opener.
const std::string kStringFormat = "does not have the proper format of GLID;Text";
const std::string kStringOrMemoFormat = "does not have the proper format of GLID;Text or .GLID;";

struct LanguageTest : ::testing::Test {
    TLanguage Lang{nullptr, "BM_LANG_ENGLISH", "kvliEnglish.txt", klEnglish};
    // Sets the lines in one go (parsed once).
    void SetLines(const std::vector<std::string>& lines) {
        TStringList l;
        for (const auto& s : lines) l.Add(s);
        Lang.SetStrings(&l);
    }
    // Returns the parser's exception message, or "(no error)" when the lines parse.
    std::string ParseError(const std::vector<std::string>& lines) {
        try {
            SetLines(lines);
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(no error)";
    }
};

TEST_F(LanguageTest, StringLinesTakeTheTextUpToTheNextSemicolonAsWritten) {
    // Trace: the first line trims to "12;  Hello ;World", so its text is "  Hello ". "$1F" parses
    // as 31. The blank line and the "*" comment give no entry, which leaves 4 entries.
    SetLines({"  12;  Hello ;World", "$1F;Hex", "", "* 5;comment", "-3;Negative", "7;a\tb"});
    ASSERT_EQ(Lang.StringCount(), 4);
    EXPECT_EQ(Lang.FindString(12)->Text(), "  Hello ");
    EXPECT_EQ(Lang.FindString(12)->LineIndex(), 0);
    EXPECT_EQ(Lang.FindString(31)->Text(), "Hex");
    EXPECT_EQ(Lang.FindString(31)->LineIndex(), 1);
    EXPECT_EQ(Lang.FindString(-3)->Text(), "Negative");
    EXPECT_EQ(Lang.FindString(7)->Text(), "a\tb");
    EXPECT_EQ(Lang.FindString(5), nullptr);
    EXPECT_EQ(Lang.FindString(12)->Language(), &Lang);
}

TEST_F(LanguageTest, MalformedLinesRaiseTheirFormatError) {
    struct Case { std::string line; std::string error; };
    // From these cases: a numeric id with blank text, no semicolon, or an empty id gets the plain
    // form. An id that holds a letter or blank, or that overflows, gets the form with .GLID;.
    const Case cases[] = {
        {"12", "The 1'th string (12) " + kStringFormat},
        {"12;", "The 1'th string (12;) " + kStringFormat},
        {"12; ", "The 1'th string (12;) " + kStringFormat},  // the line is trimmed first
        {"12; \t;x", "The 1'th string (12; \t;x) " + kStringFormat},
        {";Text", "The 1'th string (;Text) " + kStringFormat},
        {"Hello;World", "The 1'th string (Hello;World) " + kStringOrMemoFormat},
        {"12 ;Text", "The 1'th string (12 ;Text) " + kStringOrMemoFormat},
        {"1 2;Text", "The 1'th string (1 2;Text) " + kStringOrMemoFormat},
        {"99999999999;Text", "The 1'th string (99999999999;Text) " + kStringOrMemoFormat},
        {"#;", "The 1'th string (#;) " + kStringFormat},
        {"#x;", "The 1'th string (#x;) " + kStringOrMemoFormat},
        {"#", "Found the end of memo marker # at line 1. Was not in a memo however"},
    };
    for (const auto& c : cases) {
        // The faulty line is line 1 (0-based), after a good one.
        EXPECT_EQ(ParseError({"1;Good", c.line}), c.error) << c.line;
        EXPECT_EQ(Lang.StringCount(), 0) << c.line;
        EXPECT_EQ(Lang.MemoCount(), 0) << c.line;
        EXPECT_EQ(Lang.Strings()->Count(), 2) << "the lines stay: " << c.line;
    }
}

TEST_F(LanguageTest, MemoBlocksCollectTrimmedLinesWithoutCommentsAndBlanks) {
    // Text after "#7;" on the opening line is not used; inside the block, comment and blank lines
    // are skipped and the rest are trimmed. The memo's LineIndex is its opening line, 0.
    SetLines({"#7;ignored", "Text A", "* a comment", "   Text B  ", "", "#", "8;after"});
    ASSERT_EQ(Lang.MemoCount(), 1);
    TLanguageMemo* m = Lang.FindMemo(7);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Lines().Text(), "Text A\r\nText B\r\n");
    EXPECT_EQ(m->LineIndex(), 0);
    EXPECT_EQ(Lang.FindString(8)->Text(), "after");
    EXPECT_EQ(Lang.StringCount(), 1);
    // Inside a block even "#n;" and "n;t" lines are memo lines; a block left open is dropped.
    SetLines({"#1;", "#2;", "3;x", "#", "#4;", "open"});
    ASSERT_EQ(Lang.MemoCount(), 1);
    EXPECT_EQ(Lang.FindMemo(1)->Lines().Text(), "#2;\r\n3;x\r\n");
    EXPECT_EQ(Lang.FindMemo(4), nullptr);
    EXPECT_EQ(Lang.StringCount(), 0);
}

TEST_F(LanguageTest, LongTextsAreCutTo255Characters) {
    // Of 300 characters, indexes 0 to 254 are kept, so the kept text ends with the 'y' at index
    // 254.
    std::string text(300, 'x');
    text[254] = 'y';
    SetLines({"1;" + text});
    EXPECT_EQ(Lang.FindString(1)->Text(), std::string(254, 'x') + "y");
}

TEST_F(LanguageTest, DeleteShiftsLaterStringEntriesWithoutParsing) {
    // The lines are 0 "* header", 1 blank, 2 "1;one", 3 "#9;", 4 "memo", 5 "#", 6 "2;two", 7 and 8
    // blank, 9 "3;three".
    SetLines({"* header", "", "1;one", "#9;", "memo", "#", "2;two", "", "", "3;three"});
    EXPECT_EQ(Lang.FindString(1)->LineIndex(), 2);
    std::vector<int> before;
    for (int i = 0; i < Lang.StringCount(); ++i) before.push_back(Lang.StringEntry(i)->LineIndex());
    EXPECT_EQ(before, (std::vector<int>{2, 6, 9}));
    Lang.Strings()->Delete(3);
    std::vector<int> after;
    for (int i = 0; i < Lang.StringCount(); ++i) after.push_back(Lang.StringEntry(i)->LineIndex());
    EXPECT_EQ(after, (std::vector<int>{2, 5, 8}));
    EXPECT_EQ(Lang.FindMemo(9)->LineIndex(), 3) << "memo entries keep their line";
    // No parse: the memo whose opening line went is still there, and a bad line changed
    // in place is not noticed.
    EXPECT_EQ(Lang.MemoCount(), 1);
    // Put replaces a line without parsing, so the three entries remain.
    Lang.Strings()->Put(0, "bad line");
    EXPECT_EQ(Lang.StringCount(), 3);
}

TEST_F(LanguageTest, EveryOtherChangeParsesAgain) {
    // Add, Insert, Move, AddObject, AddStrings and Clear each parse the whole table again and
    // rebuild the entries.
    TLangFormatStrings& s = *Lang.Strings();
    s.Add("1;one");
    EXPECT_EQ(Lang.StringCount(), 1);
    s.Insert(0, "2;two");
    EXPECT_EQ(Lang.FindString(2)->LineIndex(), 0);
    EXPECT_EQ(Lang.FindString(1)->LineIndex(), 1);
    s.Move(0, 1);
    EXPECT_EQ(Lang.FindString(2)->LineIndex(), 1);
    s.AddObject("3;three", nullptr);
    EXPECT_EQ(Lang.StringCount(), 3);
    TStringList more;
    more.Add("#4;");
    more.Add("memo");
    more.Add("#");
    s.AddStrings(more);
    EXPECT_EQ(Lang.MemoCount(), 1);
    s.Clear();
    EXPECT_EQ(Lang.StringCount(), 0);
    EXPECT_EQ(Lang.MemoCount(), 0);
    // An open block during a line-by-line build raises nothing.
    s.Add("#5;");
    s.Add("line");
    EXPECT_EQ(Lang.MemoCount(), 0);
    s.Add("#");
    EXPECT_EQ(Lang.MemoCount(), 1);
    // A bad added line stays, and the table has no entries until a good parse.
    EXPECT_THROW(s.Add("oops"), Exception);
    EXPECT_EQ(s.Count(), 4);
    EXPECT_EQ(Lang.MemoCount(), 0);
    s.Delete(3);
    s.Add("6;fine");
    EXPECT_EQ(Lang.MemoCount(), 1);
    EXPECT_EQ(Lang.StringCount(), 1);
}

TEST_F(LanguageTest, LoadingAWholeTextParsesOnceAndKeepsEveryLineOnAFault) {
    // LoadFromStream parses once, after all the lines are in; the error below names index 1, the
    // "bad" line, and all three lines stay.
    TMemoryStream ok("1;one\r\n#2;\r\nmemo\r\n#\r\n");
    Lang.Strings()->LoadFromStream(ok);
    EXPECT_EQ(Lang.StringCount(), 1);
    EXPECT_EQ(Lang.MemoCount(), 1);
    TMemoryStream bad("1;one\r\nbad\r\n3;three\r\n");
    try {
        Lang.Strings()->LoadFromStream(bad);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The 1'th string (bad) " + kStringOrMemoFormat);
    }
    EXPECT_EQ(Lang.Strings()->Count(), 3);
    EXPECT_EQ(Lang.StringCount(), 0);
    EXPECT_TRUE(Lang.ParseEnabled()) << "parsing is back on after a failed load";
    // With parsing off nothing is parsed; Assign switches it on and parses once.
    Lang.SetParseEnabled(false);
    Lang.Strings()->Clear();
    Lang.Strings()->Add("1;x");
    EXPECT_EQ(Lang.StringCount(), 0);
    TStringList l;
    l.Add("5;five");
    Lang.SetStrings(&l);
    EXPECT_TRUE(Lang.ParseEnabled());
    EXPECT_EQ(Lang.FindString(5)->Text(), "five");
}

TEST_F(LanguageTest, LookupsFindTheFirstMatchInLineOrder) {
    // Ids 25 and 30 share a text and 25 repeats. Memos 1 and 2 have identical lines, and memo 3
    // differs only in case.
    SetLines({"25;Destination directory", "30;Destination directory", "25;Shadowed", "40; Caf\xC9", "#1;",
              "Line one", "Line two", "#", "#2;", "Line one", "Line two", "#", "#3;", "line one", "#"});
    EXPECT_EQ(Lang.FindString(25)->Text(), "Destination directory");
    EXPECT_EQ(Lang.FindStringByText("DESTINATION Directory")->GLID(), 25);
    EXPECT_EQ(Lang.FindStringByText("Shadowed")->GLID(), 25);
    // The whole text is compared, its leading blank included, so the same word without the blank
    // finds nothing.
    EXPECT_EQ(Lang.FindStringByText(" caf\xE9")->GLID(), 40) << "1252 letters fold, leading blanks count";
    EXPECT_EQ(Lang.FindStringByText("caf\xE9"), nullptr);
    EXPECT_EQ(Lang.FindStringByText("Destination"), nullptr);
    TStringList lines;
    lines.Add("Line one");
    lines.Add("Line two");
    // Memos 1 and 2 both match, and the first in line order wins.
    EXPECT_EQ(Lang.FindMemoByText(lines)->GLID(), 1);
    TStringList lower;
    lower.Add("line one");
    EXPECT_EQ(Lang.FindMemoByText(lower)->GLID(), 3) << "case-sensitive";
    lower.Put(0, "LINE ONE");
    EXPECT_EQ(Lang.FindMemoByText(lower), nullptr);
    EXPECT_EQ(Lang.FindString(99), nullptr);
    EXPECT_EQ(Lang.FindMemo(25), nullptr);
    // ClearEntries drops the parsed entries, so the lookups find nothing.
    Lang.ClearEntries();
    EXPECT_EQ(Lang.FindString(25), nullptr);
}

TEST_F(LanguageTest, ConstructionFixesTheLanguagesData) {
    // The ident, bitmap and file names come from the constructor. A new language starts with
    // FontOverride off and parsing on.
    EXPECT_EQ(Lang.LanguageIdent(), klEnglish);
    EXPECT_EQ(Lang.BitmapName(), "BM_LANG_ENGLISH");
    EXPECT_EQ(Lang.FileName(), "kvliEnglish.txt");
    EXPECT_FALSE(Lang.FontOverride());
    EXPECT_TRUE(Lang.ParseEnabled());
    EXPECT_EQ(Lang.Strings()->Language(), &Lang);
}

// A language streams inside its owner as sub-properties; the lines are parsed as read.
class TLanguageHolder : public TComponent {
    // Holds one French language as a member; French() exposes it to the registration below as
    // property "lgFrench".
    KV_CLASS(TLanguageHolder, TComponent)
public:
    explicit TLanguageHolder(TComponent* owner) : TComponent(owner) {}
    TLanguage* French() { return &FFrench; }

private:
    TLanguage FFrench{this, "BM_LANG_FRENCH", "kvliFrench.txt", klFrench};
};
KV_REGISTER_CLASS(TLanguageHolder, TComponent) { b.Object<TLanguage>("lgFrench", &TLanguageHolder::French); }

TEST(LanguageStreaming, StringsAndFontOverrideStreamAndParse) {
    // FontOverride and Strings are written as dotted sub-properties of lgFrench; #233 is a
    // character escape inside the quoted lines.
    const std::string text =
        "object Holder: TLanguageHolder\n"
        "  lgFrench.FontOverride = True\n"
        "  lgFrench.Strings.Strings = (\n"
        "    '4;< Pr'#233'c'#233'dent'\n"
        "    '6;Annuler')\n"
        "end\n";
    std::unique_ptr<TComponent> root(ReadComponentText(text, {}));
    auto* h = dynamic_cast<TLanguageHolder*>(root.get());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->French()->FontOverride());
    EXPECT_EQ(h->French()->FindString(4)->Text(), "< Pr\xE9""c\xE9""dent");
    EXPECT_EQ(h->French()->FindString(6)->Text(), "Annuler");
    // The written text must equal the input exactly, property order included, which also shows
    // that no LanguageIdent line is written.
    EXPECT_EQ(WriteComponentText(root.get()), text) << "LanguageIdent is never written";
    // The ident is fixed at construction.
    try {
        std::unique_ptr<TComponent> r(
            ReadComponentText("object Holder: TLanguageHolder\n  lgFrench.LanguageIdent = klGerman\nend\n", {}));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Property LanguageIdent is read-only"), std::string::npos) << e.what();
    }
    // A bad line fails the read with the parser's message.
    const std::string bad = "object Holder: TLanguageHolder\n  lgFrench.Strings.Strings = ('x')\nend\n";
    try {
        std::unique_ptr<TComponent> r(ReadComponentText(bad, {}));
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("The 0'th string (x) " + kStringOrMemoFormat), std::string::npos)
            << e.what();
    }
}

TEST(KvlnLanguage, NamesFilesAndBitmaps) {
    // 16 languages are registered; klUser and 17 are not among them.
    EXPECT_EQ(KvlnLanguages().size(), 16u);
    EXPECT_EQ(FindKvlnLanguage(klUser), nullptr);
    EXPECT_EQ(FindKvlnLanguage(17), nullptr);
    const TKvlnLanguageData* pt = FindKvlnLanguage(klPortugese);
    ASSERT_NE(pt, nullptr);
    EXPECT_STREQ(pt->Property, "lgPortugese");
    EXPECT_STREQ(pt->BitmapName, "BM_LANG_PORTUGESE");
    EXPECT_STREQ(pt->FileName, "kvliPortugese.txt");
    EXPECT_STREQ(FindKvlnLanguage(klChineseSimplified)->BitmapName, "BM_LANG_SIMPCHINESE");
    EXPECT_EQ(TKvlnLanguageInfo.NameOf(klVietnamese), "klVietnamese");
    EXPECT_EQ(TKvlnLanguageInfo.NameOf(klUser), "klUser");
    EXPECT_EQ(LangIdToString(klEnglish), "English");
    EXPECT_EQ(LangIdToString(klChineseSimplified), "ChineseSimplified");
    EXPECT_EQ(LangIdToString(klPortugese), "Portugese");
    // Only the low 7 bits count: klVietnamese | 0x80 names Vietnamese, and 17 and 127 match no
    // language, so they give "".
    EXPECT_EQ(LangIdToString(klVietnamese | 0x80), "Vietnamese") << "low 7 bits";
    EXPECT_EQ(LangIdToString(17), "");
    EXPECT_EQ(LangIdToString(127), "");
}

TEST(KvlnLanguage, MapSystemLanguage) {
    // Each pair is a primary language number and the table it selects; the numbers not listed
    // here, such as 29, 0, 11 and 0x3FF, fall back to English.
    const std::pair<int, TKvlnLanguage> cases[] = {
        {4, klChineseSimplified}, {5, klCzech},  {6, klDanish},    {7, klGerman},   {8, klGreek},
        {9, klEnglish},           {10, klSpanish}, {12, klFrench}, {13, klHebrew},  {16, klItalian},
        {17, klJapanese},         {18, klKorean}, {21, klPolish},  {22, klPortugese}, {25, klRussian},
        {42, klVietnamese},       {29, klEnglish}, {0, klEnglish}, {11, klEnglish}, {0x3FF, klEnglish}};
    for (auto [primary, lang] : cases) EXPECT_EQ(MapSystemLanguage(primary), lang) << primary;
}

TEST(KvlnLanguage, TheUsersLanguageNamesTheMachinesLanguage) {
    kv::test::TempMachine m;
    // Rewrites the LanguageId= entry of machine.ini, up to its CR, and then switches to that
    // machine.
    auto useLanguage = [&](const char* id) {
        std::string ini = m.Read("machine.ini");
        size_t at = ini.find("LanguageId=");
        ini.replace(at, ini.find('\r', at) - at, std::string("LanguageId=") + id);
        m.Write("machine.ini", ini);
        UseMachine(m.Dir);
    };
    // Before any change, the machine's own setting resolves klUser to English.
    EXPECT_EQ(LangIdToString(klUser), "English");
    useLanguage("0x0407");  // German (Germany)
    EXPECT_EQ(LangIdToString(klUser), "German");
    // 0x0C07 & 0x3FF is 7, the same primary as 0x0407, so it gives German; the 0x80 bit on klUser
    // is ignored.
    useLanguage("0x0C07");  // German (Austria): the primary language is the low 10 bits
    EXPECT_EQ(LangIdToString(klUser | 0x80), "German");
    // 0x041D & 0x3FF is 29, which maps to English.
    useLanguage("0x041D");  // Swedish has no table
    EXPECT_EQ(LangIdToString(klUser), "English");
    // 0x0816 & 0x3FF is 22, which maps to Portugese.
    useLanguage("0x0816");
    EXPECT_EQ(LangIdToString(klUser), "Portugese");
}

}  // namespace
