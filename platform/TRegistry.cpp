// The class library's registry object over the Win32 registry functions.
#include <cstring>

#include "platform/Registry.h"

namespace kv {

namespace {

// Types without their own TRegDataType, such as REG_MULTI_SZ, fall to rdUnknown.
TRegDataType DataTypeOf(DWORD type) {
    switch (type) {
        case REG_SZ: return rdString;
        case REG_EXPAND_SZ: return rdExpandString;
        case REG_DWORD: return rdInteger;
        case REG_BINARY: return rdBinary;
        default: return rdUnknown;
    }
}

[[noreturn]] void ReadError(const std::string& name) {
    throw ERegistryException("Invalid data type for '%s'", {name});
}

// A path beginning with "\" is absolute (from the root key).
bool IsRelative(std::string& key) {
    if (!key.empty() && key[0] == '\\') {
        // The leading backslash is removed, so the Reg functions get a path relative to the root
        // key.
        key.erase(0, 1);
        return false;
    }
    return true;
}

}  // namespace

// Closes the open key, since relative paths would otherwise resolve against a key of the old root.
void TRegistry::SetRootKey(HKEY root) {
    if (FRootKey == root) return;
    FRootKey = root;
    CloseKey();
}

// Relative paths resolve against the open key when there is one; absolute paths, and any path when
// no key is open, resolve against the root key.
HKEY TRegistry::BaseKey(bool relative) const { return FCurrentKey && relative ? FCurrentKey : FRootKey; }

void TRegistry::ChangeKey(HKEY key, const std::string& path) {
    CloseKey();
    FCurrentKey = key;
    FCurrentPath = path;
}

void TRegistry::CloseKey() {
    if (!FCurrentKey) return;
    // Unless LazyWrite is set, the key is flushed before it is closed.
    if (!LazyWrite) RegFlushKey(FCurrentKey);
    RegCloseKey(FCurrentKey);
    FCurrentKey = 0;
    FCurrentPath.clear();
}

// Opens, or with canCreate creates, a key and makes it the current key, closing the previous one.
// An empty path is only opened, which reopens the base key itself. Failures return false with the
// code in SetLastError.
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::string s = key;
    bool relative = IsRelative(s);
    HKEY h = 0;
    LONG rc = !canCreate || s.empty()
                  ? RegOpenKeyExA(BaseKey(relative), s.c_str(), 0, FAccess, &h)
                  : RegCreateKeyExA(BaseKey(relative), s.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, FAccess,
                                    nullptr, &h, nullptr);
    if (rc) {
        SetLastError(rc);
        return false;
    }
    // Keeps the full path: with "Software" open, OpenKey("App") makes it "Software\App", while
    // "\Software\App" gives "Software\App" directly.
    if (FCurrentKey && relative) s = FCurrentPath + "\\" + s;
    ChangeKey(h, s);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    REGSAM old = FAccess;
    // Access is narrowed only for this open and restored afterwards, whether or not it succeeds.
    FAccess = KEY_READ;
    bool ok = OpenKey(key, false);
    FAccess = old;
    return ok;
}

// Creates the key but keeps the current key as it is; failure throws instead of returning false.
bool TRegistry::CreateKey(const std::string& key) {
    std::string s = key;
    bool relative = IsRelative(s);
    HKEY h = 0;
    LONG rc = RegCreateKeyExA(BaseKey(relative), s.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, FAccess, nullptr, &h,
                              nullptr);
    if (rc) {
        SetLastError(rc);
        throw ERegistryException("Failed to create key %s", {key});
    }
    RegCloseKey(h);
    return true;
}

// Returns an open handle that the caller must close, or 0 on failure with the code in
// SetLastError.
HKEY TRegistry::GetKey(const std::string& key) {
    std::string s = key;
    bool relative = IsRelative(s);
    HKEY h = 0;
    LONG rc = RegOpenKeyExA(BaseKey(relative), s.c_str(), 0, FAccess, &h);
    if (rc) SetLastError(rc);
    return rc ? 0 : h;
}

bool TRegistry::DeleteKey(const std::string& key) {
    HKEY h = GetKey(key);
    if (h) {
        // Sub keys first, deepest first, as the class library does.
        std::vector<std::string> names = RegSubKeyNames(h);
        // The current key is pointed at h for the duration of the loop, so each sub-key name
        // resolves relative to the key being deleted; each recursive call removes that sub-key's
        // own children first.
        HKEY saved = FCurrentKey;
        FCurrentKey = h;
        for (const auto& n : names) DeleteKey(n);
        FCurrentKey = saved;
        RegCloseKey(h);
    }
    std::string s = key;
    bool relative = IsRelative(s);
    LONG rc = RegDeleteKeyA(BaseKey(relative), s.c_str());
    if (rc) SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool TRegistry::KeyExists(const std::string& key) {
    HKEY h = GetKey(key);
    if (h) RegCloseKey(h);
    return h != 0;
}

bool TRegistry::GetKeyInfo(TRegKeyInfo& info) {
    info = TRegKeyInfo();
    DWORD subKeys, maxSubKeyLen, values, maxValueName, maxData;
    LONG rc = RegQueryInfoKeyA(FCurrentKey, nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLen, nullptr, &values,
                               &maxValueName, &maxData, nullptr, &info.FileTime);
    if (rc) {
        SetLastError(rc);
        return false;
    }
    info.NumSubKeys = static_cast<int32_t>(subKeys);
    info.MaxSubKeyLen = static_cast<int32_t>(maxSubKeyLen);
    info.NumValues = static_cast<int32_t>(values);
    info.MaxValueLen = static_cast<int32_t>(maxValueName);
    info.MaxDataLen = static_cast<int32_t>(maxData);
    return true;
}

bool TRegistry::HasSubKeys() {
    TRegKeyInfo info;
    return GetKeyInfo(info) && info.NumSubKeys > 0;
}

std::vector<std::string> TRegistry::GetKeyNames() { return RegSubKeyNames(FCurrentKey); }

std::vector<std::string> TRegistry::GetValueNames() {
    std::vector<std::string> names;
    std::string name(kMaxValueNameLen + 1, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD n = static_cast<DWORD>(name.size());
        // n is reset on each pass because the call replaces it with the name's length; any error,
        // including the end of the values, ends the loop.
        if (RegEnumValueA(FCurrentKey, i, name.data(), &n, nullptr, nullptr, nullptr, nullptr)) break;
        names.push_back(name.substr(0, n));
    }
    return names;
}

bool TRegistry::ValueExists(const std::string& name) {
    TRegDataInfo info;
    return GetDataInfo(name, info);
}

bool TRegistry::DeleteValue(const std::string& name) {
    LONG rc = RegDeleteValueA(FCurrentKey, name.c_str());
    if (rc) SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool TRegistry::GetDataInfo(const std::string& name, TRegDataInfo& info) {
    info = TRegDataInfo();
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(FCurrentKey, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc) {
        SetLastError(rc);
        return false;
    }
    info.RegData = DataTypeOf(type);
    info.DataSize = static_cast<int32_t>(size);
    return true;
}

int32_t TRegistry::GetDataSize(const std::string& name) {
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.RegData : rdUnknown;
}

DWORD TRegistry::GetData(const std::string& name, void* buffer, DWORD size, TRegDataType& type) {
    DWORD t = 0, n = size;
    LONG rc = RegQueryValueExA(FCurrentKey, name.c_str(), nullptr, &t, static_cast<BYTE*>(buffer), &n);
    if (rc) {
        SetLastError(rc);
        throw ERegistryException("Failed to get data for '%s'", {name});
    }
    type = DataTypeOf(t);
    return n;
}

void TRegistry::PutData(const std::string& name, const void* buffer, DWORD size, DWORD type) {
    LONG rc = RegSetValueExA(FCurrentKey, name.c_str(), 0, type, static_cast<const BYTE*>(buffer), size);
    if (rc) {
        SetLastError(rc);
        throw ERegistryException("Failed to set data for '%s'", {name});
    }
}

std::string TRegistry::ReadString(const std::string& name) {
    // Most strings fit a small buffer: one query then, not one for the size and another
    // for the data.
    char small[256];
    // n starts as the buffer size and comes back as the stored byte count, terminating NUL
    // included.
    DWORD stored = 0, n = sizeof small;
    LONG rc = RegQueryValueExA(FCurrentKey, name.c_str(), nullptr, &stored, reinterpret_cast<BYTE*>(small), &n);
    if (rc == ERROR_SUCCESS) {
        if (stored != REG_SZ && stored != REG_EXPAND_SZ) ReadError(name);
        const std::string s(small, n);
        // Cut at the first NUL, which drops the stored terminator.
        return s.substr(0, s.find('\0'));
    }
    // ERROR_MORE_DATA means the string is bigger than 256 bytes; it is then read by its exact
    // size.
    if (rc != ERROR_MORE_DATA) {
        SetLastError(rc);
        throw ERegistryException("Failed to get data for '%s'", {name});
    }
    TRegDataInfo info;
    if (!GetDataInfo(name, info)) throw ERegistryException("Failed to get data for '%s'", {name});
    if (info.RegData != rdString && info.RegData != rdExpandString) ReadError(name);
    std::string s(static_cast<size_t>(info.DataSize), '\0');
    TRegDataType type;
    s.resize(GetData(name, s.data(), static_cast<DWORD>(s.size()), type));
    return s.substr(0, s.find('\0'));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    // The size counts the terminating NUL as well.
    PutData(name, value.c_str(), static_cast<DWORD>(value.size() + 1), REG_SZ);
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
    PutData(name, value.c_str(), static_cast<DWORD>(value.size() + 1), REG_EXPAND_SZ);
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    TRegDataInfo info;
    if (!GetDataInfo(name, info)) throw ERegistryException("Failed to get data for '%s'", {name});
    // Requires REG_DWORD with exactly 4 bytes; anything else raises ReadError.
    if (info.RegData != rdInteger || info.DataSize != 4) ReadError(name);
    uint8_t b[4];
    TRegDataType type;
    GetData(name, b, 4, type);
    // Little-endian assembly: the bytes 01 00 00 80 give 0x80000001, which is -2147483647.
    return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    auto v = static_cast<uint32_t>(value);
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    PutData(name, b, 4, REG_DWORD);
}

bool TRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }
void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

// Reads a REG_BINARY value of exactly 8 bytes as the little-endian bits of a double.
double TRegistry::ReadFloat(const std::string& name) {
    TRegDataInfo info;
    if (!GetDataInfo(name, info)) throw ERegistryException("Failed to get data for '%s'", {name});
    if (info.RegData != rdBinary || info.DataSize != 8) ReadError(name);
    uint8_t b[8];
    TRegDataType type;
    GetData(name, b, 8, type);
    uint64_t bits = 0;
    // Starts from the last byte so that b[0] ends up lowest.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

void TRegistry::WriteFloat(const std::string& name, double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
    PutData(name, b, 8, REG_BINARY);
}

// A TDateTime is stored the same way as a float.
TDateTime TRegistry::ReadDateTime(const std::string& name) { return ReadFloat(name); }
void TRegistry::WriteDateTime(const std::string& name, TDateTime value) { WriteFloat(name, value); }

int32_t TRegistry::ReadBinaryData(const std::string& name, void* buffer, int32_t bufSize) {
    TRegDataInfo info;
    if (!GetDataInfo(name, info)) throw ERegistryException("Failed to get data for '%s'", {name});
    // Also takes types without their own TRegDataType; the value must fit in bufSize, or ReadError
    // is raised.
    if ((info.RegData != rdBinary && info.RegData != rdUnknown) || info.DataSize > bufSize) ReadError(name);
    TRegDataType type;
    return static_cast<int32_t>(GetData(name, buffer, static_cast<DWORD>(info.DataSize), type));
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int32_t size) {
    // A negative size is rejected before the cast would turn it into a huge DWORD.
    if (size < 0) throw ERegistryException("Failed to set data for '%s'", {name});
    PutData(name, buffer, static_cast<DWORD>(size), REG_BINARY);
}

}  // namespace kv
