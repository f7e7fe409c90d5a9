// Surfaces, textures, vertex and index buffers of the software device.
#include "platform/soft/soft_resources.h"

#include <algorithm>
#include <new>

#include "platform/soft/soft_device.h"

namespace platform::soft {

// ---- device link -----------------------------------------------------------

DeviceLink::DeviceLink(SoftDevice* device) : device_(device) {
    // The device keeps a list of its linked resources, and this object stays on it until the
    // destructor takes it off. Without that unlinking the list would point at freed memory.
    if (device_) device_->link(this);
}

DeviceLink::~DeviceLink() {
    if (device_) device_->unlink(this);
}

// The reference added here is the caller's to release. A resource without a device answers with an
// error and a null *out.
HRESULT DeviceLink::deviceInto(IDirect3DDevice9** out) const {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!device_) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *out = device_;
    return D3D_OK;
}

// Counts the levels down to 1x1, halving and rounding down, with the shorter side held at 1. A
// 256x64 texture has 9 levels: its height reaches 1 at the seventh, and its width needs two more.
// Create halves its levels the same way, so the count and the sizes agree.
UINT FullMipChainLength(UINT width, UINT height) {
    UINT levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
        ++levels;
    }
    return levels;
}

namespace {

bool TextureFormatSupported(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

bool PoolSupported(D3DPOOL pool) {
    return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH;
}

// A byte range [offset, offset + size) of a buffer of `length` bytes; size 0
// means "to the end".
bool LockRange(UINT length, UINT offset, UINT size, UINT* lockedSize) {
    // Must come before the subtraction below, which would wrap for an offset past the end. An
    // offset equal to the length passes, and with size 0 it gives an empty range.
    if (offset > length) return false;
    if (size == 0) size = length - offset;
    // Added in 64 bits because a 32-bit sum can wrap: in a 64-byte buffer, offset 16 with size
    // 0xFFFFFFF8 would come to 8 and pass.
    if (static_cast<uint64_t>(offset) + size > length) return false;
    *lockedSize = size;
    return true;
}

}  // namespace

// ---- surfaces --------------------------------------------------------------

SoftSurface::SoftSurface(IUnknown* owner, SoftTexture* texture, SoftDevice* device, TextureLevel* plane,
                         D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : owner_(owner), texture_(texture), device_(device), plane_(plane), format_(format), usage_(usage), pool_(pool) {}

// A texture's level holds no device pointer of its own (Create passes null) and asks the texture's
// link each time. Only a surface without a texture uses device_, which is why the tests for
// !texture_ && device_ below pick out the back buffer.
SoftDevice* SoftSurface::device() const { return texture_ ? texture_->linkedDevice() : device_; }

uint32_t* SoftSurface::bits() const {
    // The back buffer's pixels may lie in memory lent by the presentation target, which can change
    // from frame to frame. The address is therefore asked of the device at each call and must not
    // be kept, nor replaced by plane_'s texels.
    if (!texture_ && device_) {
        device_->settleClears(PendingClear::kColor);  // its memory is about to be read or written as it is
        return device_->renderTarget().color;
    }
    return plane_->texels.data();
}

// Counted in texels, not bytes; LockRect multiplies by 4 for its caller. The back buffer's pitch
// may differ from its width, while a texture level's rows are packed.
int SoftSurface::pitch() const {
    if (!texture_ && device_) return device_->renderTarget().colorPitch;
    return plane_->width;
}

HRESULT SoftSurface::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = nullptr;
    SoftDevice* d = device();
    if (!d) return D3DERR_INVALIDCALL;
    d->AddRef();
    *ppDevice = d;
    return D3D_OK;
}

HRESULT SoftSurface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = D3DSURFACE_DESC{format_,
                             D3DRTYPE_SURFACE,
                             usage_,
                             pool_,
                             D3DMULTISAMPLE_NONE,
                             0,
                             static_cast<UINT>(plane_->width),
                             static_cast<UINT>(plane_->height)};
    return D3D_OK;
}

HRESULT SoftSurface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (!pLockedRect) return D3DERR_INVALIDCALL;
    // A surface takes one lock at a time, unlike the buffers below, which count theirs.
    if (locked_) return D3DERR_INVALIDCALL;
    RECT r = pRect ? *pRect : RECT{0, 0, plane_->width, plane_->height};
    // Right and bottom are exclusive, so they may equal the level's size. An empty rectangle
    // passes; an inverted one doesn't.
    if (r.left < 0 || r.top < 0 || r.right > plane_->width || r.bottom > plane_->height || r.left > r.right ||
        r.top > r.bottom)
        return D3DERR_INVALIDCALL;
    // Nothing is recorded until every check has passed, so a refused lock leaves the surface and
    // the device's count of open locks as they were.
    locked_ = true;
    lockReadOnly_ = (Flags & D3DLOCK_READONLY) != 0;
    lockRect_ = r;
    // Even a read-only lock hands out writable memory: the device, and
    // what is derived from a level's texels, treat every open lock as a
    // possible write.
    if (SoftDevice* d = device()) {
        // Has to happen before the caller gets the pointer: kept draws must still read the old
        // texels when they are written out.
        if (texture_) d->texelsChanging();
        d->lockOpened();
    }
    if (texture_) {
        // The revision changes here and again at the unlock, so that something derived from the
        // texels while the lock was open doesn't pass for current afterwards. writeLocks shows
        // that a lock is open in between.
        plane_->revision = NextTextureRevision();
        ++plane_->writeLocks;
    }
    pLockedRect->Pitch = pitch() * 4;
    // The pointer goes to the rectangle's first texel, but the pitch stays that of the whole
    // level. Locking from (8, 4) in a level 256 wide gives a pitch of 1024 bytes and a pointer 4 *
    // 256 + 8 = 1032 texels in.
    pLockedRect->pBits = bits() + static_cast<size_t>(r.top) * pitch() + r.left;
    return D3D_OK;
}

HRESULT SoftSurface::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (SoftDevice* d = device()) d->lockClosed();
    if (texture_) {
        plane_->revision = NextTextureRevision();
        --plane_->writeLocks;
        // A read-only lock on a texture still reports a write, because the caller held writable
        // memory.
        if (lockReadOnly_) {
            texture_->levelWritten();
            return D3D_OK;
        }
    }
    // Only the back buffer gets here with a read-only lock; texture levels have returned above.
    if (lockReadOnly_) return D3D_OK;
    // Opaque formats have no alpha to keep: whatever the caller wrote in the
    // top byte reads as 0xFF from then on.
    if (opaqueFormat() && texture_) {
        // The locked rectangle is enough, as Create and fill already give the other texels an
        // alpha of 0xFF. A written 0x00336699 becomes 0xFF336699.
        for (LONG y = lockRect_.top; y < lockRect_.bottom; ++y) {
            uint32_t* row = plane_->texels.data() + static_cast<size_t>(y) * plane_->width;
            for (LONG x = lockRect_.left; x < lockRect_.right; ++x) row[x] |= 0xFF000000u;
        }
    }
    if (texture_) texture_->levelWritten();
    return D3D_OK;
}

// Closes a lock left open when the texture goes, so that the device's count of open locks comes
// back down. No write is reported and writeLocks stays as it is, since the level is about to go
// too.
void SoftSurface::dropLock() {
    if (!locked_) return;
    locked_ = false;
    if (SoftDevice* d = device()) d->lockClosed();
}

// The rectangle isn't checked here: the caller must pass one that lies inside the surface. No lock
// is opened either, so the steps a lock would take for a texture (writing out kept draws, a new
// revision, the notice to the device) are made directly.
void SoftSurface::fill(const RECT& r, D3DCOLOR color) {
    if (opaqueFormat() && texture_) color |= 0xFF000000u;
    if (texture_)
        if (SoftDevice* d = device()) d->texelsChanging();
    const int w = r.right - r.left;
    uint32_t* p = bits();
    const size_t rowPitch = static_cast<size_t>(pitch());
    // Fills row by row because the pitch can exceed the rectangle's width. For {2, 1, 5, 3} that
    // is texels 2 to 4 of rows 1 and 2.
    for (LONG y = r.top; y < r.bottom; ++y) std::fill_n(p + static_cast<size_t>(y) * rowPitch + r.left, w, color);
    if (texture_) {
        plane_->revision = NextTextureRevision();
        texture_->levelWritten();
    }
}

// ---- textures --------------------------------------------------------------

HRESULT SoftTexture::Create(SoftDevice* device, UINT width, UINT height, UINT levels, DWORD usage,
                            D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide)
        return D3DERR_INVALIDCALL;
    // Only 32-bit formats exist here; the loader chooses its fallback.
    if (!TextureFormatSupported(format)) return D3DERR_INVALIDCALL;
    if (!PoolSupported(pool)) return D3DERR_INVALIDCALL;
    // This device draws into its back buffer only.
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    // Zero levels asks for the full chain, and more than the full chain is refused: 256x256 gives
    // 9 for 0, and 10 fails.
    const UINT full = FullMipChainLength(width, height);
    if (levels == 0) levels = full;
    if (levels > full) return D3DERR_INVALIDCALL;

    SoftTexture* t = new (std::nothrow) SoftTexture(device, pool);
    if (!t) return E_OUTOFMEMORY;
    try {
        t->data_.format = format;
        // Sized once, before the loop, because each surface keeps a pointer to its level. Resizing
        // the vector later would leave those pointers dangling.
        t->data_.levels.resize(levels);
        t->surfaces_.reserve(levels);
        // An X8R8G8B8 texture starts out opaque, in keeping with the rule that its top byte reads
        // as 0xFF; the other format starts as transparent black.
        const uint32_t initial = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
        UINT w = width, h = height;
        for (UINT i = 0; i < levels; ++i) {
            TextureLevel& level = t->data_.levels[i];
            level.width = static_cast<int>(w);
            level.height = static_cast<int>(h);
            level.texels.assign(static_cast<size_t>(w) * h, initial);
            // The texture is passed both as the surface's owner and as its texture, and the device
            // as null, so that device() goes through the texture's link.
            t->surfaces_.push_back(std::make_unique<SoftSurface>(t, t, nullptr, &level, format, usage, pool));
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
        }
    } catch (const std::bad_alloc&) {
        // The destructor copes with a half-built texture: surfaces_ holds only the surfaces
        // finished so far.
        t->Release();
        return E_OUTOFMEMORY;
    }
    *out = t;
    return D3D_OK;
}

HRESULT SoftTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (Level >= surfaces_.size()) return D3DERR_INVALIDCALL;
    return surfaces_[Level]->GetDesc(pDesc);
}

HRESULT SoftTexture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (!ppSurfaceLevel) return D3DERR_INVALIDCALL;
    *ppSurfaceLevel = nullptr;
    if (Level >= surfaces_.size()) return D3DERR_INVALIDCALL;
    // Hands out the level's one surface, made in Create, not a new one, so repeated calls give the
    // same pointer.
    surfaces_[Level]->AddRef();
    *ppSurfaceLevel = surfaces_[Level].get();
    return D3D_OK;
}

HRESULT SoftTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (Level >= surfaces_.size()) return D3DERR_INVALIDCALL;
    // Locks through the texture and through the level's own surface share one state: a level
    // locked one way can't be locked again the other way, but can be unlocked by it.
    return surfaces_[Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT SoftTexture::UnlockRect(UINT Level) {
    if (Level >= surfaces_.size()) return D3DERR_INVALIDCALL;
    return surfaces_[Level]->UnlockRect();
}

SoftTexture::~SoftTexture() {
    // Done in the destructor's body, while the texels and the link to the device still exist.
    // dropLock needs that link as well.
    if (SoftDevice* d = linkedDevice()) d->texelsChanging();  // a kept recipe may read these texels
    for (const std::unique_ptr<SoftSurface>& s : surfaces_) s->dropLock();
}

void SoftTexture::levelWritten() {
    // The device is told of the texture as a whole, not of the level that changed.
    if (SoftDevice* d = linkedDevice()) d->textureWritten(&data_);
}

// ---- buffer bytes ----------------------------------------------------------

HRESULT BufferBytes::allocate(UINT length) {
    // The bytes start as zeros. A failed allocation becomes an HRESULT here, so the Create methods
    // can release the object and return it.
    try {
        data_.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

HRESULT BufferBytes::lock(UINT offset, UINT size, void** data, SoftDevice* device) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    UINT lockedSize = 0;
    if (!LockRange(this->size(), offset, size, &lockedSize)) return D3DERR_INVALIDCALL;
    // Locks nest, and each one raises the device's count too, so each needs its own unlock. The
    // range is only checked, not remembered: the device treats the whole buffer as open to change.
    ++locks_;
    if (device) device->lockOpened();
    *data = data_.data() + offset;
    return D3D_OK;
}

HRESULT BufferBytes::unlock(SoftDevice* device) {
    // An unlock without a lock is refused before the device hears of it; otherwise its count of
    // open locks would fall below the locks really open.
    if (locks_ == 0) return D3DERR_INVALIDCALL;
    --locks_;
    if (device) device->lockClosed();
    return D3D_OK;
}

// Gives back whatever locks are still open, one lockClosed for each, so that a buffer let go while
// locked doesn't leave the device believing its memory may still change.
void BufferBytes::release(SoftDevice* device) {
    for (; locks_ > 0; --locks_)
        if (device) device->lockClosed();
}

// ---- vertex buffers --------------------------------------------------------

HRESULT SoftVertexBuffer::Create(SoftDevice* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                 IDirect3DVertexBuffer9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The length is checked before anything is allocated, so an empty buffer never exists and an
    // oversized one is refused as an invalid call, not as lack of memory.
    if (length == 0 || length > kMaxBufferBytes || !PoolSupported(pool)) return D3DERR_INVALIDCALL;
    SoftVertexBuffer* b = new (std::nothrow) SoftVertexBuffer(device, usage, fvf, pool);
    if (!b) return E_OUTOFMEMORY;
    // The object exists before its bytes do, so a failed allocation has to release it; *out is
    // still null then.
    if (const HRESULT hr = b->bytes_.allocate(length); FAILED(hr)) {
        b->Release();
        return hr;
    }
    *out = b;
    return D3D_OK;
}

HRESULT SoftVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, usage_, pool_, size(), fvf_};
    return D3D_OK;
}

// ---- index buffers ---------------------------------------------------------

HRESULT SoftIndexBuffer::Create(SoftDevice* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DIndexBuffer9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (length == 0 || length > kMaxBufferBytes || !PoolSupported(pool)) return D3DERR_INVALIDCALL;
    // The same two index formats CheckDeviceFormat reports.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    SoftIndexBuffer* b = new (std::nothrow) SoftIndexBuffer(device, usage, format, pool);
    if (!b) return E_OUTOFMEMORY;
    if (const HRESULT hr = b->bytes_.allocate(length); FAILED(hr)) {
        b->Release();
        return hr;
    }
    *out = b;
    return D3D_OK;
}

// The size reported is in bytes, not indices: 12 bytes of 16-bit indices hold 6.
HRESULT SoftIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = D3DINDEXBUFFER_DESC{format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, size()};
    return D3D_OK;
}

}  // namespace platform::soft
