/*
 * Shows the change-disk prompt. Handlers are registered before the stored form is loaded so the
 * names in it resolve, and OnCreate then loads the pictures. On show, the prompt and path come
 * from the disk parameter. Browsing writes the chosen folder back into that parameter, so the path
 * is there when the prompt closes.
 */
#include "dialogs/TChangeDiskForm.h"

#include "dialogs/TWizardPage.h"
#include "forms/Graphics.h"
#include "forms/OpenFolderDialog.h"
#include "routines/exceptions_Kelvane.h"
#include "objects/TInstallParameters.h"

namespace kv {

KV_REGISTER_CLASS(TChangeDiskForm, TBaseChangeDiskForm) {}

TChangeDiskForm::TChangeDiskForm(TComponent* owner) : TBaseChangeDiskForm(owner) {
    // These must come before LoadFormResource: the stored form's events are bound to them by name
    // while it is read.
    RegisterHandler<TObject*>("FormCreate", [this](TObject* s) { FormCreate(s); });
    RegisterHandler<TObject*>("FormShow", [this](TObject* s) { FormShow(s); });
    RegisterHandler<TObject*>("BrowseBtnClick", [this](TObject* s) { BrowseBtnClick(s); });
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelChangeDisk(); });
    LoadFormResource(*this, "TCHANGEDISKFORM");
    DoCreate();
    // The dialog manager is set only after OnCreate has run.
    SetDM(FindDialogManager(dmChangeDisk));
}

void TChangeDiskForm::FormCreate(TObject*) {
    LoadBitmapResource(*FormPart<TImage>(*this, "DiskImage")->Picture()->Bitmap(), "CHANGEDISK");
    LoadBitmapResource(*FormPart<TBitBtn>(*this, "CancelBtn")->Glyph(), "CANCELGLYPH");
}

void TChangeDiskForm::FormShow(TObject*) {
    // Without a disk parameter, the label and edit keep their stored text.
    if (TDiskParameter* disk = DiskParameter()) {
        FormPart<TLabel>(*this, "PromptDiskLabel")
            ->SetCaption(Format(TranslateText("Please insert disk number %d"), {disk->NewDisk}));
        FormPart<TEdit>(*this, "PathEdit")->SetText(disk->Path);
    }
    auto* install = FormPart<TWinControl>(*this, "InstallBtn");
    // The CanFocus guard keeps focus off a button that is hidden or disabled.
    if (install->CanFocus()) install->SetFocus();
}

void TChangeDiskForm::BrowseBtnClick(TObject*) {
    TDiskParameter* disk = DiskParameter();
    if (!disk) return;
    TOpenFolderDialog dialog(nullptr);
    dialog.ShowCreateButton = false;
    dialog.ShowPathEdit = false;
    dialog.Directory = disk->Path;
    // A cancelled browse leaves Path as it was; the edit is rewritten either way.
    if (dialog.Execute()) disk->Path = dialog.Directory;
    FormPart<TEdit>(*this, "PathEdit")->SetText(disk->Path);
}

}  // namespace kv
