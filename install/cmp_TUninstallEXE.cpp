/*
 * Supplies the uninstaller's file component. At design time it presets the source folder and file
 * name from the component set's folder. During installation it writes the product's display name
 * and removal command under the registry key it is given. UninstallerPath builds the installed
 * location from the destination folder and DestName, UninstallCommand quotes that path when
 * needed, and WriteUninstallInfo takes the product name from the current install driver.
 */
#include "install/cmp_TUninstallEXE.h"

#include "install/TInstall.h"
#include "objects/InstallFileProperties.h"
#include "platform/Files.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

TUninstallerSource FindUninstallerSource() {
    TUninstallerSource source;
    try {
        source.IncludeFromDir = FindComponentSetDir(false);
    } catch (const Exception&) {
        return {};
    }
    std::string dir;
    AddBackslash(source.IncludeFromDir, dir);
    // FileName is set only when the folder is known and the file exists in it, so a folder without
    // the uninstaller still presets IncludeFromDir alone.
    if (!source.IncludeFromDir.empty() && FileExists(dir + kUninstallerFileName)) source.FileName = kUninstallerFileName;
    return source;
}

KV_REGISTER_CLASS(TUninstallEXE, TCustomInstallFile) {
    PublishFileProperties(b, true);
    b.Enum<TInstallFileState>("State", InstallFileStateInfo, &TUninstallEXE::State, &TUninstallEXE::SetState, ifsNone);
}

TUninstallEXE::TUninstallEXE(TComponent* owner) : TCustomInstallFile(owner) {
    SetNet(true);
    // Only a developer adding the component gets the component set's uninstaller; at run
    // time the definition supplies every value.
    if (!InState(csDesigning)) return;
    const TUninstallerSource source = FindUninstallerSource();
    if (source.IncludeFromDir.empty()) return;
    SetIncludeFromDir(source.IncludeFromDir);
    if (source.FileName.empty()) return;
    SetFileName(source.FileName);
    SetDestName(source.FileName);
}

std::string TUninstallEXE::UninstallerPath() {
    std::string dir;
    AddBackslash(GetDestDir(), dir);
    return dir + DestName();
}

std::string TUninstallEXE::UninstallCommand(const std::string& productName) {
    std::string path = UninstallerPath();
    if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
    return path + " " + productName;
}

void TUninstallEXE::WriteUninstallInfo(const std::string& key) {
    IInstallDriver* driver = CurrentInstallDriver();
    // Without a current driver there is no product name, so the write raises, naming this
    // component.
    if (!driver)
        throw IEUninstallEXE(
            "%s could not write information about the uninstall to the registry because there was no TInstall "
            "component",
            {Name()});
    const std::string product = driver->DriverProductName();
    WriteRegString(hkLocalMachine, key, "DisplayName", product);
    WriteRegString(hkLocalMachine, key, "UninstallString", UninstallCommand(product));
}

}  // namespace kv
