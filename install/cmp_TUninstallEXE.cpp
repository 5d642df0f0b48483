#include "install/cmp_TUninstallEXE.h"

#include "install/TInstall.h"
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
    if (!source.IncludeFromDir.empty() && FileExists(dir + kUninstallerFileName)) source.FileName = kUninstallerFileName;
    return source;
}

KV_REGISTER_CLASS(TUninstallEXE, TCustomInstallFile) {
    b.Reference<TInstallContainer>("Container", &TUninstallEXE::Container, &TUninstallEXE::SetContainer);
    b.String("ArchiveFile", &TUninstallEXE::ArchiveFile, &TUninstallEXE::SetArchiveFile);
    b.Reference<TCustomPathSpecifier>("ArchiveFileType", &TUninstallEXE::ArchiveFileType,
                                      &TUninstallEXE::SetArchiveFileType);
    b.String("DestDir", &TUninstallEXE::DestDir, &TUninstallEXE::SetDestDir);
    b.Reference<TCustomPathSpecifier>("DestDirType", &TUninstallEXE::DestDirType, &TUninstallEXE::SetDestDirType);
    b.String("DestName", &TUninstallEXE::DestName, &TUninstallEXE::SetDestName);
    b.Boolean("Include", [](const TUninstallEXE& u) { return u.Include; },
              [](TUninstallEXE& u, bool v) { u.Include = v; }, true);
    b.Set("InstallTypes", InstallTypeInfo, &TUninstallEXE::InstallTypes,
          [](TUninstallEXE& u, uint32_t v) { u.SetInstallTypes(static_cast<TInstallTypeSet>(v)); },
          InstallTypeBit(itAlways));
    b.Reference<TCustomNetInstallLocation>("NetLocation", &TUninstallEXE::NetLocation,
                                           &TUninstallEXE::SetNetLocation);
    b.Integer("Order", &TUninstallEXE::Order, &TUninstallEXE::SetOrder, std::nullopt);
    b.Event("OnAfterProcess", &TUninstallEXE::OnAfterProcess);
    b.Event("OnBeforeProcess", &TUninstallEXE::OnBeforeProcess);
}

TUninstallEXE::TUninstallEXE(TComponent* owner) : TCustomInstallFile(owner) {
    // Only a developer adding the component gets the component set's uninstaller; at run
    // time the definition supplies every value.
    if (!InState(csDesigning)) return;
    const TUninstallerSource source = FindUninstallerSource();
    if (!source.FileName.empty()) SetDestName(source.FileName);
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
