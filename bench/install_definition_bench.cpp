// Install definition benchmark: generates definitions with the real install classes
// (a TInstall driver, file groups, and 2,000 / 20,000 TInstallFile components, each
// naming its container, folder, archive and identifier) and prints the time per file
// for reading them as the setup program does, checking them as `kelvane def check`
// does (a design-mode read), writing them back and freeing the tree. The per-file
// times of the two sizes should be close; a cost that grows with the square shows as
// a ratio well above 1. Runs against a throw-away machine in a temporary folder.
//
// usage: kelvane_install_definition_bench [--rounds N] [--sizes A,B,...] [--reverse]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Processes.h"
#include "runtime/Streaming.h"

using namespace kv;

namespace {

// A driver, a file group per 500 files, and the files: half in the driver, half spread
// over the groups. Reverse writes each container's files from the highest Order down,
// so that every file read goes to the front of its container's list.
std::string MakeDefinition(int files, bool reverse) {
    std::string t = "object Form1: TForm\n  object Install1: TInstall\n    DestDir = '\\Bench Product'\n"
                    "    Information.ProductName = 'Bench Product'\n  end\n";
    const int groups = std::max(1, files / 500);
    for (int g = 0; g < groups; ++g) {
        std::string n = std::to_string(g);
        t += "  object Group" + n + ": TInstallFileGroup\n    ArchiveFile = 'group" + n +
             ".1'\n    Container = Install1\n    DestDirType = psMainInstall\n    DestDir = 'part" + n +
             "'\n    Order = " + n + "\n  end\n";
    }
    for (int k = 0; k < files; ++k) {
        const int i = reverse ? files - 1 - k : k;
        std::string n = std::to_string(i);
        std::string container = i % 2 ? "Group" + std::to_string(i % groups) : "Install1";
        int order = i % 2 ? i / 2 / groups : i / 2;
        t += "  object File" + n + ": TInstallFile\n    ArchiveFileType = psContainerArchiveFile\n    Container = " +
             container + "\n    DestDir = 'sub" + std::to_string(i % 37) + "'\n    DestDirType = " +
             (i % 3 ? "psContainerDestDir" : "psMainInstall") + "\n    Order = " + std::to_string(order) +
             "\n    FileName = 'file" + n + ".dat'\n    UniqueID = " + std::to_string(i + 1) + "\n  end\n";
    }
    return t + "end\n";
}

double Seconds(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TRow {
    const char* Name;
    std::vector<double> PerFile;  // microseconds, one per size
};

void Measure(int files, int rounds, bool reverse, std::vector<TRow>& rows, size_t column) {
    const std::string text = MakeDefinition(files, reverse);
    auto best = [&](size_t row, double seconds) {
        double us = seconds * 1e6 / files;
        auto& v = rows[row].PerFile;
        if (v.size() <= column) v.push_back(us);
        else v[column] = std::min(v[column], us);
    };
    for (int r = 0; r < rounds; ++r) {
        TReadOptions run;
        run.FileName = "bench.def";
        std::unique_ptr<TComponent> root;
        best(0, Seconds([&] { root.reset(ReadComponentText(text, run)); }));
        best(1, Seconds([&] { root.reset(); }));
        TReadOptions check = run;
        check.Designing = true;
        best(2, Seconds([&] { root.reset(ReadComponentText(text, check)); }));
        if (root->ComponentCount() < files) {
            std::fprintf(stderr, "install_definition_bench: %d components read, %d files written\n",
                         root->ComponentCount(), files);
            std::exit(1);
        }
        best(3, Seconds([&] { (void)WriteComponentText(root.get()); }));
        best(4, Seconds([&] { root.reset(); }));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool reverse = false;
    std::vector<int> sizes = {2000, 20000};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--reverse") {
            reverse = true;
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (std::string s = argv[++i]; !s.empty();) {
                size_t comma = s.find(',');
                sizes.push_back(std::max(1, std::atoi(s.substr(0, comma).c_str())));
                s = comma == std::string::npos ? "" : s.substr(comma + 1);
            }
        } else {
            std::fprintf(stderr, "usage: kelvane_install_definition_bench [--rounds N] [--sizes A,B,...] [--reverse]\n");
            return 2;
        }
    }
    // A machine of its own, so that the driver's look at the registry touches nothing real.
    const auto machine = std::filesystem::temp_directory_path() / ("kelvane-bench-" + std::to_string(::getpid()));
    setenv("KELVANE_MACHINE", machine.c_str(), 1);
    // The driver reads the program's switches when it loads: it sees none.
    SetCommandLine(std::vector<std::string>{});
    std::vector<TRow> rows = {{"read (run)", {}}, {"free (run)", {}}, {"check (design)", {}},
                              {"write text", {}}, {"free (design)", {}}};
    int status = 0;
    try {
        for (size_t c = 0; c < sizes.size(); ++c) Measure(sizes[c], rounds, reverse, rows, c);
    } catch (const Exception& e) {
        std::fprintf(stderr, "install_definition_bench: %s\n", e.Message().c_str());
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(machine, ec);
    if (status) return status;

    std::printf("install definition (%s order), microseconds per file component (best of %d)\n",
                reverse ? "reverse" : "forward", rounds);
    std::printf("%-16s", "step");
    for (int n : sizes) std::printf(" %10d", n);
    if (sizes.size() > 1) std::printf(" %10s", "ratio");
    std::printf("\n");
    for (const TRow& r : rows) {
        std::printf("%-16s", r.Name);
        for (double us : r.PerFile) std::printf(" %10.2f", us);
        if (sizes.size() > 1) std::printf(" %10.2f", r.PerFile.back() / r.PerFile.front());
        std::printf("\n");
    }
    return 0;
}
