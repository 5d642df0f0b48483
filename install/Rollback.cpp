// Rollback of a run: the undo journal started before the run's first change, ended by a
// good end, kept over a reboot, played backwards by a failure, a cancel, or the next
// start after a run that was killed.
//
// The journal lies at "\KELVANE.RBK\<record>\UNDO.LOG" on the drive of the Windows
// folder; the install record names it ("RollbackJournal"), since the record is what the
// next start of the same setup program finds, wherever that copy of the program lies.
// A RunOnce command (its name in "RollbackRunOnce") starts the program with -r at the
// next Windows start, so that a run killed with the machine is rolled back as well.
#include "install/TInstall.h"
#include "platform/Machine.h"
#include "platform/System.h"
#include "routines/InstallLog.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

const char* const kJournalValue = "RollbackJournal";
const char* const kGuardValue = "RollbackRunOnce";
const char* const kGuardName = "KelvaneRollback";
const char* const kRunOnceKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::string RecordValue(const std::string& recordKey, const char* name) {
    std::string value;
    if (!recordKey.empty()) ReadRegString(hkLocalMachine, recordKey, name, value, "");
    return value;
}

// The RunOnce command that guards the run, and the record's values that name the journal.
void ForgetGuard(const std::string& recordKey) {
    if (recordKey.empty()) return;
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    const std::string guard = RecordValue(recordKey, kGuardValue);
    if (!guard.empty() && reg.OpenKey(kRunOnceKey, false)) {
        reg.DeleteValue(guard);
        RegFlushKey(reg.CurrentKey());
        reg.CloseKey();
    }
    if (reg.OpenKey(recordKey, false)) {
        reg.DeleteValue(kGuardValue);
        reg.DeleteValue(kJournalValue);
        RegFlushKey(reg.CurrentKey());
    }
}

// What a rollback did, for whoever looks at the machine afterwards.
void ReportRollback(const std::string& journal, int32_t undone, const std::vector<std::string>& kept) {
    Machine().Journal("rollback of " + journal + ": " + IntToStr(undone) + " changes undone");
    LogLine("Rollback: %d changes of the run undone (%s)", {undone, journal});
    for (const std::string& k : kept) {
        Machine().Journal("rollback kept " + k);
        LogLine("Rollback kept %s", {k});
    }
}

}  // namespace

void TCustomInstall::StartUndoJournal() {
    if (!RollbackOnFailure || InstallRecordKey.empty()) return;
    // A journal that a run waiting for a reboot kept is over: this run starts afresh.
    const std::string old = RecordValue(InstallRecordKey, kJournalValue);
    if (!old.empty()) TUndoJournal::DiscardFile(old);
    char windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    const std::string drive = n >= 2 && windows[1] == ':' ? std::string(windows, 2) : std::string("C:");
    const std::string run = ExtractFileName(InstallRecordKey);
    const std::string path = drive + "\\KELVANE.RBK\\" + run + "\\UNDO.LOG";
    FUndoJournal = std::make_unique<TUndoJournal>(path, run);
    // Named before anything is recorded: a run killed from here on is found.
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    std::string guard = kGuardName;
    if (reg.OpenKey(kRunOnceKey, true))
        for (int32_t i = 1; reg.ValueExists(guard); ++i) guard = kGuardName + IntToStr(i);
    reg.CloseKey();
    if (!reg.OpenKey(InstallRecordKey, false)) throw EUndoJournal("Cannot name the rollback journal in " + InstallRecordKey);
    reg.WriteString(kJournalValue, path);
    reg.WriteString(kGuardValue, guard);
    RegFlushKey(reg.CurrentKey());
    reg.CloseKey();
    if (!RegisterRunOnceValue(guard, ResumeCommand(), false))
        throw EUndoJournal("Cannot register the rollback of an interrupted install in the RunOnce key");
    FUndoJournal->Activate();
}

void TCustomInstall::EndUndoJournal(bool rebootPending) {
    if (!FUndoJournal) {
        // The run after a reboot ends what its run kept.
        if (rebootPending) return;
        const std::string path = RecordValue(InstallRecordKey, kJournalValue);
        if (!path.empty()) TUndoJournal::DiscardFile(path);
        ForgetGuard(InstallRecordKey);
        return;
    }
    if (rebootPending) {
        // Recorded before the guard goes: the resumed run, not a rollback, ends it now.
        FUndoJournal->MarkRebootPending();
        FUndoJournal->Deactivate();
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        const std::string guard = RecordValue(InstallRecordKey, kGuardValue);
        if (!guard.empty() && reg.OpenKey(kRunOnceKey, false)) {
            reg.DeleteValue(guard);
            RegFlushKey(reg.CurrentKey());
        }
        FUndoJournal.reset();
        return;
    }
    Machine().Journal("rollback journal closed after " + IntToStr(FUndoJournal->Count()) +
                      " changes: the install ended good, its backups are deleted");
    FUndoJournal->Discard();
    FUndoJournal.reset();
    ForgetGuard(InstallRecordKey);
}

bool TCustomInstall::RollBackRun() {
    if (!FUndoJournal) return false;
    std::vector<std::string> kept;
    const std::string path = FUndoJournal->Path();
    const int32_t undone = FUndoJournal->RollBack(kept);
    FUndoJournal.reset();
    ForgetGuard(InstallRecordKey);
    // The record goes too when this run made it; one that was there before stays.
    if (!FRecordFound) RemoveInstallRecord();
    ReportRollback(path, undone, kept);
    return true;
}

bool TCustomInstall::RecoverInterruptedRun() {
    const std::string path = RecordValue(InstallRecordKey, kJournalValue);
    if (path.empty() || TUndoJournal::IsRebootPending(path)) return false;
    std::vector<std::string> kept;
    const int32_t undone = TUndoJournal::RollBackFile(path, kept);
    ForgetGuard(InstallRecordKey);
    RemoveInstallRecord();
    InstallRecordKey.clear();
    ReportRollback(path, undone, kept);
    return true;
}

}  // namespace kv
