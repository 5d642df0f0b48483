// The folder dialog of the install dialogs: the folder browser with a button that
// makes a new folder below the selected one and an edit that shows the selected
// path and takes a typed one. It opens at the nearest existing folder of Directory
// and can make a typed folder that does not exist yet.
#pragma once

#include <memory>
#include <string>

#include "forms/FolderBrowser.h"

namespace kv {

// The dialog's texts, from the system's libraries so that they are in the system's
// language; empty when a library or string is missing.
struct TOFDResourceStrings {
    static std::string NewFolderCaption();  // string 703 of comdlg32.dll
    static std::string NewFolderPrompt();   // string 8977 of shell32.dll
    static std::string DialogTitle();       // string 9248 of shell32.dll, formatted with ""
};

// The nearest existing folder of Path: Path itself when it is a folder, else the same
// test on the part before its last backslash, and so on; empty when none exists. A
// result longer than three characters loses a trailing backslash; a shorter one (a
// drive) gets one.
std::string NearestExistingFolder(const std::string& path);

class TOpenFolderDialog : public TComponent {
    KV_CLASS(TOpenFolderDialog, TComponent)
public:
    explicit TOpenFolderDialog(TComponent* owner);
    ~TOpenFolderDialog() override;

    std::string Directory;
    bool ShowCreateButton = true;
    bool ShowPathEdit = true;

    // Runs the dialog; True when a folder was chosen, then in Directory. A folder that
    // cannot be made raises EInOutError "Unable to create directory".
    bool Execute();

    // While the dialog runs (for handlers and tests): its form and added controls.
    TFolderBrowser* Browser() const { return FBrowser.get(); }
    TButton* CreateButton() const { return FCreateButton; }
    TEdit* PathEdit() const { return FPathEdit; }

private:
    void Prepare();
    void SelectionChanged();
    void PathTyped();
    void NewFolder();
    std::string FCurrentPath;
    bool FReopen = false, FSelecting = false, FSyncing = false;
    std::unique_ptr<TFolderBrowser> FBrowser;
    TButton* FCreateButton = nullptr;
    TEdit* FPathEdit = nullptr;
};

}  // namespace kv
