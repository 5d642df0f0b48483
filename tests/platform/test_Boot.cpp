/*
 * Checks what BootMachine does when the machine starts, through the journal lines tagged "boot: "
 * and the files and registry values left afterwards. On NT, a start carries out the renames and
 * deletes queued by MoveFileExA with MOVEFILE_DELAY_UNTIL_REBOOT, then the RunOnce commands. On
 * Windows 95, it carries out the [Rename] section of WININIT.INI. A start also clears the in-use
 * list and stops other programs' handles from counting. A setting in machine.ini makes delayed
 * moves be refused when they are asked for.
 */
#include <gtest/gtest.h>

#include "platform/Boot.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Registry.h"
#include "tests/platform/HeldChild.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::TempMachine;
using kv::test::THeldChild;

namespace {

// Keeps the text after "] boot: " in each journal line that has it; 8 is that marker's length, so
// "...] boot: Windows starts" gives "Windows starts".
std::vector<std::string> BootLines() {
    std::vector<std::string> out;
    for (const auto& line : Machine().JournalLines()) {
        size_t at = line.find("] boot: ");
        if (at != std::string::npos) out.push_back(line.substr(at + 8));
    }
    return out;
}

// Writes one RunOnce value under root, creating the key if needed. Any type other than REG_SZ
// writes the number 1, so that value holds no command. A failed ASSERT here returns only from this
// helper, not from the test.
void SetRunOnce(HKEY root, const std::string& name, const std::string& command, DWORD type = REG_SZ) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true));
    if (type == REG_SZ) reg.WriteString(name, command);
    else reg.WriteInteger(name, 1);
}

}  // namespace

TEST(Boot, NTStartDoesPendingRenamesThenRunOnce) {
    TempMachine m("NT4");
    m.Write("drive_c/Program Files/App/tool.dll", "old");
    m.Write("drive_c/Program Files/App/tool.1", "new");
    m.Write("drive_c/TEMP/gone.tmp", "x");
    m.Write("drive_c/TEMP/cross.txt", "x");
    m.Write("drive_c/w/log", "");
    AddInUse("C:\\Program Files\\App\\tool.dll");
    // While the target is in use, a plain replacing move fails; that is why the delayed move is
    // needed.
    ASSERT_FALSE(MoveFileExA("C:\\Program Files\\App\\tool.1", "C:\\Program Files\\App\\tool.dll",
                             MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("C:\\Program Files\\App\\tool.1", "C:\\Program Files\\App\\tool.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // A null target queues a delete.
    ASSERT_TRUE(MoveFileExA("C:\\TEMP\\gone.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // A move to another drive is still queued, and the start then reports it as failed.
    ASSERT_TRUE(MoveFileExA("C:\\TEMP\\cross.txt", "A:\\cross.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    // RunOnce: machine before user, each in name order; a value that is no command is dropped.
    for (const char* n : {"b", "A", "c"}) m.Write(std::string("drive_c/w/") + n + ".bat", "REM\r\n");
    SetRunOnce(HKEY_LOCAL_MACHINE, "b", "C:\\w\\b.bat");
    SetRunOnce(HKEY_LOCAL_MACHINE, "A", "C:\\w\\A.bat");
    SetRunOnce(HKEY_LOCAL_MACHINE, "number", "", REG_DWORD);
    // Its name would sort first, yet it runs after every machine value because the user's key is
    // done second.
    SetRunOnce(HKEY_CURRENT_USER, "0first", "C:\\w\\c.bat");
    SetRunOnce(HKEY_LOCAL_MACHINE, "missing", "C:\\w\\missing.exe");

    BootMachine();
    EXPECT_EQ(m.Read("drive_c/Program Files/App/tool.dll"), "new");
    EXPECT_FALSE(m.Exists("drive_c/Program Files/App/tool.1"));
    EXPECT_FALSE(m.Exists("drive_c/TEMP/gone.tmp"));
    EXPECT_TRUE(m.Exists("drive_c/TEMP/cross.txt"));  // Windows renames only within a drive
    // After a start, nothing is held in use and no rename is pending.
    EXPECT_TRUE(InUseList().empty());
    EXPECT_TRUE(PendingRenames().empty());
    const std::vector<std::string> want = {
        "Windows starts",
        "pending rename C:\\Program Files\\App\\tool.1 -> C:\\Program Files\\App\\tool.dll: done",
        "pending delete C:\\TEMP\\gone.tmp: done",
        "pending rename C:\\TEMP\\cross.txt -> A:\\cross.txt: The system cannot move the file to a different disk drive.",
        "RunOnce HKEY_LOCAL_MACHINE A: C:\\w\\A.bat",
        "RunOnce HKEY_LOCAL_MACHINE b: C:\\w\\b.bat",
        "RunOnce HKEY_LOCAL_MACHINE missing: C:\\w\\missing.exe",
        "RunOnce HKEY_LOCAL_MACHINE missing: The system cannot find the file specified.",
        "RunOnce HKEY_LOCAL_MACHINE number: no command",
        "RunOnce HKEY_CURRENT_USER 0first: C:\\w\\c.bat",
        "Windows is up",
    };
    EXPECT_EQ(BootLines(), want);
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false));
    // Every RunOnce value is removed, including the one that failed and the one with no command.
    EXPECT_TRUE(reg.GetValueNames().empty());

    // A second start finds nothing to do.
    BootMachine();
    // The journal keeps the first start's lines, so only the lines after them are compared; the
    // cast gives the iterator offset a signed type.
    auto again = BootLines();
    EXPECT_EQ(std::vector<std::string>(again.begin() + static_cast<long>(want.size()), again.end()),
              (std::vector<std::string>{"Windows starts", "Windows is up"}));
}

// The entries use short paths and put the target before the source, and NUL as the target means
// delete. The read-only file is deleted as well, and WININIT.INI is kept as WININIT.BAK once
// processed.
TEST(Boot, Windows95StartDoesWininitRenames) {
    TempMachine m("Win95");
    m.Write("drive_c/Program Files/App/tool.dll", "old");
    m.Write("drive_c/Program Files/App/tool.1", "new");
    m.Write("drive_c/WINDOWS/TEMP/old.tmp", "x");
    SetFileAttributesA("C:\\WINDOWS\\TEMP\\old.tmp", FILE_ATTRIBUTE_READONLY);
    AddInUse("C:\\Program Files\\App\\tool.dll");
    TIniFile ini("WININIT.INI");
    // The short name is checked first because the entries must be written with it.
    std::string s = ShortPathName("C:\\Program Files\\App\\tool.dll");
    ASSERT_EQ(s, "C:\\PROGRA~1\\App\\tool.dll");
    ini.WriteString("Rename", s, "C:\\PROGRA~1\\App\\tool.1");
    ini.WriteString("Rename", "NUL", "C:\\WINDOWS\\TEMP\\old.tmp");
    BootMachine();
    EXPECT_EQ(m.Read("drive_c/Program Files/App/tool.dll"), "new");
    EXPECT_FALSE(m.Exists("drive_c/Program Files/App/tool.1"));
    EXPECT_FALSE(m.Exists("drive_c/WINDOWS/TEMP/old.tmp"));
    EXPECT_FALSE(m.Exists("drive_c/WINDOWS/WININIT.INI"));
    EXPECT_TRUE(m.Exists("drive_c/WINDOWS/WININIT.BAK"));
    EXPECT_EQ(BootLines(), (std::vector<std::string>{
                               "Windows starts",
                               "WININIT.INI C:\\PROGRA~1\\App\\tool.dll=C:\\PROGRA~1\\App\\tool.1: done",
                               "WININIT.INI NUL=C:\\WINDOWS\\TEMP\\old.tmp: done",
                               "Windows is up",
                           }));
}

// Whatever ran before a start holds no file afterwards, even a program still running.
TEST(Boot, StartForgetsOpenFiles) {
    TempMachine m("NT4");
    m.Write("drive_c/held.txt", "x");
    // The child opens the file sharing nothing and keeps the handle while it waits; 'y' reports
    // the open worked.
    THeldChild child([] {
        HANDLE h = CreateFileA("C:\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return h == INVALID_HANDLE_VALUE ? 'n' : 'y';
    });
    ASSERT_EQ(child.Report(), 'y');
    EXPECT_FALSE(DeleteFileA("C:\\held.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The child is still running, yet after the start its handle no longer blocks the delete.
    BootMachine();
    EXPECT_TRUE(DeleteFileA("C:\\held.txt"));
}

// Adding RefuseDelayedMoves=1 under [Boot] takes effect at once. A delayed move then fails with
// access denied and queues nothing.
TEST(Boot, MachineIniCanRefuseMovesAtTheNextStart) {
    TempMachine m("NT4");
    m.Write("drive_c/App/tool.1", "new");
    ASSERT_FALSE(DelayedMovesRefused());
    m.Write("machine.ini", m.Read("machine.ini") + "\r\n[Boot]\r\nRefuseDelayedMoves=1\r\n");
    ASSERT_TRUE(DelayedMovesRefused());
    EXPECT_FALSE(MoveFileExA("C:\\App\\tool.1", "C:\\App\\tool.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(PendingRenames().empty());
}
