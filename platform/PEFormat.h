// The headers of 32- and 64-bit PE images and the mapping of relative virtual
// addresses (RVAs) to the file's bytes, shared by the version and export readers.
// Internal to platform/. Every read is checked against the file's size and the
// sections' file data, so a damaged image gives a clean "no" and never a read
// outside what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Streams.h"

namespace kv::pe {

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

enum : uint16_t { IMAGE_FILE_MACHINE_I386 = 0x014C, IMAGE_FILE_MACHINE_AMD64 = 0x8664 };
enum : uint16_t { IMAGE_FILE_DLL = 0x2000 };
enum : unsigned { IMAGE_DIRECTORY_ENTRY_EXPORT = 0, IMAGE_DIRECTORY_ENTRY_RESOURCE = 2 };

struct TSection {
    uint32_t va, virtualSize, rawSize, rawPtr;
};

struct TDirectory {
    uint32_t rva = 0, size = 0;
};

class TImageReader {
public:
    explicit TImageReader(TStream& s) : FS(s), FSize(s.Size()) {}

    // Len bytes at a file offset; false when they are not all in the file.
    bool ReadAt(uint64_t offset, void* buf, uint64_t len);

    // Reads the DOS, COFF and optional headers and the section table; false for a
    // file that is not a PE image or whose headers are damaged.
    bool LoadHeaders();

    uint16_t Machine() const { return FMachine; }
    uint16_t Characteristics() const { return FCharacteristics; }
    bool Is64() const { return FIs64; }
    uint32_t SizeOfImage() const { return FSizeOfImage; }
    // A data directory; zero when the image has fewer directories.
    TDirectory Directory(unsigned index) const { return index < FDirs.size() ? FDirs[index] : TDirectory(); }

    // The file offset of Len bytes at an RVA; they must lie in one section's file data.
    bool MapRva(uint64_t rva, uint64_t len, uint64_t& offset) const;
    bool ReadRva(uint64_t rva, void* buf, uint64_t len);
    // The zero-terminated text at an RVA; false when no zero follows within MaxLen
    // bytes of the same section.
    bool ReadTextRva(uint64_t rva, size_t maxLen, std::string& out);

private:
    TStream& FS;
    int64_t FSize;
    uint16_t FMachine = 0, FCharacteristics = 0;
    bool FIs64 = false;
    uint32_t FSizeOfImage = 0;
    std::vector<TDirectory> FDirs;
    std::vector<TSection> FSections;
};

}  // namespace kv::pe
