#include "resources/generate/DialogPictures.h"

#include <cmath>

#include "resources/generate/Canvas.h"

namespace kv::pictures {

namespace {

// A raised box as Windows draws one: white top and left, grey and black bottom and right.
void RaisedBox(TBitmap& bmp, int left, int top, int right, int bottom, TColor face) {
    FillRect(bmp, left, top, right, bottom, face);
    FillRect(bmp, left, top, right - 1, top + 1, clWhite);
    FillRect(bmp, left, top, left + 1, bottom - 1, clWhite);
    FillRect(bmp, left, bottom - 1, right, bottom, clBlack);
    FillRect(bmp, right - 1, top, right, bottom, clBlack);
    FillRect(bmp, left + 1, bottom - 2, right - 1, bottom - 1, clGray);
    FillRect(bmp, right - 2, top + 1, right - 1, bottom - 1, clGray);
}

// A thick arrow from Tail to Head, its head a triangle.
bool InArrow(double x, double y, TPointF tail, TPointF head, double shaft, double headLength, double headWidth) {
    double dx = head.X - tail.X, dy = head.Y - tail.Y, len = std::sqrt(dx * dx + dy * dy);
    double ux = dx / len, uy = dy / len;
    TPointF base{head.X - ux * headLength, head.Y - uy * headLength};
    if (SegmentDistance(x, y, tail, base) < shaft / 2) return true;
    return InPolygon({head, {base.X - uy * headWidth / 2, base.Y + ux * headWidth / 2},
                      {base.X + uy * headWidth / 2, base.Y - ux * headWidth / 2}},
                     x, y);
}

// A sheet of paper with a folded corner and lines of text.
void Sheet(TBitmap& bmp, int left, int top, int right, int bottom) {
    const int fold = 5;
    PaintPixels(bmp, [&](double x, double y) -> TColor {
        if (x < left || x > right || y < top || y > bottom) return kKeep;
        double cornerX = right - fold, cornerY = top + fold;
        if (x - cornerX > y - top) return kKeep;  // cut off by the fold
        bool edge = x < left + 1 || x > right - 1 || y > bottom - 1 || y < top + 1 ||
                    std::abs((x - cornerX) - (y - top)) < 0.75;
        if (edge) return clBlack;
        if (x > cornerX && y < cornerY) return clSilver;
        bool text = static_cast<int>(y - top) % 3 == 0 && y > top + fold + 1 && y < bottom - 2 && x > left + 2.5 &&
                    x < right - 2.5;
        return text ? clGray : clWhite;
    });
}

}  // namespace

void DrawChangeDisk(TBitmap& bmp) {
    NewBitmap(bmp, kChangeDiskWidth, kChangeDiskHeight, pf4bit, clSilver);
    // The arrow above the disk.
    PaintPixels(bmp, [](double x, double y) {
        return InArrow(x, y, {28.5, 3}, {28.5, 27}, 6, 10, 18) ? clGreen : kKeep;
    });
    // A 3.5-inch disk, shutter first: dark body with a bevelled corner, label at the top,
    // the metal shutter at the bottom where it meets the drive.
    const int dl = 7, dt = 31, dr = 50, db = 77;
    PaintPixels(bmp, [&](double x, double y) -> TColor {
        if (x < dl || x > dr || y < dt || y > db) return kKeep;
        if ((x - dl) + (y - dt) < 4) return kKeep;
        if (x < dl + 1 || x > dr - 1 || y < dt + 1 || (x - dl) + (y - dt) < 5) return clBlack;
        if (x > dl + 6 && x < dr - 6 && y > dt + 3 && y < dt + 24) {
            bool line = static_cast<int>(y - dt) % 4 == 1 && y > dt + 8;
            return line ? clBlue : clWhite;
        }
        if (x > dl + 11 && x < dr - 9 && y > db - 18) {
            if (x > dl + 20 && x < dl + 27 && y > db - 14) return clBlack;
            return x < dl + 12 ? clGray : clSilver;
        }
        if (x > dr - 5 && x < dr - 2 && y > dt + 2 && y < dt + 6) return clBlack;  // write protect
        return clNavy;
    });
    // The drive, its slot swallowing the disk's lower edge.
    const int top = 72;
    RaisedBox(bmp, 1, top, 56, 112, clSilver);
    FillRect(bmp, 5, top + 4, 52, top + 9, clBlack);
    FillRect(bmp, dl + 1, top + 4, dr, top + 6, clNavy);  // the disk inside the slot
    FillRect(bmp, 5, top + 9, 52, top + 10, clWhite);
    FillRect(bmp, 5, top + 20, 52, top + 21, clGray);
    FillRect(bmp, 5, top + 21, 52, top + 22, clWhite);
    RaisedBox(bmp, 37, top + 26, 51, top + 32, clSilver);  // eject button
    FillRect(bmp, 8, top + 28, 14, top + 31, clLime);      // busy light
    FrameRect(bmp, 7, top + 27, 15, top + 32, clGray);
}

void DrawCopyUnzip(TBitmap& bmp) {
    NewBitmap(bmp, kCopyImageWidth, kCopyImageHeight, pf4bit, clSilver);
    Sheet(bmp, 17, 1, 34, 22);
    // The archive: a closed carton with a strap round it.
    PaintPixels(bmp, [](double x, double y) -> TColor {
        if (x < 2 || x > 23 || y < 17 || y > 35) return kKeep;
        if (x < 3 || x > 22 || y < 18 || y > 34 || std::abs(y - 22) < 0.5) return clBlack;
        if (std::abs(x - 12.5) < 2.5) return clMaroon;
        return y < 22 ? clYellow : clOlive;
    });
    PaintPixels(bmp, [](double x, double y) {
        return InArrow(x, y, {8, 14}, {15, 6}, 3, 6, 9) ? clGreen : kKeep;
    });
}

void DrawCopyTransfer(TBitmap& bmp) {
    NewBitmap(bmp, kCopyImageWidth, kCopyImageHeight, pf4bit, clSilver);
    // The globe: sea, a few continents, meridian and equator.
    const double cx = 12, cy = 12, r = 10.5;
    PaintPixels(bmp, [&](double x, double y) -> TColor {
        double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        if (d > r) return kKeep;
        if (d > r - 1) return clNavy;
        if (std::abs(y - cy) < 0.5 || std::abs(x - cx) < 0.5) return clNavy;
        if (std::abs(std::abs(x - cx) - r * 0.55 * std::sqrt(1 - (y - cy) * (y - cy) / (r * r))) < 0.5) return clNavy;
        bool land = InCircle(x, y, 7, 8, 4.5) || InCircle(x, y, 15, 16, 3.5) || InCircle(x, y, 17, 6, 2.5);
        return land ? clGreen : clAqua;
    });
    // The computer the files come down to.
    RaisedBox(bmp, 17, 19, 36, 32, clSilver);
    FillRect(bmp, 20, 22, 33, 29, clTeal);
    FillRect(bmp, 22, 32, 31, 33, clGray);
    FillRect(bmp, 19, 33, 34, 35, clBlack);
    PaintPixels(bmp, [](double x, double y) {
        return InArrow(x, y, {29.5, 1}, {29.5, 18}, 3, 6, 9) ? clRed : kKeep;
    });
}

void DrawCancelGlyph(TBitmap& bmp) {
    NewBitmap(bmp, 2 * kGlyphSize, kGlyphSize, pf4bit, clSilver);
    auto cross = [](double x, double y, double shift) {
        x -= shift, y -= shift;
        return SegmentDistance(x, y, {4, 4}, {12, 12}) < 1.6 || SegmentDistance(x, y, {12, 4}, {4, 12}) < 1.6;
    };
    PaintPixels(bmp, [&](double x, double y) -> TColor {
        if (x < kGlyphSize) {
            if (cross(x, y, 0)) return clRed;
            return cross(x, y, 1) ? clMaroon : kKeep;
        }
        // Disabled: grey, with the white a light from the bottom right leaves under it.
        if (cross(x - kGlyphSize, y, 0)) return clGray;
        return cross(x - kGlyphSize, y, 1) ? clWhite : kKeep;
    });
}

}  // namespace kv::pictures
