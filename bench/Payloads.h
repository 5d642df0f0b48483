// Generated payloads the benchmarks share: text, program-like binaries and
// incompressible data, in nested folders.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvbench {

namespace fs = std::filesystem;

struct TRng {
    uint64_t s;
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

inline const char* const kWords[] = {"install", "setup", "archive", "the", "of", "file", "version", "disk", "folder",
                              "registry", "shortcut", "program", "and", "to", "a", "windows", "system", "user",
                              "component", "group", "language", "dialog", "error", "copy", "progress"};

inline std::string Text(TRng& r, size_t n) {
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        s += kWords[r.Next() % 25];
        s += r.Next() % 12 == 0 ? "\r\n" : " ";
    }
    s.resize(n);
    return s;
}

// Program-like bytes: opcodes from a small alphabet, zero runs, repeated blocks.
inline std::string Binary(TRng& r, size_t n) {
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n) {
        switch (r.Next() % 4) {
            case 0: s.append(8 + r.Next() % 56, '\0'); break;
            case 1:
                if (s.size() > 256) {
                    size_t from = r.Next() % (s.size() - 128);
                    s.append(s, from, 16 + r.Next() % 100);
                    break;
                }
                [[fallthrough]];
            default:
                for (int i = 0; i < 32; ++i) s += static_cast<char>("\x8B\x55\x89\xE5\x83\xEC\xC3\x50\xFF\x15"[r.Next() % 10] ^ (r.Next() % 7 == 0 ? r.Next() : 0));
        }
    }
    s.resize(n);
    return s;
}

inline std::string Random(TRng& r, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = r.Next();
        for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

struct TPayload {
    std::string name;
    fs::path root;
    std::vector<std::string> files;
    uint64_t bytes = 0;
};

inline void Write(TPayload& p, const fs::path& rel, const std::string& data) {
    fs::path full = p.root / rel;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    p.files.push_back(full.string());
    p.bytes += data.size();
}

// About 1,500 files, 120 MB: text, program-like binaries and incompressible data
// in nested folders, sizes spread from a few hundred bytes to several MB.
inline TPayload Mixed(const fs::path& root) {
    TPayload p{"mixed 1500 files / 120 MB", root / "mixed", {}, 0};
    TRng r{0x9E3779B97F4A7C15ull};
    std::vector<size_t> sizes;
    double total = 0;
    for (int i = 0; i < 1500; ++i) {
        double s = std::exp(std::log(300.0) + r.Unit() * (std::log(3e6) - std::log(300.0)));
        sizes.push_back(static_cast<size_t>(s));
        total += s;
    }
    double scale = 120e6 / total;
    for (int i = 0; i < 1500; ++i) {
        size_t n = static_cast<size_t>(sizes[i] * scale);
        unsigned kind = static_cast<unsigned>(r.Next() % 20);
        std::string dir = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 23) + (i % 3 ? "/deep" + std::to_string(i % 5) : "");
        std::string file = "f" + std::to_string(i);
        if (kind < 9) Write(p, dir + "/" + file + ".txt", Text(r, n));
        else if (kind < 16) Write(p, dir + "/" + file + ".dll", Binary(r, n));
        else Write(p, dir + "/" + file + ".cab", Random(r, n));
    }
    return p;
}

// 20,000 files of 200 bytes to 4 KB in 200 folders.
inline TPayload Small(const fs::path& root) {
    TPayload p{"small 20000 files / 200 B-4 KB", root / "small", {}, 0};
    TRng r{0xD1B54A32D192ED03ull};
    for (int i = 0; i < 20000; ++i) {
        size_t n = 200 + r.Next() % 3897;
        std::string dir = "g" + std::to_string(i % 20) + "/h" + std::to_string(i % 200);
        std::string file = "f" + std::to_string(i);
        if (i % 3) Write(p, dir + "/" + file + ".txt", Text(r, n));
        else Write(p, dir + "/" + file + ".bin", Binary(r, n));
    }
    return p;
}

}  // namespace kvbench
