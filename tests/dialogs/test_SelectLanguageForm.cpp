#include <gtest/gtest.h>

#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TSelectLanguageForm.h"
#include "dialogs/cmp_TDialogManager.h"
#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "platform/Processes.h"
#include "localisation/LanguageTables.h"
#include "localisation/cmp_TTranslator.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// A page behind the language page, with the buttons every page has.
class TPageBehind : public TBaseInstallForm {
    KV_CLASS(TPageBehind, TBaseInstallForm)
public:
    explicit TPageBehind(TComponent* owner) : TBaseInstallForm(owner) {
        RegisterHandler<TObject*>("NextClick", [this](TObject*) { GoNext(); });
        LoadPageText("object PageBehind: TPageBehind\n  Caption = 'Welcome'\n  ClientWidth = 470\n  ClientHeight = 368\n"
                     "  object BackBtn: TTranslateBitBtn\n    Left = 208\n    Top = 330\n    Caption = '< Previous'\n"
                     "    GLID = 4\n  end\n"
                     "  object ProceedBtn: TTranslateBitBtn\n    Left = 288\n    Top = 330\n    Caption = 'Next >'\n"
                     "    GLID = 5\n    OnClick = NextClick\n  end\n"
                     "  object CancelBtn: TTranslateBitBtn\n    Left = 368\n    Top = 330\n    Caption = 'Cancel'\n"
                     "    GLID = 6\n  end\nend\n",
                     "PageBehind");
        SetDM(FindDialogManager(dmBeforeInstall));
        SetOrder(5);
    }
};

}  // namespace

KV_REGISTER_CLASS(TPageBehind, TBaseInstallForm) {}

namespace {

class SelectLanguage : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    TScriptBackend* Backend = nullptr;
    TCustomForm* Form = nullptr;

    void SetUp() override {
        RecreateApplication();
        SetCommandLine(std::vector<std::string>{});  // the test program's own switches are not the driver's
        auto b = std::make_unique<TScriptBackend>();
        Backend = b.get();
        Application->SetBackend(std::move(b));
        ClearFormRegistries();
        RegisterInstallForm(TSelectLanguageForm::StaticClass());
    }
    void TearDown() override {
        Container.reset();
        ClearFormRegistries();
        RecreateApplication();
    }
    void UseLanguageId(const char* id) {
        std::string ini = M.Read("machine.ini");
        size_t at = ini.find("LanguageId=");
        ini.replace(at, ini.find('\r', at) - at, std::string("LanguageId=") + id);
        M.Write("machine.ini", ini);
        UseMachine(M.Dir);
    }
    // A main form with a driver, a before-install manager and a translator with the
    // shipped tables of Idents.
    TTranslator* Load(std::initializer_list<TKvlnLanguage> idents) {
        Form = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            ReadComponentText("object Form1: TForm\n  object Install1: TInstall\n  end\n"
                              "  object Before1: TDialogManager\n    Container = Install1\n  end\n"
                              "  object Translator1: TTranslator\n  end\nend\n",
                              {}, f);
        });
        TTranslator* tr = ProcessTranslator();
        for (TKvlnLanguage i : idents) EXPECT_TRUE(LoadShippedLanguageTable(*tr->LanguageByIdent(i)));
        return tr;
    }
    TDialogManager* Manager() { return static_cast<TDialogManager*>(Form->FindComponent("Before1")); }
    // The grid as the transcript shows it, one string per row; the selected cell in > <.
    static std::vector<std::string> Rows(TSelectLanguageForm& page) {
        std::vector<std::string> rows;
        bool inGrid = false;
        for (const std::string& line : page.View()) {
            if (inGrid && line.find(" | ") != std::string::npos) rows.push_back(Trim(line));
            inGrid = inGrid || line.find("LanguageGrid:") != std::string::npos;
        }
        return rows;
    }
    // A language page inside a container, shown as the wizard shows it.
    std::unique_ptr<TBaseFormContainer> Container;
    TSelectLanguageForm* ShowPage() {
        SetCurrentDialogManager(Manager());
        Container.reset(Create<TBaseFormContainer>(Application));
        Container->LoadPages();
        Container->ShowPage(0, false);
        SetCurrentDialogManager(nullptr);
        return static_cast<TSelectLanguageForm*>(Container->Pages()[0]);
    }
};

using S = std::vector<std::string>;

TEST_F(SelectLanguage, OneCellPerLanguageWithATableAndTheTargetSelected) {
    UseLanguageId("0x040C");  // a French machine
    Load({klEnglish, klFrench, klGerman, klItalian, klRussian, klSpanish});
    TSelectLanguageForm* page = ShowPage();
    EXPECT_EQ(page->LanguageCount(), 6);
    EXPECT_EQ(Rows(*page), S({"English | >French<", "German | Italian", "Russian | Spanish"}));
    EXPECT_EQ(page->CellLanguage(1, 0)->LanguageIdent(), klFrench);
    // The selection made by the page is not a choice.
    EXPECT_EQ(ProcessTranslator()->TranslateIntoLanguage(), klUser);
}

TEST_F(SelectLanguage, WhichTablesAreOfferedAndHowTheGridIsShaped) {
    TTranslator* tr = Load({klEnglish, klGerman, klItalian, klRussian, klSpanish});
    // One line is nothing to show; two comment lines are a table.
    tr->LanguageByIdent(klDanish)->Strings()->SetText("* Danish\n");
    tr->LanguageByIdent(klCzech)->Strings()->SetText("* Czech\n* nothing yet\n");
    TSelectLanguageForm* page = ShowPage();
    EXPECT_EQ(page->LanguageCount(), 6);
    EXPECT_EQ(Rows(*page), S({"Czech | >English<", "German | Italian", "Russian | Spanish"}));
    // Five languages: three rows, the last cell empty and not a choice.
    tr->LanguageByIdent(klCzech)->Strings()->SetText("");
    page->UpdatePage();
    EXPECT_EQ(Rows(*page), S({">English< | German", "Italian | Russian", "Spanish |"}));
    EXPECT_EQ(page->CellLanguage(1, 2), nullptr);
    EXPECT_TRUE(page->LanguageGrid()->SelectCell(1, 2));
    EXPECT_EQ(tr->TranslateIntoLanguage(), klUser);
}

TEST_F(SelectLanguage, WithoutTablesOneEmptyRowWithoutTranslatorNoPage) {
    TTranslator* tr = Load({});
    TSelectLanguageForm* page = ShowPage();
    EXPECT_FALSE(page->SkipPage());
    EXPECT_EQ(page->LanguageGrid()->RowCount(), 1);
    EXPECT_EQ(page->LanguageCount(), 0);
    Container.reset();
    delete tr;
    ASSERT_EQ(ProcessTranslator(), nullptr);
    SetCurrentDialogManager(Manager());
    Container.reset(Create<TBaseFormContainer>(Application));
    ASSERT_EQ(Container->LoadPages(), 1);
    SetCurrentDialogManager(nullptr);
    EXPECT_TRUE(Container->Pages()[0]->SkipPage());
}

TEST_F(SelectLanguage, ClickingGermanTranslatesEveryFormAtOnce) {
    Load({klEnglish, klGerman, klFrench});
    RegisterInstallForm(TPageBehind::StaticClass());
    const std::string back = ProcessTranslator()->LanguageByIdent(klGerman)->FindString(4)->Text();
    const std::string next = ProcessTranslator()->LanguageByIdent(klGerman)->FindString(5)->Text();
    const std::string welcome = ProcessTranslator()->LanguageByIdent(klGerman)->FindString(9)->Text();
    // The person picks German on the first page, then looks at the second.
    Backend->SetScript("pick German\n" + next + "\n" + next + "\n");
    Manager()->ShowDialogs();
    EXPECT_EQ(ProcessTranslator()->TranslateIntoLanguage(), klGerman);
    const std::string& t = Backend->Transcript();
    // The language page itself shows German buttons after the click, and the page behind
    // already had them when it came up, with the container's caption following.
    EXPECT_NE(t.find("[" + StripHotkey(next) + "]"), std::string::npos) << t;
    EXPECT_NE(t.find("[" + StripHotkey(back) + "]"), std::string::npos) << t;
    EXPECT_NE(t.find("\"" + welcome + "\""), std::string::npos) << t;
    EXPECT_EQ(t.find("[Next >]", t.find("-> pick German")), std::string::npos) << t;
}

}  // namespace
