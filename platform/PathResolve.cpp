// Windows paths resolved on the host: each name found without regard to case or by
// its 8.3 alias, the host spelling taken over.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/PathsInternal.h"

namespace kv {

namespace fs = std::filesystem;

std::string Join(const std::string& host, const std::string& name) { return host + (host == "/" ? "" : "/") + name; }

void AppendHostName(std::string& host, const std::string& name) {
    if (host != "/") host += '/';
    if (AllAscii(name)) host += name;
    else host += AnsiToUtf8(name);
}

void AsOnHost(std::string& part) {
    for (unsigned char c : part)
        if (c >= 0x80) {
            part = Utf8ToAnsi(AnsiToUtf8(part));
            return;
        }
}

std::string TResolvedPath::Key() const {
    std::string key = Win.Full();
    AnsiUpperInPlace(key);
    return key;
}

namespace {

// The folder of the path resolved last, as written: files are mostly made one after
// another in one folder, and its names need not be parsed and joined each time. Only
// the parse is kept: whether the folder exists, and where, is asked every time.
struct TParentMemo {
    std::string Written;  // the path up to its last backslash, as given
    std::string DriveHost;  // the drive's host folder then: the machine may change
    std::vector<std::string> Parts;  // the folder's names, host-spelled
    std::string Host;  // the folder as written on the host
    size_t FullSize = 0;  // of the folder's full Windows path
};
thread_local TParentMemo tMemo;

// A path of the remembered folder and a plain last name: its parts, the drive and the
// folder's host path as ParseWinPath and the joining below would make them.
bool FromMemo(const std::string& path, TResolvedPath& out, std::string& host, std::string& parent) {
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos || tMemo.Written.size() != slash || path.compare(0, slash, tMemo.Written) != 0)
        return false;
    std::string name = path.substr(slash + 1);
    size_t keep = name.find_last_not_of(". ");
    name.erase(keep == std::string::npos ? 0 : keep + 1);
    if (name.empty() || name.find('/') != std::string::npos || CheckName(name, false) != ERROR_SUCCESS)
        return false;
    if (tMemo.FullSize + 1 + name.size() >= MAX_PATH) return false;
    out.Drive = Machine().FindDrive(path[0]);
    if (!out.Drive || out.Drive->HostDir != tMemo.DriveHost) return false;
    out.Win.Drive = out.Drive->Letter;
    out.Win.Parts.reserve(tMemo.Parts.size() + 1);
    out.Win.Parts = tMemo.Parts;
    out.Win.Parts.push_back(std::move(name));
    host = out.Drive->HostDir;
    parent = tMemo.Host;
    return true;
}

// Remembers the folder of Path, whose folder Parent exists with the names as written.
// Only plain drive paths are kept ("C:\folder\name"): their folder's parse depends
// neither on the current folder nor on the last name, which must be the last part
// (not "..", "." or nothing).
void Remember(const std::string& path, const TResolvedPath& r, const std::string& parent) {
    const size_t slash = path.rfind('\\');
    const size_t lastChar = path.find_last_not_of(". ");
    if (!r.Win.Drive || path.size() <= 3 || path[1] != ':' || path[2] != '\\' || slash == std::string::npos ||
        lastChar == std::string::npos || lastChar <= slash || path.find('/') != std::string::npos)
        return;
    tMemo.Written = path.substr(0, slash);
    tMemo.DriveHost = r.Drive->HostDir;
    tMemo.Parts.assign(r.Win.Parts.begin(), r.Win.Parts.end() - 1);
    tMemo.Host = parent;
    tMemo.FullSize = r.Win.FullSize() - 1 - r.Win.Parts.back().size();
}

bool IsRemovable(const TDrive& d) { return d.Type == DRIVE_REMOVABLE || d.Type == DRIVE_CDROM; }

// Parses Path and finds its drive or share; Root becomes that one's host folder.
DWORD Locate(const std::string& path, bool wildLast, TResolvedPath& out, std::string& root) {
    DWORD e = ParseWinPath(path, out.Win, true, wildLast);
    if (e) return e;
    TMachine& m = Machine();
    if (out.Win.Drive) {
        out.Drive = m.FindDrive(out.Win.Drive);
        if (!out.Drive) return ERROR_PATH_NOT_FOUND;
        root = out.Drive->HostDir;
    } else {
        const TUncShare* share = m.FindShare(out.Win.Server, out.Win.Share);
        if (!share) return ERROR_BAD_NETPATH;
        root = share->HostDir;
    }
    return ERROR_SUCCESS;
}

// Finds the names of Out from the one at First on, below the host folder Host (whose
// stat is St), and fills in what exists. LastAbsent: a stat call found no entry of
// the last name as written.
void Walk(TResolvedPath& out, std::string host, struct stat st, size_t first, bool lastAbsent) {
    const size_t n = out.Win.Parts.size();
    bool exists = true, isDir = true;
    out.ParentExists = true;
    for (size_t i = first; i < n; ++i) {
        std::string& part = out.Win.Parts[i];
        std::string hostName;
        if (exists && isDir && FindEntry(host, st, part, hostName, lastAbsent && i + 1 == n)) {
            host = Join(host, hostName);
            part = Utf8ToAnsi(hostName);
            isDir = ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (i + 1 < n && !isDir) out.ParentExists = false;
            continue;
        }
        if (i + 1 < n || !exists || !isDir) out.ParentExists = false;
        exists = false;
        AppendHostName(host, part);
    }
    out.Host = std::move(host);
    out.Exists = exists;
    out.IsDir = exists && isDir;
}

}  // namespace

DWORD ResolvePath(const std::string& path, TResolvedPath& out, bool wildLast, bool expectNew) {
    out = TResolvedPath();
    std::string root, parent;
    const bool memo = !wildLast && FromMemo(path, out, root, parent);
    if (!memo) {
        DWORD e = Locate(path, wildLast, out, root);
        if (e) return e;
        parent = root;
        for (size_t i = 0; i + 1 < out.Win.Parts.size(); ++i) parent = Join(parent, AnsiToUtf8(out.Win.Parts[i]));
    }
    const size_t n = out.Win.Parts.size();
    // Most paths name what exists as written: then one stat call settles them. For a
    // new name a stat call of its folder leaves only the last name to find.
    struct stat st;
    bool lastAbsent = expectNew;  // no entry of the last name as written (for a new file: not asked)
    if (n > 0 && !expectNew) {
        std::string full = Join(parent, AnsiToUtf8(out.Win.Parts[n - 1]));
        if (::lstat(full.c_str(), &st) == 0) {
            for (auto& part : out.Win.Parts) AsOnHost(part);
            out.Host = std::move(full);
            out.Exists = out.ParentExists = true;
            out.IsDir = S_ISDIR(st.st_mode) ||
                        (S_ISLNK(st.st_mode) && ::stat(out.Host.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            return ERROR_SUCCESS;
        }
        lastAbsent = errno == ENOENT;
    }
    if (n > 1 && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The folder exists as written: only the last name is left to find.
        if (!memo) {
            for (size_t i = 0; i + 1 < n; ++i) AsOnHost(out.Win.Parts[i]);
            if (!wildLast) Remember(path, out, parent);
        }
        Walk(out, std::move(parent), st, n - 1, lastAbsent);
        return ERROR_SUCCESS;
    }
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!out.Win.Drive) return ERROR_BAD_NETPATH;
        return IsRemovable(*out.Drive) ? ERROR_NOT_READY : ERROR_PATH_NOT_FOUND;
    }
    // From the root: a parent folder may be spelt otherwise, so the last name's
    // entry as written is not known to be absent.
    Walk(out, std::move(root), st, 0, lastAbsent && n <= 1);
    return ERROR_SUCCESS;
}

std::string HostPath(const std::string& winPath) {
    TResolvedPath r;
    DWORD e = ResolvePath(winPath, r);
    if (e) throw EOSError(e);
    return r.Host;
}

std::string WinPathFromHost(const std::string& hostPath) {
    std::error_code ec;
    fs::path abs = hostPath.empty() || hostPath[0] != '/' ? fs::path(HostCwd()) / hostPath : fs::path(hostPath);
    std::string canon = fs::weakly_canonical(abs, ec).string();
    if (ec) canon = abs.lexically_normal().string();
    while (canon.size() > 1 && canon.back() == '/') canon.pop_back();
    TMachine& m = Machine();
    std::string bestRoot, bestDir;
    size_t bestLen = 0;
    bool found = false;
    auto consider = [&](const std::string& root, const std::string& dir) {
        std::string d = fs::weakly_canonical(dir, ec).string();
        if (ec) d = dir;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        bool inside = d == "/" || canon == d || (canon.size() > d.size() && canon.compare(0, d.size(), d) == 0 &&
                                                 canon[d.size()] == '/');
        if (inside && (!found || d.size() > bestLen)) {
            found = true;
            bestLen = d.size();
            bestRoot = root;
            bestDir = d;
        }
    };
    for (const auto& d : m.Drives()) consider(std::string(1, d.Letter) + ":\\", d.HostDir);
    for (const auto& s : m.UncShares()) consider(s.Name + "\\", s.HostDir);
    if (!found) return "";
    std::string rest = bestDir == "/" ? canon.substr(1) : canon.substr(std::min(canon.size(), bestDir.size() + 1));
    std::string win = bestRoot;
    size_t start = 0;
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        if (win.back() != '\\') win += '\\';
        win += Utf8ToAnsi(rest.substr(start, slash - start));
        start = slash + 1;
    }
    return win;
}

std::string ShortPathName(const std::string& path) {
    TResolvedPath r;
    DWORD e = ResolvePath(path, r);
    if (!e && !r.Exists) e = r.ParentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (e) {
        SetLastError(e);
        return "";
    }
    // Walk down again from the root, naming each folder by its alias where it has one.
    std::string host = r.Drive ? r.Drive->HostDir : Machine().FindShare(r.Win.Server, r.Win.Share)->HostDir;
    std::string out = r.Win.Root();
    for (size_t i = 0; i < r.Win.Parts.size(); ++i) {
        const std::string& name = r.Win.Parts[i];
        std::string shortName = name;
        if (!IsShortName(name))
            for (const auto& [longName, alias] : ShortAliases(host))
                if (longName == name) shortName = alias;
        out += (i ? "\\" : "") + shortName;
        host += (host == "/" ? "" : "/") + AnsiToUtf8(name);
    }
    return out;
}

DWORD GetShortPathNameA(const char* longPath, char* shortPath, DWORD size) {
    std::string s = ShortPathName(longPath ? longPath : "");
    return s.empty() ? 0 : CopyToBuffer(s, shortPath, size);
}

DWORD GetLongPathNameA(const char* shortPath, char* longPath, DWORD size) {
    TResolvedPath r;
    DWORD e = ResolvePath(shortPath ? shortPath : "", r);
    if (!e && !r.Exists) e = r.ParentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (e) {
        SetLastError(e);
        return 0;
    }
    return CopyToBuffer(r.Win.Full(), longPath, size);
}

}  // namespace kv
