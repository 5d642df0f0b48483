/*
 * Offers clipped drawing primitives on a TBitmap, plus geometric tests that shading callbacks use
 * to decide each pixel. Paint and PaintPixels call a TShade at every pixel centre and write its
 * colour unless it returns kKeep, so later passes draw over earlier ones. InStar and
 * SegmentDistance build on InPolygon and point geometry.
 */
#include "resources/generate/Canvas.h"

#include <algorithm>
#include <cmath>

namespace kv::pictures {

void NewBitmap(TBitmap& bmp, int width, int height, TPixelFormat format, TColor background) {
    bmp.SetPixelFormat(format);
    bmp.SetSize(width, height);
    FillRect(bmp, 0, 0, width, height, background);
}

void Plot(TBitmap& bmp, int x, int y, TColor colour) {
    // Out-of-range coordinates are dropped silently rather than passed to SetPixel.
    if (x >= 0 && y >= 0 && x < bmp.Width() && y < bmp.Height()) bmp.SetPixel(x, y, colour);
}

void FillRect(TBitmap& bmp, int left, int top, int right, int bottom, TColor colour) {
    // Both ranges are clipped to the bitmap; an empty or inverted rectangle draws nothing.
    for (int y = std::max(0, top); y < std::min(bottom, bmp.Height()); ++y)
        for (int x = std::max(0, left); x < std::min(right, bmp.Width()); ++x) bmp.SetPixel(x, y, colour);
}

// Four one-pixel strips along the inner edges, each clipped by FillRect.
void FrameRect(TBitmap& bmp, int left, int top, int right, int bottom, TColor colour) {
    FillRect(bmp, left, top, right, top + 1, colour);
    FillRect(bmp, left, bottom - 1, right, bottom, colour);
    FillRect(bmp, left, top, left + 1, bottom, colour);
    FillRect(bmp, right - 1, top, right, bottom, colour);
}

void Paint(TBitmap& bmp, int left, int top, int width, int height, const TShade& shade) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Both axes are divided by height. In a 20 x 10 area, pixel (19, 9) is asked about
            // (1.95, 0.95).
            TColor c = shade((x + 0.5) / height, (y + 0.5) / height);
            if (c != kKeep) Plot(bmp, left + x, top + y, c);
        }
    }
}

void PaintPixels(TBitmap& bmp, const TShade& shade) {
    for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
            TColor c = shade(x + 0.5, y + 0.5);
            if (c != kKeep) bmp.SetPixel(x, y, c);
        }
    }
}

bool InPolygon(const std::vector<TPointF>& polygon, double x, double y) {
    bool inside = false;
    // j trails i, so the first pass pairs the last vertex with the first and the outline is
    // closed. An empty polygon runs no pass and gives false.
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const TPointF &a = polygon[i], &b = polygon[j];
        // An edge counts when it straddles the horizontal line through y and crosses it to the
        // right of x. The straddle test ensures a.Y differs from b.Y before the division.
        if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X) inside = !inside;
    }
    return inside;
}

bool InStar(double x, double y, double cx, double cy, double r) {
    // Outer points at every 72 degrees from straight up, inner corners between them.
    static const double kCos[10] = {0, 0.587785, 0.951057, 0.951057, 0.587785, 0, -0.587785, -0.951057, -0.951057,
                                    -0.587785};
    static const double kUp[10] = {1, 0.809017, 0.309017, -0.309017, -0.809017, -1, -0.809017, -0.309017, 0.309017,
                                   0.809017};
    std::vector<TPointF> star;
    for (int i = 0; i < 10; ++i) {
        // Even indices are outer points at radius R; odd ones are inner corners on a smaller
        // radius.
        double radius = i % 2 == 0 ? r : r * 0.381966;
        // kUp is subtracted because bitmap Y grows downward.
        star.push_back({cx + radius * kCos[i], cy - radius * kUp[i]});
    }
    return InPolygon(star, x, y);
}

bool InCircle(double x, double y, double cx, double cy, double r) {
    // The comparison is strict, so points exactly on the rim are outside.
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
}

double SegmentDistance(double x, double y, TPointF a, TPointF b) {
    double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
    // t is the projection of the point onto A-B, clamped to the segment. For A=(0,0), B=(10,0) and
    // point (15,3), t=1.5 clamps to 1, giving sqrt(34), about 5.83. A zero-length segment measures
    // to A.
    double t = len2 == 0 ? 0 : std::clamp(((x - a.X) * dx + (y - a.Y) * dy) / len2, 0.0, 1.0);
    double px = a.X + t * dx - x, py = a.Y + t * dy - y;
    return std::sqrt(px * px + py * py);
}

}  // namespace kv::pictures
