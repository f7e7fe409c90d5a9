// D3DXSaveSurfaceToFileInMemory: a 32-bit surface (or a rectangle of it)
// written as a PNG or BMP file into a new ID3DXBuffer.
//
// PNG: A8R8G8B8 becomes 8-bit RGBA, X8R8G8B8 8-bit RGB, with no row filter
// and zlib level 0 (stored blocks). This runs at start-up for every sprite
// and the file is decoded again at once, so speed is all that counts: for a
// 1000 x 504 photo level 1 takes about 20 ms to write and 9 ms to read back,
// stored blocks about 4 ms and 2 ms (the file is then 2 MB instead of 0.5).
// BMP: X8R8G8B8 becomes a 32-bit BI_RGB
// file (bottom row first), A8R8G8B8 a 32-bit file with a V4 header whose
// masks include alpha, so that it reads back with its alpha. Other file
// formats and surface formats give D3DERR_INVALIDCALL.
#include <csetjmp>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "platform/d3dx/d3dx_png.h"
#include "platform/d3dx9.h"

namespace {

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

HRESULT EncodePngInto(const uint8_t* pixels, int pitch, uint32_t w, uint32_t h, bool alpha,
                      platform::d3dx::PngPacking packing, PngSink* sink) {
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
    if (packing == platform::d3dx::PngPacking::Stored) {
        png_set_compression_level(png, Z_NO_COMPRESSION);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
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
    PngSink sink;
    HRESULT hr;
    try {
        if (packing == PngPacking::Stored) {
            // Stored deflate blocks: the rows, a filter byte each, and a
            // little framing per 64 KiB block and per chunk.
            const size_t raw = static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * (alpha ? 4 : 3));
            sink.bytes.reserve(raw + raw / 1024 + 4096);
        }
        hr = EncodePngInto(pixels, pitch, width, height, alpha, packing, &sink);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) *out = std::move(sink.bytes);
    return hr;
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

    std::vector<uint8_t> bytes;
    if (DestFormat == D3DXIFF_PNG) {
        hr = platform::d3dx::EncodePng(first, locked.Pitch, w, h, alpha, platform::d3dx::PngPacking::Stored, &bytes);
    } else {
        try {
            hr = EncodeBmp(first, locked.Pitch, w, h, alpha, &bytes);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    pSrcSurface->UnlockRect();
    if (FAILED(hr)) return hr;
    if (bytes.size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;

    ID3DXBuffer* buffer = nullptr;
    hr = D3DXCreateBuffer(static_cast<DWORD>(bytes.size()), &buffer);
    if (FAILED(hr)) return hr;
    if (buffer == nullptr || buffer->GetBufferPointer() == nullptr || buffer->GetBufferSize() != bytes.size()) {
        if (buffer != nullptr) buffer->Release();
        return E_OUTOFMEMORY;
    }
    std::memcpy(buffer->GetBufferPointer(), bytes.data(), bytes.size());
    *ppDestBuf = buffer;
    return D3D_OK;
}
