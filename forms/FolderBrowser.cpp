/*
 * Builds a dialog with a folder tree and OK and Cancel buttons, and lists the machine's drives as
 * root nodes. A folder's sub folders are read only when its node is first selected or expanded,
 * and FLoaded remembers which nodes have been read. Each node's Data points at a heap string
 * holding its path, and FPaths owns those strings for the dialog's lifetime. SelectPath walks a
 * path down from its drive node one name at a time, loading each level on the way.
 */
#include "forms/FolderBrowser.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Machine.h"

namespace kv {

namespace {

// Adds a backslash unless the path already ends in one: "C:\" stays the same, and "C:\Data"
// becomes "C:\Data\".
std::string WithBackslash(const std::string& p) { return !p.empty() && p.back() == '\\' ? p : p + "\\"; }

}  // namespace

KV_REGISTER_CLASS(TFolderBrowser, TForm) {}

TFolderBrowser::TFolderBrowser(TComponent* owner) : TForm(owner) {
    SetName("FolderBrowser");
    SetBorderStyle(bsDialog);
    SetBorderIcons(1u << biSystemMenu);
    SetPosition(poMainFormCenter);
    SetClientWidth(320);
    SetClientHeight(300);
    FTree = new TTreeView(this);
    FTree->SetName("FolderTree");
    FTree->SetBounds(12, 12, 296, 236);
    FTree->SetParent(this);
    FTree->SetHideSelection(false);
    FOk = new TButton(this);
    FOk->SetName("OK");
    FOk->SetCaption("OK");
    FOk->SetDefault(true);
    FOk->SetModalResult(mrOk);
    FOk->SetBounds(152, 262, 75, 25);
    FOk->SetParent(this);
    FCancel = new TButton(this);
    FCancel->SetName("Cancel");
    FCancel->SetCaption("Cancel");
    FCancel->SetCancel(true);
    FCancel->SetModalResult(mrCancel);
    FCancel->SetBounds(233, 262, 75, 25);
    FCancel->SetParent(this);
    for (const TDrive& d : Machine().Drives()) {
        TTreeNode* n = FTree->Add(std::string(1, d.Letter) + ":");
        // Each path string sits behind a unique_ptr, so its address stays fixed when FPaths grows,
        // and node Data can keep that address.
        FPaths.push_back(std::make_unique<std::string>(std::string(1, d.Letter) + ":\\"));
        n->Data = FPaths.back().get();
    }
    // OK stays disabled until a node is selected.
    FOk->SetEnabled(false);
    FTree->OnChange = [this](TObject*, TTreeNode* n) {
        if (n) LoadChildren(n);
        FOk->SetEnabled(n != nullptr);
        OnSelChanged(this);
    };
    FTree->OnExpanded = [this](TObject*, TTreeNode* n) { LoadChildren(n); };
}

std::string TFolderBrowser::NodePath(const TTreeNode* n) const {
    return n && n->Data ? *static_cast<const std::string*>(n->Data) : std::string();
}

std::string TFolderBrowser::SelectedPath() const { return NodePath(FTree->Selected()); }

void TFolderBrowser::LoadChildren(TTreeNode* n) {
    // The node is marked as read before the search, so a folder that cannot be listed is not tried
    // again.
    if (std::find(FLoaded.begin(), FLoaded.end(), n) != FLoaded.end()) return;
    FLoaded.push_back(n);
    const std::string base = WithBackslash(NodePath(n));
    std::vector<std::string> names;
    TSearchRec f;
    if (FindFirst(base + "*.*", faDirectory, f) == 0) {
        do {
            if ((f.Attr & faDirectory) && f.Name != "." && f.Name != "..") names.push_back(f.Name);
        } while (FindNext(f) == 0);
        FindClose(f);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
    for (const std::string& name : names) {
        TTreeNode* child = n->AddChild(name);
        // Child paths have no trailing backslash; WithBackslash adds it when that child is loaded
        // in turn.
        FPaths.push_back(std::make_unique<std::string>(base + name));
        child->Data = FPaths.back().get();
    }
}

bool TFolderBrowser::SelectPath(const std::string& path) {
    if (path.size() < 2 || path[1] != ':' || !DirectoryExists(path)) return false;
    // Down from the drive, one folder name at a time.
    TTreeNode* node = nullptr;
    // Finds the drive node by the path's first two characters, ignoring case.
    for (int i = 0; i < FTree->Count(); ++i)
        if (SameText(FTree->Item(i)->Text, path.substr(0, 2))) node = FTree->Item(i);
    if (!node) return false;
    // Skips the "X:\" prefix, so "C:\Data\Logs" yields Data and then Logs. Empty names from
    // doubled or trailing backslashes are passed over.
    size_t start = 3;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        LoadChildren(node);
        TTreeNode* next = nullptr;
        for (int i = 0; i < node->Count() && !next; ++i)
            if (SameText(node->Item(i)->Text, name)) next = node->Item(i);
        // Folders loaded on the way stay loaded, and the selection is left untouched.
        if (!next) return false;
        node = next;
    }
    FTree->SetSelected(node);
    return true;
}

}  // namespace kv
