// BMP, read by our own code: OS/2 1.x and 2.x headers, BITMAPINFOHEADER and
// its extensions, V4 and V5; palettised, run-length (BI_RLE8, BI_RLE4),
// bitfield and plain RGB pixels. See picture_decode.h for the choices made.
#include "platform/picture/picture_codecs.h"

#include <bit>
#include <cstring>

namespace platform::codec {
namespace {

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
// that follows the stream's length, not the picture's size. A run or an
// absolute run draws only what lies inside its row (writers such as
// ImageMagick encode the rows' padding too); a delta must land inside the
// picture. The stream is whole when it reaches an end-of-bitmap escape,
// passes the last row, or ends once the last row is drawn to its end.
template <bool Paint, typename Put>
bool WalkRle(const uint8_t* s, size_t n, uint32_t w, uint32_t h, int bits, Put put) {
    // Past the row's end x only counts up, and not without bound.
    const auto advance = [w](uint32_t x, uint32_t count) { return std::min(x + count, w + 0x10000u); };
    size_t i = 0;
    uint32_t x = 0, y = 0;
    for (;;) {
        if (n - i < 2) return y == h - 1 && x >= w;
        const uint32_t count = s[i], value = s[i + 1];
        i += 2;
        if (count > 0) {
            // A run of `count` pixels: one index (RLE8), or the byte's two
            // nibbles in turn, high first (RLE4).
            if constexpr (Paint) {
                const uint32_t drawn = x < w ? std::min(count, w - x) : 0;
                for (uint32_t k = 0; k < drawn; ++k)
                    put(x + k, y, bits == 8 ? value : ((k & 1) ? value & 0x0F : value >> 4));
            }
            x = advance(x, count);
        } else if (value == 0) {  // end of line
            x = 0;
            if (++y == h) return true;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: right and up (to later stored rows)
            if (n - i < 2) return false;
            const uint32_t dx = s[i], dy = s[i + 1];
            i += 2;
            if (x > w || dx > w - x || dy > h - 1 - y) return false;
            x += dx;
            y += dy;
        } else {
            // Absolute run of `value` indices, padded to an even byte count.
            const size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (bytes > n - i) return false;
            if constexpr (Paint) {
                const uint32_t drawn = x < w ? std::min(value, w - x) : 0;
                for (uint32_t k = 0; k < drawn; ++k)
                    put(x + k, y, bits == 8 ? s[i + k] : ((k & 1) ? s[i + k / 2] & 0x0F : s[i + k / 2] >> 4));
            }
            x = advance(x, value);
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

}  // namespace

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

}  // namespace platform::codec
