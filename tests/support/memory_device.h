// A device that keeps everything in memory and draws nothing, for the tests
// of code written over the device interface (D3DX, the picture loader and
// saver): states are stored and read back; vertex and index buffers are
// bytes filled with 0xCD, so unwritten bytes stand out; textures are 32-bit
// levels with padding after each row, so a writer that ignores the pitch is
// caught; every draw is recorded with a copy of its vertices and the state
// in force. The caps, the creation result and a failing lock are the test's
// to set; live textures are counted, so leaks on failure paths are caught.
// Calls it does not serve are refused (RefusingDevice).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/d3d9.h"
#include "platform/d3d9_quads.h"
#include "tests/support/refusing_device.h"

namespace ondavi::test {

class MemoryDevice;

// Bytes after each texture row; they hold kPadByte and must keep it.
constexpr int kRowPadding = 12;
constexpr uint8_t kPadByte = 0xA5;

// A vertex or index buffer whose bytes live in memory.
template <class Interface, class Desc>
class MemoryBuffer final : public RefCounted<Interface> {
public:
    MemoryBuffer(IDirect3DDevice9* device, const Desc& description)
        : device_(device), bytes(description.Size, 0xCD), desc(description) {}
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    D3DRESOURCETYPE GetType() override { return desc.Type; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
        if (!data || offset > bytes.size() || (size && offset + size > bytes.size())) return D3DERR_INVALIDCALL;
        ++locks;
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override {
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
    int locks = 0;
};

using MemoryVertexBuffer = MemoryBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using MemoryIndexBuffer = MemoryBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

class MemoryTextureLevel;

// 32-bit texels in `levels` levels (0: the whole chain), rows padded.
class MemoryTexture final : public IDirect3DTexture9 {
public:
    struct Level {
        UINT width, height;
        INT pitch;
        std::vector<uint8_t> bytes;
        bool locked = false;
    };

    MemoryTexture(MemoryDevice* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, UINT levels = 1,
                  DWORD usage = 0);
    ~MemoryTexture() override;

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ULONG refs() const { return refs_; }
    HRESULT GetDevice(IDirect3DDevice9** out) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** out) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    std::vector<Level>& levels() { return levels_; }
    D3DFORMAT format() const { return format_; }
    // A texel of level 0.
    uint32_t texel(int x, int y) const;

private:
    MemoryDevice* device_;
    ULONG refs_ = 1;
    DWORD usage_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    std::vector<Level> levels_;
    std::vector<std::unique_ptr<MemoryTextureLevel>> surfaces_;
};

struct MemoryDeviceSettings {
    DWORD maxTextureSide = 8192;
    bool pow2Only = false;
    bool nonPow2Conditional = false;
    DWORD textureFilterCaps = 0;
    HRESULT createResult = D3D_OK;  // every Create* call answers this when not D3D_OK
    int failLockOfLevel = -1;       // LockRect of this texture level fails
};

struct CreateTextureCall {
    UINT width, height, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
};

struct DrawRecord {
    enum Kind { Primitive, Indexed, PrimitiveUP, QuadListUP } kind;
    D3DPRIMITIVETYPE type;
    UINT primitiveCount = 0;
    INT baseVertex = 0;
    UINT minVertex = 0, numVertices = 0, startIndex = 0;
    std::vector<uint8_t> vertices;  // PrimitiveUP: a copy of the vertices
    UINT stride = 0;
    DWORD fvf = 0;
    D3DMATRIX world{}, view{}, projection{};
    IDirect3DBaseTexture9* texture0 = nullptr;  // not referenced: compare only
    std::vector<DWORD> renderState;
};

class MemoryDevice : public RefusingDevice {
public:
    MemoryDevice();
    ~MemoryDevice() override;

    // Gives every state a value of its own (1000 + number, or for stage and
    // sampler states 2000 / 3000 + 100 x stage + number), so that a change shows.
    void fillDistinctState();

    MemoryDeviceSettings settings;
    std::vector<CreateTextureCall> creates;
    std::vector<MemoryTexture*> createdTextures;  // not referenced
    int liveTextures = 0;
    int capsQueries = 0;

    DWORD renderState[D3DRS_COUNT] = {};
    DWORD stageState[D3DMAX_STAGES][D3DTSS_COUNT] = {};
    DWORD samplerState[D3DMAX_STAGES][D3DSAMP_COUNT] = {};
    std::map<uint32_t, D3DMATRIX> transforms;
    D3DVIEWPORT9 viewport{0, 0, 640, 480, 0.0f, 1.0f};
    IDirect3DBaseTexture9* textures[D3DMAX_STAGES] = {};
    DWORD fvf = 0;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT streamOffset = 0, streamStride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;
    std::vector<DrawRecord> draws;

    HRESULT TestCooperativeLevel() override { return D3D_OK; }
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return D3D_OK; }
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3D_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minVertex, UINT numVertices, UINT startIndex,
                                 UINT count) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) override;
    HRESULT GetStreamSource(UINT n, IDirect3DVertexBuffer9** vb, UINT* offset, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* ib) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ib) override;

protected:
    DrawRecord snapshot(DrawRecord::Kind kind, D3DPRIMITIVETYPE type, UINT count);
};

// A MemoryDevice that draws quad lists too, recorded as QuadListUP draws
// (primitiveCount: the quads; vertices: their four corners each).
class MemoryQuadListDevice final : public MemoryDevice, public IDirect3DQuadList9 {
public:
    HRESULT DrawQuadListUP(UINT quads, const void* data, UINT stride) override;
};

// Texels of one level, top row first, without the padding; and whether all
// padding bytes of all levels are untouched.
std::vector<uint32_t> LevelTexels(IDirect3DTexture9* texture, UINT level);
bool PaddingIntact(IDirect3DTexture9* texture);
// A texture of the memory device filled with the given texels (one level).
IDirect3DTexture9* MakeFilledTexture(MemoryDevice* device, uint32_t w, uint32_t h, D3DFORMAT format,
                                     const std::vector<uint32_t>& texels);

}  // namespace ondavi::test
