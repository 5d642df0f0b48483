/*
 * Tests that the setup-type page offers the driver's install types as choices, and that the
 * component-selection page appears only for a non-standard type. The fixture registers both pages
 * after Load has built a driver. Each test drives a dialog manager with scripted answers, or asks
 * a page directly whether it skips itself. Fragments of the backend's transcript are then counted
 * to see which pages and selections were shown.
 */
#include "tests/dialogs/ComponentPageFixture.h"

using namespace kv;
using kv::test::ComponentPage;

namespace {

class SetupTypeForm : public ComponentPage {
protected:
    // Registers the setup-type and component pages as install forms; the first test calls it after
    // Load, before the manager shows its sequence.
    void Register() {
        RegisterInstallForm(TSetupTypeForm::StaticClass());
        RegisterInstallForm(TFileGroupSelectForm::StaticClass());
    }
    size_t Count(const std::string& part) const {
        size_t n = 0;
        // Each search resumes one character past the previous hit, so overlapping matches count
        // too: in "aaa" the part "aa" counts twice.
        for (size_t at = Transcript().find(part); at != std::string::npos; at = Transcript().find(part, at + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(SetupTypeForm, TheComponentPageIsSkippedForAStandardTypeAndShownAfterCustom) {
    TCustomInstall* install = Load("    InstallTypes = [itDefault, itCompact, itCustom]\n");
    Register();
    EXPECT_EQ(install->CurrentInstallType, itDefault);
    auto* manager = Obj<TDialogManager>("Before1");
    // Typical: Next on the setup-type page ends the sequence.
    Backend->SetScript("Next >\n");
    manager->ShowDialogs();
    EXPECT_EQ(Count("( ) Typical"), 0u) << Transcript();
    // Typical is the default type, so its marker appears only in the selected form, and it appears
    // once.
    EXPECT_EQ(Count("(*) Typical"), 1u) << Transcript();
    EXPECT_EQ(Count("Select the components"), 0u) << Transcript();
    // Custom brings the component page in; back and Compact leave it out again.
    Backend->SetScript("choose SetupTypeGroup = Custom\nNext >\n< Previous\nchoose Compact\nNext >\n");
    manager->ShowDialogs();
    EXPECT_EQ(Count("Select the components"), 1u) << Transcript();
    EXPECT_EQ(install->CurrentInstallType, itCompact);
    // The file container reads the same current type as the driver, so Compact chosen on the page
    // reaches Samples.
    EXPECT_EQ(Obj<TFileContainer>("Samples")->CurrentInstallType, itCompact);
    // The descriptions stand under their items; Full is not offered.
    EXPECT_NE(Transcript().find("Program will be installed with minimum required options."), std::string::npos);
    EXPECT_EQ(Transcript().find("Full"), std::string::npos);
}

TEST_F(SetupTypeForm, ShownOnlyWhenThereIsAChoice) {
    // Each case pairs an InstallTypes line with the expected SkipPage: a single type leaves
    // nothing to choose and skips, two types show the page.
    const std::pair<const char*, bool> cases[] = {
        {"", true},  // itAlways only
        {"    InstallTypes = [itFull]\n", true},
        {"    InstallTypes = [itFull, itCompact]\n", false},
    };
    for (const auto& [types, skip] : cases) {
        Load(types);
        TSetupTypeForm page(Application);
        EXPECT_EQ(page.SkipPage(), skip) << types;
        delete Form;
    }
}

TEST_F(SetupTypeForm, TheComponentPageSkipsItselfForEveryStandardType) {
    TCustomInstall* install = Load("    InstallTypes = [itFull, itCompact, itDefault, itCustom]\n");
    TFileGroupSelectForm page(Application);
    const std::pair<TInstallType, bool> cases[] = {
        {itFull, true}, {itDefault, true}, {itCompact, true}, {itAlways, false}, {itCustom, false}};
    for (const auto& [type, skip] : cases) {
        install->SetCurrentInstallType(type);
        EXPECT_EQ(page.SkipPage(), skip) << int(type);
    }
}
