/*
 * Checks the machine's Windows file calls and the class library's file helpers against files that
 * the MachineTest fixture lays out in drive folders on the host. Covered are openings and share
 * modes, in-use files, deletes, copies and moves, attributes, stamps, free space, searches and
 * temporary names. Names match without regard to case and through short aliases, while the host
 * keeps each name as it was written. Several tests fork children, through THeldChild or directly,
 * to show that open handles count across the machine's programs and stop counting once a program
 * ends or closes them. Each failure is read through GetLastError right after the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Sqlite.h"
#include "tests/platform/HeldChild.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::MachineTest;
using kv::test::THeldChild;

namespace {

// Passes no security attributes and no template, and opens an existing file unless told otherwise.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The stream shares with every other opening, so the file can be read while it is held or in use.
std::string ReadAll(const std::string& path) {
    TFileStream s(path, fmOpenRead | fmShareDenyNone);
    std::string data(static_cast<size_t>(s.Size()), '\0');
    s.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    return data;
}

}  // namespace

// 0x01020304 is written low byte first, giving 04 03 02 01, then the four bytes of "tail", so the
// size is 8. Position 2 reads 0x02. Cutting the size to 6 keeps "ta". A seek before the start
// returns -1.
TEST_F(MachineTest, StreamsCreateReadWriteSeekAndSize) {
    {
        TFileStream s("C:\\TEMP\\a.bin", fmCreate);
        s.WriteU32(0x01020304);
        s.WriteString("tail");
        EXPECT_EQ(s.Size(), 8);
        s.SetPosition(2);
        EXPECT_EQ(s.ReadU8(), 0x02);
        s.SetSize(6);
        EXPECT_EQ(s.Size(), 6);
        EXPECT_EQ(s.Seek(0, soEnd), 6);
        EXPECT_EQ(s.Seek(-10, soCurrent), -1);
    }
    EXPECT_EQ(M.Read("drive_c/TEMP/a.bin"), std::string("\x04\x03\x02\x01ta", 6));
    // Any case of the path opens the same file.
    EXPECT_EQ(ReadAll("c:\\temp\\A.BIN").size(), 6u);
    try {
        TFileStream s("C:\\TEMP\\missing.bin", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file C:\\TEMP\\missing.bin");
    }
    try {
        TFileStream s("C:\\NoFolder\\x.bin", fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), "Cannot create file C:\\NoFolder\\x.bin");
    }
    // A mode value of 3 is expected to be refused with EFOpenError.
    EXPECT_THROW(TFileStream("C:\\TEMP\\a.bin", 3), EFOpenError);
}

// Positions as reads, writes and seeks leave them, refused seeks included.
TEST_F(MachineTest, PositionsFollowReadsWritesAndSeeks) {
    TFileStream s("C:\\TEMP\\p.bin", fmCreate);
    s.WriteString("abcdef");
    s.SetPosition(1);
    // A refused seek leaves the position where it was.
    EXPECT_EQ(s.Seek(-10, soCurrent), -1);
    EXPECT_EQ(s.Position(), 1);
    s.SetPosition(4);
    char buf[10];
    // At position 4 of 6 bytes, only 2 can be read, and the position moves on by what was read.
    EXPECT_EQ(s.Read(buf, 10), 2);
    EXPECT_EQ(s.Position(), 6);
    s.WriteString("xy");
    EXPECT_EQ(s.Position(), 8);
    // After "xy" the file is "abcdefxy"; 8 - 3 = 5, so the read gives "fxy".
    EXPECT_EQ(s.Seek(-3, soEnd), 5);
    EXPECT_EQ(s.Read(buf, 10), 3);
    EXPECT_EQ(std::string(buf, 3), "fxy");
    // Cutting the size below the position pulls the position back to the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Size(), 2);
}

// A successful CREATE_NEW leaves the last error at ERROR_SUCCESS.
TEST_F(MachineTest, DispositionsAsWindowsHasThem) {
    HANDLE h = Open("C:\\TEMP\\d.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    // n only serves as a one-byte buffer so that a read is tried.
    EXPECT_FALSE(ReadFile(h, &n, 1, &n, nullptr));  // opened for writing only
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    // A second close of the same handle fails.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Open("C:\\TEMP\\d.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Open("C:\\TEMP\\none.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // OPEN_ALWAYS cannot create a file in a folder that does not exist.
    EXPECT_EQ(Open("C:\\NONE\\none.txt", GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder cannot be opened as a file.
    EXPECT_EQ(Open("C:\\TEMP", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // OPEN_ALWAYS on an existing file opens it and reports ERROR_ALREADY_EXISTS.
    h = Open("c:\\temp\\D.TXT", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(h, nullptr), 3u);
    CloseHandle(h);
    h = Open("C:\\TEMP\\d.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
    // The host name keeps the case the file was created with.
    EXPECT_TRUE(M.Exists("drive_c/TEMP/d.txt"));
    EXPECT_FALSE(M.Exists("drive_c/TEMP/D.TXT"));
}

// The second opening succeeds only if each opening's access is allowed by the other's sharing. For
// example, in {W, sRW, R, sR} the second opening shares only reading while the first already
// writes, so it fails. In {0, 0, RW, 0} the first opening asks for no access and blocks nothing.
TEST_F(MachineTest, ShareModesAsWindowsChecksThem) {
    M.Write("drive_c/f.txt", "data");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    const DWORD sR = FILE_SHARE_READ, sW = FILE_SHARE_WRITE, sRW = sR | sW;
    struct Case { DWORD a1, s1, a2, s2; bool ok; };
    const Case cases[] = {
        {R, sR, R, sR, true},   {R, sR, R, sRW, true},  {R, sR, W, sRW, false}, {R, sRW, W, sRW, true},
        {R, 0, R, sRW, false},  {W, sR, R, sRW, true}, {W, sRW, R, sRW, true}, {W, sRW, R, sR, false},
        {RW, sRW, RW, sRW, true}, {R, sW, W, sR, true}, {R, sRW, R, 0, false}, {0, 0, RW, 0, true},
    };
    for (const auto& c : cases) {
        HANDLE h1 = Open("C:\\f.txt", c.a1, c.s1);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        // The second opening spells the name in upper case, so the check goes by file, not by
        // spelling.
        HANDLE h2 = Open("C:\\F.TXT", c.a2, c.s2);
        EXPECT_EQ(h2 != INVALID_HANDLE_VALUE, c.ok) << c.a1 << " " << c.s1 << " / " << c.a2 << " " << c.s2;
        if (h2 == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else CloseHandle(h2);
        CloseHandle(h1);
    }
    // A file held open without delete sharing cannot be deleted, moved or replaced.
    TFileStream held("C:\\f.txt", fmOpenRead | fmShareDenyWrite);
    // fmShareDenyWrite gives no delete sharing, so delete and move fail while copying from the
    // file still works. Copying over it fails.
    EXPECT_FALSE(DeleteFileA("C:\\f.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA("C:\\f.txt", "C:\\g.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CopyFileA("C:\\f.txt", "C:\\g.txt", true));
    EXPECT_FALSE(CopyFileA("C:\\g.txt", "C:\\f.txt", false));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Opening for writing is refused because the held stream shares only reading.
    EXPECT_THROW(TFileStream("C:\\f.txt", fmOpenWrite | fmShareDenyNone), EFOpenError);
}

// AddInUse accepts any spelling, and InUseList reports the long name with its case as stored.
TEST_F(MachineTest, InUseFilesRefuseWhatWindowsRefuses) {
    M.Write("drive_c/Program Files/App/tool.dll", "old");
    M.Write("drive_c/new.dll", "new");
    AddInUse("c:\\progra~1\\app\\TOOL.DLL");  // any spelling of the same file
    EXPECT_EQ(InUseList(), std::vector<std::string>{"C:\\Program Files\\App\\tool.dll"});
    const char* p = "C:\\Program Files\\App\\tool.dll";
    EXPECT_EQ(ReadAll(p), "old");  // shared reading works
    // A stream opened without a share flag shares nothing, so it clashes even with the in-use
    // file's read sharing.
    EXPECT_THROW(TFileStream(p, fmOpenRead), EFOpenError);  // compatibility mode shares nothing
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_THROW(TFileStream(p, fmCreate), EFCreateError);
    EXPECT_FALSE(DeleteFileA(p));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(CopyFileA("C:\\new.dll", p, false));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileExA("C:\\new.dll", p, MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // A folder that holds an in-use file cannot be moved; no error code is checked here.
    EXPECT_FALSE(MoveFileA("C:\\Program Files\\App", "C:\\App2"));  // its folder cannot move either
    EXPECT_TRUE(CopyFileA(p, "C:\\copy.dll", false));
    EXPECT_EQ(M.Read("drive_c/Program Files/App/tool.dll"), "old");
    EXPECT_TRUE(RemoveInUse(p));
    // A second removal finds nothing and returns false.
    EXPECT_FALSE(RemoveInUse(p));
    EXPECT_TRUE(DeleteFileA(p));
}

// Open files of other programs of the machine count; a killed program's do not.
TEST_F(MachineTest, OtherProgramsHoldFilesUntilTheyEnd) {
    M.Write("drive_c/held.txt", "x");
    // The child opens the file sharing nothing and holds it until it is killed.
    THeldChild child([] { return Open("C:\\held.txt", GENERIC_READ, 0) == INVALID_HANDLE_VALUE ? 'n' : 'y'; });
    ASSERT_EQ(child.Report(), 'y');
    EXPECT_EQ(Open("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Stop kills and reaps the child, after which its open no longer counts.
    child.Stop();
    HANDLE h = Open("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// A folder cannot move while a file below it is open without delete sharing, in this
// program or another.
TEST_F(MachineTest, FoldersWithOpenFilesStay) {
    M.Write("drive_c/dir/sub/f.txt", "x");
    {
        // Even fmShareDenyNone gives no delete sharing, so the folder above the file cannot move
        // while the stream is open.
        TFileStream held("C:\\DIR\\SUB\\F.TXT", fmOpenRead | fmShareDenyNone);
        EXPECT_FALSE(MoveFileA("C:\\dir", "C:\\dir2"));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    ASSERT_TRUE(MoveFileA("C:\\dir", "C:\\dir2"));
    // The child's handle shares reading but not deleting, and it blocks the folder move as this
    // program's would.
    THeldChild child([] {
        return Open("C:\\dir2\\sub\\f.txt", GENERIC_READ, FILE_SHARE_READ) == INVALID_HANDLE_VALUE ? 'n' : 'y';
    });
    ASSERT_EQ(child.Report(), 'y');
    EXPECT_FALSE(MoveFileA("C:\\dir2", "C:\\dir3"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    child.Stop();
    EXPECT_TRUE(MoveFileA("C:\\dir2", "C:\\dir3"));
}

// A forked child's copies of its parent's handles hold nothing once the parent closes them.
TEST_F(MachineTest, ForkedChildrenHoldNoInheritedFiles) {
    M.Write("drive_c/f.txt", "x");
    HANDLE h = Open("C:\\f.txt", GENERIC_READ, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The child is forked while h is open, so it holds a copy of that handle but opens nothing
    // itself.
    THeldChild child([] { return 'y'; });
    ASSERT_EQ(child.Report(), 'y');
    // h shares nothing, so while it is open the file is blocked.
    EXPECT_EQ(Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Once the parent closes h, the child's copy holds nothing and this opening succeeds.
    h = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// The records of closed handles are reused for later openings: what another program
// sees is only what is open now.
TEST_F(MachineTest, ClosedHandlesLeaveNothingHeld) {
    M.Write("drive_c/a.txt", "a");
    M.Write("drive_c/b.txt", "b");
    // Three handles to a.txt are opened and closed in turn, so b's opening comes after records
    // that were freed.
    for (int i = 0; i < 3; ++i) CloseHandle(Open("C:\\a.txt", GENERIC_READ | GENERIC_WRITE, 0));
    HANDLE b = Open("C:\\b.txt", GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // A direct fork lets the child report by exit code. It must get a.txt exclusively, showing the
    // closed handles hold nothing, and it must be refused b.txt.
    pid_t child = ::fork();
    if (child == 0) {
        HANDLE a2 = Open("C:\\a.txt", GENERIC_READ | GENERIC_WRITE, 0);
        HANDLE b2 = Open("C:\\b.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ::_exit(a2 != INVALID_HANDLE_VALUE && b2 == INVALID_HANDLE_VALUE ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child passes only by exiting normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseHandle(b);
}

TEST_F(MachineTest, DeleteCopyAndMove) {
    M.Write("drive_c/a.txt", "A");
    M.Write("drive_c/b.txt", "B");
    M.Write("drive_c/dir/sub/c.txt", "C");
    EXPECT_FALSE(DeleteFileA("C:\\none.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Deleting a folder as a file is refused with access denied.
    EXPECT_FALSE(DeleteFileA("C:\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_FALSE(CopyFileA("C:\\a.txt", "C:\\b.txt", true));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // With failIfExists false, copying to B.TXT overwrites b.txt.
    EXPECT_TRUE(CopyFileA("C:\\a.txt", "C:\\B.TXT", false));
    EXPECT_EQ(M.Read("drive_c/b.txt"), "A");

    // A plain move never replaces an existing file.
    EXPECT_FALSE(MoveFileA("C:\\a.txt", "C:\\b.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExA("C:\\a.txt", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(M.Exists("drive_c/a.txt"));
    // Renaming to another case of the same name succeeds, and the host name takes the new case.
    EXPECT_TRUE(MoveFileA("C:\\b.txt", "C:\\B.txt"));  // a new case for the same name
    EXPECT_TRUE(M.Exists("drive_c/B.txt"));
    EXPECT_FALSE(M.Exists("drive_c/b.txt"));
    EXPECT_TRUE(MoveFileA("C:\\dir", "C:\\Moved"));
    EXPECT_EQ(M.Read("drive_c/Moved/sub/c.txt"), "C");
    // The target's folder must exist.
    EXPECT_FALSE(MoveFileA("C:\\Moved\\sub\\c.txt", "C:\\nofolder\\c.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Across drives a file is copied and deleted; a folder cannot go.
    EXPECT_TRUE(MoveFileA("C:\\Moved\\sub\\c.txt", "A:\\c.txt"));
    EXPECT_EQ(M.Read("drive_a/c.txt"), "C");
    EXPECT_FALSE(MoveFileExA("C:\\B.txt", "A:\\b.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_FALSE(MoveFileA("C:\\Moved", "A:\\Moved"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
}

// A replacing move or copy that fails leaves the file it was to replace as it was.
TEST_F(MachineTest, FailedReplacementsKeepTheTarget) {
    namespace fs = std::filesystem;
    // A folder of drive C: on another file system: a rename from there fails.
    char tmpl[] = "/dev/shm/kvmove.XXXXXX";
    // mkdtemp makes a fresh folder by filling in the XXXXXX of the template in place; without
    // /dev/shm the test is skipped.
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(tmpl)) GTEST_SKIP() << "no second file system at /dev/shm";
    // Removes the folder on /dev/shm when the test ends, including after a failed assertion.
    struct TRemove {
        std::string Dir;
        ~TRemove() { std::error_code ec; fs::remove_all(Dir, ec); }
    } cleanup{tmpl};
    // drive_c/Other links to that folder, so C:\Other lies on another host file system, where a
    // host rename cannot reach C:.
    fs::create_directory_symlink(tmpl, M.Host("drive_c/Other"));
    M.Write("drive_c/Other/new.txt", "new");
    M.Write("drive_c/old.txt", "old");
    // Without MOVEFILE_COPY_ALLOWED, the failed rename leaves both files as they were.
    EXPECT_FALSE(MoveFileExA("C:\\Other\\new.txt", "C:\\old.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(M.Read("drive_c/old.txt"), "old");
    EXPECT_EQ(M.Read("drive_c/Other/new.txt"), "new");
    // Allowed to copy, it copies over the target and removes the source.
    ASSERT_TRUE(MoveFileExA("C:\\Other\\new.txt", "C:\\OLD.TXT", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(M.Read("drive_c/old.txt"), "new");
    EXPECT_FALSE(M.Exists("drive_c/Other/new.txt"));
    // A copy that does not fit on the target's drive leaves the target whole.
    M.Write("drive_a/keep.txt", "keep");
    // 1500000 bytes exceed the floppy's 1457664, so the copy must run out of space.
    M.Write("drive_c/huge.bin", std::string(1500000, 'h'));  // more than the whole disk
    EXPECT_FALSE(MoveFileExA("C:\\huge.bin", "A:\\keep.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(M.Read("drive_a/keep.txt") == "keep");
    EXPECT_TRUE(M.Exists("drive_c/huge.bin"));
    EXPECT_FALSE(CopyFileA("C:\\huge.bin", "A:\\keep.txt", false));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(M.Read("drive_a/keep.txt") == "keep");
    // The listing shows that neither failed copy left a partial or temporary file on A:.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(M.Host("drive_a"))) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});  // no temporary file stays behind
}

// A new file reads as archive only, while a folder and the root read as directory only.
TEST_F(MachineTest, ReadOnlyAndOtherAttributes) {
    M.Write("drive_c/r.txt", "r");
    EXPECT_EQ(GetFileAttributesA("C:\\r.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesA("C:\\TEMP"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesA("C:\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // The stored attributes are found under any case of the name.
    ASSERT_TRUE(SetFileAttributesA("C:\\r.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesA("C:\\R.TXT"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // A read-only file cannot be deleted, opened for writing or created over, but it can still be
    // read.
    EXPECT_FALSE(DeleteFileA("C:\\r.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_THROW(TFileStream("C:\\r.txt", fmOpenWrite), EFOpenError);
    EXPECT_THROW(TFileStream("C:\\r.txt", fmCreate), EFCreateError);
    EXPECT_EQ(ReadAll("C:\\r.txt"), "r");
    // A copy carries the attributes; a move keeps them.
    ASSERT_TRUE(CopyFileA("C:\\r.txt", "C:\\r2.txt", true));
    EXPECT_EQ(GetFileAttributesA("C:\\r2.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Copying over a read-only file is refused with access denied.
    EXPECT_FALSE(CopyFileA("C:\\r.txt", "C:\\r2.txt", false));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(MoveFileA("C:\\r2.txt", "C:\\r3.txt"));
    EXPECT_EQ(GetFileAttributesA("C:\\r3.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA("C:\\r.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA("C:\\r.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA("C:\\r.txt"));
    // The old file was deleted through the machine, so a new file of the name gets archive only.
    M.Write("drive_c/r.txt", "again");  // a new file of the old name starts afresh
    EXPECT_EQ(GetFileAttributesA("C:\\r.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

// Attributes belong to the file that had them: not to a new file of the same name,
// however the old one went; creating and truncating set them from the flags.
TEST_F(MachineTest, AttributesStayWithTheirFile) {
    // Hidden plus archive is what CREATE_ALWAYS with FILE_ATTRIBUTE_HIDDEN gives, and what the
    // later steps set by hand.
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    HANDLE h = Open("C:\\h.txt", GENERIC_WRITE, 0, CREATE_NEW);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\h.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    h = CreateFileA("C:\\h.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\h.txt"), hidden);
    // A fresh CREATE_ALWAYS with normal attributes drops the hidden flag.
    h = Open("C:\\h.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\h.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesA("C:\\h.txt", hidden));
    // M.Write rewrites the same host file, which keeps its stored attributes.
    M.Write("drive_c/h.txt", "rewritten in place");  // the same file
    EXPECT_EQ(GetFileAttributesA("C:\\h.txt"), hidden);
    // After removal on the host, the next write makes a file new to the machine, so the stored
    // hidden flag no longer applies.
    std::filesystem::remove(M.Host("drive_c/h.txt"));  // gone behind the machine's back
    M.Write("drive_c/h.txt", "another file");
    EXPECT_EQ(GetFileAttributesA("C:\\h.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesA("C:\\h.txt", hidden));
    std::filesystem::remove(M.Host("drive_c/h.txt"));
    h = Open("C:\\h.txt", GENERIC_WRITE, 0, CREATE_NEW);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\h.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // A folder removed on the host and made again, even in another case, starts with directory
    // only.
    ASSERT_TRUE(CreateDirectoryA("C:\\d", nullptr));
    ASSERT_TRUE(SetFileAttributesA("C:\\d", FILE_ATTRIBUTE_SYSTEM));
    std::filesystem::remove(M.Host("drive_c/d"));
    ASSERT_TRUE(CreateDirectoryA("C:\\D", nullptr));
    EXPECT_EQ(GetFileAttributesA("C:\\d"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// A machine made before attributes carried their file's identity keeps those of its
// files; records of files that are gone are dropped.
TEST(Machine, OlderAttributeRecordsKeepTheirFiles) {
    // Made directly rather than through the fixture, so that its state database can be replaced
    // before UseMachine is called on its folder.
    kv::test::TempMachine m;
    m.Write("drive_c/Kept.txt", "k");
    {
        TSqlite old(m.Root + "/old.db");
        // The older table keys attributes by the upper-cased path alone.
        old.Exec("CREATE TABLE attrs(fold BLOB PRIMARY KEY, attr INTEGER NOT NULL)");
        for (const char* fold : {"C:\\KEPT.TXT", "C:\\GONE.TXT"})
            TSqlite::Query(old, "INSERT INTO attrs VALUES(?,?)").Bind(1, std::string(fold)).Bind(2, 0x22).Run();
    }
    std::filesystem::copy_file(m.Root + "/old.db", m.Dir + "/state.db",
                               std::filesystem::copy_options::overwrite_existing);
    UseMachine(m.Dir);
    // The record 0x22 of the file that still exists is expected to read as hidden plus archive.
    EXPECT_EQ(GetFileAttributesA("C:\\kept.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    m.Write("drive_c/gone.txt", "new");
    // GONE.TXT had no file, so its record was dropped and the new gone.txt starts with archive
    // only.
    EXPECT_EQ(GetFileAttributesA("C:\\gone.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(MachineTest, LastWriteTimeInAndOut) {
    M.Write("drive_c/t.txt", "t");
    // A DOS stamp, as FileSetDate and FileAge take and return it.
    int32_t stamp = DateTimeToFileDate(EncodeDate(1998, 6, 15) + EncodeTime(13, 45, 58, 0));
    EXPECT_EQ(FileSetDate("C:\\t.txt", stamp), 0);
    EXPECT_EQ(FileAge("c:\\T.TXT"), stamp);
    HANDLE h = Open("C:\\t.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(FileGetDate(h), stamp);
    // FileSetDate on a handle returns an error code, and a handle opened only for reading gets
    // access denied.
    EXPECT_EQ(FileSetDate(h, stamp), static_cast<int>(ERROR_ACCESS_DENIED));  // needs write access
    FILETIME ft;
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &ft));
    EXPECT_NEAR(FileTimeToDateTime(ft), EncodeDate(1998, 6, 15) + EncodeTime(13, 45, 58, 0), 1e-9);
    CloseHandle(h);
    EXPECT_EQ(FileAge("C:\\none.txt"), -1);
    // A folder has no file age.
    EXPECT_EQ(FileAge("C:\\TEMP"), -1);
    ASSERT_TRUE(CopyFileA("C:\\t.txt", "C:\\t2.txt", true));
    // A copy keeps the source's stamp.
    EXPECT_EQ(FileAge("C:\\t2.txt"), stamp);
    // DOS stamps that name no time are refused.
    FILETIME out;
    // The date sits in the high word as (year-1980)<<9 | month<<5 | day, and the time in the low
    // word as hour<<11 | minute<<5 | seconds/2. So 0 has month and day 0, (1<<5)|1 put in the time
    // leaves the date 0, 13<<5 is month 13, (2<<5)|30 is 30 February, and 24<<11 is hour 24.
    for (uint32_t bad : {0u, (1u << 5) | 1u, ((13u << 5) | 1u) << 16, (((2u << 5) | 30u) << 16), ((1u << 5) | 1u) << 16 | (24u << 11)})
        EXPECT_FALSE(DosDateTimeToFileTime(static_cast<WORD>(bad >> 16), static_cast<WORD>(bad), &out)) << bad;
    // 29 February: 2000 has it, 2100 does not.
    auto feb29 = [](int year) { return static_cast<WORD>(((year - 1980) << 9) | (2 << 5) | 29); };
    // 13 << 11 is 13:00:00.
    ASSERT_TRUE(DosDateTimeToFileTime(feb29(2000), static_cast<WORD>(13 << 11), &out));
    EXPECT_NEAR(FileTimeToDateTime(out), EncodeDate(2000, 2, 29) + EncodeTime(13, 0, 0, 0), 1e-9);
    EXPECT_FALSE(DosDateTimeToFileTime(feb29(2100), 0, &out));
    WORD d, t;
    // DOS dates start in 1980, so 1 January 1970 cannot be converted.
    FILETIME early = DateTimeToFileTime(EncodeDate(1970, 1, 1));
    EXPECT_FALSE(FileTimeToDosDateTime(&early, &d, &t));
}

TEST_F(MachineTest, FloppyWritesComeUpShortWhenFull) {
    DWORD spc, bps, freeClusters, total;
    ASSERT_TRUE(GetDiskFreeSpaceA("A:\\", &spc, &bps, &freeClusters, &total));
    // A: is expected to hold 1457664 bytes and to be empty at first.
    EXPECT_EQ(spc * bps * total, 1457664u);
    EXPECT_EQ(freeClusters, total);
    EXPECT_EQ(DiskFree(1), 1457664);
    // 1000 bytes fill two 512-byte clusters.
    M.Write("drive_a/small.txt", std::string(1000, 's'));  // takes two clusters
    ASSERT_TRUE(CreateDirectoryA("A:\\dir", nullptr));      // and one more
    // With the folder's cluster, 3 clusters are used: 1457664 - 1536 = 1456128 bytes stay free.
    EXPECT_EQ(DiskFree(1), 1457664 - 3 * 512);
    std::string big(1457664, 'b');
    {
        TFileStream s("A:\\dir\\big.bin", fmCreate);
        EXPECT_EQ(s.Write(big.data(), 100), 100);
        // A write that does not fit comes up short: after the first 100 bytes, only 1456028 more
        // fit, and then none.
        EXPECT_EQ(s.Write(big.data(), static_cast<int64_t>(big.size())), 1457664 - 3 * 512 - 100);
        EXPECT_EQ(s.Write(big.data(), 1), 0);
        // Growing the size past the free space throws EOSError instead of coming up short.
        EXPECT_THROW(s.SetSize(1457664), EOSError);
        // At 512 bytes the file holds one cluster. Writing 2000 bytes at position 512 brings it to
        // 2512 bytes, which is five clusters, 2560 bytes.
        s.SetSize(512);  // shrinking frees clusters again
        s.SetPosition(512);
        EXPECT_EQ(s.Write(big.data(), 2000), 2000);
    }
    HANDLE h = Open("A:\\more.bin", GENERIC_WRITE, 0, CREATE_NEW);
    DWORD n = 99;
    EXPECT_FALSE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // The other files hold 3 + 5 clusters, so 1457664 - 1536 - 2560 = 1453568 bytes fit. WriteFile
    // fails with ERROR_DISK_FULL yet reports that count as written.
    EXPECT_EQ(n, 1457664u - 3 * 512 - 2560);  // what the other files leave
    CloseHandle(h);
    // Frees that space again before the copy below.
    DeleteFileA("A:\\more.bin");
    // A copy that does not fit leaves nothing behind.
    M.Write("drive_c/huge.bin", big);
    // The copy refused for space leaves no partial file on A:.
    EXPECT_FALSE(CopyFileA("C:\\huge.bin", "A:\\huge.bin", false));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(M.Exists("drive_a/huge.bin"));
    uint64_t freeC = 0;
    EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &freeC, nullptr, nullptr));
    EXPECT_GT(freeC, 0u);
}

TEST_F(MachineTest, FoldersCreatedWithTheirParents) {
    // Each missing folder along the path is made.
    EXPECT_TRUE(ForceDirectories("C:\\One\\Two\\Three"));
    EXPECT_TRUE(DirectoryExists("c:\\one\\two\\three"));
    // Existing folders match in any case, and a closing backslash is allowed.
    EXPECT_TRUE(ForceDirectories("C:\\ONE\\two\\Four\\"));
    EXPECT_TRUE(M.Exists("drive_c/One/Two/Four"));
    // An empty path throws, while an invalid character returns false with ERROR_INVALID_NAME.
    EXPECT_THROW(ForceDirectories(""), EInOutError);
    EXPECT_FALSE(ForceDirectories("C:\\One\\a|b"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(CreateDirectoryA("C:\\One", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\X\\Y", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(RemoveDirectoryA("C:\\One\\Two"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(RemoveDirectoryA("C:\\One\\Two\\Three"));
    M.Write("drive_c/file", "");
    // A file in the way stops the chain.
    EXPECT_FALSE(ForceDirectories("C:\\file\\sub"));
}

TEST_F(MachineTest, SearchesMatchWildcardsLikeWindows) {
    for (const char* f : {"readme.txt", "Read.me", "a1.txt", "a22.txt", "noext", "Long File Name.html"})
        M.Write(std::string("drive_c/s/") + f, "12345");
    M.Write("drive_c/s/Sub/x", "");
    // Collects every name a search returns; after the last one the error must be
    // ERROR_NO_MORE_FILES. A failed first search gives no names.
    auto find = [](const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return names;
        do names.push_back(fd.cFileName);
        while (FindNextFileA(h, &fd));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
        return names;
    };
    using V = std::vector<std::string>;
    // Names come back sorted without regard to case, with . and .. first, and *.* also matches
    // names with no extension.
    EXPECT_EQ(find("C:\\s\\*.*"), (V{".", "..", "a1.txt", "a22.txt", "Long File Name.html", "noext", "Read.me",
                                     "readme.txt", "Sub"}));
    EXPECT_EQ(find("C:\\s\\*.TXT"), (V{"a1.txt", "a22.txt", "readme.txt"}));
    EXPECT_EQ(find("C:\\s\\a?.txt"), (V{"a1.txt"}));
    EXPECT_EQ(find("C:\\s\\a??.txt"), (V{"a1.txt", "a22.txt"}));
    // *. matches only names with no extension, folders included.
    EXPECT_EQ(find("C:\\s\\*."), (V{".", "..", "noext", "Sub"}));
    EXPECT_EQ(find("C:\\s\\noext.*"), (V{"noext"}));
    // A short alias finds the file, and cFileName gives its long name.
    EXPECT_EQ(find("C:\\s\\LONGFI~1.HTM"), (V{"Long File Name.html"}));
    EXPECT_EQ(find("C:\\s\\README.TXT"), (V{"readme.txt"}));
    EXPECT_EQ(find("C:\\s\\*.zip"), V{});
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(find("C:\\nothere\\*.*"), V{});
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A bare root finds nothing.
    EXPECT_EQ(find("C:\\"), V{});
    // The class library's search leaves folders out unless asked for.
    TSearchRec sr;
    // With faDirectory left out, . and .. and Sub are skipped, so six files remain.
    ASSERT_EQ(FindFirst("C:\\s\\*.*", faAnyFile & ~faDirectory, sr), 0);
    EXPECT_EQ(sr.Name, "a1.txt");
    EXPECT_EQ(sr.Size, 5);
    // The record's size, attribute and stamp agree with what the file calls report.
    EXPECT_EQ(sr.Attr, faArchive);
    EXPECT_EQ(sr.Time, FileAge("C:\\s\\a1.txt"));
    int count = 1;
    while (FindNext(sr) == 0) ++count;
    FindClose(sr);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(FindFirst("C:\\s\\*.zip", faAnyFile, sr), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

// A name without wildcards is found without working out the folder's aliases unless an
// entry found has one: the entries, names, aliases, attributes and sizes are those of the
// full listing's entries whose name or alias is the name, in the listing's order.
TEST_F(MachineTest, SearchesForOneNameFindWhatTheFullListingHolds) {
    // Two host names that differ only in case are both kept, so one name can find two entries.
    for (const char* f : {"readme.txt", "README.TXT", "Long File Name.html", "long file name.HTML", "a1.txt", "x.y.z"})
        M.Write(std::string("drive_c/s/") + f, f);
    M.Write("drive_c/s/Sub Folder/x", "");
    ASSERT_TRUE(SetFileAttributesA("C:\\s\\a1.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Joins name, alias, attributes, size and the low word of the stamp into one string, so whole
    // entries can be compared.
    auto text = [](const WIN32_FIND_DATAA& fd) {
        return std::string(fd.cFileName) + "|" + fd.cAlternateFileName + "|" + std::to_string(fd.dwFileAttributes) +
               "|" + std::to_string(fd.nFileSizeLow) + "|" + std::to_string(fd.ftLastWriteTime.dwLowDateTime);
    };
    auto find = [&](const std::string& pattern) {
        std::vector<std::string> found;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return found;
        do found.push_back(text(fd));
        while (FindNextFileA(h, &fd));
        FindClose(h);
        return found;
    };
    // The folder's full listing is the reference each single-name search is checked against.
    std::vector<WIN32_FIND_DATAA> all;
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA("C:\\s\\*", &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        do all.push_back(fd);
        while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    for (const char* name : {"readme.txt", "ReadMe.Txt", "long file name.html", "LONGFI~1.HTM", "LONGFI~2.HTM",
                             "a1.txt", "A1.TXT", "sub folder", "SUBFOL~1", "x.y.z", "X.Y.Z", "missing.txt", "a1",
                             "a1.txt.", "readme.txt ", "a?.txt"}) {
        SCOPED_TRACE(name);
        // The name searched for is the one the path resolves to (an alias gives its long
        // name, closing dots and blanks go).
        const std::string path = std::string("C:\\s\\") + name;
        char resolved[MAX_PATH];
        // GetLongPathNameA fails for a name that does not exist, which is then searched as
        // written.
        std::string searched = GetLongPathNameA(path.c_str(), resolved, MAX_PATH) ? ExtractFileName(resolved) : name;
        const std::string folded = AnsiUpperCase(searched);
        std::vector<std::string> expected;
        for (const auto& fd : all)
            if (AnsiUpperCase(fd.cFileName) == folded || AnsiUpperCase(fd.cAlternateFileName) == folded)
                expected.push_back(text(fd));
        // all[2] is a1.txt, since . and .. come first in the sorted listing.
        if (std::string(name) == "a?.txt") expected = {text(all[2])};  // a1.txt by wildcard
        EXPECT_EQ(find(std::string("C:\\s\\") + name), expected);
    }
    EXPECT_EQ(find("C:\\s\\README.TXT").size(), 2u);  // both spellings the host holds
    // The alias resolves to a long name that both spellings share when case is ignored, so both
    // entries are found.
    EXPECT_EQ(find("C:\\s\\LONGFI~2.HTM").size(), 2u);
    EXPECT_EQ(find("C:\\s\\missing.txt").size(), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(MachineTest, TemporaryFilesAreUniqueAndCreated) {
    char dir[MAX_PATH], name[MAX_PATH];
    // GetTempPathA returns the length, which is 8 for C:\TEMP\.
    EXPECT_EQ(GetTempPathA(MAX_PATH, dir), 8u);
    EXPECT_STREQ(dir, "C:\\TEMP\\");
    UINT u = GetTempFileNameA(dir, "batch", 0, name);
    ASSERT_NE(u, 0u);
    // Only the first three letters of the prefix are used, followed by the number in hex and .TMP.
    EXPECT_EQ(std::string(name), "C:\\TEMP\\bat" + Format("%X", {u}) + ".TMP");
    EXPECT_TRUE(FileExists(name));
    // A number given is cut to its low 16 bits (0x1ABCD gives ABCD), and no file is made.
    EXPECT_EQ(GetTempFileNameA("C:\\TEMP", "x", 0x1ABCD, name), 0xABCDu);
    EXPECT_STREQ(name, "C:\\TEMP\\xABCD.TMP");
    EXPECT_FALSE(FileExists(name));
    // A folder that does not exist gives 0.
    EXPECT_EQ(GetTempFileNameA("C:\\nothere", "x", 0, name), 0u);
    // Programs asking at the same moment never get the same name.
    const int kids = 4, each = 40;
    // Four children make 40 names each at the same time; a failed call ends a child with status 1.
    for (int k = 0; k < kids; ++k)
        if (::fork() == 0) {
            char n[MAX_PATH];
            for (int i = 0; i < each; ++i)
                if (!GetTempFileNameA("C:\\TEMP", "k", 0, n)) ::_exit(1);
            ::_exit(0);
        }
    int failures = 0;
    for (int k = 0; k < kids; ++k) {
        int status = 0;
        ::wait(&status);
        // Counts each child that did not exit normally with status 0.
        failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    EXPECT_EQ(failures, 0);
    TSearchRec sr;
    int count = 0;
    // Each call created its file, so 4 × 40 = 160 distinct k files must be found.
    for (int r = FindFirst("C:\\TEMP\\k*.TMP", faAnyFile, sr); r == 0; r = FindNext(sr)) ++count;
    FindClose(sr);
    EXPECT_EQ(count, kids * each);
}

// Moving a file just created skips the lookups of its own sharing and stored
// attributes: for every state of the target it ends as the plain move does.
TEST_F(MachineTest, MovingACreatedFileEndsAsAPlainMove) {
    enum TSetup { sNone, sPlain, sHidden, sInUse, sReadOnly, sOpen, sStaleRecord };
    struct TCase {
        const char* Name;
        TSetup Setup;
        const char* Target;  // as the move names it; the file present is "old.txt"
        DWORD Flags;
        DWORD Error;  // of both moves
    };
    // For each state of old.txt, a freshly written _KV00001.TMP is moved onto the target twice,
    // each time in its own folder: once by MoveFileExA (created 0) and once by MoveCreatedFileA
    // (created 1).
    const TCase cases[] = {
        {"missing", sNone, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_SUCCESS},
        {"replace", sPlain, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_SUCCESS},
        {"hidden", sHidden, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_SUCCESS},
        {"case", sPlain, "OLD.TXT", MOVEFILE_REPLACE_EXISTING, ERROR_SUCCESS},
        {"keep", sPlain, "old.txt", 0, ERROR_ALREADY_EXISTS},
        {"inuse", sInUse, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_SHARING_VIOLATION},
        {"readonly", sReadOnly, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"open", sOpen, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_SHARING_VIOLATION},
        {"stale", sStaleRecord, "old.txt", MOVEFILE_REPLACE_EXISTING, ERROR_SUCCESS},
    };
    struct TOutcome {
        bool Moved;
        DWORD Error, Attributes;
        std::string Content, HostName;
        bool TempLeft;
    };
    for (const TCase& c : cases) {
        TOutcome out[2];
        for (int created = 0; created < 2; ++created) {
            const std::string rel = std::string("drive_c/") + c.Name + std::to_string(created);
            const std::string dir = std::string("C:\\") + c.Name + std::to_string(created) + "\\";
            const std::string temp = dir + "_KV00001.TMP";
            ::mkdir(M.Host(rel).c_str(), 0777);
            // Leaves a stored hidden flag for a file of the temporary name that the host no longer
            // has.
            if (c.Setup == sStaleRecord) {  // a record of an earlier file of the temporary name
                M.Write(rel + "/_KV00001.TMP", "gone");
                ASSERT_TRUE(SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_HIDDEN));
                std::filesystem::remove(M.Host(rel + "/_KV00001.TMP"));
            }
            if (c.Setup != sNone) M.Write(rel + "/old.txt", "old");
            if (c.Setup == sHidden || c.Setup == sStaleRecord) {
                ASSERT_TRUE(SetFileAttributesA((dir + "old.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
            }
            if (c.Setup == sReadOnly) {
                ASSERT_TRUE(SetFileAttributesA((dir + "old.txt").c_str(), FILE_ATTRIBUTE_READONLY));
            }
            if (c.Setup == sInUse) AddInUse(dir + "old.txt");
            // In the open case, old.txt is held sharing nothing during the move.
            HANDLE held = c.Setup == sOpen ? CreateFileA((dir + "old.txt").c_str(), GENERIC_READ, 0, nullptr,
                                                         OPEN_EXISTING, 0, nullptr)
                                           : INVALID_HANDLE_VALUE;
            {
                TFileStream s(temp, fmCreate | fmExclusive);
                s.Write("new", 3);
            }
            const std::string target = dir + c.Target;
            TOutcome& o = out[created];
            // Cleared so that only this move's error is read.
            SetLastError(ERROR_SUCCESS);
            o.Moved = created ? MoveCreatedFileA(temp.c_str(), target.c_str(), c.Flags)
                              : MoveFileExA(temp.c_str(), target.c_str(), c.Flags);
            o.Error = o.Moved ? ERROR_SUCCESS : GetLastError();
            if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
            o.Attributes = GetFileAttributesA(target.c_str());
            o.TempLeft = M.Exists(rel + "/_KV00001.TMP");
            // HostName and Content come from the single file other than the temporary one, so a
            // change in the target's case would show.
            for (const auto& e : std::filesystem::directory_iterator(M.Host(rel)))
                if (e.path().filename() != "_KV00001.TMP") {
                    o.HostName = e.path().filename().string();
                    o.Content = M.Read(rel + "/" + o.HostName);
                }
            EXPECT_EQ(o.Error, c.Error) << c.Name << (created ? " (created)" : " (plain)");
        }
        // The two moves must agree in every part of the outcome.
        EXPECT_EQ(out[1].Moved, out[0].Moved) << c.Name;
        EXPECT_EQ(out[1].Error, out[0].Error) << c.Name;
        EXPECT_EQ(out[1].Attributes, out[0].Attributes) << c.Name;
        EXPECT_EQ(out[1].Content, out[0].Content) << c.Name;
        EXPECT_EQ(out[1].HostName, out[0].HostName) << c.Name;
        EXPECT_EQ(out[1].TempLeft, out[0].TempLeft) << c.Name;
        // A successful move gives the new content with archive only, so neither the target's
        // hidden flag nor the stale record carries over.
        if (c.Error == ERROR_SUCCESS) {
            EXPECT_EQ(out[1].Content, "new") << c.Name;
            EXPECT_EQ(out[1].Attributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << c.Name;
        } else {
            EXPECT_EQ(out[1].Content, "old") << c.Name;
        }
    }
    // MoveCreatedFileA refuses MOVEFILE_DELAY_UNTIL_REBOOT with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(MoveCreatedFileA("C:\\missing0\\old.txt", "C:\\x.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A file's size and stamp from one look-up answer as a search for the file does.
TEST_F(MachineTest, FileSizeAndAgeAnswerAsFindFirst) {
    // A large file with an alias, an empty file with a set stamp, and a hidden file cover sizes,
    // aliases and attributes.
    M.Write("drive_c/s/Long File Name.html", std::string(5000, 'x'));
    M.Write("drive_c/s/empty.txt", "");
    M.Write("drive_c/s/hidden.txt", "h");
    ASSERT_TRUE(SetFileAttributesA("C:\\s\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    const int32_t stamp = DateTimeToFileDate(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 58, 0));
    ASSERT_EQ(FileSetDate("C:\\s\\empty.txt", stamp), 0);
    for (const char* path : {"C:\\s\\Long File Name.html", "c:\\S\\LONGFI~1.HTM", "C:\\s\\empty.txt", "C:\\s\\hidden.txt",
                             "C:\\s", "C:\\s\\none.txt", "C:\\none\\none.txt"}) {
        SCOPED_TRACE(path);
        TSearchRec rec;
        // FindFirst without faDirectory is the reference, so a folder or a path that does not
        // exist counts as not found.
        const bool found = FindFirst(path, faAnyFile & ~faDirectory, rec) == 0;
        if (found) FindClose(rec);
        int64_t size = -1;
        int32_t age = 0;
        // FileSizeAndAge must find exactly what FindFirst finds and give the same Size and Time.
        ASSERT_EQ(FileSizeAndAge(path, size, age), found);
        if (!found) continue;
        EXPECT_EQ(size, rec.Size);
        EXPECT_EQ(age, rec.Time);
    }
}
