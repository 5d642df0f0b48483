// The three kinds of dialog form a manager shows: wizard pages, copy-progress forms
// and change-disk prompts. None has a layout of its own; each page class loads its
// stored form (a text-form resource named after the class) when it is constructed.
#pragma once

#include <cstdint>
#include <string>

#include "dialogs/cmp_TDialogManager.h"
#include "localisation/cmp_TTranslateControls.h"

namespace kv {

class TBaseFormContainer;
class TCustomBaseInstallDlg;
class TPicture;

// The control Name of a dialog form's stored form; EComponentError when the form lacks
// it or it is of another class.
TComponent* RequiredPart(const TComponent& form, const char* name, const TClass* cls);
template <class T>
T* FormPart(const TComponent& form, const char* name) {
    return static_cast<T*>(RequiredPart(form, name, T::StaticClass()));
}

// Reads the text-form resource Name into Form (handlers are looked up on Form); a
// missing resource raises EResNotFound.
void LoadFormResource(TCustomForm& form, const std::string& name);

class TBaseInstallForm : public TBaseKelvaneForm {
    KV_CLASS(TBaseInstallForm, TBaseKelvaneForm)
public:
    explicit TBaseInstallForm(TComponent* owner);

    TCustomBaseInstallDlg* DC() const { return FDC; }
    void SetDC(TCustomBaseInstallDlg* value) { FDC = value; }
    TDialogManager* DM() const { return FDM; }
    void SetDM(TDialogManager* value);
    int32_t Order() const { return FOrder; }
    void SetOrder(int32_t value) { FOrder = value; }

    // The form container that holds this page, nullptr when it is not in one.
    TBaseFormContainer* FormContainer() const;

    virtual bool IsFirstPage() const;
    virtual bool IsLastPage() const;
    virtual void PageLeaving() {}
    virtual void AbortSequence();
    virtual void GoNext();
    virtual void GoBack();
    virtual void BringPageToFront();
    virtual bool SkipPage() const { return false; }
    // Asks the driver; on its yes, as AbortSequence.
    virtual void CancelSequence();

    // The driver's theme picture into Picture, when both exist.
    static void AssignThemeBitmap(TPicture* picture);


protected:
    // For a page class's constructor: loads its stored form, turns it into a child
    // window when the owner is a form, and runs OnCreate.
    void LoadPage(const std::string& resourceName);
    // The same from a text form.
    void LoadPageText(const std::string& text, const std::string& fileName);

private:
    TCustomBaseInstallDlg* FDC = nullptr;
    TDialogManager* FDM = nullptr;
    int32_t FOrder = 0;
};

class TBaseDuringCopyForm : public TBaseKelvaneForm {
    KV_CLASS(TBaseDuringCopyForm, TBaseKelvaneForm)
public:
    using TBaseKelvaneForm::TBaseKelvaneForm;

    TDialogManager* DM() const { return FDM; }
    void SetDM(TDialogManager* value);

    // The Cancel button: asks the driver; on its yes, asks the archive engine and the
    // downloads to stop. The form stays until the copy has ended.
    virtual void CancelCopy();
    // Exactly one of the two is set.
    virtual void UpdateStatus(TFileStatusParameter*, TDownloadStatusParameter*) {}


private:
    TDialogManager* FDM = nullptr;
};

class TBaseChangeDiskForm : public TBaseKelvaneForm {
    KV_CLASS(TBaseChangeDiskForm, TBaseKelvaneForm)
public:
    using TBaseKelvaneForm::TBaseKelvaneForm;

    TDiskParameter* DiskParameter() const { return FDiskParameter; }
    void SetDiskParameter(TDiskParameter* value) { FDiskParameter = value; }
    TDialogManager* DM() const { return FDM; }
    void SetDM(TDialogManager* value);

    // The Cancel button: asks the driver; on its yes, ends the prompt with mrAbort.
    virtual void CancelChangeDisk();


private:
    TDiskParameter* FDiskParameter = nullptr;
    TDialogManager* FDM = nullptr;
};

// The driver's answer to a Cancel button; yes when there is no driver.
bool QueryDriverUserAbort();

}  // namespace kv
