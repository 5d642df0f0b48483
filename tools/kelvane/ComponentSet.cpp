/*
 * Lays out the component set folder on the machine and records it on the library search path.
 * ProgramBeside finds a program next to the running executable, and PlaceProgram copies one in
 * only when size or date show it changed. EnsureComponentSet writes the marker file once and
 * places both programs, then appends the folder to the "Search Path" registry value unless an
 * entry already names it.
 */
#include "tools/kelvane/ComponentSet.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "objects/TInstallContainer.h"
#include "platform/Paths.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv::cli {

namespace fs = std::filesystem;

std::string ProgramBeside(const std::string& name) {
    char buf[4096];
    // readlink does not add a terminator, so the returned length is used. On failure self stays
    // empty, find_last_of gives npos, npos + 1 is 0, and the result is the bare name.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return self.substr(0, self.find_last_of('/') + 1) + name;
}

namespace {

// Copies a program into the folder unless the same bytes are there already.
void PlaceProgram(const std::string& from, const fs::path& to) {
    if (!fs::exists(from)) throw Exception("The program " + from + " of the component set is missing");
    std::error_code ec;
    // With ec, an unreadable time comes back as the clock's minimum instead of throwing.
    if (fs::exists(to) && fs::file_size(to) == fs::file_size(from) &&
        fs::last_write_time(to, ec) >= fs::last_write_time(from, ec))
        return;
    // Copying to a .tmp file first and renaming it means the destination never holds a half-copied
    // program.
    const fs::path temp = to.string() + ".tmp";
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
    fs::rename(temp, to);
}

}  // namespace

std::string EnsureComponentSet() {
    const fs::path dir = HostPath(kComponentSetFolder);
    fs::create_directories(dir);
    if (!fs::exists(dir / "K32V35.TXT"))
        std::ofstream(dir / "K32V35.TXT", std::ios::binary) << "Kelvane Setup component set\r\n";
    PlaceProgram(ProgramBeside("KelvaneLoadProgram"), dir / "KelvaneLoadProgram.exe");
    PlaceProgram(ProgramBeside("uninstall"), dir / "uninstall.exe");
    std::string searchPath;
    ReadRegString(hkCurrentUser, kLibrarySettingsKey, "Search Path", searchPath, "");
    TStringList entries;
    SplitList(searchPath, ";", entries);
    for (int i = 0; i < entries.Count(); ++i) {
        std::string entry;
        // Entries compare trimmed, without a trailing backslash and ignoring case, so
        // "c:\kelvane\lib\" already counts.
        RemoveBackslash(Trim(entries[i]), entry);
        if (SameText(entry, kComponentSetFolder)) return kComponentSetFolder;
    }
    searchPath = Trim(searchPath);
    // An empty value becomes the folder alone; otherwise the folder follows a semicolon.
    WriteRegString(hkCurrentUser, kLibrarySettingsKey, "Search Path",
                   searchPath.empty() ? kComponentSetFolder : searchPath + ";" + kComponentSetFolder);
    return kComponentSetFolder;
}

}  // namespace kv::cli
