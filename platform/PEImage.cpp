/*
 * Finds an image's version and string resources and serves the version API over them.
 * TResourceReader walks the resource directory three levels (type, name, language) with Pick, then
 * reads the bytes of the data entry. ReadVersionResource and ReadStringResource wrap the reader
 * and turn stream exceptions into false. GetFileVersionInfoSizeA and GetFileVersionInfoA hand out
 * the VS_VERSIONINFO block in a buffer twice its size. VerQueryValueA walks the block's nodes with
 * ParseNode and writes ANSI copies of string values into the buffer's second half.
 */
#include "platform/PEImage.h"

#include <cstring>
#include <vector>

#include "platform/FileStream.h"
#include "platform/PEFormat.h"

namespace kv {

namespace {

using pe::U16;
using pe::U32;

constexpr uint32_t RT_VERSION = 16;
constexpr uint32_t RT_STRING = 6;
// The high bit of an entry's offset is set when it leads to another directory rather than a data
// entry. Directory offsets are relative to the resource directory's start, FResRva.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kMaxBlock = 65536;  // VS_VERSIONINFO's length is one WORD

// The version resource: three levels of the resource directory down to the block.
class TResourceReader {
public:
    explicit TResourceReader(TStream& s) : FImage(s) {}

    bool Load() {
        if (!FImage.LoadHeaders()) return false;
        pe::TDirectory res = FImage.Directory(pe::IMAGE_DIRECTORY_ENTRY_RESOURCE);
        FResRva = res.rva;
        // A missing resource directory fails Load, so Pick is never run with FResRva 0.
        return res.rva != 0 && res.size != 0;
    }

    bool ReadRva(uint64_t rva, void* buf, uint32_t len) { return FImage.ReadRva(rva, buf, len); }

    // One resource directory: the target of the entry with the wanted id; without
    // one, the first entry unless Strict. Id < 0 takes the first entry.
    bool Pick(uint32_t dirOffset, int64_t id, bool strict, bool wantSubdir, uint32_t& target) {
        uint8_t dir[16];
        if (!ReadRva(static_cast<uint64_t>(FResRva) + dirOffset, dir, sizeof dir)) return false;
        // Named and id entries are counted together. Ids are compared as raw 32-bit values, so a
        // named entry, whose first word has the high bit set, never equals a small id.
        uint32_t n = U16(dir + 12) + U16(dir + 14);
        if (n == 0) return false;
        // n is at most 2 × 65535, so the entry buffer stays near 1 MB even for a damaged count.
        std::vector<uint8_t> entries(n * 8u);
        if (!ReadRva(static_cast<uint64_t>(FResRva) + dirOffset + 16, entries.data(), n * 8u)) return false;
        const uint8_t* chosen = nullptr;
        for (uint32_t i = 0; i < n && id >= 0; ++i) {
            const uint8_t* e = entries.data() + i * 8;
            if (static_cast<int64_t>(U32(e)) == id) {
                chosen = e;
                break;
            }
        }
        if (!chosen && strict) return false;
        if (!chosen) chosen = entries.data();
        uint32_t off = U32(chosen + 4);
        // The type and name levels must lead to subdirectories and the language level to a data
        // entry. A mismatch fails instead of reading one kind as the other.
        if (((off & kSubdirectory) != 0) != wantSubdir) return false;
        target = off & ~kSubdirectory;
        return true;
    }

    bool VersionBlock(std::string& out) {
        // Exactly three levels (type, name, language) are followed, so directory
        // offsets that point back at a parent cannot make the walk loop.
        uint32_t types, names, langs;
        if (!Pick(0, RT_VERSION, true, true, types)) return false;
        // Name 1 when present, else the first name; then the first language.
        if (!Pick(types, 1, false, true, names)) return false;
        if (!Pick(names, -1, false, false, langs)) return false;
        uint8_t data[16];
        if (!ReadRva(static_cast<uint64_t>(FResRva) + langs, data, sizeof data)) return false;
        // The 16-byte data entry holds the block's RVA, which is an image RVA rather than
        // resource-relative, and its size.
        uint32_t rva = U32(data), size = U32(data + 4);
        if (size < 6) return false;
        // A size of 100000 reads only 65536 bytes. The block's own wLength then decides how much
        // is kept, and it must fit within what was read.
        uint32_t len = size < kMaxBlock ? size : kMaxBlock;
        std::string block(len, '\0');
        if (!ReadRva(rva, block.data(), len)) return false;
        uint16_t wLength = U16(reinterpret_cast<const uint8_t*>(block.data()));
        if (wLength < 6 || wLength > len) return false;
        // Trimmed to wLength, so padding after the block is dropped.
        block.resize(wLength);
        out = std::move(block);
        return true;
    }

    // String Id of the image's string tables (RT_STRING, block Id / 16 + 1, its first
    // language) as UTF-16; false when there is none or it is empty.
    bool String(uint32_t id, std::u16string& out) {
        uint32_t types, names, langs;
        if (!Pick(0, RT_STRING, true, true, types)) return false;
        // Strings are stored sixteen to a block named id / 16 + 1. Id 35 is in block 3, at
        // position 35 % 16 = 3.
        if (!Pick(types, id / 16 + 1, true, true, names)) return false;
        if (!Pick(names, -1, false, false, langs)) return false;
        uint8_t data[16];
        if (!ReadRva(static_cast<uint64_t>(FResRva) + langs, data, sizeof data)) return false;
        const uint32_t rva = U32(data), size = U32(data + 4);
        // Blocks over 128 KiB are refused before the buffer is sized.
        if (size > kMaxBlock * 2) return false;
        std::vector<uint8_t> block(size);
        if (!ReadRva(rva, block.data(), size)) return false;
        // Sixteen strings, each a UTF-16 length and that many units.
        size_t at = 0;
        // The entries have varying lengths, so each must be stepped over in turn. A length running
        // past the block fails the whole lookup.
        for (uint32_t i = 0; i < 16; ++i) {
            if (at + 2 > block.size()) return false;
            const uint16_t len = U16(block.data() + at);
            at += 2;
            if (at + len * 2u > block.size()) return false;
            if (i == id % 16) {
                out.clear();
                for (uint16_t k = 0; k < len; ++k) out += static_cast<char16_t>(U16(block.data() + at + k * 2u));
                // An empty string counts as absent: false is returned even though Out was cleared.
                return len > 0;
            }
            at += len * 2u;
        }
        return false;
    }

private:
    pe::TImageReader FImage;
    uint32_t FResRva = 0;
};

// One node of the version block: length, value length, type, key, value, children.
struct TNode {
    // End is the offset just past the node; value is where its value starts; children is where its
    // first child may start. All are offsets from the block's start.
    size_t end = 0;
    std::string key;  // ASCII-folded key; other characters kept as '?'
    size_t value = 0, valueBytes = 0;
    bool text = false;
    size_t children = 0;
};

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
size_t Align4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

// Limit is the parent's end, and the node and its zero-terminated key must lie within it. For a
// node at 0 with the 15-character key "VS_VERSION_INFO", the key's zero is at 36 and the value
// starts at Align4(38) = 40.
bool ParseNode(const uint8_t* b, size_t p, size_t limit, TNode& n) {
    if (p + 6 > limit) return false;
    size_t len = U16(b + p);
    if (len < 6 || p + len > limit) return false;
    n.end = p + len;
    uint16_t valueLength = U16(b + p + 2);
    n.text = U16(b + p + 4) == 1;
    n.key.clear();
    size_t q = p + 6;
    for (;; q += 2) {
        if (q + 2 > n.end) return false;
        uint16_t c = U16(b + q);
        if (c == 0) break;
        n.key += c < 128 ? static_cast<char>(c) : '?';
    }
    n.value = Align4(q + 2);
    if (n.value > n.end) n.value = n.end;
    // Text nodes count their value length in UTF-16 units, other nodes in bytes. Clamping keeps
    // the value inside the node even when that length is too large.
    n.valueBytes = n.text ? valueLength * 2u : valueLength;
    if (n.valueBytes > n.end - n.value) n.valueBytes = n.end - n.value;
    n.children = Align4(n.value + n.valueBytes);
    return true;
}

// Standard UTF-8 encoding; an unpaired surrogate is encoded as the three-byte form of its value.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 text up to its first zero, in the ANSI code page.
std::string WideToAnsi(const uint8_t* p, size_t bytes) {
    std::string utf8;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t c = U16(p + i);
        if (c == 0) break;
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
            uint32_t lo = U16(p + i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(utf8, c);
    }
    // The text is built as UTF-8 first, then converted by Utf8ToAnsi.
    return Utf8ToAnsi(utf8);
}

bool ReadFileBlock(const std::string& fileName, std::string& block) {
    try {
        // A file that cannot be opened reads as one without a version block.
        TFileStream s(fileName, fmOpenRead | fmShareDenyWrite);
        return ReadVersionResource(s, block);
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

bool ReadVersionResource(TStream& image, std::string& block) {
    try {
        TResourceReader r(image);
        return r.Load() && r.VersionBlock(block);
    } catch (const Exception&) {
        return false;
    }
}

bool ReadStringResource(TStream& image, uint32_t id, std::u16string& text) {
    try {
        TResourceReader r(image);
        return r.Load() && r.String(id, text);
    } catch (const Exception&) {
        return false;
    }
}

uint32_t GetFileVersionInfoSizeA(const std::string& fileName, uint32_t* handle) {
    // The handle is set to zero whenever one is given; GetFileVersionInfoA ignores it.
    if (handle) *handle = 0;
    std::string block;
    if (!ReadFileBlock(fileName, block)) return 0;
    // The doubled size is what GetFileVersionInfoA requires of Len, and what VerQueryValueA's
    // writes into the second half rely on.
    return static_cast<uint32_t>(block.size() * 2);
}

bool GetFileVersionInfoA(const std::string& fileName, uint32_t, uint32_t len, void* data) {
    std::string block;
    if (!data || !ReadFileBlock(fileName, block) || len < block.size() * 2) return false;
    // The whole doubled region is zeroed, then the block is copied into the first half, so the
    // second half starts out zero.
    std::memset(data, 0, block.size() * 2);
    std::memcpy(data, block.data(), block.size());
    return true;
}

bool VerQueryValueA(void* block, const std::string& subBlock, void** buffer, uint32_t* len) {
    if (!block || !buffer || !len) return false;
    auto* b = static_cast<uint8_t*>(block);
    TNode node;
    // The block's first word is its total length, and the second half of the buffer begins at that
    // offset.
    size_t total = U16(b);
    if (!ParseNode(b, 0, total, node)) return false;
    std::vector<std::string> parts;
    std::string part;
    // The appended separator flushes the last part. Leading or repeated separators give no empty
    // parts, so "\" yields no parts and selects the root node's value.
    for (char c : subBlock + "\\") {
        if (c != '\\' && c != '/') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    for (const std::string& want : parts) {
        TNode child;
        bool found = false;
        // Children follow one another at 4-byte boundaries. A child that does not parse ends the
        // search, and keys match by SameText.
        for (size_t q = node.children; q < node.end; q = Align4(child.end)) {
            if (!ParseNode(b, q, node.end, child)) break;
            if (SameText(child.key, want)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        node = child;
    }
    // A node that is found but has no value bytes still reports false.
    if (node.valueBytes == 0) return false;
    // Only values under StringFileInfo are converted. Other values, such as the fixed info and
    // Translation, are returned as pointers into the block itself.
    if (!parts.empty() && SameText(parts[0], "StringFileInfo")) {
        // The ANSI copy goes to the mirror position in the second half, which
        // the wide original (two bytes a character) always leaves room for.
        std::string ansi = WideToAnsi(b + node.value, node.valueBytes);
        // The copy goes at offset total + node.value, the value's own offset shifted into the
        // second half.
        char* out = reinterpret_cast<char*>(b + total + node.value);
        std::memcpy(out, ansi.c_str(), ansi.size() + 1);
        *buffer = out;
        *len = static_cast<uint32_t>(ansi.size() + 1);
        return true;
    }
    *buffer = b + node.value;
    *len = static_cast<uint32_t>(node.valueBytes);
    return true;
}

}  // namespace kv
