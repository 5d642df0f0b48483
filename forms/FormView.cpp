// A form as a person sees it, in words: what the script backend writes for each page
// and what tests compare.
#include <algorithm>

#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "forms/Grids.h"
#include "forms/RichEdit.h"

namespace kv {

namespace {

// Builds the text view of a form in Lines. Children is the entry point: it orders a container's
// visible controls and hands each one to Control, which chooses the rendering by class and
// recurses for containers. Tree, List and Grid render the composite controls.
class TViewWriter {
public:
    // Output lines in the order they were produced; callers read them after Children returns.
    std::vector<std::string> Lines;

    void Children(const TWinControl& parent, const std::string& indent) {
        std::vector<TControl*> kids;
        // Hidden children are left out, and so is everything inside them.
        for (int i = 0; i < parent.ControlCount(); ++i)
            if (parent.Controls(i)->Visible()) kids.push_back(parent.Controls(i));
        // Read top to bottom, left to right.
        std::stable_sort(kids.begin(), kids.end(), [](TControl* a, TControl* b) {
            // Orders by Top, then by Left; stable_sort keeps Controls order when both are equal.
            return a->Top() != b->Top() ? a->Top() < b->Top() : a->Left() < b->Left();
        });
        // The button row being collected, and the Top it was collected at.
        std::string buttons;
        int32_t buttonsTop = 0;
        auto flushButtons = [&] {
            if (!buttons.empty()) Lines.push_back(indent + buttons);
            buttons.clear();
        };
        // Example: OK (Default) and Cancel, both at Top 200, produce the single line "[OK]*
        // [Cancel]"; a button at Top 240 starts a new line.
        for (TControl* c : kids) {
            if (auto* b = dynamic_cast<TButton*>(c)) {
                // Buttons on one row make one line.
                if (!buttons.empty() && b->Top() != buttonsTop) flushButtons();
                // Any non-button between two buttons has already flushed the row, so a label
                // placed between them on the same row splits them into two lines.
                buttonsTop = b->Top();
                buttons += (buttons.empty() ? "" : " ") + ButtonText(*b);
                continue;
            }
            // The pending row is written before this control so the order of the lines follows the
            // order on screen.
            flushButtons();
            Control(*c, indent);
        }
        // Writes the last row when the buttons come last.
        flushButtons();
    }

private:
    // Suffix appended after a control's text; empty while EffectivelyEnabled is true.
    static std::string Disabled(const TControl& c) { return c.EffectivelyEnabled() ? "" : " (disabled)"; }

    static std::string ButtonText(const TButton& b) {
        // Examples: "[OK]*" for a default button, "[Cancel] (disabled)" for a disabled one.
        return "[" + StripHotkey(b.Caption()) + "]" + (b.Default() ? "*" : "") + Disabled(b);
    }

    // Multi-line text becomes one output line per line of text, each prefixed with indent and
    // mark.
    void Text(const std::string& text, const std::string& indent, const std::string& mark = "") {
        TStringList lines;
        lines.SetText(text);
        for (int i = 0; i < lines.Count(); ++i) Lines.push_back(indent + mark + lines[i]);
    }

    // The branches are tried in order, so a class must be tested before any class it derives from;
    // the generic TWinControl branch comes after TCustomForm and the specific containers for this
    // reason.
    void Control(TControl& c, const std::string& indent) {
        const std::string in2 = indent + "  ";
        if (auto* l = dynamic_cast<TLabel*>(&c)) {
            if (!l->Caption().empty()) Text(StripHotkey(l->Caption()), indent);
        } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
            // A password edit keeps the length but masks every byte with the first character of
            // PasswordChar, so "abc" with "*" shows as "[***]".
            std::string text = e->PasswordChar().empty() ? e->Text() : std::string(e->Text().size(), e->PasswordChar()[0]);
            Lines.push_back(indent + e->Name() + ": [" + text + "]" + Disabled(c));
        } else if (auto* m = dynamic_cast<TMemo*>(&c)) {
            for (int i = 0; i < m->GetLines().Count(); ++i) Lines.push_back(indent + "| " + m->GetLines()[i]);
        } else if (auto* r = dynamic_cast<TRichEdit*>(&c)) {
            // One "| " line per paragraph, plain text only.
            for (const TParagraph& p : r->Paragraphs()) Lines.push_back(indent + "| " + p.PlainText());
        } else if (auto* cb = dynamic_cast<TCheckBox*>(&c)) {
            // Indexed by State(): 0 shows "[ ] ", 1 "[x] ", 2 "[-] ".
            const char* box[] = {"[ ] ", "[x] ", "[-] "};
            Lines.push_back(indent + box[cb->State()] + StripHotkey(cb->Caption()) + Disabled(c));
        } else if (auto* rg = dynamic_cast<TRadioGroup*>(&c)) {
            // The caption line is written only when the caption is non-empty; the items always go
            // at the deeper indent, and an ItemIndex that matches no item marks none of them.
            if (!rg->Caption().empty()) Lines.push_back(indent + StripHotkey(rg->Caption()) + ":" + Disabled(c));
            for (int i = 0; i < rg->GetItems().Count(); ++i)
                Lines.push_back(in2 + (i == rg->ItemIndex() ? "(*) " : "( ) ") + StripHotkey(rg->GetItems()[i]));
        } else if (auto* lb = dynamic_cast<TListBox*>(&c)) {
            Lines.push_back(indent + lb->Name() + ":" + Disabled(c));
            // Every selected item gets "> ", so a multi-select list can mark several.
            for (int i = 0; i < lb->GetItems().Count(); ++i)
                Lines.push_back(in2 + (lb->Selected(i) ? "> " : "  ") + lb->GetItems()[i]);
        } else if (auto* co = dynamic_cast<TComboBox*>(&c)) {
            std::string items;
            // Items are joined with ", ", e.g. "Size: [Small] of Small, Large".
            for (int i = 0; i < co->GetItems().Count(); ++i) items += (i ? ", " : "") + co->GetItems()[i];
            Lines.push_back(indent + co->Name() + ": [" + co->Text() + "] of " + items + Disabled(c));
        } else if (auto* tv = dynamic_cast<TTreeView*>(&c)) {
            // Tree receives the deeper indent and removes two characters from it for its heading
            // line.
            Tree(*tv, in2);
        } else if (auto* lv = dynamic_cast<TListView*>(&c)) {
            List(*lv, indent);
        } else if (auto* g = dynamic_cast<TStringGrid*>(&c)) {
            Grid(*g, indent);
        } else if (auto* img = dynamic_cast<TImage*>(&c)) {
            // Nothing is written when no graphic is assigned.
            if (img->GetPicture().Graphic())
                Lines.push_back(indent + Format("(picture %dx%d)", {img->GetPicture().Width(), img->GetPicture().Height()}));
        } else if (auto* pb = dynamic_cast<TProgressBar*>(&c)) {
            const int p = pb->Percent();
            // Example: Percent 47 gives 4 '#' and 6 '.', so the line reads "[####......] 47%".
            Lines.push_back(indent + "[" + std::string(static_cast<size_t>(p / 10), '#') +
                            std::string(static_cast<size_t>(10 - p / 10), '.') + "] " + std::to_string(p) + "%");
        } else if (auto* tc = dynamic_cast<TTabControl*>(&c)) {
            std::string tabs;
            for (int i = 0; i < tc->GetTabs().Count(); ++i) {
                std::string t = StripHotkey(tc->GetTabs()[i]);
                // The selected tab is bracketed: "tabs: General <Advanced>".
                tabs += (i ? " " : "") + (i == tc->TabIndex() ? "<" + t + ">" : t);
            }
            Lines.push_back(indent + "tabs: " + tabs + Disabled(c));
            Children(*tc, in2);
        } else if (auto* gb = dynamic_cast<TGroupBox*>(&c)) {
            Lines.push_back(indent + StripHotkey(gb->Caption()) + ":" + Disabled(c));
            Children(*gb, in2);
        } else if (dynamic_cast<TBevel*>(&c)) {
        } else if (auto* page = dynamic_cast<TCustomForm*>(&c)) {
            Children(*page, indent);  // a page inside a form: its caption is the outer form's
        } else if (auto* w = dynamic_cast<TWinControl*>(&c)) {
            // Any other container writes its caption, if any, and then its children at the same
            // indent, without nesting.
            if (!c.Caption().empty()) Text(StripHotkey(c.Caption()), indent);
            Children(*w, indent);
        } else if (!c.Caption().empty()) {
            // A non-windowed control of any other class shows only its caption.
            Text(StripHotkey(c.Caption()), indent);
        }
    }

    void Tree(const TTreeView& tv, const std::string& indent) {
        // Removes the two spaces Control added, so the name line sits at the control's own indent
        // and the nodes sit one level deeper.
        Lines.push_back(indent.substr(2) + tv.Name() + ":" + Disabled(tv));
        std::function<void(TTreeNode*, const std::string&)> node = [&](TTreeNode* n, const std::string& in) {
            // Checkboxes appear only when StateImages is set.
            std::string box = tv.StateImages() ? (n->Checked ? "[x] " : "[ ] ") : "";
            Lines.push_back(in + (tv.Selected() == n ? "> " : "  ") + box + n->Text);
            // The children of a collapsed node are not written; each expanded level adds two
            // spaces.
            if (n->Expanded)
                for (int i = 0; i < n->Count(); ++i) node(n->Item(i), in + "  ");
        };
        for (int i = 0; i < tv.Count(); ++i) node(tv.Item(i), indent);
    }

    void List(const TListView& lv, const std::string& indent) {
        Lines.push_back(indent + lv.Name() + ":" + Disabled(lv));
        const std::string in2 = indent + "  ";
        // The header is written only in report view with headers shown and at least one column;
        // its extra two spaces line it up under the item text, past the "> " mark.
        if (lv.ViewStyle() == vsReport && lv.ShowColumnHeaders() && lv.GetColumns().Count() > 0) {
            std::string head;
            for (int i = 0; i < lv.GetColumns().Count(); ++i) head += (i ? " | " : "") + lv.Column(i)->Caption();
            Lines.push_back(in2 + "  " + head);
        }
        const bool boxes = lv.Checkboxes();
        for (int i = 0; i < lv.Count(); ++i) {
            TListItem* item = lv.Item(i);
            std::string line = in2 + (lv.Selected() == item ? "> " : "  ") + (boxes ? (item->Checked ? "[x] " : "[ ] ") : "") +
                               item->Caption;
            // A state picture is a mark a person sees beside the item.
            if (!boxes && lv.StateImages() && item->StateIndex >= 0) line += " [state " + std::to_string(item->StateIndex) + "]";
            // Sub-item columns appear only in report view, joined the same way as the header.
            if (lv.ViewStyle() == vsReport)
                for (const std::string& s : item->SubItems) line += " | " + s;
            Lines.push_back(line);
        }
    }

    void Grid(TStringGrid& g, const std::string& indent) {
        Lines.push_back(indent + g.Name() + ":" + Disabled(g));
        for (int32_t r = 0; r < g.RowCount(); ++r) {
            std::string line;
            for (int32_t col = 0; col < g.ColCount(); ++col) {
                TTextCanvas canvas;
                // Each cell is drawn onto a text canvas and its non-empty texts are joined with
                // spaces, so the grid shows what drawing produces rather than the stored cell
                // strings.
                g.DrawCell(canvas, col, r);
                std::string text;
                for (const std::string& t : canvas.Texts)
                    if (!t.empty()) text += (text.empty() ? "" : " ") + t;
                // The cursor cell is marked only outside the fixed rows and columns.
                const bool selected = r == g.Row() && col == g.Col() && r >= g.FixedRows() && col >= g.FixedCols();
                // Example row: "a | >b< | c" when column 1 holds the cursor.
                line += (col ? " | " : "") + (selected ? ">" + text + "<" : text);
            }
            Lines.push_back(indent + "  " + line);
        }
    }
};

}  // namespace

// Begins at the form's children with an empty indent, so the form's own caption is not part of the
// view.
std::vector<std::string> TCustomForm::View() const {
    TViewWriter w;
    w.Children(*this, "");
    return w.Lines;
}

}  // namespace kv
