// Message boxes with the Windows button sets and icons, and the input box, as
// FLTK windows of their own run in a nested loop.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "forms/fltk/FltkBackend.h"
#include "forms/HostText.h"

namespace kv {

namespace {

// The icon of a message box: a coloured disc with its sign.
class TIconBox : public Fl_Widget {
public:
    TIconBox(int x, int y, uint32_t flags) : Fl_Widget(x, y, 32, 32), FFlags(flags & 0xF0) {}
    void draw() override {
        Fl_Color disc = FL_DARK_BLUE;
        const char* sign = "i";
        switch (FFlags) {
        case MB_ICONERROR: disc = FL_RED, sign = "X"; break;
        case MB_ICONQUESTION: disc = FL_DARK_BLUE, sign = "?"; break;
        case MB_ICONWARNING: disc = FL_YELLOW, sign = "!"; break;
        default: break;
        }
        fl_color(disc);
        fl_pie(x(), y(), w(), h(), 0, 360);
        // The sign is black on the yellow warning disc for contrast and white on the darker discs.
        fl_color(FFlags == MB_ICONWARNING ? FL_BLACK : FL_WHITE);
        fl_font(FL_HELVETICA_BOLD, 20);
        fl_draw(sign, x(), y(), w(), h(), FL_ALIGN_CENTER);
    }

private:
    // Only the icon bits of the flags are kept (mask 0xF0), so draw compares against the MB_ICON
    // values alone, and any other value there falls to the default blue disc with "i".
    uint32_t FFlags;
};

// The dialog's buttons and its close box share this state. The first callback to fire writes
// Result and sets Done, and that ends the wait loop in RunDialog.
struct TDialogState {
    int Result = 0;
    bool Done = false;
};

struct TButtonData {
    TDialogState* State;
    int Result;
};

void OnDialogButton(Fl_Widget*, void* data) {
    auto* b = static_cast<TButtonData*>(data);
    b->State->Result = b->Result;
    b->State->Done = true;
}

// Runs a window as a modal dialog until a button ends it; the close box gives Cancel.
int RunDialog(Fl_Double_Window& win, TDialogState& state, int closeResult, TFltkBackend& backend,
              const std::string& name) {
    // The window callback fires for the close box and for Escape. It gets its own button data so
    // that both end the dialog with closeResult. The data lives on this stack frame, which
    // outlasts the wait loop.
    TButtonData close{&state, closeResult};
    win.callback(OnDialogButton, &close);
    win.set_modal();
    win.show();
    Fl::flush();
    backend.Screenshot(win, name);
    while (!state.Done && win.shown()) Fl::wait(0.05);
    // The loop also ends if the window is hidden some other way. Result then keeps whatever was
    // written, which is 0 when no callback fired.
    win.hide();
    Fl::flush();
    return state.Result;
}

}  // namespace

int TFltkBackend::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    const auto buttons = MessageBoxButtons(flags);
    const std::string body = ToUtf8(text, DEFAULT_CHARSET);
    fl_font(FL_HELVETICA, 13);
    int tw = 0, th = 0;
    fl_measure(body.c_str(), tw, th, 0);
    // hasIcon is 0 or 1, so it can switch on the 44 pixels the icon column takes: the 32-pixel
    // icon plus a 12-pixel gap.
    const int hasIcon = (flags & 0xF0) ? 1 : 0;
    const int bw = 80, gap = 8;
    const int buttonsW = static_cast<int>(buttons.size()) * (bw + gap) - gap;
    // With text 200 wide, an icon and three buttons: min(200+40+44, 640) gives 284, and 3*88-8+40
    // gives 296. The window is 296 wide, because the button row must fit.
    const int w = std::max(std::min(std::max(tw, 120) + 40 + hasIcon * 44, 640), buttonsW + 40);
    const int textH = std::max(th, 32);
    const int h = textH + 80;
    Fl_Double_Window win(w, h);
    const std::string title = ToUtf8(caption, DEFAULT_CHARSET);
    win.copy_label(title.c_str());
    TDialogState state;
    // Widgets created after the window's constructor join it as children, since an FLTK window
    // begins its own group. The window deletes them when it leaves scope, and win.end() below
    // closes the group.
    if (hasIcon) new TIconBox(16, 16, flags);
    auto* label = new Fl_Box(16 + hasIcon * 44, 16, w - 32 - hasIcon * 44, textH);
    label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
    label->labelsize(13);
    std::string escaped;
    // FLTK reads '@' in a label as the start of a symbol; doubling it shows the character itself.
    for (char ch : body) escaped += ch == '@' ? std::string("@@") : std::string(1, ch);
    label->copy_label(escaped.c_str());
    // The vector is sized before the loop, so the &data[i] pointers handed to the callbacks never
    // move.
    std::vector<TButtonData> data(buttons.size());
    int x = (w - buttonsW) / 2;
    // A box with one button answers that button on close or Escape. Otherwise it answers IDCANCEL
    // when a Cancel button exists, else the last button's result.
    int cancel = buttons.size() == 1 ? buttons[0].second : 0;
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* b = new Fl_Button(x, h - 44, bw, 26);
        b->copy_label(buttons[i].first.c_str());
        data[i] = {&state, buttons[i].second};
        b->callback(OnDialogButton, &data[i]);
        if (buttons[i].second == IDCANCEL) cancel = IDCANCEL;
        if (i == 0) b->take_focus();
        x += bw + gap;
    }
    win.end();
    // Escape and the close box answer Cancel where the box offers it.
    return RunDialog(win, state, cancel ? cancel : buttons.back().second, *this, "MessageBox");
}

// Returns true and writes the edited text back into value, converted from UTF-8, only when OK or
// Enter ends the box. Cancel, Escape and the close box return false and leave value unchanged.
bool TFltkBackend::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    Fl_Double_Window win(360, 120);
    const std::string title = ToUtf8(caption, DEFAULT_CHARSET);
    win.copy_label(title.c_str());
    auto* label = new Fl_Box(12, 10, 336, 20);
    label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    label->copy_label(ToUtf8(prompt, DEFAULT_CHARSET).c_str());
    auto* input = new Fl_Input(12, 34, 336, 24);
    input->value(ToUtf8(value, DEFAULT_CHARSET).c_str());
    TDialogState state;
    TButtonData ok{&state, IDOK}, cancel{&state, IDCANCEL};
    auto* okButton = new Fl_Button(188, 80, 76, 26, "OK");
    okButton->callback(OnDialogButton, &ok);
    okButton->shortcut(FL_Enter);
    auto* cancelButton = new Fl_Button(272, 80, 76, 26, "Cancel");
    cancelButton->callback(OnDialogButton, &cancel);
    win.end();
    input->take_focus();
    if (RunDialog(win, state, IDCANCEL, *this, "InputBox") != IDOK) return false;
    value = FromUtf8(input->value(), DEFAULT_CHARSET);
    return true;
}

}  // namespace kv
