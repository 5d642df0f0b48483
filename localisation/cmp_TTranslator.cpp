/*
 * Holds one TLanguage per entry of KvlnLanguages and translates through them. A text is found by
 * its wording in the source language, and the target language's entry with the same GLID replaces
 * it. The first translator built becomes the process-wide one and installs the message hook; the
 * free functions at the end go through it and change nothing without one. Component translation
 * walks owned components recursively, hiding each while it changes. WithTarget sets a temporary
 * target for one call and restores it, also when an exception passes.
 */
#include "localisation/cmp_TTranslator.h"

#include <utility>

#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "localisation/cmp_TTranslateControls.h"
#include "platform/System.h"
#include "routines/exceptions_Kelvane.h"

namespace kv {

namespace {

TTranslator* gTranslator = nullptr;

// The component set's messages are English texts looked up in the English table.
std::string TranslateMessage(const std::string& text) {
    return gTranslator ? gTranslator->TranslateByText(klEnglish, text) : text;
}

template <size_t... I>
void DescribeLanguages(TClassBuilder<TTranslator>& b, std::index_sequence<I...>) {
    (b.Object<TLanguage>(KvlnLanguages()[I].Property, &TTranslator::LanguageAt<I>), ...);
}

// While a control's texts change it is hidden (so it does not flicker) and a label
// does not size itself to each intermediate caption; both come back afterwards,
// also when the translation fails.
class TTextChange {
public:
    explicit TTextChange(TComponent* component) : FControl(dynamic_cast<TControl*>(component)) {
        if (!FControl) return;
        FVisible = FControl->Visible();
        // Forms and images stay visible; every other control is hidden until the destructor
        // restores its earlier visibility.
        if (!FControl->Is<TCustomForm>() && !FControl->Is<TImage>()) FControl->SetVisible(false);
        FLabel = dynamic_cast<TLabel*>(FControl);
        if (FLabel) {
            FAutoSize = FLabel->AutoSize();
            FLabel->SetAutoSize(false);
        }
    }
    ~TTextChange() {
        if (!FControl) return;
        if (FLabel) FLabel->SetAutoSize(FAutoSize);
        FControl->SetVisible(FVisible);
        // A windowed control realigns its children once, after all its texts have changed.
        if (auto* w = dynamic_cast<TWinControl*>(FControl)) w->Realign();
    }
    TTextChange(const TTextChange&) = delete;
    TTextChange& operator=(const TTextChange&) = delete;

private:
    TControl* FControl;
    TLabel* FLabel = nullptr;
    bool FVisible = true, FAutoSize = false;
};

// Each item of a list from Translate, in order; a sorted list is sorted again after.
template <class Fn>
void TranslateItems(TStringList& items, Fn translate) {
    const bool sorted = items.Sorted();
    // The loop needs each item to stay at index i while it is replaced, so sorting resumes only
    // after every item is translated.
    if (sorted) items.SetSorted(false);
    for (int i = 0; i < items.Count(); ++i) items.Put(i, translate(items.Get(i)));
    if (sorted) items.SetSorted(true);
}

}  // namespace

KV_REGISTER_CLASS(TTranslator, TComponent) {
    DescribeLanguages(b, std::make_index_sequence<16>());
    b.Enum<TKvlnLanguage>("TranslateIntoLanguage", TKvlnLanguageInfo, &TTranslator::TranslateIntoLanguage,
                          &TTranslator::SetTranslateIntoLanguage, klUser);
}

TTranslator::TTranslator(TComponent* owner) : TComponent(owner) {
    for (const TKvlnLanguageData& d : KvlnLanguages())
        FLanguages.push_back(std::make_unique<TLanguage>(this, d.BitmapName, d.FileName, d.Ident));
    // Only the first translator becomes gTranslator; later ones work only when called directly.
    if (!gTranslator) {
        gTranslator = this;
        SetTranslateTextHook(&TranslateMessage);
    }
}

TTranslator::~TTranslator() {
    // Only the process-wide translator clears the pointer and the hook, so destroying a later one
    // leaves the first in place.
    if (gTranslator == this) {
        gTranslator = nullptr;
        SetTranslateTextHook(nullptr);
    }
}

TTranslator* ProcessTranslator() { return gTranslator; }

TLanguage* TTranslator::LanguageByIdent(int ident) const {
    for (const auto& l : FLanguages)
        if (l->LanguageIdent() == ident) return l.get();
    return nullptr;
}

TLanguage* TTranslator::UserLanguage() const {
    try {
        // The mask keeps the primary language part of the user's language id; if the mapping
        // throws, nullptr is returned as if no language matched.
        return LanguageByIdent(MapSystemLanguage(GetUserDefaultLangID() & 0x3FF));
    } catch (const std::exception&) {
        return nullptr;
    }
}

TLanguage* TTranslator::ResolveLanguage(int ident) const {
    return ident == klUser ? UserLanguage() : LanguageByIdent(ident);
}

// Example: source English, text "Cancel" whose English entry has GLID 7, target German: German's
// string 7 is returned. Any missing step (source language, entry, target, or target string)
// returns the text unchanged.
std::string TTranslator::TranslateByText(TKvlnLanguage source, const std::string& text) const {
    const TLanguage* s = ResolveLanguage(source);
    if (!s) return text;
    const TLanguageString* e = s->FindStringByText(text);
    if (!e) return text;
    const TLanguage* t = TargetLanguage();
    if (!t) return text;
    const TLanguageString* f = t->FindString(e->GLID());
    return f ? f->Text() : text;
}

std::string TTranslator::TranslateByGLID(int32_t glid, const std::string& def) const {
    const TLanguage* t = TargetLanguage();
    const TLanguageString* f = t ? t->FindString(glid) : nullptr;
    return f ? f->Text() : def;
}

void TTranslator::TranslateMemo(TKvlnLanguage source, const TStrings& lines, TStrings& result) const {
    // Result starts as a copy of Lines, so each early return leaves the memo untranslated.
    result.Assign(&lines);
    const TLanguage* s = ResolveLanguage(source);
    const TLanguageMemo* e = s ? s->FindMemoByText(lines) : nullptr;
    if (!e) return;
    const TLanguage* t = TargetLanguage();
    const TLanguageMemo* f = t ? t->FindMemo(e->GLID()) : nullptr;
    if (f) result.Assign(&f->Lines());
}

template <class Fn>
auto TTranslator::WithTarget(TKvlnLanguage target, Fn fn) {
    // The saved target goes back on both the normal and the throwing path, so nested or failing
    // calls leave the translator's setting as it was.
    const TKvlnLanguage saved = FTranslateIntoLanguage;
    FTranslateIntoLanguage = target;
    try {
        auto result = fn();
        FTranslateIntoLanguage = saved;
        return result;
    } catch (...) {
        FTranslateIntoLanguage = saved;
        throw;
    }
}

void TTranslator::TranslateTexts(TKvlnLanguage source, TComponent* component) {
    for (const TPropInfo* p : component->ClassType()->AllProps()) {
        // Only string properties that can be both read and written are translated, Name excepted;
        // blank values are not looked up.
        if (p->Kind != TPropKind::String || !p->GetStr || !p->SetStr || SameText(p->Name, "Name")) continue;
        const std::string value = p->GetStr(*component);
        if (!IsBlank(value)) p->SetStr(*component, TranslateByText(source, value));
    }
    auto byText = [&](const std::string& s) { return TranslateByText(source, s); };
    // Beyond its string properties, a memo is translated as one memo, a list view column by
    // column, and a list control item by item; only the first matching kind applies.
    if (auto* memo = dynamic_cast<TMemo*>(component)) {
        TStringList lines;
        TranslateMemo(source, memo->GetLines(), lines);
        memo->Lines()->Assign(&lines);
    } else if (auto* view = dynamic_cast<TListView*>(component)) {
        for (int i = 0; i < view->Columns()->Count(); ++i) {
            TListColumn* column = view->Column(i);
            column->SetCaption(byText(column->Caption()));
        }
    } else if (auto* list = dynamic_cast<TCustomListControl*>(component)) {
        // List boxes, combo boxes and radio groups.
        TranslateItems(*list->Items(), byText);
    }
}

TKvlnLanguage TTranslator::TranslateComponent(TKvlnLanguage source, TComponent* component) {
    if (!component) return source;
    // The control stays hidden for the whole call, including the recursion into its owned
    // components, and is restored on return or exception.
    TTextChange change(component);
    bool handled = false;
    if (auto* label = dynamic_cast<TTranslateLabel*>(component)) {
        if (label->GLID() > 0) label->SetCaption(TranslateByGLID(label->GLID(), label->Caption()));
        // A GLID of 0 falls back to the ordinary property translation; a negative GLID leaves the
        // caption as it is and skips that translation as well.
        handled = label->GLID() != 0;
    } else if (auto* button = dynamic_cast<TTranslateBitBtn*>(component)) {
        if (button->GLID() > 0) button->SetCaption(TranslateByGLID(button->GLID(), button->Caption()));
        handled = button->GLID() != 0;
    }
    if (!handled) TranslateTexts(source, component);
    // A copy: translating must not depend on the owner's list staying as it is.
    std::vector<TComponent*> owned;
    for (int i = 0; i < component->ComponentCount(); ++i) owned.push_back(component->Components(i));
    for (TComponent* c : owned)
        if (!c->Is<TCustomForm>()) TranslateComponent(source, c);
    const TLanguage* target = TargetLanguage();
    // The texts count as being in the target only when the target exists and has strings; a
    // missing target or one with an empty table returns Source.
    return target && target->Strings()->Count() > 0 ? FTranslateIntoLanguage : source;
}

TKvlnLanguage TTranslator::TranslateComponentInto(TKvlnLanguage source, TKvlnLanguage target, TComponent* component) {
    return WithTarget(target, [&] { return TranslateComponent(source, component); });
}

void TTranslator::ApplyTargetFont(TControl* control) {
    const TLanguage* language = TargetLanguage();
    if (!language) return;
    // A language without a table keeps the English font settings.
    if (language->Strings()->Count() == 0) language = LanguageByIdent(klEnglish);
    ApplyLanguageFont(control, *language);
}

void TTranslator::ApplyTargetFontInto(TKvlnLanguage target, TControl* control) {
    // The lambda returns 0 only because WithTarget needs a result to hand back.
    WithTarget(target, [&] {
        ApplyTargetFont(control);
        return 0;
    });
}

void ApplyFormFont(TControl* form) {
    if (gTranslator) gTranslator->ApplyTargetFont(form);
}

void ApplyFormFontInto(TKvlnLanguage language, TControl* form) {
    if (gTranslator) gTranslator->ApplyTargetFontInto(language, form);
}

TKvlnLanguage TranslateForm(TKvlnLanguage source, TComponent* form) {
    return gTranslator ? gTranslator->TranslateComponent(source, form) : source;
}

TKvlnLanguage TranslateFormInto(TKvlnLanguage source, TKvlnLanguage target, TComponent* form) {
    return gTranslator ? gTranslator->TranslateComponentInto(source, target, form) : source;
}

}  // namespace kv
