/*
 * Reads a PE image's export directory into a TPEImageExports. ReadPEExports loads the headers
 * through pe::TImageReader and passes the reader to ReadDirectory. ReadDirectory reads the 40-byte
 * directory header and turns the address table into slots with ReadSlots. It then adds one entry
 * per usable name and one per valid slot that no name reached, and sorts the result by ordinal.
 * Damage inside the directory only drops entries. A header failure or a stream exception makes the
 * whole read false and leaves Out empty.
 */
#include "platform/PEExports.h"

#include <algorithm>

#include "platform/PEFormat.h"

namespace kv {

namespace {

using pe::U16;
using pe::U32;

// Longer names and forwarders are taken as damage rather than read on and on.
constexpr size_t kMaxName = 1024;

// One address-table slot. Named is set when a name-table entry reaches it, which keeps the
// ordinal-only pass in ReadDirectory from adding it a second time. Forwarder stays empty for code
// exports.
struct TSlot {
    bool Valid = false;
    bool Named = false;
    uint32_t Rva = 0;
    std::string Forwarder;
};

// The address table: code RVAs, or forwarder texts when the RVA points into the
// export directory itself. Slots that are empty or point outside the image stay invalid.
bool ReadSlots(pe::TImageReader& r, pe::TDirectory dir, uint32_t tableRva, uint32_t count,
               std::vector<TSlot>& slots) {
    std::vector<uint8_t> table;
    uint64_t offset;
    // Count comes straight from the header, so the size is computed in 64 bits. MapRva must accept
    // the whole span before the table is resized by it, so the buffer is never larger than the
    // section bytes that hold it.
    if (!r.MapRva(tableRva, static_cast<uint64_t>(count) * 4, offset)) return false;
    table.resize(static_cast<size_t>(count) * 4);
    if (!r.ReadAt(offset, table.data(), table.size())) return false;
    slots.assign(count, TSlot());
    for (uint32_t i = 0; i < count; ++i) {
        TSlot& s = slots[i];
        s.Rva = U32(table.data() + i * 4);
        // A zero RVA marks an unused slot, and an RVA at or past SizeOfImage cannot be in the
        // image. Both leave Valid false, so neither pass in ReadDirectory reports them.
        if (s.Rva == 0 || s.Rva >= r.SizeOfImage()) continue;
        // Written as a subtraction so rva + size cannot overflow. With directory RVA 0x3000 and
        // size 0x200, a slot of 0x3150 gives 0x150 < 0x200 and is read as forwarder text.
        // Unreadable or empty text leaves the slot invalid.
        if (s.Rva >= dir.rva && s.Rva - dir.rva < dir.size) {
            if (!r.ReadTextRva(s.Rva, kMaxName, s.Forwarder) || s.Forwarder.empty()) continue;
        }
        s.Valid = true;
    }
    return true;
}

void ReadDirectory(pe::TImageReader& r, TPEImageExports& out) {
    pe::TDirectory dir = r.Directory(pe::IMAGE_DIRECTORY_ENTRY_EXPORT);
    uint8_t h[40];
    if (dir.rva == 0 || dir.size == 0 || !r.ReadRva(dir.rva, h, sizeof h)) return;
    // Export directory fields: Base at 16, NumberOfFunctions at 20, NumberOfNames at 24. The DLL
    // name's RVA is at 12, and the address, name and index tables are at 28, 32 and 36.
    const uint32_t base = U32(h + 16), functions = U32(h + 20), names = U32(h + 24);
    // A missing or unterminated DLL name only clears DllName; the exports are still read.
    if (!r.ReadTextRva(U32(h + 12), kMaxName, out.DllName)) out.DllName.clear();
    std::vector<TSlot> slots;
    // Without an address table there is nothing for names to point at, so Exports stays empty.
    if (functions == 0 || !ReadSlots(r, dir, U32(h + 28), functions, slots)) return;

    // The name table and its parallel table of address-table indexes; without both
    // the exports are reachable by ordinal only.
    std::vector<uint8_t> nameRvas(static_cast<size_t>(0)), indexes;
    uint64_t namesAt, indexesAt;
    // Both tables are mapped before either buffer is sized. If either map or read fails, both stay
    // empty and the name loop below runs zero times.
    if (names != 0 && r.MapRva(U32(h + 32), static_cast<uint64_t>(names) * 4, namesAt) &&
        r.MapRva(U32(h + 36), static_cast<uint64_t>(names) * 2, indexesAt)) {
        nameRvas.resize(static_cast<size_t>(names) * 4);
        indexes.resize(static_cast<size_t>(names) * 2);
        if (!r.ReadAt(namesAt, nameRvas.data(), nameRvas.size()) ||
            !r.ReadAt(indexesAt, indexes.data(), indexes.size())) {
            nameRvas.clear();
            indexes.clear();
        }
    }
    // Base plus index is computed in 64 bits. Base 0xFFFFFFFF with index 1 gives 0x100000000,
    // which does not fit, so that slot is skipped rather than wrapping to ordinal 0.
    auto ordinalOf = [&](uint32_t index, uint32_t& ordinal) {
        uint64_t o = static_cast<uint64_t>(base) + index;
        ordinal = static_cast<uint32_t>(o);
        return o <= UINT32_MAX;
    };
    for (size_t j = 0; j * 4 < nameRvas.size(); ++j) {
        // Name j refers to slot indexes[j], a 16-bit index into the address table. An index past
        // Functions, or one at an invalid slot, drops just that name.
        uint32_t index = U16(indexes.data() + j * 2), ordinal;
        if (index >= functions || !slots[index].Valid || !ordinalOf(index, ordinal)) continue;
        std::string name;
        if (!r.ReadTextRva(U32(nameRvas.data() + j * 4), kMaxName, name) || name.empty()) continue;
        // Several names may reach one slot, and each adds its own entry.
        slots[index].Named = true;
        out.Exports.push_back({name, ordinal, slots[index].Rva, slots[index].Forwarder});
    }
    // Slots that no name reached are listed by ordinal only, with an empty Name.
    for (uint32_t i = 0; i < functions; ++i) {
        uint32_t ordinal;
        if (slots[i].Valid && !slots[i].Named && ordinalOf(i, ordinal))
            out.Exports.push_back({"", ordinal, slots[i].Rva, slots[i].Forwarder});
    }
    // The stable sort keeps names that share an ordinal in name-table order.
    std::stable_sort(out.Exports.begin(), out.Exports.end(),
                     [](const TPEExport& a, const TPEExport& b) { return a.Ordinal < b.Ordinal; });
}

}  // namespace

// Linear search with an exact, case-sensitive comparison; the first match wins. An empty name is
// refused, since ordinal-only entries store an empty Name.
const TPEExport* TPEImageExports::Find(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (const TPEExport& e : Exports)
        if (e.Name == name) return &e;
    return nullptr;
}

// Returns the first entry with that ordinal. When names share it, this is the first in name-table
// order, because the sort is stable.
const TPEExport* TPEImageExports::FindOrdinal(uint32_t ordinal) const {
    for (const TPEExport& e : Exports)
        if (e.Ordinal == ordinal) return &e;
    return nullptr;
}

bool ReadPEExports(TStream& image, TPEImageExports& out) {
    // Out is reset first so a false return from LoadHeaders leaves no stale data. The catch resets
    // it again, since ReadDirectory may have filled part of Out before a stream exception.
    out = TPEImageExports();
    try {
        pe::TImageReader r(image);
        if (!r.LoadHeaders()) return false;
        out.Machine = r.Machine();
        out.Is64 = r.Is64();
        out.IsDll = (r.Characteristics() & pe::IMAGE_FILE_DLL) != 0;
        out.SizeOfImage = r.SizeOfImage();
        ReadDirectory(r, out);
        return true;
    } catch (const Exception&) {
        out = TPEImageExports();
        return false;
    }
}

}  // namespace kv
