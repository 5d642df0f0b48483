// Registry benchmark: exports a key of 2,000 and of 20,000 values (the size of a busy
// SharedDLLs key) on a fresh temporary machine and prints the time per value at each
// size; the two should be close, as enumerating a key costs the same per value however
// long it is.
//   kelvane_registry_bench [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/Machine.h"
#include "platform/Registry.h"

namespace {

const char* const kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Fills the key with Count values as a setup program leaves them: a DLL path, its count.
void Fill(int count) {
    std::string text = "REGEDIT4\r\n\r\n[-" + std::string(kKey) + "]\r\n[" + kKey + "]\r\n";
    char line[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "\"C:\\\\WINNT\\\\system32\\\\LIB%05d.DLL\"=dword:%08x\r\n", i, 1 + i % 7);
        text += line;
    }
    kv::RegImport(text);
}

double SecondsToExport(int count, std::string& out) {
    auto start = std::chrono::steady_clock::now();
    out = kv::RegExport(kKey);
    auto end = std::chrono::steady_clock::now();
    size_t lines = std::count(out.begin(), out.end(), '\n');
    if (lines < static_cast<size_t>(count)) {
        std::fprintf(stderr, "export holds %zu lines for %d values\n", lines, count);
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    char tmpl[] = "/tmp/kvregbench.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    int status = 0;
    try {
        kv::UseMachine(root + "/machine");
        std::printf("registry export of one key, best of %d rounds\n", rounds);
        double perValue[2] = {};
        const int sizes[2] = {2000, 20000};
        for (int s = 0; s < 2; ++s) {
            Fill(sizes[s]);
            double best = 1e9;
            std::string out;
            for (int r = 0; r < rounds; ++r) best = std::min(best, SecondsToExport(sizes[s], out));
            perValue[s] = best / sizes[s];
            std::printf("  %6d values: %8.1f ms  %6.2f us per value\n", sizes[s], best * 1e3, perValue[s] * 1e6);
        }
        std::printf("  per-value time, 20000 against 2000: %.2f\n", perValue[1] / perValue[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "registry bench: %s\n", e.what());
        status = 1;
    }
    kv::UseMachine("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}
