// The dialog managers: helpers of the install driver that answer its notification
// codes with wizard page sequences, copy-progress forms and the change-disk prompt;
// and the process-wide registries of the dialog form classes they show.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objects/TInstallContainer.h"
#include "objects/TInstallParameters.h"

namespace kv {

class TBaseDuringCopyForm;
class TCustomBaseInstallDlg;
class TCustomForm;

enum TManagerType : uint8_t { dmBeforeInstall, dmAfterGoodInstall, dmAfterBadInstall, dmDuringCopyFiles, dmChangeDisk,
                              dmReboot };
extern const TEnumInfo ManagerTypeInfo;

// Rows: 0-2 the vertical middle, 3-5 the bottom, 6-8 the top; columns: left, middle, right.
enum TKelvaneDialogPosition : uint8_t { kdpCenterLeft, kdpCenter, kdpCenterRight, kdpBottomLeft, kdpBottomCenter,
                                        kdpBottomRight, kdpTopLeft, kdpTopCenter, kdpTopRight };
extern const TEnumInfo KelvaneDialogPositionInfo;

using TBaseDuringCopyFormList = TRefList<TBaseDuringCopyForm>;

class TDialogManager : public TInstallObject {
    KV_CLASS(TDialogManager, TInstallObject)
public:
    explicit TDialogManager(TComponent* owner);
    ~TDialogManager() override;

    TManagerType ManagerType = dmBeforeInstall;
    TKelvaneDialogPosition Position = kdpCenter;
    int32_t RelativeLeftOffset = 0;
    int32_t RelativeTopOffset = 0;
    int32_t Width = 478;
    int32_t Height = 395;

    TBaseDuringCopyFormList& DuringCopyForms() { return FDuringCopyForms; }
    TRefList<TCustomBaseInstallDlg>& Dialogs() { return FDialogs; }

    int32_t RegisteredType() const override { return rtDialog; }
    void ReceiveMessage(TObject* sender, int32_t code, TObject* po) override;
    void ContainerDestroyed(TInstallContainer* container) override;
    void Notification(TComponent* component, TOperation operation) override;

    // The modal page sequence; EAIUserAbort when the user cancelled.
    virtual void ShowDialogs();
    // The change-disk prompt for Param (the install file and its TDiskParameter);
    // EAIUserAbort when the user cancelled.
    virtual void ShowChangeDisk(TObject* param);
    virtual void AddDialog(TCustomBaseInstallDlg* dialog);
    virtual void RemoveDialog(TCustomBaseInstallDlg* dialog);

    void CreateDuringCopyForms();
    void UpdateDuringCopyForms(TFileStatusParameter* fileStatus, TDownloadStatusParameter* downloadStatus);
    void CloseDuringCopyForms();

private:
    TBaseDuringCopyFormList FDuringCopyForms;
    TRefList<TCustomBaseInstallDlg> FDialogs;
};

// ---- the form registries ---------------------------------------------------------------------

// One registered form class and the dialog component that drives it (none in this system).
class TFormEntry {
public:
    TFormEntry(const TClass* formClass, TCustomBaseInstallDlg* dialog) : FormClass(formClass), Dialog(dialog) {}
    virtual ~TFormEntry() = default;
    const TClass* FormClass;
    TCustomBaseInstallDlg* Dialog;
    TCustomForm* CreateForm(TComponent* owner) const;
};
class TBIFEntry : public TFormEntry { using TFormEntry::TFormEntry; };
class TDCFEntry : public TFormEntry { using TFormEntry::TFormEntry; };
class TBCDFEntry : public TFormEntry { using TFormEntry::TFormEntry; };

template <class Entry>
class TFormRegistry {
public:
    int Count() const { return static_cast<int>(FEntries.size()); }
    Entry* operator[](int i) const { return FEntries.at(static_cast<size_t>(i)).get(); }
    Entry* Add(const TClass* formClass, TCustomBaseInstallDlg* dialog);
    void Clear() { FEntries.clear(); }

private:
    std::vector<std::unique_ptr<Entry>> FEntries;
};
using TBIFList = TFormRegistry<TBIFEntry>;
using TDCFList = TFormRegistry<TDCFEntry>;
using TBCDFList = TFormRegistry<TBCDFEntry>;

// Each registers a form class (which must derive from the matching base form) and
// returns its entry.
TBIFEntry* RegisterInstallForm(const TClass* formClass, TCustomBaseInstallDlg* dialog = nullptr);
TDCFEntry* RegisterDuringCopyForm(const TClass* formClass, TCustomBaseInstallDlg* dialog = nullptr);
TBCDFEntry* RegisterChangeDiskForm(const TClass* formClass, TCustomBaseInstallDlg* dialog = nullptr);
// The registries as they stand: nullptr until the first registration.
TBIFList* InstallFormList();
TDCFList* DuringCopyFormList();
TBCDFList* ChangeDiskFormList();
// Forgets every registration, as the program's end does; for tests that register their own.
void ClearFormRegistries();

int InstallFormCount();
TBIFEntry* InstallFormEntry(int index);

// The manager whose page sequence or change-disk prompt is being built or shown.
TDialogManager* CurrentDialogManager();
void SetCurrentDialogManager(TDialogManager* manager);
// The first manager of Type serving the current install driver, in the order of the
// process-wide container list; nullptr when there is none.
TDialogManager* FindDialogManager(TManagerType type);

}  // namespace kv
