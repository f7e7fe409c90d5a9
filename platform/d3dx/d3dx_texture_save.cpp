// D3DXSaveSurfaceToFileInMemory: a 32-bit surface (or a rectangle of it)
// written as a PNG or BMP file into a new ID3DXBuffer.
//
// PNG: A8R8G8B8 becomes 8-bit RGBA, X8R8G8B8 8-bit RGB, with no row filter
// and stored (uncompressed) deflate blocks in one IDAT chunk. This runs at
// start-up for every sprite and the file is decoded again at once, so speed
// is all that counts: the file is written straight into the buffer, its
// size known beforehand, and it is read back by a copy (picture_decode.h)
// that leaves the checksums of a block this process wrote unchecked. For a
// 1000 x 504 photo zlib's level 1 took about 20 ms to write and 9 ms to
// read back, libpng with stored blocks about 3 ms and 2.5 ms; this writer
// and that reader about 0.5 ms each (the file is 2 MB instead of 0.5). The
// buffer is noted as written here until it is released. Frames saved to
// files (EncodePng with PngPacking::Default) go through libpng.
// BMP: X8R8G8B8 becomes a 32-bit BI_RGB
// file (bottom row first), A8R8G8B8 a 32-bit file with a V4 header whose
// masks include alpha, so that it reads back with its alpha. Other file
// formats and surface formats give D3DERR_INVALIDCALL.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "platform/d3dx/d3dx_png.h"
#include "platform/d3dx9.h"
#include "platform/picture/checksums.h"
#include "platform/picture/picture_decode.h"

namespace {

// A buffer holding a picture file this process wrote: noted as such while
// it lives. Its bytes are not zero-filled first; the writer fills them all.
class WrittenBuffer final : public RefCounted<ID3DXBuffer> {
public:
    WrittenBuffer(std::unique_ptr<uint8_t[]> bytes, DWORD size) : bytes_(std::move(bytes)), size_(size) {}
    ~WrittenBuffer() override { platform::ForgetWrittenPicture(bytes_.get()); }
    void* GetBufferPointer() override { return bytes_.get(); }
    DWORD GetBufferSize() override { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    DWORD size_;
};

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kStoredBlockMax = 65535;
constexpr uint64_t kChunkMax = 0x7FFFFFFF;

uint8_t* PutBE32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
    return at + 4;
}

// A chunk's CRC over its type and data, `at` being its length field.
uint8_t* EndChunk(uint8_t* at, uint32_t length) {
    return PutBE32(at + 8 + length, platform::Crc32(0, at + 4, size_t{length} + 4));
}

// The PNG of w x h pixels whose rows start `pitch` bytes apart, as the
// bytes of a stored-block zlib stream of unfiltered rows: its size, or 0
// when it does not fit one IDAT chunk.
uint64_t StoredPngSize(uint32_t w, uint32_t h, bool alpha) {
    const uint64_t raw = uint64_t{h} * (1 + uint64_t{w} * (alpha ? 4 : 3));
    const uint64_t blocks = std::max<uint64_t>(1, (raw + kStoredBlockMax - 1) / kStoredBlockMax);
    const uint64_t idat = 2 + raw + 5 * blocks + 4;
    if (idat > kChunkMax) return 0;
    return 8 + (12 + 13) + (12 + idat) + 12;
}

void WritePng(const uint8_t* pixels, size_t pitch, uint32_t w, uint32_t h, bool alpha, uint8_t* out) {
    std::memcpy(out, kPngSignature, 8);
    uint8_t* at = out + 8;
    PutBE32(at, 13);
    std::memcpy(at + 4, "IHDR", 4);
    PutBE32(at + 8, w);
    PutBE32(at + 12, h);
    const uint8_t rest[5] = {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0};
    std::memcpy(at + 16, rest, 5);
    at = EndChunk(at, 13);

    const size_t rowBytes = 1 + size_t{w} * (alpha ? 4 : 3);
    const uint64_t raw = uint64_t{h} * rowBytes;
    const uint64_t blocks = std::max<uint64_t>(1, (raw + kStoredBlockMax - 1) / kStoredBlockMax);
    const auto idat = static_cast<uint32_t>(2 + raw + 5 * blocks + 4);
    uint8_t* chunk = at;
    PutBE32(chunk, idat);
    std::memcpy(chunk + 4, "IDAT", 4);
    uint8_t* z = chunk + 8;
    *z++ = 0x78;  // deflate, 32 KiB window
    *z++ = 0x01;  // no dictionary, fastest; (0x7801 % 31 == 0)
    // Rows are written through a row buffer and cut into blocks as they go.
    uint32_t adler = 1;
    uint64_t left = raw;
    size_t blockLeft = 0;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * pitch;
        row[0] = 0;  // no filter
        uint8_t* p = row.data() + 1;
        if (alpha) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, src + 4 * size_t{x}, 4);
                v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);  // B, G, R, A to R, G, B, A
                std::memcpy(p + 4 * size_t{x}, &v, 4);
            }
        } else {
            for (uint32_t x = 0; x < w; ++x, src += 4, p += 3) {
                p[0] = src[2];
                p[1] = src[1];
                p[2] = src[0];
            }
        }
        adler = platform::Adler32(adler, row.data(), rowBytes);
        for (size_t done = 0; done < rowBytes;) {
            if (blockLeft == 0) {
                blockLeft = static_cast<size_t>(std::min<uint64_t>(left, kStoredBlockMax));
                left -= blockLeft;
                *z++ = left == 0 ? 1 : 0;  // BFINAL on the last, BTYPE 00 (stored)
                *z++ = static_cast<uint8_t>(blockLeft);
                *z++ = static_cast<uint8_t>(blockLeft >> 8);
                *z++ = static_cast<uint8_t>(~blockLeft);
                *z++ = static_cast<uint8_t>(~blockLeft >> 8);
            }
            const size_t part = std::min(blockLeft, rowBytes - done);
            std::memcpy(z, row.data() + done, part);
            z += part;
            done += part;
            blockLeft -= part;
        }
    }
    PutBE32(z, static_cast<uint32_t>(adler));
    at = EndChunk(chunk, idat);
    PutBE32(at, 0);
    std::memcpy(at + 4, "IEND", 4);
    EndChunk(at, 0);
}

struct PngSink {
    std::vector<uint8_t> bytes;
    bool outOfMemory = false;
    jmp_buf jump;
};

[[noreturn]] void PngWriteError(png_structp png, png_const_charp) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    longjmp(sink->jump, 1);
}

void PngWriteWarning(png_structp, png_const_charp) {}

void PngWrite(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->bytes.insert(sink->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        sink->outOfMemory = true;
        png_error(png, "no memory");
    } catch (const std::length_error&) {
        sink->outOfMemory = true;
        png_error(png, "no memory");
    }
}

void PngFlush(png_structp) {}

// libpng's default filters and compression: a small file.
HRESULT EncodePackedPng(const uint8_t* pixels, int pitch, uint32_t w, uint32_t h, bool alpha, PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngWriteError, PngWriteWarning);
    if (png == nullptr) return E_OUTOFMEMORY;
    // Changed between setjmp and a longjmp, hence volatile.
    png_infop volatile info = nullptr;
    if (setjmp(sink->jump)) {
        png_infop infoToFree = info;
        png_destroy_write_struct(&png, infoToFree ? &infoToFree : nullptr);
        return sink->outOfMemory ? E_OUTOFMEMORY : D3DERR_INVALIDCALL;
    }
    info = png_create_info_struct(png);
    if (info == nullptr) {
        sink->outOfMemory = true;
        png_error(png, "no memory");
    }
    png_set_write_fn(png, sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // The surface holds B, G, R, A/X bytes: swap to RGB order and, without
    // alpha, drop the fourth byte.
    png_set_bgr(png);
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch)));
    png_write_end(png, nullptr);
    png_infop infoToFree = info;
    png_destroy_write_struct(&png, &infoToFree);
    return D3D_OK;
}

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

HRESULT EncodeBmp(const uint8_t* pixels, int pitch, uint32_t w, uint32_t h, bool alpha, std::vector<uint8_t>* out) {
    const uint32_t infoSize = alpha ? 108 : 40;
    const size_t headers = 14 + infoSize;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const size_t total = headers + rowBytes * h;
    if (total > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    out->assign(total, 0);
    auto& b = *out;
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 2, static_cast<uint32_t>(total));
    PutU32(b, 10, static_cast<uint32_t>(headers));
    PutU32(b, 14, infoSize);
    PutU32(b, 18, w);
    PutU32(b, 22, h);  // positive: bottom row first
    PutU16(b, 26, 1);
    PutU16(b, 28, 32);
    PutU32(b, 30, alpha ? 3u : 0u);  // BI_BITFIELDS : BI_RGB
    PutU32(b, 34, static_cast<uint32_t>(rowBytes * h));
    if (alpha) {
        PutU32(b, 54, 0x00FF0000u);
        PutU32(b, 58, 0x0000FF00u);
        PutU32(b, 62, 0x000000FFu);
        PutU32(b, 66, 0xFF000000u);
        PutU32(b, 70, 0x73524742u);  // 'sRGB' colour space
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(pitch);
        std::memcpy(b.data() + headers + rowBytes * y, src, rowBytes);
    }
    return D3D_OK;
}

}  // namespace

namespace platform::d3dx {

HRESULT EncodePng(const uint8_t* pixels, int pitch, uint32_t width, uint32_t height, bool alpha, PngPacking packing,
                  std::vector<uint8_t>* out) {
    if (!pixels || !out || width == 0 || height == 0 || pitch < static_cast<int64_t>(width) * 4)
        return D3DERR_INVALIDCALL;
    try {
        if (packing == PngPacking::Stored) {
            const uint64_t size = StoredPngSize(width, height, alpha);
            if (size == 0 || size > SIZE_MAX) return E_OUTOFMEMORY;
            out->resize(static_cast<size_t>(size));
            WritePng(pixels, static_cast<size_t>(pitch), width, height, alpha, out->data());
            return D3D_OK;
        }
        PngSink sink;
        const HRESULT hr = EncodePackedPng(pixels, pitch, width, height, alpha, &sink);
        if (SUCCEEDED(hr)) *out = std::move(sink.bytes);
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::d3dx

HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* /*pSrcPalette*/,
                                      const RECT* pSrcRect) {
    if (ppDestBuf == nullptr) return D3DERR_INVALIDCALL;
    *ppDestBuf = nullptr;
    if (pSrcSurface == nullptr) return D3DERR_INVALIDCALL;
    if (DestFormat != D3DXIFF_PNG && DestFormat != D3DXIFF_BMP) return D3DERR_INVALIDCALL;

    D3DSURFACE_DESC desc{};
    HRESULT hr = pSrcSurface->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    if (pSrcRect != nullptr) {
        r = *pSrcRect;
        if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(desc.Width) ||
            r.bottom > static_cast<LONG>(desc.Height) || r.left >= r.right || r.top >= r.bottom)
            return D3DERR_INVALIDCALL;
    }
    if (desc.Width == 0 || desc.Height == 0) return D3DERR_INVALIDCALL;

    D3DLOCKED_RECT locked{};
    hr = pSrcSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    if (locked.pBits == nullptr || locked.Pitch < static_cast<INT>(desc.Width * 4)) {
        pSrcSurface->UnlockRect();
        return D3DERR_INVALIDCALL;
    }
    const auto* first = static_cast<const uint8_t*>(locked.pBits) +
                        static_cast<size_t>(r.top) * static_cast<size_t>(locked.Pitch) + static_cast<size_t>(r.left) * 4;
    const uint32_t w = static_cast<uint32_t>(r.right - r.left);
    const uint32_t h = static_cast<uint32_t>(r.bottom - r.top);
    const bool alpha = desc.Format == D3DFMT_A8R8G8B8;

    HRESULT result = D3D_OK;
    ID3DXBuffer* buffer = nullptr;
    try {
        if (DestFormat == D3DXIFF_PNG) {
            const uint64_t size = StoredPngSize(w, h, alpha);
            if (size == 0 || size > 0xFFFFFFFFu) {
                result = E_OUTOFMEMORY;
            } else {
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
                WritePng(first, static_cast<size_t>(locked.Pitch), w, h, alpha, bytes.get());
                buffer = new WrittenBuffer(std::move(bytes), static_cast<DWORD>(size));
                platform::NoteWrittenPicture(buffer->GetBufferPointer(), size);
            }
        } else {
            std::vector<uint8_t> bmp;
            result = EncodeBmp(first, locked.Pitch, w, h, alpha, &bmp);
            if (SUCCEEDED(result)) {
                result = D3DXCreateBuffer(static_cast<DWORD>(bmp.size()), &buffer);
                if (SUCCEEDED(result) && (buffer == nullptr || buffer->GetBufferPointer() == nullptr)) {
                    if (buffer != nullptr) buffer->Release();
                    buffer = nullptr;
                    result = E_OUTOFMEMORY;
                }
                if (SUCCEEDED(result)) std::memcpy(buffer->GetBufferPointer(), bmp.data(), bmp.size());
            }
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    pSrcSurface->UnlockRect();
    if (FAILED(result)) return result;
    *ppDestBuf = buffer;
    return D3D_OK;
}
