// The standard controls: labels, buttons, edits, memos, check boxes, group boxes,
// list boxes and combo boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/Controls.h"

namespace kv {

using TModalResult = int32_t;
using TKeyEvent = TEvent<TObject*, uint16_t&>;

class TLabel : public TGraphicControl {
    KV_CLASS(TLabel, TGraphicControl)
public:
    explicit TLabel(TComponent* owner);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v) { FAutoSize = v; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v) { FWordWrap = v; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v) { FAlignment = v; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v) { FTransparent = v; }
    TWinControl* FocusControl() const { return FFocusControl; }
    void SetFocusControl(TWinControl* c) { SetReference(FFocusControl, c); }
    void Notification(TComponent* c, TOperation op) override;

private:
    bool FAutoSize = true, FWordWrap = false, FTransparent = false;
    TAlignment FAlignment = taLeftJustify;
    TWinControl* FFocusControl = nullptr;
};

class TButton : public TWinControl {
    KV_CLASS(TButton, TWinControl)
public:
    explicit TButton(TComponent* owner);
    bool Default() const { return FDefault; }
    void SetDefault(bool v) { FDefault = v; }
    bool Cancel() const { return FCancel; }
    void SetCancel(bool v) { FCancel = v; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult v) { FModalResult = v; }
    // Sets the form's modal result to the button's, then raises OnClick.
    void Click() override;

private:
    bool FDefault = false, FCancel = false;
    TModalResult FModalResult = 0;
};

class TEdit : public TWinControl {
    KV_CLASS(TEdit, TWinControl)
public:
    explicit TEdit(TComponent* owner);
    const std::string& Text() const { return FText; }
    // Raises OnChange when the text changes.
    void SetText(const std::string& v);
    int32_t MaxLength() const { return FMaxLength; }
    void SetMaxLength(int32_t v) { FMaxLength = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    const std::string& PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(const std::string& v) { FPasswordChar = v.substr(0, 1); }
    // A person types Text over the contents (keeping MaxLength), key by key: OnChange
    // and OnKeyUp follow each key.
    void Type(const std::string& text);
    // A key is released in the edit.
    void KeyUp(uint16_t key) {
        uint16_t k = key;
        OnKeyUp(this, k);
    }
    TNotifyEvent OnChange;
    TKeyEvent OnKeyUp;

private:
    std::string FText, FPasswordChar;
    int32_t FMaxLength = 0;
    bool FReadOnly = false;
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
extern const TEnumInfo ScrollStyleInfo;

class TMemo : public TWinControl {
    KV_CLASS(TMemo, TWinControl)
public:
    explicit TMemo(TComponent* owner);
    TStringList* Lines() { return &FLines; }
    const TStringList& GetLines() const { return FLines; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v) { FWordWrap = v; }
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle v) { FScrollBars = v; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v) { FAlignment = v; }
    TNotifyEvent OnChange;

private:
    TStringList FLines;
    bool FReadOnly = false, FWordWrap = true;
    TScrollStyle FScrollBars = ssNone;
    TAlignment FAlignment = taLeftJustify;
};

enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };
extern const TEnumInfo CheckBoxStateInfo;

class TCheckBox : public TWinControl {
    KV_CLASS(TCheckBox, TWinControl)
public:
    explicit TCheckBox(TComponent* owner);
    bool Checked() const { return FState == cbChecked; }
    void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
    TCheckBoxState State() const { return FState; }
    // A change of state raises OnClick, as a click does.
    void SetState(TCheckBoxState v);
    bool AllowGrayed() const { return FAllowGrayed; }
    void SetAllowGrayed(bool v) { FAllowGrayed = v; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v) { FAlignment = v; }
    // A person clicks the box: the state moves on (through grayed when allowed).
    void Toggle();

private:
    TCheckBoxState FState = cbUnchecked;
    bool FAllowGrayed = false;
    TAlignment FAlignment = taRightJustify;
};

class TGroupBox : public TWinControl {
    KV_CLASS(TGroupBox, TWinControl)
public:
    explicit TGroupBox(TComponent* owner);
    TRect ClientRect() const override;
};

// What a list control shares: its items (sortable) and the selected one.
class TCustomListControl : public TWinControl {
    KV_CLASS(TCustomListControl, TWinControl)
public:
    explicit TCustomListControl(TComponent* owner);
    TStringList* Items() { return &FItems; }
    const TStringList& GetItems() const { return FItems; }
    // -1 when nothing is selected (or the index is past the items).
    int32_t ItemIndex() const { return FItemIndex < FItems.Count() ? FItemIndex : -1; }
    virtual void SetItemIndex(int32_t v);
    bool Sorted() const { return FItems.Sorted(); }
    void SetSorted(bool v) { FItems.SetSorted(v); }
    // A person picks the item with this text (case-insensitive); false when there is none.
    bool Pick(const std::string& text);
    TNotifyEvent OnChange;

protected:
    virtual void Picked() { Click(); }
    TStringList FItems;
    int32_t FItemIndex = -1;
};

enum TListBoxStyle : uint8_t { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
extern const TEnumInfo ListBoxStyleInfo;

class TListBox : public TCustomListControl {
    KV_CLASS(TListBox, TCustomListControl)
public:
    explicit TListBox(TComponent* owner);
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool v) { FMultiSelect = v; }
    bool Selected(int index) const;
    void SetSelected(int index, bool v);
    void SetItemIndex(int32_t v) override;
    TListBoxStyle Style() const { return FStyle; }
    void SetStyle(TListBoxStyle v) { FStyle = v; }
    int32_t ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int32_t v) { FItemHeight = v; }
    // Owner drawing: the item's index, its rectangle, whether it is selected.
    TEvent<TObject*, int32_t, TCanvas&, const TRect&, bool> OnDrawItem;

private:
    bool FMultiSelect = false;
    std::vector<bool> FSelected;
    TListBoxStyle FStyle = lbStandard;
    int32_t FItemHeight = 13;
};

enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
extern const TEnumInfo ComboBoxStyleInfo;

class TComboBox : public TCustomListControl {
    KV_CLASS(TComboBox, TCustomListControl)
public:
    explicit TComboBox(TComponent* owner);
    // The edit's text; choosing an item shows it.
    const std::string& Text() const { return FText; }
    void SetText(const std::string& v);
    void SetItemIndex(int32_t v) override;
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle v) { FStyle = v; }
    int32_t DropDownCount() const { return FDropDownCount; }
    void SetDropDownCount(int32_t v) { FDropDownCount = v; }

protected:
    void Picked() override;

private:
    std::string FText;
    TComboBoxStyle FStyle = csDropDown;
    int32_t FDropDownCount = 8;
};

}  // namespace kv
