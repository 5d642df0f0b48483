/*
 * Keeps one control per visible tree row in each column beside the group tree. Refresh, shared by
 * both lists, places and reuses the controls row by row and calls the list's own Fill.
 * TIncludeList fills check boxes that pass clicks to the page, and TSizeList fills labels with
 * each group's total bytes.
 */
#include "dialogs/FileGroupColumns.h"

#include "dialogs/DriveSpaceList.h"
#include "dialogs/TFileGroupSelectForm.h"
#include "objects/TFileContainer.h"

namespace kv {

KV_REGISTER_CLASS(TGroupTreeView, TTreeView) {}
KV_REGISTER_CLASS(TIncludeCheckBox, TCheckBox) {}
KV_REGISTER_CLASS(TSizeLabel, TLabel) {}

TGroupTreeView::TGroupTreeView(TComponent* owner) : TTreeView(owner) {}

TIncludeCheckBox::TIncludeCheckBox(TComponent* owner) : TCheckBox(owner) {
    // Clicks raised while Fill sets Checked are ignored through OwnChange, so only the user's
    // clicks reach the page.
    OnClick = [this](TObject*) {
        if (Group && !OwnChange && Page) Page->IncludeClicked(*this);
    };
}

TSizeLabel::TSizeLabel(TComponent* owner) : TLabel(owner) {
    SetAutoSize(false);
    SetAlignment(taRightJustify);
    SetTransparent(true);
}

void TColumnControlList::Refresh() {
    size_t used = 0;
    for (TTreeNode* node : FTree.VisibleNodes()) {
        TRect row;
        // Rows scrolled above the top are skipped. The first row starting below the tree's height
        // ends the walk, since later rows lie lower still.
        if (!FTree.NodeRect(node, row) || row.Top < 0) continue;
        if (row.Top > FTree.Height()) break;
        // Controls are reused in row order, and a new one is made only when more rows show than
        // there are controls.
        if (used == FControls.size()) FControls.push_back(MakeControl(FColumn));
        TControl& c = *FControls[used++];
        c.SetVisible(true);
        c.SetCaption("");
        // The width leaves room for the divider and a 3-pixel gap.
        c.SetBounds(ControlLeft(), row.Top, FColumn.Width() - FDivider.Width() - 3, row.Height());
        Fill(c, TGroupTreeView::GroupOf(node));
    }
    for (size_t i = used; i < FControls.size(); ++i) FControls[i]->SetVisible(false);
}

TControl* TIncludeList::MakeControl(TPanel& column) {
    auto* box = new TIncludeCheckBox(column.Owner());
    box->Page = &FPage;
    box->SetParent(&column);
    return box;
}

void TIncludeList::Fill(TControl& control, TFileContainer* group) {
    auto& box = static_cast<TIncludeCheckBox&>(control);
    box.Group = group;
    // OwnChange stays set only while SetChecked runs, so the click handler ignores a change the
    // page itself makes.
    box.OwnChange = true;
    box.SetChecked(group && group->IsSelected());
    box.OwnChange = false;
    box.SetEnabled(group && group->AllowChoice);
}

TControl* TSizeList::MakeControl(TPanel& column) {
    auto* label = new TSizeLabel(column.Owner());
    label->SetParent(&column);
    return label;
}

void TSizeList::Fill(TControl& control, TFileContainer* group) {
    auto& label = static_cast<TSizeLabel&>(control);
    label.Group = group;
    label.SetAlignment(taRightJustify);
    label.SetCaption(group ? FormatBytes(group->GetTotalSize(false)) : "");
}

}  // namespace kv
