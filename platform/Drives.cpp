// Drives (free space, types) and temporary files.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "platform/FilesInternal.h"

namespace kv {

// ---- capacity of drives ------------------------------------------------------------------

namespace {

// Bytes taken on a FAT disk: every file rounded up to whole clusters, a cluster per folder.
int64_t UsedBytes(const std::string& dir) {
    // Sums the FAT-style footprint of a host folder tree: each entry is taken with lstat, so a
    // symbolic link counts as its own size and is not followed, and an entry that vanishes between
    // listing and lstat is skipped.
    int64_t used = 0;
    for (const auto& name : ListHostDir(dir)) {
        std::string p = dir + "/" + name;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) used += kCluster + UsedBytes(p);
        else used += Alloc(st.st_size);
    }
    return used;
}

}  // namespace

// Clamped at zero because files put on the host folder directly can exceed the drive's Capacity;
// each call walks the whole tree, so its cost grows with the number of files.
int64_t FreeBytes(const TDrive& d) { return std::max<int64_t>(0, d.Capacity - UsedBytes(d.HostDir)); }

namespace {

// The drive (or share) of a root path: nullptr root means the current folder's.
bool DriveSpace(const char* path, uint64_t& free, uint64_t& total, int64_t* capacity) {
    TResolvedPath r;
    DWORD e = ResolvePath(path ? path : GetCurrentDir(), r);
    if (e) return Fail(e, false);
    if (capacity) *capacity = r.Drive ? r.Drive->Capacity : 0;
    // A drive with a Capacity reports that emulated size and what is left of it; otherwise the
    // host file system under the drive or share is measured.
    if (r.Drive && r.Drive->Capacity) {
        total = static_cast<uint64_t>(r.Drive->Capacity);
        free = static_cast<uint64_t>(FreeBytes(*r.Drive));
        return true;
    }
    std::string host = r.Drive ? r.Drive->HostDir : Machine().FindShare(r.Win.Server, r.Win.Share)->HostDir;
    struct statvfs vfs;
    if (::statvfs(host.c_str(), &vfs) != 0) return Fail(ERROR_NOT_READY, false);
    // f_bavail is the space an unprivileged process may use, so it can be less than the file
    // system's total free blocks.
    free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}

}  // namespace

BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters) {
    uint64_t free = 0, total = 0;
    int64_t capacity = 0;
    if (!DriveSpace(rootPath, free, total, &capacity)) return false;
    // FAT floppies have 512-byte clusters; elsewhere report 4 KiB clusters.
    DWORD spc = capacity ? 1 : 8;
    // The cluster is 512 bytes on drives with a Capacity and 4096 bytes elsewhere.
    uint64_t cluster = 512ULL * spc;
    if (sectorsPerCluster) *sectorsPerCluster = spc;
    if (bytesPerSector) *bytesPerSector = 512;
    // Clamped to 32 bits so that a large host disk reports 0xFFFFFFFF clusters instead of a count
    // that wrapped around.
    if (freeClusters) *freeClusters = static_cast<DWORD>(std::min<uint64_t>(free / cluster, 0xFFFFFFFFu));
    if (totalClusters) *totalClusters = static_cast<DWORD>(std::min<uint64_t>(total / cluster, 0xFFFFFFFFu));
    return true;
}

BOOL GetDiskFreeSpaceExA(const char* directory, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    uint64_t free = 0, size = 0;
    if (!DriveSpace(directory, free, size, nullptr)) return false;
    if (freeToCaller) *freeToCaller = free;
    if (total) *total = size;
    // No quotas are modelled, so the space free to the caller and the total free space are the
    // same number.
    if (totalFree) *totalFree = free;
    return true;
}

UINT GetDriveTypeA(const char* rootPath) {
    TWinPath w;
    // The path is only parsed, not resolved, so a drive letter with a missing folder still reports
    // the drive's type.
    if (ParseWinPath(rootPath ? rootPath : GetCurrentDir(), w, false) != ERROR_SUCCESS) return DRIVE_NO_ROOT_DIR;
    // A path with no drive letter is a server and share, and it is remote only if the machine
    // knows that share.
    if (!w.Drive) return Machine().FindShare(w.Server, w.Share) ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
    const TDrive* d = Machine().FindDrive(w.Drive);
    return d ? d->Type : DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() {
    DWORD mask = 0;
    // Bit 0 is drive A, so a machine with only drive C returns 0x4.
    for (const auto& d : Machine().Drives()) mask |= 1u << (d.Letter - 'A');
    return mask;
}

// ---- temporary files ---------------------------------------------------------------------

DWORD GetTempPathA(DWORD size, char* buffer) {
    std::string t = Machine().TempDir();
    // The result always ends in a backslash; an empty temp folder gives just "\".
    if (t.empty() || t.back() != '\\') t += '\\';
    return CopyToBuffer(t, buffer, size);
}

UINT GetTempFileNameA(const char* pathName, const char* prefix, UINT unique, char* tempFileName) {
    TResolvedPath r;
    DWORD e = ResolvePath(pathName ? pathName : "", r);
    if (e) return Fail(e, 0u);
    if (!r.IsDir) return Fail(ERROR_DIRECTORY, 0u);
    std::string dir = r.Win.Full();
    if (dir.back() != '\\') dir += '\\';
    // Only the first three characters of the prefix are used, and a null prefix means none.
    std::string pre = std::string(prefix ? prefix : "").substr(0, 3);
    // The number is in hex with no leading zeros: prefix "~kv" and 0x1A2B give "~kv1A2B.TMP" in
    // the folder.
    auto nameOf = [&](UINT u) { return dir + pre + Format("%X", {u}) + ".TMP"; };
    auto put = [&](const std::string& name) {
        if (name.size() >= MAX_PATH) return false;
        if (tempFileName) memcpy(tempFileName, name.c_str(), name.size() + 1);
        return true;
    };
    // With a caller's number, only its low 16 bits are used, and the name is returned without
    // creating a file or checking that one exists.
    if (unique) {
        unique &= 0xFFFF;
        return put(nameOf(unique)) ? unique : Fail(ERROR_FILENAME_EXCED_RANGE, 0u);
    }
    // The counter is seeded once per process from its pid and the time, so different processes
    // start at different numbers; being atomic, it gives each thread its own value.
    static std::atomic<UINT> counter{static_cast<UINT>(getpid() * 2654435761u ^ static_cast<UINT>(time(nullptr)))};
    for (int tries = 0; tries < 0xFFFF; ++tries) {
        UINT u = ++counter & 0xFFFF;
        // Zero is skipped because a return of 0 means failure.
        if (!u) continue;
        std::string name = nameOf(u);
        if (name.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, 0u);
        // CREATE_NEW claims the name at once, so two callers can never both get the same file; a
        // name that is already taken moves on to the next number.
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return 0;
        }
        // The new empty file stays on disk for the caller; put cannot fail here because the length
        // was checked above.
        CloseHandle(h);
        put(name);
        return u;
    }
    // Every number tried was taken.
    return Fail(ERROR_FILE_EXISTS, 0u);
}

}  // namespace kv
