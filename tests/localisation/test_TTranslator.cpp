/*
 * Tests the translator component: a process-wide translator found through ProcessTranslator(),
 * per-language tables of numbered texts, and the translation of a form's captions, lists, memos,
 * hints and fonts into a target language. The fixture builds a form with a translator, loads
 * shipped tables on request and adds controls to the form. Each test then translates through
 * Form->ApplyLanguage(), LanguageChanged() or TTranslator calls directly, and checks texts, fonts
 * and restored control state. The final tests cover the language font table, streaming of the
 * translator, and the registry of live forms.
 */
#include <gtest/gtest.h>

#include <memory>

#include "forms/ComCtrls.h"
#include "forms/HostText.h"
#include "localisation/LanguageTables.h"
#include "localisation/cmp_TTranslateControls.h"
#include "localisation/cmp_TTranslator.h"
#include "routines/exceptions_Kelvane.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// The empty "" pieces end each hex escape, since a \x escape takes every following hex digit:
// written as one literal, "\xFCck" would read c as part of the escape.
const std::string kGermanBack = "< Zur\xFC""ck";
const std::string kGermanCancel = "Abbrechen";
const std::string kFrenchBack = "< Pr\xE9""c\xE9""dent";

// A label that records how it was asked to change.
class TProbeLabel : public TTranslateLabel {
    KV_CLASS(TProbeLabel, TTranslateLabel)
public:
    using TTranslateLabel::TTranslateLabel;
    // Records how many writes reach the caption and whether AutoSize was on at the last one, so a
    // test can see that translation writes once with AutoSize off.
    void SetCaption(const std::string& value) override {
        ++CaptionWrites;
        AutoSizeAtWrite = AutoSize();
        TTranslateLabel::SetCaption(value);
    }
    // Add itself writes the caption once, so tests reset this counter before translating.
    int CaptionWrites = 0;
    bool AutoSizeAtWrite = true;
};
KV_REGISTER_CLASS(TProbeLabel, TTranslateLabel) {}

// A label whose caption cannot change once it is on a form.
class TRefusingLabel : public TLabel {
    KV_CLASS(TRefusingLabel, TLabel)
public:
    using TLabel::TLabel;
    // Add's first non-empty caption is accepted and every later write throws, which makes any
    // translation of this label fail partway through.
    void SetCaption(const std::string& value) override {
        if (!Caption().empty()) throw Exception("The caption is fixed");
        TLabel::SetCaption(value);
    }
};
KV_REGISTER_CLASS(TRefusingLabel, TLabel) {}

// A machine whose user language is set by id, a form, and the translator on it with
// the shipped tables of the languages a test asks for.
class TranslatorTest : public ::testing::Test {
protected:
    // The translator is the first one created in the process, so it must become the process-wide
    // one; the assertion stops the test if another translator already exists.
    void SetUp() override {
        Form = std::make_unique<TBaseKelvaneForm>(nullptr);
        Form->SetName("Form1");
        Tr = new TTranslator(Form.get());
        ASSERT_EQ(ProcessTranslator(), Tr);
    }
    // Replaces the value of LanguageId= up to, but not including, the next '\r', so the line's
    // CRLF ending stays; UseMachine then makes the machine read the edited file.
    void UseLanguageId(const char* id) {
        std::string ini = M.Read("machine.ini");
        size_t at = ini.find("LanguageId=");
        ini.replace(at, ini.find('\r', at) - at, std::string("LanguageId=") + id);
        M.Write("machine.ini", ini);
        UseMachine(M.Dir);
    }
    // Loads each shipped table into the translator's language object with that ident.
    void Load(std::initializer_list<TKvlnLanguage> idents) {
        for (TKvlnLanguage i : idents) ASSERT_TRUE(LoadShippedLanguageTable(*Tr->LanguageByIdent(i)));
    }
    template <class C>
    C* Add(const std::string& caption, TWinControl* parent = nullptr) {
        auto* c = new C(Form.get());
        c->SetParent(parent ? parent : Form.get());
        c->SetCaption(caption);
        return c;
    }
    // Dereferences FindString's result, so it is used only for ids that the loaded table contains.
    std::string Text(TKvlnLanguage ident, int32_t glid) { return Tr->LanguageByIdent(ident)->FindString(glid)->Text(); }

    kv::test::TempMachine M;
    std::unique_ptr<TBaseKelvaneForm> Form;
    TTranslator* Tr = nullptr;
};

// A German LanguageId makes the user language German, and the default target klUser resolves to
// it.
TEST_F(TranslatorTest, TheUsersLanguageOnAGermanMachine) {
    UseLanguageId("0x0407");
    Load({klEnglish, klGerman});
    auto* back = Add<TTranslateBitBtn>("< Previous");
    back->SetGLID(4);
    EXPECT_EQ(Tr->TranslateIntoLanguage(), klUser);
    EXPECT_EQ(Tr->UserLanguage()->LanguageIdent(), klGerman);
    Form->ApplyLanguage();
    EXPECT_EQ(back->Caption(), kGermanBack);
    EXPECT_EQ(Form->TextLanguage, klUser) << "resolved again at the next translation";
    // German (Austria): the primary language is the low 10 bits.
    UseLanguageId("0x0C07");
    // The primary language is the value masked with 0x3FF: 0x0C07 & 0x3FF = 0x007, the same as
    // 0x0407 & 0x3FF, so both ids give German.
    EXPECT_EQ(Tr->TargetLanguage()->LanguageIdent(), klGerman);
}

// No Swedish table is loaded, so the user language falls back to English and texts stay as
// designed.
TEST_F(TranslatorTest, ASwedishMachineGetsEnglish) {
    UseLanguageId("0x041D");
    Load({klEnglish, klGerman});
    EXPECT_EQ(Tr->UserLanguage()->LanguageIdent(), klEnglish);
    auto* cancel = Add<TTranslateBitBtn>("Cancel");
    Form->ApplyLanguage();
    EXPECT_EQ(cancel->Caption(), "Cancel");
    EXPECT_EQ(TranslateText("Installation aborted by the user"), "Installation aborted by the user");
}

// IException looks its message up through the process translator, in the target language.
TEST_F(TranslatorTest, AnIExceptionMessageComesInTheTargetLanguage) {
    UseLanguageId("0x0407");
    Load({klEnglish, klGerman});
    EXPECT_EQ(IException("Installation aborted by the user").Message(), Text(klGerman, 100));
    // A format is translated before it is filled in.
    EXPECT_EQ(IException("please insert DISK #%d", {3}).Message(), Format(Text(klGerman, 101), {3}));
    // Wording found in no table is used as it is, then filled in: "%d" with 3 gives "Not in any
    // table 3".
    EXPECT_EQ(IException("Not in any table %d", {3}).Message(), "Not in any table 3");
    // Deleting the translator clears ProcessTranslator(), as the next check shows; Tr is cleared
    // as well so the fixture holds no pointer to it.
    delete Tr;
    Tr = nullptr;
    EXPECT_EQ(ProcessTranslator(), nullptr);
    EXPECT_EQ(IException("Installation aborted by the user").Message(), "Installation aborted by the user");
}

// Only the English table is loaded, so a French target leaves the English texts and TextLanguage
// as they are. Fonts still change: Arial and ANSI on the form and the label, with the label's size
// 6 raised to at least 8.
TEST_F(TranslatorTest, FrenchWithoutATableKeepsEnglishTextsAndFonts) {
    Load({klEnglish});
    Tr->SetTranslateIntoLanguage(klFrench);
    auto* label = Add<TLabel>("Destination directory");
    label->Font()->SetSize(6);
    Form->ApplyLanguage();
    EXPECT_EQ(label->Caption(), "Destination directory");
    EXPECT_EQ(Form->TextLanguage, klEnglish);
    for (TControl* c : {static_cast<TControl*>(Form.get()), static_cast<TControl*>(label)}) {
        EXPECT_EQ(c->GetFont().Name(), "Arial");
        EXPECT_EQ(c->GetFont().Charset(), ANSI_CHARSET);
        EXPECT_GE(c->GetFont().Size(), 8);
    }
}

// A text without an id is found by its wording compared without case, and TranslateComponent
// returns the language it translated into.
TEST_F(TranslatorTest, TextsAreFoundByWordingWithoutRegardToCase) {
    Load({klEnglish, klFrench});
    Tr->SetTranslateIntoLanguage(klFrench);
    auto* box = Add<TGroupBox>("Destination Directory");
    auto* cancel = Add<TTranslateBitBtn>("Cancel");  // GLID 0: by its wording
    auto* none = Add<TLabel>("No such text");
    EXPECT_EQ(Tr->TranslateComponent(klEnglish, Form.get()), klFrench);
    EXPECT_EQ(box->Caption(), "Dossier de destination") << "id 25, the first of the two";
    EXPECT_EQ(cancel->Caption(), "Annuler");
    EXPECT_EQ(none->Caption(), "No such text");
}

// An empty caption is never looked up. A positive id picks its text, an id missing from the table
// keeps the caption, and a negative id names no text and also stops the lookup by wording.
TEST_F(TranslatorTest, IdsNameTheirTextAndZeroNamesNone) {
    Load({klEnglish, klGerman});
    Tr->SetTranslateIntoLanguage(klGerman);
    auto* empty = Add<TProbeLabel>("");
    // Clears the write that Add made, so only writes made during translation are counted.
    empty->CaptionWrites = 0;
    auto* byId = Add<TProbeLabel>("Designed");
    byId->SetGLID(5);
    auto* missing = Add<TProbeLabel>("Kept");
    missing->SetGLID(9999);
    auto* negative = Add<TProbeLabel>("Cancel");
    negative->SetGLID(-1);  // names no text and stops the lookup by wording
    Tr->TranslateComponent(klEnglish, Form.get());
    EXPECT_EQ(empty->CaptionWrites, 0) << "nothing is looked up";
    EXPECT_EQ(byId->Caption(), "Weiter >");
    EXPECT_EQ(missing->Caption(), "Kept");
    EXPECT_EQ(negative->Caption(), "Cancel");
}

// To go from French to German, the current French wording is found in the French table, and its id
// then picks the German text.
TEST_F(TranslatorTest, FrenchToGermanSearchesTheFrenchTable) {
    Load({klEnglish, klFrench, klGerman});
    Tr->SetTranslateIntoLanguage(klFrench);
    auto* description = Add<TLabel>("Description");
    auto* back = Add<TLabel>("< Previous");
    Form->ApplyLanguage();
    EXPECT_EQ(Form->TextLanguage, klFrench);
    EXPECT_EQ(back->Caption(), kFrenchBack);
    // The language page changes the target and tells every form.
    Tr->SetTranslateIntoLanguage(klGerman);
    // KelvaneForms() lists every live form; LanguageChanged translates each one from its current
    // TextLanguage into the new language.
    for (TBaseKelvaneForm* f : KelvaneForms()) f->LanguageChanged(klGerman);
    EXPECT_EQ(Form->TextLanguage, klGerman);
    EXPECT_EQ(description->Caption(), Text(klGerman, 29));
    EXPECT_EQ(back->Caption(), kGermanBack) << "found as French id 4";
}

// A form with its own language is translated into that language, and the translator's target stays
// unchanged afterwards.
TEST_F(TranslatorTest, AFormOfItsOwnLanguageLeavesTheTargetAlone) {
    Load({klEnglish, klFrench, klGerman});
    Tr->SetTranslateIntoLanguage(klGerman);
    auto* back = Add<TLabel>("< Previous");
    Form->UseOwnLanguage = true;
    Form->Language = klFrench;
    Form->ApplyLanguage();
    EXPECT_EQ(back->Caption(), kFrenchBack);
    EXPECT_EQ(Form->TextLanguage, klFrench);
    EXPECT_EQ(Tr->TranslateIntoLanguage(), klGerman);
    // The target and the control's state come back also when the translation fails.
    auto* bad = Add<TRefusingLabel>("Cancel");
    // The refusing label throws during the caption write. Visible and AutoSize are turned back on
    // and the target comes back, even though the call exits by an exception.
    EXPECT_THROW(Tr->TranslateComponentInto(klEnglish, klFrench, bad), Exception);
    EXPECT_EQ(Tr->TranslateIntoLanguage(), klGerman);
    EXPECT_TRUE(bad->Visible());
    EXPECT_TRUE(bad->AutoSize());
}

// The Japanese charset, face and minimum size 9 reach the form, a panel, a label nested in the
// panel and a label on the form.
TEST_F(TranslatorTest, JapaneseFontsOnEveryParentedControl) {
    Load({klEnglish, klJapanese});
    Tr->SetTranslateIntoLanguage(klJapanese);
    auto* panel = Add<TPanel>("");
    auto* inner = Add<TLabel>("Welcome", panel);
    auto* big = Add<TLabel>("Big");
    big->Font()->SetSize(12);
    Form->ApplyLanguage();
    // The expected face name as Shift-JIS bytes, compared byte for byte here and against its UTF-8
    // form below.
    const std::string face = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
    for (TControl* c : {static_cast<TControl*>(Form.get()), static_cast<TControl*>(panel),
                        static_cast<TControl*>(inner), static_cast<TControl*>(big)}) {
        SCOPED_TRACE(c->Name());
        EXPECT_EQ(c->GetFont().Charset(), SHIFTJIS_CHARSET);
        EXPECT_EQ(c->GetFont().Name(), face);
        EXPECT_GE(c->GetFont().Size(), 9);
    }
    // The minimum size only raises a font: 12 is above 9 and stays 12.
    EXPECT_EQ(big->GetFont().Size(), 12) << "only raised, never lowered";
    EXPECT_EQ(ToUtf8(face, SHIFTJIS_CHARSET), "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF");
    EXPECT_EQ(inner->Caption(), Text(klJapanese, 9));
}

// With FontOverride set, the language's font replaces the whole font of the form and of its
// controls: name, size and charset.
TEST_F(TranslatorTest, AnOverridingFontIsCopiedWhole) {
    Load({klEnglish, klGerman});
    TLanguage* german = Tr->LanguageByIdent(klGerman);
    german->SetFontOverride(true);
    german->Font()->SetName("Tahoma");
    german->Font()->SetSize(11);
    german->Font()->SetCharset(RUSSIAN_CHARSET);
    Tr->SetTranslateIntoLanguage(klGerman);
    auto* label = Add<TLabel>("x");
    Form->ApplyLanguage();
    EXPECT_TRUE(label->GetFont().Equals(*german->Font()));
    EXPECT_TRUE(Form->GetFont().Equals(*german->Font()));
}

// The visible, autosized label is written once with AutoSize off and gets AutoSize back
// afterwards. The label with AutoSize off stays off, and the hidden label stays hidden.
TEST_F(TranslatorTest, ALabelKeepsAutoSizeAndChangesItsCaptionWithoutIt) {
    Load({klEnglish, klGerman});
    Tr->SetTranslateIntoLanguage(klGerman);
    auto* label = Add<TProbeLabel>("Cancel");
    label->CaptionWrites = 0;
    auto* fixed = Add<TProbeLabel>("Cancel");
    fixed->SetAutoSize(false);
    auto* hidden = Add<TLabel>("Cancel");
    hidden->SetVisible(false);
    Tr->TranslateComponent(klEnglish, Form.get());
    EXPECT_EQ(label->CaptionWrites, 1);
    EXPECT_FALSE(label->AutoSizeAtWrite) << "sized once, to the new caption";
    EXPECT_TRUE(label->AutoSize());
    EXPECT_FALSE(fixed->AutoSize());
    EXPECT_TRUE(label->Visible());
    EXPECT_FALSE(hidden->Visible());
    EXPECT_EQ(label->Caption(), kGermanCancel);
}

// Tables come from SetStrings rather than shipped files. Each "id;text" line is one text, and
// "#7;" up to a lone "#" is text 7 spanning several lines, here "Read me\r\nfirst\r\n" in English.
TEST_F(TranslatorTest, MemosListsAndOtherTexts) {
    TLanguage* en = Tr->LanguageByIdent(klEnglish);
    TLanguage* de = Tr->LanguageByIdent(klGerman);
    TStringList lines;
    lines.SetText("6;Cancel\r\n29;Description\r\n5;Next >\r\n#7;\r\nRead me\r\nfirst\r\n#\r\n");
    en->SetStrings(&lines);
    lines.SetText("6;Abbrechen\r\n29;Beschreibung\r\n5;Weiter >\r\n#7;\r\nLies mich\r\n#\r\n");
    de->SetStrings(&lines);
    Tr->SetTranslateIntoLanguage(klGerman);
    auto* memo = Add<TMemo>("");
    // A memo is matched by its whole text, so only this memo equals text 7; "Read me\r\n" alone
    // matches no text.
    memo->Lines()->SetText("Read me\r\nfirst\r\n");
    auto* other = Add<TMemo>("");
    other->Lines()->SetText("Read me\r\n");
    auto* list = Add<TListBox>("");
    list->Items()->SetText("Next >\r\nCancel\r\nDescription\r\n");
    // The list is sorted, so after translation its items are sorted again: Abbrechen,
    // Beschreibung, Weiter >.
    list->SetSorted(true);
    auto* combo = Add<TComboBox>("");
    // "cancel" matches text 6 despite its case, while "Other" matches no text and stays.
    combo->Items()->SetText("cancel\r\nOther\r\n");
    combo->SetText("Description");
    auto* radio = Add<TRadioGroup>("Description");
    radio->Items()->SetText("Next >\r\n");
    auto* view = Add<TListView>("");
    static_cast<TListColumn*>(view->Columns()->Add())->SetCaption("Description");
    auto* edit = Add<TEdit>("");
    edit->SetText("Cancel");
    edit->SetHint("Next >");
    auto* named = Add<TButton>("Cancel");
    // The name equals a translatable wording but is not a text, so only the caption changes.
    named->SetName("Cancel");
    Tr->TranslateComponent(klEnglish, Form.get());
    EXPECT_EQ(memo->GetLines().Text(), "Lies mich\r\n");
    EXPECT_EQ(other->GetLines().Text(), "Read me\r\n") << "a memo matches as a whole";
    EXPECT_EQ(list->GetItems().Text(), "Abbrechen\r\nBeschreibung\r\nWeiter >\r\n") << "sorted again";
    EXPECT_EQ(combo->GetItems().Text(), "Abbrechen\r\nOther\r\n");
    EXPECT_EQ(combo->Text(), "Beschreibung");
    EXPECT_EQ(radio->Caption(), "Beschreibung");
    EXPECT_EQ(radio->GetItems().Text(), "Weiter >\r\n");
    EXPECT_EQ(view->Column(0)->Caption(), "Beschreibung");
    EXPECT_EQ(edit->Text(), "Abbrechen");
    EXPECT_EQ(edit->Hint(), "Weiter >");
    EXPECT_EQ(named->Name(), "Cancel") << "the name is no text";
    EXPECT_EQ(named->Caption(), "Abbrechen");
}

// Components owned by the form are translated whatever their parent, and so are components owned
// by those; a form owned by the form is skipped.
TEST_F(TranslatorTest, OwnedComponentsButNotOwnedForms) {
    Load({klEnglish, klGerman});
    Tr->SetTranslateIntoLanguage(klGerman);
    auto* child = new TForm(Form.get());
    child->SetCaption("Cancel");
    auto* onChild = new TLabel(Form.get());
    onChild->SetParent(child);
    onChild->SetCaption("Cancel");
    auto* ownedByLabel = new TLabel(onChild);
    ownedByLabel->SetCaption("Cancel");
    Tr->TranslateComponent(klEnglish, Form.get());
    EXPECT_EQ(child->Caption(), "Cancel");
    EXPECT_EQ(onChild->Caption(), kGermanCancel) << "owned by the form, whatever its parent";
    EXPECT_EQ(ownedByLabel->Caption(), kGermanCancel);
    // With no component, nothing is translated and the from language comes back.
    EXPECT_EQ(Tr->TranslateComponent(klFrench, nullptr), klFrench);
}

// Each language maps to a charset, and to a face with a minimum size; the CJK faces are byte
// strings in their own charsets.
TEST(LanguageFonts, CharsetsFacesAndErrors) {
    struct Row { TKvlnLanguage ident; TFontCharset charset; std::string face; int32_t size; };
    const Row rows[] = {
        {klChineseSimplified, GB2312_CHARSET, "\xCB\xCE\xCC\xE5", 9},
        {klCzech, EASTEUROPE_CHARSET, "Arial", 8},
        {klGerman, ANSI_CHARSET, "MS Sans Serif", 8},
        {klGreek, ANSI_CHARSET, "SGreek", 8},
        {klHebrew, HEBREW_CHARSET, "Arial", 8},
        {klKorean, HANGEUL_CHARSET, "\xB9\xD9\xC5\xC1", 9},
        {klPortugese, EASTEUROPE_CHARSET, "Arial", 8},
        {klRussian, RUSSIAN_CHARSET, "Arial", 8},
        {klVietnamese, VIETNAMESE_CHARSET, "Arial", 8},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(LanguageCharset(r.ident), r.charset) << r.ident;
        EXPECT_EQ(LanguageFace(r.ident).Name, r.face) << r.ident;
        EXPECT_EQ(LanguageFace(r.ident).MinimumSize, r.size) << r.ident;
    }
    // The charset lookup uses only the low 7 bits, so klVietnamese | 0x80 still gives Vietnamese,
    // while LanguageFace rejects the same kind of value below.
    EXPECT_EQ(LanguageCharset(klVietnamese | 0x80), VIETNAMESE_CHARSET) << "low 7 bits";
    // The Simplified Chinese face is SimSun, spelt in GB2312.
    EXPECT_EQ(ToUtf8(LanguageFace(klChineseSimplified).Name, GB2312_CHARSET), "\xE5\xAE\x8B\xE4\xBD\x93");
    // klUser and values outside the table throw an Exception whose message is "Unrecognized
    // language".
    for (int bad : {static_cast<int>(klUser), 17, 127}) {
        try {
            LanguageCharset(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unrecognized language");
        }
    }
    for (int bad : {static_cast<int>(klUser), 17, 0x80 | klEnglish})
        EXPECT_THROW(LanguageFace(bad), Exception) << bad;
}

// With no translator, the translate calls return the from language and change nothing, and
// ApplyFormFont still sets MS Sans Serif. The first translator created becomes the process-wide
// one; when it is destroyed, the second does not take its place.
TEST(Translator, TheFirstIsTheProcessWideOne) {
    EXPECT_EQ(ProcessTranslator(), nullptr);
    TLabel label(nullptr);
    label.SetCaption("Cancel");
    EXPECT_EQ(TranslateForm(klFrench, &label), klFrench) << "no translator: nothing happens";
    EXPECT_EQ(TranslateFormInto(klFrench, klGerman, &label), klFrench);
    ApplyFormFont(&label);
    EXPECT_EQ(label.GetFont().Name(), "MS Sans Serif");
    auto first = std::make_unique<TTranslator>(nullptr);
    auto second = std::make_unique<TTranslator>(nullptr);
    EXPECT_EQ(ProcessTranslator(), first.get());
    // Sixteen languages, indexed 0 to 15, with Vietnamese last; klUser has no language object.
    EXPECT_EQ(first->LanguageCount(), 16);
    EXPECT_EQ(first->Languages(15)->LanguageIdent(), klVietnamese);
    EXPECT_EQ(first->LanguageByIdent(klUser), nullptr);
    first.reset();
    EXPECT_EQ(ProcessTranslator(), nullptr) << "the second does not step in";
}

// Language properties are streamed as dotted paths such as lgGerman.Strings, and writing the
// component back must reproduce the text exactly.
TEST(Translator, StreamsItsLanguagesAndTarget) {
    const std::string text =
        "object Translator1: TTranslator\n"
        "  lgGerman.Strings.Strings = (\n"
        "    '6;Abbrechen')\n"
        "  lgJapanese.Font.Height = -16\n"
        "  lgJapanese.FontOverride = True\n"
        "  TranslateIntoLanguage = klGerman\n"
        "end\n";
    std::unique_ptr<TComponent> root(ReadComponentText(text, {}));
    auto* tr = dynamic_cast<TTranslator*>(root.get());
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->TranslateIntoLanguage(), klGerman);
    EXPECT_EQ(tr->TranslateByGLID(6, "Cancel"), "Abbrechen");
    // Id 7 is not in the German table, so the given default wording comes back.
    EXPECT_EQ(tr->TranslateByGLID(7, "Other"), "Other");
    EXPECT_TRUE(tr->LanguageByIdent(klJapanese)->FontOverride());
    EXPECT_EQ(tr->LanguageByIdent(klJapanese)->Font()->Height(), -16);
    EXPECT_EQ(WriteComponentText(root.get()), text);
    // GLID is always written, 0 too.
    TTranslateLabel label(nullptr);
    label.SetName("Label1");
    EXPECT_NE(WriteComponentText(&label).find("GLID = 0"), std::string::npos) << WriteComponentText(&label);
}

// A new form has these defaults, is appended to KelvaneForms() at index before, and is removed
// from it when destroyed.
TEST(BaseKelvaneForm, DefaultsAndTheListOfForms) {
    const int before = KelvaneForms().Count();
    auto form = std::make_unique<TBaseKelvaneForm>(nullptr);
    EXPECT_TRUE(form->ApplyFont);
    EXPECT_TRUE(form->TranslateTexts);
    EXPECT_EQ(form->Container, nullptr);
    EXPECT_EQ(form->TextLanguage, klEnglish);
    EXPECT_FALSE(form->UseOwnLanguage);
    EXPECT_EQ(form->Language, klUser);
    EXPECT_EQ(form->GetFont().Charset(), ANSI_CHARSET);
    EXPECT_EQ(KelvaneForms().Count(), before + 1);
    EXPECT_EQ(KelvaneForms()[before], form.get());
    form.reset();
    EXPECT_EQ(KelvaneForms().Count(), before);
}

}  // namespace
