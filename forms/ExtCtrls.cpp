/*
 * Registers the published properties of panels, bevels, images, radio groups and bitmap buttons,
 * each with a getter, a setter and a default. It also holds the few members that do more than
 * store a field. TPanel and TRadioGroup work out their client rectangles from their own fields and
 * font. TBitBtn::SetKind fills the caption, modal result and default and cancel flags from a table
 * indexed by the kind.
 */
#include "forms/ExtCtrls.h"

#include "forms/ControlProps.h"
#include "forms/Forms.h"

namespace kv {

// Position n in each name list names enum value n, so every list keeps the declaration order of
// its enum in the header; reordering an enum means reordering its list.
const TEnumInfo PanelBevelInfo{"TPanelBevel", {"bvNone", "bvLowered", "bvRaised", "bvSpace"}};
const TEnumInfo BevelShapeInfo{"TBevelShape",
                               {"bsBox", "bsFrame", "bsTopLine", "bsBottomLine", "bsLeftLine", "bsRightLine", "bsSpacer"}};
const TEnumInfo BevelStyleInfo{"TBevelStyle", {"bsLowered", "bsRaised"}};
const TEnumInfo BitBtnKindInfo{"TBitBtnKind", {"bkCustom", "bkOK", "bkCancel", "bkHelp", "bkYes", "bkNo", "bkClose",
                                               "bkAbort", "bkRetry", "bkIgnore", "bkAll"}};
const TEnumInfo ButtonLayoutInfo{"TButtonLayout", {"blGlyphLeft", "blGlyphRight", "blGlyphTop", "blGlyphBottom"}};

// The last argument is the property's default, and it agrees with the field initializer in the
// header, so the two change together.
KV_REGISTER_CLASS(TPanel, TCustomControl) {
    PublishWinControl(b, false);
    b.Enum<TAlignment>("Alignment", AlignmentInfo, &TPanel::Alignment, &TPanel::SetAlignment, taCenter);
    b.Enum<TPanelBevel>("BevelInner", PanelBevelInfo, &TPanel::BevelInner, &TPanel::SetBevelInner, bvNone);
    b.Enum<TPanelBevel>("BevelOuter", PanelBevelInfo, &TPanel::BevelOuter, &TPanel::SetBevelOuter, bvRaised);
    b.Integer("BevelWidth", &TPanel::BevelWidth, &TPanel::SetBevelWidth, 1);
    b.Integer("BorderWidth", &TPanel::BorderWidth, &TPanel::SetBorderWidth, 0);
    b.String("Caption", &TPanel::Caption, &TPanel::SetCaption);
}

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {}

// Every side is inset by the border plus one bevel width for each bevel that is not bvNone. With
// the defaults (border 0, outer bvRaised, inner bvNone, width 1), a 100 by 50 panel has inset 1
// and gets Rect(1, 1, 99, 49).
TRect TPanel::ClientRect() const {
    int32_t inset = FBorderWidth;
    if (FBevelOuter != bvNone) inset += FBevelWidth;
    if (FBevelInner != bvNone) inset += FBevelWidth;
    // The max keeps right and bottom from falling below left and top: a panel 1 pixel wide with
    // inset 1 gets Right = max(1, 0) = 1, an empty rectangle.
    return Rect(inset, inset, std::max(inset, Width() - inset), std::max(inset, Height() - inset));
}

KV_REGISTER_CLASS(TBevel, TGraphicControl) {
    b.Enum<TAlign>("Align", AlignInfo, &TBevel::Align, &TBevel::SetAlign, alNone);
    PublishBounds(b);
    b.Enum<TBevelShape>("Shape", BevelShapeInfo, &TBevel::Shape, &TBevel::SetShape, bsBox);
    b.Enum<TBevelStyle>("Style", BevelStyleInfo, &TBevel::Style, &TBevel::SetStyle, bsLowered);
    b.Boolean("Visible", &TBevel::Visible, &TBevel::SetVisible, true);
}

KV_REGISTER_CLASS(TImage, TGraphicControl) {
    b.Enum<TAlign>("Align", AlignInfo, &TImage::Align, &TImage::SetAlign, alNone);
    PublishBounds(b);
    b.Boolean("AutoSize", &TImage::AutoSize, &TImage::SetAutoSize, false);
    b.Boolean("Center", &TImage::Center, &TImage::SetCenter, false);
    b.Object<TPicture>("Picture", &TImage::Picture);
    b.Boolean("Stretch", &TImage::Stretch, &TImage::SetStretch, false);
    b.Boolean("Transparent", &TImage::Transparent, &TImage::SetTransparent, false);
    b.Boolean("Visible", &TImage::Visible, &TImage::SetVisible, true);
    b.Event("OnClick", &TImage::OnClick);
}

TImage::TImage(TComponent* owner) : TGraphicControl(owner) {}

KV_REGISTER_CLASS(TRadioGroup, TCustomListControl) {
    PublishWinControl(b, true);
    b.String("Caption", &TRadioGroup::Caption, &TRadioGroup::SetCaption);
    b.Integer("Columns", &TRadioGroup::Columns, &TRadioGroup::SetColumns, 1);
    b.Object<TStringList>("Items", &TRadioGroup::Items);
    b.Integer("ItemIndex", &TRadioGroup::ItemIndex, &TRadioGroup::SetItemIndex, -1);
}

TRadioGroup::TRadioGroup(TComponent* owner) : TCustomListControl(owner) { FColor = clBtnFace; }

// The left, right and bottom each lose 2 pixels, and the top line is kept for the caption, which
// takes the font's pixel height plus 4. With an 11-pixel font the items start at y = 15.
TRect TRadioGroup::ClientRect() const {
    return Rect(2, GetFont().PixelHeight() + 4, std::max(2, Width() - 2), std::max(2, Height() - 2));
}

KV_REGISTER_CLASS(TBitBtn, TButton) {
    b.Object<TBitmap>("Glyph", &TBitBtn::Glyph);
    b.Enum<TBitBtnKind>("Kind", BitBtnKindInfo, &TBitBtn::Kind, &TBitBtn::SetKind, bkCustom);
    b.Enum<TButtonLayout>("Layout", ButtonLayoutInfo, &TBitBtn::Layout, &TBitBtn::SetLayout, blGlyphLeft);
    b.Integer("Margin", &TBitBtn::Margin, &TBitBtn::SetMargin, -1);
    b.Integer("NumGlyphs", &TBitBtn::NumGlyphs, &TBitBtn::SetNumGlyphs, 1);
    b.Integer("Spacing", &TBitBtn::Spacing, &TBitBtn::SetSpacing, 4);
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner) {}

void TBitBtn::SetKind(TBitBtnKind v) {
    FKind = v;
    // For bkCustom, and while the component is loading, only the kind is recorded, so a caption
    // and modal result read along with it are not replaced by the table's.
    if (v == bkCustom || InState(csLoading)) return;
    // The table is indexed directly by the kind's numeric value, so its rows follow TBitBtnKind's
    // order. Help and Close get no modal result.
    static const struct {
        const char* Caption;
        TModalResult Result;
    } kKinds[] = {{"", mrNone},         {"OK", mrOk},     {"Cancel", mrCancel}, {"&Help", mrNone},
                  {"&Yes", mrYes},      {"&No", mrNo},    {"&Close", mrNone},   {"Abort", mrAbort},
                  {"&Retry", mrRetry},  {"&Ignore", mrIgnore}, {"&All", 8}};
    SetCaption(kKinds[v].Caption);
    SetModalResult(kKinds[v].Result);
    // Both flags are set either way, so switching from bkOK to bkHelp also clears Default, and
    // bkNo marks the cancel button just as bkCancel does.
    SetDefault(v == bkOK || v == bkYes);
    SetCancel(v == bkCancel || v == bkNo);
}

}  // namespace kv
