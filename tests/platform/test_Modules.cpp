/*
 * Tests the emulated module loader against fixture PE images written into a temporary machine:
 * which names LoadLibraryA accepts and which file each one resolves to, which exports
 * GetProcAddress finds by name or by ordinal, and what calling a found procedure does. A called
 * procedure is not run; it writes one journal line and answers with a result taken from
 * machine.ini. The Modules fixture writes the images before each test, Configure appends sections
 * to machine.ini that later calls read, and JournalWith filters the machine's journal so a test
 * can count the lines a call left. Later tests cover load counts and file sharing, program starts
 * with /REGSERVER, and the per-thread OLE/COM initialisation count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Ole.h"
#include "platform/Processes.h"
#include "tests/platform/TempMachine.h"

namespace kv {
namespace {

// Reads a fixture file whole, as bytes; if the file cannot be opened the stream yields no
// characters and the result is empty.
std::string Fixture(const std::string& name) {
    std::ifstream f(std::string(KELVANE_SOURCE_DIR) + "/tests/platform/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Returns every journal line that contains the text anywhere, so callers can count hits. A line
// that contains the text twice still counts once.
std::vector<std::string> JournalWith(const std::string& text) {
    std::vector<std::string> hits;
    for (const auto& line : Machine().JournalLines())
        if (line.find(text) != std::string::npos) hits.push_back(line);
    return hits;
}

// A machine (NT 4.0: the system folder is C:\WINNT\system32) with the fixtures in C:\x
// and the ActiveX server also in the system folder.
class Modules : public test::MachineTest {
protected:
    // The same reg32.dll image is written to three places: C:\x, the system folder (for the
    // bare-name search), and a long name that the tests reach through its short alias
    // LONGSE~1.OCX. text.dll and empty.dll exist but are not images.
    void SetUp() override {
        for (const char* f : {"reg32.dll", "reg64.dll", "plain32.dll", "ord32.dll", "prog32.exe"})
            M.Write(std::string("drive_c/x/") + f, Fixture(f));
        M.Write("drive_c/WINNT/system32/reg32.dll", Fixture("reg32.dll"));
        M.Write("drive_c/x/text.dll", "not an image");
        M.Write("drive_c/x/empty.dll", "");
        M.Write("drive_c/x/Long Server Name.ocx", Fixture("reg32.dll"));
    }

    // Appends lines to a section of machine.ini.
    void Configure(const std::string& section, const std::string& lines) {
        // Append mode lets several calls add sections to one file. The leading CRLF keeps a new
        // header off the end of a last line that has no line break.
        std::ofstream(M.Host("machine.ini"), std::ios::binary | std::ios::app) << "\r\n[" << section << "]\r\n" << lines;
    }

    // Invokes the procedure as the loader handed it out. The HRESULT is the configured answer or
    // the stub's default, and configuration errors surface as Exception.
    static HRESULT Call(FARPROC proc) { return static_cast<HRESULT>(proc()); }
};

TEST_F(Modules, LoadLibraryTakesImagesOnly) {
    const struct {
        const char* name;
        DWORD error;  // 0: loads, as the file named by Path
        const char* path;
    } cases[] = {
        {"C:\\x\\reg32.dll", 0, "C:\\x\\reg32.dll"},
        {"c:\\X\\REG32.DLL", 0, "C:\\x\\reg32.dll"},
        {"C:\\x\\LONGSE~1.OCX", 0, "C:\\x\\Long Server Name.ocx"},
        {"reg32", 0, "C:\\WINNT\\system32\\reg32.dll"},  // the system folder, ".dll" added
        {"C:\\x\\prog32.exe", 0, "C:\\x\\prog32.exe"},
        {"C:\\x\\missing.dll", ERROR_MOD_NOT_FOUND, nullptr},
        {"C:\\nowhere\\reg32.dll", ERROR_MOD_NOT_FOUND, nullptr},
        {"plain32", ERROR_MOD_NOT_FOUND, nullptr},  // not on the search path
        {"C:\\x", ERROR_MOD_NOT_FOUND, nullptr},
        {"", ERROR_MOD_NOT_FOUND, nullptr},
        {"C:\\x\\text.dll", ERROR_BAD_EXE_FORMAT, nullptr},
        {"C:\\x\\empty.dll", ERROR_BAD_EXE_FORMAT, nullptr},
        {"C:\\x\\reg64.dll", ERROR_BAD_EXE_FORMAT, nullptr},  // an x64 image in a 32-bit program
    };
    // SetLastError(0) first, so a success case shows the loader left the error at 0. The reported
    // path must match Path exactly in case and long form: "c:\X\REG32.DLL" reports
    // "C:\x\reg32.dll", and GetModuleFileNameA returns its 14 characters without the terminator.
    for (const auto& c : cases) {
        SetLastError(0);
        HMODULE h = LoadLibraryA(c.name);
        EXPECT_EQ(h == nullptr, c.error != 0) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (!h) continue;
        char path[MAX_PATH];
        EXPECT_EQ(GetModuleFileNameA(h, path, sizeof path), std::strlen(c.path)) << c.name;
        EXPECT_STREQ(path, c.path);
        EXPECT_TRUE(FreeLibrary(h)) << c.name;
    }
    SetLastError(0);
    // A null name fails like a missing file.
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, GetProcAddressFindsExportsTheImageHas) {
    HMODULE reg = LoadLibraryA("C:\\x\\reg32.dll"), plain = LoadLibraryA("C:\\x\\plain32.dll"),
            ord = LoadLibraryA("C:\\x\\ord32.dll"), prog = LoadLibraryA("C:\\x\\prog32.exe");
    // The table below uses all four handles, so a failed load stops the test here.
    ASSERT_TRUE(reg && plain && ord && prog);
    const struct {
        HMODULE module;
        const char* proc;
        DWORD error;
    } cases[] = {
        {reg, "DllRegisterServer", 0},
        {reg, "DllUnregisterServer", 0},
        {reg, "Helper", 0},
        {reg, "dllregisterserver", ERROR_PROC_NOT_FOUND},
        {reg, "DllRegisterServer2", ERROR_PROC_NOT_FOUND},
        {reg, "", ERROR_PROC_NOT_FOUND},
        {reg, MakeIntResourceA(1), 0},
        {reg, MakeIntResourceA(4), ERROR_INVALID_ORDINAL},
        {plain, "DllRegisterServer", ERROR_PROC_NOT_FOUND},
        {plain, "Helper", 0},
        {ord, "DllRegisterServer", 0},  // forwarded to another DLL
        {ord, MakeIntResourceA(5), 0},
        {ord, MakeIntResourceA(6), ERROR_INVALID_ORDINAL},
        {ord, "Helper", ERROR_PROC_NOT_FOUND},  // exported by ordinal only
        {prog, "DllRegisterServer", ERROR_PROC_NOT_FOUND},
        {reinterpret_cast<HMODULE>(0x1234), "DllRegisterServer", ERROR_MOD_NOT_FOUND},
        {nullptr, "DllRegisterServer", ERROR_MOD_NOT_FOUND},
    };
    // A proc value below 0x10000 is an ordinal made by MakeIntResourceA, not a string, so it is
    // printed as "#n" instead of being read as text.
    for (const auto& c : cases) {
        SetLastError(0);
        FARPROC p = GetProcAddress(c.module, c.proc);
        const std::string what = reinterpret_cast<uintptr_t>(c.proc) < 0x10000
                                     ? "#" + std::to_string(reinterpret_cast<uintptr_t>(c.proc))
                                     : std::string(c.proc);
        EXPECT_EQ(p == nullptr, c.error != 0) << what;
        EXPECT_EQ(GetLastError(), c.error) << what;
    }
    // One export, one procedure, however it is asked for.
    EXPECT_EQ(GetProcAddress(reg, "DllRegisterServer"), GetProcAddress(reg, MakeIntResourceA(1)));
    EXPECT_NE(GetProcAddress(reg, "DllRegisterServer"), GetProcAddress(reg, "DllUnregisterServer"));
    // The same export name in two modules gives two distinct procedures.
    EXPECT_NE(GetProcAddress(reg, "Helper"), GetProcAddress(plain, "Helper"));
    for (HMODULE h : {reg, plain, ord, prog}) EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Modules, RegistrationCallsAreJournalledAndAnswerAsConfigured) {
    // Keys are matched as paths: "C:\X\LONGSE~1.OCX" configures the long-named server, and
    // "c:\x\reg32.DLL" configures the file in C:\x but not its copy in the system folder, which
    // answers S_OK. Values may be hex or decimal: -2147024894 is the code 0x80070002 expected
    // below.
    Configure("SelfRegistration", "C:\\X\\LONGSE~1.OCX = 0x80004005\r\nC:\\x\\ord32.dll=-2147024894\r\n");
    Configure("SelfUnregistration", "c:\\x\\reg32.DLL=0x8002801C\r\n");
    const struct {
        const char* file;
        const char* proc;
        HRESULT result;
        const char* line;
    } cases[] = {
        {"C:\\x\\reg32.dll", "DllRegisterServer", S_OK,
         "call DllRegisterServer of C:\\x\\reg32.dll (self-registration, not run): 0x00000000"},
        {"C:\\x\\reg32.dll", "DllUnregisterServer", static_cast<HRESULT>(0x8002801C),
         "call DllUnregisterServer of C:\\x\\reg32.dll (self-unregistration, not run): 0x8002801C"},
        {"C:\\x\\Long Server Name.ocx", "DllRegisterServer", E_FAIL,
         "call DllRegisterServer of C:\\x\\Long Server Name.ocx (self-registration, not run): 0x80004005"},
        {"C:\\x\\Long Server Name.ocx", "DllUnregisterServer", S_OK,
         "call DllUnregisterServer of C:\\x\\Long Server Name.ocx (self-unregistration, not run): 0x00000000"},
        {"C:\\WINNT\\system32\\reg32.dll", "DllUnregisterServer", S_OK,
         "call DllUnregisterServer of C:\\WINNT\\system32\\reg32.dll (self-unregistration, not run): 0x00000000"},
        {"C:\\x\\ord32.dll", "DllRegisterServer", static_cast<HRESULT>(0x80070002),
         "call DllRegisterServer of C:\\x\\ord32.dll (self-registration, not run): 0x80070002"},
        {"C:\\x\\reg32.dll", "Helper", E_NOTIMPL,
         "call Helper of C:\\x\\reg32.dll (Windows code, not run): 0x80004001"},
        {"C:\\x\\ord32.dll", MakeIntResourceA(5), E_NOTIMPL,
         "call #5 of C:\\x\\ord32.dll (Windows code, not run): 0x80004001"},
    };
    // The journal line always names the long path, whatever alias was configured. Helper and #5
    // are not registration entry points and answer E_NOTIMPL. The final count of "call " lines
    // shows that each call wrote exactly one line and that loads and lookups wrote none.
    for (const auto& c : cases) {
        HMODULE h = LoadLibraryA(c.file);
        ASSERT_NE(h, nullptr) << c.file;
        FARPROC p = GetProcAddress(h, c.proc);
        ASSERT_NE(p, nullptr) << c.line;
        EXPECT_EQ(Call(p), c.result) << c.line;
        EXPECT_EQ(JournalWith(c.line).size(), 1u) << c.line;
        EXPECT_TRUE(FreeLibrary(h));
    }
    EXPECT_EQ(JournalWith("call ").size(), std::size(cases));
}

TEST_F(Modules, ABadResultInMachineIniIsAnError) {
    Configure("SelfRegistration", "C:\\x\\reg32.dll=failure\r\n");
    HMODULE h = LoadLibraryA("C:\\x\\reg32.dll");
    FARPROC p = GetProcAddress(h, "DllRegisterServer");
    // The bad value is reported only when the procedure is called. The message names machine.ini,
    // the section and the key, and the failed call is not journalled.
    try {
        Call(p);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), M.Host("machine.ini") + ": [SelfRegistration] C:\\x\\reg32.dll is not a result code: failure");
    }
    EXPECT_TRUE(JournalWith("call ").empty());
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Modules, ALoadedModuleIsInUseUntilItsLastFree) {
    // Two loads under differently cased names give one handle, counted twice.
    HMODULE a = LoadLibraryA("C:\\x\\reg32.dll");
    HMODULE b = LoadLibraryA("C:\\X\\Reg32.Dll");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    FARPROC p = GetProcAddress(a, "DllRegisterServer");
    // While the module is loaded, deleting the file fails with a sharing violation, but reading it
    // (the copy) still works.
    EXPECT_FALSE(DeleteFileA("C:\\x\\reg32.dll"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Readers may still look at it: the version reader, a copy.
    EXPECT_TRUE(CopyFileA("C:\\x\\reg32.dll", "C:\\x\\copy.dll", true));
    // After the first free, one load remains, so the procedure still answers and the file stays
    // locked.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(Call(p), S_OK);  // still loaded once
    EXPECT_FALSE(DeleteFileA("C:\\x\\reg32.dll"));
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_TRUE(DeleteFileA("C:\\x\\reg32.dll"));

    // The handle is gone with its last load.
    SetLastError(0);
    // After the last free, the handle is unknown to FreeLibrary, GetProcAddress and
    // GetModuleFileNameA alike, each with ERROR_MOD_NOT_FOUND.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(a, "DllRegisterServer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    char path[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(a, path, sizeof path), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A procedure pointer taken before the last free throws instead of answering.
    try {
        Call(p);
        FAIL() << "a freed procedure ran";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "A procedure of a DLL that was freed was called");
    }
    for (HMODULE bad : {static_cast<HMODULE>(nullptr), reinterpret_cast<HMODULE>(0x10), INVALID_HANDLE_VALUE}) {
        SetLastError(0);
        EXPECT_FALSE(FreeLibrary(bad));
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    // A file held against reading by another program cannot be loaded.
    HANDLE held = CreateFileA("C:\\x\\plain32.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("C:\\x\\plain32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
}

// An ActiveX server that is a program registers by being started with /REGSERVER; this
// host cannot run it, so the start is a journal line that says what was asked.
TEST_F(Modules, RegServerStartsOfProgramsAreJournalled) {
    // A 64-bit image under a program's name.
    M.Write("drive_c/x/srv64.exe", Fixture("reg64.dll"));
    // WinExec answers above 31 when it succeeds. The journal spells the program as the file is
    // named ("prog32.exe"), not as it was asked for.
    EXPECT_EQ(WinExec("C:\\x\\PROG32.EXE /REGSERVER", SW_HIDE), 33u);
    EXPECT_EQ(JournalWith("start C:\\x\\prog32.exe /REGSERVER [SW_HIDE] (Windows program, not run)").size(), 1u);
    // The quotes around the program name are gone from the journal line.
    EXPECT_EQ(StartProgram("\"C:\\x\\prog32.exe\" /UNREGSERVER", SW_HIDE, true), 33u);
    EXPECT_EQ(JournalWith("start C:\\x\\prog32.exe /UNREGSERVER [SW_HIDE] (Windows program, not run)").size(), 1u);
    // An x64 program does not start on 32-bit Windows.
    EXPECT_EQ(WinExec("C:\\x\\srv64.exe /REGSERVER", SW_HIDE), 11u);
    EXPECT_TRUE(JournalWith("srv64").empty());
}

// OleInitialize and CoInitialize share one count per thread: only the first call answers S_OK, and
// later ones answer S_FALSE. Traced: Ole, Ole, Co raise the count to 3; three uninitialisations
// bring it to 0, so the next CoInitialize answers S_OK. An uninitialisation at 0 is ignored.
TEST(Ole, InitialisationIsCountedPerThread) {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    OleUninitialize();
    OleUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // back to none
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    OleUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many changes nothing
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    OleUninitialize();
}

}  // namespace
}  // namespace kv
