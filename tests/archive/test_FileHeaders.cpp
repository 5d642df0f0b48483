/*
 * Checks the archive's file-header table: the fixed 172-byte THeaderRecord, encoded at fixed
 * little-endian offsets and decoded back, and TFileHeaders, which reads and writes a five-byte
 * preamble (a four-byte count and a multi-disk byte) followed by records chained through
 * NextHeaderPos. Expected bytes come from test::TRawRecord and test::ComposeArchive, built without
 * THeaderRecord, so the encoder is held to an independent layout. Readers are driven through
 * TMemoryStream, and each failure is checked by its exact EKvlnCompress message. Lookup by name
 * and by identifier, percentages and filling a header from a file on disk are checked against
 * worked values.
 */
#include "archive/TFileHeaders.h"

#include "tests/archive/ArchiveTestUtil.h"

namespace kv {
namespace {

using test::TRawRecord;

// Runs f and returns the message of an E it throws, or "<no exception>", so a call that should
// fail shows as a mismatched string; other exception types pass through.
template <class E, class F>
std::string MessageOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return "<no exception>";
}

// The message for record bytes that cannot be read or do not make sense, shared by many cases
// below.
const std::string kCorrupt =
    "Could not read the file headers for the compressed file. The Archive file could possible be corrupt";

// Every field is distinct and non-zero, so a field written at a wrong offset shows; the negative
// CompressedSize checks the signed encoding.
TRawRecord SampleRecord() {
    TRawRecord r;
    r.FileNumber = 7;
    r.FileDate = 36526.5;  // 2000-01-01 12:00
    r.EndDisk = 3;
    r.LastBytePos = 0x01020304;
    r.FileName = "C:\\Source\\Readme.txt";
    r.NextHeaderPos = 0x11223344;
    r.FileSize = 123456;
    r.DataPos = 177;
    r.CompressedSize = -2;
    r.StartDisk = 2;
    r.FileId = 1999;
    r.FileVersion = "4.0.1381.1";
    return r;
}

// Copies field by field, so Encode can be compared with TRawRecord::Bytes, which composes the
// record without THeaderRecord.
THeaderRecord FromRaw(const TRawRecord& r) {
    THeaderRecord h;
    h.FileNumber = r.FileNumber;
    h.FileDate = r.FileDate;
    h.EndDisk = r.EndDisk;
    h.LastBytePos = r.LastBytePos;
    h.FileName = r.FileName;
    h.NextHeaderPos = r.NextHeaderPos;
    h.FileSize = r.FileSize;
    h.DataPos = r.DataPos;
    h.CompressedSize = r.CompressedSize;
    h.StartDisk = r.StartDisk;
    h.FileId = r.FileId;
    h.FileVersion = r.FileVersion;
    return h;
}

std::string Encoded(const THeaderRecord& h) {
    uint8_t raw[172];
    h.Encode(raw);
    return std::string(reinterpret_cast<char*>(raw), 172);
}

// Offsets seen here: 0 the file number, 12 the end disk, 16 the last byte position, 20 the name
// length with up to 100 characters from 21, 124 the next header, 136 the compressed size, 140 the
// start disk, 144 the identifier, 148 the version length with up to 20 characters from 149.
// 0x01020304 is stored 04 03 02 01, and 1999 is 0x07CF, stored CF 07 00 00.
TEST(FileHeaders, RecordEncodesEveryFieldAtItsOffset) {
    TRawRecord r = SampleRecord();
    std::string bytes = Encoded(FromRaw(r));
    EXPECT_EQ(bytes, r.Bytes());
    // Spot checks against the layout table, independent of the composer.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(bytes[12], '\x03');
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(bytes[20], static_cast<char>(r.FileName.size()));
    EXPECT_EQ(bytes.substr(21, r.FileName.size()), r.FileName);
    EXPECT_EQ(bytes.substr(124, 4), std::string("\x44\x33\x22\x11", 4));
    EXPECT_EQ(bytes.substr(136, 4), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(bytes[140], '\x02');
    EXPECT_EQ(bytes.substr(144, 4), std::string("\xCF\x07\0\0", 4));
    EXPECT_EQ(bytes[148], '\x0A');
    EXPECT_EQ(bytes.substr(149, 10), "4.0.1381.1");
    // Padding after each one-byte field and after the name and version room must be zero: the name
    // room ends at 21 + 100 = 121 and the version room at 149 + 20 = 169.
    for (int pad : {13, 14, 15, 121, 122, 123, 141, 142, 143, 169, 170, 171}) EXPECT_EQ(bytes[pad], '\0') << pad;
}

// Decoding and encoding again gives back the same 172 bytes, the date and the negative size
// included.
TEST(FileHeaders, RecordDecodesComposedBytes) {
    TRawRecord r = SampleRecord();
    std::string bytes = r.Bytes();
    THeaderRecord h;
    ASSERT_TRUE(h.Decode(reinterpret_cast<const uint8_t*>(bytes.data())));
    EXPECT_EQ(Encoded(h), bytes);
    EXPECT_EQ(h.FileName, r.FileName);
    EXPECT_EQ(h.FileDate, 36526.5);
    EXPECT_EQ(h.CompressedSize, -2);
}

// Names over 100 and versions over 20 characters are cut when encoded, so the length byte never
// exceeds the room; decoding gives the cut text, and empty fields stay empty.
TEST(FileHeaders, LongNamesAndVersionsAreCut) {
    const struct {
        size_t name, version, storedName, storedVersion;
    } cases[] = {{100, 20, 100, 20}, {101, 21, 100, 20}, {255, 40, 100, 20}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        THeaderRecord h;
        h.FileName = std::string(c.name, 'n');
        h.FileVersion = std::string(c.version, 'v');
        std::string bytes = Encoded(h);
        EXPECT_EQ(static_cast<uint8_t>(bytes[20]), c.storedName);
        EXPECT_EQ(static_cast<uint8_t>(bytes[148]), c.storedVersion);
        THeaderRecord back;
        ASSERT_TRUE(back.Decode(reinterpret_cast<const uint8_t*>(bytes.data())));
        EXPECT_EQ(back.FileName, std::string(c.storedName, 'n'));
        EXPECT_EQ(back.FileVersion, std::string(c.storedVersion, 'v'));
    }
}

// The reader refuses a length byte one past its room, 101 for the name or 21 for the version, as
// corruption rather than reading into the next field.
TEST(FileHeaders, LengthBytesBeyondTheirRoomAreRejected) {
    for (auto [at, value] : {std::pair{20, 101}, std::pair{148, 21}}) {
        std::string bytes = SampleRecord().Bytes();
        bytes[at] = static_cast<char>(value);
        TMemoryStream s(bytes);
        TFileHeader h;
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { h.LoadFromStream(s); }), kCorrupt);
    }
}

// An empty table is only the preamble: a count of 0 and a multi-disk byte of 0, five zero bytes
// that read back as an empty table.
TEST(FileHeaders, EmptyArchiveIsThePreamble) {
    TFileHeaders t;
    TMemoryStream s;
    t.SaveToStream(s);
    EXPECT_EQ(s.Data(), std::string(5, '\0'));
    t.LoadFromStream(s, 0);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.MultiDisk, 0);
}

// The second argument of LoadFromStream is where the archive starts in the stream; record
// positions count from that start, so a.DataPos is 5 + 172 with or without the 28-byte prefix, and
// bytes after the archive are not read. Each member's data follows its record, and the last
// NextHeaderPos is the archive's length.
TEST(FileHeaders, ReadsSingleFileArchiveAtAnyBase) {
    std::string archive = test::ComposeArchive({{"C:\\a.txt", "alpha", "1.0", 5, 36000.25},
                                                {"C:\\dir\\b.bin", std::string(1000, 'b'), "", 1999, 0}});
    for (std::string prefix : {std::string(), std::string("MZ-stub-bytes-of-the-program", 28)}) {
        TMemoryStream s(prefix + archive + "TRAILER");
        TFileHeaders t;
        t.LoadFromStream(s, static_cast<int64_t>(prefix.size()));
        ASSERT_EQ(t.Count(), 2);
        const THeaderRecord& a = t.GetFileHeaders(0).HeaderRecord;
        const THeaderRecord& b = t.GetFileHeaders(1).HeaderRecord;
        EXPECT_TRUE(t.GetFileHeaders(0).InArchive);
        EXPECT_EQ(a.FileName, "C:\\a.txt");
        EXPECT_EQ(a.FileVersion, "1.0");
        EXPECT_EQ(a.FileId, 5);
        EXPECT_EQ(a.DataPos, 5 + 172);
        EXPECT_EQ(a.FileDate, 36000.25);
        EXPECT_EQ(b.FileNumber, 2);
        EXPECT_EQ(b.DataPos, a.NextHeaderPos + 172);
        EXPECT_EQ(b.NextHeaderPos, static_cast<int32_t>(archive.size()));
    }
}

// With MultiDisk set, records are written one after another after the preamble, NextHeaderPos
// being 5 + 172 * (i + 1), while data positions point past the table at 5 + 3 * 172 = 521; a
// LastBytePos one below DataPos means no data. FileNumber stays 0 as added.
TEST(FileHeaders, DiskSetTableIsWrittenBackToBack) {
    TFileHeaders t;
    t.MultiDisk = 1;
    for (int i = 0; i < 3; ++i) {
        auto h = std::make_unique<TFileHeader>();
        h->HeaderRecord.FileName = "f" + IntToStr(i);
        h->HeaderRecord.StartDisk = h->HeaderRecord.EndDisk = 1;
        h->HeaderRecord.DataPos = 5 + 3 * 172;
        h->HeaderRecord.LastBytePos = h->HeaderRecord.DataPos - 1;
        t.Add(std::move(h));
    }
    TMemoryStream s;
    // The preamble is then found at offset 0 over this text, so SaveToStream writes from the
    // stream's start, not from its current position.
    s.WriteString("garbage that the table overwrites");
    t.SaveToStream(s);
    std::string d = s.Data();
    EXPECT_EQ(d.substr(0, 5), std::string("\x03\0\0\0\x01", 5));
    for (int i = 0; i < 3; ++i) {
        TRawRecord r;
        r.FileNumber = 0;
        r.FileName = "f" + IntToStr(i);
        r.StartDisk = r.EndDisk = 1;
        r.DataPos = 5 + 3 * 172;
        r.LastBytePos = r.DataPos - 1;
        r.NextHeaderPos = 5 + 172 * (i + 1);
        EXPECT_EQ(d.substr(5 + 172 * i, 172), r.Bytes()) << i;
    }
    TFileHeaders back;
    back.LoadFromStream(s, 0);
    EXPECT_EQ(back.Count(), 3);
    EXPECT_EQ(back.MultiDisk, 1);
}

// The count needs five bytes, so an empty or four-byte stream fails first. A count above the
// records present, or a cut inside a record, is corruption; a cut in the last data, a next pointer
// that goes back or below zero, a far last byte, a negative data position or size each name their
// header. A zero name length is a blank name. Setting only the multi-disk byte makes record 1's
// data positions invalid, so that flag changes which positions are allowed.
TEST(FileHeaders, BadTablesGiveClearErrors) {
    std::string good = test::ComposeArchive({{"a", "alpha"}, {"b", "beta"}});
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // The offset of the second record: preamble, first record and the deflated "alpha".
    const size_t second = 5 + 172 + test::Deflate("alpha").size();
    const struct {
        std::string data;
        std::string message;
    } cases[] = {
        {"", "Could not read the file header count for the compressed file"},
        {std::string("\x01\0\0\0", 4), "Could not read the file header count for the compressed file"},
        {patched(0, test::I32(-1)), "The header count -1 of the compressed file is negative"},
        {patched(0, test::I32(3)), kCorrupt},
        {patched(0, test::I32(0x7FFFFFFF)), kCorrupt},
        {good.substr(0, 100), kCorrupt},
        {good.substr(0, good.size() - 1), "The file header 2 of the compressed file points outside the file"},
        {patched(5 + 124, test::I32(5)), "The file header 1 of the compressed file points outside the file"},
        {patched(5 + 124, test::I32(-1000)), "The file header 1 of the compressed file points outside the file"},
        {patched(5 + 20, std::string(1, '\0')), "Tried to add an invalid file header"},
        {patched(5 + 20, "\x65"), kCorrupt},
        {patched(second + 16, test::I32(0x7FFFFF00)),
         "The file header 2 of the compressed file has data positions outside the file"},
        {patched(second + 132, test::I32(-7)),
         "The file header 2 of the compressed file has data positions outside the file"},
        {patched(second + 128, test::I32(-1)),
         "The file header 2 of the compressed file has data positions outside the file"},
        {patched(4, "\x01"), "The file header 1 of the compressed file has data positions outside the file"},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.data);
        TFileHeaders t;
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { t.LoadFromStream(s, 0); }), c.message) << c.message;
    }
}

// IndexOf folds only A to Z, ignores anything from a semicolon in the query, and gives the first
// match whatever the hint, even a hint past the end. Part of a name does not match, and an empty
// name matches nothing.
TEST(FileHeaders, IndexOfIgnoresCaseAndTextAfterSemicolon) {
    TFileHeaders t;
    for (const char* name : {"C:\\Src\\One.txt", "C:\\Src\\Two.txt", "c:\\src\\one.TXT"}) {
        auto h = std::make_unique<TFileHeader>();
        h->HeaderRecord.FileName = name;
        t.Add(std::move(h));
    }
    EXPECT_EQ(t.IndexOf("c:\\SRC\\one.txt"), 0);
    EXPECT_EQ(t.IndexOf("C:\\Src\\Two.txt;1;anything"), 1);
    // A hint is only a guess: a name stored twice still answers with its first entry.
    EXPECT_EQ(t.IndexOf("c:\\src\\one.txt", 2), 0);
    EXPECT_EQ(t.IndexOf("C:\\Src\\Two.txt", 0), 1);
    EXPECT_EQ(t.IndexOf("C:\\Src\\Two.txt", 99), 1);
    EXPECT_EQ(t.IndexOf("One.txt"), -1);
    EXPECT_EQ(t.IndexOf(""), -1);
    auto h = std::make_unique<TFileHeader>();
    h->HeaderRecord.FileName = "later.txt";
    t.Add(std::move(h));
    EXPECT_EQ(t.IndexOf("LATER.TXT"), 3);
    t.Clear();
    EXPECT_EQ(t.IndexOf("later.txt"), -1);
    for (const char* name : {"a.txt", "b.txt"}) {
        auto u = std::make_unique<TFileHeader>();
        u->HeaderRecord.FileName = name;
        t.Add(std::move(u));
    }
    EXPECT_EQ(t.IndexOf("B.TXT;x", 1), 1);
    EXPECT_EQ(t.IndexOf("b.txt", 0), 1);
    // Long names, letters of every case at every place; the neighbours of the
    // letters ("@[`{") and 1252 letters are not folded.
    t.Clear();
    // In the second and third names the letters swap case while the punctuation stays, so each
    // query matches only if just the letters are folded; the high bytes match only when equal.
    const std::string names[] = {"Program Files\\Kelvane Demo\\ReadMe.txt", "@[`{AZaz\\x", "`{@[azAZ\\x",
                                 "\xC4pfel\\x\xE4pfel.txt"};
    for (const auto& name : names) {
        auto u = std::make_unique<TFileHeader>();
        u->HeaderRecord.FileName = name;
        t.Add(std::move(u));
    }
    EXPECT_EQ(t.IndexOf("PROGRAM FILES\\kelvane demo\\readme.TXT"), 0);
    EXPECT_EQ(t.IndexOf("@[`{azAZ\\X"), 1);
    EXPECT_EQ(t.IndexOf("`{@[AZaz\\X"), 2);
    EXPECT_EQ(t.IndexOf("\xC4PFEL\\X\xE4PFEL.TXT"), 3);
    EXPECT_EQ(t.IndexOf("\xE4pfel\\x\xE4pfel.txt"), -1);
    EXPECT_EQ(t.IndexOf("c.txt", 1), -1);
}

// The reference answer: the first index whose identifier equals id, or -1.
int PlainIndexOfId(const TFileHeaders& t, int32_t id) {
    for (int i = 0; i < t.Count(); ++i)
        if (t.GetFileHeaders(i).HeaderRecord.FileId == id) return i;
    return -1;
}

// The identifier map answers as a search from the front would, through additions,
// identifiers changed in place, clearing and loading another table.
TEST(FileHeaders, IndexOfIdAnswersAsThePlainSearch) {
    TFileHeaders t, other;
    uint32_t seed = 7;
    auto next = [&](uint32_t n) {
        // A linear congruential step; the low eight bits, which repeat with short periods in such
        // a generator, are dropped.
        seed = seed * 1103515245 + 12345;
        return static_cast<int32_t>((seed >> 8) % n);
    };
    auto header = [&](int32_t id) {
        auto h = std::make_unique<TFileHeader>();
        h->HeaderRecord.FileName = "f" + IntToStr(next(1000));
        h->HeaderRecord.FileId = id;
        h->HeaderRecord.StartDisk = h->HeaderRecord.EndDisk = 1;
        return h;
    };
    other.MultiDisk = 1;
    // Thirty headers with identifiers from 100 to 139, so several share one, saved as a multi-disk
    // table for the loads below.
    for (int i = 0; i < 30; ++i) other.Add(header(100 + next(40)));
    TMemoryStream saved;
    other.SaveToStream(saved);
    for (int step = 0; step < 2000; ++step) {
        // Of forty outcomes one clears, one loads, four write a new identifier straight into
        // FileId through the reference GetFileHeaders returns, and the rest add; IndexOfId must
        // follow each of them.
        switch (next(40)) {
            case 0: t.Clear(); break;
            case 1: t.LoadFromStream(saved, 0); break;
            case 2: case 3: case 4: case 5:
                if (t.Count()) t.GetFileHeaders(next(t.Count())).HeaderRecord.FileId = next(160);
                break;
            default: t.Add(header(next(160))); break;
        }
        // Queried identifiers reach 169 while stored ones stop at 159, so absent identifiers are
        // asked too.
        const int32_t id = next(170);
        ASSERT_EQ(t.IndexOfId(id), PlainIndexOfId(t, id)) << "step " << step << " id " << id;
    }
    // Every identifier of a loaded table, also where several entries carry the same one.
    t.LoadFromStream(saved, 0);
    // 95 to 144 covers the stored 100 to 139 with absent identifiers on each side.
    for (int32_t id = 95; id < 145; ++id) EXPECT_EQ(t.IndexOfId(id), PlainIndexOfId(t, id)) << id;
}

// An empty table has no index 0, and a name of only spaces is refused without being added.
TEST(FileHeaders, TableErrors) {
    TFileHeaders t;
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { t.GetFileHeaders(0); }),
              "0 is an invalid TFileHeader index in TFileHeaders.GetFileHeaders");
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { t.GetFileHeaders(-1); }),
              "-1 is an invalid TFileHeader index in TFileHeaders.GetFileHeaders");
    auto blank = std::make_unique<TFileHeader>();
    blank->HeaderRecord.FileName = "   ";
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { t.Add(std::move(blank)); }), "Tried to add an invalid file header");
    EXPECT_EQ(t.Count(), 0);
}

// Halves round to even: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38, 5/8 is 62.5 and gives
// 62. A zero whole or a negative part gives 0, and 9/1, 900 percent, is capped at 255.
TEST(FileHeaders, StatsRoundHalvesToEvenAndGuardZero) {
    const struct {
        int64_t part, whole;
        int percent;
    } cases[] = {{1, 8, 12}, {3, 8, 38}, {5, 8, 62}, {0, 0, 0}, {7, 0, 0}, {-1, 0, 0},
                 {1, 1, 100}, {9, 1, 255}, {-1, 10, 0}, {2, 3, 67}};
    for (const auto& c : cases) EXPECT_EQ(Percentage(c.part, c.whole), c.percent) << c.part << "/" << c.whole;

    TFileHeaders t;
    for (auto [size, packed] : {std::pair{800, 100}, std::pair{0, 8}, std::pair{200, 150}}) {
        auto h = std::make_unique<TFileHeader>();
        h->HeaderRecord.FileName = "x";
        h->HeaderRecord.FileSize = size;
        h->HeaderRecord.CompressedSize = packed;
        t.Add(std::move(h));
    }
    TlzhFileStats stats;
    stats.TotalPosition = 99;
    stats.FileDone = true;
    // InitStats sums the table, sizes 800 + 0 + 200 = 1000 and compressed 100 + 8 + 150 = 258, a
    // ratio of 25.8 rounded to 26, and resets the position and the done flag.
    t.InitStats(stats);
    EXPECT_EQ(stats.TotalSize, 1000);
    EXPECT_EQ(stats.TotalCompressedSize, 258);
    EXPECT_EQ(stats.TotalCompressionRatio, 26);
    EXPECT_EQ(stats.TotalPosition, 0);
    EXPECT_FALSE(stats.FileDone);
    t.GetFileHeaders(0).ToStats(stats);
    EXPECT_EQ(stats.CompressionRatio, 12);  // 12.5 rounds to even
    // A member of size 0 gives a ratio of 0, and its header is copied into the stats.
    t.GetFileHeaders(1).ToStats(stats);
    EXPECT_EQ(stats.CompressionRatio, 0);
    EXPECT_EQ(stats.Header.CompressedSize, 8);
}

// FillFromFile drops the text from the semicolon, takes the size and the modification time, which
// loses the odd second (7 becomes 6), and leaves the version empty for a file without one; the
// header is not in an archive and has no data position.
TEST(FileHeaders, FillFromFileTakesNameDateSizeAndVersion) {
    test::TScratchDir dir;
    std::string path = dir / "payload.dat";
    test::WriteFile(path, "twelve bytes");
    test::SetMTime(path, EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 7, 0));
    TFileHeader h;
    h.FillFromFile(path + ";1;extra");
    EXPECT_EQ(h.HeaderRecord.FileName, path);
    EXPECT_EQ(h.HeaderRecord.FileSize, 12);
    EXPECT_EQ(h.HeaderRecord.FileDate, EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0));  // DOS 2-second grid
    EXPECT_EQ(h.HeaderRecord.FileVersion, "");
    EXPECT_FALSE(h.InArchive);
    EXPECT_EQ(h.HeaderRecord.DataPos, 0);
}

// A 120-character path: the message names it cut to 100 characters, the stored name's room, so it
// is the cut name that fails to open.
TEST(FileHeaders, PathLongerThan100CharactersCannotBeStored) {
    test::TScratchDir dir;
    std::string path = dir.Path() + "/" + std::string(120 - dir.Path().size(), 'x');
    test::WriteFile(path, "data");
    TFileHeader h;
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { h.FillFromFile(path); }),
              "Cannot open the file " + path.substr(0, 100));
}

// Random damage to a valid table ends either in one of the reader's own errors,
// or in a table that says exactly what the bytes say: as many records as the count,
// each read from where the one before it points, all data inside the stream.
TEST(FileHeaders, FuzzedTablesFailCleanlyOrReadWhatTheBytesSay) {
    // Three members, the last with no data.
    std::string good = test::ComposeArchive({{"a", "alpha"}, {"bb", std::string(300, 'b')}, {"c", ""}});
    // Reads a little-endian 32-bit value from the bytes themselves, apart from the reader.
    auto i32 = [](const std::string& s, size_t at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + k])) << (8 * k);
        return static_cast<int32_t>(v);
    };
    // Prefixes of the reader's own messages; the last two go on with a count or a header number.
    const std::vector<std::string> known = {
        "Could not read the file header count for the compressed file",
        "Could not read the file headers for the compressed file. The Archive file could possible be corrupt",
        "Tried to add an invalid file header", "The header count ", "The file header "};
    std::mt19937 rng(7);
    int loaded = 0, failed = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        std::string s = good;
        // One to four edits: a random byte, one flipped bit, a cut at the position, or up to four
        // bytes replaced by a random value.
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 4) {
                case 0: s[at] = static_cast<char>(rng()); break;
                case 1: s[at] ^= static_cast<char>(1 << (rng() % 8)); break;
                case 2: s.resize(at); break;
                default: s.replace(at, std::min<size_t>(4, s.size() - at), test::I32(static_cast<int32_t>(rng()))); break;
            }
            // An empty string would make the next position's modulo divide by zero.
            if (s.empty()) s = "x";
        }
        TMemoryStream m(s);
        TFileHeaders t;
        try {
            t.LoadFromStream(m, 0);
        } catch (const EKvlnCompress& e) {
            ++failed;
            const std::string& msg = e.Message();
            EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const std::string& k) { return msg.rfind(k, 0) == 0; }))
                << iter << ": " << msg;
            continue;
        }
        ++loaded;
        // A loaded table must say what the damaged bytes say: the count, the multi-disk byte, and
        // for each record, read where the one before points, its size, data position, last byte
        // and name at their offsets; a name not blank, a size not negative, in a single-disk table
        // a last byte inside the stream, and a next pointer past the record's end, so the walk
        // always advances.
        ASSERT_EQ(t.Count(), i32(s, 0)) << iter;
        EXPECT_EQ(t.MultiDisk, static_cast<uint8_t>(s[4])) << iter;
        size_t p = 5;
        for (int i = 0; i < t.Count(); ++i) {
            const THeaderRecord& r = std::as_const(t).GetFileHeaders(i).HeaderRecord;
            ASSERT_LE(p + 172, s.size()) << iter;
            EXPECT_EQ(r.FileSize, i32(s, p + 128)) << iter;
            EXPECT_EQ(r.DataPos, i32(s, p + 132)) << iter;
            EXPECT_EQ(r.LastBytePos, i32(s, p + 16)) << iter;
            EXPECT_EQ(r.FileName, s.substr(p + 21, static_cast<uint8_t>(s[p + 20]))) << iter;
            EXPECT_FALSE(IsBlank(r.FileName)) << iter;
            EXPECT_GE(r.FileSize, 0) << iter;
            if (t.MultiDisk == 0) {
                EXPECT_LT(r.LastBytePos, static_cast<int64_t>(s.size())) << iter;
            }
            ASSERT_GE(static_cast<size_t>(r.NextHeaderPos), p + 172) << iter;
            p = static_cast<size_t>(r.NextHeaderPos);
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace kv
