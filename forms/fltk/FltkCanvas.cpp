/*
 * Turns the framework's drawing calls into fl_draw calls. A TColor becomes an FLTK RGB colour
 * through ColorToRGB. A TFont becomes one of FLTK's built-in faces with bold or italic. Every
 * coordinate is shifted by the origin (FX, FY) given at construction. Text is converted from the
 * font's charset to UTF-8 before drawing or measuring, and the font is selected again before each
 * text call because fl_font sets global state.
 */
#include "forms/fltk/FltkCanvas.h"

#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>

#include "forms/HostText.h"

namespace kv {

Fl_Color FlColor(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return fl_rgb_color(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

Fl_Font FlFont(const TFont& font) {
    const std::string name = UpperCase(font.Name());
    Fl_Font base = FL_HELVETICA;
    // Names containing COURIER or FIXED map to Courier, names containing TIMES or starting with
    // SERIF map to Times, and everything else maps to Helvetica. Example: "MS Sans Serif" stays
    // Helvetica because SERIF is not at the start.
    if (name.find("COURIER") != std::string::npos || name.find("FIXED") != std::string::npos) base = FL_COURIER;
    else if (name.find("TIMES") != std::string::npos || name.find("SERIF") == 0) base = FL_TIMES;
    int style = 0;
    if (font.Style() & FontStyleBit(fsBold)) style |= FL_BOLD;
    if (font.Style() & FontStyleBit(fsItalic)) style |= FL_ITALIC;
    // Only bold and italic affect the face; FLTK's styled faces follow their base face, so
    // "Courier New" in bold gives FL_COURIER + FL_BOLD.
    return base + style;
}

// The FLTK size is one more than the pixel height: a 13-pixel font is drawn at size 14.
int FlFontSize(const TFont& font) { return font.PixelHeight() + 1; }

void TFltkCanvas::UseFont() { fl_font(FlFont(Font), FlFontSize(Font)); }

void TFltkCanvas::FillRect(const TRect& r) {
    fl_color(FlColor(BrushColor));
    fl_rectf(FX + r.Left, FY + r.Top, r.Width(), r.Height());
}

void TFltkCanvas::FrameRect(const TRect& r) {
    fl_color(FlColor(PenColor));
    fl_rect(FX + r.Left, FY + r.Top, r.Width(), r.Height());
}

void TFltkCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    fl_color(FlColor(PenColor));
    fl_line(FX + x1, FY + y1, FX + x2, FY + y2);
}

void TFltkCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
    UseFont();
    fl_color(FlColor(Font.Color()));
    // fl_draw places text by its baseline, so adding the line height minus the descent puts the
    // top of the text at y.
    fl_draw(ToUtf8(text, Font.Charset()).c_str(), FX + x, FY + y + fl_height() - fl_descent());
}

void TFltkCanvas::TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text) {
    // The clip only limits what is painted; x and y are not tied to r.
    fl_push_clip(FX + r.Left, FY + r.Top, r.Width(), r.Height());
    TextOut(x, y, text);
    fl_pop_clip();
}

void TFltkCanvas::Draw(int32_t x, int32_t y, const TGraphic& graphic) {
    auto* bmp = dynamic_cast<const TBitmap*>(&graphic);
    // Only non-empty bitmaps are drawn; any other graphic is skipped without notice.
    if (!bmp || bmp->Empty()) return;
    std::vector<uint8_t> rgb = bmp->RGBData();
    fl_draw_image(rgb.data(), FX + x, FY + y, bmp->Width(), bmp->Height(), 3);
}

int32_t TFltkCanvas::TextWidth(const std::string& text) {
    UseFont();
    return static_cast<int32_t>(fl_width(ToUtf8(text, Font.Charset()).c_str()));
}

int32_t TFltkCanvas::TextHeight(const std::string&) {
    UseFont();
    // The height depends only on the font, not on the text.
    return fl_height();
}

}  // namespace kv
