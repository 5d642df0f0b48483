/*
 * Implements the shell link install object and its main-link subclass. The setters keep LinkName,
 * ObjectLocation, ObjectLink and the location type consistent, but skip those cross-updates while
 * csLoading is set so that stored values read back exactly as written. Install validates the link
 * name and prepares any linked group folder. It then writes an internet shortcut, a shell link or
 * a Program Manager item, logs the link and hands on to the base Install. The object also records
 * its link for uninstall in the registry, drops references to components being removed, and
 * deletes itself when its linked or owning container is destroyed.
 */
#include "shell/TInstallShellLink.h"

#include "forms/Forms.h"
#include "objects/TCustomInstallFile.h"
#include "platform/Files.h"
#include "routines/InstallLog.h"
#include "routines/TUndoJournal.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"
#include "shell/TShellLinkGroup.h"

namespace kv {

// The names follow TMethodType's ordinal order, and the Method property is read and written by
// them.
const TEnumInfo MethodTypeInfo{"TMethodType", {"mtAutoDetect", "mtShellLinkInterface", "mtProgramManager"}};

namespace {

// Uninstall records of links go to "Files", "Files1", ... as far as this.
constexpr int kMaxLinkRecordKeys = 64;

// A shell link on a form or data module finds its psObjectLink specifier there. Made
// before the link joins its owner, so that a definition written from the form lists the
// specifier first and reads back without making another.
TComponent* BringObjectLinkSpecifier(TComponent* owner) {
    // Owners that are neither forms nor data modules are passed through unchanged, as is any owner
    // that already holds a TpsObjectLink.
    if (!owner || !(owner->Is<TCustomForm>() || owner->Is<TDataModule>())) return owner;
    for (int i = 0; i < owner->ComponentCount(); ++i)
        if (owner->Components(i)->Is<TpsObjectLink>()) return owner;
    NameAsStandIn(Create<TpsObjectLink>(owner));
    return owner;
}

// The class is matched by registered name, so the result is false for a null component or for a
// name no class registered.
bool IsOfClass(const TComponent* component, const char* className) {
    const TClass* cls = GetClass(className);
    return component && cls && component->InheritsFrom(cls);
}

// The text after an internet scheme in Location (letter case ignored), or nothing.
bool TextAfterScheme(const std::string& location, const char* scheme, std::string& rest) {
    // The search runs on an upper-cased copy, so scheme must be passed upper-case, and it may
    // match anywhere in the text. The rest is cut from the original, keeping its case.
    const size_t at = UpperCase(location).find(scheme);
    if (at == std::string::npos) return false;
    rest = location.substr(at + std::string(scheme).size());
    return true;
}

}  // namespace

// ---- TCustomInstallShellLink -----------------------------------------------------------

KV_REGISTER_CLASS(TCustomInstallShellLink, TInstallObject) {}

// The owner goes through BringObjectLinkSpecifier before the base constructor runs, so the
// specifier exists before this link joins the owner.
TCustomInstallShellLink::TCustomInstallShellLink(TComponent* owner) : TInstallObject(BringObjectLinkSpecifier(owner)) {
    AutoProcess = true;
    Include = true;
    Method = mtAutoDetect;
    // The object named in ObjectLink is no neighbour in the tree.
    HearEveryContainerDestroyed();
}

std::string TCustomInstallShellLink::LinkFilePath() {
    std::string folder;
    AddBackslash(GetDestDir(), folder);
    return folder + FLinkName;
}

void TCustomInstallShellLink::SetLinkName(const std::string& value) {
    // The old extension is read before FLinkName is overwritten. For example, changing "App.lnk"
    // to "Readme.txt" gives "Readme.LNK", and with no old extension ".LNK" is used.
    const std::string oldExt = UpperCase(ExtractFileExt(FLinkName));
    FLinkName = value;
    if (InState(csLoading) || Trim(value).empty()) return;
    const std::string newExt = UpperCase(ExtractFileExt(value));
    // A ".URL" name clears the object link, since an internet shortcut points at a location
    // instead.
    if (newExt == ".URL") {
        SetReference(FObjectLink, {});  // the field only: the location type stays
    } else if (newExt != ".LNK") {
        FLinkName = ChangeFileExt(value, oldExt.empty() ? std::string(".LNK") : oldExt);
    }
}

void TCustomInstallShellLink::SetObjectLocation(const std::string& value) {
    FObjectLocation = value;
    if (InState(csLoading)) return;
    // When the location type is the object-link specifier, the path comes from the specifier, so
    // the location text is dropped.
    if (FObjectLocationType && FObjectLocationType->Is<TpsObjectLink>()) FObjectLocation.clear();
    const std::string current = UpperCase(Trim(FLinkName));
    // A link name is derived only when none is set or when it is just ".LNK".
    if (!current.empty() && current != ".LNK") return;
    std::string rest;
    // An http or ftp location names the link after the text following the scheme, plus ".URL". Any
    // other location names it after its file name without extension, for example "Tool.exe"
    // becomes "Tool", and SetLinkName then supplies the extension.
    if (TextAfterScheme(FObjectLocation, "HTTP://", rest) || TextAfterScheme(FObjectLocation, "FTP://", rest))
        FLinkName = rest + ".URL";
    else
        SetLinkName(ChangeFileExt(ExtractFileName(value), ""));
}

void TCustomInstallShellLink::SetObjectLocationType(TCustomPathSpecifier* value) {
    if (!InState(csLoading) && value) {
        value->Validate(this);
        if (value->Is<TpsObjectLink>()) FObjectLocation.clear();
    }
    SetReference(FObjectLocationType, value);
}

void TCustomInstallShellLink::SetObjectLink(TInstallContainer* value) {
    // While loading only the field is set; the location type and link name are read from their own
    // stored properties.
    if (InState(csLoading)) {
        SetReference(FObjectLink, value);
        return;
    }
    if (!value) {
        SetReference(FObjectLink, {});
        SetReference(FObjectLocationType, {});
        return;
    }
    // Linking a container switches the location type to the list's TpsObjectLink specifier and
    // clears the location text. The link name then comes from the file's destination name, the
    // group name or the component name, with ".lnk" added.
    SetReference<TCustomPathSpecifier>(FObjectLocationType, PathSpecifierList().FindByClass<TpsObjectLink>());
    FObjectLocation.clear();
    if (auto* file = dynamic_cast<TCustomInstallFile*>(value))
        FLinkName = ChangeFileExt(file->DestName(), ".lnk");
    else if (auto* group = dynamic_cast<TFileContainer*>(value))
        FLinkName = group->GroupName + ".lnk";
    else
        FLinkName = value->Name() + ".lnk";
    // A link with no container yet joins the container it points at.
    if (!Container()) SetContainer(value);
    SetReference(FObjectLink, value);
}

std::string TCustomInstallShellLink::GetObjectPath() {
    // The specifier's path and the location text are joined with no separator added. Without a
    // specifier, only a trailing backslash is removed from the location.
    if (FObjectLocationType) return FObjectLocationType->GetPath(this) + FObjectLocation;
    std::string path;
    RemoveBackslash(FObjectLocation, path);
    return path;
}

void TCustomInstallShellLink::Install() {
    if (Trim(FLinkName).empty())
        throw IEInstallShellLink("The LinkName is blank for %s and therefore could not be installed", {Name()});
    if (FObjectLink) {
        // A link to something this run did not install is left out without a word.
        if (!FObjectLink->Processed) return;
        // A link to the uninstaller gets the driver's product name as its Parameters, replacing
        // any set value.
        if (IsOfClass(FObjectLink, "TUninstallEXE")) {
            IInstallDriver* driver = CurrentInstallDriver();
            if (!driver)
                throw IEInstallShellLink("%s cannot perform operation because there is no TInstall component",
                                         {Name()});
            Parameters = driver->DriverProductName();
        } else if (FObjectLink->Is<TCustomShellLinkGroup>()) {
            UndoBeforeFolders(FObjectLink->GetDestDir());
            ForceDirectories(FObjectLink->GetDestDir());
        }
    }
    // A ".URL" extension takes priority over Method.
    if (UpperCase(ExtractFileExt(FLinkName)) == ".URL") {
        InstallUrlLink();
    } else if (Method == mtShellLinkInterface) {
        InstallByShellLink();
    } else if (Method == mtProgramManager) {
        InstallByProgramManager();
    } else {
        const int32_t windowsClass = GetWindowsClass();
        // In auto-detect mode, a windows class of 1 or 2 uses the shell link object and any other
        // value uses Program Manager.
        if (windowsClass == 1 || windowsClass == 2) InstallByShellLink();
        else InstallByProgramManager();
    }
    // The link is logged only after one of the writers returned without throwing, and then the
    // base Install runs.
    LogLine("Link %s", {LinkFilePath()});
    inherited::Install();
}

void TCustomInstallShellLink::WriteUninstallInfo(const std::string& key) {
    std::string base;
    AddBackslash(key, base);
    base += "Files";
    const std::string path = LinkFilePath();
    // Keys Files, Files1 up to Files63 are tried in turn. In each, Entries is read with "0" as the
    // default, and with Entries "2" the path goes to File3 and Entries becomes "3". Any exception
    // moves on to the next key, and when all 64 fail the error is thrown.
    for (int k = 0; k < kMaxLinkRecordKeys; ++k) {
        const std::string sub = base + (k == 0 ? std::string() : IntToStr(k));
        try {
            std::string entries;
            ReadRegString(hkLocalMachine, sub, "Entries", entries, "0");
            const std::string n = IntToStr(StrToInt(Trim(entries)) + 1);
            WriteRegString(hkLocalMachine, sub, "File" + n, path);
            WriteRegString(hkLocalMachine, sub, "Entries", n);
            return;
        } catch (const Exception&) {
            // A key that cannot take the record: the next one is tried.
        }
    }
    throw EIRCannotWriteValue("Cannot install into registry. Key: %s Ident: %s Value %s", {base, "Entries", path});
}

void TCustomInstallShellLink::ContainerDestroyed(TInstallContainer* container) {
    // Only the linked object or this link's own container triggers self-removal; any other
    // container is handed to the base class.
    if (!container || (container != FObjectLink && container != Container())) {
        inherited::ContainerDestroyed(container);
        return;
    }
    if (container == FObjectLink) SetObjectLink(nullptr);
    // Leave the dying container's helper list first: it must hold no reference to this
    // object while it finishes.
    if (Container()) TInstallObject::SetContainer(nullptr);
    // The object deletes itself last, so nothing may touch this object after this line.
    delete this;
}

void TCustomInstallShellLink::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Only a removal of a non-null component clears the matching reference fields.
    if (operation != opRemove || !component) return;
    if (component == FObjectLocationType) SetReference(FObjectLocationType, {});
    if (component == FObjectLink) SetReference(FObjectLink, {});
}

// ---- TInstallMainLink ------------------------------------------------------------------

KV_REGISTER_CLASS(TInstallMainLink, TCustomInstallShellLink) {
    using L = TInstallMainLink;
    // The main link's published properties follow. HotKey defaults to 0, Include to true and
    // Method to mtAutoDetect, and the strings are stored unless empty.
    b.String("DestDir", &L::DestDir, &L::SetDestDir);
    b.Word("HotKey", [](const L& l) { return l.HotKey; }, [](L& l, uint16_t v) { l.HotKey = v; }, 0);
    b.Boolean("Include", &L::Include, &L::Include, true);
    b.String("LinkName", &L::LinkName, &L::SetLinkName);
    b.template Enum<TMethodType>("Method", MethodTypeInfo, [](const L& l) { return l.Method; },
                                 [](L& l, TMethodType v) { l.Method = v; }, mtAutoDetect);
    b.template Reference<TInstallContainer>("ObjectLink", &L::ObjectLink, &L::SetObjectLink);
    b.String("ObjectLocation", &L::ObjectLocation, &L::SetObjectLocation);
    b.template Reference<TCustomPathSpecifier>("ObjectLocationType", &L::ObjectLocationType,
                                               &L::SetObjectLocationType);
    b.String("Parameters", &L::Parameters, &L::Parameters);
    b.Event("OnAfterProcess", &L::OnAfterProcess);
    b.Event("OnBeforeProcess", &L::OnBeforeProcess);
}

TInstallMainLink::TInstallMainLink(TComponent* owner) : TCustomInstallShellLink(owner) {
    // A main link cannot exist without the project's TMainLinkGroup, so the constructor throws
    // when there is none.
    TMainLinkGroup* group = MainLinkGroup();
    if (!group)
        throw IEInstallShellLink(
            "To create a TInstallMainLink you must first have a TMainLinkGroup component in your project");
    SetContainer(group);
    // The destination directory type is set to the container-destination specifier, the only one
    // SetDestDirType accepts.
    StoreDestDirType(PathSpecifierList().FindByClass<TpsContainerDestDir>());
}

void TInstallMainLink::SetContainer(TInstallContainer* value) {
    // Null and every container other than the main link group are rejected.
    if (!value || value != MainLinkGroup())
        throw IEInstallShellLink(
            "The TMainLinkGroup component must be the Container for TInstallMainLink and TSubLinkGroup components");
    inherited::SetContainer(value);
}

// TInstallContainer's AfterConstruction is called by qualified name, so overrides between it and
// this class are not run.
void TInstallMainLink::AfterConstruction() { TInstallContainer::AfterConstruction(); }

void TInstallMainLink::SetDestDirType(TCustomPathSpecifier* value) {
    // Null and any other specifier are silently ignored.
    if (value && value->Is<TpsContainerDestDir>()) inherited::SetDestDirType(value);
}

}  // namespace kv
