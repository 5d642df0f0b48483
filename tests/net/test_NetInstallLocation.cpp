/*
 * Exercises TNetInstallLocation downloads over both FTP and HTTP against local test servers, then
 * checks its login record, messages and stored form without any server. The parameterised fixture
 * builds one location per test and wires every event into a shared log and a byte buffer. Each
 * test then compares three things: the exact order of those events, what the server logged, and
 * what is left in the download folder. Global state (DownloadAborted, NetProcessMessages,
 * ActiveNetLocation, DefaultNetLocation) is set by single tests and must be restored so later
 * tests start clean.
 */
#include <gtest/gtest.h>

#include "net/TNetInstallLocation.h"
#include "runtime/Streaming.h"
#include "tests/net/TestServers.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kvtest::ReadAll;
using kvtest::Servers;

namespace {

using TLog = std::vector<std::string>;

// A location on the local server of one protocol that records its events.
class NetLocation : public ::testing::TestWithParam<TInternetProtocol> {
protected:
    // Runs before each test: the location gets a name, a stall timeout and no retry pauses, and it
    // points at the server for the current protocol.
    void SetUp() override {
        // Proxies are switched off so requests go straight to the local servers.
        kvtest::NoProxies();
        // DownloadAborted is a global that AbortFromAProgressEvent leaves set, and a set flag
        // stops every later download, so it is cleared here and again in TearDown.
        DownloadAborted = false;
        // loc is given owner.get() at construction and the fixture never deletes it itself;
        // owner.reset() in TearDown is the fixture's only release.
        owner = std::make_unique<TComponent>(nullptr);
        loc = new TNetInstallLocation(owner.get());
        loc->SetName("NetLoc1");
        loc->SetStallTimeout(10000);  // the stall test shortens it
        loc->SetRetryPauses({});  // one attempt: retries have tests of their own
        info().SetHostname(Server().Host());
        info().SetProtocol(GetParam());
        // Cleared so that Count and Log see only this test's traffic.
        Servers().ClearLogs();
        loc->OnBeforeLogin = [this](TObject* s) { Note(s, "BeforeLogin"); };
        loc->OnAfterLogin = [this](TObject* s) { Note(s, "AfterLogin"); };
        // RemoteName() is read at event time, so the entry names the file being fetched at that
        // moment.
        loc->OnBeforeDownload = [this](TObject* s) { Note(s, "BeforeDownload " + loc->RemoteName()); };
        loc->OnDataReceived = [this](TObject* s, const std::string& name, int32_t n, int32_t total, int32_t size,
                                     const char* buf) {
            Note(s, Format("Data %s %d %d %d", {name, n, total, size}));
            // Only the first n bytes of buf belong to this block, so received ends up as the
            // concatenation of every block reported.
            received.append(buf, static_cast<size_t>(n));
        };
        loc->OnAfterDownload = [this](TObject* s, bool aborted) {
            Note(s, std::string("AfterDownload") + (aborted ? " aborted" : ""));
        };
    }
    void TearDown() override {
        owner.reset();
        DownloadAborted = false;
    }
    void Note(TObject* sender, const std::string& what) {
        // Every event must come from the fixture's own location; the locations built inside single
        // tests install their own handlers instead.
        EXPECT_EQ(sender, loc);
        log.push_back(what);
    }
    bool Ftp() const { return GetParam() == ipFTP; }
    kvtest::TTestServer& Server() { return Ftp() ? Servers().Ftp() : Servers().Http(); }
    TLoginInformation& info() { return *loc->LoginInformation(); }
    // The decoration every ENIL message carries.
    std::string Decoration(const std::string& error, const std::string& response) {
        // The server's response text is the last part of the message, which is why BeforeResponse
        // can cut a message at its start.
        return ". Error message " + error + ". Server " + Server().Host() + ". Response from server " + response;
    }
    // The expected data events of Bytes of a file of Size bytes read in 8192-byte blocks.
    static TLog DataEvents(const std::string& name, size_t bytes, size_t size = 0) {
        // Example: bytes 20000 and size 0 give "Data n 8192 8192 20000", "Data n 8192 16384
        // 20000", "Data n 3616 20000 20000". Passing a size larger than bytes describes a transfer
        // that stopped early while still reporting the full file size.
        TLog out;
        for (size_t total = 0; total < bytes;) {
            size_t n = std::min<size_t>(8192, bytes - total);
            total += n;
            out.push_back(Format("Data %s %d %d %d", {name, static_cast<int>(n), static_cast<int>(total),
                                                      static_cast<int>(size ? size : bytes)}));
        }
        return out;
    }
    template <class E>
    std::string DownloadFails(const std::string& remote, const std::string& local) {
        // A failed expectation is recorded when no exception, or one of another type, is thrown. A
        // string is still returned in those cases so the caller's comparison runs and prints what
        // was actually seen.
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

    // A message up to the server's response, which may differ with timing.
    static std::string BeforeResponse(const std::string& message) {
        // If the marker is absent, find returns npos and substr keeps the whole message.
        return message.substr(0, message.find(". Response from server "));
    }

    // The names in the download folder: no temporary file may be left behind.
    std::string Listing() const {
        std::vector<std::string> names;
        // Names are sorted and each is followed by a space, so an empty folder gives "" and a
        // folder holding only x gives "x ".
        for (const auto& e : kvtest::fs::directory_iterator(tmp.Path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += n + " ";
        return out;
    }

    // Supplies the machine.ini and drive folders that LocalFileCannotBeWritten edits and switches
    // to.
    kv::test::TempMachine machine;
    kvtest::TTempDir tmp;
    std::unique_ptr<TComponent> owner;
    TNetInstallLocation* loc = nullptr;
    TLog log;
    std::string received;
};

// Both login events appear once per connection; tests that reuse a connection expect them only at
// the start of the log.
const TLog kLogin = {"BeforeLogin", "AfterLogin"};
// Bumped by the NetProcessMessages hook that one test installs, so the test can count pumps per
// block.
int gPumps = 0;

// Joins the parts in order, e.g. {kLogin, {"X"}} gives BeforeLogin, AfterLogin, X.
TLog Concat(std::initializer_list<TLog> parts) {
    TLog out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// The name lambda makes the test names end in FTP or HTTP instead of a number.
INSTANTIATE_TEST_SUITE_P(Protocols, NetLocation, ::testing::Values(ipFTP, ipHTTP),
                         [](const auto& p) { return std::string(p.param == ipFTP ? "FTP" : "HTTP"); });

TEST_P(NetLocation, DownloadsWithTheirBlockSequences) {
    const auto& payload = Servers().Payload();
    struct Case { const char* name; const std::string& data; };
    const Case cases[] = {{"small.txt", payload.small}, {"exact.bin", payload.exact}, {"big.bin", payload.big}};
    // The hook counts how often the location yields while it reads; the test expects one call per
    // block.
    NetProcessMessages = [] { ++gPumps; };
    TLog internal;
    loc->OnInternalDataReceived = [&](TObject*, const std::string&, int32_t n, int32_t, int32_t, const char*) {
        // log.back() at this moment is the public Data entry of the same block, so internal[0]
        // shows that the internal event follows OnDataReceived.
        internal.push_back(log.back() + " then internal " + std::to_string(n));
    };
    // want accumulates over the cases because log is never cleared, and the login pair appears
    // only before the first file.
    TLog want = kLogin;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        gPumps = 0;
        internal.clear();
        std::string local = tmp / c.name;
        // Existing content is written first so the check below proves the download replaces it
        // rather than appending to it.
        kvtest::WriteAll(local, "old content that is replaced");
        loc->Download(c.name, local);
        EXPECT_EQ(ReadAll(local), c.data);
        EXPECT_EQ(received, c.data);
        TLog data = DataEvents(c.name, c.data.size());
        want = Concat({want, {std::string("BeforeDownload ") + c.name}, data, {"AfterDownload"}});
        EXPECT_EQ(log, want);
        EXPECT_EQ(gPumps, static_cast<int>(data.size())) << "one pump a block";
        ASSERT_EQ(internal.size(), data.size());
        // The first block is a full 8192 bytes unless the whole file is smaller.
        EXPECT_EQ(internal[0], data[0] + " then internal " + std::to_string(std::min<size_t>(8192, c.data.size())));
        EXPECT_EQ(loc->LocalFile(), local);
    }
    NetProcessMessages = nullptr;
    // One connection and one login for all three.
    EXPECT_EQ(Server().Count("CONNECT"), 1);
    if (Ftp()) {
        EXPECT_EQ(Server().Count("COMMAND USER anonymous"), 1);
    }
}

TEST_P(NetLocation, EmptyFileIsNotFound) {
    std::string local = tmp / "empty.bin";
    // A zero-byte answer counts as a missing file even after a successful transfer reply. No Data
    // or AfterDownload event follows, and no file is created.
    EXPECT_EQ(DownloadFails<ENIL_FileNotFound>("empty.bin", local),
              "Could not find the file empty.bin on the server" +
                  Decoration("Unregistered error code", Ftp() ? "226 Transfer complete." : "HTTP/1.1 200 OK"));
    EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload empty.bin"}}));
    EXPECT_FALSE(kvtest::fs::exists(local)) << "an empty answer is no file";
    EXPECT_EQ(Listing(), "");
}

TEST_P(NetLocation, MissingFile) {
    if (Ftp()) {
        // FTP reports the failed retrieval as an open failure, while HTTP's 404 maps to a missing
        // file.
        EXPECT_EQ(DownloadFails<ENIL_FTPOpenFile>("missing.bin", tmp / "m"),
                  "Cannot open file missing.bin on server" +
                      Decoration("ERROR_INTERNET_EXTENDED_ERROR", "550 /missing.bin is not retrievable."));
    } else {
        EXPECT_EQ(DownloadFails<ENIL_FileNotFound>("missing.bin", tmp / "m"),
                  "Could not find the file missing.bin on the server" +
                      Decoration("ERROR_INTERNET_ITEM_NOT_FOUND", "HTTP/1.1 404 Not Found"));
    }
    EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload missing.bin"}}));
    // The location stays usable.
    loc->Download("small.txt", tmp / "s");
    EXPECT_EQ(ReadAll(tmp / "s"), Servers().Payload().small);
}

// A file whose opening text holds "404" is a file like any other when the server
// answered with success.
TEST_P(NetLocation, A404InTheContentIsNoError) {
    // Both names hold 404 in their text, and each must arrive byte for byte as the server root
    // stores it.
    for (const char* name : {"order404.txt", "Readme404.txt"}) {
        std::string local = tmp / name;
        loc->Download(name, local);
        EXPECT_EQ(ReadAll(local), ReadAll(Servers().Root() / name)) << name;
    }
}

// HTTP's own answers.
class NetLocationHttp : public NetLocation {};
// The subclass only exists so that the HTTP-only tests below are instantiated with the HTTP
// parameter alone.
INSTANTIATE_TEST_SUITE_P(Protocols, NetLocationHttp, ::testing::Values(ipHTTP),
                         [](const auto&) { return std::string("HTTP"); });

// Without a success status, an answer opening with "404" is still a missing file;
// an error status fails with its own message whatever the page says.
TEST_P(NetLocationHttp, The404RuleWithoutSuccess) {
    std::string local = tmp / "x";
    kvtest::WriteAll(local, "old");
    // The raw folder serves scripted answers: here a 300 reply whose body begins with 404.
    info().SetDirectory("raw");
    EXPECT_EQ(DownloadFails<ENIL_FileNotFound>("multiple-404", local),
              "Could not find the file multiple-404 on the server" +
                  Decoration("Unregistered error code", "HTTP/1.1 300 Multiple Choices"));
    info().SetDirectory("status");
    // A real 404 status gives the item-not-found error code instead of the unregistered one.
    EXPECT_EQ(DownloadFails<ENIL_FileNotFound>("404", local),
              "Could not find the file 404 on the server" +
                  Decoration("ERROR_INTERNET_ITEM_NOT_FOUND", "HTTP/1.1 404 Not Found"));
    EXPECT_EQ(ReadAll(local), "old");
    // "x " shows that neither failure left a temporary file next to the untouched old one.
    EXPECT_EQ(Listing(), "x ");
}

// An error page is a failure, never the file's content.
TEST_P(NetLocationHttp, OtherErrorAnswersFail) {
    info().SetDirectory("status");
    EXPECT_EQ(DownloadFails<ENIL_HTTPOpenFile>("500", tmp / "x"),
              "Cannot open file 500 on server" +
                  Decoration("ERROR_INTERNET_EXTENDED_ERROR", "HTTP/1.1 500 Internal Server Error"));
    // x did not exist before, so a failure must not create it.
    EXPECT_FALSE(kvtest::fs::exists(tmp / "x"));
}

TEST_P(NetLocation, Credentials) {
    info().SetAnonymous(false);
    info().SetUsername("kv");
    info().SetPassword("wrong");
    info().SetDirectory("private");
    if (Ftp()) {
        // On FTP a wrong password fails during login: BeforeLogin fires but AfterLogin does not.
        // HTTP only finds out at the request, after both login events and BeforeDownload.
        EXPECT_EQ(DownloadFails<ENIL_OpenService>("secret.txt", tmp / "s"),
                  "Cannot connect to host " + Server().Host() +
                      Decoration("ERROR_INTERNET_LOGIN_FAILURE", "530 Authentication failed."));
        EXPECT_EQ(log, TLog{"BeforeLogin"});
    } else {
        EXPECT_EQ(DownloadFails<ENIL_HTTPOpenFile>("secret.txt", tmp / "s"),
                  "Cannot open file secret.txt on server" +
                      Decoration("ERROR_INTERNET_INCORRECT_PASSWORD", "HTTP/1.1 401 Unauthorized"));
        EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload secret.txt"}}));
    }
    // The right password on a fresh location.
    auto* good = new TNetInstallLocation(owner.get());
    // The password is changed before it is handed over, so good gets the right one.
    // SetLoginInformation copies the record, as AssignCopiesTheSixProperties shows.
    info().SetPassword("secret");
    good->SetLoginInformation(&info());
    good->Download("secret.txt", tmp / "s");
    EXPECT_EQ(ReadAll(tmp / "s"), Servers().Payload().small);
    if (Ftp()) {
        // Two USER kv commands: one from the failed location and one from good.
        EXPECT_EQ(Server().Count("COMMAND USER kv"), 2);
    } else {
        // The expected header is compared exactly as the server logs it for the user kv and the
        // right password.
        EXPECT_NE(Server().Log().find("HEADER Authorization: Basic a3Y6c2VjcmV0"), std::string::npos);
    }
}

TEST_P(NetLocation, AnonymousSendsNoCredentials) {
    loc->Download("small.txt", tmp / "s");
    const std::string serverLog = Server().Log();
    if (Ftp()) {
        EXPECT_EQ(Server().Count("COMMAND USER anonymous"), 1);
    } else {
        EXPECT_EQ(serverLog.find("Authorization"), std::string::npos);
        // The four headers must appear consecutively and in this order.
        EXPECT_NE(serverLog.find("HEADER User-Agent: Kelvane Setup\nHEADER Accept: */*\n"
                                 "HEADER Cache-Control: no-cache\nHEADER Pragma: no-cache\n"),
                  std::string::npos)
            << serverLog;
    }
}

TEST_P(NetLocation, ServerClosesInTheMiddle) {
    std::string local = tmp / "cut.bin";
    kvtest::WriteAll(local, "the whole old file");
    const std::string& cut = Servers().Payload().cut;
    // The response part is cut off because what the server sends at a broken connection depends on
    // timing.
    EXPECT_EQ(BeforeResponse(DownloadFails<ENIL_ReadFile>("cut.bin", local)),
              "Could not read from file cut.bin on the server. Error message ERROR_INTERNET_CONNECTION_ABORTED. Server " +
                  Server().Host());
    // The old file keeps its content, and the listing shows no partial or temporary file beside
    // it.
    EXPECT_EQ(ReadAll(local), "the whole old file") << "a partial file never takes the name";
    EXPECT_EQ(Listing(), "cut.bin ");
    // Data events cover half the file while still reporting the full size. No AfterDownload
    // follows, because the download ends by throwing.
    EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload cut.bin"}, DataEvents("cut.bin", cut.size() / 2, cut.size())}));
}

TEST_P(NetLocation, ServerStalls) {
    // One second instead of the fixture's ten keeps this test short; the server sends one block
    // and then stops sending.
    loc->SetStallTimeout(1000);
    std::string local = tmp / "stall.bin";
    const std::string& stall = Servers().Payload().stall;
    EXPECT_EQ(BeforeResponse(DownloadFails<ENIL_ReadFile>("stall.bin", local)),
              "Could not read from file stall.bin on the server. Error message ERROR_INTERNET_TIMEOUT. Server " +
                  Server().Host());
    EXPECT_FALSE(kvtest::fs::exists(local));
    EXPECT_EQ(Listing(), "");
    // Exactly one 8192-byte block is reported before the timeout.
    EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload stall.bin"}, DataEvents("stall.bin", 8192, stall.size())}));
}

TEST_P(NetLocation, AbortFromAProgressEvent) {
    const std::string& big = Servers().Payload().big;
    // Replaces the fixture handler; entries hold only the running total.
    loc->OnDataReceived = [this](TObject*, const std::string&, int32_t, int32_t total, int32_t, const char*) {
        log.push_back("Data " + std::to_string(total));
        // 3 * 8192 = 24576, so the abort is requested in the third block's event. The download
        // then ends without an exception and reports aborted.
        if (total == 3 * 8192) DownloadAborted = true;
    };
    std::string local = tmp / "big.bin";
    kvtest::WriteAll(local, "old");
    loc->Download("big.bin", local);
    EXPECT_EQ(ReadAll(local), "old") << "an aborted download replaces nothing";
    EXPECT_GT(big.size(), 0u);
    EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload big.bin", "Data 8192", "Data 16384", "Data 24576",
                                    "AfterDownload aborted"}}));
    // The flag stays: the next download stops after its first block, without a new login.
    log.clear();
    // exact.bin did not exist before; an aborted download creates nothing, and no login pair
    // appears because the connection is reused.
    loc->Download("exact.bin", tmp / "exact.bin");
    EXPECT_FALSE(kvtest::fs::exists(tmp / "exact.bin"));
    EXPECT_EQ(log, (TLog{"BeforeDownload exact.bin", "Data 8192", "AfterDownload aborted"}));
    EXPECT_EQ(Listing(), "big.bin ");
}

TEST_P(NetLocation, DirectoryWithABackslash) {
    // Backslashes in the folder become forward slashes on the server, as ServerPath shows.
    info().SetDirectory("sub\\deep");
    loc->Download("inner.txt", tmp / "inner.txt");
    EXPECT_EQ(ReadAll(tmp / "inner.txt"), Servers().Payload().nested);
    // Again on the same connection, from the root this time.
    info().SetDirectory("");
    loc->Download("small.txt", tmp / "small.txt");
    EXPECT_EQ(ReadAll(tmp / "small.txt"), Servers().Payload().small);
    // 18 and 24 are the byte sizes of the two payloads; each fits in one block, so each file gives
    // one Data event.
    EXPECT_EQ(log, Concat({kLogin, {"BeforeDownload inner.txt"}, DataEvents("inner.txt", 18), {"AfterDownload"},
                           {"BeforeDownload small.txt"}, DataEvents("small.txt", 24), {"AfterDownload"}}));
    if (Ftp()) {
        EXPECT_EQ(Server().Count("COMMAND CWD sub/deep"), 1);
        EXPECT_GE(Server().Count("COMMAND CWD /"), 1);
    } else {
        EXPECT_EQ(Server().Count("REQUEST GET /sub/deep/inner.txt HTTP/1.1"), 1);
        EXPECT_EQ(Server().Count("REQUEST GET /small.txt HTTP/1.1"), 1);
    }
    EXPECT_EQ(Server().Count("CONNECT"), 1);
}

TEST_P(NetLocation, MissingDirectory) {
    info().SetDirectory("no\\such");
    if (Ftp()) {
        EXPECT_EQ(DownloadFails<ENIL_FTPSetDir>("small.txt", tmp / "s"),
                  "Cannot set directory on server to no/such" +
                      Decoration("ERROR_INTERNET_EXTENDED_ERROR", "550 No such file or directory."));
        // FTP fails at the directory change after login and before BeforeDownload. Over HTTP the
        // folder is part of the request path, so it is just a missing file.
        EXPECT_EQ(log, kLogin);
    } else {
        EXPECT_THROW(loc->Download("small.txt", tmp / "s"), ENIL_FileNotFound);
    }
}

TEST_P(NetLocation, NoServer) {
    // The hostname carries the port, and the message repeats it exactly as given.
    info().SetHostname("127.0.0.1:" + std::to_string(kvtest::ClosedPort()));
    const std::string decoration = ". Error message ERROR_INTERNET_CANNOT_CONNECT. Server " + info().Hostname();
    if (Ftp()) {
        EXPECT_EQ(BeforeResponse(DownloadFails<ENIL_OpenService>("small.txt", tmp / "s")),
                  "Cannot connect to host " + info().Hostname() + decoration);
    } else {
        EXPECT_EQ(BeforeResponse(DownloadFails<ENIL_HTTPSendRequest>("small.txt", tmp / "s")),
                  "Cannot send request for file small.txt to the server" + decoration);
    }
}

// A full disk: the old file stays and the partial one goes.
TEST_P(NetLocation, LocalFileCannotBeWritten) {
    std::string ini = machine.Read("machine.ini");
    size_t at = ini.find("A=removable,drive_a,");
    // Rewrites the rest of the A= entry's line up to its CRLF. If the entry were absent, at would
    // be npos and replace would throw std::out_of_range.
    ini.replace(at, ini.find("\r\n", at) - at, "A=removable,drive_a,6144");
    machine.Write("machine.ini", ini);
    UseMachine(machine.Dir);
    machine.Write("drive_a/exact.bin", "old");
    EXPECT_EQ(DownloadFails<ENIL_WriteDestFile>("exact.bin", "A:\\exact.bin"),
              "NetLoc1 could not write to the local dest file A:\\exact.bin");
    EXPECT_EQ(machine.Read("drive_a/exact.bin"), "old");
    std::string left;
    for (const auto& e : kvtest::fs::directory_iterator(machine.Host("drive_a"))) left += e.path().filename().string() + " ";
    // Only the old file is on the drive: the partial download was removed.
    EXPECT_EQ(left, "exact.bin ");
    // A destination in a folder that does not exist fails with the file-creation error, not with
    // one of the ENIL family.
    EXPECT_THROW(loc->Download("small.txt", tmp / "no/such/dir"), EFCreateError);
}

// Whatever breaks a download, the name is left as it was and no temporary file stays.
TEST_P(NetLocationHttp, BrokenAnswersReplaceNothing) {
    info().SetDirectory("raw");
    // Each name is a differently broken answer. Every one must throw some ENIL, keep the old list
    // and leave no extra file.
    for (const char* name : {"short-body", "broken-chunks", "empty-200", "nothing"}) {
        SCOPED_TRACE(name);
        std::string local = tmp / "list.lst";
        kvtest::WriteAll(local, "the old list");
        EXPECT_THROW(loc->Download(name, local), ENIL);
        EXPECT_EQ(ReadAll(local), "the old list");
        EXPECT_EQ(Listing(), "list.lst ");
    }
}

// A whole download replaces the old file at once.
TEST_P(NetLocation, WholeDownloadReplacesTheOldFile) {
    std::string local = tmp / "exact.bin";
    kvtest::WriteAll(local, "old");
    // The old content is written first so the check can show that the whole payload replaced it.
    loc->Download("exact.bin", local);
    EXPECT_EQ(ReadAll(local), Servers().Payload().exact);
    EXPECT_EQ(Listing(), "exact.bin ");
}

// Control characters in a login field or a remote name would let a value end the
// FTP command line and start another: refused, and nothing reaches the server.
TEST_P(NetLocation, ControlCharactersAreRefusedBeforeSending) {
    using TSetter = void (TCustomLoginInformation::*)(const std::string&);
    struct Case { const char* field; TSetter set; };
    // A null setter stands for the remote file name, which is passed to Download instead of being
    // stored in the login record.
    const Case cases[] = {
        {"LoginInformation.Hostname", &TCustomLoginInformation::SetHostname},
        {"LoginInformation.Username", &TCustomLoginInformation::SetUsername},
        {"LoginInformation.Password", &TCustomLoginInformation::SetPassword},
        {"LoginInformation.Directory", &TCustomLoginInformation::SetDirectory},
        {"remote file name", nullptr},
    };
    // Each code is that of the first control character in the value: carriage return 13, tab 9,
    // delete 127.
    const std::pair<const char*, int> bads[] = {{"x\r\nDELE small.txt", 13}, {"x\ty", 9}, {"\x7f", 127}};
    for (const auto& k : cases) {
        for (const auto& [bad, code] : bads) {
            SCOPED_TRACE(std::string(k.field) + " " + bad);
            Servers().ClearLogs();
            // A fresh location per case on the stack; SetLoginInformation copies the fixture's
            // record, so the bad values set below never reach info().
            TNetInstallLocation l(nullptr);
            l.SetName("NetLoc2");
            l.SetLoginInformation(&info());
            // Non-anonymous, so the user name and password are checked too.
            l.LoginInformation()->SetAnonymous(false);
            l.LoginInformation()->SetUsername("kv");
            l.LoginInformation()->SetPassword("secret");
            int events = 0;
            l.OnBeforeLogin = [&](TObject*) { ++events; };
            l.OnBeforeDownload = [&](TObject*) { ++events; };
            std::string remote = "small.txt";
            if (k.set) {
                (l.LoginInformation()->*k.set)(bad);
            } else {
                remote = bad;
            }
            try {
                l.Download(remote, tmp / "s");
                ADD_FAILURE() << "no exception";
            } catch (const ENIL_ControlCharacter& e) {
                EXPECT_EQ(e.Message(), Format("NetLoc2: %s contains a control character (#%d); "
                                              "nothing was sent to the server", {k.field, code}));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "other exception: " << e.what();
            }
            // No event fired, no connection was made, the server saw nothing and no file appeared:
            // the check happens before any login.
            EXPECT_EQ(events, 0);
            EXPECT_FALSE(l.Connected());
            EXPECT_EQ(Server().Log(), "");
            EXPECT_FALSE(kvtest::fs::exists(tmp / "s"));
        }
    }
    // Anonymous logins send no user name or password, so theirs do not matter.
    info().SetUsername("a\r\nb");
    info().SetPassword("a\r\nb");
    loc->Download("small.txt", tmp / "s");
    EXPECT_EQ(ReadAll(tmp / "s"), Servers().Payload().small);
}

TEST_P(NetLocation, ActiveLocationNamesTheServer) {
    // Nothing has been downloaded yet in this test, so no location is active.
    EXPECT_EQ(ActiveNetLocation, nullptr);
    loc->Download("small.txt", tmp / "s");
    EXPECT_EQ(ActiveNetLocation, loc);
    DefaultNetLocation = loc;
    // Deleting the location clears both globals that point at it.
    delete loc;
    EXPECT_EQ(ActiveNetLocation, nullptr);
    EXPECT_EQ(DefaultNetLocation, nullptr);
}

// ---- without a server ---------------------------------------------------------------------

TEST(LoginInformation, DefaultsAndPublishedProperties) {
    TNetInstallLocation loc(nullptr);
    const TLoginInformation& info = *loc.LoginInformation();
    // The defaults are an anonymous HTTP login with every text field empty, owned by the location
    // itself, and a 60000 ms stall timeout.
    EXPECT_TRUE(info.Anonymous());
    EXPECT_EQ(info.Protocol(), ipHTTP);
    EXPECT_EQ(info.Hostname() + info.Directory() + info.Username() + info.Password(), "");
    EXPECT_EQ(info.Location(), &loc);
    EXPECT_EQ(info.GetOwner(), &loc);
    EXPECT_FALSE(loc.WinInetLoaded());
    EXPECT_FALSE(loc.Connected());
    EXPECT_EQ(loc.StallTimeout(), 60000);

    std::string names;
    for (const TPropInfo* p : TLoginInformation::StaticClass()->AllProps()) names += p->Name + " ";
    // Published properties come in alphabetical order.
    EXPECT_EQ(names, "Anonymous Directory Hostname Password Protocol Username ");
    const TPropInfo* protocol = TLoginInformation::StaticClass()->FindProp("Protocol");
    EXPECT_EQ(protocol->Enum->NameOf(protocol->DefaultOrd), "ipHTTP");
    EXPECT_EQ(TLoginInformation::StaticClass()->FindProp("Anonymous")->DefaultOrd, 1);
    names.clear();
    for (const TPropInfo* p : TNetInstallLocation::StaticClass()->AllProps()) names += p->Name + " ";
    // StallTimeout and OnInternalDataReceived are not among the published properties.
    EXPECT_EQ(names, "Tag LoginInformation OnAfterDownload OnAfterLogin OnBeforeDownload OnBeforeLogin OnDataReceived "
                     "OnRetry ");
    EXPECT_EQ(GetClass("TNetInstallLocation"), TNetInstallLocation::StaticClass());
}

TEST(LoginInformation, AssignCopiesTheSixProperties) {
    TNetInstallLocation a(nullptr), b(nullptr);
    TLoginInformation& src = *a.LoginInformation();
    src.SetAnonymous(false);
    src.SetDirectory("d\\e");
    src.SetHostname("h");
    src.SetPassword("p");
    src.SetProtocol(ipFTP);
    src.SetUsername("u");
    b.SetLoginInformation(&src);
    const TLoginInformation& dst = *b.LoginInformation();
    // dst is the destination's own record, still tied to b, with the six values copied into it.
    EXPECT_NE(&dst, &src);
    EXPECT_EQ(dst.Location(), &b);
    EXPECT_FALSE(dst.Anonymous());
    EXPECT_EQ(dst.Directory() + dst.Hostname() + dst.Password() + dst.Username(), "d\\ehpu");
    EXPECT_EQ(dst.Protocol(), ipFTP);
    TStringList other;
    // Assigning from an object of another class throws EConvertError.
    EXPECT_THROW(b.LoginInformation()->Assign(&other), EConvertError);
}

TEST(LoginInformation, IsFilledIn) {
    struct Case { bool anonymous; const char* host; const char* user; const char* pass; bool filled; };
    // Anonymous logins need only a host that is not blank. Other logins need any one of host, user
    // or password to be non-blank. Blanks and tabs count as empty, e.g. {true, "  ", "u", "p"}
    // fails because the host is blank and the user and password are ignored.
    const Case cases[] = {
        {true, "host", "", "", true},   {true, "  ", "u", "p", false}, {true, "", "", "", false},
        {false, "", "u", "", true},     {false, "", "", "p", true},   {false, "h", "", "", true},
        {false, " ", " ", "\t", false}, {false, "", "", "", false},
    };
    TNetInstallLocation loc(nullptr);
    TLoginInformation& info = *loc.LoginInformation();
    for (const auto& c : cases) {
        info.SetAnonymous(c.anonymous);
        info.SetHostname(c.host);
        info.SetUsername(c.user);
        info.SetPassword(c.pass);
        EXPECT_EQ(IsFilledIn(&info), c.filled) << c.anonymous << " '" << c.host << "' '" << c.user << "' '" << c.pass << "'";
    }
    EXPECT_FALSE(IsFilledIn(nullptr));
}

TEST(NetLocationUnit, ServerPath) {
    struct Case { const char* folder; const char* path; };
    // A blank folder becomes /, backslashes become slashes, and nothing else changes: no leading
    // slash is added and spaces stay in any non-blank name.
    const Case cases[] = {{"", "/"}, {"  ", "/"}, {"a", "a"}, {"a\\b", "a/b"}, {"\\a\\", "/a/"}, {"a/b", "a/b"},
                          {" a ", " a "}};
    for (const auto& c : cases) EXPECT_EQ(ServerPath(c.folder), c.path) << c.folder;
}

TEST(NetLocationUnit, LibraryStartFailures) {
    EXPECT_NO_THROW(CheckInternetStartup(TInternetStartup::Ok));
    struct Case { TInternetStartup result; const char* message; };
    const Case cases[] = {
        {TInternetStartup::NoLibrary,
         "Failed to load the Wininet.dll. If this is a hybrid installation, you might want to include the WININET.DLL "
         "file in the PresetupFiles property of the TInstall component"},
        {TInternetStartup::NoFtp, "Failed to load the procedure FtpSetCurrentDirectory from WININET.DLL"},
        {TInternetStartup::NoHttp, "Failed to load the procedure HttpOpenRequest from WININET.DLL"},
    };
    for (const auto& c : cases) {
        try {
            CheckInternetStartup(c.result);
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
            // These start-up messages carry no server decoration, and the exceptions are not ENIL.
            EXPECT_EQ(dynamic_cast<const ENIL*>(&e), nullptr) << "plain message";
        }
    }
    // The specific classes still let callers tell the two kinds of failure apart.
    EXPECT_THROW(CheckInternetStartup(TInternetStartup::NoFtp), ENIL_FailLoadDLLProc);
    EXPECT_THROW(CheckInternetStartup(TInternetStartup::NoLibrary), ENIL_FailLoadWININET);
}

TEST(NetLocationUnit, DecoratedMessagesAndFamily) {
    TNetInstallLocation loc(nullptr);
    loc.LoginInformation()->SetHostname("files.example");
    // The decoration is built when the exception is constructed, from the active location's host
    // and the last recorded error.
    ActiveNetLocation = &loc;
    InternetSetLastError(ERROR_INTERNET_TIMEOUT);
    ENIL_FTPSetDir e("Cannot set directory on server to %s", {"/x"});
    std::string response;
    // The expected response text is read the same way the message reads it, falling back to "No
    // server response".
    if (!InternetGetLastResponseInfo(response)) response = "No server response";
    EXPECT_EQ(e.Message(), "Cannot set directory on server to /x. Error message ERROR_INTERNET_TIMEOUT. Server "
                           "files.example. Response from server " + response);
    EXPECT_STREQ(e.ClassName(), "ENIL_FTPSetDir");
    EXPECT_NE(dynamic_cast<const ENIL_FTP*>(&e), nullptr);
    ActiveNetLocation = nullptr;
    InternetSetLastError(0);
    std::string open = ENIL_OpenSession("Cannot open internet connection").Message();
    // With no active location and error 0 the code is unregistered and the server part is empty.
    EXPECT_EQ(open.substr(0, open.find(". Response from server ")),
              "Cannot open internet connection. Error message Unregistered error code. Server ");
    ENIL_HTTPSendRequest send("x");
    EXPECT_NE(dynamic_cast<const ENIL_HTTP*>(&send), nullptr);
}

TEST(NetLocationUnit, UnknownProtocolCannotConnect) {
    TNetInstallLocation loc(nullptr);
    loc.LoginInformation()->SetHostname("127.0.0.1");
    // 7 is outside the protocol values. BeforeLogin still fires once, then opening the service
    // fails, and the library has been loaded by the attempt.
    loc.LoginInformation()->SetProtocol(static_cast<TInternetProtocol>(7));
    int logins = 0;
    loc.OnBeforeLogin = [&](TObject*) { ++logins; };
    EXPECT_THROW(loc.Download("x", "/nonexistent/x"), ENIL_OpenService);
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(loc.WinInetLoaded());
}

TEST(NetLocationUnit, ReadAndWrittenInADefinition) {
    const std::string text =
        "object Form1: TComponent\n"
        "  object NetLoc1: TNetInstallLocation\n"
        "    LoginInformation.Anonymous = False\n"
        "    LoginInformation.Directory = 'pub\\setup'\n"
        "    LoginInformation.Hostname = 'ftp.example.com'\n"
        "    LoginInformation.Protocol = ipFTP\n"
        "    LoginInformation.Username = 'kv'\n"
        "    OnAfterDownload = Form1AfterDownload\n"
        "    OnDataReceived = Form1DataReceived\n"
        "  end\n"
        "end\n";
    TComponent handlers(nullptr);
    bool afterAborted = false;
    // The handler names in the text are looked up in handlers through HandlerSource when the text
    // is read.
    handlers.RegisterHandler<TObject*, bool>("Form1AfterDownload", [&](TObject*, bool aborted) { afterAborted = aborted; });
    handlers.RegisterHandler<TObject*, const std::string&, int32_t, int32_t, int32_t, const char*>(
        "Form1DataReceived", [](TObject*, const std::string&, int32_t, int32_t, int32_t, const char*) {});
    TReadOptions options;
    options.HandlerSource = &handlers;
    std::unique_ptr<TComponent> root(ReadComponentText(text, options));
    auto* loc = dynamic_cast<TNetInstallLocation*>(root->FindComponent("NetLoc1"));
    ASSERT_NE(loc, nullptr);
    const TLoginInformation& info = *loc->LoginInformation();
    EXPECT_FALSE(info.Anonymous());
    EXPECT_EQ(info.Directory(), "pub\\setup");
    EXPECT_EQ(info.Hostname(), "ftp.example.com");
    EXPECT_EQ(info.Protocol(), ipFTP);
    EXPECT_EQ(info.Username(), "kv");
    // Calling the event directly proves that it was bound to the registered lambda.
    loc->OnAfterDownload(loc, true);
    EXPECT_TRUE(afterAborted);
    // Writing the component back must reproduce the text exactly, in the same property order and
    // quoting.
    EXPECT_EQ(WriteComponentText(root.get()), text);
}

// Whatever a server answers ends in an error of the family that leaves the old file
// as it was, or in a file holding exactly the bytes reported as received; never a
// crash, a hang or a half file.
TEST_P(NetLocationHttp, OddAnswers) {
    const std::string local = tmp / "odd";
    int failures = 0, files = 0;
    // A success must leave exactly the bytes reported as received, and never zero bytes. A failure
    // must keep "old". Either way no other file may remain.
    auto attempt = [&](const std::string& folder, const std::string& name) {
        SCOPED_TRACE(folder + "/" + name);
        info().SetDirectory(folder);
        kvtest::WriteAll(local, "old");
        received.clear();
        try {
            loc->Download(name, local);
            ++files;
            EXPECT_EQ(ReadAll(local), received);
            EXPECT_FALSE(received.empty());
        } catch (const ENIL&) {
            ++failures;
            EXPECT_EQ(ReadAll(local), "old");
        }
        EXPECT_EQ(Listing(), "odd ");
    };
    const char* const raw[] = {"huge-length", "negative-length", "text-length", "no-status", "http09",
                               "bad-chunks", "endless-header", "redirect-loop", "nothing"};
    for (const char* name : raw) attempt("raw", name);
    // All nine scripted answers must fail.
    EXPECT_EQ(failures, 9) << "each of these answers is refused";
    // Seeds 0 to 24 each produce another kind of garbage answer, which may either fail or give a
    // file.
    for (int seed = 0; seed < 25; ++seed) attempt("garbage", std::to_string(seed));
    EXPECT_EQ(failures + files, 9 + 25);
    // One BeforeLogin across all 34 attempts shows that no failure forced a new login.
    EXPECT_EQ(std::count(log.begin(), log.end(), "BeforeLogin"), 1);
}
