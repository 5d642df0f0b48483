/*
 * Checks a member's stored name before it is joined to a destination folder. UnsafeMemberName
 * first applies the whole-name rules (slashes, UNC and rooted paths, colons, and folders when they
 * are not allowed). It then walks the backslash-separated parts through UnsafePart.
 * MemberDestination raises with the returned phrase, or else joins the folder and the name.
 */
#include "archive/MemberPath.h"

#include "archive/EKvlnCompress.h"

namespace kv {

namespace {

// Only ASCII letters change, so bytes of 0x80 and up compare as they are, whatever the code page.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// A digit as Windows accepts it after COM or LPT: 1 to 9 and the superscripts
// one, two and three of code page 1252.
bool DeviceDigit(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (c >= '1' && c <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

// Windows opens the device whatever the extension: "nul.txt" and "CON .log" are
// devices too. The part before the first dot, blanks at its end dropped, decides.
bool IsDeviceName(std::string_view part) {
    // For example, "CON .log" gives the base "CON" once the blank is dropped, and "COM1.txt" gives
    // "COM1", four characters ending in a device digit; "COM10" and "COM0" are not devices.
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"})
        if (SameAscii(base, d)) return true;
    return base.size() == 4 && (SameAscii(base.substr(0, 3), "COM") || SameAscii(base.substr(0, 3), "LPT")) &&
           DeviceDigit(base[3]);
}

bool ForbiddenChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

std::string UnsafePart(std::string_view part) {
    // An empty part comes from a doubled or trailing backslash, e.g. "a\\b" or "a\".
    if (part.empty()) return "has an empty part";
    if (part == "." || part == "..") return "has a \"" + std::string(part) + "\" part";
    if (part.back() == '.' || part.back() == ' ') return "has a part that ends in a dot or a blank";
    for (char c : part)
        if (ForbiddenChar(c)) return "contains a character that file names cannot hold";
    if (IsDeviceName(part)) return "names the device " + std::string(part);
    return {};
}

}  // namespace

std::string UnsafeMemberName(std::string_view name, bool allowFolders) {
    if (name.empty()) return "is empty";
    if (name.find('/') != std::string_view::npos) return "contains a forward slash";
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') return "is a network (UNC) path";
    if (name[0] == '\\') return "is an absolute path";
    // A colon right after a leading letter, as in "C:x", names a drive; any other colon, as in
    // "file:s", names a stream.
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
        const char c = Upper(name[0]);
        return colon == 1 && c >= 'A' && c <= 'Z' ? "names a drive" : "names a stream (it contains \":\")";
    }
    if (!allowFolders && name.find('\\') != std::string_view::npos) return "names a folder";
    // "sub\file.txt" is checked as "sub" and then as "file.txt"; the reason of the first unsafe
    // part is returned.
    for (size_t at = 0;;) {
        const size_t end = name.find('\\', at);
        std::string reason = UnsafePart(name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (!reason.empty()) return reason;
        if (end == std::string_view::npos) return {};
        at = end + 1;
    }
}

// For example, "a\b:c" gives "b:c".
std::string_view LastNamePart(std::string_view name) {
    const size_t slash = name.rfind('\\');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string MemberDestination(const std::string& folder, std::string_view name, const std::string& member,
                              bool allowFolders) {
    const std::string reason = UnsafeMemberName(name, allowFolders);
    if (!reason.empty())
        throw EKvlnCompress("The member %s was not extracted: its destination name %s %s",
                            {member, std::string(name), reason});
    std::string d;
    d.reserve(folder.size() + 1 + name.size());
    d = folder;
    // A backslash is added only when the folder does not already end in one; an empty folder
    // leaves Name alone, as a relative path.
    if (!d.empty() && d.back() != '\\') d += '\\';
    d += name;
    return d;
}

}  // namespace kv
