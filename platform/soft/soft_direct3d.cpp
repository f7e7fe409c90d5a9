// The Direct3D 9 object of the software device: one adapter, its display
// mode, format checks and caps, and device creation.
#include <new>

#include "platform/entry.h"
#include "platform/host/host_sdl.h"
#include "platform/soft/soft_device.h"

namespace platform::soft {

namespace {

// Caps bits (D3DVTXPCAPS_*, D3DPTEXTURECAPS_*, D3DPTFILTERCAPS_*, D3DPCMPCAPS_*).
constexpr DWORD kVtxTexGen = 0x01, kVtxMaterialSource7 = 0x02, kVtxDirectionalLights = 0x08,
                kVtxPositionalLights = 0x10, kVtxLocalViewer = 0x20;
constexpr DWORD kTexPerspective = 0x01, kTexAlpha = 0x04, kTexMipMap = 0x4000;
constexpr DWORD kFilterMinPoint = 0x100, kFilterMinLinear = 0x200, kFilterMipPoint = 0x10000,
                kFilterMipLinear = 0x20000, kFilterMagPoint = 0x1000000, kFilterMagLinear = 0x2000000;
// One bit for each of Direct3D's eight compare functions, NEVER to ALWAYS.
constexpr DWORD kAllCompareFuncs = 0xFF;

constexpr UINT kFallbackWidth = 1920, kFallbackHeight = 1080, kFallbackRefresh = 60;

// Clearing bit 31 before comparing lets D3D_SDK_VERSION through with or without the debug request;
// another version number is refused.
bool SdkVersionAccepted(UINT v) { return (v & 0x7FFFFFFFu) == D3D_SDK_VERSION; }  // top bit: debug request

// Serves back buffers, plain surfaces and textures alike. SoftTexture::Create tests for the same
// two formats on its own, so a format added here must be added there too, or CheckDeviceFormat
// would promise textures that creation refuses.
bool TextureFormat(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }

// Holds no state: its answers come from the constants above, FillSoftCaps and the desktop's mode.
// The private destructor keeps callers from deleting it directly, which leaves its end to the
// reference count.
class SoftDirect3D final : public RefCounted<IDirect3D9> {
public:
    UINT GetAdapterCount() override { return 1; }

    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override {
        if (Adapter != D3DADAPTER_DEFAULT || !pMode) return D3DERR_INVALIDCALL;
        QuerySoftDisplayMode(pMode);
        return D3D_OK;
    }

    // A bad adapter is an invalid call, while a device type or format that merely isn't offered is
    // "not available". Callers that probe several combinations rely on telling the two apart.
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override {
        if (Adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        if (DevType != D3DDEVTYPE_HAL || AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
        // D3DFMT_UNKNOWN asks for the desktop's own format, which only a window can do. Full
        // screen, it falls through to TextureFormat and is refused.
        if (BackBufferFormat == D3DFMT_UNKNOWN && bWindowed) return D3D_OK;
        return TextureFormat(BackBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override {
        if (Adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL || AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
        if (Usage & D3DUSAGE_RENDERTARGET) return D3DERR_NOTAVAILABLE;  // only the back buffer is drawn into
        // Answered before the switch, since TextureFormat would refuse D16. Depth is offered as a
        // D16 surface only, so a D16 texture is refused even with this usage.
        if (Usage & D3DUSAGE_DEPTHSTENCIL)
            return RType == D3DRTYPE_SURFACE && CheckFormat == D3DFMT_D16 ? D3D_OK : D3DERR_NOTAVAILABLE;
        switch (RType) {
            case D3DRTYPE_SURFACE:
            case D3DRTYPE_TEXTURE: return TextureFormat(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
            case D3DRTYPE_INDEXBUFFER:
                return CheckFormat == D3DFMT_INDEX16 || CheckFormat == D3DFMT_INDEX32 ? D3D_OK
                                                                                      : D3DERR_NOTAVAILABLE;
            // Cube and volume textures end here, and so do vertex buffers, which have no pixel
            // format to check.
            default: return D3DERR_NOTAVAILABLE;
        }
    }

    // The surface format and the windowed flag are left unnamed because the answer doesn't depend
    // on them.
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT, BOOL,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override {
        if (Adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL || MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
        // This is a count of quality levels, so 1 leaves 0 as the only valid quality. The pointer
        // is optional, and a refused call leaves its target as it was.
        if (pQualityLevels) *pQualityLevels = 1;
        return D3D_OK;
    }

    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override {
        if (Adapter != D3DADAPTER_DEFAULT || !pCaps) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        FillSoftCaps(pCaps);
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override {
        if (!ppReturnedDeviceInterface) return D3DERR_INVALIDCALL;
        *ppReturnedDeviceInterface = nullptr;
        // The out pointer is already null at this point, so a refusal here or on the next line
        // leaves the caller no stale device. SoftDevice::Create counts on these two checks having
        // been made.
        if (Adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        return SoftDevice::Create(this, hFocusWindow, BehaviorFlags, pPresentationParameters,
                                  ppReturnedDeviceInterface);
    }

private:
    ~SoftDirect3D() override = default;
};

}  // namespace

// The structure is zeroed first, so a capability that isn't named below reads as unsupported. The
// Direct3D object and its devices both answer from here, which keeps their caps the same.
void FillSoftCaps(D3DCAPS9* caps) {
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->AdapterOrdinal = D3DADAPTER_DEFAULT;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->VertexProcessingCaps =
        kVtxTexGen | kVtxMaterialSource7 | kVtxDirectionalLights | kVtxPositionalLights | kVtxLocalViewer;
    // The limit on lights enabled at once, not on light indices: the device's kMaxLights allows
    // indices up to 4095.
    caps->MaxActiveLights = 8;
    caps->MaxTextureWidth = kMaxTextureSide;
    caps->MaxTextureHeight = kMaxTextureSide;
    caps->MaxTextureBlendStages = D3DMAX_STAGES;
    caps->MaxSimultaneousTextures = D3DMAX_STAGES;
    // Neither POW2 nor NONPOW2CONDITIONAL: any size, any addressing.
    caps->TextureCaps = kTexPerspective | kTexAlpha | kTexMipMap;
    caps->TextureFilterCaps = kFilterMinPoint | kFilterMinLinear | kFilterMipPoint | kFilterMipLinear |
                              kFilterMagPoint | kFilterMagLinear;
    caps->AlphaCmpCaps = kAllCompareFuncs;
    caps->MaxAnisotropy = 1;
}

// The desktop's mode where a display is in use; otherwise a common one.
void QuerySoftDisplayMode(D3DDISPLAYMODE* mode) {
    *mode = D3DDISPLAYMODE{kFallbackWidth, kFallbackHeight, kFallbackRefresh, D3DFMT_X8R8G8B8};
    host::DisplayMode desktop;
    // The mode was filled with the fallback before this call, so returning early still leaves the
    // caller a complete one.
    if (!host::DesktopDisplayMode(&desktop)) return;
    // Width and height are taken together or not at all: a desktop reported as 1280x0 gives
    // 1920x1080, not a mixture. The refresh rate is judged apart, so 2560x1440 with a rate of 0
    // becomes 2560x1440 at 60.
    if (desktop.width > 0 && desktop.height > 0) {
        mode->Width = static_cast<UINT>(desktop.width);
        mode->Height = static_cast<UINT>(desktop.height);
    }
    if (desktop.refreshHz > 0) mode->RefreshRate = static_cast<UINT>(desktop.refreshHz);
}

}  // namespace platform::soft

namespace platform {

IDirect3D9* CreateSoftwareDirect3D9(UINT sdkVersion) {
    if (!soft::SdkVersionAccepted(sdkVersion)) return nullptr;
    // Running out of memory gives null, just as a refused version does, so callers have one
    // failure to test for.
    return new (std::nothrow) soft::SoftDirect3D();
}

}  // namespace platform
