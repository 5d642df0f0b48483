/*
 * Registers the two id-captioned controls with a GLID that is always written, and keeps one
 * process-long list of every base form: a form adds itself when built and leaves when destroyed. A
 * form re-applies its language by setting fonts and then translating its texts through the
 * process-wide translator, using its own Language or the translator's target.
 */
#include "localisation/cmp_TTranslateControls.h"

#include "localisation/cmp_TTranslator.h"

namespace kv {

// GLID has no default: it is always written, 0 included.
KV_REGISTER_CLASS(TTranslateLabel, TLabel) {
    b.Integer("GLID", &TTranslateLabel::GLID, &TTranslateLabel::SetGLID, std::nullopt);
}

KV_REGISTER_CLASS(TTranslateBitBtn, TBitBtn) {
    b.Integer("GLID", &TTranslateBitBtn::GLID, &TTranslateBitBtn::SetGLID, std::nullopt);
}

KV_REGISTER_CLASS(TBaseKelvaneForm, TForm) {}

TRefList<TBaseKelvaneForm>& KelvaneForms() {
    // Never destroyed: forms may outlive the program's static objects.
    static auto* forms = new TRefList<TBaseKelvaneForm>;
    return *forms;
}

TBaseKelvaneForm::TBaseKelvaneForm(TComponent* owner) : TForm(owner) {
    Font()->SetCharset(ANSI_CHARSET);
    KelvaneForms().Add(this);
}

TBaseKelvaneForm::~TBaseKelvaneForm() { KelvaneForms().Remove(this); }

void TBaseKelvaneForm::LanguageChanged(TKvlnLanguage) { ApplyLanguage(); }

void TBaseKelvaneForm::ApplyLanguage() {
    if (ApplyFont) {
        if (UseOwnLanguage) ApplyFormFontInto(Language, this);
        else ApplyFormFont(this);
    }
    if (TranslateTexts) {
        // TextLanguage takes what the translation returns, so the next call translates from the
        // language the texts are really in.
        TextLanguage = UseOwnLanguage ? TranslateFormInto(TextLanguage, Language, this) : TranslateForm(TextLanguage, this);
    }
    if (Application) Application->ProcessMessages();
}

}  // namespace kv
