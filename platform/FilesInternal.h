// What the file services' sources (Files*.cpp, Drives.cpp, Handles.cpp) and Boot.cpp
// share. Not for use outside platform/.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Files.h"
#include "platform/Handles.h"

namespace kv {

// Sets the thread's Windows error and returns Result.
template <class T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// The Windows error for an errno value.
DWORD ErrnoToWin(int e);

// ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when the folder is missing too.
inline DWORD NotFound(const TResolvedPath& r) {
    return r.ParentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The host folder that holds a host path.
std::string ParentHost(const std::string& host);

// ---- the handle table (Handles.cpp) -----------------------------------------------------
// The table itself, for walking it while HandleTableLock is held.
std::mutex& HandleTableLock();
std::map<uintptr_t, std::unique_ptr<THandleObject>>& HandleTable();

// ---- sharing (FileSharing.cpp) ----------------------------------------------------------

// The three rights that share modes govern, in the bit positions of FILE_SHARE_*.
enum : DWORD { kRead = 1, kWrite = 2, kDelete = 4 };
DWORD Rights(DWORD access);

// Where an opening holds its sharing locks.
struct TShareHold {
    int Fd = -1;
    unsigned Era = 0;  // of the spare descriptions when Fd was taken
};

// Checks an opening of Key against the in-use list and the open handles of the machine's
// programs. With Hold, the opening is recorded: *Hold becomes the description that holds
// its locks (-1 when it needs none). A folder being moved gives its host path as
// SubtreeHost: every file below it counts too.
DWORD CheckShare(const std::string& key, DWORD rights, DWORD share, TShareHold* hold,
                 const std::string* subtreeHost = nullptr);
// Records the opening of a file just created, which nobody else can have open.
TShareHold HoldNewFile(const std::string& key, DWORD rights, DWORD share);
// Gives up an opening's locks.
void ReleaseOpensFile(TShareHold& h);
// The spare descriptions of the lock file: their lock, and dropping them (with the
// lock held), for a forked child.
std::mutex& SpareSharesLock();
void DropSpareShares();
// At boot no program holds a file.
void ForgetOpenFiles();

// ---- attributes (FileAttributes.cpp) ----------------------------------------------------

constexpr DWORD kStoredAttrs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY;

// A file's identity (device, inode, birth time) and its read-only bit.
struct TFileId {
    std::string Ident;  // empty when a stat call of the file fails
    bool ReadOnly = false;
};
TFileId Identify(const std::string& host);
TFileId Identify(int fd);
bool HostReadOnly(const std::string& host);

// The stored attributes of Key apply only while Ident is that of their file.
void StoreAttrs(const std::string& key, bool isDir, DWORD attrs, const std::string& ident);
// Moves (or with an empty NewKey drops) the stored attributes of Key and all below it.
void MoveAttrs(const std::string& key, const std::string& newKey);
DWORD AttributesOf(const TResolvedPath& r);

// ---- capacity of drives (Drives.cpp) ----------------------------------------------------

constexpr int64_t kCluster = 512;
inline int64_t Alloc(int64_t size) { return (size + kCluster - 1) / kCluster * kCluster; }
// Bytes left on a drive with a capacity.
int64_t FreeBytes(const TDrive& d);

// ---- times (FileTimes.cpp) --------------------------------------------------------------

FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);
// DOS stamps (date in the high word); false outside 1980..2107 or for no real date.
bool DosStamp(time_t secs, int32_t& stamp);
bool FromDosStamp(WORD date, WORD time, time_t& secs);

// ---- moves at the next boot (Boot.cpp) --------------------------------------------------

// MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT.
BOOL DelayMoveUntilReboot(const char* existingFileName, const char* newFileName, DWORD flags);

}  // namespace kv
