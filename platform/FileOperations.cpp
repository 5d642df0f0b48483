// Files and folders: deleting, copying, moving, making and removing folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FilesInternal.h"

namespace kv {

std::string ParentHost(const std::string& host) {
    size_t slash = host.rfind('/');
    return slash == 0 ? "/" : host.substr(0, slash);
}

namespace {

// The name the caller wrote for the last part of Path (ResolvePath gives the one on disk).
std::string WrittenName(const std::string& path) {
    TWinPath w;
    ParseWinPath(path, w, false);
    return w.Parts.empty() ? "" : w.Parts.back();
}

std::string ParentKey(const TResolvedPath& r) {
    TWinPath p = r.Win;
    p.Parts.pop_back();
    return AnsiUpperCase(p.Full());
}

std::string ChildKey(const std::string& parentKey, const std::string& name) {
    return parentKey + (parentKey.back() == '\\' ? "" : "\\") + AnsiUpperCase(name);
}

}  // namespace

BOOL DeleteFileA(const char* fileName) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName ? fileName : "", r);
    if (e) return Fail(e, false);
    if (!r.Exists) return Fail(NotFound(r), false);
    if (r.IsDir || HostReadOnly(r.Host)) return Fail(ERROR_ACCESS_DENIED, false);
    e = CheckShare(r.Key(), kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr);
    if (e) return Fail(e, false);
    if (::unlink(r.Host.c_str()) != 0) return Fail(ErrnoToWin(errno), false);
    MoveAttrs(r.Key(), "");
    return true;
}

namespace {

// Copies the data and then the last write time of one open file to another; the
// Windows error, or ERROR_SUCCESS.
DWORD CopyData(HANDLE src, HANDLE dst) {
    std::vector<char> buf(65536);
    for (;;) {
        DWORD n = 0, w = 0;
        if (!ReadFile(src, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return GetLastError();
        if (n == 0) break;
        if (!WriteFile(dst, buf.data(), n, &w, nullptr)) return GetLastError();
    }
    FILETIME ft;
    if (GetFileTime(src, nullptr, nullptr, &ft)) SetFileTime(dst, nullptr, nullptr, &ft);
    return ERROR_SUCCESS;
}

// Whether the file D may be replaced by a copy: as CreateFileA would let it be opened
// for writing without sharing.
DWORD CheckReplace(const TResolvedPath& d) {
    if (d.IsDir || d.Win.IsRoot() || HostReadOnly(d.Host)) return ERROR_ACCESS_DENIED;
    return CheckShare(d.Key(), kWrite, 0, nullptr);
}

// Where a copy is written: a new file, or for a file that exists a temporary name
// beside it, made empty there. Dst becomes its Windows path.
DWORD CopyDestination(const std::string& newFileName, const TResolvedPath& d, bool replace, std::string& dst) {
    dst = newFileName;
    if (!replace) return ERROR_SUCCESS;
    TWinPath folder = d.Win;
    folder.Parts.pop_back();
    char temp[MAX_PATH];
    if (!GetTempFileNameA(folder.Full().c_str(), "~kv", 0, temp)) return GetLastError();
    dst = temp;
    return ERROR_SUCCESS;
}

}  // namespace

// A file that exists is replaced whole: the copy is written under a temporary name
// beside it and renamed over it when complete, so a failed copy leaves it as it was.
BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
    HANDLE src = CreateFileA(existingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (src == INVALID_HANDLE_VALUE) return false;
    TResolvedPath s, d;
    ResolvePath(existingFileName, s);
    const DWORD attrs = AttributesOf(s);
    DWORD e = ResolvePath(newFileName ? newFileName : "", d);
    const bool replace = !e && d.Exists && !failIfExists;
    if (replace) e = CheckReplace(d);
    std::string written;
    if (!e) e = CopyDestination(newFileName, d, replace, written);
    bool made = !e && replace;  // a file of this copy's own stands at Written
    HANDLE dst = INVALID_HANDLE_VALUE;
    if (!e) {
        const DWORD how = replace ? OPEN_EXISTING : failIfExists ? CREATE_NEW : CREATE_ALWAYS;
        dst = CreateFileA(written.c_str(), GENERIC_WRITE, 0, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (dst == INVALID_HANDLE_VALUE) e = GetLastError();
        else made = true;
    }
    if (!e) e = CopyData(src, dst);
    CloseHandle(src);
    if (dst != INVALID_HANDLE_VALUE) CloseHandle(dst);
    TResolvedPath t;
    if (!e && replace) {
        e = ResolvePath(written, t);
        if (!e && ::rename(t.Host.c_str(), d.Host.c_str()) != 0) e = ErrnoToWin(errno);
    }
    if (e) {
        if (made) DeleteFileA(written.c_str());  // a partial copy is no copy
        return Fail(e, false);
    }
    SetFileAttributesA(newFileName, attrs);
    return true;
}

BOOL MoveFileA(const char* existingFileName, const char* newFileName) {
    return MoveFileExA(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

namespace {

// The checks of a move of S to D before anything is changed; Created: S is new, and
// nothing holds it.
DWORD CheckMove(const TResolvedPath& s, const TResolvedPath& d, bool sameFile, DWORD flags, bool created) {
    if (!s.Exists) return NotFound(s);
    if (s.Win.IsRoot() || d.Win.IsRoot()) return ERROR_ACCESS_DENIED;
    if (!d.ParentExists) return ERROR_PATH_NOT_FOUND;
    if (d.Exists && !sameFile) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
        if (d.IsDir || s.IsDir || HostReadOnly(d.Host)) return ERROR_ACCESS_DENIED;
        DWORD e = CheckShare(d.Key(), kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr);
        if (e) return e;
    }
    if (created && !s.IsDir) return ERROR_SUCCESS;
    return CheckShare(s.Key(), kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      s.IsDir ? &s.Host : nullptr);
}

BOOL MoveNow(const char* existingFileName, const char* newFileName, DWORD flags, bool created) {
    if (!newFileName) return Fail(ERROR_INVALID_PARAMETER, false);
    TResolvedPath s, d;
    DWORD e = ResolvePath(existingFileName ? existingFileName : "", s);
    if (!e) e = ResolvePath(newFileName, d);
    const bool sameFile = !e && d.Exists && d.Host == s.Host;  // a change of case only
    if (!e) e = CheckMove(s, d, sameFile, flags, created);
    if (e) return Fail(e, false);
    const std::string name = WrittenName(newFileName);
    const std::string parent = ParentHost(d.Host);
    const std::string target = parent + (parent == "/" ? "" : "/") + AnsiToUtf8(name);
    const bool sameDrive = s.Drive == d.Drive && (s.Drive || SameText(s.Win.Root(), d.Win.Root()));
    if (sameDrive) {
        // One rename replaces the file there, or fails and leaves it as it was.
        const std::string& to = d.Exists && !sameFile ? d.Host : target;
        if (::rename(s.Host.c_str(), to.c_str()) == 0) {
            if (to != target) ::rename(to.c_str(), target.c_str());  // the new name's case
            // A new file has no stored attributes to take along: records stamped with
            // another file's identity do not apply to it.
            if (!created || s.IsDir) MoveAttrs(s.Key(), ChildKey(ParentKey(d), name));
            return true;
        }
        if (errno != EXDEV) return Fail(ErrnoToWin(errno), false);
    }
    if (s.IsDir || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE, false);
    if (!CopyFileA(existingFileName, newFileName, false)) return false;
    return DeleteFileA(existingFileName);
}

}  // namespace

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return DelayMoveUntilReboot(existingFileName, newFileName, flags);
    return MoveNow(existingFileName, newFileName, flags, false);
}

BOOL MoveCreatedFileA(const char* createdFileName, const char* newFileName, DWORD flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_INVALID_PARAMETER, false);
    return MoveNow(createdFileName, newFileName, flags, true);
}

BOOL CreateDirectoryA(const char* pathName, void* /*security*/) {
    TResolvedPath r;
    DWORD e = ResolvePath(pathName ? pathName : "", r);
    if (e) return Fail(e, false);
    if (r.Exists) return Fail(ERROR_ALREADY_EXISTS, false);
    if (!r.ParentExists) return Fail(ERROR_PATH_NOT_FOUND, false);
    if (r.Drive && r.Drive->Capacity && FreeBytes(*r.Drive) < kCluster) return Fail(ERROR_DISK_FULL, false);
    if (::mkdir(r.Host.c_str(), 0777) != 0) return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToWin(errno), false);
    return true;
}

BOOL RemoveDirectoryA(const char* pathName) {
    TResolvedPath r;
    DWORD e = ResolvePath(pathName ? pathName : "", r);
    if (e) return Fail(e, false);
    if (!r.Exists) return Fail(NotFound(r), false);
    if (!r.IsDir) return Fail(ERROR_DIRECTORY, false);
    if (r.Win.IsRoot()) return Fail(ERROR_ACCESS_DENIED, false);
    if (::rmdir(r.Host.c_str()) != 0) return Fail(ErrnoToWin(errno), false);
    MoveAttrs(r.Key(), "");
    return true;
}

}  // namespace kv
