// Install benchmark: the setup program on a fresh machine installs a generated payload
// (every file through the pipeline: archive lookup, overwrite decision, extraction,
// uninstall record) and tar -xzf unpacks the same files, in the same rounds; prints the
// ratio and the setup program's peak memory. A third run in each round does only the file
// work, on one thread, at the setup program's own depth: the least a one-threaded install
// can take, and what the setup program spends beyond it per file.
//   kelvane_install_bench BINDIR [WORKDIR] [--only mixed|small] [--rounds N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Payloads.h"
#include "bench/Spawner.h"

namespace fs = std::filesystem;
using namespace kvbench;

namespace {

std::string Quoted(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("''") : std::string(1, c);
    return r + "'";
}

// One install file per payload file, below the product folder in the payload's own
// folders; source folders are relative to the payload, as the compress pass expects.
std::string Definition(const TPayload& p) {
    std::string d =
        "object Form1: TForm1\n"
        "  object Install1: TInstall\n"
        "    DestDir = '\\Bench'\n"
        "    DestDirType = psProgramFiles\n"
        "    Information.ProductName = 'Bench'\n"
        "  end\n";
    int id = 0;
    for (const auto& full : p.files) {
        fs::path rel = fs::path(full).lexically_relative(p.root);
        std::string dir = rel.parent_path().string();
        std::replace(dir.begin(), dir.end(), '/', '\\');
        const std::string name = rel.filename().string();
        ++id;
        d += "  object F" + std::to_string(id) + ": TInstallFile\n"
             "    ArchiveFileType = psContainerArchiveFile\n"
             "    Container = Install1\n"
             "    DestDir = " + Quoted("\\" + dir) + "\n"
             "    DestDirType = psContainerDestDir\n"
             "    DestName = " + Quoted(name) + "\n"
             "    FileName = " + Quoted(name) + "\n"
             "    IncludeFromDir = " + Quoted(dir) + "\n"
             "    Order = " + std::to_string(id) + "\n"
             "    UniqueID = " + std::to_string(id) + "\n"
             "  end\n";
    }
    return d + "end\n";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Tree(const fs::path& dir, uint64_t& files, uint64_t& bytes) {
    files = bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) ++files, bytes += e.file_size();
}

// The file work of an install and nothing else, on one thread: each payload file made new
// below Dest (its folder first, once), written whole, dated and closed. Only that work is
// timed; reading the payload is not. No single-threaded install can take less.
double FileWorkAlone(const TPayload& p, const fs::path& dest) {
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    std::set<fs::path> made;
    for (const auto& full : p.files) {
        std::ostringstream data;
        data << std::ifstream(full, std::ios::binary).rdbuf();
        const std::string bytes = data.str();
        const fs::path target = dest / fs::path(full).lexically_relative(p.root);
        const Clock::time_point start = Clock::now();
        if (made.insert(target.parent_path()).second) fs::create_directories(target.parent_path());
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::futimens(fd, times) != 0 || ::close(fd) != 0) {
            std::fprintf(stderr, "bench: cannot write %s\n", target.c_str());
            std::exit(1);
        }
        spent += Clock::now() - start;
    }
    return std::chrono::duration<double>(spent).count();
}

void Bench(const fs::path& bin, const TPayload& p, const fs::path& work, int rounds) {
    const std::string base = p.root.filename().string();
    const fs::path def = work / (base + ".def"), setup = work / (base + "-setup");
    const fs::path templ = work / (base + "-machine");
    std::ofstream(def) << Definition(p);
    const std::string kelvane = (bin / "kelvane").string();
    const std::string env = "KELVANE_MACHINE=" + templ.string();
    // Untimed: the program, a machine and the archive built by the definition's compress pass.
    Run({kelvane, "bind", def.string(), "-o", setup.string()});
    Run({"env", env, kelvane, "machine", "init"});
    Run({"env", env, kelvane, "def", "compress", def.string(), "--source", p.root.string(), "--out",
         (templ / "drive_c/SOURCE").string()});
    const fs::path tgz = work / (base + ".tgz");
    Run({"tar", "-czf", tgz.string(), "-C", p.root.string(), "."});

    std::vector<double> kvTimes, tarTimes, ratios, aloneTimes, aloneRatios;
    long peakKiB = 0;
    for (int r = 0; r < rounds; ++r) {
        const fs::path machine = work / (base + "-run" + std::to_string(r));
        fs::copy(templ, machine, fs::copy_options::recursive);
        const fs::path out = work / (base + "-tar" + std::to_string(r));
        fs::create_directories(out);
        auto kv = [&] {
            return Run({"env", "KELVANE_MACHINE=" + machine.string(), setup.string(), "-sC:\\SOURCE"});
        };
        auto tar = [&] { return Run({"tar", "-xzf", tgz.string(), "-C", out.string()}); };
        // Each round starts with the other one: the disk still writes back what the
        // first wrote.
        TResult a, b;
        if (r % 2) b = tar(), a = kv();
        else a = kv(), b = tar();
        kvTimes.push_back(a.seconds);
        tarTimes.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
        peakKiB = std::max(peakKiB, a.maxRssKiB);
        // At the depth the setup program writes to: host paths that long cost the kernel too.
        aloneTimes.push_back(FileWorkAlone(p, machine / "drive_c/Program Files/Alone"));
        aloneRatios.push_back(aloneTimes.back() / b.seconds);
        uint64_t files, bytes;
        Tree(machine / "drive_c/Program Files/Bench", files, bytes);
        if (files != p.files.size() || bytes != p.bytes) {
            std::fprintf(stderr, "bench: the install produced %llu files, %llu bytes\n",
                         static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
            std::exit(1);
        }
    }
    std::printf("\n%s (%zu files, %.1f MB)\n", p.name.c_str(), p.files.size(), p.bytes / 1e6);
    std::printf("  install   setup %7.2f s   tar -xzf %6.2f s   ratio %.2f (median of rounds; target <= 1.50)\n",
                Median(kvTimes), Median(tarTimes), Median(ratios));
    const double bookkeeping = (Median(kvTimes) - Median(aloneTimes)) / static_cast<double>(p.files.size());
    std::printf("  file work alone %5.2f s   ratio %.2f (one thread's least)   setup beyond it %.1f us per file\n",
                Median(aloneTimes), Median(aloneRatios), bookkeeping * 1e6);
    std::printf("  setup program peak memory %.1f MiB (target <= 64 MiB)\n", peakKiB / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string only;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else positional.push_back(a);
    }
    if (positional.empty() || positional.size() > 2 || (!only.empty() && only != "mixed" && only != "small")) {
        std::fprintf(stderr, "usage: kelvane_install_bench BINDIR [WORKDIR] [--only mixed|small] [--rounds N]\n");
        return 2;
    }
    TSpawner spawner;
    gSpawner = &spawner;
    const fs::path bin = fs::absolute(positional[0]);
    std::string tmpl =
        (positional.size() > 1 ? fs::path(positional[1]) : fs::temp_directory_path()).string() + "/kvinstall-XXXXXX";
    fs::path work = mkdtemp(tmpl.data());
    std::printf("kelvane install benchmark (%d rounds)\n", rounds);
    std::fflush(stdout);
    if (only != "mixed") Bench(bin, Small(work), work, rounds);
    if (only != "small") Bench(bin, Mixed(work), work, rounds);
    fs::remove_all(work);
    return 0;
}
