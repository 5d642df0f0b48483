/*
 * Tests how TVersionResource reads version resources from fixture images, and how the chosen
 * language and character set pick the string table. It also checks the language and code page
 * identifier tables, the GetFileVersionInfoSizeA / GetFileVersionInfoA / VerQueryValueA block
 * interface, and that ReadVersionResource holds up against malformed and randomly damaged images.
 * The static decisions CompareVersions, CompareWithArchived and IsFileNewerByName are checked
 * against tables. Fixtures are read from the source tree as host paths. The decision tests write
 * files into a scratch machine folder with set modification dates, so date comparisons come out
 * exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "version/cmp_TVersion.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"
#include "platform/PEImage.h"
#include "tests/platform/TempMachine.h"

namespace kv {
namespace {

std::string Fixture(const std::string& name) { return std::string(KELVANE_SOURCE_DIR) + "/tests/objects/fixtures/" + name; }

// A missing file yields an empty string, which the reader must then reject.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A fresh machine; files go to its folder C:\v.
class TScratch {
public:
    // The folder is made on the host side as drive_c/v; operator/ returns Windows names such as
    // C:\v\plain.txt, which the code under test resolves through the machine.
    TScratch() { std::filesystem::create_directories(FMachine.Host("drive_c/v")); }
    std::string operator/(const std::string& n) const { return "C:\\v\\" + n; }

private:
    test::TempMachine FMachine;
};

// The date goes through Unix seconds into the file clock, so the stored modification time matches
// the TDateTime the decision tables compare against.
void Touch(const std::string& path, const std::string& data, TDateTime date) {
    std::string host = HostPath(path);
    std::ofstream(host, std::ios::binary) << data;
    auto t = std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(DateTimeToUnix(date))));
    std::filesystem::last_write_time(host, t);
}

using VersionResource = test::MachineTest;
using VersionApi = test::MachineTest;

// The fifteen published strings, in their published order.
std::vector<std::string> Published(const TVersionInfo& v) {
    std::vector<std::string> out;
    // The order of AllProps is the published order, so each expected vector below lists values in
    // that order.
    for (const TPropInfo* p : TVersionInfo::StaticClass()->AllProps()) out.push_back(p->GetStr(v));
    return out;
}

TEST_F(VersionResource, ReadsFixedInformationAndStrings) {
    EXPECT_EQ(Published(TVersionInfo()).size(), 15u);
    // One resource object serves every case, so SetFileName must drop all earlier results: the
    // last three cases expect fifteen empty strings right after filled ones.
    TVersionResource r(nullptr);
    using V = std::vector<std::string>;
    const struct {
        const char* file;
        V expected;  // Comment .. SpecialBuild, FileOS, FileType, FileSubType
    } cases[] = {
        // "Comments" (plural) leaves Comment empty; the ProductVersion string
        // replaces the fixed value, FileVersion stays the fixed one.
        {"ver32.dll",
         {"", "Kelvane Test Company", "Version fixture", "4.0.1381.1", "ver32", "\xA9 1999 Kelvane", "",
          "VER32.DLL", "", "Kelvane Fixtures", "4.0 Beta", "", "Windows NT with 32 bit Windows",
          "Dynamic-Link Library", ""}},
        // Strings exist for German only.
        {"ver64.exe",
         {"", "", "", "2.0.0.1", "", "", "", "", "", "", "2.0.0.0", "", "32 bit Windows", "Application", ""}},
        {"drv32.dll",
         {"singular", "", "", "1.10.0.0", "", "", "tm", "", "pb", "", "1.10.0.0", "sb",
          "Windows 3.0 or later with MS-Dos", "Device Driver", "Sound"}},
        {"nover.exe", V(15)},
        {"missing.dll", V(15)},
        {"make_fixtures.sh", V(15)},
    };
    // The last three cases cover an image without a version resource, an absent file and a shell
    // script; each yields empty strings rather than an error.
    for (const auto& c : cases) {
        r.SetFileName(Fixture(c.file));
        EXPECT_EQ(Published(*r.VersionInfo()), c.expected) << c.file;
    }
}

// The defaults are US English and code page 1252. ver64.exe holds strings only for German under
// the Unicode code page, so changing the language alone still finds no table.
TEST_F(VersionResource, LanguageAndCharacterSetChooseTheStringTable) {
    TVersionResource r(nullptr);
    EXPECT_EQ(r.Language(), lnUSEnglish);
    EXPECT_EQ(r.CharacterSet(), csMultilingual);
    r.SetFileName(Fixture("ver64.exe"));
    r.SetLanguage(lnGerman);
    EXPECT_EQ(r.VersionInfo()->CompanyName, "");  // German, but still code page 1252
    r.SetCharacterSet(csUnicode);
    EXPECT_EQ(r.VersionInfo()->CompanyName, "Nur Deutsch");
    EXPECT_EQ(r.VersionInfo()->Comment, "Einzahl");
    EXPECT_EQ(r.VersionInfo()->ProductVersion, "2.0 DE");
    // ProductVersion comes from the string table, while FileVersion stays the value from the fixed
    // information.
    EXPECT_EQ(r.VersionInfo()->FileVersion, "2.0.0.1");
}

TEST_F(VersionResource, TablesOfIdentifiers) {
    const struct {
        TVersionLanguage language;
        uint16_t id;
    } languages[] = {{lnArabic, 0x0401}, {lnUSEnglish, 0x0409}, {lnBahasa, 0x0421}, {lnSimplifiedChinese, 0x0804},
                     {lnSerboCroatian, 0x081A}, {lnCanadianFrench, 0x0C0C}, {lnSwissFrench, 0x100C}};
    // LanguageId returns the Windows language identifier and CodePage the code page; ASCII maps to
    // 0.
    for (const auto& c : languages) EXPECT_EQ(LanguageId(c.language), c.id);
    const struct {
        TCharacterSet set;
        uint16_t cp;
    } sets[] = {{csASCII, 0}, {csJapan, 932}, {csUnicode, 1200}, {csMultilingual, 1252}, {csArabic, 1256}};
    for (const auto& c : sets) EXPECT_EQ(CodePage(c.set), c.cp);
    // There are 45 named languages (checked below), so 45 is the first value out of range, and -1
    // lies below every character set; both throw.
    EXPECT_THROW(LanguageId(static_cast<TVersionLanguage>(45)), Exception);
    EXPECT_THROW(CodePage(static_cast<TCharacterSet>(-1)), Exception);
    EXPECT_EQ(TLanguageInfo.Names.size(), 45u);
    EXPECT_EQ(TCharacterSetInfo.Names[csMultilingual], "csMultilingual");
}

TEST_F(VersionApi, QueriesTheBlock) {
    // The handle starts at 99 to show that the call writes 0 into it.
    uint32_t handle = 99;
    uint32_t size = GetFileVersionInfoSizeA(Fixture("ver32.dll"), &handle);
    EXPECT_EQ(handle, 0u);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(Fixture("ver32.dll"), 0, size, block.data()));
    // A buffer one byte shorter than the reported size is refused.
    EXPECT_FALSE(GetFileVersionInfoA(Fixture("ver32.dll"), 0, size - 1, block.data()));
    void* value;
    uint32_t len;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    // The fixed version 0x00040000 / 0x05650001 reads as 4.0 and 1381.1, which is the 4.0.1381.1
    // of the fixture's strings.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00040000u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x05650001u);
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &len));
    ASSERT_EQ(len, 4u);
    // One translation entry, little-endian: language 0x0409 followed by code page 0x04E4 (1252).
    EXPECT_EQ(std::memcmp(value, "\x09\x04\xE4\x04", 4), 0);
    // The lower-case path still finds the value, so the lookup ignores case.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\stringfileinfo\\040904e4\\CompanyName", &value, &len));
    EXPECT_STREQ(static_cast<const char*>(value), "Kelvane Test Company");
    // 20 characters plus the terminating null.
    EXPECT_EQ(len, 21u);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\Missing", &value, &len));
    // The same language under another code page has no table, so the query fails.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\04090000\\CompanyName", &value, &len));
    EXPECT_EQ(GetFileVersionInfoSizeA(Fixture("nover.exe"), &handle), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA(Fixture("absent.exe"), &handle), 0u);
}

// Writes LE values into an image copy.
void Put32(std::string& s, size_t at, uint32_t v) {
    // Little-endian; the caller keeps at + 4 within the string.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

// Only success counts here; the block read is thrown away.
bool ReadsVersion(const std::string& image) {
    TMemoryStream m(image);
    std::string block;
    return ReadVersionResource(m, block);
}

TEST_F(VersionApi, MalformedImagesHaveNoVersion) {
    const std::string good = ReadAll(Fixture("ver32.dll"));
    ASSERT_TRUE(ReadsVersion(good));
    // Offset 0x3C of the DOS header holds the file offset of the PE signature.
    const uint32_t pe = Get32(good, 0x3C);
    // Skipping the 4-byte signature and the 20-byte file header, the data directory starts 96
    // bytes into a 32-bit optional header. Entries are 8 bytes each, and entry 2 is the resource
    // directory; this reads its RVA.
    const uint32_t resRva = Get32(good, pe + 24 + 96 + 2 * 8);
    // File offset of the resource directory: find the section holding it.
    uint16_t sections = static_cast<uint8_t>(good[pe + 6]);
    uint32_t resOff = 0;
    for (uint16_t i = 0; i < sections; ++i) {
        // Section headers follow the 224-byte optional header, 40 bytes each; +12 is the virtual
        // address and +20 the raw data offset. A match needs the section to start exactly at the
        // resource RVA.
        size_t h = pe + 24 + 224 + i * 40;
        if (Get32(good, h + 12) == resRva) resOff = Get32(good, h + 20);
    }
    ASSERT_NE(resOff, 0u);
    // Each damaged image is a copy of the good one with a single 32-bit value replaced.
    auto patched = [&](size_t at, uint32_t v) {
        std::string s = good;
        Put32(s, at, v);
        return s;
    };
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"empty", ""},
        {"truncated headers", good.substr(0, 200)},
        {"truncated resources", good.substr(0, resOff + 20)},
        {"PE offset beyond the file", patched(0x3C, 0xFFFFFFF0)},
        {"resource directory beyond its section", patched(pe + 24 + 96 + 16, 0x7FFFFFF0)},
        {"type entry points back at the root", patched(resOff + 16 + 4, 0x80000000)},
        {"absurd entry count", patched(resOff + 12, 0xFFFFFFFF)},
        {"section raw data beyond the file", patched(pe + 24 + 224 + 40 * (sections - 1) + 20, 0xFFFFFF00)},
    };
    // Each image must yield false; an exception would fail the test as well.
    for (const auto& c : cases) EXPECT_FALSE(ReadsVersion(c.image)) << c.what;
}

// Random damage to each fixture: the reader answers, never crashes; what it
// hands out can be queried safely.
TEST_F(VersionApi, FuzzedImagesNeverCrash) {
    // The fixed seed makes every run damage the images in the same way.
    std::mt19937 rng(5);
    for (const char* name : {"ver32.dll", "ver64.exe", "drv32.dll"}) {
        const std::string good = ReadAll(Fixture(name));
        for (int iter = 0; iter < 2000; ++iter) {
            std::string s = good;
            // One to four edits per copy: a random byte, a random 32-bit value, or one flipped
            // bit.
            for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
                size_t at = rng() % s.size();
                switch (rng() % 3) {
                    case 0: s[at] = static_cast<char>(rng()); break;
                    // The offset is clamped so the four bytes stay inside the image.
                    case 1: Put32(s, std::min(at, s.size() - 4), static_cast<uint32_t>(rng())); break;
                    default: s[at] ^= static_cast<char>(1 << (rng() % 8)); break;
                }
            }
            TMemoryStream m(s);
            std::string block;
            if (!ReadVersionResource(m, block)) continue;
            // The block goes into a buffer of twice its size, with the second half zero. The
            // checks below require every value handed out to lie wholly inside this buffer.
            std::vector<uint8_t> buffer(block.size() * 2);
            std::memcpy(buffer.data(), block.data(), block.size());
            void* value;
            uint32_t len;
            for (const char* q : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\CompanyName",
                                  "\\StringFileInfo\\040704B0\\Comment"})
                if (VerQueryValueA(buffer.data(), q, &value, &len)) {
                    auto* p = static_cast<uint8_t*>(value);
                    ASSERT_GE(p, buffer.data());
                    ASSERT_LE(p + len, buffer.data() + buffer.size());
                }
        }
    }
}

TEST(CompareVersions, Table) {
    const struct {
        const char *v1, *v2;
        int result;
    } cases[] = {
        {"2.0.0.1", "2.0.0.1", 0}, {"2.0", "2.0.0.0", 2}, {"10.0", "9.9", 1}, {"", "1", 2},
        {"1", "", 1},              {"", "", 0},           {"1.10", "1.9", 1}, {"1.0", "1.0.0", 2},
        {"1.0b", "1.0a", 1},       {"1.0a", "1.0b", 2},   {"1.a", "1.10", 1}, {"$A", "9", 1},
        {"1..2", "1..3", 0},       {" 7", "7", 0},       {"B", "a", 2},      {"1.\xE9", "1.z", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(TVersionResource::CompareVersions(c.v1, c.v2), c.result) << c.v1 << " vs " << c.v2;
}

TEST(CompareWithArchived, DecisionTable) {
    TScratch dir;
    const TDateTime d1 = EncodeDate(2001, 1, 1), d2 = EncodeDate(2002, 2, 2);
    std::string plain = dir / "plain.txt", ver = dir / "ver32.dll", locked = dir / "locked.txt";
    Touch(plain, "x", d1);
    Touch(ver, ReadAll(Fixture("ver32.dll")), d1);
    Touch(locked, "x", d1);
    // The holder keeps locked.txt open exclusively for the whole loop. The date and version cases
    // on it expect 0, while owNever answers 3 without needing it.
    TFileStream holder(locked, fmOpenReadWrite | fmShareExclusive);  // locked against shared reading
    const struct {
        TOverwriteType mode;
        std::string archived, dest;
        TDateTime date;
        int result;
    } cases[] = {
        {owAlways, "", plain, d1, 2},
        {owAlways, "", dir / "missing", d1, 2},
        {owNever, "9", plain, d2, 3},
        {owNever, "9", "   ", d2, 2},
        {owNever, "9", dir / "missing", d2, 2},
        {owVersion, "1.0", dir / "missing", d1, 2},
        {owVersion, "", dir / "missing", d1, 1},
        {owVersion, "4.0.1381.2", ver, d1, 2},
        {owVersion, "4.0.1381.1", ver, d2, 1},
        {owVersion, "4.0.999", ver, d2, 3},
        {owDate, "", plain, d1, 1},
        {owDate, "", plain, d2, 2},
        {owDate, "", plain, d1 - 1, 3},
        {owDate, "", dir / "missing", d1, 0},
        {owDate, "", locked, d1, 0},
        {owVersionDate, "", locked, d1, 0},
        {owNever, "", locked, d1, 3},
        {owVersionDate, "4.0.1381.1", ver, d2, 2},
        {owVersionDate, "4.0.1381.1", ver, d1, 1},
        {owVersionDate, "4.0.1381.0", ver, d2, 3},
        {owVersionDate, "", plain, d2, 2},
    };
    // In these cases, 2 comes with owAlways, with an absent destination and with a newer archived
    // version or date; 3 when the destination is newer or owNever finds it present; 1 when both
    // are equal or the archived version is empty.
    for (const auto& c : cases)
        EXPECT_EQ(TVersionResource::CompareWithArchived(c.archived, c.dest, c.mode, c.date), c.result)
            << c.mode << " " << c.archived << " " << c.dest;
}

TEST(IsFileNewerByName, DecisionTable) {
    TScratch dir;
    const TDateTime d1 = EncodeDate(2001, 1, 1), d2 = EncodeDate(2002, 2, 2);
    std::string old = dir / "old.txt", young = dir / "young.txt", v32 = dir / "v32.dll", drv = dir / "drv.dll";
    Touch(old, "o", d1);
    Touch(young, "y", d2);
    Touch(v32, ReadAll(Fixture("ver32.dll")), d1);
    Touch(drv, ReadAll(Fixture("drv32.dll")), d2);
    const struct {
        TOverwriteType mode;
        std::string source, dest;
        int result;
    } cases[] = {
        {owAlways, old, young, 2},     {owNever, young, old, 3},       {owDate, young, old, 2},
        {owDate, old, young, 3},       {owDate, old, old, 1},          {owDate, dir / "none", old, 0},
        {owDate, old, dir / "none", 0}, {owVersion, v32, drv, 2},      {owVersion, drv, v32, 3},
        {owVersion, old, young, 1},    {owVersionDate, young, old, 2}, {owVersionDate, drv, v32, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVersionResource::IsFileNewerByName(c.source, c.dest, c.mode), c.result)
            << c.mode << " " << c.source << " " << c.dest;
}

}  // namespace
}  // namespace kv
