/*
 * Paints the backdrop as a vertical gradient, one row at a time, with each row's colour blended
 * between the resolved start and end colours. Paints the label as a stack of shadow copies with
 * the face text on top. The colour, alignment and shadow defaults given to the registrations match
 * what the constructors and field initialisers set.
 */
#include "forms/Backdrop.h"

#include "forms/ControlProps.h"

namespace kv {

KV_REGISTER_CLASS(TBackdrop, TGraphicControl) {
    b.Enum<TAlign>("Align", AlignInfo, &TBackdrop::Align, &TBackdrop::SetAlign, alClient);
    PublishBounds(b);
    b.Integer("EndColor", &TBackdrop::EndColor, &TBackdrop::SetEndColor, clBlack).WithIdents(ColorIdents);
    b.Integer("StartColor", &TBackdrop::StartColor, &TBackdrop::SetStartColor, clBlue).WithIdents(ColorIdents);
    b.Boolean("Visible", &TBackdrop::Visible, &TBackdrop::SetVisible, true);
}

// Sets alignment to match the alClient default in the registration.
TBackdrop::TBackdrop(TComponent* owner) : TGraphicControl(owner) { FAlign = alClient; }

TColor TBackdrop::RowColor(int32_t y, int32_t height) const {
    const TColor a = ColorToRGB(FStartColor), b = ColorToRGB(FEndColor);
    // A backdrop one row high, or none, takes the start colour; this also keeps the division below
    // from using zero.
    if (height <= 1) return a;
    auto mix = [&](uint8_t from, uint8_t to) {
        // Each channel moves linearly from start to end, so row 0 is the start colour and row
        // height-1 is the end colour. For example, blue falling from 255 to 0 over 3 rows gives
        // 255 + (-255*1)/2 = 128 on row 1, because integer division truncates toward zero.
        return static_cast<uint8_t>(from + (static_cast<int>(to) - from) * y / (height - 1));
    };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

void TBackdrop::Paint(TCanvas& canvas) {
    for (int32_t y = 0; y < Height(); ++y) {
        canvas.BrushColor = RowColor(y, Height());
        canvas.FillRect(Rect(0, y, Width(), y + 1));
    }
}

KV_REGISTER_CLASS(TRotate3DLabel, TGraphicControl) {
    PublishControl(b);
    b.String("Caption", &TRotate3DLabel::Caption, &TRotate3DLabel::SetCaption);
    b.Integer("ShadowColor", &TRotate3DLabel::ShadowColor, &TRotate3DLabel::SetShadowColor, clBlack)
        .WithIdents(ColorIdents);
    b.Integer("ShadowDepth", &TRotate3DLabel::ShadowDepth, &TRotate3DLabel::SetShadowDepth, 4);
}

TRotate3DLabel::TRotate3DLabel(TComponent* owner) : TGraphicControl(owner) {
    FFont.SetName("Times New Roman");
    FFont.SetHeight(-40);
    FFont.SetStyle(FontStyleBit(fsBold) | FontStyleBit(fsItalic));
    FFont.SetColor(clWhite);
}

void TRotate3DLabel::Paint(TCanvas& canvas) {
    canvas.Font.Assign(&GetFont());
    const TColor face = GetFont().Color();
    canvas.Font.SetColor(FShadowColor);
    // Copies are drawn from offset ShadowDepth down to 1, so nearer copies cover farther ones; a
    // depth of 0 draws no shadow.
    for (int32_t d = FShadowDepth; d > 0; --d) canvas.TextOut(d, d, Caption());
    // Restores the face colour, saved before the shadow colour replaced it.
    canvas.Font.SetColor(face);
    canvas.TextOut(0, 0, Caption());
}

}  // namespace kv
