// The translator: the string tables and fonts of every language in a definition, the
// target language (fixed, or the user's own), and the translation of texts, memos and
// whole forms, and of the messages of the component set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "localisation/LanguageFonts.h"
#include "localisation/cmp_TLanguage.h"
#include "runtime/Classes.h"

namespace kv {

class TControl;

class TTranslator : public TComponent {
    KV_CLASS(TTranslator, TComponent)
public:
    // The first translator created becomes the process-wide one.
    explicit TTranslator(TComponent* owner);
    ~TTranslator() override;

    int LanguageCount() const { return static_cast<int>(FLanguages.size()); }
    // In the order of the enumeration, klUser left out.
    TLanguage* Languages(int index) const { return FLanguages.at(static_cast<size_t>(index)).get(); }
    // The language whose ident is Ident; nullptr for none (so for klUser).
    TLanguage* LanguageByIdent(int ident) const;
    // The language of the user's settings; nullptr when the system cannot be asked.
    TLanguage* UserLanguage() const;
    // UserLanguage for klUser, else LanguageByIdent.
    TLanguage* ResolveLanguage(int ident) const;
    TLanguage* TargetLanguage() const { return ResolveLanguage(FTranslateIntoLanguage); }

    TKvlnLanguage TranslateIntoLanguage() const { return FTranslateIntoLanguage; }
    // Stores the target; nothing is translated again.
    void SetTranslateIntoLanguage(TKvlnLanguage value) { FTranslateIntoLanguage = value; }

    // Text looked up by its wording in Source and replaced by the target's text of the
    // same id; Text itself when either is missing.
    std::string TranslateByText(TKvlnLanguage source, const std::string& text) const;
    // The target's text of GLID, or Default.
    std::string TranslateByGLID(int32_t glid, const std::string& def) const;
    // Result gets Lines, or the target's memo of the same id as Source's memo of Lines.
    void TranslateMemo(TKvlnLanguage source, const TStrings& lines, TStrings& result) const;
    // Translates Component, its texts and its owned components (forms aside), from
    // Source into the target; returns the language its texts are in afterwards.
    TKvlnLanguage TranslateComponent(TKvlnLanguage source, TComponent* component);
    // The same with Target as the target for this call only.
    TKvlnLanguage TranslateComponentInto(TKvlnLanguage source, TKvlnLanguage target, TComponent* component);
    // The target language's font settings (English's when it has no table) on Control
    // and everything it parents.
    void ApplyTargetFont(TControl* control);
    void ApplyTargetFontInto(TKvlnLanguage target, TControl* control);

    // The sixteen languages as published properties.
    template <size_t I>
    TLanguage* LanguageAt() { return FLanguages[I].get(); }

private:
    template <class Fn>
    auto WithTarget(TKvlnLanguage target, Fn fn);
    void TranslateTexts(TKvlnLanguage source, TComponent* component);
    std::vector<std::unique_ptr<TLanguage>> FLanguages;
    TKvlnLanguage FTranslateIntoLanguage = klUser;
};

// The process-wide translator, nullptr when none exists.
TTranslator* ProcessTranslator();

// Process-wide operations on the process-wide translator; without one they leave
// everything as it is (TranslateText itself lives with the exception families).
void ApplyFormFont(TControl* form);
void ApplyFormFontInto(TKvlnLanguage language, TControl* form);
TKvlnLanguage TranslateForm(TKvlnLanguage source, TComponent* form);
TKvlnLanguage TranslateFormInto(TKvlnLanguage source, TKvlnLanguage target, TComponent* form);

}  // namespace kv
