#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/Files.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::MachineTest;

TEST_F(MachineTest, ParseNormalisesWindowsPaths) {
    SetCurrentDir("C:\\WINNT");
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"c:/a//b/", "C:\\a\\b"},
        {"C:\\a\\..\\b\\.\\c", "C:\\b\\c"},
        {"C:\\..\\..", "C:\\"},
        {"C:\\a. \\b...", "C:\\a\\b"},
        {"C:", "C:\\WINNT"},
        {"C:system32", "C:\\WINNT\\system32"},
        {"D:x", "D:\\x"},
        {"system32\\drivers", "C:\\WINNT\\system32\\drivers"},
        {"\\TEMP", "C:\\TEMP"},
        {"..\\TEMP", "C:\\TEMP"},
        {"\\\\srv\\pub\\dir\\..\\x", "\\\\srv\\pub\\x"},
        {"\\\\srv\\pub", "\\\\srv\\pub\\"},
        {"/tmp/x", "Z:\\tmp\\x"},
        {"/", "Z:\\"},
    };
    for (const auto& c : cases) {
        TWinPath w;
        ASSERT_EQ(ParseWinPath(c.in, w), ERROR_SUCCESS) << c.in;
        EXPECT_EQ(w.Full(), c.want) << c.in;
    }
}

TEST_F(MachineTest, BadPathsGetTheWindowsError) {
    struct Case { std::string in; DWORD want; };
    const Case cases[] = {
        {"", ERROR_PATH_NOT_FOUND},
        {"C:\\a<b", ERROR_INVALID_NAME},
        {"C:\\a>b", ERROR_INVALID_NAME},
        {"C:\\a|b", ERROR_INVALID_NAME},
        {"C:\\a\"b", ERROR_INVALID_NAME},
        {"C:\\a\tb", ERROR_INVALID_NAME},
        {"C:\\a?b", ERROR_INVALID_NAME},
        {"C:\\a*b\\c", ERROR_INVALID_NAME},
        {"C:\\x:y", ERROR_INVALID_NAME},
        {"1:\\x", ERROR_INVALID_NAME},
        {std::string("C:\\a\0b", 6), ERROR_INVALID_NAME},
        {"C:\\" + std::string(256, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\" + std::string(200, 'n') + "\\" + std::string(60, 'm'), ERROR_FILENAME_EXCED_RANGE},
        {"\\\\srv", ERROR_BAD_PATHNAME},
        {"\\\\\\share", ERROR_BAD_PATHNAME},
        {"\\\\s*v\\share", ERROR_INVALID_NAME},
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\nosuch\\share\\x", ERROR_BAD_NETPATH},
    };
    for (const auto& c : cases) {
        TResolvedPath r;
        EXPECT_EQ(ResolvePath(c.in, r), c.want) << c.in.substr(0, 40);
        if (c.in.find('\0') != std::string::npos) continue;  // a C string ends there
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(c.in.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.want) << c.in.substr(0, 40);
        EXPECT_EQ(CreateFileA(c.in.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_FALSE(CreateDirectoryA(c.in.c_str(), nullptr));
        EXPECT_FALSE(DeleteFileA(c.in.c_str()));
        EXPECT_FALSE(MoveFileA(c.in.c_str(), "C:\\x"));
        EXPECT_FALSE(CopyFileA("C:\\WINNT", c.in.c_str(), false));
        EXPECT_EQ(ShortPathName(c.in), "");
        EXPECT_FALSE(SetCurrentDir(c.in));
    }
}

TEST_F(MachineTest, NamesMatchWithoutRegardToCase) {
    M.Write("drive_c/Program Files/MyApp/ReadMe.TXT", "hello");
    TResolvedPath r;
    ASSERT_EQ(ResolvePath("c:\\PROGRAM FILES\\myapp\\readme.txt", r), ERROR_SUCCESS);
    EXPECT_TRUE(r.Exists);
    EXPECT_EQ(r.Win.Full(), "C:\\Program Files\\MyApp\\ReadMe.TXT");
    EXPECT_EQ(r.Host, M.Host("drive_c/Program Files/MyApp/ReadMe.TXT"));
    ASSERT_EQ(ResolvePath("c:\\program files\\MYAPP\\new.txt", r), ERROR_SUCCESS);
    EXPECT_FALSE(r.Exists);
    EXPECT_TRUE(r.ParentExists);
    EXPECT_EQ(r.Host, M.Host("drive_c/Program Files/MyApp/new.txt"));
    ASSERT_EQ(ResolvePath("c:\\nothere\\new.txt", r), ERROR_SUCCESS);
    EXPECT_FALSE(r.ParentExists);
    EXPECT_TRUE(FileExists("C:\\PROGRAM FILES\\MYAPP\\README.TXT"));
    EXPECT_TRUE(DirectoryExists("c:\\program files"));
    EXPECT_FALSE(DirectoryExists("c:\\program files\\myapp\\readme.txt"));
    // 1252 letters fold too; the host name is UTF-8.
    M.Write("drive_c/\xC3\x84pfel.txt", "x");
    EXPECT_TRUE(FileExists("C:\\\xE4PFEL.TXT"));
}

// One folder's paths in a row reuse the folder's parse; every last name still resolves as
// it would alone.
TEST_F(MachineTest, PathsInARowResolveAsAlone) {
    M.Write("drive_c/Program Files/MyApp/ReadMe.TXT", "hello");
    M.Write("drive_c/Program Files/MyApp/Sub/x.txt", "x");
    const std::string folder = "C:\\program files\\MYAPP\\";
    const std::string names[] = {"readme.txt", "new.txt", "ReadMe.TXT. . ", "..", ".", "...", "", "sub",
                                 "SUB\\X.TXT", "a/b", "bad|name", "*.txt", std::string(250, 'n'),
                                 std::string("a\0b", 3)};
    auto show = [](DWORD e, const TResolvedPath& r) {
        return std::to_string(e) + " " + r.Win.Full() + " " + r.Host + " " + std::to_string(r.Exists) +
               std::to_string(r.ParentExists) + std::to_string(r.IsDir);
    };
    // Written in another case, and as the host spells it (which is remembered).
    for (const std::string& in : {folder, std::string("C:\\Program Files\\MyApp\\")})
        for (const auto& name : names) {
            TResolvedPath r;
            ResolvePath("C:\\WINNT\\elsewhere.txt", r);
            DWORD e = ResolvePath(in + name, r);
            const std::string alone = show(e, r);
            ResolvePath(in + "warm.txt", r);
            e = ResolvePath(in + name, r);
            EXPECT_EQ(show(e, r), alone) << in << name.substr(0, 20);
            // A third path in a row.
            ResolvePath(in + "warm.txt", r);
            e = ResolvePath(in + name, r);
            EXPECT_EQ(show(e, r), alone) << in << name.substr(0, 20);
        }
    // The folder renamed behind the program's back: the next path finds the new one.
    TResolvedPath r;
    ASSERT_EQ(ResolvePath(folder + "new.txt", r), ERROR_SUCCESS);
    std::filesystem::rename(M.Host("drive_c/Program Files/MyApp"), M.Host("drive_c/Program Files/Old"));
    M.Write("drive_c/Program Files/myapp/other.txt", "o");
    ASSERT_EQ(ResolvePath(folder + "other.txt", r), ERROR_SUCCESS);
    EXPECT_TRUE(r.Exists);
    EXPECT_EQ(r.Win.Full(), "C:\\Program Files\\myapp\\other.txt");
}

// New files made one after another in a folder; meanwhile another program changes
// its parent folders: each change shows in the next file made.
TEST_F(MachineTest, FilesMadeInARowFollowChangesToParentFolders) {
    M.Write("drive_c/Top/Mid/Dir/keep.txt", "k");
    auto make = [](const std::string& path) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return e;
    };
    const std::string dir = "C:\\Top\\Mid\\Dir\\";  // as the host spells it: the folder remembered
    for (int i = 0; i < 3; ++i) ASSERT_EQ(make(dir + "f" + std::to_string(i) + ".txt"), ERROR_SUCCESS);
    // A name made by another program, in another case.
    M.Write("drive_c/Top/Mid/Dir/OTHER.TXT", "o");
    EXPECT_EQ(make(dir + "other.txt"), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // A folder above renamed, and another put in its place.
    std::filesystem::rename(M.Host("drive_c/Top/Mid"), M.Host("drive_c/Top/Was"));
    M.Write("drive_c/Top/Mid/Dir/F3.TXT", "x");
    EXPECT_EQ(make(dir + "f3.txt"), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_EQ(make(dir + "f4.txt"), ERROR_SUCCESS);
    EXPECT_TRUE(M.Exists("drive_c/Top/Mid/Dir/f4.txt"));
    EXPECT_FALSE(M.Exists("drive_c/Top/Was/Dir/f4.txt"));
    // The folder itself removed: its path is gone.
    for (int i = 5; i < 7; ++i) ASSERT_EQ(make(dir + "f" + std::to_string(i) + ".txt"), ERROR_SUCCESS);
    std::filesystem::remove_all(M.Host("drive_c/Top/Mid/Dir"));
    EXPECT_EQ(make(dir + "f7.txt"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A folder above swapped for a link to another tree.
    M.Write("drive_c/Top/Mid/Dir/g.txt", "g");
    for (int i = 8; i < 10; ++i) ASSERT_EQ(make(dir + "f" + std::to_string(i) + ".txt"), ERROR_SUCCESS);
    M.Write("drive_c/Elsewhere/Dir/F10.TXT", "e");
    std::filesystem::rename(M.Host("drive_c/Top/Mid"), M.Host("drive_c/Top/Gone"));
    std::filesystem::create_directory_symlink(M.Host("drive_c/Elsewhere"), M.Host("drive_c/Top/Mid"));
    EXPECT_EQ(make(dir + "f10.txt"), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_EQ(make(dir + "f11.txt"), ERROR_SUCCESS);
    EXPECT_TRUE(M.Exists("drive_c/Elsewhere/Dir/f11.txt"));
}

// Lookups keep folder listings; what other programs (and the host) do in a folder
// shows at once: names made, renamed and removed, a folder put in another's place.
TEST_F(MachineTest, NamesOthersChangeAreSeenAtOnce) {
    M.Write("drive_c/dir/a.txt", "a");
    EXPECT_FALSE(FileExists("C:\\dir\\B.TXT"));  // the folder listed
    auto inChild = [](const std::function<void()>& work) {
        pid_t child = ::fork();
        if (child == 0) {
            work();
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
    };
    const std::string dir = M.Host("drive_c/dir");
    inChild([&] {
        EXPECT_FALSE(FileExists("C:\\DIR\\b.txt"));  // the child's own listing
        std::ofstream(dir + "/b.txt") << "b";
        std::filesystem::rename(dir + "/a.txt", dir + "/Moved.TXT");
    });
    EXPECT_TRUE(FileExists("C:\\DIR\\B.TXT"));
    EXPECT_FALSE(FileExists("c:\\dir\\A.TXT"));
    TResolvedPath r;
    ASSERT_EQ(ResolvePath("c:\\dir\\moved.txt", r), ERROR_SUCCESS);
    EXPECT_EQ(r.Win.Full(), "C:\\dir\\Moved.TXT");
    inChild([&] { std::filesystem::remove(dir + "/b.txt"); });
    EXPECT_FALSE(FileExists("C:\\DIR\\B.TXT"));
    std::filesystem::rename(dir, M.Host("drive_c/old"));
    M.Write("drive_c/dir/C.txt", "c");
    EXPECT_TRUE(FileExists("C:\\DIR\\c.TXT"));
    EXPECT_FALSE(FileExists("C:\\DIR\\moved.txt"));
    EXPECT_TRUE(FileExists("C:\\OLD\\moved.txt"));
    // More folders than are kept at once.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 600; ++i) {
            std::string name = "drive_c/many/d" + std::to_string(i) + "/File" + std::to_string(round) + ".txt";
            std::string win = "C:\\MANY\\D" + std::to_string(i) + "\\FILE" + std::to_string(round) + ".TXT";
            EXPECT_FALSE(FileExists(win));
            M.Write(name, "x");
            EXPECT_TRUE(FileExists(win)) << win;
        }
}

TEST_F(MachineTest, ShortNamesAreDeterministicPerFolder) {
    for (const char* f : {"Program Files/a", "Program Data/a", "Progra Misc/a", "readme.txt/a", "Long Name.text/a",
                          "My.Long.Doc.html/a", "UPPER.TXT/a"})
        M.Write(std::string("drive_c/d/") + f, "");
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"C:\\d\\Progra Misc", "C:\\d\\PROGRA~1"},
        {"C:\\d\\Program Data", "C:\\d\\PROGRA~2"},
        {"C:\\d\\program files\\a", "C:\\d\\PROGRA~3\\a"},
        {"C:\\d\\readme.txt", "C:\\d\\readme.txt"},
        {"C:\\d\\Long Name.text", "C:\\d\\LONGNA~1.TEX"},
        {"C:\\d\\My.Long.Doc.html", "C:\\d\\MYLONG~1.HTM"},
        {"C:\\D\\upper.txt", "C:\\d\\UPPER.TXT"},
        {"C:\\", "C:\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortPathName(c.in), c.want) << c.in;
        // ... and the alias leads back to the file.
        char buf[MAX_PATH];
        ASSERT_GT(GetLongPathNameA(c.want, buf, MAX_PATH), 0u) << c.want;
        EXPECT_TRUE(SameText(buf, ExpandFileName(c.in))) << buf;
    }
    EXPECT_EQ(ShortPathName("C:\\d\\no such file"), "");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ShortPathName("C:\\d\\no such\\file"), "");
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(IsShortName("README.TXT"));
    EXPECT_TRUE(IsShortName("system32"));
    for (const char* n : {"Program Files", "a.b.c", "abcdefghi", "a.html", ".profile", "a+b", "a."})
        EXPECT_FALSE(IsShortName(n)) << n;
}

TEST_F(MachineTest, BuffersFollowTheWin32Rules) {
    M.Write("drive_c/Some Folder/x", "");
    char small[5];
    DWORD need = GetShortPathNameA("C:\\Some Folder", small, sizeof small);
    EXPECT_EQ(need, std::string("C:\\SOMEFO~1").size() + 1);
    char buf[MAX_PATH];
    EXPECT_EQ(GetShortPathNameA("C:\\Some Folder", buf, need), need - 1);
    EXPECT_STREQ(buf, "C:\\SOMEFO~1");
    EXPECT_EQ(GetWindowsDirectoryA(buf, MAX_PATH), 8u);
    EXPECT_STREQ(buf, "C:\\WINNT");
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), std::string("C:\\WINNT\\system32").size() + 1);
    char* part = nullptr;
    EXPECT_EQ(GetFullPathNameA("C:\\a\\..\\b\\file.txt", MAX_PATH, buf, &part), 13u);
    EXPECT_STREQ(buf, "C:\\b\\file.txt");
    EXPECT_STREQ(part, "file.txt");
}

TEST_F(MachineTest, CurrentFolderIsAWindowsPath) {
    ASSERT_TRUE(SetCurrentDir("c:\\winnt\\SYSTEM32"));
    EXPECT_EQ(GetCurrentDir(), "C:\\WINNT\\system32");
    EXPECT_EQ(ExpandFileName("x.dll"), "C:\\WINNT\\system32\\x.dll");
    EXPECT_FALSE(SetCurrentDir("C:\\nothere"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    M.Write("drive_c/file", "");
    EXPECT_FALSE(SetCurrentDir("C:\\file"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // The host's own folder, outside every drive, is seen through Z:.
    ::chdir("/tmp");
    EXPECT_EQ(GetCurrentDir(), "Z:\\tmp");
}

TEST(Machine, SharesAndHostPathsMapBothWays) {
    kv::test::TempMachine m;
    m.Write("shares/pub/dir/f.txt", "x");
    std::ofstream(m.Host("machine.ini"), std::ios::app) << "\\\\Srv\\Pub=shares/pub\r\n";
    UseMachine(m.Dir);
    EXPECT_TRUE(FileExists("\\\\SRV\\pub\\DIR\\F.TXT"));
    ASSERT_TRUE(SetCurrentDir("\\\\srv\\pub\\dir"));
    EXPECT_EQ(GetCurrentDir(), "\\\\srv\\pub\\dir");
    EXPECT_EQ(ExpandFileName("\\Program Files"), "\\\\srv\\pub\\Program Files");
    EXPECT_EQ(WinPathFromHost(m.Host("drive_c/WINNT")), "C:\\WINNT");
    EXPECT_EQ(WinPathFromHost(m.Host("drive_c")), "C:\\");
    EXPECT_EQ(WinPathFromHost(m.Host("shares/pub/dir")), "\\\\Srv\\Pub\\dir");
    EXPECT_EQ(WinPathFromHost("/usr/bin"), "Z:\\usr\\bin");
    EXPECT_EQ(HostPath("Z:\\usr\\bin"), "/usr/bin");
    EXPECT_THROW(HostPath("C:\\a|b"), EOSError);
}

// Host paths through symbolic links land where the links point, also after a link or
// a drive's folder is put elsewhere.
TEST(Machine, HostPathsFollowLinks) {
    kv::test::TempMachine m;
    m.Write("drive_c/dir/f.txt", "x");
    namespace fs = std::filesystem;
    fs::create_directory_symlink(m.Host("drive_c/dir"), m.Root + "/link");
    fs::create_symlink(m.Host("drive_c/dir/f.txt"), m.Root + "/file");
    EXPECT_EQ(WinPathFromHost(m.Root + "/link/f.txt"), "C:\\dir\\f.txt");
    EXPECT_EQ(WinPathFromHost(m.Root + "/link/new.txt"), "C:\\dir\\new.txt");
    EXPECT_EQ(WinPathFromHost(m.Root + "/file"), "C:\\dir\\f.txt");
    EXPECT_EQ(WinPathFromHost(m.Root + "/link/./f.txt"), "C:\\dir\\f.txt");
    EXPECT_EQ(WinPathFromHost(m.Root + "/link/../dir/f.txt"), "C:\\dir\\f.txt");  // ".." of where it points
    fs::remove(m.Root + "/link");
    fs::create_directory_symlink(m.Host("drive_a"), m.Root + "/link");
    EXPECT_EQ(WinPathFromHost(m.Root + "/link/f.txt"), "A:\\f.txt");
    // Drive C: moved away, a link in its place.
    fs::rename(m.Host("drive_c"), m.Root + "/c");
    fs::create_directory_symlink(m.Root + "/c", m.Host("drive_c"));
    EXPECT_EQ(WinPathFromHost(m.Root + "/c/dir/f.txt"), "C:\\dir\\f.txt");
}

TEST_F(MachineTest, RemovableDriveWithoutDiskIsNotReady) {
    std::filesystem::remove_all(M.Host("drive_a"));
    TResolvedPath r;
    EXPECT_EQ(ResolvePath("A:\\x", r), ERROR_NOT_READY);
    EXPECT_EQ(GetDriveTypeA("A:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetLogicalDrives(), (1u << 0) | (1u << 2) | (1u << 25));
}

// Random bytes through every path function: each answer is a well-formed path or an
// error the system has a message for.
TEST_F(MachineTest, PathFunctionsSurviveRandomInput) {
    M.Write("drive_c/Long Folder Name/file with spaces.text", "x");
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245 + 12345; };
    auto known = [](DWORD e) { return e != ERROR_SUCCESS && SysErrorMessage(e).rfind("Unknown error", 0) != 0; };
    // Host names below the drive's folder: none empty, "." or "..".
    auto inside = [](const std::string& host, const std::string& root) {
        if (host == root) return true;
        const std::string prefix = root == "/" ? "/" : root + "/";
        if (host.compare(0, prefix.size(), prefix) != 0) return false;
        for (size_t at = prefix.size(); at <= host.size();) {
            size_t end = std::min(host.find('/', at), host.size());
            const std::string name = host.substr(at, end - at);
            if (name.empty() || name == "." || name == "..") return false;
            at = end + 1;
        }
        return true;
    };
    const std::string alphabet = "C:\\/.~*?<>|\" aAzZ09\x01\x7f\xe4\xff\\\\";
    const std::string tails[] = {"", "Long Folder Name\\", "LONGFO~1\\FILEWI~1.TEX", "..\\..\\", "WINNT\\"};
    for (int i = 0; i < 1500; ++i) {
        std::string s;
        size_t len = next() % 40;
        for (size_t k = 0; k < len; ++k) s += alphabet[(next() >> 8) % alphabet.size()];
        if (next() % 4 == 0) s = "C:\\" + tails[(next() >> 8) % 5] + s;
        const std::string in = s.substr(0, 40);
        const bool wild = next() % 2;
        TResolvedPath r;
        const DWORD e = ResolvePath(s, r, wild);
        if (e) {
            EXPECT_TRUE(known(e)) << in << ": " << e;
        } else {
            TWinPath again;
            ASSERT_EQ(ParseWinPath(r.Win.Full(), again, true, wild), ERROR_SUCCESS) << in;
            EXPECT_EQ(again.Full(), r.Win.Full()) << in;
            const std::string root = r.Drive ? r.Drive->HostDir : Machine().FindShare(r.Win.Server, r.Win.Share)->HostDir;
            EXPECT_TRUE(inside(r.Host, root)) << in << ": " << r.Host;
            EXPECT_TRUE(!r.Exists || r.ParentExists) << in;
        }
        SetLastError(ERROR_SUCCESS);
        const std::string full = ExpandFileName(s);
        if (full.empty()) {
            EXPECT_TRUE(known(GetLastError())) << in;
        } else {
            EXPECT_EQ(ExpandFileName(full), full) << in;
            EXPECT_TRUE(full.compare(1, 2, ":\\") == 0 || full.compare(0, 2, "\\\\") == 0) << full;
        }
        SetLastError(ERROR_SUCCESS);
        const std::string shortName = ShortPathName(s);
        if (shortName.empty()) {
            EXPECT_TRUE(known(GetLastError())) << in;
        } else {
            TWinPath w;
            ASSERT_EQ(ParseWinPath(shortName, w), ERROR_SUCCESS) << shortName;
            for (const auto& part : w.Parts) EXPECT_TRUE(IsShortName(part)) << shortName;
            char longName[MAX_PATH];
            ASSERT_GT(GetLongPathNameA(shortName.c_str(), longName, MAX_PATH), 0u) << shortName;
            EXPECT_EQ(std::string(longName), r.Win.Full()) << in;
        }
        SetLastError(ERROR_SUCCESS);
        const DWORD attrs = GetFileAttributesA(s.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) EXPECT_TRUE(known(GetLastError())) << in;
        else EXPECT_EQ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0, ResolvePath(s, r) == ERROR_SUCCESS && r.IsDir) << in;
        WIN32_FIND_DATAA fd;
        SetLastError(ERROR_SUCCESS);
        HANDLE h = FindFirstFileA(s.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(known(GetLastError())) << in;
            continue;
        }
        do {
            const std::string name = fd.cFileName;
            EXPECT_TRUE(!name.empty() && name.find_first_of("\\/") == std::string::npos) << in << ": " << name;
        } while (FindNextFileA(h, &fd));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
    }
}

namespace {

// CREATE_NEW of a path; the Windows error, ERROR_SUCCESS when the file was made.
DWORD MakeNew(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return e;
}

}  // namespace

// A folder on the path is a symbolic link, and a folder above the link's target is
// renamed: the path is gone, for every call alike.
TEST_F(MachineTest, LinkedFolderGoneWhenItsTargetsParentIsRenamed) {
    namespace fs = std::filesystem;
    const std::string data = M.Root + "/data";
    fs::create_directories(data + "/real/Dir");
    fs::create_directory_symlink(data + "/real", M.Host("drive_c/Top"));
    for (int i = 0; i < 9; ++i) ASSERT_EQ(MakeNew("C:\\Top\\Dir\\f" + std::to_string(i) + ".txt"), ERROR_SUCCESS);
    fs::rename(data, M.Root + "/data2");
    EXPECT_FALSE(DirectoryExists("C:\\Top"));
    EXPECT_EQ(MakeNew("C:\\Top\\Dir\\f9.txt"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(M.Root + "/data2/real/Dir/f9.txt"));
    // Back in place, the folder is there again.
    fs::rename(M.Root + "/data2", data);
    EXPECT_EQ(MakeNew("C:\\Top\\Dir\\f9.txt"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(data + "/real/Dir/f9.txt"));
}

namespace {

namespace fs = std::filesystem;

// A small tree that the host changes at random: drive C: holds "plain" and the link
// "top" to one of two folders outside the drive. Names on the host are lower case.
class THostTree {
public:
    THostTree(const kv::test::TempMachine& m, uint32_t seed)
        : FData(m.Root + "/data"), FDrive(m.Host("drive_c")), FOld(m.Root + "/data.old"), FSeed(seed) {
        for (const char* d : {"/real/dir/sub", "/other/dir/sub"}) fs::create_directories(FData + d);
        fs::create_directories(FDrive + "/plain/dir/sub");
        fs::create_directory_symlink(FData + "/real", FDrive + "/top");
    }

    uint32_t Next(uint32_t n) {
        FSeed = FSeed * 1103515245 + 12345;
        return (FSeed >> 8) % n;
    }

    std::string RandomCase(std::string s) {
        for (char& c : s)
            if (Next(2)) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    }

    // One change on the host: a folder renamed (or back), the link pointed elsewhere in
    // one rename, or a name made or removed (in any case: one entry a name).
    void Change() {
        std::error_code ec;
        switch (Next(3)) {
            case 0: {
                // The folder above the link's targets twice as often.
                const std::pair<std::string, std::string> renames[] = {
                    {FData, FOld}, {FData, FOld}, {FData + "/real/dir", FData + "/real/dir.old"},
                    {FDrive + "/plain", FDrive + "/plain.old"}, {FDrive + "/plain/dir", FDrive + "/plain/dir.old"},
                    {FData + "/other/dir/sub", FData + "/other/dir/sub.old"}};
                const auto& [a, b] = renames[Next(6)];
                if (fs::exists(a, ec) && !fs::exists(b, ec)) fs::rename(a, b, ec);
                else if (fs::exists(b, ec) && !fs::exists(a, ec)) fs::rename(b, a, ec);
                break;
            }
            case 1:
                fs::create_directory_symlink(FData + (Next(2) ? "/real" : "/other"), FDrive + "/top.new", ec);
                fs::rename(FDrive + "/top.new", FDrive + "/top", ec);
                break;
            default: {
                const std::string dirs[] = {FData + "/real/dir", FData + "/real/dir/sub", FData + "/other/dir",
                                            FDrive + "/plain/dir", FDrive + "/plain/dir/sub", FData + "/real"};
                const std::string dir = dirs[Next(6)], name = "f" + std::to_string(Next(16)) + ".txt";
                const std::string there = Find(dir, name);
                if (!there.empty()) fs::remove(there, ec);
                else if (Next(4) == 0) fs::create_directory(dir + "/" + name, ec);
                else std::ofstream(dir + "/" + name) << "h";
            }
        }
    }

    // What CREATE_NEW of Parts and Last must answer, by a walk along the host's folders
    // that looks up each name without regard to case; Host is where the file goes.
    DWORD Walk(const std::vector<std::string>& parts, const std::string& last, std::string& host) const {
        std::string cur = FDrive;
        std::error_code ec;
        for (const auto& p : parts) {
            cur = Find(cur, p);
            if (cur.empty() || !fs::is_directory(cur, ec)) return ERROR_PATH_NOT_FOUND;
        }
        const std::string there = Find(cur, last);
        if (!there.empty()) return fs::is_directory(there, ec) ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS;
        host = cur + "/" + last;
        return ERROR_SUCCESS;
    }

private:
    static std::string Find(const std::string& dir, const std::string& name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (SameText(e.path().filename().string(), name)) return e.path().string();
        return "";
    }

    std::string FData, FDrive, FOld;
    uint32_t FSeed;
};

}  // namespace

// Files made while the host changes the tree under them (names made and removed,
// folders renamed, links swapped): every answer is the one a fresh walk along the
// host's folders gives at that moment.
TEST_F(MachineTest, FilesMadeWhileTheHostChangesTheTreeMatchAFreshWalk) {
    THostTree tree(M, 20240611);
    const std::vector<std::vector<std::string>> folders = {
        {"top", "dir"}, {"top", "dir", "sub"}, {"plain", "dir"}, {"plain", "dir", "sub"}, {"top"}};
    int made = 0, refused = 0;
    std::string win;  // the folder of the last file made, as written
    const std::vector<std::string>* parts = nullptr;
    for (int step = 0; step < 600; ++step) {
        if (tree.Next(10) < 3) {
            tree.Change();
            continue;
        }
        // A file made through the machine, mostly in the folder of the one before, and
        // that mostly written as the host spells it, which is what the machine remembers.
        if (!parts || tree.Next(4) == 0) {
            parts = &folders[tree.Next(folders.size())];
            win = "C:";
            for (const auto& p : *parts) win += "\\" + (tree.Next(4) ? p : tree.RandomCase(p));
        }
        const std::string last = tree.RandomCase("f" + std::to_string(tree.Next(16)) + ".txt");
        std::string host;
        const DWORD want = tree.Walk(*parts, last, host);
        const DWORD got = MakeNew(win + "\\" + last);
        ASSERT_EQ(got, want) << "step " << step << ": " << win << "\\" << last;
        if (got == ERROR_SUCCESS) {
            EXPECT_TRUE(fs::exists(host)) << "step " << step << ": " << host;
        }
        ++(got == ERROR_SUCCESS ? made : refused);
        if (tree.Next(4) == 0) {
            EXPECT_EQ(DirectoryExists(win), tree.Walk(*parts, "none", host) == ERROR_SUCCESS) << "step " << step;
        }
    }
    EXPECT_GT(made, 50);
    EXPECT_GT(refused, 50);
}
