/*
 * Keeps the form registries and the dialog manager that shows their forms at its stage of the
 * install. Three lazily made lists hold form classes for wizard pages, during-copy forms and
 * change-disk forms. FindDialogManager picks the manager of a type within the current driver's
 * container. A manager answers messages for its own type: it shows a container of pages, creates,
 * updates and closes the during-copy forms, or shows the change-disk form, and is current while it
 * shows.
 */
#include "dialogs/cmp_TDialogManager.h"

#include "archive/TKvlnCompress.h"
#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TBaseInstallForms.h"
#include "dialogs/cmp_TCustomBaseInstallDlg.h"
#include "forms/Forms.h"
#include "net/TNetInstallLocation.h"
#include "objects/TCustomInstallFile.h"
#include "objects/TFileContainer.h"

namespace kv {

// The value names, in declaration order, for the Enum properties registered below.
const TEnumInfo ManagerTypeInfo{"TManagerType",
                                {"dmBeforeInstall", "dmAfterGoodInstall", "dmAfterBadInstall", "dmDuringCopyFiles",
                                 "dmChangeDisk", "dmReboot"}};
const TEnumInfo KelvaneDialogPositionInfo{
    "TKelvaneDialogPosition",
    {"kdpCenterLeft", "kdpCenter", "kdpCenterRight", "kdpBottomLeft", "kdpBottomCenter", "kdpBottomRight", "kdpTopLeft",
     "kdpTopCenter", "kdpTopRight"}};

// ---- registries ---------------------------------------------------------------------------------

namespace {

// Never destroyed: forms registered by static initialisers may be looked up until exit.
TBIFList*& BIFList() {
    // Each list is made on first registration and stays null until then; InstallFormCount counts
    // null as zero.
    static TBIFList* list = nullptr;
    return list;
}
TDCFList*& DCFList() {
    static TDCFList* list = nullptr;
    return list;
}
TBCDFList*& BCDFList() {
    static TBCDFList* list = nullptr;
    return list;
}

// Set only while a manager shows a container or change-disk form; cleared by that call's clean-up
// or when the manager is destroyed.
TDialogManager* GCurrentDialogManager = nullptr;

template <class List>
auto* Register(List*& list, const TClass* formClass, const TClass* base, TCustomBaseInstallDlg* dialog) {
    // Rejects a null class, one not derived from the list's base, and one without a factory, since
    // entries are later made through it.
    if (!formClass || !formClass->InheritsFrom(base) || !formClass->Factory)
        throw EInvalidOperation(Format("%s is not a form class derived from %s",
                                       {formClass ? formClass->Name : std::string("nil"), base->Name}));
    if (!list) list = new List;
    // Duplicates are not checked: registering a class twice gives two entries.
    return list->Add(formClass, dialog);
}

}  // namespace

TCustomForm* TFormEntry::CreateForm(TComponent* owner) const {
    return static_cast<TCustomForm*>(FormClass->Create(owner));
}

template <class Entry>
Entry* TFormRegistry<Entry>::Add(const TClass* formClass, TCustomBaseInstallDlg* dialog) {
    FEntries.push_back(std::make_unique<Entry>(formClass, dialog));
    return FEntries.back().get();
}

TBIFEntry* RegisterInstallForm(const TClass* formClass, TCustomBaseInstallDlg* dialog) {
    return Register(BIFList(), formClass, TBaseInstallForm::StaticClass(), dialog);
}
TDCFEntry* RegisterDuringCopyForm(const TClass* formClass, TCustomBaseInstallDlg* dialog) {
    return Register(DCFList(), formClass, TBaseDuringCopyForm::StaticClass(), dialog);
}
TBCDFEntry* RegisterChangeDiskForm(const TClass* formClass, TCustomBaseInstallDlg* dialog) {
    return Register(BCDFList(), formClass, TBaseChangeDiskForm::StaticClass(), dialog);
}
TBIFList* InstallFormList() { return BIFList(); }
TDCFList* DuringCopyFormList() { return DCFList(); }
TBCDFList* ChangeDiskFormList() { return BCDFList(); }

// Empties the lists but keeps them, so later registrations reuse them.
void ClearFormRegistries() {
    if (BIFList()) BIFList()->Clear();
    if (DCFList()) DCFList()->Clear();
    if (BCDFList()) BCDFList()->Clear();
}

int InstallFormCount() { return BIFList() ? BIFList()->Count() : 0; }

// Unlike InstallFormCount, this throws for a list not yet made, an index out of range, and a null
// entry.
TBIFEntry* InstallFormEntry(int index) {
    TBIFList* list = BIFList();
    if (!list) throw Exception("The BIFList is NIL");
    if (index < 0 || index >= list->Count()) throw Exception(Format("%d is an invalid index in the BIFList", {index}));
    TBIFEntry* entry = (*list)[index];
    if (!entry) throw Exception(Format("The %d 'th entry in the BIFList is NIL", {index}));
    return entry;
}

TDialogManager* CurrentDialogManager() { return GCurrentDialogManager; }
void SetCurrentDialogManager(TDialogManager* manager) { GCurrentDialogManager = manager; }

TDialogManager* FindDialogManager(TManagerType type) {
    IInstallDriver* driver = CurrentInstallDriver();
    // Without a driver only managers whose Container is null match; the first match in list order
    // wins.
    TInstallContainer* current = driver ? driver->DriverContainer() : nullptr;
    for (TInstallContainer* c : InstallContainerList())
        if (auto* m = dynamic_cast<TDialogManager*>(c); m && m->ManagerType == type && m->Container() == current)
            return m;
    return nullptr;
}

// ---- TDialogManager ---------------------------------------------------------------------------------

KV_REGISTER_CLASS(TDialogManager, TInstallObject) {
    b.Reference<TInstallContainer>("Container", &TDialogManager::Container, &TDialogManager::SetContainer);
    // Defaults of 395 by 478, centred, with no offsets: the size and place ShowDialogs gives the
    // page container.
    b.Integer("Height", &TDialogManager::Height, &TDialogManager::Height, 395);
    b.Enum<TManagerType>("ManagerType", ManagerTypeInfo, &TDialogManager::ManagerType, &TDialogManager::ManagerType,
                         dmBeforeInstall);
    b.Enum<TKelvaneDialogPosition>("Position", KelvaneDialogPositionInfo, &TDialogManager::Position,
                                   &TDialogManager::Position, kdpCenter);
    b.Integer("RelativeLeftOffset", &TDialogManager::RelativeLeftOffset, &TDialogManager::RelativeLeftOffset, 0);
    b.Integer("RelativeTopOffset", &TDialogManager::RelativeTopOffset, &TDialogManager::RelativeTopOffset, 0);
    b.Integer("Width", &TDialogManager::Width, &TDialogManager::Width, 478);
}

TDialogManager::TDialogManager(TComponent* owner) : TInstallObject(owner) {}

TDialogManager::~TDialogManager() {
    if (GCurrentDialogManager == this) GCurrentDialogManager = nullptr;
    NotifyContainerDestroyed();
}

namespace {

std::string TranslatedFormat(const char* text, const TVarRecs& args) { return Format(TranslateText(text), args); }

}  // namespace

void TDialogManager::ReceiveMessage(TObject* sender, int32_t code, TObject* po) {
    inherited::ReceiveMessage(sender, code, po);
    auto is = [&](TManagerType type) { return ManagerType == type; };
    // Each code acts only on a manager of the matching type, so every manager can hear every
    // message and only the right one responds.
    if ((code == ncShowBeforeInstall && is(dmBeforeInstall)) || (code == ncShowGoodInstall && is(dmAfterGoodInstall)) ||
        (code == ncShowBadInstall && is(dmAfterBadInstall)) || (code == ncReboot && is(dmReboot))) {
        ShowDialogs();
    } else if (code == ncFileStatus && is(dmDuringCopyFiles)) {
        // Status codes need a parameter object of the right class; a null or mistyped one throws
        // with the manager's name.
        if (!po) throw IException("%s got a nil PO parameter", {Name()});
        auto* status = dynamic_cast<TFileStatusParameter*>(po);
        if (!status) throw IException("The PO object passed to %s is not a TFileStatusParameter object", {Name()});
        UpdateDuringCopyForms(status, nullptr);
    } else if (code == ncDownloadStatus && is(dmDuringCopyFiles)) {
        if (!po) throw IException("%s got a nil PO parameter", {Name()});
        auto* status = dynamic_cast<TDownloadStatusParameter*>(po);
        if (!status) throw IException("The PO object passed to %s is not a TDownloadStatusParameter object", {Name()});
        UpdateDuringCopyForms(nullptr, status);
    } else if (code == ncOperationDone && is(dmDuringCopyFiles)) {
        CloseDuringCopyForms();
    } else if (code == ncNewDisk && is(dmChangeDisk)) {
        ShowChangeDisk(po);
    }
}

void TDialogManager::ContainerDestroyed(TInstallContainer* container) {
    inherited::ContainerDestroyed(container);
    // A dialog being destroyed leaves FDialogs too.
    if (auto* dialog = dynamic_cast<TCustomBaseInstallDlg*>(container)) RemoveDialog(dialog);
}

void TDialogManager::AddDialog(TCustomBaseInstallDlg* dialog) {
    if (!dialog) throw Exception(TranslatedFormat("Cannot add a NIL Dialog to the Dialog Manager %s", {Name()}));
    FDialogs.Add(dialog);
}

void TDialogManager::RemoveDialog(TCustomBaseInstallDlg* dialog) {
    // Null is ignored here, while AddDialog throws on it.
    if (dialog) FDialogs.Remove(dialog);
}

void TDialogManager::ShowDialogs() {
    SetCurrentDialogManager(this);
    TBaseFormContainer* container = nullptr;
    // Whatever happens, the container and its pages go and no manager stays current.
    struct TCleanUp {
        // A reference to the local pointer lets the clean-up free whatever container exists when
        // it runs, including none.
        TBaseFormContainer*& Container;
        ~TCleanUp() {
            SetCurrentDialogManager(nullptr);
            delete Container;
        }
    } cleanUp{container};
    container = Create<TBaseFormContainer>(Application);
    container->SetPosition(poDesigned);
    container->SetBounds(container->Left(), container->Top(), Width, Height);
    container->PlaceOnScreen(Position, RelativeLeftOffset, RelativeTopOffset);
    // With no pages for this manager nothing is shown; the clean-up still runs.
    if (container->LoadPages() == 0) return;
    // mrAbort ends the install through EAIUserAbort; any other result goes on.
    if (container->ShowModal() == mrAbort) throw EAIUserAbort();
    if (TCustomForm* main = Application->MainForm()) main->Repaint();
    Application->ProcessMessages();
}

void TDialogManager::ShowChangeDisk(TObject* param) {
    TBCDFList* list = ChangeDiskFormList();
    if (!list || list->Count() == 0) return;
    // Only the first registered change-disk form is used. It is made before the checks so the
    // clean-up frees it on every path, and a form bound to another manager is freed unshown.
    auto* form = dynamic_cast<TBaseChangeDiskForm*>((*list)[0]->CreateForm(Application));
    SetCurrentDialogManager(this);
    struct TCleanUp {
        TBaseChangeDiskForm* Form;
        ~TCleanUp() {
            SetCurrentDialogManager(nullptr);
            delete Form;
        }
    } cleanUp{form};
    if (!form || form->DM() != this) return;
    if (!param) throw Exception(TranslateText("The ParameterObject is Nil in the TDialogManager. Cannot show the change disk form"));
    auto* items = dynamic_cast<TParameterList*>(param);
    if (!items) throw Exception(TranslateText("TChangeDiskDlg--PO is not a TList object"));
    // The list must hold the file first and the disk parameter second; further items are ignored.
    if (items->Count() < 2) throw Exception(TranslateText("TChangeDiskDlg--Not engouh parameters for status event"));
    auto* file = dynamic_cast<TCustomInstallFile*>(items->Items[0]);
    if (!file) throw Exception("TChangeDiskDlg says bad first parameter");
    auto* disk = dynamic_cast<TDiskParameter*>(items->Items[1]);
    if (!disk) throw Exception("TChangeDiskDlg says bad second parameter");
    file->SetTag(1);
    form->SetDiskParameter(disk);
    form->UpdatePage();
    form->ApplyLanguage();
    if (form->ShowModal() == mrAbort) throw EAIUserAbort();
}

void TDialogManager::CreateDuringCopyForms() {
    TDCFList* list = DuringCopyFormList();
    for (int i = 0; list && i < list->Count(); ++i) {
        TDCFEntry* entry = (*list)[i];
        auto* form = static_cast<TBaseDuringCopyForm*>(entry->CreateForm(Application));
        // Each registered class is made to learn its manager; a form bound to another manager is
        // freed at once.
        if (form->DM() != this) {
            delete form;
            continue;
        }
        // An entry with a dialog component gives the form that component's size and place, and the
        // component's Form points to it.
        if (TCustomBaseInstallDlg* dialog = entry->Dialog) {
            dialog->Form = form;
            const TPoint at = PlaceOnScreenAt(dialog->Position, dialog->RelativeLeftOffset, dialog->RelativeTopOffset,
                                              dialog->Width, dialog->Height);
            form->SetBounds(at.X, at.Y, dialog->Width, dialog->Height);
        }
        form->UpdatePage();
        form->ApplyLanguage();
        form->Show();
        // The free notification lets Notification drop a listed form that is destroyed.
        form->FreeNotification(this);
        FDuringCopyForms.Add(form);
    }
}

void TDialogManager::UpdateDuringCopyForms(TFileStatusParameter* fileStatus, TDownloadStatusParameter* downloadStatus) {
    // The first status creates the forms, so they appear only once copying reports.
    if (FDuringCopyForms.Count() == 0) CreateDuringCopyForms();
    // A copy: a form may close itself while it is told.
    std::vector<TBaseDuringCopyForm*> forms = FDuringCopyForms.Items();
    for (TBaseDuringCopyForm* form : forms)
        if (FDuringCopyForms.IndexOf(form) >= 0) form->UpdateStatus(fileStatus, downloadStatus);
}

void TDialogManager::CloseDuringCopyForms() {
    std::vector<TBaseDuringCopyForm*> forms = FDuringCopyForms.Items();
    // The list is emptied and the notifications removed before closing, so closing forms never
    // touch the list.
    FDuringCopyForms.Clear();
    for (TBaseDuringCopyForm* form : forms) {
        form->RemoveFreeNotification(this);
        form->Close();
    }
}

void TDialogManager::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove) return;
    // Compared as components: the one going may no longer be a form.
    auto& forms = FDuringCopyForms.Items();
    // Items is taken by reference, so erase_if removes the form from the list itself.
    std::erase_if(forms, [component](TBaseDuringCopyForm* f) { return static_cast<TComponent*>(f) == component; });
}

}  // namespace kv
