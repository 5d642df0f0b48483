// Share modes across the machine's programs, and the in-use list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/FilesInternal.h"
#include "platform/Sqlite.h"

namespace kv {

DWORD Rights(DWORD access) {
    DWORD a = 0;
    if (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) a |= kRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL)) a |= kWrite;
    if (access & (DELETE | GENERIC_ALL)) a |= kDelete;
    return a;
}

namespace {

// An opening without data access (attributes only) takes no part in sharing.
bool Conflicts(DWORD newRights, DWORD newShare, DWORD oldRights, DWORD oldShare) {
    if (!newRights || !oldRights) return false;
    return (newRights & ~oldShare & 7) || (oldRights & ~newShare & 7);
}

// The open files of all the machine's programs are byte-range locks of open file
// descriptions (OFD locks) on the machine's opens.lock, one description per handle: the
// kernel drops them when the handle closes or its program ends, however it ends. A file
// (by its key) owns eight bytes there, placed by a hash of the key. Byte 0 is held
// exclusively while an opening checks and takes its locks. The openings with the right
// to delete, read and write hold bytes 1, 3 and 5; the openings that do not share
// reading, deleting and writing hold bytes 2, 4 and 6: a new file's locks form one run,
// and a read that shares reading and writing checks one run and locks another.
// Keys of one hash would share their bytes; among 2^56 places that does not happen in
// practice.

constexpr int kGate = 0;

off_t ShareSlot(const std::string& key) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<off_t>((h >> 8) << 3);
}

unsigned HeldBits(DWORD rights) {
    return (rights & kDelete ? 1u << 1 : 0) | (rights & kRead ? 1u << 3 : 0) | (rights & kWrite ? 1u << 5 : 0);
}
unsigned DeniedBits(DWORD rights) {
    return (rights & kRead ? 1u << 2 : 0) | (rights & kDelete ? 1u << 4 : 0) | (rights & kWrite ? 1u << 6 : 0);
}

// The bytes an opening holds, and the bytes whose holders it conflicts with.
unsigned HeldBytes(DWORD rights, DWORD share) { return rights ? HeldBits(rights) | DeniedBits(~share & 7) : 0; }
unsigned ConflictBytes(DWORD rights, DWORD share) {
    return rights ? DeniedBits(rights) | HeldBits(~share & 7) : 0;
}

bool SetLock(int fd, short type, off_t start, off_t len, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Calls Fn(start, length) for each run of set bits of Bytes, from Slot on.
template <class F>
bool EachRun(off_t slot, unsigned bytes, F fn) {
    for (int i = 0; i < 8;) {
        if (!(bytes >> i & 1)) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && (bytes >> j & 1)) ++j;
        if (!fn(slot + i, static_cast<off_t>(j - i))) return false;
        i = j;
    }
    return true;
}

// Whether another description holds any of the bytes.
bool AnyHeld(int fd, off_t slot, unsigned bytes) {
    return !EachRun(slot, bytes, [&](off_t start, off_t len) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
    });
}

bool HoldBytes(int fd, off_t slot, unsigned bytes) {
    return EachRun(slot, bytes, [&](off_t start, off_t len) { return SetLock(fd, F_RDLCK, start, len, false); });
}

std::string OpensFile() { return Machine().RootFile("opens.lock"); }

// Descriptions of opens.lock that hold no locks, kept for the next opening (opening
// the file walks its whole path, for every file opened). A description belongs to
// the lock file it was opened on: the spares go when that changes (another machine,
// a boot) and in a forked child, which shares them with its parent.
struct TSpareShares {
    std::mutex Lock;
    std::string Root;  // of the machine whose lock file they were opened on
    unsigned Era = 0;
    std::vector<int> Fds;
    void Drop() {
        for (int fd : Fds) ::close(fd);
        Fds.clear();
        ++Era;
    }
};
TSpareShares& Spares() {
    static auto* spares = new TSpareShares;  // used until the process ends
    return *spares;
}

// A description of opens.lock without locks; -1 when the file cannot be opened.
TShareHold OpenOpensFile() {
    const std::string& root = Machine().Root();
    TSpareShares& s = Spares();
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Root != root) {
        s.Drop();
        s.Root = root;
    }
    TShareHold h;
    h.Era = s.Era;
    if (!s.Fds.empty()) {
        h.Fd = s.Fds.back();
        s.Fds.pop_back();
    } else {
        h.Fd = ::open(OpensFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    return h;
}

}  // namespace

// Gives up a description's locks, keeping it for the next opening while its lock
// file still stands.
void ReleaseOpensFile(TShareHold& h) {
    if (h.Fd < 0) return;
    TSpareShares& s = Spares();
    {
        std::lock_guard<std::mutex> g(s.Lock);
        if (h.Era == s.Era && s.Fds.size() < 8 && SetLock(h.Fd, F_UNLCK, 0, 0, false)) {
            s.Fds.push_back(h.Fd);
            h.Fd = -1;
            return;
        }
    }
    ::close(h.Fd);
    h.Fd = -1;
}

std::mutex& SpareSharesLock() { return Spares().Lock; }

void DropSpareShares() { Spares().Drop(); }

namespace {

// Whether an opening of Rights and Share conflicts with a file of the in-use list: Key,
// or with Subtree a file below it.
bool InUseConflict(const std::string& key, DWORD rights, DWORD share, bool subtree) {
    if (!Conflicts(rights, share, kRead, FILE_SHARE_READ)) return false;
    std::string prefix = key + "\\";
    TSqlite::Query q(Machine().State(), "SELECT 1 FROM inuse WHERE fold=?1 OR substr(fold,1,?2)=?3");
    q.Bind(1, key).Bind(2, subtree ? static_cast<int64_t>(prefix.size()) : -1).Bind(3, prefix);
    return q.Step();
}

// Whether a file below the host folder Dir (whose key is Key) is open in a conflicting way.
bool HeldBelow(int fd, const std::string& dir, const std::string& key, unsigned bytes) {
    for (const auto& name : ListHostDir(dir)) {
        std::string host = dir + (dir == "/" ? "" : "/") + name;
        std::string k = key + "\\" + AnsiUpperCase(Utf8ToAnsi(name));
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) ? HeldBelow(fd, host, k, bytes) : AnyHeld(fd, ShareSlot(k), bytes)) return true;
    }
    return false;
}

}  // namespace

DWORD CheckShare(const std::string& key, DWORD rights, DWORD share, TShareHold* hold,
                 const std::string* subtreeHost) {
    if (TBootScope::Active() || !rights) return ERROR_SUCCESS;
    try {
        if (InUseConflict(key, rights, share, subtreeHost != nullptr)) return ERROR_SHARING_VIOLATION;
    } catch (const EDatabaseError&) {
        return ERROR_ACCESS_DENIED;
    }
    TShareHold h = OpenOpensFile();
    if (h.Fd < 0) return ERROR_ACCESS_DENIED;
    off_t slot = ShareSlot(key);
    unsigned conflicts = ConflictBytes(rights, share);
    if (hold && !SetLock(h.Fd, F_WRLCK, slot + kGate, 1, true)) {
        ReleaseOpensFile(h);
        return ERROR_ACCESS_DENIED;
    }
    bool held = AnyHeld(h.Fd, slot, conflicts) || (subtreeHost && HeldBelow(h.Fd, *subtreeHost, key, conflicts));
    if (held || !hold) {
        ReleaseOpensFile(h);
        return held ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
    }
    bool ok = HoldBytes(h.Fd, slot, HeldBytes(rights, share));
    SetLock(h.Fd, F_UNLCK, slot + kGate, 1, false);
    if (!ok) {
        ReleaseOpensFile(h);
        return ERROR_ACCESS_DENIED;
    }
    *hold = h;
    return ERROR_SUCCESS;
}

TShareHold HoldNewFile(const std::string& key, DWORD rights, DWORD share) {
    if (TBootScope::Active() || !rights) return {};
    TShareHold h = OpenOpensFile();
    if (h.Fd >= 0 && !HoldBytes(h.Fd, ShareSlot(key), HeldBytes(rights, share))) ReleaseOpensFile(h);
    return h;
}

// At boot no program holds a file: a new opens.lock leaves the old one's locks behind.
void ForgetOpenFiles() {
    {
        std::lock_guard<std::mutex> g(Spares().Lock);
        Spares().Drop();
    }
    std::string fresh = OpensFile() + ".new";
    int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::close(fd);
    ::rename(fresh.c_str(), OpensFile().c_str());
}

// ---- the in-use list --------------------------------------------------------------------

void AddInUse(const std::string& fileName) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName, r);
    if (e) throw EOSError(e);
    TSqlite::Query(Machine().State(), "INSERT OR REPLACE INTO inuse(fold,path) VALUES(?,?)")
        .Bind(1, r.Key())
        .Bind(2, r.Win.Full())
        .Run();
}

bool RemoveInUse(const std::string& fileName) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName, r);
    if (e) throw EOSError(e);
    TSqlite& db = Machine().State();
    TSqlite::Query q(db, "DELETE FROM inuse WHERE fold=?");
    q.Bind(1, r.Key()).Run();
    return db.Changes() > 0;
}

std::vector<std::string> InUseList() {
    std::vector<std::string> list;
    TSqlite::Query q(Machine().State(), "SELECT path FROM inuse ORDER BY fold");
    while (q.Step()) list.push_back(q.Blob(0));
    return list;
}

void ClearInUse() { Machine().State().Exec("DELETE FROM inuse"); }

}  // namespace kv
