#include "dialogs/TCopyFileForm.h"

#include "dialogs/TWizardPage.h"
#include "forms/Graphics.h"
#include "forms/ComCtrls.h"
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

KV_REGISTER_CLASS(TCopyFileForm, TBaseDuringCopyForm) {}

TCopyFileForm::TCopyFileForm(TComponent* owner) : TBaseDuringCopyForm(owner) {
    RegisterHandler<TObject*>("FormCreate", [this](TObject* s) { FormCreate(s); });
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelCopy(); });
    LoadFormResource(*this, "TCOPYFILEFORM");
    DoCreate();
    SetDM(FindDialogManager(dmDuringCopyFiles));
}

void TCopyFileForm::FormCreate(TObject*) {
    LoadBitmapResource(*PartOf<TImage>(*this, "UnZipImage")->Picture()->Bitmap(), "COPYUNZIP");
    LoadBitmapResource(*PartOf<TImage>(*this, "TransferBitmap")->Picture()->Bitmap(), "COPYTRANSFER");
    LoadBitmapResource(*PartOf<TBitBtn>(*this, "CancelBtn")->Glyph(), "CANCELGLYPH");
}

void TCopyFileForm::UpdateStatus(TFileStatusParameter* fileStatus, TDownloadStatusParameter* downloadStatus) {
    auto* transfer = PartOf<TImage>(*this, "TransferBitmap");
    auto* fileBar = PartOf<TProgressBar>(*this, "ProgressBar1");
    auto* fileName = PartOf<TLabel>(*this, "lblCopyingFile");
    if (fileStatus) {
        transfer->SetVisible(false);
        PartOf<TProgressBar>(*this, "ProgressBar2")->SetPosition(fileStatus->TotalPercentDone);
        fileBar->SetPosition(fileStatus->FilePercentDone);
        fileName->SetCaption(fileStatus->FileName);
    } else if (downloadStatus) {
        transfer->SetVisible(true);
        fileBar->SetPosition(downloadStatus->PercentDone);
        fileName->SetCaption(downloadStatus->FileName);
    }
    Repaint();
}

}  // namespace kv
