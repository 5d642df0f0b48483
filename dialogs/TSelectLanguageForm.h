// The language page: a picture for each language the definition has a table for; a
// click switches the whole setup program to that language at once.
#pragma once

#include <array>
#include <map>
#include <memory>

#include "dialogs/TWizardPage.h"
#include "forms/Grids.h"

namespace kv {

class TLanguage;
class TBitmap;

// Makes Ident the translator's target and translates every install object and every
// open dialog form into it at once.
void SwitchSetupLanguage(TKvlnLanguage ident);

class TSelectLanguageForm : public TWizardPage {
    KV_CLASS(TSelectLanguageForm, TWizardPage)
public:
    explicit TSelectLanguageForm(TComponent* owner);
    ~TSelectLanguageForm() override;

    bool SkipPage() const override;
    void UpdatePage() override;
    TStringGrid* LanguageGrid() const;
    // The language shown in a cell, nullptr for an empty one.
    TLanguage* CellLanguage(int32_t col, int32_t row) const;
    int32_t LanguageCount() const { return FLanguageCount; }
    // The current cell's language becomes the target of every form.
    void LanguageListClick();

protected:
    void PageCreated() override;

private:
    void DrawCell(int32_t col, int32_t row, TCanvas& canvas, const TRect& r);

    bool FOwnSelection = false;
    int32_t FLanguageCount = 0;
    // One picture per language, by ident; they go with the page (OnDestroy runs too late
    // for a page's own members).
    std::array<std::unique_ptr<TBitmap>, 17> FBitmaps;
    std::map<std::pair<int32_t, int32_t>, TLanguage*> FCellLanguages;
};

}  // namespace kv
