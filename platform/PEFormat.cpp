/*
 * Implements TImageReader. LoadHeaders checks the DOS, COFF and optional headers and stores the
 * machine, the characteristics, the PE32/PE32+ kind, SizeOfImage, up to 16 data directories and
 * the section table. The RVA helpers search the stored sections, so they need LoadHeaders to have
 * succeeded first. ReadAt is the only function that touches the stream, and the others call it
 * after their own bounds checks.
 */
#include "platform/PEFormat.h"

#include <cstring>

namespace kv::pe {

namespace {
constexpr uint16_t kMaxSections = 96;  // what the Windows loader accepts
// Directories past the sixteenth are ignored even when NumberOfRvaAndSizes claims more.
constexpr unsigned kMaxDirectories = 16;
}  // namespace

bool TImageReader::ReadAt(uint64_t offset, void* buf, uint64_t len) {
    // Offset is checked against the size before size - offset is taken, so offset + len cannot
    // overflow. A negative stream size fails every read.
    if (FSize < 0 || offset > static_cast<uint64_t>(FSize) || len > static_cast<uint64_t>(FSize) - offset)
        return false;
    // A seek that lands elsewhere, or a short read, gives false rather than partial data.
    if (FS.Seek(static_cast<int64_t>(offset), soBeginning) != static_cast<int64_t>(offset)) return false;
    return FS.Read(buf, static_cast<int64_t>(len)) == static_cast<int64_t>(len);
}

bool TImageReader::LoadHeaders() {
    uint8_t dos[64];
    if (!ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    // e_lfanew gives the file offset of the signature. The 24 bytes read there are the four-byte
    // signature and the 20-byte COFF header.
    uint64_t pe = U32(dos + 0x3C);
    uint8_t coff[24];
    if (!ReadAt(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
    FMachine = U16(coff + 4);
    uint16_t sections = U16(coff + 6);
    uint16_t optSize = U16(coff + 20);
    FCharacteristics = U16(coff + 22);
    // A header shorter than 96 bytes is refused before any optional-header field is read.
    if (sections == 0 || sections > kMaxSections || optSize < 96) return false;
    std::vector<uint8_t> opt(optSize);
    if (!ReadAt(pe + 24, opt.data(), optSize)) return false;
    size_t countAt, dirAt;
    switch (U16(opt.data())) {
        case 0x10B: countAt = 92, dirAt = 96, FIs64 = false; break;    // PE32
        case 0x20B: countAt = 108, dirAt = 112, FIs64 = true; break;  // PE32+
        default: return false;
    }
    // SizeOfImage sits at offset 56 in both layouts.
    FSizeOfImage = U32(opt.data() + 56);
    FDirs.clear();
    uint32_t count = U32(opt.data() + countAt);
    // Each directory is 8 bytes (RVA, then size). The loop stops at the stated count, at 16, or
    // where the next entry would pass the header's end. For PE32 with optSize 224 there is room
    // for (224 - 96) / 8 = 16.
    for (unsigned i = 0; i < count && i < kMaxDirectories && dirAt + (i + 1) * 8 <= optSize; ++i)
        FDirs.push_back({U32(opt.data() + dirAt + i * 8), U32(opt.data() + dirAt + i * 8 + 4)});
    // Section headers are 40 bytes each and follow the optional header directly. They are stored
    // as VirtualAddress, VirtualSize, SizeOfRawData and PointerToRawData.
    std::vector<uint8_t> table(sections * 40u);
    if (!ReadAt(pe + 24 + optSize, table.data(), table.size())) return false;
    FSections.clear();
    for (uint16_t i = 0; i < sections; ++i) {
        const uint8_t* h = table.data() + i * 40;
        FSections.push_back({U32(h + 12), U32(h + 8), U32(h + 16), U32(h + 20)});
    }
    return true;
}

// Takes the first section whose file data holds the whole span. The bound is SizeOfRawData, so
// bytes that exist only in memory do not map. With va 0x1000 and rawSize 0x400, RVA 0x13F0 maps
// for len 0x10 but not for len 0x11.
bool TImageReader::MapRva(uint64_t rva, uint64_t len, uint64_t& offset) const {
    for (const TSection& s : FSections) {
        if (rva < s.va) continue;
        uint64_t delta = rva - s.va;
        if (delta > s.rawSize || len > s.rawSize - delta) continue;
        offset = static_cast<uint64_t>(s.rawPtr) + delta;
        // Checked here too, so callers may size a buffer by Len before reading.
        return FSize >= 0 && offset <= static_cast<uint64_t>(FSize) && len <= static_cast<uint64_t>(FSize) - offset;
    }
    return false;
}

bool TImageReader::ReadRva(uint64_t rva, void* buf, uint64_t len) {
    uint64_t offset;
    return MapRva(rva, len, offset) && ReadAt(offset, buf, len);
}

// Reads at most MaxLen + 1 bytes so that a text of exactly MaxLen characters still reaches its
// zero, or fewer when the section's file data ends first. Only the first section holding the RVA
// is tried.
bool TImageReader::ReadTextRva(uint64_t rva, size_t maxLen, std::string& out) {
    for (const TSection& s : FSections) {
        if (rva < s.va || rva - s.va >= s.rawSize) continue;
        uint64_t delta = rva - s.va;
        uint64_t len = s.rawSize - delta;
        if (len > maxLen + 1) len = maxLen + 1;
        std::string buf(static_cast<size_t>(len), '\0');
        if (!ReadAt(static_cast<uint64_t>(s.rawPtr) + delta, buf.data(), len)) return false;
        size_t zero = buf.find('\0');
        if (zero == std::string::npos) return false;
        out = buf.substr(0, zero);
        return true;
    }
    return false;
}

}  // namespace kv::pe
