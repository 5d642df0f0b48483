// The kelvane archive commands, run as the real program.
#include <sys/wait.h>

#include <cmath>

#include "tests/archive/ArchiveTestUtil.h"

namespace kv {
namespace {

using namespace test;

// Exit code of one run and everything it printed.
struct TRun {
    int status;
    std::string output;
};

TRun Kelvane(const std::string& args) {
    // 2>&1 merges error messages into the captured text, so they can be searched like normal
    // output.
    std::string cmd = std::string(KELVANE_BIN_DIR) + "/kelvane " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    // Status is -1 when the program did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void HostWrite(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Parent folders are created first; the data is written byte for byte.
    std::ofstream(path, std::ios::binary) << data;
}
std::string HostRead(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The commands take host paths (drive Z: of the machine) and relative ones.
TEST(ArchiveCli, AddListTestExtractSplit) {
    TempMachine m;
    ::setenv("KELVANE_MACHINE", m.Dir.c_str(), 1);
    std::string d = m.Root + "/w";
    HostWrite(d + "/src/big.bin", RandomBytes(150000, 1));
    HostWrite(d + "/src/text.txt", TextBytes(40000, 2));
    // The library is the member whose version 4.0.1381.1 the list step expects.
    std::filesystem::copy_file(std::string(KELVANE_SOURCE_DIR) + "/tests/objects/fixtures/ver32.dll", d + "/src/v.dll");
    const struct {
        std::string args;
        int status;
        std::vector<std::string> contains;
    } steps[] = {
        {"archive add " + d + "/a.1 " + d + "/src/big.bin " + d + "/src/text.txt --id 9", 0, {"\\w\\src\\big.bin (150000 -> "}},
        {"archive add " + d + "/a.1 " + d + "/src/v.dll --append --level fastest --id 1999", 0, {"added"}},
        {"archive list " + d + "/a.1", 0, {"4.0.1381.1", " 1999  ", "3 members, 194608 bytes", "\\w\\src\\text.txt"}},
        {"archive test " + d + "/a.1", 0, {"\\src\\v.dll", "3 members, 0 failed"}},
        {"archive extract " + d + "/a.1 " + d + "/out", 0, {"3 extracted, 0 kept"}},
        {"archive extract " + d + "/a.1 " + d + "/out --overwrite never", 0, {"0 extracted, 3 kept"}},
        {"archive extract " + d + "/a.1 " + d + "/out nothere", 1, {"The file <nothere> was not found in the archive"}},
        {"archive split " + d + "/a.1 " + d + "/disks --capacity 60000", 0, {"disk 2", "disk 3", "3 disks"}},
        {"archive extract " + d + "/disks/files.1 " + d + "/out2", 0, {"3 extracted"}},
        {"archive list " + d + "/missing.1", 1, {"Cannot open the compressed file Z:", "\\w\\missing.1"}},
        {"archive frobnicate x", 2, {"usage: kelvane archive"}},
        {"archive extract " + d + "/a.1 " + d + "/out --overwrite sometimes", 2, {"usage"}},
    };
    // Every expected piece must appear in the output; the command and its output are attached to
    // each failure.
    for (const auto& s : steps) {
        TRun r = Kelvane(s.args);
        EXPECT_EQ(r.status, s.status) << s.args << "\n" << r.output;
        for (const auto& c : s.contains) EXPECT_NE(r.output.find(c), std::string::npos) << s.args << "\n" << r.output;
    }
    // Both the direct extraction and the one from the split disks must equal the sources byte for
    // byte.
    for (const char* name : {"big.bin", "text.txt", "v.dll"}) {
        EXPECT_TRUE(HostRead(d + "/out/" + name) == HostRead(d + "/src/" + name)) << name;
        EXPECT_TRUE(HostRead(d + "/out2/" + name) == HostRead(d + "/src/" + name)) << name;
    }

    // A damaged member fails its test.
    std::string bytes = HostRead(d + "/a.1");
    // Flips one bit of one byte; the test run must then fail with status 1 and name big.bin's
    // compressed data.
    bytes[5 + 172 + 1000] ^= 0x20;
    HostWrite(d + "/bad.1", bytes);
    TRun r = Kelvane("archive test " + d + "/bad.1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\\src\\big.bin: The compressed data of the file"), std::string::npos) << r.output;
    ::unsetenv("KELVANE_MACHINE");
}

// With --paths each member goes to its folder below DIR, relative to the folder all
// stored names share, whatever order the folders come in; a name stored twice
// stands for its first member.
TEST(ArchiveCli, ExtractWithPathsKeepsTheFolders) {
    TempMachine m;
    ::setenv("KELVANE_MACHINE", m.Dir.c_str(), 1);
    const std::string d = m.Root + "/w", s = d + "/src/";
    // Folder b comes before a, so extraction must not depend on the order of the folders.
    const char* names[] = {"b/one.txt", "a/two.txt", "b/sub/three.txt", "a/four.txt"};
    for (const char* n : names) HostWrite(s + n, std::string("first ") + n);
    std::string args = "archive add " + d + "/p.1";
    for (const char* n : names) args += " " + s + n;
    TRun r = Kelvane(args);
    ASSERT_EQ(r.status, 0) << r.output;
    // The second version of b/one.txt is appended under the same name; extraction must still yield
    // the first contents.
    HostWrite(s + "b/one.txt", "second");
    r = Kelvane("archive add " + d + "/p.1 " + s + "b/one.txt --append");
    ASSERT_EQ(r.status, 0) << r.output;
    r = Kelvane("archive extract " + d + "/p.1 " + d + "/out --paths");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("4 extracted, 0 kept"), std::string::npos) << r.output;
    for (const char* n : names) EXPECT_EQ(HostRead(d + "/out/" + n), std::string("first ") + n) << n;
    ::unsetenv("KELVANE_MACHINE");
}

// Stored names that would climb out of DIR are refused one by one, each with its
// reason; the others are extracted, and no file appears anywhere but below DIR.
TEST(ArchiveCli, ExtractNeverWritesOutsideTheFolder) {
    TempMachine m;
    ::setenv("KELVANE_MACHINE", m.Dir.c_str(), 1);
    // The output folder lies three levels below w, so a name climbing three levels out of it would
    // land inside w, where files() would see it.
    const std::string d = m.Root + "/w/a/b/c";
    const TDateTime date = EncodeDate(2001, 2, 3);
    HostWrite(d + "/evil.1", ComposeArchive({{"src\\good.txt", "good", "", 0, date},
                                             {"src\\sub\\fine.txt", "fine", "", 0, date},
                                             {"src\\..\\..\\..\\evil3.txt", "evil3", "", 0, date},
                                             {"src\\a/../../../../evil4.txt", "evil4", "", 0, date}}));
    // Lists every regular file under w and the machine's drive C:, except those below out, to show
    // that extraction changed nothing outside out.
    auto files = [&] {
        std::vector<std::string> all;
        // The host folder of the test and the machine's drive C:.
        for (const std::string& top : {m.Root + "/w", m.Host("drive_c")})
            for (const auto& e : std::filesystem::recursive_directory_iterator(top))
                if (e.is_regular_file() && e.path().string().rfind(d + "/out", 0) != 0) all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    const std::string refused4 =
        "The member src\\a/../../../../evil4.txt was not extracted: its destination name a/../../../../evil4.txt "
        "contains a forward slash";
    const struct {
        std::string options;
        std::vector<std::string> contains;
        std::vector<std::string> inside;  // files below out
    } runs[] = {
        // Flat: only file names count, and those of the first three stay inside.
        {"", {refused4, "3 extracted, 0 kept, 1 refused"}, {"evil3.txt", "fine.txt", "good.txt"}},
        {"--paths",
         {"The member src\\..\\..\\..\\evil3.txt was not extracted: its destination name ..\\..\\..\\evil3.txt has a "
          "\"..\" part",
          "The member src\\a/../../../../evil4.txt was not extracted: its destination name a/../../../../evil4.txt "
          "contains a forward slash",
          "2 extracted, 0 kept, 2 refused"},
         {"good.txt", "sub/fine.txt"}},
    };
    for (const auto& run : runs) {
        std::filesystem::remove_all(d + "/out");
        const std::vector<std::string> before = files();
        TRun r = Kelvane("archive extract " + d + "/evil.1 " + d + "/out " + run.options);
        // Status is 1 whenever any member is refused, even though the others are extracted.
        EXPECT_EQ(r.status, 1) << r.output;
        for (const auto& c : run.contains) EXPECT_NE(r.output.find(c), std::string::npos) << c << "\n" << r.output;
        EXPECT_EQ(files(), before) << run.options;
        std::vector<std::string> inside;
        // Collects the paths relative to out, so they can be compared with the expected list.
        for (const auto& e : std::filesystem::recursive_directory_iterator(d + "/out"))
            if (e.is_regular_file()) inside.push_back(e.path().lexically_relative(d + "/out").string());
        std::sort(inside.begin(), inside.end());
        EXPECT_EQ(inside, run.inside) << run.options;
    }
    ::unsetenv("KELVANE_MACHINE");
}

// A header date that is no date is listed as such.
TEST(ArchiveCli, ListShowsImpossibleDatesAsSuch) {
    TempMachine m;
    ::setenv("KELVANE_MACHINE", m.Dir.c_str(), 1);
    const std::string d = m.Root + "/w";
    // One date is not a number and one is far outside any calendar range.
    HostWrite(d + "/dates.1", ComposeArchive({{"nan.txt", "x", "", 0, std::nan("")},
                                              {"huge.txt", "y", "", 0, 1e300},
                                              {"fine.txt", "z", "", 0, EncodeDate(2001, 2, 3)}}));
    TRun r = Kelvane("archive list " + d + "/dates.1");
    // Listing still succeeds; only the date column changes.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("(no valid date)         0                       nan.txt"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(no valid date)         0                       huge.txt"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2001-02-03 00:00:00     0                       fine.txt"), std::string::npos) << r.output;
    ::unsetenv("KELVANE_MACHINE");
}

}  // namespace
}  // namespace kv
