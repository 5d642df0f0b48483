// The machine's registry: one SQLite file (registry.db) behind the Win32 registry
// functions, the class library's TRegistry, and REGEDIT4 export and import.
//
// Every change is committed on its own, so a program killed in the middle of writing
// leaves each value either written or not; RegFlushKey makes it durable on disk too.
// Enumerating a key index by index costs the same per index however long the key is.
// Key and value names compare without regard to case and keep the case they were created
// with. Sub keys enumerate in name order, values in the order they were created.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/WinTypes.h"

namespace kv {

using HKEY = uint32_t;
using REGSAM = DWORD;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
};
enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };
enum : DWORD { REG_OPTION_NON_VOLATILE = 0 };
enum : REGSAM {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

// Limits: a key name up to 255 characters, a value name up to 16383, data up to 1 MiB,
// keys at most 512 levels deep; beyond them ERROR_INVALID_PARAMETER. A sub key path must not begin with a backslash
// or hold an empty name (ERROR_BAD_PATHNAME).
constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;
constexpr size_t kMaxValueSize = 1 << 20;
constexpr size_t kMaxKeyDepth = 512;

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM sam,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCloseKey(HKEY key);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueA(HKEY key, const char* valueName);
// Refused with ERROR_ACCESS_DENIED while the key has sub keys, as Windows NT does.
LONG RegDeleteKeyA(HKEY key, const char* subKey);
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* className,
                   DWORD* classSize, FILETIME* lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* dataSize);
LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                      DWORD* maxValueLen, DWORD* securityDescriptor, FILETIME* lastWrite);
LONG RegFlushKey(HKEY key);

// The value ValueName of the key SubKey below Key without a handle opened and closed for
// it: RegOpenKeyExA and RegQueryValueExA in one call, with their answers
// (ERROR_FILE_NOT_FOUND for a missing key or value).
LONG RegGetValue(HKEY key, const char* subKey, const char* valueName, DWORD& type, std::string& data);

// Where the store stands for a caller that remembers what it last wrote: taken while a
// transaction of this thread is open (a batch's), other processes cannot write until it
// commits, and anything this process writes or commits changes the mark. So two equal
// marks say that the registry is as it was. False, and no mark, when no transaction is
// open: then anyone may have written since.
struct TRegStoreMark {
    uint64_t Store = 0;
    uint64_t Changes = 0;
    bool operator==(const TRegStoreMark&) const = default;
};
bool RegStoreMark(TRegStoreMark& mark);

// A key held open by a caller that reads its values again and again: Get answers as
// RegGetValue(Root, SubKey, ...) does, but walks the path only when the key is first
// found. A key deleted since (also one made again under the same path: a new key is a
// new key), a handle of another machine or a closed handle is opened afresh by its path.
// The last answer is given again while the store's mark is unchanged: install files ask
// for the same folder value for each file, inside a batch.
class TRegKeyReader {
public:
    TRegKeyReader(HKEY root, std::string subKey) : FRoot(root), FSubKey(std::move(subKey)) {}
    ~TRegKeyReader() { Close(); }
    TRegKeyReader(const TRegKeyReader&) = delete;
    TRegKeyReader& operator=(const TRegKeyReader&) = delete;

    LONG Get(const char* valueName, DWORD& type, std::string& data);
    // Lets the handle go; the next Get opens the key again.
    void Close();
    // The handle held now, 0 when none; for tests.
    HKEY Held() const { return FKey; }

private:
    LONG Read(const char* valueName, DWORD& type, std::string& data);

    HKEY FRoot;
    std::string FSubKey;
    HKEY FKey = 0;
    struct TLast {
        bool Valid = false;
        TRegStoreMark Mark;
        std::string Name;
        LONG Rc = 0;
        DWORD Type = 0;
        std::string Data;
    } FLast;
};

// The Index-th value of Key with its data, however long (RegEnumValueA's two calls in
// one); false at the end of the list or on an error.
struct TRegValue {
    std::string Name;
    DWORD Type = 0;
    std::string Data;
};
bool RegEnumValue(HKEY key, DWORD index, TRegValue& value);
// The names of Key's sub keys, in the order RegEnumKeyExA gives them.
std::vector<std::string> RegSubKeyNames(HKEY key);

// "HKEY_LOCAL_MACHINE" for a root key, "" for anything else.
std::string RootKeyName(HKEY root);
// Splits "HKEY_LOCAL_MACHINE\Software\X" (or "HKLM\Software\X") into the root and the
// path below it; false when it names no root key.
bool ParseRootKey(const std::string& fullKey, HKEY& root, std::string& subKey);

// ---- changes watched -------------------------------------------------------------------

// Kinds of change a watcher is told of before they happen.
enum TRegChange { rcCreateKey, rcSetValue, rcDeleteValue, rcDeleteKey };
// Told, on the thread that makes it, before this process changes the registry: the root,
// the key's path below it (for rcCreateKey the key that may be created), the value's
// name. A watcher that throws stops the change. Set by a program that keeps an undo
// journal; none by default.
using TRegistryChangeHook =
    std::function<void(TRegChange change, HKEY root, const std::string& key, const std::string& value)>;
void SetRegistryChangeHook(TRegistryChangeHook hook);
// The root and path below it of an open key, with the names as stored; false for a
// handle that is not open or whose key was deleted.
bool RegKeyPath(HKEY key, HKEY& root, std::string& path);

// ---- batches of writes ---------------------------------------------------------------

// Gathers the values this thread sets while it lives into few transactions instead of
// one each: the first value set opens a transaction, which commits after `commitEvery`
// values or when it has been open `holdLimit`, and when the batch ends, also when it ends by an exception (what was
// written stays written). Between a commit and the next value set the store is free.
// Reads inside the batch see its writes; other processes see them once committed, all or
// none of each commit, and a program killed mid-batch leaves the registry as of the last
// commit. While a transaction is open this thread holds the store: other threads wait for
// it, other processes' writers (and programs opening the machine) for its commit, so a
// batch pauses around waiting for the user or another program. An inner batch is part of
// the outermost one.
class TRegistryBatch {
public:
    explicit TRegistryBatch(int commitEvery = 256,
                            std::chrono::milliseconds holdLimit = std::chrono::milliseconds(50));
    ~TRegistryBatch();
    TRegistryBatch(const TRegistryBatch&) = delete;
    TRegistryBatch& operator=(const TRegistryBatch&) = delete;

    // Commits what was written so far and goes on batching.
    void Commit();
    // Around setting one value on this thread: opens the batch's transaction when none
    // is open, then counts the value and commits when a limit is reached.
    static void BeforeWrite();
    static void ValueWritten();

    // Commits this thread's batch and leaves values to their own transactions until the
    // pause ends. For waiting on the user or another program.
    class TPause {
    public:
        TPause();
        ~TPause();
        TPause(const TPause&) = delete;
        TPause& operator=(const TPause&) = delete;

    private:
        TRegistryBatch* FBatch;
    };

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// ---- the class library's registry object ---------------------------------------------

class ERegistryException : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "ERegistryException"; }
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int32_t DataSize = 0;
};

struct TRegKeyInfo {
    int32_t NumSubKeys = 0, MaxSubKeyLen = 0, NumValues = 0, MaxValueLen = 0, MaxDataLen = 0;
    FILETIME FileTime{};
};

// A key path that begins with "\" is taken from the root key, any other from the
// current key (or the root when none is open). Reading a missing value raises
// "Failed to get data for '%s'", a value of the wrong type "Invalid data type for '%s'",
// a failed write "Failed to set data for '%s'". Failed calls leave the Windows error in
// GetLastError.
class TRegistry {
public:
    TRegistry() = default;
    explicit TRegistry(REGSAM access) : FAccess(access) {}
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return FRootKey; }
    void SetRootKey(HKEY root);
    HKEY CurrentKey() const { return FCurrentKey; }
    const std::string& CurrentPath() const { return FCurrentPath; }
    bool LazyWrite = true;  // false: CloseKey flushes

    void CloseKey();
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    bool CreateKey(const std::string& key);
    bool DeleteKey(const std::string& key);  // with its sub keys
    bool KeyExists(const std::string& key);
    bool HasSubKeys();
    bool GetKeyInfo(TRegKeyInfo& info);
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    bool GetDataInfo(const std::string& name, TRegDataInfo& info);
    int32_t GetDataSize(const std::string& name);  // -1 when missing
    TRegDataType GetDataType(const std::string& name);

    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    void WriteExpandString(const std::string& name, const std::string& value);
    int32_t ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, int32_t value);
    bool ReadBool(const std::string& name);
    void WriteBool(const std::string& name, bool value);
    double ReadFloat(const std::string& name);
    void WriteFloat(const std::string& name, double value);
    TDateTime ReadDateTime(const std::string& name);
    void WriteDateTime(const std::string& name, TDateTime value);
    int32_t ReadBinaryData(const std::string& name, void* buffer, int32_t bufSize);
    void WriteBinaryData(const std::string& name, const void* buffer, int32_t size);

private:
    HKEY BaseKey(bool relative) const;
    HKEY GetKey(const std::string& key);
    void ChangeKey(HKEY key, const std::string& path);
    DWORD GetData(const std::string& name, void* buffer, DWORD size, TRegDataType& type);
    void PutData(const std::string& name, const void* buffer, DWORD size, DWORD type);

    HKEY FRootKey = HKEY_CURRENT_USER;
    HKEY FCurrentKey = 0;
    std::string FCurrentPath;
    REGSAM FAccess = KEY_ALL_ACCESS;
};

// ---- REGEDIT4 ---------------------------------------------------------------------------

// The key (a full path with its root; empty: every root) with all below it, as REGEDIT4
// text with CR LF line ends.
std::string RegExport(const std::string& fullKey = "");
// Applies REGEDIT4 text ([key], [-key], "name"="text", @=..., dword:, hex:, hex(n):,
// "name"=-). The whole text is checked before anything is written, then applied in one
// transaction: a fault raises ERegistryException naming the line and changes nothing.
// A NUL inside a key or value name is refused, as Windows would cut the name there.
void RegImport(const std::string& text);

}  // namespace kv
