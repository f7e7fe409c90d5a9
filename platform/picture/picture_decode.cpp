// Picture files in memory turned into A8R8G8B8 pixels: the format is told
// by the first bytes and the block handed to that format's decoder
// (picture_bmp.cpp, picture_jpeg.cpp, picture_png.cpp). See
// picture_decode.h for the choices made.
#include "platform/picture/picture_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/picture/picture_codecs.h"

static_assert(std::endian::native == std::endian::little,
              "pixels are written as B, G, R, A bytes, which is 0xAARRGGBB only on little-endian machines");

namespace platform {
namespace {

using codec::RowStore;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Reads the headers into *info and, with a store, decodes the rows into it.
HRESULT Run(const void* data, size_t size, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    if (data == nullptr || size == 0 || info == nullptr) return D3DERR_INVALIDCALL;
    D3DXIMAGE_FILEFORMAT kind;
    if (!DetectPictureFormat(data, size, &kind)) return D3DXERR_INVALIDDATA;
    maxSide = codec::EffectiveMaxSide(maxSide);
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (kind) {
    case D3DXIFF_BMP: return codec::DecodeBmp(bytes, size, maxSide, info, store);
    case D3DXIFF_JPG: return codec::DecodeJpeg(bytes, size, maxSide, info, store);
    case D3DXIFF_PNG: return codec::DecodePng(bytes, size, maxSide, info, store);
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
        out->pixels = std::vector<uint32_t>();  // its memory too (assigning {} would keep it)
        out->info = PictureInfo{};
    }
    return hr;
}

}  // namespace platform
