/*
 * Builds the language page as a grid of pictures, one cell per language whose table has content,
 * and switches the whole setup to a clicked language. UpdatePage fills the grid row by row and
 * records each cell's language in FCellLanguages, which DrawCell and LanguageListClick both read.
 * Pictures live in FBitmaps by language ident; PageCreated, run from the create handler, must fill
 * every slot before UpdatePage loads into one.
 */
#include "dialogs/TSelectLanguageForm.h"

#include <cmath>

#include "forms/Graphics.h"
#include "localisation/cmp_TTranslator.h"
#include "objects/TInstallContainer.h"

namespace kv {

namespace {
constexpr const char* kNoFlag = "BM_LANG_NONE";
}

KV_REGISTER_CLASS(TSelectLanguageForm, TWizardPage) {}

TSelectLanguageForm::TSelectLanguageForm(TComponent* owner) : TWizardPage(owner) {
    RegisterHandler<TObject*>("LanguageGridClick", [this](TObject*) { LanguageListClick(); });
    RegisterHandler<TObject*, int32_t, int32_t, TCanvas&, const TRect&, TGridDrawState>(
        "LanguageGridDrawCell",
        [this](TObject*, int32_t col, int32_t row, TCanvas& canvas, const TRect& r, TGridDrawState) {
            DrawCell(col, row, canvas, r);
        });
    BuildPage("TSELECTLANGUAGEFORM", dmBeforeInstall, 0);
}

TSelectLanguageForm::~TSelectLanguageForm() = default;

void TSelectLanguageForm::PageCreated() {
    // Every slot gets its own bitmap holding the no-flag picture, so no slot is null when
    // UpdatePage or DrawCell uses it.
    for (auto& bitmap : FBitmaps) {
        bitmap = std::make_unique<TBitmap>();
        LoadBitmapResource(*bitmap, kNoFlag);
    }
}

TStringGrid* TSelectLanguageForm::LanguageGrid() const {
    return static_cast<TStringGrid*>(FindComponent("LanguageGrid"));
}

TLanguage* TSelectLanguageForm::CellLanguage(int32_t col, int32_t row) const {
    auto it = FCellLanguages.find({col, row});
    return it == FCellLanguages.end() ? nullptr : it->second;
}

bool TSelectLanguageForm::SkipPage() const { return ProcessTranslator() == nullptr; }

void TSelectLanguageForm::UpdatePage() {
    inherited::UpdatePage();
    TTranslator* translator = ProcessTranslator();
    TStringGrid* grid = LanguageGrid();
    if (translator && grid) {
        // A table of one line holds nothing to show; comments and blank lines count.
        auto offered = [](TLanguage* l) { return l->Strings()->Count() > 1; };
        int32_t n = 0;
        for (int i = 0; i < translator->LanguageCount(); ++i)
            if (offered(translator->Languages(i))) ++n;
        FLanguageCount = n;
        const int32_t cols = grid->ColCount();
        // The count divided by the columns plus 0.1, rounded: 8 languages in 4 columns give 2.1,
        // so 2 rows; none give 0.1, so 0, and max below keeps one row.
        const auto rows = static_cast<int32_t>(std::nearbyint(static_cast<double>(n) / cols + 0.1));
        grid->SetRowCount(std::max(rows, 1));
        FCellLanguages.clear();
        // Every cell is emptied and the cell map cleared so nothing from an earlier showing
        // remains.
        for (int32_t r = 0; r < grid->RowCount(); ++r)
            for (int32_t c = 0; c < cols; ++c) grid->SetCell(c, r, "");
        TLanguage* target = translator->TargetLanguage();
        int32_t cell = 0;
        for (int i = 0; i < translator->LanguageCount(); ++i) {
            TLanguage* language = translator->Languages(i);
            if (!offered(language)) continue;
            const int ident = language->LanguageIdent();
            // at() throws for an ident outside the 17 slots.
            LoadBitmapResource(*FBitmaps.at(static_cast<size_t>(ident)), language->BitmapName());
            // Cells fill row by row: with 4 columns the sixth offered language, cell 5, goes to
            // column 1 of row 1.
            const int32_t col = cell % cols, row = cell / cols;
            ++cell;
            grid->SetCell(col, row, LangIdToString(ident));
            FCellLanguages[{col, row}] = language;
            if (language == target) {
                // FOwnSelection makes the click that SelectCell raises return early, so showing
                // the page never switches the language; it is reset on both the normal and the
                // throwing path.
                FOwnSelection = true;
                try {
                    grid->SelectCell(col, row);
                } catch (...) {
                    FOwnSelection = false;
                    throw;
                }
                FOwnSelection = false;
            }
        }
    }
    ShowBackButton();
    FocusProceedButton();
}

void TSelectLanguageForm::LanguageListClick() {
    TStringGrid* grid = LanguageGrid();
    if (FOwnSelection || !grid) return;
    TLanguage* language = CellLanguage(grid->Col(), grid->Row());
    TTranslator* translator = ProcessTranslator();
    if (!language || !translator) return;
    // TRestore's destructor re-enables the grid and restores the cursor even when the switch
    // throws.
    const TCursor cursor = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    grid->SetEnabled(false);
    struct TRestore {
        TStringGrid* Grid;
        TCursor Cursor;
        ~TRestore() {
            Grid->SetEnabled(true);
            Screen->SetCursor(Cursor);
        }
    } restore{grid, cursor};
    SwitchSetupLanguage(language->LanguageIdent());
    if (TCustomForm* form = ParentForm()) form->Repaint();
}

void SwitchSetupLanguage(TKvlnLanguage ident) {
    if (TTranslator* translator = ProcessTranslator()) translator->SetTranslateIntoLanguage(ident);
    // Copies: a handler may create or free objects and forms while it is told.
    std::vector<TInstallContainer*> containers = InstallContainerList().Items();
    for (TInstallContainer* c : containers)
        if (InstallContainerList().IndexOf(c) >= 0) c->LanguageChanged();
    std::vector<TBaseKelvaneForm*> forms = KelvaneForms().Items();
    for (TBaseKelvaneForm* f : forms)
        if (KelvaneForms().IndexOf(f) >= 0) f->LanguageChanged(ident);
}

void TSelectLanguageForm::DrawCell(int32_t col, int32_t row, TCanvas& canvas, const TRect& r) {
    canvas.FillRect(r);
    TLanguage* language = CellLanguage(col, row);
    if (!language) return;
    const TBitmap* bitmap = FBitmaps.at(static_cast<size_t>(language->LanguageIdent())).get();
    if (!bitmap) return;
    try {
        // Centres the picture vertically: a 20-pixel cell and a 12-pixel picture give Top + 4. It
        // is drawn 2 pixels in from the left, with clOlive as the transparent colour.
        const auto top = r.Top + static_cast<int32_t>(std::nearbyint((r.Bottom - r.Top) / 2.0 - bitmap->Height() / 2.0));
        DrawTransparent(canvas, r.Left + 2, top, *bitmap, clOlive);
    } catch (const std::exception&) {
        // A picture that cannot be drawn leaves the cell empty.
    }
}

}  // namespace kv
