// The driver's build: what it writes into the build folder, byte by byte as the layouts
// fix it, the build from BUILD.INF, its refusals, and the transfer to floppies.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "objects/TInstallContainer.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "routines/routines_Registry.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// Reads a little-endian signed 32-bit value at byte offset at of b; there is no bounds check, so
// the caller must keep at + 4 within the string.
int32_t Le32(const std::string& b, size_t at) { return GetLE32(reinterpret_cast<const uint8_t*>(b.data() + at)); }

// Member names of a single-file archive, following the records' next-header positions.
std::vector<std::string> MemberNames(const std::string& archive) {
    std::vector<std::string> names;
    // The layout read here is a 32-bit member count at offset 0, one byte at offset 4, and the
    // first record at 5. Each record keeps its name's length in the byte at +20, the name itself
    // from +21, and the absolute position of the next record at +124. For setup.1 holding only
    // C:\DEV\SETUP.EXE, the count is 1 and the length byte is 16.
    size_t at = 5;
    for (int32_t i = 0; i < Le32(archive, 0); ++i) {
        // The cast to uint8_t keeps a length byte above 127 from turning negative before it
        // becomes a size.
        names.push_back(archive.substr(at + 21, static_cast<uint8_t>(archive.at(at + 20))));
        // Jumping to the stored position, rather than adding a fixed record size, follows records
        // of any length.
        at = static_cast<size_t>(Le32(archive, at + 124));
    }
    return names;
}

std::string RandomBytes(size_t n) {
    // The fixed seed 7 makes the bytes the same on every run, so the size of the set and its split
    // across disks stay stable.
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// One component, File1, taken from C:\SRC into the container's archive; the long-name test swaps
// the text File1 in this body for its own name.
const char* kOneFile =
    "  object File1: TInstallFile\n    ArchiveFileType = psContainerArchiveFile\n    Container = Install1\n"
    "    DestDirType = psContainerDestDir\n    FileName = 'alpha.txt'\n    IncludeFromDir = 'C:\\SRC'\n"
    "    UniqueID = 1\n  end\n";

// A backend whose disk prompts swap the floppy in drive A, as a person does: the disk
// taken out is kept as drive_a.N, the one asked for comes back (or a new, empty one).
class TDiskChanger : public TScriptBackend {
public:
    // Host folder standing for drive A; each disk taken out is renamed to this path plus "." and
    // its number.
    std::string DriveA;
    std::vector<std::string> Prompts;
    bool Cancel = false;
    // Number of the disk now in the drive; the first disk is already in when the transfer starts.
    int Inserted = 1;
    int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
        // Only disk prompts are handled here; every other message falls through to the base
        // backend, so it still reaches the transcript.
        if (text.rfind("Please insert disk ", 0) != 0) return TScriptBackend::MessageBox(text, caption, flags);
        Prompts.push_back(text);
        // A cancel returns before any renaming, so drive A keeps the disk that was in it.
        if (Cancel) return IDCANCEL;
        // "Please insert disk " is 19 characters, so what follows is the disk number asked for.
        const int wanted = std::stoi(text.substr(19));
        std::filesystem::rename(DriveA, DriveA + "." + std::to_string(Inserted));
        const std::string kept = DriveA + "." + std::to_string(wanted);
        if (std::filesystem::exists(kept)) std::filesystem::rename(kept, DriveA);
        else std::filesystem::create_directories(DriveA);
        Inserted = wanted;
        return IDOK;
    }
};

class InstallBuild : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    void SetUp() override { Fresh(std::make_unique<TScriptBackend>()); }
    // Starts each case from a new Application with the given backend and writes the shared
    // fixtures. These are the setup program, the product file, the K32V35.TXT marker and the
    // loader in C:\KV, and a search path whose second entry points to C:\KV.
    void Fresh(std::unique_ptr<TScriptBackend> backend) {
        RecreateApplication();
        // The raw pointer is taken before ownership moves into Application; it stays valid until
        // the next RecreateApplication.
        Backend = backend.get();
        Application->SetBackend(std::move(backend));
        M.Write("drive_c/DEV/SETUP.EXE", "the setup program");
        Application->SetExeName("C:\\DEV\\SETUP.EXE");
        M.Write("drive_c/SRC/alpha.txt", "alpha, the first file of the product\r\n");
        M.Write("drive_c/KV/K32V35.TXT", "");
        M.Write("drive_c/KV/KelvaneLoadProgram.exe", "LOADER");
        WriteRegString(hkCurrentUser, kLibrarySettingsKey, "Search Path", "C:\\Other;C:\\KV");
    }
    void TearDown() override {
        RecreateApplication();
        // Clearing the command line keeps one test's -b, -f or -s switches from reaching the next
        // test.
        SetCommandLine(std::vector<std::string>{});
    }
    TCustomInstall* Load(const std::string& body, const std::vector<std::string>& args = {"-sC:\\SRC"},
                         const std::string& install = "    UseLoadingProgram = True\n") {
        // The arguments are set before the form is read because the -b and -f runs happen during
        // Load, as the tests that check Terminated right after it show.
        SetCommandLine(args);
        Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            // The text wraps the TInstall, with its property lines, and the given components in
            // one TForm, so every component has a form as its owner.
            ReadComponentText("object Form1: TForm\n  object Install1: TInstall\n" + install + "  end\n" + body + "end\n",
                              {}, f);
        });
        return CurrentInstall();
    }
    std::string Message(const std::function<void()>& fn) {
        try {
            // Returns the message of an Exception thrown by fn, or "no exception" if nothing is
            // thrown; other exception types pass through.
            fn();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "no exception";
    }
    // Transcript lines are indented by four spaces and end in a newline, so a message matches only
    // as a whole line, not as part of a longer one.
    bool Shown(const std::string& message) { return Backend->Transcript().find("    " + message + "\n") != std::string::npos; }
    TScriptBackend* Backend = nullptr;
};

}  // namespace

TEST_F(InstallBuild, TheSelfExtractingSetIsTheLoaderThenSetup1ThenFiles1ThenTheTrailer) {
    TCustomInstall* install = Load(kOneFile);
    install->Build("C:\\DEV\\SETUP.EXE", "C:\\OUT", true);
    const std::string setup1 = M.Read("drive_c/OUT/setup.1"), files1 = M.Read("drive_c/OUT/files.1");
    const std::string exe = M.Read("drive_c/OUT/setup.exe");
    EXPECT_EQ(MemberNames(setup1), std::vector<std::string>{"C:\\DEV\\SETUP.EXE"});
    EXPECT_EQ(MemberNames(files1), std::vector<std::string>{"C:\\SRC\\alpha.txt"});
    // The exe must be exactly the 6-byte loader, then setup.1, then files.1, then a 56-byte
    // trailer, with nothing in between.
    ASSERT_EQ(exe, "LOADER" + setup1 + files1 + exe.substr(exe.size() - 56));
    const std::string t = exe.substr(exe.size() - 56);
    // The first byte equals the length of the 14-character text that follows.
    EXPECT_EQ(t.substr(0, 16), std::string("\x0eSELFEXTRACTING\0", 16));
    // Offsets are inclusive byte positions in the exe. setup.1 starts right after the 6-byte
    // loader; with a 100-byte setup.1 it would end at 105 and files.1 would start at 106.
    EXPECT_EQ(Le32(t, 16), 6);
    EXPECT_EQ(Le32(t, 20), static_cast<int32_t>(6 + setup1.size() - 1));
    EXPECT_EQ(Le32(t, 24), static_cast<int32_t>(6 + setup1.size()));
    EXPECT_EQ(Le32(t, 28), static_cast<int32_t>(6 + setup1.size() + files1.size() - 1));
    // The last 24 bytes of the trailer are all zero.
    EXPECT_EQ(t.substr(32), std::string(24, '\0'));
    // The trailer reader gives the same offsets back; the driver's archive is as before.
    const TSelfExtractInfo info = TCustomInstall::ReadSelfExtractInfo("C:\\OUT\\setup.exe");
    EXPECT_EQ(info.Files1Start, Le32(t, 24));
    EXPECT_EQ(install->ArchiveFile(), "");
    EXPECT_TRUE(IsSpecifierOf(install->ArchiveFileType(), "TpsMainArchiveFile"));
    // After the build, each file's compression status is expected to read 2.
    EXPECT_EQ(install->Files(0)->CompressInfo.Status, 2);
}

TEST_F(InstallBuild, SetupArchiveHoldsTheProgramThenThePresetupFilesAndNoFiles1MeansZeroOffsets) {
    M.Write("drive_c/DEV/WININET.DLL", "MZ wininet");
    M.Write("drive_c/DEV/HELPER.DLL", "MZ helper");
    TCustomInstall* install = Load("");
    TStringList presetup;
    presetup.Add("C:\\DEV\\WININET.DLL");
    presetup.Add("C:\\DEV\\HELPER.DLL");
    install->SetPresetupFiles(&presetup);
    install->Build("C:\\DEV\\SETUP.EXE", "C:\\OUT\\", true);
    EXPECT_EQ(MemberNames(M.Read("drive_c/OUT/setup.1")),
              (std::vector<std::string>{"C:\\DEV\\SETUP.EXE", "C:\\DEV\\WININET.DLL", "C:\\DEV\\HELPER.DLL"}));
    // With no components, no files.1 is written at all.
    EXPECT_FALSE(M.Exists("drive_c/OUT/files.1"));
    const std::string exe = M.Read("drive_c/OUT/setup.exe");
    // Without files.1, both files offsets in the trailer are written as zero.
    EXPECT_EQ(Le32(exe, exe.size() - 56 + 24), 0);
    EXPECT_EQ(Le32(exe, exe.size() - 56 + 28), 0);
}

TEST_F(InstallBuild, BuildInfFirstLineIsTheFolderAsWritten) {
    struct Case { const char* inf; const char* folder; };
    const Case cases[] = {
        {"C:\\OUT\r\nignored\r\n", "drive_c/OUT/"},
        {"\r\nC:\\OUT\r\n", "drive_c/CWD/"},  // empty: the current folder, no backslash
        // Trailing blanks stay in the folder name handed on; Windows drops them from the name.
        {"C:\\OUT  \r\n", "drive_c/OUT/"},
    };
    for (const Case& c : cases) {
        Fresh(std::make_unique<TScriptBackend>());
        // Both spellings of the folder are cleared, so a trailing-blank case cannot pass on a
        // folder left from an earlier case.
        std::filesystem::remove_all(M.Host("drive_c/OUT"));
        std::filesystem::remove_all(M.Host("drive_c/OUT  "));
        M.Write("drive_c/CWD/keep", "");
        // The empty-line case resolves against this folder, so it must be the current one before
        // Load runs the build.
        ASSERT_TRUE(SetCurrentDir("C:\\CWD"));
        M.Write("drive_c/DEV/BUILD.INF", c.inf);
        Load(kOneFile, {"-b"});
        EXPECT_EQ(Application->ExitCode, 0) << c.inf << Backend->Transcript();
        EXPECT_TRUE(Application->Terminated());
        for (const char* name : {"setup.exe", "setup.1", "files.1"})
            EXPECT_TRUE(M.Exists(std::string(c.folder) + name)) << c.inf << name;
        // The exe built into the current folder is removed, so the next case starts without it
        // there.
        std::filesystem::remove(M.Host("drive_c/CWD/setup.exe"));
    }
}

TEST_F(InstallBuild, RefusalsComeWithTheirMessagesAndWriteNothing) {
    struct Case { const char* name; std::function<void()> arrange; std::vector<std::string> args; std::string install, message; };
    const Case cases[] = {
        {"no lines", [&] { M.Write("drive_c/DEV/BUILD.INF", ""); }, {"-b"}, "    UseLoadingProgram = True\n",
         "Must be 1 line in BUILD.INF. This line should specify the build directory"},
        {"stand-alone", [&] { M.Write("drive_c/DEV/BUILD.INF", "C:\\OUT\r\n"); }, {"-b"}, "    UseLoadingProgram = False\n",
         "Cannot build a stand alone executable if the UseLoadingProgram property of the TInstall is set to False"},
        {"no loader", [&] {
             M.Write("drive_c/DEV/BUILD.INF", "C:\\OUT\r\n");
             std::filesystem::remove(M.Host("drive_c/KV/KelvaneLoadProgram.exe"));
         }, {"-b"}, "    UseLoadingProgram = True\n", "The loader program C:\\KV\\KelvaneLoadProgram.exe was not found"},
        {"no component set", [&] {
             M.Write("drive_c/DEV/BUILD.INF", "C:\\OUT\r\n");
             // The search path now lacks C:\KV, so no entry leads to a folder holding K32V35.TXT.
             WriteRegString(hkCurrentUser, kLibrarySettingsKey, "Search Path", "C:\\Other");
         }, {"-b"}, "    UseLoadingProgram = True\n",
         "The HKEY_CURRENT_USER | \\Software\\Kelvane\\Kelvane Studio\\1.0\\Library key's \"Search Path\" value in the "
         "registry is either missing or points to no Kelvane directory (one that holds K32V35.TXT)"},
    };
    for (const Case& c : cases) {
        Fresh(std::make_unique<TScriptBackend>());
        std::filesystem::remove_all(M.Host("drive_c/OUT"));
        c.arrange();
        Load(kOneFile, c.args, c.install);
        EXPECT_TRUE(Shown(c.message)) << c.name << "\n" << Backend->Transcript();
        EXPECT_EQ(Application->ExitCode, kExitFailed) << c.name;
        EXPECT_TRUE(Application->Terminated()) << c.name;
        // Each refusal comes before anything is written: neither the exe nor files.1 may exist
        // afterwards.
        EXPECT_FALSE(M.Exists("drive_c/OUT/setup.exe")) << c.name;
        EXPECT_FALSE(M.Exists("drive_c/OUT/files.1")) << c.name;
    }
}

TEST_F(InstallBuild, WithoutTheLoadingProgramThePlainSetupProgramIsCopied) {
    TCustomInstall* install = Load(kOneFile, {"-sC:\\SRC"}, "    UseLoadingProgram = False\n");
    install->Build("C:\\DEV\\SETUP.EXE", "C:\\OUT\\SUB", false);
    EXPECT_EQ(M.Read("drive_c/OUT/SUB/SETUP.EXE"), "the setup program");
    EXPECT_FALSE(M.Exists("drive_c/OUT/SUB/setup.1"));
    EXPECT_EQ(MemberNames(M.Read("drive_c/OUT/SUB/files.1")), std::vector<std::string>{"C:\\SRC\\alpha.txt"});
}

// Names of 40 and versions of 20 characters fill their fields with no zero byte after them.
TEST_F(InstallBuild, NetFileListRecords) {
    const std::string name40(40, 'N'), version20 = "1.2.3.4 (build 0042)";
    ASSERT_EQ(version20.size(), 20u);
    const double date = 36892.5;  // 2001-01-01 12:00
    const std::string list =
        EncodeNetFileList({{1234, date, name40, version20}, {7, 0, "File2", "1.0"}, {0, 0, std::string(45, 'X'), ""}});
    // A 4-byte count, then 72 bytes per record: a 4-byte size, an 8-byte date, a 40-byte name and
    // a 20-byte version. For three records that gives 4 + 3 * 72 = 220 bytes.
    ASSERT_EQ(list.size(), 4u + 3 * 72);
    EXPECT_EQ(Le32(list, 0), 3);
    EXPECT_EQ(Le32(list, 4), 1234);
    double read = 0;
    // The date is copied out with memcpy, since a double at offset 8 of a string buffer need not
    // be aligned.
    std::memcpy(&read, list.data() + 8, 8);
    EXPECT_EQ(read, date);
    EXPECT_EQ(list.substr(4 + 12, 40), name40);
    EXPECT_EQ(list.substr(4 + 52, 20), version20);
    EXPECT_EQ(list.substr(4 + 72 + 12, 6), std::string("File2\0", 6));
    // Shorter texts are padded with zero bytes to fill the whole field: "1.0" is followed by 17
    // zeros.
    EXPECT_EQ(list.substr(4 + 72 + 52, 20), std::string("1.0") + std::string(17, '\0'));
    // A 45-character name is cut to its first 40 characters in the record.
    EXPECT_EQ(list.substr(4 + 144 + 12, 40), std::string(40, 'X'));
}

const char* kNet =
    "  object NetLocation1: TNetInstallLocation\n    LoginInformation.Directory = 'kelvane\\sample'\n"
    "    LoginInformation.Hostname = 'downloads.example.com'\n  end\n";

TEST_F(InstallBuild, ANetBuildWritesTheListBesideTheNetArchivesAndATraditionalOneWritesNone) {
    // The net folder is the host name, then the login directory with its backslash dropped.
    const std::string folder = "drive_c/OUT/downloads.example.com/kelvanesample/";
    for (const char* type : {"dtTraditional", "dtWeb", "dtTraditionalNet"}) {
        Fresh(std::make_unique<TScriptBackend>());
        std::filesystem::remove_all(M.Host("drive_c/OUT"));
        TCustomInstall* install = Load(std::string(kNet) + kOneFile, {"-sC:\\SRC"},
                                       std::string("    UseLoadingProgram = True\n    NetLocation = NetLocation1\n"
                                                   "    DistributeType = ") + type + "\n");
        install->Build("C:\\DEV\\SETUP.EXE", "C:\\OUT", false);
        // Only the traditional build is checked for the absence of the list; the two net types go
        // on to read it.
        if (std::string(type) == "dtTraditional") {
            EXPECT_FALSE(M.Exists(folder + "filelist.lst"));
            continue;
        }
        const std::string list = M.Read(folder + "filelist.lst");
        ASSERT_EQ(list.size(), 4u + 72) << type;
        EXPECT_EQ(Le32(list, 0), 1);
        EXPECT_EQ(Le32(list, 4), 38);  // the size of alpha.txt
        // The name field begins at byte 16, which is the 4-byte count plus the size and date
        // fields.
        EXPECT_EQ(list.substr(16, 6), std::string("File1\0", 6));
    }
}

TEST_F(InstallBuild, ANetBuildRefusesAComponentNameTheListCannotHold) {
    const std::string name(41, 'F');
    std::string body = kOneFile;
    // The 41-character name replaces File1, one past the 40 bytes the name field holds.
    body.replace(body.find("File1"), 5, name);
    TCustomInstall* install = Load(std::string(kNet) + body, {"-sC:\\SRC"},
                                   "    UseLoadingProgram = True\n    NetLocation = NetLocation1\n"
                                   "    DistributeType = dtWeb\n");
    EXPECT_EQ(Message([&] { install->Build("C:\\DEV\\SETUP.EXE", "C:\\OUT", false); }),
              "The component name " + name +
                  " is longer than the 40 characters that the net file list holds, so the install could not find it "
                  "again. Give it a shorter name");
    // The refusal comes before the output folder is even created.
    EXPECT_FALSE(M.Exists("drive_c/OUT"));
}

// The trailer's offsets are signed 32-bit: a set that would pass 2 GiB is refused before
// anything is written.
TEST_F(InstallBuild, ASetPastTwoGigabytesIsRefused) {
    TCustomInstall* install = Load("");
    M.Write("drive_c/OUT/setup.exe", "LOADER");
    M.Write("drive_c/OUT/setup.1", "setup archive");
    M.Write("drive_c/OUT/files.1", "");
    // With the 6-byte loader and the 13-byte "setup archive", the total is 6 + 13 + 2^31 - 18 =
    // 2^31 + 1 = 2147483649, one byte past what signed 32-bit offsets reach. The file is sized
    // rather than written, so the test needs little disk space.
    std::filesystem::resize_file(M.Host("drive_c/OUT/files.1"), (int64_t{1} << 31) - 18);  // sparse
    const std::string message =
        Message([&] { install->MakeSelfExtracting("C:\\OUT\\setup.exe", "C:\\OUT\\setup.1", "C:\\OUT\\files.1"); });
    EXPECT_EQ(message, "Cannot create the self-extracting exe C:\\OUT\\setup.exe because the loading program and its "
                       "archives together take 2147483649 bytes, more than the 2 GiB its offsets can reach");
    // The refused call leaves the loader already in place untouched.
    EXPECT_EQ(M.Read("drive_c/OUT/setup.exe"), "LOADER");
}

TEST_F(InstallBuild, ReadingTheTrailerOfAShortFileFails) {
    // 55 bytes is one short of the 56-byte trailer; a missing file gives the same message.
    M.Write("drive_c/OUT/plain.exe", std::string(55, 'x'));
    EXPECT_EQ(Message([] { TCustomInstall::ReadSelfExtractInfo("C:\\OUT\\plain.exe"); }),
              "Could not read the extraction info from the archive file C:\\OUT\\plain.exe when trying to find the "
              "correct offset into the self extracting file");
    EXPECT_EQ(Message([] { TCustomInstall::ReadSelfExtractInfo("C:\\OUT\\none.exe"); }),
              "Could not read the extraction info from the archive file C:\\OUT\\none.exe when trying to find the "
              "correct offset into the self extracting file");
}

// The transfer writes the loader and setup.1 onto the first disk, then files.1 across as
// many disks as it takes, asking for each by number; Cancel ends it.
TEST_F(InstallBuild, TransferToFloppiesAsksForEachDisk) {
    // 2,000,000 random bytes do not compress, so files.1 cannot fit on the first disk beside the
    // loader and setup.1.
    M.Write("drive_c/SRC/alpha.txt", RandomBytes(2'000'000));  // does not compress: two disks
    Load(kOneFile)->Build("C:\\DEV\\SETUP.EXE", "C:\\OUT", true);
    for (bool cancel : {false, true}) {
        auto changer = std::make_unique<TDiskChanger>();
        TDiskChanger* c = changer.get();
        c->DriveA = M.Host("drive_a");
        c->Cancel = cancel;
        std::filesystem::remove_all(M.Host("drive_a"));
        // Disks kept from the previous pass are removed, so the changer's exists check cannot
        // bring back a stale disk.
        for (const char* kept : {"drive_a.1", "drive_a.2"}) std::filesystem::remove_all(M.Host(kept));
        std::filesystem::create_directories(M.Host("drive_a"));
        // The changer's pointer c stays usable after the move because Application now owns the
        // backend.
        Fresh(std::move(changer));
        // -f transfers the built set from C:\OUT, named by -e, and Load runs it to the end.
        Load(kOneFile, {"-f", "-esetup.exe", "-sC:\\OUT"});
        EXPECT_TRUE(Application->Terminated());
        if (cancel) {
            // Cancelling the first prompt stops the transfer there, with no second prompt.
            EXPECT_EQ(c->Prompts, std::vector<std::string>{"Please insert disk 2"});
            EXPECT_TRUE(Shown("Aborted by user")) << Backend->Transcript();
            EXPECT_EQ(Application->ExitCode, kExitFailed);
            continue;
        }
        // Disk 1 comes back at the end for the final table.
        EXPECT_EQ(c->Prompts, (std::vector<std::string>{"Please insert disk 2", "Please insert disk 1"}));
        EXPECT_EQ(Application->ExitCode, 0) << Backend->Transcript();
        const TSelfExtractInfo info = TCustomInstall::ReadSelfExtractInfo("C:\\OUT\\setup.exe");
        EXPECT_EQ(M.Read("drive_a/setup.exe"), "LOADER");
        EXPECT_EQ(M.Read("drive_a/setup.1"), M.Read("drive_c/OUT/setup.1"));
        // Disk 1 holds the table with MultiDisk set; the data goes on in files.2.
        const std::string disk1 = M.Read("drive_a/files.1"), disk2 = M.Read("drive_a.2/files.2");
        EXPECT_EQ(Le32(disk1, 0), 1);
        // The byte after the member count is the MultiDisk flag; it is 1 on a set that spans
        // disks.
        EXPECT_EQ(disk1.at(4), 1);
        EXPECT_FALSE(disk2.empty());
        // The two parts together must equal the files span in the trailer; the end is inclusive,
        // hence the + 1.
        EXPECT_EQ(disk1.size() + disk2.size(), static_cast<size_t>(info.Files1End - info.Files1Start + 1));
        // The first record starts at 5: its length byte is 16, the length of C:\SRC\alpha.txt,
        // followed by the start of that name.
        EXPECT_EQ(disk1.substr(5 + 20, 10), std::string("\x10" "C:\\SRC\\al"));
    }
}
