/*
 * Wraps the Windows registry for install routines. It maps the TRootKeys enum to HKEY handles and
 * back, and writes strings or integers, raising EIRCannotWriteValue on failure. Reads fall back to
 * a default, and there is a recursive key-tree delete and a RunOnce registration. Writes and
 * integer reads go through TRegistry, while string reads call RegGetValue or a TRegKeyReader
 * directly and share StringOrDefault.
 */
#include "routines/routines_Registry.h"

#include "routines/routines_Strings.h"

namespace kv {

namespace {
// Indexed directly by a TRootKeys value, so entries follow that enum's order.
constexpr HKEY kRootKeys[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER,
                              HKEY_DYN_DATA,     HKEY_LOCAL_MACHINE,  HKEY_USERS};
}  // namespace

HKEY RootKeyToHKEY(TRootKeys root) { return kRootKeys[root]; }

// A linear scan; an HKEY missing from the table returns Def.
TRootKeys HKEYToRootKey(HKEY key, TRootKeys def) {
    for (int i = hkClassesRoot; i <= hkUsers; ++i)
        if (kRootKeys[i] == key) return static_cast<TRootKeys>(i);
    return def;
}

void WriteRegString(TRootKeys root, const std::string& key, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(RootKeyToHKEY(root));
    try {
        if (reg.OpenKey(key, true)) {
            reg.WriteString(name, value);
            return;
        }
    } catch (const ERegistryException&) {
    }
    // Reached both when OpenKey fails and when the write raises ERegistryException; the registry
    // error is dropped in favour of EIRCannotWriteValue.
    throw EIRCannotWriteValue("Cannot install into registry. Key: %s Ident: %s Value %s", {key, name, value});
}

void WriteRegInteger(TRootKeys root, const std::string& key, const std::string& name, int32_t value) {
    TRegistry reg;
    reg.SetRootKey(RootKeyToHKEY(root));
    try {
        if (reg.OpenKey(key, true)) {
            reg.WriteInteger(name, value);
            return;
        }
    } catch (const ERegistryException&) {
    }
    throw EIRCannotWriteValue(key);
}

namespace {

// The string RegGetValue answered, or Default.
void StringOrDefault(LONG rc, DWORD type, const std::string& data, std::string& value, const std::string& def) {
    // A nonzero code is kept as the thread's last error, so a caller given Def can still learn
    // why.
    if (rc) SetLastError(rc);
    if (rc || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        value = def;
        return;
    }
    // Data is cut at its first NUL, so "C:\App" followed by NULs yields "C:\App"; with no NUL,
    // find gives npos and the whole string is kept.
    value = data.substr(0, data.find('\0'));
}

}  // namespace

void ReadRegString(TRootKeys root, const std::string& key, const std::string& name, std::string& value,
                   const std::string& def) {
    // No registry object: install files ask for their folders' values once or twice each,
    // and a handle made, checked and closed for each costs more than the look-up.
    const std::string subKey = !key.empty() && key[0] == '\\' ? key.substr(1) : key;
    DWORD type = 0;
    std::string data;
    const LONG rc = RegGetValue(RootKeyToHKEY(root), subKey.c_str(), name.c_str(), type, data);
    StringOrDefault(rc, type, data, value, def);
}

void ReadRegString(TRegKeyReader& key, const std::string& name, std::string& value, const std::string& def) {
    DWORD type = 0;
    std::string data;
    const LONG rc = key.Get(name.c_str(), type, data);
    StringOrDefault(rc, type, data, value, def);
}

int32_t ReadRegInteger(TRootKeys root, const std::string& key, const std::string& name, int32_t def) {
    TRegistry reg;
    reg.SetRootKey(RootKeyToHKEY(root));
    // A missing key gives Def without an exception; an absent or unreadable value raises inside
    // ReadInteger and also gives Def.
    if (!reg.OpenKey(key, false)) return def;
    try {
        return reg.ReadInteger(name);
    } catch (const Exception&) {
        return def;
    }
}

void DeleteRegKeyTree(TRootKeys root, const std::string& key) {
    try {
        TRegistry reg;
        reg.SetRootKey(RootKeyToHKEY(root));
        if (!reg.OpenKey(key, false)) return;
        // Child names are read and the key closed before recursing, so each subtree is deleted
        // before its parent; any exception stops silently and can leave part of the tree.
        std::vector<std::string> names = reg.GetKeyNames();
        reg.CloseKey();
        std::string parent;
        AddBackslash(key, parent);
        for (const auto& n : names) DeleteRegKeyTree(root, parent + n);
        reg.DeleteKey(key);
    } catch (const Exception&) {
    }
}

bool RegisterRunOnceValue(const std::string& name, const std::string& data, bool unique) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true)) return false;
    std::string valueName = name;
    // With Unique, a taken "Setup" becomes "Setup1", then "Setup2", until a free name is found.
    for (int32_t i = 1; unique && reg.ValueExists(valueName); ++i) valueName = name + IntToStr(i);
    try {
        reg.WriteString(valueName, data);
    } catch (const ERegistryException&) {
        return false;
    }
    // Success requires the key to be flushed to disk, not just written.
    return RegFlushKey(reg.CurrentKey()) == ERROR_SUCCESS;
}

}  // namespace kv
