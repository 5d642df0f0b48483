// Servers on 127.0.0.1 that a network install downloads from: nginx (HTTP), started with
// a configuration of the test's own on a free port, and pyftpdlib (FTP) through
// tests/net/servers.py. Each is stopped by its destructor.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// A port of 127.0.0.1 that nothing listens on just now.
inline int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class TServer {
public:
    enum TKind { kNginx, kFtp };
    // Serves Root on Port (FTP: a port of its own choice when 0); Scratch holds the configuration and the logs. RateLimit (bytes
    // a second, nginx only) makes downloads slow enough to be cut off on purpose.
    TServer(TKind kind, int port, const std::string& root, const std::string& scratch, int rateLimit = 0)
        : FPort(port) {
        std::filesystem::create_directories(scratch + "/temp");
        std::vector<std::string> argv;
        if (kind == kNginx) {
            const std::string conf = scratch + "/nginx.conf";
            std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << scratch
                                << "/nginx.pid;\nerror_log " << scratch << "/error.log;\nevents { worker_connections 64; }\n"
                                << "http {\n  access_log " << scratch << "/access.log;\n"
                                << "  client_body_temp_path " << scratch << "/temp;\n  proxy_temp_path " << scratch
                                << "/temp;\n  fastcgi_temp_path " << scratch << "/temp;\n  uwsgi_temp_path " << scratch
                                << "/temp;\n  scgi_temp_path " << scratch << "/temp;\n"
                                << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n"
                                << (rateLimit ? "    limit_rate " + std::to_string(rateLimit) + ";\n" : "")
                                << "  }\n}\n";
            argv = {"/usr/sbin/nginx", "-p", scratch, "-c", conf, "-e", scratch + "/error.log"};
        } else {
            argv = {"/usr/bin/python3", std::string(KELVANE_SOURCE_DIR) + "/tests/net/servers.py", "ftp", root,
                    scratch + "/ftp.log"};
        }
        FPid = ::fork();
        if (FPid == 0) {
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            FILE* out = std::fopen((scratch + "/server.out").c_str(), "w");
            if (out) {
                ::dup2(fileno(out), 1);
                ::dup2(fileno(out), 2);
            }
            // servers.py ends when its standard input closes: give it one that stays open.
            int keep[2];
            if (kind == kFtp && ::pipe(keep) == 0) ::dup2(keep[0], 0);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        // servers.py picks its own port and prints it first.
        for (int i = 0; kind == kFtp && FPort == 0 && i < 250; ++i) {
            std::ifstream out(scratch + "/server.out");
            std::string line;
            if (std::getline(out, line) && !line.empty()) FPort = std::atoi(line.c_str());
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        port = FPort;
        for (int i = 0; i < 250 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!Accepts(port)) {
            Stop();
            throw std::runtime_error("the server did not start on port " + std::to_string(port));
        }
    }
    ~TServer() { Stop(); }
    // Ends the server at once, as a server that goes away does.
    void Stop() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    int Port() const { return FPort; }

private:
    int FPort;
    pid_t FPid = -1;
};

}  // namespace kvtest
