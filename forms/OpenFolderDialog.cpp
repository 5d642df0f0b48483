/*
 * Builds and runs the folder dialog around a TFolderBrowser, adding an optional new-folder button
 * and path edit, and reads its captions from system libraries. Execute creates a fresh browser,
 * Prepare adds the controls and selects the nearest existing folder of Directory, and
 * SelectionChanged and PathTyped keep the tree and the edit in step, guarded by FSelecting and
 * FSyncing so neither echoes back. Making a folder closes the browser with OK and sets FReopen, so
 * Execute runs again at the new folder.
 */
#include "forms/OpenFolderDialog.h"

#include "platform/Files.h"
#include "platform/Modules.h"

namespace kv {

namespace {

std::string LibraryString(const char* library, UINT id) {
    HMODULE m = LoadLibraryA(library);
    if (!m) return {};
    // LoadStringA returns the number of characters copied, zero when the string is missing, so the
    // resize leaves exactly the text or an empty string.
    std::string buf(4096, '\0');
    const int n = LoadStringA(m, id, buf.data(), static_cast<int>(buf.size()));
    FreeLibrary(m);
    buf.resize(static_cast<size_t>(n));
    return buf;
}

void MakeFolder(const std::string& path) {
    if (!ForceDirectories(path)) throw EInOutError("Unable to create directory");
}

}  // namespace

std::string TOFDResourceStrings::NewFolderCaption() { return LibraryString("comdlg32.dll", 703); }

std::string TOFDResourceStrings::NewFolderPrompt() { return LibraryString("shell32.dll", 8977); }

std::string TOFDResourceStrings::DialogTitle() {
    const std::string text = LibraryString("shell32.dll", 9248);
    try {
        // Formatted with one empty argument so a placeholder in the title disappears.
        return Format(text, {std::string()});
    } catch (const Exception&) {
        return text;  // a text that takes no argument, or another one, stands as it is
    }
}

std::string NearestExistingFolder(const std::string& path) {
    std::string p = path;
    // Drops one backslash-separated part at a time until a folder exists or only whitespace
    // remains. If the loop stops at a bare drive such as C:, the backslash is added back, giving
    // C:\.
    while (!Trim(p).empty() && !DirectoryExists(p)) {
        const size_t slash = p.rfind('\\');
        p = slash == std::string::npos ? std::string() : p.substr(0, slash);
    }
    if (Trim(p).empty()) return {};
    if (p.size() > 3 && p.back() == '\\') p.pop_back();
    else if (p.size() <= 3 && p.back() != '\\') p += '\\';
    return p;
}

KV_REGISTER_CLASS(TOpenFolderDialog, TComponent) {}

TOpenFolderDialog::TOpenFolderDialog(TComponent* owner) : TComponent(owner) {}

TOpenFolderDialog::~TOpenFolderDialog() = default;

bool TOpenFolderDialog::Execute() {
    // The pointers to added controls are cleared because they belonged to the previous browser,
    // which reset() replaces.
    FReopen = false;
    FCreateButton = nullptr;
    FPathEdit = nullptr;
    FBrowser.reset(Create<TFolderBrowser>(nullptr));
    FBrowser->SetCaption(TOFDResourceStrings::DialogTitle());
    FBrowser->OnSelChanged = [this](TObject*) { SelectionChanged(); };
    Prepare();
    bool result = false;
    // With the path edit, the chosen folder is FCurrentPath, which may be typed and not yet exist,
    // so it is made first and a failure raises EInOutError; without the edit, the browser's
    // selection is taken, cut to 260 characters.
    if (FBrowser->ShowModal() == mrOk) {
        if (ShowPathEdit) {
            MakeFolder(FCurrentPath);
            Directory = FCurrentPath;
        } else {
            Directory = FBrowser->SelectedPath().substr(0, 260);
        }
        result = true;
    }
    // FReopen is set by NewFolder; the dialog runs again with Directory at the new folder, and
    // that run's result is returned.
    if (FReopen) {
        Directory = FCurrentPath;
        return Execute();
    }
    return result;
}

void TOpenFolderDialog::Prepare() {
    TTreeView* tree = FBrowser->Tree();
    TButton* ok = FBrowser->OkButton();
    if (ShowCreateButton) {
        // On the row of OK and Cancel, from the tree's left edge to one spacing left of OK.
        FCreateButton = new TButton(FBrowser.get());
        FCreateButton->SetName("NewFolder");
        FCreateButton->SetCaption(TOFDResourceStrings::NewFolderCaption());
        // E.g. OK at left 200 and width 75 with Cancel at 283 give spacing 8, so the new button
        // ends at 192.
        const int32_t spacing = FBrowser->CancelButton()->Left() - ok->Left() - ok->Width();
        FCreateButton->SetBounds(tree->Left(), ok->Top(), ok->Left() - spacing - tree->Left(), ok->Height());
        FCreateButton->SetParent(FBrowser.get());
        FCreateButton->OnClick = [this](TObject*) { NewFolder(); };
    }
    if (ShowPathEdit) {
        // Below the tree, made 60 pixels shorter, as wide as it.
        tree->SetHeight(tree->Height() - 60);
        FPathEdit = new TEdit(FBrowser.get());
        FPathEdit->SetName("Path");
        // The edit sits 8 pixels under the shortened tree and is 21 high, inside the 60 pixels
        // freed.
        FPathEdit->SetBounds(tree->Left(), tree->Top() + tree->Height() + 8, tree->Width(), 21);
        FPathEdit->SetParent(FBrowser.get());
        FPathEdit->OnKeyUp = [this](TObject*, uint16_t&) { PathTyped(); };
    }
    // PathTyped does nothing while FSelecting is set.
    FSelecting = true;
    if (!Directory.empty()) {
        const std::string start = NearestExistingFolder(Directory);
        if (!start.empty()) FBrowser->SelectPath(start);
    }
    FSelecting = false;
}

void TOpenFolderDialog::SelectionChanged() {
    FCurrentPath = FBrowser->SelectedPath();
    // The edit is not rewritten while PathTyped drives the selection, so the typed text is not
    // replaced by the browser's selected path.
    if (FPathEdit && !FSyncing) FPathEdit->SetText(FCurrentPath);
    // The new-folder button is visible only while the browser's OK button is enabled.
    if (FCreateButton) FCreateButton->SetVisible(FBrowser->OkButton()->Enabled());
}

void TOpenFolderDialog::PathTyped() {
    if (FSelecting) return;
    FSyncing = true;
    FBrowser->SelectPath(FPathEdit->Text());
    // Set after SelectPath so the typed text, not the browser's selection, is what OK and
    // NewFolder use, even for a folder that does not exist yet.
    FCurrentPath = FPathEdit->Text();
    FSyncing = false;
}

void TOpenFolderDialog::NewFolder() {
    std::string target;
    // A typed path that does not exist yet is made as it stands; otherwise the person is asked for
    // a name, and cancelling the prompt makes nothing.
    if (FPathEdit && !FPathEdit->Text().empty() && !DirectoryExists(FPathEdit->Text())) {
        target = FPathEdit->Text();
    } else {
        std::string name;
        if (!Application->InputQuery(TOFDResourceStrings::NewFolderCaption(), TOFDResourceStrings::NewFolderPrompt(),
                                     name))
            return;
        target = FCurrentPath + (!FCurrentPath.empty() && FCurrentPath.back() == '\\' ? "" : "\\") + name;
    }
    FCurrentPath = target;
    // FCurrentPath is set first so the reopened dialog starts there; if the folder cannot be made,
    // the exception leaves before the browser is closed.
    MakeFolder(target);
    FReopen = true;
    // OK ends the dialog; it opens again at the new folder.
    FBrowser->SetModalResult(mrOk);
}

}  // namespace kv
