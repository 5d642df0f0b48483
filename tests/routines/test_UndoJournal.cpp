// The undo journal: each kind of change recorded, then rolled back or kept.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "routines/TUndoJournal.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// The journal path in drive C's own notation. Tests expect the KELVANE.RBK folder to be gone once
// the journal is rolled back or discarded.
const char* const kJournal = "C:\\KELVANE.RBK\\Run1\\UNDO.LOG";

// Fixture over the test machine M. C and Has read and test files under its drive_c folder. The
// static helpers act through the Win32 file API and TRegistry, as a run does.
class UndoJournal : public kv::test::MachineTest {
protected:
    // Host path of a path on drive C.
    std::string C(const std::string& rel) { return M.Read("drive_c/" + rel); }
    bool Has(const std::string& rel) { return M.Exists("drive_c/" + rel); }

    // Writes a file as a run does: recorded before and after.
    static void RunWrites(const std::string& path, const std::string& content) {
        // The order matters. The record is made before the file is opened for writing. The
        // after-call follows CloseHandle, so it sees the finished content, and
        // KeepsAFileChangedSinceTheRunWroteIt shows that a rollback compares against that state.
        UndoBeforeWrite(path);
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(f);
        UndoAfterWrite(path);
    }
    static std::string ReadValue(HKEY root, const std::string& key, const std::string& name) {
        TRegistry reg;
        reg.SetRootKey(root);
        // A missing key or missing value reads as "(none)", a text no test writes, so "absent" and
        // "empty" stay distinct.
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "(none)";
        return reg.ReadString(name);
    }
    static void WriteValue(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
        TRegistry reg;
        reg.SetRootKey(root);
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString(name, value);
    }
};

// The folders are recorded before ForceDirectories makes them, and old.txt passes through
// RemoveForReplace before it is rewritten. The rollback must bring back both old contents and
// remove the whole Sub tree and the journal folder.
TEST_F(UndoJournal, RollsBackFilesAndFoldersTheRunMade) {
    M.Write("drive_c/App/old.txt", "the old release");
    M.Write("drive_c/App/kept.txt", "in place");
    {
        TUndoJournal journal(kJournal, "Run1");
        journal.Activate();
        UndoBeforeFolders("C:\\App\\Sub\\Deeper");
        ForceDirectories("C:\\App\\Sub\\Deeper");
        RunWrites("C:\\App\\Sub\\Deeper\\new.txt", "new");
        ASSERT_TRUE(RemoveForReplace("C:\\App\\old.txt"));
        EXPECT_FALSE(Has("App/old.txt"));
        RunWrites("C:\\App\\old.txt", "the new release");
        RunWrites("C:\\App\\kept.txt", "changed in place");
        std::vector<std::string> kept;
        // The count is positive because changes were undone. kept stays empty because no file was
        // touched after the run wrote it.
        EXPECT_GT(journal.RollBack(kept), 0);
        EXPECT_TRUE(kept.empty());
    }
    EXPECT_EQ(C("App/old.txt"), "the old release");
    EXPECT_EQ(C("App/kept.txt"), "in place");
    EXPECT_FALSE(Has("App/Sub"));
    EXPECT_FALSE(Has("KELVANE.RBK"));
}

TEST_F(UndoJournal, KeepsAFileChangedSinceTheRunWroteIt) {
    {
        TUndoJournal journal(kJournal, "Run1");
        journal.Activate();
        UndoBeforeFolders("C:\\App");
        ForceDirectories("C:\\App");
        RunWrites("C:\\App\\notes.txt", "from the install");
        // The file is rewritten after the run's write was recorded. The rollback therefore leaves
        // the newer content in place and names the file in kept.
        M.Write("drive_c/App/notes.txt", "the user's own notes, longer");
        std::vector<std::string> kept;
        journal.RollBack(kept);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_NE(kept[0].find("C:\\App\\notes.txt"), std::string::npos) << kept[0];
    }
    EXPECT_EQ(C("App/notes.txt"), "the user's own notes, longer");
}

// A file the run found absent and then could not make (another program made it first)
// is that program's: a rollback leaves it. The word cancels only the entry it follows,
// so the same name made by the run later still goes.
TEST_F(UndoJournal, AFileNotMadeAfterAllIsLeftByTheRollback) {
    // Example traces. In "F, w, f" the f cancels the F just before it, so the written file stays.
    // In "F, w, F, f" the f cancels only the second F, so the first F and its write still stand
    // and the file goes.
    const struct {
        const char* what;
        std::vector<std::string> steps;  // F: recorded absent, f: not made, w: written (another's or the run's)
        bool stays;
    } cases[] = {
        {"made by the run", {"F", "w"}, false},
        {"made by another program first", {"F", "w", "f"}, true},
        {"not made, then made by the run", {"F", "f", "F", "w"}, false},
        {"made by the run, then a later try fails", {"F", "w", "F", "f"}, false},
    };
    for (const auto& c : cases) {
        {
            TUndoJournal journal(kJournal, "Run1");
            journal.Activate();
            UndoBeforeFolders("C:\\App");
            ForceDirectories("C:\\App");
            // keep.txt is written under the active journal without any record, so every rollback
            // must leave it alone.
            M.Write("drive_c/App/keep.txt", "the user's");
            for (const std::string& step : c.steps) {
                if (step == "F") {
                    ASSERT_TRUE(UndoBeforeWrite("C:\\App\\new.txt", false));
                }
                if (step == "f") UndoFileNotMade("C:\\App\\new.txt");
                if (step == "w") M.Write("drive_c/App/new.txt", "written");
            }
            std::vector<std::string> kept;
            journal.RollBack(kept);
            EXPECT_TRUE(kept.empty()) << c.what;
        }
        EXPECT_EQ(Has("App/new.txt"), c.stays) << c.what;
        EXPECT_EQ(C("App/keep.txt"), "the user's") << c.what;
        // Empties App between cases, so each case starts with no new.txt.
        std::filesystem::remove_all(M.Host("drive_c/App"));
    }
    // Without an active journal nothing is recorded, and the caller is told.
    EXPECT_FALSE(UndoBeforeWrite("C:\\App\\new.txt", false));
}

// The export snapshots the whole HKCU Software tree. After the rollback it must match exactly,
// which covers the changed, added and deleted values and the new nested keys.
TEST_F(UndoJournal, RollsBackRegistryChangesButNotTheInstallRecord) {
    WriteValue(HKEY_CURRENT_USER, "\\Software\\Vendor", "Old", "before");
    WriteValue(HKEY_CURRENT_USER, "\\Software\\Vendor", "Gone", "deleted by the run");
    const std::string before = RegExport("HKEY_CURRENT_USER\\Software");
    {
        TUndoJournal journal(kJournal, "Run1");
        journal.Activate();
        WriteValue(HKEY_CURRENT_USER, "\\Software\\Vendor", "Old", "after");
        WriteValue(HKEY_CURRENT_USER, "\\Software\\Vendor", "New", "added");
        WriteValue(HKEY_CURRENT_USER, "\\Software\\Vendor\\Product\\Deep", "X", "1");
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Vendor", false));
        ASSERT_TRUE(reg.DeleteValue("Gone"));
        reg.CloseKey();
        // This value is written while the journal is active, yet it is expected to survive the
        // rollback.
        WriteValue(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Kelvane\\Install\\Install0", "Path", "C:\\SETUP.EXE");
        std::vector<std::string> kept;
        journal.RollBack(kept);
    }
    EXPECT_EQ(RegExport("HKEY_CURRENT_USER\\Software"), before);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Kelvane\\Install\\Install0", "Path"), "C:\\SETUP.EXE");
}

TEST_F(UndoJournal, AJournalLeftByAKilledRunIsRolledBackFromItsFileAlone) {
    M.Write("drive_c/App/old.txt", "the old release");
    {
        TUndoJournal journal(kJournal, "Run1");
        journal.Activate();
        ASSERT_TRUE(RemoveForReplace("C:\\App\\old.txt"));
        RunWrites("C:\\App\\old.txt", "the new release");
        WriteValue(HKEY_CURRENT_USER, "\\Software\\Killed", "V", "1");
        // The object ends without rolling back, so only UNDO.LOG is left for the static calls that
        // follow.
        journal.Deactivate();  // the process ends without a word
    }
    // A line cut off by the kill describes a change that was never begun.
    std::ofstream(M.Host("drive_c/KELVANE.RBK/Run1/UNDO.LOG"), std::ios::app) << "F\tC:\\App\\half";
    // No reboot mark was written, so IsRebootPending reports false and the file is rolled back.
    EXPECT_FALSE(TUndoJournal::IsRebootPending(kJournal));
    std::vector<std::string> kept;
    // RollBackFile rebuilds everything from the file. The truncated last line, without its line
    // end, is skipped, and the other changes are undone.
    EXPECT_GT(TUndoJournal::RollBackFile(kJournal, kept), 0);
    EXPECT_EQ(C("App/old.txt"), "the old release");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, "\\Software\\Killed", "V"), "(none)");
    EXPECT_FALSE(Has("KELVANE.RBK"));
}

TEST_F(UndoJournal, AGoodEndDeletesTheBackupsAndKeepsTheChanges) {
    M.Write("drive_c/App/old.txt", "the old release");
    {
        TUndoJournal journal(kJournal, "Run1");
        journal.Activate();
        ASSERT_TRUE(RemoveForReplace("C:\\App\\old.txt"));
        RunWrites("C:\\App\\old.txt", "the new release");
        // Leaves a mark in the journal file that the static IsRebootPending reads after the object
        // is gone.
        journal.MarkRebootPending();
        journal.Deactivate();
    }
    EXPECT_TRUE(TUndoJournal::IsRebootPending(kJournal));
    // Discarding keeps the run's content and deletes the journal folder together with its backups.
    TUndoJournal::DiscardFile(kJournal);
    EXPECT_EQ(C("App/old.txt"), "the new release");
    EXPECT_FALSE(Has("KELVANE.RBK"));
}

TEST_F(UndoJournal, WritesBackAHostFileOfTheMachine) {
    M.Write("groups.txt", "Main\r\n");
    {
        TUndoJournal journal(kJournal, "Run1");
        journal.Activate();
        // Files outside drive C use their own record call. A file that was absent when recorded is
        // deleted by the rollback.
        UndoBeforeHostFile(M.Host("groups.txt"));
        M.Write("groups.txt", "Main\r\nKelvane Sample\r\n");
        UndoBeforeHostFile(M.Host("groups.txt"));  // the first copy counts
        M.Write("groups.txt", "changed again");
        UndoBeforeHostFile(M.Host("new.txt"));
        M.Write("new.txt", "made by the run");
        std::vector<std::string> kept;
        journal.RollBack(kept);
    }
    EXPECT_EQ(M.Read("groups.txt"), "Main\r\n");
    EXPECT_FALSE(M.Exists("new.txt"));
}

// With no active journal, RemoveForReplace simply deletes the file and creates no journal folder.
TEST_F(UndoJournal, WithoutAJournalAReplacedFileIsDeleted) {
    M.Write("drive_c/App/old.txt", "the old release");
    ASSERT_EQ(TUndoJournal::Active(), nullptr);
    EXPECT_TRUE(RemoveForReplace("C:\\App\\old.txt"));
    EXPECT_FALSE(Has("App/old.txt"));
    EXPECT_FALSE(Has("KELVANE.RBK"));
}

}  // namespace
