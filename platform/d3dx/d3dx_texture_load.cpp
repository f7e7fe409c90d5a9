// D3DXGetImageInfoFromFileInMemory and D3DXCreateTextureFromFileInMemoryEx
// over the public device interface: the picture is decoded to A8R8G8B8
// (platform/picture/picture_decode.h), colour-keyed, scaled to the texture's size,
// its mip levels generated, and written into the texture through LockRect.
// The picture is decoded whole before the texture is made, so a file that
// declares a large size and then turns out short or corrupt costs the rows
// it held and no texture (the decoded rows are copied once, into the
// locked level, with the colour key applied on the way).
//
// Choices where the API leaves room:
// - The colour key is applied to the decoded picture before any scaling, so
//   keyed texels filter as transparent black.
// - Formats: the loader fills 32-bit textures. A8R8G8B8 and X8R8G8B8 are
//   kept; other formats without alpha (R8G8B8, L8, R5G6B5, X1R5G5B5, P8,
//   X8B8G8R8) become X8R8G8B8, other formats with alpha become A8R8G8B8;
//   D3DFMT_UNKNOWN takes the file's format through the same mapping;
//   D3DFMT_FROM_FILE fails unless the file's format is one of the two
//   32-bit formats. In an X8R8G8B8 texture the unused byte is 0xFF, except
//   in transparent black texels, which stay 0x00000000.
// - Sizes: 0 / D3DX_DEFAULT round the file's size up to a power of two;
//   D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE take it as it is; a device that
//   only takes power-of-two sizes gets them rounded up (D3DX_FROM_FILE then
//   fails instead); sides beyond the device's limit are clamped to it
//   (D3DX_FROM_FILE fails).
// - Mip levels: 0 / D3DX_DEFAULT a full chain, D3DX_FROM_FILE one level
//   (files have one), n at most the full chain. Each level is made from the
//   one above it with MipFilter (D3DX_DEFAULT = BOX). With
//   D3DX_FILTER_NONE nothing is scaled: a level holds the top-left corner of
//   the level above, as the filter's definition says.
// - pPalette is not written: no palettised texture is ever made.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/picture/picture_decode.h"

namespace {

using platform::DecodedPicture;
using platform::PictureInfo;

constexpr DWORD kDefaultImageFilter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
constexpr DWORD kDefaultMipFilter = D3DX_FILTER_BOX;

bool FilterValid(DWORD filter) {
    const DWORD base = filter & 0xFF;
    return base >= D3DX_FILTER_NONE && base <= D3DX_FILTER_BOX;
}

uint32_t NextPowerOfTwo(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t FullChainLength(uint32_t w, uint32_t h) {
    uint32_t levels = 1;
    for (uint32_t side = std::max(w, h); side > 1; side >>= 1) ++levels;
    return levels;
}

struct DeviceLimits {
    uint32_t maxWidth = D3DX_MAX_IMAGE_SIDE;
    uint32_t maxHeight = D3DX_MAX_IMAGE_SIDE;
    bool pow2 = false;             // only power-of-two sizes
    bool nonPow2Conditional = false;  // ... except single-level textures
};

DeviceLimits ReadDeviceLimits(IDirect3DDevice9* device) {
    DeviceLimits limits;
    D3DCAPS9 caps{};
    if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
        if (caps.MaxTextureWidth != 0) limits.maxWidth = std::min<uint32_t>(caps.MaxTextureWidth, D3DX_MAX_IMAGE_SIDE);
        if (caps.MaxTextureHeight != 0)
            limits.maxHeight = std::min<uint32_t>(caps.MaxTextureHeight, D3DX_MAX_IMAGE_SIDE);
        limits.pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
        limits.nonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    }
    return limits;
}

// One side of the texture. Fails (D3DERR_NOTAVAILABLE) only for
// D3DX_FROM_FILE sizes the device cannot take.
HRESULT ResolveSide(UINT requested, uint32_t fileSide, bool pow2, uint32_t maxSide, uint32_t* out) {
    uint32_t side;
    const bool exact = requested == D3DX_FROM_FILE;
    if (requested == 0 || requested == D3DX_DEFAULT)
        side = NextPowerOfTwo(fileSide);
    else if (requested == D3DX_DEFAULT_NONPOW2 || exact)
        side = fileSide;
    else
        side = requested;
    if (pow2 && !IsPowerOfTwo(side)) {
        if (exact) return D3DERR_NOTAVAILABLE;
        side = NextPowerOfTwo(side);
    }
    if (side > maxSide) {
        if (exact) return D3DERR_NOTAVAILABLE;
        side = maxSide;
        if (pow2 && !IsPowerOfTwo(side)) side = NextPowerOfTwo(side) >> 1;
    }
    *out = side;
    return D3D_OK;
}

// The 32-bit format the loader fills for a requested format.
HRESULT ChooseFormat(D3DFORMAT requested, D3DFORMAT fileFormat, D3DFORMAT* out) {
    if (requested == D3DFMT_FROM_FILE) {
        if (fileFormat != D3DFMT_A8R8G8B8 && fileFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
        *out = fileFormat;
        return D3D_OK;
    }
    if (requested == D3DFMT_UNKNOWN) requested = fileFormat;
    switch (requested) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A2R10G10B10:
        *out = D3DFMT_A8R8G8B8;
        return D3D_OK;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_P8:
    case D3DFMT_L8:
        *out = D3DFMT_X8R8G8B8;
        return D3D_OK;
    default:
        return D3DERR_INVALIDCALL;  // depth, index and unknown formats are no texture formats here
    }
}

// Writes one level's texels into the locked rectangle, row by row, with
// the colour key (0: none) applied on the way.
HRESULT FillLevel(IDirect3DTexture9* texture, UINT level, const uint32_t* pixels, uint32_t w, uint32_t h,
                  bool opaque, D3DCOLOR colorKey) {
    D3DLOCKED_RECT locked{};
    HRESULT hr = texture->LockRect(level, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    if (locked.pBits == nullptr || locked.Pitch < static_cast<INT>(w * 4)) {
        texture->UnlockRect(level);
        return D3DERR_INVALIDCALL;
    }
    auto* base = static_cast<uint8_t*>(locked.pBits);
    for (uint32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch));
        const uint32_t* src = pixels + static_cast<size_t>(y) * w;
        if (!opaque && colorKey == 0) {
            std::copy(src, src + w, row);
        } else {
            // Plain selects, so that the compiler can vectorise the loop.
            const uint32_t keep = opaque ? 0xFF000000u : 0u;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p = src[x];
                row[x] = (p == colorKey || p == 0) ? 0u : (p | keep);
            }
        }
    }
    return texture->UnlockRect(level);
}

// Releases the texture on every way out but success (errors and
// exceptions alike).
struct TextureGuard {
    IDirect3DTexture9* texture;
    ~TextureGuard() {
        if (texture != nullptr) texture->Release();
    }
};

// The memory of the decoded picture, kept on this thread for the next
// load: the sprite path decodes pictures of one size one after another,
// and fresh memory costs a page fault every 4 KiB. A picture larger than
// kKeptPixels gives its memory back.
constexpr size_t kKeptPixels = 1u << 20;

class ScratchPicture {
public:
    ScratchPicture() : picture_(Scratch()) {}
    ~ScratchPicture() {
        if (picture_.pixels.capacity() > kKeptPixels) picture_.pixels = std::vector<uint32_t>();
        picture_.pixels.clear();
    }
    DecodedPicture& get() { return picture_; }

private:
    static DecodedPicture& Scratch() {
        thread_local DecodedPicture scratch;
        return scratch;
    }
    DecodedPicture& picture_;
};

HRESULT LoadTexture(IDirect3DDevice9* device, const void* data, size_t size, const PictureInfo& file, UINT width,
                    UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                    DWORD mipFilter, D3DCOLOR colorKey, IDirect3DTexture9** out) {
    const DeviceLimits limits = ReadDeviceLimits(device);
    const bool singleLevel = mipLevels == 1 || mipLevels == D3DX_FROM_FILE;
    const bool pow2 = limits.pow2 && !(limits.nonPow2Conditional && singleLevel);

    uint32_t w = 0, h = 0;
    HRESULT hr = ResolveSide(width, file.width, pow2, limits.maxWidth, &w);
    if (SUCCEEDED(hr)) hr = ResolveSide(height, file.height, pow2, limits.maxHeight, &h);
    if (FAILED(hr)) return hr;

    D3DFORMAT textureFormat;
    hr = ChooseFormat(format, file.format, &textureFormat);
    if (FAILED(hr)) return hr;

    const uint32_t chain = FullChainLength(w, h);
    uint32_t levels;
    if (mipLevels == 0 || mipLevels == D3DX_DEFAULT)
        levels = chain;
    else if (mipLevels == D3DX_FROM_FILE)
        levels = 1;
    else
        levels = std::min<uint32_t>(mipLevels, chain);

    // The picture, keyed, is the source of level 0; `current` holds the
    // level being filled (and the source of the next) once it is scaled.
    ScratchPicture scratch;
    DecodedPicture& picture = scratch.get();
    hr = platform::DecodePicture(data, size, &picture);
    if (FAILED(hr)) return hr;
    if (picture.width() != file.width || picture.height() != file.height) return D3DXERR_INVALIDDATA;
    // Keyed texels filter as transparent black, so the key comes before any
    // scaling; a single level at the picture's size takes it while copied.
    const bool keyWhileCopying = levels == 1 && w == file.width && h == file.height;
    if (!keyWhileCopying) platform::ApplyColorKey(picture.pixels.data(), picture.pixels.size(), colorKey);
    std::vector<uint32_t> current;
    std::vector<uint32_t> next;
    const uint32_t* source = picture.pixels.data();
    uint32_t sw = file.width, sh = file.height;

    IDirect3DTexture9* created = nullptr;
    hr = device->CreateTexture(w, h, levels, usage, textureFormat, pool, &created, nullptr);
    if (FAILED(hr)) return hr;
    if (created == nullptr) return D3DERR_INVALIDCALL;
    TextureGuard guard{created};
    IDirect3DTexture9* texture = created;

    // Each level is the level above (level 0: the picture) scaled to the
    // size the device gave it: with Filter for level 0, MipFilter below.
    const DWORD createdLevels = texture->GetLevelCount();
    for (UINT level = 0; level < createdLevels; ++level) {
        D3DSURFACE_DESC desc{};
        hr = texture->GetLevelDesc(level, &desc);
        if (SUCCEEDED(hr) && desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8)
            hr = D3DERR_INVALIDCALL;
        if (FAILED(hr)) return hr;
        const bool opaque = desc.Format == D3DFMT_X8R8G8B8;
        if (desc.Width != sw || desc.Height != sh) {
            next.resize(static_cast<size_t>(desc.Width) * desc.Height);
            hr = platform::ResamplePixels(source, sw, sh, next.data(), desc.Width, desc.Height,
                                          level == 0 ? filter : mipFilter);
            if (FAILED(hr)) return hr;
            current.swap(next);
            source = current.data();
            sw = desc.Width;
            sh = desc.Height;
        }
        hr = FillLevel(texture, level, source, sw, sh, opaque, keyWhileCopying ? colorKey : 0);
        if (FAILED(hr)) return hr;
    }
    guard.texture = nullptr;
    *out = texture;
    return D3D_OK;
}

void FillImageInfo(const PictureInfo& info, D3DXIMAGE_INFO* out) {
    out->Width = info.width;
    out->Height = info.height;
    out->Depth = 1;
    out->MipLevels = 1;
    out->Format = info.format;
    out->ResourceType = D3DRTYPE_TEXTURE;
    out->ImageFileFormat = info.fileFormat;
}

}  // namespace

HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
    if (pSrcData == nullptr || SrcDataSize == 0) return D3DERR_INVALIDCALL;
    PictureInfo info;
    const HRESULT hr = platform::ReadPictureInfo(pSrcData, SrcDataSize, &info);
    if (FAILED(hr)) return hr;
    if (pSrcInfo != nullptr) FillImageInfo(info, pSrcInfo);
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* /*pPalette*/,
                                            IDirect3DTexture9** ppTexture) {
    if (ppTexture == nullptr) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    if (pDevice == nullptr || pSrcData == nullptr || SrcDataSize == 0) return D3DERR_INVALIDCALL;
    if (Filter == D3DX_DEFAULT) Filter = kDefaultImageFilter;
    if (MipFilter == D3DX_DEFAULT) MipFilter = kDefaultMipFilter;
    if (!FilterValid(Filter) || !FilterValid(MipFilter)) return D3DERR_INVALIDCALL;

    try {
        PictureInfo info;
        HRESULT hr = platform::ReadPictureInfo(pSrcData, SrcDataSize, &info);
        if (FAILED(hr)) return hr;
        IDirect3DTexture9* texture = nullptr;
        hr = LoadTexture(pDevice, pSrcData, SrcDataSize, info, Width, Height, MipLevels, Usage, Format, Pool, Filter,
                         MipFilter, ColorKey, &texture);
        if (FAILED(hr)) return hr;
        if (pSrcInfo != nullptr) FillImageInfo(info, pSrcInfo);
        *ppTexture = texture;
        return D3D_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}
