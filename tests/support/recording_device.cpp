/*
 * Stands between a caller and Direct3D 9 or D3DX objects: calls are written as text lines into a
 * log, can be answered with a failure set beforehand, and otherwise go to an inner object. The
 * device, sprite and font also work with no inner object; the device then keeps state itself, so
 * its setters and getters still agree. FailingDirect3D wraps the devices it creates in
 * RecordingDevice and keeps hold of the last one. The query functions match whole lines or
 * prefixes, so the exact log text matters.
 */
#include "tests/support/recording_device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/entry.h"

namespace ondavi::test {

namespace {

// Declared apart from its body because GCC does not accept the attribute in this position on a
// definition. With it the compiler checks the arguments against the format string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the text to 255 characters plus the terminator, so a longer line is shortened and
// cannot overrun the buffer. Drawn strings, which may be long, are joined with std::string
// instead.
std::string Format(const char* fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// A 640 x 480 rectangle at the origin reads "0 0 640 480". A null pointer gets its own word, so it
// is told apart from an empty rectangle.
std::string Rect(const RECT* r) {
    if (!r) return "null";
    return Format("%d %d %d %d", r->left, r->top, r->right, r->bottom);
}

// %g drops trailing zeros and keeps six significant digits: 1.0f reads "1" and 0.5f reads "0.5".
// Expected log lines must use that form.
std::string Float(float f) { return Format("%g", static_cast<double>(f)); }

// Shows only whether a pointer is set. Addresses change from run to run and could not be compared
// with fixed text; in return the log cannot tell two textures apart.
const char* Ptr(const void* p, const char* name) { return p ? name : "null"; }

// Puts a value into a slot that owns one reference to what it holds; null empties the slot.
template <class T>
void Swap(T*& slot, T* value) {
    // The new object is referenced before the old one is released. If both are the same object and
    // the slot held its last reference, the other order would destroy it just before storing it
    // again.
    if (value) value->AddRef();
    if (slot) slot->Release();
    slot = value;
}

}  // namespace

// ---- FailureTable and log queries ---------------------------------------------

void FailureTable::fail(const std::string& method, HRESULT result, int times) {
    // A second call for the same method replaces both result and count. A positive count is used
    // up by take(); zero or less makes the failure last until it is cleared. The key is the bare
    // method name, such as "Present", not the log line.
    entries_[method] = Entry{result, times};
}

void FailureTable::clear(const std::string& method) { entries_.erase(method); }

void FailureTable::clearAll() { entries_.clear(); }

// Looks up and spends in one step, so it must run once per intercepted call. After fail("Present",
// D3DERR_DEVICELOST, 2) the first take leaves 1, the second removes the entry, both return the
// error, and the third returns S_OK.
HRESULT FailureTable::take(const std::string& method) {
    auto it = entries_.find(method);
    if (it == entries_.end()) return S_OK;
    // Copied out first, because erasing the entry makes the iterator invalid.
    HRESULT result = it->second.result;
    // The test for a positive count comes first, so a count of zero or less is not decremented and
    // does not expire.
    if (it->second.remaining > 0 && --it->second.remaining == 0) entries_.erase(it);
    return result;
}

// Matches the whole line, arguments included.
int CountCalls(const CallLog& log, const std::string& line) {
    int n = 0;
    for (const auto& l : log) n += (l == line);
    return n;
}

// A prefix can take in more than one method: "SetTexture" also matches
// "SetTextureStageState(...)", while "SetTexture(" does not. An empty prefix counts the whole log.
int CountPrefix(const CallLog& log, const std::string& prefix) {
    int n = 0;
    // compare clips to the line's length, so a line shorter than the prefix is simply unequal.
    for (const auto& l : log) n += (l.compare(0, prefix.size(), prefix) == 0);
    return n;
}

// Returns the index of the first match at or after from, or -1. Passing the previous result plus
// one steps through repeats and lets the order of calls be checked. A negative from starts at 0;
// one past the end finds nothing.
int FindCall(const CallLog& log, const std::string& line, int from) {
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < log.size(); ++i)
        if (log[i] == line) return static_cast<int>(i);
    return -1;
}

// Keeps the order of the log, not of the prefixes, so the result shows how the chosen calls
// interleave.
CallLog Filter(const CallLog& log, const std::vector<std::string>& prefixes) {
    CallLog out;
    for (const auto& l : log)
        for (const auto& p : prefixes)
            if (l.compare(0, p.size(), p) == 0) {
                out.push_back(l);
                // A line that matches several prefixes is kept once.
                break;
            }
    return out;
}

// ---- RecordingDevice ------------------------------------------------------------

RecordingDevice::RecordingDevice(IDirect3DDevice9* inner) : inner_(inner) {
    // Takes a reference of its own; the caller still has to release the one it holds. A null inner
    // selects the mode in which this object stores the state itself.
    if (inner_) inner_->AddRef();
}

// Gives back the references the slots took through Swap, then the inner device. Swap runs only
// without an inner device, so when calls are forwarded the bindings are held there and not in
// these slots.
RecordingDevice::~RecordingDevice() {
    for (auto*& t : textures_)
        if (t) t->Release();
    if (stream_) stream_->Release();
    if (indices_) indices_->Release();
    if (inner_) inner_->Release();
}

ULONG RecordingDevice::AddRef() { return ++refs; }

ULONG RecordingDevice::Release() {
    // Kept in a local because refs is gone once the object has deleted itself.
    ULONG left = --refs;
    if (left == 0) delete this;
    return left;
}

// Turning recording off silences only the log. Injected failures, counters and stored state work
// the same.
void RecordingDevice::note(std::string line) {
    if (recording) log.push_back(std::move(line));
}

// Every method: log, answer an injected failure, else forward or keep state.
#define RECORD_FAIL(name)                              \
    do {                                               \
        HRESULT injected_ = failures.take(name);       \
        if (injected_ != S_OK) return injected_;       \
    } while (0)

// Injecting D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET here takes a caller through its lost-device
// handling without a real loss. As the line is logged before the failure check, refused calls show
// up in the log too.
HRESULT RecordingDevice::TestCooperativeLevel() {
    note("TestCooperativeLevel");
    RECORD_FAIL("TestCooperativeLevel");
    return inner_ ? inner_->TestCooperativeLevel() : D3D_OK;
}

HRESULT RecordingDevice::GetDirect3D(IDirect3D9** ppD3D9) {
    note("GetDirect3D");
    RECORD_FAIL("GetDirect3D");
    if (inner_) return inner_->GetDirect3D(ppD3D9);
    // There is no parent object to hand out here, so the caller gets null along with the error.
    if (ppD3D9) *ppD3D9 = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDevice::GetDeviceCaps(D3DCAPS9* pCaps) {
    note("GetDeviceCaps");
    RECORD_FAIL("GetDeviceCaps");
    if (inner_) return inner_->GetDeviceCaps(pCaps);
    if (!pCaps) return D3DERR_INVALIDCALL;
    *pCaps = D3DCAPS9{};
    // A fixed answer for use without a real device. The structure was zeroed just before, so
    // capabilities not set here read as zero.
    pCaps->DeviceType = D3DDEVTYPE_HAL;
    pCaps->VertexProcessingCaps = 1;
    pCaps->MaxActiveLights = 8;
    pCaps->MaxTextureWidth = pCaps->MaxTextureHeight = 8192;
    pCaps->MaxTextureBlendStages = pCaps->MaxSimultaneousTextures = 8;
    return D3D_OK;
}

// Without an inner device the stored viewport supplies the size, so a successful SetViewport also
// changes the mode reported here.
HRESULT RecordingDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
    note(Format("GetDisplayMode(%u)", iSwapChain));
    RECORD_FAIL("GetDisplayMode");
    if (inner_) return inner_->GetDisplayMode(iSwapChain, pMode);
    if (!pMode) return D3DERR_INVALIDCALL;
    *pMode = D3DDISPLAYMODE{viewport_.Width, viewport_.Height, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
}

HRESULT RecordingDevice::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) {
    note("Reset");
    // Counting and copying come before the failure check, so refused attempts count too. The copy
    // shows what the caller asked for, before the inner device can alter the structure.
    ++resetCount;
    if (pPresentationParameters) lastResetParameters = *pPresentationParameters;
    RECORD_FAIL("Reset");
    return inner_ ? inner_->Reset(pPresentationParameters) : D3D_OK;
}

// With both rectangles null the line reads "Present(src null, dst null)". The words override and
// dirty are added only when those arguments are given.
HRESULT RecordingDevice::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                 const void* pDirtyRegion) {
    std::string line = "Present(src " + Rect(pSourceRect) + ", dst " + Rect(pDestRect);
    if (hDestWindowOverride) line += ", override";
    if (pDirtyRegion) line += ", dirty";
    note(line + ")");
    // Counts attempts, including those refused by an injected failure.
    ++presentCount;
    RECORD_FAIL("Present");
    return inner_ ? inner_->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion) : D3D_OK;
}

HRESULT RecordingDevice::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                       IDirect3DSurface9** ppBackBuffer) {
    note(Format("GetBackBuffer(%u, %u)", iSwapChain, iBackBuffer));
    // Cleared ahead of the failure check, so an injected failure leaves the caller with null and
    // not a stale pointer. The Create methods below do the same.
    if (ppBackBuffer) *ppBackBuffer = nullptr;
    RECORD_FAIL("GetBackBuffer");
    if (inner_) return inner_->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format_,
                                       D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    // Numbers are logged in decimal, enum constants too: a 256 x 256 texture with one level, no
    // usage flags, D3DFMT_A8R8G8B8 and D3DPOOL_MANAGED reads "CreateTexture(256, 256, 1, 0, 21,
    // 1)".
    note(Format("CreateTexture(%u, %u, %u, %u, %u, %u)", Width, Height, Levels, Usage, static_cast<unsigned>(Format_),
                static_cast<unsigned>(Pool)));
    if (ppTexture) *ppTexture = nullptr;
    RECORD_FAIL("CreateTexture");
    if (inner_) return inner_->CreateTexture(Width, Height, Levels, Usage, Format_, Pool, ppTexture, pSharedHandle);
    // Unlike the state setters, creation cannot succeed without an inner device, since there is no
    // resource to return.
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                            IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    // Length is in bytes, not vertices, and the pool comes last.
    note(Format("CreateVertexBuffer(%u, %u, %u, %u)", Length, Usage, FVF, static_cast<unsigned>(Pool)));
    if (ppVertexBuffer) *ppVertexBuffer = nullptr;
    RECORD_FAIL("CreateVertexBuffer");
    if (inner_) return inner_->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDevice::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format_, D3DPOOL Pool,
                                           IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
    note(Format("CreateIndexBuffer(%u, %u, %u, %u)", Length, Usage, static_cast<unsigned>(Format_),
                static_cast<unsigned>(Pool)));
    if (ppIndexBuffer) *ppIndexBuffer = nullptr;
    RECORD_FAIL("CreateIndexBuffer");
    if (inner_) return inner_->CreateIndexBuffer(Length, Usage, Format_, Pool, ppIndexBuffer, pSharedHandle);
    // As with textures and vertex buffers, a caller without an inner device has to cope with this
    // error.
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDevice::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
    // Only the colour is logged, as eight hex digits, so opaque red reads "ColorFill(ffff0000)".
    // Surface and rectangle are passed on but do not appear in the line.
    note(Format("ColorFill(%08x)", color));
    RECORD_FAIL("ColorFill");
    return inner_ ? inner_->ColorFill(pSurface, pRect, color) : D3D_OK;
}

// Pairing with EndScene is not tracked. Without an inner device two BeginScene calls in a row both
// succeed, so a check of the pairing has to look at the log.
HRESULT RecordingDevice::BeginScene() {
    note("BeginScene");
    RECORD_FAIL("BeginScene");
    return inner_ ? inner_->BeginScene() : D3D_OK;
}

HRESULT RecordingDevice::EndScene() {
    note("EndScene");
    RECORD_FAIL("EndScene");
    return inner_ ? inner_->EndScene() : D3D_OK;
}

HRESULT RecordingDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                               DWORD Stencil) {
    // Clearing target and depth to opaque black reads "Clear(0, 3, ff000000, 1, 0)": flags in
    // decimal, colour in hex, depth through Float. Of the rectangles only the count is logged.
    note(Format("Clear(%u, %u, %08x, %s, %u)", Count, Flags, Color, Float(Z).c_str(), Stencil));
    RECORD_FAIL("Clear");
    return inner_ ? inner_->Clear(Count, pRects, Flags, Color, Z, Stencil) : D3D_OK;
}

HRESULT RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    // The line names the state but not the matrix; the values have to be read back through
    // GetTransform.
    note(Format("SetTransform(%u)", static_cast<unsigned>(State)));
    RECORD_FAIL("SetTransform");
    if (inner_) return inner_->SetTransform(State, pMatrix);
    if (!pMatrix) return D3DERR_INVALIDCALL;
    // Keyed by state number, which suits numbers that lie far apart: the view transform is 2 and
    // the world transform 256.
    transforms_[State] = *pMatrix;
    return D3D_OK;
}

HRESULT RecordingDevice::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
    note(Format("GetTransform(%u)", static_cast<unsigned>(State)));
    RECORD_FAIL("GetTransform");
    if (inner_) return inner_->GetTransform(State, pMatrix);
    if (!pMatrix) return D3DERR_INVALIDCALL;
    // find adds no entry, so reading leaves the stored state alone. A transform that has not been
    // set reads as identity.
    auto it = transforms_.find(State);
    if (it != transforms_.end()) {
        *pMatrix = it->second;
    } else {
        *pMatrix = D3DMATRIX{};
        pMatrix->_11 = pMatrix->_22 = pMatrix->_33 = pMatrix->_44 = 1.0f;
    }
    return D3D_OK;
}

HRESULT RecordingDevice::SetViewport(const D3DVIEWPORT9* pViewport) {
    // The fields go into the line, so the pointer has to be tested before logging. A null call is
    // still logged and can still use up an injected failure before it is refused.
    if (pViewport)
        note(Format("SetViewport(%u, %u, %u, %u, %s, %s)", pViewport->X, pViewport->Y, pViewport->Width,
                    pViewport->Height, Float(pViewport->MinZ).c_str(), Float(pViewport->MaxZ).c_str()));
    else
        note("SetViewport(null)");
    RECORD_FAIL("SetViewport");
    if (inner_) return inner_->SetViewport(pViewport);
    if (!pViewport) return D3DERR_INVALIDCALL;
    // Also feeds the size that GetDisplayMode reports.
    viewport_ = *pViewport;
    return D3D_OK;
}

HRESULT RecordingDevice::GetViewport(D3DVIEWPORT9* pViewport) {
    note("GetViewport");
    RECORD_FAIL("GetViewport");
    if (inner_) return inner_->GetViewport(pViewport);
    if (!pViewport) return D3DERR_INVALIDCALL;
    *pViewport = viewport_;
    return D3D_OK;
}

HRESULT RecordingDevice::SetMaterial(const D3DMATERIAL9* pMaterial) {
    note("SetMaterial");
    RECORD_FAIL("SetMaterial");
    if (inner_) return inner_->SetMaterial(pMaterial);
    if (!pMaterial) return D3DERR_INVALIDCALL;
    // A copy, so the caller may change or drop its structure afterwards. The log line carries no
    // material values; GetMaterial is the way to check them.
    material_ = *pMaterial;
    return D3D_OK;
}

HRESULT RecordingDevice::GetMaterial(D3DMATERIAL9* pMaterial) {
    note("GetMaterial");
    RECORD_FAIL("GetMaterial");
    if (inner_) return inner_->GetMaterial(pMaterial);
    if (!pMaterial) return D3DERR_INVALIDCALL;
    *pMaterial = material_;
    return D3D_OK;
}

HRESULT RecordingDevice::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
    note(Format("SetLight(%u)", Index));
    RECORD_FAIL("SetLight");
    if (inner_) return inner_->SetLight(Index, pLight);
    if (!pLight) return D3DERR_INVALIDCALL;
    // Stored per index, with no upper limit on the index. This makes no enable entry:
    // GetLightEnable keeps failing for the index until LightEnable is called on it.
    lights_[Index] = *pLight;
    return D3D_OK;
}

HRESULT RecordingDevice::GetLight(DWORD Index, D3DLIGHT9* pLight) {
    note(Format("GetLight(%u)", Index));
    RECORD_FAIL("GetLight");
    if (inner_) return inner_->GetLight(Index, pLight);
    // Fails for an index SetLight has not stored, even if LightEnable was called on it.
    auto it = lights_.find(Index);
    if (!pLight || it == lights_.end()) return D3DERR_INVALIDCALL;
    *pLight = it->second;
    return D3D_OK;
}

HRESULT RecordingDevice::LightEnable(DWORD Index, BOOL Enable) {
    note(Format("LightEnable(%u, %d)", Index, Enable));
    RECORD_FAIL("LightEnable");
    if (inner_) return inner_->LightEnable(Index, Enable);
    // The log shows the value as passed, but the stored one is normalised: LightEnable(0, 5) reads
    // back as TRUE.
    lightEnabled_[Index] = Enable ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT RecordingDevice::GetLightEnable(DWORD Index, BOOL* pEnable) {
    note(Format("GetLightEnable(%u)", Index));
    RECORD_FAIL("GetLightEnable");
    if (inner_) return inner_->GetLightEnable(Index, pEnable);
    auto it = lightEnabled_.find(Index);
    // A light that was switched off reports FALSE; one LightEnable has not touched is an error.
    if (!pEnable || it == lightEnabled_.end()) return D3DERR_INVALIDCALL;
    *pEnable = it->second;
    return D3D_OK;
}

HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    // Both numbers are decimal, so switching D3DRS_LIGHTING on reads "SetRenderState(137, 1)".
    note(Format("SetRenderState(%u, %u)", static_cast<unsigned>(State), Value));
    RECORD_FAIL("SetRenderState");
    if (inner_) return inner_->SetRenderState(State, Value);
    // The state number indexes renderState_ directly, so it must stay below D3DRS_COUNT. With an
    // inner device the judgement is left to that device.
    if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    renderState_[State] = Value;
    return D3D_OK;
}

HRESULT RecordingDevice::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    note(Format("GetRenderState(%u)", static_cast<unsigned>(State)));
    RECORD_FAIL("GetRenderState");
    if (inner_) return inner_->GetRenderState(State, pValue);
    if (!pValue || State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    *pValue = renderState_[State];
    return D3D_OK;
}

HRESULT RecordingDevice::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
    note(Format("GetTexture(%u)", Stage));
    RECORD_FAIL("GetTexture");
    if (inner_) return inner_->GetTexture(Stage, ppTexture);
    if (!ppTexture || Stage >= D3DMAX_STAGES) return D3DERR_INVALIDCALL;
    *ppTexture = textures_[Stage];
    // The caller receives a reference of its own and must release it. An empty stage gives null
    // with D3D_OK.
    if (*ppTexture) (*ppTexture)->AddRef();
    return D3D_OK;
}

HRESULT RecordingDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    note(Format("SetTexture(%u, %s)", Stage, Ptr(pTexture, "tex")));
    RECORD_FAIL("SetTexture");
    if (inner_) return inner_->SetTexture(Stage, pTexture);
    if (Stage >= D3DMAX_STAGES) return D3DERR_INVALIDCALL;
    // The slot's reference keeps the texture alive while it is bound, even after the caller
    // releases it. Binding null lets it go.
    Swap(textures_[Stage], pTexture);
    return D3D_OK;
}

HRESULT RecordingDevice::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    note(Format("GetTextureStageState(%u, %u)", Stage, static_cast<unsigned>(Type)));
    RECORD_FAIL("GetTextureStageState");
    if (inner_) return inner_->GetTextureStageState(Stage, Type, pValue);
    // Stage and type are both array indices, so both are checked before the read.
    if (!pValue || Stage >= D3DMAX_STAGES || Type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    *pValue = stageState_[Stage][Type];
    return D3D_OK;
}

HRESULT RecordingDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    note(Format("SetTextureStageState(%u, %u, %u)", Stage, static_cast<unsigned>(Type), Value));
    RECORD_FAIL("SetTextureStageState");
    if (inner_) return inner_->SetTextureStageState(Stage, Type, Value);
    // A refused call has already been logged, but it leaves the stored table unchanged.
    if (Stage >= D3DMAX_STAGES || Type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    stageState_[Stage][Type] = Value;
    return D3D_OK;
}

HRESULT RecordingDevice::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    note(Format("GetSamplerState(%u, %u)", Sampler, static_cast<unsigned>(Type)));
    RECORD_FAIL("GetSamplerState");
    if (inner_) return inner_->GetSamplerState(Sampler, Type, pValue);
    // Samplers are held to the same limit as texture stages.
    if (!pValue || Sampler >= D3DMAX_STAGES || Type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    *pValue = samplerState_[Sampler][Type];
    return D3D_OK;
}

HRESULT RecordingDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    note(Format("SetSamplerState(%u, %u, %u)", Sampler, static_cast<unsigned>(Type), Value));
    RECORD_FAIL("SetSamplerState");
    if (inner_) return inner_->SetSamplerState(Sampler, Type, Value);
    if (Sampler >= D3DMAX_STAGES || Type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    samplerState_[Sampler][Type] = Value;
    return D3D_OK;
}

HRESULT RecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    // Two triangles of a D3DPT_TRIANGLELIST from vertex 0 read "DrawPrimitive(4, 0, 2)". Without
    // an inner device the line is the only effect of a draw, which succeeds even with nothing
    // bound.
    note(Format("DrawPrimitive(%u, %u, %u)", static_cast<unsigned>(PrimitiveType), StartVertex, PrimitiveCount));
    RECORD_FAIL("DrawPrimitive");
    return inner_ ? inner_->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount) : D3D_OK;
}

HRESULT RecordingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                              UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                              UINT primCount) {
    // The base vertex is signed and printed with %d, so a negative base stays readable.
    note(Format("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", static_cast<unsigned>(PrimitiveType),
                BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount));
    RECORD_FAIL("DrawIndexedPrimitive");
    return inner_ ? inner_->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices,
                                                 startIndex, primCount)
                  : D3D_OK;
}

HRESULT RecordingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                         const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    // The stride is logged but the vertices are not, so the line cannot show what was drawn.
    note(Format("DrawPrimitiveUP(%u, %u, %u)", static_cast<unsigned>(PrimitiveType), PrimitiveCount,
                VertexStreamZeroStride));
    RECORD_FAIL("DrawPrimitiveUP");
    return inner_ ? inner_->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData,
                                            VertexStreamZeroStride)
                  : D3D_OK;
}

HRESULT RecordingDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                UINT NumVertices, UINT PrimitiveCount, const void* pIndexData,
                                                D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                                UINT VertexStreamZeroStride) {
    // Follows the parameter order with the two data pointers left out; the last two numbers are
    // the index format and the vertex stride.
    note(Format("DrawIndexedPrimitiveUP(%u, %u, %u, %u, %u, %u)", static_cast<unsigned>(PrimitiveType),
                MinVertexIndex, NumVertices, PrimitiveCount, static_cast<unsigned>(IndexDataFormat),
                VertexStreamZeroStride));
    RECORD_FAIL("DrawIndexedPrimitiveUP");
    return inner_ ? inner_->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount,
                                                   pIndexData, IndexDataFormat, pVertexStreamZeroData,
                                                   VertexStreamZeroStride)
                  : D3D_OK;
}

HRESULT RecordingDevice::SetFVF(DWORD FVF) {
    note(Format("SetFVF(%u)", FVF));
    RECORD_FAIL("SetFVF");
    if (inner_) return inner_->SetFVF(FVF);
    // Stored unchecked, so GetFVF returns whatever was set last.
    fvf_ = FVF;
    return D3D_OK;
}

HRESULT RecordingDevice::GetFVF(DWORD* pFVF) {
    note("GetFVF");
    RECORD_FAIL("GetFVF");
    if (inner_) return inner_->GetFVF(pFVF);
    if (!pFVF) return D3DERR_INVALIDCALL;
    *pFVF = fvf_;
    return D3D_OK;
}

HRESULT RecordingDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                         UINT Stride) {
    note(Format("SetStreamSource(%u, %s, %u, %u)", StreamNumber, Ptr(pStreamData, "vb"), OffsetInBytes, Stride));
    RECORD_FAIL("SetStreamSource");
    if (inner_) return inner_->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
    // Only stream 0 is kept here. The check comes before Swap, so a refused call leaves the
    // present binding as it was.
    if (StreamNumber != 0) return D3DERR_INVALIDCALL;
    Swap(stream_, pStreamData);
    streamOffset_ = OffsetInBytes;
    streamStride_ = Stride;
    return D3D_OK;
}

HRESULT RecordingDevice::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                         UINT* pOffsetInBytes, UINT* pStride) {
    note(Format("GetStreamSource(%u)", StreamNumber));
    RECORD_FAIL("GetStreamSource");
    if (inner_) return inner_->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride);
    // The buffer pointer is required, while offset and stride may be null when the caller does not
    // want them.
    if (StreamNumber != 0 || !ppStreamData) return D3DERR_INVALIDCALL;
    *ppStreamData = stream_;
    // The reference belongs to the caller, who must release it.
    if (stream_) stream_->AddRef();
    if (pOffsetInBytes) *pOffsetInBytes = streamOffset_;
    if (pStride) *pStride = streamStride_;
    return D3D_OK;
}

HRESULT RecordingDevice::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
    note(Format("SetIndices(%s)", Ptr(pIndexData, "ib")));
    RECORD_FAIL("SetIndices");
    if (inner_) return inner_->SetIndices(pIndexData);
    // Owned like the textures: the slot adds a reference and drops that of the previous buffer.
    Swap(indices_, pIndexData);
    return D3D_OK;
}

HRESULT RecordingDevice::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
    note("GetIndices");
    RECORD_FAIL("GetIndices");
    if (inner_) return inner_->GetIndices(ppIndexData);
    if (!ppIndexData) return D3DERR_INVALIDCALL;
    *ppIndexData = indices_;
    // As with the other getters of bound objects, the caller must release what it receives.
    if (indices_) indices_->AddRef();
    return D3D_OK;
}

// ---- RecordingSprite ---------------------------------------------------------------

RecordingSprite::RecordingSprite(ID3DXSprite* inner, CallLog* log, std::string name)
    : inner_(inner), log_(log), name_(std::move(name)) {
    // The inner sprite is held by reference, but the log is a borrowed pointer and must stay valid
    // while calls are being made.
    if (inner_) inner_->AddRef();
    // Without an inner sprite, GetTransform thus reports identity until SetTransform is called.
    D3DXMatrixIdentity(&transform_);
}

RecordingSprite::~RecordingSprite() {
    if (inner_) inner_->Release();
}

ULONG RecordingSprite::AddRef() { return ++refs_; }

ULONG RecordingSprite::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// The name in front keeps objects apart when they share a log: a sprite named "hud" writes
// "hud.Flush". A null log silences the object; the recording flag of the device has no effect
// here.
void RecordingSprite::note(const std::string& call) {
    if (log_) log_->push_back(name_ + "." + call);
}

HRESULT RecordingSprite::GetDevice(IDirect3DDevice9** ppDevice) {
    note("GetDevice");
    RECORD_FAIL("GetDevice");
    if (inner_) return inner_->GetDevice(ppDevice);
    if (ppDevice) *ppDevice = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingSprite::GetTransform(D3DXMATRIX* pTransform) {
    note("GetTransform");
    RECORD_FAIL("GetTransform");
    if (inner_) return inner_->GetTransform(pTransform);
    if (!pTransform) return D3DERR_INVALIDCALL;
    *pTransform = transform_;
    return S_OK;
}

HRESULT RecordingSprite::SetTransform(const D3DXMATRIX* pTransform) {
    // Only the translation, _41 to _43, is logged, so scaling and rotation do not show. A move to
    // (10, 20, 0) reads "SetTransform(10 20 0)" after the name.
    if (pTransform)
        note(Format("SetTransform(%s %s %s)", Float(pTransform->_41).c_str(), Float(pTransform->_42).c_str(),
                    Float(pTransform->_43).c_str()));
    else
        note("SetTransform(null)");
    RECORD_FAIL("SetTransform");
    if (inner_) return inner_->SetTransform(pTransform);
    if (!pTransform) return D3DERR_INVALIDCALL;
    transform_ = *pTransform;
    return S_OK;
}

// Not matched against End; without an inner sprite the calls succeed in any order.
HRESULT RecordingSprite::Begin(DWORD Flags) {
    note(Format("Begin(%u)", Flags));
    RECORD_FAIL("Begin");
    return inner_ ? inner_->Begin(Flags) : S_OK;
}

HRESULT RecordingSprite::Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                              const D3DXVECTOR3* pPosition, D3DCOLOR Color) {
    // Source rectangle, centre and position are passed on but not logged. Only the presence of a
    // texture and the colour can be checked from the line.
    note(Format("Draw(%s, %08x)", Ptr(pTexture, "tex"), Color));
    RECORD_FAIL("Draw");
    return inner_ ? inner_->Draw(pTexture, pSrcRect, pCenter, pPosition, Color) : S_OK;
}

HRESULT RecordingSprite::Flush() {
    note("Flush");
    RECORD_FAIL("Flush");
    return inner_ ? inner_->Flush() : S_OK;
}

HRESULT RecordingSprite::End() {
    note("End");
    RECORD_FAIL("End");
    return inner_ ? inner_->End() : S_OK;
}

// If this object writes to the same log as the device, FindCall can show whether the call came
// before the device's Reset.
HRESULT RecordingSprite::OnLostDevice() {
    note("OnLostDevice");
    RECORD_FAIL("OnLostDevice");
    return inner_ ? inner_->OnLostDevice() : S_OK;
}

HRESULT RecordingSprite::OnResetDevice() {
    note("OnResetDevice");
    RECORD_FAIL("OnResetDevice");
    return inner_ ? inner_->OnResetDevice() : S_OK;
}

// ---- RecordingFont ------------------------------------------------------------------

RecordingFont::RecordingFont(ID3DXFont* inner, CallLog* log, std::string name)
    : inner_(inner), log_(log), name_(std::move(name)) {
    // The same ownership as in RecordingSprite: a reference on the inner font, a borrowed log.
    if (inner_) inner_->AddRef();
}

RecordingFont::~RecordingFont() {
    if (inner_) inner_->Release();
}

ULONG RecordingFont::AddRef() { return ++refs_; }

ULONG RecordingFont::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

void RecordingFont::note(const std::string& call) {
    if (log_) log_->push_back(name_ + "." + call);
}

HRESULT RecordingFont::GetDevice(IDirect3DDevice9** ppDevice) {
    note("GetDevice");
    RECORD_FAIL("GetDevice");
    if (inner_) return inner_->GetDevice(ppDevice);
    if (ppDevice) *ppDevice = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT RecordingFont::GetDescA(D3DXFONT_DESCA* pDesc) {
    note("GetDescA");
    RECORD_FAIL("GetDescA");
    if (inner_) return inner_->GetDescA(pDesc);
    // Without an inner font, a valid pointer receives a zeroed description and the call counts as
    // a success.
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = D3DXFONT_DESCA{};
    return S_OK;
}

INT RecordingFont::DrawTextA(ID3DXSprite* pSprite, const char* pString, INT Count, RECT* pRect, DWORD Format_,
                             D3DCOLOR Color) {
    // A negative Count takes the text up to its terminator. Otherwise at most Count characters are
    // taken, fewer if a terminator comes first: "Score" with Count 3 logs "Sco". A null string
    // logs as empty text.
    std::string text = pString ? (Count < 0 ? std::string(pString) : std::string(pString, strnlen(pString, Count)))
                               : std::string();
    // Both the log line and the failure key say DrawText, without the A of the method name.
    note("DrawText(" + text + ")");
    // RECORD_FAIL does not fit, because this method returns a text height and not an HRESULT; 0 is
    // its sign of failure.
    if (failures.take("DrawText") != S_OK) return 0;
    // The result is also 0 without an inner font, so there only the log shows that a call came
    // through.
    return inner_ ? inner_->DrawTextA(pSprite, pString, Count, pRect, Format_, Color) : 0;
}

HRESULT RecordingFont::OnLostDevice() {
    note("OnLostDevice");
    RECORD_FAIL("OnLostDevice");
    return inner_ ? inner_->OnLostDevice() : S_OK;
}

HRESULT RecordingFont::OnResetDevice() {
    note("OnResetDevice");
    RECORD_FAIL("OnResetDevice");
    return inner_ ? inner_->OnResetDevice() : S_OK;
}

// ---- FailingDirect3D ------------------------------------------------------------------

FailingDirect3D::FailingDirect3D(UINT sdkVersion)
    : lastSdkVersion(sdkVersion), inner_(platform::CreateSoftwareDirect3D9(sdkVersion)) {}

// Adds a reference because the caller keeps its own. The other constructor adds none, as it keeps
// the one that comes with the object it creates.
FailingDirect3D::FailingDirect3D(IDirect3D9* inner) : inner_(inner) {
    if (inner_) inner_->AddRef();
}

FailingDirect3D::~FailingDirect3D() {
    // Gives up the reference CreateDevice kept. A device the caller still holds lives on after
    // this object.
    if (lastDevice) lastDevice->Release();
    if (inner_) inner_->Release();
}

ULONG FailingDirect3D::AddRef() { return ++refs_; }

ULONG FailingDirect3D::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Neither logged nor open to injected failures, since it returns a count and not an HRESULT.
UINT FailingDirect3D::GetAdapterCount() { return inner_ ? inner_->GetAdapterCount() : 0; }

HRESULT FailingDirect3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
    // Goes straight into the log; this class has no switch to pause recording.
    log.push_back(Format("GetAdapterDisplayMode(%u)", Adapter));
    RECORD_FAIL("GetAdapterDisplayMode");
    return inner_ ? inner_->GetAdapterDisplayMode(Adapter, pMode) : D3DERR_NOTAVAILABLE;
}

HRESULT FailingDirect3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT BackBufferFormat, BOOL bWindowed) {
    log.push_back(Format("CheckDeviceType(%u, %u, %u, %u, %d)", Adapter, static_cast<unsigned>(DevType),
                         static_cast<unsigned>(AdapterFormat), static_cast<unsigned>(BackBufferFormat), bWindowed));
    RECORD_FAIL("CheckDeviceType");
    // The queries of this class have no made-up answer: without an inner object they report
    // D3DERR_NOTAVAILABLE.
    return inner_ ? inner_->CheckDeviceType(Adapter, DevType, AdapterFormat, BackBufferFormat, bWindowed)
                  : D3DERR_NOTAVAILABLE;
}

HRESULT FailingDirect3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                           D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
    log.push_back(Format("CheckDeviceFormat(%u, %u, %u, %u, %u, %u)", Adapter, static_cast<unsigned>(DeviceType),
                         static_cast<unsigned>(AdapterFormat), Usage, static_cast<unsigned>(RType),
                         static_cast<unsigned>(CheckFormat)));
    RECORD_FAIL("CheckDeviceFormat");
    return inner_ ? inner_->CheckDeviceFormat(Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat)
                  : D3DERR_NOTAVAILABLE;
}

HRESULT FailingDirect3D::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                                    BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                                    DWORD* pQualityLevels) {
    log.push_back(Format("CheckDeviceMultiSampleType(%u, %u, %u, %d, %u)", Adapter,
                         static_cast<unsigned>(DeviceType), static_cast<unsigned>(SurfaceFormat), Windowed,
                         static_cast<unsigned>(MultiSampleType)));
    RECORD_FAIL("CheckDeviceMultiSampleType");
    // Accepts whatever type is asked for, with one quality level, and does not ask the inner
    // object. An injected failure was checked before this, so it wins when both are set.
    if (acceptMultiSample) {
        if (pQualityLevels) *pQualityLevels = 1;
        return D3D_OK;
    }
    return inner_ ? inner_->CheckDeviceMultiSampleType(Adapter, DeviceType, SurfaceFormat, Windowed, MultiSampleType,
                                                       pQualityLevels)
                  : D3DERR_NOTAVAILABLE;
}

HRESULT FailingDirect3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
    log.push_back(Format("GetDeviceCaps(%u, %u)", Adapter, static_cast<unsigned>(DeviceType)));
    RECORD_FAIL("GetDeviceCaps");
    if (!inner_) return D3DERR_NOTAVAILABLE;
    HRESULT hr = inner_->GetDeviceCaps(Adapter, DeviceType, pCaps);
    // Replaces this one field, and only in a successful answer; the rest stays as the inner object
    // reported it.
    if (SUCCEEDED(hr) && pCaps && overrideVertexProcessingCaps) pCaps->VertexProcessingCaps = vertexProcessingCaps;
    return hr;
}

HRESULT FailingDirect3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                      D3DPRESENT_PARAMETERS* pPresentationParameters,
                                      IDirect3DDevice9** ppReturnedDeviceInterface) {
    log.push_back(Format("CreateDevice(%u, %u, %u)", Adapter, static_cast<unsigned>(DeviceType), BehaviorFlags));
    // The arguments are saved before the failure check, so a refused attempt can still be
    // inspected. The presentation parameters are copied before the inner call, which may write to
    // them.
    lastBehaviorFlags = BehaviorFlags;
    lastFocusWindow = hFocusWindow;
    lastDeviceType = DeviceType;
    if (pPresentationParameters) lastPresentParameters = *pPresentationParameters;
    if (ppReturnedDeviceInterface) *ppReturnedDeviceInterface = nullptr;
    RECORD_FAIL("CreateDevice");
    if (!inner_) return D3DERR_NOTAVAILABLE;
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = inner_->CreateDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags, pPresentationParameters,
                                      &device);
    // Success without a device is turned into an error, so the code below can rely on having one.
    if (FAILED(hr) || !device) return FAILED(hr) ? hr : D3DERR_NOTAVAILABLE;
    // The caller gets the plain device together with the reference made for it. With nowhere to
    // put the device, it is released at once so it does not leak. lastDevice stays as it was.
    if (!recordDevices) {
        if (ppReturnedDeviceInterface)
            *ppReturnedDeviceInterface = device;
        else
            device->Release();
        return hr;
    }
    // The constructor adds a second reference to the real device, so the one from CreateDevice can
    // be released straight after.
    auto* recording = new RecordingDevice(device);
    device->Release();  // the wrapper holds the real device now
    // An earlier wrapper lives on if its caller still holds a reference, but it can no longer be
    // reached through lastDevice.
    if (lastDevice) lastDevice->Release();
    lastDevice = recording;  // our own reference
    if (ppReturnedDeviceInterface) {
        // A second reference, for the caller. Once the caller releases it, the one in lastDevice
        // remains, so the wrapper's log can still be read.
        recording->AddRef();
        *ppReturnedDeviceInterface = recording;
    }
    return hr;
}

#undef RECORD_FAIL

}  // namespace ondavi::test
