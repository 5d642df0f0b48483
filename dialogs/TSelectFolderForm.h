// The program-folder page: the folder below the Start menu's Programs folder that
// receives the program's shortcuts, typed or picked from the folders that exist. Every
// change of the edit is written into the main link group at once.
#pragma once

#include <string>
#include <vector>

#include "dialogs/TWizardPage.h"

namespace kv {

class TMainLinkGroup;

// The program folders that exist: the sub folders of the Programs folder on Windows
// 95 and NT 4, the Program Manager's groups elsewhere. A failing enumeration gives
// what was found before it.
std::vector<std::string> ExistingProgramFolders();

class TSelectFolderForm : public TWizardPage {
    KV_CLASS(TSelectFolderForm, TWizardPage)
public:
    explicit TSelectFolderForm(TComponent* owner);

    // The main link group the page works on, taken when the page is made.
    TMainLinkGroup* Group() const { return FGroup; }
    // Without a main link group there is nothing to choose.
    bool SkipPage() const override { return !FGroup; }
    void UpdatePage() override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    void FolderEditChange(TObject*);
    void FolderListBoxClick(TObject*);
    void FormResize(TObject*);
    TMainLinkGroup* FGroup = nullptr;
};

}  // namespace kv
