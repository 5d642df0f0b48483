// Windows paths: parsing and normalisation, 8.3 short names and the current folder.
#include "platform/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/PathsInternal.h"

namespace kv {

namespace fs = std::filesystem;

// A drive root is the letter, a colon and a backslash; a UNC root is two backslashes, Server, a
// backslash, Share and a closing backslash.
std::string TWinPath::Root() const {
    if (Drive) return std::string(1, Drive) + ":\\";
    return "\\\\" + Server + "\\" + Share + "\\";
}

size_t TWinPath::FullSize() const {
    // The root takes 3 bytes, or 4 plus Server and Share for UNC. Each part adds its length and
    // one separator, and the separator after the last part is taken back: "C:\a\bc" is 3 + 2 + 3 -
    // 1 = 7.
    size_t n = Drive ? 3 : 4 + Server.size() + Share.size();  // the root's
    for (const auto& p : Parts) n += p.size() + 1;
    return Parts.empty() ? n : n - 1;
}

std::string TWinPath::Full() const {
    std::string s = Root();
    s.reserve(FullSize());
    for (size_t i = 0; i < Parts.size(); ++i) {
        if (i) s += '\\';
        s += Parts[i];
    }
    return s;
}

// Control characters and < > : " | are always refused; ? and * are refused only when Wild is
// false.
bool IsBadChar(unsigned char c, bool wild) {
    if (c < 32) return true;
    switch (c) {
        case '<': case '>': case ':': case '"': case '|': return true;
        case '?': case '*': return !wild;
        default: return false;
    }
}

DWORD CheckName(const std::string& name, bool wild) {
    // The length is checked first, so an over-long name reports ERROR_FILENAME_EXCED_RANGE even
    // when it also holds a bad character.
    if (name.size() > 255) return ERROR_FILENAME_EXCED_RANGE;
    for (unsigned char c : name)
        if (IsBadChar(c, wild)) return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

namespace {

bool HasWild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The cache: gCwd holds only while gCwdValid is set and the host folder still equals gCwdHost;
// gCwdEnvTried lets KELVANE_CWD count at most once per process. All of them are read and written
// only under gCwdLock.
std::mutex gCwdLock;
bool gCwdValid = false;
bool gCwdEnvTried = false;
TWinPath gCwd;
std::string gCwdHost;

// Appends the names of Rest to Out, folding ".", ".." and empty names.
DWORD AddParts(TWinPath& out, const std::string& rest, bool validate, bool wildLast) {
    // The <= bound gives one more round after the last backslash, so the final name is seen.
    // "a\.\b\..\c" yields a and c, and a ".." at the root is dropped rather than failing.
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(start, end - start);
        bool last = end == rest.size();
        start = end + 1;
        if (name == ".") continue;
        if (name == "..") {
            if (!out.Parts.empty()) out.Parts.pop_back();
            continue;
        }
        // Windows drops trailing dots and blanks of a name ("a. " is "a"); a wildcard
        // pattern keeps them, "*." means "without an extension".
        if (!(last && wildLast && HasWild(name))) {
            size_t keep = name.find_last_not_of(". ");
            name.erase(keep == std::string::npos ? 0 : keep + 1);
        }
        if (name.empty()) continue;
        if (validate) {
            DWORD e = CheckName(name, wildLast && last);
            if (e) return e;
        }
        out.Parts.push_back(std::move(name));
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string HostCwd() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

DWORD ParseWinPath(const std::string& path, TWinPath& out, bool validate, bool wildLast) {
    out = TWinPath();
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    if (path.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
    std::string p = path[0] == '/' ? "Z:" + path : path;
    std::replace(p.begin(), p.end(), '/', '\\');
    std::string rest;
    // UNC: Server runs to the next backslash and Share to the one after it or to the end. "\\srv"
    // alone, or an empty server or share, is ERROR_BAD_PATHNAME.
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        size_t s1 = p.find('\\', 2);
        if (s1 == std::string::npos) return ERROR_BAD_PATHNAME;
        size_t s2 = p.find('\\', s1 + 1);
        out.Server = p.substr(2, s1 - 2);
        out.Share = p.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
        if (out.Server.empty() || out.Share.empty()) return ERROR_BAD_PATHNAME;
        if (CheckName(out.Server, false) || CheckName(out.Share, false) || HasWild(out.Server))
            return ERROR_INVALID_NAME;
        rest = s2 == std::string::npos ? "" : p.substr(s2 + 1);
    } else if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0])) &&
               static_cast<unsigned char>(p[0]) < 128) {
        char drive = static_cast<char>(toupper(static_cast<unsigned char>(p[0])));
        // Only "X:\" is absolute. "X:name" continues the current folder when that folder is on the
        // same drive, otherwise it starts at that drive's root, as no per-drive folder is kept.
        if (p.size() >= 3 && p[2] == '\\') {
            out.Drive = drive;
            rest = p.substr(3);
        } else {
            TWinPath cwd = CurrentDirPath();
            if (cwd.Drive == drive) out = cwd;
            else out.Drive = drive;
            rest = p.substr(2);
        }
    } else {
        TWinPath cwd = CurrentDirPath();
        // A leading backslash starts at the root of the current folder's drive or share.
        if (p[0] == '\\') {
            out = cwd;
            out.Parts.clear();
            rest = p.substr(1);
        } else {
            out = cwd;
            rest = p;
        }
    }
    DWORD e = AddParts(out, rest, validate, wildLast);
    if (e) return e;
    // The limit applies to the folded path, so "C:\a\..\b" counts as "C:\b".
    if (validate && out.FullSize() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
}

// ---- short names -------------------------------------------------------------------

bool IsShortName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A name fits with at most one dot, not in first place, a base of up to 8 bytes and, when
    // there is a dot, an extension of 1 to 3 bytes. "README.TXT" fits; "a.b.c", ".cfg" and "name."
    // do not. Case is not checked.
    size_t dot = name.find('.');
    if (dot != std::string::npos && (dot == 0 || name.find('.', dot + 1) != std::string::npos)) return false;
    size_t baseLen = dot == std::string::npos ? name.size() : dot;
    size_t extLen = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (baseLen > 8 || extLen > 3 || (dot != std::string::npos && extLen == 0)) return false;
    for (unsigned char c : name) {
        if (c == '.') continue;
        if (c <= ' ' || IsBadChar(c, false) || strchr("+,;=[]*?\\/", c)) return false;
    }
    return true;
}

namespace {

// Drops blanks and dots, turns + , ; = [ ] and refused characters into "_", and upper-cases the
// rest: "my file[1]" gives "MYFILE_1_".
std::string AliasPart(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ' || c == '.') continue;
        out += strchr("+,;=[]", c) || IsBadChar(c, false) ? '_' : AnsiUpperChar(static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ShortAliases(const std::string& hostDir) {
    std::vector<std::string> names;
    for (const auto& h : ListHostDir(hostDir)) names.push_back(Utf8ToAnsi(h));
    // A case-insensitive order with a byte-wise tie-break gives each folder one fixed order, so
    // the ~N numbers do not depend on the order in which the host lists entries.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = AnsiUpperCase(a), ub = AnsiUpperCase(b);
        return ua != ub ? ua < ub : a < b;
    });
    // Real 8.3 names are reserved first, in upper case, so no alias can collide with one.
    std::set<std::string> taken;
    for (const auto& n : names)
        if (IsShortName(n)) taken.insert(AnsiUpperCase(n));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : names) {
        if (IsShortName(n)) continue;
        size_t dot = n.rfind('.');
        if (dot == 0) dot = std::string::npos;
        std::string base = AliasPart(n.substr(0, dot));
        std::string ext = dot == std::string::npos ? "" : AliasPart(n.substr(dot + 1)).substr(0, 3);
        if (base.empty()) base = "_";
        for (int k = 1;; ++k) {
            std::string num = "~" + std::to_string(k);
            // The base keeps 6 bytes for ~1..~9 and 5 bytes for ~10..~99, so the alias stays
            // within 8. "Program Files" gives "PROGRA~1", or "PROGRA~2" when that is taken; insert
            // failing on a taken alias is what moves k on.
            std::string alias = base.substr(0, std::min<size_t>(6, 8 - num.size())) + num + (ext.empty() ? "" : "." + ext);
            if (taken.insert(alias).second) {
                out.emplace_back(n, alias);
                break;
            }
        }
    }
    return out;
}

// ---- the current folder ------------------------------------------------------------

TWinPath CurrentDirPath() {
    // The cached path is reused only while the host folder is unchanged, so a host chdir made
    // without SetCurrentDir forces a rebuild.
    std::string host = HostCwd();
    {
        std::lock_guard<std::mutex> lock(gCwdLock);
        if (gCwdValid && host == gCwdHost) return gCwd;
    }
    std::string win;
    // A program started inside the machine learns its Windows current folder (which may
    // be a share) from its starter, as long as it still stands there.
    bool tryEnv = false;
    {
        // The flag is set even when the variable is absent, so later rebuilds derive the path from
        // the host folder alone.
        std::lock_guard<std::mutex> lock(gCwdLock);
        tryEnv = !gCwdEnvTried;
        gCwdEnvTried = true;
    }
    const char* env = tryEnv ? std::getenv("KELVANE_CWD") : nullptr;
    TWinPath parsed;
    if (env && *env) {
        TResolvedPath r;
        std::error_code ec;
        // The variable counts only if it resolves to an existing folder that is the host's current
        // folder; ec keeps a failed comparison from throwing.
        if (ResolvePath(env, r) == ERROR_SUCCESS && r.IsDir && fs::equivalent(r.Host, host, ec)) win = r.Win.Full();
    }
    if (win.empty()) win = WinPathFromHost(host);
    if (win.empty() || ParseWinPath(win, parsed, false) != ERROR_SUCCESS) {
        parsed = TWinPath();
        parsed.Drive = 'C';
    }
    std::lock_guard<std::mutex> lock(gCwdLock);
    gCwd = parsed;
    gCwdHost = host;
    gCwdValid = true;
    return parsed;
}

void ResetCurrentDir() {
    std::lock_guard<std::mutex> lock(gCwdLock);
    gCwdValid = false;
}

std::string GetCurrentDir() { return CurrentDirPath().Full(); }

bool SetCurrentDir(const std::string& path) {
    TResolvedPath r;
    DWORD e = ResolvePath(path, r);
    // A missing target gives ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND
    // when it does not. An existing file gives ERROR_DIRECTORY, and a refused host chdir gives
    // ERROR_ACCESS_DENIED.
    if (!e && !r.Exists) e = r.ParentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (!e && !r.IsDir) e = ERROR_DIRECTORY;
    if (!e && ::chdir(r.Host.c_str()) != 0) e = ERROR_ACCESS_DENIED;
    if (e) {
        SetLastError(e);
        return false;
    }
    std::lock_guard<std::mutex> lock(gCwdLock);
    gCwd = r.Win;
    gCwdHost = HostCwd();
    gCwdValid = true;
    return true;
}

DWORD CopyToBuffer(const std::string& text, char* buffer, DWORD size) {
    // Size must exceed the length to leave room for the NUL. "C:\a" with Size 5 is copied and
    // returns 4; with Size 4 nothing is written and 5 is returned. A null Buffer always gets the
    // needed size.
    if (buffer && size > text.size()) {
        memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<DWORD>(text.size());
    }
    return static_cast<DWORD>(text.size() + 1);
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) { return CopyToBuffer(GetCurrentDir(), buffer, size); }

BOOL SetCurrentDirectoryA(const char* path) { return SetCurrentDir(path ? path : ""); }

std::string ExpandFileName(const std::string& path) {
    TWinPath w;
    DWORD e = ParseWinPath(path, w, false);
    if (e) {
        SetLastError(e);
        return "";
    }
    return w.Full();
}

DWORD GetFullPathNameA(const char* fileName, DWORD size, char* buffer, char** filePart) {
    std::string full = ExpandFileName(fileName ? fileName : "");
    if (full.empty()) return 0;
    DWORD n = CopyToBuffer(full, buffer, size);
    if (filePart) {
        *filePart = nullptr;
        size_t slash = full.rfind('\\');
        // Set only when the text was copied (n < size) and a name follows the last backslash; a
        // root such as "C:\" leaves it null.
        if (n < size && slash + 1 < full.size()) *filePart = buffer + slash + 1;
    }
    return n;
}

}  // namespace kv
