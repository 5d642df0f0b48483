// A virtual X display (Xvfb) on a free display number for the life of a test, and
// what tests of real windows need around it: programs started in the background,
// synthetic input with xdotool, and the pictures the windows were saved as.
#pragma once

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

inline bool HostProgramExists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a program with extra environment, its output going to OutFile; returns its pid.
inline pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& outFile) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!outFile.empty()) {
        if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(outFile.c_str(), "a", stderr)) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Waits for Pid up to Seconds; kills it when it does not end. The exit status, or -1.
inline int WaitProgram(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class TVirtualDisplay {
public:
    // Starts Xvfb on a display number of its own, kept up between clients (a server that
    // starts afresh when its last client leaves refuses the next one meanwhile).
    // Numbers are taken from this process's id, so tests running side by side ask for
    // different ones; a number in use makes
    // Xvfb end, and the next one is tried. (Letting Xvfb choose raced: two servers
    // started together could report the same number, and the loser's client reached
    // the winner's display until the winner went away.)
    TVirtualDisplay() {
        const int base = 100 + static_cast<int>(getpid() % 400) * 2;
        for (int n = base; n < base + 10 && Name.empty(); ++n) {
            const std::string name = ":" + std::to_string(n);
            Pid = fork();
            if (Pid == 0) {
                if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            // Ready once it takes a client; a server that could not have the number ends.
            for (int i = 0; i < 100 && Name.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                int st = 0;
                if (waitpid(Pid, &st, WNOHANG) == Pid) break;
                if (std::system(("DISPLAY=" + name + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) == 0)
                    Name = name;
            }
            if (Name.empty()) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
                Pid = -1;
            }
        }
    }
    ~TVirtualDisplay() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
    bool Ready() const { return !Name.empty(); }
    // Runs an xdotool command line on this display; its status.
    int Xdotool(const std::string& args) const {
        return std::system(("DISPLAY=" + Name + " xdotool " + args + " >/dev/null 2>&1").c_str());
    }

    std::string Name;
    pid_t Pid = -1;
};

// A PNG file's size and how many different colours it holds.
struct TPicture {
    int Width = 0, Height = 0;
    size_t Colours = 0;
    std::vector<unsigned char> Rgb;
    unsigned Pixel(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 3;
        return (Rgb[i] << 16) | (Rgb[i + 1] << 8) | Rgb[i + 2];
    }
};

inline bool ReadPicture(const std::string& path, TPicture& pic) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    pic.Rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.Rgb.data(), 0, nullptr)) return false;
    pic.Width = static_cast<int>(image.width);
    pic.Height = static_cast<int>(image.height);
    std::set<unsigned> colours;
    for (int y = 0; y < pic.Height; ++y)
        for (int x = 0; x < pic.Width; ++x) colours.insert(pic.Pixel(x, y));
    pic.Colours = colours.size();
    return true;
}

}  // namespace kvtest
