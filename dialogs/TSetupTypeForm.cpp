/*
 * Builds the setup-type page from a fixed table of install types and writes the user's choice into
 * the driver at once. OfferedTypes filters the table by the driver's InstallTypes and keeps its
 * order. UpdatePage stores that in FShown, so a radio item's index is its index in FShown, which
 * SetupTypeGroupClick relies on. Unlike the wizard pages, this page wires its own navigation
 * handlers and throws when the stored form lacks a named control.
 */
#include "dialogs/TSetupTypeForm.h"

#include "forms/ExtCtrls.h"
#include "install/TInstall.h"
#include "routines/exceptions_Kelvane.h"

namespace kv {

namespace {

struct TTypeText {
    TInstallType Type;
    const char* Name;
    const char* Description;
};
// In the order of the page; the texts are the language tables' 17 to 24.
const TTypeText kTypes[] = {
    {itDefault, "Typical", "Program will be installed with the most common options."},
    {itCompact, "Compact", "Program will be installed with minimum required options."},
    {itCustom, "Custom", "You may choose the options you want to install. Recommended for advanced users."},
    {itFull, "Full", "Program will be installed with all options."},
};
// The stored form has labels TypeDescription0 to TypeDescription3; those past the shown types are
// hidden.
constexpr int kDescriptionCount = 4;
constexpr int32_t kButtonHeight = 20;  // a radio item's own line in its row
constexpr int32_t kDescriptionIndent = 24;

template <class T>
T& Part(const TComponent& form, const std::string& name) {
    auto* c = dynamic_cast<T*>(form.FindComponent(name));
    // Throws instead of returning null, so callers use the control directly.
    if (!c) throw Exception("The setup type page has no " + name);
    return *c;
}

const TTypeText& TextOf(TInstallType type) {
    for (const TTypeText& t : kTypes)
        if (t.Type == type) return t;
    // Reached only for a type missing from kTypes, which OfferedTypes never yields.
    throw Exception("No setup type text for this install type");
}

}  // namespace

KV_REGISTER_CLASS(TSetupTypeForm, TBaseInstallForm) {}

TSetupTypeForm::TSetupTypeForm(TComponent* owner) : TBaseInstallForm(owner) {
    RegisterHandler<TObject*>("FormCreate", [this](TObject*) {
        auto& image = Part<TImage>(*this, "ThemeBitmap");
        // A picture already in the stored form is kept; only an empty one gets the theme picture.
        if (image.GetPicture().Width() == 0) AssignThemeBitmap(image.Picture());
    });
    RegisterHandler<TObject*>("BackBtnClick", [this](TObject*) { GoBack(); });
    RegisterHandler<TObject*>("ProceedBtnClick", [this](TObject*) { GoNext(); });
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelSequence(); });
    RegisterHandler<TObject*>("SetupTypeGroupClick", [this](TObject*) { SetupTypeGroupClick(); });
    LoadPage("TSETUPTYPEFORM");
    SetDM(FindDialogManager(dmBeforeInstall));
    SetOrder(40);
}

std::vector<TInstallType> TSetupTypeForm::OfferedTypes() {
    std::vector<TInstallType> types;
    if (TCustomInstall* driver = CurrentInstall())
        for (const TTypeText& t : kTypes)
            if (InSet(driver->InstallTypes(), t.Type)) types.push_back(t.Type);
    return types;
}

bool TSetupTypeForm::SkipPage() const { return OfferedTypes().size() < 2; }

void TSetupTypeForm::UpdatePage() {
    inherited::UpdatePage();
    Part<TControl>(*this, "BackBtn").SetVisible(!IsFirstPage());
    FShown = OfferedTypes();
    auto& group = Part<TRadioGroup>(*this, "SetupTypeGroup");
    TCustomInstall* driver = CurrentInstall();
    // Keeps the clicks raised by clearing and selecting from writing the install type back.
    FOwnChange = true;
    group.Items()->Clear();
    int selected = -1;
    for (size_t i = 0; i < FShown.size(); ++i) {
        group.Items()->Add(TranslateText(TextOf(FShown[i]).Name));
        if (driver && driver->CurrentInstallType == FShown[i]) selected = static_cast<int>(i);
    }
    // -1 leaves no item selected when the driver's current type is not among those shown.
    group.SetItemIndex(selected);
    FOwnChange = false;
    PlaceDescriptions();
    auto& next = Part<TWinControl>(*this, "ProceedBtn");
    if (next.Showing()) SetActiveControl(&next);
}

void TSetupTypeForm::PlaceDescriptions() {
    // Each description lies in its item's row of the radio group, below the item.
    auto& group = Part<TRadioGroup>(*this, "SetupTypeGroup");
    const TRect client = group.ClientRect();
    const int32_t rows = std::max<int32_t>(1, static_cast<int32_t>(FShown.size()));
    // With a client height of 200 and 3 types each row is 66. A label starts 20 below its row's
    // top and is 66 - 20 - 2 = 44 high, 30 in from the client's left and 36 narrower.
    const int32_t rowHeight = std::max<int32_t>(1, client.Height() / rows);
    for (int i = 0; i < kDescriptionCount; ++i) {
        auto& label = Part<TLabel>(*this, "TypeDescription" + std::to_string(i));
        const bool used = i < static_cast<int>(FShown.size());
        label.SetVisible(used);
        if (!used) continue;
        label.SetCaption(TranslateText(TextOf(FShown[static_cast<size_t>(i)]).Description));
        label.SetBounds(group.Left() + client.Left + 6 + kDescriptionIndent,
                        group.Top() + client.Top + i * rowHeight + kButtonHeight,
                        client.Width() - 12 - kDescriptionIndent, std::max<int32_t>(0, rowHeight - kButtonHeight - 2));
    }
}

void TSetupTypeForm::SetupTypeGroupClick() {
    const int index = Part<TRadioGroup>(*this, "SetupTypeGroup").ItemIndex();
    TCustomInstall* driver = CurrentInstall();
    // Ignores the page's own selections, a missing driver, and an index outside FShown, including
    // -1.
    if (FOwnChange || !driver || index < 0 || index >= static_cast<int>(FShown.size())) return;
    driver->SetCurrentInstallType(FShown[static_cast<size_t>(index)]);
}

}  // namespace kv
