/*
 * Names the dialog form classes in three registration lists and one creation order. Each name is
 * resolved through GetClass when registering or creating, and the creation order places the copy
 * and change-disk forms among the wizard pages.
 */
#include "dialogs/StandardDialogs.h"

#include "dialogs/cmp_TDialogManager.h"
#include "forms/Forms.h"

namespace kv {

namespace {

const char* const kPages[] = {"TLicenseForm",     "TWelcomeForm",     "TSetupTypeForm", "TFileGroupSelectForm",
                              "TBadInstallForm",  "TGoodInstallForm", "TSelectFolderForm", "TRebootForm",
                              "TSelectLanguageForm", nullptr};
const char* const kCopyForms[] = {"TCopyFileForm", nullptr};
const char* const kChangeDiskForms[] = {"TChangeDiskForm", nullptr};
const char* const kCreationOrder[] = {"TLicenseForm",     "TWelcomeForm",     "TCopyFileForm",     "TSetupTypeForm",
                                      "TFileGroupSelectForm", "TBadInstallForm", "TGoodInstallForm",
                                      "TSelectFolderForm", "TChangeDiskForm", "TRebootForm", "TSelectLanguageForm",
                                      nullptr};

// Walks a list up to its nullptr and calls Fn for each name the class registry knows; unknown
// names are passed over silently.
template <class Fn>
void EachClass(const char* const* names, Fn fn) {
    for (; *names; ++names)
        if (const TClass* cls = GetClass(*names)) fn(cls);
}

}  // namespace

const char* const* StandardPageNames() { return kPages; }
const char* const* StandardCreationOrder() { return kCreationOrder; }

void RegisterStandardDialogs() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    // Pages register first, in kPages order, then the copy form, then the change-disk form.
    EachClass(kPages, [](const TClass* cls) { RegisterInstallForm(cls); });
    EachClass(kCopyForms, [](const TClass* cls) { RegisterDuringCopyForm(cls); });
    EachClass(kChangeDiskForms, [](const TClass* cls) { RegisterChangeDiskForm(cls); });
}

void CreateStandardDialogForms() {
    // Constructed directly: a dialog form runs its create handler as it loads its stored
    // form, and the application's CreateForm would run it a second time.
    EachClass(kCreationOrder, [](const TClass* cls) { cls->Create(Application); });
}

}  // namespace kv
