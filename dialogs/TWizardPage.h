// What the standard wizard pages share: the navigation buttons wired to the sequence,
// the theme picture on the left, and the rules for which buttons show and which one
// has the focus.
#pragma once

#include <string>

#include "dialogs/TBaseInstallForms.h"
#include "forms/ExtCtrls.h"

namespace kv {

class TWizardPage : public TBaseInstallForm {
    KV_CLASS(TWizardPage, TBaseInstallForm)
public:
    explicit TWizardPage(TComponent* owner);

protected:
    // For a page class's constructor: registers the handlers the stored forms name
    // (BackBtnClick, ProceedBtnClick, CancelBtnClick, FormCreate), loads the stored form
    // Resource and binds the page to the manager of Type at Order. A page with handlers
    // of its own registers them before.
    void BuildPage(const std::string& resource, TManagerType type, int32_t order);

    // The pages with a Cancel button: Back shows unless this is the first page.
    void ShowBackButton();
    // Focus to ProceedBtn when it and the page can be seen.
    void FocusProceedButton();
    // The after-install pages: Back unless first, Next unless last, Finish instead of
    // Next; the focus to the one of Next and Finish that shows (Next only when
    // FocusFinish is false).
    void ArrangeAfterInstallButtons(bool focusFinish = true);

    // The control Name of the stored form; EComponentError when the form lacks it.
    template <class T>
    T* Part(const char* name) const {
        return FormPart<T>(*this, name);
    }

    // Runs at the end of the create handler: a page's own preparations.
    virtual void PageCreated() {}

private:
    void FormCreate(TObject*);
};

}  // namespace kv
