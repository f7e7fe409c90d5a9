// The BMP reader's header sizes (OS/2 1.x and 2.x through V5), run-length
// compression (BI_RLE8, BI_RLE4: runs, absolute runs, end-of-line,
// end-of-bitmap and delta escapes) and 16-bit bitfields, on files written
// by the tests' own encoder and by ImageMagick, and the streams that must
// be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/picture/picture_decode.h"
#include "tests/support/picture_fixtures.h"

namespace ondavi::test {

using platform::DecodedPicture;
using platform::DecodePicture;
using platform::PictureInfo;
using platform::ReadPictureInfo;

namespace {

// Decodes from a heap block of exactly the file's size, so that a read past
// the end is caught by the sanitizer builds.
HRESULT Decode(const Bytes& file, DecodedPicture* out, size_t length = SIZE_MAX) {
    length = std::min(length, file.size());
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(copy.get(), file.data(), length);
    return DecodePicture(copy.get(), length, out);
}

HRESULT Info(const Bytes& file, PictureInfo* out, size_t length = SIZE_MAX) {
    length = std::min(length, file.size());
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(copy.get(), file.data(), length);
    return ReadPictureInfo(copy.get(), length, out);
}

const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0xFFFFFF,
                                        0x123456, 0xABCDEF, 0x0F0F0F, 0x777777, 0x102030, 0xF0E0D0,
                                        0x336699, 0x996633, 0x00FFFF, 0xFF00FF};

uint32_t Texel(uint32_t index) { return index < kPalette.size() ? 0xFF000000u | kPalette[index] : 0xFF000000u; }

// Indices with long runs, short repeats and stretches without repeats.
std::vector<uint32_t> RunsAndNoise(uint32_t w, uint32_t h, uint32_t colours) {
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v;
            if ((y % 3) == 0) v = (x / 9) % colours;                 // runs of nine
            else if ((y % 3) == 1) v = (x * 7 + y) % colours;        // no repeats
            else v = x < w / 2 ? y % colours : ((x / 2) % colours);  // one long run, then pairs
            px.push_back(v);
        }
    return px;
}

std::vector<uint32_t> Texels(const std::vector<uint32_t>& indices) {
    std::vector<uint32_t> out;
    for (uint32_t i : indices) out.push_back(Texel(i));
    return out;
}

BmpOptions Rle(int bits, Bytes stream = {}) {
    BmpOptions o{.bpp = 8, .compression = 1u};
    if (bits == 4) {
        o.bpp = 4;
        o.compression = 2;
    }
    o.palette = kPalette;
    o.rleStream = std::move(stream);
    return o;
}

Bytes ReadSample(const std::string& name) {
    std::ifstream in(std::string(ONDAVI_PICTURE_SAMPLES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PictureBmpRle, EncodedFilesDecodeToTheirIndices) {
    struct Case {
        int bits;
        uint32_t w, h;
    } cases[] = {{8, 37, 9}, {8, 1, 3}, {8, 600, 4}, {8, 2, 2}, {4, 37, 9}, {4, 1, 3}, {4, 600, 4}, {4, 5, 6}};
    for (const Case& c : cases) {
        const std::string name = "rle" + std::to_string(c.bits) + "-" + std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(name);
        const auto indices = RunsAndNoise(c.w, c.h, c.bits == 8 ? 16 : 13);
        const Bytes file = EncodeBmp(c.w, c.h, indices, Rle(c.bits));
        DecodedPicture picture;
        ASSERT_EQ(Decode(file, &picture), D3D_OK);
        EXPECT_EQ(picture.info.format, D3DFMT_P8);
        EXPECT_EQ(CountMismatches(picture.pixels, Texels(indices), c.w, c.h, 0, "bmp-" + name), 0);
        PictureInfo info;
        ASSERT_EQ(Info(file, &info), D3D_OK);
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
    }
}

// Pixels that an escape skips are not drawn: transparent black.
TEST(PictureBmpRle, EscapesLeaveTheSkippedPixelsTransparent) {
    constexpr uint32_t T = 0;  // a skipped pixel
    const uint32_t a = Texel(1), b = Texel(2), c = Texel(3), d = Texel(4);
    struct Case {
        const char* name;
        int bits;
        uint32_t w, h;
        Bytes stream;
        std::vector<uint32_t> expected;  // top row first
    } cases[] = {
        {"end of line mid-row", 8, 4, 2, {2, 1, 0, 0, 4, 2, 0, 1}, {b, b, b, b, a, a, T, T}},
        {"end of bitmap mid-picture", 8, 3, 3, {3, 3, 0, 0, 1, 4, 0, 1}, {T, T, T, d, T, T, c, c, c}},
        {"delta right and up", 8, 4, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, {T, T, T, T, T, T, T, b, a, T, T, T}},
        {"delta to the row end, then end of line", 8, 2, 2, {0, 2, 2, 0, 0, 0, 2, 3, 0, 1}, {c, c, T, T}},
        {"absolute run with its padding", 8, 5, 1, {0, 3, 1, 2, 3, 0, 2, 4, 0, 1}, {a, b, c, d, d}},
        {"RLE4 run alternates its nibbles", 4, 5, 1, {5, 0x12, 0, 1}, {a, b, a, b, a}},
        {"RLE4 absolute run of odd length", 4, 5, 1, {0, 3, 0x12, 0x30, 2, 0x44, 0, 1}, {a, b, c, d, d}},
        {"last pixel drawn, no end escape", 8, 2, 2, {2, 1, 0, 0, 2, 2}, {b, b, a, a}},
        {"final end of line, no end escape", 8, 2, 1, {2, 3, 0, 0}, {c, c}},
        // Runs are cut at the row's end (ImageMagick encodes the rows' padding).
        {"run past the row end is cut there", 8, 4, 2, {5, 1, 0, 0, 1, 2, 0, 1}, {b, T, T, T, a, a, a, a}},
        {"absolute run past the row end is cut there", 8, 4, 1, {0, 5, 1, 2, 3, 4, 1, 0, 0, 1}, {a, b, c, d}},
        {"RLE4 run past the row end is cut there", 4, 3, 1, {4, 0x12, 0, 1}, {a, b, a}},
        {"run after a full row draws nothing", 8, 2, 2, {2, 1, 3, 3, 0, 0, 2, 2, 0, 1}, {b, b, a, a}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes file = EncodeBmp(k.w, k.h, {}, Rle(k.bits, k.stream));
        DecodedPicture picture;
        ASSERT_EQ(Decode(file, &picture), D3D_OK);
        EXPECT_EQ(CountMismatches(picture.pixels, k.expected, k.w, k.h, 0, std::string("bmp-rle-") + k.name), 0);
    }
}

TEST(PictureBmpRle, StreamsThatLeaveThePictureOrStopShortAreRefused) {
    struct Case {
        const char* name;
        int bits;
        uint32_t w, h;
        Bytes stream;
    } cases[] = {
        {"absolute run past the data", 8, 8, 1, {0, 6, 1, 2}},
        {"delta past the row end", 8, 4, 2, {0, 2, 5, 0, 0, 1}},
        {"delta past the top row", 8, 4, 2, {0, 2, 0, 2, 0, 1}},
        {"delta cut short", 8, 4, 2, {0, 2, 1}},
        {"stream ends inside the picture", 8, 4, 2, {4, 1, 0, 0, 2, 2}},
        {"stream of nothing", 8, 4, 2, {0}},
        {"delta after a run past the row end", 8, 4, 2, {6, 1, 0, 2, 0, 1, 0, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes file = EncodeBmp(k.w, k.h, {}, Rle(k.bits, k.stream));
        DecodedPicture picture;
        PictureInfo info;
        EXPECT_EQ(Decode(file, &picture), D3DXERR_INVALIDDATA);
        EXPECT_TRUE(picture.pixels.empty());
        EXPECT_EQ(Info(file, &info), D3DXERR_INVALIDDATA) << "the header check reads the stream too";
    }
    const auto indices = RunsAndNoise(9, 4, 10);
    {
        SCOPED_TRACE("top-down run-length file");
        BmpOptions o = Rle(8);
        o.topDown = true;
        DecodedPicture picture;
        EXPECT_EQ(Decode(EncodeBmp(9, 4, indices, o), &picture), D3DXERR_INVALIDDATA);
    }
    for (const auto& [bpp, compression] : {std::pair{8, 2u}, std::pair{4, 1u}, std::pair{24, 1u}, std::pair{1, 2u}}) {
        SCOPED_TRACE("compression " + std::to_string(compression) + " at " + std::to_string(bpp) + " bits");
        BmpOptions o = Rle(8, {0, 1});
        o.bpp = bpp;
        o.compression = compression;
        DecodedPicture picture;
        EXPECT_EQ(Decode(EncodeBmp(9, 4, indices, o), &picture), D3DXERR_INVALIDDATA);
    }
    // Every cut of a whole file: refused, or (once the last pixel is in)
    // the whole picture.
    for (int bits : {8, 4}) {
        const Bytes file = EncodeBmp(9, 4, indices, Rle(bits));
        DecodedPicture whole;
        ASSERT_EQ(Decode(file, &whole), D3D_OK);
        for (size_t cut = 1; cut < file.size(); ++cut) {
            DecodedPicture picture;
            const HRESULT hr = Decode(file, &picture, cut);
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(picture.pixels, whole.pixels) << "cut at " << cut;
            } else {
                EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << "cut at " << cut;
            }
        }
    }
}

// Files written by ImageMagick 6 (BMP3 with -compress RLE is RLE8; BMP2 is
// the OS/2 1.x header; RGB555 is 16-bit BI_BITFIELDS with a V5 header),
// against ImageMagick's own PNG of each. Made with:
//   convert -size 37x21 gradient:red-blue \( -size 37x21 xc:none -fill white
//     -draw "rectangle 5,5 20,12" -fill yellow -draw "circle 28,10 33,14" \)
//     -composite -colors 200 -type Palette -compress RLE BMP3:magick-rle8.bmp
//   convert -size 300x40 gradient:red-blue \( -size 300x40 xc:none -fill white
//     -draw "rectangle 0,10 299,20" \) -composite -colors 30 -type Palette
//     -compress RLE BMP3:magick-rle8-wide.bmp
//   convert -size 37x21 gradient:red-blue \( ... rectangle 5,5 20,12 \)
//     -composite -colors 40 -type Palette BMP2:magick-os2-palette.bmp
//   convert -size 37x21 gradient:red-blue -type TrueColor BMP2:magick-os2-rgb24.bmp
//   convert -size 40x20 gradient:red-blue -define bmp:subtype=RGB555 BMP:magick-rgb555.bmp
//   convert X.bmp X.png
TEST(PictureBmpSamples, ImageMagickFilesDecodeAsImageMagickReadsThem) {
    // 5-bit channels are scaled to 8 bits with rounding; ImageMagick's
    // scaling may differ by one step.
    const std::pair<const char*, int> samples[] = {{"magick-rle8", 0},        {"magick-rle8-wide", 0},
                                                   {"magick-os2-palette", 0}, {"magick-os2-rgb24", 0},
                                                   {"magick-rgb555", 1}};
    for (const auto& [name, tolerance] : samples) {
        SCOPED_TRACE(name);
        const Bytes bmp = ReadSample(std::string(name) + ".bmp");
        const Bytes png = ReadSample(std::string(name) + ".png");
        ASSERT_FALSE(bmp.empty());
        ASSERT_FALSE(png.empty());
        DecodedPicture picture, reference;
        ASSERT_EQ(Decode(bmp, &picture), D3D_OK);
        ASSERT_EQ(Decode(png, &reference), D3D_OK);
        ASSERT_EQ(picture.width(), reference.width());
        ASSERT_EQ(picture.height(), reference.height());
        EXPECT_EQ(CountMismatches(picture.pixels, reference.pixels, picture.width(), picture.height(), tolerance,
                                  std::string("bmp-sample-") + name),
                  0);
    }
}

// Each header size, short ones included, for palettised and 24-bit files;
// every cut inside the headers or the palette is refused, and no field is
// read from past the header or the block (the sanitizer builds see that).
TEST(PictureBmpHeaders, EverySizeDecodesAndEveryCutOfItIsRefused) {
    const auto indices = RunsAndNoise(7, 3, 16);
    std::vector<uint32_t> rgb;
    for (uint32_t i = 0; i < 21; ++i) rgb.push_back(0xFF000000u | (i * 0x0B0D11u & 0xFFFFFF));
    for (uint32_t headerSize : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        for (int bpp : {4, 8, 24}) {
            SCOPED_TRACE("header " + std::to_string(headerSize) + ", " + std::to_string(bpp) + " bits");
            BmpOptions o{.bpp = bpp, .headerSize = headerSize};
            if (bpp <= 8) {
                o.palette = kPalette;
                o.palette.resize(size_t{1} << bpp, 0x010203);  // headers below 40 bytes give no count
            }
            const std::vector<uint32_t>& values = bpp <= 8 ? indices : rgb;
            const Bytes file = EncodeBmp(7, 3, values, o);
            DecodedPicture picture;
            ASSERT_EQ(Decode(file, &picture), D3D_OK);
            std::vector<uint32_t> expected = rgb;
            if (bpp <= 8) {
                expected.clear();
                for (uint32_t i : indices) expected.push_back(0xFF000000u | o.palette[i]);
            }
            EXPECT_EQ(CountMismatches(picture.pixels, expected, 7, 3, 0, "bmp-header"), 0);
            const size_t pixelOffset = file[10] | (file[11] << 8);
            for (size_t cut = 14; cut < pixelOffset; ++cut) {
                EXPECT_EQ(Decode(file, &picture, cut), D3DXERR_INVALIDDATA) << "cut at " << cut;
                PictureInfo info;
                EXPECT_EQ(Info(file, &info, cut), D3DXERR_INVALIDDATA) << "cut at " << cut;
            }
        }
    }
    {
        SCOPED_TRACE("run-length with a 64-byte OS/2 header");
        BmpOptions o = Rle(8);
        o.headerSize = 64;
        DecodedPicture picture;
        ASSERT_EQ(Decode(EncodeBmp(7, 3, indices, o), &picture), D3D_OK);
        EXPECT_EQ(CountMismatches(picture.pixels, Texels(indices), 7, 3, 0, "bmp-os2-rle"), 0);
    }
    // OS/2 2.x numbers Huffman 1D 3 and RLE24 4: neither is read; 3 is not
    // bitfields there.
    for (uint32_t compression : {3u, 4u}) {
        SCOPED_TRACE("OS/2 2.x compression " + std::to_string(compression));
        BmpOptions o{.bpp = compression == 3 ? 1 : 24, .headerSize = 64, .compression = compression};
        o.palette = {0, 0xFFFFFF};
        DecodedPicture picture;
        EXPECT_EQ(Decode(EncodeBmp(7, 3, std::vector<uint32_t>(21, 1), o), &picture), D3DXERR_INVALIDDATA);
    }
}

TEST(PictureBmpHeaders, SixteenBitBitfieldsOfBothLayouts) {
    const std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF8C4221};
    struct Case {
        const char* name;
        std::array<uint32_t, 4> masks;
        D3DFORMAT format;
    } cases[] = {
        {"565", {0xF800, 0x07E0, 0x001F, 0}, D3DFMT_R5G6B5},
        {"555", {0x7C00, 0x03E0, 0x001F, 0}, D3DFMT_X1R5G5B5},
    };
    for (const Case& c : cases) {
        for (uint32_t headerSize : {40u, 56u, 108u}) {
            SCOPED_TRACE(std::string(c.name) + ", header " + std::to_string(headerSize));
            const Bytes file = EncodeBmp(3, 2, px, {.bpp = 16, .headerSize = headerSize, .compression = 3, .masks = c.masks});
            DecodedPicture picture;
            ASSERT_EQ(Decode(file, &picture), D3D_OK);
            EXPECT_EQ(picture.info.format, c.format);
            EXPECT_EQ(CountMismatches(picture.pixels, px, 3, 2, 4, std::string("bmp16-") + c.name), 0);
            EXPECT_EQ(picture.at(0, 1), 0xFFFFFFFFu) << "full channels scale to 255";
        }
    }
}

}  // namespace ondavi::test
