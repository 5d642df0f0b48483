// Drawing on a bitmap for the picture generator: filled rectangles and shapes tested at
// each pixel's centre. Pictures of 16 colours use the VGA colours of forms/Colors.h
// exactly, so nothing is rounded to a neighbour.
#pragma once

#include <functional>
#include <vector>

#include "forms/Colors.h"
#include "forms/Graphics.h"

namespace kv::pictures {

// Keeps the pixel: what a shade returns where its shape is not.
constexpr TColor kKeep = clNone;

struct TPointF {
    double X, Y;
};

// A bitmap of the given size and format, every pixel Background.
void NewBitmap(TBitmap& bmp, int width, int height, TPixelFormat format, TColor background);
// Fills the pixels [Left, Right) x [Top, Bottom); parts outside the bitmap are skipped.
void FillRect(TBitmap& bmp, int left, int top, int right, int bottom, TColor colour);
// A one-pixel outline just inside [Left, Right) x [Top, Bottom).
void FrameRect(TBitmap& bmp, int left, int top, int right, int bottom, TColor colour);
// Colours one pixel, when it is inside the bitmap.
void Plot(TBitmap& bmp, int x, int y, TColor colour);

// Asks Shade for the colour at the centre of every pixel of the Width x Height area at
// (Left, Top), in the area's own coordinates scaled so that its height is 1 (x runs up
// to Width / Height); kKeep leaves the pixel.
using TShade = std::function<TColor(double x, double y)>;
void Paint(TBitmap& bmp, int left, int top, int width, int height, const TShade& shade);
// The same over the whole bitmap in pixel units: (0.5, 0.5) is the top-left pixel's centre.
void PaintPixels(TBitmap& bmp, const TShade& shade);

// Even-odd rule.
bool InPolygon(const std::vector<TPointF>& polygon, double x, double y);
// A five-pointed star of outer radius R around (Cx, Cy), one point straight up.
bool InStar(double x, double y, double cx, double cy, double r);
bool InCircle(double x, double y, double cx, double cy, double r);
// Distance from (X, Y) to the segment A-B.
double SegmentDistance(double x, double y, TPointF a, TPointF b);

}  // namespace kv::pictures
