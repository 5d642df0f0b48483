/*
 * Implements the registry entries component, which writes fixed registry values on install and
 * records them for the uninstaller. Each entry holds a text, integer and boolean value; once the
 * owning component has finished loading, setting one of them makes it the entry's type. The
 * component's key path is either Key as it stands or is built from the current install driver's
 * company, product and version. Install writes each entry that OnBeforeWriteEntry allows, and
 * WriteUninstallInfo records the key, root and every entry's text under the uninstall key. Free
 * notifications on path specifiers and on the driver clear the references to them when they are
 * removed, and every component sits in a process-wide list for its lifetime.
 */
#include "install/cmp_TInstallRegistry.h"

#include "install/TInstall.h"
#include "platform/Registry.h"
#include "routines/InstallLog.h"
#include "routines/routines_Registry.h"

namespace kv {

// The names follow the declaration order of TKeySpecifier and TRegistryEntryType in the header.
const TEnumInfo KeySpecifierInfo{"TKeySpecifier", {"ksAbsolute", "ksCompanyName", "ksProductName", "ksVersion"}};
const TEnumInfo RegistryEntryTypeInfo{"TRegistryEntryType", {"retText", "retInteger", "retBoolean"}};
const TEnumInfo RootKeysInfo{"TRootKeys",
                             {"hkClassesRoot", "hkCurrentConfig", "hkCurrentUser", "hkDynData", "hkLocalMachine",
                              "hkUsers"}};

namespace {

// A value as the install log shows it: text quoted, numbers as they are.
std::string ShownValue(TCustomInstallRegistry& component, TRegistryEntry* entry) {
    // A boolean is shown as "1" or "0", the same integer that WriteEntry stores for it.
    if (entry->EntryType() == retInteger) return IntToStr(entry->Integer());
    if (entry->EntryType() == retBoolean) return entry->Boolean() ? "1" : "0";
    std::string text;
    component.GetEntryText(entry, text);
    return "\"" + text + "\"";
}

const char* const kNoDriver = "There is no TInstall component in your project";

// GetKeyPath relies on the enum order ksCompanyName < ksProductName < ksVersion: each later
// specifier adds one more level to the path.
bool IsDerived(TKeySpecifier k) { return k != ksAbsolute; }

}  // namespace

// For example, the text "%p\bin%%" with the value "C:\App" becomes "C:\App\bin%". A "%" at the
// very end leaves pending set when the loop ends, so it is never written out.
std::string ReplacePathMarker(const std::string& text, const std::string& value) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (!pending) {
            if (c == '%') pending = true;
            else out += c;
            continue;
        }
        pending = false;
        if (c == 'p' || c == 'P') out += value;
        else out += c;  // "%%" gives one "%", any other character drops the "%" before it
    }
    return out;
}

// ---- the process-wide list ---------------------------------------------------------------------

int TInstallRegistryList::Add(TCustomInstallRegistry* item) {
    // A null component is refused with an exception rather than stored.
    if (!item) throw IEInstallRegistryList("Cannot add blank entry to the registry list");
    return TRefList::Add(item);
}

// The list is created on the first call, so it exists before the first component's constructor
// adds itself to it.
TInstallRegistryList& InstallRegistryList() {
    static TInstallRegistryList list;
    return list;
}

// ---- TRegistryEntry ----------------------------------------------------------------------------

KV_REGISTER_CLASS(TRegistryEntry, TCollectionItem) {
    // Every property is stored, whatever its value.
    b.Boolean("Boolean", &TRegistryEntry::Boolean, &TRegistryEntry::SetBoolean, std::nullopt);
    b.Enum<TRegistryEntryType>("EntryType", RegistryEntryTypeInfo, &TRegistryEntry::EntryType,
                               &TRegistryEntry::SetEntryType, std::nullopt);
    b.String("Ident", &TRegistryEntry::Ident, &TRegistryEntry::SetIdent);
    b.Integer("Integer", &TRegistryEntry::Integer, &TRegistryEntry::SetInteger, std::nullopt);
    b.Reference<TCustomPathSpecifier>("PathSpecifier", &TRegistryEntry::PathSpecifier,
                                      &TRegistryEntry::SetPathSpecifier);
    b.String("Text", &TRegistryEntry::Text, &TRegistryEntry::SetText);
}

// This works through the collection, so it finds the component even before Loaded has set
// FInstallRegistry. It returns null for an entry that is not in a TRegistryEntries.
TCustomInstallRegistry* TRegistryEntry::Owner() const {
    auto* entries = dynamic_cast<TRegistryEntries*>(Collection());
    return entries ? entries->InstallRegistry() : nullptr;
}

// This is false while the component is loading and before Loaded sets FInstallRegistry. Stored
// Boolean, Integer and Text values therefore cannot overwrite the stored EntryType, whatever order
// the properties are read in.
bool TRegistryEntry::Follows() const { return FInstallRegistry && !FInstallRegistry->InState(csLoading); }

void TRegistryEntry::SetBoolean(bool value) {
    FBoolean = value;
    if (Follows()) FEntryType = retBoolean;
}

void TRegistryEntry::SetInteger(int32_t value) {
    FInteger = value;
    if (Follows()) FEntryType = retInteger;
}

void TRegistryEntry::SetText(const std::string& value) {
    FText = value;
    if (Follows()) FEntryType = retText;
}

// Validate runs before anything is stored, so if it throws the entry is left unchanged. Clearing
// the specifier still makes the entry text, and keeps the current Text.
void TRegistryEntry::SetPathSpecifier(TCustomPathSpecifier* value) {
    if (Follows()) {
        if (value) {
            value->Validate(FInstallRegistry);
            FText = "%p";
        }
        FEntryType = retText;
    }
    // Owner() is used rather than FInstallRegistry so that the notification is also registered
    // while the component is loading.
    FPathSpecifier = value;
    // The component hears of the specifier's removal and drops it from its entries.
    if (value)
        if (TCustomInstallRegistry* owner = Owner()) value->FreeNotification(owner);
}

// The fields are copied directly, bypassing the setters, so EntryType is copied rather than
// recomputed. FInstallRegistry is not copied.
void TRegistryEntry::Assign(const TPersistent* source) {
    if (auto* s = dynamic_cast<const TRegistryEntry*>(source)) {
        FBoolean = s->FBoolean;
        FEntryType = s->FEntryType;
        FIdent = s->FIdent;
        FInteger = s->FInteger;
        FPathSpecifier = s->FPathSpecifier;
        if (FPathSpecifier)
            if (TCustomInstallRegistry* owner = Owner()) FPathSpecifier->FreeNotification(owner);
        FText = s->FText;
        return;
    }
    inherited::Assign(source);
}

// ---- TRegistryEntries --------------------------------------------------------------------------

KV_REGISTER_CLASS(TRegistryEntries, TCollection) {}

namespace {
// Because this runs inside the constructor's initializer list, a null owner is refused before the
// TCollection base is built.
TCustomInstallRegistry* RequireRegistry(TCustomInstallRegistry* installRegistry) {
    if (!installRegistry) throw IERegistryEntries("Cannot create a TRegistryEntries component with a Nil Owner");
    return installRegistry;
}
}  // namespace

TRegistryEntries::TRegistryEntries(TCustomInstallRegistry* installRegistry)
    : TCollection(TRegistryEntry::StaticClass(), RequireRegistry(installRegistry)),
      FInstallRegistry(installRegistry) {}

// ---- TCustomInstallRegistry --------------------------------------------------------------------

KV_REGISTER_CLASS(TCustomInstallRegistry, TInstallObject) {}

// FEntries receives this component, which is how entries find their Owner(). Registration in the
// list is undone by the destructor.
TCustomInstallRegistry::TCustomInstallRegistry(TComponent* owner) : TInstallObject(owner), FEntries(this) {
    AutoProcess = true;
    InstallRegistryList().Add(this);
}

TCustomInstallRegistry::~TCustomInstallRegistry() {
    InstallRegistryList().Remove(this);
    NotifyContainerDestroyed();
}

void TCustomInstallRegistry::SetKey(const std::string& value) {
    // While the path is derived the value is discarded and Key stays empty.
    FKey = IsDerived(FKeySpecifierType) ? std::string() : value;
}

// Outside loading, a derived path needs a current driver or this throws. A derived path always
// uses HKEY_LOCAL_MACHINE with an empty Key.
void TCustomInstallRegistry::SetKeySpecifierType(TKeySpecifier value) {
    if (IsDerived(value)) {
        if (!InState(csLoading) && !CurrentInstall()) throw IEInstallRegistry(kNoDriver);
        FKey.clear();
        RootKey = hkLocalMachine;
    }
    FKeySpecifierType = value;
    // While loading there may be no driver yet; Loaded calls WatchDriver again.
    if (IsDerived(value)) WatchDriver();
}

// This registers for notification at most once per driver, and does nothing when there is no
// current driver.
void TCustomInstallRegistry::WatchDriver() {
    TCustomInstall* driver = CurrentInstall();
    if (!driver || driver == FDriver) return;
    FDriver = driver;
    driver->FreeNotification(this);
}

// For example, with company "Co", product "App" and version "1.0", ksProductName gives
// "\SOFTWARE\Co\App" and ksVersion gives "\SOFTWARE\Co\App\1.0".
void TCustomInstallRegistry::GetKeyPath(std::string& path) {
    if (FKeySpecifierType == ksAbsolute) {
        path = FKey;
        // Only a single trailing backslash is removed.
        if (!path.empty() && path.back() == '\\') path.pop_back();
        return;
    }
    TCustomInstall* driver = CurrentInstall();
    if (!driver) throw IEInstallRegistry(kNoDriver);
    const TInstallInformation& info = *driver->Information();
    path = "\\SOFTWARE\\" + info.CompanyName;
    if (FKeySpecifierType >= ksProductName) path += "\\" + info.ProductName;
    if (FKeySpecifierType >= ksVersion) path += "\\" + info.Version;
}

void TCustomInstallRegistry::GetEntryText(TRegistryEntry* entry, std::string& text) {
    TCustomPathSpecifier* pathSpec = entry->PathSpecifier();
    // Without a specifier the stored text is used unchanged, even if it contains "%p".
    text = pathSpec ? ReplacePathMarker(entry->Text(), pathSpec->GetPath(this)) : entry->Text();
}

void TCustomInstallRegistry::WriteEntry(TRegistryEntry* entry, TRootKeys root, const std::string& keyPath) {
    TRegistry reg;
    reg.SetRootKey(RootKeyToHKEY(root));
    // The key is created if it is missing. A failure throws, which ends the rest of Install's
    // loop.
    if (!reg.OpenKey(keyPath, true))
        throw IERegistryEntry("%s cannot create the key %s in the registry", {Name(), keyPath});
    switch (entry->EntryType()) {
    case retText: {
        std::string text;
        GetEntryText(entry, text);
        reg.WriteString(entry->Ident(), text);
        break;
    }
    case retInteger: reg.WriteInteger(entry->Ident(), entry->Integer()); break;
    case retBoolean: reg.WriteInteger(entry->Ident(), entry->Boolean() ? 1 : 0); break;
    }
    LogRegistryValue(RootKeyToHKEY(root), keyPath, entry->Ident(), ShownValue(*this, entry));
}

void TCustomInstallRegistry::SetContainer(TInstallContainer* value) { inherited::SetContainer(value); }

void TCustomInstallRegistry::Loaded() {
    inherited::Loaded();
    if (IsDerived(FKeySpecifierType)) WatchDriver();
    // Handing each entry its component here is what turns on Follows() for it.
    for (int i = 0; i < FEntries.Count(); ++i) FEntries.Items(i)->SetInstallRegistry(this);
}

void TCustomInstallRegistry::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Only removals matter here; insertions and null components are ignored.
    if (operation != opRemove || !component) return;
    for (int i = 0; i < FEntries.Count(); ++i) {
        TRegistryEntry* entry = FEntries.Items(i);
        if (entry->PathSpecifier() == component) entry->ForgetPathSpecifier();
    }
    // By the time the driver's removal is heard it is no longer the current one.
    if (component == FDriver) {
        FDriver = nullptr;
        // The path falls back to absolute, and Key stays empty as the derived setting left it.
        if (IsDerived(FKeySpecifierType)) FKeySpecifierType = ksAbsolute;
    }
}

// The key path is recomputed for every entry. An entry skipped by OnBeforeWriteEntry is not
// written, but WriteUninstallInfo still records it. The inherited Install runs after all entries.
void TCustomInstallRegistry::Install() {
    for (int i = 0; i < FEntries.Count(); ++i) {
        TRegistryEntry* entry = FEntries.Items(i);
        bool go = true;
        OnBeforeWriteEntry(this, entry, go);
        if (!go) continue;
        std::string keyPath;
        GetKeyPath(keyPath);
        WriteEntry(entry, RootKey, keyPath);
    }
    inherited::Install();
}

// The Entries counter numbers the records: the first component finds nothing, reads "0" and writes
// RegistryKey1, and the next one writes RegistryKey2.
void TCustomInstallRegistry::WriteUninstallInfo(const std::string& key) {
    const std::string records = key + "\\RegistryKeys";
    std::string count;
    ReadRegString(hkLocalMachine, records, "Entries", count, "0");
    const int32_t n = StrToInt(count) + 1;
    WriteRegString(hkLocalMachine, records, "Entries", IntToStr(n));
    const std::string own = records + "\\RegistryKey" + IntToStr(n);
    std::string keyPath;
    GetKeyPath(keyPath);
    WriteRegString(hkLocalMachine, own, "Key", keyPath);
    // Root is stored as the TRootKeys ordinal, which is what TRegistryRecord.Root reads back.
    WriteRegInteger(hkLocalMachine, own, "Root", static_cast<int32_t>(RootKey));
    for (int i = 0; i < FEntries.Count(); ++i) {
        TRegistryEntry* entry = FEntries.Items(i);
        std::string text;
        GetEntryText(entry, text);
        // Values are named by Ident, so two entries with the same Ident leave one record. The text
        // is recorded whatever the entry's type.
        WriteRegString(hkLocalMachine, own + "\\Entries", entry->Ident(), text);
    }
}

// ---- TInstallRegistry --------------------------------------------------------------------------

KV_REGISTER_CLASS(TInstallRegistry, TCustomInstallRegistry) {
    b.Reference<TInstallContainer>("Container", &TInstallRegistry::Container, &TInstallRegistry::SetContainer);
    b.Object<TRegistryEntries>("Entries", &TInstallRegistry::Entries);
    // InstallTypes defaults to the itAlways bit only.
    b.Set("InstallTypes", InstallTypeInfo, &TInstallRegistry::InstallTypes,
          [](TInstallRegistry& r, uint32_t v) { r.SetInstallTypes(static_cast<TInstallTypeSet>(v)); },
          InstallTypeBit(itAlways));
    // This default matches FKey's initial value in the header.
    b.String("Key", &TInstallRegistry::Key, &TInstallRegistry::SetKey, "\\SOFTWARE\\MyStuff");
    b.Enum<TKeySpecifier>("KeySpecifierType", KeySpecifierInfo, &TInstallRegistry::KeySpecifierType,
                          &TInstallRegistry::SetKeySpecifierType, ksAbsolute);
    // RootKey is a plain field, so the same member serves as both getter and setter.
    b.Enum<TRootKeys>("RootKey", RootKeysInfo, &TInstallRegistry::RootKey, &TInstallRegistry::RootKey,
                      hkLocalMachine);
    b.Event("OnAfterProcess", &TInstallRegistry::OnAfterProcess);
    b.Event("OnBeforeProcess", &TInstallRegistry::OnBeforeProcess);
    b.Event("OnBeforeWriteEntry", &TInstallRegistry::OnBeforeWriteEntry);
}

}  // namespace kv
