// HTTPS: nginx on 127.0.0.1 with certificates of an authority the test makes; the
// machine trusts what its trust store (machine.ini [Internet] CertificateBundle) holds.
#include <gtest/gtest.h>

#include "net/TNetInstallLocation.h"
#include "net/TrustStore.h"
#include "runtime/Streaming.h"
#include "tests/net/TlsServer.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kvtest::ReadAll;
using kvtest::Servers;

namespace {

kvtest::TTlsServer& Tls() {
    static kvtest::TTlsServer server(Servers().Root());
    return server;
}

class NetHttps : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::NoProxies();
        DownloadAborted = false;
        loc.SetName("NetLoc1");
        loc.SetRetryPauses({10, 10, 10});
        loc.OnRetry = [this](TObject*, const std::string&, int32_t, int32_t, int32_t, const std::string&) { ++retries; };
        loc.LoginInformation()->SetProtocol(ipHTTPS);
        loc.LoginInformation()->SetHostname(Tls().GoodHost());
    }
    void TearDown() override { DownloadAborted = false; }
    // Names the machine's trust store in machine.ini.
    void Trust(const std::string& bundle) {
        std::string ini = machine.Read("machine.ini");
        machine.Write("machine.ini", ini + "[Internet]\r\nCertificateBundle=" + bundle + "\r\n");
        UseMachine(machine.Dir);
    }
    std::string Listing() const {
        std::string out;
        for (const auto& e : kvtest::fs::directory_iterator(tmp.Path())) out += e.path().filename().string() + " ";
        return out;
    }
    std::string Refused(const std::string& host) {
        loc.Disconnect();  // a location keeps its connection to the first host
        loc.LoginInformation()->SetHostname(host);
        try {
            loc.Download("small.txt", tmp / "small.txt");
        } catch (const ENIL_Certificate& e) {
            return e.Message().substr(0, e.Message().find(". Response from server "));
        }
        ADD_FAILURE() << "not refused";
        return "";
    }

    kv::test::TempMachine machine;
    kvtest::TTempDir tmp;
    TNetInstallLocation loc{nullptr};
    int retries = 0;
};

}  // namespace

TEST_F(NetHttps, CertificateOfATrustedAuthorityDownloads) {
    Trust(Tls().CaFile());
    loc.Download("big.bin", tmp / "big.bin");
    EXPECT_EQ(ReadAll(tmp / "big.bin"), Servers().Payload().big);
    loc.Download("sub/deep/inner.txt", tmp / "inner.txt");
    EXPECT_EQ(ReadAll(tmp / "inner.txt"), Servers().Payload().nested);
    EXPECT_NE(Tls().Log().find("GET /big.bin HTTP/1.1"), std::string::npos) << Tls().Log();
}

// A bundle inside the machine folder is named relative to it.
TEST_F(NetHttps, BundleInTheMachineFolder) {
    machine.Write("trust/ca.pem", ReadAll(Tls().CaFile()));
    Trust("trust/ca.pem");
    EXPECT_EQ(MachineCertificateBundle(), machine.Host("trust/ca.pem"));
    loc.Download("small.txt", tmp / "small.txt");
    EXPECT_EQ(ReadAll(tmp / "small.txt"), Servers().Payload().small);
}

// Adding an authority to a machine without a bundle of its own makes one in the
// machine folder that keeps the host's authorities too; a second one is appended.
TEST_F(NetHttps, AddedAuthorityIsTrusted) {
    const std::string bundle = AddMachineCertificate(Tls().CaFile());
    EXPECT_EQ(bundle, machine.Host("trust.pem"));
    EXPECT_EQ(MachineCertificateBundle(), bundle);
    EXPECT_NE(machine.Read("machine.ini").find("[Internet]\r\nCertificateBundle=trust.pem"), std::string::npos);
    const std::string host = ReadAll("/etc/ssl/certs/ca-certificates.crt");
    const std::string text = machine.Read("trust.pem");
    EXPECT_EQ(text.substr(0, host.size()), host) << "the host's authorities stay trusted";
    EXPECT_NE(text.find(ReadAll(Tls().CaFile())), std::string::npos);
    loc.Download("small.txt", tmp / "small.txt");
    EXPECT_EQ(ReadAll(tmp / "small.txt"), Servers().Payload().small);

    AddMachineCertificate(Tls().CaFile());
    const std::string again = machine.Read("trust.pem");
    auto count = [](const std::string& t) {
        size_t n = 0;
        for (size_t at = t.find("BEGIN CERTIFICATE"); at != std::string::npos; at = t.find("BEGIN CERTIFICATE", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(again), count(text) + 1);
}

TEST_F(NetHttps, AFileWithoutACertificateIsRefused) {
    kvtest::WriteAll(tmp / "key.txt", "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n");
    const std::string ini = machine.Read("machine.ini");
    try {
        AddMachineCertificate(tmp / "key.txt");
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), tmp / "key.txt" + " holds no PEM certificate");
    }
    EXPECT_EQ(machine.Read("machine.ini"), ini);
    EXPECT_FALSE(machine.Exists("trust.pem"));
}

// What does not verify is refused with the reason, nothing is written, and it is not
// tried again.
TEST_F(NetHttps, CertificatesThatDoNotVerify) {
    Trust(Tls().CaFile());
    struct Case { std::string host, message; };
    const Case cases[] = {
        {Tls().SelfSignedHost(), "it is not issued by a certificate authority this machine trusts. Error message "
                                 "ERROR_INTERNET_INVALID_CA"},
        {Tls().OtherNameHost(), "it is issued for another host name. Error message ERROR_INTERNET_SEC_CERT_CN_INVALID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(Refused(c.host),
                  "The certificate of server " + c.host + " was refused: " + c.message + ". Server " + c.host);
        EXPECT_EQ(Listing(), "");
    }
    EXPECT_EQ(retries, 0);
}

// A bundle that is not there is named; it does not stand for the host's store.
TEST_F(NetHttps, MissingBundleIsNamed) {
    Trust("trust/none.pem");
    loc.LoginInformation()->SetHostname(Tls().GoodHost());
    try {
        loc.Download("small.txt", tmp / "small.txt");
        ADD_FAILURE() << "downloaded";
    } catch (const ENIL_Certificate& e) {
        EXPECT_EQ(e.Message().substr(0, e.Message().find(". Server ")),
                  "The certificate bundle " + machine.Host("trust/none.pem") +
                      " of this machine cannot be read. Error message CURLE_SSL_CACERT_BADFILE");
    }
    EXPECT_EQ(Listing(), "");
}

// Without a bundle of its own the machine trusts what the host trusts, which is not
// the test's authority.
TEST_F(NetHttps, HostStoreDoesNotKnowTheTestAuthority) {
    EXPECT_EQ(MachineCertificateBundle(), "");
    kvtest::WriteAll(tmp / "small.txt", "old");
    EXPECT_EQ(Refused(Tls().GoodHost()),
              "The certificate of server " + Tls().GoodHost() +
                  " was refused: it is not issued by a certificate authority this machine trusts. Error message "
                  "ERROR_INTERNET_INVALID_CA. Server " + Tls().GoodHost());
    EXPECT_EQ(ReadAll(tmp / "small.txt"), "old");
    EXPECT_EQ(Listing(), "small.txt ");
}

// A plain HTTP server is no HTTPS server: the handshake fails, nothing is read as data.
TEST_F(NetHttps, PlainServerIsNoSecureServer) {
    Trust(Tls().CaFile());
    EXPECT_EQ(Refused(Servers().Http().Host()),
              "The certificate of server " + Servers().Http().Host() +
                  " was refused: no secure connection could be made. Error message "
                  "ERROR_INTERNET_SECURITY_CHANNEL_ERROR. Server " + Servers().Http().Host());
}

// The new protocol is streamed by name after the old ones, which keep their values.
TEST(NetHttpsUnit, ProtocolNamesAndOrder) {
    EXPECT_EQ(static_cast<int>(ipFTP), 0);
    EXPECT_EQ(static_cast<int>(ipHTTP), 1);
    EXPECT_EQ(static_cast<int>(ipHTTPS), 2);
    const std::string text =
        "object NetLoc1: TNetInstallLocation\n"
        "  LoginInformation.Hostname = 'files.example'\n"
        "  LoginInformation.Protocol = ipHTTPS\n"
        "end\n";
    std::unique_ptr<TComponent> loc(ReadComponentText(text, TReadOptions{}));
    auto* net = dynamic_cast<TNetInstallLocation*>(loc.get());
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->LoginInformation()->Protocol(), ipHTTPS);
    EXPECT_EQ(WriteComponentText(loc.get()), text);
}
