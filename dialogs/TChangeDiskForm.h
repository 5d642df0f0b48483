// The change-disk prompt: asks for the disk of a given number and lets the user name
// another folder where that disk's files are, through the folder browser.
#pragma once

#include "dialogs/TBaseInstallForms.h"

namespace kv {

class TChangeDiskForm : public TBaseChangeDiskForm {
    KV_CLASS(TChangeDiskForm, TBaseChangeDiskForm)
public:
    explicit TChangeDiskForm(TComponent* owner);

private:
    void FormCreate(TObject*);
    void FormShow(TObject*);
    void BrowseBtnClick(TObject*);
};

}  // namespace kv
