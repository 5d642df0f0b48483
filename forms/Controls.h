// Controls: the visual components a form is made of, with their parent, alignment,
// bounds, colour and font, and windowed controls that hold other controls, take
// the focus and have a tab order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/Font.h"
#include "runtime/Classes.h"

namespace kv {

class TWinControl;
class TCustomForm;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
extern const TEnumInfo AlignInfo;
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
extern const TEnumInfo AlignmentInfo;

using TCursor = int16_t;
constexpr TCursor crDefault = 0, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6, crSizeNS = -7,
                  crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10, crHourGlass = -11, crNo = -12, crHandPoint = -21;
extern const TIntIdents CursorIdents;

// Keys as Windows numbers them.
constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_SPACE = 32, VK_LEFT = 37,
                   VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40;

// A caption without its hot-key marks: "&Next >" is "Next >", "&&" is "&".
std::string StripHotkey(const std::string& caption);

class TControl : public TComponent {
    KV_CLASS(TControl, TComponent)
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* parent);
    // The form the control is on (itself for a form), nullptr when it has none.
    TCustomForm* ParentForm() const;

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);
    int32_t Left() const { return FLeft; }
    int32_t Top() const { return FTop; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    void SetLeft(int32_t v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int32_t v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int32_t v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int32_t v) { SetBounds(FLeft, FTop, FWidth, v); }
    virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    // The area inside the control's frame, in its own coordinates.
    virtual TRect ClientRect() const { return Rect(0, 0, FWidth, FHeight); }
    int32_t ClientWidth() const { return ClientRect().Width(); }
    int32_t ClientHeight() const { return ClientRect().Height(); }
    // The control's top-left corner in its form's client coordinates.
    TPoint FormOrigin() const;

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool value);
    // Visible here and in every parent up to a visible form.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool value);
    // Enabled here and in every parent.
    bool EffectivelyEnabled() const;

    TColor Color() const;
    void SetColor(TColor value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value) { FParentColor = value; }
    TFont* Font() { return &FFont; }
    const TFont& GetFont() const { return FFont; }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value);

    const std::string& Caption() const { return FCaption; }
    virtual void SetCaption(const std::string& value) { FCaption = value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& v) { FHint = v; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v) { FShowHint = v; }
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor value) { FCursor = value; }

    TNotifyEvent OnClick;
    // A person clicks the control.
    virtual void Click();

    // Controls that paint themselves say so; Paint draws the whole control with its
    // top-left corner at (0, 0).
    virtual bool Paints() const { return false; }
    virtual void Paint(TCanvas&) {}
    // A person clicks or presses a key on a control that paints itself (a key as
    // VK_...); true when it was used.
    virtual bool MouseDown(int32_t, int32_t) { return false; }
    virtual bool KeyDown(uint16_t) { return false; }

    void SetParentComponent(TComponent* parent) override;
    // The parent's font or colour changed.
    virtual void ParentFontChanged();

protected:
    // The control's font changed (itself or from its parent).
    virtual void FontChanged() {}
    void RequestAlign();
    TAlign FAlign = alNone;
    int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TColor FColor = SystemColor(15);  // clBtnFace
    bool FParentColor = false;
    TFont FFont;
    bool FParentFont = true;
    bool FFontFromParent = false;  // the font is being copied from the parent
    std::string FCaption, FHint;
    bool FShowHint = false;
    TCursor FCursor = crDefault;

private:
    friend class TWinControl;
    TWinControl* FParent = nullptr;
};

// A control that draws itself on its parent and takes no focus.
class TGraphicControl : public TControl {
    KV_CLASS(TGraphicControl, TControl)
public:
    using TControl::TControl;
};

class TWinControl : public TControl {
    KV_CLASS(TWinControl, TControl)
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    int ControlCount() const { return FControls.Count(); }
    TControl* Controls(int index) const { return FControls[index]; }
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    // The windowed children in tab order.
    std::vector<TWinControl*> TabList() const;

    int32_t TabOrder() const;
    void SetTabOrder(int32_t value);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v) { FTabStop = v; }
    bool CanFocus() const;
    bool Focused() const;
    // Makes this control the active control of its form: "Cannot focus a disabled or
    // invisible window" when it cannot take the focus.
    virtual void SetFocus();
    TNotifyEvent OnEnter, OnExit;

    // Lays the aligned children out in the client area: top, bottom, left, right, client.
    void Realign();
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void Loaded() override;
    void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;
    void ParentFontChanged() override;

protected:
    void FontChanged() override;
    bool FTabStop = false;

private:
    friend class TControl;
    TRefList<TControl> FControls;
    std::vector<TWinControl*> FTabs;  // windowed children by tab order
    bool FAligning = false;
};

// A windowed control that paints itself.
class TCustomControl : public TWinControl {
    KV_CLASS(TCustomControl, TWinControl)
public:
    using TWinControl::TWinControl;
};

}  // namespace kv
