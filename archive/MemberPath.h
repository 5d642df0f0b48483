// Turning a member's stored name into a destination path. A stored name comes from
// whoever built the archive; whatever it holds, the file it becomes must land inside
// the destination folder. Every place that makes a destination from a stored name
// (extraction, the archive command, the install pipeline) goes through here.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Why Name cannot be used as a path below a destination folder, as a phrase that
// completes "its destination name X ..."; empty when it can. Name is relative, its
// folders separated by backslashes ("sub\file.txt"). Refused: forward slashes, "."
// and ".." parts, drives, UNC and rooted paths, stream names (any ":"), device names
// (CON, NUL, COM1, LPT1, ... also with an extension), parts that end in a dot or a
// blank (Windows would drop those), empty parts and characters Windows forbids.
// AllowFolders false: Name must be a single file name.
std::string UnsafeMemberName(std::string_view name, bool allowFolders = true);

// The text after the last backslash of Name (all of it when there is none). Unlike
// the usual file-name part this does not split at ":", so that a drive or a stream
// name in it is seen by UnsafeMemberName rather than quietly cut off.
std::string_view LastNamePart(std::string_view name);

// Folder + backslash + Name. Raises EKvlnCompress naming Member (the stored name)
// when Name would not stay inside Folder.
std::string MemberDestination(const std::string& folder, std::string_view name, const std::string& member,
                              bool allowFolders = true);

}  // namespace kv
