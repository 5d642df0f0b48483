/*
 * Shows the copy-progress window. Handlers are registered before the stored form is read, and
 * OnCreate loads its three pictures. UpdateStatus is then called with either a file status or a
 * download status and updates the bars, the file name and the transfer picture.
 */
#include "dialogs/TCopyFileForm.h"

#include "dialogs/TWizardPage.h"
#include "forms/Graphics.h"
#include "forms/ComCtrls.h"
#include "objects/TInstallParameters.h"

namespace kv {

KV_REGISTER_CLASS(TCopyFileForm, TBaseDuringCopyForm) {}

TCopyFileForm::TCopyFileForm(TComponent* owner) : TBaseDuringCopyForm(owner) {
    RegisterHandler<TObject*>("FormCreate", [this](TObject* s) { FormCreate(s); });
    // Cancel does not close this form; see CancelCopy.
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelCopy(); });
    LoadFormResource(*this, "TCOPYFILEFORM");
    DoCreate();
    SetDM(FindDialogManager(dmDuringCopyFiles));
}

void TCopyFileForm::FormCreate(TObject*) {
    LoadBitmapResource(*FormPart<TImage>(*this, "UnZipImage")->Picture()->Bitmap(), "COPYUNZIP");
    LoadBitmapResource(*FormPart<TImage>(*this, "TransferBitmap")->Picture()->Bitmap(), "COPYTRANSFER");
    LoadBitmapResource(*FormPart<TBitBtn>(*this, "CancelBtn")->Glyph(), "CANCELGLYPH");
}

void TCopyFileForm::UpdateStatus(TFileStatusParameter* fileStatus, TDownloadStatusParameter* downloadStatus) {
    auto* transfer = FormPart<TImage>(*this, "TransferBitmap");
    auto* fileBar = FormPart<TProgressBar>(*this, "ProgressBar1");
    auto* fileName = FormPart<TLabel>(*this, "lblCopyingFile");
    // A file status drives both bars and hides the download picture. A download status shows the
    // picture and sets only ProgressBar1, so the total bar keeps its last value.
    if (fileStatus) {
        transfer->SetVisible(false);
        FormPart<TProgressBar>(*this, "ProgressBar2")->SetPosition(fileStatus->TotalPercentDone);
        fileBar->SetPosition(fileStatus->FilePercentDone);
        fileName->SetCaption(fileStatus->FileName);
    } else if (downloadStatus) {
        transfer->SetVisible(true);
        fileBar->SetPosition(downloadStatus->PercentDone);
        fileName->SetCaption(downloadStatus->FileName);
    }
    // Repaint draws the new values at once rather than waiting for a later paint.
    Repaint();
}

}  // namespace kv
