/*
 * Tests ReadPEExports, which parses a PE image held in a TMemoryStream into a TPEImageExports:
 * header facts (bitness, DLL flag, machine, DLL name) and a list of exports in ordinal order, each
 * with a name, ordinal, address and forwarder. Get and Put32 read and patch little-endian fields,
 * and Locate finds the export directory without the reader, so the tests can damage chosen fields.
 * The tests check that the fixtures read as expected, that targeted damage drops only the entries
 * it spoils, and that randomly damaged images still give consistent answers, unchanged where the
 * damage misses the headers and the export section.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <tuple>

#include "platform/PEExports.h"

namespace kv {
namespace {

std::string Fixture(const std::string& name) {
    std::ifstream f(std::string(KELVANE_SOURCE_DIR) + "/tests/platform/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Little-endian read of up to 4 bytes: bytes 0x4C 0x01 give 0x014C. There are no bounds checks;
// callers keep within s.
uint32_t Get(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}
// Writes the low byte first, matching Get.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

bool Read(const std::string& image, TPEImageExports& out) {
    TMemoryStream m(image);
    return ReadPEExports(m, out);
}

// Where an image keeps its export directory, found the plain way for the tests.
struct TLayout {
    size_t HeadersEnd = 0;           // end of the section table
    size_t Dir = 0;                  // file offset of the export directory
    size_t SectionBegin = 0, SectionEnd = 0;  // file data of the section holding it
    // RVA at which that section starts.
    uint32_t SectionVa = 0;
    // Converts an RVA inside the section to a file offset: for a section at RVA 0x2000 with file
    // data at 0x600, RVA 0x2010 gives 0x610. The RVA is not checked against the section.
    size_t Offset(uint32_t rva) const { return SectionBegin + (rva - SectionVa); }
};

TLayout Locate(const std::string& s) {
    TLayout l;
    // The PE header offset is the 4-byte field at 0x3C. The optional header starts 24 bytes
    // further, after the 4-byte signature and the 20-byte file header.
    const size_t pe = Get(s, 0x3C, 4), opt = pe + 24;
    const size_t optSize = Get(s, pe + 20, 2), sections = Get(s, pe + 6, 2);
    // The export entry is the first data directory, at optional-header offset 112 for PE32+ (magic
    // 0x20B) and 96 for PE32.
    const uint32_t exportRva = Get(s, opt + (Get(s, opt, 2) == 0x20B ? 112 : 96), 4);
    l.HeadersEnd = opt + optSize + sections * 40;
    // Section headers are 40 bytes each, with VirtualAddress at +12, SizeOfRawData at +16 and
    // PointerToRawData at +20. If no section holds the export RVA, every field stays 0, which
    // callers check through Dir.
    for (size_t i = 0; i < sections; ++i) {
        const size_t h = opt + optSize + i * 40;
        const uint32_t va = Get(s, h + 12, 4), raw = Get(s, h + 16, 4), ptr = Get(s, h + 20, 4);
        if (exportRva >= va && exportRva < va + raw) {
            l.SectionVa = va;
            l.SectionBegin = ptr;
            l.SectionEnd = ptr + raw;
            l.Dir = l.Offset(exportRva);
        }
    }
    return l;
}

using TRow = std::tuple<std::string, uint32_t, uint32_t, std::string>;  // name, ordinal, RVA, forwarder
// Flattens exports into tuples so whole lists compare with one EXPECT_EQ.
std::vector<TRow> Rows(const TPEImageExports& x) {
    std::vector<TRow> rows;
    for (const auto& e : x.Exports) rows.emplace_back(e.Name, e.Ordinal, e.Rva, e.Forwarder);
    return rows;
}

TEST(PEExports, ReadsTheExportDirectory) {
    const std::vector<TRow> server = {
        {"DllRegisterServer", 1, 0x1010, ""}, {"DllUnregisterServer", 2, 0x1020, ""}, {"Helper", 3, 0x1030, ""}};
    const struct {
        const char* file;
        bool image, is64, dll;
        uint16_t machine;
        const char* dllName;
        std::vector<TRow> rows;
    } cases[] = {
        {"reg32.dll", true, false, true, 0x014C, "reg32.dll", server},
        {"reg64.dll", true, true, true, 0x8664, "reg64.dll", server},
        {"plain32.dll", true, false, true, 0x014C, "plain32.dll", {{"Helper", 1, 0x1030, ""}}},
        // Ordinal 5 has no name, 6 is unused, 7 lives in another DLL.
        {"ord32.dll", true, false, true, 0x014C, "ord32.dll",
         {{"", 5, 0x1030, ""}, {"DllRegisterServer", 7, 0x4044, "realreg.DllRegisterServer"}}},
        {"prog32.exe", true, false, false, 0x014C, "", {}},
        {"make_fixtures.sh", false, false, false, 0, "", {}},
    };
    // A file that is not an image must leave every field at its default: false, 0, "" and no
    // exports.
    for (const auto& c : cases) {
        TPEImageExports x;
        EXPECT_EQ(Read(Fixture(c.file), x), c.image) << c.file;
        EXPECT_EQ(x.Is64, c.is64) << c.file;
        EXPECT_EQ(x.IsDll, c.dll) << c.file;
        EXPECT_EQ(x.Machine, c.machine) << c.file;
        EXPECT_EQ(x.DllName, c.dllName) << c.file;
        EXPECT_EQ(Rows(x), c.rows) << c.file;
    }
    TPEImageExports x;
    ASSERT_TRUE(Read(Fixture("ord32.dll"), x));
    EXPECT_EQ(x.Find("DllRegisterServer")->Ordinal, 7u);
    EXPECT_EQ(x.Find("dllregisterserver"), nullptr);  // the loader compares with regard to case
    EXPECT_EQ(x.Find(""), nullptr);
    // Ordinal 6 is inside the range but unused, and 8 is past the last, so both lookups give null.
    EXPECT_EQ(x.FindOrdinal(5)->Rva, 0x1030u);
    EXPECT_EQ(x.FindOrdinal(6), nullptr);
    EXPECT_EQ(x.FindOrdinal(8), nullptr);
}

TEST(PEExports, DamageLosesOnlyWhatItSpoils) {
    const std::string good = Fixture("reg32.dll");
    const TLayout l = Locate(good);
    ASSERT_NE(l.Dir, 0u);
    // Export directory fields: Base at +16, NumberOfFunctions at +20, NumberOfNames at +24, and
    // the function, name and name-ordinal table RVAs at +28, +32 and +36.
    const uint32_t namesRva = Get(good, l.Dir + 32, 4), ordinalsRva = Get(good, l.Dir + 36, 4);
    const uint32_t functionsRva = Get(good, l.Dir + 28, 4);
    const size_t exportEntry = Get(good, 0x3C, 4) + 24 + 96;  // PE32: the first data directory
    // Each case patches its own copy of the good image, so only one field is damaged at a time.
    auto patched = [&](size_t at, uint32_t v) {
        std::string s = good;
        Put32(s, at, v);
        return s;
    };
    auto patched16 = [&](size_t at, uint16_t v) {
        std::string s = good;
        s[at] = static_cast<char>(v);
        s[at + 1] = static_cast<char>(v >> 8);
        return s;
    };
    using V = std::vector<std::string>;
    const V all = {"DllRegisterServer", "DllUnregisterServer", "Helper"};
    // Traces: a name-ordinal entry of 3 with three functions points nowhere, so that name is
    // dropped and its function stays unnamed. A base of 0xFFFFFFFE gives ordinals 0xFFFFFFFE and
    // 0xFFFFFFFF, and the third function, which would wrap to 0, is dropped. An address of 0, or
    // one beyond SizeOfImage, drops its function.
    const struct {
        const char* what;
        std::string image;
        bool isImage;
        V names;                // the names that remain, in ordinal order ("" for by ordinal only)
    } cases[] = {
        {"untouched", good, true, all},
        {"not MZ", patched16(0, 0x5A4E), false, {}},
        {"truncated in the headers", good.substr(0, 300), false, {}},
        {"directory beyond every section", patched(exportEntry, 0x7FFFFFF0), true, {}},
        {"absurd function count", patched(l.Dir + 20, 0xFFFFFFFF), true, {}},
        {"absurd name count: by ordinal only", patched(l.Dir + 24, 0x40000000), true, {"", "", ""}},
        {"name table beyond the section", patched(l.Dir + 32, 0x7FFFFF00), true, {"", "", ""}},
        {"first name outside the image", patched(l.Offset(namesRva), 0x7FFFFFF0), true, {"", "DllUnregisterServer", "Helper"}},
        {"second name points at the third's address", patched16(l.Offset(ordinalsRva) + 2, 2), true,
         {"DllRegisterServer", "", "DllUnregisterServer", "Helper"}},
        {"name index beyond the table", patched16(l.Offset(ordinalsRva), 3), true, {"", "DllUnregisterServer", "Helper"}},
        {"first address beyond the image", patched(l.Offset(functionsRva), 0x00FFFFFF), true,
         {"DllUnregisterServer", "Helper"}},
        {"first address empty", patched(l.Offset(functionsRva), 0), true, {"DllUnregisterServer", "Helper"}},
        {"ordinal base at the top", patched(l.Dir + 16, 0xFFFFFFFE), true, {"DllRegisterServer", "DllUnregisterServer"}},
    };
    for (const auto& c : cases) {
        TPEImageExports x;
        EXPECT_EQ(Read(c.image, x), c.isImage) << c.what;
        V names;
        for (const auto& e : x.Exports) names.push_back(e.Name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    // Two names for one address: both reach it under one ordinal; the address no name
    // reaches any more stays reachable by its ordinal.
    TPEImageExports x;
    // The second name-ordinal entry changed from 1 to 2: DllUnregisterServer now reaches function
    // index 2 alongside Helper (ordinal 3 = base 1 + 2), and index 1 keeps ordinal 2 with no name.
    ASSERT_TRUE(Read(patched16(l.Offset(ordinalsRva) + 2, 2), x));
    EXPECT_EQ(x.Find("DllUnregisterServer")->Ordinal, 3u);
    EXPECT_EQ(x.Find("Helper")->Ordinal, 3u);
    EXPECT_EQ(x.FindOrdinal(2)->Name, "");
    EXPECT_EQ(x.FindOrdinal(3)->Name, "DllUnregisterServer");
}

// Random damage to each fixture. The reader always answers; what it answers holds
// together: every address inside the image, every name found again under its own
// ordinal; and damage away from the headers and the export section changes nothing.
TEST(PEExports, FuzzedImagesAnswerConsistently) {
    // A fixed seed makes any failing iteration reproducible from its name and number.
    std::mt19937 rng(11);
    int same = 0, checked = 0;
    for (const char* name : {"reg32.dll", "reg64.dll", "ord32.dll", "plain32.dll"}) {
        const std::string good = Fixture(name);
        const TLayout l = Locate(good);
        TPEImageExports want;
        ASSERT_TRUE(Read(good, want)) << name;
        for (int iter = 0; iter < 3000; ++iter) {
            std::string s = good;
            bool nearExports = false;
            for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
                // Mostly in the export section, where the reader has the most to check.
                size_t at = rng() % 2 ? l.SectionBegin + rng() % (l.SectionEnd - l.SectionBegin) : rng() % s.size();
                size_t width = 1;
                switch (rng() % 3) {
                    case 0: s[at] = static_cast<char>(rng()); break;
                    case 1:
                        // The clamp keeps the 4-byte write inside the image.
                        at = std::min(at, s.size() - 4);
                        Put32(s, at, static_cast<uint32_t>(rng()));
                        width = 4;
                        break;
                    default: s[at] ^= static_cast<char>(1 << (rng() % 8)); break;
                }
                // The edit counts as near the exports if it touches the headers or overlaps the
                // export section. The width lets a 4-byte write that starts just before the
                // section count too.
                if (at < l.HeadersEnd || (at + width > l.SectionBegin && at < l.SectionEnd)) nearExports = true;
            }
            TPEImageExports x;
            // A refusal must leave no exports and must come from damage where the reader looks.
            if (!Read(s, x)) {
                ASSERT_TRUE(x.Exports.empty());
                ASSERT_TRUE(nearExports) << name << " " << iter;
                continue;
            }
            ++checked;
            uint32_t last = 0;
            for (const TPEExport& e : x.Exports) {
                ASSERT_NE(e.Rva, 0u);
                ASSERT_LT(e.Rva, x.SizeOfImage);
                // Ordinals may repeat, because two names can share one address, but they never go
                // down.
                ASSERT_GE(e.Ordinal, last);
                last = e.Ordinal;
                ASSERT_LE(e.Name.size(), 1024u);
                ASSERT_EQ(e.Name.find('\0'), std::string::npos);
                ASSERT_EQ(e.Forwarder.find('\0'), std::string::npos);
                if (!e.Name.empty()) {
                    // Lookup by name must find an entry with that name, though not necessarily
                    // this one when names repeat.
                    const TPEExport* again = x.Find(e.Name);
                    ASSERT_NE(again, nullptr);
                    ASSERT_EQ(again->Name, e.Name);
                }
                // Lookup by ordinal must agree on the address and forwarder, which stay the same
                // whatever name the entry has.
                const TPEExport* byOrdinal = x.FindOrdinal(e.Ordinal);
                ASSERT_NE(byOrdinal, nullptr);
                ASSERT_EQ(byOrdinal->Rva, e.Rva);
                ASSERT_EQ(byOrdinal->Forwarder, e.Forwarder);
            }
            // Damage away from the headers and the export section must leave the rows exactly as
            // in the good image.
            if (!nearExports) {
                ASSERT_EQ(Rows(x), Rows(want)) << name << " " << iter;
                ++same;
            }
        }
    }
    // Both kinds of damage occurred often enough to mean something.
    EXPECT_GT(same, 500);
    EXPECT_GT(checked, 5000);
}

}  // namespace
}  // namespace kv
