// The trailer of a self-extracting executable: its last 56 bytes say where setup.1 and
// files.1 lie inside it. The executable is the loading program, then setup.1, then
// files.1, then the trailer, with no gaps.
//   0  16  a length byte 14, "SELFEXTRACTING", a zero byte
//   16  4  first byte of setup.1 (the loading program's size), signed 32-bit
//   20  4  last byte of setup.1, inclusive
//   24  4  first byte of files.1, 0 without files.1
//   28  4  last byte of files.1, inclusive, 0 without files.1
//   32 24  zero
// Header only: the loading program reads it without the install library.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kv {

constexpr size_t kTrailerSize = 56;
constexpr const char* kTrailerSignature = "SELFEXTRACTING";
// Offsets are signed 32-bit: no byte of a set may lie beyond this one.
constexpr int64_t kMaxTrailerOffset = std::numeric_limits<int32_t>::max();

struct TSelfExtractInfo {
    int32_t Setup1Start = 0;
    int32_t Setup1End = 0;
    int32_t Files1Start = 0;
    int32_t Files1End = 0;
};

inline void PutLE32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

inline int32_t GetLE32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | p[i];
    return static_cast<int32_t>(u);
}

inline std::array<uint8_t, kTrailerSize> EncodeTrailer(const TSelfExtractInfo& info) {
    std::array<uint8_t, kTrailerSize> t{};
    t[0] = 14;
    std::memcpy(&t[1], kTrailerSignature, 14);
    PutLE32(&t[16], info.Setup1Start);
    PutLE32(&t[20], info.Setup1End);
    PutLE32(&t[24], info.Files1Start);
    PutLE32(&t[28], info.Files1End);
    return t;
}

inline TSelfExtractInfo DecodeTrailer(const uint8_t* t) {
    return {GetLE32(t + 16), GetLE32(t + 20), GetLE32(t + 24), GetLE32(t + 28)};
}

inline bool HasTrailerSignature(const uint8_t* t) {
    return t[0] == 14 && std::memcmp(t + 1, kTrailerSignature, 14) == 0 && t[15] == 0;
}

}  // namespace kv
