// A person's actions on a form, named in words: how scripts and tests drive forms.
#include <cstring>

#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "forms/Grids.h"

namespace kv {

namespace {

// The controls a person can see, depth first.
void ShowingControls(const TWinControl& parent, std::vector<TControl*>& out) {
    // An invisible control is skipped together with its whole subtree. Children are listed right
    // after their parent, giving depth-first order.
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        if (!c->Visible()) continue;
        out.push_back(c);
        if (auto* w = dynamic_cast<TWinControl*>(c)) ShowingControls(*w, out);
    }
}

// Keeps the showing controls of type T that are effectively enabled, in the same depth-first
// order; callers act on the first match.
template <class T>
std::vector<T*> ShowingOf(const TCustomForm& form) {
    std::vector<TControl*> all;
    ShowingControls(form, all);
    std::vector<T*> out;
    for (TControl* c : all)
        if (auto* t = dynamic_cast<T*>(c); t && t->EffectivelyEnabled()) out.push_back(t);
    return out;
}

bool StartsWithWord(const std::string& s, const char* word, std::string& rest) {
    const size_t n = std::strlen(word);
    // The word must be followed by one space and something more, compared without regard to case.
    // "Check Remember me" gives Rest "Remember me", while "check" alone or "checkbox x" fails.
    if (s.size() <= n || !SameText(s.substr(0, n), word) || s[n] != ' ') return false;
    rest = Trim(s.substr(n + 1));
    return true;
}

// "Name = value" addresses the control Name; otherwise Target is empty.
void SplitTarget(const std::string& rest, std::string& target, std::string& value) {
    // Only " = " with spaces around it splits, at its first place: "Country = France" gives target
    // Country and value France, while "a=b" is all value.
    const size_t eq = rest.find(" = ");
    if (eq == std::string::npos) {
        target.clear();
        value = rest;
    } else {
        target = Trim(rest.substr(0, eq));
        value = rest.substr(eq + 3);
    }
}

// An empty target matches every control.
bool Named(const TControl& c, const std::string& target) { return target.empty() || SameText(c.Name(), target); }

bool Check(const TCustomForm& form, const std::string& what, bool checked) {
    // Tries check boxes, then list view items, tree nodes and multi-select list boxes, and acts on
    // the first that names What.
    for (TCheckBox* cb : ShowingOf<TCheckBox>(form)) {
        if (SameText(StripHotkey(cb->Caption()), what) || SameText(cb->Name(), what)) {
            // Toggle is tried first; SetChecked then sets the state directly if Toggle left it
            // different.
            if (cb->Checked() != checked) cb->Toggle();
            if (cb->Checked() != checked) cb->SetChecked(checked);
            return true;
        }
    }
    for (TListView* lv : ShowingOf<TListView>(form)) {
        if (TListItem* item = lv->FindCaption(what)) {
            lv->SetChecked(item, checked);
            return true;
        }
    }
    for (TTreeView* tv : ShowingOf<TTreeView>(form)) {
        if (TTreeNode* n = tv->FindNode(what)) {
            tv->SetChecked(n, checked);
            return true;
        }
    }
    for (TListBox* lb : ShowingOf<TListBox>(form)) {
        const int i = lb->GetItems().IndexOf(what);
        // A list box that holds the item but lacks MultiSelect does not count, and the search goes
        // on.
        if (i >= 0 && lb->MultiSelect()) {
            lb->SetSelected(i, checked);
            lb->Click();
            return true;
        }
    }
    return false;
}

bool Choose(const TCustomForm& form, const std::string& rest) {
    std::string target, item;
    SplitTarget(rest, target, item);
    for (TRadioGroup* rg : ShowingOf<TRadioGroup>(form)) {
        if (!Named(*rg, target)) continue;
        for (int i = 0; i < rg->GetItems().Count(); ++i) {
            if (SameText(StripHotkey(rg->GetItems()[i]), item)) {
                rg->SetItemIndex(i);
                rg->Click();
                return true;
            }
        }
    }
    return false;
}

bool TypeText(const TCustomForm& form, const std::string& rest) {
    std::string target, text;
    SplitTarget(rest, target, text);
    std::vector<TEdit*> edits = ShowingOf<TEdit>(form);
    // If the target names no edit, the whole Rest, " = " included, becomes the text for the
    // fallback edit.
    if (!target.empty()) {
        for (TEdit* e : edits) {
            if (SameText(e->Name(), target)) {
                e->Type(text);
                return true;
            }
        }
        // Not an edit's name: the whole answer is the text.
        text = rest;
    }
    // The edit that has the focus, else the first one.
    TEdit* edit = dynamic_cast<TEdit*>(form.ActiveControl());
    if (!edit && !edits.empty()) edit = edits.front();
    // The active control did not come from ShowingOf, so it is tested here for showing and
    // enabled.
    if (!edit || !edit->Showing() || !edit->EffectivelyEnabled()) return false;
    edit->Type(text);
    return true;
}

bool Pick(const TCustomForm& form, const std::string& rest) {
    std::string target, item;
    SplitTarget(rest, target, item);
    // Radio groups are list controls too, but they are left to Choose.
    for (TCustomListControl* l : ShowingOf<TCustomListControl>(form))
        if (Named(*l, target) && !dynamic_cast<TRadioGroup*>(l) && l->Pick(item)) return true;
    for (TListView* lv : ShowingOf<TListView>(form)) {
        if (!Named(*lv, target)) continue;
        if (TListItem* it = lv->FindCaption(item)) {
            lv->SetSelected(it);
            lv->Click();
            return true;
        }
    }
    for (TTreeView* tv : ShowingOf<TTreeView>(form)) {
        if (!Named(*tv, target)) continue;
        if (TTreeNode* n = tv->FindNode(item)) {
            tv->SetSelected(n);
            tv->Click();
            return true;
        }
    }
    for (TStringGrid* g : ShowingOf<TStringGrid>(form)) {
        if (!Named(*g, target)) continue;
        // Fixed rows and columns are skipped, and cells are searched row by row. The first
        // matching cell returns whatever SelectCell returns, which ends the search even when that
        // is false.
        for (int32_t r = g->FixedRows(); r < g->RowCount(); ++r)
            for (int32_t c = g->FixedCols(); c < g->ColCount(); ++c)
                if (SameText(g->Cell(c, r), item)) return g->SelectCell(c, r);
    }
    return false;
}

bool SelectGridCell(const TCustomForm& form, const std::string& rest) {
    std::string target, where;
    SplitTarget(rest, target, where);
    const size_t comma = where.find(',');
    if (comma == std::string::npos) return false;
    int32_t col = 0, row = 0;
    // Both numbers must parse: "Prices = 2, 3" gives grid Prices, column 2 and row 3.
    if (!TryStrToInt(Trim(where.substr(0, comma)), col) || !TryStrToInt(Trim(where.substr(comma + 1)), row))
        return false;
    // The first grid whose name matches decides the result.
    for (TStringGrid* g : ShowingOf<TStringGrid>(form))
        if (Named(*g, target)) return g->SelectCell(col, row);
    return false;
}

bool SelectTab(const TCustomForm& form, const std::string& name) {
    // The first tab with a matching caption ends the search with SelectTab's result.
    for (TTabControl* tc : ShowingOf<TTabControl>(form)) {
        for (int i = 0; i < tc->GetTabs().Count(); ++i)
            if (SameText(StripHotkey(tc->GetTabs()[i]), name)) return tc->SelectTab(i);
    }
    return false;
}

}  // namespace

// Keywords are tried before buttons, so a button captioned "Check all" cannot be clicked by its
// caption: that text goes to Check with Rest "all".
bool TCustomForm::Perform(const std::string& action) {
    const std::string a = Trim(action);
    std::string rest;
    if (StartsWithWord(a, "check", rest)) return Check(*this, rest, true);
    if (StartsWithWord(a, "clear", rest)) return Check(*this, rest, false);
    if (StartsWithWord(a, "choose", rest)) return Choose(*this, rest);
    if (StartsWithWord(a, "type", rest)) return TypeText(*this, rest);
    if (StartsWithWord(a, "pick", rest)) return Pick(*this, rest);
    if (StartsWithWord(a, "cell", rest)) return SelectGridCell(*this, rest);
    if (StartsWithWord(a, "tab", rest)) return SelectTab(*this, rest);
    // Enter, Escape and Tab are the only known keys; any other returns false without trying
    // buttons.
    if (StartsWithWord(a, "key", rest)) {
        if (SameText(rest, "Enter")) return PressKey(VK_RETURN);
        if (SameText(rest, "Escape")) return PressKey(VK_ESCAPE);
        if (SameText(rest, "Tab")) return PressKey(VK_TAB);
        return false;
    }
    for (TButton* b : ShowingOf<TButton>(*this)) {
        if (SameText(StripHotkey(b->Caption()), a) || SameText(b->Name(), a)) {
            b->Click();
            return true;
        }
    }
    // Close is tried after the buttons, so a button with that caption or name is clicked instead
    // of closing the form.
    if (SameText(a, "Close")) {
        Close();
        return true;
    }
    // When no button matches, these words set the form's modal result directly.
    static const std::pair<const char*, TModalResult> kResults[] = {
        {"OK", mrOk},         {"Cancel", mrCancel}, {"Abort", mrAbort}, {"Retry", mrRetry},
        {"Ignore", mrIgnore}, {"Yes", mrYes},       {"No", mrNo},
    };
    for (const auto& [name, result] : kResults) {
        if (SameText(a, name)) {
            FModalResult = result;
            return true;
        }
    }
    return false;
}

}  // namespace kv
