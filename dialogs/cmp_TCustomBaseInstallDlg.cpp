/*
 * Runs one dialog form modally for the dialog component. Execute wraps ShowModalForm in the before
 * and after events. ShowModalForm creates the form from FormClass, copies the component's settings
 * into it, and frees it afterwards; ApplyLanguageToForm applies font and translation.
 * SetDialogManager keeps the manager's list in step, and the pointer is dropped when that manager
 * is destroyed.
 */
#include "dialogs/cmp_TCustomBaseInstallDlg.h"

#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TBaseInstallForms.h"
#include "localisation/cmp_TTranslator.h"

namespace kv {

// Publishes nothing: no descendant exists yet to say which of its fields it offers.
KV_REGISTER_CLASS(TCustomBaseInstallDlg, TInstallObject) {}

TCustomBaseInstallDlg::TCustomBaseInstallDlg(TComponent* owner) : TInstallObject(owner) {
    // Dialog managers go before it is told, so it hears of every destruction.
    HearEveryContainerDestroyed();
}

TCustomBaseInstallDlg::~TCustomBaseInstallDlg() {
    // Leaves the manager's list before going, so the manager never holds a freed dialog.
    SetDialogManager(nullptr);
    NotifyContainerDestroyed();
}

void TCustomBaseInstallDlg::SetDialogManager(TDialogManager* manager) {
    if (manager == FDialogManager) return;
    // The early return above keeps a dialog from being added twice; the new manager gains it
    // before the old one loses it.
    if (manager) manager->AddDialog(this);
    if (FDialogManager) FDialogManager->RemoveDialog(this);
    FDialogManager = manager;
}

void TCustomBaseInstallDlg::ContainerDestroyed(TInstallContainer* container) {
    inherited::ContainerDestroyed(container);
    if (container == FDialogManager) FDialogManager = nullptr;
}

void TCustomBaseInstallDlg::ApplyLanguageToForm() {
    if (!Form) return;
    if (ApplyFont) {
        if (UseOwnLanguage) ApplyFormFontInto(Language, Form);
        else ApplyFormFont(Form);
    }
    if (TranslateTexts)
        TextLanguage = UseOwnLanguage ? TranslateFormInto(TextLanguage, Language, Form) : TranslateForm(TextLanguage, Form);
    if (auto* kelvane = dynamic_cast<TBaseKelvaneForm*>(Form)) kelvane->TextLanguage = TextLanguage;
}

void TCustomBaseInstallDlg::AssignDialogProperties() {
    if (!Form)
        throw Exception(Format(TranslateText("Cannot AssignDialogProperties for %s because the Dialog is Nil"), {Name()}));
    if (auto* kelvane = dynamic_cast<TBaseKelvaneForm*>(Form)) {
        kelvane->ApplyFont = ApplyFont;
        kelvane->TranslateTexts = TranslateTexts;
        kelvane->Container = Container();
        kelvane->UseOwnLanguage = UseOwnLanguage;
        kelvane->Language = Language;
    }
    if (auto* page = dynamic_cast<TBaseInstallForm*>(Form)) page->SetDC(this);
    ApplyLanguageToForm();
}

bool TCustomBaseInstallDlg::Execute() {
    try {
        OnBeforeShow(this);
        const bool result = ShowModalForm();
        if (Application) Application->ProcessMessages();
        OnAfterShow(this);
        return result;
    } catch (const EAbort&) {
        // Only EAbort becomes false; any other exception passes on.
        return false;
    }
}

bool TCustomBaseInstallDlg::ShowModalForm() {
    if (!ShouldShow()) return true;
    Form = static_cast<TCustomForm*>(FormClass()->Create(Application));
    TModalResult result = mrNone;
    try {
        AssignDialogProperties();
        result = Form->ShowModal();
    } catch (...) {
        delete Form;
        Form = nullptr;
        throw;
    }
    delete Form;
    Form = nullptr;
    if (result != mrOk) throw EAIUserAbort();
    return true;
}

}  // namespace kv
