/*
 * Records a journal of one install run's changes as tab-separated lines, each headed by a
 * one-letter tag and written before the change it describes. It can later undo or discard those
 * changes working from that file alone. The Undo* change points reach the active journal through
 * gActive, and registry changes reach it through the hook set in Activate, so the order is:
 * construct, Activate, make changes, then RollBack or Discard. Rollback reads every entry, gathers
 * the after-write sizes, cancellations and backup folders, then walks the entries newest first.
 */
#include "routines/TUndoJournal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Processes.h"
#include "platform/System.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

// The journal the change points forward to. While it is null they record nothing, and
// RemoveForReplace simply deletes.
TUndoJournal* gActive = nullptr;

// The folder made at the root of a file's drive to hold its backups, with one subfolder for each
// run.
const char* const kRollbackFolder = "KELVANE.RBK";

// Tests stop a run at a chosen point: the process kills itself once the journal has that
// many entries on disk, just before the change the last one describes.
int32_t KillPoint() {
    static const int32_t point = [] {
        // The variable is read once per process; when it is unset or not a number the point is 0,
        // which never kills.
        const char* v = std::getenv("KELVANE_TEST_KILL_AT_UNDO");
        return v ? std::atoi(v) : 0;
    }();
    return point;
}

// Escapes backslash, tab, LF and CR so that a field holds neither the field separator nor the line
// end: a tab becomes backslash t, and a backslash becomes two.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept as it is. After any other backslash, t, n and r map
        // back, and any other character stands for itself.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Writes two uppercase digits per byte, high nibble first, so byte 0x3C gives "3C".
std::string ToHex(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    // Decodes only the uppercase digits that ToHex writes, and a final odd digit is ignored.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    return out;
}

// Calls Visit with each of the journal's complete lines, split into fields, whose tag
// (the first field) is among Tags (every line when Tags is null); a line cut off by a kill
// is dropped: the change it was to describe was never begun. Read piece by piece: a
// journal holds lines for every file of a run.
void ForEachEntry(const std::string& path, const char* tags,
                  const std::function<void(std::vector<std::string>&)>& visit) {
    // Opens with write sharing so that a journal still open for writing can be read.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    std::vector<std::string> fields;
    // Lines may span reads: each chunk is appended to what was left over, whole lines are taken
    // from the front, and the rest waits for the next chunk.
    while (ReadFile(f, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        text.append(buffer, read);
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string_view line(text.data() + at, end - at);
            const std::string_view tag = line.substr(0, line.find('\t'));
            // With a filter, the tag must be one character found in Tags, so "RB" lets R and B
            // lines through.
            if (tags && (tag.size() != 1 || !std::strchr(tags, tag[0]))) continue;
            // The fields vector is reused for each line and cleared first, so a visitor may move
            // out of it.
            fields.clear();
            size_t from = 0;
            for (size_t tab; (tab = line.find('\t', from)) != std::string_view::npos; from = tab + 1)
                fields.push_back(Unescape(std::string(line.substr(from, tab - from))));
            fields.push_back(Unescape(std::string(line.substr(from))));
            visit(fields);
        }
        text.erase(0, at);
    }
    CloseHandle(f);
}

std::vector<std::vector<std::string>> ReadEntries(const std::string& path) {
    std::vector<std::vector<std::string>> entries;
    ForEachEntry(path, nullptr, [&](std::vector<std::string>& fields) { entries.push_back(std::move(fields)); });
    return entries;
}

std::string ReadWhole(const std::string& path, bool& ok) {
    std::string text;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    // ok is false only when the file cannot be opened; a read that fails ends with what was read
    // so far.
    ok = f != INVALID_HANDLE_VALUE;
    if (!ok) return text;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(f, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    CloseHandle(f);
    return text;
}

bool SameContents(const std::string& a, const std::string& b) {
    bool okA = false, okB = false;
    const std::string x = ReadWhole(a, okA), y = ReadWhole(b, okB);
    // Two files count as the same only when both could be opened and their bytes are equal.
    return okA && okB && x == y;
}

// Puts the root handle as a number, then the upper-cased key, so keys that differ only in case
// share one entry in the sets.
std::string FoldedKey(HKEY root, const std::string& key) { return IntToStr(static_cast<int32_t>(root)) + ":" + AnsiUpperCase(key); }

bool KeyExists(HKEY root, const std::string& key) {
    HKEY k = 0;
    // A key counts as present when it opens for reading.
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The install record's own keys are not the product's: the driver removes them itself.
bool IsRecordKey(HKEY root, const std::string& key) {
    const std::string k = AnsiUpperCase(key);
    const std::string base = "SOFTWARE\\KELVANE";
    // The prefix test needs the backslash, so a sibling key whose name only begins the same way
    // does not match.
    return root == HKEY_LOCAL_MACHINE && (k == base || k.rfind(base + "\\", 0) == 0);
}

}  // namespace

// ---- recording ------------------------------------------------------------------------------

TUndoJournal::TUndoJournal(const std::string& path, const std::string& run) : FPath(path), FRun(run) {
    // The journal's folder is made first, and an existing journal at Path is replaced. A failed
    // create leaves FFile null, which Append also treats as unwritable.
    std::string folder;
    RemoveBackslash(ExtractFilePath(path), folder);
    ForceDirectories(folder);
    FFile = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (FFile == INVALID_HANDLE_VALUE) {
        FFile = nullptr;
        throw EUndoJournal("Cannot write the rollback journal " + path);
    }
    // The journal's own folder already counts as a backup folder, so backups kept there get no B
    // entry; rollback and discard reach it through JournalFolder.
    FBackupFolders.insert(AnsiUpperCase(folder));
}

TUndoJournal::~TUndoJournal() {
    // Destruction stops recording and closes the file, but leaves the journal and its backups on
    // disk for a later RollBackFile or DiscardFile.
    Deactivate();
    if (FFile) CloseHandle(FFile);
}

TUndoJournal* TUndoJournal::Active() { return gActive; }

void TUndoJournal::Activate() {
    // Only one journal is active at a time. Activating another takes over gActive and the hook,
    // and the earlier journal's Deactivate then leaves both alone.
    gActive = this;
    FRecording = true;
    SetRegistryChangeHook([this](TRegChange change, HKEY root, const std::string& key, const std::string& value) {
        if (FRecording) RegistryChange(change, root, key, value);
    });
}

void TUndoJournal::Deactivate() {
    // Recording stops even for a journal that is no longer active, so its hook lambda, if still
    // installed, records nothing.
    FRecording = false;
    if (gActive != this) return;
    gActive = nullptr;
    SetRegistryChangeHook(nullptr);
}

void TUndoJournal::Append(const std::vector<std::string>& fields) {
    if (!FFile) throw EUndoJournal("Cannot write the rollback journal " + FPath);
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + Escape(f);
    line += '\n';
    DWORD written = 0;
    // Written before the change it describes: a run killed after the change finds it (the
    // system keeps what a killed process wrote). An entry without which the change would
    // lose what the user had - a file moved aside, a value or key overwritten, a store
    // rewritten - is on the disk itself first, so that a crash of the whole machine keeps
    // it too; with it go all entries before it. The others (files, folders and keys the
    // run makes) would leave at worst something of the run behind after such a crash, and
    // a flush each would cost a disk write per change.
    const std::string& tag = fields.front();
    // In a V entry, field 4 tells whether the value existed, and only then is the entry flushed.
    const bool destructive = tag == "R" || tag == "E" || tag == "H" || tag == "P" || (tag == "V" && fields[4] == "1");
    if (!WriteFile(FFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written != line.size() ||
        (destructive && !FlushFileBuffers(FFile)))
        throw EUndoJournal("Cannot write the rollback journal " + FPath);
    // With the kill point set to 3, the process dies right after the third entry is written.
    ++FCount;
    if (KillPoint() > 0 && FCount == KillPoint()) std::raise(SIGKILL);
}

std::string TUndoJournal::BackupFolder(const std::string& path) {
    std::string folder;
    // A path with a drive letter keeps its backups on that drive, so C:\app\x.dll goes under the
    // rollback folder of C:, then the run's name. Any other path uses the journal's folder.
    if (path.size() >= 2 && path[1] == ':') folder = path.substr(0, 2) + "\\" + kRollbackFolder + "\\" + FRun;
    else RemoveBackslash(ExtractFilePath(FPath), folder);
    // The first use of each folder, compared upper-cased, is journalled before the folder is made,
    // so rollback can remove it again.
    if (FBackupFolders.insert(AnsiUpperCase(folder)).second) {
        Append({"B", folder});
        ForceDirectories(folder);
    }
    return folder;
}

std::string TUndoJournal::NextBackup(const std::string& path) {
    const std::string folder = BackupFolder(path) + "\\";
    std::string name;
    // Numbers go up across the whole run and skip names already taken by a backup or a partial
    // copy, so with 1.BAK present the next is 2.BAK.
    do name = folder + IntToStr(++FBackups) + ".BAK";
    while (FileExists(name) || FileExists(name + ".TMP"));
    return name;
}

void TUndoJournal::BeforeWrite(const std::string& path) { BeforeWrite(path, FileExists(path)); }

void TUndoJournal::BeforeWrite(const std::string& path, bool present) {
    // A file that does not exist yet gets an F entry, and rollback deletes whatever the run makes
    // there.
    if (!present) {
        Append({"F", path});
        return;
    }
    // Copied under a temporary name first: an entry names a backup only once it is whole.
    const std::string backup = NextBackup(path);
    // The R entry is on disk before the copy begins. A kill during the copy leaves only the .TMP,
    // which rollback deletes, and RestoreBackup finds no backup and leaves the path alone.
    Append({"R", path, backup});
    if (!CopyFileA(path.c_str(), (backup + ".TMP").c_str(), false) || !MoveFileA((backup + ".TMP").c_str(), backup.c_str()))
        throw EUndoJournal("Cannot keep a copy of " + path + " to undo its change");
}

void TUndoJournal::AfterWrite(const std::string& path) {
    int64_t size = 0;
    int32_t age = 0;
    // When the size and age cannot be read, nothing is recorded, and rollback then deletes the
    // file without comparing.
    if (FileSizeAndAge(path, size, age)) AfterWrite(path, size, age);
}

void TUndoJournal::AfterWrite(const std::string& path, int64_t size, int32_t age) {
    // The size and age recorded after writing let rollback tell whether something else has changed
    // the file since.
    Append({"I", path, IntToStr(size), IntToStr(age)});
}

bool TUndoJournal::MoveAside(const std::string& path) {
    const std::string backup = NextBackup(path);
    // The entry is written before the move. If the move fails, the entry names a backup that does
    // not exist, which RestoreBackup passes over.
    Append({"R", path, backup});
    return MoveFileA(path.c_str(), backup.c_str());
}

void TUndoJournal::BeforeFolders(const std::string& dir) {
    std::vector<std::string> missing;
    std::string d;
    RemoveBackslash(dir, d);
    // Walks up from Dir while each folder is missing and not yet journalled. It stops at paths of
    // three characters or fewer, and where the parent is the folder itself.
    while (d.size() > 3 && !FFolders.count(AnsiUpperCase(d)) && !DirectoryExists(d)) {
        missing.push_back(d);
        std::string parent;
        RemoveBackslash(ExtractFilePath(d), parent);
        if (parent == d) break;
        d = parent;
    }
    // Entries go outermost first, so the backward rollback removes inner folders first. For
    // C:\A\B\C with only C:\A present, D C:\A\B is written before D C:\A\B\C.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        Append({"D", *it});
        FFolders.insert(AnsiUpperCase(*it));
    }
}

void TUndoJournal::BeforeTempFile(const std::string& path) { Append({"T", path}); }

void TUndoJournal::TempFileNotMade(const std::string& path) { Append({"t", path}); }

void TUndoJournal::FileNotMade(const std::string& path) { Append({"f", path}); }

void TUndoJournal::Registered(const std::string& path, bool exe) { Append({"X", path, exe ? "1" : "0"}); }

void TUndoJournal::BeforeHostFile(const std::string& hostPath) {
    // Only the first change of each host file, by exact path, is recorded.
    if (Recorded(FHostFiles, hostPath)) return;
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream contents;
    if (in) contents << in.rdbuf();
    // The whole old contents go into the entry as hex. Field 2 is "1" when the file could be read,
    // and "0" makes rollback remove the file instead.
    Append({"H", hostPath, in ? "1" : "0", ToHex(contents.str())});
}

void TUndoJournal::MarkRebootPending() { Append({"P"}); }

// Returns true when item was already in the set; otherwise it adds item and returns false.
bool TUndoJournal::Recorded(std::set<std::string>& set, const std::string& item) { return !set.insert(item).second; }

bool TUndoJournal::BelowCreatedKey(const std::string& folded) const {
    // A change inside a key the run created needs no entry, because rollback deletes that key with
    // everything in it.
    for (const std::string& k : FCreatedKeys)
        if (folded == k || folded.rfind(k + "\\", 0) == 0) return true;
    return false;
}

void TUndoJournal::RegistryChange(TRegChange change, HKEY root, const std::string& key, const std::string& value) {
    if (IsRecordKey(root, key)) return;
    const std::string folded = FoldedKey(root, key);
    if (BelowCreatedKey(folded)) return;
    auto recordValue = [&](const std::string& name) {
        // Only the first change of each value is recorded, so the entry holds the state from
        // before the run.
        if (Recorded(FValues, folded + "\t" + AnsiUpperCase(name))) return;
        HKEY k = 0;
        DWORD type = 0, size = 0;
        std::string data;
        bool existed = false;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            // Queries twice, first for the size and then for the data; data is cut to the size the
            // second call reports.
            if (RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
                data.resize(size);
                existed = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                           &size) == ERROR_SUCCESS;
                data.resize(size);
            }
            RegCloseKey(k);
        }
        // The fields are tag, root, key, name, existed flag, type and old data as hex; a value
        // that was absent before gets flag 0 and is restored by deleting it.
        Append({"V", IntToStr(static_cast<int32_t>(root)), key, name, existed ? "1" : "0", IntToStr(static_cast<int32_t>(type)),
                ToHex(data)});
    };
    switch (change) {
    case rcCreateKey: {
        if (FKeys.count(folded)) return;
        // The outermost key that is missing is the one to delete again.
        size_t at = 0;
        // Checks prefixes from the top down, so for A\B\C it tries A, then A\B, then A\B\C,
        // caching the ones that exist in FKeys.
        for (;;) {
            const size_t slash = key.find('\\', at);
            const std::string prefix = key.substr(0, slash);
            const std::string f = FoldedKey(root, prefix);
            if (!FKeys.count(f) && !KeyExists(root, prefix)) {
                Append({"K", IntToStr(static_cast<int32_t>(root)), prefix});
                FCreatedKeys.insert(f);
                break;
            }
            FKeys.insert(f);
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        FKeys.insert(folded);
        return;
    }
    case rcSetValue:
    // Setting and deleting a value both record its earlier state.
    case rcDeleteValue: recordValue(value); return;
    case rcDeleteKey: {
        HKEY k = 0;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
        std::vector<std::string> names;
        TRegValue v;
        // Every value's earlier state is recorded before the E entry, so a backward rollback meets
        // E first, recreates the key, then restores the values.
        for (DWORD i = 0; RegEnumValue(k, i, v); ++i) names.push_back(v.Name);
        RegCloseKey(k);
        for (const std::string& name : names) recordValue(name);
        Append({"E", IntToStr(static_cast<int32_t>(root)), key});
        // Forgetting the key means a later re-creation is checked afresh.
        FKeys.erase(folded);
        return;
    }
    }
}

// ---- undoing ---------------------------------------------------------------------------------

namespace {

void DeleteKeyTree(HKEY root, const std::string& key) {
    HKEY k = 0;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    const std::vector<std::string> subKeys = RegSubKeyNames(k);
    RegCloseKey(k);
    // Children are deleted before their parent.
    for (const std::string& sub : subKeys) DeleteKeyTree(root, key + "\\" + sub);
    RegDeleteKeyA(root, key.c_str());
}

void RestoreValue(const std::vector<std::string>& e) {
    const HKEY root = static_cast<HKEY>(StrToIntDef(e[1], 0));
    HKEY k = 0;
    // With field 4 "1", the key is created if needed and the old type and data are written back;
    // otherwise the value is deleted.
    if (e[4] == "1") {
        if (RegCreateKeyExA(root, e[2].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return;
        const std::string data = FromHex(e[6]);
        RegSetValueExA(k, e[3].c_str(), 0, static_cast<DWORD>(StrToIntDef(e[5], 0)),
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    } else {
        if (RegOpenKeyExA(root, e[2].c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
        RegDeleteValueA(k, e[3].c_str());
    }
    // The key is flushed so that the restored value reaches the disk at once.
    RegFlushKey(k);
    RegCloseKey(k);
}

void Unregister(const std::string& path, bool exe) {
    if (!FileExists(path)) return;
    if (exe) {
        // An executable is run with /UNREGSERVER without waiting for it; a library has
        // DllUnregisterServer called if it exports one.
        WinExec(("\"" + path + "\" /UNREGSERVER").c_str(), SW_HIDE);
        return;
    }
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return;
    if (FARPROC proc = GetProcAddress(module, "DllUnregisterServer")) proc();
    FreeLibrary(module);
}

// Puts the backup back at Path. A file at Path is the run's (the backup was taken just
// before the run changed it); one that is still the old file needs nothing.
bool RestoreBackup(const std::string& path, const std::string& backup) {
    // Returns true when no backup exists, as after a kill before the copy was whole or after a
    // move aside that failed.
    if (!FileExists(backup)) return true;
    if (FileExists(path)) {
        // Equal contents mean the path still holds the old file, so only the backup goes, and the
        // result is true whether or not that delete succeeds.
        if (SameContents(path, backup)) return DeleteFileA(backup.c_str()) || true;
        if (!DeleteFileA(path.c_str())) return false;
    }
    return MoveFileA(backup.c_str(), path.c_str());
}

void RemoveFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        // Only empty folders are removed, so a backup that is kept keeps its folder. Each folder's
        // rollback-folder parent is removed too once it is empty.
        RemoveDirectoryA(folder.c_str());
        std::string parent;
        RemoveBackslash(ExtractFilePath(folder), parent);
        if (UpperCase(ExtractFileName(parent)) == kRollbackFolder) RemoveDirectoryA(parent.c_str());
    }
}

std::string JournalFolder(const std::string& path) {
    std::string folder;
    RemoveBackslash(ExtractFilePath(path), folder);
    return folder;
}

}  // namespace

int32_t TUndoJournal::RollBackFile(const std::string& path, std::vector<std::string>& kept) {
    // The first pass gathers what the backward pass needs regardless of position: after-write
    // sizes, counts of temporary files not made, and backup folders.
    const auto entries = ReadEntries(path);
    // What the run wrote into each file it created, and the temporary names it did not make.
    std::map<std::string, std::pair<std::string, std::string>> written;
    std::map<std::string, int> notMade;
    std::vector<std::string> folders{JournalFolder(path)};
    for (const auto& e : entries) {
        if (e[0] == "I" && e.size() >= 4) written[AnsiUpperCase(e[1])] = {e[2], e[3]};
        if (e[0] == "t" && e.size() >= 2) ++notMade[AnsiUpperCase(e[1])];
        if (e[0] == "B" && e.size() >= 2) folders.push_back(e[1]);
    }
    int32_t undone = 0;
    // Files not made after all, met (going backwards) before the entry each cancels.
    std::map<std::string, int> filesNotMade;
    // Goes newest first, so later changes are undone before the ones they build on.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto& e = *it;
        const std::string& tag = e[0];
        if (tag == "f" && e.size() >= 2) {
            ++filesNotMade[AnsiUpperCase(e[1])];
        } else if (tag == "F" && e.size() >= 2) {
            // An f cancels the nearest earlier F for the same path. With F x, then f x, the
            // backward walk counts the f and skips the F.
            auto n = filesNotMade.find(AnsiUpperCase(e[1]));
            if (n != filesNotMade.end() && n->second > 0) {
                --n->second;
                continue;
            }
            if (!FileExists(e[1])) continue;
            auto w = written.find(AnsiUpperCase(e[1]));
            int64_t size = 0;
            int32_t age = 0;
            // Without a size and date the run was killed while writing it: it is the run's.
            if (w != written.end() &&
                (!FileSizeAndAge(e[1], size, age) || IntToStr(size) != w->second.first || IntToStr(age) != w->second.second)) {
                kept.push_back(e[1] + " (changed since the install wrote it)");
                continue;
            }
            if (DeleteFileA(e[1].c_str())) ++undone;
            else kept.push_back(e[1] + " (cannot be deleted)");
        } else if (tag == "T" && e.size() >= 2) {
            // T entries are cancelled by t counts taken from the whole journal, not by position.
            auto n = notMade.find(AnsiUpperCase(e[1]));
            if (n != notMade.end() && n->second > 0) {
                --n->second;
                continue;
            }
            if (FileExists(e[1]) && DeleteFileA(e[1].c_str())) ++undone;
        } else if (tag == "R" && e.size() >= 3) {
            if (RestoreBackup(e[1], e[2])) ++undone;
            else kept.push_back(e[1] + " (its old copy is kept as " + e[2] + ")");
        } else if (tag == "D" && e.size() >= 2) {
            if (RemoveDirectoryA(e[1].c_str())) ++undone;
        } else if (tag == "K" && e.size() >= 3) {
            // Counted as undone whether or not the key could be deleted; the same holds for the V,
            // E, H and X branches below.
            DeleteKeyTree(static_cast<HKEY>(StrToIntDef(e[1], 0)), e[2]);
            ++undone;
        } else if (tag == "V" && e.size() >= 7) {
            RestoreValue(e);
            ++undone;
        } else if (tag == "E" && e.size() >= 3) {
            HKEY k = 0;
            // The key is recreated empty, and the values recorded before the E entry come next in
            // this backward walk.
            if (RegCreateKeyExA(static_cast<HKEY>(StrToIntDef(e[1], 0)), e[2].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &k, nullptr) == ERROR_SUCCESS)
                RegCloseKey(k);
            ++undone;
        } else if (tag == "H" && e.size() >= 4) {
            std::error_code ec;
            if (e[2] == "1") {
                // The old contents are written to a .undo file and renamed over the host file, and
                // the error code absorbs any failure.
                const std::string temp = e[1] + ".undo";
                std::ofstream(temp, std::ios::binary | std::ios::trunc) << FromHex(e[3]);
                std::filesystem::rename(temp, e[1], ec);
            } else {
                std::filesystem::remove(e[1], ec);
            }
            ++undone;
        } else if (tag == "X" && e.size() >= 3) {
            Unregister(e[1], e[2] == "1");
            ++undone;
        }
    }
    // Partial copies of a kill during a backup go; a backup that could not be put back stays.
    for (const auto& e : entries)
        if (e[0] == "R" && e.size() >= 3) DeleteFileA((e[2] + ".TMP").c_str());
    // The journal goes last, then its folder and the backup folders if they are empty.
    DeleteFileA(path.c_str());
    RemoveFolders(folders);
    return undone;
}

void TUndoJournal::DiscardFile(const std::string& path) {
    std::vector<std::string> folders{JournalFolder(path)};
    // Discarding keeps the run's changes. Only R and B lines matter here, to delete the backups
    // and their partial copies and then the folders.
    ForEachEntry(path, "RB", [&](const std::vector<std::string>& e) {
        if (e[0] == "R" && e.size() >= 3) {
            DeleteFileA(e[2].c_str());
            DeleteFileA((e[2] + ".TMP").c_str());
        }
        if (e[0] == "B" && e.size() >= 2) folders.push_back(e[1]);
    });
    DeleteFileA(path.c_str());
    RemoveFolders(folders);
}

bool TUndoJournal::IsRebootPending(const std::string& path) {
    bool pending = false;
    // Any P line at all marks a pending reboot.
    ForEachEntry(path, "P", [&](const std::vector<std::string>&) { pending = true; });
    return pending;
}

int32_t TUndoJournal::RollBack(std::vector<std::string>& kept) {
    // Recording stops and the file is closed before reading, so everything written is in the file
    // and no further entries are added.
    Deactivate();
    if (FFile) CloseHandle(FFile);
    FFile = nullptr;
    return RollBackFile(FPath, kept);
}

void TUndoJournal::Discard() {
    Deactivate();
    if (FFile) CloseHandle(FFile);
    FFile = nullptr;
    DiscardFile(FPath);
}

// ---- the change points ------------------------------------------------------------------------

void UndoBeforeWrite(const std::string& path) {
    if (gActive) gActive->BeforeWrite(path);
}
bool UndoBeforeWrite(const std::string& path, bool present) {
    // Returns whether a journal recorded the write.
    if (!gActive) return false;
    gActive->BeforeWrite(path, present);
    return true;
}
void UndoBeforeIniWrite(const std::string& iniName) {
    if (!gActive) return;
    char windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    // A bare INI name is taken to be in the Windows directory, so WIN.INI becomes the Windows
    // directory followed by \WIN.INI; if the directory cannot be read, the name is used as given.
    gActive->BeforeWrite(ExtractFilePath(iniName).empty() && n > 0 ? std::string(windows, n) + "\\" + iniName : iniName);
}
void UndoAfterWrite(const std::string& path) {
    if (gActive) gActive->AfterWrite(path);
}
void UndoAfterWrite(const std::string& path, int64_t size, int32_t age) {
    if (gActive) gActive->AfterWrite(path, size, age);
}
void UndoBeforeFolders(const std::string& dir) {
    if (gActive) gActive->BeforeFolders(dir);
}
void UndoBeforeTempFile(const std::string& path) {
    if (gActive) gActive->BeforeTempFile(path);
}
void UndoTempFileNotMade(const std::string& path) {
    if (gActive) gActive->TempFileNotMade(path);
}
void UndoFileNotMade(const std::string& path) {
    if (gActive) gActive->FileNotMade(path);
}
void UndoRegistered(const std::string& path, bool exe) {
    if (gActive) gActive->Registered(path, exe);
}
void UndoBeforeHostFile(const std::string& hostPath) {
    if (gActive) gActive->BeforeHostFile(hostPath);
}
bool RemoveForReplace(const std::string& path) {
    // With a journal the file is moved to a backup; without one it is simply deleted.
    return gActive ? gActive->MoveAside(path) : DeleteFileA(path.c_str());
}

}  // namespace kv
