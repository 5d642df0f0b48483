// Folder listings for lookups without regard to case, kept current through inotify.
#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/PathsInternal.h"

namespace kv {

std::vector<std::string> ListHostDir(const std::string& hostDir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(hostDir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.push_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

namespace {

// Lookups without regard to case list a folder. The listings of a few folders used
// last are kept, each current through the kernel's notifications of names created,
// removed and renamed in it (inotify), so that other processes' changes show at once.
// A listing belongs to a folder by its device and inode: the caller's stat call of the
// folder's path tells which folder the path names now, so a listing never answers for
// a path that leads elsewhere. Where notifications are not to be had, every lookup
// lists the folder.
class TFolderIndex;
TFolderIndex& FolderIndex();

class TFolderIndex {
public:
    TFolderIndex() {
        ::pthread_atfork(nullptr, nullptr, [] { FolderIndex().FForked = true; });
    }

    // The smallest host name of HostDir (whose stat is Dir) that equals Folded, an
    // upper-cased ANSI name, without regard to case.
    bool Find(const std::string& hostDir, const struct stat& dir, const std::string& folded, std::string& hostName) {
        std::lock_guard<std::mutex> lock(FLock);
        if (FForked) Restart();
        TFolder* f = nullptr;
        if (FFd >= 0) {
            Drain();
            f = Lookup(hostDir, dir);
        }
        if (!f) {
            TFolder scratch;
            f = FFd >= 0 ? Watch(hostDir, dir) : nullptr;
            if (!f) f = &scratch;  // nothing kept
            for (const auto& h : ListHostDir(hostDir)) f->Names.emplace(Folded(h), h);
            if (f == &scratch) return Search(scratch, folded, hostName);
        }
        f->Used = ++FClock;
        return Search(*f, folded, hostName);
    }

private:
    // Enough for an install that writes its files round the folders of a product in turn
    // (a few hundred): fewer than that, and every lookup lists its folder again.
    static constexpr size_t kFolders = 512;
    static constexpr uint32_t kMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    struct TFolder {
        std::string Host;
        dev_t Dev = 0;
        ino_t Ino = 0;
        int Wd = -1;
        uint64_t Used = 0;
        std::set<std::pair<std::string, std::string>> Names;  // (folded, host name)
    };

    // A host name as listings key it: in 1252, upper-cased.
    static std::string Folded(const std::string& hostName) {
        std::string f = Utf8ToAnsi(hostName);
        AnsiUpperInPlace(f);
        return f;
    }

    static bool Search(const TFolder& f, const std::string& folded, std::string& hostName) {
        // Names made one after another mostly come in order: past the last, not there.
        if (f.Names.empty() || f.Names.rbegin()->first < folded) return false;
        auto it = f.Names.lower_bound({folded, std::string()});
        if (it == f.Names.end() || it->first != folded) return false;
        hostName = it->second;
        return true;
    }

    // A forked child would share (and take) its parent's notifications: it starts its own.
    void Restart() {
        if (FFd >= 0) ::close(FFd);
        FFolders.clear();
        FForked = false;
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }

    TFolder* Lookup(const std::string& hostDir, const struct stat& dir) {
        // Mostly the folder of the lookup before.
        if (FLast < FFolders.size() && FFolders[FLast].Host == hostDir && FFolders[FLast].Dev == dir.st_dev &&
            FFolders[FLast].Ino == dir.st_ino)
            return &FFolders[FLast];
        for (auto& f : FFolders)
            if (f.Host == hostDir) {
                if (f.Dev == dir.st_dev && f.Ino == dir.st_ino) {
                    FLast = static_cast<size_t>(&f - FFolders.data());
                    return &f;
                }
                Drop(f.Wd, true);  // another folder stands there now
                return nullptr;
            }
        return nullptr;
    }

    TFolder* Watch(const std::string& hostDir, const struct stat& dir) {
        if (FFolders.size() >= kFolders) {
            auto oldest = std::min_element(FFolders.begin(), FFolders.end(),
                                           [](const TFolder& a, const TFolder& b) { return a.Used < b.Used; });
            Drop(oldest->Wd, true);
        }
        int wd = ::inotify_add_watch(FFd, hostDir.c_str(), kMask);
        if (wd < 0) return nullptr;
        Drop(wd, false);  // the same folder under another name
        // The watch is on the folder the path names now; the listing is of the folder
        // the caller's stat call found: they must be the same.
        struct stat now;
        if (::stat(hostDir.c_str(), &now) != 0 || now.st_dev != dir.st_dev || now.st_ino != dir.st_ino) {
            ::inotify_rm_watch(FFd, wd);
            return nullptr;
        }
        TFolder& f = FFolders.emplace_back();
        f.Host = hostDir;
        f.Dev = dir.st_dev;
        f.Ino = dir.st_ino;
        f.Wd = wd;
        FLast = FFolders.size() - 1;
        return &f;
    }

    void Drop(int wd, bool unwatch) {
        for (size_t i = 0; i < FFolders.size(); ++i)
            if (FFolders[i].Wd == wd) {
                if (unwatch) ::inotify_rm_watch(FFd, wd);
                FFolders.erase(FFolders.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }

    // Applies the changes reported since the last lookup.
    void Drain() {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t n = ::read(FFd, buf, sizeof buf);
            if (n <= 0) return;
            // A read stops only where the next event does not fit: with room for any
            // event left, nothing more waited.
            bool all = static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf;
            for (ssize_t p = 0; p < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + p);
                p += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                Apply(*e);
            }
            if (all) return;
        }
    }

    void Apply(const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) {  // events lost: no listing can be relied on
            for (auto& f : FFolders) ::inotify_rm_watch(FFd, f.Wd);
            FFolders.clear();
            return;
        }
        auto f = FLast < FFolders.size() && FFolders[FLast].Wd == e.wd
                     ? FFolders.begin() + static_cast<std::ptrdiff_t>(FLast)
                     : std::find_if(FFolders.begin(), FFolders.end(), [&](const TFolder& x) { return x.Wd == e.wd; });
        if (f == FFolders.end()) return;
        if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            Drop(e.wd, !(e.mask & IN_IGNORED));
            return;
        }
        if (!e.len) return;
        std::pair<std::string, std::string> entry{std::string(), e.name};
        entry.first = Folded(entry.second);
        // Names made one after another mostly come in order: the end is tried first.
        if (e.mask & (IN_CREATE | IN_MOVED_TO)) f->Names.insert(f->Names.end(), std::move(entry));
        else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) f->Names.erase(entry);
    }

    std::mutex FLock;
    int FFd = -1;
    bool FForked = true;  // (or not started)
    uint64_t FClock = 0;
    std::vector<TFolder> FFolders;
    size_t FLast = 0;  // the folder found last (a hint only: checked before use)
};

TFolderIndex& FolderIndex() {
    static TFolderIndex* index = new TFolderIndex;  // used until the process ends
    return *index;
}

}  // namespace

bool FindEntry(const std::string& hostDir, const struct stat& dir, const std::string& name, std::string& hostName,
               bool exactAbsent) {
    struct stat st;
    if (!exactAbsent) {
        std::string exact = AnsiToUtf8(name);
        if (::lstat(Join(hostDir, exact).c_str(), &st) == 0) {
            hostName = std::move(exact);
            return true;
        }
    }
    if (FolderIndex().Find(hostDir, dir, AnsiUpperCase(name), hostName)) return true;
    if (name.find('~') != std::string::npos && IsShortName(name))
        for (const auto& [longName, alias] : ShortAliases(hostDir))
            if (AnsiCompareText(alias, name) == 0) {
                hostName = AnsiToUtf8(longName);
                return true;
            }
    return false;
}

}  // namespace kv
