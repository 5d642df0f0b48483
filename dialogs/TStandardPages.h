// The pages that only inform: welcome and licence before the install, setup complete
// and setup incomplete after it. None changes anything in the install objects.
#pragma once

#include "dialogs/TWizardPage.h"

namespace kv {

class TWelcomeForm : public TWizardPage {
    KV_CLASS(TWelcomeForm, TWizardPage)
public:
    explicit TWelcomeForm(TComponent* owner);
    void UpdatePage() override;
};

// Moving on counts as accepting the licence; nothing is recorded.
class TLicenseForm : public TWizardPage {
    KV_CLASS(TLicenseForm, TWizardPage)
public:
    explicit TLicenseForm(TComponent* owner);
    void UpdatePage() override;
};

class TGoodInstallForm : public TWizardPage {
    KV_CLASS(TGoodInstallForm, TWizardPage)
public:
    explicit TGoodInstallForm(TComponent* owner);
    void UpdatePage() override;
};

class TBadInstallForm : public TWizardPage {
    KV_CLASS(TBadInstallForm, TWizardPage)
public:
    explicit TBadInstallForm(TComponent* owner);
    void UpdatePage() override;
};

}  // namespace kv
