// End to end: the sample product installed by its bound setup program on fresh machines,
// from archives made by the definition's own compress pass.
#include <filesystem>
#include <fstream>

#include "tests/e2e/SampleProduct.h"

using namespace kvtest;

namespace {

// Maps a host path to the path the machine sees on drive Z:. For example, /tmp/t/SETUP.EXE becomes
// Z:\tmp\t\SETUP.EXE, which matches the journal's start and end lines.
std::string ZPath(const std::string& host) {
    std::string path = "Z:" + host;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

TEST_F(SampleProduct, InstallsEveryFileByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    auto r = Setup();
    ASSERT_EQ(r.Status, 0) << r.Output;
    for (const TSampleFile& f : kSampleFiles) {
        ASSERT_TRUE(std::filesystem::exists(Installed(f))) << Installed(f);
        EXPECT_EQ(ReadFile(Installed(f)), Payload(f.Payload)) << f.Payload;
    }
    // The uninstaller is copied unchanged from the source folder.
    EXPECT_EQ(ReadFile(Product("uninstall.exe")), ReadFile(Dir / "source/uninstall.exe"));
    // After this first install, each shared library's count in SharedDLLs is 1.
    const std::string shared = Query("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
    EXPECT_TRUE(Has(shared, "kvshared.dll    REG_DWORD    0x1 (1)")) << shared;
    EXPECT_TRUE(Has(shared, "kvctl.dll    REG_DWORD    0x1 (1)")) << shared;
    EXPECT_TRUE(Has(Journal(), "call DllRegisterServer of C:\\WINNT\\system32\\kvctl.dll")) << Journal();
    const std::string help = Query("HKLM\\SOFTWARE\\Microsoft\\Windows\\Help");
    EXPECT_TRUE(Has(help, "SAMPLE.HLP    REG_SZ    C:\\Program Files\\Kelvane Sample")) << help;
    const std::string own = Query("HKCU\\Software\\Kelvane Samples\\Kelvane Sample");
    EXPECT_TRUE(Has(own, "InstallPath    REG_SZ    C:\\Program Files\\Kelvane Sample")) << own;
    EXPECT_TRUE(Has(own, "Greeting    REG_SZ    Hello from the Kelvane Sample")) << own;
}

TEST_F(SampleProduct, ARunOverAnInstalledCopyKeepsTheDataFilesAUserChanged) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_EQ(Setup().Status, 0);
    // Two data files and the ini are changed by the user, readme.txt is overwritten and data2.dat
    // is removed. The second run must tell kept files from replaceable and missing ones.
    std::ofstream(Product("data1.dat"), std::ios::binary) << "the user's records";
    std::ofstream(Product("sample.ini"), std::ios::binary) << "[Sample]\r\nRuns=42\r\n";
    std::ofstream(Product("readme.txt"), std::ios::binary) << "scribbled over";
    std::filesystem::remove(Product("data2.dat"));
    auto r = Setup();
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadFile(Product("data1.dat")), "the user's records");
    EXPECT_EQ(ReadFile(Product("sample.ini")), "[Sample]\r\nRuns=42\r\n");
    // Files that may be replaced are, and a data file that is missing comes back.
    EXPECT_EQ(ReadFile(Product("readme.txt")), Payload("readme.txt"));
    EXPECT_EQ(ReadFile(Product("data2.dat")), Payload("data2.dat"));
}

// A shared ActiveX library in use: the new one is written beside it, put in place at the
// next start, and registered by the run that the start resumes.
struct TInUseCase {
    // The machine kind handed to Prepare; NT4 also selects C:\WINNT\system32 as the system folder
    // below.
    const char* Version;
    // When true, the machine refuses delayed moves at its next start. Every expectation is the
    // same either way, so the new library must still be in place after the boot.
    bool RefuseMoves;
};

class SampleInUse : public SampleProduct, public ::testing::WithParamInterface<TInUseCase> {};

TEST_P(SampleInUse, IsReplacedAtTheNextStartAndRegisteredByTheResumedRun) {
    const TInUseCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.Version));
    if (c.RefuseMoves) {
        std::ofstream(Machine + "/machine.ini", std::ios::app) << "\r\n[Boot]\r\nRefuseDelayedMoves=1\r\n";
    }
    // An older release of the library, held by a running program.
    const std::string old = ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll");
    std::filesystem::create_directories(System(""));
    std::ofstream(System("kvctl.dll"), std::ios::binary) << old;
    const std::string win = (std::string(c.Version) == "NT4" ? "C:\\WINNT\\system32\\" : "C:\\WINDOWS\\SYSTEM\\");
    // Marking the file in use stops the run from replacing it now.
    ASSERT_EQ(Kelvane("machine inuse add " + Quote(win + "kvctl.dll")).Status, 0);

    auto r = Setup();
    // 1641 asks for a reboot; a host sees only its low byte, 1641 & 0xFF = 105.
    ASSERT_EQ(r.Status, HostStatus(1641)) << r.Output;
    EXPECT_EQ(ReadFile(System("kvctl.dll")), old);
    // The new library waits beside the old one as kvctl.1 until the next start.
    EXPECT_EQ(ReadFile(System("kvctl.1")), Payload("kvctl.dll"));
    EXPECT_TRUE(Has(Journal(), "ExitWindowsEx: reboot requested")) << Journal();
    // Registration is left for the resumed run, since the file in place is still the old one.
    EXPECT_FALSE(Has(Journal(), "call DllRegisterServer of " + win + "kvctl")) << Journal();
    // Every other file is in place already.
    EXPECT_EQ(ReadFile(System("kvshared.dll")), Payload("kvshared.dll"));
    EXPECT_EQ(ReadFile(Product("sample.exe")), Payload("sample.exe"));

    // The boot puts kvctl.1 in place and starts SETUP.EXE again with -r; that run registers the
    // library and exits with 0.
    auto boot = Kelvane("machine boot");
    ASSERT_EQ(boot.Status, 0) << boot.Output;
    EXPECT_EQ(ReadFile(System("kvctl.dll")), Payload("kvctl.dll"));
    EXPECT_FALSE(std::filesystem::exists(System("kvctl.1")));
    EXPECT_TRUE(Has(Journal(), "call DllRegisterServer of " + win + "kvctl.dll")) << Journal();
    EXPECT_TRUE(Has(Journal(), "start " + ZPath(Dir / "SETUP.EXE") + " -r")) << Journal();
    EXPECT_TRUE(Has(Journal(), "end " + ZPath(Dir / "SETUP.EXE") + " exit 0")) << Journal();
    // The run's record under HKLM\SOFTWARE\Kelvane is gone once the resumed run has finished.
    EXPECT_NE(Kelvane("machine reg query 'HKLM\\SOFTWARE\\Kelvane'").Status, 0);
}

INSTANTIATE_TEST_SUITE_P(Machines, SampleInUse,
                         ::testing::Values(TInUseCase{"NT4", false}, TInUseCase{"Win98", false},
                                           TInUseCase{"NT4", true}),
                         [](const auto& info) {
                             // Test names come out as NT4, Win98 and NT4NoDelayedMoves.
                             return std::string(info.param.Version) + (info.param.RefuseMoves ? "NoDelayedMoves" : "");
                         });

TEST_F(SampleProduct, ATruncatedArchiveFailsTheRunWithAMessage) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const std::string archive = Machine + "/drive_c/SOURCE/files.1";
    // Halving files.1 cuts its headers short, so the run cannot read them and fails with 1603,
    // which a host sees as its low byte, 67.
    std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
    auto r = Setup();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 1603")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Could not read the file headers for the compressed file. The Archive file could "
                              "possible be corrupt"))
        << r.Output;
    EXPECT_FALSE(std::filesystem::exists(Product("words.dat")));
}

TEST_F(SampleProduct, ACorruptMemberFailsTheRunWithAMessage) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // The headers stay whole; the packed bytes of readme.txt do not.
    const std::string archive = Machine + "/drive_c/SOURCE/files.1";
    std::string bytes = ReadFile(archive);
    // Reads a little-endian 32-bit value at an offset; for example, bytes 10 00 00 00 give 16.
    // at() throws on an offset past the end.
    auto i32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(k)));
        return static_cast<size_t>(v);
    };
    // The walk starts at offset 5. It treats the byte at +20 as the name's length, the name as
    // following it, and the value at +124 as the next header's offset, until it reaches
    // readme.txt.
    size_t header = 5;
    while (bytes.substr(header + 21, static_cast<uint8_t>(bytes.at(header + 20))) != "readme.txt") {
        header = i32(header + 124);
        // If the chain runs past the end without finding readme.txt, the test stops here.
        ASSERT_LT(header, bytes.size());
    }
    // Each byte from two past the value at +132 up to that value plus the one at +136 is XORed
    // with 0x5A, which changes every one of them while the headers stay untouched.
    for (size_t i = i32(header + 132) + 2; i < i32(header + 132) + i32(header + 136); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    auto r = Setup();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 1603")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "The compressed data of the file readme.txt is corrupt")) << r.Output;
}

// No copy-progress page exists yet; a progress handler of the program cancels the way its
// Cancel button does, by setting the archive engine's Abort.
TEST_F(SampleProduct, ACancelFromAProgressHandlerEndsAsAUserAbort) {
    std::string def = ReadFile(SampleDir() + "/sample.def");
    const std::string anchor = "    UseLoadingProgram = True\n";
    // The handler line goes right after UseLoadingProgram at the same indentation, and the probe
    // engine passed to Prepare supplies ProbeCancelCopy.
    def.replace(def.find(anchor), anchor.size(), anchor + "    OnStatus = ProbeCancelCopy\n");
    ASSERT_NO_FATAL_FAILURE(Prepare("NT4", Dir.File("cancel.def", def), "kelvane-setup-probe"));
    auto r = Setup();
    // 1602 is the user-abort code; its low byte, 66, is what the host sees.
    EXPECT_EQ(r.Status, HostStatus(1602)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 1602")) << r.Output;
    // The first file reported is the Documentation group's first, from an archive of the
    // group's own: the cancel stops that extraction and the run.
    EXPECT_TRUE(Has(r.Output, "probe: cancelled at manual.txt\n")) << r.Output;
    // No later file was reported, and neither that group's second file, the Examples group, the
    // uninstaller nor the main files were written.
    EXPECT_FALSE(Has(r.Output, "probe: cancelled at changes.txt")) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(Product("Documentation/changes.txt")));
    EXPECT_FALSE(std::filesystem::exists(Product("Examples")));
    EXPECT_FALSE(std::filesystem::exists(Product("uninstall.exe")));
    EXPECT_FALSE(std::filesystem::exists(Product("sample.exe")));
    EXPECT_FALSE(std::filesystem::exists(System("kvshared.dll")));
}
