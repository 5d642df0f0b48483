/*
 * Checks the answer file: Collect records the driver's current choices as "key = value" lines,
 * which Save writes and Load plus Apply take again in another run. Parse rejects a bad text with
 * its file name and line number. The fixture reads kDefinition into a new form on the script
 * backend. It loads only the English and German language tables, so only those two languages can
 * be answered. A bad line anywhere stops Apply before the driver changes.
 */
#include <gtest/gtest.h>

#include "dialogs/AnswerFile.h"
#include "dialogs/TSelectLanguageForm.h"
#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "localisation/LanguageTables.h"
#include "localisation/cmp_TTranslator.h"
#include "objects/TFileContainer.h"
#include "platform/Processes.h"
#include "runtime/Streaming.h"
#include "shell/TShellLinkGroup.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// Three install types are offered, so "Full" is refused. Fixed allows neither a choice nor a
// change of folder, which the two Fixed error cases rely on.
const char* const kDefinition =
    "object Form1: TForm\n"
    "  object Install1: TInstall\n"
    "    Information.ProductName = 'Sample'\n"
    "    Information.Version = '2.0'\n"
    "    InstallTypes = [itDefault, itCompact, itCustom]\n"
    "  end\n"
    "  object Docs: TInstallFileGroup\n"
    "    Container = Install1\n"
    "    DestDirType = psContainerDestDir\n"
    "    DestDir = '\\Docs'\n"
    "  end\n"
    "  object Fixed: TInstallFileGroup\n"
    "    Container = Install1\n"
    "    AllowChoice = False\n"
    "    AllowChangeDir = False\n"
    "  end\n"
    "  object MainLinkGroup1: TMainLinkGroup\n"
    "    Container = Install1\n"
    "    DestDir = '\\Sample'\n"
    "  end\n"
    "  object Translator1: TTranslator\n"
    "  end\n"
    "end\n";

class AnswerFile : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    TCustomForm* Form = nullptr;
    TCustomInstall* Driver = nullptr;

    void SetUp() override {
        RecreateApplication();
        SetCommandLine(std::vector<std::string>{});
        Application->SetBackend(std::make_unique<TScriptBackend>());
        Form = Application->CreateForm(TForm::StaticClass(),
                                       [](TCustomForm* f) { ReadComponentText(kDefinition, {}, f); });
        Driver = CurrentInstall();
        // A language whose table is not loaded counts as not offered: French is refused just as
        // Klingon is.
        for (TKvlnLanguage l : {klEnglish, klGerman}) LoadShippedLanguageTable(*ProcessTranslator()->LanguageByIdent(l));
    }
    void TearDown() override { RecreateApplication(); }
    TFileContainer* Group(const char* name) { return static_cast<TFileContainer*>(Form->FindComponent(name)); }
    // Parses Text as if it were read from A.TXT, the name every message starts with, and applies
    // it. Returns the EAnswerFile message, or "applied" when no such exception was thrown;
    // exceptions of other types pass through.
    std::string ApplyError(const std::string& text) {
        try {
            TAnswerFile::Parse(text, "A.TXT").Apply(*Driver);
        } catch (const EAnswerFile& e) {
            return e.Message();
        }
        return "applied";
    }
};

TEST_F(AnswerFile, WhatIsRecordedIsTakenAgain) {
    SwitchSetupLanguage(klGerman);
    Driver->SetCurrentInstallType(itCustom);
    Group("Docs")->Include = false;
    Group("Docs")->SetDestDirType(nullptr);
    Group("Docs")->SetDestDir("D:\\Manuals, old");
    MainLinkGroup()->SetDestDir("\\Tools");
    Driver->Reboot = true;
    // C:\ANSWERS.TXT lands in the machine's drive_c folder, where M.Read reads it back.
    TAnswerFile::Collect(*Driver, true).Save("C:\\ANSWERS.TXT");
    const std::string text = M.Read("drive_c/ANSWERS.TXT");
    EXPECT_NE(text.find("language = German\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("install type = Custom\r\n"), std::string::npos) << text;
    // A group line holds include, folder specifier and folder. A cleared specifier is written as
    // none, and the comma inside the folder stays part of the folder.
    EXPECT_NE(text.find("group Docs = no, none, D:\\Manuals, old\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("program folder = \\Tools\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("reboot = yes\r\n"), std::string::npos) << text;

    // Another run of the same setup, with its own defaults, takes the answers.
    SwitchSetupLanguage(klEnglish);
    Driver->SetCurrentInstallType(itDefault);
    Group("Docs")->Include = true;
    Group("Docs")->SetDestDirType(FindStandardSpecifier("TpsContainerDestDir"));
    Group("Docs")->SetDestDir("\\Docs");
    MainLinkGroup()->SetDestDir("\\Sample");
    TAnswerFile::Load("C:\\ANSWERS.TXT").Apply(*Driver);
    EXPECT_EQ(ProcessTranslator()->TranslateIntoLanguage(), klGerman);
    EXPECT_EQ(Driver->CurrentInstallType, itCustom);
    EXPECT_FALSE(Group("Docs")->Include);
    EXPECT_EQ(Group("Docs")->DestDirType(), nullptr);
    EXPECT_EQ(Group("Docs")->GetDestDir(), "D:\\Manuals, old");
    EXPECT_EQ(MainLinkGroup()->DestDir(), "\\Tools");
}

TEST_F(AnswerFile, ABadAnswerNamesItsLineAndChangesNothing) {
    // Each case is parsed and applied on its own. The last case shows that keys compare without
    // letter case, and the message names the second spelling and its line.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"# answers\nlanguage German\n", "A.TXT, line 2: \"key = value\" expected, found \"language German\""},
        {"product = Other 1.0\n", "A.TXT, line 1: the answers are for Other 1.0, this setup installs Sample 2.0"},
        {"colour = red\n", "A.TXT, line 1: \"colour\" is no question of this setup"},
        {"language = Klingon\n", "A.TXT, line 1: this setup offers no language \"Klingon\""},
        {"language = French\n", "A.TXT, line 1: this setup offers no language \"French\""},
        {"install type = Huge\n", "A.TXT, line 1: \"Huge\" is no install type: Full, Typical, Compact, Always or Custom"},
        {"install type = Full\n", "A.TXT, line 1: this setup does not offer Full"},
        {"group Games = yes, none, \\Games\n", "A.TXT, line 1: this setup has no group Games"},
        {"group Docs = maybe, none, \\Docs\n", "A.TXT, line 1: a group is answered as \"yes or no, folder specifier, folder\""},
        {"group Docs = yes\n", "A.TXT, line 1: a group is answered as \"yes or no, folder specifier, folder\""},
        {"group Docs = yes, psNowhere, \\Docs\n", "A.TXT, line 1: this setup has no folder specifier psNowhere"},
        {"group Fixed = no, none, \n", "A.TXT, line 1: the group Fixed cannot be chosen"},
        {"group Fixed = yes, none, \\Elsewhere\n", "A.TXT, line 1: the folder of the group Fixed cannot be changed"},
        {"reboot = perhaps\n", "A.TXT, line 1: reboot is answered yes or no"},
        {"install type = Custom\n\nINSTALL TYPE = Compact\n", "A.TXT, line 3: \"INSTALL TYPE\" is answered twice"},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplyError(c.text), c.message);
    // Every line is checked before the first is taken.
    const TInstallType before = Driver->CurrentInstallType;
    EXPECT_EQ(ApplyError("install type = Compact\ngroup Docs = no, none, \\X\ncolour = red\n"),
              "A.TXT, line 3: \"colour\" is no question of this setup");
    EXPECT_EQ(Driver->CurrentInstallType, before);
    EXPECT_TRUE(Group("Docs")->Include);
}

}  // namespace
