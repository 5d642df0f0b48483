/*
 * Drives one install run from start to end. The constructor registers the single install driver,
 * Loaded reads the command line, finds the install record, rolls back a run that was killed, and
 * hooks the main form's activation, and StartHook then calls Process. Process opens the undo
 * journal, reads the archive and net file lists, runs the inherited install, retries deferred
 * registrations and either arranges a reboot or calls EndGood. HandleException is the failure
 * path: it rolls back through the journal, reports the bad install and shuts down. PrepareCleanup
 * writes a batch file that the destructor starts, so the loading program's copy is erased after
 * the process ends.
 */
#include "install/TInstall.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "archive/ArchiveDigests.h"
#include "localisation/cmp_TTranslator.h"
#include "objects/NetArchiveDigests.h"
#include "paths/TPathSpecifier.h"
#include "platform/BatchFiles.h"
#include "platform/Boot.h"
#include "platform/FileStream.h"
#include "platform/Processes.h"
#include "platform/System.h"
#include "routines/InstallLog.h"
#include "routines/routines_API.h"
#include "routines/routines_Strings.h"

namespace kv {

// The names are listed in the enum's order, so the value's position in the list is its name.
const TEnumInfo DistributeTypeInfo{"TDistributeType", {"dtTraditional", "dtWeb", "dtTraditionalNet"}};

// Set at the start of each Process call; the rest of the run reads it as the time the run began.
TDateTime RunStartTime = 0;

// Null when no driver is registered or the driver is not a TCustomInstall, since dynamic_cast
// yields null for either.
TCustomInstall* CurrentInstall() { return dynamic_cast<TCustomInstall*>(CurrentInstallDriver()); }

namespace {

// OnActivate is set under this name, so the destructor can tell whether the form still runs the
// hook before putting the saved handler back.
const char* const kStartHookName = "InstallStartHook";
// The bitmap resource of the wizard pages' theme picture when a definition has none.
const char* const kDefaultThemeBitmap = "INSTALLTHEME1";

// ---- the machine's services ---------------------------------------------------------------

std::string TempFolder() {
    // 261 is MAX_PATH plus one, which leaves room for the terminating zero.
    char dir[261];
    DWORD n = GetTempPathA(sizeof dir, dir);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; both
    // cases give an empty string, so callers get either the whole path or nothing.
    return n == 0 || n >= sizeof dir ? std::string() : std::string(dir, n);
}

// The long form of a path, as the file system knows it (the path itself when it does not exist).
std::string LongPath(const std::string& path) {
    char buf[MAX_PATH * 4];
    DWORD n = GetLongPathNameA(path.c_str(), buf, sizeof buf);
    // Falls back to the path unchanged, so a missing or too long path still compares as it was
    // written.
    return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

// Gives the process token the shutdown privilege that ExitWindowsEx needs on the machines of class
// 2 in RebootWindows.
bool EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    bool ok = LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    if (ok) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges succeeds even when it grants nothing and then sets
        // ERROR_NOT_ALL_ASSIGNED, so the last error is checked as well.
        ok = AdjustTokenPrivileges(token, false, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    }
    CloseHandle(token);
    return ok;
}

// Strictly inside Folder (not Folder itself), compared as Windows compares names.
bool LiesBelow(const std::string& path, const std::string& folder) {
    // With folder "C:\Temp" the base is "C:\TEMP\": "C:\Temp\x" lies below, while "C:\Temp" and
    // "C:\Temporary" do not, because of the added backslash and the strict length test.
    std::string base;
    AddBackslash(folder, base);
    base = AnsiUpperCase(base);
    std::string p = AnsiUpperCase(path);
    return !folder.empty() && p.size() > base.size() && p.compare(0, base.size(), base) == 0;
}

}  // namespace

// ---- TInstallInformation, TBuildInfo -----------------------------------------------------------

KV_REGISTER_CLASS(TInstallInformation, TPersistent) {
    b.String("CompanyName", &TInstallInformation::CompanyName, &TInstallInformation::CompanyName, "My Company");
    b.String("ProductName", &TInstallInformation::ProductName, &TInstallInformation::ProductName, "My product");
    b.String("Version", &TInstallInformation::Version, &TInstallInformation::Version, "1.0");
}

// Copies all three fields from another TInstallInformation; any other source is left to the
// inherited Assign.
void TInstallInformation::Assign(const TPersistent* source) {
    if (auto* s = dynamic_cast<const TInstallInformation*>(source)) {
        CompanyName = s->CompanyName;
        ProductName = s->ProductName;
        Version = s->Version;
        return;
    }
    inherited::Assign(source);
}

KV_REGISTER_CLASS(TBuildInfo, TPersistent) {
    b.String("AppName", &TBuildInfo::AppName, &TBuildInfo::AppName);
    b.String("AppURL", &TBuildInfo::AppURL, &TBuildInfo::AppURL);
    b.String("BuildDirectory", &TBuildInfo::BuildDirectory, &TBuildInfo::BuildDirectory, "c:\\build");
    b.String("CredentialsFile", &TBuildInfo::CredentialsFile, &TBuildInfo::CredentialsFile);
    b.String("OCXName", &TBuildInfo::OCXName, &TBuildInfo::OCXName, "kwsetup");
    b.String("PrivateKeyFile", &TBuildInfo::PrivateKeyFile, &TBuildInfo::PrivateKeyFile);
    b.Boolean("SignCode", &TBuildInfo::SignCode, &TBuildInfo::SignCode, false);
    b.String("URLPath", &TBuildInfo::URLPath, &TBuildInfo::URLPath);
}

// Copies every published field of another TBuildInfo, including the signing settings; any other
// source is left to the inherited Assign.
void TBuildInfo::Assign(const TPersistent* source) {
    if (auto* s = dynamic_cast<const TBuildInfo*>(source)) {
        AppName = s->AppName;
        AppURL = s->AppURL;
        BuildDirectory = s->BuildDirectory;
        CredentialsFile = s->CredentialsFile;
        OCXName = s->OCXName;
        PrivateKeyFile = s->PrivateKeyFile;
        SignCode = s->SignCode;
        URLPath = s->URLPath;
        return;
    }
    inherited::Assign(source);
}

// ---- construction --------------------------------------------------------------------------------

KV_REGISTER_CLASS(TCustomInstall, TFileContainer) {}

TCustomInstall::TCustomInstall(TComponent* owner) : TFileContainer(owner) {
    // Only one driver can exist per process, because CurrentInstall and the exception hook both
    // refer to the single registered one.
    if (CurrentInstallDriver())
        throw IEInstall("The TInstall component does not currently support the use of 2 TInstall components in the same "
                        "project");
    if (!owner || !(owner->Is<TCustomForm>() || owner->Is<TDataModule>()))
        throw IEInstall("The owner of the TInstall component must be a form (the class TCustomForm or TForm) or a "
                        "data module");
    // Registered before any default is set, so the setters below already see this object as the
    // current driver.
    SetCurrentInstallDriver(this);
    SetDestDir("\\MyApplication");
    StoreDestDirType(FindStandardSpecifier("TpsProgramFiles"));
    GroupName = "Main";
    AllowChoice = false;
    StoreArchive(FindStandardSpecifier("TpsMainArchiveFile"), "");
    // The built-in theme picture is loaded now, and DialogThemeBitmapStored compares against the
    // same resource to decide whether the property is saved.
    LoadBitmapResource(*FDialogThemeBitmap.Bitmap(), kDefaultThemeBitmap);
    FDialogThemeBitmap.StoreEmpty = true;
    if (!InState(csDesigning)) {
        // The handler is named so that the destructor clears Application->OnException only while
        // it is still this one.
        Application->OnException = TExceptionEvent(
            [this](TObject* sender, const Exception& e) { HandleException(sender, e); }, "InstallHandleException");
        FHandlesExceptions = true;
    }
    // In the designer the owner also gets a translator; that needs the translator component.
}

TCustomInstall::~TCustomInstall() {
    // Nothing is restored while the form is being destroyed, since its handlers may already be
    // gone.
    if (FMainForm && !InState(csDesigning) && !FMainForm->InState(csDestroying)) {
        // The start hook must not outlive the driver, even without a saved handler.
        if (FMainForm->OnActivate.Name() == kStartHookName) FMainForm->OnActivate = FSavedActivate;
    }
    if (FHandlesExceptions && Application->OnException.Name() == "InstallHandleException")
        Application->OnException.Clear();
    // Unregisters only itself, so a second driver that failed in its constructor does not clear
    // the first.
    if (CurrentInstallDriver() == this) SetCurrentInstallDriver(nullptr);
    // The default location is cleared only when it is this driver's own, set by SetNetLocation.
    if (DefaultNetLocation == NetLocation()) DefaultNetLocation = nullptr;
    // Quoted: a blank in the temporary folder must not make another file the program.
    if (FRunBatch) WinExec(("\"" + FCleanupBatch + "\"").c_str(), SW_HIDE);
    // Raised last, when the hooks are undone and the cleanup batch has been started.
    OnDestroyed(this);
}

bool TCustomInstall::DialogThemeBitmapStored() const {
    // Loaded once, on the first call, and kept for the life of the process.
    static const std::unique_ptr<TPicture> builtIn = [] {
        auto p = std::make_unique<TPicture>();
        LoadBitmapResource(*p->Bitmap(), kDefaultThemeBitmap);
        return p;
    }();
    // The picture is saved only when it differs from the built-in one; an equal picture falls back
    // to the resource when loaded.
    return !FDialogThemeBitmap.Equals(*builtIn);
}

// ---- setters ----------------------------------------------------------------------------------

void TCustomInstall::SetAutoMaximizeWindow(bool value) {
    FAutoMaximizeWindow = value;
    // Maximizing and hiding the main form exclude each other, except while loading, so that stored
    // values come back as they were saved.
    if (value && !InState(csLoading)) FHideMainForm = false;
}

void TCustomInstall::SetHideMainForm(bool value) {
    FHideMainForm = value;
    if (value && !InState(csLoading)) FAutoMaximizeWindow = false;
}

void TCustomInstall::SetUseLoadingProgram(bool value) {
    FUseLoadingProgram = value;
    // A loading program always carries the main archive, so the archive is reset to the standard
    // main archive type with no file name.
    if (value && !InState(csLoading)) {
        SetArchiveFileType(FindStandardSpecifier("TpsMainArchiveFile"));
        SetArchiveFile("");
    }
}

void TCustomInstall::SetDistributeType(TDistributeType value) {
    // While loading, any stored value is taken. At run time every change is refused, and at design
    // time a web or net type needs a net location first.
    if (!InState(csLoading)) {
        if (!InState(csDesigning)) throw IEInstall("DistributeType can only be set at design-time");
        if (value != dtTraditional && !NetLocation())
            throw IEInstallNetLocNil(
                "Must assign a net location via the NetLocation property before you can set the distribute type");
    }
    FDistributeType = value;
}

void TCustomInstall::SetNetLocation(TCustomNetInstallLocation* value) {
    inherited::SetNetLocation(value);
    DefaultNetLocation = value;
    // Without a location only the traditional type can work, so removing the location resets the
    // type.
    if (!value) FDistributeType = dtTraditional;
}

void TCustomInstall::SetPresetupFiles(const TStrings* value) {
    FPresetupFiles.Assign(value);
    // Walks backwards so that deleting a blank line does not shift the lines still to be checked.
    for (int i = FPresetupFiles.Count() - 1; i >= 0; --i)
        if (Trim(FPresetupFiles[i]).empty()) FPresetupFiles.Delete(i);
}

void TCustomInstall::AddPresetupFile(const std::string& fileName, bool skipDuplicate) {
    // Only the file names are compared, without case, so "a\setup.dll" and "b\SETUP.DLL" count as
    // the same file.
    if (skipDuplicate) {
        for (int i = 0; i < FPresetupFiles.Count(); ++i)
            if (SameText(ExtractFileName(FPresetupFiles[i]), ExtractFileName(fileName))) return;
    }
    FPresetupFiles.Add(fileName);
}

void TCustomInstall::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Drops the pointer when the form is freed, so the destructor and StartHook do not touch a
    // freed form.
    if (operation == opRemove && component == FMainForm) FMainForm = nullptr;
}

// ---- the command line -----------------------------------------------------------------------------

const char* const kMoreSwitches =
    ", -q (Quiet), -qr (Quiet, reboot when needed), -w<file> (Record the answers), -a<file> (Take the answers), "
    "-l<file> (Write the install log to the file)";

void TCustomInstall::ParseCommandLine() {
    // The position of a letter is its switch's bit: b is bit 0, f bit 1, and so on up to l as bit
    // 10, so FSwitches needs 11 bits of its 16.
    static const char kLetters[] = "bfderscqwal";  // in switch order
    FSwitches = 0;
    for (auto& v : FSwitchValues) v.clear();
    for (int i = 1; i <= ParamCount(); ++i) {
        const std::string arg = ParamStr(i);
        // The check on arg[1] matters because strchr also finds the string's terminating zero.
        // LowerCase makes "-S" the same as "-s".
        const char* letter = arg.size() >= 2 && arg[0] == '-' && arg[1] != '\0'
                                 ? std::strchr(kLetters, LowerCase(arg.substr(1, 1))[0])
                                 : nullptr;
        // The switches added to the original ones follow their list, which language
        // tables translate as it is.
        if (!letter)
            throw IException(Format(TranslateText("Invalid parameter <%s>. Valid command line parameters are: -b "
                                                  "(Build), -d (Debug), -f (Transfer to floppies), -e (Called by "
                                                  "self-extractor), -r (After reboot)"),
                                    {arg}) +
                             kMoreSwitches);
        const int index = static_cast<int>(letter - kLetters);
        // "-sC:\Build" finds 's' at index 5, sets bit 32 and stores "C:\Build" as its value; a
        // repeated switch keeps the last value.
        FSwitches |= static_cast<uint16_t>(1u << index);
        FSwitchValues[static_cast<size_t>(index)] = arg.substr(2);
    }
}

// ---- start ------------------------------------------------------------------------------------

void TCustomInstall::Loaded() {
    inherited::Loaded();
    const bool designing = InState(csDesigning);
    if (!designing) {
        ParseCommandLine();
        // A debug run starts from the IDE, not from the loading program, so the build folder must
        // be given with -s.
        if (HasSwitch(swDebug) && (!HasSwitch(swSource) || Trim(SwitchValue(swSource)).empty()))
            throw IEInstall(
                "You forgot to pass in the build directory. In Run | Parameters, follow this format: -d \"-sC:\\My "
                "Build\"");
    }
    if (HasSwitch(swSource)) FSourceDir = SwitchValue(swSource);
    else RemoveBackslash(ExtractFilePath(Application->ExeName()), FSourceDir);
    std::string key;
    FindInstallRecord(false, key);
    InstallRecordKey = key;
    // Recovery runs before FRecordFound is set: it removes the record and clears the key, so a
    // record that existed only for the killed run does not count as found.
    const bool recovered = !designing && RecoverInterruptedRun();
    FRecordFound = !InstallRecordKey.empty();
    std::string local;
    // LocalArchive changes only when a local file is found.
    if (FindLocalFile(local)) LocalArchive = local;
    FMainForm = Application->MainForm();
    // Falls back to the owner when that is a form; a data module owner leaves FMainForm null.
    if (!FMainForm) FMainForm = dynamic_cast<TCustomForm*>(Owner());
    if (FMainForm) FMainForm->FreeNotification(this);
    else if (RunAutomatic)
        throw IEInstall(
            "Application.MainForm is undefined and the TInstall is not on a form. Therefore, therefore the TInstall "
            "can't run the installation automatically");
    // itAlways is used only when none of the four listed types is in InstallTypes; otherwise the
    // first of them that is present is chosen.
    SetCurrentInstallType(itAlways);
    for (TInstallType t : {itDefault, itCompact, itFull, itCustom}) {
        if (InSet(InstallTypes(), t)) {
            SetCurrentInstallType(t);
            break;
        }
    }
    if (designing) return;
    // -b and -f do their work here and never reach the start hook or Process.
    if (HasSwitch(swBuild)) return BuildFromBuildInf();
    if (HasSwitch(swFloppies)) return TransferToFloppies();
    if (recovered && HasSwitch(swAfterReboot)) {
        // Started to roll back a run that Windows stopped: there is nothing to resume.
        Application->ExitCode = kExitFailed;
        return Application->Terminate();
    }
    // A plain -r with no journal to roll back continues the run that asked for the reboot.
    if (HasSwitch(swAfterReboot)) return FinishAfterReboot();
    if (!FMainForm) return;
    if (auto* form = dynamic_cast<TForm*>(FMainForm)) {
        FSavedActivate = form->OnActivate;
        // The form's own handler is kept in FSavedActivate, and StartHook calls it first on each
        // start.
        form->OnActivate = TNotifyEvent([this](TObject* sender) { StartHook(sender); }, kStartHookName);
    }
    if (FHideMainForm) {
        // Moves the form off the screen by twice its size rather than hiding it, so it can still
        // be activated and start the run.
        FMainForm->SetLeft(-2 * FMainForm->Width());
        FMainForm->SetTop(-2 * FMainForm->Height());
    }
}

// ---- the start hook ------------------------------------------------------------------------------

void TCustomInstall::StartHook(TObject*) {
    // Set after the saved handler has run, so only the first activation starts a run and later
    // ones return here.
    if (FStarted) return;
    // A copy: the handler may replace the form's handlers.
    TNotifyEvent saved = FSavedActivate;
    saved(Owner());
    FStarted = true;
    if (FMainForm && FAutoMaximizeWindow) {
        FMainForm->SetWindowState(wsMaximized);
        FMainForm->Repaint();
    }
    if (!RunAutomatic) return;
    // With RunAutomatic, the form's own handler is put back before the run starts; the test on
    // csDestroying keeps a closing owner untouched.
    if (FMainForm && !Owner()->InState(csDestroying) && FSavedActivate.Assigned() && FMainForm->Is<TForm>())
        FMainForm->OnActivate = FSavedActivate;
    Process();
}

// ---- the run -----------------------------------------------------------------------------------

void TCustomInstall::Process() {
    // The steps up to StartUndoJournal reset per-run state, so that a second Process call does not
    // carry over the first one's registrations, unfinished count or cleanup.
    RunStartTime = Now();
    SetDeferRegistrations(true);
    DeferredRegistrations().Clear();
    FUnfinishedCount = 0;
    FRunBatch = false;
    FRunning = true;
    if (FUseLoadingProgram && !HasSwitch(swSource))
        throw IEInstall(
            "The path of the loading program was not passed correctly. If you are running your install project in the "
            "IDE, then you need to add two command line parameters. In Run | Parameters | \"Run Parameters\", type in: "
            "-d \"-sBUILDPATH\" where BUILDPATH is the path into which you built the distributables. Example: -d "
            "\"-sC:\\My Build\".");
    std::string key;
    // Called with true, unlike in Loaded, and the key is kept for the journal, the reboot and the
    // final removal.
    FindInstallRecord(true, key);
    InstallRecordKey = key;
    ClearUnfinished();
    // Must come before anything is installed: the journal and its RunOnce guard exist before the
    // first change, so a killed run can be rolled back.
    StartUndoJournal();
    // With -e the main archive lies inside the self-extracting executable. Reading it
    // from there is not built: going on would install nothing and report success.
    // With -e the main archive is the self-extracting executable; its members' positions
    // count from where files.1 starts inside it.
    ForgetVerifiedArchives();
    ForgetServerDigestLists();
    if (HasSwitch(swSelfExtract)) {
        SharedArchiveEngine().SetCompressedFile("");  // a table read at another base is stale
        // The offsets come from the 56-byte trailer at the end of the executable.
        const TSelfExtractInfo info = ReadSelfExtractInfo(GetArchivePath());
        // The executable carries files.1 as the list names it.
        if (info.Files1Start > 0)
            VerifyLocalArchive(GetArchivePath(), "files.1", info.Files1Start, int64_t{info.Files1End} - info.Files1Start + 1);
        else MarkArchiveVerified(GetArchivePath());
        // Archive member positions are then counted from where files.1 starts; with no files.1 the
        // offset is 0.
        SharedArchiveEngine().SetOffset(info.Files1Start);
    }
    ReadArchiveInfo();
    OnAfterInitialized(this);
    for (int32_t code : {ncRunStart986, ncRunStart976, ncRunStart975, ncRunStart982, ncRunStart981, ncRunStart977,
                         ncShowBeforeInstall})
        NotifyHelpers(this, code, nullptr);
    // The inherited Process installs the files and their objects; undoable changes are recorded in
    // the journal started above.
    inherited::Process();
    RetryDeferredRegistrations();
    // A RunOnce entry is needed both for files that could not be finished now and for a plain
    // reboot request.
    if (FUnfinishedCount > 0 || Reboot) RegisterRunOnce();
    if (Reboot) LogLine("Reboot: Windows is to be restarted to finish the installation");
    // Kept before -q and OnBeforeReboot can clear Reboot, so the exit code, journal and
    // termination still follow the need and not the choice.
    const bool rebootNeeded = Reboot;
    if (rebootNeeded) NotifyHelpers(this, ncReboot, nullptr);
    // Nobody is there to choose: the machine restarts only when -qr asked for it.
    if (rebootNeeded && HasSwitch(swQuiet)) Reboot = SameText(SwitchValue(swQuiet), "r");
    if (Reboot && OnBeforeReboot) OnBeforeReboot(this, Reboot);
    if (rebootNeeded) Application->ExitCode = kExitRebootRequired;
    // The journal is kept over the reboot, marked so that the next start does not roll it back.
    if (rebootNeeded) EndUndoJournal(true);
    if (Reboot) {
        // The run after the reboot speaks the language of this one.
        if (TTranslator* translator = ProcessTranslator()) StoreLanguage(translator->TranslateIntoLanguage());
        // Replaces the exit code only when the restart was actually started.
        if (RebootWindows()) Application->ExitCode = kExitRebootStarted;
        LogLine(Application->ExitCode == kExitRebootStarted ? "Windows restart started" : "Windows could not be restarted");
        Application->Terminate();
    }
    // A run that needs a reboot ends here whether or not Windows is restarted, and never reaches
    // EndGood.
    if (rebootNeeded) {
        Application->Terminate();
        return;
    }
    EndGood();
}

void TCustomInstall::RetryDeferredRegistrations() {
    // In the order in which they failed; a failure now ends the run. A copy: a handler
    // may free files while this runs.
    std::vector<TCustomInstallFile*> files = DeferredRegistrations().Items();
    // The IndexOf check skips any file that left the list while an earlier registration's handlers
    // ran.
    for (TCustomInstallFile* file : files)
        if (DeferredRegistrations().IndexOf(file) >= 0) file->RegisterActiveX();
    DeferredRegistrations().Clear();
}

// ---- the end of a run ------------------------------------------------------------------------------

void TCustomInstall::EndGood() {
    // The journal ends first, so a failure in the notification or cleanup below no longer rolls
    // back an install that was complete.
    EndUndoJournal(false);
    Application->ExitCode = kExitInstalled;
    NotifyGoodInstall();
    PrepareCleanup();
    // Removes the record only after the exit code and notifications; RollBackRun and
    // HandleException do the same on a failure or cancel.
    RemoveInstallRecord();
    if (RunAutomatic) ShutDown();
    RunFilesAfterInstall();
    FRunning = false;
}

void TCustomInstall::ShutDown() {
    bool quitOut = true;
    // The handler can set quitOut to false and keep the application running.
    OnBeforeShutdown(this, quitOut);
    if (quitOut) Application->Terminate();
}

void TCustomInstall::NotifyGoodInstall() {
    OnBeforeNotifyGoodInstall(this);
    NotifyHelpers(this, ncBeforeGoodInstall, nullptr);
    NotifyHelpers(this, ncShowGoodInstall, nullptr);
    OnAfterNotifyGoodInstall(this);
}

void TCustomInstall::NotifyBadInstall() {
    OnBeforeNotifyBadInstall(this);
    NotifyHelpers(this, ncBeforeBadInstall, nullptr);
    NotifyHelpers(this, ncShowBadInstall, nullptr);
    OnAfterNotifyBadInstall(this);
}

void TCustomInstall::RunFilesAfterInstall() {
    auto& files = InstallFileList();
    for (int i = 0; i < files.Count(); ++i) {
        TCustomInstallFile* file = files[i];
        if (!file->RunAfterInstall) continue;
        bool defaultAction = true;
        OnBeforeRunFile(this, file, defaultAction);
        // WinExec takes the path as the whole command line, unquoted.
        if (defaultAction) WinExec(file->GetFullDestPath().c_str(), SW_SHOW);
    }
}

void TCustomInstall::PrepareCleanup() {
    // Cleanup needs the loading program, the -c switch, and neither debug nor design mode, since
    // only then does the program run from its own copy.
    if (!FUseLoadingProgram || HasSwitch(swDebug) || !HasSwitch(swCleanup) || InState(csDesigning)) return;
    bool proceed = true;
    OnBeforeCleanup(this, proceed);
    if (!proceed) return;
    const std::string exe = Application->ExeName();
    std::string folder;
    RemoveBackslash(ExtractFilePath(exe), folder);
    // The presetup files are deleted from the program's folder by file name only.
    for (int i = 0; i < FPresetupFiles.Count(); ++i) DeleteFileA((folder + "\\" + ExtractFileName(FPresetupFiles[i])).c_str());
    std::string temp;
    GetTempFile(false, temp);
    const std::string batch = ChangeFileExt(temp, ".bat");
    // Every path quoted: a blank in a folder name must not split it into two paths.
    std::vector<std::string> lines{BatchLine("ERASE", {exe})};
    // Only the loading program's own copy folder is removed whole; a folder of the
    // user's keeps everything but the program.
    if (LiesBelow(LongPath(folder), LongPath(TempFolder()))) lines.push_back(BatchLine("DELTREE /Y", {folder}));
    lines.push_back(BatchLine("ERASE", {ChangeFileExt(batch, ".PIF")}));
    // The batch erases itself last, after the program and its PIF file.
    lines.push_back(BatchLine("ERASE", {batch}));
    WriteBatchFile(batch, lines);
    FCleanupBatch = batch;
    // The batch is not started here; the destructor starts it once the program is about to end.
    FRunBatch = true;
}

// ---- exceptions -----------------------------------------------------------------------------------

void TCustomInstall::HandleException(TObject*, const Exception& e) {
    LogLine("Error: %s", {e.Message()});
    // An error outside a run, or a second one while this handler runs, is only shown.
    if (!FRunning) {
        Application->ShowException(e);
        return;
    }
    // Cleared first, so an exception raised by the rollback or the bad-install handlers does not
    // start a second rollback.
    FRunning = false;
    const bool userAbort = dynamic_cast<const EAIUserAbort*>(&e) != nullptr;
    // A user abort reports a cancel; every other exception reports a failure.
    Application->ExitCode = userAbort ? kExitUserCancel : kExitFailed;
    try {
        RollBackRun();
    } catch (const std::exception&) {
        // What was not undone stays in the journal for the next start.
    }
    try {
        NotifyBadInstall();
        // A cancel tidies up like a good end; any other failure shows the error and shuts down
        // even without RunAutomatic.
        if (userAbort) {
            PrepareCleanup();
            RemoveInstallRecord();
            if (RunAutomatic) ShutDown();
        } else {
            Application->ShowException(e);
            ShutDown();
        }
    } catch (const std::exception&) {
        // Any failure while reporting is swallowed; with RunAutomatic the application still ends.
        if (RunAutomatic) Application->Terminate();
    }
}

bool TCustomInstall::QueryUserAbort() {
    // Quits unless the OnUserAbort handler sets quitOut to false.
    bool quitOut = true;
    OnUserAbort(this, quitOut);
    return quitOut;
}

// ---- archive information ---------------------------------------------------------------------------

void TCustomInstall::ReadArchiveInfo() {
    // InfoRead is set only after a full success, so a failed read is tried again on the next call.
    if (InfoRead) return;
    OnBeforeReadArchiveInfo(this);
    NotifyHelpers(this, ncBeforeReadArchiveInfo, nullptr);
    const TCursor saved = FMainForm ? FMainForm->Cursor() : crDefault;
    if (FMainForm) FMainForm->SetCursor(crHourGlass);
    // Restores the cursor and clears the status both on success and before an exception is passed
    // on.
    auto restore = [&] {
        if (FMainForm) FMainForm->SetCursor(saved);
        ClearStatusMessage();
    };
    try {
        ShowStatusMessage("Reading file information...");
        inherited::ReadArchiveInfo();
        // The net file list only updates components that already exist, so it comes after the
        // inherited read has made them.
        if (FDistributeType != dtTraditional) ReadNetFileList();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    InfoRead = true;
    OnAfterReadArchiveInfo(this);
    NotifyHelpers(this, ncAfterReadArchiveInfo, nullptr);
}

void TCustomInstall::ReadNetFileList() {
    // A stored distribution type needs no location; reading it without one would fail anyway.
    if (!NetLocation())
        throw IEInstallNetLocNil(
            "Must assign a net location via the NetLocation property before you can set the distribute type");
    std::string temp;
    GetTempFile(false, temp);
    struct TRemoveTemp {
        const std::string& Path;
        // Declared before the stream, so the stream is closed first and the file is deleted on
        // every exit, including a throw.
        ~TRemoveTemp() { DeleteFileA(Path.c_str()); }
    } removeTemp{temp};
    const TDateTime started = Now();
    NetLocation()->Download("filelist.lst", temp);
    LogDownload(*NetLocation(), "filelist.lst", temp, started);
    TFileStream list(temp, fmOpenRead | fmShareDenyWrite);
    auto readFully = [&](void* buffer, int64_t count) {
        // A short read of the header or of any record ends the run with an error naming the
        // temporary copy.
        if (list.Read(buffer, count) != count) throw IEInstall("Cannot read the remote list of files: %s", {temp});
    };
    auto le32 = [](const unsigned char* p) {
        return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    };
    unsigned char record[72];
    readFully(record, 4);
    // The file starts with a 4-byte little-endian record count; a count of zero or less reads no
    // records.
    const int32_t count = le32(record);
    // Each record names a file component: by name, the first of that name, as SameText finds it.
    std::unordered_map<std::string, TCustomInstallFile*> byName;
    // emplace does not replace an existing key, so with duplicate names the first component in the
    // list keeps the entry.
    for (TCustomInstallFile* file : InstallFileList()) byName.emplace(AnsiUpperCase(file->Name()), file);
    for (int32_t n = 0; n < count; ++n) {
        // Each record is 72 bytes: size at 0, an 8-byte date at 4, a name of up to 40 bytes at 12
        // and a version of up to 20 bytes at 52.
        readFully(record, sizeof record);
        auto text = [&](size_t at, size_t max) {
            const char* p = reinterpret_cast<const char*>(record + at);
            // strnlen stops at the field's end, so a field that fills its bytes with no zero still
            // gives a bounded string.
            return std::string(p, strnlen(p, max));
        };
        const std::string name = text(12, 40);
        auto found = byName.find(AnsiUpperCase(name));
        // A name with no matching component is skipped, and that component keeps the values read
        // earlier.
        if (found == byName.end()) continue;
        TCustomInstallFile* file = found->second;
        file->FileSize = le32(record);
        uint64_t bits = 0;
        for (int b = 7; b >= 0; --b) bits = bits << 8 | record[4 + b];
        // The date's eight bytes are assembled little-endian and copied bit for bit into FileDate.
        std::memcpy(&file->FileDate, &bits, sizeof bits);
        file->FileVersion = text(52, 20);
    }
}

// ---- reboot --------------------------------------------------------------------------------------

bool TCustomInstall::RebootWindows() {
    bool started = false;
    switch (GetWindowsClass()) {
    case 1: started = ExitWindowsEx(EWX_REBOOT, 0); break;
    // Class 2 needs the shutdown privilege first; any other class never tries a restart and goes
    // straight to the failure report.
    case 2: started = EnableShutdownPrivilege() && ExitWindowsEx(EWX_REBOOT, 0); break;
    default: break;
    }
    if (started) return true;
    // An OnFailedReboot handler replaces the message box.
    if (OnFailedReboot) OnFailedReboot(this);
    else Application->MessageBox(TranslateText("Could not reboot windows. Please manually reboot windows."),
                                 Application->Title, MB_OK);
    return false;
}

// ---- TInstall -------------------------------------------------------------------------------------

KV_REGISTER_CLASS(TInstall, TCustomInstall) {
    b.Boolean("AllowChangeDir", &TInstall::AllowChangeDir, &TInstall::AllowChangeDir, true);
    b.Boolean("AutoMaximizeWindow", &TInstall::AutoMaximizeWindow, &TInstall::SetAutoMaximizeWindow, true);
    b.Object<TBuildInfo>("BuildInfo", &TInstall::BuildInfo);
    b.Object<TStrings>("Description", &TInstall::Description);
    b.String("DestDir", &TInstall::DestDir, &TInstall::SetDestDir, "\\MyApplication");
    b.Reference<TCustomPathSpecifier>("DestDirType", &TInstall::DestDirType, &TInstall::SetDestDirType)
        .StoredIf([](const TInstall& i) { return i.DestDirType() != FindStandardSpecifier("TpsProgramFiles"); });
    b.Object<TPicture>("DialogThemeBitmap", &TInstall::DialogThemeBitmap)
        .StoredIf(&TInstall::DialogThemeBitmapStored);
    b.Enum<TDistributeType>("DistributeType", DistributeTypeInfo, &TInstall::DistributeType,
                            &TInstall::SetDistributeType, dtTraditional);
    b.String("GroupName", [](const TInstall& i) { return i.GroupName; },
             [](TInstall& i, const std::string& v) { i.GroupName = v; }, "Main");
    b.Boolean("HideMainForm", &TInstall::HideMainForm, &TInstall::SetHideMainForm, false);
    b.Object<TInstallInformation>("Information", &TInstall::Information);
    b.Set("InstallTypes", InstallTypeInfo, &TInstall::InstallTypes,
          [](TInstall& i, uint32_t v) { i.SetInstallTypes(static_cast<TInstallTypeSet>(v)); },
          InstallTypeBit(itAlways));
    b.Reference<TCustomNetInstallLocation>("NetLocation", &TInstall::NetLocation, &TInstall::SetNetLocation);
    b.Object<TStrings>("PresetupFiles", &TInstall::PresetupFiles);
    b.Boolean("Reboot", &TInstall::Reboot, &TInstall::Reboot, false);
    // Rollback is on unless turned off; StartUndoJournal also needs an install record key before
    // it starts a journal.
    b.Boolean("RollbackOnFailure", &TInstall::RollbackOnFailure, &TInstall::RollbackOnFailure, true);
    b.Boolean("RunAutomatic", &TInstall::RunAutomatic, &TInstall::RunAutomatic, true);
    b.Boolean("UseLoadingProgram", &TInstall::UseLoadingProgram, &TInstall::SetUseLoadingProgram, std::nullopt);
    b.Event("OnAfterInitialized", &TInstall::OnAfterInitialized);
    b.Event("OnAfterInstallObjects", &TInstall::OnAfterInstallObjects);
    b.Event("OnAfterNotifyBadInstall", &TInstall::OnAfterNotifyBadInstall);
    b.Event("OnAfterNotifyGoodInstall", &TInstall::OnAfterNotifyGoodInstall);
    b.Event("OnAfterProcess", &TInstall::OnAfterProcess);
    b.Event("OnAfterReadArchiveInfo", &TInstall::OnAfterReadArchiveInfo);
    b.Event("OnBeforeCleanup", &TInstall::OnBeforeCleanup);
    b.Event("OnBeforeInstallObjects", &TInstall::OnBeforeInstallObjects);
    b.Event("OnBeforeNotifyBadInstall", &TInstall::OnBeforeNotifyBadInstall);
    b.Event("OnBeforeNotifyGoodInstall", &TInstall::OnBeforeNotifyGoodInstall);
    b.Event("OnBeforeProcess", &TInstall::OnBeforeProcess);
    b.Event("OnBeforeReadArchiveInfo", &TInstall::OnBeforeReadArchiveInfo);
    b.Event("OnBeforeReboot", &TInstall::OnBeforeReboot);
    b.Event("OnBeforeRunFile", &TInstall::OnBeforeRunFile);
    b.Event("OnBeforeShutdown", &TInstall::OnBeforeShutdown);
    b.Event("OnFailedReboot", &TInstall::OnFailedReboot);
    b.Event("OnNewDisk", &TInstall::OnNewDisk);
    b.Event("OnReplacing", &TInstall::OnReplacing);
    b.Event("OnStatus", &TInstall::OnStatus);
    b.Event("OnUserAbort", &TInstall::OnUserAbort);
}

}  // namespace kv
