// Engine start-up: the scroller tables, the object lists and platform
// objects, the 3D device on a window with its default states, the viewport
// and the clear colour.
#include <bit>

#include "engine/engine.h"
#include "platform/d3dx9.h"
#include "platform/dinput.h"
#include "platform/dsound.h"
#include "platform/win32.h"

namespace ondavi {

namespace {

constexpr UINT kDirect3DVersion = 0x80000020u;  // SDK version 32 with the top bit set
constexpr uint32_t kOneMillisecond = 10000;     // 100-ns units
constexpr uint32_t kFrameDeltaStartBits = 0x3C888889u;

// Copies the bit pattern unchanged into a float, so the start value is exact and does not hang on
// how a decimal literal is rounded.
float FrameDeltaAtStart() {
    static_assert(sizeof(float) == sizeof(uint32_t));
    return std::bit_cast<float>(kFrameDeltaStartBits);
}

D3DXFONT_DESCA DefaultFontDescription() {
    D3DXFONT_DESCA d{};
    d.Height = 16;
    d.Width = 0;
    d.Weight = 600;
    d.MipLevels = 0;
    d.Italic = FALSE;
    d.CharSet = DEFAULT_CHARSET;
    d.OutputPrecision = OUT_TT_PRECIS;
    d.Quality = DEFAULT_QUALITY;
    d.PitchAndFamily = 0;
    d.FaceName[0] = '\0';  // the system chooses the face
    return d;
}

}  // namespace

// make_unique value-initialises the arrays, so every slot starts with zeros or an empty string. A
// second call replaces the tables, and pointers into the old ones become invalid.
int PrepareEngineTables() {
    EngineGlobals& g = Engine();
    g.ScrollFonts = std::make_unique<std::array<ScrollFont, kScrollSlots>>();
    g.ScrollTexts = std::make_unique<std::array<std::string, kScrollSlots>>();
    g.Scrollers = std::make_unique<std::array<Scroller, kScrollSlots>>();
    return 0;
}

// Handles are addresses of records in these lists, so calling this again invalidates every handle
// given out before.
void CreateObjectLists() {
    EngineGlobals& g = Engine();
    // emplace drops a list that exists already, with its elements.
    g.meshList.emplace();
    g.textureList.emplace();
    g.cameraList.emplace();
    g.lightList.emplace();
    g.primitiveQueue.emplace();
    g.spriteList.emplace();
    g.spriteDrawQueue.emplace();
    g.textDrawQueue.emplace();
    g.fontList.emplace();
}

// Returns 1 when done, 2 without Direct3D and 3 without DirectInput. Missing sound is no failure
// here: it is only noted in statusCode, and directSound stays null for later code to test.
int EngineStartup() {
    EngineGlobals& g = Engine();
    CreateObjectLists();
    g.frameDelta = FrameDeltaAtStart();
    g.KeyStates.assign(257, 0);
    g.lastPresentTime = ReadInterruptTime();
    // 10000 units of 100 ns make 1 ms; the system's own limits may change the value that is
    // granted.
    RequestTimerResolution(kOneMillisecond);

    if (!g.direct3D) g.direct3D = Direct3DCreate9(kDirect3DVersion);
    if (!g.direct3D) return 2;

    void* input = nullptr;
    // DirectInput8Create hands the interface back as an untyped pointer, so the interface ID and
    // the cast below must name the same type.
    HRESULT hr = DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &input,
                                    nullptr);
    g.directInput = SUCCEEDED(hr) ? static_cast<IDirectInput8A*>(input) : nullptr;
    if (!g.directInput) return 3;

    IDirectSound8* sound = nullptr;
    hr = DirectSoundCreate8(nullptr, &sound, nullptr);
    g.directSound = SUCCEEDED(hr) ? sound : nullptr;
    if (!g.directSound) g.statusCode = kStartupNoSound;
    return 1;
}

// Call this while no device exists: EngineStartup replaces the object lists before the check below
// turns a second call away. Its result is not used; the objects it leaves in the globals are
// tested instead, so missing DirectInput does not stop the opening. Each failed step returns its
// own status.
int OpenEngineOnWindow(HWND window) {
    EngineStartup();
    EngineGlobals& g = Engine();
    if (!g.direct3D || g.device) return kStartupNoDirect3D;

    D3DDISPLAYMODE mode{};
    if (FAILED(g.direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return kStartupNoDisplayMode;
    // A windowed back buffer is asked for in the desktop's format, so the check uses the current
    // display mode for both formats.
    if (FAILED(g.direct3D->CheckDeviceType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, mode.Format, TRUE)))
        return kStartupNoBackBufferFormat;
    if (FAILED(g.direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, D3DFMT_D16)))
        return kStartupNoDepthBuffer;
    D3DCAPS9 caps{};
    if (FAILED(g.direct3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) return kStartupNoDeviceCaps;

    // CreateDevice needs a vertex processing choice; an adapter that reports no such capabilities
    // gets the software path.
    const DWORD behaviour =
        caps.VertexProcessingCaps != 0 ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;

    // The parameters are filled in the engine globals, not in a local, because RecoverDevice
    // changes single fields and passes the same structure to Reset.
    D3DPRESENT_PARAMETERS& pp = g.presentParameters;
    pp = D3DPRESENT_PARAMETERS{};
    pp.BackBufferWidth = 0;  // the window's client size
    pp.BackBufferHeight = 0;
    pp.BackBufferFormat = mode.Format;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 0;
    // Multisampling works only with the discard swap effect, so recovery modes 6 to 9 can switch
    // it on without touching this field.
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    IDirect3DDevice9* device = nullptr;
    HRESULT hr = g.direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, behaviour, &pp, &device);
    g.device = SUCCEEDED(hr) ? device : nullptr;
    if (!g.device) return kStartupNoDevice;

    ApplyRenderDefaults();

    // DirectInput and DirectSound want a top-level window for their cooperative level, while the
    // device may draw into a child window.
    HWND top = TopLevelWindow(window);
    OpenKeyboardDevice(top, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    OpenMouseDevice(top, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    OpenJoystickDevice(top, DISCL_EXCLUSIVE | DISCL_BACKGROUND);

    // Without a sound object the step is skipped and opening can still end in kStartupOk. From
    // here on a failure leaves g.device set, so a status other than kStartupOk does not mean that
    // drawing is impossible.
    if (g.directSound && FAILED(g.directSound->SetCooperativeLevel(top, DSSCL_EXCLUSIVE)))
        return kStartupNoExclusiveSound;

    // The record is added before its objects are made and stays in the list if the font fails.
    // LoseBatches and ResetBatches therefore test both pointers.
    FontRecord& font = g.fontList->emplace_back();
    font.description = DefaultFontDescription();
    D3DXCreateSprite(g.device, &font.batch);
    ID3DXFont* made = nullptr;
    hr = D3DXCreateFontIndirectA(g.device, &font.description, &made);
    font.font = SUCCEEDED(hr) ? made : nullptr;
    if (!font.font) return kStartupNoDefaultFont;

    // Stores the new device's own viewport, which covers the whole back buffer. With X at 0, a
    // width of 640 gives a viewWidth of 640.
    g.device->GetViewport(&g.viewport.viewport);
    g.viewWidth = static_cast<int32_t>(g.viewport.viewport.Width - g.viewport.viewport.X);
    g.viewHeight = static_cast<int32_t>(g.viewport.viewport.Height - g.viewport.viewport.Y);
    return kStartupOk;
}

// For x 10, y 20, width 300 and height 200 the fields become 10, 20, 310 and 220. Returns 1 only
// when the device takes the viewport; without a device the rectangle is stored all the same and
// the result is 0.
int SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    EngineGlobals& g = Engine();
    D3DVIEWPORT9& v = g.viewport.viewport;
    // Width and Height hold the right and bottom edges, so that the first
    // four fields double as the present rectangle.
    v.X = static_cast<DWORD>(x);
    v.Y = static_cast<DWORD>(y);
    v.Width = static_cast<DWORD>(x + width);
    v.Height = static_cast<DWORD>(y + height);
    v.MinZ = 0.0f;
    v.MaxZ = 1.0f;
    // Tells RecoverDevice to set this viewport again after a reset.
    g.viewport.set = 1;
    if (!g.device) return 0;
    return g.device->SetViewport(&v) == D3D_OK ? 1 : 0;
}

// Swaps the byte order from red in the low byte to 0xAARRGGBB and forces full alpha. For example
// 0x332211 has red 0x11, green 0x22 and blue 0x33 and becomes 0xFF112233. The top byte of the
// input is ignored.
int SetClearColor(uint32_t rgb) {
    const uint32_t red = rgb & 0xFF, green = (rgb >> 8) & 0xFF, blue = (rgb >> 16) & 0xFF;
    Engine().clearColour = 0xFF000000u + (red << 16) + (green << 8) + blue;
    return 0;
}

// Needed after device creation and again after each reset, since both leave the device with
// Direct3D's own defaults. The result is 0 with or without a device.
int ApplyRenderDefaults() {
    IDirect3DDevice9* d = Engine().device;
    if (!d) return 0;
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    // Has no effect until alpha blending is enabled; it only fixes the factor that drawing code
    // starts from.
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    // Both sides of a triangle are drawn, so the winding order of the vertices does not matter.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // A pixel at the same depth as the stored one passes, so of two coplanar surfaces the one
    // drawn later shows.
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_ALPHAREF, 0);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->SetRenderState(D3DRS_FOGCOLOR, 0);
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    d->SetRenderState(D3DRS_FOGSTART, 0);  // the bits of 0.0f
    d->SetRenderState(D3DRS_FOGEND, 1);    // the integer 1, not the bits of 1.0f
    d->SetRenderState(D3DRS_FOGDENSITY, 1);
    d->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    d->SetRenderState(D3DRS_CLIPPING, TRUE);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    // Only the first two samplers are set; others keep Direct3D's defaults.
    for (DWORD sampler = 0; sampler < 2; ++sampler) {
        d->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        d->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    return 0;
}

// Climbs until GetParent gives null. A window without a parent is returned itself, and null gives
// null. GetParent also reports the owner of a popup, so the result can be an owner window.
HWND TopLevelWindow(HWND window) {
    HWND top = window;
    if (!top) return nullptr;
    for (HWND parent = GetParent(top); parent; parent = GetParent(parent)) top = parent;
    return top;
}

// Resolutions count 100-ns units, so a larger number is coarser. A request of 0 withdraws the
// earlier one; otherwise the value granted is stored and returned, or 0 on failure.
uint32_t RequestTimerResolution(uint32_t resolution) {
    EngineGlobals& g = Engine();
    ULONG current = 0;
    if (resolution == 0) {
        NtSetTimerResolution(0, FALSE, &current);
        return current;
    }
    ULONG coarsest = 0, finest = 0;
    if (NtQueryTimerResolution(&coarsest, &finest, &current) < 0) {
        g.timerResolution = 0;
        return 0;
    }
    ULONG r = resolution;
    // With limits of 156250 and 5000, a request of 10000 stays, 1000 becomes 5000 and 200000
    // becomes 156250.
    if (r > coarsest) r = coarsest;
    if (r < finest) r = finest;
    if (NtSetTimerResolution(r, TRUE, &current) < 0)
        g.timerResolution = 0;
    else
        g.timerResolution = current;
    return g.timerResolution;
}

}  // namespace ondavi
