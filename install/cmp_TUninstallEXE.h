// The uninstaller's file component: installed like any other file, it then registers the
// product with Windows' list of installed programs, naming the command that removes it.
#pragma once

#include <string>

#include "objects/TCustomInstallFile.h"

namespace kv {

// The default file name of the uninstaller program.
constexpr const char* kUninstallerFileName = "uninstall.exe";

class TUninstallEXE : public TCustomInstallFile {
    KV_CLASS(TUninstallEXE, TCustomInstallFile)
public:
    explicit TUninstallEXE(TComponent* owner);

    // The installed uninstaller: GetDestDir, a backslash unless it ends with one, DestName.
    std::string UninstallerPath();
    // The command Windows runs to remove the product: the uninstaller's path (between
    // double quotes when it holds a blank, so that Windows does not start a program named
    // by its first word) and, after one blank, the product name as it is.
    std::string UninstallCommand(const std::string& productName);

    // Writes "DisplayName" and "UninstallString" under Key in place of a file record,
    // so the uninstaller's own file is not among the files to remove.
    void WriteUninstallInfo(const std::string& key) override;
};

// Where the uninstaller comes from when a developer adds the component: the component
// set's folder, and "uninstall.exe" when that file is there. A failing search leaves
// both empty.
struct TUninstallerSource {
    std::string IncludeFromDir;
    std::string FileName;
};
TUninstallerSource FindUninstallerSource();

}  // namespace kv
