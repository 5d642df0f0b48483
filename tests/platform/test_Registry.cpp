/*
 * Tests the registry through its Win32-style calls, the TRegistry class, REGEDIT4 export and
 * import, and the machine presets. Most tests run on the fixture's machine `M`. Others build their
 * own with TempMachine, and UseMachine switches which store is in use. The checks cover how names
 * fold case, enumeration order, deletion rules, access rights and input limits. They also require
 * that a failed import leaves the registry as it was, that a store with killed writers stays
 * readable, and that RegGetValue and RegKeyPath agree with the plain open-and-query calls.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/Boot.h"
#include "platform/Registry.h"
#include "tests/platform/RegistryKeys.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::CreateKey;
using kv::test::MachineTest;
using kv::test::TempMachine;

namespace {

// Stores a REG_SZ whose size counts the terminating NUL, so "value" is stored as 6 bytes. It
// returns the registry's error code, and ERROR_SUCCESS is zero.
LONG SetString(HKEY k, const char* name, const std::string& v) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>(v.size() + 1));
}

// Collects sub key names by rising index until RegEnumKeyExA returns anything nonzero, so the
// result follows the registry's own enumeration order.
std::vector<std::string> SubKeys(HKEY k) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites n with the name length, so n is reset each time; otherwise one short
        // name would shrink the buffer for the next.
        DWORD n = sizeof name;
        if (RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr)) break;
        names.push_back(name);
    }
    return names;
}

}  // namespace

TEST_F(MachineTest, RegistryKeysAndValues) {
    HKEY k = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Test\\Deep");
    DWORD disp = 0;
    HKEY k2 = 0;
    // The same path in other case and with a trailing backslash must reach the key made above,
    // reported as opened rather than created.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\test\\DEEP\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k2,
                              &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(SetString(k, "Name", "value"), ERROR_SUCCESS);
    // The other handle sees it, by any case of the name; the name keeps its case.
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(k2, "NAME", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // 6 = the five characters of "value" plus its NUL.
    EXPECT_EQ(size, 6u);
    char small[3];
    size = sizeof small;
    // A 3-byte buffer is too small: the call fails with ERROR_MORE_DATA and still reports the 6
    // bytes needed.
    EXPECT_EQ(RegQueryValueExA(k2, "name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    char name[32];
    DWORD n = sizeof name;
    EXPECT_EQ(RegEnumValueA(k2, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Name");
    EXPECT_EQ(RegQueryValueExA(k2, "other", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // Values enumerate in creation order, keys by name.
    for (const char* v : {"zeta", "alpha", "Mid"}) EXPECT_EQ(SetString(k, v, v), ERROR_SUCCESS);
    // Writing "ZETA" replaces "zeta" in place, so the list below keeps four names, with "zeta" in
    // its first place and first case.
    EXPECT_EQ(SetString(k, "ZETA", "again"), ERROR_SUCCESS);
    std::vector<std::string> values;
    for (DWORD i = 0;; ++i) {
        n = sizeof name;
        if (RegEnumValueA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr)) break;
        values.push_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Name", "zeta", "alpha", "Mid"}));
    // Sub keys made in the order b, C, a enumerate as a, b, C, so sorting ignores case; a byte
    // order would put "C" first.
    for (const char* s : {"b", "C", "a"}) RegCloseKey(CreateKey(k, s));
    EXPECT_EQ(SubKeys(k), (std::vector<std::string>{"a", "b", "C"}));
    DWORD subKeys = 0, valueCount = 0, maxData = 0;
    EXPECT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, nullptr, &maxData,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(valueCount, 4u);
    // The largest data is 6 bytes, for example "value" or "alpha" with its NUL; "Mid" takes only
    // 4.
    EXPECT_EQ(maxData, 6u);
    // A key with sub keys cannot be deleted; without, it can, and its handles go stale.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Test"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(k, "alpha"), ERROR_SUCCESS);
    // A value already deleted reports not found, not success.
    EXPECT_EQ(RegDeleteValueA(k, "alpha"), ERROR_FILE_NOT_FOUND);
    for (const char* s : {"a", "b", "C"}) EXPECT_EQ(RegDeleteKeyA(k, s), ERROR_SUCCESS);
    // Deep can go only once its three sub keys are gone.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Test\\Deep"), ERROR_SUCCESS);
    // k2 stays open on the deleted key, and every write through it fails with ERROR_KEY_DELETED.
    EXPECT_EQ(SetString(k2, "x", "y"), ERROR_KEY_DELETED);
    // An empty sub key names the root itself, which is never deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    RegCloseKey(k);
    RegCloseKey(k2);
    // A handle closed once is no longer valid.
    EXPECT_EQ(RegCloseKey(k2), ERROR_INVALID_HANDLE);
    // A key opened for reading takes no writes.
    HKEY ro = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &ro), ERROR_SUCCESS);
    EXPECT_EQ(SetString(ro, "x", "y"), ERROR_ACCESS_DENIED);
    // Creating a sub key is a write on the parent, so a KEY_READ handle refuses it too.
    EXPECT_EQ(RegCreateKeyExA(ro, "new", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(ro);
}

TEST_F(MachineTest, RegistryRefusesBadInput) {
    HKEY k = 0;
    const std::string longName(256, 'k');
    struct Case { std::string sub; LONG want; };
    // Each case goes through create, open and delete alike. An empty path component, whether
    // leading, doubled or a lone backslash, is a bad pathname; a 256-character component is an
    // invalid parameter.
    const Case cases[] = {
        {"\\Software", ERROR_BAD_PATHNAME},
        {"Software\\\\x", ERROR_BAD_PATHNAME},
        {"\\", ERROR_BAD_PATHNAME},
        {"Software\\" + longName, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, c.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  c.want)
            << c.sub;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, c.sub.c_str(), 0, KEY_READ, &k), c.want) << c.sub;
        EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, c.sub.c_str()), c.want) << c.sub;
    }
    // Opening never creates, so a missing path reports not found.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "No\\Such\\Key", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    std::string deep = "d";
    // 512 components in all; this depth is accepted and one more level below it is refused.
    for (int i = 1; i < 512; ++i) deep += "\\d";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    HKEY deeper = 0;
    EXPECT_EQ(RegCreateKeyExA(k, "one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
    EXPECT_EQ(RegOpenKeyExA(0, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    // A handle value the registry never handed out, even one shaped like a root key, is refused as
    // invalid.
    EXPECT_EQ(RegOpenKeyExA(0x80000004u, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    // A null result pointer is a parameter error, not a handle error.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetString(0x1234, "x", "y"), ERROR_INVALID_HANDLE);
    HKEY ok = CreateKey(HKEY_CURRENT_USER, "Software\\Ok");
    // kMaxValueSize is the largest data accepted; one byte more is refused, as is a name one
    // character over kMaxValueNameLen.
    std::string big(kMaxValueSize + 1, 'b');
    EXPECT_EQ(RegSetValueExA(ok, "big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()),
                             static_cast<DWORD>(big.size())),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetString(ok, std::string(kMaxValueNameLen + 1, 'n').c_str(), "v"), ERROR_INVALID_PARAMETER);
    // Null data with a nonzero size is refused rather than read.
    EXPECT_EQ(RegSetValueExA(ok, "null", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    // A backslash separates key names but is an ordinary character in a value name.
    EXPECT_EQ(SetString(ok, "back\\slash in a value name is fine", "v"), ERROR_SUCCESS);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // OpenKey reports failure by returning false and leaving the code in GetLastError, while
    // CreateKey throws.
    EXPECT_FALSE(reg.OpenKey("Software\\\\x", true));
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
    EXPECT_THROW(reg.CreateKey("a\\\\b"), ERegistryException);
    RegCloseKey(ok);
}

TEST_F(MachineTest, TRegistryBehavesAsTheClassLibrary) {
    TRegistry reg;
    // A new TRegistry starts at HKEY_CURRENT_USER.
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // A leading backslash starts from the root key, and CurrentPath keeps the path without it.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Kelvane\\Install", true));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Kelvane\\Install");
    // Without a leading backslash the path is appended to the path of the key already open.
    ASSERT_TRUE(reg.OpenKey("Install0", true));  // relative to the open key
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Kelvane\\Install\\Install0");
    reg.WriteString("Path", "C:\\TEMP\\SETUP.EXE");
    reg.WriteInteger("Size", -5);
    // The date must come back equal, its 500 milliseconds included.
    TDateTime when = EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 58, 500);
    reg.WriteDateTime("CreationDate", when);
    reg.WriteBool("Flag", true);
    const uint8_t bin[] = {1, 2, 3};
    reg.WriteBinaryData("Bin", bin, 3);
    reg.WriteExpandString("Exp", "%windir%");
    EXPECT_EQ(reg.ReadString("path"), "C:\\TEMP\\SETUP.EXE");
    EXPECT_EQ(reg.ReadString("Exp"), "%windir%");
    EXPECT_EQ(reg.ReadInteger("SIZE"), -5);
    EXPECT_EQ(reg.ReadDateTime("CreationDate"), when);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    uint8_t out[8] = {};
    EXPECT_EQ(reg.ReadBinaryData("Bin", out, sizeof out), 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(reg.GetDataType("Size"), rdInteger);
    // 18 = the 17 characters of "C:\TEMP\SETUP.EXE" plus the NUL.
    EXPECT_EQ(reg.GetDataSize("Path"), 18);
    // A missing value gives -1 here instead of throwing as the Read calls do.
    EXPECT_EQ(reg.GetDataSize("none"), -1);
    EXPECT_TRUE(reg.ValueExists("PATH"));
    // Names come back in creation order with their written case.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Path", "Size", "CreationDate", "Flag", "Bin", "Exp"}));
    // Missing and wrongly typed values raise the class library's errors.
    struct Case { std::function<void()> read; const char* message; };
    // Each read must throw ERegistryException with exactly this text; a read that returns instead
    // records a failure.
    const Case cases[] = {
        {[&] { reg.ReadString("none"); }, "Failed to get data for 'none'"},
        {[&] { reg.ReadInteger("none"); }, "Failed to get data for 'none'"},
        {[&] { reg.ReadDateTime("none"); }, "Failed to get data for 'none'"},
        {[&] { reg.ReadBinaryData("none", out, 8); }, "Failed to get data for 'none'"},
        {[&] { reg.ReadInteger("Path"); }, "Invalid data type for 'Path'"},
        {[&] { reg.ReadString("Size"); }, "Invalid data type for 'Size'"},
        {[&] { reg.ReadDateTime("Bin"); }, "Invalid data type for 'Bin'"},
        {[&] { reg.ReadBinaryData("Path", out, 8); }, "Invalid data type for 'Path'"},
        {[&] { reg.ReadBinaryData("CreationDate", out, 4); }, "Invalid data type for 'CreationDate'"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.message;
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Strings around the size a read takes in one query, and a long binary value.
    for (size_t n : {254u, 255u, 256u, 1000u}) {
        // Each length must come back whole, whether the data fits one query or needs a larger
        // second read.
        const std::string text(n, 'x');
        reg.WriteString("Long", text);
        EXPECT_EQ(reg.ReadString("Long"), text) << n;
    }
    const std::string longBin(600, '\x01');
    reg.WriteBinaryData("LongBin", longBin.data(), static_cast<int32_t>(longBin.size()));
    // Binary data read as a string is a type error whatever its length.
    EXPECT_THROW(reg.ReadString("LongBin"), ERegistryException);
    EXPECT_TRUE(reg.DeleteValue("Long"));
    EXPECT_TRUE(reg.DeleteValue("LongBin"));
    EXPECT_TRUE(reg.DeleteValue("Flag"));
    // Deleting a value already gone returns false and leaves ERROR_FILE_NOT_FOUND for
    // GetLastError.
    EXPECT_FALSE(reg.DeleteValue("Flag"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    reg.CloseKey();
    try {
        reg.WriteString("x", "y");  // no key open
        ADD_FAILURE();
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'x'");
    }
    // KeyExists takes a path from the root with no key open, in any case.
    EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\KELVANE\\install\\Install0"));
    EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\KELVANE\\none"));
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Kelvane", false));
    EXPECT_TRUE(reg.HasSubKeys());
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Install"});
    // The class library deletes a key with everything below it.
    EXPECT_TRUE(reg.DeleteKey("Install"));
    EXPECT_FALSE(reg.HasSubKeys());
    EXPECT_FALSE(reg.OpenKey("\\SOFTWARE\\Kelvane\\Install", false));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Kelvane"));
    // A key opened read-only throws on write and leaves ERROR_ACCESS_DENIED.
    EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Registry, NewMachinesHaveTheStandardEntries) {
    struct Case { const char* preset; const char* startMenu; };
    // Each preset gives a new machine. NT351 has no Shell Folders key for the current user, so its
    // Start Menu is null.
    const Case cases[] = {
        {"Win95", "C:\\WINDOWS\\Start Menu"},
        {"NT4", "C:\\WINNT\\Profiles\\Administrator\\Start Menu"},
        {"NT351", nullptr},
    };
    for (const auto& c : cases) {
        TempMachine m(c.preset);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
        EXPECT_EQ(reg.ReadString("ProgramFilesDir"), "C:\\Program Files");
        EXPECT_EQ(reg.ReadString("CommonFilesDir"), "C:\\Program Files\\Common Files");
        EXPECT_TRUE(reg.KeyExists("RunOnce"));
        reg.SetRootKey(HKEY_CURRENT_USER);
        bool has = reg.OpenKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
        EXPECT_EQ(has, c.startMenu != nullptr) << c.preset;
        if (has) {
            EXPECT_EQ(reg.ReadString("Start Menu"), c.startMenu);
            // The Programs folder named in the registry must exist on the machine's disk.
            EXPECT_TRUE(DirectoryExists(reg.ReadString("Programs")));
        }
    }
}

TEST_F(MachineTest, RegEdit4ExportImportsAsTheSameTree) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // The path makes three keys, and their names hold a quote and a closing bracket, which the
    // export must carry through its bracketed key lines.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Vendor \"Q\"\\Back\\slash]", true));
    // The empty name is the key's default value, exported as @.
    reg.WriteString("", "default");
    reg.WriteString("quote\"and\\back", "C:\\Dir\\\"x\"");
    reg.WriteString("Empty", "");
    reg.WriteString("Lines", "one\r\ntwo");
    reg.WriteInteger("Int", 0x7fff0001);
    std::string bin;
    for (int i = 0; i < 200; ++i) bin += static_cast<char>(i);
    reg.WriteBinaryData("Long", bin.data(), static_cast<int32_t>(bin.size()));
    reg.WriteExpandString("Exp", "%SystemRoot%\\x");
    HKEY k = reg.CurrentKey();
    // Multi-string data with its embedded NULs, 5 bytes, written raw.
    const std::string multi = std::string("a\0b\0\0", 5);
    RegSetValueExA(k, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()), 5);
    // A string without its NUL, a big-endian dword and a 1-byte dword are shapes the export must
    // keep exactly so that import restores the same bytes.
    RegSetValueExA(k, "NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3);
    RegSetValueExA(k, "Big", 0, REG_DWORD_BIG_ENDIAN, reinterpret_cast<const BYTE*>("\1\2\3\4"), 4);
    RegSetValueExA(k, "ShortDword", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1"), 1);
    reg.CloseKey();
    // A key with no values must still survive the round trip.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Vendor \"Q\"\\Empty Key", true));
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("\\.txt", true));
    reg.WriteString("", "txtfile");

    const std::string exported = RegExport();
    // A dword is written as eight hex digits.
    EXPECT_NE(exported.find("\r\n\"Int\"=dword:7fff0001\r\n"), std::string::npos);
    // Quotes and backslashes are escaped with a backslash in both names and data.
    EXPECT_NE(exported.find("\r\n\"quote\\\"and\\\\back\"=\"C:\\\\Dir\\\\\\\"x\\\"\"\r\n"), std::string::npos);
    EXPECT_NE(exported.find("\r\n\"Multi\"=hex(7):61,00,62,00,00\r\n"), std::string::npos);
    EXPECT_NE(exported.find("\r\n@=\"default\"\r\n"), std::string::npos);
    // The 200-byte value forces hex data to go on over lines, each broken line ending in a comma
    // and a backslash.
    EXPECT_NE(exported.find(",\\\r\n  "), std::string::npos);  // long data goes on over lines

    // On a new machine the import must reproduce the export byte for byte.
    TempMachine fresh;
    RegImport(exported);
    EXPECT_EQ(RegExport(), exported);
    // rfind at position 0 tests for a prefix: a sub tree export starts with the header, a blank
    // line and the key under its full root name, and the short form HKLM is accepted.
    EXPECT_EQ(RegExport("HKLM\\Software\\Vendor \"Q\"").rfind(
                  "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Vendor \"Q\"]\r\n", 0),
              0u);
    // A missing key and an unknown root name both throw rather than export nothing.
    EXPECT_THROW(RegExport("HKLM\\No\\Such"), ERegistryException);
    EXPECT_THROW(RegExport("HKEY_NOWHERE\\x"), ERegistryException);
}

TEST_F(MachineTest, RegEdit4ImportDeletesAndRefusesBadFiles) {
    // The hex data goes on over a backslash line break, a line starting with ';' is a comment, and
    // line ends are CRLF.
    RegImport(
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A\\B]\r\n\"keep\"=\"1\"\r\n\"drop\"=dword:2\r\n"
        "[HKEY_CURRENT_USER\\A\\C\\D]\r\n; a comment\r\n@=hex:01,\\\r\n  02\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\A\\C\\D", false));
    uint8_t b[2];
    // Both bytes arrive, one from each side of the line break.
    EXPECT_EQ(reg.ReadBinaryData("", b, 2), 2);
    // "=-" deletes a value and "[-...]" deletes a key with its sub tree; LF-only line ends are
    // accepted too.
    RegImport("REGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"drop\"=-\n[-HKEY_CURRENT_USER\\A\\C]\n");
    EXPECT_TRUE(reg.KeyExists("\\A\\B"));
    EXPECT_FALSE(reg.KeyExists("\\A\\C"));
    ASSERT_TRUE(reg.OpenKey("\\A\\B", false));
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"keep"});

    // Refused files include: empty or wrong header, a value before any key, an unknown root, an
    // empty path part, an unclosed bracket, a dword over eight digits or empty, bad hex digits or
    // hex type, broken quoting, an unknown escape, trailing text, unknown data, an unquoted name,
    // and values under a deleted key.
    const char* bad[] = {
        "",
        "REGEDIT5\n",
        "REGEDIT4\n\"v\"=\"x\"\n",
        "REGEDIT4\n[HKEY_NOWHERE\\x]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x\\\\y]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=dword:\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=hex:1g\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=hex(zz):00\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v=\"x\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=\"a\\qb\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=\"a\" trailing\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"v\"=something\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\x]\nv=\"x\"\n",
        "REGEDIT4\n[-HKEY_CURRENT_USER\\x]\n\"v\"=\"x\"\n",
    };
    for (const char* text : bad) {
        EXPECT_THROW(RegImport(text), ERegistryException) << text;
        // Key \x, named in most bad files, must never be created.
        EXPECT_FALSE(reg.KeyExists("\\x")) << text;  // nothing of a bad file is written
    }
}

// A text literal with the NUL characters it holds.
template <size_t N>
std::string WithNul(const char (&text)[N]) {
    // N - 1 drops only the literal's closing terminator, so NULs written inside the text are kept.
    return std::string(text, N - 1);
}

// A file whose eighth line cannot be taken changes nothing, whatever the earlier lines
// did, and the error names the line.
TEST_F(MachineTest, RegEdit4ImportIsAllOrNothing) {
    RegImport("REGEDIT4\n[HKEY_CURRENT_USER\\Old]\n\"keep\"=\"1\"\n");
    const std::string before = RegExport();
    std::string deep = "[HKEY_CURRENT_USER\\Deep";
    // 600 levels under Deep go past the depth limit of 512 shown in RegistryRefusesBadInput.
    for (int i = 0; i < 600; ++i) deep += "\\k";
    const std::string bad[] = {
        deep + "]",
        "\"big\"=\"" + std::string(kMaxValueSize + 1, 'x') + "\"",
        WithNul("[HKEY_CURRENT_USER\\Soft\0ware]"),
        WithNul("\"na\0me\"=\"v\""),
        "\"v\"=hex:zz",
    };
    for (const std::string& line8 : bad) {
        const std::string text =
            "REGEDIT4\n[HKEY_CURRENT_USER\\New]\n\"a\"=\"1\"\n[-HKEY_CURRENT_USER\\Old]\n"
            "[HKEY_CURRENT_USER\\Soft]\n\"b\"=dword:2\n[HKEY_CURRENT_USER\\New\\Sub]\n" + line8 + "\n";
        try {
            RegImport(text);
            ADD_FAILURE() << "accepted: " << line8.substr(0, 60);
        } catch (const ERegistryException& e) {
            // The error must name the line that failed.
            EXPECT_NE(e.Message().find("line 8"), std::string::npos) << e.Message();
        }
        // An unchanged export shows that Old's deletion and the new keys were all rolled back.
        EXPECT_EQ(RegExport(), before) << line8.substr(0, 60);
    }
    // The inner try checks the message and rethrows, so both the text and the exception type are
    // tested.
    EXPECT_THROW(
        try { RegImport(WithNul("REGEDIT4\n[HKEY_CURRENT_USER\\A\0B]\n")); } catch (const ERegistryException& e) {
            EXPECT_NE(e.Message().find("a key name holds a NUL character"), std::string::npos) << e.Message();
            throw;
        },
        ERegistryException);
}

// Mutated exports: either a clear error naming the line with the registry unchanged, or
// an import whose result exports as a file that a fresh machine imports to the same.
TEST_F(MachineTest, RegEdit4ImportSurvivesMutations) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Fuzz\\Sub", true));
    reg.WriteString("s", "text \"q\"");
    reg.WriteInteger("i", 42);
    const uint8_t bin[] = {0, 1, 2, 255};
    reg.WriteBinaryData("b", bin, 4);
    reg.CloseKey();
    // Only the HKCU\Fuzz sub tree is mutated.
    const std::string base = RegExport("HKCU\\Fuzz");
    uint32_t seed = 777;
    // A fixed seed makes the same 200 mutations each run.
    auto next = [&] { return seed = seed * 1664525 + 1013904223; };
    // Characters that matter to the format, with a NUL. sizeof pool - 1 drops the literal's
    // terminator but keeps the written \0.
    const char pool[] = "[]\\\"=@:,-\r\nhexdword(7)0aF;\0";
    int imported = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        std::string t = base;
        // 1 to 4 edits, each a replaced character, 1 to 5 erased characters, or an inserted one.
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits; ++e) {
            // The shift drops the generator's low bits, whose cycle is short.
            size_t at = (next() >> 4) % t.size();
            switch (next() % 3) {
                case 0: t[at] = pool[(next() >> 8) % (sizeof pool - 1)]; break;
                case 1: t.erase(at, 1 + next() % 5); break;
                default: t.insert(at, 1, pool[(next() >> 8) % (sizeof pool - 1)]); break;
            }
            // An erase can empty the text; "R" keeps t.size() nonzero for the next modulo.
            if (t.empty()) t = "R";
        }
        const std::string before = RegExport();
        try {
            RegImport(t);
        } catch (const ERegistryException& e) {
            ++refused;
            // A refusal must name a line and leave the registry as it was.
            EXPECT_NE(e.Message().find("line "), std::string::npos) << e.Message();
            EXPECT_EQ(RegExport(), before) << t;
            continue;
        }
        ++imported;
        const std::string after = RegExport();
        {
            // Whatever an import made must export as a file that a new machine imports to the same
            // export.
            TempMachine fresh;
            RegImport(after);
            EXPECT_EQ(RegExport(), after) << t;
        }
        // After `fresh` is destroyed, switch back to the fixture's machine for the next round.
        UseMachine(M.Dir);
    }
    // Both outcomes must happen more than 10 times, so the mutations reach both paths.
    EXPECT_GT(imported, 10);
    EXPECT_GT(refused, 10);
}

// Enumeration keeps its place between calls; whatever changes in between, each answer
// is the one a handle that starts afresh gets for the same index.
TEST_F(MachineTest, EnumerationAnswersAsIfCountedAfresh) {
    HKEY k = CreateKey(HKEY_CURRENT_USER, "Walk");
    // Two handles on one key, so changes can come from a handle that is not enumerating.
    HKEY other = CreateKey(HKEY_CURRENT_USER, "Walk");
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) {
        SetString(k, n, n);
        RegCloseKey(CreateKey(k, n));
    }
    auto value = [](HKEY h, DWORD i) {
        TRegValue v;
        // RegEnumValue is true on success, while RegEnumKeyExA below returns zero on success.
        return RegEnumValue(h, i, v) ? v.Name + "=" + v.Data : std::string("<end>");
    };
    auto subKey = [](HKEY h, DWORD i) {
        char name[256];
        DWORD n = sizeof name;
        return RegEnumKeyExA(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) ? std::string("<end>")
                                                                                 : std::string(name, n);
    };
    // Opens a new handle for each answer, so the reference carries no kept enumeration place.
    auto fresh = [&](auto how, DWORD i) {
        HKEY h = 0;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Walk", 0, KEY_READ, &h), ERROR_SUCCESS);
        std::string r = how(h, i);
        RegCloseKey(h);
        return r;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"nothing", [] {}},
        {"an earlier value deleted", [&] { RegDeleteValueA(k, "a"); }},
        {"a value added", [&] { SetString(k, "g", "g"); }},
        {"a value renamed (deleted, made anew)", [&] { RegDeleteValueA(k, "b"); SetString(k, "B2", "b"); }},
        {"data changed through another handle", [&] { SetString(other, "d", "changed"); }},
        {"a value deleted through another handle", [&] { RegDeleteValueA(other, "c"); }},
        {"an earlier sub key deleted", [&] { RegDeleteKeyA(k, "a"); }},
        {"a sub key added before the place", [&] { RegCloseKey(CreateKey(other, "0first")); }},
        {"the last value deleted and another made", [&] { RegDeleteValueA(k, "g"); SetString(k, "h", "h"); }},
    };
    DWORD i = 0;
    for (const auto& step : steps) {
        // Asking twice at one index checks that the kept place also answers a repeated index the
        // way a new handle would.
        for (int pass = 0; pass < 2; ++pass) {  // walk on, then ask for the same index again
            step.change();
            EXPECT_EQ(value(k, i), fresh(value, i)) << step.what << " at " << i;
            EXPECT_EQ(subKey(k, i), fresh(subKey, i)) << step.what << " at " << i;
        }
        // Indexes run 0 to 6 and wrap, reaching past six entries so "<end>" answers are compared
        // too.
        i = (i + 1) % 7;
    }
    RegCloseKey(other);
    RegCloseKey(k);
}

TEST(Registry, AStoreThatIsNoDatabaseGivesTheRegistryError) {
    TempMachine m;
    // Moving to another machine lets go of this store so its file can be overwritten.
    UseMachine(m.Root + "/other");  // let go of the store first
    m.Write("registry.db", std::string(5000, 'x'));
    UseMachine(m.Dir);
    HKEY k;
    // A store file that is no database gives ERROR_BADDB, not not-found.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), ERROR_BADDB);
    TRegistry reg;
    // Even with create set, OpenKey fails and leaves ERROR_BADDB.
    EXPECT_FALSE(reg.OpenKey("\\Software", true));
    EXPECT_EQ(GetLastError(), ERROR_BADDB);
}

// A program killed while it writes never leaves the store unreadable, and every value
// it had flushed is there.
TEST(Registry, SurvivesWritersKilledMidWrite) {
    TempMachine m;
    uint32_t seed = 99;
    int nextValue = 0;
    std::vector<int> flushed;
    for (int round = 0; round < 20; ++round) {
        // The child reports each index through the pipe only after it has flushed.
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        pid_t child = ::fork();
        // The child writes an integer and a string per index forever; it stops only when killed or
        // when the pipe write fails.
        if (child == 0) {
            ::close(pipefd[0]);
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            if (!reg.OpenKey("\\Software\\Stress", true)) ::_exit(1);
            for (int v = nextValue;; ++v) {
                reg.WriteInteger(Format("v%d", {v}), v);
                reg.WriteString(Format("s%d", {v}), std::string(100 + v % 300, 'x'));
                RegFlushKey(reg.CurrentKey());
                // Reporting after RegFlushKey means every index the parent reads must survive the
                // kill.
                if (::write(pipefd[1], &v, sizeof v) != sizeof v) ::_exit(0);
            }
        }
        ::close(pipefd[1]);
        seed = seed * 1103515245 + 12345;
        // The count to wait for is 1 to 25, so the kill lands at different points of the writes.
        int wanted = 1 + static_cast<int>((seed >> 8) % 25), got = 0, v = 0;
        while (got < wanted && ::read(pipefd[0], &v, sizeof v) == sizeof v) {
            flushed.push_back(v);
            ++got;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipefd[0]);
        // A child that stopped early, for example when OpenKey failed, leaves got short.
        ASSERT_EQ(got, wanted);
        // The next child goes on after the last reported index; writes it made past that may be
        // overwritten.
        nextValue = v + 1;
        // Reopening the store reads it the way a new program would, not through this process's
        // open state.
        UseMachine(m.Dir);  // open the store afresh, as the next program would
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Stress", false));
        // Every index flushed in any round so far is checked, not only this round's.
        for (int f : flushed) {
            ASSERT_EQ(reg.ReadInteger(Format("v%d", {f})), f);
            ASSERT_EQ(reg.ReadString(Format("s%d", {f})).size(), static_cast<size_t>(100 + f % 300));
        }
    }
}

TEST(Registry, MoveAtRebootOnNTGoesToThePendingRenames) {
    TempMachine m("NT4");
    m.Write("drive_c/new.dll", "n");
    ASSERT_TRUE(MoveFileExA("C:\\new.dll", "C:\\WINNT\\system32\\x.dll", MOVEFILE_DELAY_UNTIL_REBOOT |
                                                                          MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("C:\\old.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // The lowercase drive letter is stored uppercase.
    ASSERT_TRUE(MoveFileExA("c:\\a.txt", "c:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(PendingRenames(), (std::vector<P>{{"\\??\\C:\\new.dll", "!\\??\\C:\\WINNT\\system32\\x.dll"},
                                                {"\\??\\C:\\old.dll", ""},
                                                {"\\??\\C:\\a.txt", "\\??\\C:\\b.txt"}}));
    EXPECT_TRUE(m.Exists("drive_c/new.dll"));  // nothing moves before the boot
    // '|' makes the name invalid, and the request is refused.
    EXPECT_FALSE(MoveFileExA("C:\\a|b", "C:\\c", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    TempMachine win95("Win95");
    // The Win95 preset has no delayed moves and answers ERROR_CALL_NOT_IMPLEMENTED.
    EXPECT_FALSE(MoveFileExA("C:\\new.dll", "C:\\x.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

// Threads of one program may share the machine's stores.
TEST_F(MachineTest, ThreadsShareTheStores) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads each make 30 files and 30 values under their own key, all at once.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 30; ++i) {
                std::string file = Format("C:\\TEMP\\t%d_%d.txt", {t, i});
                // CREATE_NEW fails on an existing file, so each of the 120 names must be new.
                HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                DWORD n;
                if (h == INVALID_HANDLE_VALUE || !WriteFile(h, "x", 1, &n, nullptr) || !CloseHandle(h)) ++failures;
                HKEY k;
                // Any nonzero registry result counts as a failure; || stops after a failed create,
                // so SetString never runs on an unset handle.
                if (RegCreateKeyExA(HKEY_CURRENT_USER, Format("Software\\T%d", {t}).c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &k, nullptr) ||
                    SetString(k, Format("v%d", {i}).c_str(), "x") || RegCloseKey(k))
                    ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    TSearchRec sr;
    int count = 0;
    for (int r = FindFirst("C:\\TEMP\\t*.txt", faAnyFile, sr); r == 0; r = FindNext(sr)) ++count;
    FindClose(sr);
    // 4 threads times 30 files.
    EXPECT_EQ(count, 120);
}

// RegGetValue finds in one query what opening the key and querying the value find.
TEST_F(MachineTest, GetValueAnswersAsOpenAndQuery) {
    HKEY k = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep");
    ASSERT_EQ(SetString(k, "Path", "C:\\Tool"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(k, "", "default"), ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(k, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    // Names holding bytes above 127 check that both ways of reading agree on them, whatever each
    // answers.
    HKEY high = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\\xC4rger");
    ASSERT_EQ(SetString(high, "\xE9t\xE9", "x"), ERROR_SUCCESS);
    HKEY gone = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Gone");
    // gone stays open on a key that no longer exists.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"), ERROR_SUCCESS);
    struct TCase {
        HKEY From;
        const char* SubKey;
        const char* Name;
    };
    // Cases cover exact and other case, a trailing backslash, the default value by "" and nullptr,
    // a dword, a missing value, the wrong level, a name prefix, bad paths, an empty sub key, the
    // wrong root, and open, deleted and invalid handles.
    const TCase cases[] = {
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep", "Path"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\vendor\\TOOL\\deep\\", "pATH"},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep", ""},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep", nullptr},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep", "Count"},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep", "Missing"},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "Path"},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\Tool\\Deep\\Deeper", "Path"},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor\\\xE4RGER", "\xC9T\xC9"},
        {HKEY_LOCAL_MACHINE, "Software\\Vend", "Path"},
        {HKEY_LOCAL_MACHINE, "\\Software\\Vendor", "Path"},
        {HKEY_LOCAL_MACHINE, "Software\\\\Vendor", "Path"},
        {HKEY_LOCAL_MACHINE, "", "Path"},
        {HKEY_CURRENT_USER, "Software\\Vendor\\Tool\\Deep", "Path"},
        {k, "", "Path"},
        {k, nullptr, "Path"},
        {high, "", "\xE9T\xE9"},
        {gone, "", "Path"},
        {0x1234, "", "Path"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.SubKey ? c.SubKey : "(null)") + " / " + (c.Name ? c.Name : "(null)"));
        DWORD plainType = 0, size = 0;
        std::string plainData;
        HKEY opened = 0;
        // The reference: open with KEY_READ, query the size, then query the data into a buffer of
        // that size.
        LONG plain = RegOpenKeyExA(c.From, c.SubKey, 0, KEY_READ, &opened);
        if (!plain) {
            plain = RegQueryValueExA(opened, c.Name, nullptr, &plainType, nullptr, &size);
            plainData.resize(size);
            if (!plain)
                plain = RegQueryValueExA(opened, c.Name, nullptr, &plainType,
                                         reinterpret_cast<BYTE*>(plainData.data()), &size);
            RegCloseKey(opened);
        }
        DWORD type = 0;
        std::string data;
        // RegGetValue must return the same error code. After a failure nothing more is compared;
        // after success, type and data must match.
        EXPECT_EQ(RegGetValue(c.From, c.SubKey, c.Name, type, data), plain);
        if (plain) continue;
        EXPECT_EQ(type, plainType);
        EXPECT_EQ(data, plainData);
    }
    for (HKEY h : {k, high, gone}) RegCloseKey(h);
}

// The path of a key, as the change watcher is told it: the stored names from the root.
TEST_F(MachineTest, KeyPathNamesTheStoredKeys) {
    HKEY k = CreateKey(HKEY_CURRENT_USER, "Software\\Vendor\\Tool");
    HKEY opened = 0;
    // Opened by an uppercase path, the key is still reported by its stored names.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\VENDOR", 0, KEY_READ, &opened), ERROR_SUCCESS);
    HKEY root = 0;
    std::string path;
    ASSERT_TRUE(RegKeyPath(k, root, path));
    EXPECT_EQ(root, HKEY_CURRENT_USER);
    EXPECT_EQ(path, "Software\\Vendor\\Tool");
    ASSERT_TRUE(RegKeyPath(opened, root, path));
    EXPECT_EQ(path, "Software\\Vendor");
    // A root handle gives itself and an empty path.
    ASSERT_TRUE(RegKeyPath(HKEY_LOCAL_MACHINE, root, path));
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(path, "");
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vendor\\Tool"), ERROR_SUCCESS);
    // A handle on a deleted key and a handle never handed out both give false.
    EXPECT_FALSE(RegKeyPath(k, root, path));
    EXPECT_FALSE(RegKeyPath(0x1234, root, path));
    RegCloseKey(k);
    RegCloseKey(opened);
}
