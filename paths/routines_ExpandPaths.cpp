/*
 * Reads the well-known folders of the target machine from the registry and expands the path meta
 * variables of a text into them. Each folder lookup has a fixed fallback below the Windows folder,
 * the start menu or the current drive. The shell folders come from the current user's Explorer
 * key. Program and common files come from kCurrentVersionKey below the local machine, either by a
 * fresh read or through a reader the caller keeps open. ExpandMetaVariables asks the component (as
 * an IPathClient), its container and the current path driver only for %a, %c and %i, so a text
 * without those works with any component.
 */
#include "paths/routines_ExpandPaths.h"

#include <cctype>

#include "paths/TPathSpecifier.h"
#include "platform/Paths.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

const char* const kShellFolders = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Folder, a backslash unless it ends with one, then Name.
std::string Join(const std::string& folder, const std::string& name) {
    // Join("C:\\WINDOWS", "Desktop") gives "C:\\WINDOWS\\Desktop"; Join("C:\\", "Program Files")
    // gives "C:\\Program Files" with no doubled backslash.
    std::string s;
    AddBackslash(folder, s);
    return s + name;
}

std::string WindowsDir() {
    std::string s;
    GetWindowsDir(s);
    return s;
}

// The registry value, or the fallback; either loses one trailing backslash.
void LookUp(TRootKeys root, const char* key, const char* name, const std::string& fallback, std::string& path) {
    std::string value;
    // The fallback is built by the caller before this read, so the Windows or start menu folder is
    // asked for even when the registry value exists.
    ReadRegString(root, key, name, value, fallback);
    RemoveBackslash(value, path);
}

// A current folder of "D:\\Projects" gives "D:", so the program files fallback becomes
// "D:\\Program Files".
std::string CurrentDrive() { return ExtractFileDrive(GetCurrentDir()); }

// LookUp with a fallback below the current drive, asked only when the value is missing:
// reading the current folder costs a call to the host each time. Key: the caller's
// held key, or none.
void LookUpOnCurrentDrive(const char* name, const char* folder, std::string& path, TRegKeyReader* key) {
    // A string read from the registry holds no NUL: this default stands for none.
    const std::string missing(1, '\0');
    std::string value;
    if (key) ReadRegString(*key, name, value, missing);
    else ReadRegString(hkLocalMachine, kCurrentVersionKey, name, value, missing);
    // Only a value still equal to the one-NUL default counts as missing; an empty string read from
    // the registry is kept as it is.
    if (value == missing) value = Join(CurrentDrive(), folder);
    RemoveBackslash(value, path);
}

}  // namespace

extern const char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

void GetStartMenuFolder(std::string& path) {
    LookUp(hkCurrentUser, kShellFolders, "Start Menu", Join(WindowsDir(), "Startmen"), path);
}

void GetProgramsFolder(std::string& path) {
    std::string startMenu;
    GetStartMenuFolder(startMenu);
    // The fallback builds on the start menu as read, so a registry start menu of "E:\\Menu" gives
    // "E:\\Menu\\Programs" when Programs is missing.
    LookUp(hkCurrentUser, kShellFolders, "Programs", Join(startMenu, "Programs"), path);
}

void GetDesktopFolder(std::string& path) {
    LookUp(hkCurrentUser, kShellFolders, "Desktop", Join(WindowsDir(), "Desktop"), path);
}

void GetStartupFolder(std::string& path) {
    LookUp(hkCurrentUser, kShellFolders, "Startup", Join(WindowsDir(), "Startup"), path);
}

void GetProgramFilesFolder(std::string& path) {
    LookUpOnCurrentDrive("ProgramFilesDir", "Program Files", path, nullptr);
}

void GetCommonFilesFolder(std::string& path) {
    LookUpOnCurrentDrive("CommonFilesDir", "Program Files\\Common Files", path, nullptr);
}

// These overloads read through the caller's open reader instead of opening the key again for each
// call.
void GetProgramFilesFolder(std::string& path, TRegKeyReader& currentVersion) {
    LookUpOnCurrentDrive("ProgramFilesDir", "Program Files", path, &currentVersion);
}

void GetCommonFilesFolder(std::string& path, TRegKeyReader& currentVersion) {
    LookUpOnCurrentDrive("CommonFilesDir", "Program Files\\Common Files", path, &currentVersion);
}

// Example: "\\\\srv\\share\\dir" finds the share backslash at 5 and the next one at 11, giving
// "\\\\srv\\share". Without a further backslash the whole path is the drive. A path starting with
// three backslashes has no server name and gives empty.
std::string ExtractFileDrive(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return path.substr(0, 2);
    if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return {};
    // \\server\share: up to the backslash after the share name.
    size_t share = path.find('\\', 2);
    if (share == std::string::npos || share == 2) return {};
    size_t end = path.find('\\', share + 1);
    return path.substr(0, end);
}

void ExpandMetaVariables(const std::string& text, TComponent* component, std::string& result) {
    auto* client = dynamic_cast<IPathClient*>(component);
    // The container is looked up lazily, so a missing component or Container raises only when the
    // text actually uses %c.
    auto container = [&]() -> IPathClient* {
        if (!client)
            throw EAICannotExpandContainerDirMV(
                TranslateText("Cannot expand the %c meta variable because the component is Nil"));
        auto* c = dynamic_cast<IPathClient*>(client->PathContainer());
        if (!c)
            throw EAICannotExpandContainerDirMV(
                TranslateText("Cannot expand the %c meta variable because the Container property is Nil"));
        return c;
    };
    std::string out;
    bool pending = false;
    for (char ch : text) {
        if (ch == '%') {
            // With two percent signs in a row, the second one writes a single "%" and clears
            // pending: "%%p" gives "%p".
            if (pending) out += '%';
            pending = !pending;
            continue;
        }
        if (!pending) {
            out += ch;
            continue;
        }
        // Pending is cleared before the switch, so after an unknown letter the text goes on
        // literally: "%q\\x" gives "\\x".
        pending = false;
        std::string value;
        switch (std::tolower(static_cast<unsigned char>(ch))) {
        case 'a':
            if (!client)
                throw EAICannotExpandContainerDirMV(
                    TranslateText("Cannot expand the %a meta variable because the component is Nil"));
            value = client->GetDestDir();
            break;
        case 'b': GetProgramsFolder(value); break;
        case 'c': value = container()->GetDestDir(); break;
        case 'd': GetDesktopFolder(value); break;
        case 'f': GetCommonFilesFolder(value); break;
        case 'i': {
            // The registered driver must also be an IPathClient; a driver that is not, or no
            // driver at all, raises here.
            auto* driver = dynamic_cast<IPathClient*>(CurrentPathDriver());
            if (!driver)
                throw EAICannotExpandInstallDirMV(
                    TranslateText("Cannot expand the %i meta variable because there is no TInstall component"));
            value = driver->GetDestDir();
            break;
        }
        case 'm': GetStartMenuFolder(value); break;
        case 'p': GetProgramFilesFolder(value); break;
        case 's':
            GetSystemDir(value);
            RemoveBackslash(value, value);
            break;
        case 'w':
            GetWindowsDir(value);
            RemoveBackslash(value, value);
            break;
        default: continue;  // an unknown variable vanishes, letter and all
        }
        // Destinations and folder lookups have lost their trailing backslash already.
        out += value;
    }
    // The text is built in a local and assigned only at the end. A throw therefore leaves Result
    // untouched, and Result may be the same string as Text.
    result = out;
}

}  // namespace kv
