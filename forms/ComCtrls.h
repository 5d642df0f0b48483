// The common controls: image lists, tab controls, tree views, list views and
// progress bars.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/Graphics.h"
#include "forms/StdCtrls.h"

namespace kv {

// Small pictures of one size, by index. Streams its images as the binary property
// "Bitmap": a 32-bit count, then each image as a 32-bit size and a BMP file.
class TImageList : public TComponent {
    KV_CLASS(TImageList, TComponent)
public:
    explicit TImageList(TComponent* owner);
    ~TImageList() override;
    int32_t Width() const { return FWidth; }
    void SetWidth(int32_t v) { FWidth = v; }
    int32_t Height() const { return FHeight; }
    void SetHeight(int32_t v) { FHeight = v; }
    int Count() const { return static_cast<int>(FImages.size()); }
    // Adds a copy; returns its index.
    int Add(const TBitmap& image);
    const TBitmap& Image(int index) const;
    void Clear() { FImages.clear(); }
    void DefineProperties(TFiler& filer) override;

private:
    int32_t FWidth = 16, FHeight = 16;
    std::vector<std::unique_ptr<TBitmap>> FImages;
};

class TTabControl : public TWinControl {
    KV_CLASS(TTabControl, TWinControl)
public:
    explicit TTabControl(TComponent* owner);
    TStringList* Tabs() { return &FTabs; }
    const TStringList& GetTabs() const { return FTabs; }
    int32_t TabIndex() const { return FTabIndex < FTabs.Count() ? FTabIndex : -1; }
    void SetTabIndex(int32_t v) { FTabIndex = v; }
    // A person clicks a tab: OnChanging may refuse, then OnChange.
    bool SelectTab(int32_t index);
    TRect ClientRect() const override;
    TNotifyEvent OnChange;
    TEvent<TObject*, bool&> OnChanging;

private:
    TStringList FTabs;
    int32_t FTabIndex = -1;
};

class TTreeNode {
public:
    TTreeNode(TTreeNode* parent, std::string text) : Text(std::move(text)), FParent(parent) {}
    std::string Text;
    int32_t ImageIndex = -1, SelectedIndex = -1, StateIndex = -1;
    bool Expanded = false;
    bool Checked = false;
    void* Data = nullptr;
    TTreeNode* Parent() const { return FParent; }
    int Count() const { return static_cast<int>(FChildren.size()); }
    TTreeNode* Item(int i) const { return FChildren.at(static_cast<size_t>(i)).get(); }
    TTreeNode* AddChild(const std::string& text);
    int Level() const;
    // The texts from the top node down, joined with Separator.
    std::string Path(const std::string& separator) const;

private:
    friend class TTreeView;
    TTreeNode* FParent;
    std::vector<std::unique_ptr<TTreeNode>> FChildren;
};

using TTreeNodeEvent = TEvent<TObject*, TTreeNode*>;

class TTreeView : public TWinControl {
    KV_CLASS(TTreeView, TWinControl)
public:
    explicit TTreeView(TComponent* owner);
    ~TTreeView() override;
    // The top-level nodes.
    int Count() const { return static_cast<int>(FRoots.size()); }
    TTreeNode* Item(int i) const { return FRoots.at(static_cast<size_t>(i)).get(); }
    TTreeNode* Add(const std::string& text);
    void Clear();
    // Every node, depth first.
    std::vector<TTreeNode*> AllNodes() const;
    // The first node with Text (case-insensitive), depth first; nullptr when none.
    TTreeNode* FindNode(const std::string& text) const;
    TTreeNode* Selected() const { return FSelected; }
    // Selects Node (expanding its parents) and raises OnChange.
    void SetSelected(TTreeNode* node);
    // A person checks or clears the node's box: OnCheck follows.
    void SetChecked(TTreeNode* node, bool checked);
    // A person opens or closes the node: OnExpanded follows.
    void SetExpanded(TTreeNode* node, bool expanded);

    // Rows: the nodes whose parents are all open, top to bottom.
    std::vector<TTreeNode*> VisibleNodes() const;
    int32_t RowHeight() const { return GetFont().PixelHeight() + 7; }
    // The rows that fit between the top edge and the horizontal scroll bar.
    int32_t PageRows() const;
    // The first row shown; scrolling raises OnScroll.
    int32_t TopRow() const { return FTopRow; }
    void SetTopRow(int32_t row);
    // Scrolls as little as needed to show Node's row.
    void MakeVisible(const TTreeNode* node);
    // The row of Node in the tree's client coordinates (negative above the shown part);
    // false for a node inside a closed parent.
    bool NodeRect(const TTreeNode* node, TRect& rect) const;
    // The horizontal scroll bar below the rows.
    bool HorzScrollBar() const { return FHorzScrollBar; }
    void SetHorzScrollBar(bool v) { FHorzScrollBar = v; }
    static constexpr int32_t ScrollBarHeight = 16;
    static constexpr int32_t BorderInset = 2;

    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* v) { SetReference(FImages, v); }
    TImageList* StateImages() const { return FStateImages; }
    void SetStateImages(TImageList* v) { SetReference(FStateImages, v); }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool v) { FHideSelection = v; }
    bool ShowLines() const { return FShowLines; }
    void SetShowLines(bool v) { FShowLines = v; }
    bool ShowRoot() const { return FShowRoot; }
    void SetShowRoot(bool v) { FShowRoot = v; }
    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool v) { FShowButtons = v; }
    int32_t Indent() const { return FIndent; }
    void SetIndent(int32_t v) { FIndent = v; }

    TTreeNodeEvent OnChange, OnCheck, OnExpanded;
    TNotifyEvent OnScroll;
    void Notification(TComponent* c, TOperation op) override;
    // The nodes stream as the string list "Nodes": each text behind one tab a level.
    void DefineProperties(TFiler& filer) override;

private:
    std::vector<std::unique_ptr<TTreeNode>> FRoots;
    TTreeNode* FSelected = nullptr;
    TImageList *FImages = nullptr, *FStateImages = nullptr;
    bool FReadOnly = false, FHideSelection = true, FShowLines = true, FShowRoot = true, FShowButtons = true;
    bool FHorzScrollBar = false;
    int32_t FIndent = 19;
    int32_t FTopRow = 0;
};

class TListColumn : public TCollectionItem {
    KV_CLASS(TListColumn, TCollectionItem)
public:
    TListColumn() = default;
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v) { FCaption = v; }
    int32_t Width() const { return FWidth; }
    void SetWidth(int32_t v) { FWidth = v; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v) { FAlignment = v; }
    std::string DisplayName() const override { return FCaption.empty() ? ClassName() : FCaption; }

private:
    std::string FCaption;
    int32_t FWidth = 50;
    TAlignment FAlignment = taLeftJustify;
};

class TListItem {
public:
    std::string Caption;
    std::vector<std::string> SubItems;
    int32_t ImageIndex = -1, StateIndex = -1;
    bool Checked = false;
    void* Data = nullptr;
};

enum TViewStyle : uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };
extern const TEnumInfo ViewStyleInfo;
using TListItemEvent = TEvent<TObject*, TListItem*>;

class TListView : public TWinControl {
    KV_CLASS(TListView, TWinControl)
public:
    explicit TListView(TComponent* owner);
    TCollection* Columns() { return &FColumns; }
    const TCollection& GetColumns() const { return FColumns; }
    TListColumn* Column(int i) const { return static_cast<TListColumn*>(FColumns.Items(i)); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TListItem* Item(int i) const { return FItems.at(static_cast<size_t>(i)).get(); }
    TListItem* Add();
    void Clear();
    TListItem* FindCaption(const std::string& caption) const;
    int IndexOf(const TListItem* item) const;
    TListItem* Selected() const { return FSelected; }
    void SetSelected(TListItem* item);
    // A person checks or clears the item's box: OnCheck follows.
    void SetChecked(TListItem* item, bool checked);

    TViewStyle ViewStyle() const { return FViewStyle; }
    void SetViewStyle(TViewStyle v) { FViewStyle = v; }
    TImageList* SmallImages() const { return FSmallImages; }
    void SetSmallImages(TImageList* v) { SetReference(FSmallImages, v); }
    TImageList* StateImages() const { return FStateImages; }
    void SetStateImages(TImageList* v) { SetReference(FStateImages, v); }
    bool Checkboxes() const { return FCheckboxes; }
    void SetCheckboxes(bool v) { FCheckboxes = v; }
    bool RowSelect() const { return FRowSelect; }
    void SetRowSelect(bool v) { FRowSelect = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool v) { FHideSelection = v; }
    bool ShowColumnHeaders() const { return FShowColumnHeaders; }
    void SetShowColumnHeaders(bool v) { FShowColumnHeaders = v; }

    TListItemEvent OnChange, OnCheck;
    void Notification(TComponent* c, TOperation op) override;
    // The items stream as the string list "ItemTexts": the caption and the sub-items
    // joined with tabs.
    void DefineProperties(TFiler& filer) override;

private:
    TCollection FColumns;
    std::vector<std::unique_ptr<TListItem>> FItems;
    TListItem* FSelected = nullptr;
    TViewStyle FViewStyle = vsIcon;
    TImageList *FSmallImages = nullptr, *FStateImages = nullptr;
    bool FCheckboxes = false, FRowSelect = false, FReadOnly = false, FHideSelection = true,
         FShowColumnHeaders = true;
};

class TProgressBar : public TWinControl {
    KV_CLASS(TProgressBar, TWinControl)
public:
    explicit TProgressBar(TComponent* owner);
    int32_t Min() const { return FMin; }
    void SetMin(int32_t v) { FMin = v; }
    int32_t Max() const { return FMax; }
    void SetMax(int32_t v) { FMax = v; }
    int32_t Position() const { return FPosition; }
    // Kept within Min and Max.
    void SetPosition(int32_t v);
    int32_t Step() const { return FStep; }
    void SetStep(int32_t v) { FStep = v; }
    bool Smooth() const { return FSmooth; }
    void SetSmooth(bool v) { FSmooth = v; }
    void StepIt() { SetPosition(FPosition + FStep); }
    void StepBy(int32_t delta) { SetPosition(FPosition + delta); }
    // Position as a percentage of the range.
    int Percent() const;

private:
    int32_t FMin = 0, FMax = 100, FPosition = 0, FStep = 10;
    bool FSmooth = false;
};

}  // namespace kv
