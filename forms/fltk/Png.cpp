/*
 * Writes an RGB buffer as a PNG through libpng's simplified API, first to a ".tmp" file beside the
 * target and then renamed over it, so a failed write leaves no partial picture at hostPath;
 * rowBytes is the stride between rows.
 */
#include <png.h>

#include <cstdio>

#include "forms/fltk/FltkBackend.h"

namespace kv {

void WritePng(const std::string& hostPath, const unsigned char* rgb, int width, int height, int rowBytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const std::string temp = hostPath + ".tmp";
    if (!png_image_write_to_file(&image, temp.c_str(), 0, rgb, rowBytes, nullptr)) {
        std::remove(temp.c_str());
        throw EFCreateError("Cannot write the picture " + hostPath + ": " + image.message);
    }
    if (std::rename(temp.c_str(), hostPath.c_str()) != 0) {
        std::remove(temp.c_str());
        throw EFCreateError("Cannot write the picture " + hostPath);
    }
}

}  // namespace kv
