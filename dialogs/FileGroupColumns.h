// The group tree of the component page and the two columns beside it: a check box
// that includes or excludes the group of each visible row, and a label with the bytes
// the group will install. The columns follow the tree's rows as it scrolls and opens.
#pragma once

#include <vector>

#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/StdCtrls.h"

namespace kv {

class TFileContainer;
class TFileGroupSelectForm;

// Each node's Data is the TFileContainer it shows.
class TGroupTreeView : public TTreeView {
    KV_CLASS(TGroupTreeView, TTreeView)
public:
    explicit TGroupTreeView(TComponent* owner);
    static TFileContainer* GroupOf(const TTreeNode* node) {
        return node ? static_cast<TFileContainer*>(node->Data) : nullptr;
    }
};

class TIncludeCheckBox : public TCheckBox {
    KV_CLASS(TIncludeCheckBox, TCheckBox)
public:
    explicit TIncludeCheckBox(TComponent* owner);
    TFileContainer* Group = nullptr;
    TFileGroupSelectForm* Page = nullptr;
    bool OwnChange = false;  // set while the page itself sets Checked
};

class TSizeLabel : public TLabel {
    KV_CLASS(TSizeLabel, TLabel)
public:
    explicit TSizeLabel(TComponent* owner);
    TFileContainer* Group = nullptr;
};

// Controls on one column panel, one per visible row of the tree, made as needed and
// hidden when there are fewer rows.
class TColumnControlList {
public:
    TColumnControlList(TGroupTreeView& tree, TPanel& column, TControl& divider)
        : FTree(tree), FColumn(column), FDivider(divider) {}
    virtual ~TColumnControlList() = default;
    TColumnControlList(const TColumnControlList&) = delete;
    TColumnControlList& operator=(const TColumnControlList&) = delete;
    // Places a control beside every row that can be seen and fills it.
    void Refresh();
    int Count() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(static_cast<size_t>(index)); }

protected:
    virtual TControl* MakeControl(TPanel& column) = 0;
    virtual int32_t ControlLeft() const = 0;
    virtual void Fill(TControl& control, TFileContainer* group) = 0;

private:
    TGroupTreeView& FTree;
    TPanel& FColumn;
    TControl& FDivider;
    std::vector<TControl*> FControls;  // owned by the column panel's owner
};

class TIncludeList : public TColumnControlList {
public:
    TIncludeList(TGroupTreeView& tree, TPanel& column, TControl& divider, TFileGroupSelectForm& page)
        : TColumnControlList(tree, column, divider), FPage(page) {}

protected:
    TControl* MakeControl(TPanel& column) override;
    int32_t ControlLeft() const override { return 3; }
    void Fill(TControl& control, TFileContainer* group) override;

private:
    TFileGroupSelectForm& FPage;
};

class TSizeList : public TColumnControlList {
public:
    using TColumnControlList::TColumnControlList;

protected:
    TControl* MakeControl(TPanel& column) override;
    int32_t ControlLeft() const override { return 1; }
    void Fill(TControl& control, TFileContainer* group) override;
};

}  // namespace kv
