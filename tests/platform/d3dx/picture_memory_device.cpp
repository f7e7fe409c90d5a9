/*
 * Keeps Direct3D 9 textures in plain memory, so texture code can run and be inspected without a
 * graphics card. MemoryDevice::CreateTexture records the request, applies the configured failures
 * and limits, then builds a MemoryTexture whose mip levels own their bytes. Callers write through
 * LockRect and UnlockRect, either on the texture or on a MemorySurface that forwards to it. Each
 * row ends in marker bytes, so LevelTexels can read back the image without them and PaddingIntact
 * can tell whether a writer strayed past a row. The device's live count rises and falls with
 * texture construction and destruction.
 */
#include "tests/platform/d3dx/picture_memory_device.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pictest {

class MemorySurface;

// Holds a plain pointer to the device and takes no reference on it, so the device must outlive the
// texture: the destructor still writes to its live count.
class MemoryTexture final : public IDirect3DTexture9 {
public:
    struct Level {
        UINT width, height;
        // Bytes from one row to the next, marker bytes included, so it is larger than width * 4
        // whenever kRowPadding is above zero.
        INT pitch;
        std::vector<uint8_t> bytes;
        bool locked = false;
    };

    MemoryTexture(MemoryDevice* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~MemoryTexture() override { device_->liveTextures--; }

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied to a local because the object may be gone by the time it is
        // returned.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetDevice(IDirect3DDevice9** out) override {
        device_->AddRef();
        *out = device_;
        return D3D_OK;
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        if (level >= levels_.size() || desc == nullptr) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0,
                                levels_[level].width, levels_[level].height};
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** out) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
        // A lock covers the whole level; a request for a sub-rectangle is refused.
        if (level >= levels_.size() || locked == nullptr || rect != nullptr) return D3DERR_INVALIDCALL;
        // Simulates a lock failure on one chosen level, leaving that level unlocked.
        if (static_cast<int>(level) == device_->settings.failLockOfLevel) return D3DERR_INVALIDCALL;
        Level& l = levels_[level];
        if (l.locked) return D3DERR_INVALIDCALL;
        l.locked = true;
        locked->Pitch = l.pitch;
        locked->pBits = l.bytes.data();
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT level) override {
        if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
        levels_[level].locked = false;
        return D3D_OK;
    }

    std::vector<Level>& levels() { return levels_; }
    D3DFORMAT format() const { return format_; }

private:
    MemoryDevice* device_;
    // Starts at one, the reference handed to whoever called CreateTexture.
    ULONG refs_ = 1;
    DWORD usage_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    std::vector<Level> levels_;
    // One surface per level, owned here and living exactly as long as the texture.
    std::vector<std::unique_ptr<MemorySurface>> surfaces_;
};

// A level seen as a surface; its references count on the texture.
class MemorySurface final : public IDirect3DSurface9 {
public:
    MemorySurface(MemoryTexture* texture, UINT level) : texture_(texture), level_(level) {}
    ULONG AddRef() override { return texture_->AddRef(); }
    ULONG Release() override { return texture_->Release(); }
    HRESULT GetDevice(IDirect3DDevice9** out) override { return texture_->GetDevice(out); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override { return texture_->GetLevelDesc(level_, desc); }
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        return texture_->LockRect(level_, locked, rect, flags);
    }
    HRESULT UnlockRect() override { return texture_->UnlockRect(level_); }

private:
    MemoryTexture* texture_;
    UINT level_;
};

MemoryTexture::MemoryTexture(MemoryDevice* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format,
                             D3DPOOL pool)
    : device_(device), usage_(usage), format_(format), pool_(pool) {
    device_->liveTextures++;
    UINT full = 1;
    // Counts the halvings of the longer side down to 1. For 8x2, s runs 8, 4, 2, giving a full
    // chain of 4 levels.
    for (UINT s = std::max(w, h); s > 1; s >>= 1) ++full;
    // Zero asks for the full chain, and a larger request is cut down to it.
    if (levels == 0 || levels > full) levels = full;
    for (UINT i = 0; i < levels; ++i) {
        Level l;
        // The shorter side reaches zero first, so it is held at 1: 8x2 gives 8x2, 4x1, 2x1, 1x1.
        l.width = std::max(1u, w >> i);
        l.height = std::max(1u, h >> i);
        l.pitch = static_cast<INT>(l.width * 4 + kRowPadding);
        // Everything starts as the marker byte; texel writes replace the row's front part and the
        // tail should stay as it is.
        l.bytes.assign(static_cast<size_t>(l.pitch) * l.height, kPadByte);
        levels_.push_back(std::move(l));
    }
    for (UINT i = 0; i < levels; ++i) surfaces_.push_back(std::make_unique<MemorySurface>(this, i));
}

HRESULT MemoryTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
    if (level >= surfaces_.size() || out == nullptr) return D3DERR_INVALIDCALL;
    // The reference is taken on the texture because the surface's Release is passed on to it.
    AddRef();
    *out = surfaces_[level].get();
    return D3D_OK;
}

HRESULT MemoryDevice::GetDeviceCaps(D3DCAPS9* caps) {
    ++capsQueries;
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->MaxTextureWidth = settings.maxTextureSide;
    caps->MaxTextureHeight = settings.maxTextureSide;
    if (settings.pow2Only) caps->TextureCaps |= D3DPTEXTURECAPS_POW2;
    if (settings.nonPow2Conditional) caps->TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    return D3D_OK;
}

HRESULT MemoryDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE*) {
    // Recorded before any check, so refused calls appear in the list too.
    creates.push_back({Width, Height, Levels, Usage, Format, Pool});
    if (settings.createResult != D3D_OK) return settings.createResult;
    if (ppTexture == nullptr || Width == 0 || Height == 0 || Width > settings.maxTextureSide ||
        Height > settings.maxTextureSide)
        return D3DERR_INVALIDCALL;
    // Both accepted formats use four bytes per texel, which the pitch and the copying helpers rely
    // on.
    if (Format != D3DFMT_A8R8G8B8 && Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    *ppTexture = new MemoryTexture(this, Width, Height, Levels, Usage, Format, Pool);
    return D3D_OK;
}

// Returns the level's texels row by row with the padding dropped, or an empty vector for a foreign
// texture or a level that does not exist. It reads the storage directly, so no lock is needed.
std::vector<uint32_t> LevelTexels(IDirect3DTexture9* texture, UINT level) {
    auto* t = dynamic_cast<MemoryTexture*>(texture);
    if (t == nullptr || level >= t->levels().size()) return {};
    const auto& l = t->levels()[level];
    std::vector<uint32_t> out(static_cast<size_t>(l.width) * l.height);
    for (UINT y = 0; y < l.height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * l.width], l.bytes.data() + static_cast<size_t>(y) * l.pitch,
                    l.width * 4);
    return out;
}

// Checks the tail of every row in every level. A writer that ignores the pitch is caught: at width
// 3 it would put row 1 at byte 12, where row 0's padding begins.
bool PaddingIntact(IDirect3DTexture9* texture) {
    auto* t = dynamic_cast<MemoryTexture*>(texture);
    if (t == nullptr) return false;
    for (const auto& l : t->levels())
        for (UINT y = 0; y < l.height; ++y)
            for (int i = 0; i < kRowPadding; ++i)
                if (l.bytes[static_cast<size_t>(y) * l.pitch + l.width * 4 + i] != kPadByte) return false;
    return true;
}

// Builds a one-level texture from tightly packed rows; texels must hold at least w * h entries.
// The caller owns the returned reference, and gets null if creation fails. The call goes through
// CreateTexture, so it is also recorded and counted by the device.
IDirect3DTexture9* MakeFilledTexture(MemoryDevice* device, uint32_t w, uint32_t h, D3DFORMAT format,
                                     const std::vector<uint32_t>& texels) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
    auto& l = dynamic_cast<MemoryTexture*>(texture)->levels()[0];
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(l.bytes.data() + static_cast<size_t>(y) * l.pitch, &texels[static_cast<size_t>(y) * w], w * 4);
    return texture;
}

}  // namespace pictest
