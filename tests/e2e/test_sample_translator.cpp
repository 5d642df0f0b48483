// The sample definition carries the shipped string tables in its translator, line for
// line as the table files hold them (kelvane lang translator prints the block).
#include <gtest/gtest.h>

#include <memory>

#include "app/SetupProgram.h"
#include "localisation/LanguageTables.h"
#include "localisation/cmp_TTranslator.h"
#include "tests/e2e/SampleProduct.h"

using namespace kv;
using namespace kvtest;

TEST(SampleTranslator, CarriesEveryShippedTableUnchanged) {
    const std::string text = ReadFile(SampleDir() + "/sample.def");
    std::unique_ptr<TCustomForm> form(CheckDefinition(text, "sample.def"));
    auto* translator = dynamic_cast<TTranslator*>(form->FindComponent("Translator1"));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->TranslateIntoLanguage(), klUser);
    for (int i = 0; i < translator->LanguageCount(); ++i) {
        TLanguage* language = translator->Languages(i);
        SCOPED_TRACE(language->FileName());
        const std::string* shipped = ShippedLanguageTable(language->LanguageIdent());
        ASSERT_NE(shipped, nullptr);
        TStringList lines;
        lines.SetText(*shipped);
        EXPECT_TRUE(language->Strings()->Equals(lines)) << "regenerate with kelvane lang translator";
        EXPECT_GT(language->StringCount(), 70);
    }
}
