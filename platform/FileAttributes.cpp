// File attributes: read-only from the host's permissions, the others stored in the
// machine's state.
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "platform/FilesInternal.h"
#include "platform/Sqlite.h"

namespace kv {

// Read-only is the host's write permission of a file; hidden, system, archive and
// temporary live in the machine's state, keyed like share checks and stamped with the
// identity of their file (device, inode, birth time). A record whose file was removed,
// or replaced by a new one of the same name, by any program or on the host, no longer
// applies: a new file starts with the defaults, with nothing to clear away first.

namespace {

TFileId IdentifyAt(int dirFd, const char* path, int flags) {
    TFileId id;
    struct statx sx;
    if (::statx(dirFd, path, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME, &sx) != 0) return id;
    bool born = sx.stx_mask & STATX_BTIME;
    const uint64_t fields[] = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino,
                               born ? static_cast<uint64_t>(sx.stx_btime.tv_sec) : 0,
                               born ? sx.stx_btime.tv_nsec : 0};
    for (uint64_t v : fields)
        for (int i = 0; i < 8; ++i) id.Ident += static_cast<char>(v >> (8 * i));
    id.ReadOnly = S_ISREG(sx.stx_mode) && !(sx.stx_mode & S_IWUSR);
    return id;
}
}  // namespace

TFileId Identify(const std::string& host) { return IdentifyAt(AT_FDCWD, host.c_str(), 0); }
TFileId Identify(int fd) { return IdentifyAt(fd, "", AT_EMPTY_PATH); }

bool HostReadOnly(const std::string& host) { return Identify(host).ReadOnly; }

namespace {

// The state with the attribute records; records of older machines, which have no
// identity, get that of the file they name (or go with it) on first use.
TSqlite& AttrStore() {
    static std::mutex lock;
    static std::string stamped;  // the machine whose records have identities
    TSqlite& db = Machine().State();
    std::lock_guard<std::mutex> guard(lock);
    if (stamped == Machine().Root()) return db;
    auto old = [&db] {
        TSqlite::Query q(db, "SELECT 1 FROM pragma_table_info('attrs') WHERE name='ident'");
        return !q.Step();
    };
    if (old()) {
        TSqlite::Transaction t(db);
        if (old()) {  // (unless another program was first)
            db.Exec("ALTER TABLE attrs ADD COLUMN ident BLOB");
            std::vector<std::string> folds;
            {
                TSqlite::Query q(db, "SELECT fold FROM attrs");
                while (q.Step()) folds.push_back(q.Blob(0));
            }
            for (const auto& fold : folds) {
                TResolvedPath r;
                std::string ident = ResolvePath(fold, r) == ERROR_SUCCESS && r.Exists ? Identify(r.Host).Ident : "";
                if (ident.empty()) TSqlite::Query(db, "DELETE FROM attrs WHERE fold=?").Bind(1, fold).Run();
                else TSqlite::Query(db, "UPDATE attrs SET ident=? WHERE fold=?").Bind(1, ident).Bind(2, fold).Run();
            }
        }
        t.Commit();
    }
    stamped = Machine().Root();
    return db;
}

DWORD StoredAttrs(const std::string& key, bool isDir, const std::string& ident) {
    DWORD def = isDir ? 0u : static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
    try {
        TSqlite::Query q(AttrStore(), "SELECT attr,ident FROM attrs WHERE fold=?");
        q.Bind(1, key);
        return q.Step() && !ident.empty() && q.Blob(1) == ident ? static_cast<DWORD>(q.Int(0)) : def;
    } catch (const EDatabaseError&) {
        return def;
    }
}

}  // namespace

void StoreAttrs(const std::string& key, bool isDir, DWORD attrs, const std::string& ident) {
    DWORD def = isDir ? 0u : static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
    try {
        TSqlite& db = AttrStore();
        if (attrs != def && !ident.empty()) {
            TSqlite::Query(db, "INSERT OR REPLACE INTO attrs(fold,attr,ident) VALUES(?,?,?)")
                .Bind(1, key)
                .Bind(2, attrs)
                .Bind(3, ident)
                .Run();
            return;
        }
        bool recorded;
        {
            TSqlite::Query q(db, "SELECT 1 FROM attrs WHERE fold=?");
            recorded = q.Bind(1, key).Step();
        }
        if (recorded) TSqlite::Query(db, "DELETE FROM attrs WHERE fold=?").Bind(1, key).Run();
    } catch (const EDatabaseError&) {
    }
}

void MoveAttrs(const std::string& key, const std::string& newKey) {
    try {
        TSqlite& db = AttrStore();
        struct TRow {
            std::string fold;
            int64_t attr;
            std::string ident;
        };
        std::vector<TRow> rows;
        const std::string prefix = key + "\\";
        const auto readRows = [&] {
            rows.clear();
            TSqlite::Query q(db, "SELECT fold,attr,ident FROM attrs WHERE fold=?1 OR substr(fold,1,?2)=?3");
            q.Bind(1, key).Bind(2, static_cast<int64_t>(prefix.size())).Bind(3, prefix);
            while (q.Step()) rows.push_back({q.Blob(0), q.Int(1), q.Blob(2)});
        };
        // Most files carry no stored attributes: a read answers that without taking the
        // store's write lock, which a move of every extracted file would otherwise pay.
        readRows();
        if (rows.empty()) return;
        TSqlite::Transaction t(db);
        readRows();
        for (const auto& row : rows) {
            TSqlite::Query(db, "DELETE FROM attrs WHERE fold=?").Bind(1, row.fold).Run();
            if (!newKey.empty())
                TSqlite::Query(db, "INSERT OR REPLACE INTO attrs(fold,attr,ident) VALUES(?,?,?)")
                    .Bind(1, newKey + row.fold.substr(key.size()))
                    .Bind(2, row.attr)
                    .Bind(3, row.ident)
                    .Run();
        }
        t.Commit();
    } catch (const EDatabaseError&) {
    }
}

DWORD AttributesOf(const TResolvedPath& r) {
    TFileId id = Identify(r.Host);
    if (r.IsDir) return FILE_ATTRIBUTE_DIRECTORY | (r.Win.IsRoot() ? 0 : StoredAttrs(r.Key(), true, id.Ident));
    DWORD a = StoredAttrs(r.Key(), false, id.Ident) & ~FILE_ATTRIBUTE_READONLY;
    if (id.ReadOnly) a |= FILE_ATTRIBUTE_READONLY;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesA(const char* fileName) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName ? fileName : "", r);
    if (e) return Fail(e, INVALID_FILE_ATTRIBUTES);
    if (!r.Exists) return Fail(NotFound(r), INVALID_FILE_ATTRIBUTES);
    return AttributesOf(r);
}

BOOL SetFileAttributesA(const char* fileName, DWORD attributes) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName ? fileName : "", r);
    if (e) return Fail(e, false);
    if (!r.Exists) return Fail(NotFound(r), false);
    if (r.Win.IsRoot()) return true;
    DWORD stored = attributes & kStoredAttrs;
    if (r.IsDir) {
        StoreAttrs(r.Key(), true, stored, Identify(r.Host).Ident);
        return true;
    }
    struct stat st;
    if (::stat(r.Host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno), false);
    mode_t mode = (stored & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                     : (st.st_mode | S_IWUSR);
    if (mode != st.st_mode && ::chmod(r.Host.c_str(), mode & 07777) != 0) return Fail(ErrnoToWin(errno), false);
    StoreAttrs(r.Key(), false, stored & ~FILE_ATTRIBUTE_READONLY, Identify(r.Host).Ident);
    return true;
}

}  // namespace kv
