// Archive benchmark: builds and extracts two generated payloads with kelvane and
// with zip/unzip/tar on the same files, and prints the ratios.
//   kelvane_bench KELVANE [WORKDIR] [--only mixed|small] [--rounds N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/Payloads.h"
#include "bench/Spawner.h"

namespace fs = std::filesystem;
using namespace kvbench;

namespace {

struct TTool {
    std::string label;
    std::function<std::vector<std::string>(const fs::path& out)> argv;
    fs::path cwd;
    TResult best{1e9, 0};
    std::vector<double> seconds{};  // of each round
};

// The median over the rounds of A's time ÷ B's time in the same round. The two ran
// close together, so a file system that slows down or recovers during the benchmark
// (ext4 after thousands of files were removed) weighs on both alike; the best times
// alone would favour whichever tool ran last.
double PairedRatio(const TTool& a, const TTool& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.seconds.size() && i < b.seconds.size(); ++i) r.push_back(a.seconds[i] / b.seconds[i]);
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    return n == 0 ? 0 : n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
}

// Runs the tools in turn, Rounds times over, each time into a fresh output
// (made by Prepare, untimed), so that a busy moment of the machine or of the
// file system hits them alike; keeps each tool's times and largest memory.
// Each round starts one tool later: the disk is still writing back what the tool
// before wrote, and that should not always fall on the same one.
void Rounds(int rounds, std::vector<TTool>& tools, const std::function<fs::path(const TTool&, int)>& prepare) {
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < tools.size(); ++k) {
            TTool& t = tools[(k + static_cast<size_t>(r)) % tools.size()];
            fs::path out = prepare(t, r);
            TResult res = Run(t.argv(out), t.cwd);
            t.best.seconds = std::min(t.best.seconds, res.seconds);
            t.seconds.push_back(res.seconds);
            t.best.maxRssKiB = std::max(t.best.maxRssKiB, res.maxRssKiB);
        }
}

void Tree(const fs::path& dir, uint64_t& files, uint64_t& bytes) {
    files = bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) ++files, bytes += e.file_size();
}

void Bench(const std::string& kelvane, const TPayload& p, const fs::path& work, int rounds) {
    const std::string base = p.root.filename().string();
    fs::path list = work / (base + ".lst");
    {
        // Folder by folder, as zip -r and tar (which walk the tree) store them, and as
        // an author's list made by a tree walk names them.
        std::vector<std::string> files = p.files;
        std::sort(files.begin(), files.end());
        std::ofstream l(list);
        for (const auto& f : files) l << f << "\n";
    }
    fs::path kvl = work / (base + ".1"), zip = work / (base + ".zip"), tgz = work / (base + ".tgz");

    // Building: each archive is removed first, as an existing one would be
    // truncated, which some file systems answer by writing it through.
    std::vector<TTool> build = {
        {"zip -9", [&](const fs::path&) { return std::vector<std::string>{"zip", "-9", "-q", "-r", zip.string(), "."}; },
         p.root},
        {"kelvane", [&](const fs::path&) {
             return std::vector<std::string>{kelvane, "archive", "add", kvl.string(), "--list", list.string()};
         }, {}},
    };
    Rounds(rounds, build, [&](const TTool& t, int) {
        fs::remove(t.label == "zip -9" ? zip : kvl);
        return fs::path();
    });
    Run({"tar", "-czf", tgz.string(), "-C", p.root.string(), "."});

    std::vector<TTool> extract = {
        {"tar -xzf", [&](const fs::path& out) {
             return std::vector<std::string>{"tar", "-xzf", tgz.string(), "-C", out.string()};
         }, {}},
        {"unzip", [&](const fs::path& out) {
             return std::vector<std::string>{"unzip", "-q", zip.string(), "-d", out.string()};
         }, {}},
        {"kelvane", [&](const fs::path& out) {
             return std::vector<std::string>{kelvane, "archive", "extract", kvl.string(), out.string(), "--paths"};
         }, {}},
    };
    fs::path outs = work / ("out-" + base);
    Rounds(rounds, extract, [&](const TTool& t, int r) {
        fs::path out = outs / (t.label.substr(0, 3) + std::to_string(r));
        fs::create_directories(out);
        return out;
    });
    uint64_t files, bytes;
    Tree(outs / "kel0", files, bytes);
    if (files != p.files.size() || bytes != p.bytes) {
        std::fprintf(stderr, "bench: extraction produced %llu files, %llu bytes\n",
                     static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
        std::exit(1);
    }

    const TResult& kvX = extract[2].best;
    double kvSize = static_cast<double>(fs::file_size(kvl)), zipSize = static_cast<double>(fs::file_size(zip));
    std::printf("\n%s (%zu files, %.1f MB)\n", p.name.c_str(), p.files.size(), p.bytes / 1e6);
    // Best times, the ratio of the best times, and the median ratio within rounds.
    auto line = [](const char* what, const TTool& kv, const TTool& other, const char* target) {
        std::printf("  %-9s kelvane %6.2f s   %-8s %6.2f s   best %.2f  paired %.2f%s\n", what, kv.best.seconds,
                    other.label.c_str(), other.best.seconds, kv.best.seconds / other.best.seconds,
                    PairedRatio(kv, other), target);
    };
    line("build", build[1], build[0], "  (target <= 1.00)");
    line("extract", extract[2], extract[0], "  (target <= 1.00)");
    line("extract", extract[2], extract[1], "");
    std::printf("  size      kelvane %6.1f MB  zip -9   %6.1f MB  ratio %.3f (target <= 1.02)\n", kvSize / 1e6,
                zipSize / 1e6, kvSize / zipSize);
    std::printf("  extraction peak memory %.1f MiB (target < 16 MiB)\n", kvX.maxRssKiB / 1024.0);
    std::fflush(stdout);
    // What was made stays until the end: ext4 makes new files slowly for half a minute
    // after thousands were removed, which would fall on the next payload's tools.
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string only;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else positional.push_back(a);
    }
    if (positional.empty() || positional.size() > 2 || (!only.empty() && only != "mixed" && only != "small")) {
        std::fprintf(stderr, "usage: kelvane_bench KELVANE [WORKDIR] [--only mixed|small] [--rounds N]\n");
        return 2;
    }
    TSpawner spawner;
    gSpawner = &spawner;
    std::string kelvane = fs::absolute(positional[0]).string();
    std::string tmpl =
        (positional.size() > 1 ? fs::path(positional[1]) : fs::temp_directory_path()).string() + "/kvbench-XXXXXX";
    fs::path work = mkdtemp(tmpl.data());
    // kelvane works on a machine of its own; the payloads are host paths (drive Z:).
    setenv("KELVANE_MACHINE", (work / "machine").c_str(), 1);
    std::printf("kelvane archive benchmark (%d interleaved rounds)\n", runs);
    std::fflush(stdout);
    if (only != "small") Bench(kelvane, Mixed(work), work, runs);
    if (only != "mixed") Bench(kelvane, Small(work), work, runs);
    fs::remove_all(work);
    return 0;
}
