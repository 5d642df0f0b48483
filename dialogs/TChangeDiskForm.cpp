#include "dialogs/TChangeDiskForm.h"

#include "dialogs/TWizardPage.h"
#include "forms/Graphics.h"
#include "forms/OpenFolderDialog.h"
#include "routines/exceptions_Kelvane.h"
#include "objects/TInstallParameters.h"

namespace kv {

namespace {

template <class T>
T* PartOf(const TComponent& form, const char* name) {
    auto* c = dynamic_cast<T*>(form.FindComponent(name));
    if (!c) throw EComponentError(Format("The form %s has no %s", {form.ClassName(), std::string(name)}));
    return c;
}

}  // namespace

KV_REGISTER_CLASS(TChangeDiskForm, TBaseChangeDiskForm) {}

TChangeDiskForm::TChangeDiskForm(TComponent* owner) : TBaseChangeDiskForm(owner) {
    RegisterHandler<TObject*>("FormCreate", [this](TObject* s) { FormCreate(s); });
    RegisterHandler<TObject*>("FormShow", [this](TObject* s) { FormShow(s); });
    RegisterHandler<TObject*>("BrowseBtnClick", [this](TObject* s) { BrowseBtnClick(s); });
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelChangeDisk(); });
    LoadFormResource(*this, "TCHANGEDISKFORM");
    DoCreate();
    SetDM(FindDialogManager(dmChangeDisk));
}

void TChangeDiskForm::FormCreate(TObject*) {
    LoadBitmapResource(*PartOf<TImage>(*this, "DiskImage")->Picture()->Bitmap(), "CHANGEDISK");
    LoadBitmapResource(*PartOf<TBitBtn>(*this, "CancelBtn")->Glyph(), "CANCELGLYPH");
}

void TChangeDiskForm::FormShow(TObject*) {
    if (TDiskParameter* disk = DiskParameter()) {
        PartOf<TLabel>(*this, "PromptDiskLabel")
            ->SetCaption(Format(TranslateText("Please insert disk number %d"), {disk->NewDisk}));
        PartOf<TEdit>(*this, "PathEdit")->SetText(disk->Path);
    }
    auto* install = PartOf<TWinControl>(*this, "InstallBtn");
    if (install->CanFocus()) install->SetFocus();
}

void TChangeDiskForm::BrowseBtnClick(TObject*) {
    TDiskParameter* disk = DiskParameter();
    if (!disk) return;
    TOpenFolderDialog dialog(nullptr);
    dialog.ShowCreateButton = false;
    dialog.ShowPathEdit = false;
    dialog.Directory = disk->Path;
    if (dialog.Execute()) disk->Path = dialog.Directory;
    PartOf<TEdit>(*this, "PathEdit")->SetText(disk->Path);
}

}  // namespace kv
