// The install driver: the one TInstall of a setup program. It is the root of the
// install object tree, owns a run from the first activation of the main form to the
// end of the application, hosts the modes the command line chooses and handles every
// exception that reaches the message loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/Forms.h"
#include "forms/Graphics.h"
#include "install/SelfExtractTrailer.h"
#include "objects/TCustomInstallFile.h"
#include "objects/TFileContainer.h"
#include "routines/TUndoJournal.h"

namespace kv {

class TCustomInstall;

extern const TEnumInfo DistributeTypeInfo;

// Command-line switches; the index is the bit in the switch set and the position of
// the switch's value.
enum TInstallSwitch : uint8_t {
    swBuild,        // -b build the distributable set
    swFloppies,     // -f transfer to floppies
    swDebug,        // -d run directly against a build folder
    swSelfExtract,  // -e the self-extracting executable's name
    swAfterReboot,  // -r complete the unfinished work
    swSource,       // -s the folder of the archives
    swCleanup,      // -c remove the temporary copy at the end
    swQuiet,        // -q no window and nobody to ask; -qr reboots when needed
    swRecordAnswers,  // -w<file> write the choices made on the pages to the file
    swAnswers,      // -a<file> take the choices from a file -w wrote
    swLog,          // -l the install log's file (the program opens it at its start)
};
constexpr int kSwitchCount = 11;
// What the invalid-parameter message adds to the classic list of switches.
extern const char* const kMoreSwitches;

// Exit codes of the setup program.
constexpr int kExitInstalled = 0;
constexpr int kExitUserCancel = 1602;
constexpr int kExitFailed = 1603;
constexpr int kExitRebootRequired = 3010;
constexpr int kExitRebootStarted = 1641;

using TRebootWindowsEvent = TEvent<TCustomInstall*, bool&>;
using TCleanupEvent = TEvent<TCustomInstall*, bool&>;
using TUserAbortEvent = TEvent<TCustomInstall*, bool&>;
using TBeforeRunFileEvent = TEvent<TCustomInstall*, TCustomInstallFile*, bool&>;
using TBeforeCopyProgramEvent = TEvent<TObject*, const std::string&>;

// The loading program of the component set; the build copies it as setup.exe.
constexpr const char* kLoaderProgramName = "KelvaneLoadProgram.exe";
// The net file list's record holds at most this many characters of a component name.
constexpr size_t kNetListNameSize = 40;
constexpr size_t kNetListVersionSize = 20;
constexpr size_t kNetListRecordSize = 72;

// Company, product and version of the product being installed.
class TInstallInformation : public TPersistent {
    KV_CLASS(TInstallInformation, TPersistent)
public:
    std::string CompanyName = "My Company";
    std::string ProductName = "My product";
    std::string Version = "1.0";
    void Assign(const TPersistent* source) override;
};

// Settings kept in the definition for tools that work on it.
class TBuildInfo : public TPersistent {
    KV_CLASS(TBuildInfo, TPersistent)
public:
    std::string AppName, AppURL, BuildDirectory = "c:\\build", CredentialsFile, OCXName = "kwsetup",
                                 PrivateKeyFile, URLPath;
    bool SignCode = false;
    void Assign(const TPersistent* source) override;
};

class TCustomInstall : public TFileContainer, public IInstallDriver {
    KV_CLASS(TCustomInstall, TFileContainer)
public:
    explicit TCustomInstall(TComponent* owner);
    ~TCustomInstall() override;

    // ---- properties ----
    bool Reboot = false;
    bool RunAutomatic = true;
    // A run that fails or is cancelled undoes its changes before the bad-install pages.
    bool RollbackOnFailure = true;
    bool AutoMaximizeWindow() const { return FAutoMaximizeWindow; }
    virtual void SetAutoMaximizeWindow(bool value);
    bool HideMainForm() const { return FHideMainForm; }
    virtual void SetHideMainForm(bool value);
    bool UseLoadingProgram() const { return FUseLoadingProgram; }
    virtual void SetUseLoadingProgram(bool value);
    TDistributeType DistributeType() const { return FDistributeType; }
    virtual void SetDistributeType(TDistributeType value);
    TBuildInfo* BuildInfo() { return &FBuildInfo; }
    virtual void SetBuildInfo(const TBuildInfo* value) { FBuildInfo.Assign(value); }
    // Shown on the wizard pages; the built-in INSTALLTHEME1 unless the definition has its own.
    TPicture* DialogThemeBitmap() { return &FDialogThemeBitmap; }
    virtual void SetDialogThemeBitmap(const TPicture* value) { FDialogThemeBitmap.Assign(value); }
    bool DialogThemeBitmapStored() const;
    TInstallInformation* Information() { return &FInformation; }
    void SetInformation(const TInstallInformation* value) { FInformation.Assign(value); }
    TStrings* PresetupFiles() { return &FPresetupFiles; }
    virtual void SetPresetupFiles(const TStrings* value);
    void SetNetLocation(TCustomNetInstallLocation* value) override;

    // ---- events ----
    TNotifyEvent OnAfterInitialized;
    TNotifyEvent OnBeforeReadArchiveInfo, OnAfterReadArchiveInfo;
    TNotifyEvent OnBeforeNotifyGoodInstall, OnAfterNotifyGoodInstall;
    TNotifyEvent OnBeforeNotifyBadInstall, OnAfterNotifyBadInstall;
    TRebootWindowsEvent OnBeforeReboot;  // Continue is Reboot itself
    TNotifyEvent OnFailedReboot;
    TCleanupEvent OnBeforeCleanup;
    TUserAbortEvent OnBeforeShutdown;
    TUserAbortEvent OnUserAbort;
    TBeforeRunFileEvent OnBeforeRunFile;
    // Unpublished notifications of the build and the transfer, for tools that host the driver.
    TNotifyEvent OnBeforeFillSetupArchive, OnAfterFillSetupArchive;
    TBeforeCopyProgramEvent OnBeforeCopyProgram;
    TNotifyEvent OnAfterCopyProgram;
    TNotifyEvent OnBeforeCompressBuild, OnAfterCompressBuild;
    TNotifyEvent OnBeforeSelfExtract, OnAfterSelfExtract;
    TNotifyEvent OnDestroyed;
    TlzhFileStatsEvent OnTransferStatus;

    // ---- run state ----
    bool HasSwitch(TInstallSwitch s) const { return (FSwitches >> s) & 1u; }
    const std::string& SwitchValue(TInstallSwitch s) const { return FSwitchValues[s]; }
    // The -s value, else the running program's folder; no trailing backslash added.
    const std::string& SourceDir() const override { return FSourceDir; }
    bool SelfExtractName(std::string& name) const override {
        name = SwitchValue(swSelfExtract);
        return HasSwitch(swSelfExtract);
    }
    TCustomForm* MainForm() const { return FMainForm; }
    bool Started() const { return FStarted; }
    bool Running() const { return FRunning; }
    int32_t UnfinishedCount() const { return FUnfinishedCount; }
    const std::string& CleanupBatch() const { return FCleanupBatch; }
    bool RunBatch() const { return FRunBatch; }

    // ---- operations ----
    virtual void RemoveInstallRecord();
    virtual void NotifyBadInstall();
    virtual void NotifyGoodInstall();
    virtual void FindInstallRecord(bool create, std::string& key);
    virtual void ParseCommandLine();
    virtual void RunFilesAfterInstall();
    virtual void RegisterRunOnce();
    virtual void AddPresetupFile(const std::string& fileName, bool skipDuplicate);
    virtual void HandleException(TObject* sender, const Exception& e);
    virtual void Build(const std::string& exeName, const std::string& buildDir, bool selfExtracting);
    virtual void PrepareCleanup();
    virtual void ReadUnfinishedList(TStrings& list);
    virtual void FillSetupArchive(const std::string& buildDir, const std::string& exeName);
    // Asked by every Cancel button: OnUserAbort may refuse.
    virtual bool QueryUserAbort();
    virtual void ClearUnfinished();
    virtual void AddUnfinished(const std::string& name, int32_t code);
    // The command that starts this program again after a reboot ("-r").
    std::string ResumeCommand() const;
    // Resets every install file's build status, then compresses the tree.
    void Compress(TCompressOptions options) override;
    void DoStatus(TCustomInstallFile* file, TFileStatusParameter* status) override;
    // Appends Setup1 and, when it exists, Files1 and the trailer to the loading program SetupExe.
    void MakeSelfExtracting(const std::string& setupExe, const std::string& setup1, const std::string& files1);
    // Writes filelist.lst beside the net archives of a build.
    void WriteNetFileList();
    // The trailer of a self-extracting executable.
    static TSelfExtractInfo ReadSelfExtractInfo(const std::string& exeName);
    // The language of the run in the install record, kept over a reboot;
    // EIRCannotWriteValue when it cannot be written.
    void StoreLanguage(int32_t language);
    int32_t StoredLanguage(int32_t def) const;

    void Process() override;  // the whole run
    void FinishAfterReboot() override;
    void ReadArchiveInfo() override;
    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;

    TFileContainer* DriverContainer() override { return this; }
    std::string DriverProductName() const override { return FInformation.ProductName; }
    TDistributeType DriverDistributeType() const override { return FDistributeType; }
    bool DriverRunning() const override { return FRunning; }
    void DriverAddUnfinished(const std::string& name, int32_t code) override { AddUnfinished(name, code); }
    void DriverRequestReboot() override { Reboot = true; }

protected:
    // The good end of a run, shared with the resume after reboot.
    void EndGood();
    // QuitOut starts True; OnBeforeShutdown may keep the application running.
    void ShutDown();
    // Asks Windows for a reboot; reports a failure. True when it was started.
    bool RebootWindows();
    void BuildFromBuildInf();
    void TransferToFloppies();
    // Copies the loading program (or the setup program itself) into the build folder.
    void CopyPrograms(const std::string& exeName, const std::string& buildDir, const std::string& setupExe);
    // A net build refuses component names the net file list cannot hold.
    void CheckNetListNames();
    void CopyToFloppies(const TSelfExtractInfo& info);
    // Sizes, dates and versions of the files from the server's list "filelist.lst".
    void ReadNetFileList();

    // ---- rollback (install/Rollback.cpp) ----
    // Before the run's first change: a new undo journal, named in the install record and
    // guarded by a RunOnce command, records from now on.
    void StartUndoJournal();
    // The run ended good: backups and journal go. A run that waits for a reboot keeps
    // them for the resumed run, which ends them.
    void EndUndoJournal(bool rebootPending);
    // The run failed or was cancelled: its changes are undone, the install record goes
    // if this run made it. False when nothing was recorded.
    bool RollBackRun();
    // At start: a run of this program that was killed is rolled back before anything
    // else. True when one was.
    bool RecoverInterruptedRun();

private:
    void StartHook(TObject* sender);
    void RetryDeferredRegistrations();

    bool FAutoMaximizeWindow = true;
    bool FHideMainForm = false;
    bool FUseLoadingProgram = true;
    TDistributeType FDistributeType = dtTraditional;
    TBuildInfo FBuildInfo;
    TPicture FDialogThemeBitmap;
    TInstallInformation FInformation;
    TStringList FPresetupFiles;

    uint16_t FSwitches = 0;
    std::array<std::string, kSwitchCount> FSwitchValues;
    std::string FSourceDir;
    TCustomForm* FMainForm = nullptr;
    TNotifyEvent FSavedActivate;
    bool FStarted = false;
    bool FRunning = false;
    bool FHandlesExceptions = false;
    int32_t FUnfinishedCount = 0;
    std::string FCleanupBatch;
    bool FRunBatch = false;
    std::unique_ptr<TUndoJournal> FUndoJournal;
    bool FRecordFound = false;  // the install record existed before this run
};

// Publishes the driver's properties.
class TInstall : public TCustomInstall {
    KV_CLASS(TInstall, TCustomInstall)
public:
    using TCustomInstall::TCustomInstall;
};

// One record of the net file list "filelist.lst".
struct TNetListEntry {
    int32_t Size = 0;
    TDateTime Date = 0;
    std::string Name;     // the component name; at most 40 characters are kept
    std::string Version;  // at most 20 characters are kept
};
// The bytes of a net file list: the count, then one 72-byte record per entry. A text
// that fills its field has no terminating zero; the rest of a field is zero.
std::string EncodeNetFileList(const std::vector<TNetListEntry>& entries);

// Told of every progress step of a build: the file, the bytes of the whole build done
// and to do. Set by a host that shows the progress of a build (before the definition loads).
using TBuildProgressHook = std::function<void(const std::string& fileName, int64_t done, int64_t total)>;
extern TBuildProgressHook BuildProgressHook;

// The current install driver, or nullptr.
TCustomInstall* CurrentInstall();
// When the current run started.
extern TDateTime RunStartTime;

}  // namespace kv
