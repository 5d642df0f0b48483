// The undo journal of an install run: before each change to the machine, a line that
// says how to undo it, appended to a file before the change is made (and flushed to the
// disk first when the change would otherwise lose something the user had).
// A run that fails is rolled back from it in reverse order; a run that is killed is
// rolled back by the next start of its setup program (or by the next Windows start),
// which finds the journal through the install record.
//
// What is kept, and how each entry is undone:
//   a file created            deleted again, unless it is no longer the file the run wrote
//                             (its size or date differ from what the run recorded)
//   a file replaced or changed the old file is kept in a backup folder on its own drive and
//                             renamed back over whatever is there
//   a folder made             removed when empty
//   a registry key created    deleted with everything below it
//   a registry value written  its old data written back, or the value deleted if it was new
//   a registry key deleted    created again (its values come back from their own entries)
//   an ActiveX registration   the file's own unregistration
//   the Program Manager's groups  written back whole
//
// Backup folders are "\KELVANE.RBK\<run>" at the root of each drive (like Windows
// Installer's Config.Msi): a rename within a drive never copies and cannot half-fail.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "runtime/SysUtils.h"

namespace kv {

KV_EXCEPTION(EUndoJournal, Exception);

class TUndoJournal {
public:
    // Opens a new journal at Path (an older one there is replaced); Run names the backup
    // folders. Raises EUndoJournal when the journal cannot be written.
    TUndoJournal(const std::string& path, const std::string& run);
    ~TUndoJournal();
    TUndoJournal(const TUndoJournal&) = delete;
    TUndoJournal& operator=(const TUndoJournal&) = delete;

    // The journal that records this process's changes now, or nullptr.
    static TUndoJournal* Active();
    // Makes this the active journal: its registry watcher is installed.
    void Activate();
    // Stops recording (the journal stays on disk).
    void Deactivate();
    const std::string& Path() const { return FPath; }
    int32_t Count() const { return FCount; }

    // ---- before a change (each raises EUndoJournal when it cannot be recorded) ----
    // Path is about to be created or overwritten in place: an existing file is copied
    // aside first.
    void BeforeWrite(const std::string& path);
    // The same for a caller that has just looked: Present tells whether a file is there.
    void BeforeWrite(const std::string& path, bool present);
    // Path now holds what the run wrote: its size and date are recorded.
    void AfterWrite(const std::string& path);
    // The same with the size and date the writer read through the file's own handle.
    void AfterWrite(const std::string& path, int64_t size, int32_t age);
    // A replaced file is moved into the backup folder instead of being deleted. False,
    // with the file left where it is, when it cannot be moved (it is in use).
    bool MoveAside(const std::string& path);
    // The missing folders of Dir are about to be made.
    void BeforeFolders(const std::string& dir);
    // A temporary file of the archive engine is about to be made; TempFileNotMade when
    // its name was taken already (the file there is someone else's).
    void BeforeTempFile(const std::string& path);
    void TempFileNotMade(const std::string& path);
    // A file BeforeWrite found absent was not made after all: whatever is there now is
    // someone else's, and a rollback leaves it.
    void FileNotMade(const std::string& path);
    // The file was registered as an ActiveX server (Exe: by "/REGSERVER").
    void Registered(const std::string& path, bool exe);
    // A host file of the machine (the Program Manager's store) is about to change: its
    // contents are kept in the journal.
    void BeforeHostFile(const std::string& hostPath);
    // The run will end after a reboot: the resumed run keeps the changes.
    void MarkRebootPending();

    // ---- the end of a run ----
    // Undoes every entry, last first. Returns the number of entries undone; entries that
    // could not be undone without destroying data are listed in Kept.
    int32_t RollBack(std::vector<std::string>& kept);
    // Deletes the backups, the backup folders and the journal itself.
    void Discard();

    // ---- a journal left by a run that ended without finishing ----
    // Whether the journal at Path ends in the reboot-pending state.
    static bool IsRebootPending(const std::string& path);
    // Rolls back the journal at Path and deletes it with its backups; the number of
    // entries undone. A missing journal undoes nothing.
    static int32_t RollBackFile(const std::string& path, std::vector<std::string>& kept);
    // Deletes the journal at Path with its backups and backup folders.
    static void DiscardFile(const std::string& path);

private:
    void Append(const std::vector<std::string>& fields);
    std::string BackupFolder(const std::string& path);
    std::string NextBackup(const std::string& path);
    void RegistryChange(TRegChange change, HKEY root, const std::string& key, const std::string& value);
    bool Recorded(std::set<std::string>& set, const std::string& item);
    bool BelowCreatedKey(const std::string& folded) const;

    std::string FPath, FRun;
    HANDLE FFile = nullptr;
    int32_t FCount = 0;
    int32_t FBackups = 0;
    bool FRecording = false;
    std::set<std::string> FBackupFolders, FValues, FKeys, FCreatedKeys, FFolders, FHostFiles;
};

// One line each at the change points; nothing happens when no journal records.
void UndoBeforeWrite(const std::string& path);
// True when an active journal recorded it.
bool UndoBeforeWrite(const std::string& path, bool present);
// An INI file named without a folder lies in the Windows folder.
void UndoBeforeIniWrite(const std::string& iniName);
void UndoAfterWrite(const std::string& path);
void UndoAfterWrite(const std::string& path, int64_t size, int32_t age);
void UndoBeforeFolders(const std::string& dir);
void UndoBeforeTempFile(const std::string& path);
void UndoTempFileNotMade(const std::string& path);
void UndoFileNotMade(const std::string& path);
void UndoRegistered(const std::string& path, bool exe);
void UndoBeforeHostFile(const std::string& hostPath);
// Deletes a file that is about to be replaced, or, while a journal records, moves it
// into the backup folder. False when it stays (it is in use).
bool RemoveForReplace(const std::string& path);

}  // namespace kv
