// Wildcard searches: FindFirstFileA and its kin.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/FilesInternal.h"

namespace kv {

namespace {

class TFindObject : public THandleObject {
public:
    std::vector<WIN32_FIND_DATAA> Items;
    size_t Next = 0;
};

// Windows wildcards without regard to case: "*" any run, "?" one character (or none at
// the end of a name or before its dot), "." also matches the end of a name ("a.*" finds
// "a"), and a pattern ending in "." finds only names without an extension.
bool WildMatch(const std::string& pattern, const std::string& name) {
    std::string p = AnsiUpperCase(pattern), n = AnsiUpperCase(name);
    if (p.size() > 1 && p.back() == '.' && p.find_first_not_of('.') != std::string::npos) {
        if (n.find('.') != std::string::npos) return false;
        p.pop_back();
    }
    size_t m = p.size(), k = n.size();
    std::vector<char> next(k + 1, 0), cur(k + 1, 0);
    next[k] = 1;  // an empty pattern matches only the end of the name
    for (size_t i = m; i-- > 0;) {
        for (size_t j = k + 1; j-- > 0;) {
            bool end = j == k;
            bool r;
            switch (p[i]) {
                case '*': r = next[j] || (!end && cur[j + 1]); break;
                case '?': r = (!end && next[j + 1]) || ((end || n[j] == '.') && next[j]); break;
                case '.': r = (!end && n[j] == '.' && next[j + 1]) || (end && next[j]); break;
                default: r = !end && p[i] == n[j] && next[j + 1]; break;
            }
            cur[j] = r;
        }
        std::swap(next, cur);
    }
    return next[0];
}

bool FillFindData(const std::string& host, const std::string& name, const std::string& alias, DWORD attrs,
                  WIN32_FIND_DATAA& fd) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || name.size() >= MAX_PATH) return false;
    memset(&fd, 0, sizeof fd);
    fd.dwFileAttributes = attrs;
    fd.ftCreationTime = fd.ftLastWriteTime = ToFileTime(st.st_mtim);
    fd.ftLastAccessTime = ToFileTime(st.st_atim);
    if (!S_ISDIR(st.st_mode)) {
        fd.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        fd.nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    memcpy(fd.cFileName, name.c_str(), name.size() + 1);
    memcpy(fd.cAlternateFileName, alias.c_str(), std::min<size_t>(alias.size(), 13));
    return true;
}

// Whether Pattern finds only the names spelt as it is without regard to case: it has
// no wildcard, no closing "." and no "~" (which every alias has), so that no alias can
// match it and the folder's aliases are needed only for a name found that has one.
bool PlainName(const std::string& pattern) {
    return !pattern.empty() && pattern.back() != '.' && pattern.find_first_of("*?~<>:\"|\\") == std::string::npos;
}

// Adds the entry Name (or "." or "..") of the folder DirHost to Find when it has find data.
void AddEntry(TFindObject& find, const TResolvedPath& r, const std::string& dirHost, const std::string& name,
              const std::string& alias) {
    const bool dots = name == "." || name == "..";
    std::string host = dots ? (name == "." ? dirHost : ParentHost(dirHost))
                            : dirHost + (dirHost == "/" ? "" : "/") + AnsiToUtf8(name);
    TResolvedPath entry;
    entry.Win = r.Win;
    entry.Win.Parts.back() = name;
    entry.Host = host;
    entry.Exists = true;
    struct stat st;
    entry.IsDir = ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    DWORD attrs = dots ? FILE_ATTRIBUTE_DIRECTORY : AttributesOf(entry);
    WIN32_FIND_DATAA fd;
    if (FillFindData(host, name, alias, attrs, fd)) find.Items.push_back(fd);
}

// The folder's entries in the order a search returns them.
void SortEntries(std::vector<std::string>& entries) {
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        int c = AnsiCompareText(a, b);
        return c ? c < 0 : a < b;
    });
}

}  // namespace

HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* data) {
    TResolvedPath r;
    DWORD e = ResolvePath(fileName ? fileName : "", r, true);
    if (e) return Fail(e, INVALID_HANDLE_VALUE);
    if (r.Win.IsRoot()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (!r.ParentExists) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    const std::string pattern = r.Win.Parts.back();
    std::string dirHost = ParentHost(r.Host);
    auto find = std::make_unique<TFindObject>();
    const bool plain = PlainName(pattern);
    const std::string folded = plain ? AnsiUpperCase(pattern) : std::string();
    std::vector<std::string> entries;
    bool aliased = !plain;  // some entry to report may have an alias
    for (const auto& h : ListHostDir(dirHost)) {
        std::string name = Utf8ToAnsi(h);
        if (plain && AnsiUpperCase(name) != folded) continue;
        if (plain && !IsShortName(name)) aliased = true;
        entries.push_back(std::move(name));
    }
    SortEntries(entries);
    std::map<std::string, std::string> aliases;
    if (aliased)
        for (auto& [longName, alias] : ShortAliases(dirHost)) aliases[longName] = alias;
    std::vector<std::string> names;
    if (r.Win.Parts.size() > 1 && !plain) names = {".", ".."};
    names.insert(names.end(), entries.begin(), entries.end());
    for (const std::string& name : names) {
        bool dots = name == "." || name == "..";
        if (!dots && name.find_first_of("<>:\"|?*\\") != std::string::npos) continue;  // no Windows name
        auto a = aliases.find(name);
        std::string alias = a == aliases.end() ? "" : a->second;
        bool match = plain || (dots ? pattern.find('*') != std::string::npos &&
                                          pattern.find_first_not_of("*.") == std::string::npos
                                    : WildMatch(pattern, name) || (!alias.empty() && WildMatch(pattern, alias)));
        if (match) AddEntry(*find, r, dirHost, name, alias);
    }
    if (find->Items.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    *data = find->Items[0];
    find->Next = 1;
    return AddHandle(std::move(find));
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
    auto* f = HandleAs<TFindObject>(find);
    if (!f) return Fail(ERROR_INVALID_HANDLE, false);
    if (f->Next >= f->Items.size()) return Fail(ERROR_NO_MORE_FILES, false);
    *data = f->Items[f->Next++];
    return true;
}

BOOL FindClose(HANDLE find) {
    if (!HandleAs<TFindObject>(find)) return Fail(ERROR_INVALID_HANDLE, false);
    return CloseHandle(find);
}

}  // namespace kv
