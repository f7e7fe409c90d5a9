// Test doubles for the 3D device side of the platform:
//
// - RecordingDevice: a device (every call of RefusingDevice overridden) that
//   appends one readable line per call to its log and forwards the call to an
//   optional inner device. With no inner device it answers D3D_OK and keeps the state it was given, so Get*
//   answer what was Set (creation calls then answer D3DERR_NOTAVAILABLE).
//   Chosen calls can be made to fail by method name.
// - RecordingSprite / RecordingFont: the same for ID3DXSprite and ID3DXFont,
//   logging into a log of the caller's choice (usually a RecordingDevice's,
//   so that one log shows the order across objects).
// - FailingDirect3D: an IDirect3D9 around the software Direct3D object whose
//   individual checks can be made to fail, and whose CreateDevice can hand
//   out a RecordingDevice around the real device.
//
// Log line formats (numbers decimal, colours as 8 lower-case hex digits):
//   "SetRenderState(14, 1)"  "GetRenderState(14)"
//   "SetSamplerState(0, 6, 2)"  "SetTextureStageState(0, 1, 4)"
//   "SetTransform(256)"  "GetTransform(2)"
//   "SetViewport(0, 0, 1000, 504, 0, 1)"  "GetViewport"
//   "SetMaterial"  "SetLight(0)"  "LightEnable(0, 1)"
//   "SetTexture(0, tex)" / "SetTexture(0, null)"
//   "Clear(0, 3, ff04000f, 1, 0)"  "BeginScene"  "EndScene"
//   "Present(src 0 0 1000 504, dst 0 0 1000 504)" / "Present(src null, dst null)"
//   "Reset"  "TestCooperativeLevel"
//   "DrawPrimitive(4, 0, 2)"  "DrawIndexedPrimitive(4, 0, 0, 24, 0, 12)"
//   "DrawPrimitiveUP(4, 2, 28)"  "DrawIndexedPrimitiveUP(4, 0, 4, 2, 101, 28)"
//   "SetFVF(274)"  "SetStreamSource(0, vb, 0, 32)"  "SetIndices(ib)"
//   "CreateTexture(256, 256, 1, 0, 21, 1)"  "GetBackBuffer(0, 0)"
//   "ColorFill(ff000000)"
// Sprite and font wrappers log with a prefix: "<name>.Begin(16)",
//   "<name>.Draw(tex, ffffffff)", "<name>.Flush", "<name>.End",
//   "<name>.SetTransform(x y z)" (the translation row _41 _42 _43),
//   "<name>.OnLostDevice", "<name>.OnResetDevice", "<name>.DrawText(text)".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/d3d9.h"
#include "platform/d3dx9.h"
#include "tests/support/refusing_device.h"

namespace ondavi::test {

typedef std::vector<std::string> CallLog;

// Which calls fail, by method name: always, or for the next `times` calls.
class FailureTable {
public:
    void fail(const std::string& method, HRESULT result = D3DERR_INVALIDCALL, int times = -1);
    void clear(const std::string& method);
    void clearAll();
    // The result a call of `method` must answer instead of running, or D3D_OK
    // (S_OK) when it runs normally. Counts down limited failures.
    HRESULT take(const std::string& method);

private:
    struct Entry {
        HRESULT result;
        int remaining;  // -1 = always
    };
    std::map<std::string, Entry> entries_;
};

// Counts lines of `log` equal to `line`, or starting with `prefix`.
int CountCalls(const CallLog& log, const std::string& line);
int CountPrefix(const CallLog& log, const std::string& prefix);
// Index of the first line equal to `line` at or after `from`, -1 when none.
int FindCall(const CallLog& log, const std::string& line, int from = 0);
// The lines that start with one of `prefixes`, in log order.
CallLog Filter(const CallLog& log, const std::vector<std::string>& prefixes);

class RecordingDevice final : public RefusingDevice {
public:
    // Takes a reference on `inner` (may be null) and releases it at the end.
    explicit RecordingDevice(IDirect3DDevice9* inner = nullptr);

    ULONG AddRef() override;
    ULONG Release() override;

    IDirect3DDevice9* inner() const { return inner_; }

    CallLog log;
    FailureTable failures;
    // Calls are logged only while recording is on (on at construction).
    bool recording = true;
    void clearLog() { log.clear(); }
    // Shorthand for failures.fail / failures.clear.
    void fail(const std::string& method, HRESULT result = D3DERR_INVALIDCALL, int times = -1) {
        failures.fail(method, result, times);
    }
    void unfail(const std::string& method) { failures.clear(method); }

    // What the latest calls carried (kept whether or not an inner device runs).
    D3DPRESENT_PARAMETERS lastResetParameters{};
    int resetCount = 0;
    int presentCount = 0;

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
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;

private:
    ~RecordingDevice() override;
    void note(std::string line);

    IDirect3DDevice9* inner_ = nullptr;

    // State kept when there is no inner device.
    DWORD renderState_[D3DRS_COUNT] = {};
    DWORD stageState_[D3DMAX_STAGES][D3DTSS_COUNT] = {};
    DWORD samplerState_[D3DMAX_STAGES][D3DSAMP_COUNT] = {};
    std::map<uint32_t, D3DMATRIX> transforms_;
    D3DVIEWPORT9 viewport_{};
    D3DMATERIAL9 material_{};
    std::map<DWORD, D3DLIGHT9> lights_;
    std::map<DWORD, BOOL> lightEnabled_;
    IDirect3DBaseTexture9* textures_[D3DMAX_STAGES] = {};
    DWORD fvf_ = 0;
    IDirect3DVertexBuffer9* stream_ = nullptr;
    UINT streamOffset_ = 0, streamStride_ = 0;
    IDirect3DIndexBuffer9* indices_ = nullptr;
};

// Logs the calls made on a sprite batch into `log` as "<name>.<Call>" and
// forwards them to `inner` (null: every call answers S_OK and does nothing).
class RecordingSprite final : public ID3DXSprite {
public:
    RecordingSprite(ID3DXSprite* inner, CallLog* log, std::string name);
    ULONG AddRef() override;
    ULONG Release() override;
    ID3DXSprite* inner() const { return inner_; }
    FailureTable failures;

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetTransform(D3DXMATRIX* pTransform) override;
    HRESULT SetTransform(const D3DXMATRIX* pTransform) override;
    HRESULT Begin(DWORD Flags) override;
    HRESULT Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                 const D3DXVECTOR3* pPosition, D3DCOLOR Color) override;
    HRESULT Flush() override;
    HRESULT End() override;
    HRESULT OnLostDevice() override;
    HRESULT OnResetDevice() override;

private:
    ~RecordingSprite() override;
    void note(const std::string& call);
    ULONG refs_ = 1;
    ID3DXSprite* inner_;
    CallLog* log_;
    std::string name_;
    D3DXMATRIX transform_;
};

class RecordingFont final : public ID3DXFont {
public:
    RecordingFont(ID3DXFont* inner, CallLog* log, std::string name);
    ULONG AddRef() override;
    ULONG Release() override;
    ID3DXFont* inner() const { return inner_; }
    FailureTable failures;

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDescA(D3DXFONT_DESCA* pDesc) override;
    INT DrawTextA(ID3DXSprite* pSprite, const char* pString, INT Count, RECT* pRect, DWORD Format,
                  D3DCOLOR Color) override;
    HRESULT OnLostDevice() override;
    HRESULT OnResetDevice() override;

private:
    ~RecordingFont() override;
    void note(const std::string& call);
    ULONG refs_ = 1;
    ID3DXFont* inner_;
    CallLog* log_;
    std::string name_;
};

// The software Direct3D object with switchable failures. Method names for
// `failures`: "GetAdapterDisplayMode", "CheckDeviceType", "CheckDeviceFormat",
// "CheckDeviceMultiSampleType", "GetDeviceCaps", "CreateDevice".
class FailingDirect3D final : public IDirect3D9 {
public:
    // Wraps platform::CreateSoftwareDirect3D9(sdkVersion); `inner` may be
    // given instead (a reference is taken on it).
    explicit FailingDirect3D(UINT sdkVersion = 0x80000020u);
    explicit FailingDirect3D(IDirect3D9* inner);

    ULONG AddRef() override;
    ULONG Release() override;
    IDirect3D9* inner() const { return inner_; }

    CallLog log;  // "CreateDevice(0, 1, 64)", "CheckDeviceMultiSampleType(0, 1, 22, 0, 1)", ...
    FailureTable failures;
    void fail(const std::string& method, HRESULT result = D3DERR_NOTAVAILABLE, int times = -1) {
        failures.fail(method, result, times);
    }

    // When true, CreateDevice hands out a RecordingDevice around the real
    // device; the latest one is `lastDevice` (the caller holds the reference
    // CreateDevice gave out; this object keeps one of its own too).
    bool recordDevices = false;
    RecordingDevice* lastDevice = nullptr;
    // When set, CheckDeviceMultiSampleType accepts every type (the software
    // adapter may support none).
    bool acceptMultiSample = false;
    // When set, GetDeviceCaps reports this VertexProcessingCaps value.
    bool overrideVertexProcessingCaps = false;
    DWORD vertexProcessingCaps = 0;
    // What the latest CreateDevice was given.
    DWORD lastBehaviorFlags = 0;
    D3DPRESENT_PARAMETERS lastPresentParameters{};
    HWND lastFocusWindow = nullptr;
    D3DDEVTYPE lastDeviceType = D3DDEVTYPE_HAL;
    UINT lastSdkVersion = 0;

    UINT GetAdapterCount() override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

private:
    ~FailingDirect3D() override;
    ULONG refs_ = 1;
    IDirect3D9* inner_ = nullptr;
};

}  // namespace ondavi::test
