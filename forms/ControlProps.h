// The published properties controls share. Each concrete control class publishes
// the groups that fit it, so that a form does not publish a parent or a tab order.
#pragma once

#include "forms/Controls.h"

namespace kv {

// Each setter goes through SetBounds, so on a windowed control a changed Width or Height realigns
// its children unless the control is loading.
template <class T>
void PublishBounds(TClassBuilder<T>& b) {
    b.Integer("Left", &T::Left, &T::SetLeft);
    b.Integer("Top", &T::Top, &T::SetTop);
    b.Integer("Width", &T::Width, &T::SetWidth);
    b.Integer("Height", &T::Height, &T::SetHeight);
}

// Color is written only when the control does not take it from its parent, and Font likewise.
// Reading a Font changes the font, and its OnChange handler clears ParentFont, so a stored font
// stops following the parent.
template <class T>
void PublishAppearance(TClassBuilder<T>& b, TColor defaultColor = clBtnFace) {
    b.Integer("Color", &T::Color, &T::SetColor, defaultColor)
        .WithIdents(ColorIdents)
        .StoredIf([](const T& c) { return !c.ParentColor(); });
    b.template Object<TFont>("Font", &T::Font).StoredIf([](const T& c) { return !c.ParentFont(); });
    b.Boolean("ParentFont", &T::ParentFont, &T::SetParentFont, true);
}

// The groups every control publishes. The default colour is passed on to PublishAppearance, so a
// class with another background keeps its default out of the stream.
template <class T>
void PublishControl(TClassBuilder<T>& b, TColor defaultColor = clBtnFace) {
    b.template Enum<TAlign>("Align", AlignInfo, &T::Align, &T::SetAlign, alNone);
    PublishBounds(b);
    PublishAppearance(b, defaultColor);
    b.Boolean("Visible", &T::Visible, &T::SetVisible, true);
    b.Boolean("Enabled", &T::Enabled, &T::SetEnabled, true);
    b.String("Hint", &T::Hint, &T::SetHint);
    b.Boolean("ShowHint", &T::ShowHint, &T::SetShowHint, false);
    b.Integer("Cursor", &T::Cursor, &T::SetCursor, crDefault).WithIdents(CursorIdents);
    b.Event("OnClick", &T::OnClick);
}

// Windowed controls add a tab order; -1 matches what TabOrder reports for a control without a
// parent. The tabStop argument is the class's own default for TabStop.
template <class T>
void PublishWinControl(TClassBuilder<T>& b, bool tabStop, TColor defaultColor = clBtnFace) {
    PublishControl(b, defaultColor);
    b.Integer("TabOrder", &T::TabOrder, &T::SetTabOrder, -1);
    b.Boolean("TabStop", &T::TabStop, &T::SetTabStop, tabStop);
    b.Event("OnEnter", &T::OnEnter);
    b.Event("OnExit", &T::OnExit);
}

}  // namespace kv
