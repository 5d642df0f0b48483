// The setup-type page: when the driver offers more than one install type the user
// picks one (Typical, Compact, Custom, Full), each shown with its description. The
// choice becomes the run's install type at once, so pages that depend on it (the
// component page with Custom) come and go behind it.
#pragma once

#include <vector>

#include "dialogs/TBaseInstallForms.h"
#include "objects/TInstallContainer.h"

namespace kv {

class TSetupTypeForm : public TBaseInstallForm {
    KV_CLASS(TSetupTypeForm, TBaseInstallForm)
public:
    explicit TSetupTypeForm(TComponent* owner);

    // The types the driver offers, in the order they are shown.
    static std::vector<TInstallType> OfferedTypes();
    // Shown when there is a choice: more than one type is offered.
    bool SkipPage() const override;
    void UpdatePage() override;

private:
    void SetupTypeGroupClick();
    void PlaceDescriptions();
    bool FOwnChange = false;  // set while the page itself selects an item
    std::vector<TInstallType> FShown;
};

}  // namespace kv
