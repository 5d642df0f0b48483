// The class library's file routines: FileExists, ForceDirectories, FileAge, FindFirst
// and their kin.
#include <sys/stat.h>

#include "platform/FilesInternal.h"

namespace kv {

// True only when the path resolves and names something that exists and is not a folder, so a
// folder of that name gives false.
bool FileExists(const std::string& fileName) {
    TResolvedPath r;
    return ResolvePath(fileName, r) == ERROR_SUCCESS && r.Exists && !r.IsDir;
}

bool FileExists(const std::string& fileName, bool& folderExists) {
    TResolvedPath r;
    const bool resolved = ResolvePath(fileName, r) == ERROR_SUCCESS;
    // FolderExists is set on every call, and is false when the path does not resolve at all.
    folderExists = resolved && r.ParentExists;
    return resolved && r.Exists && !r.IsDir;
}

bool DirectoryExists(const std::string& name) {
    TResolvedPath r;
    return ResolvePath(name, r) == ERROR_SUCCESS && r.IsDir;
}

bool ForceDirectories(const std::string& dir) {
    if (dir.empty()) throw EInOutError("Unable to create directory");
    TWinPath w;
    DWORD e = ParseWinPath(dir, w);
    if (e) return Fail(e, false);
    // Mostly only the last folders are missing: the search goes up from the bottom.
    TWinPath step = w;
    // The search drops trailing parts until what remains is an existing folder. For example, with
    // Parts {A, B, C} where only A exists, Have tries 3 and 2, stops at 1, and the second loop
    // creates A\B and then A\B\C.
    size_t have = w.Parts.size();
    for (; have > 0; --have) {
        step.Parts.resize(have);
        if (DirectoryExists(step.Full())) break;
    }
    // Needed when no prefix exists: the loop then ends with Have 0 while Step still holds one part
    // from its last try.
    step.Parts.resize(have);
    for (size_t i = have; i < w.Parts.size(); ++i) {
        step.Parts.push_back(w.Parts[i]);
        // Stops at the first failure and leaves the folders already made in place. A path that
        // already exists creates nothing and returns true.
        if (!CreateDirectoryA(step.Full().c_str(), nullptr)) return false;
    }
    return true;
}

int32_t FileAge(const std::string& fileName) {
    TResolvedPath r;
    struct stat st;
    int32_t stamp;
    // Gives -1 when the path does not resolve, is missing or a folder, cannot be stat'ed on the
    // host, or has a write time outside the range of a DOS stamp.
    if (ResolvePath(fileName, r) || !r.Exists || r.IsDir || ::stat(r.Host.c_str(), &st) != 0 ||
        !DosStamp(st.st_mtim.tv_sec, stamp))
        return -1;
    return stamp;
}

bool FileSizeAndAge(const std::string& fileName, int64_t& size, int32_t& age) {
    TResolvedPath r;
    struct stat st;
    // The S_ISDIR test also rejects a host entry that stat finds to be a folder.
    if (ResolvePath(fileName, r) || !r.Exists || r.IsDir || ::stat(r.Host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    size = static_cast<int64_t>(st.st_size);
    // The size is still reported when only the time falls outside the DOS range.
    if (!DosStamp(st.st_mtim.tv_sec, age)) age = -1;
    return true;
}

int32_t FileGetDate(HANDLE file) {
    FILETIME ft;
    WORD date, time;
    if (!GetFileTime(file, nullptr, nullptr, &ft) || !FileTimeToDosDateTime(&ft, &date, &time)) return -1;
    // The date goes in the high word and the time in the low word, the same layout that
    // FileSetDate splits apart.
    return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

int FileSetDate(HANDLE file, int32_t age) {
    FILETIME ft;
    if (!DosDateTimeToFileTime(static_cast<WORD>(static_cast<uint32_t>(age) >> 16), static_cast<WORD>(age), &ft) ||
        !SetFileTime(file, nullptr, nullptr, &ft))
        return static_cast<int>(GetLastError());
    return 0;
}

int FileSetDate(const std::string& fileName, int32_t age) {
    // The file must already exist. The handle is closed on every path after a successful open.
    HANDLE h = CreateFileA(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    int r = FileSetDate(h, age);
    CloseHandle(h);
    return r;
}

namespace {
bool DriveRoot(BYTE drive, std::string& root) {
    if (drive == 0) {
        TWinPath w;
        if (ParseWinPath(GetCurrentDir(), w, false)) return false;
        root = w.Root();
        return true;
    }
    // Drive 0 is handled above, and 1 to 26 map to letters, e.g. drive 3 gives "C:\".
    if (drive > 26) return false;
    root = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
    return true;
}
}  // namespace

int64_t DiskFree(BYTE drive) {
    std::string root;
    uint64_t free;
    if (!DriveRoot(drive, root) || !GetDiskFreeSpaceExA(root.c_str(), &free, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(free);
}

int64_t DiskSize(BYTE drive) {
    std::string root;
    uint64_t total;
    if (!DriveRoot(drive, root) || !GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, nullptr)) return -1;
    return static_cast<int64_t>(total);
}

namespace {
int FindMatching(TSearchRec& f) {
    // Entries with any excluded attribute are skipped. When FindNextFileA runs out, its error,
    // such as ERROR_NO_MORE_FILES, is returned.
    while (f.FindData.dwFileAttributes & static_cast<DWORD>(f.ExcludeAttr))
        if (!FindNextFileA(f.FindHandle, &f.FindData)) return static_cast<int>(GetLastError());
    WORD date, time;
    FileTimeToDosDateTime(&f.FindData.ftLastWriteTime, &date, &time);
    f.Time = static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
    // Joins the two 32-bit halves into one 64-bit size.
    f.Size = static_cast<int64_t>((static_cast<uint64_t>(f.FindData.nFileSizeHigh) << 32) | f.FindData.nFileSizeLow);
    f.Attr = static_cast<int32_t>(f.FindData.dwFileAttributes);
    f.Name = f.FindData.cFileName;
    return 0;
}
}  // namespace

int FindFirst(const std::string& path, int32_t attr, TSearchRec& f) {
    // Hidden, system, volume and directory entries are excluded unless Attr asks for them, and
    // other attributes never exclude. For example, Attr faReadOnly gives 0x1E.
    f.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    f.FindHandle = FindFirstFileA(path.c_str(), &f.FindData);
    if (f.FindHandle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    int r = FindMatching(f);
    // On failure the handle is already closed, so the caller does not call FindClose after a
    // failed FindFirst.
    if (r) FindClose(f);
    return r;
}

int FindNext(TSearchRec& f) {
    if (!FindNextFileA(f.FindHandle, &f.FindData)) return static_cast<int>(GetLastError());
    return FindMatching(f);
}

void FindClose(TSearchRec& f) {
    // This calls the HANDLE overload. Resetting the handle makes a second FindClose do nothing.
    if (f.FindHandle != INVALID_HANDLE_VALUE) FindClose(f.FindHandle);
    f.FindHandle = INVALID_HANDLE_VALUE;
}

}  // namespace kv
