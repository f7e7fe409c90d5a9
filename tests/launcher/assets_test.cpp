// The built-in pictures and the scroll text: the properties the title scene
// and the scroller rely on, read straight from the embedded bytes with
// libjpeg and libpng (independent of the engine's own decoder).
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "assets/assets.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {

namespace {

using ondavi::assets::Blob;

// Decodes the embedded pictures into plain pixel arrays and measures them against the layout the
// title scene and the scroller expect. The JPEG is read twice, by a small marker walk that takes
// the header fields from the raw bytes and by libjpeg for the pixels; the PNGs go through libpng
// with their rows left as stored. Library errors come back as a result whose ok is false, so tests
// assert ok before they touch pixels. Several picture checks write the pixels out on failure, to
// be looked at. The last tests tie the scroll text to the font's cells.
constexpr int kWidth = 1000;
constexpr int kHeight = 504;
constexpr int kFontWidth = 320;
constexpr int kFontHeight = 48;
constexpr int kCell = 16;
// Must stay equal to kFontWidth / kCell, 320 / 16 = 20. With 48 / 16 = 3 rows that makes 60 cells,
// enough for codes 32 to 91.
constexpr int kCellsPerRow = 20;

// ---- JPEG -----------------------------------------------------------------------

struct JpegFrame {
    int frameMarkers = 0;   // SOF0..SOF15 segments seen before the first scan
    int frameMarker = -1;   // the last of them (0xC0 = baseline)
    int precision = 0;
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<int> componentIds;
    bool adobeRgb = false;  // an Adobe APP14 segment saying "no colour transform"
    // The only sign that the walk got through: after an early return the other fields may be
    // partly filled while this is still false.
    bool reachedScan = false;
};

// Walks the marker segments from SOI up to the first SOS.
JpegFrame ReadJpegFrame(const uint8_t* p, size_t n) {
    JpegFrame f;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return f;
    size_t pos = 2;
    // Four bytes are needed at each step, two for the marker and two for the length behind it.
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF) return f;
        int marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte
            // Steps by a single byte, so the second 0xFF becomes the lead byte of the next marker.
            ++pos;
            continue;
        }
        // Big-endian, and it counts its own two bytes but not the marker. Anything below 2 is
        // therefore malformed, and the next segment starts 2 + length further on.
        size_t length = (size_t(p[pos + 2]) << 8) | p[pos + 3];
        if (length < 2 || pos + 2 + length > n) return f;
        const uint8_t* body = p + pos + 4;
        // The range 0xC0 to 0xCF holds the frame headers except for three codes: 0xC4 (Huffman
        // tables), 0xC8 (reserved) and 0xCC (arithmetic coding conditions).
        bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A length of 8 leaves six body bytes, just enough for body[0] to body[5] read here.
        if (isFrame && length >= 8) {
            ++f.frameMarkers;
            f.frameMarker = marker;
            f.precision = body[0];
            // A frame header stores the height before the width.
            f.height = (body[1] << 8) | body[2];
            f.width = (body[3] << 8) | body[4];
            f.components = body[5];
            // Each component takes three bytes, its id first. A three-component frame has length
            // 17 and so 15 body bytes; the ids are at 6, 9 and 12. The second condition stops a
            // false component count from reading past the segment.
            for (int i = 0; i < f.components && 6 + 3 * i < int(length - 2); ++i) f.componentIds.push_back(body[6 + 3 * i]);
        }
        // The transform byte follows the five letters and three 16-bit fields: 5 + 6 = 11. Length
        // 14 guarantees it is there.
        if (marker == 0xEE && length >= 14 && std::memcmp(body, "Adobe", 5) == 0) f.adobeRgb = body[11] == 0;
        // Compressed data follows the scan header, where the segment lengths no longer lead from
        // one marker to the next.
        if (marker == 0xDA) {
            f.reachedScan = true;
            return f;
        }
        pos += 2 + length;
    }
    return f;
}

struct JpegError {
    // Has to stay the first member: libjpeg only knows the address of mgr, and JpegErrorExit casts
    // that address back to JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that this function does not return, and its default ends the process. Jumping
// back lets DecodeJpeg report a failed result instead.
void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}

struct DecodedJpeg {
    bool ok = false;
    // Starts as true so that a result that was never filled in cannot pass the check for a
    // non-progressive file.
    bool progressive = true;
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

DecodedJpeg DecodeJpeg(const Blob& blob) {
    DecodedJpeg out;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegQuiet;
    // The landing place of JpegErrorExit. It is set before the first decoding call, so an error in
    // any later step releases the decoder and returns with ok false.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.ok = false;
        return out;
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads from this memory without copying it, so the blob has to outlive the decoding.
    jpeg_mem_src(&cinfo, blob.data, static_cast<unsigned long>(blob.size));
    jpeg_read_header(&cinfo, TRUE);
    out.colourSpace = cinfo.jpeg_color_space;
    out.progressive = cinfo.progressive_mode;
    out.components = cinfo.num_components;
    // Must come after jpeg_read_header, which chooses a default, and before jpeg_start_decompress,
    // which acts on it. The file's own colour space has been noted above.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(size_t(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline grows with each read, so it gives the place of the next row in the
        // buffer.
        JSAMPROW row = out.rgb.data() + size_t(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.ok = true;
    return out;
}

// ---- PNG ------------------------------------------------------------------------------

struct DecodedPng {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = -1, interlace = -1;
    bool hasTrns = false;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;  // rows as stored (no transformations)
};

// The read position handed to libpng. It has to stay alive until the decoding ends, since libpng
// keeps only its address.
struct PngReader {
    const Blob* blob;
    size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // libpng expects exactly n bytes or an error. png_error does not return but jumps to the
    // setjmp in DecodePng, so the copy below is never reached with too few bytes.
    if (r->pos + n > r->blob->size) png_error(png, "read past the end");
    std::memcpy(out, r->blob->data + r->pos, n);
    r->pos += n;
}
void PngQuiet(png_structp, png_const_charp) {}

DecodedPng DecodePng(const Blob& blob) {
    DecodedPng out;
    // The size is tested first because the comparison reads eight bytes. The signature is not
    // consumed: the reader starts at 0 and libpng reads it again.
    if (blob.size < 8 || png_sig_cmp(blob.data, 0, 8) != 0) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, PngQuiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures at once, since info is also null when png could not be made.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return out;
    }
    PngReader reader{&blob, 0};
    // Declared ahead of setjmp, so a jump back does not skip its destructor.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        out.ok = false;
        return out;
    }
    png_set_read_fn(png, &reader, PngRead);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    out.interlace = png_get_interlace_type(png, info);
    out.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Stops before the buffers are sized, so a damaged header cannot ask for a huge allocation.
    if (out.width > 4096 || out.height > 4096) png_error(png, "too large");
    // Needed for png_read_image to assemble interlaced rows, and it must precede
    // png_read_update_info, after which the row size is final.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.rowBytes = png_get_rowbytes(png, info);
    out.pixels.resize(out.rowBytes * out.height);
    rows.resize(out.height);
    // These pointers lead into out.pixels, which must not be resized until the image has been
    // read.
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + y * out.rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = true;
    return out;
}

// X8R8G8B8 copies for the failure pictures.
std::vector<uint32_t> ToXrgb(const uint8_t* src, size_t pixels, int channels) {
    std::vector<uint32_t> out(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = src + i * channels;
        // Repeats the alpha byte in all three colour channels: 72 is 0x48 and becomes 0x484848.
        out[i] = channels == 4 ? (uint32_t(p[3]) * 0x010101u)  // alpha as grey
                               : (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    return out;
}

// ---- background ------------------------------------------------------------------------

TEST(BuiltInPictures, BackgroundIsABaselineYCbCrJpegOfTheWindowSize) {
    Blob blob = ondavi::assets::BackgroundJpeg();
    ASSERT_NE(blob.data, nullptr);
    ASSERT_GT(blob.size, 4u);
    // The length handed to the engine covers exactly the file: it ends with EOI.
    EXPECT_EQ(blob.data[blob.size - 2], 0xFF);
    EXPECT_EQ(blob.data[blob.size - 1], 0xD9);

    JpegFrame frame = ReadJpegFrame(blob.data, blob.size);
    // Everything below relies on a complete walk, so the test stops here if the scan was not
    // reached.
    ASSERT_TRUE(frame.reachedScan) << "marker segments do not lead to a scan";
    EXPECT_EQ(frame.frameMarkers, 1);
    EXPECT_EQ(frame.frameMarker, 0xC0) << "not a baseline (SOF0) frame";
    EXPECT_EQ(frame.precision, 8);
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    EXPECT_EQ(frame.components, 3);
    EXPECT_EQ(frame.componentIds, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(frame.adobeRgb) << "components are stored as RGB, not YCbCr";

    // A second opinion: libjpeg has to agree with the hand-made walk on size, component count and
    // coding.
    DecodedJpeg jpeg = DecodeJpeg(blob);
    ASSERT_TRUE(jpeg.ok) << "libjpeg refuses the file";
    EXPECT_FALSE(jpeg.progressive);
    EXPECT_EQ(jpeg.colourSpace, JCS_YCbCr);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_EQ(jpeg.width, kWidth);
    EXPECT_EQ(jpeg.height, kHeight);
}

// Share of pixels in [x0, x1) x [y0, y1) whose luma step to the right and
// lower neighbours adds up to more than 24 levels.
double BusyShare(const DecodedJpeg& jpeg, int x0, int y0, int x1, int y1) {
    auto luma = [&](int x, int y) {
        const uint8_t* p = &jpeg.rgb[(size_t(y) * jpeg.width + x) * 3];
        // The weights add up to 65536, so the shift brings white back to exactly 255; 0x8000
        // rounds to the nearest level.
        return int((p[0] * 19595u + p[1] * 38470u + p[2] * 7471u + 0x8000u) >> 16);
    };
    int busy = 0, total = 0;
    // Stops one pixel short of both far edges, because each step reads the right and the lower
    // neighbour. An area may therefore touch the picture's border, but it has to be at least 2 x 2
    // or total stays 0.
    for (int y = y0; y < y1 - 1; ++y)
        for (int x = x0; x < x1 - 1; ++x) {
            // With luma 100, 110 to the right and 85 below, the step is 10 + 15 = 25, which just
            // counts as busy.
            int step = std::abs(luma(x + 1, y) - luma(x, y)) + std::abs(luma(x, y + 1) - luma(x, y));
            busy += step > 24;
            ++total;
        }
    return double(busy) / total;
}

// The cube turns in the upper middle, swung from side to side by the camera
// (over a whole sway it covers x 179..820, y 7..313), and the scroller waves
// through the band near the bottom: the artwork leaves both calm.
TEST(BuiltInPictures, BackgroundKeepsTheCubePathAndTheScrollerBandCalm) {
    DecodedJpeg jpeg = DecodeJpeg(ondavi::assets::BackgroundJpeg());
    ASSERT_TRUE(jpeg.ok);
    ASSERT_EQ(jpeg.width, kWidth);
    ASSERT_EQ(jpeg.height, kHeight);
    struct Area {
        const char* name;
        int x0, y0, x1, y1;
        // Largest share of busy pixels allowed: 0.01 is one in a hundred.
        double limit;
    };
    const Area areas[] = {
        {"cube path", 170, 6, 830, 320, 0.01},
        {"scroller band", 0, 410, 1000, 490, 0.005},
    };
    // Gathers the result of all areas so that the picture is written once, after the loop, and
    // only if one of them was too busy.
    bool calm = true;
    for (const Area& a : areas) {
        double share = BusyShare(jpeg, a.x0, a.y0, a.x1, a.y1);
        EXPECT_LE(share, a.limit) << a.name;
        calm = calm && share <= a.limit;
    }
    // A detailed part of the picture (the instruction panel) does count as
    // busy, so the measure is not blind.
    EXPECT_GT(BusyShare(jpeg, 10, 12, 166, 306), 0.05);
    if (!calm) {
        auto xrgb = ToXrgb(jpeg.rgb.data(), jpeg.rgb.size() / 3, 3);
        ondavi::test::WritePpm("background_busy", xrgb.data(), kWidth, kHeight);
    }
}

// ---- overlay ---------------------------------------------------------------------------

TEST(BuiltInPictures, OverlayIsBlackAlpha72OnEvenRowsAndClearOnOddRows) {
    DecodedPng png = DecodePng(ondavi::assets::OverlayPng());
    ASSERT_TRUE(png.ok) << "libpng refuses the file";
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    ASSERT_EQ(png.width, uint32_t(kWidth));
    ASSERT_EQ(png.height, uint32_t(kHeight));
    // The comparison below steps four bytes per pixel, which is right only for rows of exactly
    // 4000 bytes.
    ASSERT_EQ(png.rowBytes, size_t(kWidth) * 4);
    int wrongRows = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t want[4] = {0, 0, 0, uint8_t(y % 2 == 0 ? 72 : 0)};
        const uint8_t* row = png.pixels.data() + size_t(y) * png.rowBytes;
        for (int x = 0; x < kWidth; ++x)
            if (std::memcmp(row + x * 4, want, 4) != 0) {
                ADD_FAILURE() << "row " << y << " pixel " << x << " is (" << int(row[x * 4]) << ", "
                              << int(row[x * 4 + 1]) << ", " << int(row[x * 4 + 2]) << ", " << int(row[x * 4 + 3])
                              << ")";
                ++wrongRows;
                // One report per row is enough, and after six wrong rows the outer loop gives up
                // too, so a wholly wrong picture does not flood the output.
                break;
            }
        if (wrongRows > 5) break;
    }
    if (wrongRows) {
        // Shows the alpha as grey, because the colour is meant to be black everywhere and would
        // show no pattern.
        auto alpha = ToXrgb(png.pixels.data(), size_t(kWidth) * kHeight, 4);
        ondavi::test::WritePpm("overlay_alpha", alpha.data(), kWidth, kHeight);
    }
}

// ---- font ---------------------------------------------------------------------------------

struct Font {
    DecodedPng png;
    // Assumes three bytes per pixel, so callers first assert that the picture is RGB.
    bool lit(int x, int y) const {
        const uint8_t* p = png.pixels.data() + size_t(y) * png.rowBytes + size_t(x) * 3;
        return p[0] || p[1] || p[2];
    }
    // Ink box of the glyph for `code` inside its cell: {left, top, right, bottom} inclusive, or
    // {-1, ...} for an empty cell.
    struct Box {
        int left = -1, top = -1, right = -1, bottom = -1;
        int count = 0;
    };
    // Takes codes 32 to 91 only; others lead outside the picture. For 'A', code 65, n is 33:
    // column 13 and row 1, so the cell starts at x 208, y 16.
    Box glyph(int code) const {
        int n = code - 32;
        int cx = (n % kCellsPerRow) * kCell, cy = (n / kCellsPerRow) * kCell;
        Box b;
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                if (lit(cx + x, cy + y)) {
                    // The first lit pixel replaces the empty box with one of a single pixel and
                    // sets the count to 1; later pixels only widen it.
                    if (b.count++ == 0) b = {x, y, x, y, 1};
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                }
        return b;
    }
    void save(const char* name) const {
        auto xrgb = ToXrgb(png.pixels.data(), size_t(kFontWidth) * kFontHeight, 3);
        ondavi::test::WritePpm(name, xrgb.data(), kFontWidth, kFontHeight);
    }
};

// Does not check anything itself: a failed decoding leaves png.ok false, which each test has to
// assert before it calls glyph().
Font LoadFont() { return Font{DecodePng(ondavi::assets::FontPng())}; }

TEST(BuiltInPictures, FontIsA320By48RgbPictureWithoutTransparency) {
    Font font = LoadFont();
    ASSERT_TRUE(font.png.ok) << "libpng refuses the file";
    EXPECT_EQ(font.png.width, uint32_t(kFontWidth));
    EXPECT_EQ(font.png.height, uint32_t(kFontHeight));
    EXPECT_EQ(font.png.bitDepth, 8);
    EXPECT_EQ(font.png.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_FALSE(font.png.hasTrns) << "a transparent colour would hide glyph pixels";
}

// Cells hold codes 32..91 in code order, 20 per row. The space is empty,
// every other cell has ink that keeps off the cell's last column (so no
// glyph runs into its right neighbour), and a few glyphs whose shape pins
// their place show the cells are not shifted.
TEST(BuiltInPictures, FontCellsHoldTheirGlyphsInCodeOrder) {
    Font font = LoadFont();
    ASSERT_TRUE(font.png.ok);
    ASSERT_EQ(font.png.width, uint32_t(kFontWidth));
    ASSERT_EQ(font.png.height, uint32_t(kFontHeight));
    ASSERT_EQ(font.png.colourType, PNG_COLOR_TYPE_RGB);
    // Follows the space, ink and shape checks, so that a failure in them saves one picture of the
    // whole font at the end.
    bool good = true;
    EXPECT_EQ(font.glyph(' ').count, 0) << "the space cell has ink";
    good = good && font.glyph(' ').count == 0;
    for (int code = 33; code <= 91; ++code) {
        Font::Box b = font.glyph(code);
        EXPECT_GT(b.count, 0) << "glyph '" << char(code) << "' is empty";
        // An empty cell has right at -1 and would pass this line, which is why the count is
        // checked separately.
        EXPECT_LT(b.right, kCell - 1) << "glyph '" << char(code) << "' reaches its right neighbour";
        good = good && b.count > 0 && b.right < kCell - 1;
    }
    struct Shape {
        char ch;
        int minTop, maxBottom, maxHeight;  // where the ink lies in the cell
    };
    const Shape shapes[] = {
        {'.', 9, 15, 5},     // low and small
        {',', 9, 15, 7},
        {'-', 4, 11, 4},     // a short bar in the middle
        {'\'', 0, 7, 7},     // high
        {'"', 0, 7, 7},
        {'=', 3, 12, 8},
    };
    for (const Shape& s : shapes) {
        Font::Box b = font.glyph(s.ch);
        int height = b.bottom - b.top + 1;
        // The count is needed here as well: an empty box works out to a height of 1, which no
        // height limit would catch.
        bool ok = b.count > 0 && b.top >= s.minTop && b.bottom <= s.maxBottom && height <= s.maxHeight;
        EXPECT_TRUE(ok) << "glyph '" << s.ch << "' ink rows " << b.top << ".." << b.bottom;
        good = good && ok;
    }
    // Capitals fill most of the cell height and share one baseline.
    int baseline = font.glyph('H').bottom;
    // A baseline one row off is accepted for these letters, measured against the bottom of 'H'.
    for (char ch : std::string("ABDEFHIKLMNPRTUVWXYZ")) {
        Font::Box b = font.glyph(ch);
        EXPECT_GE(b.bottom - b.top + 1, 10) << "glyph '" << ch << "' is too small to read";
        EXPECT_NEAR(b.bottom, baseline, 1) << "glyph '" << ch << "' is off the baseline";
    }
    if (!good) font.save("font_cells");
}

// ---- scroll text -----------------------------------------------------------------------------

TEST(BuiltInTexts, ScrollTextHas443CharactersFromTheFontsSet) {
    std::string text = ondavi::assets::ScrollText();
    EXPECT_EQ(text.size(), 443u);
    // Narrower than the font's cells: there is no Q, and of the digits only 0, 4, 6 and 9.
    const std::string allowed = " ()+-.:0469ABCDEFGHIJKLMNOPRSTUVWXYZ";
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_NE(allowed.find(text[i]), std::string::npos)
            << "character " << i << " (code " << int(static_cast<unsigned char>(text[i])) << ") is not allowed";
    // front() and back() are undefined on an empty string, so this has to stop the test first.
    ASSERT_FALSE(text.empty());
    // The scroller appends the one space between the end and the next start.
    EXPECT_NE(text.front(), ' ');
    EXPECT_NE(text.back(), ' ');
}

TEST(BuiltInTexts, EveryCharacterOfTheScrollTextHasAGlyph) {
    Font font = LoadFont();
    ASSERT_TRUE(font.png.ok);
    ASSERT_EQ(font.png.colourType, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(font.png.width, uint32_t(kFontWidth));
    std::string text = ondavi::assets::ScrollText();
    // The set reduces the text to its distinct characters, so each glyph is examined and reported
    // once.
    std::set<char> seen(text.begin(), text.end());
    for (char ch : seen) {
        // Through unsigned char, a byte above 127 stays positive and fails the upper limit with
        // its real code.
        int code = static_cast<unsigned char>(ch);
        // Both limits are assertions because glyph() would read outside the picture for a code
        // that has no cell.
        ASSERT_GE(code, 32) << "no cell for code " << code;
        ASSERT_LE(code, 91) << "no cell for code " << code;
        if (ch != ' ') {
            EXPECT_GT(font.glyph(code).count, 0) << "glyph '" << ch << "' is empty";
        }
    }
}

}  // namespace

}  // namespace ondavi::test
