// The reboot page: asks whether Windows is to be restarted now; the choice is the
// driver's Reboot, which the driver reads once the page has closed.
#pragma once

#include "dialogs/TWizardPage.h"

namespace kv {

class TRebootForm : public TWizardPage {
    KV_CLASS(TRebootForm, TWizardPage)
public:
    explicit TRebootForm(TComponent* owner);
    // Selects the item that matches the driver's Reboot (No when there is no driver).
    void UpdatePage() override;

private:
    void RGClick(TObject*);
    bool FOwnChange = false;  // the page selects an item itself: not the user's choice
};

}  // namespace kv
