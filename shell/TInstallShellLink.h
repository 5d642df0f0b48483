// Shortcuts: one link to an installed file, a folder or an internet address, written
// as a shell link file, an internet shortcut or a Program Manager item, and recorded
// for the uninstaller.
#pragma once

#include <string>

#include "objects/TInstallContainer.h"

namespace kv {

enum TMethodType : uint8_t { mtAutoDetect, mtShellLinkInterface, mtProgramManager };
extern const TEnumInfo MethodTypeInfo;

class TCustomInstallShellLink : public TInstallObject, public IObjectLinkClient {
    KV_CLASS(TCustomInstallShellLink, TInstallObject)
public:
    // On a form or data module, brings a psObjectLink specifier there too.
    explicit TCustomInstallShellLink(TComponent* owner);

    std::string Parameters;  // arguments; meta variables are expanded when the link is written
    uint16_t HotKey = 0;     // virtual-key code in the low byte, modifiers in the high byte
    TMethodType Method = mtAutoDetect;

    const std::string& LinkName() const { return FLinkName; }
    TInstallContainer* ObjectLink() const { return FObjectLink; }
    const std::string& ObjectLocation() const { return FObjectLocation; }
    TCustomPathSpecifier* ObjectLocationType() const { return FObjectLocationType; }
    bool ComInitialised() const { return FComInitialised; }

    // Initialises COM on the thread once; IEInstallShellLink when it cannot.
    virtual void InitCom();
    virtual void InstallByProgramManager();
    virtual void InstallByShellLink();
    virtual void InstallUrlLink();
    // A name ending in .URL drops ObjectLink; any other extension but .LNK gives way to
    // the old name's extension, or to .LNK.
    virtual void SetLinkName(const std::string& value);
    // Names the link after the location when it has no name yet.
    virtual void SetObjectLocation(const std::string& value);
    virtual void SetObjectLocationType(TCustomPathSpecifier* value);
    // Points the link at an install object: psObjectLink, and a name from the object.
    virtual void SetObjectLink(TInstallContainer* value);
    // ObjectLocationType's path followed by ObjectLocation; ObjectLocation alone without one.
    virtual std::string GetObjectPath();

    // GetDestDir, a backslash, LinkName.
    std::string LinkFilePath();

    int32_t RegisteredType() const override { return rtShellLink; }
    void Install() override;
    void WriteUninstallInfo(const std::string& key) override;
    // The link goes with its container and with the object it points to.
    void ContainerDestroyed(TInstallContainer* container) override;
    void Notification(TComponent* component, TOperation operation) override;
    TComponent* PathObjectLink() const override { return FObjectLink; }

private:
    std::string FLinkName;
    TInstallContainer* FObjectLink = nullptr;
    std::string FObjectLocation;
    TCustomPathSpecifier* FObjectLocationType = nullptr;
    bool FComInitialised = false;
};

// A link in the main link group, its container for good.
class TInstallMainLink : public TCustomInstallShellLink {
    KV_CLASS(TInstallMainLink, TCustomInstallShellLink)
public:
    // IEInstallShellLink when the program has no main link group yet.
    explicit TInstallMainLink(TComponent* owner);

    // Anything but the main link group: IEInstallShellLink.
    void SetContainer(TInstallContainer* value) override;
    // The link lies in its container's folder; other types are not taken.
    void SetDestDirType(TCustomPathSpecifier* value) override;
    // Its container is fixed: the design-time default of the driver's folder does not apply.
    void AfterConstruction() override;
};

}  // namespace kv
