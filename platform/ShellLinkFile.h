// The shell link file format (.lnk) as Windows writes it: a 76-byte header, the link
// information that locates the target, the string data, and the extra data blocks.
// Strings are held as the machine's ANSI text; the writer writes them so (no IsUnicode
// flag), as the shell of the Windows 95 and NT 4 era did, and the reader also takes
// UTF-16 strings from later writers. No item id list is written.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"
#include "platform/WinTypes.h"

namespace kv {

// LinkFlags.
enum : DWORD {
    SLDF_HAS_ID_LIST = 0x01,
    SLDF_HAS_LINK_INFO = 0x02,
    SLDF_HAS_NAME = 0x04,
    SLDF_HAS_RELPATH = 0x08,
    SLDF_HAS_WORKINGDIR = 0x10,
    SLDF_HAS_ARGS = 0x20,
    SLDF_HAS_ICONLOCATION = 0x40,
    SLDF_UNICODE = 0x80,
    SLDF_FORCE_NO_LINKINFO = 0x100,
};

// Hot key modifiers (high byte of the hot key word).
enum : BYTE { HOTKEYF_SHIFT = 1, HOTKEYF_CONTROL = 2, HOTKEYF_ALT = 4, HOTKEYF_EXT = 8 };

constexpr size_t kShellLinkHeaderSize = 0x4C;
// A string data entry counts its characters in 16 bits.
constexpr size_t kMaxLinkString = 0xFFFF;

struct TShellLinkData {
    DWORD FileAttributes = 0;   // the target's, when it existed at SetPath
    FILETIME CreationTime{}, AccessTime{}, WriteTime{};
    DWORD FileSize = 0;
    int32_t IconIndex = 0;
    DWORD ShowCommand = 1;      // SW_SHOWNORMAL, SW_SHOWMAXIMIZED (3) or SW_SHOWMINNOACTIVE (7)
    WORD HotKey = 0;

    // Link information: the target as a local path on a volume, or as a path on a share.
    bool HasLinkInfo = false;
    std::string LocalBasePath;  // "C:\Program Files\App" (local targets)
    UINT DriveType = 0;
    DWORD DriveSerialNumber = 0;
    std::string VolumeLabel;
    std::string NetName;        // "\\server\share" (targets on a share)
    std::string CommonPathSuffix;

    // String data; an empty string is not written.
    std::string Description, RelativePath, WorkingDir, Arguments, IconLocation;

    // The target's full path: the local base path, or the share, followed by the suffix.
    std::string TargetPath() const;
    bool operator==(const TShellLinkData&) const;
};

// The file's bytes. Raises EConvertError when a string is longer than kMaxLinkString.
std::string EncodeShellLink(const TShellLinkData& link);
// Takes a link file apart; false, with the reason in Error, for anything that is not a
// whole, well-formed link. Never reads outside Bytes.
bool DecodeShellLink(const std::string& bytes, TShellLinkData& link, std::string& error);

}  // namespace kv
