/*
 * Gives the dialog forms their shared behaviour: reading stored forms, finding the controls a
 * stored form must have, and turning Cancel buttons into aborts once the driver agrees. A wizard
 * page finds its container through its owner and sends navigation, abort and front-page display
 * through it; outside a container it acts on itself. Copy-progress and change-disk forms keep only
 * a dialog-manager reference and their Cancel handling.
 */
#include "dialogs/TBaseInstallForms.h"

#include "archive/TKvlnCompress.h"
#include "dialogs/TBaseFormContainer.h"
#include "dialogs/cmp_TCustomBaseInstallDlg.h"
#include "install/TInstall.h"
#include "net/TNetInstallLocation.h"
#include "objects/TFileContainer.h"
#include "resources/Resources.h"
#include "runtime/Streaming.h"

namespace kv {

namespace {

// Reads a stored form into Form. A form whose stored name its owner already holds (a
// second copy-progress form while the first is still owned by the application) gets
// the name with "_1", "_2", ... appended, as the platform names a second instance.
void ReadFormText(TCustomForm& form, const std::string& text, const std::string& fileName) {
    // Renaming happens on the parsed tree before any component is made, so the clash never reaches
    // the owner. An empty stored name skips the check.
    TObjectText tree = ParseObjectText(text, fileName);
    if (TComponent* owner = form.Owner(); owner && !tree.Name.empty()) {
        const std::string stored = tree.Name;
        // Each candidate is built from the stored name, so suffixes never pile up: with "CopyForm"
        // and "CopyForm_1" both held, the loop tries "CopyForm_1" and then takes "CopyForm_2".
        for (int i = 1; owner->FindComponent(tree.Name); ++i) tree.Name = stored + "_" + std::to_string(i);
    }
    TReadOptions options;
    options.FileName = fileName;
    ReadComponentTree(std::move(tree), options, &form);
}

}  // namespace

// The resource name is also passed on as the file name for parsing and reading.
void LoadFormResource(TCustomForm& form, const std::string& name) { ReadFormText(form, GetResource(name), name); }

// A missing control and one of the wrong class raise the same error, which names the form class,
// the control and the class that was required.
TComponent* RequiredPart(const TComponent& form, const char* name, const TClass* cls) {
    TComponent* c = form.FindComponent(name);
    if (!c || !c->InheritsFrom(cls))
        throw EComponentError(Format("The form %s has no %s of class %s", {form.ClassName(), std::string(name), cls->Name}));
    return c;
}

bool QueryDriverUserAbort() {
    TCustomInstall* driver = CurrentInstall();
    // With no current install there is nobody to ask, so the answer is yes and every Cancel path
    // aborts at once.
    return !driver || driver->QueryUserAbort();
}

// ---- TBaseInstallForm ----------------------------------------------------------------------------

KV_REGISTER_CLASS(TBaseInstallForm, TBaseKelvaneForm) {
    // DM and Order are streamed properties, so a stored form can set them; Order defaults to 0 and
    // is the key the container sorts its pages by.
    b.Reference<TDialogManager>("DM", &TBaseInstallForm::DM, &TBaseInstallForm::SetDM);
    b.Integer("Order", &TBaseInstallForm::Order, &TBaseInstallForm::SetOrder, 0);
}

TBaseInstallForm::TBaseInstallForm(TComponent* owner) : TBaseKelvaneForm(owner) {}

void TBaseInstallForm::SetDM(TDialogManager* value) { SetReference(FDM, value); }

void TBaseInstallForm::LoadPage(const std::string& resourceName) { LoadPageText(GetResource(resourceName), resourceName); }

void TBaseInstallForm::LoadPageText(const std::string& text, const std::string& fileName) {
    ReadFormText(*this, text, fileName);
    // Inside a form container the page is a borderless child window covering it; with
    // any other owner it keeps its designed window.
    if (auto* owner = dynamic_cast<TCustomForm*>(Owner())) {
        // The page starts hidden; BringPageToFront shows it when it becomes current.
        SetVisible(false);
        SetBorderIcons(0);
        SetBorderStyle(bsNone);
        SetParentFont(false);
        SetParent(owner);
        SetBounds(0, 0, owner->ClientWidth(), owner->Height());
    }
    // OnCreate runs only after the stored form is read and the page is parented, so its handlers
    // can find their controls and see the final bounds.
    DoCreate();
}

TBaseFormContainer* TBaseInstallForm::FormContainer() const { return dynamic_cast<TBaseFormContainer*>(Owner()); }

// The page is first when every page before the current one skips itself. For example, current 2
// with pages 0 and 1 skipping gives true. Before any page is shown (-1) the loop does not run and
// the answer is true; outside a container it is false.
bool TBaseInstallForm::IsFirstPage() const {
    TBaseFormContainer* c = FormContainer();
    if (!c) return false;
    const int32_t current = c->CurrentIndex();
    for (int32_t i = 0; i < current && i < c->Pages().Count(); ++i)
        if (!c->Pages()[i]->SkipPage()) return false;
    return true;
}

// This goes by position only: with 5 pages it is true at index 4, even when the pages after the
// current one would skip themselves.
bool TBaseInstallForm::IsLastPage() const {
    TBaseFormContainer* c = FormContainer();
    return c && c->CurrentIndex() + 1 == c->Pages().Count();
}

void TBaseInstallForm::AbortSequence() {
    // Inside a container the modal result goes to the container, so the whole sequence ends and
    // not just this page.
    if (TBaseFormContainer* c = FormContainer()) c->SetModalResult(mrAbort);
    else SetModalResult(mrAbort);
}

void TBaseInstallForm::GoNext() {
    // Outside a container, Next and Back do nothing.
    if (TBaseFormContainer* c = FormContainer()) c->NextPage();
}

void TBaseInstallForm::GoBack() {
    if (TBaseFormContainer* c = FormContainer()) c->PreviousPage();
}

void TBaseInstallForm::BringPageToFront() {
    if (!dynamic_cast<TCustomForm*>(Owner())) return;
    // Pages lie on top of each other; only the front one can be seen, so the others are
    // hidden rather than covered.
    SetVisible(true);
    // Pages of other classes on the same parent are left untouched.
    if (TWinControl* parent = Parent())
        for (int i = 0; i < parent->ControlCount(); ++i)
            if (auto* page = dynamic_cast<TBaseInstallForm*>(parent->Controls(i)); page && page != this)
                page->SetVisible(false);
    // The page refreshes itself before its parent form is told of the change, so the parent sees
    // it already up to date.
    UpdatePage();
    if (TCustomForm* form = ParentForm(); form && form != this) form->PageChanged();
}

void TBaseInstallForm::CancelSequence() {
    if (QueryDriverUserAbort()) AbortSequence();
}

void TBaseInstallForm::AssignThemeBitmap(TPicture* picture) {
    TCustomInstall* driver = CurrentInstall();
    if (picture && driver) picture->Assign(driver->DialogThemeBitmap());
}

// ---- TBaseDuringCopyForm ------------------------------------------------------------------------

KV_REGISTER_CLASS(TBaseDuringCopyForm, TBaseKelvaneForm) {
    b.Reference<TDialogManager>("DM", &TBaseDuringCopyForm::DM, &TBaseDuringCopyForm::SetDM);
}

void TBaseDuringCopyForm::SetDM(TDialogManager* value) { SetReference(FDM, value); }

void TBaseDuringCopyForm::CancelCopy() {
    if (!QueryDriverUserAbort()) return;
    // Both the archive engine and the downloads are flagged. The form is not closed here; it
    // closes when the copy ends.
    SharedArchiveEngine().SetAbort(true);
    DownloadAborted = true;
}

// ---- TBaseChangeDiskForm ------------------------------------------------------------------------

KV_REGISTER_CLASS(TBaseChangeDiskForm, TBaseKelvaneForm) {
    b.Reference<TDialogManager>("DM", &TBaseChangeDiskForm::DM, &TBaseChangeDiskForm::SetDM);
}

void TBaseChangeDiskForm::SetDM(TDialogManager* value) { SetReference(FDM, value); }

void TBaseChangeDiskForm::CancelChangeDisk() {
    // mrAbort ends this prompt alone, since a change-disk form has no container.
    if (QueryDriverUserAbort()) SetModalResult(mrAbort);
}

}  // namespace kv
