// SHA-256 digests of a distributable set's archives: the list "filelist.sha256" a build
// writes beside the archives it lays out (the sha256sum format, "<64 hex digits>  <name>"
// a line), its reader, and the check of an archive against it before anything of the
// archive is used.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/EKvlnCompress.h"

namespace kv {

// A malformed list, an unreadable archive, an archive that does not match.
KV_EXCEPTION(EArchiveDigest, EKelvaneAbnormal);

inline constexpr const char* kDigestListName = "filelist.sha256";
// Longer lines and larger lists are not lists this system writes.
inline constexpr size_t kMaxDigestLine = 1024;
inline constexpr size_t kMaxDigestList = 1024 * 1024;

using TSha256 = std::array<uint8_t, 32>;

struct TDigestEntry {
    std::string Name;
    TSha256 Digest{};
};

std::string DigestHex(const TSha256& digest);
TSha256 Sha256OfBytes(const void* data, size_t size);
// The digest of Length bytes of a file from Offset (to its end when Length is negative).
TSha256 Sha256OfFile(const std::string& path, int64_t offset = 0, int64_t length = -1);

// The entries of a list's text; EArchiveDigest naming ListName and the line at fault.
std::vector<TDigestEntry> ParseDigestList(const std::string& text, const std::string& listName);
std::string FormatDigestList(const std::vector<TDigestEntry>& entries);
// The entry of that name (compared without regard to case), or null.
const TDigestEntry* FindDigest(const std::vector<TDigestEntry>& entries, const std::string& name);
// Reads and parses the list at Path.
std::vector<TDigestEntry> ReadDigestList(const std::string& path);

// Writes Folder\filelist.sha256 naming each of Archives (files in Folder) with its digest;
// the list is put in place whole.
void WriteDigestList(const std::string& folder, const std::vector<std::string>& archives);

// Raises EArchiveDigest unless the archive at Path (its Length bytes from Offset) has the
// digest the list gives to Name. Origin names the list in the message.
void CheckArchiveDigest(const std::string& path, const std::vector<TDigestEntry>& list, const std::string& name,
                        const std::string& origin, int64_t offset = 0, int64_t length = -1);

// The check of an archive of a local set against the list in its own folder, made once
// per archive in a run. Without a list the archive is used as it is and the log says so.
// Name is the archive's name in the list (its file name when empty); Offset and Length
// pick an archive held inside a larger file.
void VerifyLocalArchive(const std::string& path, const std::string& name = "", int64_t offset = 0,
                        int64_t length = -1);
// Marks an archive as checked already (a download checked against its server's list).
void MarkArchiveVerified(const std::string& path);
// Forgets every check made so far (a file changed on purpose, a test).
void ForgetVerifiedArchives();

}  // namespace kv
