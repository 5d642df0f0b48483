/*
 * Registers the published properties of the standard controls and implements their behaviour. Each
 * published property's trailing value matches the field's initial value in the class or
 * constructor. Setters store a value and raise the control's event only when the value really
 * changes and the control is not loading. The actions a person would take (Click, Type, Toggle,
 * Pick) do nothing on a control that is not effectively enabled. The list controls share their
 * items and index through TCustomListControl: TListBox adds a per-item selection vector for
 * multi-select, and TComboBox copies the chosen item into its text.
 */
#include "forms/StdCtrls.h"

#include "forms/ControlProps.h"
#include "forms/Forms.h"

namespace kv {

// Each table lists the value names in the same order as the enumerators declared in StdCtrls.h, so
// the two must be kept in step.
const TEnumInfo ScrollStyleInfo{"TScrollStyle", {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"}};
const TEnumInfo CheckBoxStateInfo{"TCheckBoxState", {"cbUnchecked", "cbChecked", "cbGrayed"}};
const TEnumInfo ListBoxStyleInfo{"TListBoxStyle", {"lbStandard", "lbOwnerDrawFixed", "lbOwnerDrawVariable"}};
const TEnumInfo ComboBoxStyleInfo{"TComboBoxStyle",
                                  {"csDropDown", "csSimple", "csDropDownList", "csOwnerDrawFixed",
                                   "csOwnerDrawVariable"}};

// ---- TLabel ----------------------------------------------------------------------------------

KV_REGISTER_CLASS(TLabel, TGraphicControl) {
    PublishControl(b);
    b.Boolean("ParentColor", &TLabel::ParentColor, &TLabel::SetParentColor, true);
    b.Enum<TAlignment>("Alignment", AlignmentInfo, &TLabel::Alignment, &TLabel::SetAlignment, taLeftJustify);
    b.Boolean("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, true);
    b.String("Caption", &TLabel::Caption, &TLabel::SetCaption);
    b.Reference<TWinControl>("FocusControl", &TLabel::FocusControl, &TLabel::SetFocusControl);
    b.Boolean("Transparent", &TLabel::Transparent, &TLabel::SetTransparent, false);
    b.Boolean("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false);
}

// The label follows its parent's colour from the start, which matches the published default of
// true for ParentColor.
TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) { FParentColor = true; }

void TLabel::Notification(TComponent* c, TOperation op) {
    inherited::Notification(c, op);
    // When the control held in FocusControl is being removed, the pointer is dropped so that
    // FocusControl() never returns a destroyed control.
    if (op == opRemove && c == FFocusControl) FFocusControl = nullptr;
}

// ---- TButton -----------------------------------------------------------------------------------

KV_REGISTER_CLASS(TButton, TWinControl) {
    PublishWinControl(b, true);
    b.Boolean("Cancel", &TButton::Cancel, &TButton::SetCancel, false);
    b.String("Caption", &TButton::Caption, &TButton::SetCaption);
    b.Boolean("Default", &TButton::Default, &TButton::SetDefault, false);
    b.Integer("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, 0);
}

TButton::TButton(TComponent* owner) : TWinControl(owner) { FTabStop = true; }

void TButton::Click() {
    if (!EffectivelyEnabled()) return;
    // A button whose ModalResult is mrNone leaves the form's result alone. Otherwise the form's
    // result is set before OnClick runs, so a handler already sees it and can replace it.
    if (TCustomForm* form = ParentForm(); form && FModalResult != mrNone) form->SetModalResult(FModalResult);
    OnClick(this);
}

// ---- TEdit --------------------------------------------------------------------------------------

KV_REGISTER_CLASS(TEdit, TWinControl) {
    PublishWinControl(b, true, clWindow);
    b.Integer("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength, 0);
    b.String("PasswordChar", &TEdit::PasswordChar, &TEdit::SetPasswordChar);
    b.Boolean("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly, false);
    b.String("Text", &TEdit::Text, &TEdit::SetText);
    b.Event("OnChange", &TEdit::OnChange);
    b.Event("OnKeyUp", &TEdit::OnKeyUp);
}

// Edits take part in tabbing and start with the window colour, matching the clWindow passed to
// PublishWinControl.
TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
    FTabStop = true;
    FColor = clWindow;
}

void TEdit::SetText(const std::string& v) {
    // Assigning equal text does nothing, so OnChange only reports real changes; while loading, the
    // text is stored without an event.
    if (v == FText) return;
    FText = v;
    if (!InState(csLoading)) OnChange(this);
}

void TEdit::Type(const std::string& text) {
    if (FReadOnly || !EffectivelyEnabled()) return;
    // Clearing first raises one OnChange if there was text. Example: with MaxLength 3 and
    // Type("abcd"), the text ends as "abc" after three more OnChange calls and three OnKeyUp calls
    // with 'A', 'B' and 'C'.
    SetText("");
    for (char ch : text) {
        // A MaxLength of 0 means no limit. Characters beyond the limit are dropped with no key
        // event.
        if (FMaxLength > 0 && static_cast<int32_t>(FText.size()) >= FMaxLength) break;
        SetText(FText + ch);
        // Lowercase letters are reported as their uppercase key codes ('a' 97 becomes 65). Other
        // bytes pass through unsigned, so bytes above 127 give 128 to 255 rather than negative
        // values.
        KeyUp(static_cast<uint8_t>(ch) >= 'a' && static_cast<uint8_t>(ch) <= 'z' ? ch - 32 : static_cast<uint8_t>(ch));
    }
}

// ---- TMemo ---------------------------------------------------------------------------------------

KV_REGISTER_CLASS(TMemo, TWinControl) {
    PublishWinControl(b, true, clWindow);
    b.Enum<TAlignment>("Alignment", AlignmentInfo, &TMemo::Alignment, &TMemo::SetAlignment, taLeftJustify);
    b.Object<TStringList>("Lines", &TMemo::Lines);
    b.Boolean("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly, false);
    b.Enum<TScrollStyle>("ScrollBars", ScrollStyleInfo, &TMemo::ScrollBars, &TMemo::SetScrollBars, ssNone);
    b.Boolean("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap, true);
    b.Event("OnChange", &TMemo::OnChange);
}

TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
    FTabStop = true;
    FColor = clWindow;
    // Any change to the line list becomes the memo's OnChange, except while the memo is loading.
    FLines.OnChange = [this](TObject*) {
        if (!InState(csLoading)) OnChange(this);
    };
}

// ---- TCheckBox -----------------------------------------------------------------------------------

KV_REGISTER_CLASS(TCheckBox, TWinControl) {
    PublishWinControl(b, true);
    b.Enum<TAlignment>("Alignment", AlignmentInfo, &TCheckBox::Alignment, &TCheckBox::SetAlignment, taRightJustify);
    b.Boolean("AllowGrayed", &TCheckBox::AllowGrayed, &TCheckBox::SetAllowGrayed, false);
    b.String("Caption", &TCheckBox::Caption, &TCheckBox::SetCaption);
    b.Boolean("Checked", &TCheckBox::Checked, &TCheckBox::SetChecked, false);
    b.Enum<TCheckBoxState>("State", CheckBoxStateInfo, &TCheckBox::State, &TCheckBox::SetState, cbUnchecked);
}

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) { FTabStop = true; }

void TCheckBox::SetState(TCheckBoxState v) {
    // Only a real change raises OnClick, so SetChecked(true) on a box that is already checked is
    // silent. SetChecked(false) also clears the grayed state.
    if (v == FState) return;
    FState = v;
    if (!InState(csLoading)) OnClick(this);
}

void TCheckBox::Toggle() {
    if (!EffectivelyEnabled()) return;
    // The state cycles unchecked, checked, grayed (only with AllowGrayed), then back to unchecked;
    // each step raises OnClick through SetState.
    switch (FState) {
    case cbUnchecked: SetState(cbChecked); break;
    case cbChecked: SetState(FAllowGrayed ? cbGrayed : cbUnchecked); break;
    case cbGrayed: SetState(cbUnchecked); break;
    }
}

// ---- TGroupBox -------------------------------------------------------------------------------------

KV_REGISTER_CLASS(TGroupBox, TWinControl) {
    PublishWinControl(b, false);
    b.String("Caption", &TGroupBox::Caption, &TGroupBox::SetCaption);
}

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {}

TRect TGroupBox::ClientRect() const {
    // The frame, and the caption's line at the top.
    return Rect(2, GetFont().PixelHeight() + 4, std::max(2, Width() - 2), std::max(2, Height() - 2));
}

// ---- list controls ---------------------------------------------------------------------------------

KV_REGISTER_CLASS(TCustomListControl, TWinControl) {}

TCustomListControl::TCustomListControl(TComponent* owner) : TWinControl(owner) {
    // List controls also start with the window colour and take part in tabbing.
    FTabStop = true;
    FColor = clWindow;
}

void TCustomListControl::SetItemIndex(int32_t v) {
    // Any value below -1 becomes -1 (no selection). Example: SetItemIndex(-5) stores -1. Values
    // past the item count are stored as given, and ItemIndex() reports them as -1.
    if (v < -1) v = -1;
    if (v == FItemIndex) return;
    FItemIndex = v;
    if (!InState(csLoading)) OnChange(this);
}

bool TCustomListControl::Pick(const std::string& text) {
    if (!EffectivelyEnabled()) return false;
    // A disabled control, or text with no matching item, returns false and leaves the selection as
    // it was.
    const int i = FItems.IndexOf(text);
    if (i < 0) return false;
    // The index is set (raising OnChange if it moved) before Picked, so the click handler sees the
    // new selection.
    SetItemIndex(i);
    Picked();
    return true;
}

KV_REGISTER_CLASS(TListBox, TCustomListControl) {
    PublishWinControl(b, true, clWindow);
    b.Object<TStringList>("Items", &TListBox::Items);
    b.Integer("ItemHeight", &TListBox::ItemHeight, &TListBox::SetItemHeight, 13);
    b.Integer("ItemIndex", &TListBox::ItemIndex, &TListBox::SetItemIndex, -1);
    b.Boolean("MultiSelect", &TListBox::MultiSelect, &TListBox::SetMultiSelect, false);
    b.Boolean("Sorted", &TListBox::Sorted, &TListBox::SetSorted, false);
    b.Enum<TListBoxStyle>("Style", ListBoxStyleInfo, &TListBox::Style, &TListBox::SetStyle, lbStandard);
    b.Event("OnDrawItem", &TListBox::OnDrawItem);
}

TListBox::TListBox(TComponent* owner) : TCustomListControl(owner) {}

bool TListBox::Selected(int index) const {
    // In single-select mode only the current index counts; ItemIndex() is -1 for an index past the
    // items, and index >= 0 rules that case out.
    if (!FMultiSelect) return index >= 0 && index == ItemIndex();
    // FSelected may be shorter than the items (missing entries read as unselected). It may also be
    // longer after items were removed, hence the extra Count check.
    return index >= 0 && static_cast<size_t>(index) < FSelected.size() && FSelected[static_cast<size_t>(index)] &&
           index < FItems.Count();
}

void TListBox::SetSelected(int index, bool v) {
    // Out-of-range indexes throw in both modes.
    if (index < 0 || index >= FItems.Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
    // Without multi-select, deselecting any index clears the whole selection to -1, even when that
    // index was not the selected one.
    if (!FMultiSelect) return SetItemIndex(v ? index : -1);
    // The flags grow on demand to the item count and are never shrunk.
    if (FSelected.size() < static_cast<size_t>(FItems.Count())) FSelected.resize(static_cast<size_t>(FItems.Count()));
    FSelected[static_cast<size_t>(index)] = v;
}

void TListBox::SetItemIndex(int32_t v) {
    TCustomListControl::SetItemIndex(v);
    // In multi-select mode the new current item is also marked selected; earlier selections stay
    // as they are.
    if (FMultiSelect && v >= 0 && v < FItems.Count()) SetSelected(v, true);
}

KV_REGISTER_CLASS(TComboBox, TCustomListControl) {
    PublishWinControl(b, true, clWindow);
    b.Integer("DropDownCount", &TComboBox::DropDownCount, &TComboBox::SetDropDownCount, 8);
    b.Object<TStringList>("Items", &TComboBox::Items);
    b.Integer("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex, -1);
    b.Boolean("Sorted", &TComboBox::Sorted, &TComboBox::SetSorted, false);
    b.Enum<TComboBoxStyle>("Style", ComboBoxStyleInfo, &TComboBox::Style, &TComboBox::SetStyle, csDropDown);
    b.String("Text", &TComboBox::Text, &TComboBox::SetText);
    b.Event("OnChange", &TComboBox::OnChange);
}

TComboBox::TComboBox(TComponent* owner) : TCustomListControl(owner) {}

void TComboBox::SetText(const std::string& v) {
    if (v == FText) return;
    FText = v;
    if (!InState(csLoading)) OnChange(this);
}

void TComboBox::SetItemIndex(int32_t v) {
    // This bypasses the base setter, so no OnChange comes from the index itself. Instead, choosing
    // an item copies its text through SetText, which raises OnChange if the text differs. Example:
    // with items {"Red", "Green"}, SetItemIndex(1) sets the text to "Green". Setting -1 keeps the
    // current text.
    FItemIndex = v < -1 ? -1 : v;
    if (ItemIndex() >= 0) SetText(FItems.Get(ItemIndex()));
}

// By the time of this click, Pick has already set the index and so the text.
void TComboBox::Picked() { Click(); }

}  // namespace kv
