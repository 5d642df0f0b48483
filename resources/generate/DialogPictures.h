// The pictures of the copy-progress form, the change-disk prompt and the Cancel buttons,
// in 16 colours on the button face's silver.
#pragma once

#include "forms/Graphics.h"

namespace kv::pictures {

constexpr int kChangeDiskWidth = 57, kChangeDiskHeight = 113;
constexpr int kCopyImageWidth = 37, kCopyImageHeight = 36;
constexpr int kGlyphSize = 16;

// A floppy disk going down into a drive.
void DrawChangeDisk(TBitmap& bmp);
// Files coming out of an archive: shown while files are extracted.
void DrawCopyUnzip(TBitmap& bmp);
// A globe sending a file down to a computer: shown while files are downloaded.
void DrawCopyTransfer(TBitmap& bmp);
// Two 16 x 16 glyphs side by side, a red cross and the same cross disabled. The
// bottom-left pixel is silver, the colour a button leaves transparent.
void DrawCancelGlyph(TBitmap& bmp);

}  // namespace kv::pictures
