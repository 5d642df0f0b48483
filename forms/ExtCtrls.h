// Panels, bevels, images, radio groups and bitmap buttons.
#pragma once

#include <cstdint>
#include <string>

#include "forms/Graphics.h"
#include "forms/StdCtrls.h"

namespace kv {

// The order matches the names in PanelBevelInfo, and TPanel::ClientRect counts BevelWidth for
// every value except bvNone.
enum TPanelBevel : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
extern const TEnumInfo PanelBevelInfo;

// The setters only store their field; ClientRect is the one member that derives anything from
// them.
class TPanel : public TCustomControl {
    KV_CLASS(TPanel, TCustomControl)
public:
    explicit TPanel(TComponent* owner);
    TPanelBevel BevelInner() const { return FBevelInner; }
    void SetBevelInner(TPanelBevel v) { FBevelInner = v; }
    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TPanelBevel v) { FBevelOuter = v; }
    int32_t BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int32_t v) { FBevelWidth = v; }
    int32_t BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int32_t v) { FBorderWidth = v; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v) { FAlignment = v; }
    // Inside the bevels and the border.
    TRect ClientRect() const override;

private:
    TPanelBevel FBevelInner = bvNone, FBevelOuter = bvRaised;
    // Neither width is clamped by its setter.
    int32_t FBevelWidth = 1, FBorderWidth = 0;
    TAlignment FAlignment = taCenter;
};

// Both enums are unscoped and use the bs prefix in one namespace, so their enumerator names must
// stay distinct.
enum TBevelShape : uint8_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
extern const TEnumInfo BevelShapeInfo;
enum TBevelStyle : uint8_t { bsLowered, bsRaised };
extern const TEnumInfo BevelStyleInfo;

// Shape and Style are stored fields only; TBevel takes the base constructor and adds no behaviour
// of its own.
class TBevel : public TGraphicControl {
    KV_CLASS(TBevel, TGraphicControl)
public:
    using TGraphicControl::TGraphicControl;
    TBevelShape Shape() const { return FShape; }
    void SetShape(TBevelShape v) { FShape = v; }
    TBevelStyle Style() const { return FStyle; }
    void SetStyle(TBevelStyle v) { FStyle = v; }

private:
    TBevelShape FShape = bsBox;
    TBevelStyle FStyle = bsLowered;
};

class TImage : public TGraphicControl {
    KV_CLASS(TImage, TGraphicControl)
public:
    explicit TImage(TComponent* owner);
    // Returns the image's own member, so the pointer lives as long as the image; the registration
    // uses this non-const accessor, and const code uses GetPicture.
    TPicture* Picture() { return &FPicture; }
    const TPicture& GetPicture() const { return FPicture; }
    bool Stretch() const { return FStretch; }
    void SetStretch(bool v) { FStretch = v; }
    bool Center() const { return FCenter; }
    void SetCenter(bool v) { FCenter = v; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v) { FTransparent = v; }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v) { FAutoSize = v; }

private:
    TPicture FPicture;
    // All four flags start false, the defaults registered for them.
    bool FStretch = false, FCenter = false, FTransparent = false, FAutoSize = false;
};

class TRadioGroup : public TCustomListControl {
    KV_CLASS(TRadioGroup, TCustomListControl)
public:
    explicit TRadioGroup(TComponent* owner);
    int32_t Columns() const { return FColumns; }
    // Values below 1 become 1, so SetColumns(0) and SetColumns(-3) both leave one column.
    void SetColumns(int32_t v) { FColumns = v < 1 ? 1 : v; }
    TRect ClientRect() const override;

private:
    int32_t FColumns = 1;
};

// Each value indexes a row of the caption table in SetKind and a name in BitBtnKindInfo, so a new
// kind needs an entry in both.
enum TBitBtnKind : uint8_t { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore,
                             bkAll };
extern const TEnumInfo BitBtnKindInfo;
enum TButtonLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
extern const TEnumInfo ButtonLayoutInfo;

// A button with a picture. A glyph of NumGlyphs images side by side holds the
// normal, disabled, pressed and down looks, in that order.
class TBitBtn : public TButton {
    KV_CLASS(TBitBtn, TButton)
public:
    explicit TBitBtn(TComponent* owner);
    TBitmap* Glyph() { return &FGlyph; }
    const TBitmap& GetGlyph() const { return FGlyph; }
    int32_t NumGlyphs() const { return FNumGlyphs; }
    // Clamped to 1..4, at most one image for each of the four looks: 0 gives 1 and 7 gives 4.
    void SetNumGlyphs(int32_t v) { FNumGlyphs = v < 1 ? 1 : (v > 4 ? 4 : v); }
    // A kind other than bkCustom gives the button its standard caption and modal result.
    TBitBtnKind Kind() const { return FKind; }
    void SetKind(TBitBtnKind v);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout v) { FLayout = v; }
    int32_t Margin() const { return FMargin; }
    void SetMargin(int32_t v) { FMargin = v; }
    int32_t Spacing() const { return FSpacing; }
    void SetSpacing(int32_t v) { FSpacing = v; }

private:
    TBitmap FGlyph;
    // Margin starts at -1 and Spacing at 4, the defaults the registration names; neither setter
    // checks its value.
    int32_t FNumGlyphs = 1, FMargin = -1, FSpacing = 4;
    TBitBtnKind FKind = bkCustom;
    TButtonLayout FLayout = blGlyphLeft;
};

}  // namespace kv
