/*
 * Implements the control tree: each control's parent link, bounds, visibility, enabling, and
 * colour and font taken from the parent, plus windowed controls that keep their children, tab
 * order and aligned layout. SetParent rejects cycles, then goes through RemoveControl and
 * InsertControl, which set FParent and keep FControls and FTabs in step. Changes to an aligned
 * control's Align, bounds or visibility reach the parent's Realign through RequestAlign. FAligning
 * stops Realign from re-entering itself, and csLoading puts the layout off until Loaded. Font
 * changes pass down through FontChanged and ParentFontChanged.
 */
#include "forms/Controls.h"

#include <algorithm>

#include "forms/Forms.h"

namespace kv {

const TEnumInfo AlignInfo{"TAlign", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}};
const TEnumInfo AlignmentInfo{"TAlignment", {"taLeftJustify", "taRightJustify", "taCenter"}};
const TIntIdents CursorIdents{{
    {"crDefault", crDefault}, {"crArrow", crArrow}, {"crCross", crCross}, {"crIBeam", crIBeam},
    {"crSizeNESW", crSizeNESW}, {"crSizeNS", crSizeNS}, {"crSizeNWSE", crSizeNWSE}, {"crSizeWE", crSizeWE},
    {"crUpArrow", crUpArrow}, {"crHourGlass", crHourGlass}, {"crNo", crNo}, {"crHandPoint", crHandPoint},
}};

std::string StripHotkey(const std::string& caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        // A '&' with a character after it is dropped and that character is kept as it is, so "&&"
        // gives one '&'; a '&' at the very end is dropped.
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        else if (caption[i] == '&') continue;
        out += caption[i];
    }
    return out;
}

// ---- TControl -------------------------------------------------------------------------------

KV_REGISTER_CLASS(TControl, TComponent) {}

// ParentFontChanged sets FFontFromParent while it copies, so only a direct change to the font
// stops the control following its parent. Both kinds call FontChanged.
TControl::TControl(TComponent* owner) : TComponent(owner) {
    FFont.OnChange = [this](TObject*) {
        if (!FFontFromParent) FParentFont = false;
        FontChanged();
    };
}

TControl::~TControl() {
    if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    // Walking up from the new parent refuses this control or any of its descendants, either of
    // which would make the parent chain loop.
    if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
    for (TWinControl* p = parent; p; p = p->Parent())
        if (p == this) throw EInvalidOperation("A control cannot have itself as its parent");
    // Passing nullptr only detaches the control from its old parent.
    if (FParent) FParent->RemoveControl(this);
    if (parent) parent->InsertControl(this);
}

void TControl::SetParentComponent(TComponent* parent) {
    // A parent component that is not windowed is ignored.
    if (auto* w = dynamic_cast<TWinControl*>(parent)) SetParent(w);
}

TCustomForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->FParent) c = c->FParent;
    return const_cast<TCustomForm*>(dynamic_cast<const TCustomForm*>(c));
}

void TControl::SetAlign(TAlign value) {
    if (value == FAlign) return;
    FAlign = value;
    RequestAlign();
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    // Widths and heights below zero are stored as 0: SetBounds(0, 0, -5, 10) gives width 0.
    if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
    FLeft = left;
    FTop = top;
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    if (FAlign != alNone) RequestAlign();
}

// Example: a control at Left 10 in a panel whose client area starts at 2, with the panel at Left
// 20 on a form whose client left is 0, gives X = 10 + 2 + 20 + 0 = 32.
TPoint TControl::FormOrigin() const {
    TPoint p;
    for (const TControl* c = this; c->FParent; c = c->FParent) {
        p.X += c->FLeft + c->FParent->ClientRect().Left;
        p.Y += c->FTop + c->FParent->ClientRect().Top;
    }
    return p;
}

void TControl::RequestAlign() {
    // This is skipped while the parent is inside Realign, whose own SetBounds calls would
    // otherwise recurse, and while loading, because Loaded realigns once at the end.
    if (FParent && !FParent->FAligning && !InState(csLoading)) FParent->Realign();
}

void TControl::SetVisible(bool value) {
    if (value == FVisible) return;
    FVisible = value;
    if (FAlign != alNone) RequestAlign();
}

bool TControl::Showing() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FVisible) return false;
    return true;
}

// Only stores the flag; clicks and focus read it through EffectivelyEnabled.
void TControl::SetEnabled(bool value) { FEnabled = value; }

bool TControl::EffectivelyEnabled() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FEnabled) return false;
    return true;
}

// With ParentColor set, the parent's colour is read on each call rather than copied. A control
// without a parent uses its own FColor.
TColor TControl::Color() const { return FParentColor && FParent ? FParent->Color() : FColor; }

void TControl::SetColor(TColor value) {
    FColor = value;
    FParentColor = false;
}

// Setting the flag copies the parent's font at once; clearing it leaves the current font as it is.
void TControl::SetParentFont(bool value) {
    FParentFont = value;
    if (value) ParentFontChanged();
}

void TControl::ParentFontChanged() {
    if (!FParentFont || !FParent) return;
    FFontFromParent = true;
    FFont.Assign(&FParent->FFont);
    FFontFromParent = false;
}

void TControl::Click() {
    if (!EffectivelyEnabled()) return;
    OnClick(this);
}

// ---- TWinControl ----------------------------------------------------------------------------

KV_REGISTER_CLASS(TWinControl, TControl) {}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
    // Children owned elsewhere outlive their parent window.
    while (FControls.Count() > 0) FControls[FControls.Count() - 1]->SetParent(nullptr);
}

// InsertControl neither detaches the child from an old parent nor checks for cycles; SetParent
// does both before calling it. A windowed child goes to the end of the tab order.
void TWinControl::InsertControl(TControl* c) {
    FControls.Add(c);
    c->FParent = this;
    if (auto* w = dynamic_cast<TWinControl*>(c)) FTabs.push_back(w);
    c->ParentFontChanged();
    if (c->FAlign != alNone) c->RequestAlign();
}

void TWinControl::RemoveControl(TControl* c) {
    FControls.Remove(c);
    FTabs.erase(std::remove(FTabs.begin(), FTabs.end(), c), FTabs.end());
    c->FParent = nullptr;
    // ParentForm is taken from this control, because c's parent link has already been cleared.
    if (TCustomForm* form = ParentForm()) form->ControlLeaving(c);
    // There is no layout while the parent is being destroyed.
    if (c->FAlign != alNone && !InState(csDestroying)) Realign();
}

std::vector<TWinControl*> TWinControl::TabList() const { return FTabs; }

int32_t TWinControl::TabOrder() const {
    if (!Parent()) return -1;
    const auto& tabs = Parent()->FTabs;
    return static_cast<int32_t>(std::find(tabs.begin(), tabs.end(), this) - tabs.begin());
}

// The value is clamped after removal. With three tabs, SetTabOrder(10) on the first leaves two,
// clamps the value to 2 and puts it last; a negative value puts it first.
void TWinControl::SetTabOrder(int32_t value) {
    if (!Parent()) return;
    auto& tabs = Parent()->FTabs;
    tabs.erase(std::find(tabs.begin(), tabs.end(), this));
    const auto at = static_cast<size_t>(std::clamp<int32_t>(value, 0, static_cast<int32_t>(tabs.size())));
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), this);
}

// The form's own visibility is ignored, but every control below it must be visible and the whole
// chain enabled.
bool TWinControl::CanFocus() const {
    TCustomForm* form = ParentForm();
    if (!form) return false;
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() && c != form) return false;
    return EffectivelyEnabled();
}

bool TWinControl::Focused() const {
    TCustomForm* form = ParentForm();
    return form && form->ActiveControl() == this;
}

void TWinControl::SetFocus() {
    TCustomForm* form = ParentForm();
    if (form == this) return;
    if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    form->SetActiveControl(this);
}

// Only a change of size realigns the children, since their positions count from the client origin.
// The flag is worked out before the base call changes the fields.
void TWinControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    const bool resized = width != Width() || height != Height();
    TControl::SetBounds(left, top, width, height);
    if (resized && !InState(csLoading)) Realign();
}

void TWinControl::Loaded() {
    inherited::Loaded();
    Realign();
}

// Example: in a client area of 200×100, an alTop child of height 20 gets (0, 0, 200, 20). An
// alLeft child of width 50 then gets (0, 20, 50, 80), and an alClient child gets (50, 20, 150,
// 80). Within one kind, children are placed in FControls order.
void TWinControl::Realign() {
    if (FAligning) return;
    FAligning = true;
    // Children's bounds count from the client area's origin (FormOrigin adds it), so
    // the area left for aligned children starts at 0, 0.
    const TRect client = ClientRect();
    TRect r = Rect(0, 0, client.Width(), client.Height());
    auto place = [&](TAlign which) {
        for (TControl* c : FControls) {
            if (c->FAlign != which || !c->Visible()) continue;
            int32_t w = c->Width(), h = c->Height();
            switch (which) {
            case alTop: c->SetBounds(r.Left, r.Top, r.Width(), h); r.Top += h; break;
            case alBottom: r.Bottom -= h; c->SetBounds(r.Left, r.Bottom, r.Width(), h); break;
            case alLeft: c->SetBounds(r.Left, r.Top, w, r.Height()); r.Left += w; break;
            case alRight: r.Right -= w; c->SetBounds(r.Right, r.Top, w, r.Height()); break;
            case alClient: c->SetBounds(r.Left, r.Top, r.Width(), r.Height()); break;
            case alNone: break;
            }
        }
    };
    // FAligning is reset before rethrowing, so a throwing SetBounds does not block every later
    // Realign.
    try {
        for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) place(a);
    } catch (...) {
        FAligning = false;
        throw;
    }
    FAligning = false;
}

void TWinControl::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
    // Components in the order they were made, each control inside its parent, so
    // that a stream read and written again keeps its order.
    if (root == this) {
        for (int i = 0; i < ComponentCount(); ++i) {
            auto* c = dynamic_cast<TControl*>(Components(i));
            // Controls whose parent is some other control are skipped here; that parent's
            // GetChildren reaches them.
            if (!c || c->Parent() == this || !c->Parent()) proc(Components(i));
        }
        return;
    }
    for (int i = 0; i < root->ComponentCount(); ++i) {
        auto* c = dynamic_cast<TControl*>(root->Components(i));
        if (c && c->Parent() == this) proc(c);
    }
}

void TWinControl::FontChanged() {
    for (TControl* c : FControls) c->ParentFontChanged();
}

// Copying the parent's font fires FFont.OnChange, which calls FontChanged and so passes the font
// on down through this control's children.
void TWinControl::ParentFontChanged() { TControl::ParentFontChanged(); }

KV_REGISTER_CLASS(TGraphicControl, TControl) {}
KV_REGISTER_CLASS(TCustomControl, TWinControl) {}

}  // namespace kv
