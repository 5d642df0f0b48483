/*
 * Reads, edits and writes BMP bitmaps, and streams a picture that owns one graphic. TBytes gives
 * bounds-checked little-endian reads over a file held in memory. TBmpDecoder fills width, height,
 * format, palette and top-row-first pixels, which TBitmap::LoadFromStream moves in only after
 * decoding succeeds. A loaded bitmap keeps the file's bytes in FFile and writes them back until
 * Modified drops them; after that Encode rebuilds an uncompressed file. TPicture forwards its
 * graphic's change events and streams the graphic's class name and sized data as the binary
 * property "Data" through DefineDataProperty.
 */
#include "forms/Graphics.h"

#include <algorithm>
#include <cstring>

#include "forms/Font.h"
#include "resources/Resources.h"
#include "runtime/Streaming.h"

namespace kv {

KV_REGISTER_CLASS(TGraphic, TPersistent) {}
KV_REGISTER_CLASS(TBitmap, TGraphic) {}
KV_REGISTER_CLASS(TPicture, TPersistent) {}

// ---- TGraphic ------------------------------------------------------------------------------

void TGraphic::LoadFromFile(const std::string& path) {
    // The second argument is false here and true in SaveToFile; LoadFromStream then reads from the
    // stream's position to its end.
    auto s = OpenFileStream(path, false);
    LoadFromStream(*s);
}

void TGraphic::SaveToFile(const std::string& path) const {
    auto s = OpenFileStream(path, true);
    SaveToStream(*s);
}

void TGraphic::ReadData(TStream& s) {
    // The graphic's bytes are framed by a 32-bit length so that the graphic's data can share a
    // stream with other data.
    uint32_t size = s.ReadU32();
    int64_t left = s.Size() - s.Position();
    if (size > left)
        throw EReadError("Picture data is truncated: the %s needs %u bytes, %d are left", {ClassName(), size, left});
    // The copy holds exactly Size bytes, so LoadFromStream, which reads to the end of its stream,
    // cannot run into bytes that follow in s.
    TMemoryStream data(s.ReadString(size));
    LoadFromStream(data);
}

void TGraphic::WriteData(TStream& s) const {
    // Saving into memory first gives the size that has to be written ahead of the bytes.
    TMemoryStream data;
    SaveToStream(data);
    s.WriteU32(static_cast<uint32_t>(data.Size()));
    s.WriteString(data.Data());
}

// ---- BMP files -----------------------------------------------------------------------------

int BitsPerPixel(TPixelFormat pf) {
    // Indexed by the enum's order: pf1bit is 0 and pf32bit is 4.
    static const int bits[] = {1, 4, 8, 24, 32};
    return bits[pf];
}

namespace {

// Width and height must each be at most this. Decode and SetSize both reject larger values.
constexpr int32_t kMaxDimension = 32768;
// An RLE file may leave most of its pixels out; this bounds what a small file can ask for.
constexpr int64_t kMaxRlePixels = int64_t{1} << 24;
// 14 bytes of BITMAPFILEHEADER and 40 of BITMAPINFOHEADER. Their sum, 54, is where Encode puts the
// palette.
constexpr uint32_t kFileHeaderSize = 14, kInfoHeaderSize = 40;
enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

[[noreturn]] void Invalid(const std::string& why) { throw EInvalidGraphic("Bitmap image is not valid: " + why); }

TPixelFormat FormatOfBits(uint32_t bits) {
    switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    }
    Invalid(Format("%u bits per pixel are not supported", {bits}));
}

// Rows are padded to whole 32-bit words. For example, 3 pixels at 24 bits hold 72 bits, and (72 +
// 31) / 32 * 4 gives 12 bytes, of which 3 are padding. 10 pixels at 4 bits give (40 + 31) / 32 * 4
// = 8 bytes.
int64_t RowStride(int32_t width, int bits) { return (static_cast<int64_t>(width) * bits + 31) / 32 * 4; }

std::vector<TColor> StandardPalette(TPixelFormat pf) {
    switch (pf) {
    case pf1bit: return {clBlack, clWhite};
    case pf4bit:
        return {RGB(0, 0, 0),     RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
                RGB(0, 0, 128),   RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
                RGB(128, 128, 128), RGB(255, 0, 0), RGB(0, 255, 0),   RGB(255, 255, 0),
                RGB(0, 0, 255),   RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
    // 216 colours of a 6x6x6 cube, in steps of 51, plus 40 grays make 256 entries.
    case pf8bit: {
        std::vector<TColor> p;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) p.push_back(RGB(r * 51, g * 51, b * 51));
        // The grays run from 1 * 255 / 41 = 6 up to 40 * 255 / 41 = 248, so they skip the black
        // and white already in the cube.
        for (int i = 1; i <= 40; ++i) p.push_back(RGB(i * 255 / 41, i * 255 / 41, i * 255 / 41));
        return p;
    }
    default: return {};
    }
}

// Picks the entry with the smallest squared RGB distance; ties keep the first entry. For the
// palette {black, white} and RGB(100, 100, 100), black scores 30000 and white 72075, so the result
// is 0. An empty palette also gives 0.
uint8_t Nearest(const std::vector<TColor>& palette, TColor c) {
    int best = 0;
    int64_t bestDist = INT64_MAX;
    // The loop stops at the first exact match (distance 0).
    for (size_t i = 0; i < palette.size() && bestDist > 0; ++i) {
        int dr = GetRValue(c) - GetRValue(palette[i]), dg = GetGValue(c) - GetGValue(palette[i]),
            db = GetBValue(c) - GetBValue(palette[i]);
        int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDist) bestDist = d, best = static_cast<int>(i);
    }
    return static_cast<uint8_t>(best);
}

// Little-endian fields of a file in memory; reading past the end is a truncated file.
class TBytes {
public:
    explicit TBytes(const std::string& s) : FData(reinterpret_cast<const uint8_t*>(s.data())), FSize(s.size()) {}
    size_t Size() const { return FSize; }
    const uint8_t* At(size_t pos, size_t count) const {
        // Written as count > FSize - pos rather than pos + count > FSize, so a huge count cannot
        // wrap around and pass the check.
        if (pos > FSize || count > FSize - pos) Invalid("the file is truncated");
        return FData + pos;
    }
    uint8_t U8(size_t pos) const { return *At(pos, 1); }
    uint16_t U16(size_t pos) const {
        const uint8_t* p = At(pos, 2);
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t U32(size_t pos) const {
        const uint8_t* p = At(pos, 4);
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

private:
    const uint8_t* FData;
    size_t FSize;
};

// Decodes a BMP file into a bitmap's fields.
struct TBmpDecoder {
    // Holds a reference to the bytes, so the TBytes, and the string behind it, must outlive the
    // decoder.
    explicit TBmpDecoder(const TBytes& f) : F(f) {}
    const TBytes& F;
    int32_t Width = 0, Height = 0;
    TPixelFormat PixelFormat = pf24bit;
    std::vector<TColor> Palette;
    std::vector<uint8_t> Pixels;

    void Decode() {
        // The file must start with 'B', 'M'. The check on the size comes first because U8 would
        // otherwise report a short file as truncated.
        if (F.Size() < 2 || F.U8(0) != 'B' || F.U8(1) != 'M') Invalid("not a BMP file");
        uint32_t offBits = F.U32(10);
        // The info header starts right after the 14-byte file header and begins with its own size.
        // A size of 12 is the old core header with 16-bit fields; 40 and the longer versions share
        // their first 40 bytes.
        uint32_t headerSize = F.U32(kFileHeaderSize);
        bool core = headerSize == 12;
        if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
            Invalid(Format("a header of %u bytes is not supported", {headerSize}));
        // Called only for its check that the whole declared header lies inside the file.
        F.At(kFileHeaderSize, headerSize);
        int64_t width, height;
        uint32_t planes, bits, compression = BI_RGB, colorsUsed = 0, imageSize = 0;
        if (core) {
            // Core header fields are unsigned 16-bit, so a core bitmap is never top-down.
            width = F.U16(18);
            height = F.U16(20);
            planes = F.U16(22);
            bits = F.U16(24);
        } else {
            // The size fields are signed here; a negative height marks rows stored top row first.
            width = static_cast<int32_t>(F.U32(18));
            height = static_cast<int32_t>(F.U32(22));
            planes = F.U16(26);
            bits = F.U16(28);
            compression = F.U32(30);
            imageSize = F.U32(34);
            colorsUsed = F.U32(46);
        }
        if (planes != 1) Invalid(Format("%u planes are not supported", {planes}));
        PixelFormat = FormatOfBits(bits);
        size_t paletteAt = kFileHeaderSize + headerSize;
        switch (compression) {
        case BI_RGB: break;
        case BI_RLE8:
        case BI_RLE4:
            if (bits != (compression == BI_RLE8 ? 8u : 4u))
                Invalid(Format("RLE%u compression with %u bits per pixel", {compression == BI_RLE8 ? 8u : 4u, bits}));
            // Run-length data is always decoded bottom row first, so a negative height has no
            // meaning for it.
            if (height < 0) Invalid("a compressed bitmap cannot be top-down");
            break;
        case BI_BITFIELDS: {
            // Only the layout of plain 32-bit pixels: blue, green, red, unused.
            if (bits != 32) Invalid(Format("bit fields with %u bits per pixel are not supported", {bits}));
            // The three masks sit right after a 40-byte info header. Longer headers hold them as
            // their own fields at the same offset.
            size_t masksAt = kFileHeaderSize + kInfoHeaderSize;
            if (F.U32(masksAt) != 0xFF0000 || F.U32(masksAt + 4) != 0xFF00 || F.U32(masksAt + 8) != 0xFF)
                Invalid("bit fields other than 8 bits of red, green and blue are not supported");
            // With a plain 40-byte header the masks take 12 bytes of their own, so anything after
            // them starts 12 bytes later.
            if (headerSize == kInfoHeaderSize) paletteAt += 12;
            break;
        }
        default: Invalid(Format("compression %u is not supported", {compression}));
        }
        if (width <= 0 || width > kMaxDimension) Invalid(Format("a width of %d pixels", {width}));
        if (height == 0 || height < -kMaxDimension || height > kMaxDimension)
            Invalid(Format("a height of %d pixels", {height}));
        Width = static_cast<int32_t>(width);
        // Height is stored positive; the sign of the local height still decides the row order
        // below.
        Height = static_cast<int32_t>(height < 0 ? -height : height);

        size_t dataAt = paletteAt;
        if (bits <= 8) {
            uint32_t maxColours = 1u << bits;
            // A colours-used count of 0 means the full 2^bits. Larger counts are rejected.
            uint32_t count = colorsUsed ? colorsUsed : maxColours;
            if (count > maxColours) Invalid(Format("%u palette colours for %u bits per pixel", {count, bits}));
            // Core palettes hold 3 bytes per entry (blue, green, red); the others have a fourth,
            // unused byte.
            size_t entry = core ? 3 : 4;
            const uint8_t* p = F.At(paletteAt, count * entry);
            for (uint32_t i = 0; i < count; ++i, p += entry) Palette.push_back(RGB(p[2], p[1], p[0]));
            dataAt += count * entry;
        }
        // An offset of 0 is taken to mean the pixels follow the palette. Otherwise the offset may
        // not point back into the headers or palette, nor past the end of the file.
        if (offBits != 0) {
            if (offBits < dataAt || offBits > F.Size()) Invalid(Format("pixel data at offset %u", {offBits}));
            dataAt = offBits;
        }

        // 24 and 32 bits keep 3 or 4 bytes per pixel; indexed formats are unpacked to one byte per
        // pixel whatever their bit count.
        int bpp = PixelFormat >= pf24bit ? static_cast<int>(bits / 8) : 1;
        if (compression == BI_RLE8 || compression == BI_RLE4) {
            // Bounds the buffer that run-length data may fill with only a few bytes: 2^24 pixels
            // at most.
            if (int64_t{Width} * Height > kMaxRlePixels) Invalid(Format("%d x %d pixels", {Width, Height}));
            size_t left = F.Size() - dataAt;
            if (imageSize > left) Invalid("the pixel data is truncated");
            // Pixels that the runs skip stay 0, the first palette entry.
            Pixels.assign(static_cast<size_t>(Width) * Height, 0);
            // An image size of 0 means the run-length data runs to the end of the file.
            DecodeRle(dataAt, imageSize ? imageSize : left, compression == BI_RLE4);
        } else {
            int64_t stride = RowStride(Width, static_cast<int>(bits));
            // The whole pixel area is checked once, before any row is copied.
            if (stride * Height > static_cast<int64_t>(F.Size() - dataAt)) Invalid("the pixel data is truncated");
            Pixels.resize(static_cast<size_t>(Width) * Height * bpp);
            for (int32_t row = 0; row < Height; ++row) {
                // File rows come bottom row first unless the height was negative. For example,
                // with Height 4 the first file row lands in row 3.
                int32_t y = height < 0 ? row : Height - 1 - row;
                const uint8_t* src = F.At(dataAt + static_cast<size_t>(row * stride), static_cast<size_t>(stride));
                uint8_t* dst = Pixels.data() + static_cast<size_t>(y) * Width * bpp;
                if (bits >= 8) {
                    // Only the pixel bytes are copied; the row's padding is left behind.
                    std::memcpy(dst, src, static_cast<size_t>(Width) * bpp);
                } else {
                    for (int32_t x = 0; x < Width; ++x) {
                        int bit = x * static_cast<int>(bits);
                        // Pixels are packed from the most significant bit. At 4 bits, x = 3 gives
                        // bit 12, so the value is byte 1 shifted by 8 - 4 - 4 = 0 and masked with
                        // 15: the low nibble.
                        dst[x] = static_cast<uint8_t>((src[bit / 8] >> (8 - static_cast<int>(bits) - bit % 8)) &
                                                      ((1 << bits) - 1));
                    }
                }
            }
        }
    }

    // Run-length data, bottom row first. Pixels past the right edge or the top are
    // dropped; a file may end without its end-of-bitmap mark.
    void DecodeRle(size_t at, size_t size, bool rle4) {
        const uint8_t* d = F.At(at, size);
        size_t p = 0;
        int64_t x = 0, y = 0;
        // A pixel outside the image is dropped but still moves x, so the next run keeps its place.
        // Row y counts from the bottom and is flipped into the top-first storage.
        auto put = [&](uint8_t index) {
            if (x < Width && y < Height) Pixels[static_cast<size_t>(Height - 1 - y) * Width + x] = index;
            ++x;
        };
        auto need = [&](size_t n) {
            // Written as size - p < n so the check cannot wrap around; p never exceeds size.
            if (size - p < n) Invalid("the run-length data is truncated");
        };
        while (p < size) {
            need(2);
            uint8_t count = d[p], value = d[p + 1];
            p += 2;
            if (count > 0) {
                // An encoded run repeats one byte. In RLE4 the pixels alternate between its high
                // and low nibble, starting with the high one.
                for (int i = 0; i < count; ++i) put(rle4 ? ((i & 1) ? value & 15 : value >> 4) : value);
            } else if (value == 0) {
                // Escape 0, 0 ends the line; 0, 1 ends the bitmap; 0, 2 moves by the next two
                // bytes, right and up.
                x = 0;
                ++y;
            } else if (value == 1) {
                return;
            } else if (value == 2) {
                need(2);
                x += d[p];
                y += d[p + 1];
                p += 2;
            } else {
                // Any other escape value n copies n literal pixels. RLE4 packs two pixels per
                // byte, so 5 pixels take 3 bytes, and p then advances by 3 + 1 = 4.
                size_t bytes = rle4 ? (value + 1u) / 2 : value;
                need(bytes);
                for (int i = 0; i < value; ++i)
                    put(rle4 ? ((i & 1) ? d[p + i / 2] & 15 : d[p + i / 2] >> 4) : d[p + i]);
                p += bytes + (bytes & 1);  // absolute runs end on a 16-bit boundary
            }
        }
    }
};

}  // namespace

// ---- TBitmap ---------------------------------------------------------------------------

size_t TBitmap::Offset(int32_t x, int32_t y) const {
    // Returns the pixel's byte offset in FPixels. For example, (2, 3) in a 24-bit bitmap 10 pixels
    // wide gives (3 * 10 + 2) * 3 = 96.
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw EInvalidGraphicOperation("Pixel (%d, %d) is outside the bitmap of %d x %d pixels", {x, y, FWidth, FHeight});
    return (static_cast<size_t>(y) * FWidth + x) * BytesPerPixel();
}

void TBitmap::Modified() {
    // Dropping the loaded file makes SaveToStream encode the current pixels.
    FFile.clear();
    Changed();
}

void TBitmap::SetSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension)
        throw EInvalidGraphicOperation("A bitmap of %d x %d pixels is not possible", {width, height});
    // An unchanged size returns before Modified, so no change event is raised and the loaded file
    // is kept.
    if (width == FWidth && height == FHeight) return;
    size_t bpp = BytesPerPixel();
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bpp);
    // Only the overlap of the old and new images is copied, row by row. Everything else stays zero
    // from the new vector.
    size_t keep = static_cast<size_t>(std::min(width, FWidth)) * bpp;
    for (int32_t y = 0; keep && y < std::min(height, FHeight); ++y)
        std::memcpy(pixels.data() + y * width * bpp, FPixels.data() + y * FWidth * bpp, keep);
    FPixels = std::move(pixels);
    FWidth = width;
    FHeight = height;
    Modified();
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
    if (value == FPixelFormat) return;
    // 24 and 32 bits get an empty palette, which leaves the bitmap with none.
    std::vector<TColor> palette = StandardPalette(value);
    TBitmap converted;
    converted.FPixelFormat = value;
    converted.FPalette = palette;
    // The conversion goes through Pixel and SetPixel, so an indexed target takes the nearest
    // standard colour. A 32-bit target gets a zero fourth byte from SetSize's zero-filled buffer.
    converted.SetSize(FWidth, FHeight);
    for (int32_t y = 0; y < FHeight; ++y)
        for (int32_t x = 0; x < FWidth; ++x) converted.SetPixel(x, y, Pixel(x, y));
    // Only the palette and pixels are taken from the converted bitmap; the size is unchanged.
    FPixelFormat = value;
    FPalette = std::move(converted.FPalette);
    FPixels = std::move(converted.FPixels);
    Modified();
}

void TBitmap::SetPalette(const std::vector<TColor>& colours) {
    if (FPixelFormat >= pf24bit) throw EInvalidGraphicOperation("A bitmap of %d bits per pixel has no palette",
                                                                {BitsPerPixel(FPixelFormat)});
    // At most 2^bits entries, for example 16 for 4 bits. The pixel indices are not remapped.
    size_t most = size_t{1} << BitsPerPixel(FPixelFormat);
    if (colours.empty() || colours.size() > most)
        throw EInvalidGraphicOperation("A palette of %d colours does not fit %d bits per pixel",
                                       {colours.size(), BitsPerPixel(FPixelFormat)});
    FPalette = colours;
    Modified();
}

TColor TBitmap::Pixel(int32_t x, int32_t y) const {
    const uint8_t* p = FPixels.data() + Offset(x, y);
    if (FPixelFormat >= pf24bit) return RGB(p[2], p[1], p[0]);
    // An index past the end of a shorter palette reads as black rather than out of bounds.
    return *p < FPalette.size() ? FPalette[*p] : clBlack;
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor colour) {
    uint8_t* p = FPixels.data() + Offset(x, y);
    if (FPixelFormat >= pf24bit) {
        p[0] = GetBValue(colour);
        p[1] = GetGValue(colour);
        p[2] = GetRValue(colour);
    } else {
        *p = Nearest(FPalette, colour);
    }
    Modified();
}

uint8_t TBitmap::PixelIndex(int32_t x, int32_t y) const {
    if (FPixelFormat >= pf24bit) throw EInvalidGraphicOperation("A bitmap of %d bits per pixel has no palette",
                                                                {BitsPerPixel(FPixelFormat)});
    // The point is checked after the format.
    return FPixels[Offset(x, y)];
}

void TBitmap::SetPixelIndex(int32_t x, int32_t y, uint8_t index) {
    // The point is checked first, so a point outside the bitmap raises before the index does. The
    // index must fit the format: at 4 bits, 16 is rejected even if the palette is shorter.
    size_t at = Offset(x, y);
    if (FPixelFormat >= pf24bit || index >= (1u << BitsPerPixel(FPixelFormat)))
        throw EInvalidGraphicOperation("Palette index %d does not fit %d bits per pixel",
                                       {index, BitsPerPixel(FPixelFormat)});
    FPixels[at] = index;
    Modified();
}

std::vector<uint8_t> TBitmap::RGBData() const {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(FWidth) * FHeight * 3);
    for (int32_t y = 0; y < FHeight; ++y)
        for (int32_t x = 0; x < FWidth; ++x) {
            TColor c = Pixel(x, y);
            // Each pixel goes through Pixel, so indexed formats are resolved through the palette.
            rgb.insert(rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
    return rgb;
}

void TBitmap::LoadFromStream(TStream& s) {
    // Takes the rest of the stream as the whole file.
    std::string file = s.ReadString(s.Size() - s.Position());
    if (file.empty()) {
        // An empty stream is what SaveToStream writes for an empty bitmap, so it reads back as
        // one. The format and palette are kept.
        Assign(nullptr);
        return;
    }
    TBytes bytes(file);
    TBmpDecoder d(bytes);
    // Decode raises before any member is touched, so a bad file leaves the bitmap as it was.
    d.Decode();
    FWidth = d.Width;
    FHeight = d.Height;
    FPixelFormat = d.PixelFormat;
    FPalette = std::move(d.Palette);
    FPixels = std::move(d.Pixels);
    // The bytes as read are kept, so saving writes the same file, including RLE compression, until
    // Modified clears them.
    FFile = std::move(file);
    Changed();
}

// BITMAPFILEHEADER, BITMAPINFOHEADER, the palette, the rows bottom first.
std::string TBitmap::Encode() const {
    int bits = BitsPerPixel(FPixelFormat);
    int64_t stride = RowStride(FWidth, bits);
    // Each palette entry is written as 4 bytes: blue, green, red, 0.
    uint32_t paletteSize = static_cast<uint32_t>(FPalette.size()) * 4;
    uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + paletteSize;
    // For example, a 2 x 2 bitmap at 24 bits has a stride of 8, so the image size is 16, the
    // pixels start at 54 and the file is 70 bytes.
    uint32_t imageSize = static_cast<uint32_t>(stride * FHeight);
    TMemoryStream m;
    m.WriteString("BM");
    m.WriteU32(offBits + imageSize);
    m.WriteU32(0);
    m.WriteU32(offBits);
    m.WriteU32(kInfoHeaderSize);
    m.WriteI32(FWidth);
    m.WriteI32(FHeight);
    m.WriteU16(1);
    m.WriteU16(static_cast<uint16_t>(bits));
    m.WriteU32(BI_RGB);
    m.WriteU32(imageSize);
    m.WriteU32(0);  // pixels per metre, both ways: not known
    m.WriteU32(0);
    // The colours-used field records exactly the palette's size, which Decode reads back.
    m.WriteU32(static_cast<uint32_t>(FPalette.size()));
    m.WriteU32(0);
    for (TColor c : FPalette) {
        uint8_t q[4] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
        m.WriteBuffer(q, 4);
    }
    int bpp = BytesPerPixel();
    // The row buffer starts zeroed. Rows of 8 bits or more overwrite only the pixel bytes, so
    // their padding stays zero.
    std::string row(static_cast<size_t>(stride), '\0');
    for (int32_t y = FHeight - 1; y >= 0; --y) {
        const uint8_t* src = FPixels.data() + static_cast<size_t>(y) * FWidth * bpp;
        if (bits >= 8) {
            std::memcpy(row.data(), src, static_cast<size_t>(FWidth) * bpp);
        } else {
            // Packed rows are ORed together bit by bit, so each row has to start from zero.
            std::fill(row.begin(), row.end(), '\0');
            for (int32_t x = 0; x < FWidth; ++x) {
                int bit = x * bits;
                // The mirror of Decode's unpacking: the first pixel goes into the most significant
                // bits.
                row[bit / 8] = static_cast<char>(row[bit / 8] | (src[x] << (8 - bits - bit % 8)));
            }
        }
        m.WriteString(row);
    }
    return m.Data();
}

void TBitmap::SaveToStream(TStream& s) const {
    if (Empty()) return;
    // Writes the loaded file while it is still valid, otherwise a freshly encoded one.
    s.WriteString(FFile.empty() ? Encode() : FFile);
}

bool TBitmap::Equals(const TGraphic& other) const {
    auto* b = dynamic_cast<const TBitmap*>(&other);
    // Comparing ClassType keeps a bitmap from equalling an instance of a class derived from it.
    if (!b || b->ClassType() != ClassType()) return false;
    // Any two empty bitmaps are equal, whatever their format or palette.
    if (Empty() || b->Empty()) return Empty() && b->Empty();
    // The stored file bytes are not compared; two images with the same pixels are equal even if
    // one was loaded from a compressed file.
    return FWidth == b->FWidth && FHeight == b->FHeight && FPixelFormat == b->FPixelFormat &&
           FPalette == b->FPalette && FPixels == b->FPixels;
}

void TBitmap::Assign(const TPersistent* source) {
    if (!source) {
        // The pixel format and palette are kept; only the image is emptied.
        FWidth = FHeight = 0;
        FPixels.clear();
        FFile.clear();
        Changed();
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(source)) {
        // Returns early on self-assignment, so no change event is raised.
        if (b == this) return;
        FWidth = b->FWidth;
        FHeight = b->FHeight;
        FPixelFormat = b->FPixelFormat;
        FPalette = b->FPalette;
        FPixels = b->FPixels;
        FFile = b->FFile;
        Changed();
        return;
    }
    inherited::Assign(source);
}

// ---- TPicture --------------------------------------------------------------------------

void TPicture::Replace(std::unique_ptr<TGraphic> graphic) {
    // Assigning the unique_ptr destroys the previous graphic.
    FGraphic = std::move(graphic);
    // The graphic's change events are passed on as the picture's, with the picture as sender.
    if (FGraphic) FGraphic->OnChange = [this](TObject*) { OnChange(this); };
    OnChange(this);
}

void TPicture::SetGraphic(const TGraphic* value) {
    // Returns early when passed the picture's own graphic, which Assign would otherwise copy onto
    // itself.
    if (value == FGraphic.get()) return;
    std::unique_ptr<TGraphic> copy;
    if (value) {
        // The copy is made through the source's own class, so a derived graphic stays that class
        // before Assign copies its data.
        copy.reset(static_cast<TGraphic*>(value->ClassType()->Create(nullptr)));
        copy->Assign(value);
    }
    Replace(std::move(copy));
}

TBitmap* TPicture::Bitmap() {
    // A graphic that is not a bitmap, or no graphic, is discarded in favour of an empty bitmap,
    // which raises OnChange.
    if (!dynamic_cast<TBitmap*>(FGraphic.get())) Replace(std::make_unique<TBitmap>());
    return static_cast<TBitmap*>(FGraphic.get());
}

void TPicture::LoadFromFile(const std::string& path) {
    // The extension is lowercased, so ".BMP" is accepted too.
    std::string ext = LowerCase(ExtractFileExt(path));
    if (ext != ".bmp")
        throw EInvalidGraphic("Unknown picture file extension (%s)", {ext.empty() ? "." : ext});
    auto graphic = std::make_unique<TBitmap>();
    // Loading into a new bitmap and replacing only after success leaves the picture as it was when
    // the file is bad.
    graphic->LoadFromFile(path);
    Replace(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& path) const {
    if (FGraphic) FGraphic->SaveToFile(path);
}

void TPicture::Assign(const TPersistent* source) {
    if (!source) {
        Replace(nullptr);
    } else if (auto* p = dynamic_cast<const TPicture*>(source)) {
        SetGraphic(p->Graphic());
    } else if (auto* g = dynamic_cast<const TGraphic*>(source)) {
        SetGraphic(g);
    } else {
        inherited::Assign(source);
    }
}

bool TPicture::Equals(const TPicture& other) const {
    if (!FGraphic || !other.FGraphic) return !FGraphic && !other.FGraphic;
    return FGraphic->Equals(*other.FGraphic);
}

// Reads a length byte and that many bytes of class name, then the graphic's own sized data (see
// TGraphic::ReadData). A zero length means no graphic.
void TPicture::ReadData(TStream& s) {
    try {
        std::string name = s.ReadString(s.ReadU8());
        std::unique_ptr<TGraphic> graphic;
        if (!name.empty()) {
            const TClass* cls = GetClass(name);
            // The name must belong to a graphic class that has a factory, so an unknown or
            // abstract name is rejected before anything is created.
            if (!cls || !cls->InheritsFrom(TGraphic::StaticClass()) || !cls->Factory)
                throw EReadError("Picture data names %s, which is not a graphic class", {QuotedStr(name)});
            graphic.reset(static_cast<TGraphic*>(cls->Create(nullptr)));
            graphic->ReadData(s);
        }
        // The data must end exactly where the graphic's data ends; trailing bytes are rejected.
        if (int64_t extra = s.Size() - s.Position(); extra > 0)
            throw EReadError("Picture data has %d bytes too many", {extra});
        // The graphic is installed only after all the checks, so a failed read leaves the old
        // graphic in place.
        Replace(std::move(graphic));
    } catch (const EReadError&) {
        throw;
    } catch (const EInvalidGraphic& e) {
        // Decoding errors from the graphic are reported as read errors, as the header promises for
        // bad data.
        throw EReadError(e.Message());
    }
}

void TPicture::WriteData(TStream& s) const {
    std::string name = FGraphic ? FGraphic->ClassName() : "";
    // With no graphic this writes a single zero byte. The length is a single byte, so the class
    // name is stored with that length.
    s.WriteU8(static_cast<uint8_t>(name.size()));
    s.WriteString(name);
    if (FGraphic) FGraphic->WriteData(s);
}

namespace {

// The binary property "Data" that Obj's ReadData and WriteData read and write.
template <class T>
void DefineDataProperty(TFiler& filer, T* obj, bool stored) {
    filer.DefineProperty(
        "Data",
        [obj](const TValue& v) {
            // The value must be binary data, which is wrapped in a memory stream so ReadData sees
            // exactly the stored bytes.
            if (v.Kind != TValue::vaBinary) throw EReadError("Invalid property value: binary data expected");
            TMemoryStream s(v.Str);
            obj->ReadData(s);
        },
        [obj] {
            TMemoryStream s;
            // The writer runs WriteData into memory and hands the bytes over as a binary value.
            obj->WriteData(s);
            TValue v;
            v.Kind = TValue::vaBinary;
            v.Str = s.Data();
            return v;
        },
        stored);
}

}  // namespace

// An empty picture is written only when StoreEmpty is set.
void TPicture::DefineProperties(TFiler& filer) { DefineDataProperty(filer, this, FGraphic != nullptr || StoreEmpty); }

void TBitmap::DefineProperties(TFiler& filer) { DefineDataProperty(filer, this, !Empty()); }

void LoadBitmapResource(TBitmap& bitmap, const std::string& name) {
    // The resource's bytes are read as a whole BMP file, so an empty resource gives an empty
    // bitmap.
    TMemoryStream s(GetResource(name));
    bitmap.LoadFromStream(s);
}

void DrawTransparent(TCanvas& canvas, int32_t x, int32_t y, const TBitmap& bitmap, TColor transparent) {
    TBitmap copy;
    copy.Assign(&bitmap);
    // Converting a copy to 24 bits makes Pixel and SetPixel exact, so comparing against the key
    // colour cannot hit a rounded palette colour. The caller's bitmap is left untouched.
    copy.SetPixelFormat(pf24bit);
    const TColor key = ColorToRGB(transparent), brush = ColorToRGB(canvas.BrushColor);
    for (int32_t py = 0; py < copy.Height(); ++py)
        for (int32_t px = 0; px < copy.Width(); ++px)
            if (copy.Pixel(px, py) == key) copy.SetPixel(px, py, brush);
    canvas.Draw(x, y, copy);
}

}  // namespace kv
