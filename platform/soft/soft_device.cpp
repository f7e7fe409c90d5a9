// The software Direct3D 9 device.
//
// Leniencies, on purpose: draws and clears outside BeginScene/EndScene are
// carried out (Direct3D leaves that undefined); every pool may be locked and
// bound; DEFAULT-pool resources survive Reset with their contents; a
// full-screen request presents into the window like a windowed one; the back
// buffer is lockable whatever the present flags say.
#include "platform/soft/soft_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/fvf_layout.h"
#include "platform/soft/pipeline_kernels.h"
#include "platform/window.h"

namespace platform::soft {

namespace {

// Bytes of one vertex of layout `fvf`; 0 when the layout has no position or
// is malformed (nothing can be drawn from it).
UINT FvfVertexSize(DWORD fvf) {
    const FvfLayout layout = DescribeFvf(fvf);
    return layout.valid && layout.positionSize > 0 ? layout.size : 0;
}

// Vertices (or indices) that `primitives` primitives of `type` use; false
// for an unknown type.
bool ElementCount(D3DPRIMITIVETYPE type, UINT primitives, uint64_t* count) {
    // Widened before the arithmetic so the products can't wrap: 0xFFFFFFFF list triangles need
    // 12884901885 vertices, far more than a UINT holds. The callers compare the result in 64 bits
    // as well.
    const uint64_t n = primitives;
    switch (type) {
        case D3DPT_POINTLIST: *count = n; return true;
        case D3DPT_LINELIST: *count = 2 * n; return true;
        case D3DPT_LINESTRIP: *count = n + 1; return true;
        case D3DPT_TRIANGLELIST: *count = 3 * n; return true;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: *count = n + 2; return true;
    }
    return false;
}

// Vertices of `stride` bytes, each `vertexSize` long, that fit in `bytes`.
uint64_t VerticesIn(uint64_t bytes, UINT stride, UINT vertexSize) {
    if (bytes < vertexSize || stride == 0) return 0;
    // The last vertex needs only its own bytes, not a whole stride. With 100 bytes, a stride of 32
    // and 20-byte vertices this gives 80 / 32 + 1 = 3: the third ends at byte 84, and a fourth
    // would end at 116.
    return (bytes - vertexSize) / stride + 1;
}

UINT ClampToUint(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT>(v); }

uint16_t DepthValue(float z) {
    if (!(z > 0.0f)) return 0;  // also NaN
    if (z >= 1.0f) return 0xFFFF;
    // Rounds to the nearest of 65536 steps, halves upwards: 0.5 becomes 32767.5 and then 32768.
    // The product is formed in double, where it is exact, so the rounding happens once.
    return static_cast<uint16_t>(std::lround(static_cast<double>(z) * 65535.0));
}

D3DLIGHT9 DefaultLight() {
    // The empty braces zero all the fields not set below, so ambient and specular add nothing.
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    l.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
    return l;
}

bool BackBufferFormatSupported(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8; }

}  // namespace

// ---- creation --------------------------------------------------------------

SoftDevice::SoftDevice(IDirect3D9* d3d, HWND window)
    : d3d_(d3d),
      window_(window),
      backSurface_(this, nullptr, this, &backBuffer_, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT) {
    d3d_->AddRef();
    for (D3DMATRIX& m : worlds_) m = IdentityMatrix();
}

SoftDevice::~SoftDevice() {
    // Done first, while linked resources still have their device pointer; the walk below clears it
    // on those that are left.
    releaseBindings();
    // Resources still held by the application outlive the device; they keep
    // their storage but no longer answer for a device.
    for (DeviceLink* r = resources_; r;) {
        // Saved before the links of r are cleared, or the walk would end after one resource.
        DeviceLink* next = r->next_;
        r->device_ = nullptr;
        r->prev_ = r->next_ = nullptr;
        r = next;
    }
    resources_ = nullptr;
    DestroyPipelineScratch(scratch_);
    delete recipes_;
    d3d_->Release();
}

// Works on a copy of the parameters and fills in `*pp` and `*out` at the very end, so a failed
// call leaves the caller's parameters as they were and `*out` null. Once the object exists, a
// failure gives it up through Release instead of leaving it half built.
HRESULT SoftDevice::Create(IDirect3D9* d3d, HWND focusWindow, DWORD behaviorFlags, D3DPRESENT_PARAMETERS* pp,
                           IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!pp || !d3d) return D3DERR_INVALIDCALL;
    // Exactly one kind of vertex processing must be asked for.
    const DWORD vp = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                      D3DCREATE_MIXED_VERTEXPROCESSING);
    // Taking away the lowest set bit leaves something only when two or more flags are set: 0x60 &
    // 0x5F is 0x40, so software and hardware together are refused.
    if (vp == 0 || (vp & (vp - 1)) != 0) return D3DERR_INVALIDCALL;

    D3DPRESENT_PARAMETERS p = *pp;
    HWND window = nullptr;
    HRESULT hr = resolveParameters(p, focusWindow, &window);
    if (FAILED(hr)) return hr;

    SoftDevice* d = new (std::nothrow) SoftDevice(d3d, window);
    if (!d) return E_OUTOFMEMORY;
    d->scratch_ = CreatePipelineScratch();
    d->recipes_ = new (std::nothrow) detail::Recipes;
    d->pendingClear_.recipes = d->recipes_;
    if (!d->scratch_ || !d->recipes_) {
        d->Release();
        return E_OUTOFMEMORY;
    }
    // Has to follow the creation of recipes_, because allocateBuffers sizes the recipes only when
    // they exist.
    hr = d->allocateBuffers(p);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    // Stored before chooseFrameMemory runs, which reads the swap effect from pp_ to decide whether
    // the device may draw into memory it doesn't own.
    d->pp_ = p;
    d->restoreDefaults();
    d->chooseFrameMemory();
    *pp = p;
    *out = d;
    return D3D_OK;
}

// Checks the request and replaces its open values in place: no format becomes X8R8G8B8, a count of
// 0 becomes 1, a side of 0 takes the window's. A refusal can come after some of these were
// written, so callers pass a copy. `*window` is set only on success.
HRESULT SoftDevice::resolveParameters(D3DPRESENT_PARAMETERS& pp, HWND focusWindow, HWND* window) {
    HWND w = pp.hDeviceWindow ? pp.hDeviceWindow : focusWindow;
    if (!w) return D3DERR_INVALIDCALL;
    if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (!BackBufferFormatSupported(pp.BackBufferFormat)) return D3DERR_INVALIDCALL;
    if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
    if (pp.BackBufferCount > 3) return D3DERR_INVALIDCALL;
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    if (pp.EnableAutoDepthStencil && pp.AutoDepthStencilFormat != D3DFMT_D16) return D3DERR_INVALIDCALL;
    switch (pp.PresentationInterval) {
        case D3DPRESENT_INTERVAL_DEFAULT:
        case D3DPRESENT_INTERVAL_ONE:
        case 2:
        case 4:
        case 8:  // two, three, four retraces: paced like one
        case D3DPRESENT_INTERVAL_IMMEDIATE: break;
        default: return D3DERR_INVALIDCALL;
    }
    // A side left 0 takes the window's client size (at least one pixel).
    if (pp.BackBufferWidth == 0) pp.BackBufferWidth = static_cast<UINT>(std::max(w->clientWidth(), 1));
    if (pp.BackBufferHeight == 0) pp.BackBufferHeight = static_cast<UINT>(std::max(w->clientHeight(), 1));
    // Tested after the zero sides are filled in, so a size taken from the window is held to the
    // same limit as one asked for.
    if (pp.BackBufferWidth > kMaxTextureSide || pp.BackBufferHeight > kMaxTextureSide) return D3DERR_INVALIDCALL;
    *window = w;
    return D3D_OK;
}

// Makes every allocation in locals inside the try block and only then swaps them in. Running out
// of memory therefore returns with the current buffers, depth and pending rows untouched, which
// lets a failed Reset keep the old ones. The old planes are freed when the locals go, so for a
// moment both sets exist.
HRESULT SoftDevice::allocateBuffers(const D3DPRESENT_PARAMETERS& pp) {
    const size_t pixels = static_cast<size_t>(pp.BackBufferWidth) * pp.BackBufferHeight;
    PixelVector<uint32_t> color;
    PixelVector<uint16_t> depth;
    DepthBands bands;
    std::vector<uint8_t> pendingRows;
    std::vector<uint16_t> pendingDepths;
    std::vector<int> pendingLo, pendingHi;
    detail::Recipes fresh;
    try {
        color.assign(pixels, 0u);
        pendingRows.assign(pp.BackBufferHeight, 0);
        pendingDepths.assign(pp.BackBufferHeight, 0xFFFF);
        pendingLo.assign(pp.BackBufferHeight, 0);
        pendingHi.assign(pp.BackBufferHeight, -1);
        if (recipes_) {
            // Carried over so that a choice made through setRowsKept survives a Reset.
            fresh.enabled = recipes_->enabled;
            fresh.Size(static_cast<int>(pp.BackBufferHeight));
        }
        if (pp.EnableAutoDepthStencil) {
            depth.assign(pixels, 0xFFFF);
            bands.Reset(static_cast<int>(pp.BackBufferHeight), 0xFFFF);  // as allocated
        }
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    backBuffer_.texels.swap(color);
    backBuffer_.width = static_cast<int>(pp.BackBufferWidth);
    backBuffer_.height = static_cast<int>(pp.BackBufferHeight);
    depth_.swap(depth);
    hasDepth_ = pp.EnableAutoDepthStencil != 0;
    backSurface_.setFormat(pp.BackBufferFormat);
    // Built again after the swaps, since the planes now live at other addresses. The colour points
    // at the device's own plane until chooseFrameMemory finds something better. Without a depth
    // buffer both the depth pointer and its pitch are null.
    target_ = RenderTarget{backBuffer_.texels.data(),
                           backBuffer_.width,
                           backBuffer_.width,
                           backBuffer_.height,
                           hasDepth_ ? depth_.data() : nullptr,
                           hasDepth_ ? backBuffer_.width : 0};
    depthBands_ = std::move(bands);
    pendingClear_.rows.swap(pendingRows);
    pendingClear_.depthOf.swap(pendingDepths);
    pendingClear_.depthLo.swap(pendingLo);
    pendingClear_.depthHi.swap(pendingHi);
    pendingClear_.first = pendingClear_.end = 0;  // target_.pending is null
    if (recipes_) *recipes_ = std::move(fresh);
    // The newly allocated plane gets a new number. memoryGeneration_ goes with the memory being
    // drawn into, and Present hands it to SettleShown.
    ++ownGeneration_;
    memoryGeneration_ = ownGeneration_;
    armed_ = false;
    if (hasDepth_) {
        target_.depthLow = target_.depthHigh = 0xFFFF;  // as allocated
        target_.bands = &depthBands_;
    }
    touched();
    return D3D_OK;
}

void SoftDevice::useOwnFrameMemory() {
    touched();
    // Remembered before the pointer changes, because frameMemoryMoved compares the two to see
    // whether the memory really moved.
    const uint32_t* before = target_.color;
    target_.color = backBuffer_.texels.data();
    target_.colorPitch = backBuffer_.width;
    memoryGeneration_ = ownGeneration_;
    frameMemoryMoved(before);
}

// Returns to the device's own plane first and moves to the present target's memory only when every
// test passes, so each early return leaves a complete, usable target. Depth is always the device's
// own plane; only the colour pointer and pitch change here.
void SoftDevice::chooseFrameMemory() {
    const uint32_t* before = target_.color;
    useOwnFrameMemory();  // touches
    if (backSurface_.locked()) return;  // the caller keeps the pointer it was given
    // With D3DSWAPEFFECT_COPY, the one other effect resolveParameters lets through, the back
    // buffer has to keep its pixels across a present, so drawing can't move to other memory.
    if (pp_.SwapEffect != D3DSWAPEFFECT_DISCARD && pp_.SwapEffect != D3DSWAPEFFECT_FLIP) return;
    PresentTarget* t = target();
    if (!t || t->surfaceState() != SurfaceState::Usable) return;
    const FrameMemory m = t->frameMemory(backBuffer_.width, backBuffer_.height);
    // Rows must be a whole number of 32-bit pixels and hold at least one line. For a width of
    // 1000, a pitch of 4096 bytes passes as 1024 pixels, 4002 fails the division and 3996 is too
    // short.
    if (!m.pixels || m.pitchBytes % 4 != 0 || m.pitchBytes / 4 < backBuffer_.width) return;
    target_.color = m.pixels;
    target_.colorPitch = m.pitchBytes / 4;
    memoryGeneration_ = m.keeps;
    frameMemoryMoved(before);
}

// Forgets pending colour and recipes after a change of colour memory, since they were owed to the
// memory left behind. Pending depth stays, because the depth plane hasn't moved.
void SoftDevice::frameMemoryMoved(const uint32_t* before) {
    if (!target_.pending || target_.color == before) return;
    // The rows' colour goes with the memory, recipes too.
    if (recipes_) {
        std::fill(recipes_->clean.begin(), recipes_->clean.end(), 0);
        recipes_->ops.clear();
    }
    for (int y = pendingClear_.first; y < pendingClear_.end; ++y)
        pendingClear_.rows[static_cast<size_t>(y)] &=
            static_cast<uint8_t>(~(PendingClear::kColor | PendingClear::kRecipe));
    pendingClear_.Trim();
    // When only colour was pending nothing is owed any more, and the target goes back to having no
    // pending clear.
    if (pendingClear_.Empty()) target_.pending = nullptr;
}

void SoftDevice::settleClears(uint8_t planes) {
    // Quads still queued are drawn first, so that what gets settled is the target with every draw
    // made so far.
    flushQuads();
    detail::SettleAll(target_, planes);
}

// Carries out the work that still depends on the present texels: queued quads, which are drawn
// from the bound textures, and pending recipes. A plain pending clear needs no texture and may
// stay pending, so only the recipe part is settled.
void SoftDevice::texelsChanging() {
    flushQuads();
    detail::SettleAll(target_, PendingClear::kRecipe);
}

void SoftDevice::setRowsKept(bool kept) {
    // Settled before the switch, so that rows held under the old setting aren't met by draws
    // running under the new one.
    settleClears();
    if (recipes_) recipes_->enabled = kept;
}

// Reads one counter, picked by a pointer to member. The queued quads are drawn first, or their
// pixels would be missing from the count. A device without recipes answers 0.
uint64_t SoftDevice::recipeCount(uint64_t detail::Recipes::*count) {
    flushQuads();
    return recipes_ ? recipes_->*count : 0;
}
uint64_t SoftDevice::keptPixels() { return recipeCount(&detail::Recipes::keptPixels); }
uint64_t SoftDevice::writtenPixels() { return recipeCount(&detail::Recipes::writtenPixels); }
uint64_t SoftDevice::coveredPixels() { return recipeCount(&detail::Recipes::coveredPixels); }
uint64_t SoftDevice::hiddenSpans() { return recipeCount(&detail::Recipes::hiddenSpans); }

void SoftDevice::setQuadsDeferred(bool deferred) {
    flushQuads();
    deferQuads_ = deferred;
}

// Called by drawQuadList the first time quads are to be queued. A failed allocation isn't an
// error: the caller then draws the quads directly.
bool SoftDevice::makeQuadRun() {
    quadRun_.reset(new (std::nothrow) RunQuad[kQuadRunLimit]);  // left uninitialised: each is written whole
    return quadRun_ != nullptr;
}

// Draws all queued quads in one call. They use state_ as it is at this moment, which is why every
// setter of state other than the world matrix must flush before it changes anything; the world
// matrix is stored with each quad. The count is zeroed before drawing, so the run already reads as
// empty while it is being drawn.
void SoftDevice::drawQuadRun() {
    ++quadRuns_;
    const size_t quads = runQuads_;
    runQuads_ = 0;
    DrawQuadRun(state_, target_, *scratch_, quadRun_.get(), quads);
}

void SoftDevice::setClearsDeferred(bool deferred) {
    // Only switching off needs this: clears deferred so far are written out before later ones go
    // straight to memory.
    if (!deferred) settleClears();
    deferClears_ = deferred;
}

void SoftDevice::releaseBindings() {
    for (DWORD s = 0; s < D3DMAX_STAGES; ++s) {
        if (textures_[s]) textures_[s]->Release();
        textures_[s] = nullptr;
        // state_ holds plain pointers into the bound resources, so each one is cleared along with
        // the reference that kept it valid. The stream and index sources below follow the same
        // rule.
        state_.textures[s] = nullptr;
    }
    for (StreamBinding& b : streams_) {
        if (b.buffer) b.buffer->Release();
        b = StreamBinding{};
    }
    state_.stream = StreamSource{};
    if (indexBuffer_) indexBuffer_->Release();
    indexBuffer_ = nullptr;
    state_.indices = IndexSource{};
}

void SoftDevice::restoreDefaults() {
    // Gives the references back before SetDefaultState rewrites the state. The caller must have
    // sized backBuffer_ and set hasDepth_ already, because the defaults are made from them.
    releaseBindings();
    SetDefaultState(state_, hasDepth_, static_cast<UINT>(backBuffer_.width), static_cast<UINT>(backBuffer_.height));
    state_.fvf = 0;
    // Must match state_.fvf at all times. At 0, streamVertices and userVertices refuse to supply
    // vertices until SetFVF names a layout with a position.
    fvfSize_ = 0;
    for (D3DMATRIX& m : worlds_) m = IdentityMatrix();
    lightDefined_.clear();
    inScene_ = false;
    bump();
}

void SoftDevice::link(DeviceLink* resource) {
    resource->prev_ = nullptr;
    resource->next_ = resources_;
    if (resources_) resources_->prev_ = resource;
    resources_ = resource;
}

void SoftDevice::unlink(DeviceLink* resource) {
    if (resource->prev_)
        resource->prev_->next_ = resource->next_;
    else if (resources_ == resource)
        resources_ = resource->next_;
    if (resource->next_) resource->next_->prev_ = resource->prev_;
    resource->prev_ = resource->next_ = nullptr;
}

void SoftDevice::textureWritten(const TextureData* data) {
    touched();
    // Only a bound texture affects the current state; any other gets its bump from bindTexture
    // when it is bound. One bump is enough for a texture bound to several stages, hence the return
    // at the first match.
    for (const TextureData* t : state_.textures)
        if (t == data) {
            bump();
            return;
        }
}

void SoftDevice::lockOpened() {
    // While the count is above zero the application may be writing through a pointer the device
    // can't watch, so draw passes over no repeats and runTakes queues no quads.
    ++openLocks_;
    touched();
}

void SoftDevice::lockClosed() {
    // An unmatched close leaves the count at 0; a negative one would keep both shortcuts off, as
    // they test for exactly 0.
    if (openLocks_ > 0) --openLocks_;
    touched();
}

PresentTarget* SoftDevice::target() const { return window_ ? window_->presentTarget() : nullptr; }

// ---- device and adapter queries --------------------------------------------

HRESULT SoftDevice::GetDirect3D(IDirect3D9** ppD3D9) {
    if (!ppD3D9) return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *ppD3D9 = d3d_;
    return D3D_OK;
}

HRESULT SoftDevice::GetDeviceCaps(D3DCAPS9* pCaps) {
    if (!pCaps) return D3DERR_INVALIDCALL;
    FillSoftCaps(pCaps);
    return D3D_OK;
}

HRESULT SoftDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
    if (!pMode || iSwapChain != 0) return D3DERR_INVALIDCALL;
    QuerySoftDisplayMode(pMode);
    return D3D_OK;
}

// ---- loss, reset, present --------------------------------------------------

HRESULT SoftDevice::TestCooperativeLevel() {
    flushQuads();  // drawn into the memory they were drawn for
    PresentTarget* t = target();
    const SurfaceState s = t ? t->surfaceState() : SurfaceState::Usable;
    // lost_ stays set once a loss was seen, even when the surface becomes usable again. The
    // application then gets D3DERR_DEVICELOST while the surface is gone and D3DERR_DEVICENOTRESET
    // afterwards, until a successful Reset clears the flag.
    if (!lost_) {
        if (s == SurfaceState::Usable) return D3D_OK;
        lost_ = true;
        useOwnFrameMemory();  // what the target lent may go with its surface
    }
    return s == SurfaceState::Lost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

HRESULT SoftDevice::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) {
    if (!pPresentationParameters) return D3DERR_INVALIDCALL;
    // The buffers are about to be replaced, and a locked back buffer means the caller still holds
    // a pointer into them.
    if (backSurface_.locked()) return D3DERR_INVALIDCALL;
    touched();
    D3DPRESENT_PARAMETERS p = *pPresentationParameters;
    HWND window = nullptr;
    // The current window stands in when the new parameters name none.
    HRESULT hr = resolveParameters(p, window_, &window);
    if (FAILED(hr)) return hr;

    PresentTarget* t = window->presentTarget();
    // A loss may show up here before TestCooperativeLevel or Present has noticed it. Lent memory
    // is then given up before restore is tried, since it may go with the surface.
    if (!lost_ && t && t->surfaceState() != SurfaceState::Usable) lost_ = true;
    if (lost_) useOwnFrameMemory();
    if (lost_ && t && !t->restore()) return D3DERR_DEVICELOST;

    // Window, parameters and state are replaced only after this succeeded. On failure the old
    // buffers stay, and a device that was lost remains lost.
    hr = allocateBuffers(p);
    if (FAILED(hr)) return hr;
    window_ = window;
    pp_ = p;
    restoreDefaults();
    lost_ = false;
    chooseFrameMemory();
    *pPresentationParameters = p;
    return D3D_OK;
}

HRESULT SoftDevice::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const void* /*pDirtyRegion*/) {
    touched();
    if (lost_) return D3DERR_DEVICELOST;
    if (pSourceRect) {
        const RECT& r = *pSourceRect;
        // Edges may coincide, so an empty rectangle passes; inverted ones and those reaching
        // outside the back buffer are refused.
        if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom || r.right > backBuffer_.width ||
            r.bottom > backBuffer_.height)
            return D3DERR_INVALIDCALL;
    }
    // The target is asked for afresh each time: a desktop window gets its
    // presentation surface only once its screen is open. Until then there is
    // nothing to show on, as with a hidden window.
    PresentTarget* t = hDestWindowOverride ? hDestWindowOverride->presentTarget() : target();
    if (!t) return D3D_OK;
    // This holds for an override window too: a loss of its surface marks the whole device as lost.
    if (t->surfaceState() != SurfaceState::Usable) {
        lost_ = true;
        useOwnFrameMemory();
        return D3DERR_DEVICELOST;
    }
    const bool waitRetrace = pp_.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
    // What is shown reads the memory: its pending colour written out, but
    // for what it holds already from its last present.
    detail::SettleShown(target_, pendingClear_, memoryGeneration_);
    // The pitch is counted in pixels within the device but handed over in bytes, hence the factor
    // of 4. A present that fails is treated as a lost surface, like the check above.
    if (!t->present(target_.color, target_.colorPitch * 4, backBuffer_.width, backBuffer_.height, pSourceRect,
                    pDestRect, waitRetrace)) {
        lost_ = true;
        useOwnFrameMemory();
        return D3DERR_DEVICELOST;
    }
    chooseFrameMemory();  // for the next frame
    // Set after chooseFrameMemory, which calls touched() and so counts as a use of the target. A
    // generation of 0 leaves the flag off.
    armed_ = memoryGeneration_ != 0;  // nothing has written it since
    return D3D_OK;
}

// ---- back buffer, resources ------------------------------------------------

HRESULT SoftDevice::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE,
                                  IDirect3DSurface9** ppBackBuffer) {
    if (!ppBackBuffer) return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    // One back buffer is kept whatever the count asked for (discarding swaps
    // need no more).
    if (iSwapChain != 0 || iBackBuffer != 0) return D3DERR_INVALIDCALL;
    backSurface_.AddRef();
    *ppBackBuffer = &backSurface_;
    return D3D_OK;
}

HRESULT SoftDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    // Shared resources are refused, and the out pointer is cleared so that the caller isn't left
    // with a stale one. The vertex and index buffer versions begin with the same check.
    if (pSharedHandle) {
        if (ppTexture) *ppTexture = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return SoftTexture::Create(this, Width, Height, Levels, Usage, Format, Pool, ppTexture);
}

HRESULT SoftDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                       IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    if (pSharedHandle) {
        if (ppVertexBuffer) *ppVertexBuffer = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return SoftVertexBuffer::Create(this, Length, Usage, FVF, Pool, ppVertexBuffer);
}

HRESULT SoftDevice::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
    if (pSharedHandle) {
        if (ppIndexBuffer) *ppIndexBuffer = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return SoftIndexBuffer::Create(this, Length, Usage, Format, Pool, ppIndexBuffer);
}

HRESULT SoftDevice::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
    // The cast gives null for a null pointer as well as for a surface of some other class, so the
    // one test below refuses both.
    auto* s = dynamic_cast<SoftSurface*>(pSurface);
    if (!s || s->device() != this || s->locked()) return D3DERR_INVALIDCALL;
    RECT r = pRect ? *pRect : RECT{0, 0, s->width(), s->height()};
    if (r.left < 0 || r.top < 0 || r.right > s->width() || r.bottom > s->height() || r.left > r.right ||
        r.top > r.bottom)
        return D3DERR_INVALIDCALL;
    if (lost_ && s == &backSurface_) return D3D_OK;  // as with Clear: nothing to draw into
    touched();
    s->fill(r, color);
    return D3D_OK;
}

// ---- frame -----------------------------------------------------------------

HRESULT SoftDevice::BeginScene() {
    touched();
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT SoftDevice::EndScene() {
    touched();
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

// A clear of the whole target is only noted in pendingClear_ while deferral is on; any other clear
// is written to memory at once, after settling what was pending. Bad arguments are reported even
// on a lost device, whereas a valid clear on one succeeds without doing anything.
HRESULT SoftDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD) {
    if (Count != 0 && !pRects) return D3DERR_INVALIDCALL;
    if ((Flags & D3DCLEAR_ZBUFFER) && !hasDepth_) return D3DERR_INVALIDCALL;
    if (Flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;  // D16 has no stencil
    if (lost_) return D3D_OK;
    const bool clearColor = (Flags & D3DCLEAR_TARGET) != 0;
    const bool clearDepth = (Flags & D3DCLEAR_ZBUFFER) != 0;
    if (!clearColor && !clearDepth) return D3D_OK;
    // Taken before touched() so that ClearPending gets the flag as it stood when the call came in.
    const bool armed = armed_;
    touched();

    // Everything is clipped to the viewport (which lies inside the buffers).
    const D3DVIEWPORT9& vp = state_.viewport;
    const LONG vx0 = static_cast<LONG>(vp.X), vy0 = static_cast<LONG>(vp.Y);
    const LONG vx1 = static_cast<LONG>(vp.X + vp.Width), vy1 = static_cast<LONG>(vp.Y + vp.Height);
    const uint16_t depth = DepthValue(Z);
    const int pitch = backBuffer_.width;  // the depth buffer's; the colour rows are target_.colorPitch apart
    const size_t colorPitch = static_cast<size_t>(target_.colorPitch);

    const detail::KernelSet* kernels = detail::ActiveKernels();
    auto fill32 = [&](uint32_t* p, size_t n) { detail::FillColor(kernels, p, n, Color); };
    auto fill16 = [&](uint16_t* p, size_t n) { detail::FillDepth(kernels, p, n, depth); };
    auto clearRect = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        // Clips to the viewport: a rectangle from 50 to 150 in a viewport from 100 to 300 clears
        // 100 to 150. Rectangles that are inverted or lie outside end up with no width or height
        // and are dropped below.
        x0 = std::max(x0, vx0);
        y0 = std::max(y0, vy0);
        x1 = std::min(x1, vx1);
        y1 = std::min(y1, vy1);
        if (x0 >= x1 || y0 >= y1) return;
        const size_t w = static_cast<size_t>(x1 - x0);
        // Whole rows: one run over the block.
        const bool fullRows = x0 == 0 && x1 == pitch;
        const size_t first = static_cast<size_t>(y0) * pitch + x0;
        if (clearColor) {
            uint32_t* c = target_.color;
            // One run over the block is right only if the rows touch. Lent memory may have
            // 1024-pixel rows for a width of 1000, and a single run would fill the 24 pixels
            // between rows and stop short of the last ones.
            if (fullRows && colorPitch == static_cast<size_t>(pitch))
                fill32(c + first, static_cast<size_t>(y1 - y0) * pitch);
            else
                for (LONG y = y0; y < y1; ++y) fill32(c + static_cast<size_t>(y) * colorPitch + x0, w);
        }
        if (clearDepth) {
            // The last row is given inclusively, hence y1 - 1. The band bounds have to take in the
            // new value or they would no longer cover the depths written here.
            depthBands_.Widen(static_cast<int>(y0), static_cast<int>(y1 - 1), depth);
            uint16_t* d = depth_.data();
            if (fullRows)
                fill16(d + first, static_cast<size_t>(y1 - y0) * pitch);
            else
                for (LONG y = y0; y < y1; ++y) fill16(d + static_cast<size_t>(y) * pitch + x0, w);
        }
    };

    // A list of rectangles never counts as whole, even if one of them covers everything; it just
    // takes the direct way.
    const bool whole = Count == 0 && vx0 == 0 && vy0 == 0 && vx1 == backBuffer_.width && vy1 == backBuffer_.height;
    if (whole && deferClears_) {
        // Left to the draws that follow; every row holds it.
        const uint8_t planes = static_cast<uint8_t>((clearColor ? PendingClear::kColor : 0) |
                                                    (clearDepth ? PendingClear::kDepth : 0));
        if (clearColor) {
            detail::ClearPending(pendingClear_, armed);
            pendingClear_.color = Color;
        }
        if (clearDepth) pendingClear_.HoldDepth(depth);
        // Or-ed in, so a depth clear that follows a colour clear leaves the colour still pending.
        for (uint8_t& row : pendingClear_.rows) row = static_cast<uint8_t>(row | planes);
        pendingClear_.first = 0;
        pendingClear_.end = backBuffer_.height;
        target_.pending = &pendingClear_;
    } else {
        settleClears();  // a part of the target: what it held comes first
        if (Count == 0)
            clearRect(vx0, vy0, vx1, vy1);
        else
            for (DWORD i = 0; i < Count; ++i) clearRect(pRects[i].x1, pRects[i].y1, pRects[i].x2, pRects[i].y2);
    }
    if (clearDepth) {
        // The depth bounds: one value after a clear of the whole buffer,
        // else widened by the value a part of it took.
        target_.depthLow = whole ? depth : std::min(target_.depthLow, depth);
        // A buffer holding 0xFFFF throughout, partly cleared to 0x8000, gets the bounds 0x8000 to
        // 0xFFFF. Old values may remain outside the cleared part, so a partial clear can never
        // narrow them.
        target_.depthHigh = whole ? depth : std::max(target_.depthHigh, depth);
        if (whole) depthBands_.Set(depth);
    }
    return D3D_OK;
}

// ---- transforms, viewport, material, lights --------------------------------

HRESULT SoftDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    if (!pMatrix) return D3DERR_INVALIDCALL;
    // The cast allows a comparison with D3DTS_WORLD, the first of the world matrices, which lies
    // beyond the view, projection and texture values.
    if (static_cast<UINT>(State) != D3DTS_WORLD) return setOtherTransform(State, *pMatrix);
    // The one set at every sprite draw (a run's quads keep their own); only
    // the world products are derived again.
    SetWorldMatrix(state_, *pMatrix);
    return D3D_OK;
}

// Finds the matrix's slot and stores it if it differs. World matrices above the first go to
// worlds_, which is not part of the state_ given to the draws, so they are merely kept for
// GetTransform. Entry 0 of worlds_ isn't reached from here, as the first world matrix lives in
// state_.world.
HRESULT SoftDevice::setOtherTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX& matrix) {
    D3DMATRIX* slot = nullptr;
    const UINT s = static_cast<UINT>(State);
    if (s == D3DTS_VIEW)
        slot = &state_.view;
    else if (s == D3DTS_PROJECTION)
        slot = &state_.projection;
    else if (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + D3DMAX_STAGES)
        slot = &state_.textureTransform[s - D3DTS_TEXTURE0];
    else if (s > D3DTS_WORLD && s < D3DTS_WORLD + kWorldMatrices)
        slot = &worlds_[s - D3DTS_WORLD];
    else
        return D3DERR_INVALIDCALL;
    // Setting an equal matrix again neither breaks up the queued run nor counts as a state change.
    // The other setters compare first for the same reason.
    if (!SameMatrix(*slot, matrix)) {
        flushQuads();
        *slot = matrix;
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
    if (!pMatrix) return D3DERR_INVALIDCALL;
    const UINT s = static_cast<UINT>(State);
    if (s == D3DTS_VIEW)
        *pMatrix = state_.view;
    else if (s == D3DTS_PROJECTION)
        *pMatrix = state_.projection;
    else if (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + D3DMAX_STAGES)
        *pMatrix = state_.textureTransform[s - D3DTS_TEXTURE0];
    else if (s == D3DTS_WORLD)
        *pMatrix = state_.world;
    else if (s > D3DTS_WORLD && s < D3DTS_WORLD + kWorldMatrices)
        *pMatrix = worlds_[s - D3DTS_WORLD];
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT SoftDevice::SetViewport(const D3DVIEWPORT9* pViewport) {
    if (!pViewport) return D3DERR_INVALIDCALL;
    const D3DVIEWPORT9& v = *pViewport;
    // Added in 64 bits, because X = 0xFFFFFFFF with a width of 2 would wrap to 1 and pass. Clear
    // and the pipeline state rely on the viewport lying inside the buffers.
    if (static_cast<uint64_t>(v.X) + v.Width > static_cast<uint64_t>(backBuffer_.width) ||
        static_cast<uint64_t>(v.Y) + v.Height > static_cast<uint64_t>(backBuffer_.height))
        return D3DERR_INVALIDCALL;
    // Written as a negated conjunction so that NaN, for which every comparison is false, is
    // refused too. MinZ may be greater than MaxZ.
    if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
    // A comparison of bytes: 0.0f and -0.0f count as different, which costs no more than a
    // needless flush.
    if (std::memcmp(&state_.viewport, &v, sizeof v) != 0) {
        flushQuads();
        state_.viewport = v;
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetViewport(D3DVIEWPORT9* pViewport) {
    if (!pViewport) return D3DERR_INVALIDCALL;
    *pViewport = state_.viewport;
    return D3D_OK;
}

HRESULT SoftDevice::SetMaterial(const D3DMATERIAL9* pMaterial) {
    if (!pMaterial) return D3DERR_INVALIDCALL;
    if (std::memcmp(&state_.material, pMaterial, sizeof *pMaterial) != 0) {
        flushQuads();
        state_.material = *pMaterial;
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetMaterial(D3DMATERIAL9* pMaterial) {
    if (!pMaterial) return D3DERR_INVALIDCALL;
    *pMaterial = state_.material;
    return D3D_OK;
}

HRESULT SoftDevice::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
    if (!pLight || Index >= kMaxLights) return D3DERR_INVALIDCALL;
    if (pLight->Type < D3DLIGHT_POINT || pLight->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    flushQuads();
    // The two arrays are checked and grown separately. If the second resize runs out of memory the
    // first array stays longer, and the next call catches up. Lights skipped over get the mark 0:
    // setting light 5 first leaves 0 to 4 undefined, and GetLight refuses them.
    if (Index >= state_.lights.size() || Index >= lightDefined_.size()) {
        try {
            if (Index >= state_.lights.size()) state_.lights.resize(Index + 1);
            if (Index >= lightDefined_.size()) lightDefined_.resize(Index + 1, 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    state_.lights[Index].light = *pLight;
    lightDefined_[Index] = 1;
    bump();
    return D3D_OK;
}

HRESULT SoftDevice::GetLight(DWORD Index, D3DLIGHT9* pLight) {
    if (!pLight || Index >= lightDefined_.size() || !lightDefined_[Index]) return D3DERR_INVALIDCALL;
    *pLight = state_.lights[Index].light;
    return D3D_OK;
}

HRESULT SoftDevice::LightEnable(DWORD Index, BOOL Enable) {
    if (Index >= kMaxLights) return D3DERR_INVALIDCALL;
    if (Index >= lightDefined_.size() || !lightDefined_[Index]) {
        // Enabling a light never set creates the documented default light.
        const D3DLIGHT9 light = DefaultLight();
        const HRESULT hr = SetLight(Index, &light);
        if (FAILED(hr)) return hr;
    }
    // Taken only now, because SetLight above may have resized the array and moved its slots.
    LightSlot& slot = state_.lights[Index];
    // Any non-zero BOOL means on; reducing it to a bool keeps TRUE and 2 from looking like a
    // change.
    const bool on = Enable != FALSE;
    if (slot.enabled != on) {
        flushQuads();
        slot.enabled = on;
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetLightEnable(DWORD Index, BOOL* pEnable) {
    if (!pEnable || Index >= lightDefined_.size() || !lightDefined_[Index]) return D3DERR_INVALIDCALL;
    *pEnable = state_.lights[Index].enabled ? TRUE : FALSE;
    return D3D_OK;
}

// ---- render, stage and sampler states --------------------------------------

HRESULT SoftDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    if (state_.renderState[State] != Value) changeRenderState(State, Value);
    return D3D_OK;
}

void SoftDevice::changeRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    // The queued quads were issued under the old value, and drawQuadRun reads state_ when it runs,
    // so they must be drawn before the new value is stored.
    flushQuads();
    state_.renderState[State] = Value;
    bump();
}

HRESULT SoftDevice::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    if (!pValue || State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    *pValue = state_.renderState[State];
    return D3D_OK;
}

HRESULT SoftDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    if (Stage >= D3DMAX_STAGES || Type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    if (state_.stageState[Stage][Type] != Value) {
        flushQuads();
        state_.stageState[Stage][Type] = Value;
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    if (!pValue || Stage >= D3DMAX_STAGES || Type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    *pValue = state_.stageState[Stage][Type];
    return D3D_OK;
}

HRESULT SoftDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    if (Sampler >= D3DMAX_STAGES || Type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    if (state_.samplerState[Sampler][Type] != Value) {
        flushQuads();
        state_.samplerState[Sampler][Type] = Value;
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    if (!pValue || Sampler >= D3DMAX_STAGES || Type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    *pValue = state_.samplerState[Sampler][Type];
    return D3D_OK;
}

// ---- bindings --------------------------------------------------------------

HRESULT SoftDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    if (Stage >= D3DMAX_STAGES) return D3DERR_INVALIDCALL;
    // Compared as base pointers, which settles a repeated binding without the dynamic_cast in
    // bindTexture. Null always goes on to bindTexture, which has its own test for an already empty
    // stage.
    if (pTexture && pTexture == static_cast<IDirect3DBaseTexture9*>(textures_[Stage])) return D3D_OK;  // bound already
    return bindTexture(Stage, pTexture);
}

HRESULT SoftDevice::bindTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    SoftTexture* t = nullptr;
    if (pTexture) {
        t = dynamic_cast<SoftTexture*>(pTexture);
        // Textures of another device, or of one that has since been destroyed, are refused: the
        // destructor clears the link.
        if (!t || t->linkedDevice() != this) return D3DERR_INVALIDCALL;
    }
    if (textures_[Stage] == t) return D3D_OK;
    flushQuads();
    // The device's own reference keeps the plain pointer stored in state_ valid for as long as the
    // texture is bound, even if the application releases its own.
    if (t) t->AddRef();
    if (textures_[Stage]) textures_[Stage]->Release();
    textures_[Stage] = t;
    state_.textures[Stage] = t ? &t->data() : nullptr;
    bump();
    return D3D_OK;
}

HRESULT SoftDevice::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
    if (!ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    if (Stage >= D3DMAX_STAGES) return D3DERR_INVALIDCALL;
    if (textures_[Stage]) {
        textures_[Stage]->AddRef();
        *ppTexture = textures_[Stage];
    }
    return D3D_OK;
}

HRESULT SoftDevice::SetFVF(DWORD FVF) {
    if (state_.fvf != FVF) {
        flushQuads();
        state_.fvf = FVF;
        // Worked out here once per change, so the draws needn't take the FVF apart each time. For
        // a layout that can't be drawn the 0 is stored as well, SetFVF still succeeds, and the
        // draws refuse it.
        fvfSize_ = FvfVertexSize(FVF);
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetFVF(DWORD* pFVF) {
    if (!pFVF) return D3DERR_INVALIDCALL;
    *pFVF = state_.fvf;
    return D3D_OK;
}

HRESULT SoftDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                    UINT Stride) {
    if (StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
    SoftVertexBuffer* b = nullptr;
    if (pStreamData) {
        b = dynamic_cast<SoftVertexBuffer*>(pStreamData);
        if (!b || b->linkedDevice() != this) return D3DERR_INVALIDCALL;
    }
    StreamBinding& s = streams_[StreamNumber];
    if (s.buffer == b && s.offset == OffsetInBytes && s.stride == Stride) return D3D_OK;
    flushQuads();
    if (b) b->AddRef();
    if (s.buffer) s.buffer->Release();
    s = StreamBinding{b, OffsetInBytes, Stride};
    // Only stream 0 feeds the pipeline; the others are just remembered for GetStreamSource. Offset
    // 64 into a 256-byte buffer leaves 192 bytes to draw from, and an offset equal to the size
    // leaves a stream of no bytes, in which VerticesIn finds no vertex.
    if (StreamNumber == 0) {
        // An offset beyond the buffer leaves nothing to draw from.
        if (b && OffsetInBytes <= b->size())
            state_.stream = StreamSource{b->bytes() + OffsetInBytes, b->size() - OffsetInBytes, Stride};
        else
            state_.stream = StreamSource{nullptr, 0, Stride};
        bump();
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                    UINT* pStride) {
    if (!ppStreamData || !pOffsetInBytes || !pStride) return D3DERR_INVALIDCALL;
    *ppStreamData = nullptr;
    if (StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
    const StreamBinding& s = streams_[StreamNumber];
    if (s.buffer) s.buffer->AddRef();
    *ppStreamData = s.buffer;
    *pOffsetInBytes = s.offset;
    *pStride = s.stride;
    return D3D_OK;
}

HRESULT SoftDevice::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
    SoftIndexBuffer* b = nullptr;
    if (pIndexData) {
        b = dynamic_cast<SoftIndexBuffer*>(pIndexData);
        if (!b || b->linkedDevice() != this) return D3DERR_INVALIDCALL;
    }
    if (indexBuffer_ == b) return D3D_OK;
    flushQuads();
    if (b) b->AddRef();
    if (indexBuffer_) indexBuffer_->Release();
    indexBuffer_ = b;
    state_.indices = b ? IndexSource{b->bytes(), b->size(), b->is32()} : IndexSource{};
    bump();
    return D3D_OK;
}

HRESULT SoftDevice::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
    if (!ppIndexData) return D3DERR_INVALIDCALL;
    if (indexBuffer_) indexBuffer_->AddRef();
    *ppIndexData = indexBuffer_;
    return D3D_OK;
}

// ---- draws -----------------------------------------------------------------

bool SoftDevice::streamVertices(VertexInput* in) const {
    const StreamSource& s = state_.stream;
    const UINT vertexSize = fvfSize_;
    // A stride shorter than the vertex, including 0, is refused here, so VerticesIn never divides
    // by zero.
    if (!s.data || vertexSize == 0 || s.stride < vertexSize) return false;
    *in = VertexInput{s.data, s.stride, state_.fvf, ClampToUint(VerticesIn(s.size, s.stride, vertexSize))};
    return true;
}

bool SoftDevice::repeatsLastDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexInput& vertices,
                                 const IndexInput& indices) const {
    // Matches vertices and indices by address, layout and count, not by content; epoch_ and the
    // two revisions must also be what they were when the draw was recorded. Comparing the colour
    // pointer catches a switch to other frame memory, where the first draw never landed.
    const LastDraw& l = last_;
    return l.repeatable && l.epoch == epoch_ && l.revision == state_.revision &&
           l.worldRevision == state_.worldRevision && l.type == type && l.primitiveCount == primitiveCount &&
           l.color == target_.color && l.vertices.data == vertices.data && l.vertices.stride == vertices.stride &&
           l.vertices.fvf == vertices.fvf && l.vertices.count == vertices.count && l.indices.data == indices.data &&
           l.indices.is32 == indices.is32 && l.indices.count == indices.count &&
           l.indices.baseVertex == indices.baseVertex;
}

HRESULT SoftDevice::draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexInput& vertices,
                         const IndexInput& indices, bool repeatable) {
    // Quads queued earlier must reach the target before this draw, whatever becomes of it.
    flushQuads();
    // The same draw again, from the same buffers with the same state onto
    // the same pixels and depths, with no lock open: when the pipeline
    // shows that drawing twice leaves what drawing once left, the repeat
    // is passed over. It stays the last draw, so a third one is too.
    if (repeatable && elideRepeats_ && openLocks_ == 0 && repeatsLastDraw(type, primitiveCount, vertices, indices) &&
        RepeatLeavesTargetAsIs(state_, target_, *scratch_)) {
        ++elided_;
        return D3D_OK;
    }
    const HRESULT hr = DrawPrimitives(state_, target_, *scratch_, type, primitiveCount, vertices, indices);
    // Called before last_ is filled in, so the epoch recorded is the one in force once this draw
    // is done.
    touched();
    // Only a draw that may be repeated is worth remembering whole (the
    // repeat test looks no further than `repeatable`).
    if (repeatable && hr == D3D_OK)
        last_ = LastDraw{true, epoch_, state_.revision, state_.worldRevision, type, primitiveCount, vertices, indices,
                         target_.color};
    else
        last_.repeatable = false;
    return hr;
}

HRESULT SoftDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    uint64_t needed = 0;
    if (!ElementCount(PrimitiveType, PrimitiveCount, &needed)) return D3DERR_INVALIDCALL;
    // An unknown primitive type is an error even on a lost device, but a draw there otherwise
    // succeeds without looking at the buffers.
    if (lost_ || PrimitiveCount == 0) return D3D_OK;
    VertexInput in;
    if (!streamVertices(&in)) return D3DERR_INVALIDCALL;
    if (static_cast<uint64_t>(StartVertex) + needed > in.count) return D3DERR_INVALIDCALL;
    // The start is folded into the pointer, so the pipeline counts from 0: vertex 10 at a stride
    // of 24 moves it 240 bytes on, and the count shrinks by 10 to match.
    in.data += static_cast<size_t>(StartVertex) * in.stride;
    in.count -= StartVertex;
    return draw(PrimitiveType, PrimitiveCount, in, IndexInput{}, true);
}

HRESULT SoftDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                         UINT NumVertices, UINT startIndex, UINT primCount) {
    uint64_t needed = 0;
    if (!ElementCount(PrimitiveType, primCount, &needed)) return D3DERR_INVALIDCALL;
    if (lost_ || primCount == 0) return D3D_OK;
    if (!indexBuffer_) return D3DERR_INVALIDCALL;
    VertexInput in;
    if (!streamVertices(&in)) return D3DERR_INVALIDCALL;
    const IndexSource& ix = state_.indices;
    const UINT indexSize = ix.is32 ? 4 : 2;
    // Whole indices only; odd bytes at the end of the buffer don't count.
    const uint64_t available = ix.size / indexSize;
    if (static_cast<uint64_t>(startIndex) + needed > available) return D3DERR_INVALIDCALL;
    // The vertex range the caller declares must lie inside the stream; the
    // pipeline still checks every index on its own.
    const int64_t first = static_cast<int64_t>(BaseVertexIndex) + MinVertexIndex;
    // Signed 64-bit arithmetic, since the base may be negative: a base of -4 with a minimum index
    // of 4 starts at vertex 0 and is accepted, while a minimum of 3 gives -1 and is refused.
    if (first < 0 || first + NumVertices > static_cast<int64_t>(in.count)) return D3DERR_INVALIDCALL;
    // The pointer moves to startIndex, and the count is everything left behind it, not just what
    // this draw needs: 100 indices with a start of 30 give 70.
    const IndexInput indices{ix.data + static_cast<size_t>(startIndex) * indexSize, ix.is32,
                             static_cast<UINT>(available - startIndex), BaseVertexIndex};
    return draw(PrimitiveType, primCount, in, indices, true);
}

// Shared checks of the draws from user memory. On false the caller returns `*result` as it is: an
// error for bad arguments, or D3D_OK when there is nothing to draw. Stream 0 is unbound even in
// that second case, but not after an error. The limit on `needed` makes its later cast to UINT
// exact.
bool SoftDevice::userVertices(const void* data, UINT stride, uint64_t needed, bool none, HRESULT* result,
                              VertexInput* in) {
    const UINT vertexSize = fvfSize_;
    *result = D3DERR_INVALIDCALL;
    if (!data || vertexSize == 0 || stride < vertexSize || needed > 0xFFFFFFFFu) return false;
    // As documented, stream 0 is unbound by a draw from user memory.
    SetStreamSource(0, nullptr, 0, 0);
    *result = D3D_OK;
    if (lost_ || none) return false;
    *in = VertexInput{static_cast<const uint8_t*>(data), stride, state_.fvf, static_cast<UINT>(needed)};
    return true;
}

HRESULT SoftDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                    const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    uint64_t needed = 0;
    if (!ElementCount(PrimitiveType, PrimitiveCount, &needed)) return D3DERR_INVALIDCALL;
    HRESULT hr;
    VertexInput in;
    if (!userVertices(pVertexStreamZeroData, VertexStreamZeroStride, needed, PrimitiveCount == 0, &hr, &in))
        return hr;
    // Not repeatable: the caller may have changed its memory since the last call, and the same
    // address would tell the device nothing.
    return draw(PrimitiveType, PrimitiveCount, in, IndexInput{}, false);
}

// Tells whether quads may wait in the run. The stride must equal the vertex size because
// queueQuads copies the four corners of a quad as one block. The limit on their number means they
// always fit once the run has been emptied.
inline bool SoftDevice::runTakes(UINT quads, UINT stride) const {
    return deferQuads_ && openLocks_ == 0 && fvfSize_ == kQuadRunVertexSize && stride == kQuadRunVertexSize &&
           quads <= kQuadRunLimit;
}

// Copies the quads behind those already waiting. The callers have made sure that quadRun_ exists
// and has room. The vertices are copied, so the application may reuse its memory at once, and the
// world matrix is stored with each quad because setting a new one doesn't flush the run.
inline HRESULT SoftDevice::queueQuads(UINT quads, const uint8_t* data) {
    for (UINT i = 0; i < quads; ++i) {
        RunQuad& q = quadRun_[runQuads_++];
        std::memcpy(&q.world, &state_.world, sizeof q.world);
        std::memcpy(q.corners, data + static_cast<size_t>(i) * sizeof q.corners, sizeof q.corners);
    }
    moved();
    // Another draw now lies between the remembered one and whatever comes next, so the latter
    // can't be taken for a repeat.
    last_.repeatable = false;
    return D3D_OK;
}

HRESULT SoftDevice::DrawQuadListUP(UINT QuadCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    // A run's next quads, where every check drawQuadList makes passes as it
    // stands and stream 0 is unbound already: queued, and nothing else.
    const StreamBinding& s0 = streams_[0];
    if (pVertexStreamZeroData && QuadCount != 0 && !s0.buffer && s0.offset == 0 && s0.stride == 0 && !lost_ &&
        quadRun_ && runQuads_ + QuadCount <= kQuadRunLimit && runTakes(QuadCount, VertexStreamZeroStride))
        return queueQuads(QuadCount, static_cast<const uint8_t*>(pVertexStreamZeroData));
    return drawQuadList(QuadCount, pVertexStreamZeroData, VertexStreamZeroStride);
}

HRESULT SoftDevice::drawQuadList(UINT QuadCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    // Checked as the 2 * QuadCount triangles they stand for; four vertices a quad are read.
    HRESULT hr;
    VertexInput in;
    if (!userVertices(pVertexStreamZeroData, VertexStreamZeroStride, 6 * static_cast<uint64_t>(QuadCount),
                      QuadCount == 0, &hr, &in))
        return hr;
    // Ten quads were checked as 60 vertices but only 40 are read. The product can't overflow,
    // since six times the quad count has already been shown to fit in 32 bits.
    in.count = 4 * QuadCount;
    if (runTakes(QuadCount, in.stride) && (quadRun_ || makeQuadRun())) {
        // If the newcomers don't fit in what is left, the waiting quads are drawn and the run
        // starts again from its beginning, which keeps the drawing order.
        if (runQuads_ + QuadCount > kQuadRunLimit) drawQuadRun();
        return queueQuads(QuadCount, in.data);
    }
    // Quads the run can't take are drawn at once, after those still waiting.
    flushQuads();
    hr = DrawQuads(state_, target_, *scratch_, QuadCount, in);
    touched();
    last_.repeatable = false;
    return hr;
}

HRESULT SoftDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                           UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                           const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    uint64_t needed = 0;
    if (!ElementCount(PrimitiveType, PrimitiveCount, &needed)) return D3DERR_INVALIDCALL;
    if (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    const UINT vertexSize = fvfSize_;
    if (!pIndexData || !pVertexStreamZeroData || vertexSize == 0 || VertexStreamZeroStride < vertexSize)
        return D3DERR_INVALIDCALL;
    // Keeps the later cast of the index count to UINT exact.
    if (needed > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    // As documented, stream 0 and the index buffer are unbound by a draw
    // from user memory.
    SetStreamSource(0, nullptr, 0, 0);
    // Reached only after the argument checks, so a refused call leaves the bindings alone, while
    // one on a lost device or with no primitives still drops them.
    SetIndices(nullptr);
    if (lost_ || PrimitiveCount == 0) return D3D_OK;
    // Indices count from the start of the caller's data, not from MinVertexIndex, so the vertices
    // run up to the end of the declared range: a minimum of 10 with 20 vertices gives 30.
    const VertexInput in{static_cast<const uint8_t*>(pVertexStreamZeroData), VertexStreamZeroStride, state_.fvf,
                         ClampToUint(static_cast<uint64_t>(MinVertexIndex) + NumVertices)};
    const IndexInput indices{static_cast<const uint8_t*>(pIndexData), IndexDataFormat == D3DFMT_INDEX32,
                             static_cast<UINT>(needed), 0};
    return draw(PrimitiveType, PrimitiveCount, in, indices, false);
}

}  // namespace platform::soft
