/*
 * Gives the wizard pages their common wiring. BuildPage registers the navigation and create
 * handlers before loading the stored form that names them, then binds the page to its manager and
 * order. The create handler adds the theme picture and the Cancel glyph, then calls PageCreated
 * for the page's own preparation.
 */
#include "dialogs/TWizardPage.h"

#include "forms/Graphics.h"

namespace kv {

KV_REGISTER_CLASS(TWizardPage, TBaseInstallForm) {}

TWizardPage::TWizardPage(TComponent* owner) : TBaseInstallForm(owner) {}

void TWizardPage::BuildPage(const std::string& resource, TManagerType type, int32_t order) {
    RegisterHandler<TObject*>("BackBtnClick", [this](TObject*) { GoBack(); });
    RegisterHandler<TObject*>("ProceedBtnClick", [this](TObject*) { GoNext(); });
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelSequence(); });
    RegisterHandler<TObject*>("FormCreate", [this](TObject* sender) { FormCreate(sender); });
    LoadPage(resource);
    SetDM(FindDialogManager(type));
    SetOrder(order);
}

void TWizardPage::FormCreate(TObject*) {
    // Only an image with no graphic gets the theme picture; a form without the image is skipped.
    if (auto* image = dynamic_cast<TImage*>(FindComponent("ThemeBitmap")); image && !image->GetPicture().Graphic())
        AssignThemeBitmap(image->Picture());
    if (auto* cancel = dynamic_cast<TBitBtn*>(FindComponent("CancelBtn")))
        LoadBitmapResource(*cancel->Glyph(), "CANCELGLYPH");
    PageCreated();
}

void TWizardPage::ShowBackButton() { Part<TControl>("BackBtn")->SetVisible(!IsFirstPage()); }

void TWizardPage::FocusProceedButton() {
    auto* proceed = Part<TWinControl>("ProceedBtn");
    if (proceed->Visible() && Visible() && proceed->CanFocus()) proceed->SetFocus();
}

void TWizardPage::ArrangeAfterInstallButtons(bool focusFinish) {
    auto* proceed = Part<TWinControl>("ProceedBtn");
    auto* finish = Part<TWinControl>("FinishBtn");
    Part<TControl>("BackBtn")->SetVisible(!IsFirstPage());
    proceed->SetVisible(!IsLastPage());
    // Finish shows exactly when Next does not, so one of the two is always visible.
    finish->SetVisible(!proceed->Visible());
    // Visibility is arranged even on a hidden page, but focus is set only on a visible one.
    if (!Visible()) return;
    if (proceed->Visible() && proceed->CanFocus()) proceed->SetFocus();
    else if (focusFinish && finish->Visible() && finish->CanFocus()) finish->SetFocus();
}

}  // namespace kv
