// Drawing on FLTK: colours, fonts and a canvas over fl_draw for controls that paint
// themselves.
#pragma once

#include <FL/Enumerations.H>

#include "forms/Font.h"

namespace kv {

Fl_Color FlColor(TColor color);
Fl_Font FlFont(const TFont& font);
int FlFontSize(const TFont& font);

// Draws at an offset (the control's place in its window); clips to the control.
class TFltkCanvas : public TCanvas {
public:
    TFltkCanvas(int originX, int originY) : FX(originX), FY(originY) {}
    void FillRect(const TRect& r) override;
    void FrameRect(const TRect& r) override;
    void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
    void TextOut(int32_t x, int32_t y, const std::string& text) override;
    void TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text) override;
    void Draw(int32_t x, int32_t y, const TGraphic& graphic) override;
    int32_t TextWidth(const std::string& text) override;
    int32_t TextHeight(const std::string& text) override;

private:
    void UseFont();
    int FX, FY;
};

}  // namespace kv
