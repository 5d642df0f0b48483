// Helpers shared by the path sources of platform/ (parsing, folder listings,
// resolution). Not for use outside platform/.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/Paths.h"

namespace kv {

// A character Windows refuses in a name ("?" and "*" are allowed with Wild).
bool IsBadChar(unsigned char c, bool wild);
// ERROR_SUCCESS, or why Windows refuses Name as one name of a path.
DWORD CheckName(const std::string& name, bool wild);

// The host's current folder ("" when it cannot be read).
std::string HostCwd();

// The current folder as a parsed Windows path.
TWinPath CurrentDirPath();

// Host folder and a host name joined with "/".
std::string Join(const std::string& host, const std::string& name);
// Host += "/" + the host spelling (UTF-8) of an ANSI name.
void AppendHostName(std::string& host, const std::string& name);
// A written name as the host holds it: bytes that 1252 leaves undefined do not survive
// the conversion to UTF-8 and back.
void AsOnHost(std::string& part);

// Finds Name in a host folder (whose stat is Dir): exactly (unless ExactAbsent says an
// earlier stat call found no such entry), then without regard to case, then by its
// 8.3 alias. HostName is the entry as the host spells it.
bool FindEntry(const std::string& hostDir, const struct stat& dir, const std::string& name, std::string& hostName,
               bool exactAbsent);

}  // namespace kv
