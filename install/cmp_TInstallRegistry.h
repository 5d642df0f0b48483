// The registry entries component: an install object that writes a fixed list of
// registry values when it is installed and records them under the product's uninstall
// key, so that the uninstaller can remove them again.
#pragma once

#include <cstdint>
#include <string>

#include "objects/TInstallContainer.h"
#include "routines/types_Kelvane.h"

namespace kv {

class TCustomInstallRegistry;
class TRegistryEntry;

// How the key path is formed: Key as it is, or from the driver's company, product and version.
enum TKeySpecifier : uint8_t { ksAbsolute, ksCompanyName, ksProductName, ksVersion };
extern const TEnumInfo KeySpecifierInfo;
enum TRegistryEntryType : uint8_t { retText, retInteger, retBoolean };
extern const TEnumInfo RegistryEntryTypeInfo;
extern const TEnumInfo RootKeysInfo;

// Continue starts True; False skips the entry (it is still recorded for the uninstaller).
using TBeforeWriteEntry = TEvent<TCustomInstallRegistry*, TRegistryEntry*, bool&>;

// One value to write. Once its registry component has finished loading, setting a value
// makes EntryType follow it.
class TRegistryEntry : public TCollectionItem {
    KV_CLASS(TRegistryEntry, TCollectionItem)
public:
    TRegistryEntry() = default;

    bool Boolean() const { return FBoolean; }
    void SetBoolean(bool value);
    TRegistryEntryType EntryType() const { return FEntryType; }
    void SetEntryType(TRegistryEntryType value) { FEntryType = value; }
    const std::string& Ident() const { return FIdent; }
    void SetIdent(const std::string& value) { FIdent = value; }
    int32_t Integer() const { return FInteger; }
    void SetInteger(int32_t value);
    TCustomPathSpecifier* PathSpecifier() const { return FPathSpecifier; }
    // A specifier is checked against the registry component and makes Text "%p".
    void SetPathSpecifier(TCustomPathSpecifier* value);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& value);

    // The registry component, set when it has finished loading.
    TCustomInstallRegistry* InstallRegistry() const { return FInstallRegistry; }
    void SetInstallRegistry(TCustomInstallRegistry* value) { FInstallRegistry = value; }
    // The component whose collection holds this entry (whether loaded or not).
    TCustomInstallRegistry* Owner() const;
    // The specifier went away: the reference is dropped, EntryType stays.
    void ForgetPathSpecifier() { FPathSpecifier = nullptr; }

    void Assign(const TPersistent* source) override;

private:
    bool Follows() const;  // EntryType follows the values

    bool FBoolean = false;
    TRegistryEntryType FEntryType = retText;
    std::string FIdent;
    int32_t FInteger = 0;
    TCustomPathSpecifier* FPathSpecifier = nullptr;
    std::string FText;
    TCustomInstallRegistry* FInstallRegistry = nullptr;
};

class TRegistryEntries : public TCollection {
    KV_CLASS(TRegistryEntries, TCollection)
public:
    // IERegistryEntries when there is no registry component.
    explicit TRegistryEntries(TCustomInstallRegistry* installRegistry);
    TCustomInstallRegistry* InstallRegistry() const { return FInstallRegistry; }
    TRegistryEntry* Items(int index) const { return static_cast<TRegistryEntry*>(TCollection::Items(index)); }
    TRegistryEntry* Add() { return static_cast<TRegistryEntry*>(TCollection::Add()); }

private:
    TCustomInstallRegistry* FInstallRegistry;
};

class TCustomInstallRegistry : public TInstallObject {
    KV_CLASS(TCustomInstallRegistry, TInstallObject)
public:
    explicit TCustomInstallRegistry(TComponent* owner);
    ~TCustomInstallRegistry() override;

    TRootKeys RootKey = hkLocalMachine;
    TBeforeWriteEntry OnBeforeWriteEntry;

    TRegistryEntries* Entries() { return &FEntries; }
    virtual void SetEntries(const TRegistryEntries* value) { FEntries.Assign(value); }
    const std::string& Key() const { return FKey; }
    virtual void SetKey(const std::string& value);
    TKeySpecifier KeySpecifierType() const { return FKeySpecifierType; }
    virtual void SetKeySpecifierType(TKeySpecifier value);
    // The key path below RootKey; IEInstallRegistry for a derived path without a driver.
    virtual void GetKeyPath(std::string& path);
    // Text with "%p" replaced by the value of the entry's PathSpecifier for this component.
    void GetEntryText(TRegistryEntry* entry, std::string& text);
    void WriteEntry(TRegistryEntry* entry, TRootKeys root, const std::string& keyPath);

    void SetContainer(TInstallContainer* value) override;
    int32_t RegisteredType() const override { return rtInstallRegistry; }
    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;
    void Install() override;
    void WriteUninstallInfo(const std::string& key) override;

private:
    // Listens for the removal of the driver that a derived key path is formed from.
    void WatchDriver();

    TRegistryEntries FEntries;
    TComponent* FDriver = nullptr;
    std::string FKey = "\\SOFTWARE\\MyStuff";
    TKeySpecifier FKeySpecifierType = ksAbsolute;
};

// Publishes the registry component's properties.
class TInstallRegistry : public TCustomInstallRegistry {
    KV_CLASS(TInstallRegistry, TCustomInstallRegistry)
public:
    using TCustomInstallRegistry::TCustomInstallRegistry;
};

// Every live registry component, in creation order; a null entry is refused.
class TInstallRegistryList : public TRefList<TCustomInstallRegistry> {
public:
    int Add(TCustomInstallRegistry* item);
};
TInstallRegistryList& InstallRegistryList();

// The "%p" rule: "%%" is "%", "%p" or "%P" is Value, "%" before any other character is
// dropped, a final "%" is dropped.
std::string ReplacePathMarker(const std::string& text, const std::string& value);

}  // namespace kv
