/*
 * Wraps one SQLite connection behind a recursive mutex. Exec, Query and Transaction hold FLock
 * while they work, and because the connection is opened with SQLITE_OPEN_NOMUTEX, this lock is
 * what keeps threads from using the connection at once. Query reuses prepared statements from
 * FCache and resets them when it ends, and Transaction becomes a savepoint when a transaction is
 * already open. FChangeCount is raised by every Exec, every statement that may write and every
 * rollback, so callers can tell whether this connection did anything between two readings.
 */
#include "platform/Sqlite.h"

#include <sqlite3.h>

#include <atomic>

namespace kv {

TSqlite::TSqlite(const std::string& hostPath) {
    // A process-wide counter: each connection takes the next value, so no two connections of one
    // process share a serial.
    static std::atomic<uint64_t> serials{0};
    FSerial = ++serials;
    int rc = sqlite3_open_v2(hostPath.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
        sqlite3_close(FDb);
        FDb = nullptr;
        throw EDatabaseError(rc, hostPath + ": " + msg);
    }
    // Waits up to 60 seconds on a locked database before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(FDb, 60000);
    try {
        // Reading the schema first makes a file that is no database fail here.
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
    } catch (...) {
        sqlite3_close(FDb);
        FDb = nullptr;
        throw;
    }
}

TSqlite::~TSqlite() {
    if (!FDb) return;
    for (auto& [sql, stmt] : FCache) sqlite3_finalize(stmt);
    sqlite3_close(FDb);
}

void TSqlite::Fail(int rc) {
    // Uses the connection's message when there is a handle, otherwise SQLite's text for the code.
    throw EDatabaseError(rc, FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc));
}

void TSqlite::Exec(const char* sql) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Counted before running, so a failing statement still raises the count.
    ++FChangeCount;
    int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
}

TSqlite::Query::Query(TSqlite& db, const char* sql) : FDb(db), FLock(db.FLock) {
    // The cache is keyed by the pointer, not the text: the same literal finds its statement again,
    // while equal text at another address prepares a new one.
    auto it = db.FCache.find(sql);
    if (it != db.FCache.end()) {
        FStmt = it->second;
        return;
    }
    int rc = sqlite3_prepare_v2(db.FDb, sql, -1, &FStmt, nullptr);
    if (rc != SQLITE_OK) db.Fail(rc);
    // Cached only after a successful prepare; the statement stays here until the connection's
    // destructor finalizes it.
    db.FCache[sql] = FStmt;
}

TSqlite::Query::~Query() {
    // Leaves the cached statement ready to run, with no stale bindings, for its next Query.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

TSqlite::Query& TSqlite::Query::Bind(int i, int64_t v) {
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
}

TSqlite::Query& TSqlite::Query::Bind(int i, const std::string& blob) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before Step.
    sqlite3_bind_blob64(FStmt, i, blob.data(), blob.size(), SQLITE_TRANSIENT);
    return *this;
}

TSqlite::Query& TSqlite::Query::BindNull(int i) {
    sqlite3_bind_null(FStmt, i);
    return *this;
}

bool TSqlite::Query::Step() {
    // Statements that cannot write leave the change count alone.
    if (!sqlite3_stmt_readonly(FStmt)) ++FDb.FChangeCount;
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement is reset before the throw, so it can be run again.
    sqlite3_reset(FStmt);
    FDb.Fail(rc);
}

int64_t TSqlite::Query::Int(int col) { return sqlite3_column_int64(FStmt, col); }

std::string TSqlite::Query::Blob(int col) {
    const void* p = sqlite3_column_blob(FStmt, col);
    int n = sqlite3_column_bytes(FStmt, col);
    // A NULL column gives a null pointer and so an empty string.
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

bool TSqlite::Query::IsNull(int col) { return sqlite3_column_type(FStmt, col) == SQLITE_NULL; }

TSqlite::Transaction::Transaction(TSqlite& db) : FDb(db), FLock(db.FLock) {
    // Autocommit being off means a transaction is already open, so this one becomes a savepoint.
    FNested = !sqlite3_get_autocommit(FDb.FDb);
    FDb.Exec(FNested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

TSqlite::Transaction::~Transaction() {
    if (FDone) return;
    ++FDb.FChangeCount;
    // ROLLBACK TO undoes the savepoint's work but keeps the savepoint; RELEASE then removes it.
    // Results are not checked here.
    if (FNested) sqlite3_exec(FDb.FDb, "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
    else sqlite3_exec(FDb.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqlite::Transaction::Commit() {
    // If Exec throws, FDone stays false and the destructor rolls back.
    FDb.Exec(FNested ? "RELEASE nested" : "COMMIT");
    FDone = true;
}

// Changes and LastInsertRowId belong to the statement just run: call them while its Query
// or Transaction still holds the connection.
bool TSqlite::InTransaction() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return !sqlite3_get_autocommit(FDb);
}
int64_t TSqlite::Changes() { return sqlite3_changes64(FDb); }
int64_t TSqlite::LastInsertRowId() { return sqlite3_last_insert_rowid(FDb); }

void TSqlite::Checkpoint() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // PASSIVE copies what it can without waiting; SQLITE_BUSY is not treated as a failure.
    int rc = sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) Fail(rc);
}

}  // namespace kv
