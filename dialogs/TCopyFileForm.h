// The copy-progress window: the file being processed, its progress and the progress
// of the whole copy, with a picture of a download while files come from a server.
#pragma once

#include "dialogs/TBaseInstallForms.h"

namespace kv {

class TCopyFileForm : public TBaseDuringCopyForm {
    KV_CLASS(TCopyFileForm, TBaseDuringCopyForm)
public:
    explicit TCopyFileForm(TComponent* owner);
    void UpdateStatus(TFileStatusParameter* fileStatus, TDownloadStatusParameter* downloadStatus) override;

private:
    void FormCreate(TObject*);
};

}  // namespace kv
