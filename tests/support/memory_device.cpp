/*
 * A Direct3D 9 device that draws nothing: it keeps state in plain fields, textures in byte
 * vectors, and appends a record for each draw call. Setters store and getters hand back the stored
 * value, adding a reference where it is an object. Draws copy the current state through
 * snapshot(), so later changes leave earlier records untouched. Textures surround their texels
 * with a known fill byte, which the helpers at the end use to tell whether a writer respected the
 * pitch. Textures point back at the device without holding a reference, so the device must outlive
 * them.
 */
#include "tests/support/memory_device.h"

#include <algorithm>
#include <cstring>

namespace ondavi::test {

// A level seen as a surface; its references count on the texture.
class MemoryTextureLevel final : public IDirect3DSurface9 {
public:
    MemoryTextureLevel(MemoryTexture* texture, UINT level) : texture_(texture), level_(level) {}
    // The texture owns this object, so counting here instead would let a surface outlive its
    // bytes.
    ULONG AddRef() override { return texture_->AddRef(); }
    ULONG Release() override { return texture_->Release(); }
    HRESULT GetDevice(IDirect3DDevice9** out) override { return texture_->GetDevice(out); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override { return texture_->GetLevelDesc(level_, desc); }
    // Locks through the surface and through the texture share one flag per level, so a level
    // locked one way cannot be locked the other way.
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        return texture_->LockRect(level_, locked, rect, flags);
    }
    HRESULT UnlockRect() override { return texture_->UnlockRect(level_); }

private:
    MemoryTexture* texture_;
    UINT level_;
};

// ---- MemoryTexture ---------------------------------------------------------------

MemoryTexture::MemoryTexture(MemoryDevice* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                             UINT levels, DWORD usage)
    : device_(device), usage_(usage), format_(format), pool_(pool) {
    // Paired with the destructor: the counter gives the textures not yet destroyed.
    device_->liveTextures++;
    // Length of the full mip chain, halving the longer side down to 1: 256 x 64 gives 9 levels.
    UINT full = 1;
    for (UINT s = std::max(width, height); s > 1; s >>= 1) ++full;
    // Zero asks for the full chain, and a request beyond it is shortened rather than refused.
    if (levels == 0 || levels > full) levels = full;
    for (UINT i = 0; i < levels; ++i) {
        Level l;
        // The shorter side reaches 1 first and has to stay there: 8 x 2 gives 8 x 2, 4 x 1, 2 x 1
        // and 1 x 1.
        l.width = std::max(1u, width >> i);
        l.height = std::max(1u, height >> i);
        // Rows are longer than their texels, so a writer that takes width * 4 for the pitch drifts
        // into the padding, where PaddingIntact can see it.
        l.pitch = static_cast<INT>(l.width * 4 + kRowPadding);
        // Texels too start as kPadByte: what a writer leaves out stands out.
        l.bytes.assign(static_cast<size_t>(l.pitch) * l.height, kPadByte);
        levels_.push_back(std::move(l));
    }
    // Surfaces keep a level number, not a pointer into levels_, and look the level up on each
    // call.
    for (UINT i = 0; i < levels; ++i) surfaces_.push_back(std::make_unique<MemoryTextureLevel>(this, i));
}

MemoryTexture::~MemoryTexture() { device_->liveTextures--; }

HRESULT MemoryTexture::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *out = device_;
    return D3D_OK;
}

HRESULT MemoryTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= levels_.size() || desc == nullptr) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0,
                            levels_[level].width, levels_[level].height};
    return D3D_OK;
}

HRESULT MemoryTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
    if (level >= surfaces_.size() || out == nullptr) return D3DERR_INVALIDCALL;
    // The reference is taken on the texture, matching the surface's Release, which gives it back
    // there. Repeated calls return the same surface object.
    AddRef();
    *out = surfaces_[level].get();
    return D3D_OK;
}

HRESULT MemoryTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    if (level >= levels_.size() || locked == nullptr) return D3DERR_INVALIDCALL;
    // Compared as int, so a negative setting fails no level.
    if (static_cast<int>(level) == device_->settings.failLockOfLevel) return D3DERR_INVALIDCALL;
    Level& l = levels_[level];
    // One lock per level at a time; a second one fails until UnlockRect.
    if (l.locked) return D3DERR_INVALIDCALL;
    size_t offset = 0;
    if (rect) {
        // Right and bottom are exclusive, so they may equal the level's size, while an empty or
        // reversed rectangle is refused.
        if (rect->left < 0 || rect->top < 0 || rect->right > LONG(l.width) || rect->bottom > LONG(l.height) ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        // Only the start moves; the pitch stays that of the whole level. A rectangle starting at
        // (2, 3) begins 3 * pitch + 8 bytes in.
        offset = static_cast<size_t>(rect->top) * l.pitch + static_cast<size_t>(rect->left) * 4;
    }
    // Set after the last check, so a refused lock leaves the level unlocked.
    l.locked = true;
    locked->Pitch = l.pitch;
    locked->pBits = l.bytes.data() + offset;
    return D3D_OK;
}

HRESULT MemoryTexture::UnlockRect(UINT level) {
    if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
    levels_[level].locked = false;
    return D3D_OK;
}

uint32_t MemoryTexture::texel(int x, int y) const {
    // Reads level 0 without a range check or a lock, so x and y must lie inside the texture. The
    // copy avoids reading a uint32_t through a byte pointer whose alignment the padding may upset.
    const Level& l = levels_[0];
    uint32_t v;
    std::memcpy(&v, l.bytes.data() + static_cast<size_t>(y) * l.pitch + static_cast<size_t>(x) * 4, 4);
    return v;
}

// ---- MemoryDevice ------------------------------------------------------------------

MemoryDevice::MemoryDevice() {
    // A fresh Direct3D device starts with identity transforms, so code that saves and restores
    // them meets usable matrices.
    D3DMATRIX identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    transforms[D3DTS_WORLD] = transforms[D3DTS_VIEW] = transforms[D3DTS_PROJECTION] = identity;
}

// Bound objects go in the destructor body, while the members still exist: a texture destroyed here
// still lowers liveTextures on this device.
MemoryDevice::~MemoryDevice() {
    for (auto*& t : textures)
        if (t) t->Release();
    if (stream) stream->Release();
    if (indices) indices->Release();
}

// Gives each kind of state its own number range, so a value restored to the wrong slot shows.
// Render state 7 becomes 1007, stage 1 type 5 becomes 2105, sampler 2 type 3 becomes 3203. Stages
// do not overlap as long as each has at most 100 types.
void MemoryDevice::fillDistinctState() {
    for (UINT i = 0; i < D3DRS_COUNT; ++i) renderState[i] = 1000 + i;
    for (UINT s = 0; s < D3DMAX_STAGES; ++s)
        for (UINT i = 0; i < D3DTSS_COUNT; ++i) stageState[s][i] = 2000 + 100 * s + i;
    for (UINT s = 0; s < D3DMAX_STAGES; ++s)
        for (UINT i = 0; i < D3DSAMP_COUNT; ++i) samplerState[s][i] = 3000 + 100 * s + i;
}

HRESULT MemoryDevice::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    // Queries with a null pointer are not counted. The structure is then zeroed, so capabilities
    // not set below read as absent.
    ++capsQueries;
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->MaxTextureWidth = settings.maxTextureSide;
    caps->MaxTextureHeight = settings.maxTextureSide;
    if (settings.pow2Only) caps->TextureCaps |= D3DPTEXTURECAPS_POW2;
    if (settings.nonPow2Conditional) caps->TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    caps->TextureFilterCaps = settings.textureFilterCaps;
    return D3D_OK;
}

HRESULT MemoryDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE*) {
    // Recorded before any check, so refused requests appear in `creates` too.
    creates.push_back({Width, Height, Levels, Usage, Format, Pool});
    if (settings.createResult != D3D_OK) return settings.createResult;
    if (ppTexture == nullptr || Width == 0 || Height == 0 || Width > settings.maxTextureSide ||
        Height > settings.maxTextureSide)
        return D3DERR_INVALIDCALL;
    // Storage and offsets assume 4 bytes per texel, so only the two 32-bit formats are accepted.
    if (Format != D3DFMT_A8R8G8B8 && Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    auto* texture = new MemoryTexture(this, Width, Height, Format, Pool, Levels, Usage);
    createdTextures.push_back(texture);
    *ppTexture = texture;
    return D3D_OK;
}

HRESULT MemoryDevice::CreateVertexBuffer(UINT Length, DWORD, DWORD FVF, D3DPOOL Pool,
                                         IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE*) {
    // createResult fails textures, vertex buffers and index buffers alike, and is returned as it
    // stands. The requested usage is not kept: the buffer's description reports 0.
    if (settings.createResult != D3D_OK) return settings.createResult;
    if (!ppVertexBuffer || !Length) return D3DERR_INVALIDCALL;
    *ppVertexBuffer = new MemoryVertexBuffer(this, {D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, 0, Pool, Length, FVF});
    return D3D_OK;
}

HRESULT MemoryDevice::CreateIndexBuffer(UINT Length, DWORD, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE*) {
    if (settings.createResult != D3D_OK) return settings.createResult;
    if (!ppIndexBuffer || !Length) return D3DERR_INVALIDCALL;
    *ppIndexBuffer = new MemoryIndexBuffer(this, {Format, D3DRTYPE_INDEXBUFFER, 0, Pool, Length});
    return D3D_OK;
}

HRESULT MemoryDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    transforms[State] = *pMatrix;
    return D3D_OK;
}

HRESULT MemoryDevice::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
    // Using find keeps a read from adding an entry. A state that was never set reads as identity
    // rather than zeros.
    auto it = transforms.find(State);
    if (it != transforms.end()) {
        *pMatrix = it->second;
    } else {
        *pMatrix = D3DMATRIX{};
        for (int i = 0; i < 4; ++i) pMatrix->m[i][i] = 1.0f;
    }
    return D3D_OK;
}

HRESULT MemoryDevice::SetViewport(const D3DVIEWPORT9* pViewport) {
    viewport = *pViewport;
    return D3D_OK;
}

HRESULT MemoryDevice::GetViewport(D3DVIEWPORT9* pViewport) {
    *pViewport = viewport;
    return D3D_OK;
}

HRESULT MemoryDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    // Render states are checked against the array; texture stages and samplers below are not, so
    // their indices must be in range.
    if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    renderState[State] = Value;
    return D3D_OK;
}

HRESULT MemoryDevice::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    *pValue = renderState[State];
    return D3D_OK;
}

HRESULT MemoryDevice::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
    *ppTexture = textures[Stage];
    // The caller gets its own reference and must release it, as in real Direct3D.
    if (*ppTexture) (*ppTexture)->AddRef();
    return D3D_OK;
}

HRESULT MemoryDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    // The new texture is referenced before the old one is released. In the other order, rebinding
    // a texture held only by this slot would destroy it before it is stored again.
    if (pTexture) pTexture->AddRef();
    if (textures[Stage]) textures[Stage]->Release();
    textures[Stage] = pTexture;
    return D3D_OK;
}

HRESULT MemoryDevice::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    *pValue = stageState[Stage][Type];
    return D3D_OK;
}

HRESULT MemoryDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    stageState[Stage][Type] = Value;
    return D3D_OK;
}

HRESULT MemoryDevice::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    *pValue = samplerState[Sampler][Type];
    return D3D_OK;
}

HRESULT MemoryDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    samplerState[Sampler][Type] = Value;
    return D3D_OK;
}

HRESULT MemoryDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT, UINT count) {
    // The start vertex is not recorded; only the type and primitive count are.
    draws.push_back(snapshot(DrawRecord::Primitive, type, count));
    return D3D_OK;
}

HRESULT MemoryDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minVertex, UINT numVertices,
                                           UINT startIndex, UINT count) {
    DrawRecord r = snapshot(DrawRecord::Indexed, type, count);
    r.baseVertex = base;
    r.minVertex = minVertex;
    r.numVertices = numVertices;
    r.startIndex = startIndex;
    r.stride = streamStride;
    draws.push_back(std::move(r));
    return D3D_OK;
}

HRESULT MemoryDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
    DrawRecord r = snapshot(DrawRecord::PrimitiveUP, type, count);
    // A list needs three vertices per triangle, strips and fans share them: 2 triangles take 6 or
    // 4. Line and point types would be miscounted here.
    const UINT vertices = type == D3DPT_TRIANGLELIST ? count * 3 : count + 2;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The vertices are copied because the caller may reuse its memory once the draw returns.
    r.vertices.assign(bytes, bytes + size_t(vertices) * stride);
    r.stride = stride;
    draws.push_back(std::move(r));
    // Stream 0 is left unset after a draw from user memory.
    SetStreamSource(0, nullptr, 0, 0);
    return D3D_OK;
}

HRESULT MemoryQuadListDevice::DrawQuadListUP(UINT quads, const void* data, UINT stride) {
    // primitiveCount holds quads here, although the type says triangle list. Three quads copy 12
    // vertices, not 18.
    DrawRecord r = snapshot(DrawRecord::QuadListUP, D3DPT_TRIANGLELIST, quads);
    const auto* bytes = static_cast<const uint8_t*>(data);
    r.vertices.assign(bytes, bytes + size_t(quads) * 4 * stride);
    r.stride = stride;
    draws.push_back(std::move(r));
    SetStreamSource(0, nullptr, 0, 0);
    return D3D_OK;
}

HRESULT MemoryDevice::SetFVF(DWORD FVF) {
    fvf = FVF;
    return D3D_OK;
}

HRESULT MemoryDevice::GetFVF(DWORD* pFVF) {
    *pFVF = fvf;
    return D3D_OK;
}

HRESULT MemoryDevice::SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) {
    // Only stream 0 exists. A null buffer unbinds it, and the new buffer is referenced before the
    // old one is released, as in SetTexture.
    if (n != 0) return D3DERR_INVALIDCALL;
    if (vb) vb->AddRef();
    if (stream) stream->Release();
    stream = vb;
    streamOffset = offset;
    streamStride = stride;
    return D3D_OK;
}

HRESULT MemoryDevice::GetStreamSource(UINT n, IDirect3DVertexBuffer9** vb, UINT* offset, UINT* stride) {
    if (n != 0) return D3DERR_INVALIDCALL;
    *vb = stream;
    // The returned buffer carries a reference for the caller, so a save and restore must release
    // it after setting it back.
    if (stream) stream->AddRef();
    *offset = streamOffset;
    *stride = streamStride;
    return D3D_OK;
}

HRESULT MemoryDevice::SetIndices(IDirect3DIndexBuffer9* ib) {
    if (ib) ib->AddRef();
    if (indices) indices->Release();
    indices = ib;
    return D3D_OK;
}

HRESULT MemoryDevice::GetIndices(IDirect3DIndexBuffer9** ib) {
    *ib = indices;
    if (indices) indices->AddRef();
    return D3D_OK;
}

DrawRecord MemoryDevice::snapshot(DrawRecord::Kind kind, D3DPRIMITIVETYPE type, UINT count) {
    DrawRecord r;
    r.kind = kind;
    r.type = type;
    r.primitiveCount = count;
    r.fvf = fvf;
    // Read through GetTransform, so a matrix that was never set is recorded as identity.
    GetTransform(D3DTS_WORLD, &r.world);
    GetTransform(D3DTS_VIEW, &r.view);
    GetTransform(D3DTS_PROJECTION, &r.projection);
    r.texture0 = textures[0];
    r.renderState.assign(renderState, renderState + D3DRS_COUNT);
    return r;
}

// ---- helpers ------------------------------------------------------------------------

std::vector<uint32_t> LevelTexels(IDirect3DTexture9* texture, UINT level) {
    // A null texture, or one not made by this device class, fails the cast and gives an empty
    // vector, as does a level that does not exist.
    auto* t = dynamic_cast<MemoryTexture*>(texture);
    if (t == nullptr || level >= t->levels().size()) return {};
    const auto& l = t->levels()[level];
    std::vector<uint32_t> out(static_cast<size_t>(l.width) * l.height);
    // Copied row by row to leave the padding out, so the result is tightly packed and indexed as y
    // * width + x.
    for (UINT y = 0; y < l.height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * l.width], l.bytes.data() + static_cast<size_t>(y) * l.pitch,
                    l.width * 4);
    return out;
}

bool PaddingIntact(IDirect3DTexture9* texture) {
    auto* t = dynamic_cast<MemoryTexture*>(texture);
    if (t == nullptr) return false;
    // Padding starts right after the last texel: for width 5, at byte 20 of the row. A stray write
    // that happens to equal kPadByte goes unnoticed.
    for (const auto& l : t->levels())
        for (UINT y = 0; y < l.height; ++y)
            for (int i = 0; i < kRowPadding; ++i)
                if (l.bytes[static_cast<size_t>(y) * l.pitch + l.width * 4 + i] != kPadByte) return false;
    return true;
}

IDirect3DTexture9* MakeFilledTexture(MemoryDevice* device, uint32_t w, uint32_t h, D3DFORMAT format,
                                     const std::vector<uint32_t>& texels) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
    // Writes straight into the level's bytes, so failLockOfLevel does not matter and no lock is
    // left behind. `texels` must hold at least w * h values, and the caller owns the returned
    // texture.
    auto& l = dynamic_cast<MemoryTexture*>(texture)->levels()[0];
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(l.bytes.data() + static_cast<size_t>(y) * l.pitch, &texels[static_cast<size_t>(y) * w], w * 4);
    return texture;
}

}  // namespace ondavi::test
