#include <cmath>
#include <optional>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "routines/TUndoJournal.h"
#include "tests/archive/EngineTestUtil.h"

namespace kv {
namespace {

using namespace test;

const char* const kMismatch =
    "The decompressed file's size does not match with the actual size of the file.  The file is %s";

struct ExtractFixture : ::testing::Test {
    TScratchDir dir;
    TTestEngine engine;
    std::string archive = dir / "setup.1";
    std::string out = dir / "out";

    void Compose(const std::vector<TComposedMember>& members, const std::string& prefix = "") {
        WriteFile(archive, prefix + ComposeArchive(members));
        engine.SetOffset(static_cast<int32_t>(prefix.size()));
        engine.SetCompressedFile(dir / "unload.1");  // the table is read again
        engine.SetCompressedFile(archive);
    }
    void Extract(const std::vector<std::string>& entries) {
        engine.SetExtractDirectory(out);
        SetList(engine, entries);
        engine.Extract();
    }
    std::string Extracted(const std::string& name) { return ReadFile(out + "\\" + name); }
    // The names in the output folder: what extraction leaves, temporary files included.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(HostPath(out))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// An archive of one member f.txt with the given zlib stream and stored size.
std::string OneMember(const std::string& stream, int32_t fileSize, double date = kDate2) {
    TRawRecord r;
    r.FileName = "f.txt";
    r.FileDate = date;
    r.FileSize = fileSize;
    r.DataPos = 5 + 172;
    r.CompressedSize = static_cast<int32_t>(stream.size());
    r.LastBytePos = r.DataPos + r.CompressedSize - 1;
    r.NextHeaderPos = r.LastBytePos + 1;
    return I32(1) + std::string(1, '\0') + r.Bytes() + stream;
}

TEST_F(ExtractFixture, ExtractsComposedMembersWithTheirDates) {
    Compose({{"C:\\src\\Alpha.txt", "alpha", "1.0", 3, kDate1},
             {"C:\\src\\sub\\beta.bin", RandomBytes(70000, 1), "", 7, kDate2},
             {"empty.txt", "", "", 0, kDate1}});
    TEventLog log;
    log.Attach(engine);
    Extract({"c:\\SRC\\alpha.TXT;1", "C:\\src\\sub\\beta.bin", "EMPTY.TXT"});
    EXPECT_EQ(Extracted("Alpha.txt"), "alpha");
    EXPECT_TRUE(Extracted("beta.bin") == RandomBytes(70000, 1));
    EXPECT_EQ(Extracted("empty.txt"), "");
    EXPECT_EQ(FileDateToDateTime(FileAge(out + "\\beta.bin")), kDate2);
    const std::vector<std::string> expected = {
        "BeforeExtracting Alpha.txt", "Status Alpha.txt", "Status Alpha.txt done", "AfterExtracting Alpha.txt done",
        "BeforeExtracting beta.bin",  "Status beta.bin x18", "Status beta.bin done", "AfterExtracting beta.bin done",
        "BeforeExtracting empty.txt", "Status empty.txt done", "AfterExtracting empty.txt done"};
    EXPECT_EQ(log.Folded(), expected);
    // Totals cover the whole archive, percentages with a zero whole are 0.
    EXPECT_EQ(log.stats.back().TotalSize, 70005);
    EXPECT_EQ(log.stats.back().TotalPosition, 70005);
    EXPECT_EQ(log.stats.back().FilePercent, 0);
    EXPECT_EQ(log.stats[22].FilePosition, 70000);
    EXPECT_EQ(log.stats[22].FilePercent, 100);
    EXPECT_EQ(engine.FilesToProcess()->Count(), 0);
    EXPECT_EQ(engine.DestFileName, "");
}

TEST_F(ExtractFixture, ReadsAnArchiveAtABaseOffset) {
    std::string stub = "MZ" + RandomBytes(3000, 2);
    Compose({{"a.txt", "alpha", "", 0, kDate1}, {"b.txt", "beta", "", 5, kDate1}}, stub);
    WriteFile(archive, ReadFile(archive) + "SELFEXTRACTING trailer");
    Extract({"b.txt", "a.txt"});
    EXPECT_EQ(Extracted("a.txt"), "alpha");
    EXPECT_EQ(Extracted("b.txt"), "beta");
    EXPECT_EQ(engine.IndexOfFileId(5), 1);
}

TEST_F(ExtractFixture, DestFileNameRenamesOneMember) {
    Compose({{"a.txt", "alpha", "", 0, kDate1}, {"b.txt", "beta", "", 0, kDate1}});
    engine.OnBeforeExtracting = [](TKvlnCompress* e, const TlzhFileStats& s) {
        if (s.FileName == "a.txt") e->DestFileName = "C:\\elsewhere\\renamed.txt";
    };
    Extract({"a.txt", "b.txt"});
    EXPECT_EQ(Extracted("renamed.txt"), "alpha");
    EXPECT_EQ(Extracted("b.txt"), "beta");
}

TEST_F(ExtractFixture, OverwriteModes) {
    const TDateTime older = kDate1, newer = kDate2;
    const struct {
        TOverwriteType mode;
        std::string archivedVersion;
        TDateTime archivedDate;
        TDateTime destDate;
        bool replaced;
    } cases[] = {
        {owAlways, "", older, newer, true},
        {owNever, "9.9", newer, older, false},
        {owVersion, "1.0", older, newer, true},    // the destination has no version
        {owVersion, "", newer, older, false},      // both empty: the same
        {owDate, "", newer, older, true},
        {owDate, "", older, older, false},         // equal dates: the same
        {owDate, "", older, newer, false},
        {owVersionDate, "", newer, older, true},   // equal versions, older destination
        {owVersionDate, "", older, newer, false},
        {owVersionDate, "2", older, newer, true},  // versions differ: by version
    };
    for (const auto& c : cases) {
        Compose({{"f.txt", "archived", c.archivedVersion, 0, c.archivedDate}});
        WriteFile(out + "\\f.txt", "on disk");
        SetMTime(out + "\\f.txt", c.destDate);
        engine.SetOverwrite(c.mode);
        TEventLog log;
        log.Attach(engine);
        Extract({"f.txt"});
        EXPECT_EQ(Extracted("f.txt"), c.replaced ? "archived" : "on disk") << c.mode << " " << c.archivedVersion;
        EXPECT_EQ(log.Count("Replace f.txt"), c.replaced ? 1 : 0);
        // A kept file still gets its final report.
        EXPECT_EQ(log.lines.back(), c.replaced ? "AfterExtracting f.txt done" : "Status f.txt done");
    }
}

TEST_F(ExtractFixture, DestinationsInUseOrLocked) {
    Compose({{"f.txt", "archived", "", 0, kDate2}});
    const std::string dest = out + "\\f.txt";
    WriteFile(dest, "running");
    SetMTime(dest, kDate1);
    AddInUse(dest);
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"f.txt"}); }), "Cannot create the file " + dest);
    // A file in use can still be read: the date rule keeps a file as new as the member.
    SetMTime(dest, kDate2);
    engine.SetOverwrite(owDate);
    Extract({"f.txt"});
    EXPECT_EQ(ReadFile(dest), "running");
    ClearInUse();
    TFileStream holder(dest, fmOpenReadWrite | fmShareExclusive);
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"f.txt"}); }), "Error comparing file versions in TKvlnCompress");
}

TEST_F(ExtractFixture, SkipFileFromHandlers) {
    Compose({{"a.txt", "alpha", "", 0, kDate1}, {"b.txt", "beta", "", 0, kDate1}});
    WriteFile(out + "\\b.txt", "old");
    engine.OnBeforeExtracting = [](TKvlnCompress* e, const TlzhFileStats& s) { e->SkipFile = s.FileName == "a.txt"; };
    engine.OnReplace = [](TKvlnCompress* e, const TlzhFileStats&) { e->SkipFile = true; };
    Extract({"a.txt", "b.txt"});
    EXPECT_FALSE(Exists(out + "\\a.txt"));
    EXPECT_EQ(Extracted("b.txt"), "old");
}

TEST_F(ExtractFixture, AbortFromStatusEndsQuietly) {
    Compose({{"big.bin", RandomBytes(50000, 3), "", 0, kDate1}, {"b.txt", "beta", "", 0, kDate1}});
    TEventLog log;
    log.Attach(engine);
    engine.OnStatus = [&](TKvlnCompress* e, const TlzhFileStats& s) {
        log.lines.push_back("Status");
        if (s.FilePosition >= 8192) e->SetAbort(true);
    };
    Extract({"big.bin", "b.txt"});
    EXPECT_TRUE(engine.Abort());
    const std::vector<std::string> expected = {"BeforeExtracting big.bin", "Status x2", "Aborted"};
    EXPECT_EQ(log.Folded(), expected);
    // Nothing of the member cut short is left, not even a temporary file.
    EXPECT_EQ(Listing(), std::vector<std::string>{});
    EXPECT_EQ(engine.FilesToProcess()->Count(), 0);
}

// Members after the current one are inflated ahead by a worker: what handlers see
// and what lands on disk is as when each member is extracted on its own, and a bad
// member still fails in its turn with the plain path's message.
TEST_F(ExtractFixture, ManyMembersInOneRunMatchOneByOne) {
    std::vector<TComposedMember> members;
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        std::string name = "m" + std::to_string(i) + ".bin";
        size_t size = i % 7 == 0 ? 9000 + i : 100 + 37 * i;  // some of several 4 KiB pieces, one of 0
        members.push_back({name, i == 5 ? std::string() : TextBytes(size, i), "", i, kDate1});
        names.push_back(name);
    }
    Compose(members);
    auto run = [&](const std::string& folder, bool oneByOne) {
        TEventLog log;
        log.Attach(engine);
        engine.SetExtractDirectory(folder);
        if (oneByOne) {
            for (const auto& n : names) {
                SetList(engine, {n});
                engine.Extract();
            }
        } else {
            SetList(engine, names);
            engine.Extract();
        }
        std::vector<std::string> seen;
        for (size_t i = 0; i < log.lines.size(); ++i)
            seen.push_back(log.lines[i] + " " + std::to_string(log.stats[i].FilePosition) + " " +
                           std::to_string(log.stats[i].FilePercent));
        return seen;
    };
    EXPECT_EQ(run(dir / "one", true), run(dir / "all", false));
    for (const auto& m : members) EXPECT_EQ(ReadFile(dir / ("all\\" + m.name)), m.data) << m.name;

    // Member 60's data corrupt: 0 to 59 are out, then its own error.
    std::string bytes = ComposeArchive(members);
    std::string z60 = Deflate(members[60].data);
    size_t at = bytes.find(z60);
    ASSERT_NE(at, std::string::npos);
    bytes[at + z60.size() / 2] ^= 0x55;
    WriteFile(archive, bytes);
    TEventLog log;
    log.Attach(engine);
    engine.SetCompressedFile(dir / "reset.1");
    engine.SetCompressedFile(archive);
    engine.SetExtractDirectory(dir / "bad");
    SetList(engine, names);
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.Extract(); }), "The compressed data of the file m60.bin is corrupt");
    EXPECT_EQ(ReadFile(dir / "bad\\m59.bin"), members[59].data);
    EXPECT_FALSE(Exists(dir / "bad\\m61.bin"));
}

// Counts the reads of the archive file.
class TReadCountingEngine : public TKvlnCompress {
public:
    TReadCountingEngine() : TKvlnCompress(nullptr) {}
    std::string Archive;
    int Reads = 0;

protected:
    std::unique_ptr<TStream> OpenStream(const std::string& path, uint16_t mode) override {
        std::unique_ptr<TStream> s = TKvlnCompress::OpenStream(path, mode);
        if (!SameText(path, Archive)) return s;
        return std::make_unique<TCounting>(std::move(s), Reads);
    }

private:
    struct TCounting : TStream {
        TCounting(std::unique_ptr<TStream> inner, int& reads) : Inner(std::move(inner)), ReadCount(reads) {}
        int64_t Read(void* b, int64_t n) override {
            ++ReadCount;
            return Inner->Read(b, n);
        }
        int64_t Write(const void* b, int64_t n) override { return Inner->Write(b, n); }
        int64_t Seek(int64_t o, TSeekOrigin origin) override { return Inner->Seek(o, origin); }
        int64_t GetSize() override { return Inner->GetSize(); }
        std::unique_ptr<TStream> Inner;
        int& ReadCount;
    };
};

// A caller that extracts members one call each, in the order of a plan it holds, gets
// the next ones inflated ahead: what the handlers see and what lands on disk is as
// without the plan, also for calls that leave members out, ask for one twice or one
// the plan does not name, for a plan made and let go in between, and for a member
// whose data is bad; the archive is read in a few large pieces instead of once per
// member.
TEST_F(ExtractFixture, APlannedRunExtractsAsWithoutAPlanAndReadsAhead) {
    std::vector<TComposedMember> members;
    std::vector<std::string> plan;
    for (int i = 0; i < 150; ++i) {
        std::string name = "m" + std::to_string(i) + ".bin";
        size_t size = i % 7 == 0 ? 9000 + i : 100 + 37 * i;
        members.push_back({name, i == 5 ? std::string() : TextBytes(size, i), "", i, kDate1});
        plan.push_back(name);
        if (i == 40) plan.push_back("notinthearchive.bin");
        if (i == 90) plan.push_back("m20.bin");  // the duplicate source path
    }
    std::string bytes = ComposeArchive(members);
    // Member 120's data is corrupt.
    const std::string z120 = Deflate(members[120].data);
    const size_t at = bytes.find(z120);
    ASSERT_NE(at, std::string::npos);
    bytes[at + z120.size() / 2] ^= 0x55;
    WriteFile(archive, bytes);
    // The calls: the plan's order with every ninth left out, m20 asked for again where
    // the plan names it twice, m3 again where the plan does not, and one made while a
    // plan of its own (for other members) lives.
    std::vector<std::string> calls;
    for (size_t i = 0; i < plan.size(); ++i)
        if (i % 9 != 4) calls.push_back(plan[i]);
    calls.insert(calls.begin() + 100, "m3.bin");
    TReadCountingEngine counted;
    counted.Archive = archive;
    auto run = [&](const std::string& folder, bool planned) {
        counted.Reads = 0;
        counted.SetCompressedFile(dir / "reset.1");
        counted.SetCompressedFile(archive);
        TEventLog log;
        log.Attach(counted);
        counted.SetExtractDirectory(folder);
        std::vector<std::string> seen;
        TKvlnCompress::TKeepArchiveOpen keep(counted);
        std::optional<TKvlnCompress::TExtractPlan> p;
        if (planned) p.emplace(counted, plan);
        for (size_t i = 0; i < calls.size(); ++i) {
            std::optional<TKvlnCompress::TExtractPlan> inner;
            if (planned && i == 60) inner.emplace(counted, std::vector<std::string>{"m1.bin", "m2.bin"});
            SetList(counted, {calls[i]});
            seen.push_back(calls[i] + ": " + MessageOf<EKvlnCompress>([&] { counted.Extract(); }));
        }
        for (size_t i = 0; i < log.lines.size(); ++i)
            seen.push_back(log.lines[i] + " " + std::to_string(log.stats[i].FilePosition) + " " +
                           std::to_string(log.stats[i].TotalPosition));
        return seen;
    };
    const std::vector<std::string> plain = run(dir / "plain", false);
    const int plainReads = counted.Reads;
    const std::vector<std::string> planned = run(dir / "planned", true);
    EXPECT_EQ(planned, plain);
    EXPECT_NE(std::find(plain.begin(), plain.end(), "m120.bin: The compressed data of the file m120.bin is corrupt"),
              plain.end());
    EXPECT_NE(std::find(plain.begin(), plain.end(),
                        "notinthearchive.bin: The file <notinthearchive.bin> was not found in the archive <" + archive +
                            ">"),
              plain.end());
    for (const auto& name : calls) {
        const auto& m = *std::find_if(members.begin(), members.end(), [&](const auto& x) { return x.name == name; });
        if (name == "m120.bin" || name == "notinthearchive.bin") continue;
        EXPECT_EQ(ReadFile(dir / ("planned\\" + name)), m.data) << name;
    }
    EXPECT_GT(plainReads, static_cast<int>(calls.size()));
    EXPECT_LT(counted.Reads, plainReads / 4) << plainReads;
}

TEST_F(ExtractFixture, ClearErrors) {
    Compose({{"a.txt", "alpha", "", 0, kDate1}});
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"a.txt", "nothere.txt;5"}); }),
              "The file <nothere.txt;5> was not found in the archive <" + archive + ">");
    EXPECT_TRUE(engine.Abort());
    EXPECT_EQ(Extracted("a.txt"), "alpha");
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.GetFileStats(1); }),
              "Tried to access the 1th file. This file is not defined");
    engine.SetCompressedFile(dir / "missing.1");
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"a.txt"}); }),
              "Cannot open the compressed file " + dir / "missing.1");
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.FileCount(); }),
              "Cannot open the compressed file " + dir / "missing.1");
}

TEST_F(ExtractFixture, IndexOfFileIdIsZeroForTheFirstAndForUnknownIds) {
    Compose({{"a", "1", "", 5, kDate1}, {"b", "2", "", 1999, kDate1}, {"c", "3", "", 2000, kDate1},
             {"d", "4", "", 5, kDate1}, {"e", "5", "", -1, kDate1}});
    const struct {
        int32_t id;
        int index;
    } cases[] = {{5, 3}, {1999, 1}, {2000, 0}, {-1, 0}, {0, 0}, {77, 0}};
    for (const auto& c : cases) EXPECT_EQ(engine.IndexOfFileId(c.id), c.index) << c.id;
    Compose({{"a", "1", "", 9, kDate1}, {"b", "2", "", 8, kDate1}});
    engine.SetCompressedFile(dir / "other.1");
    engine.SetCompressedFile(archive);
    EXPECT_EQ(engine.IndexOfFileId(9), 0);
    EXPECT_EQ(engine.IndexOfFileId(8), 1);
}

TEST_F(ExtractFixture, LongestNameAndVersion) {
    std::string name(100, 'n');
    name.replace(0, 3, "C:\\");
    Compose({{name, "data", std::string(20, 'v'), 0, kDate1}});
    EXPECT_EQ(engine.GetFileStats(0).Header.FileVersion, std::string(20, 'v'));
    Extract({name});
    EXPECT_EQ(Extracted(name.substr(3)), "data");
}

TEST_F(ExtractFixture, CompressedFileSetterKeepsTheTableWithinADiskSet) {
    Compose({{"a", "1", "", 0, kDate1}});
    EXPECT_EQ(engine.FileCount(), 1);
    DeleteFileA(archive.c_str());
    // Another letter case or another disk of the same set: still loaded.
    for (std::string name : {dir / "SETUP.1", dir / "setup.2", dir / "setup.7"}) {
        engine.SetCompressedFile(name);
        EXPECT_EQ(engine.FileCount(), 1) << name;
    }
    engine.SetCompressedFile(dir / "other.1");
    EXPECT_THROW(engine.FileCount(), EKvlnCompress);
}

// An archive kept open between extractions gives what opening it for each one gives:
// after a change of archive and back, an abort, and a table read anew from a file
// rewritten meanwhile.
TEST_F(ExtractFixture, AKeptArchiveExtractsWhatOpeningItEachTimeDoes) {
    const std::string other = dir / "other.1";
    auto compose = [&](const std::string& path, const std::string& tag) {
        WriteFile(path, ComposeArchive({{"a.txt", tag + " alpha", "", 1, kDate1},
                                        {"b.txt", TextBytes(9000, static_cast<uint32_t>(tag.size())), "", 2, kDate2}}));
    };
    auto run = [&](bool keep) {
        compose(archive, "first");
        compose(other, "second");
        TTestEngine e;
        std::optional<TKvlnCompress::TKeepArchiveOpen> hold;
        if (keep) hold.emplace(e);
        std::vector<std::string> seen;
        int step = 0;
        auto extract = [&](const std::string& from, const std::string& member) {
            const std::string folder = dir / ((keep ? "kept\\" : "plain\\") + std::to_string(++step));
            e.SetCompressedFile(from);
            e.SetExtractDirectory(folder);
            SetList(e, {member});
            e.Extract();
            seen.push_back(Exists(folder + "\\" + member) ? ReadFile(folder + "\\" + member) : "<none>");
            seen.push_back(e.Abort() ? "aborted" : "whole");
        };
        extract(archive, "a.txt");
        extract(archive, "b.txt");
        extract(other, "a.txt");
        extract(archive, "b.txt");
        e.OnStatus = [](TKvlnCompress* engine, const TlzhFileStats&) { engine->SetAbort(true); };
        extract(archive, "b.txt");
        e.OnStatus.Clear();
        extract(archive, "a.txt");
        compose(archive, "rewritten");
        e.SetCompressedFile(dir / "unload.1");  // the table is read again
        extract(archive, "a.txt");
        extract(archive, "b.txt");
        return seen;
    };
    const std::vector<std::string> plain = run(false);
    EXPECT_EQ(plain[0], "first alpha");
    EXPECT_EQ(plain[4], "second alpha");
    EXPECT_EQ(plain[9], "aborted");
    EXPECT_EQ(plain[12], "rewritten alpha");
    EXPECT_EQ(run(true), plain);
}

// Archives whose data lies: each ends in a clear EKvlnCompress.
TEST_F(ExtractFixture, BadMembersGiveClearErrors) {
    const std::string data = TextBytes(20000, 5);
    const std::string z = Deflate(data);
    auto withData = [](const std::string& stream, int32_t fileSize) { return OneMember(stream, fileSize, kDate1); };
    std::string corrupt = z;
    corrupt[z.size() / 2] ^= 0x55;
    std::string badChecksum = z;
    badChecksum.back() ^= 1;
    std::string mismatch = Format(kMismatch, {"f.txt"});
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {withData(z, 19999), mismatch},                       // inflates to more
        {withData(z, 20001), mismatch},                       // inflates to fewer
        {withData(z.substr(0, z.size() / 2), 20000), mismatch},  // a stream that never ends
        {withData(z.substr(0, z.size() - 2), 20000), "The compressed data of the file f.txt is incomplete"},
        {withData(corrupt, 20000), "The compressed data of the file f.txt is corrupt"},
        {withData(badChecksum, 20000), "The compressed data of the file f.txt is corrupt"},
        {withData(std::string(300, '\0'), 20000), "The compressed data of the file f.txt is corrupt"},
        {withData(z, 20000).substr(0, 100),
         "Could not read the file headers for the compressed file. The Archive file could possible be corrupt"},
        {I32(-4) + std::string(1, '\0'),
         "Could not read the file headers for the compressed file. The Archive file could possible be corrupt"},
    };
    for (const auto& c : cases) {
        WriteFile(archive, c.bytes);
        engine.SetCompressedFile(dir / "reset.1");
        engine.SetCompressedFile(archive);
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"f.txt"}); }), c.message);
        // Testing a member finds the same fault as extracting it.
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.TestFile(0); }), c.message);
    }
    WriteFile(archive, withData(z, 20000));
    engine.SetCompressedFile(dir / "reset.1");
    engine.SetCompressedFile(archive);
    EXPECT_NO_THROW(engine.TestFile(0));
}

TEST_F(ExtractFixture, FullDestinationFloppy) {
    Compose({{"a.bin", RandomBytes(10000, 6), "", 0, kDate1}});
    dir.SetFloppyCapacity(5120);
    out = "A:\\";
    EXPECT_EQ(MessageOf<EkcDiskFull>([&] { Extract({"a.bin"}); }), "The disk is full");
    int calls = 0;
    engine.OnFullDisk = [&](TObject*) { ++calls; };
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"a.bin"}); }), Format(kMismatch, {"a.bin"}));
    EXPECT_GT(calls, 0);
}

// A stored name never leads a member out of the extraction folder: the member is
// refused, naming it, and nothing is written anywhere for it.
TEST_F(ExtractFixture, NamesThatWouldLeaveTheFolderAreRefused) {
    out = "C:\\Program Files\\App";
    const std::string machine = dir.Machine().Host("drive_c");
    auto files = [&] {
        std::vector<std::string> all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(machine))
            if (e.is_regular_file()) all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    const struct {
        std::string stored;       // the member's stored name
        std::string destName;     // what a handler sets as DestFileName; empty: none
        std::string refusedName;  // the name the message quotes
        std::string reason;
    } cases[] = {
        {"../../../../../../../../tmp/victim.txt", "", "../../../../../../../../tmp/victim.txt", "contains a forward slash"},
        {"../../../../WINNT/system32/evil.dll", "", "../../../../WINNT/system32/evil.dll", "contains a forward slash"},
        {"C:\\src\\..\\../evil.dll", "", "../evil.dll", "contains a forward slash"},
        {"C:x.dll", "", "C:x.dll", "names a drive"},
        {"C:\\src\\a.txt:hidden", "", "a.txt:hidden", "names a stream (it contains \":\")"},
        {"C:\\src\\NUL.txt", "", "NUL.txt", "names the device NUL.txt"},
        {"C:\\src\\evil.dll.", "", "evil.dll.", "has a part that ends in a dot or a blank"},
        {"C:\\src\\..", "", "..", "has a \"..\" part"},
        {"C:\\src\\a.txt", "x/../../../evil.dll", "x/../../../evil.dll", "contains a forward slash"},
        {"C:\\src\\a.txt", "C:\\dir\\COM1", "COM1", "names the device COM1"},
    };
    for (const auto& c : cases) {
        Compose({{c.stored, "evil", "", 0, kDate1}});
        const std::vector<std::string> before = files();
        engine.OnBeforeExtracting = [&](TKvlnCompress* e, const TlzhFileStats&) {
            if (!c.destName.empty()) e->DestFileName = c.destName;
        };
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({c.stored}); }),
                  "The member " + c.stored + " was not extracted: its destination name " + c.refusedName + " " + c.reason);
        EXPECT_EQ(files(), before) << c.stored;
    }
    // A name whose folders climb but whose file name is plain lands inside.
    engine.OnBeforeExtracting = TlzhFileStatsEvent();
    Compose({{"..\\..\\..\\WINNT\\system32\\evil.dll", "inside", "", 0, kDate1}});
    Extract({"..\\..\\..\\WINNT\\system32\\evil.dll"});
    EXPECT_EQ(Extracted("evil.dll"), "inside");
}

// Members whose data is bad in each way, with the message each fails with; Data
// is what the good member holds.
struct TBadMember {
    std::string archive;
    std::string message;
};
std::vector<TBadMember> BadMembers(const std::string& data) {
    const std::string z = Deflate(data);
    std::string corrupt = z;
    corrupt[z.size() / 2] ^= 0x55;
    const std::string mismatch = Format(kMismatch, {"f.txt"});
    return {
        {OneMember(corrupt, 20000), "The compressed data of the file f.txt is corrupt"},
        {OneMember(z.substr(0, z.size() / 2), 20000), mismatch},                            // truncated
        {OneMember(z.substr(0, z.size() - 2), 20000), "The compressed data of the file f.txt is incomplete"},
        {OneMember(z, 19999), mismatch},                                                    // inflates to more
        {OneMember(Deflate(std::string(3 << 20, 'x')), 100), mismatch},                     // far more
        {OneMember(z, INT32_MAX), mismatch},                                                // declares 2 GiB
    };
}

// A member that turns out bad never costs the file it would have replaced: the
// old file keeps its bytes and date, and no temporary file is left beside it.
TEST_F(ExtractFixture, AFailedMemberLeavesTheOldFileAsItWas) {
    const std::string data = TextBytes(20000, 5);
    const std::string z = Deflate(data);
    const std::vector<TBadMember> cases = BadMembers(data);
    const std::string old = RandomBytes(10800, 9);
    for (const auto& c : cases) {
        WriteFile(out + "\\f.txt", old);
        SetMTime(out + "\\f.txt", kDate1);
        WriteFile(archive, c.archive);
        engine.SetCompressedFile(dir / "reset.1");
        engine.SetCompressedFile(archive);
        for (TOverwriteType mode : {owAlways, owDate}) {
            engine.SetOverwrite(mode);
            EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"f.txt"}); }), c.message);
            EXPECT_TRUE(Extracted("f.txt") == old) << c.message;
            EXPECT_EQ(FileDateToDateTime(FileAge(out + "\\f.txt")), kDate1) << c.message;
            EXPECT_EQ(Listing(), std::vector<std::string>{"f.txt"}) << c.message;
        }
    }
    // Cancelled part way: the old file as it was.
    WriteFile(archive, OneMember(z, 20000));
    engine.SetCompressedFile(dir / "reset.1");
    engine.SetCompressedFile(archive);
    engine.SetOverwrite(owAlways);
    engine.OnStatus = [](TKvlnCompress* e, const TlzhFileStats&) { e->SetAbort(true); };
    Extract({"f.txt"});
    EXPECT_TRUE(engine.Abort());
    EXPECT_TRUE(Extracted("f.txt") == old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"f.txt"});
    // And a good member replaces it whole.
    engine.OnStatus = TlzhFileStatsEvent();
    Extract({"f.txt"});
    EXPECT_TRUE(Extracted("f.txt") == data);
    EXPECT_EQ(FileDateToDateTime(FileAge(out + "\\f.txt")), kDate2);
    EXPECT_EQ(Listing(), std::vector<std::string>{"f.txt"});
}

// A stored date that no file can carry (no number, out of any calendar, outside the
// DOS years 1980 to 2107) does not stop the member half way: it is extracted whole,
// keeps the time of extraction, and the date is reported.
TEST_F(ExtractFixture, AMemberWithAnImpossibleDateIsExtractedWholeAndReported) {
    const double dates[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 100000.0, 1000.0, -1.0};
    for (double date : dates) {
        WriteFile(out + "\\f.txt", "old");
        WriteFile(archive, OneMember(Deflate("new contents"), 12, date));
        engine.SetCompressedFile(dir / "reset.1");
        engine.SetCompressedFile(archive);
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Extract({"f.txt"}); }),
                  "Cannot set the date of the file just extracted.")
            << date;
        EXPECT_EQ(Extracted("f.txt"), "new contents") << date;
        EXPECT_GT(FileDateToDateTime(FileAge(out + "\\f.txt")), EncodeDate(2020, 1, 1)) << date;
        EXPECT_EQ(Listing(), std::vector<std::string>{"f.txt"}) << date;
    }
}

// A caller that has just looked at a destination and found nothing hands that over:
// the member is written there as a new file without a look of the engine's own. Where
// the look is still true, or is not taken (another path, a handler ran first), the
// outcome is the engine's own look's. A file another program puts there after the
// caller's look (in any spelling) is never replaced on its word: the member fails and
// the file stays as it is. With the absence in the caller's undo journal (the file is
// then written under its own name) the outcome is the same, and a rollback takes away
// what the member wrote but never another program's file.
TEST_F(ExtractFixture, AnAbsenceHandedOverDecidesAsTheEnginesOwnLook) {
    Compose({{"longname.txt", "archived", "", 0, kDate2}});
    struct TOutcome {
        std::string message;
        std::vector<std::string> listing;
        std::vector<std::string> contents;
        std::vector<std::string> afterRollback;  // the listing then, with each file's contents
    };
    const struct {
        const char* what;
        const char* destName;               // the member is extracted under this name
        std::vector<std::string> meanwhile; // files put there after the caller's look
        bool otherPath;                     // the absence handed over is another path's
        bool handler;                       // OnBeforeExtracting puts a file there first
        bool refused;
    } cases[] = {
        {"still nothing there", "longname.txt", {}, false, false, false},
        {"folder gone meanwhile", "longname.txt", {}, false, false, false},
        {"another path's absence", "longname.txt", {"longname.txt"}, true, false, false},
        {"a handler ran first", "longname.txt", {}, false, true, false},
        {"made meanwhile", "longname.txt", {"longname.txt"}, false, false, true},
        {"made meanwhile in another case", "longname.txt", {"LONGNAME.TXT"}, false, false, true},
        {"made meanwhile under its alias", "LONGER~1.TXT", {"longername.txt"}, false, false, true},
    };
    enum THandOver { hoNone, hoLook, hoJournaled };
    for (const auto& c : cases) {
        const std::string dest = out + "\\" + c.destName;
        auto run = [&](THandOver handOver) {
            std::filesystem::remove_all(HostPath(out));
            std::filesystem::create_directories(HostPath(out));
            const std::string absent = handOver != hoNone ? (c.otherPath ? out + "\\other.txt" : dest) : std::string();
            std::optional<TUndoJournal> journal;
            if (handOver == hoJournaled) {
                journal.emplace("C:\\KELVANE.RBK\\Run1\\UNDO.LOG", "Run1");
                journal->Activate();
                UndoBeforeWrite(absent, false);
            }
            if (std::string(c.what) == "folder gone meanwhile") std::filesystem::remove_all(HostPath(out));
            for (const auto& name : c.meanwhile) WriteFile(out + "\\" + name, "theirs");
            engine.OnBeforeExtracting = TlzhFileStatsEvent();
            if (c.handler)
                engine.OnBeforeExtracting = [&](TKvlnCompress*, const TlzhFileStats&) { WriteFile(dest, "handler"); };
            engine.SetExtractDirectory(out);
            SetList(engine, {"longname.txt"});
            engine.DestFileName = c.destName;
            TOutcome o;
            o.message = MessageOf<EKvlnCompress>([&] { engine.Extract(absent, handOver == hoJournaled); });
            o.listing = Listing();
            for (const auto& name : o.listing) o.contents.push_back(ReadFile(out + "\\" + name));
            if (journal) {
                std::vector<std::string> kept;
                journal->RollBack(kept);
                if (DirectoryExists(out))
                    for (const auto& name : Listing()) o.afterRollback.push_back(name + ": " + ReadFile(out + "\\" + name));
            }
            return o;
        };
        const TOutcome own = run(hoNone), handed = run(hoLook), journaled = run(hoJournaled);
        for (const TOutcome* o : {&handed, &journaled}) {
            SCOPED_TRACE(o == &handed ? "handed over" : "handed over, journaled");
            if (c.refused) {
                // The engine's own look would have replaced it (the name as the member's).
                EXPECT_EQ(own.message, "<no exception>") << c.what;
                EXPECT_EQ(own.listing, std::vector<std::string>{c.destName}) << c.what;
                EXPECT_EQ(own.contents, std::vector<std::string>{"archived"}) << c.what;
                EXPECT_EQ(o->message, "Cannot create the file " + dest) << c.what;
                EXPECT_EQ(o->listing, c.meanwhile) << c.what;
                EXPECT_EQ(o->contents, std::vector<std::string>{"theirs"}) << c.what;
            } else {
                EXPECT_EQ(o->message, own.message) << c.what;
                EXPECT_EQ(o->listing, own.listing) << c.what;
                EXPECT_EQ(o->contents, own.contents) << c.what;
                EXPECT_EQ(o->contents, std::vector<std::string>{"archived"}) << c.what;
            }
        }
        // The rollback takes the member's file away and leaves a file it did not replace.
        std::vector<std::string> theirs;
        if (c.refused)
            for (const auto& name : c.meanwhile) theirs.push_back(name + ": theirs");
        if (!c.otherPath) {
            EXPECT_EQ(journaled.afterRollback, theirs) << c.what;
        }
    }
    engine.OnBeforeExtracting = TlzhFileStatsEvent();
}

// A new file whose absence the journal holds is written under its own name; should the
// member fail part way (bad data, a full disk, a cancel), nothing of it is left.
TEST_F(ExtractFixture, ANewFileWrittenInPlaceIsGoneWhenTheMemberFails) {
    const std::string data = TextBytes(20000, 5);
    struct TCase {
        std::string archive;
        std::string message;
        bool cancel;
    };
    std::vector<TCase> cases;
    for (const TBadMember& bad : BadMembers(data)) cases.push_back({bad.archive, bad.message, false});
    cases.push_back({OneMember(Deflate(data), 20000), "<no exception>", true});
    cases.push_back({OneMember(Deflate(data), 20000), "<no exception>", false});
    const std::string dest = out + "\\f.txt";
    for (const auto& c : cases) {
        std::filesystem::remove_all(HostPath(out));
        std::filesystem::create_directories(HostPath(out));
        WriteFile(archive, c.archive);
        engine.SetCompressedFile(dir / "reset.1");
        engine.SetCompressedFile(archive);
        std::vector<std::vector<std::string>> seen;  // the folder while the member is written
        engine.OnStatus = [&](TKvlnCompress* e, const TlzhFileStats&) {
            seen.push_back(Listing());
            if (c.cancel) e->SetAbort(true);
        };
        engine.SetExtractDirectory(out);
        SetList(engine, {"f.txt"});
        EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.Extract(dest, true); }), c.message);
        // Written under its own name from the start (a member refused at its first bytes
        // reports nothing before it fails).
        for (const auto& listing : seen) EXPECT_EQ(listing, std::vector<std::string>{"f.txt"}) << c.message;
        if (c.message == "<no exception>") {
            EXPECT_FALSE(seen.empty());
        }
        if (c.message == "<no exception>" && !c.cancel) {
            EXPECT_TRUE(ReadFile(dest) == data);
            EXPECT_EQ(FileDateToDateTime(FileAge(dest)), kDate2);
            EXPECT_EQ(engine.Written().Path, dest);
        } else {
            EXPECT_EQ(Listing(), std::vector<std::string>{}) << c.message;
        }
    }
    engine.OnStatus = TlzhFileStatsEvent();
    // A floppy that fills up.
    Compose({{"a.bin", RandomBytes(10000, 6), "", 0, kDate1}});
    dir.SetFloppyCapacity(5120);
    engine.SetExtractDirectory("A:\\");
    SetList(engine, {"a.bin"});
    EXPECT_EQ(MessageOf<EkcDiskFull>([&] { engine.Extract("A:\\a.bin", true); }), "The disk is full");
    EXPECT_TRUE(std::filesystem::is_empty(dir.FloppyHost()));
}

// What the engine reports it wrote is what a look at the file finds afterwards.
TEST_F(ExtractFixture, WrittenIsWhatALookAtTheFileFinds) {
    Compose({{"a.txt", "alpha", "", 0, kDate1}, {"big.bin", RandomBytes(70000, 4), "", 0, kDate2}});
    const struct {
        const char* what;
        std::vector<std::string> entries;
        std::string before;  // a file in the folder before
        TOverwriteType mode;
        std::string written;  // the name reported, "" for none
    } cases[] = {
        {"a new file", {"a.txt"}, "", owAlways, "a.txt"},
        {"over another case", {"a.txt"}, "A.TXT", owAlways, "a.txt"},
        {"the last of two", {"a.txt", "big.bin"}, "", owAlways, "big.bin"},
        {"kept", {"a.txt"}, "a.txt", owNever, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(HostPath(out));
        if (!c.before.empty()) WriteFile(out + "\\" + c.before, "old contents");
        engine.SetOverwrite(c.mode);
        Extract(c.entries);
        const TKvlnCompress::TWritten& w = engine.Written();
        if (c.written.empty()) {
            EXPECT_EQ(w.Path, "") << c.what;
            continue;
        }
        EXPECT_EQ(w.Path, out + "\\" + c.written) << c.what;
        int64_t size = -1;
        int32_t age = 0;
        ASSERT_TRUE(FileSizeAndAge(w.Path, size, age)) << c.what;
        EXPECT_EQ(w.Size, size) << c.what;
        EXPECT_EQ(w.Age, age) << c.what;
    }
    // A member that fails writes nothing.
    WriteFile(archive, OneMember(Deflate("short"), 99));
    engine.SetCompressedFile(dir / "reset.1");
    engine.SetCompressedFile(archive);
    engine.SetOverwrite(owAlways);
    EXPECT_NE(MessageOf<EKvlnCompress>([&] { Extract({"f.txt"}); }), "<no exception>");
    EXPECT_EQ(engine.Written().Path, "");
}

// Random damage to a valid archive ends in one of two ways: a clean EKvlnCompress
// with a message, each destination then holding either its old bytes or the
// member's true contents; or a table that lists all three members, each extracted
// with its true contents. No temporary file is ever left.
TEST_F(ExtractFixture, FuzzedArchivesFailCleanlyOrExtractTheTruth) {
    const std::vector<TComposedMember> members = {{"a.txt", TextBytes(3000, 1), "1.0", 1, kDate1},
                                                  {"b.bin", RandomBytes(500, 2), "", 2, kDate2},
                                                  {"c.txt", "", "", 3, kDate1}};
    const std::string good = ComposeArchive(members);
    std::mt19937 rng(11);
    int failures = 0, successes = 0;
    for (int iter = 0; iter < 500; ++iter) {
        std::string s = good;
        for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e) {
            size_t at = rng() % s.size();
            switch (rng() % 4) {
                case 0: s[at] = static_cast<char>(rng()); break;
                case 1: s[at] ^= static_cast<char>(1 << (rng() % 8)); break;
                case 2: s.resize(std::max<size_t>(at, 1)); break;
                default: s.replace(at, std::min<size_t>(4, s.size() - at), I32(static_cast<int32_t>(rng()))); break;
            }
        }
        for (const auto& m : members) WriteFile(out + "\\" + m.name, "old " + m.name);
        WriteFile(archive, s);
        engine.SetCompressedFile(dir / "reset.1");
        engine.SetCompressedFile(archive);
        try {
            Extract({"a.txt", "b.bin", "c.txt"});
            ++successes;
            ASSERT_EQ(engine.FileCount(), 3) << iter;
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(SameText(engine.GetFileStats(i).FileName, members[i].name)) << iter;
                EXPECT_TRUE(Extracted(members[i].name) == members[i].data) << iter << " " << members[i].name;
            }
        } catch (const EKvlnCompress& e) {
            ++failures;
            EXPECT_FALSE(e.Message().empty()) << iter;
            for (const auto& m : members) {
                const std::string now = Extracted(m.name);
                EXPECT_TRUE(now == "old " + m.name || now == m.data) << iter << " " << m.name << ": " << e.Message();
            }
        }
        EXPECT_EQ(Listing(), (std::vector<std::string>{"a.txt", "b.bin", "c.txt"})) << iter;
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace kv
