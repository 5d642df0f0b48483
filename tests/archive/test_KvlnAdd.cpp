/*
 * Tests adding files to an archive through TTestEngine: the fixture sets the archive, hands the
 * engine its files with SetList and calls Add with a command and an identifier. Expected archives
 * are composed from test::TRawRecord and Deflate at level 9, and TEventLog records events with
 * their stats to check progress. lzcOverwrite writes the archive anew and lzcOnlyAdd appends,
 * creating a missing archive; wherever a test looks, the list of files to process is empty after
 * an add, whether it succeeded, failed or was aborted. The later tests hold many files in one run
 * against one add per file, and an engine going on from its own last table against a fresh one.
 */
#include <functional>

#include "platform/Files.h"
#include "tests/archive/EngineTestUtil.h"

namespace kv {
namespace {

using namespace test;

// Each test gets a scratch folder, one engine and an archive path a test may change before the
// next AddFiles.
struct AddFixture : ::testing::Test {
    TScratchDir dir;
    TTestEngine engine;
    std::string archive = dir / "out/setup.1";

    // Writes a source under src and sets its modification time, which the engine stores as the
    // member's date.
    std::string Source(const std::string& name, const std::string& data, TDateTime date = kDate1) {
        std::string path = dir / ("src/" + name);
        WriteFile(path, data);
        SetMTime(path, date);
        return path;
    }
    // The archive is set on every call, so a changed archive member takes effect.
    void AddFiles(const std::vector<std::string>& entries, TlzhCommand cmd = lzcOverwrite, int32_t id = 0) {
        engine.SetCompressedFile(archive);
        SetList(engine, entries);
        engine.Add(cmd, id);
    }
};

// The ";1;extra" suffix is not stored, and the one identifier, 42, goes to every member of the
// add.
TEST_F(AddFixture, WritesTheArchiveByteForByte) {
    std::string a = Source("a.txt", "alpha alpha alpha alpha", kDate1);
    std::string b = Source("b.bin", TextBytes(5000, 1), kDate2);
    AddFiles({a + ";1;extra", b}, lzcOverwrite, 42);

    // The preamble, a count of 2 and a multi-disk byte of 0; each member is then its 172-byte
    // record and its deflated data.
    std::string expected = I32(2) + std::string(1, '\0');
    int32_t number = 0;
    for (auto [path, date] : {std::pair{a, kDate1}, std::pair{b, kDate2}}) {
        std::string data = ReadFile(path);
        std::string z = Deflate(data, 9);
        TRawRecord r;
        r.FileNumber = ++number;
        r.FileDate = date;
        r.FileName = path;
        r.FileSize = static_cast<int32_t>(data.size());
        // Data starts right after its record, the last byte is DataPos + CompressedSize - 1 and
        // the next record follows it; file numbers count from 1 within the add.
        r.DataPos = static_cast<int32_t>(expected.size() + 172);
        r.CompressedSize = static_cast<int32_t>(z.size());
        r.LastBytePos = r.DataPos + r.CompressedSize - 1;
        r.NextHeaderPos = r.LastBytePos + 1;
        r.FileId = 42;
        expected += r.Bytes() + z;
    }
    EXPECT_TRUE(ReadFile(archive) == expected);
    EXPECT_EQ(engine.FilesToProcess()->Count(), 0);
}

// An empty list still writes the archive: five zero bytes, a count of 0 and no multi-disk flag.
TEST_F(AddFixture, EmptyListMakesTheEmptyArchive) {
    AddFiles({});
    EXPECT_EQ(ReadFile(archive), std::string(5, '\0'));
    EXPECT_EQ(engine.FileCount(), 0);
}

TEST_F(AddFixture, OnlyAddAppendsAndLeavesStoredMembersUntouched) {
    std::string a = Source("a.txt", "first");
    std::string b = Source("b.txt", "second");
    std::string c = Source("c.txt", "third");
    AddFiles({a, b}, lzcOnlyAdd, 1);  // a missing archive is created
    std::string before = ReadFile(archive);
    // The second add appends: the count becomes 4 and every byte of the first archive after its
    // preamble stays in place. Numbers start again at 1 in each add, and each add gives its
    // members its own identifier.
    AddFiles({c, a}, lzcOnlyAdd, 2);
    std::string after = ReadFile(archive);
    EXPECT_EQ(after.substr(0, 5), I32(4) + std::string(1, '\0'));
    EXPECT_TRUE(after.substr(5, before.size() - 5) == before.substr(5));
    ASSERT_EQ(engine.FileCount(), 4);
    const int numbers[] = {1, 2, 1, 2};
    const int ids[] = {1, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(engine.GetFileStats(i).Header.FileNumber, numbers[i]);
        EXPECT_EQ(engine.GetFileStats(i).Header.FileId, ids[i]);
    }
    // Same stored name twice: lookup by name finds the first, by id the later.
    EXPECT_EQ(engine.IndexOfFileId(1), 1);
    EXPECT_EQ(engine.IndexOfFileId(2), 3);

    AddFiles({c}, lzcOverwrite, 3);  // replaces the archive
    // Overwrite drops all four members and leaves only c.
    EXPECT_EQ(engine.FileCount(), 1);
    EXPECT_EQ(engine.GetFileStats(0).FileName, c);
}

// 200000 random bytes give three progress events before the done one, each a step of 65536
// compressed bytes; Folded shows repeated lines once with a count. stats has one entry per event
// in order: [1] to [3] progress, [4] the big file done, [7] the empty file done.
TEST_F(AddFixture, EventsAndProgressWhileAdding) {
    std::string big = Source("big.bin", RandomBytes(200000, 9));
    std::string empty = Source("empty.txt", "");
    TEventLog log;
    log.Attach(engine);
    AddFiles({big, empty});
    const std::vector<std::string> expected = {
        "BeforeAdding big.bin", "Status big.bin x3", "Status big.bin done", "AfterAdding big.bin",
        "BeforeAdding empty.txt", "Status empty.txt done", "AfterAdding empty.txt"};
    EXPECT_EQ(log.Folded(), expected);
    // Progress: positions grow, compressed size is the temporary file's size so far.
    EXPECT_EQ(log.stats[1].CompressedSize, 65536);
    EXPECT_EQ(log.stats[3].CompressedSize, 3 * 65536);
    const TlzhFileStats& done = log.stats[4];
    // The done position is the last byte's index, 199999, not the size.
    EXPECT_EQ(done.FilePosition, 200000 - 1);
    EXPECT_EQ(done.FileSize, 200000);
    EXPECT_EQ(done.CompressedSize, engine.GetFileStats(0).CompressedSize);
    EXPECT_EQ(done.CompressionRatio, Percentage(done.CompressedSize, 200000));
    EXPECT_EQ(done.TotalSize, 200000);
    EXPECT_EQ(done.FilePercent, 100);
    const TlzhFileStats& emptyDone = log.stats[7];
    // The empty file stores 8 compressed bytes and, having size 0, a percent and a ratio of 0.
    EXPECT_EQ(emptyDone.FilePercent, 0);
    EXPECT_EQ(emptyDone.CompressionRatio, 0);
    EXPECT_EQ(emptyDone.CompressedSize, 8);
    EXPECT_EQ(log.stats[8].TotalCompressedSize, engine.GetFileStats(0).CompressedSize + 8);
}

// The first member comes from an earlier, complete add. Once any position passes 0 the handler
// aborts: Add returns without an exception, Abort() stays true, the last event is Aborted and the
// big file gets no AfterAdding.
TEST_F(AddFixture, AbortFromStatusEndsQuietlyAndKeepsCompleteMembers) {
    std::string a = Source("a.txt", "kept");
    AddFiles({a});
    std::string big = Source("big.bin", RandomBytes(300000, 3));
    std::string c = Source("c.txt", "never");
    TEventLog log;
    log.Attach(engine);
    engine.OnStatus = [&](TKvlnCompress* e, const TlzhFileStats& s) {
        if (s.FilePosition > 0) e->SetAbort(true);
    };
    AddFiles({big, c}, lzcOnlyAdd);
    EXPECT_TRUE(engine.Abort());
    EXPECT_EQ(log.lines.back(), "Aborted");
    EXPECT_EQ(log.Count("AfterAdding big.bin"), 0);
    // The archive still reads, with the member stored before.
    TTestEngine reader;
    reader.SetCompressedFile(archive);
    EXPECT_EQ(reader.FileCount(), 1);
    EXPECT_EQ(reader.GetFileStats(0).FileName, a);
    EXPECT_EQ(engine.FilesToProcess()->Count(), 0);
}

// A missing file, second in its list, fails the whole add with its name; a path over 100
// characters fails with the path cut to 100, as it would be stored. After either failure Abort()
// is true and the list is empty.
TEST_F(AddFixture, FailuresNameTheFile) {
    std::string a = Source("a.txt", "a");
    std::string longPath = dir.Path() + "\\" + std::string(110 - dir.Path().size(), 'p') + "\\x.txt";
    WriteFile(longPath, "x");
    const struct {
        std::vector<std::string> entries;
        std::string message;
    } cases[] = {
        {{a, dir / "missing.txt"}, "Cannot open the file " + dir / "missing.txt"},
        {{longPath}, "Cannot open the file " + longPath.substr(0, 100)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { AddFiles(c.entries); }), c.message);
        EXPECT_TRUE(engine.Abort());
        EXPECT_EQ(engine.FilesToProcess()->Count(), 0);
    }
    // A member name of exactly 100 characters is stored whole.
    std::string hundred = dir.Path() + "\\" + std::string(99 - dir.Path().size() - 4, 'h') + ".txt";
    ASSERT_EQ(hundred.size(), 100u);
    WriteFile(hundred, "h");
    AddFiles({hundred});
    EXPECT_EQ(engine.GetFileStats(0).FileName, hundred);

    // The archive path runs through a regular file, so the archive cannot be created and the
    // message names it.
    engine.SetCompressedFile(dir / "src/a.txt/cannot.1");
    SetList(engine, {a});
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.Add(lzcOverwrite, 0); }),
              "Cannot create the file " + dir / "src/a.txt/cannot.1");
}

// The count says 3 but only five bytes follow the preamble, so the append fails as corruption on
// reading the table and the file is left byte for byte.
TEST_F(AddFixture, AddingToADamagedArchiveLeavesItAlone) {
    WriteFile(archive, I32(3) + std::string(1, '\0') + "short");
    std::string a = Source("a.txt", "a");
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { AddFiles({a}, lzcOnlyAdd); }),
              "Could not read the file headers for the compressed file. The Archive file could possible be corrupt");
    EXPECT_EQ(ReadFile(archive), I32(3) + std::string(1, '\0') + "short");
}

// 5000 random bytes do not fit on a 2048-byte floppy. With no handler the short write raises
// EkcDiskFull; with OnFullDisk set, it is called once with the engine as sender and Add returns
// without throwing.
TEST_F(AddFixture, ShortWriteOnAFullFloppyCallsFullDisk) {
    std::string a = Source("a.bin", RandomBytes(5000, 4));
    dir.SetFloppyCapacity(2048);
    archive = "A:\\setup.1";
    EXPECT_EQ(MessageOf<EkcDiskFull>([&] { AddFiles({a}); }), "The disk is full");
    int fullDisk = 0;
    engine.OnFullDisk = [&](TObject* sender) {
        EXPECT_EQ(sender, &engine);
        ++fullDisk;
    };
    AddFiles({a});
    EXPECT_EQ(fullDisk, 1);
}

// The "bat....TMP" files in the machine's temporary folder.
int TempFiles() {
    // The folder comes from GetTempPathA, and files are counted by the lower-cased name's prefix
    // alone.
    char temp[MAX_PATH + 1];
    GetTempPathA(sizeof temp, temp);
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(HostPath(temp)))
        n += LowerCase(e.path().filename().string()).rfind("bat", 0) == 0;
    return n;
}

// Nine MiB of one repeated random 64 KiB block, stored at colNone. The handler after adding sees
// one temporary file more than before, none is left once Add returns, and the data after the
// record inflates back to the original.
TEST_F(AddFixture, LargeMembersGoThroughATemporaryFile) {
    std::string data;
    std::string block = RandomBytes(1 << 16, 8);
    while (data.size() < (9u << 20)) data += block;  // stored as it is at colNone
    std::string big = Source("big.bin", data);
    engine.SetCompressionLevel(colNone);
    int before = TempFiles();
    int during = 0;
    engine.OnAfterAdding = [&](TKvlnCompress*, const TlzhFileStats&) { during = TempFiles(); };
    AddFiles({big});
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(TempFiles(), before);
    std::string bytes = ReadFile(archive);
    EXPECT_TRUE(Inflate(bytes.substr(5 + 172)) == data);
}

// Small files are read and compressed ahead by workers: the archive, the events and
// a level changed by a handler for one file are as when each file is added in turn.
TEST_F(AddFixture, ManyFilesInOneRunMatchOneByOne) {
    // 100 files of 50 + 97 * i text bytes, except a 150000-byte random one at index 50.
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i)
        files.push_back(Source("f" + std::to_string(i) + ".txt", i == 50 ? RandomBytes(150000, 4)  // not ahead
                                                                         : TextBytes(50 + 97 * i, i)));
    auto run = [&](const std::string& name, bool oneByOne) {
        TEventLog log;
        log.Attach(engine);
        // Logs the event in the log's own form, then sets the level for the coming file, stored
        // for file 7 and maximum for the rest, so a level chosen for one file must reach that file
        // even when it was compressed ahead.
        engine.OnBeforeAdding = [&](TKvlnCompress* e, const TlzhFileStats& s) {
            log.lines.push_back("BeforeAdding " + TEventLog::ExtractName(s.FileName));
            log.stats.push_back(s);
            e->SetCompressionLevel(s.FileName == files[7] ? colNone : colMax);
        };
        archive = dir / name;
        if (oneByOne) {
            // One add per file: the first writes the archive anew, the rest append.
            for (size_t i = 0; i < files.size(); ++i) AddFiles({files[i]}, i ? lzcOnlyAdd : lzcOverwrite);
        } else {
            AddFiles(files);
        }
        std::vector<std::string> seen;
        // Events are compared with the position, compressed size and ratio each one carried.
        for (size_t i = 0; i < log.lines.size(); ++i)
            seen.push_back(log.lines[i] + " " + std::to_string(log.stats[i].FilePosition) + " " +
                           std::to_string(log.stats[i].CompressedSize) + " " +
                           std::to_string(log.stats[i].CompressionRatio));
        return seen;
    };
    EXPECT_EQ(run("one.1", true), run("all.1", false));
    // The same compressed bytes for every member (appending numbers members otherwise).
    TTestEngine one, all;
    one.SetCompressedFile(dir / "one.1");
    all.SetCompressedFile(dir / "all.1");
    ASSERT_EQ(one.FileCount(), all.FileCount());
    const std::string oneBytes = ReadFile(dir / "one.1"), allBytes = ReadFile(dir / "all.1");
    // A member's compressed bytes, from DataPos to LastBytePos; the records differ, since
    // one-by-one adds number every member 1.
    auto data = [](TKvlnCompress& e, const std::string& bytes, int i) {
        const THeaderRecord& r = e.FileHeaders().GetFileHeaders(i).HeaderRecord;
        return bytes.substr(static_cast<size_t>(r.DataPos), static_cast<size_t>(r.LastBytePos + 1 - r.DataPos));
    };
    for (int i = 0; i < all.FileCount(); ++i) EXPECT_TRUE(data(one, oneBytes, i) == data(all, allBytes, i)) << i;
    TTestEngine reader;
    reader.SetCompressedFile(dir / "all.1");
    // File 7, stored at colNone, takes more room than its data.
    EXPECT_GT(reader.GetFileStats(7).CompressedSize, reader.GetFileStats(7).FileSize);  // stored
    // Each member extracts to the contents of its source.
    for (size_t i = 0; i < files.size(); ++i) {
        reader.SetExtractDirectory(dir / "x");
        SetList(reader, {files[i]});
        reader.Extract();
        EXPECT_TRUE(ReadFile(dir / ("x\\f" + std::to_string(i) + ".txt")) == ReadFile(files[i])) << i;
    }
}

// Little-endian 32-bit value at p.
int32_t GetI32(const char* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    return static_cast<int32_t>(u);
}

// Counts the bytes read from the files it opens.
class TCountingEngine : public TTestEngine {
public:
    // Bytes returned by Read on any stream this engine opened; negative results add nothing.
    int64_t BytesRead = 0;

protected:
    // Each opened stream is wrapped: Read is counted and every other call passes through. The
    // wrapper holds a reference to BytesRead, so its streams must not outlive the engine.
    std::unique_ptr<TStream> OpenStream(const std::string& path, uint16_t mode) override {
        struct TCounted : TStream {
            std::unique_ptr<TStream> S;
            int64_t& N;
            TCounted(std::unique_ptr<TStream> s, int64_t& n) : S(std::move(s)), N(n) {}
            int64_t Read(void* b, int64_t n) override {
                const int64_t r = S->Read(b, n);
                N += std::max<int64_t>(r, 0);
                return r;
            }
            int64_t Write(const void* b, int64_t n) override { return S->Write(b, n); }
            int64_t Seek(int64_t o, TSeekOrigin origin) override { return S->Seek(o, origin); }
            int64_t GetSize() override { return S->GetSize(); }
            void SetSize(int64_t n) override { S->SetSize(n); }
        };
        return std::make_unique<TCounted>(TTestEngine::OpenStream(path, mode), BytesRead);
    }
};

// Adding file after file to one archive, an engine goes on from the table its last add
// wrote instead of reading it back; whatever happened to the archive in between, the
// archive and the progress totals are those of a fresh engine, which reads the table.
TEST_F(AddFixture, AddingOneByOneGoesOnFromTheWrittenTableOnlyWhileTheFileEndsAsWritten) {
    // Forty sources of 300 + 50 * i bytes; 0 to 19 are added in turn and 30 to 34 serve the
    // disturbances.
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) files.push_back(Source("f" + std::to_string(i) + ".txt", TextBytes(300 + 50 * i, i)));
    const std::string other = dir / "other.1";
    auto record = [](const std::string& bytes, int n) {  // the offset of record N (from 0)
        size_t at = 5;
        // Follows each record's NextHeaderPos at offset 124, from the end of the preamble.
        for (int i = 0; i < n; ++i) at = static_cast<size_t>(GetI32(bytes.data() + at + 124));
        return at;
    };
    auto patch = [&](const std::string& path, size_t at, const std::string& with) {
        std::string bytes = ReadFile(path);
        bytes.replace(at, with.size(), with);
        WriteFile(path, bytes);
    };
    // Each disturbance runs once, before the add of file 10, on the kept archive with the counting
    // engine and on the plain archive with a fresh engine, so the two archives stay alike.
    const struct {
        const char* name;
        std::function<void(const std::string& path, TKvlnCompress& engine)> between;
    } cases[] = {
        {"nothing", nullptr},
        {"another engine appends",
         [&](const std::string& path, TKvlnCompress&) {
             TTestEngine e;
             e.SetCompressedFile(path);
             SetList(e, {files[30]});
             e.Add(lzcOnlyAdd, 7);
         }},
        {"another engine makes it anew",
         [&](const std::string& path, TKvlnCompress&) {
             TTestEngine e;
             e.SetCompressedFile(path);
             SetList(e, {files[31], files[32]});
             e.Add(lzcOverwrite, 8);
         }},
        {"deleted", [&](const std::string& path, TKvlnCompress&) { DeleteFileA(path.c_str()); }},
        {"cut short",
         [&](const std::string& path, TKvlnCompress&) {
             std::string bytes = ReadFile(path);
             WriteFile(path, bytes.substr(0, bytes.size() - 3));
         }},
        {"the last record changed in place",
         [&](const std::string& path, TKvlnCompress&) {
             std::string bytes = ReadFile(path);
             const size_t last = record(bytes, GetI32(bytes.data()) - 1);
             // Adds 1000 to the size field, at offset 128, of the record the count makes last.
             patch(path, last + 128, I32(GetI32(bytes.data() + last + 128) + 1000));  // its size
         }},
        {"an earlier record changed in place",  // not seen, and nothing that an add writes
         [&](const std::string& path, TKvlnCompress&) { patch(path, record(ReadFile(path), 0) + 144, I32(98)); }},
        {"the count changed",
         [&](const std::string& path, TKvlnCompress&) { patch(path, 0, I32(GetI32(ReadFile(path).data()) - 1)); }},
        {"the engine read another table",
         [&](const std::string&, TKvlnCompress& engine) {
             // The engine moves to other.1 and reads its table through FileCount.
             engine.SetCompressedFile(other);
             engine.FileCount();
         }},
        {"an add failed",
         [&](const std::string& path, TKvlnCompress& engine) {
             engine.SetCompressedFile(path);
             // An add that fails on the missing file after files[33].
             SetList(engine, {files[33], dir / "missing.txt"});
             MessageOf<EKvlnCompress>([&] { engine.Add(lzcOnlyAdd, 9); });
         }},
    };
    {
        // other.1 is written once, with one member, for the case that reads another table.
        TTestEngine e;
        e.SetCompressedFile(other);
        SetList(e, {files[34]});
        e.Add(lzcOverwrite, 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = dir / "kept.1", plain = dir / "plain.1";
        TCountingEngine engine;
        // Adds File to Path through Engine; the message of a failure, the last progress total.
        auto add = [&](TKvlnCompress& e, const std::string& path, int i, TlzhCommand cmd) {
            TlzhFileStats last;
            e.OnStatus = [&](TKvlnCompress*, const TlzhFileStats& s) { last = s; };
            e.SetCompressedFile(path);
            SetList(e, {files[static_cast<size_t>(i)]});
            std::string message = MessageOf<EKvlnCompress>([&] { e.Add(cmd, i); });
            // Cleared before returning, since the handler refers to last, a local of this lambda.
            e.OnStatus.Clear();
            return message + " " + std::to_string(last.TotalSize) + "/" + std::to_string(last.TotalPosition);
        };
        bool lastAdded = false;
        for (int i = 0; i < 20; ++i) {
            // lastAdded is reset so that the read bound is not applied to the first add after a
            // disturbance.
            if (i == 10 && c.between) {
                c.between(kept, engine);
                TTestEngine fresh;
                c.between(plain, fresh);
                lastAdded = false;
            }
            const TlzhCommand cmd = i ? lzcOnlyAdd : lzcOverwrite;
            const int64_t before = engine.BytesRead;
            TTestEngine fresh;
            const std::string outcome = add(engine, kept, i, cmd);
            // Outcome string and archive bytes must match a fresh engine that reads the table each
            // time; after the first mismatch the rest of the case is skipped.
            EXPECT_EQ(outcome, add(fresh, plain, i, cmd)) << i;
            const bool same = ReadFile(kept) == ReadFile(plain);
            EXPECT_TRUE(same) << i;
            if (!same) break;
            // After an add of its own, of the archive only its preamble and last record
            // are read (and the file added).
            const int64_t limit = 5 + 172 + static_cast<int64_t>(ReadFile(files[i]).size());
            if (lastAdded) {
                EXPECT_LE(engine.BytesRead - before, limit) << i;
            }
            // Only a successful add leaves a table the next add may go on from.
            lastAdded = outcome.rfind("<no exception> ", 0) == 0;
        }
        // Removed so the next case starts without either archive.
        DeleteFileA(kept.c_str());
        DeleteFileA(plain.c_str());
    }
}

// Empty and white-space entries are dropped, leaving the given list and the engine's with two
// entries each; text after a semicolon stays as it is.
TEST_F(AddFixture, FilesToProcessLosesBlankEntries) {
    TStringList list;
    for (const char* s : {"a", "  ", "", "b;x", "\t"}) list.Add(s);
    engine.SetFilesToProcess(&list);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(engine.FilesToProcess()->Count(), 2);
    EXPECT_EQ(engine.FilesToProcess()->Get(1), "b;x");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using namespace test;

// Reads a file from the source tree's tests/objects/fixtures folder.
std::string FixtureBytes(const std::string& name) {
    return ReadFile(std::string(KELVANE_SOURCE_DIR) + "/tests/objects/fixtures/" + name);
}

// The version comes from the file; the altered copy's version, given in the comment, has 23
// characters and is stored as its first 20.
TEST_F(AddFixture, StoresTheFileVersionCutTo20Characters) {
    std::string dll = FixtureBytes("ver32.dll");
    std::string wide = dll;
    // Only this pattern's position is used: the eight bytes from 8 past it are set to all ones.
    size_t sig = wide.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(sig, std::string::npos);
    wide.replace(sig + 8, 8, std::string(8, '\xFF'));  // 65535.65535.65535.65535
    std::string a = Source("ver32.dll", dll), b = Source("wide.dll", wide);
    AddFiles({a, b});
    EXPECT_EQ(engine.GetFileStats(0).Header.FileVersion, "4.0.1381.1");
    EXPECT_EQ(engine.GetFileStats(1).Header.FileVersion, "65535.65535.65535.65");
    std::string bytes = ReadFile(archive);
    // The 21 bytes from 148 are the length byte and the 20-character room, in the form Short
    // builds.
    EXPECT_EQ(bytes.substr(5 + 148, 21), Short("4.0.1381.1", 20));

    // owVersion against a destination that has a version of its own.
    std::string out = dir / "out";
    WriteFile(out + "/ver32.dll", FixtureBytes("drv32.dll"));  // 1.10.0.0
    WriteFile(out + "/wide.dll", wide);
    // With owVersion an existing destination is replaced only when the stored version is higher,
    // so the cut 20-character version loses to the full one already there.
    engine.SetOverwrite(owVersion);
    engine.SetExtractDirectory(out);
    SetList(engine, {a, b});
    engine.Extract();
    EXPECT_TRUE(ReadFile(out + "/ver32.dll") == dll);   // 4.0.1381.1 > 1.10.0.0
    EXPECT_TRUE(ReadFile(out + "/wide.dll") == wide);  // the cut version is lower: kept
}

}  // namespace
}  // namespace kv
