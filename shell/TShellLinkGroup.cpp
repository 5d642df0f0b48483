/*
 * Implements link groups, folders that hold shortcuts, and the main link group, of which the
 * program keeps at most one, tracked in gMainLinkGroup. Installing a group records the undo state,
 * creates its folder and then lets the base class install the contained links. A group deletes
 * itself when its own container is destroyed. The main group fixes its folder under the Programs
 * menu and restores that folder after the base class applies its construction defaults.
 */
#include "shell/TShellLinkGroup.h"

#include "platform/Files.h"
#include "routines/TUndoJournal.h"

namespace kv {

namespace {
// Set by the main group's constructor and cleared by its destructor.
TMainLinkGroup* gMainLinkGroup = nullptr;
}  // namespace

TMainLinkGroup* MainLinkGroup() { return gMainLinkGroup; }

// ---- TCustomShellLinkGroup -------------------------------------------------------------

KV_REGISTER_CLASS(TCustomShellLinkGroup, TInstallObject) {}

TCustomShellLinkGroup::TCustomShellLinkGroup(TComponent* owner) : TInstallObject(owner) {
    AutoProcess = true;
    Include = true;
}

void TCustomShellLinkGroup::Install() {
    NotifyHelpers(this, ncLinkGroupInstall, nullptr);
    // Undo information is recorded before ForceDirectories, so the folders it creates can be
    // removed again.
    UndoBeforeFolders(GetDestDir());
    ForceDirectories(GetDestDir());
    inherited::Install();
}

void TCustomShellLinkGroup::ContainerDestroyed(TInstallContainer* container) {
    if (!container || container != Container()) {
        inherited::ContainerDestroyed(container);
        return;
    }
    // Leave the dying container's helper list before going, so that it holds no
    // reference to this object while it finishes.
    TInstallObject::SetContainer(nullptr);
    // Nothing may touch this object after this line.
    delete this;
}

// ---- TMainLinkGroup --------------------------------------------------------------------

KV_REGISTER_CLASS(TMainLinkGroup, TCustomShellLinkGroup) {
    b.template Reference<TInstallContainer>("Container", &TMainLinkGroup::Container, &TMainLinkGroup::SetContainer);
    b.String("DestDir", &TMainLinkGroup::DestDir, &TMainLinkGroup::SetDestDir);
    b.Boolean("Include", &TMainLinkGroup::Include, &TMainLinkGroup::Include, true);
    b.Event("OnAfterProcess", &TMainLinkGroup::OnAfterProcess);
    b.Event("OnBeforeProcess", &TMainLinkGroup::OnBeforeProcess);
}

TMainLinkGroup::TMainLinkGroup(TComponent* owner) : TCustomShellLinkGroup(owner) {
    // The throw comes before registration, so the existing main group stays registered.
    if (gMainLinkGroup) throw IEShellLinkGroup("You can only have one TMainLinkGroup component in your project");
    // StoreDestDirType is used because this class's SetDestDirType ignores every value.
    StoreDestDirType(PathSpecifierList().FindByClass<TpsProgramMenu>());
    IInstallDriver* driver = CurrentInstallDriver();
    // Without a driver the folder becomes "\\MainFolderName".
    SetDestDir("\\" + (driver ? driver->DriverProductName() : std::string("MainFolderName")));
    gMainLinkGroup = this;
}

TMainLinkGroup::~TMainLinkGroup() {
    // Clears the global only when it still refers to this object.
    if (gMainLinkGroup == this) gMainLinkGroup = nullptr;
}

void TMainLinkGroup::SetDestDirType(TCustomPathSpecifier*) {}

void TMainLinkGroup::AfterConstruction() {
    // The design-time defaults of an install object would put the folder into the
    // driver's; the main group keeps its own.
    const std::string dir = DestDir();
    TCustomPathSpecifier* type = DestDirType();
    inherited::AfterConstruction();
    // The type is restored through StoreDestDirType for the same reason as in the constructor.
    StoreDestDirType(type);
    SetDestDir(dir);
    DefaultDestDirType = false;
}

}  // namespace kv
