/*
 * Reads and writes the header records of a compressed archive and keeps them as a list.
 * THeaderRecord packs each record into a fixed-size block of little-endian fields and short
 * length-prefixed strings, and TFileHeader fills a record from a file on disk or from a stream.
 * TFileHeaders holds the records in order, with caches built on demand: an open-addressing name
 * index, a map from file id to index, and the size totals. Add keeps these caches in step or drops
 * them. LoadFromStream reads the count and then follows each record's next-header position,
 * checking every link and data range.
 */
#include "archive/TFileHeaders.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "version/cmp_TVersion.h"

namespace kv {

namespace {

const char* const kReadHeadersError =
    "Could not read the file headers for the compressed file. The Archive file could possible be corrupt";
const char* const kWriteHeadersError = "Could not write the file headers for the compressed file";

// Little-endian whatever the host, with byte 0 the lowest.
void PutI32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
int32_t GetI32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}
// A length byte followed by at most Room bytes; a longer string is cut to Room.
void PutShortString(uint8_t* p, const std::string& s, size_t room) {
    size_t n = std::min(s.size(), room);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, s.data(), n);
}
bool GetShortString(const uint8_t* p, std::string& s, size_t room) {
    // A length byte above Room marks a damaged record and fails the decode.
    if (p[0] > room) return false;
    s.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    return true;
}

// Eight bytes with their ASCII capitals made small: a byte below 0x80 that is at
// least 'A' and at most 'Z' gets bit 5.
uint64_t FoldAscii(uint64_t w) {
    // Per byte, b + 0x3F reaches bit 7 only when b is at least 'A', and b + 0x25 only when b is
    // above 'Z'; with bytes below 0x80, no carry crosses into the next byte. Shifting the
    // resulting bit 7 right by 2 gives bit 5, so 'Q' (0x51) becomes 'q' (0x71), while bytes with
    // bit 7 set are left alone.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
    const uint64_t low7 = w & ~highs;
    const uint64_t atLeastA = low7 + ones * (0x80 - 'A'), aboveZ = low7 + ones * (0x80 - 'Z' - 1);
    return w | ((atLeastA & ~aboveZ & ~w & highs) >> 2);
}

// A hash of a name that ignores the case of ASCII letters (as SameName compares),
// taken eight bytes at a time.
uint32_t NameHash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ FoldAscii(w)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    // The last 0 to 7 bytes go into a zeroed word, so a name shorter than 8 bytes, or an empty
    // one, hashes without reading past its end.
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ FoldAscii(w)) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// CompareText(a, b) == 0 without copies.
bool SameName(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Case is ignored only for ASCII letters, matching FoldAscii, so names that compare equal
    // always hash alike.
    if (std::memcmp(a.data(), b.data(), b.size()) == 0) return true;  // mostly spelt alike
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    for (size_t i = 0; i < b.size(); ++i)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

std::string_view EntryName(const std::string& entry) {
    // The text before the first ';', or all of it when there is none.
    return std::string_view(entry).substr(0, entry.find(';'));
}

}  // namespace

void THeaderRecord::Encode(uint8_t out[Size]) const {
    // Zeroed first, so the unused gap bytes (13 to 15 and 141 to 143) and the string tails are
    // always zero.
    std::memset(out, 0, Size);
    PutI32(out + 0, FileNumber);
    uint64_t bits;
    // The date's 8 bytes are copied bit for bit, not converted, and stored little-endian.
    std::memcpy(&bits, &FileDate, 8);
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(bits >> (8 * i));
    out[12] = EndDisk;
    PutI32(out + 16, LastBytePos);
    PutShortString(out + 20, FileName, MaxFileName);
    PutI32(out + 124, NextHeaderPos);
    PutI32(out + 128, FileSize);
    PutI32(out + 132, DataPos);
    PutI32(out + 136, CompressedSize);
    out[140] = StartDisk;
    PutI32(out + 144, FileId);
    PutShortString(out + 148, FileVersion, MaxFileVersion);
}

bool THeaderRecord::Decode(const uint8_t in[Size]) {
    FileNumber = GetI32(in + 0);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[4 + i]) << (8 * i);
    std::memcpy(&FileDate, &bits, 8);
    EndDisk = in[12];
    LastBytePos = GetI32(in + 16);
    NextHeaderPos = GetI32(in + 124);
    FileSize = GetI32(in + 128);
    DataPos = GetI32(in + 132);
    CompressedSize = GetI32(in + 136);
    StartDisk = in[140];
    FileId = GetI32(in + 144);
    // Fails only when a string's length byte exceeds its room; the numeric fields are taken as
    // they are and checked by TFileHeaders::LoadFromStream.
    return GetShortString(in + 20, FileName, MaxFileName) && GetShortString(in + 148, FileVersion, MaxFileVersion);
}

uint8_t Percentage(int64_t part, int64_t whole) {
    // A zero whole gives 0; otherwise the rounded percentage is clamped to 0..255, so 50 of 200
    // gives 25 and 600 of 200 gives 255.
    if (whole == 0) return 0;
    int64_t r = Round(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
    return static_cast<uint8_t>(std::clamp<int64_t>(r, 0, 255));
}

std::string EntryPath(const std::string& entry) { return std::string(EntryName(entry)); }

// ---- TFileHeader ----------------------------------------------------------------

bool TFileHeader::IsValid() const { return !IsBlank(HeaderRecord.FileName); }

void TFileHeader::FillFromFile(const std::string& entry) {
    HeaderRecord.FileName = EntryPath(entry).substr(0, THeaderRecord::MaxFileName);
    const std::string& name = HeaderRecord.FileName;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyNone);
    } catch (const Exception&) {
        throw EKvlnCompress("Cannot open the file %s", {name});
    }
    TDateTime date = 0;
    // A date that cannot be converted leaves 0.
    TryFileDateToDateTime(FileGetDate(file->Handle()), date);
    HeaderRecord.FileDate = date;
    int64_t size = file->Size();
    // Record sizes are 32-bit, so a file above INT32_MAX bytes cannot be stored.
    if (size < 0 || size > INT32_MAX) throw EKvlnCompress("The file %s is too large for an archive", {name});
    HeaderRecord.FileSize = static_cast<int32_t>(size);
    // Only a program image ("MZ") can carry a version resource; asking the
    // version reader about any other file would only open it once more.
    char magic[2] = {};
    bool image = file->Read(magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    file.reset();
    HeaderRecord.FileVersion = image ? FileVersionOf(name).substr(0, THeaderRecord::MaxFileVersion) : "";
}

void TFileHeader::LoadFromStream(TStream& stream) {
    uint8_t raw[THeaderRecord::Size];
    if (stream.Read(raw, sizeof raw) != sizeof raw || !HeaderRecord.Decode(raw))
        throw EKvlnCompress(kReadHeadersError);
    InArchive = true;
}

void TFileHeader::SaveToStream(TStream& stream) const {
    uint8_t raw[THeaderRecord::Size];
    HeaderRecord.Encode(raw);
    if (stream.Write(raw, sizeof raw) != sizeof raw) throw EKvlnCompress(kWriteHeadersError);
}

void TFileHeader::ToStats(TlzhFileStats& stats) const {
    stats.FileName = HeaderRecord.FileName;
    stats.FileSize = HeaderRecord.FileSize;
    stats.CompressedSize = HeaderRecord.CompressedSize;
    stats.CompressionRatio = Percentage(HeaderRecord.CompressedSize, HeaderRecord.FileSize);
    stats.FilePercent = 0;
    stats.FilePosition = 0;
    stats.FileDone = false;
    stats.Header = HeaderRecord;
}

// ---- TFileHeaders ---------------------------------------------------------------

void TFileHeaders::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EKvlnCompress("%d is an invalid TFileHeader index in TFileHeaders.GetFileHeaders", {index});
}

TFileHeader& TFileHeaders::GetFileHeaders(int index) {
    CheckIndex(index);
    // The caller gets a reference it may change, so the id map and the sums are marked stale; the
    // name index is kept.
    FSumsValid = false;
    FIdsValid = false;
    return *FItems[static_cast<size_t>(index)];
}

const TFileHeader& TFileHeaders::GetFileHeaders(int index) const {
    CheckIndex(index);
    return *FItems[static_cast<size_t>(index)];
}

void TFileHeaders::Add(std::unique_ptr<TFileHeader> header) {
    if (!header || !header->IsValid()) throw EKvlnCompress("Tried to add an invalid file header");
    FItems.push_back(std::move(header));
    // The index is dropped once the items exceed half its slots, which keeps at least one slot
    // empty so each probe ends; it is rebuilt on the next IndexOf.
    if (FItems.size() * 2 > FIndex.size()) FIndex.clear();  // rebuilt, larger, when next asked
    else IndexInsert(Count() - 1);
    // emplace leaves an existing id in place, so IndexOfId returns the first header with that id.
    if (FIdsValid) FIds.emplace(FItems.back()->HeaderRecord.FileId, Count() - 1);  // the first keeps its place
    FSumsValid = false;
}

void TFileHeaders::Clear() {
    FItems.clear();
    FIndex.clear();
    FIds.clear();
    FIdsValid = false;
    FSumsValid = false;
}

void TFileHeaders::AddFiles(const std::vector<std::string>& list, bool append) {
    if (!append) Clear();
    int number = 0;
    for (const std::string& entry : list) {
        auto header = std::make_unique<TFileHeader>();
        header->FillFromFile(entry);
        // Numbers count from 1 within this call, also when appending.
        header->HeaderRecord.FileNumber = ++number;
        Add(std::move(header));
    }
}

void TFileHeaders::IndexInsert(int index) const {
    const std::string& name = FItems[static_cast<size_t>(index)]->HeaderRecord.FileName;
    // The index size is a power of two, so masking wraps the linear probe.
    size_t mask = FIndex.size() - 1;
    for (size_t p = NameHash(name) & mask;; p = (p + 1) & mask) {
        int32_t at = FIndex[p];
        if (at < 0) {
            FIndex[p] = index;
            return;
        }
        // A second name equal to one already indexed is not inserted, so the index always leads to
        // the first; FDuplicates records that this happened.
        if (SameName(FItems[static_cast<size_t>(at)]->HeaderRecord.FileName, name)) {
            FDuplicates = true;
            return;
        }
    }
}

void TFileHeaders::BuildIndex() const {
    if (!FIndex.empty()) return;
    // The smallest power of two from 16 that holds twice the items, e.g. 20 items give 64 slots.
    size_t size = 16;
    while (size < FItems.size() * 2) size *= 2;
    FIndex.assign(size, -1);
    FDuplicates = false;
    for (int i = 0; i < Count(); ++i) IndexInsert(i);
}

int TFileHeaders::IndexOf(const std::string& entry, int hint) const {
    if (FItems.empty()) return -1;
    BuildIndex();
    std::string_view name = EntryName(entry);
    // Lists mostly name the members in their order: the likely one is tried first.
    // It is the answer only while no name is stored twice (else the first one is).
    if (!FDuplicates && hint >= 0 && hint < Count() &&
        SameName(FItems[static_cast<size_t>(hint)]->HeaderRecord.FileName, name))
        return hint;
    size_t mask = FIndex.size() - 1;
    // The probe ends at the first empty slot, which the half-full limit guarantees.
    for (size_t p = NameHash(name) & mask; FIndex[p] >= 0; p = (p + 1) & mask)
        if (SameName(FItems[static_cast<size_t>(FIndex[p])]->HeaderRecord.FileName, name)) return FIndex[p];
    return -1;
}

int TFileHeaders::IndexOfId(int32_t id) const {
    // Built on first use after any change that marked it stale.
    if (!FIdsValid) {
        FIds.clear();
        FIds.reserve(FItems.size());
        for (int i = 0; i < Count(); ++i) FIds.emplace(FItems[static_cast<size_t>(i)]->HeaderRecord.FileId, i);
        FIdsValid = true;
    }
    auto it = FIds.find(id);
    return it == FIds.end() ? -1 : it->second;
}

void TFileHeaders::SumSizes(TlzhFileStats& stats) const {
    if (!FSumsValid) {
        // Recomputed only after a change has marked the totals stale.
        FTotalSize = FTotalCompressedSize = 0;
        for (const auto& h : FItems) {
            FTotalSize += h->HeaderRecord.FileSize;
            FTotalCompressedSize += h->HeaderRecord.CompressedSize;
        }
        FSumsValid = true;
    }
    stats.TotalSize = FTotalSize;
    stats.TotalCompressedSize = FTotalCompressedSize;
}

void TFileHeaders::InitStats(TlzhFileStats& stats) const {
    stats.TotalPosition = 0;
    stats.TotalPercent = 0;
    stats.FileDone = false;
    SumSizes(stats);
    stats.TotalCompressionRatio = Percentage(stats.TotalCompressedSize, stats.TotalSize);
}

namespace {

// Reads the records through a window of the stream: they lie between the members'
// data, and with small members one read serves many of them.
class TRecordReader {
public:
    explicit TRecordReader(TStream& stream) : FStream(stream) {}

    bool Read(int64_t at, uint8_t (&raw)[THeaderRecord::Size]) {
        const int64_t n = THeaderRecord::Size;
        // Refills when the record does not lie whole inside the window, reading up to 16 KiB from
        // At; a short read still keeps the bytes it got.
        if (at < FAt || at + n > FAt + static_cast<int64_t>(FBuffer.size())) {
            FBuffer.resize(kWindow);
            if (FStream.Seek(at, soBeginning) != at) return false;
            int64_t got = FStream.Read(FBuffer.data(), kWindow);
            FBuffer.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
            FAt = at;
            // Fewer bytes than a record means the stream ends inside it.
            if (got < n) return false;
        }
        std::memcpy(raw, FBuffer.data() + (at - FAt), n);
        return true;
    }

private:
    static constexpr int64_t kWindow = 16 << 10;
    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    int64_t FAt = 0;
};

}  // namespace

void TFileHeaders::LoadFromStream(TStream& stream, int64_t base) {
    Clear();
    int64_t size = stream.Size();
    if (base < 0 || stream.Seek(base, soBeginning) != base)
        throw EKvlnCompress("Could not read the file header count for the compressed file");
    uint8_t preamble[5];
    if (stream.Read(preamble, 4) != 4 || stream.Read(preamble + 4, 1) != 1)
        throw EKvlnCompress("Could not read the file header count for the compressed file");
    // The preamble is the 4-byte header count followed by one byte telling whether the archive
    // spans disks.
    int32_t count = GetI32(preamble);
    MultiDisk = preamble[4];
    if (count < 0) throw EKvlnCompress("The header count %d of the compressed file is negative", {count});
    int64_t p = base + 5;
    // The reserve is bounded by the number of records the rest of the stream could hold, so a
    // damaged count cannot cause a huge allocation.
    FItems.reserve(static_cast<size_t>(std::min<int64_t>(count, std::max<int64_t>(0, size - p) / THeaderRecord::Size)));
    TRecordReader reader(stream);
    for (int32_t i = 0; i < count; ++i) {
        auto header = std::make_unique<TFileHeader>();
        uint8_t raw[THeaderRecord::Size];
        if (!reader.Read(p, raw) || !header->HeaderRecord.Decode(raw)) throw EKvlnCompress(kReadHeadersError);
        header->InArchive = true;
        const THeaderRecord& r = header->HeaderRecord;
        // Records only ever follow one another, so each next position lies behind
        // the record and inside the stream; that also bounds the count.
        int64_t next = base + r.NextHeaderPos;
        // next must lie at or after the end of this record, so the walk only moves forward and
        // cannot loop.
        if (next < p + THeaderRecord::Size || next > size)
            throw EKvlnCompress("The file header %d of the compressed file points outside the file", {i + 1});
        bool sane = r.FileSize >= 0 && r.CompressedSize >= 0 && r.DataPos >= 0 && r.LastBytePos >= -1;
        // On one disk, the data must end inside the stream, with LastBytePos = DataPos - 1 for an
        // empty member (e.g. DataPos 100 and LastBytePos 99). Across disks, StartDisk must be 1 to
        // EndDisk, and the order of the two positions is checked only when both lie on one disk.
        if (MultiDisk == 0)
            sane = sane && r.LastBytePos >= r.DataPos - 1 && base + r.LastBytePos < size;
        else
            sane = sane && r.StartDisk >= 1 && r.StartDisk <= r.EndDisk &&
                   (r.StartDisk < r.EndDisk || r.LastBytePos >= r.DataPos - 1);
        if (!sane)
            throw EKvlnCompress("The file header %d of the compressed file has data positions outside the file", {i + 1});
        p = next;
        Add(std::move(header));
    }
}

void TFileHeaders::SaveToStream(TStream& stream) {
    // The preamble always goes at position 0, over whatever is there.
    stream.SetPosition(0);
    uint8_t preamble[5];
    PutI32(preamble, Count());
    preamble[4] = MultiDisk;
    if (stream.Write(preamble, 4) != 4 || stream.Write(preamble + 4, 1) != 1)
        throw EKvlnCompress(kWriteHeadersError);
    // For a single-disk archive, only the preamble is written here.
    if (MultiDisk == 0) return;
    for (auto& h : FItems) {
        // Each record's next-header position is the stream position just after it, counted from
        // the stream's start.
        h->HeaderRecord.NextHeaderPos = static_cast<int32_t>(stream.Position() + THeaderRecord::Size);
        h->SaveToStream(stream);
    }
}

}  // namespace kv
