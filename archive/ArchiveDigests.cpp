/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, reads and writes digest lists in the
 * sha256sum line format, and checks archives against them. VerifyLocalArchive is the usual entry:
 * it finds the list beside an archive, reads it through ReadDigestList and ParseDigestList, then
 * hashes the archive (or a byte range of a larger file) with Sha256OfFile and compares the result
 * in CheckArchiveDigest. A process-wide set remembers each path that passed, keyed by the machine
 * root and the upper-cased path. Each archive is thus hashed at most once per run until
 * ForgetVerifiedArchives clears the set.
 */
#include "archive/ArchiveDigests.h"

#include <openssl/evp.h>

#include <memory>
#include <set>

#include "platform/Files.h"
#include "platform/Machine.h"
#include "routines/InstallLog.h"

namespace kv {

namespace {

// Lets a unique_ptr free the digest context on every exit, including the throws from the update
// and finish steps.
struct TMdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using TMdContext = std::unique_ptr<EVP_MD_CTX, TMdFree>;

TMdContext NewSha256() {
    TMdContext ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw EArchiveDigest("The SHA-256 digest cannot be computed: the crypto library failed to start it");
    return ctx;
}

TSha256 Finish(EVP_MD_CTX* ctx) {
    TSha256 digest{};
    unsigned int size = 0;
    // The size check rejects any result that is not exactly the 32 bytes a TSha256 holds.
    if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1 || size != digest.size())
        throw EArchiveDigest("The SHA-256 digest cannot be computed: the crypto library failed to finish it");
    return digest;
}

// -1 for anything but a hex digit of either case, so callers can reject a bad digit with one test.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ReadWholeFile(const std::string& path, size_t limit, const std::string& what) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) throw EArchiveDigest("Cannot read " + what + " " + path);
    std::string text;
    char block[65536];
    DWORD got = 0;
    bool ok = true;
    // The loop ends at the end of the file (a read of zero bytes) or on a failed read. It stops
    // early once the text passes Limit, so an oversized file is not read in full.
    while ((ok = ReadFile(h, block, sizeof block, &got, nullptr)) && got > 0) {
        text.append(block, got);
        if (text.size() > limit) break;
    }
    CloseHandle(h);
    if (!ok) throw EArchiveDigest("Cannot read " + what + " " + path);
    if (text.size() > limit)
        throw EArchiveDigest("The list of archive digests " + path + " is larger than " + std::to_string(limit) +
                             " bytes, more than any list of a set");
    return text;
}

std::set<std::string>& Verified() {
    // A function-local static: one set for the whole process, made on first use.
    static std::set<std::string> verified;
    return verified;
}

// Paths name files of the machine in use.
std::string VerifiedKey(const std::string& path) { return Machine().Root() + "|" + AnsiUpperCase(path); }

}  // namespace

std::string DigestHex(const TSha256& digest) {
    // Two lowercase digits per byte, high nibble first: 0xA7 gives "a7", so a digest always gives
    // 64 characters.
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

TSha256 Sha256OfBytes(const void* data, size_t size) {
    TMdContext ctx = NewSha256();
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1)
        throw EArchiveDigest("The SHA-256 digest cannot be computed: the crypto library failed");
    return Finish(ctx.get());
}

TSha256 Sha256OfFile(const std::string& path, int64_t offset, int64_t length) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) throw EArchiveDigest("Cannot read the archive " + path + " to check its digest");
    // Closes the handle on every exit, including each throw below.
    struct TClose {
        HANDLE H;
        ~TClose() { CloseHandle(H); }
    } close{h};
    // An offset of zero or less reads from the start without a seek.
    if (offset > 0 && FileSeek64(h, offset, FILE_BEGIN) != offset)
        throw EArchiveDigest("Cannot read the archive " + path + " to check its digest");
    TMdContext ctx = NewSha256();
    std::vector<char> block(65536);
    int64_t left = length;
    while (length < 0 || left > 0) {
        // A negative length reads whole blocks to the end; otherwise each read asks for at most
        // what is left. For example, a length of 100000 reads 65536 and then 34464 bytes.
        const DWORD want = static_cast<DWORD>(length < 0 ? int64_t(block.size()) : std::min<int64_t>(left, block.size()));
        DWORD got = 0;
        if (!ReadFile(h, block.data(), want, &got, nullptr))
            throw EArchiveDigest("Cannot read the archive " + path + " to check its digest");
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), block.data(), got) != 1)
            throw EArchiveDigest("The SHA-256 digest cannot be computed: the crypto library failed");
        left -= got;
    }
    // A part that ends before its length is not the archive the list describes.
    if (length >= 0 && left > 0) throw EArchiveDigest("The archive " + path + " ends before its recorded size");
    return Finish(ctx.get());
}

std::vector<TDigestEntry> ParseDigestList(const std::string& text, const std::string& listName) {
    auto fail = [&](size_t line, const std::string& why) {
        throw EArchiveDigest("The list of archive digests " + listName + " is malformed at line " +
                             std::to_string(line) + ": " + why);
    };
    if (text.size() > kMaxDigestList)
        throw EArchiveDigest("The list of archive digests " + listName + " is larger than " +
                             std::to_string(kMaxDigestList) + " bytes, more than any list of a set");
    std::vector<TDigestEntry> entries;
    std::set<std::string> names;
    size_t at = 0, number = 0;
    // Lines are split at \n with a trailing \r dropped, so both line ends are read. Line numbers
    // count blank lines too, which are skipped, and text that ends in \n yields no extra line.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxDigestLine)
            fail(number, "the line is longer than " + std::to_string(kMaxDigestLine) + " characters");
        if (line.empty()) continue;
        TDigestEntry e;
        if (line.size() < 64) fail(number, "it does not begin with a digest of 64 hexadecimal digits");
        // Pairs of hex digits fill the 32 digest bytes, high digit first.
        for (size_t i = 0; i < 64; i += 2) {
            const int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
            if (hi < 0 || lo < 0) fail(number, "it does not begin with a digest of 64 hexadecimal digits");
            e.Digest[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
        }
        // "  name" (text mode) or " *name" (binary mode), as sha256sum writes them.
        if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            fail(number, "the digest is not followed by two spaces and an archive name");
        e.Name = line.substr(66);
        if (e.Name.empty()) fail(number, "it names no archive");
        // Control characters, slashes, backslashes and colons are refused, so each name stays a
        // plain file name within the list's folder.
        for (char c : e.Name)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '/' || c == ':')
                fail(number, "the name is not a plain file name");
        // Names are compared upper-cased, so "A.kvl" and "a.KVL" count as the same archive.
        if (!names.insert(AnsiUpperCase(e.Name)).second) fail(number, "it names " + e.Name + " a second time");
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string FormatDigestList(const std::vector<TDigestEntry>& entries) {
    std::string text;
    // Writes the two-space (text mode) form with CRLF line ends; ParseDigestList accepts both.
    for (const TDigestEntry& e : entries) text += DigestHex(e.Digest) + "  " + e.Name + "\r\n";
    return text;
}

const TDigestEntry* FindDigest(const std::vector<TDigestEntry>& entries, const std::string& name) {
    for (const TDigestEntry& e : entries)
        if (SameText(e.Name, name)) return &e;
    return nullptr;
}

std::vector<TDigestEntry> ReadDigestList(const std::string& path) {
    return ParseDigestList(ReadWholeFile(path, kMaxDigestList, "the list of archive digests"), path);
}

void WriteDigestList(const std::string& folder, const std::vector<std::string>& archives) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    std::vector<TDigestEntry> entries;
    for (const std::string& archive : archives) {
        const std::string name = ExtractFileName(archive);
        // Archives with the same file name from different paths get one entry, from the first; the
        // later ones are not even hashed.
        if (FindDigest(entries, name)) continue;
        entries.push_back({name, Sha256OfFile(archive)});
    }
    const std::string text = FormatDigestList(entries);
    const std::string path = dir + kDigestListName, temp = path + ".$$$";
    // The text goes to a .$$$ file that then replaces the list in one move, so a reader sees
    // either the old list or the new one whole; on any failure the temporary file is deleted.
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE;
    if (ok) {
        DWORD written = 0;
        ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
        // The handle is closed even when the write failed, and either failure fails the whole
        // write.
        ok = CloseHandle(h) && ok;
    }
    if (ok) ok = MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        DeleteFileA(temp.c_str());
        throw EArchiveDigest("Cannot write the list of archive digests " + path);
    }
    LogLine("Wrote %s naming %d archives", {path, static_cast<int>(entries.size())});
}

void CheckArchiveDigest(const std::string& path, const std::vector<TDigestEntry>& list, const std::string& name,
                        const std::string& origin, int64_t offset, int64_t length) {
    const TDigestEntry* entry = FindDigest(list, name);
    if (!entry)
        throw EArchiveDigest("The archive " + name + " is not named in the list of archive digests " + origin +
                             ", so it cannot be verified. Nothing of it is installed.");
    if (Sha256OfFile(path, offset, length) != entry->Digest)
        throw EArchiveDigest("The archive " + name + " does not match its SHA-256 digest in " + origin +
                             ": it has been altered or damaged. Nothing of it is installed.");
    LogLine("Archive %s verified against %s (SHA-256 %s)", {name, origin, DigestHex(entry->Digest)});
}

void VerifyLocalArchive(const std::string& path, const std::string& name, int64_t offset, int64_t length) {
    // Returns at once for an empty path, a path already verified in this run, or a file that does
    // not exist.
    if (path.empty() || Verified().count(VerifiedKey(path)) || !FileExists(path)) return;
    const std::string list = ExtractFilePath(path) + kDigestListName;
    const std::string listed = name.empty() ? ExtractFileName(path) : name;
    if (!FileExists(list)) {
        LogLine("No %s beside the archive %s: it is used without a check of its digest", {std::string(kDigestListName), path});
    } else {
        CheckArchiveDigest(path, ReadDigestList(list), listed, list, offset, length);
    }
    // The path is marked even when no list was found, so the log line about the missing list
    // appears once per archive in a run.
    MarkArchiveVerified(path);
}

void MarkArchiveVerified(const std::string& path) { Verified().insert(VerifiedKey(path)); }

void ForgetVerifiedArchives() { Verified().clear(); }

}  // namespace kv
