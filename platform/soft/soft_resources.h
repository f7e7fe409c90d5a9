// Resources of the software device: surfaces (texture levels and the back
// buffer), textures, vertex buffers and index buffers.
//
// Lifetime: a resource keeps a plain pointer to the device that made it and
// is linked into that device's resource list; a device that goes away first
// detaches its resources (GetDevice then fails, the storage stays usable
// until the last Release). A surface is a part of its container: its
// AddRef/Release count on the texture (or device, for the back buffer) it
// belongs to, so a surface handed out stays valid as long as it is held.
#pragma once

#include <memory>
#include <vector>

#include "platform/d3d9.h"
#include "platform/soft/device_state.h"

namespace platform::soft {

class SoftDevice;
class SoftTexture;

// Largest side of a texture, and of a back buffer.
constexpr UINT kMaxTextureSide = 8192;
// Largest vertex or index buffer, in bytes.
constexpr UINT kMaxBufferBytes = 256u << 20;

// Membership of a resource in its device's list.
class DeviceLink {
public:
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    // Null once the device has gone away.
    SoftDevice* linkedDevice() const { return device_; }

protected:
    explicit DeviceLink(SoftDevice* device);
    ~DeviceLink();
    // AddRefs the device into *out; D3DERR_INVALIDCALL once detached.
    HRESULT deviceInto(IDirect3DDevice9** out) const;

private:
    friend class SoftDevice;
    SoftDevice* device_ = nullptr;
    DeviceLink* prev_ = nullptr;
    DeviceLink* next_ = nullptr;
};

// One lockable plane of 32-bit pixels: a texture level or the back buffer.
class SoftSurface final : public IDirect3DSurface9 {
public:
    // `owner` counts the references; `texture` is null for the back buffer,
    // whose device is `device` then.
    SoftSurface(IUnknown* owner, SoftTexture* texture, SoftDevice* device, TextureLevel* plane, D3DFORMAT format,
                DWORD usage, D3DPOOL pool);

    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;

    // The device this surface belongs to (null once detached).
    SoftDevice* device() const;
    bool locked() const { return locked_; }
    // The texture goes with this surface locked: the lock closes.
    void dropLock();
    int width() const { return plane_->width; }
    int height() const { return plane_->height; }
    D3DFORMAT format() const { return format_; }
    // Fills `r` (already validated to lie inside) with `color`; X8 formats
    // store it with alpha 0xFF.
    void fill(const RECT& r, D3DCOLOR color);
    // For the back buffer: the plane was reallocated at a new size.
    void setFormat(D3DFORMAT format) { format_ = format; }

private:
    bool opaqueFormat() const { return format_ == D3DFMT_X8R8G8B8; }
    // The pixels and their row pitch (in pixels): the level's, or for the
    // back buffer the memory the device draws its frame into.
    uint32_t* bits() const;
    int pitch() const;

    IUnknown* owner_;
    SoftTexture* texture_;
    SoftDevice* device_;
    TextureLevel* plane_;
    D3DFORMAT format_;
    DWORD usage_;
    D3DPOOL pool_;
    bool locked_ = false;
    bool lockReadOnly_ = false;
    RECT lockRect_{};
};

class SoftTexture final : public RefCounted<IDirect3DTexture9>, public DeviceLink {
public:
    // Validates the request; on success *out holds a texture with one
    // reference. Levels 0 means the full chain down to 1 x 1.
    static HRESULT Create(SoftDevice* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** out);

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return deviceInto(ppDevice); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(data_.levels.size()); }
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;

    const TextureData& data() const { return data_; }
    D3DPOOL pool() const { return pool_; }
    // A level's texels were written (unlock, colour fill).
    void levelWritten();

private:
    SoftTexture(SoftDevice* device, D3DPOOL pool) : DeviceLink(device), pool_(pool) {}
    ~SoftTexture() override;

    TextureData data_;
    D3DPOOL pool_;
    std::vector<std::unique_ptr<SoftSurface>> surfaces_;
};

// The bytes of a vertex or index buffer, with their lock count. Every lock
// and unlock is told to the buffer's device (whatever the flags: the
// memory handed out is writable), which keeps no draw's result across it.
class BufferBytes {
public:
    BufferBytes() = default;
    BufferBytes(const BufferBytes&) = delete;
    BufferBytes& operator=(const BufferBytes&) = delete;
    // Locks still open when the buffer goes are closed for its device.
    void release(SoftDevice* device);
    // Zero-filled; E_OUTOFMEMORY when the bytes cannot be had.
    HRESULT allocate(UINT length);
    // [offset, offset + size) of the bytes, size 0 meaning to the end.
    HRESULT lock(UINT offset, UINT size, void** data, SoftDevice* device);
    HRESULT unlock(SoftDevice* device);
    const uint8_t* data() const { return data_.data(); }
    UINT size() const { return static_cast<UINT>(data_.size()); }

private:
    std::vector<uint8_t> data_;
    int locks_ = 0;
};

class SoftVertexBuffer final : public RefCounted<IDirect3DVertexBuffer9>, public DeviceLink {
public:
    static HRESULT Create(SoftDevice* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                          IDirect3DVertexBuffer9** out);

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return deviceInto(ppDevice); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD) override {
        return bytes_.lock(OffsetToLock, SizeToLock, ppbData, linkedDevice());
    }
    HRESULT Unlock() override { return bytes_.unlock(linkedDevice()); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

    const uint8_t* bytes() const { return bytes_.data(); }
    UINT size() const { return bytes_.size(); }

private:
    SoftVertexBuffer(SoftDevice* device, DWORD usage, DWORD fvf, D3DPOOL pool)
        : DeviceLink(device), usage_(usage), fvf_(fvf), pool_(pool) {}
    ~SoftVertexBuffer() override { bytes_.release(linkedDevice()); }

    BufferBytes bytes_;
    DWORD usage_;
    DWORD fvf_;
    D3DPOOL pool_;
};

class SoftIndexBuffer final : public RefCounted<IDirect3DIndexBuffer9>, public DeviceLink {
public:
    static HRESULT Create(SoftDevice* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DIndexBuffer9** out);

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return deviceInto(ppDevice); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD) override {
        return bytes_.lock(OffsetToLock, SizeToLock, ppbData, linkedDevice());
    }
    HRESULT Unlock() override { return bytes_.unlock(linkedDevice()); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;

    const uint8_t* bytes() const { return bytes_.data(); }
    UINT size() const { return bytes_.size(); }
    bool is32() const { return format_ == D3DFMT_INDEX32; }

private:
    SoftIndexBuffer(SoftDevice* device, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : DeviceLink(device), usage_(usage), format_(format), pool_(pool) {}
    ~SoftIndexBuffer() override { bytes_.release(linkedDevice()); }

    BufferBytes bytes_;
    DWORD usage_;
    D3DFORMAT format_;
    D3DPOOL pool_;
};

// Number of levels of a full mip chain for a w x h texture (down to 1 x 1).
UINT FullMipChainLength(UINT width, UINT height);

}  // namespace platform::soft
