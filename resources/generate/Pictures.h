// Every bitmap of resources/ that is drawn by a program: its resource name (the file is
// the name with ".bmp") and its drawing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "resources/generate/HexFont.h"

namespace kv::pictures {

struct TPictureDrawing {
    std::string Name;
    std::function<void(TBitmap& bmp, const THexFont& font)> Draw;
};

const std::vector<TPictureDrawing>& PictureDrawings();
// nullptr for a name without a drawing (compared without regard to case).
const TPictureDrawing* FindPictureDrawing(const std::string& name);
// The BMP file of the drawing.
std::string DrawPictureFile(const TPictureDrawing& drawing, const THexFont& font);

}  // namespace kv::pictures
