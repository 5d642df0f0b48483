// kelvane-make-pictures [--font FILE] [--preview] FOLDER [NAME...]
// Draws the bitmaps of resources/ into FOLDER as NAME.bmp: all of them, or the ones
// named. The committed files are its output; a test checks that they agree. With
// --preview it writes NAME.png instead, four times the size, for looking at.
// The text comes from GNU Unifont's unifont.hex (Debian package unifont).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "forms/fltk/FltkBackend.h"
#include "resources/generate/Pictures.h"

namespace {

using namespace kv;
using namespace kv::pictures;

// Whole or not at all: a temporary name renamed over the old file.
void WriteWhole(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".tmp";
    std::ofstream out(temp, std::ios::binary);
    out << bytes;
    out.close();
    if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw EFCreateError("Cannot write " + path);
    }
}

void WritePreview(const std::string& path, const std::string& bmpFile) {
    const int scale = 4;
    TBitmap bmp;
    TMemoryStream s(bmpFile);
    bmp.LoadFromStream(s);
    std::vector<uint8_t> rgb = bmp.RGBData(), big;
    for (int y = 0; y < bmp.Height() * scale; ++y) {
        for (int x = 0; x < bmp.Width() * scale; ++x) {
            size_t from = (static_cast<size_t>(y / scale) * bmp.Width() + x / scale) * 3;
            big.insert(big.end(), rgb.begin() + from, rgb.begin() + from + 3);
        }
    }
    WritePng(path, big.data(), bmp.Width() * scale, bmp.Height() * scale, bmp.Width() * scale * 3);
}

int Usage() {
    std::fprintf(stderr, "usage: kelvane-make-pictures [--font FILE] [--preview] FOLDER [NAME...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string font = kUnifontPath, folder;
    bool preview = false;
    std::vector<const TPictureDrawing*> chosen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--font" && i + 1 < argc) {
            font = argv[++i];
        } else if (arg == "--preview") {
            preview = true;
        } else if (arg.starts_with("-")) {
            return Usage();
        } else if (folder.empty()) {
            folder = arg;
        } else if (const TPictureDrawing* d = FindPictureDrawing(arg)) {
            chosen.push_back(d);
        } else {
            std::fprintf(stderr, "kelvane-make-pictures: there is no picture named %s\n", arg.c_str());
            return 2;
        }
    }
    if (folder.empty()) return Usage();
    if (chosen.empty())
        for (const TPictureDrawing& d : PictureDrawings()) chosen.push_back(&d);
    try {
        THexFont glyphs;
        glyphs.LoadFromFile(font);
        for (const TPictureDrawing* d : chosen) {
            std::string bytes = DrawPictureFile(*d, glyphs);
            if (preview) WritePreview(folder + "/" + d->Name + ".png", bytes);
            else WriteWhole(folder + "/" + d->Name + ".bmp", bytes);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "kelvane-make-pictures: %s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
