/*
 * Registers the four informing pages and binds each to its manager and order. Welcome comes at 5
 * and licence at 20 before the install; the complete and incomplete pages come at 10 after a good
 * or a bad install. The pages before the install show Back unless first and focus Next. The
 * after-install pages put Finish in Next's place on the last page.
 */
#include "dialogs/TStandardPages.h"

namespace kv {

KV_REGISTER_CLASS(TWelcomeForm, TWizardPage) {}
KV_REGISTER_CLASS(TLicenseForm, TWizardPage) {}
KV_REGISTER_CLASS(TGoodInstallForm, TWizardPage) {}
KV_REGISTER_CLASS(TBadInstallForm, TWizardPage) {}

TWelcomeForm::TWelcomeForm(TComponent* owner) : TWizardPage(owner) { BuildPage("TWELCOMEFORM", dmBeforeInstall, 5); }

void TWelcomeForm::UpdatePage() {
    TWizardPage::UpdatePage();
    ShowBackButton();
    FocusProceedButton();
}

TLicenseForm::TLicenseForm(TComponent* owner) : TWizardPage(owner) { BuildPage("TLICENSEFORM", dmBeforeInstall, 20); }

void TLicenseForm::UpdatePage() {
    TWizardPage::UpdatePage();
    ShowBackButton();
    FocusProceedButton();
}

TGoodInstallForm::TGoodInstallForm(TComponent* owner) : TWizardPage(owner) {
    BuildPage("TGOODINSTALLFORM", dmAfterGoodInstall, 10);
}

void TGoodInstallForm::UpdatePage() {
    TWizardPage::UpdatePage();
    ArrangeAfterInstallButtons();
}

TBadInstallForm::TBadInstallForm(TComponent* owner) : TWizardPage(owner) {
    BuildPage("TBADINSTALLFORM", dmAfterBadInstall, 10);
}

void TBadInstallForm::UpdatePage() {
    TWizardPage::UpdatePage();
    ArrangeAfterInstallButtons();
}

}  // namespace kv
