/*
 * Checks bitmap reading and writing against BMP files assembled byte by byte by the helpers below,
 * so each expected file follows the format's field layout and not the code under test. Bitmaps are
 * built by Pattern, written to a memory stream by Save and read back by Load; LoadError turns an
 * EInvalidGraphic into its message. Later sections check TPicture's own data (a length-prefixed
 * class name, a 32-bit size, then the graphic's file) and its streaming as a component property
 * through TPictureHolder. They also cover copying with Assign, files on a temporary machine, and
 * loading a built-in bitmap resource.
 */
#include <gtest/gtest.h>

#include <random>

#include "forms/Graphics.h"
#include "resources/Resources.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

// Little-endian fields, for files written by hand from the format's description.
std::string U16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// The low half comes first, so U32(70) gives the bytes 70, 0, 0, 0.
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
// Each int is cast to char, which keeps its low byte.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// A BMP file with a 40-byte header: the palette (B, G, R, 0 each) and the pixel data given.
std::string Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const std::string& palette,
                const std::string& data, uint32_t colorsUsed = 0) {
    // Pixel data starts after the 14-byte file header, the 40-byte info header and the palette;
    // with Grays(2) that is 14+40+8 = 62. The fields sit at offsets 2 (file size), 10 (data
    // offset), 14 (header size), 18 (width), 22 (height), 26 (planes), 28 (bits), 30 (compression)
    // and 46 (colours used), and the malformed-file cases overwrite these offsets.
    uint32_t off = 14 + 40 + static_cast<uint32_t>(palette.size());
    return "BM" + U32(off + static_cast<uint32_t>(data.size())) + U32(0) + U32(off) + U32(40) +
           U32(static_cast<uint32_t>(width)) + U32(static_cast<uint32_t>(height)) + U16(1) + U16(bits) +
           U32(compression) + U32(static_cast<uint32_t>(data.size())) + U32(0) + U32(0) +
           U32(colorsUsed) + U32(0) + palette + data;
}

// Entry i has blue, green and red all set to i*16, cut to its low byte, followed by a zero.
std::string Grays(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += Bytes({i * 16, i * 16, i * 16, 0});
    return p;
}

std::unique_ptr<TBitmap> Load(const std::string& file) {
    auto b = std::make_unique<TBitmap>();
    TMemoryStream s(file);
    b->LoadFromStream(s);
    return b;
}

std::string Save(const TGraphic& g) {
    TMemoryStream s;
    g.SaveToStream(s);
    return s.Data();
}

// Only EInvalidGraphic is caught; any other exception escapes and fails the calling test.
std::string LoadError(const std::string& file) {
    try {
        Load(file);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "no error";
}

// A 5 x 3 bitmap of the format with a pattern of palette entries or of colours.
std::unique_ptr<TBitmap> Pattern(TPixelFormat pf) {
    auto bmp = std::make_unique<TBitmap>();
    TBitmap& b = *bmp;
    b.SetPixelFormat(pf);
    b.SetSize(5, 3);
    // Palette formats could hold 1 << bits entries, but at most 16 are set, so pf1bit gets 2
    // entries and pf4bit and pf8bit get 16.
    if (pf < pf24bit) {
        int n = 1 << BitsPerPixel(pf);
        std::vector<TColor> palette;
        for (int i = 0; i < std::min(n, 16); ++i) palette.push_back(RGB(i * 16, 255 - i * 16, i * 5));
        b.SetPalette(palette);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) b.SetPixelIndex(x, y, static_cast<uint8_t>((x + y * 5) % palette.size()));
    } else {
        // Each pixel's colour comes from its coordinates; for example, (4,2) is RGB(200,200,7).
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) b.SetPixel(x, y, RGB(x * 50, y * 100, 7));
    }
    return bmp;
}

}  // namespace

TEST(Bitmap, WritesTheFileTheFormatDescribes) {
    // 2 x 2 at 24 bits: rows bottom first, blue green red, each row padded to 4 bytes.
    TBitmap b;
    b.SetSize(2, 2);
    b.SetPixel(0, 0, RGB(255, 0, 0));
    b.SetPixel(1, 0, RGB(0, 255, 0));
    b.SetPixel(0, 1, RGB(0, 0, 255));
    b.SetPixel(1, 1, clWhite);
    // Row 1 comes first: blue and then white as B,G,R, then two padding bytes to make 8. Row 0
    // follows: red and then green.
    EXPECT_EQ(Save(b), Bmp(2, 2, 24, 0, "", Bytes({255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0})));
    // 3 x 1 at 1 bit: the leftmost pixel is the highest bit.
    TBitmap m;
    m.SetPixelFormat(pf1bit);
    m.SetSize(3, 1);
    m.SetPixelIndex(0, 0, 1);
    m.SetPixelIndex(2, 0, 1);
    // Pixels 1,0,1 set the top three bits to 101, which is 0xA0, padded to 4 bytes; the palette is
    // black then white, and colours used is 2.
    EXPECT_EQ(Save(m), Bmp(3, 1, 1, 0, Bytes({0, 0, 0, 0, 255, 255, 255, 0}), Bytes({0xA0, 0, 0, 0}), 2));
    EXPECT_EQ(Save(TBitmap()), "");  // an empty bitmap writes nothing
}

TEST(Bitmap, EveryFormatRoundTrips) {
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit}) {
        auto bmp = Pattern(pf);
        TBitmap& b = *bmp;
        std::string file = Save(b);
        auto pback = Load(file);
        TBitmap& back = *pback;
        EXPECT_EQ(back.PixelFormat(), pf);
        EXPECT_EQ(back.Width(), 5);
        EXPECT_EQ(back.Height(), 3);
        // Equals compares the images; the last check also requires a byte-identical file when the
        // loaded bitmap is saved again.
        EXPECT_TRUE(back.Equals(b)) << BitsPerPixel(pf);
        EXPECT_EQ(back.Pixel(4, 2), b.Pixel(4, 2));
        EXPECT_EQ(Save(back), file);
    }
}

TEST(Bitmap, ReadsTheOtherLayoutsAndKeepsTheirBytes) {
    // Top-down rows (negative height): the first row in the file is the top one.
    std::string topDown = Bmp(1, -2, 24, 0, "", Bytes({0, 0, 255, 0, 255, 0, 0, 0}));
    auto tp = Load(topDown);
    TBitmap& t = *tp;
    EXPECT_EQ(t.Height(), 2);
    EXPECT_EQ(t.Pixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(t.Pixel(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(Save(t), topDown);  // unchanged, written back as it came
    t.SetPixel(0, 0, RGB(1, 2, 3));
    // After the change the height is written as positive and the rows flip, so the bottom pixel,
    // blue, is written first.
    EXPECT_EQ(Save(t), Bmp(1, 2, 24, 0, "", Bytes({255, 0, 0, 0, 3, 2, 1, 0})));  // changed: bottom-up
    // The OS/2 core header: 16-bit sizes, 3-byte palette entries.
    std::string core = "BM" + U32(0) + U32(0) + U32(14 + 12 + 6) + U32(12) + U16(2) + U16(1) + U16(1) + U16(1) +
                       Bytes({0, 0, 0, 255, 255, 255}) + Bytes({0x40, 0, 0, 0});
    // The 12-byte core header gives width 2, height 1 and 1 bit as 16-bit fields; the data offset
    // of 32 is 14+12 plus two 3-byte entries. In the byte 0x40 only the second pixel's bit is set,
    // which gives black then white.
    auto c = Load(core);
    EXPECT_EQ(c->Pixel(0, 0), clBlack);
    EXPECT_EQ(c->Pixel(1, 0), clWhite);
    // 32 bits with the plain bit fields; a short palette (4 of 256 colours).
    std::string fields = "BM" + U32(0) + U32(0) + U32(14 + 40 + 12) + U32(40) + U32(1) + U32(1) + U16(1) + U16(32) +
                         U32(3) + U32(4) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0xFF0000) + U32(0xFF00) + U32(0xFF) +
                         Bytes({10, 20, 30, 255});
    // Compression 3 puts the red, green and blue masks in the 12 bytes after the header. The pixel
    // bytes 10, 20, 30 are blue, green and red, so the colour is RGB(30,20,10).
    EXPECT_EQ(Load(fields)->Pixel(0, 0), RGB(30, 20, 10));
    // A colours-used value of 4 limits the palette to four entries; index 3 is gray 48, and index
    // 9 has no entry.
    auto shortPalette = Load(Bmp(2, 1, 8, 0, Grays(4), Bytes({3, 9, 0, 0}), 4));
    EXPECT_EQ(shortPalette->Palette().size(), 4u);
    EXPECT_EQ(shortPalette->Pixel(0, 0), RGB(48, 48, 48));
    EXPECT_EQ(shortPalette->Pixel(1, 0), clBlack);  // no such entry
}

TEST(Bitmap, DecodesRunLengthData) {
    // The examples of the format's description, in a 20 x 3 bitmap.
    std::string rle8 = Bytes({3, 4, 5, 6, 0, 3, 0x45, 0x56, 0x67, 0, 2, 0x78, 0, 2, 5, 1, 2, 0x78, 0, 0, 9, 0x1E, 0, 1});
    // Compression 1 is RLE8 over a 256-entry palette. The first row decoded is the bottom one,
    // which is checked as y = 2.
    auto rb = Load(Bmp(20, 3, 8, 1, Grays(256), rle8));
    TBitmap& b = *rb;
    // Collects the palette indices of one row, from left to right.
    auto row = [](const TBitmap& bmp, int y) {
        std::vector<int> r;
        for (int x = 0; x < bmp.Width(); ++x) r.push_back(bmp.PixelIndex(x, y));
        return r;
    };
    using V = std::vector<int>;
    EXPECT_EQ(row(b, 2), (V{4, 4, 4, 6, 6, 6, 6, 6, 0x45, 0x56, 0x67, 0x78, 0x78, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row(b, 1), (V{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x78}));
    EXPECT_EQ(row(b, 0), (V{0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::string rle4 = Bytes({3, 4, 5, 6, 0, 6, 0x45, 0x56, 0x67, 0, 4, 0x78, 0, 2, 5, 1, 4, 0x78, 0, 0, 9, 0x1E, 0, 1});
    // Compression 2 is RLE4 over a 16-entry palette; its counts are in pixels, and each data byte
    // holds two alternating 4-bit indices.
    auto rn = Load(Bmp(20, 3, 4, 2, Grays(16), rle4));
    TBitmap& n = *rn;
    EXPECT_EQ(row(n, 2), (V{0, 4, 0, 0, 6, 0, 6, 0, 4, 5, 5, 6, 6, 7, 7, 8, 7, 8, 0, 0}));
    EXPECT_EQ(row(n, 1), (V{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // the delta moved past the right edge
    EXPECT_EQ(row(n, 0), (V{1, 14, 1, 14, 1, 14, 1, 14, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Runs past the right edge are dropped; a missing end-of-bitmap mark is accepted.
    auto clipped = Load(Bmp(2, 1, 8, 1, Grays(256), Bytes({5, 7})));
    // The run fills the 2-pixel row and is cut off at its right edge.
    EXPECT_EQ(clipped->PixelIndex(1, 0), 7);
    EXPECT_EQ(Save(*clipped), Bmp(2, 1, 8, 1, Grays(256), Bytes({5, 7})));  // kept compressed
}

TEST(Bitmap, MalformedFilesGiveClearErrors) {
    // A valid 70-byte file: 54 header bytes and two rows of 8 bytes each (2 pixels of 3 bytes,
    // padded).
    std::string good = Bmp(2, 2, 24, 0, "", std::string(16, '\0'));
    // Overwrites bytes at an offset and keeps the length; the offsets follow the field layout
    // described at Bmp.
    auto with = [&](size_t at, const std::string& bytes) { return good.substr(0, at) + bytes + good.substr(at + bytes.size()); };
    struct Case { std::string file; const char* message; };
    // 20 bytes end inside the header, and 60 bytes keep the header but only 6 of the 16 pixel
    // bytes. The with() offsets name the header size, planes, bits, compression, width, height and
    // data offset.
    const Case cases[] = {
        {"BX" + good.substr(2), "not a BMP file"},
        {"B", "not a BMP file"},
        {good.substr(0, 20), "the file is truncated"},
        {good.substr(0, 60), "the pixel data is truncated"},
        {with(14, U32(64)), "a header of 64 bytes is not supported"},
        {with(26, U16(2)), "2 planes are not supported"},
        {with(28, U16(16)), "16 bits per pixel are not supported"},
        {with(30, U32(4)), "compression 4 is not supported"},
        {with(30, U32(1)), "RLE8 compression with 24 bits per pixel"},
        {with(18, U32(0)), "a width of 0 pixels"},
        {with(18, U32(0x7FFFFFFF)), "a width of 2147483647 pixels"},
        {with(22, U32(0x80000000)), "a height of -2147483648 pixels"},
        {with(10, U32(900)), "pixel data at offset 900"},
        {Bmp(1, 1, 8, 0, Grays(256), "x", 300), "300 palette colours for 8 bits per pixel"},
        {Bmp(1, 1, 8, 0, Grays(2), "xxxx", 0), "the file is truncated"},  // 256 colours expected
        {Bmp(4, 4, 8, 1, Grays(256), Bytes({0, 5, 1, 2})), "the run-length data is truncated"},
        {Bmp(4, -4, 8, 1, Grays(256), Bytes({0, 1})), "a compressed bitmap cannot be top-down"},
        {Bmp(8192, 8192, 8, 1, Grays(256), Bytes({0, 1})), "8192 x 8192 pixels"},
        {Bmp(1, 1, 32, 3, "", U32(0xFF) + U32(0xFF00) + U32(0xFF0000) + "xxxx"), "bit fields other than"},
    };
    for (const Case& c : cases) {
        std::string m = LoadError(c.file);
        // Each message must begin with the common prefix and also contain the case's detail.
        EXPECT_EQ(m.rfind("Bitmap image is not valid: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.message), std::string::npos) << c.message << " / " << m;
    }
    // A failed load leaves the bitmap as it was.
    auto b = Pattern(pf8bit);
    // 30 bytes end inside the info header.
    TMemoryStream bad(good.substr(0, 30));
    EXPECT_THROW(b->LoadFromStream(bad), EInvalidGraphic);
    // Compared with a freshly built pattern, which shows the failed load changed nothing.
    EXPECT_TRUE(b->Equals(*Pattern(pf8bit)));
}

// Bounded mutation fuzzing: any damage gives a bitmap or EInvalidGraphic, never a
// crash, another error or a huge allocation.
TEST(Bitmap, SurvivesMutatedFiles) {
    std::vector<std::string> seeds;
    // The seeds are valid saved files of every format, plus one RLE8 file and one RLE4 file.
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit}) seeds.push_back(Save(*Pattern(pf)));
    seeds.push_back(Bmp(20, 3, 8, 1, Grays(256), Bytes({3, 4, 0, 3, 1, 2, 3, 0, 0, 2, 5, 1, 0, 0, 9, 0x1E, 0, 1})));
    seeds.push_back(Bmp(20, 3, 4, 2, Grays(16), Bytes({3, 4, 0, 6, 0x45, 0x56, 0x67, 0, 0, 2, 5, 1, 9, 0x1E, 0, 1})));
    // A fixed seed makes any failure repeat on every run.
    std::mt19937 rng(4242);
    int loaded = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        std::string s = seeds[rng() % seeds.size()];
        // One to three edits; a truncation can empty the string, and that stops further edits.
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t pos = rng() % s.size();
            // The four kinds are a random byte, a single-bit flip, truncation at pos, and setting
            // the byte to 0xFF or 0.
            switch (rng() % 4) {
            case 0: s[pos] = static_cast<char>(rng()); break;
            case 1: s[pos] = static_cast<char>(s[pos] ^ (1 << (rng() % 8))); break;
            case 2: s.resize(pos); break;
            default: s[pos] = static_cast<char>(rng() % 2 ? 0xFF : 0); break;
            }
        }
        try {
            auto b = Load(s);
            // Reading the RGB data and saving again exercises the loaded state, not only the
            // parser.
            b->RGBData();
            Save(*b);
            ++loaded;
        } catch (const EInvalidGraphic&) {
        }
    }
    // Some mutated files must still load, so that the code after loading is actually exercised.
    EXPECT_GT(loaded, 0);
}

TEST(Bitmap, PixelsSizesAndFormats) {
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    b.SetSize(3, 2);
    b.SetPixel(0, 0, RGB(10, 20, 30));
    b.SetPixel(2, 1, RGB(200, 100, 50));
    // RGBData lists the top row first, 3 bytes (R, G, B) per pixel with no padding, so a 3x2
    // bitmap gives 18 bytes.
    EXPECT_EQ(b.RGBData(), (std::vector<uint8_t>{10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 100, 50}));
    EXPECT_THROW(b.Pixel(3, 0), EInvalidGraphicOperation);
    EXPECT_THROW(b.SetPixel(0, -1, clWhite), EInvalidGraphicOperation);
    EXPECT_THROW(b.PixelIndex(0, 0), EInvalidGraphicOperation);  // no palette at 24 bits
    EXPECT_THROW(b.SetSize(-1, 2), EInvalidGraphicOperation);
    b.SetSize(1, 1);  // keeps the top-left part
    EXPECT_EQ(b.Pixel(0, 0), RGB(10, 20, 30));
    b.SetSize(2, 2);
    // Area added by growing the bitmap is black.
    EXPECT_EQ(b.Pixel(1, 1), clBlack);
    // To a palette: the nearest of the standard colours; and back.
    b.SetPixel(1, 1, RGB(250, 250, 240));
    // Converting to pf1bit sets a black-and-white palette and maps each pixel to the nearer entry,
    // so (250,250,240) becomes white.
    b.SetPixelFormat(pf1bit);
    EXPECT_EQ(b.Palette(), (std::vector<TColor>{clBlack, clWhite}));
    EXPECT_EQ(b.Pixel(0, 0), clBlack);
    EXPECT_EQ(b.Pixel(1, 1), clWhite);
    b.SetPixel(0, 1, RGB(220, 220, 220));
    // SetPixel on a palette bitmap stores the nearest index, so light gray becomes 1.
    EXPECT_EQ(b.PixelIndex(0, 1), 1);
    EXPECT_THROW(b.SetPixelIndex(0, 0, 2), EInvalidGraphicOperation);
    // Three entries are more than a 1-bit bitmap can hold.
    EXPECT_THROW(b.SetPalette({1, 2, 3}), EInvalidGraphicOperation);
    // Widening the format keeps the colours: 256 entries, and white stays white.
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.Palette().size(), 256u);
    EXPECT_EQ(b.Pixel(1, 1), clWhite);
    b.SetPixelFormat(pf32bit);
    EXPECT_TRUE(b.Palette().empty());
    EXPECT_EQ(b.Pixel(1, 1), clWhite);
    EXPECT_THROW(b.SetPalette({clWhite}), EInvalidGraphicOperation);
}

TEST(Bitmap, AssignCopiesAndNotifies) {
    auto pa = Pattern(pf4bit);
    TBitmap& a = *pa;
    TBitmap b;
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    // Assign fires OnChange once and SetPixelIndex once more, which gives the count of 2 checked
    // below.
    b.Assign(&a);
    EXPECT_TRUE(b.Equals(a));
    EXPECT_EQ(Save(b), Save(a));
    b.SetPixelIndex(0, 0, 9);
    EXPECT_FALSE(b.Equals(a));  // a copy, not a share
    EXPECT_EQ(a.PixelIndex(0, 0), 0);
    EXPECT_EQ(changes, 2);
    // Assigning nothing empties the bitmap.
    b.Assign(nullptr);
    EXPECT_TRUE(b.Empty());
    TStringList notAGraphic;
    // Only graphics can be assigned; a string list throws.
    EXPECT_THROW(b.Assign(&notAGraphic), Exception);
}

TEST(Bitmap, FilesOnTheMachine) {
    kv::test::TempMachine m;
    auto pb = Pattern(pf24bit);
    TBitmap& b = *pb;
    b.SaveToFile("C:\\pic.bmp");
    EXPECT_EQ(m.Read("drive_c/pic.bmp"), Save(b));
    TPicture p;
    // The lookup ignores case, so PIC.BMP finds pic.bmp.
    p.LoadFromFile("C:\\PIC.BMP");
    ASSERT_NE(p.Graphic(), nullptr);
    EXPECT_TRUE(p.Graphic()->Equals(b));
    EXPECT_EQ(p.Width(), 5);
    p.SaveToFile("C:\\copy.bmp");
    EXPECT_EQ(m.Read("drive_c/copy.bmp"), Save(b));
    m.Write("drive_c/pic.gif", "GIF89a");
    try {
        p.LoadFromFile("C:\\pic.gif");
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Unknown picture file extension (.gif)");
    }
    EXPECT_TRUE(p.Graphic()->Equals(b));  // left as it was
    m.Write("drive_c/bad.bmp", "BM");
    // A file holding only the signature is an invalid bitmap; a missing file raises an Exception
    // of some other kind.
    EXPECT_THROW(p.LoadFromFile("C:\\bad.bmp"), EInvalidGraphic);
    EXPECT_THROW(p.LoadFromFile("C:\\none.bmp"), Exception);
}

// ---- pictures ------------------------------------------------------------------------------

namespace {

// A component whose Picture is exposed through GetPicture, so that component streaming writes it
// as Picture.Data.
class TPictureHolder : public TComponent {
    KV_CLASS(TPictureHolder, TComponent)
public:
    using TComponent::TComponent;
    TPicture Picture;
    TPicture* GetPicture() { return &Picture; }
};

// The raw data as TPicture writes it, without the component text around it.
std::string DataOf(TPicture& p) {
    TMemoryStream s;
    p.WriteData(s);
    return s.Data();
}

// Errors from ReadData must be catchable as EReadError; anything else escapes and fails the test.
std::string ReadDataError(const std::string& data) {
    TPicture p;
    TMemoryStream s(data);
    try {
        p.ReadData(s);
    } catch (const EReadError& e) {
        return e.Message();
    }
    return "no error";
}

}  // namespace

// Registers Picture as an object property, which is how the streaming test reaches Picture.Data.
KV_REGISTER_CLASS(TPictureHolder, TComponent) { b.Object<TPicture>("Picture", &TPictureHolder::GetPicture); }

TEST(Picture, DataIsTheClassNameThenTheSizedFile) {
    TPicture p;
    // With no graphic the data is a single zero byte: an empty class name.
    EXPECT_EQ(DataOf(p), std::string(1, '\0'));
    p.Bitmap()->Assign(Pattern(pf8bit).get());
    std::string file = Save(*p.Graphic());
    // A length byte of 7 and the class name, then the file's size as a 32-bit little-endian value,
    // then the file that Save gives.
    EXPECT_EQ(DataOf(p), "\x07TBitmap" + U32(static_cast<uint32_t>(file.size())) + file);
    TPicture back;
    TMemoryStream s(DataOf(p));
    back.ReadData(s);
    EXPECT_TRUE(back.Equals(p));
    // An empty bitmap is a size of 0.
    TPicture empty;
    // Calling Bitmap() creates an empty bitmap, which is written with a size of 0.
    empty.Bitmap();
    EXPECT_EQ(DataOf(empty), "\x07TBitmap" + U32(0));
}

TEST(Picture, BadDataIsAStreamError) {
    std::string file = Save(*Pattern(pf1bit));
    struct Case { std::string data; const char* message; };
    // The cases cover an empty stream, a name cut short, unknown, non-graphic and abstract class
    // names, a size longer than what follows, bytes left over, and a bitmap that fails its own
    // checks.
    const Case cases[] = {
        {"", "Stream read error"},
        {"\x07TBitm", "Stream read error"},
        {"\x04TGif" + U32(0), "Picture data names 'TGif', which is not a graphic class"},
        {"\x0BTStringList" + U32(0), "Picture data names 'TStringList', which is not a graphic class"},
        {"\x08TGraphic" + U32(0), "which is not a graphic class"},  // abstract
        {"\x07TBitmap" + U32(500) + file, "Picture data is truncated: the TBitmap needs 500 bytes"},
        {"\x07TBitmap" + U32(static_cast<uint32_t>(file.size())) + file + "xy", "Picture data has 2 bytes too many"},
        {"\x07TBitmap" + U32(4) + "BMxx", "Bitmap image is not valid"},
    };
    // The error is read a second time only to show it when the check fails.
    for (const Case& c : cases) EXPECT_NE(ReadDataError(c.data).find(c.message), std::string::npos) << ReadDataError(c.data);
}

TEST(Picture, StreamsAsTheDataPropertyOfItsOwner) {
    TPictureHolder h(nullptr);
    h.SetName("Holder1");
    EXPECT_EQ(WriteComponentText(&h), "object Holder1: TPictureHolder\nend\n");  // no graphic, nothing written
    TBitmap small;
    small.SetPixelFormat(pf4bit);
    small.SetSize(2, 1);
    small.SetPixelIndex(1, 0, 15);
    h.Picture.SetGraphic(&small);
    std::string text = WriteComponentText(&h);
    // The data appears as hex after the property name; the check matches only its leading bytes.
    EXPECT_NE(text.find("  Picture.Data = {\n    07544269746D6170"), std::string::npos) << text;
    // The text alone recreates the holder and its picture.
    std::unique_ptr<TComponent> back(ReadComponentText(text, {}));
    auto* holder = static_cast<TPictureHolder*>(back.get());
    EXPECT_EQ(holder->Picture.Width(), 2);
    EXPECT_TRUE(holder->Picture.Equals(h.Picture));
    // Writing the copy again gives the same text, so the round trip is stable.
    EXPECT_EQ(WriteComponentText(back.get()), text);
    // A picture cleared where the default is not empty must be written to be kept.
    h.Picture.Assign(nullptr);
    EXPECT_EQ(WriteComponentText(&h), "object Holder1: TPictureHolder\nend\n");
    // StoreEmpty forces the empty picture out as the single zero byte.
    h.Picture.StoreEmpty = true;
    EXPECT_EQ(WriteComponentText(&h), "object Holder1: TPictureHolder\n  Picture.Data = {\n    00}\nend\n");
    // Bad data names the place in the definition.
    try {
        ReadComponentText("object Holder1: TPictureHolder\n  Picture.Data = {0454476966}\nend\n", {});
        ADD_FAILURE();
    } catch (const EParserError& e) {
        EXPECT_NE(e.Message().find(":2:18: Error reading Holder1.Picture.Data: Picture data names 'TGif'"),
                  std::string::npos) << e.Message();
    }
    // A string where binary data is expected is a parser error.
    EXPECT_THROW(ReadComponentText("object Holder1: TPictureHolder\n  Picture.Data = 'x'\nend\n", {}), EParserError);
}

TEST(Picture, AssignCopiesTheGraphic) {
    TPicture a;
    a.Bitmap()->SetSize(3, 4);
    TPicture b;
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    b.Assign(&a);
    // Assign makes a separate graphic rather than sharing a's.
    ASSERT_NE(b.Graphic(), a.Graphic());
    EXPECT_TRUE(b.Equals(a));
    EXPECT_EQ(b.Height(), 4);
    b.Bitmap()->SetPixel(0, 0, clWhite);  // the graphic's changes reach the picture
    EXPECT_FALSE(b.Equals(a));
    // One change comes from Assign and one from the bitmap edit.
    EXPECT_EQ(changes, 2);
    b.Assign(a.Graphic());  // a graphic is copied as well
    EXPECT_TRUE(b.Equals(a));
    b.Assign(nullptr);
    // Assigning nothing removes the graphic, and the size then reads 0.
    EXPECT_EQ(b.Graphic(), nullptr);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_FALSE(b.Equals(a));
}

// ---- resources -----------------------------------------------------------------------------

TEST(Resources, TheThemeBitmapIsBuiltIn) {
    // Resource names match regardless of case.
    EXPECT_EQ(FindResource("installtheme1"), FindResource("INSTALLTHEME1"));
    ASSERT_NE(FindResource("INSTALLTHEME1"), nullptr);
    EXPECT_EQ(FindResource("NOSUCHBITMAP"), nullptr);
    TBitmap theme;
    LoadBitmapResource(theme, "INSTALLTHEME1");
    EXPECT_EQ(theme.Width(), 117);
    EXPECT_EQ(theme.Height(), 290);
    try {
        LoadBitmapResource(theme, "NoSuchBitmap");
        ADD_FAILURE();
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.Message(), "Resource NoSuchBitmap not found");
    }
    // The failed load left the earlier bitmap in place.
    EXPECT_EQ(theme.Width(), 117);
}
