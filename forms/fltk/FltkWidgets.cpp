/*
 * Builds an FLTK widget for each form control and keeps it in step with the model. MakeWidget
 * picks a widget by the control's class, gives it a callback bound to the control's TWidgetLink,
 * and reports whether the control's children belong inside it. Callbacks read the widget's new
 * state and pass the change to the model through TFormWindow::Act. SyncWidget goes the other way,
 * copying geometry, visibility, captions, text, items and selection from the control into its
 * widget. Pixel data, images, text buffers and style tables are handed to the window's Keep, so
 * they live as long as the widgets that point at them.
 */
#include "forms/fltk/FltkWidgets.h"

#include <cstdlib>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Grids.h"
#include "forms/RichEdit.h"
#include "forms/fltk/FltkCanvas.h"
#include "forms/fltk/FltkListView.h"
#include "forms/HostText.h"

namespace kv {

// The text is converted from the control's character set and each '@' is doubled, because FLTK
// labels treat '@' as the start of a symbol.
std::string LabelText(const std::string& text, const TControl& c) {
    std::string utf8 = ToUtf8(text, c.GetFont().Charset());
    std::string out;
    for (char ch : utf8) {
        if (ch == '@') out += '@';
        out += ch;
    }
    return out;
}

namespace {

// The buffer's text (FLTK hands out a copy the caller frees).
std::string BufferText(Fl_Text_Buffer& b) {
    char* t = b.text();
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

void SetLabel(Fl_Widget& w, const std::string& text) {
    // The label is copied only when it differs, so a sync does not reallocate it each time; a
    // widget with no label always gets one.
    if (!w.label() || text != w.label()) w.copy_label(text.c_str());
}

void UseFont(Fl_Widget& w, const TControl& c) {
    w.labelfont(FlFont(c.GetFont()));
    w.labelsize(FlFontSize(c.GetFont()));
    w.labelcolor(FlColor(c.GetFont().Color()));
}

uint16_t VirtualKey(int flKey) {
    // Lower-case letters become their upper-case key codes, so 'a' (97) becomes 65. Keys not
    // listed below keep their low byte, which leaves digits and upper-case letters unchanged.
    if (flKey >= 'a' && flKey <= 'z') return static_cast<uint16_t>(flKey - 32);
    switch (flKey) {
    case FL_Enter: return VK_RETURN;
    case FL_Escape: return VK_ESCAPE;
    case FL_BackSpace: return VK_BACK;
    case FL_Tab: return VK_TAB;
    case FL_Left: return VK_LEFT;
    case FL_Right: return VK_RIGHT;
    case FL_Up: return VK_UP;
    case FL_Down: return VK_DOWN;
    default: return static_cast<uint16_t>(flKey & 0xFF);
    }
}

// ---- widgets of our own ------------------------------------------------------------------------

template <class Base>
class TEditWidget : public Base {
public:
    TEditWidget(int x, int y, int w, int h, TWidgetLink* link) : Base(x, y, w, h), FLink(link) {}
    int handle(int event) override {
        // The base input handles the event first, so typed text is already in the widget before
        // KeyUp runs. The base's result is returned unchanged.
        int used = Base::handle(event);
        if (event == FL_KEYUP) {
            TWidgetLink* link = FLink;
            const uint16_t key = VirtualKey(Fl::event_key());
            // Every key release reaches the edit's KeyUp, whether or not the input used the key.
            TFormWindow::Act(link, [link, key] { static_cast<TEdit*>(link->Control)->KeyUp(key); });
        }
        return used;
    }

private:
    TWidgetLink* FLink;
};

// A control that paints itself, on FLTK's drawing.
class TPaintedWidget : public Fl_Widget {
public:
    TPaintedWidget(int x, int y, int w, int h, TWidgetLink* link) : Fl_Widget(x, y, w, h), FLink(link) {}
    void draw() override {
        // The clip and a canvas placed at the widget's corner let Paint work in the control's own
        // coordinates.
        fl_push_clip(x(), y(), w(), h());
        TFltkCanvas canvas(x(), y());
        TControl* c = FLink->Control;
        Application->Dispatch(c, [&] { c->Paint(canvas); });
        fl_pop_clip();
    }
    int handle(int event) override {
        TWidgetLink* link = FLink;
        switch (event) {
        case FL_PUSH: {
            // The coordinates are relative to the widget, which is what MouseDown receives.
            const int32_t mx = Fl::event_x() - x(), my = Fl::event_y() - y();
            // Only windowed controls take focus on a click, and only when FLTK's visible focus is
            // on.
            if (Fl::visible_focus() && dynamic_cast<TWinControl*>(link->Control)) take_focus();
            TFormWindow::Act(link, [link, mx, my] { link->Control->MouseDown(mx, my); });
            return 1;
        }
        case FL_KEYBOARD: {
            const uint16_t key = VirtualKey(Fl::event_key());
            bool used = false;
            // used is captured by reference, and the key counts as used only if KeyDown, run
            // through Act, set it to true.
            TFormWindow::Act(link, [&] { used = link->Control->KeyDown(key); });
            return used ? 1 : 0;
        }
        case FL_FOCUS:
        // Only windowed controls accept focus, so keyboard events reach only those.
        case FL_UNFOCUS: return dynamic_cast<TWinControl*>(link->Control) ? 1 : 0;
        default: return 0;
        }
    }

private:
    TWidgetLink* FLink;
};

// The tabs of a tab control above its client area; the children lie inside.
class TTabsWidget : public Fl_Group {
public:
    TTabsWidget(int x, int y, int w, int h, TWidgetLink* link) : Fl_Group(x, y, w, h), FLink(link) {}
    void draw() override {
        auto* tc = static_cast<TTabControl*>(FLink->Control);
        const TRect client = tc->ClientRect();
        fl_color(color());
        fl_rectf(x(), y(), w(), h());
        // The panel box starts 4 pixels above the client area's top and runs to the bottom; the
        // tabs sit in the strip above it.
        const int top = y() + client.Top - 4;
        fl_draw_box(FL_THIN_UP_BOX, x(), top, w(), h() - (top - y()), color());
        fl_font(labelfont(), labelsize());
        int tx = x() + 2;
        FTabX.clear();
        for (int i = 0; i < tc->GetTabs().Count(); ++i) {
            std::string t = LabelText(tc->GetTabs()[i], *tc);
            const int tw = static_cast<int>(fl_width(t.c_str())) + 16;
            const bool sel = i == tc->TabIndex();
            // The selected tab is a full box starting at y(). Each other tab is a frame starting 2
            // pixels lower and 2 shorter, so the selected one stands raised.
            fl_draw_box(sel ? FL_THIN_UP_BOX : FL_THIN_UP_FRAME, tx, y() + (sel ? 0 : 2), tw, top - y() + 2 - (sel ? 0 : 2),
                        color());
            fl_color(labelcolor());
            fl_draw(t.c_str(), tx + 8, y() + (top - y()) / 2 + fl_height() / 2 - fl_descent() + 1);
            // The tab spans are recorded on every draw, and handle hit-tests clicks against those
            // from the last draw.
            FTabX.push_back({tx, tx + tw});
            tx += tw;
        }
        draw_children();
    }
    int handle(int event) override {
        auto* tc = static_cast<TTabControl*>(FLink->Control);
        // Only clicks in the tab strip are tested. Everything else, including clicks between or
        // past the tabs, goes to the group and its children.
        if (event == FL_PUSH && Fl::event_y() < y() + tc->ClientRect().Top - 4) {
            for (size_t i = 0; i < FTabX.size(); ++i) {
                if (Fl::event_x() >= FTabX[i].first && Fl::event_x() < FTabX[i].second) {
                    TWidgetLink* link = FLink;
                    const int index = static_cast<int>(i);
                    TFormWindow::Act(link, [link, index] { static_cast<TTabControl*>(link->Control)->SelectTab(index); });
                    return 1;
                }
            }
        }
        return Fl_Group::handle(event);
    }

private:
    TWidgetLink* FLink;
    std::vector<std::pair<int, int>> FTabX;
};

// ---- callbacks -------------------------------------------------------------------------------

void OnClick(Fl_Widget*, void* data) {
    auto* link = static_cast<TWidgetLink*>(data);
    TFormWindow::Act(link, [link] { link->Control->Click(); });
}

void OnToggle(Fl_Widget*, void* data) {
    auto* link = static_cast<TWidgetLink*>(data);
    TFormWindow::Act(link, [link] { static_cast<TCheckBox*>(link->Control)->Toggle(); });
}

void OnRadio(Fl_Widget*, void* data) {
    auto* link = static_cast<TWidgetLink*>(data);
    TFormWindow::Act(link, [link] {
        auto* rg = static_cast<TRadioGroup*>(link->Control);
        // link->Index is the item number the button was bound with in MakeRadioGroup.
        rg->SetItemIndex(link->Index);
        rg->Click();
    });
}

void OnInput(Fl_Widget* w, void* data) {
    auto* link = static_cast<TWidgetLink*>(data);
    // The text is copied out of the widget before Act, so the lambda holds its own copy.
    std::string text = static_cast<Fl_Input*>(w)->value();
    TFormWindow::Act(link, [link, text] {
        auto* e = static_cast<TEdit*>(link->Control);
        e->SetText(FromUtf8(text, e->GetFont().Charset()));
    });
}

void OnBrowser(Fl_Widget* w, void* data) {
    auto* link = static_cast<TWidgetLink*>(data);
    auto* b = static_cast<Fl_Browser*>(w);
    std::vector<bool> selected;
    // FLTK browser lines count from 1, so selected[i] is line i+1.
    for (int i = 1; i <= b->size(); ++i) selected.push_back(b->selected(i));
    // value() is 0 when no line is current, which gives -1, and SetItemIndex is then skipped.
    const int line = b->value() - 1;
    TFormWindow::Act(link, [link, selected, line] {
        auto* lb = static_cast<TListBox*>(link->Control);
        if (lb->MultiSelect()) {
            // The copy stops at the model's item count in case the browser holds more lines.
            for (size_t i = 0; i < selected.size() && static_cast<int>(i) < lb->GetItems().Count(); ++i)
                lb->SetSelected(static_cast<int>(i), selected[i]);
        }
        if (line >= 0) lb->SetItemIndex(line);
        lb->Click();
    });
}

void OnChoice(Fl_Widget* w, void* data) {
    auto* link = static_cast<TWidgetLink*>(data);
    // value() is -1 when nothing is chosen; the range check skips that and any index past the
    // items.
    const int index = static_cast<Fl_Choice*>(w)->value();
    TFormWindow::Act(link, [link, index] {
        auto* cb = static_cast<TComboBox*>(link->Control);
        if (index >= 0 && index < cb->GetItems().Count()) cb->Pick(cb->GetItems()[index]);
    });
}

// ---- making widgets --------------------------------------------------------------------------------

std::string MenuText(const std::string& s) {
    std::string out;
    for (char ch : s) {
        // FLTK menu paths treat '/' as a submenu separator, '_' as a divider and '&' as a shortcut
        // mark. Escaping them keeps "A/B" one item, written "A\/B", and turns "&" into a literal
        // "&&".
        if (ch == '/' || ch == '\\' || ch == '_') out += '\\';
        if (ch == '&') out += '&';
        out += ch;
    }
    return out;
}

// An image of the bitmap's top-left part, kept by the window; scaled to W x H when asked.
Fl_Image* KeepImage(TFormWindow& window, const TBitmap& bmp, int width, int height, bool scale, int w = 0, int h = 0) {
    // The source rows are read with a stride of the full bitmap width times 3 bytes.
    const std::vector<uint8_t> all = bmp.RGBData();
    auto data = std::make_unique<std::vector<uint8_t>>();
    // The width and height are clamped to at least 1 and at most the bitmap's size. A 64-wide
    // glyph strip of 4 images asks for 16, which takes the first image.
    width = std::max(1, std::min(width, bmp.Width()));
    height = std::max(1, std::min(height, bmp.Height()));
    for (int row = 0; row < height; ++row) {
        auto from = all.begin() + static_cast<std::ptrdiff_t>(row) * bmp.Width() * 3;
        data->insert(data->end(), from, from + width * 3);
    }
    // Fl_RGB_Image reads the pixels from data without copying them, so data is handed to the
    // window to outlive the image.
    auto image = std::make_unique<Fl_RGB_Image>(data->data(), width, height, 3);
    window.Keep(std::move(data));
    if (!scale) return window.Keep(std::move(image));
    // copy makes a separate scaled image. The unscaled one is kept as well, and the scaled one is
    // returned.
    Fl_Image* scaled = image->copy(std::max(1, w), std::max(1, h));
    window.Keep(std::move(image));
    return window.Keep(std::unique_ptr<Fl_Image>(scaled));
}

Fl_Widget* MakeGroup(TWinControl& c, const TPoint& at, Fl_Boxtype box) {
    auto* g = new Fl_Group(at.X, at.Y, c.Width(), c.Height());
    g->box(box);
    g->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    return g;
}

Fl_Boxtype BevelBox(TPanelBevel b) {
    switch (b) {
    case bvLowered: return FL_THIN_DOWN_BOX;
    case bvRaised: return FL_THIN_UP_BOX;
    default: return FL_FLAT_BOX;
    }
}

Fl_Widget* MakeRadioGroup(TRadioGroup& rg, TFormWindow& window, const TPoint& at) {
    auto* g = new Fl_Group(at.X, at.Y, rg.Width(), rg.Height());
    g->box(FL_ENGRAVED_FRAME);
    g->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    const TRect client = rg.ClientRect();
    const int n = std::max(1, rg.GetItems().Count());
    // Items fill column by column. With 5 items in 2 columns, rows is 3, so item 4 lands in column
    // 1, row 1. n is at least 1 so rows never becomes 0.
    const int cols = rg.Columns(), rows = (n + cols - 1) / cols;
    const int cw = client.Width() / cols, rh = std::max(1, client.Height() / rows);
    for (int i = 0; i < rg.GetItems().Count(); ++i) {
        auto* rb = new Fl_Round_Button(at.X + client.Left + 6 + (i / rows) * cw, at.Y + client.Top + (i % rows) * rh,
                                       cw - 8, std::min(rh, 20));
        rb->type(FL_RADIO_BUTTON);
        rb->copy_label(LabelText(rg.GetItems()[i], rg).c_str());
        UseFont(*rb, rg);
        // Each button is bound to a link that carries its item index, which OnRadio reads.
        rb->callback(OnRadio, window.Link(&rg, i));
    }
    g->end();
    return g;
}

// A bevel's box, or its line along one side.
Fl_Widget* MakeBevel(const TBevel& bv, const TPoint& at) {
    int bx = at.X, by = at.Y, bw = bv.Width(), bh = bv.Height();
    // A line shape shrinks the box to 2 pixels along the named side; other shapes keep the full
    // rectangle.
    if (bv.Shape() == bsTopLine) bh = 2;
    else if (bv.Shape() == bsBottomLine) by = at.Y + bv.Height() - 2, bh = 2;
    else if (bv.Shape() == bsLeftLine) bw = 2;
    else if (bv.Shape() == bsRightLine) bx = at.X + bv.Width() - 2, bw = 2;
    auto* box = new Fl_Box(bx, by, bw, bh);
    // A spacer gets no box and draws nothing; lowered bevels are engraved and the rest embossed.
    box->box(bv.Shape() == bsSpacer ? FL_NO_BOX : bv.Style() == bsLowered ? FL_ENGRAVED_FRAME : FL_EMBOSSED_FRAME);
    return box;
}

// The label's placement and the control's font on its widget.
void Dress(Fl_Widget& w, TControl& c) {
    Fl_Widget* widget = &w;
    if (dynamic_cast<TLabel*>(&c)) {
        auto* l = static_cast<TLabel*>(&c);
        Fl_Align a = FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_CLIP;
        // taCenter adds no horizontal flag, so the text is centred; right justify maps to the
        // right edge, and anything else to the left.
        a |= l->Alignment() == taCenter ? 0 : l->Alignment() == taRightJustify ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT;
        if (l->WordWrap()) a |= FL_ALIGN_WRAP;
        widget->align(a);
        widget->box(l->Transparent() ? FL_NO_BOX : FL_FLAT_BOX);
    }
    UseFont(*widget, c);
    // Text widgets take their text font and size separately from the label font that UseFont sets.
    if (auto* t = dynamic_cast<Fl_Text_Display*>(widget)) {
        t->textfont(FlFont(c.GetFont()));
        t->textsize(FlFontSize(c.GetFont()));
    } else if (auto* in = dynamic_cast<Fl_Input*>(widget)) {
        in->textfont(FlFont(c.GetFont()));
        in->textsize(FlFontSize(c.GetFont()));
    } else if (auto* br = dynamic_cast<Fl_Browser*>(widget)) {
        br->textfont(FlFont(c.GetFont()));
        br->textsize(FlFontSize(c.GetFont()));
    } else if (auto* ch = dynamic_cast<Fl_Choice*>(widget)) {
        ch->textfont(FlFont(c.GetFont()));
        ch->textsize(FlFontSize(c.GetFont()));
    }
}

}  // namespace

// A label: "&" marks the letter that is underlined, "&&" stands for "&", as on buttons.
class TLabelBox : public Fl_Box {
public:
    TLabelBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { set_flag(SHORTCUT_LABEL); }
};

Fl_Widget* MakeWidget(TControl& c, TFormWindow& window, bool& container) {
    container = false;
    const TPoint at = c.FormOrigin();
    const int x = at.X, y = at.Y, w = c.Width(), h = c.Height();
    TWidgetLink* link = window.Link(&c);
    Fl_Widget* widget = nullptr;
    // Checked first, so any control that paints itself gets a painted widget whatever its class.
    // The branches below go from specific to general: TBitBtn is tested inside TButton, and the
    // named containers come before the catch-all TWinControl.
    if (c.Paints()) {
        widget = new TPaintedWidget(x, y, w, h, link);
    } else if (auto* b = dynamic_cast<TButton*>(&c)) {
        auto* fb = new Fl_Button(x, y, w, h);
        fb->callback(OnClick, link);
        if (auto* bb = dynamic_cast<TBitBtn*>(b); bb && !bb->GetGlyph().Empty()) {
            // The first of the glyph's images is the normal look.
            const TBitmap& g = bb->GetGlyph();
            // The glyph is cut to Width/NumGlyphs pixels, for example 16 from a 64-wide strip of
            // 4.
            fb->image(KeepImage(window, g, g.Width() / bb->NumGlyphs(), g.Height(), false));
            fb->align(FL_ALIGN_IMAGE_NEXT_TO_TEXT);
        }
        widget = fb;
    } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
        Fl_Input* in = e->PasswordChar().empty()
                           ? static_cast<Fl_Input*>(new TEditWidget<Fl_Input>(x, y, w, h, link))
                           : static_cast<Fl_Input*>(new TEditWidget<Fl_Secret_Input>(x, y, w, h, link));
        // With FL_WHEN_CHANGED, every edit calls OnInput, not only leaving the field.
        in->when(FL_WHEN_CHANGED);
        in->callback(OnInput, link);
        widget = in;
    } else if (dynamic_cast<TMemo*>(&c) || dynamic_cast<TRichEdit*>(&c)) {
        // Memo and rich edit text is shown in a display widget without editing. The buffer is kept
        // by the window, which outlives the display.
        auto* td = new Fl_Text_Display(x, y, w, h);
        td->buffer(window.Keep(std::make_unique<Fl_Text_Buffer>()));
        td->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
        widget = td;
    } else if (dynamic_cast<TCheckBox*>(&c)) {
        auto* cb = new Fl_Check_Button(x, y, w, h);
        cb->callback(OnToggle, link);
        widget = cb;
    } else if (auto* rg = dynamic_cast<TRadioGroup*>(&c)) {
        widget = MakeRadioGroup(*rg, window, at);
    } else if (auto* lb = dynamic_cast<TListBox*>(&c)) {
        Fl_Browser* br = lb->MultiSelect() ? static_cast<Fl_Browser*>(new Fl_Multi_Browser(x, y, w, h))
                                           : static_cast<Fl_Browser*>(new Fl_Hold_Browser(x, y, w, h));
        // A format character of 0 turns off FLTK's '@' formatting codes, so item text is shown as
        // it is.
        br->format_char(0);
        br->callback(OnBrowser, link);
        widget = br;
    } else if (dynamic_cast<TComboBox*>(&c)) {
        auto* ch = new Fl_Choice(x, y, w, h);
        ch->callback(OnChoice, link);
        widget = ch;
    } else if (dynamic_cast<TTreeView*>(&c)) {
        widget = MakeTreeViewWidget(x, y, w, h, link);
    } else if (dynamic_cast<TListView*>(&c)) {
        widget = MakeListViewWidget(x, y, w, h, link);
    } else if (auto* img = dynamic_cast<TImage*>(&c)) {
        auto* box = new Fl_Box(x, y, w, h);
        if (auto* bmp = dynamic_cast<TBitmap*>(img->GetPicture().Graphic()); bmp && !bmp->Empty())
            box->image(img->Stretch() ? KeepImage(window, *bmp, bmp->Width(), bmp->Height(), true, w, h)
                                      : KeepImage(window, *bmp, bmp->Width(), bmp->Height(), false));
        box->align(img->Center() ? FL_ALIGN_CENTER : FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
        widget = box;
    } else if (dynamic_cast<TProgressBar*>(&c)) {
        auto* p = new Fl_Progress(x, y, w, h);
        p->selection_color(FL_DARK_BLUE);
        widget = p;
    } else if (auto* bv = dynamic_cast<TBevel*>(&c)) {
        widget = MakeBevel(*bv, at);
    } else if (auto* tc = dynamic_cast<TTabControl*>(&c)) {
        widget = new TTabsWidget(x, y, w, h, link);
        (void)tc;
        // container tells the caller that the control's children are to be placed inside this
        // widget.
        container = true;
    } else if (auto* gb = dynamic_cast<TGroupBox*>(&c)) {
        widget = MakeGroup(*gb, at, FL_ENGRAVED_FRAME);
        container = true;
    } else if (auto* p = dynamic_cast<TPanel*>(&c)) {
        widget = MakeGroup(*p, at, BevelBox(p->BevelOuter()));
        widget->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
        container = true;
    } else if (auto* wc = dynamic_cast<TWinControl*>(&c)) {
        widget = MakeGroup(*wc, at, FL_FLAT_BOX);
        container = true;
    } else if (dynamic_cast<TLabel*>(&c)) {
        widget = new TLabelBox(x, y, w, h);
    } else {
        auto* box = new Fl_Box(x, y, w, h);
        widget = box;
    }
    Dress(*widget, c);
    return widget;
}

// ---- bringing widgets up to date ------------------------------------------------------------------

namespace {

void SyncRichText(const TRichEdit& r, Fl_Text_Display& td, TFormWindow& window) {
    // One style letter for each look: 'A' is the plain text.
    std::vector<Fl_Text_Display::Style_Table_Entry> styles;
    std::vector<TTextRun> looks;
    std::string text, style;
    const Fl_Color plain = FlColor(r.GetFont().Color());
    for (const TParagraph& p : r.Paragraphs()) {
        for (const TTextRun& run : p.Runs) {
            TTextRun look = run;
            look.Text.clear();
            // Looks are compared with the text cleared, so runs that differ only in text share one
            // style letter.
            auto it = std::find(looks.begin(), looks.end(), look);
            if (it == looks.end()) {
                looks.push_back(look);
                Fl_Font f = FlFont(r.GetFont()) & ~(FL_BOLD | FL_ITALIC);
                if (run.Bold) f |= FL_BOLD;
                if (run.Italic) f |= FL_ITALIC;
                // HalfPoints are converted at 96 pixels per inch plus one: 24 half-points gives
                // 24*96/144+1, which is 17. Zero means the control's font size.
                const int size = run.HalfPoints ? run.HalfPoints * 96 / 144 + 1 : FlFontSize(r.GetFont());
                styles.push_back({run.Color == clDefault ? plain : FlColor(run.Color), f, size, 0});
                it = looks.end() - 1;
            }
            const std::string utf8 = ToUtf8(run.Text, r.GetFont().Charset());
            text += utf8;
            // The style buffer runs parallel to the text byte for byte, so each UTF-8 byte gets
            // one letter.
            style.append(utf8.size(), static_cast<char>('A' + (it - looks.begin())));
        }
        // Each paragraph ends in a newline styled with 'A'.
        text += "\n";
        style += 'A';
    }
    // The buffers are rebuilt only when the text differs. The new style table and style buffer are
    // kept by the window, because the display keeps pointers to both.
    if (text != BufferText(*td.buffer())) {
        auto* table = window.Keep(std::make_unique<std::vector<Fl_Text_Display::Style_Table_Entry>>(styles));
        auto* sbuf = window.Keep(std::make_unique<Fl_Text_Buffer>());
        td.buffer()->text(text.c_str());
        sbuf->text(style.c_str());
        td.highlight_data(sbuf, table->data(), static_cast<int>(table->size()), 'A', nullptr, nullptr);
    }
}

}  // namespace

void SyncWidget(TControl& c, Fl_Widget& w, TFormWindow& window) {
    const TPoint at = c.FormOrigin();
    // Bevels are skipped because their widget was shrunk to a line in MakeBevel, and resizing
    // would undo that.
    if (!dynamic_cast<TBevel*>(&c) && (w.x() != at.X || w.y() != at.Y || w.w() != c.Width() || w.h() != c.Height()))
        w.resize(at.X, at.Y, c.Width(), c.Height());
    // show, hide, activate and deactivate are called only when the state differs.
    if (c.Visible() != (w.visible() != 0)) c.Visible() ? w.show() : w.hide();
    if (c.Enabled() != (w.active() != 0)) c.Enabled() ? w.activate() : w.deactivate();
    w.color(FlColor(c.Color()));
    const bool captioned = dynamic_cast<TLabel*>(&c) || dynamic_cast<TButton*>(&c) || dynamic_cast<TCheckBox*>(&c) ||
                           dynamic_cast<TGroupBox*>(&c) || dynamic_cast<TRadioGroup*>(&c) || dynamic_cast<TPanel*>(&c);
    // Controls that paint themselves draw their own captions, so their widgets get no label.
    if (captioned && !c.Paints()) SetLabel(w, LabelText(c.Caption(), c));
    if (auto* e = dynamic_cast<TEdit*>(&c)) {
        auto& in = static_cast<Fl_Input&>(w);
        const std::string text = ToUtf8(e->Text(), c.GetFont().Charset());
        // The input's value is replaced only when it differs from the model's text.
        if (text != in.value()) in.value(text.c_str());
        in.readonly(e->ReadOnly());
    } else if (auto* cb = dynamic_cast<TCheckBox*>(&c)) {
        static_cast<Fl_Check_Button&>(w).value(cb->State() == cbChecked);
    } else if (auto* rg = dynamic_cast<TRadioGroup*>(&c)) {
        auto& g = static_cast<Fl_Group&>(w);
        for (int i = 0; i < g.children(); ++i) static_cast<Fl_Button*>(g.child(i))->value(i == rg->ItemIndex());
    } else if (auto* m = dynamic_cast<TMemo*>(&c)) {
        auto& td = static_cast<Fl_Text_Display&>(w);
        std::string text = ToUtf8(m->GetLines().Text(), c.GetFont().Charset());
        // Carriage returns are dropped, because the FLTK buffer separates lines with '\n' alone.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        if (text != BufferText(*td.buffer())) td.buffer()->text(text.c_str());
    } else if (auto* r = dynamic_cast<TRichEdit*>(&c)) {
        SyncRichText(*r, static_cast<Fl_Text_Display&>(w), window);
    } else if (auto* lb = dynamic_cast<TListBox*>(&c)) {
        auto& br = static_cast<Fl_Browser&>(w);
        // The browser is rebuilt only when its line count or some line's text differs from the
        // items.
        bool same = br.size() == lb->GetItems().Count();
        for (int i = 0; same && i < br.size(); ++i)
            same = ToUtf8(lb->GetItems()[i], c.GetFont().Charset()) == br.text(i + 1);
        if (!same) {
            br.clear();
            for (int i = 0; i < lb->GetItems().Count(); ++i) br.add(ToUtf8(lb->GetItems()[i], c.GetFont().Charset()).c_str());
        }
        // Selection is copied line by line with 1-based browser indices, touching only lines whose
        // state differs.
        for (int i = 0; i < br.size(); ++i)
            if ((br.selected(i + 1) != 0) != lb->Selected(i)) br.select(i + 1, lb->Selected(i));
    } else if (auto* co = dynamic_cast<TComboBox*>(&c)) {
        auto& ch = static_cast<Fl_Choice&>(w);
        // size() counts the menu's end marker, hence the -1. The choice is rebuilt only when the
        // count differs.
        if (ch.size() - 1 != co->GetItems().Count()) {
            ch.clear();
            for (int i = 0; i < co->GetItems().Count(); ++i)
                ch.add(MenuText(ToUtf8(co->GetItems()[i], c.GetFont().Charset())).c_str());
        }
        // IndexOf gives -1 when the text is not among the items, and that is passed to the choice
        // as is.
        const int index = co->GetItems().IndexOf(co->Text());
        if (ch.value() != index) ch.value(index);
    } else if (auto* pb = dynamic_cast<TProgressBar*>(&c)) {
        auto& p = static_cast<Fl_Progress&>(w);
        p.minimum(static_cast<float>(pb->Min()));
        p.maximum(static_cast<float>(pb->Max()));
        p.value(static_cast<float>(pb->Position()));
    }
    // The widget is redrawn on every sync, whether or not anything changed.
    w.redraw();
}

}  // namespace kv
