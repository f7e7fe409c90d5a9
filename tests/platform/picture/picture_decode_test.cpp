// Decoding picture files from memory: every PNG colour type and depth,
// JPEG kinds, BMP layouts, and hostile input (truncation, corruption,
// oversized declarations, bytes that are no picture).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "platform/picture/picture_decode.h"
#include "tests/support/picture_fixtures.h"

namespace ondavi::test {

using namespace ondavi::test;
using platform::DecodedPicture;
using platform::DecodePicture;
using platform::PictureInfo;
using platform::ReadPictureInfo;

namespace {

// Decodes the first `length` bytes from a heap block of exactly that size,
// so that a read past the end is caught by the sanitizer builds.
HRESULT DecodePrefix(const Bytes& file, size_t length, DecodedPicture* out, uint32_t maxSide = D3DX_MAX_IMAGE_SIDE) {
    // A zero length still gets a one-byte block, so the decoder receives a real pointer together
    // with length 0. That case must then be refused for its length and not for a null pointer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(copy.get(), file.data(), length);
    return DecodePicture(copy.get(), length, out, maxSide);
}

// Same exact-size copy as DecodePrefix, for the header-only reader. ReadPictureInfo takes no side
// limit, so tests that pass a smaller maxSide to DecodePrefix have no counterpart here.
HRESULT InfoPrefix(const Bytes& file, size_t length, PictureInfo* out) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(copy.get(), file.data(), length);
    return ReadPictureInfo(copy.get(), length, out);
}

// Pixels are 0xAARRGGBB, so shift 24 gives alpha, 16 red, 8 green and 0 blue. For example
// Channel(0xFFE01010, 16) is 0xE0.
uint32_t Channel(uint32_t p, int shift) { return (p >> shift) & 0xFF; }

// True when all four channels, alpha included, differ by at most the tolerance. The channels are
// cast to int before subtracting, because an unsigned 3 - 5 would wrap to a huge number instead of
// giving -2.
bool Near(uint32_t actual, uint32_t expected, int tolerance) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(static_cast<int>(Channel(actual, s)) - static_cast<int>(Channel(expected, s))) > tolerance)
            return false;
    return true;
}

// Four 8 x 8 blocks of distinct colours in a 16 x 16 picture.
std::vector<uint32_t> Quadrants(uint32_t* colours) {
    // The caller supplies room for four entries and gets the colours back to compare against. JPEG
    // transforms 8 x 8 blocks, so a flat colour per block loses little to quantisation and a small
    // tolerance is enough.
    colours[0] = 0xFFE01010;  // red
    colours[1] = 0xFF10C020;  // green
    colours[2] = 0xFF2020E0;  // blue
    colours[3] = 0xFFC0A060;  // tan
    std::vector<uint32_t> px(16 * 16);
    // The row half selects 0 or 2 and the column half adds 0 or 1. Pixel (9, 3) gives 0 * 2 + 1 =
    // 1, green; pixel (3, 9) gives 1 * 2 + 0 = 2, blue.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) px[y * 16 + x] = colours[(y / 8) * 2 + x / 8];
    return px;
}

// A chunk with its length and CRC.
void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
    // PNG stores integers big-endian. The length counts the data only, while the CRC runs over the
    // type and the data but not the length, which is why body starts with the four type bytes.
    // Empty data, as for IEND, makes a chunk of 12 bytes.
    const uint32_t n = static_cast<uint32_t>(data.size());
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), len, len + 4);
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out.insert(out.end(), c, c + 4);
}

// A PNG that declares width x height (8-bit grey) and carries one small
// IDAT: enough to be a well-formed start of a file.
Bytes PngDeclaring(uint32_t width, uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The 13 bytes of IHDR: width, height, bit depth 8, colour type 0 (grey), then compression,
    // filter and interlace methods, all 0. The CRC is computed after these are set, so an absurd
    // size is the only thing a reader can object to in the header.
    Bytes ihdr = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                  uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                  8, 0, 0, 0, 0};
    AppendChunk(out, "IHDR", ihdr);
    // The image data is 64 zero bytes whatever size was declared, so the file stays tiny even when
    // it claims 100000 x 100000.
    Bytes raw(64, 0);
    Bytes z(compressBound(raw.size()));
    // compress reads zlen as the capacity of the buffer and overwrites it with the bytes written.
    // Without the resize below, the unused tail of the buffer would end up inside the IDAT chunk.
    uLongf zlen = z.size();
    compress(z.data(), &zlen, raw.data(), raw.size());
    z.resize(zlen);
    AppendChunk(out, "IDAT", z);
    AppendChunk(out, "IEND", {});
    return out;
}

// Sets the declared size in a JPEG's SOF marker.
Bytes JpegDeclaring(Bytes jpeg, uint16_t width, uint16_t height) {
    // The scan starts after the two-byte SOI marker and takes the first FF C0 (baseline) or FF C2
    // (progressive). The bound i + 9 < size keeps the writes up to i + 8 inside the file.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // After the marker come a two-byte segment length and one precision byte, so the size
            // starts at i + 5, height before width and both big-endian. Nothing else changes, so
            // the scan data still belongs to the original size.
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    // ADD_FAILURE records the failure but does not stop the test, so the caller still gets the
    // unchanged file back.
    ADD_FAILURE() << "no SOF marker";
    return jpeg;
}

// A pixel pattern that depends on position, so swapped rows, columns or channels show up. With
// alpha, pixel (1, 1) has alpha 47, red 53, green 69 and blue 17, that is 0x2F354511. Without
// alpha the top byte is 0xFF. Pixel (0, 0) with alpha is 0x00030900: fully transparent, yet with a
// colour that must survive decoding.
std::vector<uint32_t> Pattern(uint32_t w, uint32_t h, bool alpha) {
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t a = alpha ? (x * 40 + y * 7) & 0xFF : 0xFF;
            px.push_back((a << 24) | ((x * 50 + 3) & 0xFF) << 16 | ((y * 60 + 9) & 0xFF) << 8 | ((x * y * 17) & 0xFF));
        }
    return px;
}

// Palette indices 0..2 in runs and stretches without repeats.
std::vector<uint32_t> RunIndices(uint32_t w, uint32_t h) {
    std::vector<uint32_t> px;
    // Even rows change at each pixel (row 0 is 0 1 2 0 1 2 ...), odd rows hold each index for four
    // pixels (0 0 0 0 1 1 1 1 2 at width 9). A run-length encoder thus meets both literal
    // stretches and repeats.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) px.push_back(y % 2 ? (x / 4) % 3 : (x + y) % 3);
    return px;
}

}  // namespace

// ---- format detection and argument errors ------------------------------------

TEST(PictureDecode, NullOrEmptyInputIsAnInvalidCall) {
    // A valid picture, so that each call below has exactly one bad argument and the error can only
    // come from that one.
    const Bytes png = EncodePngArgb(2, 2, Pattern(2, 2, false), false);
    DecodedPicture picture;
    PictureInfo info;
    EXPECT_EQ(DecodePicture(nullptr, 10, &picture), D3DERR_INVALIDCALL);
    EXPECT_EQ(DecodePicture(png.data(), 0, &picture), D3DERR_INVALIDCALL);
    EXPECT_EQ(DecodePicture(png.data(), png.size(), nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(ReadPictureInfo(nullptr, 10, &info), D3DERR_INVALIDCALL);
    EXPECT_EQ(ReadPictureInfo(png.data(), 0, &info), D3DERR_INVALIDCALL);
    EXPECT_EQ(ReadPictureInfo(png.data(), png.size(), nullptr), D3DERR_INVALIDCALL);
    D3DXIMAGE_INFO d3dxInfo{};
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(nullptr, 10, &d3dxInfo), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png.data(), 0, &d3dxInfo), D3DERR_INVALIDCALL);
}

// Separates the two error codes: a usable pointer and length with unusable contents give
// D3DXERR_INVALIDDATA, not D3DERR_INVALIDCALL. Several cases are a signature cut short, such as a
// lone 'B' or seven of the eight PNG signature bytes, so format detection has to compare the
// length before it compares bytes.
TEST(PictureDecode, BytesThatAreNoPictureAreInvalidData) {
    const std::vector<Bytes> cases = {
        Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
        Bytes{'B'},
        Bytes{'B', 'M'},
        Bytes{0xFF, 0xD8},
        Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A},
        Bytes(100, 0),
        Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        DecodedPicture picture;
        PictureInfo info;
        D3DXIMAGE_INFO d3dxInfo{};
        EXPECT_EQ(DecodePrefix(cases[i], cases[i].size(), &picture), D3DXERR_INVALIDDATA);
        EXPECT_EQ(InfoPrefix(cases[i], cases[i].size(), &info), D3DXERR_INVALIDDATA);
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(cases[i].data(), static_cast<UINT>(cases[i].size()), &d3dxInfo),
                  D3DXERR_INVALIDDATA);
        // A refused decode leaves no pixels behind, so a caller cannot mistake a leftover buffer
        // for a picture.
        EXPECT_TRUE(picture.pixels.empty());
    }
}

// The reported format describes the file, not the decoded buffer. Transparency decides first: a
// grey PNG is L8, but the same PNG with a tRNS chunk becomes A8R8G8B8, because L8 has no place for
// alpha.
TEST(PictureDecode, ImageInfoDescribesTheFile) {
    uint32_t colours[4];
    const auto px = Quadrants(colours);
    struct Case {
        Bytes file;
        UINT width, height;
        D3DFORMAT format;
        D3DXIMAGE_FILEFORMAT kind;
    } cases[] = {
        {EncodeJpeg(16, 16, px, JpegKind::Baseline), 16, 16, D3DFMT_X8R8G8B8, D3DXIFF_JPG},
        {EncodeJpeg(16, 16, px, JpegKind::Grey), 16, 16, D3DFMT_L8, D3DXIFF_JPG},
        {EncodePngArgb(7, 3, Pattern(7, 3, true), true), 7, 3, D3DFMT_A8R8G8B8, D3DXIFF_PNG},
        {EncodePngArgb(7, 3, Pattern(7, 3, false), false), 7, 3, D3DFMT_X8R8G8B8, D3DXIFF_PNG},
        {EncodePng(PatternPng(5, 4, PNG_COLOR_TYPE_GRAY, 8, false, false)), 5, 4, D3DFMT_L8, D3DXIFF_PNG},
        {EncodePng(PatternPng(5, 4, PNG_COLOR_TYPE_GRAY, 8, true, false)), 5, 4, D3DFMT_A8R8G8B8, D3DXIFF_PNG},
        {EncodePng(PatternPng(5, 4, PNG_COLOR_TYPE_PALETTE, 4, true, false)), 5, 4, D3DFMT_A8R8G8B8, D3DXIFF_PNG},
        {EngineStyleBmp(5, 5, Pattern(5, 5, false)), 5, 5, D3DFMT_X8R8G8B8, D3DXIFF_BMP},
        {EncodeBmp(6, 2, Pattern(6, 2, false), {.bpp = 24}), 6, 2, D3DFMT_R8G8B8, D3DXIFF_BMP},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        D3DXIMAGE_INFO info{};
        // ASSERT ends the test here, since the fields of info mean nothing after a failed call.
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.file.data(), static_cast<UINT>(c.file.size()), &info), D3D_OK);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.Depth, 1u);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
        EXPECT_EQ(info.ImageFileFormat, c.kind);
        DecodedPicture picture;
        // The same file goes through the full decoder as well, so the two entry points cannot
        // drift apart on the format.
        ASSERT_EQ(DecodePicture(c.file.data(), c.file.size(), &picture), D3D_OK);
        EXPECT_EQ(picture.info.format, c.format);
        // Pixels are counted as 32-bit texels whatever the file format is: 7 x 3 gives 21 for a
        // PNG with or without alpha.
        EXPECT_EQ(picture.pixels.size(), size_t{c.width} * c.height);
    }
}

// ---- PNG ---------------------------------------------------------------------

TEST(PictureDecodePng, EveryColourTypeAndBitDepth) {
    // The table holds each pairing of colour type and depth that PNG permits, plus a choice of
    // transparent and interlaced variants. No row combines transparency with an alpha colour type,
    // because PNG forbids a tRNS chunk there.
    struct Case {
        int colourType, depth;
        bool transparency, interlaced;
    } cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, false, false},       {PNG_COLOR_TYPE_GRAY, 2, false, false},
        {PNG_COLOR_TYPE_GRAY, 4, false, false},       {PNG_COLOR_TYPE_GRAY, 8, false, false},
        {PNG_COLOR_TYPE_GRAY, 16, false, false},      {PNG_COLOR_TYPE_GRAY, 1, false, true},
        {PNG_COLOR_TYPE_GRAY, 16, false, true},       {PNG_COLOR_TYPE_GRAY, 2, true, false},
        {PNG_COLOR_TYPE_GRAY, 8, true, false},        {PNG_COLOR_TYPE_GRAY, 16, true, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true},  {PNG_COLOR_TYPE_RGB, 8, false, false},
        {PNG_COLOR_TYPE_RGB, 16, false, false},       {PNG_COLOR_TYPE_RGB, 8, true, false},
        {PNG_COLOR_TYPE_RGB, 16, true, false},        {PNG_COLOR_TYPE_RGB, 16, false, true},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},  {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},   {PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {PNG_COLOR_TYPE_PALETTE, 2, false, false},    {PNG_COLOR_TYPE_PALETTE, 4, false, false},
        {PNG_COLOR_TYPE_PALETTE, 8, false, false},    {PNG_COLOR_TYPE_PALETTE, 1, true, false},
        {PNG_COLOR_TYPE_PALETTE, 4, true, false},     {PNG_COLOR_TYPE_PALETTE, 8, true, false},
        {PNG_COLOR_TYPE_PALETTE, 4, false, true},     {PNG_COLOR_TYPE_PALETTE, 8, true, true},
    };
    for (const Case& c : cases) {
        const std::string name = "png-type" + std::to_string(c.colourType) + "-depth" + std::to_string(c.depth) +
                                 (c.transparency ? "-trns" : "") + (c.interlaced ? "-interlaced" : "");
        SCOPED_TRACE(name);
        // 13 x 7 leaves partly filled bytes at low depths: 13 one-bit pixels take two bytes with
        // three bits unused. Neither side is a multiple of 8, so the Adam7 passes of interlaced
        // files have uneven sizes too.
        const PngModel model = PatternPng(13, 7, c.colourType, c.depth, c.transparency, c.interlaced);
        const Bytes file = EncodePng(model);
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        ASSERT_EQ(picture.width(), 13u);
        ASSERT_EQ(picture.height(), 7u);
        // Alpha comes from the colour type or from a tRNS chunk. The palette type carries the
        // colour bit in its value, so a palette picture does not count as grey and is expected as
        // X8R8G8B8, or A8R8G8B8 with transparency.
        const bool alpha = (c.colourType & PNG_COLOR_MASK_ALPHA) || c.transparency;
        const bool grey = (c.colourType & PNG_COLOR_MASK_COLOR) == 0;
        EXPECT_EQ(picture.info.format, alpha ? D3DFMT_A8R8G8B8 : grey ? D3DFMT_L8 : D3DFMT_X8R8G8B8);
        EXPECT_EQ(picture.info.fileFormat, D3DXIFF_PNG);
        // 16-bit samples may round either way by one step.
        EXPECT_EQ(CountMismatches(picture.pixels, ExpectedTexels(model), 13, 7, c.depth == 16 ? 1 : 0, name), 0);
        // For grey and RGB files tRNS names a single transparent colour, which the pattern places
        // at (1, 0) and (0, 1). In a palette file tRNS lists an alpha per entry, so those two
        // positions are not checked there.
        if (c.transparency && c.colourType != PNG_COLOR_TYPE_PALETTE) {
            EXPECT_EQ(picture.at(1, 0) >> 24, 0u) << "the pixel of the tRNS colour is transparent";
            EXPECT_EQ(picture.at(0, 1) >> 24, 0u);
        }
    }
}

TEST(PictureDecodePng, LargestAllowedSideDecodes) {
    // The limit is inclusive: a side of 8192 decodes here, and 8193 is refused in the next test.
    // One row at one bit per pixel keeps the file at about a kilobyte of raw data.
    const PngModel model = PatternPng(8192, 1, PNG_COLOR_TYPE_GRAY, 1, false, false);
    DecodedPicture picture;
    const Bytes file = EncodePng(model);
    ASSERT_EQ(DecodePicture(file.data(), file.size(), &picture), D3D_OK);
    EXPECT_EQ(picture.width(), 8192u);
    EXPECT_EQ(CountMismatches(picture.pixels, ExpectedTexels(model), 8192, 1, 0, "png-8192"), 0);
}

TEST(PictureDecodePng, OversizedDeclarationsAreRefusedBeforeAllocating) {
    // 100000 x 100000 would be 40 GB of texels: the answer must be "invalid
    // data", not an allocation failure and not a long wait.
    struct Case {
        // Width and height are tried separately just past the limit, since a check of one side or
        // of the area alone would let 8193 x 1 or 1 x 8193 through. 1025 x 4 is within 8192 and
        // tests that a smaller maxSide from the caller is obeyed.
        uint32_t w, h, maxSide;
    } cases[] = {{100000, 100000, 8192}, {8193, 1, 8192}, {1, 8193, 8192}, {0x7FFFFFFF, 1, 8192},
                 {1025, 4, 1024},        {0, 5, 8192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bytes file = PngDeclaring(c.w, c.h);
        DecodedPicture picture;
        EXPECT_EQ(DecodePrefix(file, file.size(), &picture, c.maxSide), D3DXERR_INVALIDDATA);
        EXPECT_TRUE(picture.pixels.empty());
        // ReadPictureInfo has no maxSide, so only the cases that break the standard limit can be
        // expected to fail in it. 1025 x 4 is an ordinary size to it.
        if (c.maxSide == 8192) {
            PictureInfo info;
            EXPECT_EQ(InfoPrefix(file, file.size(), &info), D3DXERR_INVALIDDATA);
        }
    }
    // The same file shape within the limits is read (and then found short of data).
    PictureInfo info;
    const Bytes small = PngDeclaring(300, 200);
    EXPECT_EQ(InfoPrefix(small, small.size(), &info), D3D_OK);
    EXPECT_EQ(info.width, 300u);
    DecodedPicture picture;
    // 300 x 200 grey needs 200 rows of one filter byte and 300 samples, 60200 bytes, but the IDAT
    // inflates to 64. The decoder must refuse it and not return a picture with the rest left
    // blank.
    EXPECT_EQ(DecodePrefix(small, small.size(), &picture), D3DXERR_INVALIDDATA);
}

TEST(PictureDecodePng, CorruptChecksumOfTheHeaderIsRefused) {
    Bytes file = EncodePngArgb(4, 4, Pattern(4, 4, true), true);
    // The offset is 8 bytes of signature, 8 of chunk length and type and 13 of header data, so
    // byte 29. Changing the CRC and not the data keeps every header field valid, which leaves the
    // checksum as the only reason to refuse.
    file[8 + 8 + 13] ^= 0x01;  // first CRC byte of IHDR
    DecodedPicture picture;
    EXPECT_EQ(DecodePrefix(file, file.size(), &picture), D3DXERR_INVALIDDATA);
}

// ---- JPEG --------------------------------------------------------------------

TEST(PictureDecodeJpeg, KindsDecodeToTheirColours) {
    uint32_t colours[4];
    const auto px = Quadrants(colours);
    // The same four colours pass through each JPEG colour model, so grey, CMYK and YCCK files are
    // all judged by the colours they started from.
    struct Case {
        JpegKind kind;
        const char* name;
        bool grey;
    } cases[] = {
        {JpegKind::Baseline, "baseline", false}, {JpegKind::Progressive, "progressive", false},
        {JpegKind::Grey, "grey", true},          {JpegKind::AdobeCmyk, "cmyk", false},
        {JpegKind::AdobeYcck, "ycck", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeJpeg(16, 16, px, c.kind);
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        ASSERT_EQ(picture.width(), 16u);
        ASSERT_EQ(picture.height(), 16u);
        for (int q = 0; q < 4; ++q) {
            uint32_t expected = colours[q];
            if (c.grey) {
                // The expected grey is the plain mean of the channels, not a weighted luma. Green
                // (16, 192, 32) gives 240 / 3 = 80, where luma weights would give about 121, far
                // outside the tolerance of 12.
                const uint32_t g = (Channel(expected, 16) + Channel(expected, 8) + Channel(expected, 0)) / 3;
                expected = 0xFF000000u | g << 16 | g << 8 | g;
            }
            // Samples the middle of each quadrant: q = 1 reads (12, 4) and q = 2 reads (4, 12).
            // Near the borders JPEG may blend neighbouring colours, so pixels there would need a
            // wider tolerance.
            const uint32_t actual = picture.at((q % 2) * 8 + 4, (q / 2) * 8 + 4);
            // The tolerance of 12 absorbs compression loss only. A skipped or inverted colour
            // conversion misses by much more: a red of 0xE0 (224) would come out as 31 if
            // inverted.
            EXPECT_TRUE(Near(actual, expected, 12)) << "quadrant " << q << ": " << Hex(actual) << " vs "
                                                    << Hex(expected);
            EXPECT_EQ(actual >> 24, 0xFFu);
        }
        // JPEG has no alpha, so each pixel has to be opaque and not only the four sampled ones.
        // ASSERT stops at the first bad pixel instead of reporting up to 256 of them.
        for (uint32_t p : picture.pixels) ASSERT_EQ(p >> 24, 0xFFu);
    }
}

TEST(PictureDecodeJpeg, ArithmeticCodingAndScanFloodsAreRefused) {
    uint32_t colours[4];
    const auto px = Quadrants(colours);
    // The picture is the one that decodes in the other kinds, so the refusal can only come from
    // how it is coded.
    for (JpegKind kind : {JpegKind::Arithmetic, JpegKind::ManyScans}) {
        const Bytes file = EncodeJpeg(16, 16, px, kind);
        DecodedPicture picture;
        EXPECT_EQ(DecodePrefix(file, file.size(), &picture), D3DXERR_INVALIDDATA);
    }
}

TEST(PictureDecodeJpeg, MissingEndMarkerStillDecodesButMissingScanDataDoesNot) {
    uint32_t colours[4];
    const auto px = Quadrants(colours);
    for (JpegKind kind : {JpegKind::Baseline, JpegKind::Progressive}) {
        const Bytes file = EncodeJpeg(16, 16, px, kind);
        // Confirms that the file ends with the EOI marker FF D9, so that dropping two bytes below
        // removes the marker and no picture data.
        ASSERT_EQ(file[file.size() - 2], 0xFF);
        ASSERT_EQ(file[file.size() - 1], 0xD9);
        DecodedPicture whole, cut;
        ASSERT_EQ(DecodePrefix(file, file.size(), &whole), D3D_OK);
        ASSERT_EQ(DecodePrefix(file, file.size() - 2, &cut), D3D_OK);
        EXPECT_EQ(cut.pixels, whole.pixels);
        // Cut inside the last scan's entropy-coded data.
        DecodedPicture shortScan;
        // Six bytes are the two of EOI and the last four of the scan. Compared with the cut of two
        // bytes above, this shows that the decoder tells a missing marker from missing picture
        // data.
        EXPECT_EQ(DecodePrefix(file, file.size() - 6, &shortScan), D3DXERR_INVALIDDATA);
    }
}

TEST(PictureDecodeJpeg, OddSizesDecodeToTheirSize) {
    // JPEG codes whole blocks, so 13 x 7 is stored with padding up to at least 16 x 8. The decoder
    // must crop to the declared size and return 91 pixels.
    const Bytes file = EncodeJpeg(13, 7, Pattern(13, 7, false), JpegKind::Progressive);
    DecodedPicture picture;
    ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
    EXPECT_EQ(picture.width(), 13u);
    EXPECT_EQ(picture.height(), 7u);
    EXPECT_EQ(picture.pixels.size(), 13u * 7u);
}

TEST(PictureDecodeJpeg, OversizedDeclarationsAreRefused) {
    uint32_t colours[4];
    const Bytes file = EncodeJpeg(16, 16, Quadrants(colours), JpegKind::Baseline);
    // The size fields of a JPEG are 16 bits wide, so 65535 x 65535 is the largest claim possible.
    // Each side is also pushed over the limit alone, and a width of 0 has to be refused as well.
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{9000, 16}, {16, 8193}, {65535, 65535}, {0, 16}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Bytes big = JpegDeclaring(file, w, h);
        DecodedPicture picture;
        PictureInfo info;
        EXPECT_EQ(DecodePrefix(big, big.size(), &picture), D3DXERR_INVALIDDATA);
        EXPECT_EQ(InfoPrefix(big, big.size(), &info), D3DXERR_INVALIDDATA);
    }
    // 2000 x 16 is within the standard limit, so this refusal comes from the caller's maxSide of
    // 1024.
    const Bytes larger = JpegDeclaring(file, 2000, 16);
    DecodedPicture picture;
    EXPECT_EQ(DecodePrefix(larger, larger.size(), &picture, 1024), D3DXERR_INVALIDDATA);
}

TEST(PictureDecodeJpeg, DeclaringMoreThanTheDataHoldsIsRefused) {
    // A valid 16 x 16 file claiming 4000 x 4000: the scan data runs out.
    uint32_t colours[4];
    const Bytes file = JpegDeclaring(EncodeJpeg(16, 16, Quadrants(colours), JpegKind::Baseline), 4000, 4000);
    DecodedPicture picture;
    // 4000 x 4000 is under the side limit, so the size check lets it pass and the decoder itself
    // has to notice the shortage. One that filled the missing rows with a flat colour would report
    // success here.
    EXPECT_EQ(DecodePrefix(file, file.size(), &picture), D3DXERR_INVALIDDATA);
    PictureInfo info;
    EXPECT_EQ(InfoPrefix(file, file.size(), &info), D3D_OK);  // the header alone is fine
}

// ---- BMP ---------------------------------------------------------------------

TEST(PictureDecodeBmp, TrueColourLayouts) {
    // Five pixels at 24 bits take 15 bytes, which BMP rounds up to 16, so each row carries one
    // padding byte. A reader that ignored the padding would drift by a byte per row.
    const auto px = Pattern(5, 3, false);
    struct Case {
        const char* name;
        BmpOptions options;
        D3DFORMAT format;
    } cases[] = {
        {"32 bottom-up", {.bpp = 32}, D3DFMT_X8R8G8B8},
        {"32 top-down", {.bpp = 32, .topDown = true}, D3DFMT_X8R8G8B8},
        {"32 fourth byte set", {.bpp = 32, .fourthByte = 0x5A}, D3DFMT_X8R8G8B8},
        {"32 V4 header", {.bpp = 32, .headerSize = 108, .fourthByte = 0x11}, D3DFMT_X8R8G8B8},
        {"32 V5 header", {.bpp = 32, .headerSize = 124}, D3DFMT_X8R8G8B8},
        {"24 bottom-up (padded rows)", {.bpp = 24}, D3DFMT_R8G8B8},
        {"24 top-down", {.bpp = 24, .topDown = true}, D3DFMT_R8G8B8},
        {"24 without the last row's padding", {.bpp = 24, .dropLastRowPadding = true}, D3DFMT_R8G8B8},
        {"32 bitfields", {.bpp = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0}}, D3DFMT_X8R8G8B8},
    };
    // The pixels come back top row first for both row orders, so one expected array serves all
    // cases. The fourth byte of a plain 32-bit pixel is not alpha: values such as 0x5A have to be
    // ignored and the pixel returned opaque. A file that lacks only the padding of its last row is
    // still complete.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeBmp(5, 3, px, c.options);
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        EXPECT_EQ(picture.info.format, c.format);
        EXPECT_EQ(picture.info.fileFormat, D3DXIFF_BMP);
        EXPECT_EQ(CountMismatches(picture.pixels, px, 5, 3, 0, std::string("bmp-") + c.name), 0);
    }
}

TEST(PictureDecodeBmp, EngineBlockOfFiveByFiveGivesItsRowsTopFirst) {
    // The four-corner gradient of a 5 x 5 image (RGB per pixel, top row first).
    const uint8_t rgb[5][5][3] = {
        {{245, 176, 0}, {205, 147, 19}, {165, 118, 38}, {124, 89, 58}, {84, 60, 77}},
        {{201, 143, 15}, {172, 123, 31}, {143, 103, 47}, {114, 83, 62}, {84, 63, 78}},
        {{157, 110, 30}, {139, 99, 42}, {121, 88, 55}, {103, 77, 67}, {85, 65, 80}},
        {{113, 78, 44}, {106, 75, 54}, {99, 73, 63}, {92, 71, 72}, {85, 68, 81}},
        {{69, 45, 59}, {73, 51, 65}, {77, 58, 71}, {81, 64, 77}, {85, 71, 83}},
    };
    std::vector<uint32_t> px;
    for (auto& row : rgb)
        for (auto& p : row) px.push_back(0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    const Bytes file = EngineStyleBmp(5, 5, px);
    // 14 bytes of file header, 40 of info header and 5 * 5 * 4 = 100 of pixels. Both sizes fit in
    // a byte, so checking the lowest byte of each little-endian field is enough.
    ASSERT_EQ(file.size(), 154u);
    EXPECT_EQ(file[2], 154);  // file size
    EXPECT_EQ(file[34], 100);  // image size
    DecodedPicture picture;
    ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
    EXPECT_EQ(picture.info.format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(CountMismatches(picture.pixels, px, 5, 5, 0, "bmp-engine-5x5"), 0);
    // The first and last pixel are also checked against literals, independent of the helper: (245,
    // 176, 0) is F5 B0 00 and (85, 71, 83) is 55 47 53. Flipped rows or swapped red and blue would
    // fail here.
    EXPECT_EQ(picture.at(0, 0), 0xFFF5B000u);
    EXPECT_EQ(picture.at(4, 4), 0xFF554753u);
}

TEST(PictureDecodeBmp, PalettisedAndSixteenBitLayouts) {
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080,
                                           0xFFFFFF, 0x123456, 0xABCDEF, 0x0F0F0F, 0x777777};
    // The rule for palette pixels: entries hold no alpha and come back opaque, and an index beyond
    // the palette gives opaque black, not an error.
    const auto argbOf = [&](uint32_t index) {
        return index < palette.size() ? 0xFF000000u | palette[index] : 0xFF000000u;
    };
    struct Case {
        const char* name;
        int bpp;
        uint32_t indexRange;
    } paletteCases[] = {{"1 bit", 1, 2}, {"4 bits", 4, 10}, {"8 bits", 8, 10}};
    for (const Case& c : paletteCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> indices, expected;
        // Nine pixels per row do not fill whole bytes at low depths: 9 bits use two bytes and 36
        // bits use five, and rows are then padded to a multiple of four. Stepping by 7 modulo the
        // range visits each index: 0, 7, 4, 1, 8 and so on for a range of 10.
        for (uint32_t i = 0; i < 9 * 4; ++i) {
            indices.push_back((i * 7) % c.indexRange);
            expected.push_back(argbOf(indices.back()));
        }
        BmpOptions o{.bpp = c.bpp};
        // A palette holds no more than 2^bpp entries, so the 1-bit case takes two of the ten
        // colours. The 4-bit and 8-bit cases take all ten and so have shorter palettes than their
        // depth allows.
        o.palette.assign(palette.begin(), palette.begin() + std::min<size_t>(palette.size(), 1u << c.bpp));
        const Bytes file = EncodeBmp(9, 4, indices, o);
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        // All three depths are reported as P8, since the D3D format list has no smaller palette
        // format.
        EXPECT_EQ(picture.info.format, D3DFMT_P8);
        EXPECT_EQ(CountMismatches(picture.pixels, expected, 9, 4, 0, std::string("bmp-") + c.name), 0);
    }
    {
        SCOPED_TRACE("8 bits, index past the palette");
        BmpOptions o{.bpp = 8};
        o.palette = {0x112233, 0x445566};
        // Index 200 is stored in the file although the palette has two entries, so the decoder
        // must check the index on lookup and not read past the table.
        const Bytes file = EncodeBmp(3, 1, {0, 1, 200}, o);
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        EXPECT_EQ(picture.at(0, 0), 0xFF112233u);
        EXPECT_EQ(picture.at(1, 0), 0xFF445566u);
        EXPECT_EQ(picture.at(2, 0), 0xFF000000u);
    }
    // 16 bits: values that survive 5 / 6 bits exactly.
    const std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF8C4221};
    struct SixteenCase {
        const char* name;
        BmpOptions options;
        D3DFORMAT format;
        // The tolerance follows the precision lost. Four-bit levels lie 17 apart, so 0x8C (140)
        // can at best become 0x88 (136), and a value can be up to 8 away from its nearest level.
        int tolerance;
    } sixteen[] = {
        {"555", {.bpp = 16}, D3DFMT_X1R5G5B5, 4},
        {"565 bitfields", {.bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F, 0}}, D3DFMT_R5G6B5, 4},
        {"4444 bitfields V5", {.bpp = 16, .headerSize = 124, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}},
         D3DFMT_A4R4G4B4, 8},
    };
    for (const SixteenCase& c : sixteen) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeBmp(3, 2, px, c.options);
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        EXPECT_EQ(picture.info.format, c.format);
        EXPECT_EQ(CountMismatches(picture.pixels, px, 3, 2, c.tolerance, std::string("bmp-") + c.name), 0);
        // Full and zero channels have to be exact even where other values may be off. A five-bit
        // 31 must widen to 255; a plain shift left by three would give 248 and make white look
        // grey.
        EXPECT_EQ(picture.at(0, 0), 0xFFFF0000u);
        EXPECT_EQ(picture.at(1, 1), 0xFF000000u);
    }
}

TEST(PictureDecodeBmp, AlphaMaskOfAV5HeaderIsHonoured) {
    // The pattern varies alpha from pixel to pixel. A decoder that treated the fourth byte as
    // unused, as it must for a plain 32-bit file, would return 0xFF throughout and fail.
    const auto px = Pattern(4, 4, true);
    const Bytes file =
        EncodeBmp(4, 4, px, {.bpp = 32, .headerSize = 124, .compression = 3,
                             .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}});
    DecodedPicture picture;
    ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
    EXPECT_EQ(picture.info.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(CountMismatches(picture.pixels, px, 4, 4, 0, "bmp-v5-alpha"), 0);
}

// The masks a header has no room for follow it: each layout of header size
// and mask count decodes, and none is read from past the header or the data.
TEST(PictureDecodeBmp, BitfieldMasksAreReadWhereTheHeaderPutsThem) {
    const auto px = Pattern(3, 2, true);
    const std::array<uint32_t, 4> argb = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // A 40-byte header holds no masks, so three follow it for compression 3 and four for
    // compression 6. A 52-byte header holds three, so compression 6 needs one more after it.
    // Headers of 56 bytes and up hold all four, which is why 56 with compression 3 already has
    // alpha.
    struct Case {
        uint32_t headerSize;
        uint32_t compression;
        D3DFORMAT format;
    } cases[] = {
        {40, 3, D3DFMT_X8R8G8B8}, {40, 6, D3DFMT_A8R8G8B8}, {52, 3, D3DFMT_X8R8G8B8}, {52, 6, D3DFMT_A8R8G8B8},
        {56, 3, D3DFMT_A8R8G8B8}, {56, 6, D3DFMT_A8R8G8B8}, {108, 6, D3DFMT_A8R8G8B8},
    };
    for (const Case& c : cases) {
        // The cuts start at 14 + headerSize, the first byte after both headers, and step by four
        // because masks and pixels are 4-byte units. With a 40-byte header and three masks, the
        // cuts at 54 to 62 fall in the masks and those from 66 on in the pixels.
        SCOPED_TRACE("header " + std::to_string(c.headerSize) + ", compression " + std::to_string(c.compression));
        const Bytes file =
            EncodeBmp(3, 2, px, {.bpp = 32, .headerSize = c.headerSize, .compression = c.compression, .masks = argb});
        DecodedPicture picture;
        ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
        EXPECT_EQ(picture.info.format, c.format);
        // The source pixels have varying alpha, while an X8R8G8B8 picture has none to return, so
        // comparing all channels only makes sense for the alpha format.
        if (c.format == D3DFMT_A8R8G8B8) {
            EXPECT_EQ(CountMismatches(picture.pixels, px, 3, 2, 0, "bmp-masks"), 0);
        }
        // Cut inside the masks that follow the header, or inside the pixels.
        for (size_t cut = 14 + c.headerSize; cut < file.size(); cut += 4)
            EXPECT_EQ(DecodePrefix(file, cut, &picture), D3DXERR_INVALIDDATA) << "cut at " << cut;
    }
    // Found by fuzzing: a 52-byte header asking for four masks in a block that
    // ends right after the header's three.
    const Bytes found = FromBase64(
        "Qk1GAAAAAAAAADYAAAE0AAAAAgAAAAIAAAABACAABgAAABAAAAAAAAAAAAAAZgAAAAAAAAAAAAD/AAAAAAAAACAAAA==");
    DecodedPicture picture;
    EXPECT_EQ(DecodePrefix(found, found.size(), &picture), D3DXERR_INVALIDDATA);
    PictureInfo info;
    EXPECT_EQ(InfoPrefix(found, found.size(), &info), D3DXERR_INVALIDDATA);
}

TEST(PictureDecodeBmp, MalformedHeadersAreRefused) {
    // The unmodified file has to decode first, so that each refusal below is caused by the one
    // patched field. Four pixels at 24 bits fill 12 bytes with no padding, so the file one byte
    // short has lost part of a real pixel.
    const Bytes good = EncodeBmp(4, 2, Pattern(4, 2, false), {.bpp = 24});
    DecodedPicture picture;
    ASSERT_EQ(DecodePrefix(good, good.size(), &picture), D3D_OK);
    // Both helpers take the file by value and return a patched copy, so good stays intact between
    // cases. BMP fields are little-endian, hence the lowest byte first.
    const auto put32 = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    const auto put16 = [](Bytes b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        return b;
    };
    // The offsets are those of the BMP headers: 10 pixel start, 14 header size, 18 width, 22
    // height, 26 planes, 28 bits per pixel, 30 compression. Two values aim at integer overflow:
    // 0x80000000 has no positive 32-bit counterpart, and 0xFFFFFFF0 plus the 24 bytes of pixels
    // wraps to 8 in 32 bits, which would look like a valid end.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"unknown header size 20", put32(good, 14, 20)},
        {"header size past the block", put32(good, 14, 124)},
        {"width 0", put32(good, 18, 0)},
        {"negative width", put32(good, 18, 0xFFFFFFFC)},
        {"height 0", put32(good, 22, 0)},
        {"most negative height", put32(good, 22, 0x80000000)},
        {"width 100000", put32(good, 18, 100000)},
        {"height -100000", put32(good, 22, static_cast<uint32_t>(-100000))},
        {"planes 2", put16(good, 26, 2)},
        {"7 bits per pixel", put16(good, 28, 7)},
        {"run-length compression at 24 bits", put32(good, 30, 1)},
        {"bitfields at 24 bits", put32(good, 30, 3)},
        {"pixels past the end", put32(good, 10, static_cast<uint32_t>(good.size()))},
        {"pixel offset near 4 GiB", put32(good, 10, 0xFFFFFFF0)},
        {"pixels inside the header", put32(good, 10, 20)},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodePrefix(c.file, c.file.size(), &picture), D3DXERR_INVALIDDATA);
    }
    {
        SCOPED_TRACE("palette past the block");
        BmpOptions o{.bpp = 8};
        o.palette = {1, 2, 3};
        // Offset 46 is the number of palette entries used. 256 entries of four bytes are 1024
        // bytes, far more than this 2 x 2 file holds.
        Bytes file = put32(EncodeBmp(2, 2, {0, 1, 2, 0}, o), 46, 256);
        EXPECT_EQ(DecodePrefix(file, file.size(), &picture), D3DXERR_INVALIDDATA);
    }
    {
        SCOPED_TRACE("scattered bitfield mask");
        // The bits of 0x00F0F000 are 12 to 15 and 20 to 23, with a gap between them. A channel has
        // to be one unbroken run of bits, or a single shift and scale cannot extract it.
        const Bytes file = EncodeBmp(2, 2, Pattern(2, 2, false),
                                     {.bpp = 32, .compression = 3, .masks = {0x00F0F000, 0x0000FF00, 0xFF, 0}});
        EXPECT_EQ(DecodePrefix(file, file.size(), &picture), D3DXERR_INVALIDDATA);
    }
}

// ---- hostile input -----------------------------------------------------------

namespace {

struct SampleFile {
    const char* name;
    Bytes bytes;
};

// One small file for each decoding path, including run-length BMPs and the 12-byte OS/2 header.
// They have to stay small, because the truncation test decodes each one once per byte of its
// length, and each must decode whole, because both tests below check that first.
std::vector<SampleFile> SmallFiles() {
    uint32_t colours[4];
    const auto quad = Quadrants(colours);
    return {
        {"png rgba", EncodePngArgb(9, 6, Pattern(9, 6, true), true)},
        {"png interlaced palette", EncodePng(PatternPng(9, 6, PNG_COLOR_TYPE_PALETTE, 4, true, true))},
        {"png grey 16", EncodePng(PatternPng(9, 6, PNG_COLOR_TYPE_GRAY, 16, true, false))},
        {"jpeg baseline", EncodeJpeg(16, 16, quad, JpegKind::Baseline)},
        {"jpeg progressive", EncodeJpeg(16, 16, quad, JpegKind::Progressive)},
        {"jpeg cmyk", EncodeJpeg(16, 16, quad, JpegKind::AdobeCmyk)},
        {"bmp 24", EncodeBmp(9, 6, Pattern(9, 6, false), {.bpp = 24})},
        {"bmp 8", EncodeBmp(9, 6, std::vector<uint32_t>(54, 1), {.bpp = 8, .palette = {1, 2, 3}})},
        {"bmp engine", EngineStyleBmp(5, 5, Pattern(5, 5, false))},
        {"bmp rle8", EncodeBmp(9, 6, RunIndices(9, 6), {.bpp = 8, .compression = 1, .palette = {1, 2, 3}})},
        {"bmp rle4", EncodeBmp(9, 6, RunIndices(9, 6), {.bpp = 4, .compression = 2, .palette = {1, 2, 3}})},
        {"bmp os2", EncodeBmp(9, 6, Pattern(9, 6, false), {.bpp = 24, .headerSize = 12})},
    };
}

// A result is acceptable when it is a refusal, or a whole picture of the size
// the file declares.
void ExpectRefusedOrWhole(HRESULT hr, const DecodedPicture& picture, uint32_t w, uint32_t h) {
    // Success must be exactly D3D_OK and not another success code. Refusal may also be
    // D3DERR_INVALIDCALL, because the truncation loop starts at length 0, which counts as a bad
    // argument and not as bad data.
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(hr, D3D_OK);
        EXPECT_EQ(picture.width(), w);
        EXPECT_EQ(picture.height(), h);
        EXPECT_EQ(picture.pixels.size(), size_t{w} * h);
    } else {
        EXPECT_TRUE(hr == D3DXERR_INVALIDDATA || hr == D3DERR_INVALIDCALL) << std::hex << hr;
        EXPECT_TRUE(picture.pixels.empty());
    }
}

}  // namespace

TEST(PictureDecodeHostile, EveryTruncationIsRefusedOrWhole) {
    for (const SampleFile& f : SmallFiles()) {
        SCOPED_TRACE(f.name);
        DecodedPicture whole;
        // The complete file supplies the reference size that the truncated decodes and header
        // reads are compared with.
        ASSERT_EQ(DecodePrefix(f.bytes, f.bytes.size(), &whole), D3D_OK);
        for (size_t length = 0; length < f.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            DecodedPicture picture;
            const HRESULT hr = DecodePrefix(f.bytes, length, &picture);
            ExpectRefusedOrWhole(hr, picture, whole.width(), whole.height());
            // No picture can be complete in less than half of its file
            // (a progressive JPEG cut between scans is a file of fewer scans).
            if (length < f.bytes.size() / 2 && std::string(f.name) != "jpeg progressive") {
                // Without this check, a decoder that reported success for nearly empty files would
                // pass, as long as the returned size was right.
                EXPECT_TRUE(FAILED(hr));
            }
            PictureInfo info;
            const HRESULT infoHr = InfoPrefix(f.bytes, length, &info);
            // The header can be readable long before the pixels are complete, so success is
            // allowed here even when the decode failed. The size it reports must then already be
            // the right one.
            if (SUCCEEDED(infoHr)) {
                EXPECT_EQ(info.width, whole.width());
                EXPECT_EQ(info.height, whole.height());
            }
        }
    }
}

TEST(PictureDecodeHostile, CorruptedBytesNeverCrash) {
    // A fixed seed gives the same damage on each run, so a failure can be reproduced from the file
    // name and the order of the rounds. Adding a file or another call to random() shifts the
    // sequence for what comes after it.
    std::mt19937 random(12345);
    for (const SampleFile& f : SmallFiles()) {
        SCOPED_TRACE(f.name);
        DecodedPicture whole;
        ASSERT_EQ(DecodePrefix(f.bytes, f.bytes.size(), &whole), D3D_OK);
        for (int round = 0; round < 300; ++round) {
            Bytes b = f.bytes;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) {
                const size_t at = random() % b.size();
                // Three kinds of damage: one flipped bit, which makes near-valid values; a random
                // byte; and 0x00 or 0xFF, which push sizes and counts to their extremes.
                switch (random() % 3) {
                case 0: b[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
                case 1: b[at] = static_cast<uint8_t>(random()); break;
                default: b[at] = (random() % 2) ? 0xFF : 0x00; break;
                }
            }
            DecodedPicture picture;
            // The limit of 1024 keeps the 3600 rounds cheap. A damaged size field could otherwise
            // ask for up to 8192 x 8192 texels, 256 MB, where 1024 x 1024 needs 4 MB.
            const HRESULT hr = DecodePrefix(b, b.size(), &picture, 1024);
            // Damage may leave a legal file, so success is fine and the colours are not checked.
            // What must hold is that the buffer matches the reported size, since callers index by
            // it.
            if (SUCCEEDED(hr)) {
                ASSERT_GE(picture.width(), 1u);
                ASSERT_LE(picture.width(), 1024u);
                ASSERT_EQ(picture.pixels.size(), size_t{picture.width()} * picture.height());
            }
        }
    }
}

// ---- colour key and resampling ---------------------------------------------

TEST(PictureProcessing, ColourKeyReplacesExactMatchesOnly) {
    // The key is compared with all 32 bits, alpha included, so black with alpha 0xFE or 0x48
    // stays. A match becomes 0, transparent black. The last entry stays white until it is the key
    // itself.
    std::vector<uint32_t> px = {0xFF000000, 0x48000000, 0xFF000001, 0xFE000000, 0x00000000, 0xFFFFFFFF};
    platform::ApplyColorKey(px.data(), px.size(), 0xFF000000);
    EXPECT_EQ(px, (std::vector<uint32_t>{0, 0x48000000, 0xFF000001, 0xFE000000, 0, 0xFFFFFFFF}));
    platform::ApplyColorKey(px.data(), px.size(), 0);  // no key: nothing changes
    EXPECT_EQ(px[1], 0x48000000u);
    platform::ApplyColorKey(px.data(), px.size(), 0xFFFFFFFF);
    EXPECT_EQ(px[5], 0u);
}

TEST(PictureProcessing, ResampleFilters) {
    const uint32_t a = 0xFF000000, b = 0x80FF4020, c = 0x40204060, d = 0x00FFFFFF;
    // The reference result: each channel, alpha included, is averaged on its own and rounded to
    // the nearest value. Colours are not weighted by alpha, so the fully transparent d still adds
    // its white. The mean of a, b, c and d has red (0 + 255 + 32 + 255) / 4 = 135.5, giving 136.
    const auto avg = [](std::initializer_list<std::pair<uint32_t, double>> parts) {
        uint32_t out = 0;
        for (int s = 0; s < 32; s += 8) {
            double v = 0;
            for (auto [p, w] : parts) v += w * ((p >> s) & 0xFF);
            out |= static_cast<uint32_t>(std::floor(v + 0.5)) << s;
        }
        return out;
    };
    // The expected values follow from pixel centres and coverage. Point from 4 to 2 looks at 0.5 *
    // 2 = 1 and 1.5 * 2 = 3, hence b and d. Triangle from 5 to 2 covers 2.5 source pixels per
    // target, hence weights .4, .4 and .2. Linear from 2 to 4 puts target 1 at 1.5 * 0.5 - 0.5 =
    // 0.25, so three quarters a and one quarter b.
    struct Case {
        const char* name;
        std::vector<uint32_t> src;
        uint32_t sw, sh, dw, dh;
        DWORD filter;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"same size copies", {a, b, c, d}, 2, 2, 2, 2, D3DX_FILTER_LINEAR, {a, b, c, d}},
        {"none pads with transparent black", {a, b, c, d}, 2, 2, 3, 3, D3DX_FILTER_NONE, {a, b, 0, c, d, 0, 0, 0, 0}},
        {"none crops", {a, b, c, d}, 2, 2, 1, 1, D3DX_FILTER_NONE, {a}},
        {"point picks nearest", {a, b, c, d}, 4, 1, 2, 1, D3DX_FILTER_POINT, {b, d}},
        {"point enlarges", {a, b}, 2, 1, 4, 1, D3DX_FILTER_POINT, {a, a, b, b}},
        {"box halves with 2x2 averages", {a, b, c, d}, 2, 2, 1, 1, D3DX_FILTER_BOX,
         {avg({{a, .25}, {b, .25}, {c, .25}, {d, .25}})}},
        {"triangle averages three", {a, b, c}, 3, 1, 1, 1, D3DX_FILTER_TRIANGLE,
         {avg({{a, 1 / 3.0}, {b, 1 / 3.0}, {c, 1 / 3.0}})}},
        {"triangle weighs partial coverage", {a, b, c, d, a}, 5, 1, 2, 1, D3DX_FILTER_TRIANGLE,
         {avg({{a, .4}, {b, .4}, {c, .2}}), avg({{c, .2}, {d, .4}, {a, .4}})}},
        {"linear enlarges between centres", {a, b}, 2, 1, 4, 1, D3DX_FILTER_LINEAR,
         {a, avg({{a, .75}, {b, .25}}), avg({{a, .25}, {b, .75}}), b}},
        {"triangle enlarges like linear", {a, b}, 2, 1, 4, 1, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER,
         {a, avg({{a, .75}, {b, .25}}), avg({{a, .25}, {b, .75}}), b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The output starts with a marker value, so a pixel that is never written fails the
        // comparison. This matters for the padded case, where the area outside the source must be
        // written as 0 and not left alone.
        std::vector<uint32_t> out(k.dw * k.dh, 0x12345678);
        ASSERT_EQ(platform::ResamplePixels(k.src.data(), k.sw, k.sh, out.data(), k.dw, k.dh, k.filter), D3D_OK);
        EXPECT_EQ(CountMismatches(out, k.expected, k.dw, k.dh, 0, std::string("resample-") + k.name), 0);
    }
    uint32_t one = a, out = 0;
    // Filter values run from D3DX_FILTER_NONE (1) to D3DX_FILTER_BOX (5), so 0 and 6 lie just
    // outside. The last two calls use a valid filter, which leaves the zero side as the reason for
    // the refusal.
    EXPECT_EQ(platform::ResamplePixels(&one, 1, 1, &out, 1, 1, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(platform::ResamplePixels(&one, 1, 1, &out, 1, 1, 6), D3DERR_INVALIDCALL);
    EXPECT_EQ(platform::ResamplePixels(&one, 0, 1, &out, 1, 1, D3DX_FILTER_BOX), D3DERR_INVALIDCALL);
    EXPECT_EQ(platform::ResamplePixels(&one, 1, 1, &out, 1, 0, D3DX_FILTER_BOX), D3DERR_INVALIDCALL);
}

// ---- PNG of stored deflate blocks ----------------------------------------------

namespace {

struct PngWriteSink {
    Bytes bytes;
};

// libpng calls this many times with small pieces of the file, so it has to append. The sink
// reaches it through the io pointer set with png_set_write_fn.
void PngWriteBytes(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<PngWriteSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}
// An empty function and not a null pointer, because libpng would otherwise use its default flush,
// which treats the io pointer as a FILE*.
void PngFlushNothing(png_structp) {}

// An 8-bit RGB(A) PNG written by libpng with zlib level 0 (stored blocks,
// libpng's IDAT chunks of 8 KiB) and the given row filter.
Bytes StoredPng(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb, bool alpha, int filter) {
    PngWriteSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. The
    // empty result signals the failure, and the test checks for it before decoding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &sink, PngWriteBytes, PngFlushNothing);
    png_set_compression_level(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("an ancillary chunk before the image data");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    // Four bytes per pixel is enough for both kinds; an RGB row uses only the first 3 * w of them.
    // The bytes go in as R, G, B and then A, the order PNG expects, not in the memory order of the
    // ARGB word.
    std::vector<uint8_t> row(size_t{w} * 4);
    for (uint32_t y = 0; y < h; ++y) {
        size_t at = 0;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = argb[size_t{y} * w + x];
            row[at++] = static_cast<uint8_t>(p >> 16);
            row[at++] = static_cast<uint8_t>(p >> 8);
            row[at++] = static_cast<uint8_t>(p);
            if (alpha) row[at++] = static_cast<uint8_t>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return sink.bytes;
}

}  // namespace

// Stored-block files are copied out of their blocks (across IDAT chunk and
// block ends); with row filters, or with a checksum that does not match,
// libpng has the last word.
TEST(PictureDecodePng, StoredBlockFilesOfEveryKindDecode) {
    for (bool alpha : {true, false}) {
        for (int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH}) {
            SCOPED_TRACE(std::string(alpha ? "rgba" : "rgb") + ", filter " + std::to_string(filter));
            // The size is chosen to cross boundaries. An RGBA row is 1 + 203 * 4 = 813 bytes, so
            // 170 rows are 138210 bytes. A stored block holds at most 65535, so at least three are
            // needed, spread over some 17 chunks of 8 KiB. RGB has 103700 bytes and needs at least
            // two blocks.
            std::vector<uint32_t> px = Pattern(203, 170, alpha);
            const Bytes file = StoredPng(203, 170, px, alpha, filter);
            ASSERT_FALSE(file.empty());
            DecodedPicture picture;
            ASSERT_EQ(DecodePrefix(file, file.size(), &picture), D3D_OK);
            if (!alpha)
                for (auto& p : px) p |= 0xFF000000u;
            EXPECT_EQ(CountMismatches(picture.pixels, px, 203, 170, 0, "png-stored"), 0);
        }
    }
    const Bytes file = StoredPng(64, 64, Pattern(64, 64, true), true, PNG_FILTER_NONE);
    // The Adler-32 check made wrong: libpng decides (and refuses it).
    Bytes badAdler = file;
    // Counted from the end: 12 bytes of IEND, 4 of the last IDAT's CRC, then the final byte of the
    // Adler-32 that closes the zlib stream. The pixel bytes themselves are untouched.
    badAdler[badAdler.size() - 12 - 4 - 1] ^= 0x01;
    DecodedPicture picture;
    EXPECT_EQ(DecodePrefix(badAdler, badAdler.size(), &picture), D3DXERR_INVALIDDATA);
    // Every cut: refused, or the whole picture.
    DecodedPicture whole;
    ASSERT_EQ(DecodePrefix(file, file.size(), &whole), D3D_OK);
    // The cuts start at 1, since length 0 would give D3DERR_INVALIDCALL and not the
    // D3DXERR_INVALIDDATA expected below. A step of 7 keeps the number of decodes down while still
    // landing at varied offsets within pixels, block headers and chunk headers.
    for (size_t cut = 1; cut < file.size(); cut += 7) {
        const HRESULT hr = DecodePrefix(file, cut, &picture);
        if (SUCCEEDED(hr)) {
            // Success is possible when the cut only loses bytes after the image data. The pixels
            // are then compared in full, so a picture with missing rows cannot pass.
            EXPECT_EQ(picture.pixels, whole.pixels) << "cut at " << cut;
        } else {
            EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << "cut at " << cut;
        }
    }
}

}  // namespace ondavi::test
