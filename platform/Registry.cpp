#include "platform/Registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include <pthread.h>
#include <unistd.h>

#include "platform/MachineInternal.h"
#include "platform/Sqlite.h"

namespace kv {

// ---- the store ---------------------------------------------------------------------------

namespace {

constexpr HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                           HKEY_USERS,        HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

bool IsRoot(HKEY k) {
    for (HKEY r : kRoots)
        if (r == k) return true;
    return false;
}

int64_t RootId(HKEY k) { return static_cast<int64_t>(k & 0xF) + 1; }

std::string Fold(const std::string& name) { return AnsiUpperCase(name); }

LONG DbError(const EDatabaseError& e) {
    int code = e.Code() & 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? ERROR_BADDB : ERROR_REGISTRY_IO_FAILED;
}

// A sub key path taken apart: no leading backslash, no empty names, names of at most 255.
LONG SplitSubKey(const char* subKey, std::vector<std::string>& parts) {
    parts.clear();
    std::string s = subKey ? subKey : "";
    if (s.empty()) return ERROR_SUCCESS;
    if (s[0] == '\\') return ERROR_BAD_PATHNAME;
    if (s.back() == '\\') s.pop_back();
    size_t start = 0;
    for (;;) {
        size_t end = s.find('\\', start);
        std::string name = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyNameLen) return ERROR_INVALID_PARAMETER;
        parts.push_back(name);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

bool KeyAlive(TSqlite& db, int64_t id) {
    TSqlite::Query q(db, "SELECT 1 FROM keys WHERE id=?");
    q.Bind(1, id);
    return q.Step();
}

// The sub key Name of Parent, 0 when there is none; Stored gets the name as stored.
int64_t ChildKey(TSqlite& db, int64_t parent, const std::string& name, std::string* stored) {
    TSqlite::Query q(db, "SELECT id,name FROM keys WHERE parent=? AND fold=?");
    q.Bind(1, parent).Bind(2, Fold(name));
    if (!q.Step()) return 0;
    if (stored) *stored = q.Blob(1);
    return q.Int(0);
}

// Appends one key name to a path below a root.
void AppendKeyName(std::string& path, const std::string& name) {
    if (!path.empty()) path += '\\';
    path += name;
}

// How many keys lie above Id (a root key has none).
size_t Depth(TSqlite& db, int64_t id) {
    size_t depth = 0;
    for (;;) {
        TSqlite::Query q(db, "SELECT parent FROM keys WHERE id=?");
        q.Bind(1, id);
        if (!q.Step() || q.Int(0) == 0) return depth;
        id = q.Int(0);
        ++depth;
    }
}

// Walks Parts down from key From (creating what is missing when Create). Path, when
// given, gets the names walked as they are stored, each after a backslash unless it is
// empty; on a failure it holds part of the walk.
LONG StoreWalk(TSqlite& db, int64_t from, const std::vector<std::string>& parts, bool create, int64_t& id,
               bool* created, std::string* path = nullptr) {
    if (created) *created = false;
    std::unique_ptr<TSqlite::Transaction> t;
    if (create) t = std::make_unique<TSqlite::Transaction>(db);
    // The root keys are made with the store and cannot be deleted.
    if (from > RootId(HKEY_DYN_DATA) && !KeyAlive(db, from)) return ERROR_KEY_DELETED;
    id = from;
    std::string stored;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        int64_t child = ChildKey(db, id, name, path ? &stored : nullptr);
        if (!child) {
            if (!create) return ERROR_FILE_NOT_FOUND;
            // Windows keeps keys at most 512 levels deep; so do the recursive walkers.
            if (Depth(db, id) + parts.size() - i > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
            // A new key never takes the number of one deleted before (the largest number
            // in use plus one would): a handle still open on the deleted key must find it
            // gone, not find the new one. The key generations remember every number given.
            TSqlite::Query(db,
                           "INSERT INTO keys(id,parent,name,fold) VALUES(max(coalesce((SELECT max(id) FROM keys),0),"
                           " coalesce((SELECT max(key) FROM keygen),0))+1,?,?,?)")
                .Bind(1, id)
                .Bind(2, name)
                .Bind(3, Fold(name))
                .Run();
            child = db.LastInsertRowId();
            stored = name;
            if (created) *created = true;
        }
        if (path) AppendKeyName(*path, stored);
        id = child;
    }
    if (t) t->Commit();
    return ERROR_SUCCESS;
}

// Writes a value inside the caller's transaction; KeyChecked: the caller found the key
// alive inside this transaction already.
LONG StorePut(TSqlite& db, int64_t id, const std::string& name, DWORD type, const std::string& data,
              bool keyChecked = false) {
    if (name.size() > kMaxValueNameLen || data.size() > kMaxValueSize) return ERROR_INVALID_PARAMETER;
    if (!keyChecked && !KeyAlive(db, id)) return ERROR_KEY_DELETED;
    TSqlite::Query(db,
                   "INSERT INTO vals(key,name,fold,type,data) VALUES(?1,?2,?3,?4,?5) "
                   "ON CONFLICT(key,fold) DO UPDATE SET type=?4, data=?5")
        .Bind(1, id)
        .Bind(2, name)
        .Bind(3, Fold(name))
        .Bind(4, type)
        .Bind(5, data)
        .Run();
    return ERROR_SUCCESS;
}

LONG StoreSet(TSqlite& db, int64_t id, const std::string& name, DWORD type, const std::string& data,
              bool keyChecked = false) {
    // Inside an open transaction (a batch) the check and the one write need no
    // savepoint of their own: a failed statement undoes itself, and no other writer
    // comes between them. A key the caller found alive inside that transaction need
    // not be looked up again.
    std::lock_guard<std::recursive_mutex> lock(db.Lock());
    if (db.InTransaction()) return StorePut(db, id, name, type, data, keyChecked);
    TSqlite::Transaction t(db);
    LONG rc = StorePut(db, id, name, type, data);
    if (!rc) t.Commit();
    return rc;
}

// ---- key handles ----

// An open key remembers where it is: a key keeps its name and place while it lives (no
// call renames or moves one), and a deleted key's number is never given again, so the
// path stays right for as long as the key is found alive.
struct TKeyRef {
    int64_t Id;
    REGSAM Access;
    std::string Machine;
    HKEY Root;
    std::string Path;  // below Root, with the names as stored
};

std::mutex gKeyLock;
std::map<HKEY, TKeyRef> gKeys;
HKEY gNextKey = 0x1000;

LONG Resolve(HKEY key, int64_t& id, REGSAM* access = nullptr) {
    if (IsRoot(key)) {
        id = RootId(key);
        if (access) *access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> lock(gKeyLock);
    auto it = gKeys.find(key);
    if (it == gKeys.end() || it->second.Machine != Machine().Root()) return ERROR_INVALID_HANDLE;
    id = it->second.Id;
    if (access) *access = it->second.Access;
    return ERROR_SUCCESS;
}

// The root and path of Key as it was opened, without asking the store whether it still
// lives; false for a handle that is not open.
bool KeyPlace(HKEY key, int64_t& id, HKEY& root, std::string& path) {
    if (IsRoot(key)) {
        id = RootId(key);
        root = key;
        path.clear();
        return true;
    }
    std::lock_guard<std::mutex> lock(gKeyLock);
    auto it = gKeys.find(key);
    if (it == gKeys.end() || it->second.Machine != Machine().Root()) return false;
    id = it->second.Id;
    root = it->second.Root;
    path = it->second.Path;
    return true;
}

HKEY NewKeyHandle(int64_t id, REGSAM access, HKEY root, std::string path) {
    std::lock_guard<std::mutex> lock(gKeyLock);
    HKEY h = gNextKey;
    gNextKey += 4;
    gKeys[h] = {id, access, Machine().Root(), root, std::move(path)};
    return h;
}

DWORD CopyName(const std::string& name, char* buffer, DWORD* size) {
    if (!size || !buffer) return ERROR_INVALID_PARAMETER;
    if (name.size() >= *size) return ERROR_MORE_DATA;
    memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

DWORD CopyData(const std::string& data, BYTE* buffer, DWORD* size) {
    if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD room = *size;
    *size = static_cast<DWORD>(data.size());
    if (!buffer) return ERROR_SUCCESS;
    if (data.size() > room) return ERROR_MORE_DATA;
    if (!data.empty()) memcpy(buffer, data.data(), data.size());
    return ERROR_SUCCESS;
}

}  // namespace

void InitRegistrySchema(TSqlite& db) {
    db.Exec(
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,"
        " fold BLOB NOT NULL, UNIQUE(parent, fold));"
        "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL,"
        " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
        // Values enumerate in creation order: walking a key's values must not sort them.
        "CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key, id);"
        // A key's generation goes up whenever its list of values or of sub keys changes
        // (and when it is deleted), so an enumeration can tell whether it may walk on.
        "CREATE TABLE IF NOT EXISTS keygen(key INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
        "CREATE TRIGGER IF NOT EXISTS vals_added AFTER INSERT ON vals BEGIN"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(NEW.key,0); UPDATE keygen SET n=n+1 WHERE key=NEW.key; END;"
        "CREATE TRIGGER IF NOT EXISTS vals_removed AFTER DELETE ON vals BEGIN"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(OLD.key,0); UPDATE keygen SET n=n+1 WHERE key=OLD.key; END;"
        "CREATE TRIGGER IF NOT EXISTS vals_renamed AFTER UPDATE OF key, name, fold ON vals BEGIN"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(OLD.key,0); UPDATE keygen SET n=n+1 WHERE key=OLD.key;"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(NEW.key,0); UPDATE keygen SET n=n+1 WHERE key=NEW.key; END;"
        "CREATE TRIGGER IF NOT EXISTS keys_added AFTER INSERT ON keys BEGIN"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(NEW.parent,0); UPDATE keygen SET n=n+1 WHERE key=NEW.parent;"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(NEW.id,0); UPDATE keygen SET n=n+1 WHERE key=NEW.id; END;"
        "CREATE TRIGGER IF NOT EXISTS keys_removed AFTER DELETE ON keys BEGIN"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(OLD.parent,0); UPDATE keygen SET n=n+1 WHERE key=OLD.parent;"
        " INSERT OR IGNORE INTO keygen(key,n) VALUES(OLD.id,0); UPDATE keygen SET n=n+1 WHERE key=OLD.id; END;");
    for (HKEY r : kRoots)
        TSqlite::Query(db, "INSERT OR IGNORE INTO keys(id,parent,name,fold) VALUES(?,0,?,?)")
            .Bind(1, RootId(r))
            .Bind(2, RootKeyName(r))
            .Bind(3, RootKeyName(r))
            .Run();
}

// The registry of a newly installed Windows: the folders the setup programs look up.
void InitRegistryDefaults(TMachine& m) {
    TSqlite& db = m.RegistryDb();
    auto set = [&](HKEY root, const std::string& key, const std::string& name, const std::string& value) {
        std::vector<std::string> parts;
        int64_t id;
        SplitSubKey(key.c_str(), parts);
        StoreWalk(db, RootId(root), parts, true, id, nullptr);
        if (!name.empty() || !value.empty()) StoreSet(db, id, name, REG_SZ, value + '\0');
    };
    const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    set(HKEY_LOCAL_MACHINE, cv, "ProgramFilesDir", "C:\\Program Files");
    set(HKEY_LOCAL_MACHINE, cv, "CommonFilesDir", "C:\\Program Files\\Common Files");
    set(HKEY_LOCAL_MACHINE, cv + "\\RunOnce", "", "");
    set(HKEY_LOCAL_MACHINE, cv + "\\Run", "", "");
    set(HKEY_LOCAL_MACHINE, cv + "\\SharedDLLs", "", "");
    // Kept when the last product registered in them goes, as on Windows.
    set(HKEY_LOCAL_MACHINE, cv + "\\Uninstall", "", "");
    set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\Help", "", "");
    set(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", "", "");
    if (m.IsNT()) {
        const std::string nt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        set(HKEY_LOCAL_MACHINE, nt, "CurrentVersion", Format("%d.%d", {m.MajorVersion(), m.MinorVersion()}));
        set(HKEY_LOCAL_MACHINE, nt, "CurrentBuildNumber", IntToStr(m.BuildNumber()));
    }
    set(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "", "");
    for (const auto& [name, path] : m.DefaultShellFolders())
        set(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", name, path);
}

namespace {

TRegistryChangeHook gChangeHook;  // set by an undo journal while a run records

// Tells the watcher of a change about to be made below the key at Root and Path.
void Tell(TRegChange change, HKEY root, std::string& path, const char* subKey, const char* value) {
    if (subKey && *subKey) path += (path.empty() ? "" : "\\") + std::string(subKey);
    gChangeHook(change, root, path, value ? value : "");
}

// Tells the watcher, if any, of a change about to be made below Key, a key the caller
// found alive.
void TellWatcher(TRegChange change, HKEY key, const char* subKey, const char* value) {
    if (!gChangeHook) return;
    HKEY root;
    std::string path;
    int64_t id;
    if (KeyPlace(key, id, root, path)) Tell(change, root, path, subKey, value);
}

// The same for a key not looked at yet: nothing is told when the handle is bad, as the
// call itself then fails.
void BeforeChange(TRegChange change, HKEY key, const char* subKey, const char* value) {
    if (!gChangeHook) return;
    HKEY root;
    std::string path;
    if (RegKeyPath(key, root, path)) Tell(change, root, path, subKey, value);
}

}  // namespace

void SetRegistryChangeHook(TRegistryChangeHook hook) { gChangeHook = std::move(hook); }

bool RegKeyPath(HKEY key, HKEY& root, std::string& path) {
    int64_t id;
    if (!KeyPlace(key, id, root, path)) return false;
    try {
        return KeyAlive(Machine().RegistryDb(), id);
    } catch (const EDatabaseError&) {
        return false;
    }
}

// Appends Items to a multi-string value (creating key and value) in one transaction, so
// that programs adding at the same time lose nothing. Entries may be empty.
LONG RegAppendMultiSz(HKEY root, const std::string& subKey, const std::string& name,
                      const std::vector<std::string>& items) {
    std::vector<std::string> parts;
    LONG rc = SplitSubKey(subKey.c_str(), parts);
    if (rc) return rc;
    BeforeChange(rcCreateKey, root, subKey.c_str(), nullptr);
    BeforeChange(rcSetValue, root, subKey.c_str(), name.c_str());
    try {
        TSqlite& db = Machine().RegistryDb();
        int64_t id;
        rc = StoreWalk(db, RootId(root), parts, true, id, nullptr);
        if (rc) return rc;
        TSqlite::Transaction t(db);
        std::string data;
        {
            TSqlite::Query q(db, "SELECT type,data FROM vals WHERE key=? AND fold=?");
            q.Bind(1, id).Bind(2, Fold(name));
            if (q.Step() && q.Int(0) == REG_MULTI_SZ) data = q.Blob(1);
        }
        if (!data.empty() && data.back() == '\0') data.pop_back();  // the list's terminator
        if (!data.empty() && data.back() != '\0') data += '\0';
        for (const auto& item : items) data += item + '\0';
        data += '\0';
        rc = StorePut(db, id, name, REG_MULTI_SZ, data);
        if (!rc) t.Commit();
        return rc;
    } catch (const EDatabaseError& e) {
        return DbError(e);
    }
}

std::string RootKeyName(HKEY root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
        case HKEY_DYN_DATA: return "HKEY_DYN_DATA";
        default: return "";
    }
}

bool ParseRootKey(const std::string& fullKey, HKEY& root, std::string& subKey) {
    static const std::pair<const char*, HKEY> shortNames[] = {{"HKCR", HKEY_CLASSES_ROOT}, {"HKCU", HKEY_CURRENT_USER},
                                                              {"HKLM", HKEY_LOCAL_MACHINE}, {"HKU", HKEY_USERS},
                                                              {"HKCC", HKEY_CURRENT_CONFIG}, {"HKDD", HKEY_DYN_DATA}};
    size_t slash = fullKey.find('\\');
    std::string first = fullKey.substr(0, slash);
    subKey = slash == std::string::npos ? "" : fullKey.substr(slash + 1);
    for (HKEY r : kRoots)
        if (SameText(first, RootKeyName(r))) {
            root = r;
            return true;
        }
    for (const auto& [name, r] : shortNames)
        if (SameText(first, name)) {
            root = r;
            return true;
        }
    return false;
}

// ---- the Win32 functions -----------------------------------------------------------------------

namespace {

// Whether the key the body is given must be found alive first, or the body answers
// ERROR_KEY_DELETED itself: a reader that finds its value needs no look-up of the key,
// since deleting a key deletes its values with it.
enum TKeyCheck { kcAlive, kcInBody };

// The frame every function on an open key shares: the handle's key, the access the call
// needs, a key that still exists (root keys always do), and store failures turned into
// registry errors.
template <TKeyCheck Check = kcAlive, class TBody>
LONG OnKey(HKEY key, REGSAM need, TBody body) {
    int64_t id;
    REGSAM access;
    LONG rc = Resolve(key, id, &access);
    if (rc) return rc;
    if ((access & need) != need) return ERROR_ACCESS_DENIED;
    try {
        TSqlite& db = Machine().RegistryDb();
        if (Check == kcAlive && !IsRoot(key) && !KeyAlive(db, id)) return ERROR_KEY_DELETED;
        if constexpr (std::is_invocable_v<TBody, TSqlite&, int64_t, REGSAM>) return body(db, id, access);
        else return body(db, id);
    } catch (const EDatabaseError& e) {
        return DbError(e);
    }
}

// ---- enumeration ----
//
// Walking index 0, 1, 2, … of a key would cost a skip over all earlier entries per
// call. Each handle keeps where its last call ended; the next index (or the same one
// again, as callers that first ask for the sizes do) continues from there as long as
// the key's generation shows that no entry was added or removed since. Any other call
// counts from the start, which gives the same answer.

struct TEnumCursor {
    std::string MachineRoot;
    int64_t Key = 0, Gen = -1;
    DWORD Index = 0;
    int64_t RowId = 0;    // values: the row at Index
    std::string Fold;     // sub keys: the folded name at Index
};

struct THandleCursors {
    TEnumCursor Values, SubKeys;
};

std::map<HKEY, THandleCursors> gCursors;  // guarded by gKeyLock

int64_t KeyGeneration(TSqlite& db, int64_t id) {
    TSqlite::Query q(db, "SELECT n FROM keygen WHERE key=?");
    q.Bind(1, id);
    return q.Step() ? q.Int(0) : 0;
}

// How a call at Index may use the cursor: 0 not at all, 1 the same entry, 2 the next one.
int CursorStep(HKEY handle, TEnumCursor THandleCursors::*which, int64_t key, int64_t gen, DWORD index,
               TEnumCursor& out) {
    std::lock_guard<std::mutex> lock(gKeyLock);
    auto it = gCursors.find(handle);
    if (it == gCursors.end()) return 0;
    out = it->second.*which;
    if (out.Key != key || out.Gen != gen || out.MachineRoot != Machine().Root()) return 0;
    if (index == out.Index) return 1;
    return index == out.Index + 1 && index != 0 ? 2 : 0;
}

void KeepCursor(HKEY handle, TEnumCursor THandleCursors::*which, TEnumCursor cursor) {
    cursor.MachineRoot = Machine().Root();
    std::lock_guard<std::mutex> lock(gKeyLock);
    gCursors[handle].*which = std::move(cursor);
}

}  // namespace

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, void*, HKEY* result,
                     DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    std::vector<std::string> parts;
    LONG rc = SplitSubKey(subKey, parts);
    if (rc) return rc;
    BeforeChange(rcCreateKey, key, subKey, nullptr);
    return OnKey(key, 0, [&](TSqlite& db, int64_t from, REGSAM access) -> LONG {
        int64_t id;
        bool created = false;
        if (!parts.empty() && !(access & KEY_CREATE_SUB_KEY) && StoreWalk(db, from, parts, false, id, nullptr))
            return ERROR_ACCESS_DENIED;
        HKEY root;
        std::string path;
        if (!KeyPlace(key, id, root, path) || id != from) return ERROR_INVALID_HANDLE;  // closed meanwhile
        LONG walked = StoreWalk(db, from, parts, true, id, &created, &path);
        if (walked) return walked;
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = NewKeyHandle(id, sam, root, std::move(path));
        return ERROR_SUCCESS;
    });
}

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    std::vector<std::string> parts;
    LONG rc = SplitSubKey(subKey, parts);
    if (rc) return rc;
    return OnKey(key, 0, [&](TSqlite& db, int64_t from) -> LONG {
        int64_t id;
        HKEY root;
        std::string path;
        if (!KeyPlace(key, id, root, path) || id != from) return ERROR_INVALID_HANDLE;  // closed meanwhile
        LONG walked = StoreWalk(db, from, parts, false, id, nullptr, &path);
        if (walked) return walked;
        *result = NewKeyHandle(id, sam, root, std::move(path));
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    if (IsRoot(key)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(gKeyLock);
    gCursors.erase(key);
    return gKeys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    try {
        TRegistryBatch::BeforeWrite();
    } catch (const EDatabaseError& e) {
        return DbError(e);
    }
    const LONG rc = OnKey(key, KEY_SET_VALUE, [&](TSqlite& db, int64_t id) -> LONG {
        // The watcher is told once the handle is found good: OnKey's look-up of the key
        // serves both.
        TellWatcher(rcSetValue, key, nullptr, valueName);
        if ((!data && size) || size > kMaxValueSize) return ERROR_INVALID_PARAMETER;
        // OnKey found the key alive: inside a batch that holds for the write too.
        return StoreSet(db, id, valueName ? valueName : "", type,
                        std::string(reinterpret_cast<const char*>(data), data ? size : 0), true);
    });
    if (rc == ERROR_SUCCESS) TRegistryBatch::ValueWritten();
    return rc;
}

namespace {

// The type and data of value Name of key Id.
LONG StoreValue(TSqlite& db, int64_t id, const char* valueName, DWORD& type, std::string& data) {
    TSqlite::Query q(db, "SELECT type,data FROM vals WHERE key=? AND fold=?");
    q.Bind(1, id).Bind(2, Fold(valueName ? valueName : ""));
    if (!q.Step()) return ERROR_FILE_NOT_FOUND;
    type = static_cast<DWORD>(q.Int(0));
    data = q.Blob(1);
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    return OnKey<kcInBody>(key, 0, [&](TSqlite& db, int64_t id) -> LONG {
        DWORD found;
        std::string stored;
        const LONG rc = StoreValue(db, id, valueName, found, stored);
        if (rc) return IsRoot(key) || KeyAlive(db, id) ? rc : LONG{ERROR_KEY_DELETED};
        if (type) *type = found;
        return CopyData(stored, data, size);
    });
}

LONG RegGetValue(HKEY key, const char* subKey, const char* valueName, DWORD& type, std::string& data) {
    std::vector<std::string> parts;
    LONG rc = SplitSubKey(subKey, parts);
    if (rc) return rc;
    // The walk of RegOpenKeyExA without a handle, then the query of RegQueryValueExA.
    return OnKey<kcInBody>(key, 0, [&](TSqlite& db, int64_t from) -> LONG {
        int64_t id = from;
        if (!parts.empty()) {
            // The walk finds From alive first.
            const LONG walked = StoreWalk(db, from, parts, false, id, nullptr);
            if (walked) return walked;
        }
        const LONG found = StoreValue(db, id, valueName, type, data);
        if (found && parts.empty() && !IsRoot(key) && !KeyAlive(db, id)) return ERROR_KEY_DELETED;
        return found;
    });
}

LONG TRegKeyReader::Get(const char* valueName, DWORD& type, std::string& data) {
    const char* name = valueName ? valueName : "";
    TRegStoreMark now;
    const bool marked = RegStoreMark(now);
    if (marked && FLast.Valid && FLast.Mark == now && FLast.Name == name) {
        if (FLast.Rc == ERROR_SUCCESS) type = FLast.Type, data = FLast.Data;
        return FLast.Rc;
    }
    const LONG rc = Read(valueName, type, data);
    FLast.Valid = marked;
    if (marked) {
        FLast.Mark = now;
        FLast.Name = name;
        FLast.Rc = rc;
        if (rc == ERROR_SUCCESS) FLast.Type = type, FLast.Data = data;
    }
    return rc;
}

LONG TRegKeyReader::Read(const char* valueName, DWORD& type, std::string& data) {
    if (FKey) {
        const LONG rc = RegGetValue(FKey, nullptr, valueName, type, data);
        if (rc != ERROR_KEY_DELETED && rc != ERROR_INVALID_HANDLE) return rc;
        Close();
    }
    LONG rc = RegOpenKeyExA(FRoot, FSubKey.c_str(), 0, KEY_QUERY_VALUE, &FKey);
    if (rc) return rc;
    rc = RegGetValue(FKey, nullptr, valueName, type, data);
    // Deleted between the walk and the query: as if the walk had not found it.
    return rc == ERROR_KEY_DELETED ? LONG{ERROR_FILE_NOT_FOUND} : rc;
}

void TRegKeyReader::Close() {
    if (FKey) RegCloseKey(FKey);
    FKey = 0;
    FLast.Valid = false;
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
    BeforeChange(rcDeleteValue, key, nullptr, valueName);
    return OnKey(key, KEY_SET_VALUE, [&](TSqlite& db, int64_t id) -> LONG {
        TSqlite::Query q(db, "DELETE FROM vals WHERE key=? AND fold=?");
        q.Bind(1, id).Bind(2, Fold(valueName ? valueName : "")).Run();
        return db.Changes() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
    std::vector<std::string> parts;
    LONG rc = SplitSubKey(subKey, parts);
    if (rc) return rc;
    BeforeChange(rcDeleteKey, key, subKey, nullptr);
    return OnKey(key, 0, [&](TSqlite& db, int64_t from) -> LONG {
        TSqlite::Transaction t(db);
        int64_t id;
        LONG walked = StoreWalk(db, from, parts, false, id, nullptr);
        if (walked) return walked;
        if (id <= RootId(HKEY_DYN_DATA)) return ERROR_ACCESS_DENIED;
        {
            TSqlite::Query q(db, "SELECT 1 FROM keys WHERE parent=?");
            q.Bind(1, id);
            if (q.Step()) return ERROR_ACCESS_DENIED;
        }
        TSqlite::Query(db, "DELETE FROM vals WHERE key=?").Bind(1, id).Run();
        TSqlite::Query(db, "DELETE FROM keys WHERE id=?").Bind(1, id).Run();
        t.Commit();
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, FILETIME* lastWrite) {
    return OnKey(key, 0, [&](TSqlite& db, int64_t id) -> LONG {
        const int64_t gen = KeyGeneration(db, id);
        TEnumCursor cursor;
        int step = CursorStep(key, &THandleCursors::SubKeys, id, gen, index, cursor);
        const char* sql = step == 1   ? "SELECT name,fold FROM keys WHERE parent=?1 AND fold=?2"
                          : step == 2 ? "SELECT name,fold FROM keys WHERE parent=?1 AND fold>?2 ORDER BY fold LIMIT 1"
                                      : "SELECT name,fold FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?3";
        TSqlite::Query q(db, sql);
        q.Bind(1, id).Bind(2, cursor.Fold).Bind(3, index);
        if (!q.Step()) return ERROR_NO_MORE_ITEMS;
        KeepCursor(key, &THandleCursors::SubKeys, {"", id, gen, index, 0, q.Blob(1)});
        if (lastWrite) *lastWrite = FILETIME{};
        return CopyName(q.Blob(0), name, nameSize);
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
    return OnKey(key, 0, [&](TSqlite& db, int64_t id) -> LONG {
        const int64_t gen = KeyGeneration(db, id);
        TEnumCursor cursor;
        int step = CursorStep(key, &THandleCursors::Values, id, gen, index, cursor);
        const char* sql = step == 1   ? "SELECT name,type,data,id FROM vals WHERE id=?2"
                          : step == 2 ? "SELECT name,type,data,id FROM vals WHERE key=?1 AND id>?2 ORDER BY id LIMIT 1"
                                      : "SELECT name,type,data,id FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?3";
        TSqlite::Query q(db, sql);
        q.Bind(1, id).Bind(2, cursor.RowId).Bind(3, index);
        if (!q.Step()) return ERROR_NO_MORE_ITEMS;
        KeepCursor(key, &THandleCursors::Values, {"", id, gen, index, q.Int(3), ""});
        LONG copied = CopyName(q.Blob(0), valueName, valueNameSize);
        if (copied) return copied;
        if (type) *type = static_cast<DWORD>(q.Int(1));
        return CopyData(q.Blob(2), data, dataSize);
    });
}

LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classSize, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLen,
                      DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD*,
                      FILETIME* lastWrite) {
    return OnKey(key, 0, [&](TSqlite& db, int64_t id) -> LONG {
        TSqlite::Query k(db, "SELECT count(*), coalesce(max(length(name)),0) FROM keys WHERE parent=?");
        k.Bind(1, id).Step();
        if (subKeys) *subKeys = static_cast<DWORD>(k.Int(0));
        if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(k.Int(1));
        TSqlite::Query v(db,
                         "SELECT count(*), coalesce(max(length(name)),0), coalesce(max(length(data)),0) FROM vals "
                         "WHERE key=?");
        v.Bind(1, id).Step();
        if (values) *values = static_cast<DWORD>(v.Int(0));
        if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(v.Int(1));
        if (maxValueLen) *maxValueLen = static_cast<DWORD>(v.Int(2));
        if (className && classSize && *classSize) *className = 0;
        if (classSize) *classSize = 0;
        if (maxClassLen) *maxClassLen = 0;
        if (lastWrite) *lastWrite = FILETIME{};
        return ERROR_SUCCESS;
    });
}

LONG RegFlushKey(HKEY key) {
    TRegistryBatch::TPause commitFirst;  // a checkpoint cannot run inside a transaction
    return OnKey(key, 0, [&](TSqlite& db, int64_t) -> LONG {
        db.Checkpoint();
        return ERROR_SUCCESS;
    });
}

bool RegEnumValue(HKEY key, DWORD index, TRegValue& value) {
    // Most data fits the first try; larger data is read again with the size it reported.
    value.Name.resize(kMaxValueNameLen + 1);
    value.Data.resize(std::max<size_t>(value.Data.capacity(), 256));
    for (;;) {
        DWORD n = static_cast<DWORD>(value.Name.size()), size = static_cast<DWORD>(value.Data.size());
        LONG rc = RegEnumValueA(key, index, value.Name.data(), &n, nullptr, &value.Type,
                                reinterpret_cast<BYTE*>(value.Data.data()), &size);
        if (rc == ERROR_MORE_DATA && size > value.Data.size()) {
            value.Data.resize(size);
            continue;
        }
        if (rc) return false;
        value.Name.resize(n);
        value.Data.resize(size);
        return true;
    }
}

std::vector<std::string> RegSubKeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[kMaxKeyNameLen + 1];
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr)) break;
        names.emplace_back(name, n);
    }
    return names;
}

// ---- batches of writes ---------------------------------------------------------------

struct TRegistryBatch::TState {
    TSqlite& Db;
    int CommitEvery;
    std::chrono::milliseconds HoldLimit;
    TRegistryBatch* Outer;
    pid_t Pid;
    int Written = 0;
    std::chrono::steady_clock::time_point Opened{};
    std::unique_ptr<TSqlite::Transaction> Open;  // only the outermost batch has one
};

namespace {
thread_local TRegistryBatch* tBatch = nullptr;
}  // namespace

TRegistryBatch::TRegistryBatch(int commitEvery, std::chrono::milliseconds holdLimit)
    : FState(new TState{Machine().RegistryDb(), commitEvery < 1 ? 1 : commitEvery, holdLimit, tBatch, ::getpid(), 0, {}, nullptr}) {
    // A forked child must neither batch into nor end its parent's transaction.
    static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, [] { tBatch = nullptr; }) == 0;
    (void)forkHandled;
    if (!FState->Outer) tBatch = this;
}

TRegistryBatch::~TRegistryBatch() {
    if (FState->Outer) return;
    if (tBatch == this) tBatch = nullptr;
    if (FState->Pid != ::getpid()) {
        (void)FState->Open.release();  // the parent's connection: only the parent ends it
        return;
    }
    // Leaving by an exception keeps what was written, as single writes would have; a
    // failed commit (the disk gone) rolls back to the last commit and cannot be reported.
    try {
        Commit();
    } catch (const EDatabaseError&) {
    }
}

void TRegistryBatch::Commit() {
    TRegistryBatch* root = this;
    while (root->FState->Outer) root = root->FState->Outer;
    TState& st = *root->FState;
    st.Written = 0;
    if (!st.Open) return;
    std::unique_ptr<TSqlite::Transaction> open = std::move(st.Open);
    open->Commit();
}

void TRegistryBatch::BeforeWrite() {
    if (!tBatch || tBatch->FState->Open) return;
    tBatch->FState->Open = std::make_unique<TSqlite::Transaction>(tBatch->FState->Db);
    tBatch->FState->Opened = std::chrono::steady_clock::now();
}

void TRegistryBatch::ValueWritten() {
    if (!tBatch) return;
    TState& st = *tBatch->FState;
    if (++st.Written >= st.CommitEvery || std::chrono::steady_clock::now() - st.Opened >= st.HoldLimit)
        tBatch->Commit();
}

bool RegStoreMark(TRegStoreMark& mark) {
    mark = TRegStoreMark();
    try {
        TSqlite& db = Machine().RegistryDb();
        std::lock_guard<std::recursive_mutex> lock(db.Lock());
        if (!db.InTransaction()) return false;
        mark.Store = db.Serial();
        mark.Changes = db.ChangeCount();
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

TRegistryBatch::TPause::TPause() : FBatch(tBatch) {
    if (!FBatch) return;
    FBatch->Commit();
    tBatch = nullptr;
}

TRegistryBatch::TPause::~TPause() {
    if (FBatch) tBatch = FBatch;
}

}  // namespace kv
