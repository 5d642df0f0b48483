// Controls that name their text by language string id, and the base form of the
// component set's dialogs with the language settings and hooks it is translated by.
#pragma once

#include <cstdint>

#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"
#include "localisation/KvlnLanguage.h"

namespace kv {

// A GLID above 0 names the string that replaces the caption; 0 names none.
class TTranslateLabel : public TLabel {
    KV_CLASS(TTranslateLabel, TLabel)
public:
    using TLabel::TLabel;
    int32_t GLID() const { return FGLID; }
    void SetGLID(int32_t value) { FGLID = value; }

private:
    int32_t FGLID = 0;
};

class TTranslateBitBtn : public TBitBtn {
    KV_CLASS(TTranslateBitBtn, TBitBtn)
public:
    using TBitBtn::TBitBtn;
    int32_t GLID() const { return FGLID; }
    void SetGLID(int32_t value) { FGLID = value; }

private:
    int32_t FGLID = 0;
};

// The base form of every dialog form of the component set: which language its texts
// are in and into which it is shown.
class TBaseKelvaneForm : public TForm {
    KV_CLASS(TBaseKelvaneForm, TForm)
public:
    explicit TBaseKelvaneForm(TComponent* owner);
    ~TBaseKelvaneForm() override;

    bool ApplyFont = true;       // ApplyLanguage sets the fonts
    bool TranslateTexts = true;  // ApplyLanguage translates the texts
    TComponent* Container = nullptr;    // the install container the form belongs to
    TKvlnLanguage TextLanguage = klEnglish;  // the language its texts are in now
    bool UseOwnLanguage = false;        // Language rather than the translator's target
    TKvlnLanguage Language = klUser;

    // The target language changed; the argument is not used.
    virtual void LanguageChanged(TKvlnLanguage language);
    virtual void UpdatePage() {}
    // Fonts first, then texts, then the pending messages.
    virtual void ApplyLanguage();
};

// Every form of the component set that exists, in creation order.
TRefList<TBaseKelvaneForm>& KelvaneForms();

}  // namespace kv
