// End to end: the sample distributed over the network. The author's build lays out the
// net archives and filelist.lst below the set as they go on the server; a server on
// 127.0.0.1 (nginx for HTTP, pyftpdlib for FTP) serves them; a fresh user's machine
// installs from the local part of the set and downloads the rest.
#include <chrono>
#include <filesystem>
#include <thread>

#include "install/SelfExtractTrailer.h"
#include "tests/e2e/Distribution.h"
#include "tests/e2e/NetServers.h"

using namespace kvtest;

namespace {

namespace fs = std::filesystem;

struct TNetCase {
    const char* Type;      // dtWeb, dtTraditionalNet
    bool Ftp;
};

// The sample with its net location on the test's server.
std::string NetSample(const std::string& type, const std::string& host, bool ftp) {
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

class NetDistribution : public Distribution, public ::testing::WithParamInterface<TNetCase> {
protected:
    // Starts the server on an empty root, builds the sample for it and puts the set's
    // server part (the folder named after the host) in the root.
    void BuildAndServe(int rateLimit = 0) {
        const TNetCase c = GetParam();
        Served = Dir / "served";
        fs::create_directories(Served);
        Server = std::make_unique<TServer>(c.Ftp ? TServer::kFtp : TServer::kNginx, c.Ftp ? 0 : FreePort(), Served,
                                           Dir / "server", rateLimit);
        const std::string host = "127.0.0.1:" + std::to_string(Server->Port());
        const std::string key = std::string(c.Type) + (c.Ftp ? "ftp" : "http") + std::to_string(Server->Port());
        Set = TAuthor::Get().Build(key, NetSample(c.Type, host, c.Ftp), "");
        ASSERT_FALSE(Set.empty()) << TAuthor::Get().Log[key];
        for (const auto& e : fs::directory_iterator(Set)) {
            if (!e.is_directory()) continue;
            ServerPart = e.path();
            fs::copy(ServerPart, Served, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        ASSERT_TRUE(fs::exists(Served + "/sample/filelist.lst")) << TAuthor::Get().Log[key];
    }
    // The local part of the set: the files at its top.
    void CopyLocalPart() {
        fs::create_directories(Machine + "/drive_c/SETUP");
        for (const auto& e : fs::directory_iterator(Set))
            if (e.is_regular_file()) fs::copy_file(e.path(), Machine + "/drive_c/SETUP/" + e.path().filename().string());
    }
    std::string Served, Set;
    fs::path ServerPart;
    std::unique_ptr<TServer> Server;
};

}  // namespace

TEST_P(NetDistribution, InstallsEveryFileFromTheServerByteForByte) {
    ASSERT_NO_FATAL_FAILURE(BuildAndServe());
    // The list holds one 72-byte record per file the build compressed.
    const std::string list = ReadFile(Served + "/sample/filelist.lst");
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list.size(), 4u + 72u * static_cast<uint32_t>(kv::GetLE32(reinterpret_cast<const uint8_t*>(list.data()))));
    ASSERT_NO_FATAL_FAILURE(FreshMachine());
    CopyLocalPart();
    auto r = Start("SETUP/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
    EXPECT_EQ(ReadFile(Product("uninstall.exe")), ReadFile(TAuthor::Get().Source + "/uninstall.exe"));
    // Every download came from the server.
    const std::string log = ReadFile(Dir / (GetParam().Ftp ? "server/ftp.log" : "server/access.log"));
    EXPECT_TRUE(Has(log, "filelist.lst")) << log;
}

// A server that goes away in the middle of a download ends the install with 1603 and a
// message; the next run does not take the cut archive for a whole one.
// nginx serves slowly here, so that it can be stopped in the middle of a download.
class NetServerGoesAway : public NetDistribution {};

TEST_P(NetServerGoesAway, TheInstallEndsCleanlyAndTheNextRunInstallsWhole) {
    ASSERT_NO_FATAL_FAILURE(BuildAndServe(1024));
    ASSERT_NO_FATAL_FAILURE(FreshMachine());
    CopyLocalPart();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        Server->Stop();
    });
    auto r = Start("SETUP/setup.exe");
    stopper.join();
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "[exit] 1603\n")) << r.Output;
    // The network location's message names the server.
    EXPECT_TRUE(Has(r.Output, "Server 127.0.0.1:" + std::to_string(Server->Port()))) << r.Output;
    // The server is back: a new run installs everything.
    Server = std::make_unique<TServer>(TServer::kNginx, Server->Port(), Served, Dir / "server2");
    r = Start("SETUP/setup.exe");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ExpectSampleInstalled();
}

INSTANTIATE_TEST_SUITE_P(Servers, NetDistribution,
                         ::testing::Values(TNetCase{"dtWeb", false}, TNetCase{"dtWeb", true},
                                           TNetCase{"dtTraditionalNet", false}, TNetCase{"dtTraditionalNet", true}),
                         [](const auto& info) {
                             return std::string(info.param.Type) + (info.param.Ftp ? "Ftp" : "Http");
                         });
INSTANTIATE_TEST_SUITE_P(Http, NetServerGoesAway,
                         ::testing::Values(TNetCase{"dtWeb", false}, TNetCase{"dtTraditionalNet", false}),
                         [](const auto& info) { return std::string(info.param.Type); });
