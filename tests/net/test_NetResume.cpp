// Downloads that fail on the way: tried again after a pause, going on from where they
// stopped when the server allows, from the start when it does not.
#include <gtest/gtest.h>

#include "net/TNetInstallLocation.h"
#include "tests/net/TestServers.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kvtest::ReadAll;
using kvtest::Servers;

namespace {

struct TRetry {
    int32_t attempt, attempts, pause;
    std::string reason;
    std::string listing;  // the download folder at that moment
};

class NetResume : public ::testing::TestWithParam<TInternetProtocol> {
protected:
    void SetUp() override {
        kvtest::NoProxies();
        DownloadAborted = false;
        owner = std::make_unique<TComponent>(nullptr);
        loc = new TNetInstallLocation(owner.get());
        loc->SetName("NetLoc1");
        loc->SetStallTimeout(10000);
        loc->SetRetryPauses({10, 20, 30});
        info().SetHostname(Server().Host());
        info().SetProtocol(GetParam());
        Servers().ClearLogs();
        loc->OnDataReceived = [this](TObject*, const std::string&, int32_t n, int32_t total, int32_t size, const char*) {
            fetched += n;
            totals.push_back(total);
            sizes.push_back(size);
        };
        loc->OnRetry = [this](TObject* sender, const std::string& name, int32_t attempt, int32_t attempts, int32_t pause,
                              const std::string& reason) {
            EXPECT_EQ(sender, loc);
            EXPECT_EQ(name, loc->RemoteName());
            retries.push_back({attempt, attempts, pause, reason, Listing()});
        };
    }
    void TearDown() override {
        owner.reset();
        DownloadAborted = false;
    }
    bool Ftp() const { return GetParam() == ipFTP; }
    kvtest::TTestServer& Server() { return Ftp() ? Servers().Ftp() : Servers().Http(); }
    TLoginInformation& info() { return *loc->LoginInformation(); }
    // A file of its own on the servers: they remember how often a name was asked for.
    std::string Publish(const std::string& name, size_t size, uint32_t seed) {
        std::string data = kvtest::Bytes(size, seed);
        kvtest::WriteAll(Servers().Root() / name, data);
        return data;
    }
    std::string Listing() const {
        std::vector<std::string> names;
        for (const auto& e : kvtest::fs::directory_iterator(tmp.Path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += (n.rfind("KVN", 0) == 0 && n.size() > 4 ? "KVN*.tmp" : n) + " ";
        return out;
    }
    template <class E>
    std::string DownloadFails(const std::string& remote, const std::string& local) {
        try {
            loc->Download(remote, local);
        } catch (const E& e) {
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other exception: " << e.what();
            return e.what();
        }
        ADD_FAILURE() << "no exception";
        return "";
    }
    std::vector<std::string> JournalRetries() const {
        std::vector<std::string> out;
        for (const auto& line : Machine().JournalLines())
            if (line.find("download ") != std::string::npos) out.push_back(line);
        return out;
    }

    kv::test::TempMachine machine;
    kvtest::TTempDir tmp;
    std::unique_ptr<TComponent> owner;
    TNetInstallLocation* loc = nullptr;
    std::vector<TRetry> retries;
    std::vector<int32_t> totals, sizes;
    int64_t fetched = 0;
};

INSTANTIATE_TEST_SUITE_P(Protocols, NetResume, ::testing::Values(ipFTP, ipHTTP),
                         [](const auto& p) { return std::string(p.param == ipFTP ? "FTP" : "HTTP"); });

class NetResumeHttp : public NetResume {};
INSTANTIATE_TEST_SUITE_P(Protocols, NetResumeHttp, ::testing::Values(ipHTTP),
                         [](const auto&) { return std::string("HTTP"); });

}  // namespace

// The server cuts the first retrieval at half; the second asks for the rest only and
// the file is whole, with progress running on from where it stopped.
TEST_P(NetResume, CutDownloadGoesOnWhereItStopped) {
    const std::string name = Ftp() ? "cutonce-resume-ftp.bin" : "cutonce-resume-http.bin";
    const std::string data = Publish(name, 256 * 1024, 11);
    const std::string local = tmp / "files.1";
    kvtest::WriteAll(local, "the old archive");
    loc->Download(name, local);
    EXPECT_EQ(ReadAll(local), data);
    EXPECT_EQ(Listing(), "files.1 ");
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].attempt, 2);
    EXPECT_EQ(retries[0].attempts, 4);
    EXPECT_EQ(retries[0].pause, 10);
    EXPECT_EQ(retries[0].reason.substr(0, retries[0].reason.find(". Server ")),
              "Could not read from file " + name + " on the server. Error message ERROR_INTERNET_CONNECTION_ABORTED");
    EXPECT_EQ(retries[0].listing, "KVN*.tmp files.1 ") << "the part keeps a name of its own until it is whole";
    EXPECT_EQ(fetched, static_cast<int64_t>(data.size())) << "no byte fetched twice";
    EXPECT_EQ(totals.back(), static_cast<int32_t>(data.size()));
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_EQ(sizes.back(), static_cast<int32_t>(data.size())) << "the whole size, not the rest's";
    const std::string half = std::to_string(data.size() / 2);
    if (Ftp()) {
        EXPECT_EQ(Server().Count("COMMAND REST " + half), 1) << Server().Log();
        EXPECT_EQ(Server().Count("COMMAND RETR " + name), 2);
    } else {
        EXPECT_EQ(Server().Count("HEADER Range: bytes=" + half + "-"), 1) << Server().Log();
        EXPECT_NE(Server().Log().find("HEADER If-Range: \""), std::string::npos) << "only if it is the same file";
    }
    const auto journal = JournalRetries();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("download " + name + " from " + Server().Host() + ": attempt 2 of 4 in 10 ms after: "
                              "Could not read from file " + name),
              std::string::npos)
        << journal[0];
}

// A server that cannot go on from the middle sends the whole file again, and the
// download starts over cleanly: HTTP ignoring Range, FTP refusing REST.
TEST_P(NetResume, ServerWithoutResumingStartsOver) {
    const std::string name = Ftp() ? "norest/cutonce-over.bin" : "cutfirst-over.bin";
    const std::string data = Publish(name, 100 * 1000, 12);
    const std::string remote = Ftp() ? "cutonce-over.bin" : name;
    if (Ftp()) info().SetDirectory("norest");
    const std::string local = tmp / "over.1";
    loc->Download(remote, local);
    EXPECT_EQ(ReadAll(local), data);
    EXPECT_EQ(Listing(), "over.1 ");
    EXPECT_EQ(retries.size(), 1u);
    EXPECT_EQ(fetched, static_cast<int64_t>(data.size() / 2 + data.size()));
    // Progress begins again at the first block.
    auto restart = std::adjacent_find(totals.begin(), totals.end(), std::greater<int32_t>());
    ASSERT_NE(restart, totals.end());
    EXPECT_EQ(*(restart + 1), 8192);
    const std::string half = std::to_string(data.size() / 2);
    if (Ftp()) {
        EXPECT_EQ(Server().Count("COMMAND REST " + half), 1) << Server().Log();
        EXPECT_EQ(Server().Count("COMMAND RETR " + remote), 2);
    } else {
        EXPECT_EQ(Server().Count("HEADER Range: bytes=" + half + "-"), 1) << Server().Log();
    }
}

// A server that cuts every time: tried again on the schedule, then the old message;
// the old file stays and no part is left.
TEST_P(NetResume, GivesUpWithTheMessageOfTheLastAttempt) {
    const std::string local = tmp / "cut.bin";
    kvtest::WriteAll(local, "the whole old file");
    const std::string message = DownloadFails<ENIL_ReadFile>("cut.bin", local);
    EXPECT_EQ(message.substr(0, message.find(". Server ")),
              "Could not read from file cut.bin on the server. Error message ERROR_INTERNET_CONNECTION_ABORTED");
    EXPECT_EQ(ReadAll(local), "the whole old file");
    EXPECT_EQ(Listing(), "cut.bin ");
    ASSERT_EQ(retries.size(), 3u);
    for (size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i].attempt, static_cast<int32_t>(i) + 2);
        EXPECT_EQ(retries[i].attempts, 4);
        EXPECT_EQ(retries[i].pause, 10 * (static_cast<int32_t>(i) + 1));
    }
    EXPECT_EQ(JournalRetries().size(), 3u);
    EXPECT_EQ(Server().Count(Ftp() ? "COMMAND RETR cut.bin" : "REQUEST GET /cut.bin HTTP/1.1"), 4);
}

// A missing file or a refused login is no passing trouble: never tried again.
TEST_P(NetResume, LastingFailuresAreNotRetried) {
    DownloadFails<ENIL>("no-such-file.bin", tmp / "x");
    EXPECT_TRUE(retries.empty());
    EXPECT_EQ(Listing(), "");
}

// The pauses grow, and the schedule can be left out altogether.
TEST(NetResumeUnit, DefaultScheduleGrows) {
    EXPECT_GE(kDefaultRetryPauses.size(), 2u);
    EXPECT_TRUE(std::is_sorted(kDefaultRetryPauses.begin(), kDefaultRetryPauses.end(), std::less_equal<int32_t>()) &&
                kDefaultRetryPauses.front() < kDefaultRetryPauses.back());
    TNetInstallLocation loc(nullptr);
    EXPECT_EQ(loc.RetryPauses(), kDefaultRetryPauses);
}

// 5xx answers are passing trouble: tried again, then given up with the old message.
TEST_P(NetResumeHttp, ServerErrorsAreTriedAgainThenGivenUp) {
    info().SetDirectory("status");
    const std::string message = DownloadFails<ENIL_HTTPOpenFile>("503", tmp / "x");
    EXPECT_EQ(message, "Cannot open file 503 on server. Error message ERROR_INTERNET_EXTENDED_ERROR. Server " +
                           Server().Host() + ". Response from server HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(retries.size(), 3u);
    EXPECT_EQ(Server().Count("REQUEST GET /status/503 HTTP/1.1"), 4);
    EXPECT_EQ(Listing(), "");
    retries.clear();
    DownloadFails<ENIL_FileNotFound>("404", tmp / "x");
    EXPECT_TRUE(retries.empty()) << "a 4xx answer is final";
}

// A busy server that answers after two 503s.
TEST_P(NetResumeHttp, BusyServerAnswersLater) {
    const std::string data = Publish("busy-later.bin", 30000, 13);
    loc->Download("busy-later.bin", tmp / "b");
    EXPECT_EQ(ReadAll(tmp / "b"), data);
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[1].reason, "Cannot open file busy-later.bin on server. Error message "
                                 "ERROR_INTERNET_EXTENDED_ERROR. Server " + Server().Host() +
                                     ". Response from server HTTP/1.1 503 Service Unavailable");
}

// The file changed on the server between the attempts: its new tag does not match
// the If-Range, so the server sends it whole and the part starts over.
TEST_P(NetResumeHttp, ChangedFileIsFetchedWhole) {
    Publish("cutonce-changed.bin", 200000, 14);
    const std::string newer = kvtest::Bytes(150000, 15);
    loc->OnRetry = [&](TObject*, const std::string&, int32_t, int32_t, int32_t, const std::string&) {
        kvtest::WriteAll(Servers().Root() / "cutonce-changed.bin", newer);
    };
    loc->Download("cutonce-changed.bin", tmp / "c");
    EXPECT_EQ(ReadAll(tmp / "c"), newer);
    EXPECT_EQ(Server().Count("HEADER Range: bytes=100000-"), 1);
}

// Cancel during the pause: the download ends as an aborted one, the old file stays.
TEST_P(NetResume, CancelDuringThePause) {
    const std::string local = tmp / "cut.bin";
    kvtest::WriteAll(local, "old");
    loc->SetRetryPauses({60000});
    int afterAborted = -1;
    loc->OnAfterDownload = [&](TObject*, bool aborted) { afterAborted = aborted; };
    int pumps = 0;
    static int* pumpCount = nullptr;
    pumpCount = &pumps;
    NetProcessMessages = [] {
        if (++*pumpCount > 40) DownloadAborted = true;
    };
    loc->Download("cut.bin", local);
    NetProcessMessages = nullptr;
    EXPECT_EQ(afterAborted, 1);
    EXPECT_EQ(ReadAll(local), "old");
    EXPECT_EQ(Listing(), "cut.bin ");
    EXPECT_EQ(Server().Count(Ftp() ? "COMMAND RETR cut.bin" : "REQUEST GET /cut.bin HTTP/1.1"), 1);
}
