// Fonts and the drawing surface that controls and owner-drawn cells paint on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/Colors.h"

namespace kv {

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
extern const TEnumInfo FontStyleInfo;
using TFontStyles = uint32_t;  // bit n = TFontStyle n
constexpr TFontStyles FontStyleBit(TFontStyle s) { return 1u << s; }

class TFont : public TPersistent {
    KV_CLASS(TFont, TPersistent)
public:
    TFont() = default;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& v);
    // Negative: the character height in pixels; positive: the cell height.
    int32_t Height() const { return FHeight; }
    void SetHeight(int32_t v);
    // Points at 96 pixels an inch.
    int32_t Size() const;
    void SetSize(int32_t points);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles v);
    bool Bold() const { return FStyle & FontStyleBit(fsBold); }
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    TFontCharset Charset() const { return FCharset; }
    void SetCharset(TFontCharset v);
    // The text's pixel height, whichever way Height gives it.
    int32_t PixelHeight() const { return FHeight < 0 ? -FHeight : FHeight * 3 / 4 + 1; }

    void Assign(const TPersistent* source) override;
    bool Equals(const TFont& other) const;

    TNotifyEvent OnChange;

private:
    void Changed() { OnChange(this); }
    std::string FName = "MS Sans Serif";
    int32_t FHeight = -11;
    TFontStyles FStyle = 0;
    TColor FColor = SystemColor(8);  // clWindowText
    TFontCharset FCharset = 1;       // DEFAULT_CHARSET
};

struct TPoint {
    int32_t X = 0, Y = 0;
};

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
inline TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) { return {l, t, l + w, t + h}; }

// What a control paints on; a backend provides one for each paint.
class TCanvas {
public:
    virtual ~TCanvas() = default;
    TColor BrushColor = clWhite;
    TColor PenColor = clBlack;
    TFont Font;

    virtual void FillRect(const TRect& r) = 0;
    virtual void FrameRect(const TRect& r) = 0;
    virtual void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
    virtual void TextOut(int32_t x, int32_t y, const std::string& text) = 0;
    // Text clipped to R.
    virtual void TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text) = 0;
    virtual void Draw(int32_t x, int32_t y, const TGraphic& graphic) = 0;
    virtual int32_t TextWidth(const std::string& text) = 0;
    virtual int32_t TextHeight(const std::string& text) = 0;
};

class TBitmap;
// Draws Bitmap at X, Y with the pixels of colour Transparent left out: they show the
// canvas's brush colour, which the caller has filled the place with.
void DrawTransparent(TCanvas& canvas, int32_t x, int32_t y, const TBitmap& bitmap, TColor transparent);

// A canvas that draws nothing and keeps the texts written on it, in order: what an
// owner-drawn cell shows when there is no display.
class TTextCanvas : public TCanvas {
public:
    std::vector<std::string> Texts;
    void FillRect(const TRect&) override {}
    void FrameRect(const TRect&) override {}
    void Line(int32_t, int32_t, int32_t, int32_t) override {}
    void TextOut(int32_t, int32_t, const std::string& text) override { Texts.push_back(text); }
    void TextRect(const TRect&, int32_t, int32_t, const std::string& text) override { Texts.push_back(text); }
    void Draw(int32_t, int32_t, const TGraphic&) override {}
    int32_t TextWidth(const std::string& text) override { return static_cast<int32_t>(text.size()) * 6; }
    int32_t TextHeight(const std::string&) override { return Font.PixelHeight() + 2; }
};

}  // namespace kv
