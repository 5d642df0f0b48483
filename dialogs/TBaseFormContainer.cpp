/*
 * Hosts the current dialog manager's wizard pages in one dialog window and moves between them.
 * LoadPages creates the pages and sorts them by Order. ShowPage finds the nearest page that does
 * not skip, sets it as the hidden tab control's index and brings it to the front; NextPage,
 * PreviousPage, FormShow and the tab handlers all move through it. The window refuses to close
 * until NextPage runs out of pages or the modal result is mrAbort, and Notification drops pages
 * that are removed.
 */
#include "dialogs/TBaseFormContainer.h"

#include <cmath>

#include "dialogs/TBaseInstallForms.h"
#include "dialogs/cmp_TCustomBaseInstallDlg.h"
#include "platform/System.h"

namespace kv {

TPoint PlaceOnScreenAt(TKelvaneDialogPosition position, int32_t leftOffset, int32_t topOffset, int32_t width,
                       int32_t height) {
    const int32_t sw = Screen->Width(), sh = Screen->Height();
    // Halves go to the even neighbour, as the default rounding mode does.
    const auto centerX = static_cast<int32_t>(std::nearbyint(sw / 2.0 - width / 2.0));
    const auto centerY = static_cast<int32_t>(std::nearbyint(sh / 2.0 - height / 2.0));
    TPoint at{0, 0};
    // The remainder by 3 picks the column: 0 is LeftOffset from the left edge, 1 is centred and
    // moved by LeftOffset, and 2 is LeftOffset in from the right edge. Position 5 gives remainder
    // 2 and quotient 1, the bottom right.
    switch (position % 3) {
    case 1: at.X = centerX + leftOffset; break;
    case 0: at.X = leftOffset; break;
    default: at.X = sw - width - leftOffset; break;
    }
    // The quotient picks the row: 0 is centred, 2 is TopOffset from the top, and any other value,
    // 1 included, is at the bottom, less the caption height.
    switch (position / 3) {
    case 0: at.Y = centerY + topOffset; break;
    case 2: at.Y = topOffset; break;
    default: at.Y = sh - GetSystemMetrics(SM_CYCAPTION) - height - topOffset; break;
    }
    return at;
}

KV_REGISTER_CLASS(TBaseFormContainer, TForm) {}

TBaseFormContainer::TBaseFormContainer(TComponent* owner) : TForm(owner) {
    SetName("BaseFormContainer");
    SetBorderStyle(bsDialog);
    SetBorderIcons(0);
    SetCaption("BaseFormContainer");
    SetClientWidth(487);
    SetClientHeight(368);
    Font()->SetName("Arial");
    Font()->SetHeight(-11);
    Font()->SetColor(clBlack);
    FTabs = new TTabControl(this);
    FTabs->SetName("Tabs");
    FTabs->SetParent(this);
    FTabs->SetAlign(alTop);
    FTabs->SetHeight(0);
    FTabs->SetVisible(false);
    FTabs->OnChange = [this](TObject* s) { TabsChange(s); };
    FTabs->OnChanging = [this](TObject* s, bool& allow) { TabsChanging(s, allow); };
    FDisplayPanel = new TPanel(this);
    FDisplayPanel->SetName("DisplayPanel");
    FDisplayPanel->SetParent(this);
    FDisplayPanel->SetAlign(alClient);
    FDisplayPanel->SetCaption("");
    OnShow = [this](TObject* s) { FormShow(s); };
    OnResize = [this](TObject* s) { FormResize(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    // The constructor runs the create handler itself, after all the child controls exist.
    FormCreate(this);
}

TBaseFormContainer::~TBaseFormContainer() = default;

void TBaseFormContainer::FormCreate(TObject*) {
    Font()->SetCharset(ANSI_CHARSET);
    // FSizing keeps FormResize from laying out the pages again during this SetBounds.
    FSizing = true;
    SetBounds(Left(), Top(), 478, 395);
    FSizing = false;
    FFinished = false;
}

TBaseInstallForm* TBaseFormContainer::CurrentPage() const {
    const int32_t i = CurrentIndex();
    return i >= 0 && i < FPages.Count() ? FPages[i] : nullptr;
}

void TBaseFormContainer::PlaceOnScreen(TKelvaneDialogPosition position, int32_t leftOffset, int32_t topOffset) {
    const TPoint at = PlaceOnScreenAt(position, leftOffset, topOffset, Width(), Height());
    SetBounds(at.X, at.Y, Width(), Height());
}

int32_t TBaseFormContainer::LoadPages() {
    TDialogManager* manager = CurrentDialogManager();
    if (!manager) throw Exception(TranslateText("The current dialog manager is not defined"));
    FPages.Clear();
    for (int i = 0; i < InstallFormCount(); ++i) {
        TBIFEntry* entry = InstallFormEntry(i);
        TCustomBaseInstallDlg* dialog = entry->Dialog;
        // An entry with a dialog component is kept only if that component belongs to the current
        // manager and should show. An entry without one must be created first, so that its page's
        // DM can be asked.
        if (dialog && (dialog->DialogManager() != manager || !dialog->ShouldShow())) continue;
        auto* page = static_cast<TBaseInstallForm*>(entry->CreateForm(this));
        if (!dialog && page->DM() != manager) {
            delete page;  // it leaves the container's components as it goes
            continue;
        }
        // A linked page takes its container and Order from its dialog component, and the component
        // gets the page as its Form.
        page->SetDC(dialog);
        if (dialog) {
            page->Container = dialog->Container();
            page->SetOrder(dialog->Order);
            dialog->Form = page;
            dialog->AssignDialogProperties();
        }
        FTabs->Tabs()->Add(page->Name());
        page->SetBounds(FDisplayPanel->Left(), FDisplayPanel->Top(), FDisplayPanel->Width(), FDisplayPanel->Height());
        page->ApplyLanguage();
        FPages.Add(page);
    }
    SortPages();
    return FPages.Count();
}

// Exchange sort, ascending by Order: whenever a later page has a lower Order than slot i, the two
// swap.
void TBaseFormContainer::SortPages() {
    auto& pages = FPages.Items();
    for (size_t i = 0; i < pages.size(); ++i)
        for (size_t j = i + 1; j < pages.size(); ++j)
            if (pages[j]->Order() < pages[i]->Order()) std::swap(pages[i], pages[j]);
}

bool TBaseFormContainer::ShowPage(int32_t index, bool backward) {
    // Iterative: a long run of skipped pages must not deepen the stack.
    while (index >= 0 && index < FPages.Count() && FPages[index]->SkipPage()) index += backward ? -1 : 1;
    // Returns false when the search leaves the list, and then leaves the tab index unchanged.
    if (index < 0 || index >= FPages.Count()) return false;
    TBaseInstallForm* page = FPages[index];
    FTabs->SetTabIndex(index);
    SetCaption(page->Caption());
    page->BringPageToFront();
    return true;
}

void TBaseFormContainer::NextPage() {
    const int32_t c = CurrentIndex();
    // Searches forward for a page that does not skip. If none is found, it searches back from c +
    // 1, which can land on c itself.
    if (!ShowPage(c + 1, false)) ShowPage(c + 1, true);
    // Still being on c after both searches means no later page can be shown, so the wizard is
    // finished and closes with mrOk.
    if (CurrentIndex() == c) {
        FFinished = true;
        SetModalResult(mrOk);
        Close();
    }
}

void TBaseFormContainer::PreviousPage() {
    const int32_t c = CurrentIndex();
    // Searches back first, and forward from c - 1 when every earlier page skips.
    if (!ShowPage(c - 1, true)) ShowPage(c - 1, false);
}

void TBaseFormContainer::FormShow(TObject*) {
    // From index 0 the backward search can only try page 0; if that page skips, the forward search
    // finds the first page that shows.
    if (!ShowPage(0, true)) ShowPage(0, false);
}

void TBaseFormContainer::FormResize(TObject*) {
    if (FSizing) return;
    for (TBaseInstallForm* page : FPages) {
        page->SetBounds(FDisplayPanel->Left(), FDisplayPanel->Top(), FDisplayPanel->Width(), FDisplayPanel->Height());
        page->Repaint();
    }
}

void TBaseFormContainer::FormClose(TObject*, TCloseAction& action) {
    // Closing is refused with caNone until the wizard is finished or the modal result is mrAbort.
    if (!FFinished && ModalResult() != mrAbort) action = caNone;
}

void TBaseFormContainer::TabsChanging(TObject*, bool&) {
    // The page being left is read from the tab index before it changes and is told through
    // PageLeaving.
    const int32_t i = FTabs->TabIndex();
    if (i >= 0 && i < FPages.Count()) FPages[i]->PageLeaving();
}

void TBaseFormContainer::TabsChange(TObject*) {
    const int32_t i = FTabs->TabIndex();
    if (!ShowPage(i, true)) ShowPage(i, false);
}

void TBaseFormContainer::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Only removals matter here; a page removed from the owner is dropped from FPages, so it is
    // never shown, sorted or resized again.
    if (operation != opRemove) return;
    // Compared as components: the one going may no longer be a page.
    std::erase_if(FPages.Items(), [component](TBaseInstallForm* p) { return static_cast<TComponent*>(p) == component; });
}

}  // namespace kv
