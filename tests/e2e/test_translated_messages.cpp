// End to end: a message of the component set, raised through its exception family,
// reaches the person in the language of their Windows settings when the definition's
// tables have it, and in English otherwise.
#include <gtest/gtest.h>

#include "install/TInstall.h"
#include "tests/support/Run.h"

using namespace kvtest;

namespace {

// The driver's message for a bad switch, with a German translation beside the English
// wording it is found by.
const char* kDefinition =
    "object Form1: TForm1\n"
    "  Caption = 'Tool'\n"
    "  object Install1: TInstall\n"
    "    Information.ProductName = 'Tool'\n"
    "  end\n"
    "  object Translator1: TTranslator\n"
    "    lgEnglish.Strings.Strings = (\n"
    "      '6;Cancel'\n"
    "      '200;Invalid parameter <%s>. Valid command line parameters are: -b (Build), -d (Debug), -f (Transfer to "
    "floppies), -e (Called by self-extractor), -r (After reboot)')\n"
    "    lgGerman.Strings.Strings = (\n"
    "      '6;Abbrechen'\n"
    "      '200;Ung'#252'ltiger Parameter <%s>. G'#252'ltige Parameter sind: -b (Erstellen), -d (Debuggen), -f (Auf "
    "Disketten '#252'bertragen), -e (Vom Selbstentpacker aufgerufen), -r (Nach dem Neustart)')\n"
    "  end\n"
    "end\n";

const std::string kEnglish =
    "    Invalid parameter <-X>. Valid command line parameters are: -b (Build), -d (Debug), -f (Transfer to "
    "floppies), -e (Called by self-extractor), -r (After reboot)" + std::string(kv::kMoreSwitches) + "\n";
// As the transcript writes it: UTF-8.
const std::string kGerman =
    "    Ung\xC3\xBCltiger Parameter <-X>. G\xC3\xBCltige Parameter sind: -b (Erstellen), -d (Debuggen), -f (Auf "
    "Disketten \xC3\xBC""bertragen), -e (Vom Selbstentpacker aufgerufen), -r (Nach dem Neustart)" +
    std::string(kv::kMoreSwitches) + "\n";

class TranslatedMessages : public ::testing::Test {
protected:
    void SetUp() override {
        Machine = Dir / "machine";
        ASSERT_EQ(Kelvane("machine init").Status, 0);
        auto r = RunCommand(Bin("kelvane") + " bind " + Quote(Dir.File("tool.def", kDefinition)) + " -o " +
                            Quote(Dir / "SETUP.EXE") + " --engine " + Quote(Bin("kelvane-setup")));
        ASSERT_EQ(r.Status, 0) << r.Output;
    }
    TRunResult Kelvane(const std::string& args) {
        return RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Bin("kelvane") + " " + args);
    }
    // The user's language of the machine, as a Windows language id.
    void UseLanguageId(const std::string& id) {
        std::string ini = ReadFile(Machine + "/machine.ini");
        const size_t at = ini.find("LanguageId=");
        ASSERT_NE(at, std::string::npos) << ini;
        ini.replace(at, ini.find('\r', at) - at, "LanguageId=" + id);
        Dir.File("machine/machine.ini", ini);
    }
    TRunResult Setup(const std::string& args) {
        return RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(Dir / "SETUP.EXE") + " " + args);
    }
    TTempDir Dir;
    std::string Machine;
};

bool Has(const TRunResult& r, const std::string& text) { return r.Output.find(text) != std::string::npos; }

}  // namespace

TEST_F(TranslatedMessages, GermanOnAGermanMachineEnglishOnASwedishOne) {
    const struct {
        const char* languageId;
        const std::string& message;
    } cases[] = {{"0x0407", kGerman}, {"0x041D", kEnglish}, {"0x0409", kEnglish}};
    for (const auto& c : cases) {
        UseLanguageId(c.languageId);
        auto r = Setup("-X");
        EXPECT_EQ(r.Status, 1603 & 0xFF) << c.languageId << "\n" << r.Output;
        EXPECT_TRUE(Has(r, std::string("[message] Tool Installation (error)\n") + c.message))
            << c.languageId << "\n" << r.Output;
    }
}
