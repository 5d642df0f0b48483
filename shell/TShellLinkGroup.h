// Link groups: a folder of shortcuts. The main link group is the product's folder under
// the Programs menu; a definition has at most one.
#pragma once

#include "objects/TInstallContainer.h"

namespace kv {

class TCustomShellLinkGroup : public TInstallObject {
    KV_CLASS(TCustomShellLinkGroup, TInstallObject)
public:
    explicit TCustomShellLinkGroup(TComponent* owner);

    int32_t RegisteredType() const override { return rtShellLinkGroup; }
    // Creates the group's folder, then installs its links.
    void Install() override;
    // A group whose container goes goes with it.
    void ContainerDestroyed(TInstallContainer* container) override;
};

class TMainLinkGroup : public TCustomShellLinkGroup {
    KV_CLASS(TMainLinkGroup, TCustomShellLinkGroup)
public:
    // IEShellLinkGroup when the program has a main link group already.
    explicit TMainLinkGroup(TComponent* owner);
    ~TMainLinkGroup() override;

    // The folder always lies under the Programs menu: setting the type changes nothing.
    void SetDestDirType(TCustomPathSpecifier* value) override;
    void AfterConstruction() override;
};

// The program's main link group, or nullptr. The program-folder page shows and changes it.
TMainLinkGroup* MainLinkGroup();

}  // namespace kv
