/*
 * Fills the program-folder page with the folders that exist and writes the chosen name into the
 * main link group as a Programs-menu path. UpdatePage lists the folders, proposes the group's
 * current folder or else the first listed one, and writes it through FolderEditChange. FGroup is
 * taken once when the page is made and cleared by Notification when the group is freed, so each
 * use checks it.
 */
#include "dialogs/TSelectFolderForm.h"

#include "paths/TPathSpecifier.h"
#include "paths/routines_ExpandPaths.h"
#include "platform/Files.h"
#include "routines/routines_API.h"
#include "shell/TProgramManager.h"
#include "shell/TShellLinkGroup.h"

namespace kv {

std::vector<std::string> ExistingProgramFolders() {
    std::vector<std::string> names;
    try {
        const int32_t windows = GetWindowsClass();
        // Only these two values enumerate sub folders on disk; any other value asks the Program
        // Manager for its groups.
        if (windows == 1 || windows == 2) {
            std::string programs;
            GetProgramsFolder(programs);
            if (programs.empty()) return names;
            TSearchRec f;
            // A nonzero FindFirst result leaves the list empty.
            if (FindFirst(programs + "\\*.*", faDirectory, f) != 0) return names;
            do {
                // Only directories count, and the entries for the folder itself and its parent are
                // left out.
                if ((f.Attr & faDirectory) && f.Name != "." && f.Name != "..") names.push_back(f.Name);
            } while (FindNext(f) == 0);
            FindClose(f);
        } else {
            TStringList groups;
            ProgramManager().GetGroups(groups);
            for (int i = 0; i < groups.Count(); ++i) names.push_back(groups[i]);
        }
    } catch (const Exception&) {
        // What was found stays; the user can still type a name.
    }
    return names;
}

KV_REGISTER_CLASS(TSelectFolderForm, TWizardPage) {}

TSelectFolderForm::TSelectFolderForm(TComponent* owner) : TWizardPage(owner) {
    RegisterHandler<TObject*>("FolderEditChange", [this](TObject* s) { FolderEditChange(s); });
    RegisterHandler<TObject*>("FolderListBoxClick", [this](TObject* s) { FolderListBoxClick(s); });
    RegisterHandler<TObject*>("FormResize", [this](TObject* s) { FormResize(s); });
    FGroup = MainLinkGroup();
    // The free notification lets Notification clear FGroup if the group is destroyed before the
    // page.
    if (FGroup) FGroup->FreeNotification(this);
    BuildPage("TSELECTFOLDERFORM", dmBeforeInstall, 60);
}

void TSelectFolderForm::Notification(TComponent* component, TOperation operation) {
    TWizardPage::Notification(component, operation);
    if (operation == opRemove && component == static_cast<TComponent*>(FGroup)) FGroup = nullptr;
}

void TSelectFolderForm::UpdatePage() {
    TWizardPage::UpdatePage();
    ShowBackButton();
    auto* list = Part<TListBox>("FolderListBox");
    list->Items()->Clear();
    for (const std::string& name : ExistingProgramFolders()) list->Items()->Add(name);
    std::string current;
    if (FGroup && IsSpecifierOf(FGroup->DestDirType(), "TpsProgramMenu")) {
        const std::string& dir = FGroup->DestDir();
        // Only the part after the last backslash is shown, so \Tools\Demo gives Demo; a path
        // without a backslash is taken whole.
        current = dir.substr(dir.find_last_of('\\') == std::string::npos ? 0 : dir.find_last_of('\\') + 1);
    }
    auto* edit = Part<TEdit>("FolderEdit");
    // With an empty list and no current folder the edit is set empty.
    if (current.empty() && list->GetItems().Count() > 0) current = list->GetItems()[0];
    edit->SetText(current);
    // Setting the same text raises no change, yet showing the page writes the group.
    FolderEditChange(edit);
    FocusProceedButton();
}

void TSelectFolderForm::FolderEditChange(TObject*) {
    if (!FGroup) return;
    FGroup->SetDestDirType(FindStandardSpecifier("TpsProgramMenu"));
    // The leading backslash makes the name a path below the Programs-menu base: Demo becomes
    // \Demo.
    FGroup->SetDestDir("\\" + Part<TEdit>("FolderEdit")->Text());
}

void TSelectFolderForm::FolderListBoxClick(TObject*) {
    auto* list = Part<TListBox>("FolderListBox");
    if (list->ItemIndex() >= 0) Part<TEdit>("FolderEdit")->SetText(list->GetItems()[list->ItemIndex()]);
}

void TSelectFolderForm::FormResize(TObject*) {
    // Fixed heights reapplied on each resize; a name that is missing or is not a control is
    // skipped.
    static const std::pair<const char*, int32_t> kSpacers[] = {{"Spacer1", 18}, {"Spacer3", 8}, {"Spacer4", 8}};
    for (const auto& [name, height] : kSpacers)
        if (auto* spacer = dynamic_cast<TControl*>(FindComponent(name))) spacer->SetHeight(height);
}

}  // namespace kv
