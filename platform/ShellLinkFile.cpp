/*
 * Writes and reads the byte layout of shell link files held in TShellLinkData. EncodeShellLink
 * lays down the 76-byte header, then the link information built by EncodeLinkInfo, then the
 * length-prefixed strings and a zero terminal block. DecodeShellLink walks the same sections
 * through TReader, checking each range with Has before its fixed fields are read, and passes the
 * link information to DecodeLinkInfo. Decoding fills a local TShellLinkData and moves it into the
 * caller's only on success, so a failure leaves the output untouched and puts the reason in the
 * error string.
 */
#include "platform/ShellLinkFile.h"

#include "platform/ComObjects.h"
#include "platform/WideText.h"

namespace kv {

namespace {

// The class identifier a link header must carry at byte 4; DecodeShellLink rejects a file with any
// other.
const GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// LinkInfo flag bits: the first says a volume id and local base path are present, the second a
// network relative link.
constexpr DWORD kVolumeIdAndLocalBasePath = 1, kCommonNetworkRelativeLink = 2;
constexpr size_t kLinkInfoHeaderSize = 0x1C;

// Appends the low 16 bits little-endian: 0x1234 gives the bytes 0x34 then 0x12.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Overwrites four bytes already in place, so a size or offset reserved earlier can be filled in
// once the following bytes are known; at + 3 must lie inside out.
void Set32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutTime(std::string& out, const FILETIME& t) {
    Put32(out, t.dwLowDateTime);
    Put32(out, t.dwHighDateTime);
}
// Writes the string up to its first NUL plus one terminator, so anything after an embedded NUL is
// dropped.
void PutZ(std::string& out, const std::string& s) {
    out += s.substr(0, s.find('\0'));
    out += '\0';
}

// Builds a LinkInfo block in one of two target forms: an empty NetName means a local volume
// target, otherwise a network share. Each offset is recorded as the length of info just before its
// part is appended. For a local link with the label "DATA", the volume id starts at 0x1C and takes
// 16 bytes plus 5 for the label, so the local base path offset becomes 0x1C + 21 = 49.
std::string EncodeLinkInfo(const TShellLinkData& link) {
    const bool local = link.NetName.empty();
    std::string info(kLinkInfoHeaderSize, '\0');
    Set32(info, 4, kLinkInfoHeaderSize);
    Set32(info, 8, local ? kVolumeIdAndLocalBasePath : kCommonNetworkRelativeLink);
    if (local) {
        Set32(info, 12, static_cast<uint32_t>(info.size()));
        std::string volume;
        Put32(volume, 0);  // size, set below
        Put32(volume, link.DriveType);
        Put32(volume, link.DriveSerialNumber);
        Put32(volume, 0x10);  // label offset
        PutZ(volume, link.VolumeLabel);
        Set32(volume, 0, static_cast<uint32_t>(volume.size()));
        info += volume;
        Set32(info, 16, static_cast<uint32_t>(info.size()));
        PutZ(info, link.LocalBasePath);
    } else {
        Set32(info, 20, static_cast<uint32_t>(info.size()));
        std::string net;
        Put32(net, 0);     // size, set below
        Put32(net, 0);     // no device name, no provider type
        Put32(net, 0x14);  // net name offset
        Put32(net, 0);     // device name offset
        Put32(net, 0);     // provider type
        PutZ(net, link.NetName);
        Set32(net, 0, static_cast<uint32_t>(net.size()));
        info += net;
    }
    // The suffix is written for both target forms; the total size at offset 0 is set last, after
    // every part is in.
    Set32(info, 24, static_cast<uint32_t>(info.size()));
    PutZ(info, link.CommonPathSuffix);
    Set32(info, 0, static_cast<uint32_t>(info.size()));
    return info;
}

// Bounds-checked reading of little-endian fields.
class TReader {
public:
    // Holds a reference, so the bytes must outlive the reader.
    explicit TReader(const std::string& bytes) : FBytes(bytes) {}
    // Never computes pos + n: a pos past the end fails first, then n is compared with what
    // remains, so a huge n cannot wrap around.
    bool Has(size_t pos, size_t n) const { return pos <= FBytes.size() && n <= FBytes.size() - pos; }
    // U16 and U32 do no checking of their own; callers first prove the range with Has or with the
    // bounds of an enclosing block.
    uint32_t U16(size_t pos) const {
        return static_cast<uint8_t>(FBytes[pos]) | static_cast<uint8_t>(FBytes[pos + 1]) << 8;
    }
    uint32_t U32(size_t pos) const { return U16(pos) | U16(pos + 2) << 16; }
    // A NUL-terminated string inside [pos, end); false when no NUL comes before End.
    bool Z(size_t pos, size_t end, std::string& out) const {
        if (pos >= end) return false;
        size_t nul = FBytes.find('\0', pos);
        if (nul == std::string::npos || nul >= end) return false;
        out = FBytes.substr(pos, nul - pos);
        return true;
    }
    const std::string& Bytes() const { return FBytes; }

private:
    const std::string& FBytes;
};

// Lets an error path set the message and return false in one statement.
bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

// Reads a LinkInfo block of size bytes starting at at. The caller has already checked that the
// whole block lies in the bytes, and every offset read from inside it is checked against size
// before use. Either part, or both, may be present; each is decoded in turn, and any inconsistent
// offset or size ends decoding with a message.
bool DecodeLinkInfo(const TReader& r, size_t at, size_t size, TShellLinkData& link, std::string& error) {
    const size_t end = at + size;
    const size_t headerSize = r.U32(at + 4);
    // The header must at least hold the fields read below, up to offset 24 and the suffix offset
    // there, and cannot be larger than the block.
    if (headerSize < kLinkInfoHeaderSize || headerSize > size) return Fail(error, "bad link information header size");
    const DWORD flags = r.U32(at + 8);
    // An offset inside the link information, past its header.
    auto inside = [&](size_t offset) { return offset >= kLinkInfoHeaderSize && offset < size; };
    link.HasLinkInfo = true;
    if (flags & kVolumeIdAndLocalBasePath) {
        const size_t vol = r.U32(at + 12), base = r.U32(at + 16);
        // The volume id header is 16 bytes, so at least that much must remain after its offset.
        if (!inside(vol) || !inside(base) || size - vol < 0x10) return Fail(error, "bad volume id offset");
        const size_t volSize = r.U32(at + vol);
        // Must exceed 16 so that a label byte fits after the header, and must stay within the
        // block.
        if (volSize <= 0x10 || volSize > size - vol) return Fail(error, "bad volume id size");
        link.DriveType = r.U32(at + vol + 4);
        link.DriveSerialNumber = r.U32(at + vol + 8);
        size_t labelOffset = r.U32(at + vol + 12);
        if (labelOffset == 0x14) {
            // A Unicode label follows; its offset stands in the next field.
            if (volSize < 0x14) return Fail(error, "bad volume label offset");
            labelOffset = r.U32(at + vol + 16);
            // The Unicode label must start past the two offset fields and lie inside the volume
            // id.
            if (labelOffset < 0x14 || labelOffset >= volSize) return Fail(error, "bad volume label offset");
            std::u16string label;
            for (size_t p = at + vol + labelOffset;; p += 2) {
                // Stops at the end of the volume id: a label with no zero code unit before that
                // end fails instead of reading on.
                if (p + 2 > at + vol + volSize) return Fail(error, "volume label without an end");
                char16_t c = static_cast<char16_t>(r.U16(p));
                if (!c) break;
                label += c;
            }
            // Converted to the machine's ANSI text, the form every string of TShellLinkData holds.
            link.VolumeLabel = WideToAnsi(label);
        } else if (labelOffset < 0x10 || labelOffset >= volSize ||
                   !r.Z(at + vol + labelOffset, at + vol + volSize, link.VolumeLabel)) {
            return Fail(error, "bad volume label");
        }
        // The base path may run to the end of the whole block, not only to the end of the volume
        // id.
        if (!r.Z(at + base, end, link.LocalBasePath)) return Fail(error, "local base path without an end");
    }
    if (flags & kCommonNetworkRelativeLink) {
        const size_t net = r.U32(at + 20);
        // The network link header is 20 bytes, so at least that much must remain after its offset.
        if (!inside(net) || size - net < 0x14) return Fail(error, "bad network link offset");
        const size_t netSize = r.U32(at + net);
        const size_t nameOffset = r.U32(at + net + 8);
        // An empty share name is rejected because TargetPath and EncodeLinkInfo treat an empty
        // NetName as a local target.
        if (netSize < 0x14 || netSize > size - net || nameOffset < 0x14 || nameOffset >= netSize ||
            !r.Z(at + net + nameOffset, at + net + netSize, link.NetName) || link.NetName.empty())
            return Fail(error, "bad network link");
    }
    if (flags & (kVolumeIdAndLocalBasePath | kCommonNetworkRelativeLink)) {
        // The suffix is read only when a target part is present; a block with neither flag set
        // leaves every target field empty but still sets HasLinkInfo.
        const size_t suffix = r.U32(at + 24);
        if (!inside(suffix) || !r.Z(at + suffix, end, link.CommonPathSuffix))
            return Fail(error, "common path suffix without an end");
    }
    // Clearing NetName makes TargetPath and a later EncodeShellLink use the local form.
    if ((flags & kVolumeIdAndLocalBasePath) && (flags & kCommonNetworkRelativeLink))
        link.NetName.clear();  // the local path is what the shell follows first
    return true;
}

}  // namespace

// Adds one backslash only when the base lacks one: "\\server\share" and "docs\a.txt" give
// "\\server\share\docs\a.txt", while "C:\" and "a.txt" give "C:\a.txt". With an empty base the
// suffix is returned alone.
std::string TShellLinkData::TargetPath() const {
    std::string base = NetName.empty() ? LocalBasePath : NetName;
    if (CommonPathSuffix.empty()) return base;
    if (!base.empty() && base.back() != '\\') base += '\\';
    return base + CommonPathSuffix;
}

bool TShellLinkData::operator==(const TShellLinkData& o) const {
    // FILETIMEs are compared by both halves.
    auto same = [](const FILETIME& a, const FILETIME& b) {
        return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
    };
    return FileAttributes == o.FileAttributes && same(CreationTime, o.CreationTime) &&
           same(AccessTime, o.AccessTime) && same(WriteTime, o.WriteTime) && FileSize == o.FileSize &&
           IconIndex == o.IconIndex && ShowCommand == o.ShowCommand && HotKey == o.HotKey &&
           HasLinkInfo == o.HasLinkInfo && LocalBasePath == o.LocalBasePath && DriveType == o.DriveType &&
           DriveSerialNumber == o.DriveSerialNumber && VolumeLabel == o.VolumeLabel && NetName == o.NetName &&
           CommonPathSuffix == o.CommonPathSuffix && Description == o.Description &&
           RelativePath == o.RelativePath && WorkingDir == o.WorkingDir && Arguments == o.Arguments &&
           IconLocation == o.IconLocation;
}

// Every string length is checked before any byte is written, so an over-long string throws and no
// partial result is returned. A string's flag is set only when the string is non-empty, and the
// strings follow in the order of the array, which DecodeShellLink reads in the same order. No
// SLDF_UNICODE flag is set, so each count is a number of ANSI bytes.
std::string EncodeShellLink(const TShellLinkData& link) {
    const std::pair<DWORD, const std::string*> strings[] = {{SLDF_HAS_NAME, &link.Description},
                                                            {SLDF_HAS_RELPATH, &link.RelativePath},
                                                            {SLDF_HAS_WORKINGDIR, &link.WorkingDir},
                                                            {SLDF_HAS_ARGS, &link.Arguments},
                                                            {SLDF_HAS_ICONLOCATION, &link.IconLocation}};
    DWORD flags = link.HasLinkInfo ? DWORD{SLDF_HAS_LINK_INFO} : 0;
    for (const auto& [flag, text] : strings) {
        if (text->size() > kMaxLinkString) throw EConvertError("A shell link string is longer than 65535 characters");
        if (!text->empty()) flags |= flag;
    }
    std::string out;
    Put32(out, kShellLinkHeaderSize);
    uint8_t clsid[16];
    GuidToBytes(kShellLinkClass, clsid);
    out.append(reinterpret_cast<const char*>(clsid), 16);
    Put32(out, flags);
    Put32(out, link.FileAttributes);
    PutTime(out, link.CreationTime);
    PutTime(out, link.AccessTime);
    PutTime(out, link.WriteTime);
    Put32(out, link.FileSize);
    // The signed icon index is stored as its two's complement bits: -1 becomes 0xFFFFFFFF.
    Put32(out, static_cast<uint32_t>(link.IconIndex));
    Put32(out, link.ShowCommand);
    Put16(out, link.HotKey);
    out.append(10, '\0');  // reserved
    if (link.HasLinkInfo) out += EncodeLinkInfo(link);
    for (const auto& [flag, text] : strings) {
        if (text->empty()) continue;
        Put16(out, static_cast<uint32_t>(text->size()));
        out += *text;
    }
    Put32(out, 0);  // the terminal extra data block
    return out;
}

bool DecodeShellLink(const std::string& bytes, TShellLinkData& out, std::string& error) {
    TReader r(bytes);
    // Needs both the 76 bytes and a stored header size equal to 76.
    if (!r.Has(0, kShellLinkHeaderSize) || r.U32(0) != kShellLinkHeaderSize)
        return Fail(error, "not a shell link: no 76-byte header");
    if (GuidFromBytes(reinterpret_cast<const uint8_t*>(bytes.data() + 4)) != kShellLinkClass)
        return Fail(error, "not a shell link: wrong class identifier");
    TShellLinkData link;
    // Fixed header offsets: flags at 20, attributes at 24, three 8-byte FILETIMEs from 28 to 51,
    // then the file size, icon index, show command and hot key.
    const DWORD flags = r.U32(20);
    link.FileAttributes = r.U32(24);
    link.CreationTime = {r.U32(28), r.U32(32)};
    link.AccessTime = {r.U32(36), r.U32(40)};
    link.WriteTime = {r.U32(44), r.U32(48)};
    link.FileSize = r.U32(52);
    link.IconIndex = static_cast<int32_t>(r.U32(56));
    link.ShowCommand = r.U32(60);
    link.HotKey = static_cast<WORD>(r.U16(64));
    size_t pos = kShellLinkHeaderSize;
    if (flags & SLDF_HAS_ID_LIST) {
        // The item id list is stepped over, not kept: a 2-byte length and then that many bytes.
        if (!r.Has(pos, 2) || !r.Has(pos + 2, r.U16(pos))) return Fail(error, "item id list runs past the end");
        pos += 2 + r.U16(pos);
    }
    // With SLDF_FORCE_NO_LINKINFO set, the block is only skipped by its size in the else branch,
    // and HasLinkInfo stays false.
    if ((flags & SLDF_HAS_LINK_INFO) && !(flags & SLDF_FORCE_NO_LINKINFO)) {
        if (!r.Has(pos, 4)) return Fail(error, "link information runs past the end");
        const size_t size = r.U32(pos);
        // A size below the header would let DecodeLinkInfo read header fields outside the block.
        if (size < kLinkInfoHeaderSize || !r.Has(pos, size)) return Fail(error, "link information runs past the end");
        if (!DecodeLinkInfo(r, pos, size, link, error)) return false;
        pos += size;
    } else if (flags & SLDF_HAS_LINK_INFO) {
        if (!r.Has(pos, 4) || !r.Has(pos, r.U32(pos))) return Fail(error, "link information runs past the end");
        pos += r.U32(pos);
    }
    const std::pair<DWORD, std::string*> strings[] = {{SLDF_HAS_NAME, &link.Description},
                                                      {SLDF_HAS_RELPATH, &link.RelativePath},
                                                      {SLDF_HAS_WORKINGDIR, &link.WorkingDir},
                                                      {SLDF_HAS_ARGS, &link.Arguments},
                                                      {SLDF_HAS_ICONLOCATION, &link.IconLocation}};
    // Counts are in characters: with SLDF_UNICODE set, a count of 5 covers 10 bytes.
    const size_t unit = (flags & SLDF_UNICODE) ? 2 : 1;
    for (const auto& [flag, text] : strings) {
        if (!(flags & flag)) continue;
        if (!r.Has(pos, 2)) return Fail(error, "string data runs past the end");
        const size_t count = r.U16(pos);
        pos += 2;
        if (!r.Has(pos, count * unit)) return Fail(error, "string data runs past the end");
        if (unit == 1) {
            *text = bytes.substr(pos, count);
        } else {
            std::u16string wide;
            for (size_t i = 0; i < count; ++i) wide += static_cast<char16_t>(r.U16(pos + 2 * i));
            *text = WideToAnsi(wide);
        }
        pos += count * unit;
    }
    // Extra data blocks up to the terminal block (a size below 4); a file that simply
    // ends after the strings is taken as Windows takes it.
    while (r.Has(pos, 4)) {
        const size_t size = r.U32(pos);
        // A size from 0 to 3 ends the walk, and any bytes after it are ignored.
        if (size < 4) break;
        // Each block is only stepped over by its size; its contents are not kept.
        if (!r.Has(pos, size)) return Fail(error, "extra data runs past the end");
        pos += size;
    }
    out = std::move(link);
    return true;
}

}  // namespace kv
