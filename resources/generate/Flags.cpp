#include "resources/generate/Flags.h"

#include <cmath>

namespace kv::pictures {

namespace {

// Every flag below is a colour at (X, Y), Y running from 0 at the top to 1 at the
// bottom and X from 0 to the flag's aspect.
TColor Stripes(double y, std::initializer_list<TColor> colours) {
    int n = static_cast<int>(colours.size());
    int i = std::min(n - 1, static_cast<int>(y * n));
    return colours.begin()[i];
}

TColor Bars(double x, double aspect, std::initializer_list<TColor> colours) { return Stripes(x / aspect, colours); }

TColor China(double x, double y) {
    // On a grid of 30 x 20: the large star at (5, 5), four small ones around it.
    double gx = x * 20, gy = y * 20;
    bool star = InStar(gx, gy, 5, 5, 3.6) || InStar(gx, gy, 10, 2, 1.4) || InStar(gx, gy, 12, 4.5, 1.4) ||
                InStar(gx, gy, 12, 7.5, 1.4) || InStar(gx, gy, 10, 9.5, 1.4);
    return star ? clYellow : clRed;
}

TColor Czechia(double x, double y) {
    if (x < 0.75 * (1 - std::abs(y - 0.5) * 2)) return clBlue;
    return y < 0.5 ? clWhite : clRed;
}

TColor Denmark(double x, double y) {
    // 37 x 28 with a white cross 4 wide.
    double gx = x * 28, gy = y * 28;
    return (gx >= 12 && gx < 16) || (gy >= 12 && gy < 16) ? clWhite : clRed;
}

TColor UnitedKingdom(double x, double y) {
    // 60 x 30: white saltire 6 wide, red saltire 2 wide, white cross 10 wide, red cross 6 wide.
    double gx = x * 30, gy = y * 30;
    if (std::abs(gx - 30) < 3 || std::abs(gy - 15) < 3) return clRed;
    if (std::abs(gx - 30) < 5 || std::abs(gy - 15) < 5) return clWhite;
    double d1 = std::abs(gx - 2 * gy) / std::sqrt(5.0), d2 = std::abs(gx - 60 + 2 * gy) / std::sqrt(5.0);
    if (std::min(d1, d2) < 1.2) return clRed;
    if (std::min(d1, d2) < 3) return clWhite;
    return clNavy;
}

TColor UnitedStates(double x, double y, int height) {
    // Thirteen stripes; the canton over seven of them, its stars a grid of white dots.
    double stripe = y * 13;
    if (x < 0.76 && stripe < 7) {
        double px = x * height, py = y * height;
        int col = static_cast<int>(px / 2), row = static_cast<int>(py / 2);
        bool dot = static_cast<int>(px) % 2 == 1 && static_cast<int>(py) % 2 == 1 && (col + row) % 2 == 0;
        return dot && py < 7.0 / 13 * height - 1 && px < 0.76 * height - 1 ? clWhite : clNavy;
    }
    return static_cast<int>(stripe) % 2 == 0 ? clRed : clWhite;
}

TColor Greece(double x, double y) {
    // 27 x 18: nine stripes, a blue canton of 10 x 10 with a white cross 2 wide.
    double gx = x * 18, gy = y * 18;
    if (gx < 10 && gy < 10) return (gx >= 4 && gx < 6) || (gy >= 4 && gy < 6) ? clWhite : clBlue;
    return static_cast<int>(gy / 2) % 2 == 0 ? clBlue : clWhite;
}

TColor Israel(double x, double y) {
    // 220 x 160: two blue stripes and the outline of a hexagram in the middle.
    double gx = x * 160, gy = y * 160;
    if ((gy >= 15 && gy < 40) || (gy >= 120 && gy < 145)) return clBlue;
    const double cx = 110, cy = 80, r = 36;
    TPointF up[3] = {{cx, cy - r}, {cx + r * 0.866, cy + r / 2}, {cx - r * 0.866, cy + r / 2}};
    TPointF down[3] = {{cx, cy + r}, {cx + r * 0.866, cy - r / 2}, {cx - r * 0.866, cy - r / 2}};
    for (int i = 0; i < 3; ++i) {
        if (SegmentDistance(gx, gy, up[i], up[(i + 1) % 3]) < 3.6) return clBlue;
        if (SegmentDistance(gx, gy, down[i], down[(i + 1) % 3]) < 3.6) return clBlue;
    }
    return clWhite;
}

TColor Japan(double x, double y) { return InCircle(x, y, 0.75, 0.5, 0.3) ? clRed : clWhite; }

TColor Korea(double x, double y) {
    // The red and blue circle, and a black trigram towards each corner.
    const double cx = 0.75, cy = 0.5, r = 0.25;
    if (InCircle(x, y, cx, cy, r)) {
        if (InCircle(x, y, cx - r / 2, cy, r / 2)) return clRed;
        if (InCircle(x, y, cx + r / 2, cy, r / 2)) return clBlue;
        return y < cy ? clRed : clBlue;
    }
    for (int corner = 0; corner < 4; ++corner) {
        double sx = corner % 2 == 0 ? -1 : 1, sy = corner < 2 ? -1 : 1;
        // Along the diagonal through the centre and across it.
        double dx = x - (cx + sx * 0.45), dy = y - (cy + sy * 0.32);
        double along = (dx * sx * 1.5 + dy * sy) / std::sqrt(3.25);
        double across = (dx * sy - dy * sx * 1.5) / std::sqrt(3.25);
        if (std::abs(along) < 0.07 && std::abs(across) < 0.11) return clBlack;
    }
    return clWhite;
}

TColor Portugal(double x, double y) {
    // Green and red parted at two fifths, a yellow sphere with the white and red shield on the line.
    const double cx = 0.6, cy = 0.5;
    if (std::abs(x - cx) < 0.09 && y > cy - 0.11 && y < cy + 0.12) {
        return std::abs(x - cx) < 0.05 && y > cy - 0.07 && y < cy + 0.08 ? clWhite : clRed;
    }
    if (InCircle(x, y, cx, cy, 0.25)) return clYellow;
    return x < cx ? clGreen : clRed;
}

TColor Vietnam(double x, double y) { return InStar(x, y, 0.75, 0.53, 0.3) ? clYellow : clRed; }

TColor Spain(double x, double y) {
    (void)x;
    return y < 0.25 || y >= 0.75 ? clRed : clYellow;
}

}  // namespace

double FlagAspect(TFlagKind kind) {
    switch (kind) {
    case TFlagKind::UnitedKingdom: return 2.0;
    case TFlagKind::UnitedStates: return 1.9;
    case TFlagKind::Denmark: return 37.0 / 28;
    case TFlagKind::Germany: return 5.0 / 3;
    case TFlagKind::Israel: return 11.0 / 8;
    case TFlagKind::Poland: return 8.0 / 5;
    default: return 1.5;
    }
}

int DrawFlag(TBitmap& bmp, int left, int top, int height, TFlagKind kind) {
    const double aspect = FlagAspect(kind);
    const int width = static_cast<int>(std::lround(height * aspect));
    Paint(bmp, left, top, width, height, [&](double x, double y) -> TColor {
        switch (kind) {
        case TFlagKind::China: return China(x, y);
        case TFlagKind::Czechia: return Czechia(x, y);
        case TFlagKind::Denmark: return Denmark(x, y);
        case TFlagKind::UnitedKingdom: return UnitedKingdom(x, y);
        case TFlagKind::UnitedStates: return UnitedStates(x, y, height);
        case TFlagKind::France: return Bars(x, aspect, {clBlue, clWhite, clRed});
        case TFlagKind::Germany: return Stripes(y, {clBlack, clRed, clYellow});
        case TFlagKind::Greece: return Greece(x, y);
        case TFlagKind::Israel: return Israel(x, y);
        case TFlagKind::Italy: return Bars(x, aspect, {clGreen, clWhite, clRed});
        case TFlagKind::Japan: return Japan(x, y);
        case TFlagKind::Korea: return Korea(x, y);
        case TFlagKind::Poland: return Stripes(y, {clWhite, clRed});
        case TFlagKind::Portugal: return Portugal(x, y);
        case TFlagKind::Russia: return Stripes(y, {clWhite, clBlue, clRed});
        case TFlagKind::Spain: return Spain(x, y);
        case TFlagKind::Vietnam: return Vietnam(x, y);
        case TFlagKind::Netherlands: return Stripes(y, {clRed, clWhite, clBlue});
        }
        return kKeep;
    });
    FrameRect(bmp, left - 1, top - 1, left + width + 1, top + height + 1, clGray);
    return width;
}

}  // namespace kv::pictures
