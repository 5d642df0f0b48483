// The widget of each kind of control: made once, then brought up to date.
#pragma once

#include "forms/fltk/FltkWindow.h"

namespace kv {

// Makes the widget of C at its place in the window (inside the current group). A
// container's widget is a group, left open for its children: Container says so.
Fl_Widget* MakeWidget(TControl& c, TFormWindow& window, bool& container);
// Copies the control's state into its widget.
void SyncWidget(TControl& c, Fl_Widget& w, TFormWindow& window);
// The text of a label for FLTK: UTF-8, with "@" kept literal.
std::string LabelText(const std::string& text, const TControl& c);

}  // namespace kv
