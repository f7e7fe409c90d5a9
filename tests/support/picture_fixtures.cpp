/*
 * Makes PNG, JPEG and BMP files in memory out of pixels a test already knows, and compares decoded
 * pixels with the expected ones. PNG files are written by libpng from a PngModel of raw samples,
 * and the same model yields the expected colours, so both sides start from one source. JPEG files
 * are written by libjpeg, while BMP files and their run-length streams are laid out byte by byte
 * here. Colours travel as 0xAARRGGBB with the top row first, whatever order the file itself uses.
 * A last group of files declares a large picture but carries little pixel data.
 */
#include "tests/support/picture_fixtures.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <zlib.h>

namespace ondavi::test {

// Counts samples per pixel, not colours: a palette pixel is a single index. RGB with alpha reaches
// the default.
int PngChannels(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// Samples are laid out row by row with channels interleaved, one 16-bit element per sample at
// every depth; EncodePng and ExpectedTexels index them the same way. For grey and RGB,
// `transparency` needs at least two pixels, since the key colour is read from the second one. PNG
// allows no such key for types that have an alpha channel.
PngModel PatternPng(uint32_t width, uint32_t height, int colourType, int bitDepth, bool transparency,
                    bool interlaced) {
    PngModel m;
    m.width = width;
    m.height = height;
    m.colourType = colourType;
    m.bitDepth = bitDepth;
    m.interlaced = interlaced;
    const int channels = PngChannels(colourType);
    const uint32_t maxSample = (1u << bitDepth) - 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        const uint32_t entries = std::min<uint32_t>(maxSample + 1, 256);
        // The casts wrap modulo 256: entry 7 has red 7 * 37 + 11 = 270, stored as 14. The factors
        // are odd, so no two of the up to 256 entries share a value in any channel.
        for (uint32_t i = 0; i < entries; ++i)
            m.palette.push_back({static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(255 - i * 13),
                                 static_cast<uint8_t>(i * 91 + 5)});
        // The alpha list stops just past the middle, so the later entries test the rule that a
        // missing alpha means opaque. With 16 entries it holds nine values, from 0 through 31 up
        // to 255.
        if (transparency)
            for (uint32_t i = 0; i < entries / 2 + 1 && i < entries; ++i)
                m.paletteAlpha.push_back(static_cast<uint8_t>(i * 255 / std::max<uint32_t>(1, entries / 2)));
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Runs through the whole sample range with a different phase
                // per channel; 16-bit samples get both bytes busy.
                uint32_t v = (x * 37u + y * 101u + static_cast<uint32_t>(c) * 59u) * 2654435761u;
                // The lowest product bits depend on the lowest input bits alone and would repeat
                // quickly, so they are dropped before masking to the bit depth.
                v = (v >> 7) & maxSample;
                if (colourType == PNG_COLOR_TYPE_PALETTE) v %= static_cast<uint32_t>(m.palette.size());
                m.samples.push_back(static_cast<uint16_t>(v));
            }
    if (transparency && colourType != PNG_COLOR_TYPE_PALETTE) {
        // The transparent colour is that of pixel (1, 0); pixel (0, 1) gets it too.
        m.hasTransparentColour = true;
        for (int c = 0; c < channels; ++c) {
            m.transparentColour[c] = m.samples[channels + c];
            // In a one-row picture this index would lie past the end of the samples.
            if (height > 1) m.samples[static_cast<size_t>(width) * channels + c] = m.transparentColour[c];
        }
    }
    return m;
}

namespace {

// libpng hands back the pointer given to png_set_write_fn, here the output vector, which grows
// with each call.
void WriteBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// An explicit empty flush is needed: given none, libpng falls back to its stdio flush, which would
// treat the vector as a FILE.
void FlushNothing(png_structp) {}
// libpng requires that an error callback does not return; throwing satisfies that.
[[noreturn]] void ThrowPngError(png_structp, png_const_charp message) {
    throw std::runtime_error(std::string("libpng: ") + message);
}
void IgnoreWarning(png_structp, png_const_charp) {}

// Scales a sample to 0..255. 16-bit samples are rounded, so 32768 becomes 128. Below 8 bits the
// largest sample (1, 3 or 15) divides 255 exactly, so no rounding is needed: the 4-bit sample 9
// becomes 9 * 17 = 153.
uint32_t To8(uint32_t sample, int depth) {
    if (depth == 8) return sample;
    if (depth == 16) return (sample * 255u + 32767u) / 65535u;
    return sample * 255u / ((1u << depth) - 1);
}

}  // namespace

// The header, palette and transparency must all be set before png_write_info, which writes them
// ahead of the pixel data. `samples` must hold width * height * channels elements.
Bytes EncodePng(const PngModel& m) {
    Bytes out;
    // libpng's C frames are unwound by the exception thrown from the error
    // callback: acceptable in a test fixture, where errors end the test.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnoreWarning);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteBytes, FlushNothing);
    png_set_IHDR(png, info, m.width, m.height, m.bitDepth, m.colourType,
                 m.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    std::vector<png_color> plte;
    for (auto& e : m.palette) plte.push_back(png_color{e[0], e[1], e[2]});
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    if (!m.paletteAlpha.empty())
        png_set_tRNS(png, info, m.paletteAlpha.data(), static_cast<int>(m.paletteAlpha.size()), nullptr);
    // The key colour is given at the file's own bit depth, unscaled, and in the grey field for
    // grey pictures but in the three colour fields for RGB.
    if (m.hasTransparentColour) {
        png_color_16 c{};
        if (m.colourType == PNG_COLOR_TYPE_GRAY) {
            c.gray = m.transparentColour[0];
        } else {
            c.red = m.transparentColour[0];
            c.green = m.transparentColour[1];
            c.blue = m.transparentColour[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    png_write_info(png, info);

    const int channels = PngChannels(m.colourType);
    // Rows are rounded up to whole bytes: three 4-bit pixels are 12 bits and take two bytes. They
    // start at zero because samples below 16 bits are ORed into place.
    const size_t rowBits = static_cast<size_t>(m.width) * channels * m.bitDepth;
    std::vector<Bytes> rows(m.height, Bytes((rowBits + 7) / 8, 0));
    for (uint32_t y = 0; y < m.height; ++y) {
        size_t bit = 0;
        for (uint32_t i = 0; i < m.width * static_cast<uint32_t>(channels); ++i) {
            const uint16_t s = m.samples[static_cast<size_t>(y) * m.width * channels + i];
            if (m.bitDepth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                rows[y][bit / 8] = static_cast<uint8_t>(s >> 8);
                rows[y][bit / 8 + 1] = static_cast<uint8_t>(s);
            } else {
                // The leftmost pixel takes the highest bits. At depth 2 the third pixel has bit =
                // 4, so it is shifted by 8 - 2 - 4 = 2 into bits 3 and 2. At depth 8 the shift is
                // 0.
                rows[y][bit / 8] |= static_cast<uint8_t>(s << (8 - m.bitDepth - bit % 8));
            }
            bit += m.bitDepth;
        }
    }
    // png_write_image takes the full rows and runs the Adam7 passes itself, so interlaced pictures
    // need no separate path.
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Works out the decoded colours from the samples without going through libpng, so a mistake in
// encoding or decoding cannot hide in both sides. Interlacing plays no part, as it changes the
// order in the file and not the picture.
std::vector<uint32_t> ExpectedTexels(const PngModel& m) {
    const int channels = PngChannels(m.colourType);
    std::vector<uint32_t> out;
    for (size_t p = 0; p < static_cast<size_t>(m.width) * m.height; ++p) {
        const uint16_t* s = &m.samples[p * channels];
        uint32_t r, g, b, a = 255;
        switch (m.colourType) {
        case PNG_COLOR_TYPE_PALETTE:
            r = m.palette[s[0]][0];
            g = m.palette[s[0]][1];
            b = m.palette[s[0]][2];
            // An index past the end of the alpha list keeps 255, as PNG defines.
            if (s[0] < m.paletteAlpha.size()) a = m.paletteAlpha[s[0]];
            break;
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            r = g = b = To8(s[0], m.bitDepth);
            if (channels == 2) a = To8(s[1], m.bitDepth);
            // The key is compared before scaling. The 16-bit samples 4660 and 4661 both become 18
            // in 8 bits, yet just the one equal to the key is transparent.
            if (m.hasTransparentColour && s[0] == m.transparentColour[0]) a = 0;
            break;
        default:
            r = To8(s[0], m.bitDepth);
            g = To8(s[1], m.bitDepth);
            b = To8(s[2], m.bitDepth);
            if (channels == 4) a = To8(s[3], m.bitDepth);
            if (m.hasTransparentColour && s[0] == m.transparentColour[0] && s[1] == m.transparentColour[1] &&
                s[2] == m.transparentColour[2])
                a = 0;
            break;
        }
        out.push_back((a << 24) | (r << 16) | (g << 8) | b);
    }
    return out;
}

// Splits each value into R, G, B and, when `alpha` is set, A; otherwise the top byte is dropped
// and the file has no alpha channel. `argb` needs width * height values, because EncodePng reads
// by the dimensions.
Bytes EncodePngArgb(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb, bool alpha,
                    bool interlaced) {
    PngModel m;
    m.width = width;
    m.height = height;
    m.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    m.bitDepth = 8;
    m.interlaced = interlaced;
    for (uint32_t p : argb) {
        m.samples.push_back((p >> 16) & 0xFF);
        m.samples.push_back((p >> 8) & 0xFF);
        m.samples.push_back(p & 0xFF);
        if (alpha) m.samples.push_back(p >> 24);
    }
    return EncodePng(m);
}

// ---- JPEG ------------------------------------------------------------------

namespace {
// error_exit must not return to libjpeg, and the library's default handler would end the whole
// process. The message is formatted here, while the compressor that holds its parameters still
// exists.
[[noreturn]] void ThrowJpegError(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(std::string("libjpeg: ") + message);
}
}  // namespace

Bytes EncodeJpeg(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb, JpegKind kind, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // errors.
    c.err = jpeg_std_error(&errors);
    errors.error_exit = ThrowJpegError;
    jpeg_create_compress(&c);
    // Starting from a null buffer, libjpeg allocates the output with malloc. Both variables have
    // their final values after jpeg_finish_compress, so the bytes are copied after it and the
    // buffer is then released with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    const bool cmyk = kind == JpegKind::AdobeCmyk || kind == JpegKind::AdobeYcck;
    if (kind == JpegKind::Grey) {
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
    } else if (cmyk) {
        c.input_components = 4;
        c.in_color_space = JCS_CMYK;
    } else {
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
    }
    // This picks the file's colour space from the input colour space and resets the other
    // parameters, so it must come after the input is described and before the settings below,
    // which it would overwrite.
    jpeg_set_defaults(&c);
    // CMYK input is stored as CMYK by default; this makes libjpeg convert it to YCCK while
    // writing. The Adobe marker then tells a reader which of the two it has.
    if (kind == JpegKind::AdobeYcck) jpeg_set_colorspace(&c, JCS_YCCK);
    if (cmyk) c.write_Adobe_marker = TRUE;
    jpeg_set_quality(&c, quality, TRUE);
    if (kind == JpegKind::Progressive) jpeg_simple_progression(&c);
    if (kind == JpegKind::Arithmetic) c.arith_code = TRUE;
    // libjpeg keeps just a pointer to the script, so the vector is declared out here to live until
    // compression ends.
    std::vector<jpeg_scan_info> scans;
    if (kind == JpegKind::ManyScans) {
        // DC of all components, then every AC band of every component on its
        // own, first without its lowest bit, then that bit.
        for (int refine = 0; refine < 2; ++refine) {
            // The last two numbers are the bit position sent before and the one sent now: 0, 1 in
            // the first round and 1, 0 in the second. Progressive JPEG lets the DC scan cover
            // several components but an AC scan just one. That gives 2 * (1 + 63 * 3) = 380 scans.
            scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, refine, 1 - refine});
            for (int band = 1; band < 64; ++band)
                for (int comp = 0; comp < 3; ++comp)
                    scans.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, band, band, refine, 1 - refine});
        }
        // The address is taken once the vector has stopped growing; an earlier one could be left
        // dangling.
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * c.input_components);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = argb[static_cast<size_t>(y) * width + x];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            uint8_t* o = &row[static_cast<size_t>(x) * c.input_components];
            if (kind == JpegKind::Grey) {
                // A plain mean, not a weighted luma; a pixel with equal channels keeps its value.
                o[0] = static_cast<uint8_t>((r + g + b) / 3);
            } else if (cmyk) {
                // Inks with black taken out, stored inverted as Adobe does:
                // stored = 255 - ink, so R = storedC * storedK / 255.
                const int m = std::max({r, g, b});
                const int k = 255 - m;
                // For (200, 100, 50), m is 200 and the inks are 0, 127 and 191, stored as 255, 128
                // and 64 with K stored as 200. Reading back, 128 * 200 / 255 gives 100 again. Pure
                // black has m = 0 and would divide by zero, so its inks are 0 and K alone makes it
                // black.
                const auto ink = [m](int v) { return m == 0 ? 0 : 255 * (m - v) / m; };
                o[0] = static_cast<uint8_t>(255 - ink(r));
                o[1] = static_cast<uint8_t>(255 - ink(g));
                o[2] = static_cast<uint8_t>(255 - ink(b));
                o[3] = static_cast<uint8_t>(255 - k);
            } else {
                o[0] = static_cast<uint8_t>(r);
                o[1] = static_cast<uint8_t>(g);
                o[2] = static_cast<uint8_t>(b);
            }
        }
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&c, &rp, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// ---- BMP -------------------------------------------------------------------

namespace {
// Writes little-endian, as BMP requires, into bytes that must already exist.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Packs an 8-bit channel value into the bits of `mask`, rounding.
uint32_t PackChannel(uint32_t value8, uint32_t mask) {
    // A mask of 0 means the file has no such channel. Without this return the search for the
    // lowest set bit would never find one.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    // The mask's bits must be contiguous. For mask 0x03E0 the shift is 5 and max is 31, so 128
    // becomes (128 * 31 + 127) / 255 = 16, placed as 0x200. The 64-bit type keeps the product from
    // overflowing with wide masks.
    const uint64_t max = mask >> shift;
    return static_cast<uint32_t>((value8 * max + 127) / 255) << shift;
}
}  // namespace

// Each character adds six bits, and a byte is emitted once eight are waiting. After "TW" there are
// 12 bits, 1238, and 1238 >> 4 = 77 is the first byte, with four bits left over. Characters
// outside the alphabet, such as line breaks, are skipped, and leftover bits at the end are
// dropped.
Bytes FromBase64(std::string_view text) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        if (ch == '=') break;
        const size_t v = kAlphabet.find(ch);
        if (v == std::string_view::npos) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

// Writes a BMP run-length stream for 8 or 4 bits per pixel. `indices` come top row first while the
// stream starts with the bottom row. Each index must fit in `bits`, or it would spill into its
// neighbour's half of a 4-bit pair.
Bytes EncodeRle(uint32_t width, uint32_t height, const std::vector<uint32_t>& indices, int bits) {
    Bytes out;
    // A literal is 0, the pixel count, the pixels, and a zero byte if needed to end on an even
    // length. The count must be at least 3, because 0, 1 and 2 after a zero byte mean end of line,
    // end of bitmap and a position jump. Five 4-bit pixels take three bytes plus one of padding.
    const auto literal = [&](const uint32_t* p, uint32_t count) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(count));
        const size_t start = out.size();
        if (bits == 8) {
            for (uint32_t k = 0; k < count; ++k) out.push_back(static_cast<uint8_t>(p[k]));
        } else {
            for (uint32_t k = 0; k < count; k += 2)
                out.push_back(static_cast<uint8_t>((p[k] << 4) | (k + 1 < count ? p[k + 1] : 0)));
        }
        if ((out.size() - start) % 2) out.push_back(0);
    };
    for (uint32_t stored = 0; stored < height; ++stored) {
        const uint32_t* row = indices.data() + static_cast<size_t>(height - 1 - stored) * width;
        uint32_t x = 0;
        while (x < width) {
            uint32_t run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
            // One or two pixels left in the row cannot form a literal, so they are written as
            // short runs too.
            if (run >= 3 || width - x < 3) {
                out.push_back(static_cast<uint8_t>(run));
                out.push_back(static_cast<uint8_t>(bits == 8 ? row[x] : (row[x] << 4) | row[x]));
                x += run;
                continue;
            }
            // A stretch without repeats of three, up to the next such run.
            uint32_t end = x;
            // The count is a single byte, so a longer stretch is split at 255 pixels.
            while (end < width && end - x < 255) {
                if (end + 2 < width && row[end] == row[end + 1] && row[end] == row[end + 2]) break;
                ++end;
            }
            // In the row A A B B B the scan stops after two pixels, too few for a literal, so it
            // takes the first B as well and leaves B B as a run. At least three pixels remain in
            // the row here, so the literal always reaches its minimum.
            if (end - x < 3) end = std::min(width, x + 3);
            literal(row + x, end - x);
            x = end;
        }
        // A zero byte then 0 ends a line; after the last row the second byte is 1 and ends the
        // bitmap.
        out.push_back(0);
        out.push_back(stored + 1 < height ? 0 : 1);
    }
    return out;
}

// Sizes the whole file first, fills it with zeros and then writes each field at its offset: 14
// bytes of file header, the info header, masks that do not fit in it, the palette, the pixels.
// `values` are palette indices up to 8 bits per pixel and ARGB colours above that.
Bytes EncodeBmp(uint32_t width, uint32_t height, const std::vector<uint32_t>& values, const BmpOptions& o) {
    // BI_BITFIELDS carries three masks, BI_ALPHABITFIELDS four; the header
    // holds those it has room for (three at 52 bytes, four from 56) and the
    // rest follow it.
    const bool bitfields = o.compression == 3 || o.compression == 6;
    const bool rle = o.compression == 1 || o.compression == 2;
    const bool full = o.headerSize >= 40;  // holds compression and colour count
    const size_t maskCount = o.compression == 6 ? 4 : 3;
    // Masks need a header of at least 40 bytes. At exactly 40 none fit, so compression 3 adds 12
    // bytes after the header; with 52 bytes compression 6 keeps three inside and puts the fourth
    // behind it.
    const size_t inHeader = bitfields ? std::min<size_t>(maskCount, (o.headerSize - 40) / 4) : 0;
    const size_t maskBytes = bitfields ? 4 * (maskCount - inHeader) : 0;
    // The 12-byte header goes with three-byte palette entries; the larger ones have a fourth byte,
    // left at zero.
    const size_t entry = o.headerSize == 12 ? 3 : 4;
    const size_t paletteBytes = o.bpp <= 8 ? o.palette.size() * entry : 0;
    const size_t pixelOffset = 14 + o.headerSize + maskBytes + paletteBytes;
    // Rows are padded to a multiple of four bytes: five 24-bit pixels use 15 bytes and take 16.
    const size_t stride = ((static_cast<size_t>(width) * o.bpp + 31) / 32) * 4;
    Bytes stream;
    // A stream given in the options is used as it stands and `values` is then not read, so it may
    // be empty.
    if (rle) stream = !o.rleStream.empty() ? o.rleStream : EncodeRle(width, height, values, o.compression == 1 ? 8 : 4);
    size_t total = pixelOffset + (rle ? stream.size() : stride * height);
    // Cuts the padding at the end of the file, one byte in the example of five 24-bit pixels. The
    // pixel loop writes no padding, so it stays inside the shorter buffer, and the size field in
    // the header still counts full rows.
    if (o.dropLastRowPadding && !rle) total -= stride - (static_cast<size_t>(width) * o.bpp + 7) / 8;
    Bytes b(total, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(total));
    Put32(b, 10, static_cast<uint32_t>(pixelOffset));
    Put32(b, 14, o.headerSize);
    if (o.headerSize == 12) {
        Put16(b, 18, width);
        Put16(b, 20, height);
        Put16(b, 22, 1);
        Put16(b, 24, static_cast<uint32_t>(o.bpp));
    } else {
        Put32(b, 18, width);
        // A negative height marks a file whose top row is stored first.
        Put32(b, 22, o.topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
        Put16(b, 26, 1);
        Put16(b, 28, static_cast<uint32_t>(o.bpp));
    }
    if (full) {
        Put32(b, 30, o.compression);
        Put32(b, 34, static_cast<uint32_t>(rle ? stream.size() : stride * height));
        if (o.bpp <= 8) Put32(b, 46, static_cast<uint32_t>(o.palette.size()));
    }
    if (bitfields) {
        for (size_t i = 0; i < maskCount; ++i)
            Put32(b, i < inHeader ? 54 + 4 * i : 14 + o.headerSize + 4 * (i - inHeader), o.masks[i]);
        // The loop above writes three masks for compression 3, but a header of 56 bytes or more
        // also has a field for alpha, at 14 + 52 = 66.
        if (o.compression == 3 && o.headerSize >= 56) Put32(b, 66, o.masks[3]);
    }
    for (size_t i = 0; i < paletteBytes / entry; ++i) {
        const uint32_t e = o.palette[i];
        const size_t at = 14 + o.headerSize + maskBytes + entry * i;
        b[at] = static_cast<uint8_t>(e);
        b[at + 1] = static_cast<uint8_t>(e >> 8);
        b[at + 2] = static_cast<uint8_t>(e >> 16);
    }
    if (rle) {
        std::copy(stream.begin(), stream.end(), b.begin() + static_cast<std::ptrdiff_t>(pixelOffset));
        return b;
    }
    std::array<uint32_t, 4> masks = o.masks;
    // Uncompressed 16-bit BMP has fixed 5-5-5 channels and stores no masks. The zero alpha mask
    // leaves the top bit clear.
    if (o.compression == 0 && o.bpp == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t stored = o.topDown ? y : height - 1 - y;
        uint8_t* row = b.data() + pixelOffset + stride * stored;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = values[static_cast<size_t>(y) * width + x];
            const uint32_t a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, bl = v & 0xFF;
            if (o.bpp <= 8) {
                const size_t bit = static_cast<size_t>(x) * o.bpp;
                // The leftmost pixel takes the highest bits. The index is not masked, so it must
                // fit in bpp bits or it would alter neighbouring pixels.
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - o.bpp - bit % 8));
            } else if (o.bpp == 24) {
                row[3 * x] = static_cast<uint8_t>(bl);
                row[3 * x + 1] = static_cast<uint8_t>(g);
                row[3 * x + 2] = static_cast<uint8_t>(r);
            } else if (o.bpp == 32 && o.compression == 0) {
                row[4 * x] = static_cast<uint8_t>(bl);
                row[4 * x + 1] = static_cast<uint8_t>(g);
                row[4 * x + 2] = static_cast<uint8_t>(r);
                // The fourth byte comes from the options, not from the colour's alpha.
                row[4 * x + 3] = o.fourthByte;
            } else {
                const uint32_t p = PackChannel(r, masks[0]) | PackChannel(g, masks[1]) | PackChannel(bl, masks[2]) |
                                   PackChannel(a, masks[3]);
                if (o.bpp == 16)
                    Put16(b, static_cast<size_t>(row - b.data()) + 2 * x, p);
                else
                    Put32(b, static_cast<size_t>(row - b.data()) + 4 * x, p);
            }
        }
    }
    return b;
}

// Writes uncompressed 32-bit pixels whose fourth byte is 0 everywhere; the alpha of the input is
// discarded.
Bytes EngineStyleBmp(uint32_t width, uint32_t height, const std::vector<uint32_t>& argbTopFirst) {
    BmpOptions o;
    o.bpp = 32;
    o.fourthByte = 0;
    return EncodeBmp(width, height, argbTopFirst, o);
}

// ---- files that declare more than they hold -------------------------------

namespace {

void PutBE32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers the four type letters and the data but
// not the length.
void AppendPngChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBE32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Makes a JPEG's frame header declare side x side.
Bytes JpegDeclaringSide(Bytes jpeg, uint32_t side) {
    // The search starts behind the two-byte start marker and looks for a baseline (C0) or
    // progressive (C2) frame header. Marker, length and precision take five bytes, then come
    // height and width, high byte first; 8192 is written as 0x20, 0x00. The compressed data is
    // left as it was.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = jpeg[i + 7] = static_cast<uint8_t>(side >> 8);
            jpeg[i + 6] = jpeg[i + 8] = static_cast<uint8_t>(side);
            break;
        }
    return jpeg;
}

}  // namespace

// Each file claims 8192 x 8192 pixels, which is 256 MiB as 32-bit texels, though the files
// themselves are small. The chunk lengths and checksums of the PNG are correct, so a reader gets
// past them and meets the shortage in the pixel data.
std::vector<NamedFile> FilesDeclaringMoreThanTheyHold() {
    constexpr uint32_t kSide = 8192;
    std::vector<NamedFile> files;

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBE32(ihdr, kSide);
    PutBE32(ihdr, kSide);
    // Eight bits per sample, colour type 6 (RGB with alpha), and the standard compression, filter
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    AppendPngChunk(png, "IHDR", ihdr);
    // One row: a filter byte and 8192 RGBA pixels, where the header promises 8192 such rows.
    const Bytes row(1 + kSide * 4, 0);
    Bytes z(compressBound(static_cast<uLong>(row.size())));
    // compress2 reads the buffer's capacity from zlen and replaces it with the size written, to
    // which the buffer is then cut.
    uLongf zlen = static_cast<uLongf>(z.size());
    compress2(z.data(), &zlen, row.data(), static_cast<uLong>(row.size()), 9);
    z.resize(zlen);
    AppendPngChunk(png, "IDAT", z);
    AppendPngChunk(png, "IEND", {});
    files.push_back({"png rgba", png});

    std::vector<uint32_t> grey(16 * 16);
    for (uint32_t i = 0; i < grey.size(); ++i) grey[i] = 0xFF000000u | (i % 16) * 0x101010u;
    files.push_back({"jpeg baseline", JpegDeclaringSide(EncodeJpeg(16, 16, grey, JpegKind::Baseline), kSide)});
    files.push_back({"jpeg progressive", JpegDeclaringSide(EncodeJpeg(16, 16, grey, JpegKind::Progressive), kSide)});

    // The headers of a 32-bit file with one row of pixels after them, and of
    // an RLE8 file with eight runs of 255 pixels.
    Bytes bmp32 = EncodeBmp(kSide, 1, std::vector<uint32_t>(kSide, 0xFF204060u), {.bpp = 32});
    // The file is encoded with a height of 1 and just its height field is raised afterwards, so
    // the pixel data stays one row long.
    Put32(bmp32, 22, kSide);
    files.push_back({"bmp 32-bit", bmp32});
    Bytes runs;
    // Eight runs make 2040 pixels, less than a quarter of the first row, and no end marker
    // follows.
    for (int i = 0; i < 8; ++i) runs.insert(runs.end(), {0xFF, 1});
    Bytes rle = EncodeBmp(kSide, kSide, {}, {.bpp = 8, .compression = 1, .palette = {0, 0xFFFFFF}, .rleStream = runs});
    files.push_back({"bmp rle8", rle});
    return files;
}

// ---- checks ----------------------------------------------------------------

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Counts pixels, not channels: a pixel counts once however many of its channels, alpha included,
// differ by more than `tolerance`. If either list has the wrong size the result is the full pixel
// count, or 1 for an empty picture, so it can never pass for a match; no pictures are written
// then.
int CountMismatches(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& expected, uint32_t width,
                    uint32_t height, int tolerance, const std::string& name) {
    const size_t count = static_cast<size_t>(width) * height;
    if (actual.size() != count || expected.size() != count) return static_cast<int>(count ? count : 1);
    int mismatches = 0;
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) {
            const int a = static_cast<int>((actual[i] >> (8 * k)) & 0xFF);
            const int e = static_cast<int>((expected[i] >> (8 * k)) & 0xFF);
            if (std::abs(a - e) > tolerance) {
                ++mismatches;
                break;
            }
        }
    if (mismatches > 0) {
        std::string file = name;
        // The name becomes part of a file name: "png rgba" gives png-rgba-actual.png and
        // png-rgba-expected.png.
        for (char& ch : file)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
        // With an error code a failure to create the directory does not throw, and a stream that
        // cannot open ignores the write, so the count is still returned.
        std::error_code ec;
        std::filesystem::create_directories(ONDAVI_TEST_OUTPUT_DIR, ec);
        for (auto [suffix, pixels] : {std::pair{"actual", &actual}, std::pair{"expected", &expected}}) {
            const Bytes png = EncodePngArgb(width, height, *pixels, true);
            std::ofstream f(std::string(ONDAVI_TEST_OUTPUT_DIR) + "/" + file + "-" + suffix + ".png",
                            std::ios::binary);
            f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
    }
    return mismatches;
}

}  // namespace ondavi::test
