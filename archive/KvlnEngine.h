// Pieces shared by the archive engine's source files (adding, extracting, disk
// sets, plain copies). Not for callers of the engine.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>

#include "platform/FileStream.h"
#include "runtime/Classes.h"

namespace kv::kvln {

inline const char* const kCorruptHeaders =
    "Could not read the file headers for the compressed file. The Archive file could possible be corrupt";
inline const char* const kAborted = "Operation aborted by user";
inline const char* const kSizeMismatch =
    "The decompressed file's size does not match with the actual size of the file.  The file is %s";
inline const char* const kIncomplete = "The compressed data of the file %s is incomplete";
inline const char* const kCannotCreate = "Cannot create the file %s";
inline const char* const kCannotDate = "Cannot set the date of the file just extracted.";
constexpr uint16_t kSharedRead = fmOpenRead | fmShareDenyNone;
constexpr uint16_t kSharedReadWrite = fmOpenReadWrite | fmShareDenyNone;
constexpr int kInputBuffer = 65536;  // compressed bytes read at a time
constexpr int kOutputBuffer = 4096;  // decompressed bytes per progress point
constexpr int kCopyBuffer = 8192;    // disk-set and plain copies
constexpr int kMaxDisk = 255;        // disk numbers are one byte

// Lets a Cancel button be noticed at every progress point.
void ProcessMessages();

// Paths are held without a trailing backslash and joined with one.
std::string WithBackslash(const std::string& path);
std::string WithoutBackslash(const std::string& path);

// Creates the folder of Path with all missing parents.
void MakeFolderOf(const std::string& path);

// Gives an open file its last-write time through its handle (a stream without one
// by name, once closed), and closes it; 0 or the Windows error.
int SetDateAndClose(std::unique_ptr<TStream>& stream, const std::string& name, int32_t stamp);
// The same, leaving a stream with a handle open.
int SetDate(std::unique_ptr<TStream>& stream, const std::string& name, int32_t stamp);

// The size and DOS stamp (-1 for none) of an open file, read through its handle; false
// for a stream without one.
bool StreamSizeAndAge(TStream* stream, int64_t& size, int32_t& age);

// The DOS timestamp of a stored date; 0 (no valid stamp) for a date that a DOS
// timestamp cannot hold (before 1980, after 2107, or no number at all).
int32_t FileDateOf(double date);

struct TInflater {
    z_stream z{};
    TInflater();
    ~TInflater() { inflateEnd(&z); }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
};

}  // namespace kv::kvln
