// A device for the D3DX tests that keeps everything in memory and draws
// nothing: states are stored and read back, buffers and textures are real
// memory that can be locked, and every draw is recorded with a copy of its
// vertices and the state in force when it was made.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "platform/d3d9.h"

namespace d3dxtest {

// A vertex or index buffer whose bytes live in memory, filled with 0xCD so
// that unwritten bytes stand out.
template <class Interface, class Desc>
class MemoryBuffer final : public RefCounted<Interface> {
public:
    // Keeps the description as given and sizes the bytes from its Size. The device pointer is
    // stored without AddRef, so a buffer does not keep its device alive.
    MemoryBuffer(IDirect3DDevice9* device, const Desc& description)
        : device_(device), bytes(description.Size, 0xCD), desc(description) {}
    // Hands out a new reference, which the caller must release or the device's count never gets
    // back to zero.
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    D3DRESOURCETYPE GetType() override { return desc.Type; }
    // Returns a pointer straight into the stored bytes, so writes are visible at once and Unlock
    // copies nothing. The flags are ignored.
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
        // A size of 0 skips the end check, so it works at any offset up to and including the end.
        // With 64 bytes, offset 60 and size 4 pass, while offset 60 and size 8 are refused.
        if (!data || offset > bytes.size() || (size && offset + size > bytes.size())) return D3DERR_INVALIDCALL;
        ++locks;
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override {
        // An Unlock without a matching Lock fails, so the count cannot go below zero.
        if (locks == 0) return D3DERR_INVALIDCALL;
        --locks;
        return D3D_OK;
    }
    HRESULT GetDesc(Desc* pDesc) override {
        *pDesc = desc;
        return D3D_OK;
    }

    IDirect3DDevice9* device_;
    std::vector<uint8_t> bytes;
    Desc desc{};
    // Locks may nest; each successful Lock adds one and each successful Unlock takes one away, so
    // 0 means that every lock was closed.
    int locks = 0;
};

using MemoryVertexBuffer = MemoryBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using MemoryIndexBuffer = MemoryBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// 32-bit texels, one level.
class MemoryTexture final : public RefCounted<IDirect3DTexture9> {
public:
    // Texels start at zero, unlike the 0xCD of the buffers. The product is taken in size_t so that
    // it is not cut to the width of UINT.
    MemoryTexture(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool)
        : device_(device), width(width), height(height), texels(size_t(width) * height, 0) {
        // Fields of the description that are not set here stay zero from its initializer.
        desc.Format = format;
        desc.Type = D3DRTYPE_TEXTURE;
        desc.Pool = pool;
        desc.Width = width;
        desc.Height = height;
    }
    ULONG refs() const { return refs_; }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* pDesc) override {
        if (level != 0 || !pDesc) return D3DERR_INVALIDCALL;
        *pDesc = desc;
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return D3DERR_NOTAVAILABLE; }
    // Locks the whole texture, or starts at the top left corner of rect. The right and bottom
    // edges are not looked at, and the caller must keep the rectangle inside the texture.
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
        if (level != 0 || !locked) return D3DERR_INVALIDCALL;
        // Counts in texels, not bytes, because it is added to a uint32_t pointer. For a width of
        // 16, left 3 and top 2 give 2 * 16 + 3 = 35, which is byte 140.
        size_t offset = rect ? size_t(rect->top) * width + rect->left : 0;
        locked->pBits = texels.data() + offset;
        // Rows have no padding, and the pitch is in bytes: 16 texels give 64. It does not depend
        // on the format, as each texel is stored in 32 bits.
        locked->Pitch = INT(width * 4);
        ++locks;
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT level) override {
        if (level != 0 || locks == 0) return D3DERR_INVALIDCALL;
        --locks;
        return D3D_OK;
    }
    // Reads the stored value without a lock. x and y are not checked and must lie inside the
    // texture.
    uint32_t texel(int x, int y) const { return texels[size_t(y) * width + x]; }

    IDirect3DDevice9* device_;
    UINT width, height;
    std::vector<uint32_t> texels;
    D3DSURFACE_DESC desc{};
    int locks = 0;
};

// One draw as the device saw it. Fields that a kind of draw does not fill keep their defaults;
// stride, for instance, is set for Indexed and PrimitiveUP but stays 0 for Primitive.
struct DrawRecord {
    enum Kind { Primitive, Indexed, PrimitiveUP } kind;
    D3DPRIMITIVETYPE type;
    UINT primitiveCount = 0;
    INT baseVertex = 0;
    UINT minVertex = 0, numVertices = 0, startIndex = 0;
    std::vector<uint8_t> vertices;  // PrimitiveUP: a copy of the vertices
    UINT stride = 0;
    DWORD fvf = 0;
    D3DMATRIX world{}, view{}, projection{};
    IDirect3DBaseTexture9* texture0 = nullptr;  // not referenced: compare only
    // The whole table, indexed by state number just like the device's own, so later state changes
    // do not alter the record.
    std::vector<DWORD> renderState;
};

// The device counts its own references and deletes itself at zero. Its destructor is private, so
// it must be made with new and given up through Release. Tests can read and set the public fields
// directly, without going through the interface.
class MemoryDevice final : public IDirect3DDevice9 {
public:
    MemoryDevice() {
        viewport = D3DVIEWPORT9{0, 0, 640, 480, 0.0f, 1.0f};
        // The matrix starts as all zeros, so only the diagonal needs setting. This must come
        // before the next line, which copies it.
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        transforms[D3DTS_WORLD] = transforms[D3DTS_VIEW] = transforms[D3DTS_PROJECTION] = identity;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after delete this.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ULONG refs() const { return refs_; }

    // Gives every state a value of its own (1000 + number, or for stage and
    // sampler states 2000 + 100 x stage + number), so that a change shows.
    void fillDistinctState() {
        // Writes the tables directly. Transforms, textures, streams and the viewport are left as
        // they are.
        for (UINT i = 0; i < D3DRS_COUNT; ++i) renderState[i] = 1000 + i;
        // Stage 2, state 7 gets 2000 + 200 + 7 = 2207. Values differ between stages as long as a
        // stage has no more than 100 states.
        for (UINT s = 0; s < D3DMAX_STAGES; ++s)
            for (UINT i = 0; i < D3DTSS_COUNT; ++i) stageState[s][i] = 2000 + 100 * s + i;
        // Sampler states start from 3000, apart from the stage states: sampler 1, state 5 gets
        // 3105.
        for (UINT s = 0; s < D3DMAX_STAGES; ++s)
            for (UINT i = 0; i < D3DSAMP_COUNT; ++i) samplerState[s][i] = 3000 + 100 * s + i;
    }

    // All zero until a test fills it in, which it must do before the code under test asks for the
    // caps.
    D3DCAPS9 caps{};
    // While true, creating a texture, vertex buffer or index buffer fails with D3DERR_INVALIDCALL
    // and leaves the output pointer untouched.
    bool createFails = false;
    DWORD renderState[D3DRS_COUNT] = {};
    DWORD stageState[D3DMAX_STAGES][D3DTSS_COUNT] = {};
    DWORD samplerState[D3DMAX_STAGES][D3DSAMP_COUNT] = {};
    std::map<uint32_t, D3DMATRIX> transforms;
    D3DMATRIX identity{};
    D3DVIEWPORT9 viewport{};
    // Each non-null entry holds a reference, taken in SetTexture and given back when it is
    // replaced or the device is destroyed.
    IDirect3DBaseTexture9* textures[D3DMAX_STAGES] = {};
    DWORD fvf = 0;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT streamOffset = 0, streamStride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;
    std::vector<DrawRecord> draws;
    // Entries stay after a texture is released, so one may be followed only while something else
    // still holds that texture.
    std::vector<MemoryTexture*> createdTextures;  // not referenced

    HRESULT TestCooperativeLevel() override { return D3D_OK; }
    HRESULT GetDirect3D(IDirect3D9**) override { return D3DERR_NOTAVAILABLE; }
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override {
        *pCaps = caps;
        return D3D_OK;
    }
    HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3DERR_NOTAVAILABLE; }
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return D3DERR_NOTAVAILABLE; }
    HRESULT CreateTexture(UINT Width, UINT Height, UINT, DWORD, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE*) override {
        // Levels and usage are ignored: the result has one level whatever was asked for.
        if (createFails || !ppTexture || !Width || !Height) return D3DERR_INVALIDCALL;
        MemoryTexture* t = new MemoryTexture(this, Width, Height, Format, Pool);
        createdTextures.push_back(t);
        *ppTexture = t;
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(UINT Length, DWORD, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer,
                               HANDLE*) override {
        if (createFails || !ppVertexBuffer || !Length) return D3DERR_INVALIDCALL;
        *ppVertexBuffer = new MemoryVertexBuffer(this, {D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, 0, Pool, Length, FVF});
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(UINT Length, DWORD, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE*) override {
        if (createFails || !ppIndexBuffer || !Length) return D3DERR_INVALIDCALL;
        *ppIndexBuffer = new MemoryIndexBuffer(this, {Format, D3DRTYPE_INDEXBUFFER, 0, Pool, Length});
        return D3D_OK;
    }
    HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return D3D_OK; }
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
        transforms[State] = *pMatrix;
        return D3D_OK;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override {
        // Uses find rather than operator[], so reading a transform that was never set gives
        // identity and adds no entry to the map.
        auto it = transforms.find(State);
        *pMatrix = it == transforms.end() ? identity : it->second;
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override {
        viewport = *pViewport;
        return D3D_OK;
    }
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override {
        *pViewport = viewport;
        return D3D_OK;
    }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3D_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
        if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
        renderState[State] = Value;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override {
        if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
        *pValue = renderState[State];
        return D3D_OK;
    }
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override {
        *ppTexture = textures[Stage];
        // The caller gets its own reference and must release it, as when saving and restoring
        // state.
        if (*ppTexture) (*ppTexture)->AddRef();
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override {
        // The new texture is referenced before the old one is released. If both are the same
        // object and the device holds the last reference, the other order would destroy it while
        // it is being set.
        if (pTexture) pTexture->AddRef();
        if (textures[Stage]) textures[Stage]->Release();
        textures[Stage] = pTexture;
        return D3D_OK;
    }
    // Stage and Type index the table unchecked, here and in the three methods that follow, so both
    // must be in range.
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override {
        *pValue = stageState[Stage][Type];
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override {
        stageState[Stage][Type] = Value;
        return D3D_OK;
    }
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override {
        *pValue = samplerState[Sampler][Type];
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
        samplerState[Sampler][Type] = Value;
        return D3D_OK;
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT, UINT count) override {
        DrawRecord r = snapshot(DrawRecord::Primitive, type, count);
        draws.push_back(std::move(r));
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minVertex, UINT numVertices, UINT startIndex,
                                 UINT count) override {
        DrawRecord r = snapshot(DrawRecord::Indexed, type, count);
        r.baseVertex = base;
        r.minVertex = minVertex;
        r.numVertices = numVertices;
        r.startIndex = startIndex;
        // Taken from the bound stream, since an indexed draw is not passed a stride.
        r.stride = streamStride;
        draws.push_back(std::move(r));
        return D3D_OK;
    }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override {
        DrawRecord r = snapshot(DrawRecord::PrimitiveUP, type, count);
        // A triangle list uses three vertices per triangle; the other branch fits strips and fans,
        // which share vertices. Two triangles take 6 vertices as a list and 4 as a strip.
        UINT vertices = type == D3DPT_TRIANGLELIST ? count * 3 : count + 2;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The caller may reuse its memory once the draw returns, so the bytes are copied. Four
        // vertices with a stride of 24 make 96 bytes.
        r.vertices.assign(bytes, bytes + size_t(vertices) * stride);
        r.stride = stride;
        draws.push_back(std::move(r));
        // Stream 0 is left unset after a draw from user memory.
        SetStreamSource(0, nullptr, 0, 0);
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*,
                                   UINT) override {
        // Refused, and no record is added.
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetFVF(DWORD FVF) override {
        fvf = FVF;
        return D3D_OK;
    }
    HRESULT GetFVF(DWORD* pFVF) override {
        *pFVF = fvf;
        return D3D_OK;
    }
    HRESULT SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) override {
        if (n != 0) return D3DERR_INVALIDCALL;
        // As in SetTexture, the new buffer is referenced first so that setting the same one again
        // cannot destroy it.
        if (vb) vb->AddRef();
        if (stream) stream->Release();
        stream = vb;
        streamOffset = offset;
        streamStride = stride;
        return D3D_OK;
    }
    HRESULT GetStreamSource(UINT n, IDirect3DVertexBuffer9** vb, UINT* offset, UINT* stride) override {
        if (n != 0) return D3DERR_INVALIDCALL;
        *vb = stream;
        if (stream) stream->AddRef();
        *offset = streamOffset;
        *stride = streamStride;
        return D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* ib) override {
        if (ib) ib->AddRef();
        if (indices) indices->Release();
        indices = ib;
        return D3D_OK;
    }
    HRESULT GetIndices(IDirect3DIndexBuffer9** ib) override {
        *ib = indices;
        if (indices) indices->AddRef();
        return D3D_OK;
    }

private:
    // Gives back the references held by the bindings. Objects that were created but are not bound
    // remain the business of whoever holds them.
    ~MemoryDevice() override {
        for (auto*& t : textures)
            if (t) t->Release();
        if (stream) stream->Release();
        if (indices) indices->Release();
    }
    // Fills the part common to all draws; the caller then adds what is particular to its kind and
    // stores the record.
    DrawRecord snapshot(DrawRecord::Kind kind, D3DPRIMITIVETYPE type, UINT count) {
        DrawRecord r;
        r.kind = kind;
        r.type = type;
        r.primitiveCount = count;
        r.fvf = fvf;
        // Going through GetTransform gives identity for a transform that has no entry.
        GetTransform(D3DTS_WORLD, &r.world);
        GetTransform(D3DTS_VIEW, &r.view);
        GetTransform(D3DTS_PROJECTION, &r.projection);
        r.texture0 = textures[0];
        r.renderState.assign(renderState, renderState + D3DRS_COUNT);
        return r;
    }
    // Starts at one for the creator, whose single Release destroys the device if nobody else took
    // a reference.
    ULONG refs_ = 1;
};

}  // namespace d3dxtest
