// The component page: the user chooses which file groups to install and where each
// goes, against the space they need and the space free on each drive. Every change is
// written into the install objects at once.
#pragma once

#include <memory>

#include "dialogs/DriveSpaceList.h"
#include "dialogs/FileGroupColumns.h"
#include "dialogs/TBaseInstallForms.h"
#include "routines/exceptions_Kelvane.h"

namespace kv {

class TFileContainer;

class TFileGroupSelectForm : public TBaseInstallForm {
    KV_CLASS(TFileGroupSelectForm, TBaseInstallForm)
public:
    explicit TFileGroupSelectForm(TComponent* owner);
    ~TFileGroupSelectForm() override;

    // Shown when no type was chosen (itAlways) or the user chose components (itCustom).
    bool SkipPage() const override;
    void UpdatePage() override;

    TGroupTreeView* GroupTree() const { return FTree; }
    TIncludeList* IncludeList() const { return FIncludeList.get(); }
    TSizeList* SizeList() const { return FSizeList.get(); }
    TDriveSpaceListView* DriveList() const { return FDriveList; }

    // Fills the tree from the driver's groups, the root selected and open one level.
    void LoadTree();
    void RefreshColumns();
    void RefreshDriveList();
    // The description and destination of the selected group.
    void UpdateDetails();
    // A person clicked the include box of a row.
    void IncludeClicked(TIncludeCheckBox& box);

private:
    TFileContainer* GroupContainer(const std::string& controlName) const;
    TFileContainer* SelectedGroup() const;
    void FormCreate();
    void FormDestroy();
    void DirectoryLabelChange();
    void BrowseBtnClick();
    void TreeCheck(TTreeNode* node);
    void ShowScrollBarSpacers();

    TGroupTreeView* FTree = nullptr;
    TDriveSpaceListView* FDriveList = nullptr;
    TImageList* FDriveImages = nullptr;
    std::unique_ptr<TIncludeList> FIncludeList;
    std::unique_ptr<TSizeList> FSizeList;
    bool FOwnUpdate = false;  // set while the page itself fills the edit
    bool FLoading = false;    // set while the tree is filled
};

}  // namespace kv
