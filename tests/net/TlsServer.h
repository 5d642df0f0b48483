// An HTTPS test server: nginx on 127.0.0.1 with a certificate authority made for the
// test in a temporary folder (keys never outlive the test program). Three ports: one
// with a certificate of that authority for 127.0.0.1, one whose certificate the
// authority made for another host name, one with a self-signed certificate.
#pragma once

#include <arpa/inet.h>

#include "tests/net/TestServers.h"

namespace kvtest {

// Creates a CA, three certificates and an nginx configuration in FDir, starts nginx and waits for
// it; the destructor stops nginx, and FDir's destructor removes the keys.
class TTlsServer {
public:
    explicit TTlsServer(const fs::path& root) {
        const fs::path d = FDir.Path();
        WriteAll(d / "server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
        WriteAll(d / "other.ext", "basicConstraints=CA:FALSE\nsubjectAltName=DNS:files.example\n");
        // A fresh P-256 key for each certificate, written without a passphrase (-nodes) so nginx
        // can read it unattended.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        Run("openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kelvane Test CA'" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        for (const char* name : {"server", "other"}) {
            std::string n = name;
            Run("openssl req -new" + ec + " -keyout " + n + ".key -out " + n + ".csr -subj '/CN=" + n + "'");
            // The CA signs each request, taking the extensions, and so the subjectAltName, from
            // the matching .ext file; -CAcreateserial creates the serial file on the first
            // signing.
            Run("openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + n +
                ".pem -extfile " + n + ".ext");
        }
        Run("openssl req -x509" + ec + " -keyout self.key -out self.pem -days 2 -subj '/CN=127.0.0.1'" +
            " -addext subjectAltName=IP:127.0.0.1");
        // Each ClosedPort call binds a free loopback port and releases it, so nginx can listen on
        // it next.
        for (auto& port : FPorts) port = ClosedPort();
        // With daemon and master_process off, nginx runs in the forked child itself, so FPid is
        // the process that StopProcess signals. The pid, log and temp files all sit in FDir, and
        // each access log line holds the request line and the Range header.
        std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + (d / "nginx.pid").string() +
                           ";\nerror_log " + (d / "error.log").string() + " info;\nevents { worker_connections 64; }\n" +
                           "http {\n  log_format kv '$request range=$http_range';\n  access_log " +
                           (d / "access.log").string() + " kv;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("  ") + temp + "_temp_path " + (d / temp).string() + ";\n";
        const char* certs[] = {"server", "other", "self"};
        for (int i = 0; i < 3; ++i)
            conf += "  server {\n    listen 127.0.0.1:" + std::to_string(FPorts[i]) + " ssl;\n    ssl_certificate " +
                    (d / (std::string(certs[i]) + ".pem")).string() + ";\n    ssl_certificate_key " +
                    (d / (std::string(certs[i]) + ".key")).string() + ";\n    root " + root.string() + ";\n  }\n";
        conf += "}\n";
        WriteAll(d / "nginx.conf", conf);
        // The child takes /dev/null as stdin and stderr.log for stdout and stderr, closes every
        // other descriptor below 256, and exits with 127 if nginx cannot be executed.
        FPid = fork();
        if (FPid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            int e = open((d / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 1);
            dup2(e, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d / "nginx.conf").c_str(), "-e",
                  (d / "error.log").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Polls the first port up to 300 times at 10 ms, about 3 s; the other two ports are
        // assumed ready with it.
        for (int i = 0; i < 300 && !Listening(FPorts[0]); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Listening(FPorts[0])) {
            Stop();
            throw std::runtime_error("nginx did not start: " + ReadAll(d / "stderr.log") + ReadAll(d / "error.log"));
        }
    }
    ~TTlsServer() { Stop(); }
    TTlsServer(const TTlsServer&) = delete;
    TTlsServer& operator=(const TTlsServer&) = delete;

    std::string GoodHost() const { return "127.0.0.1:" + std::to_string(FPorts[0]); }
    std::string OtherNameHost() const { return "127.0.0.1:" + std::to_string(FPorts[1]); }
    std::string SelfSignedHost() const { return "127.0.0.1:" + std::to_string(FPorts[2]); }
    // The authority's certificate, PEM.
    std::string CaFile() const { return (FDir.Path() / "ca.pem").string(); }
    // One line per request: "GET /x HTTP/1.1 range=…".
    std::string Log() const { return ReadAll(FDir.Path() / "access.log"); }

private:
    // Runs the command in FDir through the shell, appending its output to openssl.log; any
    // non-zero status throws with the log attached.
    void Run(const std::string& command) const {
        std::string line = "cd '" + FDir.Path().string() + "' && " + command + " >>openssl.log 2>&1";
        if (std::system(line.c_str()) != 0)
            throw std::runtime_error("openssl failed: " + command + "\n" + ReadAll(FDir.Path() / "openssl.log"));
    }
    // A plain TCP connect to the loopback port, which succeeds once nginx accepts connections.
    static bool Listening(int port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }
    // nginx reads no pipe from this process, so stopping is StopProcess alone: SIGTERM, then
    // SIGKILL if it has not ended within 2 s.
    void Stop() {
        StopProcess(FPid);
    }

    TTempDir FDir;
    int FPorts[3] = {};
    pid_t FPid = -1;
};

}  // namespace kvtest
