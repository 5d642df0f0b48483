// Shows a form file on the backend the environment chooses and prints, once the form
// is closed, the state its controls were left in: so that a run with real windows and
// a scripted run can be compared.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "forms/Backends.h"
#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "forms/Grids.h"
#include "runtime/Streaming.h"

using namespace kv;

namespace {

template <class T>
T* Get(TCustomForm* f, const char* name) {
    // A missing component, or one of another type, throws EComponentError, which main reports on
    // stderr before returning 1.
    auto* c = dynamic_cast<T*>(f->FindComponent(name));
    if (!c) throw EComponentError(std::string("The form has no ") + name);
    return c;
}

// Writes one name=value line per control; checked groups are joined with commas in list order, and
// no selected language prints an empty value.
void PrintState(TCustomForm* f, TModalResult result) {
    auto* groups = Get<TListView>(f, "Groups");
    std::string checked;
    for (int i = 0; i < groups->Count(); ++i)
        if (groups->Item(i)->Checked) checked += (checked.empty() ? "" : ",") + groups->Item(i)->Caption;
    auto* langs = Get<TListBox>(f, "Languages");
    auto* grid = Get<TStringGrid>(f, "Cells");
    std::printf("result=%d\nlinks=%d\nkind=%d\nname=%s\nlanguage=%s\ndrive=%s\ncell=%d,%d\ngroups=%s\ntab=%d\n",
                result, Get<TCheckBox>(f, "Typical")->Checked() ? 1 : 0, Get<TRadioGroup>(f, "Kind")->ItemIndex(),
                AnsiToUtf8(Get<TEdit>(f, "NameEdit")->Text()).c_str(),
                langs->ItemIndex() >= 0 ? langs->GetItems()[langs->ItemIndex()].c_str() : "",
                Get<TComboBox>(f, "Drive")->Text().c_str(), grid->Col(), grid->Row(), checked.c_str(),
                Get<TTabControl>(f, "Pages")->TabIndex());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-forms-probe FORMFILE\n");
        return 2;
    }
    try {
        // The backend is chosen from the environment before any form is created.
        UseBackendFromEnvironment();
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw EFOpenError(std::string("Cannot open ") + argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        // The form's text is read inside CreateForm's callback, with the form file's name for
        // error messages.
        TCustomForm* f = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* form) {
            TReadOptions opt;
            opt.FileName = argv[1];
            ReadComponentText(text.str(), opt, form);
        });
        auto* grid = Get<TStringGrid>(f, "Cells");
        // Cells are filled after loading: row 0 holds "Col c" and every other cell "c.r", so
        // column 1 of row 2 shows 1.2.
        for (int r = 0; r < grid->RowCount(); ++r)
            for (int c = 0; c < grid->ColCount(); ++c)
                grid->SetCell(c, r, r == 0 ? "Col " + std::to_string(c) : Format("%d.%d", {c, r}));
        const TModalResult result = f->ShowModal();
        PrintState(f, result);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", AnsiToUtf8(e.Message()).c_str());
        return 1;
    }
    // Reached only on success, since the error path returns 1 before it.
    RecreateApplication();
    return 0;
}
