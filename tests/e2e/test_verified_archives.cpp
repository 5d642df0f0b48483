// End to end: the digests of a set's archives. The build writes filelist.sha256 beside
// the archives it lays out; a run refuses an archive that does not match, before anything
// of it is installed, and installs a set that carries no list.
#include <filesystem>
#include <fstream>
#include <algorithm>

#include "archive/ArchiveDigests.h"
#include "tests/e2e/Distribution.h"
#include "tests/e2e/NetServers.h"

using namespace kvtest;

namespace {

namespace fs = std::filesystem;

// Hex text of the SHA-256 of a string's bytes, in the form the tests compare with the entries of
// filelist.sha256.
std::string Sha256Hex(const std::string& bytes) { return kv::DigestHex(kv::Sha256OfBytes(bytes.data(), bytes.size())); }

// Changes one byte in the middle of a file.
void AlterOneByte(const std::string& path, size_t at = std::string::npos) {
    std::string bytes = ReadFile(path);
    // With no offset given, the middle byte is chosen: a 1000-byte file has byte 500 changed.
    if (at == std::string::npos) at = bytes.size() / 2;
    // XOR with 0x20 flips one bit, so the byte always differs from what it was and the file keeps
    // its length.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The archive of the folder set that holds a sample file.
std::string ArchiveOf(const TSampleFile& f) {
    // Any folder other than Documentation or Examples falls to files.1.
    const std::string folder = f.Folder;
    if (folder == "Documentation") return "docs.1";
    if (folder == "Examples") return "examples.1";
    return "files.1";
}

// Adds to the Distribution fixture a way to start from an empty user area and a check that no file
// of a given archive reached the machine.
class VerifiedSet : public Distribution {
protected:
    // A fresh user's machine, with nothing of an earlier run.
    void NewMachine() {
        // Removing the user area before FreshMachine drops whatever an earlier test or loop pass
        // installed, so a later check for absent files cannot pass or fail because of an earlier
        // run.
        fs::remove_all(Dir / "user");
        FreshMachine();
    }
    void ExpectNothingOf(const std::string& archive) {
        // Only sample files that ArchiveOf assigns to the named archive are checked; files of
        // other archives may still be installed.
        for (const TSampleFile& f : kSampleFiles)
            if (ArchiveOf(f) == archive) {
                EXPECT_FALSE(fs::exists(Installed(f))) << f.Payload;
            }
    }
};

TEST_F(VerifiedSet, TheFolderSetCarriesTheDigestOfEachArchiveAndInstallsWithIt) {
    const std::string set = FolderSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["folderset"];
    // Entries are built in this fixed order, digest then two spaces then name, each ending in
    // CRLF, so the written list must match byte for byte.
    std::string expected;
    for (const char* name : {"setup.1", "files.1", "docs.1", "examples.1"})
        expected += Sha256Hex(ReadFile(set + "/" + name)) + "  " + name + "\r\n";
    EXPECT_EQ(ReadFile(set + "/filelist.sha256"), expected);
    ASSERT_NO_FATAL_FAILURE(NewMachine());
    // The list is copied with the archives, and the run must still succeed with it present.
    CopySet(set, "SETUP", {"setup.exe", "setup.1", "files.1", "docs.1", "examples.1", "filelist.sha256"});
    auto r = Start("SETUP/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
}

TEST_F(VerifiedSet, AnArchiveOfTheFolderSetAlteredByOneByteIsRefused) {
    const std::string set = FolderSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["folderset"];
    // Each pass starts from a new machine and a fresh copy, so an archive altered in one pass
    // cannot affect the next; only the copy on the machine is altered, never the built set.
    for (const char* archive : {"files.1", "docs.1", "setup.1"}) {
        ASSERT_NO_FATAL_FAILURE(NewMachine());
        CopySet(set, "SETUP", {"setup.exe", "setup.1", "files.1", "docs.1", "examples.1", "filelist.sha256"});
        AlterOneByte(Machine + "/drive_c/SETUP/" + archive);
        auto r = Start("SETUP/setup.exe");
        // A refused archive ends the run with HostStatus(1603), and the message names the archive
        // and the list's path on the machine's C: drive.
        EXPECT_EQ(r.Status, HostStatus(1603)) << archive << "\n" << r.Output;
        EXPECT_TRUE(Has(r.Output, std::string("The archive ") + archive +
                                      " does not match its SHA-256 digest in C:\\SETUP\\filelist.sha256: it has been "
                                      "altered or damaged. Nothing of it is installed."))
            << archive << "\n" << r.Output;
        ExpectNothingOf(archive);
        // The setup program itself comes out of setup.1: nothing at all is installed.
        if (std::string(archive) == "setup.1") {
            EXPECT_FALSE(fs::exists(Product("sample.exe")));
        }
    }
}

TEST_F(VerifiedSet, TheSelfExtractingSetupIsCheckedByTheArchivesItCarries) {
    // Only setup.exe and the list are copied, since the archives travel inside the executable.
    const std::string set = SelfExtractingSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["sfx"];
    ASSERT_NO_FATAL_FAILURE(NewMachine());
    CopySet(set, "DOWNLOAD", {"setup.exe", "filelist.sha256"});
    auto r = Start("DOWNLOAD/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
    // One byte of files.1 inside the executable: the file name the list gives is named.
    ASSERT_NO_FATAL_FAILURE(NewMachine());
    CopySet(set, "DOWNLOAD", {"setup.exe", "filelist.sha256"});
    const std::string exe = Machine + "/drive_c/DOWNLOAD/setup.exe";
    // The byte changed lies at the file size minus 56 minus half of files.1's size: a
    // 1,000,000-byte setup.exe with a 40,000-byte files.1 has byte 979,944 changed, and the
    // expected message requires that it falls inside the embedded files.1.
    AlterOneByte(exe, fs::file_size(exe) - 56 - ReadFile(set + "/files.1").size() / 2);
    r = Start("DOWNLOAD/setup.exe");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "The archive files.1 does not match its SHA-256 digest in C:\\DOWNLOAD\\filelist.sha256"))
        << r.Output;
    EXPECT_FALSE(fs::exists(Product("sample.exe")));
}

TEST_F(VerifiedSet, AMalformedListIsAClearError) {
    const std::string set = FolderSet();
    ASSERT_FALSE(set.empty()) << TAuthor::Get().Log["folderset"];
    ASSERT_NO_FATAL_FAILURE(NewMachine());
    CopySet(set, "SETUP", {"setup.exe", "setup.1", "files.1", "docs.1", "examples.1", "filelist.sha256"});
    std::string list = ReadFile(Machine + "/drive_c/SETUP/filelist.sha256");
    // Stepping back 66 characters from files.1 takes the 64 hex characters of a SHA-256 digest and
    // the two spaces after it; with FILES.1 they form a fifth line that names the same archive in
    // other case, which the run must treat as a duplicate.
    list += list.substr(list.find("files.1") - 66, 66) + "FILES.1\r\n";  // a second entry for files.1
    std::ofstream(Machine + "/drive_c/SETUP/filelist.sha256", std::ios::binary | std::ios::trunc) << list;
    auto r = Start("SETUP/setup.exe");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "The list of archive digests C:\\SETUP\\filelist.sha256 is malformed at line 5: it names "
                              "FILES.1 a second time"))
        << r.Output;
    // A malformed list stops the run before the setup program is installed.
    EXPECT_FALSE(fs::exists(Product("sample.exe")));
}

// The sample distributed over the network from nginx on 127.0.0.1.
std::string NetSample(const std::string& type, const std::string& host, bool ftp) {
    // Inserts a DistributeType line after the NetLocation line and swaps the login directory and
    // host for the local server's, adding the FTP protocol line when ftp is set; if either line is
    // missing from sample.def, find gives npos and replace throws std::out_of_range.
    std::string def = ReadFile(SampleDir() + "/sample.def");
    const std::string location = "    NetLocation = NetLocation1\n";
    def.replace(def.find(location), location.size(), location + "    DistributeType = " + type + "\n");
    const std::string login = "    LoginInformation.Directory = 'kelvane\\sample'\n"
                              "    LoginInformation.Hostname = 'downloads.example.com'\n";
    def.replace(def.find(login), login.size(),
                "    LoginInformation.Directory = 'sample'\n    LoginInformation.Hostname = '" + host + "'\n" +
                    (ftp ? "    LoginInformation.Protocol = ipFTP\n" : ""));
    return def;
}

// One server setup: the distribution type written into the definition and whether it is served
// over FTP or HTTP.
struct TNetCase {
    const char* Type;
    bool Ftp;
};

class VerifiedDownloads : public VerifiedSet, public ::testing::WithParamInterface<TNetCase> {
protected:
    // The server has to exist before the build, because its port goes into the definition's host
    // and into the build key, so each port gets a build of its own.
    void BuildAndServe() {
        const TNetCase c = GetParam();
        Served = Dir / "served";
        fs::create_directories(Served);
        // HTTP is given a free port chosen here, FTP is given 0, and in either case the port in
        // use is read back through Port().
        Server = std::make_unique<TServer>(c.Ftp ? TServer::kFtp : TServer::kNginx, c.Ftp ? 0 : FreePort(), Served,
                                           Dir / "server");
        const std::string host = "127.0.0.1:" + std::to_string(Server->Port());
        const std::string key = std::string("digests") + c.Type + (c.Ftp ? "ftp" : "http") + std::to_string(Server->Port());
        Set = TAuthor::Get().Build(key, NetSample(c.Type, host, c.Ftp), "");
        ASSERT_FALSE(Set.empty()) << TAuthor::Get().Log[key];
        // Subdirectories of the build become the served tree, while the plain files, the setup
        // itself, go to C:\SETUP on the machine.
        for (const auto& e : fs::directory_iterator(Set))
            if (e.is_directory()) fs::copy(e.path(), Served, fs::copy_options::recursive);
        ASSERT_TRUE(fs::exists(Served + "/sample/filelist.sha256")) << TAuthor::Get().Log[key];
        ASSERT_NO_FATAL_FAILURE(NewMachine());
        fs::create_directories(Machine + "/drive_c/SETUP");
        for (const auto& e : fs::directory_iterator(Set))
            if (e.is_regular_file()) fs::copy_file(e.path(), Machine + "/drive_c/SETUP/" + e.path().filename().string());
    }
    // The file names of an archive's members.
    std::vector<std::string> MembersOf(const std::string& hostPath) {
        // Keeps the text after the last backslash of each output line; lines with no backslash are
        // skipped, and a last line with no newline is still read.
        auto r = Kelvane("archive list " + Quote(hostPath));
        std::vector<std::string> names;
        for (size_t at = 0; at < r.Output.size();) {
            size_t end = r.Output.find('\n', at);
            if (end == std::string::npos) end = r.Output.size();
            const std::string line = r.Output.substr(at, end - at);
            at = end + 1;
            const size_t slash = line.rfind('\\');
            if (slash != std::string::npos) names.push_back(line.substr(slash + 1));
        }
        return names;
    }
    // The archives on the server, by name.
    std::vector<std::string> ServedArchives() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Served + "/sample"))
            if (e.path().extension() == ".1") names.push_back(e.path().filename().string());
        // Sorted so the comparison does not depend on the order the directory is listed in.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Served, Set;
    std::unique_ptr<TServer> Server;
};

TEST_P(VerifiedDownloads, AnArchiveAlteredOnTheServerIsRefusedAndAListlessServerStillInstalls) {
    ASSERT_NO_FATAL_FAILURE(BuildAndServe());
    // The server's list names every archive on it with its digest.
    const auto archives = ServedArchives();
    ASSERT_FALSE(archives.empty());
    std::vector<std::string> expected, listed;
    for (const std::string& name : archives)
        expected.push_back(Sha256Hex(ReadFile(Served + "/sample/" + name)) + "  " + name + "\r");
    const std::string list = ReadFile(Served + "/sample/filelist.sha256");
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\n', at);
        listed.push_back(list.substr(at, end - at));
        // A last line with no LF is taken whole, and a final LF leaves no empty entry because at
        // then equals list.size().
        at = end == std::string::npos ? list.size() : end + 1;
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    // The documentation's archive, one byte changed on the server.
    const std::string archive = "Group1.1";
    const std::string path = Served + "/sample/" + archive;
    // Members are read from the intact archive before it is changed, so the names are known even
    // though the altered archive is refused.
    const std::vector<std::string> members = MembersOf(path);
    ASSERT_FALSE(members.empty());
    const std::string original = ReadFile(path);
    AlterOneByte(path);
    auto r = Start("SETUP/setup.exe");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "The archive " + archive + " does not match its SHA-256 digest in ")) << r.Output;
    // Only sample files whose file name is among the archive's members are checked for absence.
    for (const TSampleFile& f : kSampleFiles)
        if (std::find(members.begin(), members.end(), fs::path(f.Payload).filename().string()) != members.end()) {
            EXPECT_FALSE(fs::exists(Installed(f))) << f.Payload;
        }
    // Nor is the download kept for a later run.
    for (const auto& e : fs::recursive_directory_iterator(Machine + "/drive_c"))
        if (e.is_regular_file()) {
            EXPECT_NE(ReadFile(e.path()), ReadFile(path)) << e.path();
        }

    // The server without its list: every archive is taken as it comes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    fs::remove(Served + "/sample/filelist.sha256");
    ASSERT_NO_FATAL_FAILURE(NewMachine());
    // As in BuildAndServe, C:\SETUP is made again and filled with the build's plain files after
    // NewMachine.
    fs::create_directories(Machine + "/drive_c/SETUP");
    for (const auto& e : fs::directory_iterator(Set))
        if (e.is_regular_file()) fs::copy_file(e.path(), Machine + "/drive_c/SETUP/" + e.path().filename().string());
    r = Start("SETUP/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
}

// Two cases run, both dtWeb, one over HTTP and one over FTP; the generator names them dtWebHttp
// and dtWebFtp.
INSTANTIATE_TEST_SUITE_P(Servers, VerifiedDownloads,
                         ::testing::Values(TNetCase{"dtWeb", false}, TNetCase{"dtWeb", true}),
                         [](const auto& info) {
                             return std::string(info.param.Type) + (info.param.Ftp ? "Ftp" : "Http");
                         });

}  // namespace
