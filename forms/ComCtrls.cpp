/*
 * Implements common controls that the forms stream and show: an image list, a tab control, a tree
 * view, a list view and a progress bar. The components register their published properties with
 * defaults. The image list, tree view and list view also stream one more property through
 * DefineProperties: binary image data, tab-indented node lines, and tab-separated item lines
 * respectively. The selection, check and expansion setters fire their events only on a real
 * change. Clear and Notification reset the views' selection and image-list pointers so none of
 * them outlives what it points to.
 */
#include "forms/ComCtrls.h"

#include <algorithm>

#include "forms/ControlProps.h"
#include "forms/Forms.h"
#include "runtime/Streaming.h"

namespace kv {

namespace {

// Builds a vaList of string values; StringListOf reads it back.
TValue StringListValue(const std::vector<std::string>& lines) {
    TValue v;
    v.Kind = TValue::vaList;
    for (const std::string& s : lines) v.List().push_back(TValue::String(s));
    return v;
}

// Rejects a value that is not a list, or a list holding any non-string item, with EReadError. An
// empty list gives an empty vector.
std::vector<std::string> StringListOf(const TValue& v) {
    if (v.Kind != TValue::vaList) throw EReadError("Invalid property value: a list of strings expected");
    std::vector<std::string> out;
    for (const TValue& item : v.List()) {
        if (item.Kind != TValue::vaString) throw EReadError("Invalid property value: a list of strings expected");
        out.push_back(item.Str);
    }
    return out;
}

// Always returns at least one part: "" gives {""}, and "a\tb\t" gives {"a", "b", ""}. The
// ItemTexts reader relies on this when it takes parts[0].
std::vector<std::string> SplitTabs(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab; (tab = s.find('\t', start)) != std::string::npos; start = tab + 1)
        parts.push_back(s.substr(start, tab - start));
    parts.push_back(s.substr(start));
    return parts;
}

}  // namespace

// ---- TImageList ----------------------------------------------------------------------------------

KV_REGISTER_CLASS(TImageList, TComponent) {
    b.Integer("Height", &TImageList::Height, &TImageList::SetHeight, 16);
    b.Integer("Width", &TImageList::Width, &TImageList::SetWidth, 16);
}

TImageList::TImageList(TComponent* owner) : TComponent(owner) {}

TImageList::~TImageList() = default;

// The list owns a new bitmap assigned from the argument. The return value is the new image's
// index.
int TImageList::Add(const TBitmap& image) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(&image);
    FImages.push_back(std::move(copy));
    return Count() - 1;
}

// An index outside 0..Count()-1 raises EListError naming the index.
const TBitmap& TImageList::Image(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
    return *FImages[static_cast<size_t>(index)];
}

// Bitmap is a binary value: a 4-byte image count followed by each bitmap's own data. It is written
// only when the list is non-empty.
void TImageList::DefineProperties(TFiler& filer) {
    filer.DefineProperty(
        "Bitmap",
        [this](const TValue& v) {
            if (v.Kind != TValue::vaBinary) throw EReadError("Invalid property value: binary data expected");
            TMemoryStream s(v.Str);
            int32_t count = 0;
            // A short read or a negative count is rejected before any image is read.
            if (s.Read(&count, 4) != 4 || count < 0) throw EReadError("Invalid image list data");
            std::vector<std::unique_ptr<TBitmap>> images;
            for (int32_t i = 0; i < count; ++i) {
                auto bmp = std::make_unique<TBitmap>();
                try {
                    bmp->ReadData(s);
                } catch (const Exception& e) {
                    // A bitmap read failure is rewrapped as EReadError, keeping its message.
                    throw EReadError("Invalid image list data: " + e.Message());
                }
                images.push_back(std::move(bmp));
            }
            // Images are parsed into a local vector first, so a failure part way through leaves
            // the existing images untouched.
            FImages = std::move(images);
        },
        [this] {
            TMemoryStream s;
            const int32_t count = Count();
            s.Write(&count, 4);
            for (const auto& img : FImages) img->WriteData(s);
            TValue v;
            v.Kind = TValue::vaBinary;
            v.Str = s.Data();
            return v;
        },
        !FImages.empty());
}

// ---- TTabControl --------------------------------------------------------------------------------

KV_REGISTER_CLASS(TTabControl, TWinControl) {
    PublishWinControl(b, true);
    b.Object<TStringList>("Tabs", &TTabControl::Tabs);
    // A TabIndex of -1 means no tab is selected.
    b.Integer("TabIndex", &TTabControl::TabIndex, &TTabControl::SetTabIndex, -1);
    b.Event("OnChange", &TTabControl::OnChange);
    b.Event("OnChanging", &TTabControl::OnChanging);
}

TTabControl::TTabControl(TComponent* owner) : TWinControl(owner) { FTabStop = true; }

// Returns false for an out-of-range index, for a disabled control, or when OnChanging clears
// allow. Selecting the current tab returns true without any event. On a change it sets the index,
// fires OnChange, then tells the parent form with PageChanged.
bool TTabControl::SelectTab(int32_t index) {
    if (index < 0 || index >= FTabs.Count() || !EffectivelyEnabled()) return false;
    if (index == TabIndex()) return true;
    bool allow = true;
    OnChanging(this, allow);
    if (!allow) return false;
    FTabIndex = index;
    OnChange(this);
    if (TCustomForm* form = ParentForm()) form->PageChanged();
    return true;
}

TRect TTabControl::ClientRect() const {
    // With tabs, the tab row is the font's pixel height plus 11. The std::max calls keep right not
    // less than left and bottom not less than top. For example, a 13-pixel font gives a client top
    // of 28; in a control 20 high the bottom is also 28, so the rect is empty.
    const int32_t tabRow = FTabs.Count() > 0 ? GetFont().PixelHeight() + 11 : 0;
    return Rect(4, tabRow + 4, std::max(4, Width() - 4), std::max(tabRow + 4, Height() - 4));
}

// ---- TTreeView ----------------------------------------------------------------------------------

TTreeNode* TTreeNode::AddChild(const std::string& text) {
    // The child is owned by this node's FChildren. Its pointer stays valid while the node lives,
    // because the vector moves only the unique_ptrs.
    FChildren.push_back(std::make_unique<TTreeNode>(this, text));
    return FChildren.back().get();
}

// Counts ancestors, so a root node is level 0.
int TTreeNode::Level() const {
    int level = 0;
    for (const TTreeNode* p = FParent; p; p = p->FParent) ++level;
    return level;
}

// Joins the texts from the root down; for example, A > B > C with "\\" gives "A\B\C".
std::string TTreeNode::Path(const std::string& separator) const {
    return FParent ? FParent->Path(separator) + separator + Text : Text;
}

KV_REGISTER_CLASS(TTreeView, TWinControl) {
    PublishWinControl(b, true, clWindow);
    b.Boolean("HideSelection", &TTreeView::HideSelection, &TTreeView::SetHideSelection, true);
    b.Reference<TImageList>("Images", &TTreeView::Images, &TTreeView::SetImages);
    b.Integer("Indent", &TTreeView::Indent, &TTreeView::SetIndent, 19);
    b.Boolean("ReadOnly", &TTreeView::ReadOnly, &TTreeView::SetReadOnly, false);
    b.Boolean("ShowButtons", &TTreeView::ShowButtons, &TTreeView::SetShowButtons, true);
    b.Boolean("ShowLines", &TTreeView::ShowLines, &TTreeView::SetShowLines, true);
    b.Boolean("ShowRoot", &TTreeView::ShowRoot, &TTreeView::SetShowRoot, true);
    b.Reference<TImageList>("StateImages", &TTreeView::StateImages, &TTreeView::SetStateImages);
    b.Event("OnChange", &TTreeView::OnChange);
}

TTreeView::TTreeView(TComponent* owner) : TWinControl(owner) {
    FTabStop = true;
    FColor = clWindow;
}

TTreeView::~TTreeView() = default;

TTreeNode* TTreeView::Add(const std::string& text) {
    FRoots.push_back(std::make_unique<TTreeNode>(nullptr, text));
    return FRoots.back().get();
}

// Clears the selection and scroll position before destroying the nodes, so FSelected never
// dangles. No OnChange is fired.
void TTreeView::Clear() {
    FSelected = nullptr;
    FTopRow = 0;
    FRoots.clear();
}

// Pre-order depth-first walk that includes children of collapsed nodes. The Nodes writer depends
// on this order.
std::vector<TTreeNode*> TTreeView::AllNodes() const {
    std::vector<TTreeNode*> out;
    std::function<void(TTreeNode*)> walk = [&](TTreeNode* n) {
        out.push_back(n);
        for (auto& c : n->FChildren) walk(c.get());
    };
    for (auto& r : FRoots) walk(r.get());
    return out;
}

// Returns the first node in pre-order whose text matches by SameText, or nullptr.
TTreeNode* TTreeView::FindNode(const std::string& text) const {
    for (TTreeNode* n : AllNodes())
        if (SameText(n->Text, text)) return n;
    return nullptr;
}

// Expands every ancestor so the new selection is a visible row. Passing nullptr clears the
// selection. OnChange is held back while the control is loading.
void TTreeView::SetSelected(TTreeNode* node) {
    if (node == FSelected) return;
    for (TTreeNode* p = node ? node->Parent() : nullptr; p; p = p->Parent()) p->Expanded = true;
    FSelected = node;
    if (!InState(csLoading)) OnChange(this, node);
}

// A null node or an unchanged state fires no OnCheck.
void TTreeView::SetChecked(TTreeNode* node, bool checked) {
    if (!node || node->Checked == checked) return;
    node->Checked = checked;
    OnCheck(this, node);
}

void TTreeView::SetExpanded(TTreeNode* node, bool expanded) {
    if (!node || node->Expanded == expanded) return;
    node->Expanded = expanded;
    // Re-applies the current top row so it is clamped to the new row count; after a collapse near
    // the end, it could otherwise point past the last page.
    SetTopRow(FTopRow);
    OnExpanded(this, node);
}

// Roots are always rows. A node's children appear only while the node is expanded.
std::vector<TTreeNode*> TTreeView::VisibleNodes() const {
    std::vector<TTreeNode*> rows;
    std::function<void(TTreeNode*)> add = [&](TTreeNode* n) {
        rows.push_back(n);
        if (n->Expanded)
            for (auto& c : n->FChildren) add(c.get());
    };
    for (auto& r : FRoots) add(r.get());
    return rows;
}

// At least 1, so the scrolling arithmetic always has a page to work with.
int32_t TTreeView::PageRows() const {
    const int32_t h = Height() - 2 * BorderInset - (FHorzScrollBar ? ScrollBarHeight : 0);
    return std::max<int32_t>(1, h / RowHeight());
}

void TTreeView::SetTopRow(int32_t row) {
    const int32_t rows = static_cast<int32_t>(VisibleNodes().size());
    // Clamps to 0..rows-PageRows, with the lower bound applied last so a tree shorter than a page
    // stays at 0. For example, 30 rows and a 10-row page make 20 the highest top, so SetTopRow(25)
    // gives 20. OnScroll fires only when the value changes.
    row = std::max<int32_t>(0, std::min(row, rows - PageRows()));
    if (row == FTopRow) return;
    FTopRow = row;
    OnScroll(this);
}

// Does nothing when the node is hidden under a collapsed ancestor. A row above the view becomes
// the top row; a row below it becomes the last row. For example, top 0, a 10-row page and index 14
// give top 5.
void TTreeView::MakeVisible(const TTreeNode* node) {
    const std::vector<TTreeNode*> rows = VisibleNodes();
    const auto it = std::find(rows.begin(), rows.end(), node);
    if (it == rows.end()) return;
    const int32_t index = static_cast<int32_t>(it - rows.begin());
    if (index < FTopRow) SetTopRow(index);
    else if (index >= FTopRow + PageRows()) SetTopRow(index - PageRows() + 1);
}

// Returns false only when the node is not a visible row; a row scrolled out of view gets a top
// outside the client area. With ShowRoot the indent counts one extra level; for example, level 2
// with Indent 19 starts 57 pixels past the inset.
bool TTreeView::NodeRect(const TTreeNode* node, TRect& rect) const {
    const std::vector<TTreeNode*> rows = VisibleNodes();
    const auto it = std::find(rows.begin(), rows.end(), node);
    if (it == rows.end()) return false;
    const int32_t index = static_cast<int32_t>(it - rows.begin());
    const int32_t top = BorderInset + (index - FTopRow) * RowHeight();
    const int32_t left = BorderInset + (node->Level() + (FShowRoot ? 1 : 0)) * FIndent;
    rect = Rect(left, top, std::max(left, Width() - BorderInset), top + RowHeight());
    return true;
}

// Drops references to image lists being removed.
void TTreeView::Notification(TComponent* c, TOperation op) {
    inherited::Notification(c, op);
    if (op != opRemove) return;
    if (c == FImages) FImages = nullptr;
    if (c == FStateImages) FStateImages = nullptr;
}

// Each node streams as one line: its text prefixed by one tab per level. It is written only when
// there are roots.
void TTreeView::DefineProperties(TFiler& filer) {
    filer.DefineProperty(
        "Nodes",
        [this](const TValue& v) {
            std::vector<std::string> lines = StringListOf(v);
            Clear();
            std::vector<TTreeNode*> path;
            for (const std::string& line : lines) {
                // The number of leading tabs is the depth; a line of only tabs is a node with
                // empty text at that depth.
                size_t depth = line.find_first_not_of('\t');
                if (depth == std::string::npos) depth = line.size();
                // path holds the latest node at each level, so a line may go at most one level
                // deeper than the previous one. For example, "A", "\tB", "\t\tC", "\tD" makes D a
                // child of A, while a first line starting with a tab is rejected.
                if (depth > path.size()) throw EReadError("Invalid tree node level: " + line.substr(depth));
                path.resize(depth);
                TTreeNode* n = depth == 0 ? Add(line.substr(depth)) : path.back()->AddChild(line.substr(depth));
                path.push_back(n);
            }
        },
        [this] {
            std::vector<std::string> lines;
            for (TTreeNode* n : AllNodes()) lines.push_back(std::string(static_cast<size_t>(n->Level()), '\t') + n->Text);
            return StringListValue(lines);
        },
        !FRoots.empty());
}

// ---- TListView ----------------------------------------------------------------------------------

const TEnumInfo ViewStyleInfo{"TViewStyle", {"vsIcon", "vsSmallIcon", "vsList", "vsReport"}};

KV_REGISTER_CLASS(TListColumn, TCollectionItem) {
    b.Enum<TAlignment>("Alignment", AlignmentInfo, &TListColumn::Alignment, &TListColumn::SetAlignment,
                       taLeftJustify);
    b.String("Caption", &TListColumn::Caption, &TListColumn::SetCaption);
    b.Integer("Width", &TListColumn::Width, &TListColumn::SetWidth, 50);
}

KV_REGISTER_CLASS(TListView, TWinControl) {
    PublishWinControl(b, true, clWindow);
    b.Boolean("Checkboxes", &TListView::Checkboxes, &TListView::SetCheckboxes, false);
    b.Object<TCollection>("Columns", &TListView::Columns);
    b.Boolean("HideSelection", &TListView::HideSelection, &TListView::SetHideSelection, true);
    b.Boolean("ReadOnly", &TListView::ReadOnly, &TListView::SetReadOnly, false);
    b.Boolean("RowSelect", &TListView::RowSelect, &TListView::SetRowSelect, false);
    b.Boolean("ShowColumnHeaders", &TListView::ShowColumnHeaders, &TListView::SetShowColumnHeaders, true);
    b.Reference<TImageList>("SmallImages", &TListView::SmallImages, &TListView::SetSmallImages);
    b.Reference<TImageList>("StateImages", &TListView::StateImages, &TListView::SetStateImages);
    b.Enum<TViewStyle>("ViewStyle", ViewStyleInfo, &TListView::ViewStyle, &TListView::SetViewStyle, vsIcon);
    b.Event("OnChange", &TListView::OnChange);
}

// The Columns collection creates TListColumn items and is owned by this view.
TListView::TListView(TComponent* owner) : TWinControl(owner), FColumns(TListColumn::StaticClass(), this) {
    FTabStop = true;
    FColor = clWindow;
}

TListItem* TListView::Add() {
    FItems.push_back(std::make_unique<TListItem>());
    return FItems.back().get();
}

// Resets the selection before destroying the items so it never dangles.
void TListView::Clear() {
    FSelected = nullptr;
    FItems.clear();
}

// Returns the first item whose caption matches by SameText, or nullptr.
TListItem* TListView::FindCaption(const std::string& caption) const {
    for (const auto& item : FItems)
        if (SameText(item->Caption, caption)) return item.get();
    return nullptr;
}

// Matches by pointer identity and returns -1 for an item not in this view.
int TListView::IndexOf(const TListItem* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
}

// Unlike the tree view, there are no parents to expand. OnChange is held back while the control is
// loading.
void TListView::SetSelected(TListItem* item) {
    if (item == FSelected) return;
    FSelected = item;
    if (!InState(csLoading)) OnChange(this, item);
}

void TListView::SetChecked(TListItem* item, bool checked) {
    if (!item || item->Checked == checked) return;
    item->Checked = checked;
    OnCheck(this, item);
}

void TListView::Notification(TComponent* c, TOperation op) {
    inherited::Notification(c, op);
    if (op != opRemove) return;
    if (c == FSmallImages) FSmallImages = nullptr;
    if (c == FStateImages) FStateImages = nullptr;
}

// Each item streams as its caption followed by its sub-items, joined by tabs. For example,
// "readme\t12 KB\tText" reads back as caption "readme" with sub-items "12 KB" and "Text".
void TListView::DefineProperties(TFiler& filer) {
    filer.DefineProperty(
        "ItemTexts",
        [this](const TValue& v) {
            std::vector<std::string> lines = StringListOf(v);
            Clear();
            for (const std::string& line : lines) {
                std::vector<std::string> parts = SplitTabs(line);
                TListItem* item = Add();
                item->Caption = parts[0];
                item->SubItems.assign(parts.begin() + 1, parts.end());
            }
        },
        [this] {
            std::vector<std::string> lines;
            for (const auto& item : FItems) {
                std::string line = item->Caption;
                for (const std::string& sub : item->SubItems) line += "\t" + sub;
                lines.push_back(line);
            }
            return StringListValue(lines);
        },
        !FItems.empty());
}

// ---- TProgressBar --------------------------------------------------------------------------------

KV_REGISTER_CLASS(TProgressBar, TWinControl) {
    PublishWinControl(b, false);
    b.Integer("Max", &TProgressBar::Max, &TProgressBar::SetMax, 100);
    b.Integer("Min", &TProgressBar::Min, &TProgressBar::SetMin, 0);
    b.Integer("Position", &TProgressBar::Position, &TProgressBar::SetPosition, 0);
    b.Boolean("Smooth", &TProgressBar::Smooth, &TProgressBar::SetSmooth, false);
    b.Integer("Step", &TProgressBar::Step, &TProgressBar::SetStep, 10);
}

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {}

// While loading, the value is stored raw because Min and Max may not have been read yet. Otherwise
// it is clamped between Min and Max in whichever order they stand; for example, with Min 0 and Max
// 100, 150 becomes 100.
void TProgressBar::SetPosition(int32_t v) {
    if (InState(csLoading)) FPosition = v;
    else FPosition = std::clamp(v, std::min(FMin, FMax), std::max(FMin, FMax));
}

int TProgressBar::Percent() const {
    // An empty or inverted range gives 0. It also guarantees Min <= Max, which the std::clamp
    // below requires.
    if (FMax <= FMin) return 0;
    const int64_t p = std::clamp(FPosition, FMin, FMax);
    // Clamping covers a raw value kept from loading, and the 64-bit arithmetic keeps a wide range
    // from overflowing. For example, Min 10, Max 60 and Position 35 give 25*100/50 = 50.
    return static_cast<int>((p - FMin) * 100 / (int64_t{FMax} - FMin));
}

}  // namespace kv
