// The setup program's main window look: a backdrop filled with a vertical colour
// gradient, and the product's name as a large caption with a three-dimensional shadow.
#pragma once

#include <cstdint>

#include "forms/Controls.h"

namespace kv {

class TBackdrop : public TGraphicControl {
    KV_CLASS(TBackdrop, TGraphicControl)
public:
    explicit TBackdrop(TComponent* owner);
    // Top and bottom colours.
    TColor StartColor() const { return FStartColor; }
    void SetStartColor(TColor v) { FStartColor = v; }
    TColor EndColor() const { return FEndColor; }
    void SetEndColor(TColor v) { FEndColor = v; }
    // The colour of row Y of a backdrop Height rows high.
    TColor RowColor(int32_t y, int32_t height) const;
    bool Paints() const override { return true; }
    void Paint(TCanvas& canvas) override;

private:
    TColor FStartColor = clBlue, FEndColor = clBlack;
};

class TRotate3DLabel : public TGraphicControl {
    KV_CLASS(TRotate3DLabel, TGraphicControl)
public:
    explicit TRotate3DLabel(TComponent* owner);
    TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TColor v) { FShadowColor = v; }
    // How many pixels the shadow reaches down and to the right.
    int32_t ShadowDepth() const { return FShadowDepth; }
    void SetShadowDepth(int32_t v) { FShadowDepth = v < 0 ? 0 : (v > 32 ? 32 : v); }
    bool Paints() const override { return true; }
    // The shadow from its far end to the near one, then the caption over it.
    void Paint(TCanvas& canvas) override;

private:
    TColor FShadowColor = clBlack;
    int32_t FShadowDepth = 4;
};

}  // namespace kv
