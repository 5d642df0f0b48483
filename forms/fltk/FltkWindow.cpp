/*
 * Mirrors a form's control tree as FLTK widgets and keeps the two in step. Build walks the form
 * through MakeWidget, records each control's widget in FWidgets and the control list it was built
 * from in FBuilt; Sync rebuilds when that list changed, then copies title, size, colour and each
 * control's state and reconciles focus in both directions. Widget callbacks reach their controls
 * through TWidgetLink records owned by the window, and Act checks a control is still on the form
 * before dispatching to it. The close button and unused Enter or Escape keys go to the form
 * through Application->Dispatch.
 */
#include "forms/fltk/FltkWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>

#include <algorithm>

#include "forms/fltk/FltkCanvas.h"
#include "forms/HostText.h"
#include "forms/fltk/FltkWidgets.h"

namespace kv {

namespace {

// Depth first, each parent before its children, so Sync can compare the result element by element
// with FBuilt to tell whether controls came, went or moved.
void CollectControls(const TWinControl& parent, std::vector<TControl*>& out) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        out.push_back(c);
        if (auto* w = dynamic_cast<TWinControl*>(c)) CollectControls(*w, out);
    }
}

// Windowed controls in tab order, so that FLTK's focus moves the same way; graphic
// controls after them.
std::vector<TControl*> CreationOrder(const TWinControl& parent) {
    std::vector<TControl*> out;
    for (TWinControl* w : parent.TabList()) out.push_back(w);
    for (int i = 0; i < parent.ControlCount(); ++i)
        if (!dynamic_cast<TWinControl*>(parent.Controls(i))) out.push_back(parent.Controls(i));
    return out;
}

// Replacing the window's default callback keeps FLTK from hiding the window itself; the form
// decides, running Close as a message handler.
void OnWindowClose(Fl_Widget*, void* data) {
    auto* window = static_cast<TFormWindow*>(data);
    TCustomForm* form = &window->Form();
    Application->Dispatch(form, [form] { form->Close(); });
}

}  // namespace

// A form whose client area is zero wide or high still gets a 1x1 window.
TFormWindow::TFormWindow(TCustomForm& form)
    : Fl_Double_Window(form.Left(), form.Top(), std::max(1, form.ClientWidth()), std::max(1, form.ClientHeight())),
      FForm(form) {
    // The window's constructor leaves it open as the current group; closing it keeps unrelated
    // widgets out until Build opens it again.
    end();
    callback(OnWindowClose, this);
    Build();
}

// Runs in the body, before members are destroyed, so the widgets go while the links and kept
// objects they use still exist.
TFormWindow::~TFormWindow() { clear(); }

std::vector<TControl*> TFormWindow::ControlsNow() const {
    std::vector<TControl*> out;
    CollectControls(FForm, out);
    return out;
}

bool TFormWindow::Live(const TControl* c) const {
    std::vector<TControl*> now = ControlsNow();
    return std::find(now.begin(), now.end(), c) != now.end();
}

// Each link is held by a unique_ptr, so its address stays fixed for the widget's callback data
// until the next Build drops it.
TWidgetLink* TFormWindow::Link(TControl* c, int index) {
    FLinks.push_back(std::make_unique<TWidgetLink>(TWidgetLink{this, c, index}));
    return FLinks.back().get();
}

void TFormWindow::Act(TWidgetLink* link, const std::function<void()>& fn) {
    // A handler run earlier may have freed the control; the stale pointer is only compared, never
    // used.
    if (!link->Window->Live(link->Control)) return;
    Application->Dispatch(link->Control, fn);
}

void TFormWindow::Build() {
    // Widgets are deleted before the links and kept objects they refer to.
    clear();
    FWidgets.clear();
    FLinks.clear();
    FKept.clear();
    FFocused = nullptr;
    color(FlColor(FForm.Color()));
    begin();
    BuildChildren(FForm);
    end();
    FBuilt = ControlsNow();
}

void TFormWindow::BuildChildren(TWinControl& parent) {
    for (TControl* c : CreationOrder(parent)) {
        bool container = false;
        Fl_Widget* w = MakeWidget(*c, *this, container);
        FWidgets[c] = w;
        // Some widgets are groups of their own parts (scroll bars) and leave themselves open.
        if (auto* g = dynamic_cast<Fl_Group*>(w); g && !container) g->end();
        // A container's children are made while its group is current, then it is closed so the
        // next sibling lands in the parent.
        if (container) {
            BuildChildren(*static_cast<TWinControl*>(c));
            static_cast<Fl_Group*>(w)->end();
        }
    }
}

void TFormWindow::Sync() {
    // A rebuild also clears FFocused, so the focus step below sets FLTK's focus again from the
    // form's ActiveControl.
    if (ControlsNow() != FBuilt) Build();
    std::string title = ToUtf8(FForm.Caption(), FForm.GetFont().Charset());
    if (!label() || title != label()) copy_label(title.c_str());
    const TRect client = FForm.ClientRect();
    if (client.Width() != w() || client.Height() != h()) size(std::max(1, client.Width()), std::max(1, client.Height()));
    color(FlColor(FForm.Color()));
    for (auto& [c, w] : FWidgets) SyncWidget(*c, *w, *this);
    // A click or Tab that moved FLTK's focus moves the form's; a handler that moved
    // the form's moves FLTK's.
    TWinControl* flFocus = nullptr;
    for (auto& [c, w] : FWidgets)
        if (w == Fl::focus()) flFocus = dynamic_cast<TWinControl*>(c);
    // FLTK's focus wins when it moved since the last Sync; FFocused is updated even when the
    // control cannot take focus, so it is not retried each time.
    if (flFocus && flFocus != FFocused) {
        FFocused = flFocus;
        if (flFocus->CanFocus()) FForm.SetActiveControl(flFocus);
    } else if (FForm.ActiveControl() != FFocused) {
        FFocused = FForm.ActiveControl();
        auto it = FWidgets.find(FFocused);
        if (it != FWidgets.end() && it->second->visible_r()) it->second->take_focus();
    }
    redraw();
}

int TFormWindow::handle(int event) {
    // Widgets see every event first; only unused Enter or Escape reaches the form, and other keys
    // return 0 so FLTK can pass them on.
    if (int used = Fl_Double_Window::handle(event)) return used;
    if (event != FL_KEYBOARD && event != FL_SHORTCUT) return 0;
    uint16_t key = 0;
    if (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) key = VK_RETURN;
    else if (Fl::event_key() == FL_Escape) key = VK_ESCAPE;
    if (!key) return 0;
    TCustomForm* form = &FForm;
    bool used = false;
    Application->Dispatch(form, [&] { used = form->PressKey(key); });
    return used ? 1 : 0;
}

}  // namespace kv
