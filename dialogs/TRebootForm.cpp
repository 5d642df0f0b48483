/*
 * Shows the reboot choice and keeps the driver's Reboot in step with it. UpdatePage selects an
 * item from Reboot with FOwnChange set, so the click that raises returns early; a user's click
 * sets Reboot to whether item 0 is chosen.
 */
#include "dialogs/TRebootForm.h"

#include "install/TInstall.h"

namespace kv {

KV_REGISTER_CLASS(TRebootForm, TWizardPage) {}

TRebootForm::TRebootForm(TComponent* owner) : TWizardPage(owner) {
    RegisterHandler<TObject*>("RGClick", [this](TObject* sender) { RGClick(sender); });
    BuildPage("TREBOOTFORM", dmReboot, 10);
}

void TRebootForm::UpdatePage() {
    TWizardPage::UpdatePage();
    ArrangeAfterInstallButtons(false);
    auto* rg = Part<TRadioGroup>("RG");
    FOwnChange = true;
    rg->SetItemIndex(1);
    if (TCustomInstall* driver = CurrentInstall(); driver && driver->Reboot) rg->SetItemIndex(0);
    FOwnChange = false;
}

void TRebootForm::RGClick(TObject*) {
    TCustomInstall* driver = CurrentInstall();
    if (FOwnChange || !driver) return;
    driver->Reboot = Part<TRadioGroup>("RG")->ItemIndex() == 0;
}

}  // namespace kv
