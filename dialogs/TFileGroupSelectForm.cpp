/*
 * Runs the component page. At create time it builds its group tree, include and size columns, and
 * drive-space list in code on panels from the stored form. Each time the page becomes current it
 * refills them from the driver's file container. Tree selection refreshes the columns and details;
 * include clicks and script checks write Include into a group and refresh sizes and drive space;
 * the directory edit and the folder browser write a group's destination. FLoading and FOwnUpdate
 * stop the page's own filling of the tree and the edit from being taken as user changes.
 */
#include "dialogs/TFileGroupSelectForm.h"

#include "forms/OpenFolderDialog.h"
#include "install/TInstall.h"
#include "localisation/cmp_TTranslator.h"
#include "objects/TFileContainer.h"
#include "platform/Files.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

// A missing component and one of the wrong type raise the same plain Exception, which names the
// component.
template <class T>
T& Part(const TComponent& form, const char* name) {
    auto* c = dynamic_cast<T*>(form.FindComponent(name));
    if (!c) throw Exception(std::string("The component page has no ") + name);
    return *c;
}

constexpr int32_t kDriveRowHeight = 18;

}  // namespace

KV_REGISTER_CLASS(TFileGroupSelectForm, TBaseInstallForm) {}

TFileGroupSelectForm::TFileGroupSelectForm(TComponent* owner) : TBaseInstallForm(owner) {
    // The driver is taken once, at construction; GroupContainer checks it each time the page is
    // filled.
    Container = CurrentInstall();
    RegisterHandler<TObject*>("FormCreate", [this](TObject*) { FormCreate(); });
    RegisterHandler<TObject*>("BackBtnClick", [this](TObject*) { GoBack(); });
    RegisterHandler<TObject*>("ProceedBtnClick", [this](TObject*) { GoNext(); });
    RegisterHandler<TObject*>("CancelBtnClick", [this](TObject*) { CancelSequence(); });
    RegisterHandler<TObject*>("DirectoryLabelChange", [this](TObject*) { DirectoryLabelChange(); });
    RegisterHandler<TObject*>("BrowseBtnClick", [this](TObject*) { BrowseBtnClick(); });
    // Handlers are registered first because the stored form's events are bound by name while
    // LoadPage reads it.
    LoadPage("TFILEGROUPSELECTFORM");
    SetDM(FindDialogManager(dmBeforeInstall));
    // Pages are sorted by Order, so 50 fixes where this page falls among the others.
    SetOrder(50);
}

// The views and lists go before the controls they refer to.
TFileGroupSelectForm::~TFileGroupSelectForm() { FormDestroy(); }

void TFileGroupSelectForm::FormCreate() {
    // A form made by the application runs its create handler once more.
    if (FTree) return;
    auto& image = Part<TImage>(*this, "ThemeBitmap");
    // A zero width means the stored form has no picture, so the driver's theme picture is used
    // instead.
    if (image.GetPicture().Width() == 0) AssignThemeBitmap(image.Picture());

    auto& groups = Part<TPanel>(*this, "pnlGroups");
    FTree = new TGroupTreeView(this);
    FTree->SetName("GroupTreeView");
    FTree->SetParent(&groups);
    FTree->SetAlign(alClient);
    FTree->SetHideSelection(false);
    FTree->SetReadOnly(true);
    FTree->OnClick = [this](TObject*) {
        if (FTree->Selected()) UpdateDetails();
    };
    // A new selection (a click, the arrow and page keys) may scroll the rows.
    FTree->OnChange = [this](TObject*, TTreeNode* node) {
        // While LoadTree fills the tree, selection and expansion must not refresh columns against
        // a half-built tree.
        if (FLoading) return;
        RefreshColumns();
        if (node) UpdateDetails();
    };
    FTree->OnExpanded = [this](TObject*, TTreeNode*) {
        if (FLoading) return;
        RefreshColumns();
        ShowScrollBarSpacers();
    };
    FTree->OnScroll = [this](TObject*) {
        if (!FLoading) RefreshColumns();
    };
    FTree->OnCheck = [this](TObject*, TTreeNode* node) { TreeCheck(node); };

    FIncludeList = std::make_unique<TIncludeList>(*FTree, Part<TPanel>(*this, "pnlInclude"),
                                                  Part<TPanel>(*this, "pnlIncludeDivider"), *this);
    // Both column lists hold the tree, so they must go before it; FormDestroy keeps that order.
    FSizeList = std::make_unique<TSizeList>(*FTree, Part<TPanel>(*this, "pnlSize"), Part<TPanel>(*this, "pnlSizeDivider"));

    FDriveImages = new TImageList(this);
    FDriveImages->SetName("ilDriveSpace");
    AddDriveSpaceImages(*FDriveImages);
    FDriveList = new TDriveSpaceListView(this);
    FDriveList->SetName("DriveSpaceListView");
    FDriveList->SetParent(&Part<TPanel>(*this, "pnlDriveSpace"));
    FDriveList->SetAlign(alClient);
    FDriveList->SetViewStyle(vsReport);
    FDriveList->SetReadOnly(true);
    FDriveList->SetSmallImages(FDriveImages);
    FDriveList->SetStateImages(FDriveImages);
    // Wide enough for a drive of some GiB written out in full.
    const std::pair<const char*, int32_t> columns[] = {{"", 50}, {"Space Required:", 134}, {"Space Available:", 134}};
    for (const auto& [caption, width] : columns) {
        auto* column = static_cast<TListColumn*>(FDriveList->Columns()->Add());
        column->SetCaption(caption);
        column->SetWidth(width);
    }
}

void TFileGroupSelectForm::FormDestroy() {
    // The pointers are cleared so the accessors return nullptr once the page is torn down.
    FIncludeList.reset();
    FSizeList.reset();
    delete FTree;
    FTree = nullptr;
    delete FDriveList;
    FDriveList = nullptr;
}

bool TFileGroupSelectForm::SkipPage() const {
    TCustomInstall* driver = CurrentInstall();
    // With no driver the page is skipped.
    return !driver || (driver->CurrentInstallType != itAlways && driver->CurrentInstallType != itCustom);
}

void TFileGroupSelectForm::UpdatePage() {
    inherited::UpdatePage();
    // Back is hidden when every earlier page skips itself.
    Part<TControl>(*this, "BackBtn").SetVisible(!IsFirstPage());
    // The tree is loaded first because the columns, drive list and details all read it.
    LoadTree();
    RefreshColumns();
    RefreshDriveList();
    UpdateDetails();
    auto& next = Part<TWinControl>(*this, "ProceedBtn");
    // The Showing check keeps a hidden Proceed button from becoming the active control.
    if (next.Showing()) SetActiveControl(&next);
}

TFileContainer* TFileGroupSelectForm::GroupContainer(const std::string& controlName) const {
    // The control name only feeds the error message; the two failures, no container and wrong
    // class, have different messages.
    if (!Container) throw IEFileGroupSelectForm("Cannot show the install file groups dialog for blank container property");
    auto* container = dynamic_cast<TFileContainer*>(Container);
    if (!container) throw IEFileGroupSelectForm("Container is not a TFileContainer for %s", {controlName});
    return container;
}

TFileContainer* TFileGroupSelectForm::SelectedGroup() const {
    // Before FormCreate there is no tree, and this yields nullptr, so callers skip their work.
    return FTree ? TGroupTreeView::GroupOf(FTree->Selected()) : nullptr;
}

void TFileGroupSelectForm::LoadTree() {
    TFileContainer* container = GroupContainer(FTree->Name());
    FLoading = true;
    try {
        FTree->Clear();
        // Groups are added depth-first. For example, root groups A (holding A1) and B give rows
        // root, A, A1, B; each node's Data is its group.
        std::function<void(TTreeNode*, TFileContainer*)> add = [&](TTreeNode* parent, TFileContainer* group) {
            for (int i = 0; i < group->FileContainerCount(); ++i) {
                TFileContainer* sub = group->FileContainers(i);
                TTreeNode* node = parent->AddChild(TranslateText(sub->GroupName));
                node->Data = sub;
                add(node, sub);
            }
        };
        TTreeNode* root = FTree->Add(TranslateText(container->GroupName));
        root->Data = container;
        add(root, container);
        FTree->SetSelected(root);
        root->Expanded = true;
        FTree->SetHorzScrollBar(true);
        ShowScrollBarSpacers();
    } catch (...) {
        FLoading = false;
        throw;
    }
    FLoading = false;
    // Item 0 is the root, selected again now that FLoading is clear.
    FTree->SetSelected(FTree->Item(0));
}

void TFileGroupSelectForm::ShowScrollBarSpacers() {
    // The spacers are only ever shown here, never hidden again.
    if (!FTree->HorzScrollBar()) return;
    for (const char* name : {"pnlIncludeSpacer", "pnlSizeSpacer"}) {
        auto& spacer = Part<TPanel>(*this, name);
        spacer.SetHeight(TTreeView::ScrollBarHeight);
        spacer.SetVisible(true);
    }
}

void TFileGroupSelectForm::RefreshColumns() {
    // The tree's own boxes (which scripts use) follow the groups as well.
    for (TTreeNode* node : FTree->AllNodes())
        if (TFileContainer* group = TGroupTreeView::GroupOf(node)) node->Checked = group->IsSelected();
    // The tree's boxes are synced first, then both column lists repaint from the groups.
    FIncludeList->Refresh();
    FSizeList->Refresh();
}

void TFileGroupSelectForm::RefreshDriveList() {
    TFileContainer* container = GroupContainer(FDriveList->Name());
    FDriveList->Fill(CollectDriveSpace(*container));
    const int32_t rows = FDriveList->Count();
    // Height grows with rows and is capped: 0 rows give 25, 1 gives 43, 2 give 61, and any more
    // stay at 61.
    Part<TPanel>(*this, "pnlDriveSpace").SetHeight(rows > 2 ? 61 : 25 + kDriveRowHeight * rows);
}

void TFileGroupSelectForm::UpdateDetails() {
    TFileContainer* group = SelectedGroup();
    if (!group) return;
    // While set, DirectoryLabelChange ignores the edit's change, so filling it does not overwrite
    // the group's destination. It is reset on a throw as well.
    FOwnUpdate = true;
    try {
        Part<TEdit>(*this, "DirectoryLabel").SetText(AnsiLowerCase(group->GetDestDir()));
        Part<TControl>(*this, "BrowseBtn").SetEnabled(group->AllowChangeDir);
        const bool lines = group->Description()->Count() > 0;
        // With no description lines, the memo, its panel and its label are all hidden.
        for (const char* name : {"pnlDescriptionMemo", "DescriptionMemo", "GroupDescLabel"})
            Part<TControl>(*this, name).SetVisible(lines);
        if (lines) {
            auto& memo = Part<TMemo>(*this, "DescriptionMemo");
            if (TTranslator* translator = ProcessTranslator()) {
                TStringList translated;
                // The description is translated from English when a translator exists, and shown
                // as stored when there is none.
                translator->TranslateMemo(klEnglish, *group->Description(), translated);
                memo.Lines()->Assign(&translated);
            } else {
                memo.Lines()->Assign(group->Description());
            }
        }
        // Pending messages run while FOwnUpdate is still set, so any edit change they deliver is
        // also ignored.
        Application->ProcessMessages();
    } catch (...) {
        FOwnUpdate = false;
        throw;
    }
    FOwnUpdate = false;
}

void TFileGroupSelectForm::IncludeClicked(TIncludeCheckBox& box) {
    // Only the boxes of nodes for this group are synced. The include list is not refreshed here;
    // the size column, details and drive space are.
    box.Group->Include = box.Checked();
    for (TTreeNode* node : FTree->AllNodes())
        if (TGroupTreeView::GroupOf(node) == box.Group) node->Checked = box.Group->IsSelected();
    FSizeList->Refresh();
    UpdateDetails();
    RefreshDriveList();
}

void TFileGroupSelectForm::TreeCheck(TTreeNode* node) {
    // A script checks or clears a group by its name: as a click on the row's box.
    TFileContainer* group = TGroupTreeView::GroupOf(node);
    if (!group) return;
    // When the group allows no choice, Include is left alone. RefreshColumns then sets
    // node->Checked back to IsSelected, so the box reverts.
    if (group->AllowChoice) group->Include = node->Checked;
    RefreshColumns();
    UpdateDetails();
    RefreshDriveList();
}

void TFileGroupSelectForm::DirectoryLabelChange() {
    TFileContainer* group = SelectedGroup();
    // A change made by UpdateDetails, or one with no selected group, is ignored.
    if (FOwnUpdate || !group) return;
    // As in BrowseBtnClick, the destination type is cleared before the typed path is stored, in
    // lower case.
    group->SetDestDirType(nullptr);
    group->SetDestDir(AnsiLowerCase(Part<TEdit>(*this, "DirectoryLabel").Text()));
    RefreshDriveList();
}

void TFileGroupSelectForm::BrowseBtnClick() {
    TFileContainer* group = SelectedGroup();
    if (!group) return;
    TOpenFolderDialog dialog(nullptr);
    const std::string start = group->GetDestDir();
    // A blank start counts as not existing, so the creation step below is tried for it too.
    const bool existed = !IsBlank(start) && DirectoryExists(start);
    // The browser opens at an existing folder only; a missing start is made for it and
    // removed again afterwards when it is still empty.
    if (!existed && !ForceDirectories(start)) throw EInOutError("Unable to create directory");
    try {
        dialog.Directory = start;
        if (dialog.Execute()) {
            std::string chosen;
            // The chosen folder is stored without its trailing backslash.
            RemoveBackslash(dialog.Directory, chosen);
            group->SetDestDirType(nullptr);
            group->SetDestDir(chosen);
        }
    } catch (...) {
        // The cleanup runs on both the failing and the normal path, before the details and drive
        // space are refreshed.
        if (!existed) RemoveDirectoryA(start.c_str());
        throw;
    }
    if (!existed) RemoveDirectoryA(start.c_str());
    UpdateDetails();
    RefreshDriveList();
}

}  // namespace kv
