// The folder browser: a dialog with a tree of the machine's drives and folders and
// the OK and Cancel buttons, in place of the system's browse-for-folder dialog. The
// folders below a drive or folder are read when it is first opened or selected.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "forms/ComCtrls.h"
#include "forms/Forms.h"

namespace kv {

class TFolderBrowser : public TForm {
    KV_CLASS(TFolderBrowser, TForm)
public:
    explicit TFolderBrowser(TComponent* owner);

    TTreeView* Tree() const { return FTree; }
    TButton* OkButton() const { return FOk; }
    TButton* CancelButton() const { return FCancel; }
    // Selects the folder Path names (a drive as "C:\"), opening the folders above it;
    // false, the selection kept, when there is no such folder.
    bool SelectPath(const std::string& path);
    // The file-system path of the selected node; empty when nothing is selected.
    std::string SelectedPath() const;
    // The selection changed (raised after OK's state follows it).
    TNotifyEvent OnSelChanged;

private:
    std::string NodePath(const TTreeNode* n) const;
    // Reads the sub folders of N once.
    void LoadChildren(TTreeNode* n);
    TTreeView* FTree;
    TButton *FOk, *FCancel;
    std::vector<std::unique_ptr<std::string>> FPaths;  // the nodes' paths
    std::vector<const TTreeNode*> FLoaded;
};

}  // namespace kv
