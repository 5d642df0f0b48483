// The install file at run time: the overwrite decision, extraction, the diversion of a
// file in use, shared-DLL counts, help and ActiveX registration and the uninstall records.
#include <memory>

#include "archive/ArchiveDigests.h"
#include "archive/MemberPath.h"
#include "forms/Forms.h"
#include "objects/InstallFileProperties.h"
#include "objects/SelfRegistration.h"
#include "objects/TCustomInstallFile.h"
#include "objects/TFileContainer.h"
#include "objects/TFileRecordKeys.h"
#include "version/cmp_TVersion.h"
#include "platform/BatchFiles.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "routines/InstallLog.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"
#include "routines/TUndoJournal.h"

namespace kv {

namespace {

constexpr const char* kHelpKey = "\\SOFTWARE\\Microsoft\\Windows\\Help";
constexpr const char* kSharedDLLsKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr const char* kBatchRunOnceName = "KelvaneBatFile";
// Spill-over keys "Files1", "Files2", … tried before the uninstall record gives up: a
// registry that refuses every write must not hold the run forever.
constexpr int kMaxFileRecordKeys = 64;
// From this size on, an extraction takes long enough that a registry batch commits before
// it rather than keep the store from other programs meanwhile.
constexpr int32_t kLongExtraction = 4 << 20;

const char* const kBlankDestination =
    "Cannot compress,copy, or install the following file because it's destination directory is blank. File is :%s";
const char* const kBlankArchive =
    "Cannot either compress or decompress the following file because it's archive file property is blank. File "
    "is :%s";

// What became of a file, in the words of the install log. Outcome is the overwrite
// decision: 0 not comparable, 1 the same, 2 newer or nothing to keep, 3 older or kept.
std::string Decision(const TCustomInstallFile& f, int outcome, bool existed) {
    if (f.Replace && f.Diverted)
        return "in use: written as " + f.DestName() + " beside it, to replace it when Windows restarts";
    if (f.Replace) return existed ? (outcome == 0 ? "replaced (the dates could not be compared)" : "replaced") : "installed";
    if (outcome == 1) return "kept: the file there has the same version or date";
    if (outcome == 3 && f.OverwriteMode == owNever) return "kept: an existing file is never overwritten";
    if (outcome == 3) return "kept: the file there is newer";
    return "kept: its replacement was skipped";
}

// A destination name must name a file in its folder, never a way out of it.

// Changes the current folder for the length of a registration and back afterwards.
class TFolderChange {
public:
    explicit TFolderChange(const std::string& folder) : FSaved(GetCurrentDir()) { SetCurrentDir(folder); }
    ~TFolderChange() {
        if (!FSaved.empty()) SetCurrentDir(FSaved);
    }

private:
    std::string FSaved;
};

}  // namespace

// ---- installing ----------------------------------------------------------------------------------

void TCustomInstallFile::Aborted() { throw EAIUserAbort(); }

void TCustomInstallFile::Process() {
    struct TForget {
        std::string& Dir;
        ~TForget() { Dir.clear(); }
    } forget{FPlacedDir};
    TInstallContainer::Process();
}

// The destination is worked out once for the overwrite decision and once more after the
// replacing handlers; the extraction and the uninstall record use the second.
void TCustomInstallFile::Install() {
    Diverted = false;
    FPlacedDir.clear();
    FLookKnown = FLookExisted = FLookFree = FLookFolder = false;
    try {
        if (Container()) Container()->DoInformationEventControl(this, icFileInstalling, this);
        OnBeforeInstall(this);
    } catch (const EAbort&) {
        if (Container()) Container()->DoInformationEventControl(this, icFileSkippedByAbort, this);
        return;
    }
    const std::string destDir = GetDestDir();
    if (Trim(destDir).empty()) throw IECustomInstallFile(kBlankDestination, {Name()});
    // The same rule as for names stored in an archive: the file must land in its folder.
    if (Trim(FDestName).empty() || !UnsafeMemberName(FDestName, false).empty())
        throw IECustomInstallFile("%s cannot be installed: its destination name \"%s\" is not a file name in %s",
                                  {Name(), FDestName, destDir});
    std::string destPath;
    AddBackslash(destDir, destPath);
    destPath += FDestName;
    const int outcome = TVersionResource::CompareWithArchived(FileVersion, destPath, OverwriteMode, FileDate);
    Replace = outcome == 0 || outcome == 2;
    if (Replace) {
        try {
            PrepareReplace();
        } catch (const EAbort&) {
            Replace = false;
        }
        // A PrepareReplace of a derived class may not say where the file goes.
        if (FPlacedDir.empty()) FPlacedDir = GetDestDir();
    } else {
        FPlacedDir = destDir;
    }
    // Whether the log says "replaced": what PrepareReplace found, else a look of our own.
    const bool existed = Replace && (FLookKnown ? FLookExisted : InstallLogOpen() && FileExists(destPath));
    if (Replace) Extract(FPlacedDir);
    else if (Container()) Container()->DoInformationEventControl(this, icFileNotReplaced, this);
    LogLine("File %s: %s", {destPath, Decision(*this, outcome, existed)});
    AfterInstall();
    OnAfterInstall(this);
    if (Container()) Container()->DoInformationEventControl(this, icFileInstalled, this);
    TInstallContainer::Install();
}

void TCustomInstallFile::Extract(const std::string& destDir) {
    const TDistributeType type = CurrentDistributeType();
    IInstallDriver* driver = CurrentInstallDriver();
    std::unique_ptr<TKvlnCompress> own;
    TKvlnCompress* engine = &SharedArchiveEngine();
    if (type != dtTraditional && (Net() || type == dtWeb)) {
        // Only a net install reads its archive from a downloaded copy.
        FLookFree = false;  // a download runs handlers and may take long
        std::string found;
        if (FindLocalFile(found)) LocalArchive = found;
        auto* container = dynamic_cast<TFileContainer*>(Container());
        if (NeedsOwnArchive()) DownloadArchive();
        else if (container && !container->HasLocalArchive()) container->DownloadArchive();
        own = std::make_unique<TKvlnCompress>(nullptr);
        engine = own.get();
    } else if (!driver || !SameText(GetArchivePath(), driver->DriverContainer()->GetArchivePath())) {
        own = std::make_unique<TKvlnCompress>(nullptr);
        engine = own.get();
    }
    RunExtraction(*engine, destDir);
}

void TCustomInstallFile::RunExtraction(TKvlnCompress& engine, const std::string& destDir) {
    FState = ifsInstall;
    struct TEnd {
        TCustomInstallFile& F;
        TKvlnCompress& E;
        ~TEnd() {
            E.OnNewDisk.Clear();
            E.OnStatus.Clear();
            E.OnAborted.Clear();
            if (E.Abort()) SharedArchiveEngine().SetAbort(true);
            F.FState = ifsNone;
        }
    } end{*this, engine};
    // The folder PrepareReplace found there needs neither a journal entry nor making.
    if (!LookStands(destDir) || !FLookFolder) {
        UndoBeforeFolders(destDir);
        ForceDirectories(destDir);
    }
    const std::string archive = GetArchivePath();
    if (Trim(archive).empty()) throw IECustomInstallFile(kBlankArchive, {FFileName});
    VerifyLocalArchive(archive);
    engine.SetCompressedFile(archive);
    engine.SetExtractDirectory(destDir);
    engine.DestFileName = FDestName;
    engine.SetOverwrite(OverwriteMode);
    engine.OnAborted = TNotifyEvent([this](TObject*) { Aborted(); });
    engine.OnNewDisk = TlzhNewDiskEvent(
        [this](TKvlnCompress* e, int32_t disk, std::string& path) { NewDiskHandler(e, disk, path); });
    engine.OnStatus = TlzhFileStatsEvent([this, &engine](TKvlnCompress*, const TlzhFileStats& s) {
        StatusHandler(s);
        // A Cancel sets the process-wide engine's Abort; an archive of its own (a file
        // group's) is read by a private engine, which must stop as well.
        if (&engine != &SharedArchiveEngine() && SharedArchiveEngine().Abort()) engine.SetAbort(true);
    });
    TStringList files;
    files.Add(GetSourcePath());
    engine.SetFilesToProcess(&files);
    // The member is found by its stored name; the info came from the member carrying
    // this file's identifier: they must be the same member.
    const int byId = IndexOfMemberId(engine, UniqueID);
    if (byId < 0)
        throw IECustomInstallFile("%s (%s) is not in the archive %s: no member carries its identifier %d",
                                  {Name(), FFileName, archive, UniqueID});
    if (FileSize >= kLongExtraction) TRegistryBatch::TPause{};  // commits, batching goes on after
    // Where the engine writes: the destination is not worked out again for the journal.
    // One look at it (PrepareReplace's, when nothing ran since) serves the journal and the
    // engine's decision, which follows with nothing of this program's running between.
    // Should another program put a file there meanwhile, the engine refuses to write over
    // it rather than lose it.
    std::string target;
    AddBackslash(destDir, target);
    target += FDestName;
    // A new file the journal knows of is written under its own name.
    const bool present = !LookStands(destDir) && FileExists(target);
    FLookFree = false;
    const bool journaled = UndoBeforeWrite(target, present);
    engine.Extract(present ? std::string() : target, journaled);
    // The size and date of what the engine wrote, read through the file's handle.
    const TKvlnCompress::TWritten& written = engine.Written();
    if (written.Path == target) UndoAfterWrite(target, written.Size, written.Age);
    else UndoAfterWrite(target);
    try {
        NotifyHelpers(this, ncOperationDone, nullptr);
    } catch (...) {
        engine.SetAbort(true);
        throw;
    }
}

bool TCustomInstallFile::LookStands(const std::string& destDir) const {
    return FLookFree && destDir == FPlacedDir && FLookHandlers == static_cast<uint32_t>(tHandlersCalled);
}

void TCustomInstallFile::AfterInstall() {
    if (RegisterAsHelp) WriteRegString(hkLocalMachine, kHelpKey, UpperCase(FDestName), GetDestDir());
    if (RegisterAsHelp) LogLine("Registered the help file %s in HKEY_LOCAL_MACHINE%s", {GetFullDestPath(), std::string(kHelpKey)});
    if (UpdateDLLCounter) IncrementSharedDLLCount();
    if (UpdateDLLCounter) LogLine("Raised the shared-DLL count of %s", {GetFullDestPath()});
    IInstallDriver* driver = CurrentInstallDriver();
    if (Diverted && driver) {
        driver->DriverAddUnfinished(Name(), 0);
        return;
    }
    if (!FActiveX) return;
    try {
        RegisterActiveX();
    } catch (const Exception&) {
        if (!DeferRegistrations()) throw;
        if (DeferredRegistrations().IndexOf(this) < 0) DeferredRegistrations().Add(this);
    }
}

void TCustomInstallFile::FinishAfterReboot() {
    if (FActiveX) RegisterActiveX();
}

// ---- a destination in use ------------------------------------------------------------------------

void TCustomInstallFile::PrepareReplace() {
    OnReplacing(this);
    NotifyHelpers(this, ncReplacing, this);
    if (Container()) Container()->DoInformationEventControl(this, icFileReplacing, this);
    Replace = true;
    FPlacedDir = GetDestDir();
    std::string folder;
    AddBackslash(FPlacedDir, folder);
    const std::string dest = folder + FDestName;
    bool folderThere = false;
    FLookKnown = true;
    FLookExisted = FileExists(dest, folderThere);
    if (!FLookExisted) {
        FLookFree = true;
        FLookFolder = folderThere;
        FLookHandlers = static_cast<uint32_t>(tHandlersCalled);
        return;
    }
    if (RemoveForReplace(dest)) return;
    UndoBeforeWrite(dest);  // kept in case a Windows start replaces it before a rollback
    Diverted = true;
    std::string temp;
    for (int n = 1;; ++n) {
        temp = ChangeFileExt(FDestName, "." + IntToStr(n));
        if (!FileExists(folder + temp)) break;
    }
    FDestName = temp;
    ArrangeReplaceAtReboot(dest, temp);
    LogLine("Arranged at the next start of Windows: %s replaces %s", {temp, dest});
}

void TCustomInstallFile::ArrangeReplaceAtReboot(const std::string& destPath, const std::string& tempName) {
    IInstallDriver* driver = CurrentInstallDriver();
    std::string shortDest, shortFolder, folder;
    GetShortPath(destPath, shortDest);
    if (shortDest.empty()) shortDest = destPath;
    RemoveBackslash(ExtractFilePath(shortDest), shortFolder);
    const std::string shortTemp = shortFolder + "\\" + tempName;
    AddBackslash(GetDestDir(), folder);
    if (GetWindowsClass() == 1) {
        try {
            UndoBeforeIniWrite("WININIT.INI");
            TIniFile("WININIT.INI").WriteString("Rename", shortDest, shortTemp);
            if (driver) driver->DriverRequestReboot();
            return;
        } catch (const Exception&) {
            // The batch file below does the work instead.
        }
    } else {
        if (driver) driver->DriverRequestReboot();
        if (MoveFileExA((folder + tempName).c_str(), destPath.c_str(),
                        MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) ||
            !driver)
            return;
    }
    std::string temp;
    GetTempFile(false, temp);
    const std::string batch = ChangeFileExt(temp, ".bat");
    UndoBeforeWrite(batch);
    WriteBatchFile(batch, {BatchLine("erase", {shortDest}), BatchLine("move", {shortTemp, shortDest})});
    if (driver) {
        driver->DriverRequestReboot();
        driver->DriverAddUnfinished(batch, 1);
    }
    if (!RegisterRunOnceValue(kBatchRunOnceName, batch, true))
        throw IECustomInstallFile("%s cannot register a routine in the register to move the files after the computer is reboot",
                                  {Name()});
}

// ---- engine handlers -----------------------------------------------------------------------------

void TCustomInstallFile::StatusHandler(const TlzhFileStats& stats) {
    TFileStatusParameter status;
    status.BytesDone = stats.FilePosition;
    status.FilePercentDone = stats.FilePercent;
    status.FileName = FFileName;
    status.FileStats = stats;
    status.TotalBytesDone = stats.TotalPosition;
    status.TotalPercentDone = stats.TotalPercent;
    OnStatus(this, stats.FilePercent, stats.TotalPercent);
    NotifyHelpers(this, ncFileStatus, &status);
    TParameterList list(this, &status);
    const int32_t code = FState == ifsCompress ? icCompressProgress
                         : FState == ifsCopying ? icCopyProgress
                                                : icInstallProgress;
    if (Container()) Container()->DoInformationEventControl(this, code, &list);
}

void TCustomInstallFile::NewDiskHandler(TKvlnCompress* engine, int32_t diskNumber, std::string& path) {
    TRegistryBatch::TPause letRegistryGo;  // the user may take long to change the disk
    FLookFree = false;
    SetTag(0);
    TDiskParameter disk;
    disk.NewDisk = diskNumber;
    RemoveBackslash(ExtractFilePath(GetArchivePath()), disk.Path);
    if (OnNewDisk.Assigned()) {
        std::string changed = disk.Path;
        OnNewDisk(this, diskNumber, changed);
        disk.Path = changed;
    }
    TParameterList list(this, &disk);
    NotifyHelpers(this, ncNewDisk, &list);
    if (Container()) Container()->DoInformationEventControl(this, icNewDisk, &list);
    if (!OnNewDisk.Assigned() && Tag() == 0) {
        const std::string text = Format(TranslateText("Please insert disk #%d"), {diskNumber});
        const int answer = Application ? Application->MessageBox(text, Application->Title, MB_OKCANCEL | MB_ICONINFORMATION)
                                       : IDCANCEL;
        if (answer == IDCANCEL) engine->SetAbort(true);
    }
    SetTag(0);
    RemoveBackslash(disk.Path, path);
}

// ---- registrations -------------------------------------------------------------------------------

bool TCustomInstallFile::IncrementSharedDLLCount() {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kSharedDLLsKey, true))
        throw IECustomInstallFile(
            "Could not open the key SharedDLLs key in the registry. File component %s. GetLastError return: %d",
            {Name(), static_cast<int32_t>(GetLastError())});
    const std::string full = GetFullDestPath();
    std::string shortName;
    GetShortPath(full, shortName);
    try {
        if (!shortName.empty() && reg.ValueExists(shortName)) {
            reg.WriteInteger(shortName, reg.ReadInteger(shortName) + 1);
            return true;
        }
    } catch (const Exception&) {
        // The long name is counted instead.
    }
    int32_t count = 0;
    try {
        if (reg.ValueExists(full)) count = reg.ReadInteger(full);
    } catch (const Exception&) {
        count = 0;
    }
    reg.WriteInteger(full, count + 1);
    return true;
}

void TCustomInstallFile::CheckDestination() {
    if ((Trim(GetDestDir()).empty() && Trim(FDestName).empty()) || !FileExists(GetFullDestPath()))
        throw IECustomInstallFile(kBlankDestination, {Name()});
}

void TCustomInstallFile::RegisterActiveX() {
    if (UpperCase(ExtractFileExt(FFileName)) == ".EXE") RegisterActiveXEXE();
    else RegisterActiveXDLL();
    LogLine("Registered the ActiveX server %s", {GetFullDestPath()});
}

void TCustomInstallFile::RegisterActiveXDLL() {
    CheckDestination();
    const std::string path = GetFullDestPath();
    TFolderChange change(GetDestDir());
    const TSelfRegisterResult r = SelfRegisterFile(path);
    switch (r.Outcome) {
        case TSelfRegisterResult::srRegistered: UndoRegistered(path, false); return;
        case TSelfRegisterResult::srLoadFailed:
            throw IECustomInstallFile(
                "Could not register the ActiveX component, %s, because the LoadLibrary(%s) procedure returned a value "
                "of 0. The file component is %s. The following value is the value of the GetLastError function: %d",
                {path, path, Name(), static_cast<int32_t>(r.LastError)});
        case TSelfRegisterResult::srNoEntryPoint:
            throw IECustomInstallFile(
                "Could not register the ActiveX component, %s, because the DllRegisterServer function could not be "
                "found. The file component is %s. The following value is the value of the GetLastError function: %d",
                {path, Name(), static_cast<int32_t>(r.LastError)});
        case TSelfRegisterResult::srFailed:
            throw IECustomInstallFile(
                "Could not register the ActiveX component, %s, because the DllRegisterServer function returned a value "
                "of %d. The file component is %s",
                {path, r.Result, Name()});
    }
}

void TCustomInstallFile::RegisterActiveXEXE() {
    CheckDestination();
    const std::string path = GetFullDestPath();
    // Quoted: unquoted, a blank in the path makes Windows start "C:\Program.exe" if there is one.
    const std::string command = "\"" + path + "\" /REGSERVER";
    TFolderChange change(GetDestDir());
    TRegistryBatch::TPause letRegistryGo;  // the program registers itself in the registry
    const UINT result = WinExec(command.c_str(), SW_HIDE);
    if (result < 32)
        throw IECustomInstallFile(
            "Could not register the ActiveX component, %s, because the WinExec(%s,SW_HIDE) function returned a value "
            "< 32. The file component is %s. The following value is the value of the GetLastError function: %d",
            {path, command, Name(), static_cast<int32_t>(GetLastError())});
    UndoRegistered(path, true);
}

// ---- uninstall records ---------------------------------------------------------------------------

namespace {

// Adds Value as the next numbered entry of the open key. False when the entry cannot be
// written; a failure to count it in "Entries" after that raises. The count is read from
// the key unless the handle knows it still holds what it wrote last.
bool AddRecordEntry(TFileRecordKeys::TKey& key, const std::string& value) {
    TRegistry& reg = key.Reg;
    int32_t next = key.NextEntry();
    try {
        if (next == 0) {
            // Read first: the count is there for every file but a key's first.
            std::string entries;
            try {
                entries = reg.ReadString("Entries");
            } catch (const Exception&) {
                if (reg.ValueExists("Entries")) throw;  // there but not a string
                entries = "0";
            }
            next = StrToIntDef(Trim(entries), 0) + 1;
        }
        reg.WriteString("File" + IntToStr(next), value);
    } catch (const Exception&) {
        key.Forget();
        return false;
    }
    try {
        reg.WriteString("Entries", IntToStr(next));
    } catch (...) {
        key.Forget();
        throw;
    }
    key.Wrote(next);
    return true;
}

// Adds Value to the record key at Path, opened through Keys: false when the key cannot
// be opened or its entry not written. A key held from an earlier file that fails is
// opened afresh and tried once more: another program may have deleted it.
bool AddRecord(TFileRecordKeys& keys, const std::string& path, const std::string& value) {
    for (bool fresh : {false, true}) {
        bool held = false;
        TFileRecordKeys::TKey* key = keys.Open(path, fresh, held);
        if (!key) return false;
        if (AddRecordEntry(*key, value)) return true;
        if (!held) return false;
    }
    return false;
}

}  // namespace

// The record keys stay open across the files of the container's install running now;
// the registry object does not flush when it closes (LazyWrite), so a record costs no
// disk flush of its own.
void TCustomInstallFile::WriteUninstallInfo(const std::string& key) {
    std::string path;
    if (FPlacedDir.empty()) path = GetFullDestPath();
    else AddBackslash(FPlacedDir, path), path += FDestName;
    auto* container = dynamic_cast<TFileContainer*>(Container());
    TFileRecordKeys own;  // outside a container's install: for this record only
    TFileRecordKeys& keys = container && container->RecordKeys() ? *container->RecordKeys() : own;
    if (FActiveX) {
        const bool exe = UpperCase(ExtractFileExt(FFileName)) == ".EXE";
        const std::string value = path + ";" + (exe ? "1" : "0");
        bool held = false;
        TFileRecordKeys::TKey* ax = keys.Open(key + "\\ActiveX", false, held);
        if (held && AddRecordEntry(*ax, value)) return;
        if (held) ax = keys.Open(key + "\\ActiveX", true, held);
        if (!ax)
            throw EIRCannotWriteValue("Cannot install into registry. Key: %s Ident: %s Value %s",
                                      {key + "\\ActiveX", "Entries", path});
        ax->Forget();
        const std::string entries = ax->Reg.ValueExists("Entries") ? ax->Reg.ReadString("Entries") : "0";
        const std::string n = IntToStr(StrToIntDef(Trim(entries), 0) + 1);
        ax->Reg.WriteString("File" + n, value);
        ax->Reg.WriteString("Entries", n);
        return;
    }
    for (int k = 0; k < kMaxFileRecordKeys; ++k)
        if (AddRecord(keys, key + "\\Files" + (k == 0 ? std::string() : IntToStr(k)), path)) return;
    throw EIRCannotWriteValue("Cannot install into registry. Key: %s Ident: %s Value %s", {key + "\\Files", "Entries", path});
}

// ---- where the archive lies --------------------------------------------------------------------------

std::string TCustomInstallFile::GetArchivePath() {
    const TDistributeType type = CurrentDistributeType();
    if ((type == dtWeb || (type != dtTraditional && Net())) && FState == ifsInstall) {
        if (NeedsOwnArchive() && HasLocalArchive()) {
            if (Trim(LocalArchive).empty()) FindLocalFile(LocalArchive);
            return LocalArchive;
        }
        auto* container = dynamic_cast<TFileContainer*>(Container());
        if (container && container->HasLocalArchive())
            return Trim(container->LocalArchive).empty() ? container->GetLocalArchivePath() : container->LocalArchive;
    }
    return TFileRelated::GetArchivePath();
}

// ---- TInstallFile --------------------------------------------------------------------------------

KV_REGISTER_CLASS(TInstallFile, TCustomInstallFile) {
    PublishFileProperties(b, false);
    b.Boolean("ActiveX", &TInstallFile::ActiveX, &TInstallFile::SetActiveX, false);
    b.Boolean("RegisterAsHelp", &TInstallFile::RegisterAsHelp, &TInstallFile::RegisterAsHelp, false);
    b.Boolean("RunAfterInstall", &TInstallFile::RunAfterInstall, &TInstallFile::RunAfterInstall, false);
}

}  // namespace kv
