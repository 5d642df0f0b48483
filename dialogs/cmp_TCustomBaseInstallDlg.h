// The dialog component: a non-visual companion through which a definition could give
// one dialog form settings of its own (language, fonts, place, size, theme picture).
// No class of this system derives from it; the managers and the form container honour
// it wherever a registry entry carries one.
#pragma once

#include <cstdint>

#include "dialogs/cmp_TDialogManager.h"
#include "forms/Graphics.h"
#include "localisation/KvlnLanguage.h"

namespace kv {

class TCustomBaseInstallDlg : public TInstallObject {
    KV_CLASS(TCustomBaseInstallDlg, TInstallObject)
public:
    explicit TCustomBaseInstallDlg(TComponent* owner);
    ~TCustomBaseInstallDlg() override;

    bool ApplyFont = true;
    bool TranslateTexts = true;
    TKvlnLanguage TextLanguage = klEnglish;
    TCustomForm* Form = nullptr;
    int32_t Height = 0;
    int32_t Order = 0;
    bool UseOwnLanguage = false;
    TKelvaneDialogPosition Position = kdpCenter;
    int32_t RelativeLeftOffset = 0;
    int32_t RelativeTopOffset = 0;
    TKvlnLanguage Language = klUser;
    int32_t Width = 0;
    TNotifyEvent OnAfterShow, OnBeforeShow;

    TDialogManager* DialogManager() const { return FDialogManager; }
    virtual void SetDialogManager(TDialogManager* manager);
    TPicture* ThemeBitmap() { return &FThemeBitmap; }
    virtual void SetThemeBitmap(const TPicture* picture) { FThemeBitmap.Assign(picture); }

    int32_t RegisteredType() const override { return rtDialog; }
    void ContainerDestroyed(TInstallContainer* container) override;
    void LanguageChanged() override { ApplyLanguageToForm(); }

    virtual void ApplyLanguageToForm();
    virtual void AssignDialogProperties();
    // Shows the form modally between OnBeforeShow and OnAfterShow; false when an
    // EAbort ended it.
    virtual bool Execute();
    // True when the form ended with mrOk (or is not to be shown); EAIUserAbort otherwise.
    virtual bool ShowModalForm();
    virtual const TClass* FormClass() const = 0;
    virtual bool ShouldShow() const { return true; }

private:
    TDialogManager* FDialogManager = nullptr;
    TPicture FThemeBitmap;
};

}  // namespace kv
