/*
 * Tests splitting an archive onto simulated floppies in drive A:, extracting from the resulting
 * disk set, and the engine's file copy. Split writes a stub plus a composed archive and sets the
 * floppy capacity; for each OnNewDisk request the handler moves whatever is in the drive onto a
 * host shelf and brings back the requested disk if one was shelved. ExpectedDisks rebuilds the
 * disk files independently from the member data and the capacity, and ExpectDisks compares the
 * shelved files against them byte for byte. Unshelve copies chosen disks into folders on C: so a
 * reader can extract from them.
 */
#include "platform/Files.h"
#include "tests/archive/EngineTestUtil.h"

namespace kv {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct DiskFixture : ::testing::Test {
    TScratchDir dir;
    TTestEngine engine;
    std::string source = dir / "setup.exe";
    std::vector<TComposedMember> members;
    std::string stub = "MZ stub of the setup program";
    // Disk numbers in the order the engine asked for them while splitting.
    std::vector<int> asked;
    // Disks taken out of drive A: go here (a host folder outside the machine's drives).
    std::string shelf = dir.Machine().Host("shelf");

    void SetUp() override { fs::create_directories(shelf); }

    // std::filesystem::rename replaces an existing file, so a disk shelved a second time (disk 1
    // after its table is rewritten) overwrites its earlier copy.
    void SwapOut() {
        for (auto& e : fs::directory_iterator(dir.FloppyHost())) fs::rename(e.path(), shelf + "/" + e.path().filename().string());
    }
    // A disk never shelved leaves the drive empty, which acts as a blank floppy.
    void SwapIn(int disk) {
        std::string name = "/files." + std::to_string(disk);
        if (fs::exists(shelf + name)) fs::rename(shelf + name, dir.FloppyHost() + name);
    }

    // Splits onto drive A: of the given capacity; the handler changes floppies.
    void Split(int64_t capacity, bool handler = true) {
        WriteFile(source, stub + ComposeArchive(members));
        dir.SetFloppyCapacity(capacity);
        engine.SetCompressedFile(source);
        // The table is read after the stub, so the offset is the stub's length.
        engine.SetOffset(static_cast<int32_t>(stub.size()));
        if (handler)
            engine.OnNewDisk = [this](TKvlnCompress*, int32_t disk, std::string& path) {
                EXPECT_TRUE(path == "A:\\" || path == "A:") << path;
                asked.push_back(disk);
                SwapOut();
                SwapIn(disk);
            };
        // Once the split ends, the disk still in the drive is shelved too, so every disk is on the
        // shelf.
        engine.CopyToDisks("A:\\", "files.1");
        SwapOut();
    }

    // The disk files a split must produce: the table and the data back to back,
    // cut into pieces of the capacity; positions follow from that alone.
    std::vector<std::string> ExpectedDisks(int64_t capacity) {
        std::vector<std::string> data;
        // A zeroed placeholder of 5 header bytes and one 172-byte record per member; the data
        // offsets below are counted from it.
        std::string stream = std::string(5 + 172 * members.size(), '\0');
        std::vector<int64_t> starts, ends;
        for (const auto& m : members) {
            data.push_back(Deflate(m.data));
            // starts and ends hold the offsets of each member's first and last data byte in the
            // whole stream.
            starts.push_back(static_cast<int64_t>(stream.size()));
            stream += data.back();
            ends.push_back(static_cast<int64_t>(stream.size()) - 1);
        }
        // The header is the member count and a flag byte of 1, the same bytes SplitFailures writes
        // to make a file count as a disk set.
        std::string table = I32(static_cast<int32_t>(members.size())) + std::string(1, '\x01');
        for (size_t i = 0; i < members.size(); ++i) {
            TRawRecord r;
            r.FileNumber = static_cast<int32_t>(i + 1);
            r.FileDate = members[i].date;
            r.FileName = members[i].name;
            r.FileSize = static_cast<int32_t>(members[i].data.size());
            r.CompressedSize = static_cast<int32_t>(data[i].size());
            r.FileId = members[i].id;
            r.FileVersion = members[i].version;
            r.NextHeaderPos = static_cast<int32_t>(5 + 172 * (i + 1));
            // A member that starts where a disk is full keeps that disk and its length.
            int64_t s = starts[i];
            // Disks are numbered from 1 and positions from 0. With capacity 9728 and s = 9728,
            // StartDisk is 1 and DataPos is 9728, one past disk 1's last byte. With capacity 10240
            // and s = 349, StartDisk is 1 and DataPos is 349.
            bool atBoundary = s % capacity == 0;
            r.StartDisk = static_cast<uint8_t>(s / capacity + (atBoundary ? 0 : 1));
            r.DataPos = static_cast<int32_t>(atBoundary ? capacity : s % capacity);
            r.EndDisk = static_cast<uint8_t>(ends[i] / capacity + 1);
            r.LastBytePos = static_cast<int32_t>(ends[i] % capacity);
            table += r.Bytes();
        }
        // The data offsets stay correct only if the table exactly fills the 5 + 172·n reserved
        // bytes.
        stream.replace(0, table.size(), table);
        std::vector<std::string> disks;
        // Each disk takes a capacity-sized slice; the last one may be shorter.
        for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(capacity))
            disks.push_back(stream.substr(at, static_cast<size_t>(capacity)));
        return disks;
    }

    // A disk file that does not exist reads as an empty string.
    std::string Shelved(int disk) {
        std::ifstream f(shelf + "/files." + std::to_string(disk), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // Checks the shelved disks against the layout; the number of disks.
    size_t ExpectDisks(int64_t capacity) {
        std::vector<std::string> expected = ExpectedDisks(capacity);
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(Shelved(static_cast<int>(i + 1)) == expected[i]) << "disk " << i + 1;
        // The split must produce no disk beyond the expected count.
        EXPECT_FALSE(fs::exists(shelf + "/files." + std::to_string(expected.size() + 1)));
        return expected.size();
    }

    // Copies the shelved disks into a folder of drive C:.
    void Unshelve(const std::string& folder, const std::vector<int>& disks) {
        // Each disk keeps its files.N name, so a reader opening files.1 can find the others beside
        // it.
        fs::create_directories(HostPath(folder));
        for (int d : disks)
            fs::copy_file(shelf + "/files." + std::to_string(d), HostPath(folder) + "/files." + std::to_string(d));
    }
};

TEST_F(DiskFixture, SplitsByteForByteWithAMemberOnThreeDisks) {
    members = {{"C:\\src\\one.bin", RandomBytes(12000, 1), "1.2", 4, kDate1},
               {"C:\\src\\two.bin", RandomBytes(20000, 2), "", 1999, kDate2},
               {"C:\\src\\three.txt", "small", "", 0, kDate1}};
    // Random bytes barely compress, so about 32 KB of data plus a 521-byte table needs four disks
    // of 10240 bytes.
    Split(10240);
    EXPECT_EQ(ExpectDisks(10240), 4u);
    // A new floppy for disks 2 to 4, then disk 1 again for the final table.
    EXPECT_EQ(asked, (std::vector<int>{2, 3, 4, 1}));
    // The table held in memory now describes the disk set.
    EXPECT_EQ(engine.GetFileStats(1).Header.StartDisk, 2);
    // Member 1 (two.bin) starts past one.bin's roughly 12 KB and ends near byte 32500, which is on
    // disk 4.
    EXPECT_EQ(engine.GetFileStats(1).Header.EndDisk, 4);
}

TEST_F(DiskFixture, MemberStartingWhereADiskFilledUp) {
    members = {{"one.bin", RandomBytes(9368, 3), "", 0, kDate1}, {"two.bin", RandomBytes(3000, 4), "", 0, kDate1}};
    const int64_t capacity = 19 * 512;
    // The table (349 bytes) plus one.bin's deflated data fills the disk exactly, so two.bin starts
    // at offset 9728, on the boundary.
    ASSERT_EQ(5 + 2 * 172 + static_cast<int64_t>(Deflate(members[0].data).size()), capacity);
    Split(capacity);
    EXPECT_EQ(ExpectDisks(capacity), 2u);
    // The engine's in-memory table uses the boundary rule: disk 1 and position 9728, not disk 2
    // and position 0.
    EXPECT_EQ(engine.GetFileStats(1).Header.DataPos, capacity);
    EXPECT_EQ(engine.GetFileStats(1).Header.StartDisk, 1);

    Unshelve(dir / "set", {1, 2});
    // Both disks share one folder, so this reader needs no OnNewDisk handler to reach disk 2.
    TTestEngine reader;
    reader.SetCompressedFile(dir / "set/files.1");
    reader.SetExtractDirectory(dir / "out");
    SetList(reader, {"two.bin", "one.bin"});
    reader.Extract();
    EXPECT_TRUE(ReadFile(dir / "out/two.bin") == members[1].data);
    EXPECT_TRUE(ReadFile(dir / "out/one.bin") == members[0].data);
}

TEST_F(DiskFixture, ExtractAsksOnlyForDisksThatAreMissing) {
    members = {{"one.bin", RandomBytes(12000, 1), "", 0, kDate1}, {"two.bin", RandomBytes(20000, 2), "", 0, kDate2}};
    Split(10240);
    // Disk 1 in one folder, disks 2 to 4 in another; then disk 4 alone in a third.
    std::string a = dir / "set1", b = dir / "set2", c = dir / "set3";
    Unshelve(a, {1});
    Unshelve(b, {2, 3, 4});
    fs::create_directories(HostPath(c));
    const struct {
        bool moveDisk4;
        std::vector<int> expected;
    } cases[] = {{false, {2}}, {true, {2, 4}}};
    for (const auto& cs : cases) {
        // The move happens only before the second case, and the first case has already run.
        if (cs.moveDisk4) fs::rename(HostPath(b + "\\files.4"), HostPath(c) + "/files.4");
        TTestEngine reader;
        std::vector<int> asks;
        reader.OnNewDisk = [&](TKvlnCompress*, int32_t disk, std::string& path) {
            asks.push_back(disk);
            // The handler answers by pointing path at the folder that holds the disk.
            path = disk == 4 && cs.moveDisk4 ? c : b;
        };
        reader.SetCompressedFile(a + "\\files.1");
        reader.SetExtractDirectory(dir / "out");
        SetList(reader, {"two.bin"});
        reader.Extract();
        EXPECT_TRUE(ReadFile(dir / "out/two.bin") == members[1].data);
        EXPECT_EQ(asks, cs.expected);
        // Extraction leaves CompressedFile naming the last disk file it opened.
        EXPECT_EQ(reader.CompressedFile(), (cs.moveDisk4 ? c : b) + "\\files.4");
        EXPECT_EQ(reader.CurrentDisk, 4);
    }

    TTestEngine noHandler;
    noHandler.SetCompressedFile(a + "\\files.1");
    noHandler.SetExtractDirectory(dir / "out");
    SetList(noHandler, {"two.bin"});
    // With no handler, the first disk not beside files.1 fails at once.
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { noHandler.Extract(); }), "Could not open the correct disk file 2");

    // The handler leaves path unchanged, so the engine keeps looking in folder a and gives up
    // after four asks.
    TTestEngine stubborn;  // a handler that never brings the disk: four attempts
    int tries = 0;
    stubborn.OnNewDisk = [&](TKvlnCompress*, int32_t, std::string&) { ++tries; };
    stubborn.SetCompressedFile(a + "\\files.1");
    stubborn.SetExtractDirectory(dir / "out");
    SetList(stubborn, {"two.bin"});
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { stubborn.Extract(); }), "Cannot open the compressed file " + a + "\\files.2");
    EXPECT_EQ(tries, 4);

    TTestEngine cancelled;  // the user cancels the prompt: asked once, ends as an abort
    int asks = 0, aborts = 0;
    // Setting abort inside the handler ends extraction without an exception and fires OnAborted
    // once.
    cancelled.OnNewDisk = [&](TKvlnCompress* e, int32_t, std::string&) { ++asks, e->SetAbort(true); };
    cancelled.OnAborted = TNotifyEvent([&](TObject*) { ++aborts; });
    cancelled.SetCompressedFile(a + "\\files.1");
    cancelled.SetExtractDirectory(dir / "out");
    SetList(cancelled, {"two.bin"});
    cancelled.Extract();
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(aborts, 1);
}

TEST_F(DiskFixture, SplitFailures) {
    members = {{"one.bin", RandomBytes(12000, 1), "", 0, kDate1}};
    // Without a handler the split cannot go past disk 1, and the engine's abort flag is left set.
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Split(10240, false); }),
              "There was no event handler for the OnNewDisk event, therefore no new disk could be inserted");
    EXPECT_TRUE(engine.Abort());
    // This clears the drive so the next split starts on an empty floppy.
    SwapOut();
    // The failed split left the table to be read again. A chunk that the next
    // floppy cannot take whole:
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { Split(2048); }), "There is too little space on this disk to operate");
    // A disk set cannot be split again.
    WriteFile(dir / "set/files.1", I32(0) + std::string(1, '\x01'));
    // The one-byte flag of 1 alone is what gets the file refused, even though it lists no members.
    TTestEngine fresh;
    fresh.SetCompressedFile(dir / "set/files.1");
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { fresh.CopyToDisks("A:\\", "files.1"); }),
              "The compressed file " + dir / "set/files.1" + " is already a disk set");
}

TEST_F(DiskFixture, AbortFromStatusWhileSplitting) {
    members = {{"one.bin", RandomBytes(30000, 1), "", 0, kDate1}};
    int aborted = 0;
    engine.OnAborted = [&](TObject*) { ++aborted; };
    engine.OnStatus = [](TKvlnCompress* e, const TlzhFileStats&) { e->SetAbort(true); };
    // The capacity is far larger than the data, so the split fits on one disk; the first status
    // report aborts it.
    Split(1457664);
    EXPECT_EQ(aborted, 1);
    EXPECT_TRUE(engine.Abort());
}

TEST_F(DiskFixture, CopyFileFollowsTheOverwriteRule) {
    std::string src = dir / "src.txt", dst = dir / "dst/dst.txt";
    WriteFile(src, TextBytes(20000, 1));
    SetMTime(src, kDate2);
    fs::create_directories(HostPath(dir / "dst"));
    TEventLog log;
    log.Attach(engine);
    engine.CopyFile(src, dst);
    EXPECT_TRUE(ReadFile(dst) == ReadFile(src));
    EXPECT_EQ(FileDateToDateTime(FileAge(dst)), kDate2);
    // Folded collapses the three repeated progress reports into "x3".
    const std::vector<std::string> expected = {"Status src.txt x3", "Status src.txt done"};
    EXPECT_EQ(log.Folded(), expected);
    EXPECT_EQ(log.stats.back().FilePosition, 20000);
    EXPECT_EQ(log.stats.back().TotalPercent, 100);
    // DestFileName keeps only the file name of the destination.
    EXPECT_EQ(engine.DestFileName, "dst.txt");

    WriteFile(dst, "newer on disk");
    SetMTime(dst, kDate2 + 1);
    // The destination now has the later date, so owDate keeps it.
    engine.SetOverwrite(owDate);
    engine.CopyFile(src, dst);
    EXPECT_EQ(ReadFile(dst), "newer on disk");
    // With the destination now older, owDate replaces it, but OnReplace redirects the copy to
    // renamed.txt in the same folder.
    SetMTime(dst, kDate1);
    engine.OnReplace = [](TKvlnCompress* e, const TlzhFileStats& s) {
        EXPECT_EQ(ExtractFileName(s.FileName), "src.txt");
        e->DestFileName = "renamed.txt";
    };
    engine.CopyFile(src, dst);
    EXPECT_EQ(ReadFile(dst), "newer on disk");
    EXPECT_TRUE(ReadFile(dir / "dst/renamed.txt") == ReadFile(src));

    engine.OnReplace.Clear();
    // Every status report aborts, so the copy stops at its first progress report.
    engine.OnStatus = [](TKvlnCompress* e, const TlzhFileStats&) { e->SetAbort(true); };
    engine.SetOverwrite(owAlways);
    // Cancelled part way: the file it would have replaced is left as it was, and
    // nothing else is left behind.
    WriteFile(dir / "dst/aborted.txt", "old");
    EXPECT_NO_THROW(engine.CopyFile(src, dir / "dst/aborted.txt"));
    EXPECT_EQ(ReadFile(dir / "dst/aborted.txt"), "old");
    std::vector<std::string> names;
    // The listing shows that no temporary file is left behind by the aborted copy.
    for (const auto& e : std::filesystem::directory_iterator(HostPath(dir / "dst"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"aborted.txt", "dst.txt", "renamed.txt"}));
    // A missing source raises EKvlnCompress naming the source path.
    EXPECT_EQ(MessageOf<EKvlnCompress>([&] { engine.CopyFile(dir / "none.txt", dir / "dst/x.txt"); }),
              "Cannot open the file " + dir / "none.txt");
}

}  // namespace
}  // namespace kv
