// BMP (own reader), JPEG (libjpeg-turbo) and PNG (libpng, and an own reader
// for stored-block files) decoding from memory into A8R8G8B8 pixels. See
// picture_decode.h for the choices made.
//
// libjpeg and libpng report errors through callbacks that must not return;
// both are given callbacks that longjmp back into the decoding function.
// Those functions keep only trivially destructible locals between their
// setjmp and any longjmp, and allocate C++ memory only inside try blocks.
#include "platform/picture/picture_decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <zlib.h>

static_assert(std::endian::native == std::endian::little,
              "pixels are written as B, G, R, A bytes, which is 0xAARRGGBB only on little-endian machines");

namespace platform {
namespace {

uint32_t EffectiveMaxSide(uint32_t maxSide) { return std::min<uint32_t>(maxSide, D3DX_MAX_IMAGE_SIDE); }

bool SideAllowed(uint64_t side, uint32_t maxSide) { return side >= 1 && side <= maxSide; }

// The rows of a DecodedPicture, set aside as the decoder reaches them, so
// that a file which declares a large picture and then stops costs only the
// rows it held. Memory for the rows the data can hold is reserved (not
// touched) up front, so a whole file grows its picture without copies.
class RowStore {
public:
    explicit RowStore(DecodedPicture* out) : out_(out) {}

    // The picture's size is known and checked; `likelyRows` is how many
    // rows the data can hold at most.
    HRESULT begin(const PictureInfo& info, uint64_t likelyRows) {
        out_->info = info;
        out_->pixels.clear();
        ready_ = 0;
        capacityRows_ = 0;
        return reserve(static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(likelyRows, 1), info.height)))
                   ? D3D_OK
                   : E_OUTOFMEMORY;
    }

    // Row y (0 = top), `width` pixels. Rows up to y exist afterwards; new
    // ones are transparent black. Null when the memory cannot be had. A
    // pointer stays valid until the next call asks for a row not yet made.
    uint32_t* row(uint32_t y) {
        const size_t w = out_->info.width;
        if (y >= ready_) {
            if (y >= capacityRows_) {
                // Doubling keeps the copies of a growing picture to about
                // one picture's worth.
                const uint64_t rows = std::max<uint64_t>(uint64_t{y} + 1, 2 * uint64_t{capacityRows_});
                if (!reserve(static_cast<uint32_t>(std::min<uint64_t>(rows, out_->info.height)))) return nullptr;
            }
            out_->pixels.resize((static_cast<size_t>(y) + 1) * w, 0u);
            ready_ = y + 1;
        }
        return out_->pixels.data() + static_cast<size_t>(y) * w;
    }

private:
    bool reserve(uint32_t rows) {
        try {
            out_->pixels.reserve(static_cast<size_t>(rows) * out_->info.width);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        capacityRows_ = rows;
        return true;
    }

    DecodedPicture* out_;
    uint32_t ready_ = 0;
    uint32_t capacityRows_ = 0;
};

// ---------------------------------------------------------------------------
// BMP
// ---------------------------------------------------------------------------

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr size_t kBmpFileHeaderSize = 14;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// One channel of a BI_BITFIELDS pixel: its mask's position and width.
struct BitChannel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // The channel scaled to 0..255; `absent` when the mask is empty.
    uint32_t extract(uint32_t pixel, uint32_t absent) const {
        if (bits == 0) return absent;
        uint32_t v = (pixel & mask) >> shift;
        if (bits == 8) return v;
        uint64_t max = (uint64_t{1} << bits) - 1;
        return static_cast<uint32_t>((v * uint64_t{255} + max / 2) / max);
    }
};

// A mask is usable when its set bits are contiguous and inside the pixel.
bool MakeChannel(uint32_t mask, int bpp, BitChannel* out) {
    *out = BitChannel{};
    if (mask == 0) return true;
    if (bpp < 32 && (mask >> bpp) != 0) return false;
    int shift = std::countr_zero(mask);
    uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0) return false;  // not contiguous
    out->mask = mask;
    out->shift = shift;
    out->bits = std::popcount(run);
    return true;
}

struct BmpLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    int bpp = 0;
    int rle = 0;             // 8 or 4 for BI_RLE8 / BI_RLE4
    bool bitfields = false;  // pixels through masks (16 and 32 bits)
    BitChannel red, green, blue, alpha;
    size_t paletteOffset = 0;
    uint32_t paletteCount = 0;
    uint32_t paletteEntry = 4;  // bytes: 3 in OS/2 1.x files
    size_t pixelOffset = 0;
    size_t rowStride = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
};

D3DFORMAT SixteenBitFormat(const BmpLayout& l) {
    auto is = [](const BitChannel& c, uint32_t mask) { return c.mask == mask; };
    if (is(l.red, 0x7C00) && is(l.green, 0x03E0) && is(l.blue, 0x001F))
        return l.alpha.mask == 0x8000 ? D3DFMT_A1R5G5B5 : (l.alpha.mask == 0 ? D3DFMT_X1R5G5B5 : D3DFMT_A8R8G8B8);
    if (is(l.red, 0xF800) && is(l.green, 0x07E0) && is(l.blue, 0x001F) && l.alpha.mask == 0) return D3DFMT_R5G6B5;
    if (is(l.red, 0x0F00) && is(l.green, 0x00F0) && is(l.blue, 0x000F) && l.alpha.mask == 0xF000)
        return D3DFMT_A4R4G4B4;
    return l.alpha.mask ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
}

// Walks a BI_RLE8 or BI_RLE4 stream (`bits` 8 or 4) of a w x h picture,
// stored bottom row first. With Paint it hands every drawn pixel to
// put(x, storedRow, index); without, it only checks the stream, in time
// that follows the stream's length, not the picture's size. Every run,
// absolute run and delta must stay inside its row and the picture; the
// stream is whole when it reaches an end-of-bitmap escape, or passes the
// last row, or ends right after drawing the last pixel.
template <bool Paint, typename Put>
bool WalkRle(const uint8_t* s, size_t n, uint32_t w, uint32_t h, int bits, Put put) {
    size_t i = 0;
    uint32_t x = 0, y = 0;
    for (;;) {
        if (n - i < 2) return y == h - 1 && x == w;
        const uint32_t count = s[i], value = s[i + 1];
        i += 2;
        if (count > 0) {
            // A run of `count` pixels: one index (RLE8), or the byte's two
            // nibbles in turn, high first (RLE4).
            if (count > w - x) return false;
            if constexpr (Paint) {
                for (uint32_t k = 0; k < count; ++k)
                    put(x + k, y, bits == 8 ? value : ((k & 1) ? value & 0x0F : value >> 4));
            }
            x += count;
        } else if (value == 0) {  // end of line
            x = 0;
            if (++y == h) return true;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: right and up (to later stored rows)
            if (n - i < 2) return false;
            const uint32_t dx = s[i], dy = s[i + 1];
            i += 2;
            if (dx > w - x || dy > h - 1 - y) return false;
            x += dx;
            y += dy;
        } else {
            // Absolute run of `value` indices, padded to an even byte count.
            const size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (value > w - x || bytes > n - i) return false;
            if constexpr (Paint) {
                for (uint32_t k = 0; k < value; ++k)
                    put(x + k, y, bits == 8 ? s[i + k] : ((k & 1) ? s[i + k / 2] & 0x0F : s[i + k / 2] >> 4));
            }
            x += value;
            i += std::min(bytes + (bytes & 1), n - i);
        }
    }
}

// Reads and checks the headers; every field is read only when the header
// holds it, every offset and size is checked against the block, in 64-bit
// arithmetic (the sides are bounded first).
HRESULT ParseBmp(const uint8_t* d, size_t n, uint32_t maxSide, BmpLayout* l) {
    if (n < kBmpFileHeaderSize + 4 || d[0] != 'B' || d[1] != 'M') return D3DXERR_INVALIDDATA;
    const uint32_t pixelOffset = ReadU32(d + 10);
    const uint32_t headerSize = ReadU32(d + 14);
    // OS/2 1.x (12), OS/2 2.x (16, 64), BITMAPINFOHEADER (40), its V2/V3
    // extensions (52, 56), V4 (108), V5 (124).
    const bool os2 = headerSize == 12 || headerSize == 16 || headerSize == 64;
    if (!os2 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return D3DXERR_INVALIDDATA;
    if (n < kBmpFileHeaderSize + headerSize) return D3DXERR_INVALIDDATA;
    const uint8_t* h = d + kBmpFileHeaderSize;
    // A field the header is too short for reads as 0.
    const auto field32 = [&](uint32_t at) { return at + 4 <= headerSize ? ReadU32(h + at) : 0u; };

    int64_t width, height;
    uint16_t planes, bpp;
    if (headerSize == 12) {  // 16-bit unsigned sides, bottom row first
        width = ReadU16(h + 4);
        height = ReadU16(h + 6);
        planes = ReadU16(h + 8);
        bpp = ReadU16(h + 10);
    } else {
        width = static_cast<int32_t>(ReadU32(h + 4));
        height = static_cast<int32_t>(ReadU32(h + 8));
        planes = ReadU16(h + 12);
        bpp = ReadU16(h + 14);
    }
    const uint32_t compression = field32(16);
    const uint32_t coloursUsed = field32(32);

    if (planes != 1) return D3DXERR_INVALIDDATA;
    if (width <= 0 || height == 0) return D3DXERR_INVALIDDATA;
    const uint64_t absHeight = static_cast<uint64_t>(height < 0 ? -height : height);
    if (!SideAllowed(static_cast<uint64_t>(width), maxSide) || !SideAllowed(absHeight, maxSide))
        return D3DXERR_INVALIDDATA;
    l->width = static_cast<uint32_t>(width);
    l->height = static_cast<uint32_t>(absHeight);
    l->topDown = height < 0;
    l->bpp = bpp;
    l->paletteEntry = headerSize == 12 ? 3 : 4;

    // OS/2 2.x numbers its compressions apart from 2 on: 3 is Huffman 1D and
    // 4 is RLE24, neither read here.
    if (os2 && compression > kBiRle4) return D3DXERR_INVALIDDATA;
    switch (bpp) {
    case 1:
    case 24:
        if (compression != kBiRgb) return D3DXERR_INVALIDDATA;
        break;
    case 4:
        if (compression != kBiRgb && compression != kBiRle4) return D3DXERR_INVALIDDATA;
        break;
    case 8:
        if (compression != kBiRgb && compression != kBiRle8) return D3DXERR_INVALIDDATA;
        break;
    case 16:
    case 32:
        if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields)
            return D3DXERR_INVALIDDATA;
        break;
    default:
        return D3DXERR_INVALIDDATA;
    }
    if (compression == kBiRle8 || compression == kBiRle4) {
        l->rle = compression == kBiRle8 ? 8 : 4;
        if (l->topDown) return D3DXERR_INVALIDDATA;  // run-length files are stored bottom row first
    }

    size_t afterHeader = kBmpFileHeaderSize + headerSize;
    if (bpp == 16 || bpp == 32) {
        uint32_t masks[4] = {0, 0, 0, 0};
        if (compression == kBiRgb) {
            if (bpp == 16) {
                masks[0] = 0x7C00;
                masks[1] = 0x03E0;
                masks[2] = 0x001F;
            } else {
                masks[0] = 0x00FF0000;
                masks[1] = 0x0000FF00;
                masks[2] = 0x000000FF;
            }
        } else {
            // The masks the info header holds (V2: red, green, blue; V3 and
            // later: alpha too) are read from it; those it lacks follow it.
            // (Headers shorter than 40 bytes have no bitfield compression.)
            const uint32_t count = compression == kBiAlphaBitfields ? 4 : 3;
            const uint32_t inHeader = std::min(count, (headerSize - 40) / 4);
            const uint32_t following = count - inHeader;
            if (n < afterHeader + 4u * following) return D3DXERR_INVALIDDATA;
            for (uint32_t i = 0; i < inHeader; ++i) masks[i] = ReadU32(h + 40 + 4 * i);
            for (uint32_t i = 0; i < following; ++i) masks[inHeader + i] = ReadU32(d + afterHeader + 4 * i);
            afterHeader += 4u * following;
            if (count == 3 && headerSize >= 56) masks[3] = ReadU32(h + 52);
        }
        if (!MakeChannel(masks[0], bpp, &l->red) || !MakeChannel(masks[1], bpp, &l->green) ||
            !MakeChannel(masks[2], bpp, &l->blue) || !MakeChannel(masks[3], bpp, &l->alpha))
            return D3DXERR_INVALIDDATA;
        l->bitfields = true;
        if (bpp == 32) {
            const bool standard = masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF;
            l->format = l->alpha.mask ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
            l->bitfields = !(standard && l->alpha.mask == 0);  // plain X8R8G8B8 takes the fast path
        } else {
            l->format = SixteenBitFormat(*l);
        }
    } else if (bpp == 24) {
        l->format = D3DFMT_R8G8B8;
    } else {
        l->format = D3DFMT_P8;
        const uint32_t maxColours = 1u << bpp;
        l->paletteCount = coloursUsed == 0 ? maxColours : std::min(coloursUsed, maxColours);
        l->paletteOffset = afterHeader;
        if (static_cast<uint64_t>(l->paletteOffset) + uint64_t{l->paletteEntry} * l->paletteCount > n)
            return D3DXERR_INVALIDDATA;
    }

    // The pixels may not start inside the headers. Uncompressed, the last
    // row may lack its padding but every pixel byte must be inside the
    // block; run-length data is checked whole by the decoder.
    if (pixelOffset < afterHeader || pixelOffset >= n) return D3DXERR_INVALIDDATA;
    l->pixelOffset = pixelOffset;
    if (l->rle != 0) return D3D_OK;
    const uint64_t rowBits = static_cast<uint64_t>(l->width) * bpp;
    const uint64_t stride = ((rowBits + 31) / 32) * 4;
    const uint64_t lastRow = (rowBits + 7) / 8;
    const uint64_t needed = static_cast<uint64_t>(pixelOffset) + stride * (l->height - 1) + lastRow;
    if (needed > n) return D3DXERR_INVALIDDATA;
    l->rowStride = static_cast<size_t>(stride);
    return D3D_OK;
}

void DecodeBmpRow(const BmpLayout& l, const uint8_t* src, const uint32_t* palette, uint32_t* dst) {
    const uint32_t w = l.width;
    if (l.bpp == 32 && !l.bitfields) {
        for (uint32_t x = 0; x < w; ++x, src += 4)
            dst[x] = 0xFF000000u | (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
    } else if (l.bpp == 24) {
        for (uint32_t x = 0; x < w; ++x, src += 3)
            dst[x] = 0xFF000000u | (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
    } else if (l.bpp == 32 || l.bpp == 16) {
        const int bytes = l.bpp / 8;
        for (uint32_t x = 0; x < w; ++x, src += bytes) {
            const uint32_t p = bytes == 4 ? ReadU32(src) : ReadU16(src);
            dst[x] = (l.alpha.extract(p, 0xFF) << 24) | (l.red.extract(p, 0) << 16) | (l.green.extract(p, 0) << 8) |
                     l.blue.extract(p, 0);
        }
    } else {
        const int bits = l.bpp;
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t bit = static_cast<uint64_t>(x) * bits;
            const uint32_t index = (src[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & mask;
            dst[x] = palette[index];  // entries past paletteCount are opaque black
        }
    }
}

HRESULT DecodeBmp(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    BmpLayout l;
    HRESULT hr = ParseBmp(d, n, maxSide, &l);
    if (FAILED(hr)) return hr;
    *info = PictureInfo{l.width, l.height, l.format, D3DXIFF_BMP};
    if (store == nullptr && l.rle == 0) return D3D_OK;
    const uint8_t* stream = d + l.pixelOffset;
    const size_t streamSize = n - l.pixelOffset;
    // A run-length stream is checked whole before anything is allocated.
    if (l.rle != 0 && !WalkRle<false>(stream, streamSize, l.width, l.height, l.rle, [](uint32_t, uint32_t, uint32_t) {}))
        return D3DXERR_INVALIDDATA;
    if (store == nullptr) return D3D_OK;

    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u;
    for (uint32_t i = 0; i < l.paletteCount; ++i) {
        const uint8_t* e = d + l.paletteOffset + size_t{l.paletteEntry} * i;
        palette[i] = 0xFF000000u | (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
    }
    // Every row is in the data (checked above), so all are made at once.
    hr = store->begin(*info, l.height);
    if (FAILED(hr)) return hr;
    uint32_t* const lastRow = store->row(l.height - 1);
    if (lastRow == nullptr) return E_OUTOFMEMORY;
    uint32_t* const pixels = lastRow - static_cast<size_t>(l.height - 1) * l.width;
    if (l.rle != 0) {
        const uint32_t w = l.width, last = l.height - 1;
        WalkRle<true>(stream, streamSize, l.width, l.height, l.rle, [&](uint32_t x, uint32_t y, uint32_t index) {
            pixels[static_cast<size_t>(last - y) * w + x] = palette[index];
        });
        return D3D_OK;
    }
    for (uint32_t y = 0; y < l.height; ++y) {
        const uint32_t stored = l.topDown ? y : l.height - 1 - y;
        DecodeBmpRow(l, stream + l.rowStride * stored, palette, pixels + static_cast<size_t>(y) * l.width);
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// JPEG
// ---------------------------------------------------------------------------

// More scans than any sensible progressive file has; a file with more is
// treated as hostile (each scan is a pass over the whole picture).
constexpr int kMaxJpegScans = 256;
// Bound on libjpeg's own working memory (coefficient buffers of progressive
// files are the big item: about 384 MiB for 8192 x 8192 without subsampling).
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    longjmp(errors->jump, 1);
}

void JpegErrorExit(j_common_ptr cinfo) { JpegFail(cinfo); }

void JpegOutputMessage(j_common_ptr) {}

// Warnings are silent, except two that end the decode: the scan data ended
// while the decoder still needed it (truncated files are refused), and a
// progression that refines coefficients no earlier scan began (a corrupt
// file; refusing it also means a progressive file's first scan of a
// component codes every block of it, which the size check relies on).
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    cinfo->err->num_warnings++;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_BOGUS_PROGRESSION) JpegFail(cinfo);
}

// The block as libjpeg's source. Past its end the source gives an end-of-
// image marker, silently: the entropy decoder reads ahead, so running into
// the end is no fault by itself. A decoder that still needs scan data meets
// the marker and warns (JWRN_HIT_MARKER), which ends the decode; one that was
// only reading ahead finishes, so a file lacking just its end marker
// decodes. The headers, though, must lie wholly inside the block.
struct JpegSource {
    jpeg_source_mgr mgr;
    bool ended;
};

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    src->ended = true;
    src->mgr.next_input_byte = kEndOfImage;
    src->mgr.bytes_in_buffer = 2;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    if (static_cast<unsigned long>(count) > src->mgr.bytes_in_buffer) {
        JpegFillInput(cinfo);  // skipping past the end
        return;
    }
    src->mgr.next_input_byte += count;
    src->mgr.bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) JpegFail(cinfo);
}

// CMYK rows decoded in place (4 bytes a pixel) become B, G, R, 0xFF.
// Adobe files store the inks inverted (0 = full ink), others do not.
void CmykRowToBgra(uint8_t* row, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        uint32_t c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // With inverted inks: channel = (255 - ink) * (255 - black) / 255.
        const uint8_t r = static_cast<uint8_t>((c * k + 127) / 255);
        const uint8_t g = static_cast<uint8_t>((m * k + 127) / 255);
        const uint8_t b = static_cast<uint8_t>((y * k + 127) / 255);
        row[0] = b;
        row[1] = g;
        row[2] = r;
        row[3] = 0xFF;
    }
}

// Decodes (or, with store == nullptr, only reads the header of) a JPEG.
HRESULT JpegRun(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = JpegErrorExit;
    errors.mgr.output_message = JpegOutputMessage;
    errors.mgr.emit_message = JpegEmitMessage;
    // Changed between setjmp and a longjmp, hence volatile.
    volatile HRESULT failure = D3DXERR_INVALIDDATA;

    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return failure;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    progress.progress_monitor = JpegProgress;
    cinfo.progress = &progress;
    JpegSource source{};
    source.mgr.next_input_byte = d;
    source.mgr.bytes_in_buffer = n;
    source.mgr.init_source = JpegInitSource;
    source.mgr.fill_input_buffer = JpegFillInput;
    source.mgr.skip_input_data = JpegSkipInput;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = JpegTermSource;
    cinfo.src = &source.mgr;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || source.ended)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));

    if (!SideAllowed(cinfo.image_width, maxSide) || !SideAllowed(cinfo.image_height, maxSide))
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // Arithmetic coding is refused: hardly any file uses it, and its
    // decoder reads zeros past the end of damaged data without a warning,
    // so a tiny file could keep it busy with many full-size scans.
    if (cinfo.arith_code) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB && !cmyk)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // Each block of a scan takes at least one bit (a Huffman code), and the
    // first scan of a component codes all its blocks. A progressive file
    // whose length cannot hold that is refused here, before libjpeg sets
    // aside coefficient memory for the whole picture.
    uint64_t fewestBlocks = UINT64_MAX, allBlocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const uint64_t blocks =
            uint64_t{cinfo.comp_info[c].width_in_blocks} * uint64_t{cinfo.comp_info[c].height_in_blocks};
        fewestBlocks = std::min(fewestBlocks, blocks);
        allBlocks += blocks;
    }
    if (cinfo.progressive_mode && uint64_t{n} * 8 < fewestBlocks) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    *info = PictureInfo{cinfo.image_width, cinfo.image_height, space == JCS_GRAYSCALE ? D3DFMT_L8 : D3DFMT_X8R8G8B8,
                        D3DXIFF_JPG};
    if (store == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return D3D_OK;
    }

    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width != info->width || cinfo.output_height != info->height || cinfo.output_components != 4)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // A progressive file is read whole here, before any row is made.
    jpeg_start_decompress(&cinfo);
    // A sequential scan takes at least two bits a block (a DC and an AC
    // code): the rows the data can hold.
    const uint64_t heldBlocks = uint64_t{n} * 4;
    const uint64_t likelyRows =
        cinfo.progressive_mode || heldBlocks >= allBlocks
            ? info->height
            : info->height * heldBlocks / std::max<uint64_t>(allBlocks, 1) + 2 * DCTSIZE * cinfo.max_v_samp_factor;
    HRESULT began = store->begin(*info, likelyRows);
    if (FAILED(began)) {
        failure = began;
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        auto* row = reinterpret_cast<JSAMPROW>(store->row(cinfo.output_scanline));
        if (row == nullptr) {
            failure = E_OUTOFMEMORY;
            JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
        if (cmyk) CmykRowToBgra(row, info->width, inverted);
    }
    // The end marker is not looked for: the picture is complete here.
    jpeg_destroy_decompress(&cinfo);
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

constexpr png_byte kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Bounds on what libpng keeps of ancillary chunks (most are skipped anyway).
constexpr png_uint_32 kPngChunkCacheMax = 64;
constexpr png_alloc_size_t kPngChunkMallocMax = 8u * 1024 * 1024;
// The most a deflate stream expands: a 258-byte match in two bits.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Chunks that do not change the pixels we produce: skipped unread.
constexpr png_byte kPngSkippedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                         "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int kPngSkippedChunkCount = 18;

uint32_t ReadBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t ChunkType(const char (&name)[5]) {
    return ReadBE32(reinterpret_cast<const uint8_t*>(name));
}

// ---- files of the saver's layout, copied out without libpng ----

// The zlib stream of a PNG's consecutive IDAT chunks, read as stored
// deflate blocks. Any other block type, a chunk CRC that does not match
// (when checked) or a stream that ends early makes it fail.
class StoredStream {
public:
    StoredStream(const uint8_t* d, size_t n, size_t idatChunk, bool verify) : d_(d), n_(n), next_(idatChunk), verify_(verify) {}

    // The next `want` bytes of block contents as one span, or as much of
    // them as is contiguous; false when the stream cannot give any.
    bool span(size_t want, const uint8_t** at, size_t* got) {
        while (blockLeft_ == 0) {
            if (final_ || !startBlock()) return false;
        }
        if (chunkLeft_ == 0 && !nextChunk()) return false;
        *got = std::min({want, blockLeft_, chunkLeft_});
        *at = d_ + pos_;
        pos_ += *got;
        chunkLeft_ -= *got;
        blockLeft_ -= *got;
        return true;
    }

    bool byte(uint8_t* out) {
        if (chunkLeft_ == 0 && !nextChunk()) return false;
        *out = d_[pos_++];
        --chunkLeft_;
        return true;
    }

    // After the last row: the final block ends here and the Adler-32
    // check follows.
    bool finish(uint32_t* adler) {
        while (blockLeft_ == 0 && !final_)
            if (!startBlock()) return false;
        if (blockLeft_ != 0) return false;  // more data than rows
        uint8_t b[4];
        for (uint8_t& v : b)
            if (!byte(&v)) return false;
        *adler = ReadBE32(b);
        return true;
    }

private:
    bool nextChunk() {
        if (n_ - next_ < 12) return false;
        const uint32_t length = ReadBE32(d_ + next_);
        if (ReadBE32(d_ + next_ + 4) != ChunkType("IDAT") || length > n_ - next_ - 12) return false;
        if (verify_ && crc32(0, d_ + next_ + 4, length + 4) != ReadBE32(d_ + next_ + 8 + length)) return false;
        pos_ = next_ + 8;
        chunkLeft_ = length;
        next_ += size_t{length} + 12;
        return true;
    }

    bool startBlock() {
        uint8_t header = 0, len[4];
        if (!byte(&header) || ((header >> 1) & 3) != 0) return false;  // stored blocks only
        for (uint8_t& v : len)
            if (!byte(&v)) return false;
        const uint32_t length = len[0] | (len[1] << 8);
        if ((length ^ (len[2] | (len[3] << 8))) != 0xFFFF) return false;
        final_ = (header & 1) != 0;
        blockLeft_ = length;
        return true;
    }

    const uint8_t* d_;
    size_t n_;
    size_t next_;  // the next chunk's start
    bool verify_;
    size_t pos_ = 0;
    size_t chunkLeft_ = 0;
    size_t blockLeft_ = 0;
    bool final_ = false;
};

// R, G, B(, A) bytes to A8R8G8B8.
void RgbaRowToArgb(const uint8_t* src, uint32_t width, bool alpha, uint32_t* dst) {
    if (alpha) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, src + 4 * size_t{x}, 4);
            dst[x] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        }
    } else {
        for (uint32_t x = 0; x < width; ++x, src += 3)
            dst[x] = 0xFF000000u | (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    }
}

enum class StoredResult { Decoded, OtherLayout, OutOfMemory };

// An 8-bit RGB or RGBA PNG, not interlaced, whose image data is stored
// deflate blocks of unfiltered rows: the rows are copied out of the blocks.
// Chunk CRCs and the Adler-32 check are verified unless `verify` is false.
// Whatever else (another layout, a chunk that matters, a checksum that
// does not match) gives OtherLayout, and libpng decides about the file.
StoredResult DecodeStoredPng(const uint8_t* d, size_t n, uint32_t maxSide, bool verify, PictureInfo* info,
                             RowStore* store, std::vector<uint8_t>* scratch) {
    constexpr StoredResult kOther = StoredResult::OtherLayout;
    if (n < 8 + 25 || ReadBE32(d + 8) != 13 || ReadBE32(d + 12) != ChunkType("IHDR")) return kOther;
    const uint8_t* ihdr = d + 16;
    if (verify && crc32(0, d + 12, 17) != ReadBE32(d + 29)) return kOther;
    const uint32_t w = ReadBE32(ihdr), h = ReadBE32(ihdr + 4);
    const uint8_t depth = ihdr[8], colourType = ihdr[9];
    if (!SideAllowed(w, maxSide) || !SideAllowed(h, maxSide) || depth != 8 ||
        (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA) || ihdr[10] != 0 ||
        ihdr[11] != 0 || ihdr[12] != 0)
        return kOther;
    const bool alpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA;

    // Up to the first IDAT only ancillary chunks other than tRNS may come.
    size_t at = 33;
    for (;;) {
        if (n - at < 12) return kOther;
        const uint32_t length = ReadBE32(d + at), type = ReadBE32(d + at + 4);
        if (length > n - at - 12) return kOther;
        if (type == ChunkType("IDAT")) break;
        const bool critical = (d[at + 4] & 0x20) == 0;
        if (critical || type == ChunkType("tRNS")) return kOther;
        if (verify && crc32(0, d + at + 4, length + 4) != ReadBE32(d + at + 8 + length)) return kOther;
        at += size_t{length} + 12;
    }
    StoredStream stream(d, n, at, verify);
    uint8_t cmf = 0, flg = 0;
    if (!stream.byte(&cmf) || !stream.byte(&flg) || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 ||
        ((cmf << 8) | flg) % 31 != 0)
        return kOther;

    *info = PictureInfo{w, h, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DXIFF_PNG};
    const size_t rowBytes = 1 + size_t{w} * (alpha ? 4 : 3);
    try {
        scratch->resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return StoredResult::OutOfMemory;
    }
    // Each stored byte stands for itself: the rows the data can hold.
    if (FAILED(store->begin(*info, n / rowBytes + 1))) return StoredResult::OutOfMemory;
    uLong adler = adler32(0, nullptr, 0);
    for (uint32_t y = 0; y < h; ++y) {
        // The row from one span where it lies in one, else gathered.
        const uint8_t* row = nullptr;
        size_t got = 0;
        if (!stream.span(rowBytes, &row, &got)) return kOther;
        if (got < rowBytes) {
            std::memcpy(scratch->data(), row, got);
            for (size_t have = got; have < rowBytes; have += got) {
                const uint8_t* more = nullptr;
                if (!stream.span(rowBytes - have, &more, &got)) return kOther;
                std::memcpy(scratch->data() + have, more, got);
            }
            row = scratch->data();
        }
        if (row[0] != 0) return kOther;  // a row filter
        if (verify) adler = adler32(adler, row, static_cast<uInt>(rowBytes));
        uint32_t* out = store->row(y);
        if (out == nullptr) return StoredResult::OutOfMemory;
        RgbaRowToArgb(row + 1, w, alpha, out);
    }
    uint32_t stored = 0;
    if (!stream.finish(&stored) || (verify && stored != adler)) return kOther;
    return StoredResult::Decoded;
}

// ---- libpng ----

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
    jmp_buf jump;
};

// Memory that outlives a longjmp out of PngRun: one row and the passes of
// an interlaced picture, which are gathered before the picture is made.
struct PngScratch {
    std::vector<uint32_t> row;
    std::vector<uint32_t> passes;
};

[[noreturn]] void PngError(png_structp png, png_const_charp) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    longjmp(src->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

// Resizes a scratch vector; false when the memory cannot be had.
bool Resize(std::vector<uint32_t>* v, size_t count) {
    try {
        v->resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

HRESULT PngRun(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store,
               PngScratch* scratch) {
    PngSource src{d, n, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
    if (png == nullptr) return E_OUTOFMEMORY;
    // Both are changed between setjmp and a longjmp, hence volatile.
    png_infop volatile pngInfo = nullptr;
    volatile HRESULT failure = D3DXERR_INVALIDDATA;

    if (setjmp(src.jump)) {
        png_infop infoToFree = pngInfo;
        png_destroy_read_struct(&png, infoToFree ? &infoToFree : nullptr, nullptr);
        return failure;
    }
    pngInfo = png_create_info_struct(png);
    if (pngInfo == nullptr) {
        failure = E_OUTOFMEMORY;
        png_error(png, "no memory");
    }
    png_set_read_fn(png, &src, PngRead);
    png_set_user_limits(png, maxSide, maxSide);
    png_set_chunk_cache_max(png, kPngChunkCacheMax);
    png_set_chunk_malloc_max(png, kPngChunkMallocMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngSkippedChunks, kPngSkippedChunkCount);
    png_read_info(png, pngInfo);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, pngInfo, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (!SideAllowed(width, maxSide) || !SideAllowed(height, maxSide)) png_error(png, "size");
    // The samples the picture needs against what the file's length can
    // inflate to, before anything is allocated for it.
    const uint64_t bitsPerPixel = uint64_t{png_get_channels(png, pngInfo)} * static_cast<uint64_t>(depth);
    const uint64_t rawRowBytes = (uint64_t{width} * bitsPerPixel + 7) / 8 + 1;
    const uint64_t inflatable = uint64_t{n} * kDeflateMaxRatio;
    if (uint64_t{width} * height * bitsPerPixel / 8 > inflatable) png_error(png, "more than the data can hold");
    const bool trns = png_get_valid(png, pngInfo, PNG_INFO_tRNS) != 0;
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    *info = PictureInfo{width, height, alpha ? D3DFMT_A8R8G8B8 : (grey ? D3DFMT_L8 : D3DFMT_X8R8G8B8), D3DXIFF_PNG};
    if (store == nullptr) {
        png_infop infoToFree = pngInfo;
        png_destroy_read_struct(&png, &infoToFree, nullptr);
        return D3D_OK;
    }

    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (grey) png_set_gray_to_rgb(png);
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // Interlaced passes are read as the small pictures they are (libpng's
    // own interlace handling would want every row of the picture from the
    // first pass on) and put together once all have arrived.
    png_read_update_info(png, pngInfo);
    if (png_get_rowbytes(png, pngInfo) != static_cast<size_t>(width) * 4) png_error(png, "row layout");

    const auto outOfMemory = [&] {
        failure = E_OUTOFMEMORY;
        png_error(png, "no memory");
    };
    if (interlace == PNG_INTERLACE_NONE) {
        if (FAILED(store->begin(*info, inflatable / rawRowBytes + 1))) outOfMemory();
        for (png_uint_32 y = 0; y < height; ++y) {
            uint32_t* row = store->row(y);
            if (row == nullptr) outOfMemory();
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
        }
    } else {
        if (!Resize(&scratch->row, width)) outOfMemory();
        scratch->passes.clear();
        size_t filled = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
            if (cols == 0 || rows == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(png, reinterpret_cast<png_bytep>(scratch->row.data()), nullptr);
                if (!Resize(&scratch->passes, filled + cols)) outOfMemory();
                std::copy_n(scratch->row.data(), cols, scratch->passes.data() + filled);
                filled += cols;
            }
        }
        if (FAILED(store->begin(*info, height))) outOfMemory();
        uint32_t* last = store->row(height - 1);
        if (last == nullptr) outOfMemory();
        uint32_t* pixels = last - static_cast<size_t>(height - 1) * width;
        const uint32_t* from = scratch->passes.data();
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
            if (cols == 0 || rows == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                uint32_t* out = pixels + size_t{PNG_PASS_START_ROW(pass) + r * PNG_PASS_ROW_OFFSET(pass)} * width;
                for (png_uint_32 c = 0; c < cols; ++c)
                    out[PNG_PASS_START_COL(pass) + c * PNG_PASS_COL_OFFSET(pass)] = *from++;
            }
        }
    }
    // Chunks after the image data do not matter: the end is not read.
    png_infop infoToFree = pngInfo;
    png_destroy_read_struct(&png, &infoToFree, nullptr);
    return D3D_OK;
}

HRESULT DecodePng(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    PngScratch scratch;
    if (store != nullptr) {
        std::vector<uint8_t> row;
        switch (DecodeStoredPng(d, n, maxSide, !IsWrittenPicture(d, n), info, store, &row)) {
        case StoredResult::Decoded: return D3D_OK;
        case StoredResult::OutOfMemory: return E_OUTOFMEMORY;
        case StoredResult::OtherLayout: break;
        }
    }
    return PngRun(d, n, maxSide, info, store, &scratch);
}

// Reads the headers into *info and, with a store, decodes the rows into it.
HRESULT Run(const void* data, size_t size, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    if (data == nullptr || size == 0 || info == nullptr) return D3DERR_INVALIDCALL;
    D3DXIMAGE_FILEFORMAT kind;
    if (!DetectPictureFormat(data, size, &kind)) return D3DXERR_INVALIDDATA;
    maxSide = EffectiveMaxSide(maxSide);
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (kind) {
    case D3DXIFF_BMP: return DecodeBmp(bytes, size, maxSide, info, store);
    case D3DXIFF_JPG: return JpegRun(bytes, size, maxSide, info, store);
    case D3DXIFF_PNG: return DecodePng(bytes, size, maxSide, info, store);
    default: return D3DXERR_INVALIDDATA;
    }
}

// The blocks noted by NoteWrittenPicture: few at a time (one per sprite
// being made), so a list.
struct WrittenPictures {
    std::mutex lock;
    std::vector<std::pair<const void*, size_t>> blocks;
};

WrittenPictures& Written() {
    static WrittenPictures written;
    return written;
}

}  // namespace

void NoteWrittenPicture(const void* data, size_t size) {
    if (data == nullptr) return;
    WrittenPictures& w = Written();
    std::lock_guard<std::mutex> hold(w.lock);
    try {
        w.blocks.emplace_back(data, size);
    } catch (const std::bad_alloc&) {
        // Unnoted, the block is only checked in full when read.
    }
}

void ForgetWrittenPicture(const void* data) {
    WrittenPictures& w = Written();
    std::lock_guard<std::mutex> hold(w.lock);
    std::erase_if(w.blocks, [data](const auto& b) { return b.first == data; });
}

bool IsWrittenPicture(const void* data, size_t size) {
    WrittenPictures& w = Written();
    std::lock_guard<std::mutex> hold(w.lock);
    return std::find(w.blocks.begin(), w.blocks.end(), std::make_pair(data, size)) != w.blocks.end();
}

bool DetectPictureFormat(const void* data, size_t size, D3DXIMAGE_FILEFORMAT* out) {
    if (data == nullptr || out == nullptr) return false;
    const auto* b = static_cast<const uint8_t*>(data);
    if (size >= 8 && std::memcmp(b, kPngSignature, 8) == 0) {
        *out = D3DXIFF_PNG;
        return true;
    }
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        *out = D3DXIFF_JPG;
        return true;
    }
    if (size >= 2 && b[0] == 'B' && b[1] == 'M') {
        *out = D3DXIFF_BMP;
        return true;
    }
    return false;
}

HRESULT ReadPictureInfo(const void* data, size_t size, PictureInfo* out, uint32_t maxSide) {
    if (out == nullptr) return D3DERR_INVALIDCALL;
    PictureInfo info;
    const HRESULT hr = Run(data, size, maxSide, &info, nullptr);
    if (SUCCEEDED(hr)) *out = info;
    return hr;
}

HRESULT DecodePicture(const void* data, size_t size, DecodedPicture* out, uint32_t maxSide) {
    if (out == nullptr) return D3DERR_INVALIDCALL;
    PictureInfo info;
    RowStore store(out);
    const HRESULT hr = Run(data, size, maxSide, &info, &store);
    if (FAILED(hr)) {
        out->pixels = {};
        out->info = PictureInfo{};
    }
    return hr;
}

}  // namespace platform

// ---------------------------------------------------------------------------
// Colour key and resampling
// ---------------------------------------------------------------------------

namespace platform {

void ApplyColorKey(uint32_t* pixels, size_t count, D3DCOLOR key) {
    if (key == 0 || pixels == nullptr) return;
    for (size_t i = 0; i < count; ++i) pixels[i] = pixels[i] == key ? 0u : pixels[i];  // a select: vectorised
}

namespace {

// For each destination position along one axis, the source positions that
// feed it and their weights (summing to 1).
struct AxisTaps {
    std::vector<uint32_t> start;  // dstLen + 1 offsets into index/weight
    std::vector<uint32_t> index;
    std::vector<float> weight;

    void push(uint32_t i, double w) {
        index.push_back(i);
        weight.push_back(static_cast<float>(w));
    }
};

void BuildTaps(uint32_t srcLen, uint32_t dstLen, DWORD base, AxisTaps* t) {
    t->start.resize(dstLen + 1);
    const double scale = static_cast<double>(srcLen) / dstLen;
    const auto clampIndex = [srcLen](int64_t i) {
        return static_cast<uint32_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(srcLen) - 1));
    };
    for (uint32_t o = 0; o < dstLen; ++o) {
        t->start[o] = static_cast<uint32_t>(t->index.size());
        if (srcLen == dstLen) {
            t->push(o, 1.0);
        } else if (base == D3DX_FILTER_POINT) {
            t->push(clampIndex(static_cast<int64_t>((o + 0.5) * scale)), 1.0);
        } else if ((base == D3DX_FILTER_TRIANGLE || base == D3DX_FILTER_BOX) && srcLen > dstLen) {
            const double a = o * scale;
            const double b = (o + 1) * scale;
            for (int64_t i = static_cast<int64_t>(a); i < srcLen && static_cast<double>(i) < b; ++i) {
                const double covered = std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i));
                if (covered > 0) t->push(static_cast<uint32_t>(i), covered / scale);
            }
        } else {
            const double u = (o + 0.5) * scale - 0.5;
            const double fl = std::floor(u);
            const double f = u - fl;
            const auto i0 = static_cast<int64_t>(fl);
            t->push(clampIndex(i0), 1.0 - f);
            if (f > 0) t->push(clampIndex(i0 + 1), f);
        }
    }
    t->start[dstLen] = static_cast<uint32_t>(t->index.size());
}

uint32_t PackChannels(const float* c) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const float v = std::clamp(c[k] + 0.5f, 0.0f, 255.0f);
        out |= static_cast<uint32_t>(v) << (8 * k);
    }
    return out;
}

}  // namespace

HRESULT ResamplePixels(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw, uint32_t dh,
                       DWORD filter) {
    if (src == nullptr || dst == nullptr || sw == 0 || sh == 0 || dw == 0 || dh == 0) return D3DERR_INVALIDCALL;
    const DWORD base = filter & 0xFF;
    if (base < D3DX_FILTER_NONE || base > D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;

    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, static_cast<size_t>(sw) * sh * sizeof(uint32_t));
        return D3D_OK;
    }
    if (base == D3DX_FILTER_NONE) {
        const uint32_t cw = std::min(sw, dw), ch = std::min(sh, dh);
        for (uint32_t y = 0; y < dh; ++y) {
            uint32_t* row = dst + static_cast<size_t>(y) * dw;
            uint32_t copied = 0;
            if (y < ch) {
                std::memcpy(row, src + static_cast<size_t>(y) * sw, cw * sizeof(uint32_t));
                copied = cw;
            }
            std::fill(row + copied, row + dw, 0u);
        }
        return D3D_OK;
    }

    try {
        AxisTaps tx, ty;
        BuildTaps(sw, dw, base, &tx);
        BuildTaps(sh, dh, base, &ty);
        std::vector<float> acc(static_cast<size_t>(sw) * 4);
        for (uint32_t y = 0; y < dh; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (uint32_t t = ty.start[y]; t < ty.start[y + 1]; ++t) {
                const uint32_t* row = src + static_cast<size_t>(ty.index[t]) * sw;
                const float w = ty.weight[t];
                float* a = acc.data();
                for (uint32_t x = 0; x < sw; ++x, a += 4) {
                    const uint32_t p = row[x];
                    a[0] += w * static_cast<float>(p & 0xFF);
                    a[1] += w * static_cast<float>((p >> 8) & 0xFF);
                    a[2] += w * static_cast<float>((p >> 16) & 0xFF);
                    a[3] += w * static_cast<float>(p >> 24);
                }
            }
            uint32_t* out = dst + static_cast<size_t>(y) * dw;
            for (uint32_t x = 0; x < dw; ++x) {
                float c[4] = {0, 0, 0, 0};
                for (uint32_t t = tx.start[x]; t < tx.start[x + 1]; ++t) {
                    const float* a = acc.data() + static_cast<size_t>(tx.index[t]) * 4;
                    const float w = tx.weight[t];
                    for (int k = 0; k < 4; ++k) c[k] += w * a[k];
                }
                out[x] = PackChannels(c);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

}  // namespace platform
