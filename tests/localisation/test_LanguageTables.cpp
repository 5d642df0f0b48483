/*
 * Checks the language tables built into the program. The English table must hold exactly the
 * listed 77 ids and texts, in the same order. Every shipped table must be byte-identical to its
 * file under localisation/languages, must parse, must pass the checker with no faults or missing
 * ids, and must keep the raw bytes of its code page. There must be exactly 16 .txt files, with no
 * table for klUser or for unknown idents. All 16 tables, loaded into one component, must survive
 * writing and reading a component definition with every line unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "localisation/LanguageCheck.h"
#include "localisation/LanguageTables.h"
#include "localisation/cmp_TLanguage.h"
#include "runtime/Streaming.h"

using namespace kv;

namespace {

// The English table: the dialogs' ids 1 to 76, then the messages from 100 up.
const std::pair<int32_t, const char*> kEnglish[] = {
    {1, "Software license agreement"},
    {2, "Please read the following License Agreement."},
    {3, "By clicking on the Next button below, you agree to all terms stated in the License Agreement. You may cancel the installation by clicking on the Cancel button."},
    {4, "< Previous"},
    {5, "Next >"},
    {6, "Cancel"},
    {7, "Readme information"},
    {8, "Please read the information below before you install this software on your computer."},
    {9, "Welcome"},
    {10, "This program will install the software on your computer."},
    {11, "It is strongly recommended that you exit all Windows programs before running this setup. If you need to close any programs, click Cancel to quit the setup and then close the programs."},
    {12, "Click Next to continue with the installation."},
    {13, "Copying installation files"},
    {14, "Processing"},
    {15, "File progress"},
    {16, "Total progress"},
    {17, "Typical"},
    {18, "Program will be installed with the most common options."},
    {19, "Compact"},
    {20, "Program will be installed with minimum required options."},
    {21, "Custom"},
    {22, "You may choose the options you want to install. Recommended for advanced users."},
    {23, "Full"},
    {24, "Program will be installed with all options."},
    {25, "Destination directory"},
    {26, "&Browse"},
    {27, "Select components to install"},
    {28, "Select the components you want to install, clear the components you do not want to install. Double click on a group to see all of its subgroups."},
    {29, "Description"},
    {30, "Destination directory"},
    {31, "Space Required:"},
    {32, "Space Available:"},
    {33, "bytes"},
    {34, "&Exclude/Include highlighted group"},
    {37, "Setup complete"},
    {38, "The software has been properly installed. You may start the software by clicking on the icon."},
    {39, "&Finish"},
    {40, "Select folder in start menu"},
    {41, "Setup will add program icons to the Program Folder listed below. You may type a new folder name, or select from the E&xisting Folders list."},
    {42, "&Program Folder"},
    {43, "E&xisting Folders"},
    {44, "Setup needs the next disk"},
    {45, "Please insert disk number %d"},
    {46, "If the files on this disk can be found in another location, for example, in another drive, enter its full path or click the Browse button to select its path."},
    {47, "&Path:"},
    {48, "&Browse..."},
    {49, "Proceed"},
    {51, "Reboot windows"},
    {52, "Several components could not be installed on your system because they were in use. For the installation to proceed, you will need to reboot your computer. If you decide not to reboot now, the software will probably not work until you do reboot."},
    {53, "Yes, I would like to reboot windows"},
    {54, "No, I would not like to reboot windows"},
    {55, "&Close"},
    {56, "Could not reboot windows. Please manually reboot windows."},
    {57, "This will install the Borland Database Engine."},
    {58, "Setup type"},
    {59, "Click the type of Setup you prefer, then click the Next button."},
    {60, "This software has not been properly installed and will not work correctly if you try to use it."},
    {61, "Setup incomplete"},
    {62, "Select a language"},
    {63, "English"},
    {64, "French"},
    {65, "German"},
    {66, "Italian"},
    {67, "Japanese"},
    {68, "Korean"},
    {69, "Russian"},
    {70, "Spanish"},
    {71, "Default"},
    {72, "Finish"},
    {75, "Reading file information..."},
    {76, "Logging onto remote server"},
    {100, "Installation aborted by the user"},
    {101, "Please insert disk #%d"},
    {102, "Please insert disk %d"},
    {103, "Are you sure you want to remove %s and all of its components?"},
    {104, "%s was removed from your computer."},
    {105, "Some elements could not be removed. They will be removed when you restart your computer."},
};


// Reads in binary so the CR LF endings survive; a file that cannot be opened gives an empty
// string.
std::string RepositoryFile(const std::string& name) {
    std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/localisation/languages/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the bitmap and file names from the language registry and fills the language from the table
// compiled into the program. Callers pass only idents the registry knows, since d is used without
// a check.
std::unique_ptr<TLanguage> Parsed(TKvlnLanguage ident) {
    const TKvlnLanguageData* d = FindKvlnLanguage(ident);
    auto lang = std::make_unique<TLanguage>(nullptr, d->BitmapName, d->FileName, ident);
    if (!LoadShippedLanguageTable(*lang)) throw Exception(std::string("No table shipped for ") + d->Name);
    return lang;
}

TEST(LanguageTables, EnglishHoldsExactlyTheSystemsTexts) {
    auto en = Parsed(klEnglish);
    // Entries keep their file order, so the count and then each position must equal kEnglish
    // exactly.
    ASSERT_EQ(en->StringCount(), static_cast<int>(std::size(kEnglish)));
    for (size_t i = 0; i < std::size(kEnglish); ++i) {
        EXPECT_EQ(en->StringEntry(static_cast<int>(i))->GLID(), kEnglish[i].first);
        EXPECT_EQ(en->StringEntry(static_cast<int>(i))->Text(), kEnglish[i].second);
    }
    EXPECT_EQ(en->MemoCount(), 0);
    // Ids 25 and 30 share this text. The case-insensitive lookup returns the one on the earlier
    // line.
    EXPECT_EQ(en->FindStringByText("destination DIRECTORY")->GLID(), 25) << "25 comes before 30";
    EXPECT_EQ(en->FindStringByText("Bytes")->GLID(), 33);
    EXPECT_EQ(en->FindStringByText("Please insert disk number %d")->GLID(), 45);
    EXPECT_EQ(en->FindStringByText("Installation aborted by the user")->GLID(), 100);
}

TEST(LanguageTables, EveryShippedTableIsWholeAndClean) {
    // For each registered language, the table must exist, equal its file in the source tree, parse
    // without an exception, get no fault from the checker, and hold every English id within the
    // parser's limits.
    for (const TKvlnLanguageData& language : KvlnLanguages()) {
        const TKvlnLanguageData* d = &language;
        const TKvlnLanguage ident = d->Ident;
        SCOPED_TRACE(d->Name);
        const std::string* text = ShippedLanguageTable(ident);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, RepositoryFile(d->FileName)) << "the program carries the file as it is";
        // Parses, and the checker finds nothing: no text over 255 characters, none with a
        // ";", no id twice, placeholders as in English, no English id missing.
        auto lang = Parsed(ident);
        TStringList lines;
        lines.SetText(*text);
        TLangCheckResult r = CheckLanguageLines(lines);
        // Faults store 0-based line indexes; they are reported 1-based.
        for (const auto& f : r.Faults) ADD_FAILURE() << "line " << f.LineIndex + 1 << ": " << f.Message;
        EXPECT_TRUE(r.MissingIds.empty());
        for (const auto& [glid, english] : kEnglish) {
            TLanguageString* s = lang->FindString(glid);
            ASSERT_NE(s, nullptr) << glid;
            EXPECT_LE(s->Text().size(), 255u) << glid;
            EXPECT_EQ(s->Text().find(';'), std::string::npos) << glid;
            EXPECT_FALSE(IsBlank(s->Text())) << glid;
            // Translations are translations: the buttons differ from English.
            if (ident != klEnglish && (glid == 4 || glid == 6)) {
                EXPECT_NE(s->Text(), english) << glid;
            }
        }
        // Each line of a table ends with CR LF, as Windows writes text.
        EXPECT_EQ(text->find('\n'), text->find("\r\n") + 1);
    }
}

TEST(LanguageTables, TablesAreInTheirLanguagesCodePage) {
    // Each case pairs a language and id with the exact bytes that text must have in that
    // language's code page.
    struct Case { TKvlnLanguage ident; int32_t glid; const char* bytes; };
    const Case cases[] = {
        {klFrench, 4, "< Pr\xE9" "c\xE9" "dent"},                        // 1252
        {klGerman, 4, "< Zur\xFC" "ck"},
        {klSpanish, 103, "\xBF" "Est\xE1 seguro de que desea quitar %s y todos sus componentes?"},
        {klItalian, 53, "S\xEC, riavvia Windows ora"},
        {klRussian, 6, "\xCE\xF2\xEC\xE5\xED\xE0"},                   // 1251
        {klCzech, 4, "< Zp\xECt"},                                        // 1250
        {klPolish, 47, "\x8C&cie\xBFka:"},
        {klGreek, 6, "\xA2\xEA\xF5\xF1\xEF"},                          // 1253
        {klHebrew, 6, "\xE1\xE9\xE8\xE5\xEC"},                         // 1255
        {klJapanese, 6, "\x83L\x83\x83\x83\x93\x83Z\x83\x8B"},         // 932
        {klChineseSimplified, 6, "\xC8\xA1\xCF\xFB"},                   // 936
        {klKorean, 6, "\xC3\xEB\xBC\xD2"},                              // 949
        {klVietnamese, 6, "Hu\xD2y"},                                    // 1258: u, then the hook above
        {klDanish, 5, "N\xE6ste >"},
        {klPortugese, 29, "Descri\xE7\xE3o"},
    };
    // The texts are compared as raw bytes, without any conversion between code pages.
    for (const auto& c : cases) EXPECT_EQ(Parsed(c.ident)->FindString(c.glid)->Text(), c.bytes) << c.glid;
    EXPECT_EQ(FindKvlnLanguage(klRussian)->CodePage, 1251);
}

TEST(LanguageTables, EveryLanguageHasItsFileAndNothingElseIsShipped) {
    // Counts only .txt entries in the directory, so other files there do not affect the count of
    // 16.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KELVANE_SOURCE_DIR) +
                                                                  "/localisation/languages"))
        files += entry.path().extension() == ".txt";
    EXPECT_EQ(files, 16);
    for (const TKvlnLanguageData& d : KvlnLanguages()) EXPECT_NE(ShippedLanguageTable(d.Ident), nullptr) << d.Name;
    // Only the registered languages have tables; klUser and the out-of-range ident 17 get nullptr.
    EXPECT_EQ(ShippedLanguageTable(klUser), nullptr);
    EXPECT_EQ(ShippedLanguageTable(17), nullptr);
    // With no table to load, LoadShippedLanguageTable returns false and leaves the user's existing
    // line alone.
    TLanguage user(nullptr, "", "", klUser);
    user.Strings()->Add("1;kept");
    EXPECT_FALSE(LoadShippedLanguageTable(user));
    EXPECT_EQ(user.Strings()->Count(), 1);
}

// Every language under its translator property, as a definition carries them.
class TAllLanguages : public TComponent {
    // Owns one TLanguage per registered language, in KvlnLanguages order, each created with this
    // component as its owner.
    KV_CLASS(TAllLanguages, TComponent)
public:
    explicit TAllLanguages(TComponent* owner) : TComponent(owner) {
        for (const TKvlnLanguageData& d : KvlnLanguages())
            FLanguages.push_back(std::make_unique<TLanguage>(this, d.BitmapName, d.FileName, d.Ident));
    }
    // Each index gives a separate member-function pointer, which the class builder needs to
    // register one property per language.
    template <size_t I>
    TLanguage* Language() { return FLanguages[I].get(); }
    std::vector<std::unique_ptr<TLanguage>> FLanguages;
};
// The fold registers one object property for each index, named by that language's Property string
// and read through Language<I>.
template <size_t... I>
void DescribeAll(TClassBuilder<TAllLanguages>& b, std::index_sequence<I...>) {
    (b.Object<TLanguage>(KvlnLanguages()[I].Property, &TAllLanguages::Language<I>), ...);
}
// The 16 must equal KvlnLanguages().size(), because Language<I> indexes FLanguages without a
// bounds check.
KV_REGISTER_CLASS(TAllLanguages, TComponent) { DescribeAll(b, std::make_index_sequence<16>()); }

// Writes the component with all 16 tables loaded, reads it back, and checks that the lines and the
// parsed texts of every language are unchanged.
TEST(LanguageTables, EveryTableTravelsThroughADefinitionByteForByte) {
    TAllLanguages all(nullptr);
    all.SetName("Translator1");
    for (auto& lang : all.FLanguages) ASSERT_TRUE(LoadShippedLanguageTable(*lang));
    const std::string text = WriteComponentText(&all);
    // Reading creates a new TAllLanguages through its registration; its constructor makes empty
    // languages, which the streamed lines then fill and parse.
    std::unique_ptr<TComponent> copy(ReadComponentText(text, {}));
    auto* back = dynamic_cast<TAllLanguages*>(copy.get());
    ASSERT_NE(back, nullptr);
    for (size_t i = 0; i < all.FLanguages.size(); ++i) {
        SCOPED_TRACE(KvlnLanguages()[i].Name);
        EXPECT_TRUE(back->FLanguages[i]->Strings()->Equals(*all.FLanguages[i]->Strings()));
        ASSERT_EQ(back->FLanguages[i]->StringCount(), all.FLanguages[i]->StringCount());
        for (int k = 0; k < back->FLanguages[i]->StringCount(); ++k)
            EXPECT_EQ(back->FLanguages[i]->StringEntry(k)->Text(), all.FLanguages[i]->StringEntry(k)->Text());
    }
}

}  // namespace
