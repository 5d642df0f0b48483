// Open files: CreateFileA and the calls on a file handle.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FilesInternal.h"

namespace kv {

// Any errno not listed, EACCES and EIO among them, becomes ERROR_ACCESS_DENIED.
DWORD ErrnoToWin(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        default: return ERROR_ACCESS_DENIED;
    }
}

namespace {

class TFileObject : public THandleObject {
public:
    // Closing the descriptor and releasing the sharing hold together means a file's sharing locks
    // last exactly as long as its handle object.
    ~TFileObject() override {
        if (Fd >= 0) ::close(Fd);
        ReleaseOpensFile(Share);  // gives up the sharing locks
    }
    int Fd = -1;
    TShareHold Share;  // the description holding its sharing locks
    // Kept by ReadFile, WriteFile and FileSeek64 so that common seeks need no lseek; after a
    // failed read or seek it becomes -1 and the next seek asks the descriptor again.
    int64_t Pos = 0;   // the descriptor's position, -1 when not known: asking costs a call
    DWORD Access = 0;  // rights
    std::string Key, Host;
    TDrive Drive;      // a copy: the machine may change while the file is open
};

// A forked child shares its parent's open file descriptions: were it to keep the
// sharing locks of the handles it inherits, a file would stay held after the parent
// closed it. The child's copies of the handles hold no locks.
void DropInheritedShares() {
    // Runs in the child while it still holds both locks taken before the fork; it releases them
    // only after every inherited hold is closed.
    for (auto& [h, obj] : HandleTable())
        if (auto* f = dynamic_cast<TFileObject*>(obj.get()); f && f->Share.Fd >= 0) {
            ::close(f->Share.Fd);
            f->Share.Fd = -1;
        }
    HandleTableLock().unlock();
    DropSpareShares();
    SpareSharesLock().unlock();
}
// Registered during static initialisation. Before a fork the handle table is locked and then the
// spare shares, so that neither is in the middle of a change when it is copied; the parent unlocks
// them in reverse order.
const bool kForkHandled =
    (::pthread_atfork(
         [] {
             HandleTableLock().lock();
             SpareSharesLock().lock();
         },
         [] {
             SpareSharesLock().unlock();
             HandleTableLock().unlock();
         },
         DropInheritedShares),
     true);

// A handle that exists but is not a file also gives ERROR_INVALID_HANDLE.
TFileObject* FileOf(HANDLE h) {
    auto* f = HandleAs<TFileObject>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// How many of Count bytes fit when written at the file's position.
int64_t Room(const TFileObject& f, int64_t count) {
    // Drives without a Capacity, or a failed fstat, put no limit on a write.
    if (!f.Drive.Capacity) return count;
    struct stat st;
    if (::fstat(f.Fd, &st) != 0) return count;
    int64_t pos = ::lseek(f.Fd, 0, SEEK_CUR);
    // Overwriting bytes inside the current size needs no new space.
    if (pos + count <= st.st_size) return count;
    // The file may grow into the clusters it already owns plus whole free clusters: a file 1.5
    // clusters long owns 2 clusters, so with 3.5 clusters free the limit is 5 clusters' worth of
    // bytes.
    int64_t limit = Alloc(st.st_size) + FreeBytes(f.Drive) / kCluster * kCluster;
    // A position already past the limit gives 0, and the result is never more than count.
    return std::clamp<int64_t>(limit - pos, 0, count);
}

}  // namespace

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD share, void* /*security*/, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName ? fileName : "", r, false, disposition == CREATE_NEW);
    if (e) return Fail(e, INVALID_HANDLE_VALUE);
    // Relies on the five dispositions from CREATE_NEW to TRUNCATE_EXISTING being consecutive
    // values.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (r.IsDir || r.Win.IsRoot()) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (!r.ParentExists) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    bool exists = r.Exists;
    if (exists && disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    // OPEN_ALWAYS and OPEN_EXISTING keep the contents; only CREATE_ALWAYS and TRUNCATE_EXISTING on
    // an existing file empty it.
    bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    DWORD rights = Rights(access);
    // Truncating counts as writing even when the access asked for no write right, since O_TRUNC
    // needs a descriptor that can write.
    if (exists && (rights & kWrite || truncate) && HostReadOnly(r.Host))
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);

    auto f = std::make_unique<TFileObject>();
    f->Access = rights;
    f->Key = r.Key();
    f->Host = std::move(r.Host);
    if (r.Drive) f->Drive = *r.Drive;
    int mode = (rights & kWrite || truncate) ? ((rights & kRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (exists) {
        // The share check comes before open, so a refused share opens nothing; any hold it took is
        // released when f is destroyed on a failed return.
        e = CheckShare(f->Key, rights, share, &f->Share);
        if (e) return Fail(e, INVALID_HANDLE_VALUE);
        f->Fd = ::open(f->Host.c_str(), mode | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    } else {
        // O_EXCL makes a file that someone else created since the resolve fail with EEXIST, which
        // maps to ERROR_FILE_EXISTS.
        f->Fd = ::open(f->Host.c_str(), mode | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        if (f->Fd >= 0) f->Share = HoldNewFile(f->Key, rights, share);
    }
    if (f->Fd < 0) return Fail(ErrnoToWin(errno), INVALID_HANDLE_VALUE);
    if (!exists || truncate) {
        DWORD attrs = flagsAndAttributes & kStoredAttrs;
        // Archive is always set, and read-only is kept out of the store because it lives in the
        // host's permission bits.
        DWORD stored = (attrs & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE;
        // A new file has the default attributes without a record.
        if (truncate || stored != FILE_ATTRIBUTE_ARCHIVE) StoreAttrs(f->Key, false, stored, Identify(f->Fd).Ident);
        // Read-only is applied through the open descriptor, so this handle can still write; a
        // failure of fchmod is ignored.
        if (attrs & FILE_ATTRIBUTE_READONLY) ::fchmod(f->Fd, 0444);
    }
    // ERROR_ALREADY_EXISTS is reported with a valid handle, as the Win32 API does, for
    // CREATE_ALWAYS or OPEN_ALWAYS on a file that existed.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return AddHandle(std::move(f));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* /*overlapped*/) {
    if (read) *read = 0;
    TFileObject* f = FileOf(file);
    if (!f) return false;
    if (!(f->Access & kRead)) return Fail(ERROR_ACCESS_DENIED, false);
    DWORD done = 0;
    // Loops over short reads until count bytes are read or end of file; EINTR is retried.
    while (done < count) {
        ssize_t n = ::read(f->Fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f->Pos = -1;
            return Fail(ErrnoToWin(errno), false);
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (f->Pos >= 0) f->Pos += done;
    if (read) *read = done;
    return true;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* /*overlapped*/) {
    if (written) *written = 0;
    TFileObject* f = FileOf(file);
    if (!f) return false;
    if (!(f->Access & kWrite)) return Fail(ERROR_ACCESS_DENIED, false);
    // The cast cannot truncate, because Room never returns more than count.
    auto fits = static_cast<DWORD>(Room(*f, count));
    DWORD done = 0;
    while (done < fits) {
        ssize_t n = ::write(f->Fd, static_cast<const char*>(buffer) + done, fits - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero-length write stops the loop; any shortfall is reported below as
        // ERROR_DISK_FULL, with the bytes already written counted in *written.
        if (n <= 0) break;
        done += static_cast<DWORD>(n);
    }
    if (f->Pos >= 0) f->Pos += done;
    if (written) *written = done;
    if (done < count) return Fail(ERROR_DISK_FULL, false);
    return true;
}

int64_t FileSeek64(HANDLE file, int64_t offset, DWORD method) {
    TFileObject* f = FileOf(file);
    if (!f) return -1;
    // method indexes whence below, so only FILE_BEGIN, FILE_CURRENT and FILE_END (0 to 2) are
    // accepted.
    if (method > FILE_END) return Fail(ERROR_INVALID_PARAMETER, int64_t(-1));
    if (method == FILE_BEGIN && offset < 0) return Fail(ERROR_NEGATIVE_SEEK, int64_t(-1));
    // Where the descriptor stands already, asking costs a call for nothing.
    if (f->Pos >= 0 && ((method == FILE_CURRENT && offset == 0) || (method == FILE_BEGIN && offset == f->Pos)))
        return f->Pos;
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    f->Pos = ::lseek(f->Fd, offset, whence[method]);
    // lseek gives EINVAL mostly for a resulting position below zero; Pos stays -1 after a failure.
    if (f->Pos < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin(errno), int64_t(-1));
    return f->Pos;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    // With a high part, its bits are joined to the low 32 bits: high 1 and distance 0 give
    // 0x100000000. Without one, distance is sign-extended, so -1 moves back one byte.
    int64_t offset = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh))
                                                          << 32) |
                                                         static_cast<uint32_t>(distance))
                                  : distance;
    int64_t pos = FileSeek64(file, offset, method);
    if (pos < 0) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(pos >> 32);
    // Clearing the error lets a caller tell a valid position whose low part is 0xFFFFFFFF from a
    // failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
    TFileObject* f = FileOf(file);
    if (!f) return false;
    if (!(f->Access & kWrite)) return Fail(ERROR_ACCESS_DENIED, false);
    // The descriptor's own position is used, not the cached Pos.
    int64_t pos = ::lseek(f->Fd, 0, SEEK_CUR);
    struct stat st;
    if (::fstat(f->Fd, &st) != 0) return Fail(ERROR_ACCESS_DENIED, false);
    // To check room for an extension on a drive with a Capacity, the position is moved to the
    // current end for Room and then put back.
    if (pos > st.st_size && f->Drive.Capacity) {
        ::lseek(f->Fd, st.st_size, SEEK_SET);
        bool fits = Room(*f, pos - st.st_size) == pos - st.st_size;
        ::lseek(f->Fd, pos, SEEK_SET);
        if (!fits) return Fail(ERROR_DISK_FULL, false);
    }
    if (::ftruncate(f->Fd, pos) != 0) return Fail(ErrnoToWin(errno), false);
    return true;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    TFileObject* f = FileOf(file);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(f->Fd, &st) != 0) return Fail(ERROR_ACCESS_DENIED, INVALID_FILE_SIZE);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    // As with SetFilePointer, success is set so that a low part equal to INVALID_FILE_SIZE can be
    // told from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(st.st_size);
}

bool FileSizeAndAge(HANDLE file, int64_t& size, int32_t& age) {
    TFileObject* f = FileOf(file);
    struct stat st;
    if (!f || ::fstat(f->Fd, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    // A time that DosStamp cannot express gives an age of -1, while size is still returned.
    if (!DosStamp(st.st_mtim.tv_sec, age)) age = -1;
    return true;
}

BOOL FlushFileBuffers(HANDLE file) {
    TFileObject* f = FileOf(file);
    if (!f) return false;
    ::fdatasync(f->Fd);
    return true;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    TFileObject* f = FileOf(file);
    if (!f) return false;
    struct stat st;
    if (::fstat(f->Fd, &st) != 0) return Fail(ERROR_ACCESS_DENIED, false);
    // The creation time is reported as the modification time.
    if (creation) *creation = ToFileTime(st.st_mtim);
    if (lastAccess) *lastAccess = ToFileTime(st.st_atim);
    if (lastWrite) *lastWrite = ToFileTime(st.st_mtim);
    return true;
}

BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    TFileObject* f = FileOf(file);
    if (!f) return false;
    if (!(f->Access & kWrite)) return Fail(ERROR_ACCESS_DENIED, false);
    struct timespec ts[2];
    // UTIME_OMIT leaves a time unchanged when the caller passes null; the creation time is
    // ignored.
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) ts[0] = FromFileTime(*lastAccess);
    if (lastWrite) ts[1] = FromFileTime(*lastWrite);
    if (::futimens(f->Fd, ts) != 0) return Fail(ErrnoToWin(errno), false);
    return true;
}

}  // namespace kv
