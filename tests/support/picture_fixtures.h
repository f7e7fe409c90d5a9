// Picture files made by the picture tests themselves: PNG through libpng's
// writer (every colour type and bit depth), JPEG through libjpeg's
// compressor, BMP written byte by byte. Each encoder works from a model of
// the picture, and the model also says which A8R8G8B8 texels a decoder must
// produce.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondavi::test {

using Bytes = std::vector<uint8_t>;

// ---- PNG -------------------------------------------------------------------
struct PngModel {
    uint32_t width = 0;
    uint32_t height = 0;
    int colourType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    // width x height x channels raw samples (palette: indices), row-major.
    std::vector<uint16_t> samples;
    std::vector<std::array<uint8_t, 3>> palette;  // PLTE (palette pictures)
    std::vector<uint8_t> paletteAlpha;            // tRNS of palette pictures
    bool hasTransparentColour = false;            // tRNS of grey / RGB pictures
    std::array<uint16_t, 3> transparentColour{};  // grey in [0]; or R, G, B
};

int PngChannels(int colourType);
// A picture of the given kind whose samples run through many values; with
// `transparency` it carries a tRNS chunk that some of its pixels match.
PngModel PatternPng(uint32_t width, uint32_t height, int colourType, int bitDepth, bool transparency,
                    bool interlaced);
Bytes EncodePng(const PngModel& model);
// The texels a decoder must produce (16-bit samples rounded to nearest).
std::vector<uint32_t> ExpectedTexels(const PngModel& model);
// An 8-bit RGBA (alpha) or RGB picture of A8R8G8B8 texels, top row first.
Bytes EncodePngArgb(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb, bool alpha,
                    bool interlaced = false);

// ---- JPEG ------------------------------------------------------------------
enum class JpegKind {
    Baseline,     // YCbCr, sequential
    Progressive,  // YCbCr, progressive scans
    Grey,         // one grey component
    AdobeCmyk,    // CMYK stored inverted, with an Adobe marker
    AdobeYcck,    // YCCK from inverted CMYK, with an Adobe marker
    Arithmetic,   // YCbCr, sequential, arithmetic coding
    ManyScans,    // YCbCr, progressive in 380 scans (one per band and bit)
};
// Encodes A8R8G8B8 texels (alpha ignored); Grey stores (r + g + b) / 3.
Bytes EncodeJpeg(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb, JpegKind kind,
                 int quality = 95);

// Standard base64 (with '=' padding) to bytes; other characters are skipped.
Bytes FromBase64(std::string_view text);

// ---- BMP -------------------------------------------------------------------
struct BmpOptions {
    int bpp = 32;
    bool topDown = false;
    // 12 (OS/2 1.x: 16-bit sides, 3-byte palette entries), 16 or 64 (OS/2
    // 2.x), 40, 52 (V2), 56 (V3), 108 (V4) or 124 (V5). Headers shorter than
    // 40 bytes hold no compression and no colour count: the palette then
    // needs all 2^bpp entries.
    uint32_t headerSize = 40;
    // 0 BI_RGB, 1 BI_RLE8, 2 BI_RLE4, 3 BI_BITFIELDS, 6 BI_ALPHABITFIELDS
    uint32_t compression = 0;
    // Channel masks R, G, B, A used with BI_BITFIELDS (and for packing 16-bit
    // BI_RGB pixels as 555).
    std::array<uint32_t, 4> masks{};
    std::vector<uint32_t> palette;  // 0x00RRGGBB entries for 1/4/8 bits
    uint8_t fourthByte = 0;         // stored in 32-bit BI_RGB pixels
    bool dropLastRowPadding = false;
    // Run-length pixel data as given; when empty, the indices are encoded
    // by EncodeRle.
    Bytes rleStream;
};
// `values` are A8R8G8B8 texels, or palette indices at 1/4/8 bits; top row first.
Bytes EncodeBmp(uint32_t width, uint32_t height, const std::vector<uint32_t>& values, const BmpOptions& options);
// Palette indices (top row first) as a BI_RLE8 (bits 8) or BI_RLE4 (bits
// 4) stream, bottom row first, as common encoders write it: repeats as
// encoded runs (RLE4: of one index), other stretches of three or more as
// absolute runs, an end-of-line after each row but the last and an
// end-of-bitmap at the end. Runs are at most 255 pixels.
Bytes EncodeRle(uint32_t width, uint32_t height, const std::vector<uint32_t>& indices, int bits);
// The block the engine builds from a toolkit image: a 54-byte header and
// 32-bit BI_RGB rows, bottom row first; the fourth byte of each pixel is 0.
Bytes EngineStyleBmp(uint32_t width, uint32_t height, const std::vector<uint32_t>& argbTopFirst);

// ---- files that declare more than they hold -------------------------------
struct NamedFile {
    std::string name;
    Bytes bytes;
};
// Small files that declare 8192 x 8192 and then stop: a PNG (RGBA, image
// data for its first row), a baseline and a progressive JPEG (the scans of
// a 16 x 16 picture), a 32-bit BMP (one row of pixels) and a BI_RLE8 BMP (a
// few runs, no end).
std::vector<NamedFile> FilesDeclaringMoreThanTheyHold();

// ---- checks ----------------------------------------------------------------
// Pixels that differ from `expected` by more than `tolerance` in some
// channel; on any, writes actual and expected pictures as PNG files into
// the test output folder under `name`.
int CountMismatches(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& expected, uint32_t width,
                    uint32_t height, int tolerance, const std::string& name);
std::string Hex(uint32_t v);

}  // namespace ondavi::test
