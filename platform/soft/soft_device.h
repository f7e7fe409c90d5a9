// The software Direct3D 9 device: state, resources, clears, presents and
// device loss. Drawing itself is the pipeline's (pipeline.h); the device
// checks a draw's ranges and hands it the vertices, indices and targets.
#pragma once

#include <memory>

#include "platform/d3d9.h"
#include "platform/d3d9_quads.h"
#include "platform/soft/device_state.h"
#include "platform/soft/pipeline.h"
#include "platform/soft/soft_resources.h"

namespace platform {
class PresentTarget;
}

namespace platform::soft {

// The adapter's facts, shared by the Direct3D object and its devices.
void FillSoftCaps(D3DCAPS9* caps);
void QuerySoftDisplayMode(D3DDISPLAYMODE* mode);

class SoftDevice final : public RefCounted<IDirect3DDevice9>, public IDirect3DQuadList9 {
public:
    // CreateDevice of the Direct3D object `d3d` (adapter and device type
    // already checked). Writes the actual back buffer size and format back
    // into *pp.
    static HRESULT Create(IDirect3D9* d3d, HWND focusWindow, DWORD behaviorFlags, D3DPRESENT_PARAMETERS* pp,
                          IDirect3DDevice9** out);

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const void* pDirtyRegion) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                 UINT NumVertices, UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                   UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    HRESULT DrawQuadListUP(UINT QuadCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;

    // For the resources and the tests.
    const DeviceState& state() const { return state_; }
    // The target as drawn: the quads left for later drawn first.
    const RenderTarget& renderTarget() {
        flushQuads();
        return target_;
    }
    bool lost() const { return lost_; }
    void link(DeviceLink* resource);
    void unlink(DeviceLink* resource);
    // A texture's texels changed: draws that sample it must not reuse
    // anything derived from the old contents.
    void textureWritten(const TextureData* data);
    // A lock on one of the device's surfaces or buffers opened or closed:
    // while one is open its memory may change at any moment.
    void lockOpened();
    void lockClosed();

    // Writes out what a clear of the whole target left for the draws to
    // write (see PendingClear), so that the colour or depth memory reads as
    // drawn: for whoever reads it other than through a draw.
    void settleClears(uint8_t planes = PendingClear::kColor | PendingClear::kDepth);
    // Texels a kept recipe may read are about to change or go: the recipes
    // are written out first.
    void texelsChanging();
    // Tests only: whether rows are kept as their draws' work (see Recipes),
    // and how many pixels presents passed over and wrote.
    void setRowsKept(bool kept);
    uint64_t keptPixels();
    uint64_t writtenPixels();
    uint64_t coveredPixels();  // kept colour a covering primitive made unneeded
    uint64_t hiddenSpans();    // spans wholly behind kept depths, their colour left kept
    // Tests only: whether clears of the whole target are left to the draws
    // that follow (else written at once).
    void setClearsDeferred(bool deferred);
    // Tests only: whether a draw that repeats the last one and provably
    // changes nothing is passed over, and how many were.
    void setRepeatsElided(bool elided) { elideRepeats_ = elided; }
    // Tests only: whether sprite quads are left to be drawn in runs (else
    // drawn at once), and how many runs were drawn.
    void setQuadsDeferred(bool deferred);
    uint64_t quadRuns() const { return quadRuns_; }
    uint64_t elidedDraws() const { return elided_; }

    static constexpr UINT kStreams = 16;
    static constexpr UINT kWorldMatrices = 256;  // D3DTS_WORLDMATRIX(0..255)
    static constexpr DWORD kMaxLights = 4096;    // light indices 0..4095
    static constexpr size_t kQuadRunLimit = 2048;  // quads a run holds (320 KB)

private:
    SoftDevice(IDirect3D9* d3d, HWND window);
    ~SoftDevice() override;

    // Checks pp and works out the window and the back buffer size; fills in
    // what pp leaves to the device.
    static HRESULT resolveParameters(D3DPRESENT_PARAMETERS& pp, HWND focusWindow, HWND* window);
    // (Re)allocates the back and depth buffers for pp.
    HRESULT allocateBuffers(const D3DPRESENT_PARAMETERS& pp);
    // Chooses the memory the next frame is drawn into: what the presentation
    // target lends (presenting then copies nothing) where it has some of the
    // back buffer's size and the swap effect lets the back buffer's contents
    // go at each present, else the device's own back buffer.
    void chooseFrameMemory();
    void useOwnFrameMemory();
    // The frame memory moved from `before`: the clear the old memory was to
    // get goes with it (as a clear written at once stays in that memory).
    void frameMemoryMoved(const uint32_t* before);
    void releaseBindings();
    void restoreDefaults();
    PresentTarget* target() const;
    void bump() { ++state_.revision; }
    // Something other than a draw may have written the colour or depth
    // planes or a resource a draw reads (the quads left for later are
    // drawn first).
    void touched() {
        flushQuads();
        moved();
    }
    // The epoch moved without a run drawn (a draw left for later).
    void moved() {
        ++epoch_;
        armed_ = false;
    }
    // Quads of a quad list drawn from user memory are left for later, in a
    // run, while all that changes between them is the world matrix (a
    // sprite batch's glyphs, flushed one at a time): each is kept with its
    // world matrix and corners, and the run is drawn as one
    // (DrawQuadRun), with the same pixels the quads drawn at once make.
    // Whatever may change what they are drawn with, or reads or writes
    // what they are drawn into, draws the run first: every state change
    // but the world matrix's, every other draw, clear, present and reset,
    // every lock and write of a resource, and every look at the target's
    // memory.
    void flushQuads() {
        if (runQuads_ != 0) drawQuadRun();
    }
    void drawQuadRun();
    bool makeQuadRun();  // the run's memory; false where there is none
    // A render state set to another value (out of line: a sprite batch sets
    // its states again at every draw, mostly to what they are).
    [[gnu::noinline]] void changeRenderState(D3DRENDERSTATETYPE State, DWORD Value);
    // The rest of SetTransform and SetTexture, out of line for the same
    // reason (a batch sets the world matrix and its texture at every draw).
    [[gnu::noinline]] HRESULT setOtherTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX& matrix);
    [[gnu::noinline]] HRESULT bindTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture);
    // DrawQuadListUP but for a run's next quads.
    [[gnu::noinline]] HRESULT drawQuadList(UINT QuadCount, const void* pVertexStreamZeroData,
                                           UINT VertexStreamZeroStride);
    // Whether a run takes a quad list of `quads` quads `stride` bytes a
    // vertex as the state is (else they are drawn at once).
    [[gnu::always_inline]] bool runTakes(UINT quads, UINT stride) const;
    // The checked quads from `data` on, queued in a run that has room for
    // them, answered as a draw from user memory is.
    [[gnu::always_inline]] HRESULT queueQuads(UINT quads, const uint8_t* data);
    uint64_t recipeCount(uint64_t detail::Recipes::*count);  // one of the kept rows' counts
    // The stream-0 vertices a draw reads, or false when none are usable.
    bool streamVertices(VertexInput* in) const;
    // A draw from user memory of `needed` vertices: its checks and the
    // unbinding of stream 0. False, with the draw's *result, where nothing
    // is to be drawn (refused, lost, or `none` to draw).
    bool userVertices(const void* data, UINT stride, uint64_t needed, bool none, HRESULT* result, VertexInput* in);
    // `repeatable`: the vertices and indices are the bound buffers' (not
    // the caller's memory, which may change behind the device's back).
    HRESULT draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexInput& vertices, const IndexInput& indices,
                 bool repeatable);
    bool repeatsLastDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexInput& vertices,
                         const IndexInput& indices) const;

    IDirect3D9* d3d_;
    HWND window_;
    D3DPRESENT_PARAMETERS pp_{};

    DeviceState state_;
    UINT fvfSize_ = 0;  // FvfVertexSize(state_.fvf), worked out when the FVF is set
    TextureLevel backBuffer_;
    PixelVector<uint16_t> depth_;
    bool hasDepth_ = false;
    DepthBands depthBands_;  // target_.bands while there is depth
    PendingClear pendingClear_;  // target_.pending while rows hold it
    // The rows kept as their draws' work (pendingClear_.recipes), and what
    // the frame memory drawn into keeps: its generation (0: nothing), and
    // whether nothing has written it since it was chosen after a present.
    detail::Recipes* recipes_ = nullptr;
    uint64_t memoryGeneration_ = 0;
    uint64_t ownGeneration_ = 0;  // the own back buffer's, new with each allocation
    bool armed_ = false;
    bool deferClears_ = true;
    RenderTarget target_;
    SoftSurface backSurface_;
    PipelineScratch* scratch_ = nullptr;

    SoftTexture* textures_[D3DMAX_STAGES] = {};
    struct StreamBinding {
        SoftVertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
    };
    StreamBinding streams_[kStreams];
    SoftIndexBuffer* indexBuffer_ = nullptr;
    D3DMATRIX worlds_[kWorldMatrices] = {};  // 1..255; world matrix 0 is state_.world
    std::vector<uint8_t> lightDefined_;

    bool inScene_ = false;
    bool lost_ = false;
    DeviceLink* resources_ = nullptr;

    // The last draw, to recognise one that repeats it with nothing changed
    // in between: same call, same state revisions, same frame memory, and
    // the epoch unmoved (every method that may write pixels, depth or a
    // resource's memory moves it, and so does every draw carried out).
    uint64_t epoch_ = 1;
    int openLocks_ = 0;  // locks open on the device's surfaces and buffers
    struct LastDraw {
        bool repeatable = false;
        uint64_t epoch = 0, revision = 0, worldRevision = 0;
        D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
        UINT primitiveCount = 0;
        VertexInput vertices;
        IndexInput indices;
        const uint32_t* color = nullptr;
    };
    LastDraw last_;
    bool elideRepeats_ = true;
    uint64_t elided_ = 0;

    std::unique_ptr<RunQuad[]> quadRun_;  // kQuadRunLimit of them, made at the first run
    size_t runQuads_ = 0;                 // how many the run holds
    bool deferQuads_ = true;
    uint64_t quadRuns_ = 0;
};

}  // namespace platform::soft
