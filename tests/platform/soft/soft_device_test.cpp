// The software Direct3D object and device: adapter facts and checks, device
// creation, and the state every Set*/Get* pair holds.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/entry.h"
#include "tests/support/matrix_checks.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {


// Copies the float's bytes into a DWORD of the same size, because render states carry floats as
// raw bit patterns. Bits(1.0f) gives 0x3F800000, not 1. The memcpy avoids reading a float through
// a DWORD pointer, which the language's aliasing rules forbid.
DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// Fills the matrix row by row with sixteen consecutive values, so a swapped, transposed or lost
// term shows up in a comparison. With base 17, term 6 lands in row 1, column 2 as 23, and the last
// term is 32. Bases that lie 16 apart give matrices that share no value.
D3DMATRIX Numbered(float base) {
    D3DMATRIX m{};
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = base + static_cast<float>(i);
    return m;
}


// Owns one reference to the Direct3D object for the length of a test and gives it back on scope
// exit. It has no copy handling, so a copy would release the same reference twice; the tests use
// it only as a local.
struct D3DObject {
    // The version is 32 (0x20) with the top bit set, one of the two values that the first test
    // below shows to be accepted.
    IDirect3D9* d3d = platform::CreateSoftwareDirect3D9(0x80000020u);
    ~D3DObject() {
        // Creation reports a refused version by returning null, so the destructor has to allow for
        // a member that never held an object.
        if (d3d) d3d->Release();
    }
};

// ---- adapter ---------------------------------------------------------------------

TEST(SoftDirect3D, AcceptsOnlySdkVersion32WithOrWithoutDebugBit) {
    for (UINT v : {32u, 0x80000020u}) {
        IDirect3D9* d = platform::CreateSoftwareDirect3D9(v);
        ASSERT_NE(d, nullptr) << v;
        d->Release();
    }
    // A refused version yields a null pointer and not an error code, so there is nothing to
    // release here.
    EXPECT_EQ(platform::CreateSoftwareDirect3D9(31), nullptr);
    EXPECT_EQ(platform::CreateSoftwareDirect3D9(0), nullptr);
}

// Proves that the display mode can be asked for with SDL's video side down, and that asking leaves
// it down. Width and height only have to be positive, since the test fixes no screen size, while
// format and refresh rate are exact.
TEST(SoftDirect3D, OneAdapterWithX8R8G8B8DisplayModeAnd60HzWithoutVideo) {
    // A precondition for the later check: if video were already running, the second SDL_WasInit
    // could not tell whether the query had started it.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "tests run without SDL's video side";
    D3DObject o;
    EXPECT_EQ(o.d3d->GetAdapterCount(), 1u);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(o.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(mode.RefreshRate, 60u);
    EXPECT_GT(mode.Width, 0u);
    EXPECT_GT(mode.Height, 0u);
    // Asking did not start SDL's video side.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // Adapter indices count from zero, so with one adapter index 1 is the first one out of range.
    EXPECT_EQ(o.d3d->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(o.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, nullptr), D3DERR_INVALIDCALL);
}

// Runs a table of display and back buffer pairs through one object. An adapter out of range is a
// bad call (INVALIDCALL), while an unsupported device type or format is a valid question answered
// with NOTAVAILABLE. In windowed mode an unknown back buffer format is accepted too.
TEST(SoftDirect3D, CheckDeviceTypeAcceptsX8DisplayWithX8OrA8BackBuffer) {
    struct Case {
        UINT adapter;
        D3DDEVTYPE type;
        D3DFORMAT display, back;
        BOOL windowed;
        HRESULT expected;
    } cases[] = {
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, TRUE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, TRUE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3DERR_NOTAVAILABLE},
        {1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3DERR_INVALIDCALL},
    };
    D3DObject o;
    // The cases share one object because CheckDeviceType is a pure query here: no row depends on
    // what an earlier one asked. The streamed values name the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(o.d3d->CheckDeviceType(c.adapter, c.type, c.display, c.back, c.windowed), c.expected)
            << "back buffer format " << c.back << ", display " << c.display << ", type " << c.type;
}

// Each row is one combination of usage, resource type and format, asked against an X8R8G8B8
// display. The same format can pass or fail by its use: D16 is accepted as a depth surface but not
// as a texture, and A8R8G8B8 as a plain texture but not as a render target or cube texture.
TEST(SoftDirect3D, CheckDeviceFormatAcceptsD16DepthAnd32BitTextures) {
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    } cases[] = {
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX16, D3D_OK},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
    };
    D3DObject o;
    for (const Case& c : cases)
        EXPECT_EQ(o.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << "usage " << c.usage << ", type " << c.type << ", format " << c.format;
    // The same D16 depth query that passes in the table's first row fails here, because only the
    // display format has changed. The display format is therefore part of the answer and not
    // ignored.
    EXPECT_EQ(o.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                       D3DFMT_D16),
              D3DERR_NOTAVAILABLE);
}

TEST(SoftDirect3D, MultisamplingOnlyNone) {
    D3DObject o;
    // Starts at 0 so that the expected count of 1 can only come from the call having written it.
    DWORD quality = 0;
    EXPECT_EQ(o.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE,
                                                &quality),
              D3D_OK);
    EXPECT_EQ(quality, 1u);
    // The refusals pass a null quality pointer, which also shows that this argument is optional:
    // the answer is NOTAVAILABLE, not INVALIDCALL.
    for (D3DMULTISAMPLE_TYPE t : {D3DMULTISAMPLE_NONMASKABLE, D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_4_SAMPLES})
        for (BOOL windowed : {TRUE, FALSE})
            EXPECT_EQ(o.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, windowed, t, nullptr),
                      D3DERR_NOTAVAILABLE)
                << t;
}

// Checks the limits that callers size their work by, then checks that the object and a device made
// from it give the same structure byte for byte.
TEST(SoftDirect3D, CapsOfAHardwareVertexProcessingDeviceWithLargeFreeSizedTextures) {
    D3DObject o;
    D3DCAPS9 caps{};
    ASSERT_EQ(o.d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_NE(caps.VertexProcessingCaps, 0u);
    EXPECT_GE(caps.MaxActiveLights, 8u);
    EXPECT_EQ(caps.MaxTextureWidth, 8192u);
    EXPECT_EQ(caps.MaxTextureHeight, 8192u);
    // With both bits clear, textures may have sizes that are not powers of two, with no conditions
    // attached. Either bit alone would restrict them, so the mask is tested as a whole.
    EXPECT_EQ(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL), 0u);
    EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    // The refused call gets the structure that was already filled, and the comparison at the end
    // of the test reads it again. So this call must also leave the contents as they were.
    EXPECT_EQ(o.d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);

    // The device reports the same caps.
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    D3DCAPS9 deviceCaps{};
    ASSERT_EQ(h.device->GetDeviceCaps(&deviceCaps), D3D_OK);
    EXPECT_EQ(std::memcmp(&caps, &deviceCaps, sizeof caps), 0);
}

// ---- device creation ---------------------------------------------------------

TEST(SoftDeviceCreation, ZeroBackBufferTakesTheWindowClientSizeAndIsWrittenBack) {
    // The window's client size has to reach three places: the caller's present parameters, the
    // back buffer surface and the starting viewport. The two sides differ, so an exchange of width
    // and height would be noticed.
    SoftDeviceHarness h({.width = 123, .height = 45});
    ASSERT_EQ(h.createResult, D3D_OK);
    EXPECT_EQ(h.pp.BackBufferWidth, 123u);
    EXPECT_EQ(h.pp.BackBufferHeight, 45u);
    EXPECT_EQ(h.pp.BackBufferFormat, D3DFMT_X8R8G8B8);

    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    // GetDesc filled a structure of our own, so the surface reference can go back before the
    // description is checked.
    back->Release();
    EXPECT_EQ(desc.Width, 123u);
    EXPECT_EQ(desc.Height, 45u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Type, D3DRTYPE_SURFACE);

    D3DVIEWPORT9 vp{};
    // A new device's viewport covers the whole back buffer with the full depth range from 0 to 1,
    // although nobody has called SetViewport.
    ASSERT_EQ(h.device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Y, 0u);
    EXPECT_EQ(vp.Width, 123u);
    EXPECT_EQ(vp.Height, 45u);
    EXPECT_EQ(vp.MinZ, 0.0f);
    EXPECT_EQ(vp.MaxZ, 1.0f);
}

// Creates the device by hand instead of through the harness, so that the format and count can be
// changed before the call and read back from the same structure after it. It also shows that
// software vertex processing is accepted as a creation flag.
TEST(SoftDeviceCreation, UnknownFormatAndZeroCountAreFilledIn) {
    platform::OffscreenWindow window(16, 8);
    D3DObject o;
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&window);
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 0;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(o.d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(pp.BackBufferCount, 1u);
    // The device goes first, while the window and the Direct3D object it was made from are still
    // alive; those two are destroyed at the end of the scope, the object before the window.
    device->Release();
}

TEST(SoftDeviceCreation, ExplicitBackBufferSizeIsKept) {
    // Back buffer and window sizes differ in both directions, so a result of 40 by 20 can only
    // come from the explicit request and not from the 100 by 100 window.
    SoftDeviceHarness h({.width = 100, .height = 100, .backBufferWidth = 40, .backBufferHeight = 20});
    ASSERT_EQ(h.createResult, D3D_OK);
    int w = 0, hgt = 0;
    h.backBuffer(&w, &hgt);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(hgt, 20);
}

// Each row breaks one rule of an otherwise ordinary creation request and names the error expected
// for it. The refusal must also clear the caller's device pointer.
TEST(SoftDeviceCreation, RefusesWhatItCannotMake) {
    platform::OffscreenWindow window(32, 16);
    // The default member values describe an ordinary request, so a row lists only what it changes.
    // Designated initializers must keep the order of the declaration, which matters when adding a
    // field or a row. Most rows expect INVALIDCALL; the reference device expects NOTAVAILABLE, the
    // answer CheckDeviceType gives for it as well.
    struct Case {
        const char* what;
        UINT adapter = 0;
        D3DDEVTYPE type = D3DDEVTYPE_HAL;
        bool focus = true;
        bool deviceWindow = true;
        DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        // Adjusts the present parameters just before the call; null means no change. A plain
        // function pointer is enough because the lambdas capture nothing. The width of 9000
        // exceeds the 8192 reported as the largest texture width, and an interval of 3 is not one
        // of the single-bit interval values (1, 2, 4, 8).
        void (*change)(D3DPRESENT_PARAMETERS&) = nullptr;
        HRESULT expected = D3DERR_INVALIDCALL;
    } cases[] = {
        {.what = "no window at all", .focus = false, .deviceWindow = false},
        {.what = "second adapter", .adapter = 1},
        {.what = "reference device", .type = D3DDEVTYPE_REF, .expected = D3DERR_NOTAVAILABLE},
        {.what = "no vertex processing", .flags = 0},
        {.what = "two kinds of vertex processing",
         .flags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {.what = "multisampling", .change = [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES; }},
        {.what = "16-bit back buffer", .change = [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R5G6B5; }},
        {.what = "depth with stencil", .change = [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_D24S8; }},
        {.what = "too wide", .change = [](D3DPRESENT_PARAMETERS& p) { p.BackBufferWidth = 9000; }},
        {.what = "odd interval", .change = [](D3DPRESENT_PARAMETERS& p) { p.PresentationInterval = 3; }},
    };
    D3DObject o;
    for (const Case& c : cases) {
        // Built anew for each row, because creation may write into the structure and a change made
        // for one row must not carry over to the next.
        D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(c.deviceWindow ? &window : nullptr);
        if (c.change) c.change(pp);
        IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&window);  // must be overwritten
        EXPECT_EQ(o.d3d->CreateDevice(c.adapter, c.type, c.focus ? &window : nullptr, c.flags, &pp, &device),
                  c.expected)
            << c.what;
        // Failure has to null the output, so a caller that looks at the pointer alone cannot
        // mistake an old value for a device. The starting value is only compared, never followed.
        EXPECT_EQ(device, nullptr) << c.what;
    }
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(o.d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING, nullptr, &device),
              D3DERR_INVALIDCALL);
}

// The counterpart of the "no window at all" refusal: with a null focus window, the window named in
// the present parameters is used and also supplies the back buffer size, 32 wide here.
TEST(SoftDeviceCreation, DeviceWindowAloneIsEnough) {
    platform::OffscreenWindow window(32, 16);
    D3DObject o;
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&window);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(o.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 32u);
    device->Release();
}

// Whether the device was created with a depth buffer must show in three places that agree: the
// starting value of ZENABLE, whether a depth clear is accepted, and the depth pointer of the
// render target.
TEST(SoftDeviceCreation, DepthEnableFollowsTheAutomaticDepthBuffer) {
    for (bool depth : {true, false}) {
        SoftDeviceHarness h({.depth = depth});
        ASSERT_EQ(h.createResult, D3D_OK);
        // A value that is neither D3DZB_TRUE nor D3DZB_FALSE, so a call that succeeded without
        // writing would be caught in both rounds.
        DWORD z = 99;
        ASSERT_EQ(h.device->GetRenderState(D3DRS_ZENABLE, &z), D3D_OK);
        EXPECT_EQ(z, depth ? static_cast<DWORD>(D3DZB_TRUE) : static_cast<DWORD>(D3DZB_FALSE));
        EXPECT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), depth ? D3D_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(h.soft()->renderTarget().depth != nullptr, depth);
    }
}

// The device must hold a reference of its own to the object that made it. The test gives up the
// harness's reference first and then uses the object through the pointer the device hands out.
TEST(SoftDeviceCreation, DeviceKeepsItsDirect3DObject) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3D9* original = h.d3d;
    h.d3d->Release();  // the device's own reference keeps it alive
    // The harness no longer owns this reference, so its pointer is cleared and cannot be released
    // a second time through it.
    h.d3d = nullptr;
    IDirect3D9* got = nullptr;
    ASSERT_EQ(h.device->GetDirect3D(&got), D3D_OK);
    EXPECT_EQ(got, original);
    // A real call through the returned pointer shows that the object still works, beyond having
    // the same address.
    EXPECT_EQ(got->GetAdapterCount(), 1u);
    got->Release();
}

// ---- state --------------------------------------------------------------------------

struct StateCase {
    // Held as a plain DWORD so that one row type serves render, stage and sampler states; each
    // test casts it to the enumeration its calls expect.
    DWORD state;
    DWORD defaultValue;
    // Must differ from the default, otherwise the round trip could not tell a stored value from a
    // write that was ignored.
    DWORD other;
};

// For each state: read the default, write another value, read it back, then look at the device's
// own state array. The ZENABLE row relies on the harness making a depth buffer by default, because
// that default follows the depth buffer. The FOGEND row writes the plain integer 1 over the bits
// of 1.0f, which shows that values are kept as raw bits without conversion.
TEST(SoftDeviceState, RenderStatesStartAtTheirDefaultsAndRoundTrip) {
    const StateCase cases[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE, D3DZB_FALSE},
        {D3DRS_FILLMODE, D3DFILL_SOLID, D3DFILL_WIREFRAME},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD, D3DSHADE_FLAT},
        {D3DRS_ZWRITEENABLE, TRUE, FALSE},
        {D3DRS_ALPHATESTENABLE, FALSE, TRUE},
        {D3DRS_LASTPIXEL, TRUE, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA},
        {D3DRS_CULLMODE, D3DCULL_CCW, D3DCULL_NONE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL, D3DCMP_GREATER},
        {D3DRS_ALPHAREF, 0, 0x80},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS, D3DCMP_GREATER},
        {D3DRS_ALPHABLENDENABLE, FALSE, TRUE},
        {D3DRS_FOGENABLE, FALSE, TRUE},
        {D3DRS_SPECULARENABLE, FALSE, TRUE},
        {D3DRS_FOGEND, Bits(1.0f), 1},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu, 0x12345678u},
        {D3DRS_CLIPPING, TRUE, FALSE},
        {D3DRS_LIGHTING, TRUE, FALSE},
        {D3DRS_AMBIENT, 0, 0xFF202020u},
        {D3DRS_COLORVERTEX, TRUE, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2, D3DMCS_MATERIAL},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL, D3DMCS_COLOR1},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL, D3DMCS_COLOR2},
        {D3DRS_COLORWRITEENABLE, 0x0F, 0x01},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD, D3DBLENDOP_MAX},
        {D3DRS_SEPARATEALPHABLENDENABLE, FALSE, TRUE},
    };
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    for (const StateCase& c : cases) {
        const auto s = static_cast<D3DRENDERSTATETYPE>(c.state);
        // A filler that is no state's default, so a getter that returns success without writing is
        // noticed.
        DWORD v = 0xDEADBEEF;
        ASSERT_EQ(h.device->GetRenderState(s, &v), D3D_OK) << c.state;
        EXPECT_EQ(v, c.defaultValue) << "default of render state " << c.state;
        ASSERT_EQ(h.device->SetRenderState(s, c.other), D3D_OK);
        ASSERT_EQ(h.device->GetRenderState(s, &v), D3D_OK);
        EXPECT_EQ(v, c.other) << "render state " << c.state;
        // The getter could agree with the setter and still miss the drawing side, so the array in
        // the device state, indexed by the raw state number, is checked as well.
        EXPECT_EQ(h.soft()->state().renderState[c.state], c.other);
    }
}

TEST(SoftDeviceState, StageStatesStartAtTheirDefaultsForAllEightStagesAndRoundTrip) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // Stages are changed in ascending order and each is checked for defaults only when its turn
    // comes, so a write that spilled into a later stage would fail that stage's default check.
    for (DWORD stage = 0; stage < 8; ++stage) {
        // The table is rebuilt for each stage because some defaults depend on it: only stage 0
        // starts with active operations, and the coordinate index starts as the stage's own
        // number. For stage 2 it starts at 2 and is set to 5; 7 - stage never equals stage, so the
        // new value always differs.
        const StateCase cases[] = {
            {D3DTSS_COLOROP, stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE, D3DTOP_SELECTARG2},
            {D3DTSS_COLORARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE},
            {D3DTSS_COLORARG2, D3DTA_CURRENT, D3DTA_TFACTOR},
            {D3DTSS_ALPHAOP, stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE, D3DTOP_MODULATE},
            {D3DTSS_ALPHAARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE | D3DTA_COMPLEMENT},
            {D3DTSS_ALPHAARG2, D3DTA_CURRENT, D3DTA_DIFFUSE},
            {D3DTSS_TEXCOORDINDEX, stage, 7 - stage},
            {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE, 2},
            {D3DTSS_RESULTARG, D3DTA_CURRENT, D3DTA_TEMP},
        };
        for (const StateCase& c : cases) {
            const auto t = static_cast<D3DTEXTURESTAGESTATETYPE>(c.state);
            DWORD v = 0xDEADBEEF;
            ASSERT_EQ(h.device->GetTextureStageState(stage, t, &v), D3D_OK);
            EXPECT_EQ(v, c.defaultValue) << "stage " << stage << " state " << c.state;
            ASSERT_EQ(h.device->SetTextureStageState(stage, t, c.other), D3D_OK);
            ASSERT_EQ(h.device->GetTextureStageState(stage, t, &v), D3D_OK);
            EXPECT_EQ(v, c.other) << "stage " << stage << " state " << c.state;
        }
    }
}

TEST(SoftDeviceState, SamplerStatesStartAtTheirDefaultsForAllEightSamplersAndRoundTrip) {
    const StateCase cases[] = {
        {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
        {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR},
        {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP, D3DTADDRESS_BORDER},
        {D3DSAMP_BORDERCOLOR, 0, 0xFF00FF00u},
        {D3DSAMP_MAGFILTER, D3DTEXF_POINT, D3DTEXF_LINEAR},
        {D3DSAMP_MINFILTER, D3DTEXF_POINT, D3DTEXF_LINEAR},
        {D3DSAMP_MIPFILTER, D3DTEXF_NONE, D3DTEXF_LINEAR},
        {D3DSAMP_MAXMIPLEVEL, 0, 2},
        {D3DSAMP_MAXANISOTROPY, 1, 4},
    };
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    for (DWORD sampler = 0; sampler < 8; ++sampler)
        for (const StateCase& c : cases) {
            const auto t = static_cast<D3DSAMPLERSTATETYPE>(c.state);
            DWORD v = 0xDEADBEEF;
            ASSERT_EQ(h.device->GetSamplerState(sampler, t, &v), D3D_OK);
            EXPECT_EQ(v, c.defaultValue) << "sampler " << sampler << " state " << c.state;
            // Adding the sampler number gives each sampler its own value, so slots that shared
            // storage would be exposed. Sampler 3 gets a MAXMIPLEVEL of 2 + 3 = 5. Some sums go
            // past the named values, such as the address modes at sampler 7, so the setter has to
            // store what it is given without checking it.
            ASSERT_EQ(h.device->SetSamplerState(sampler, t, c.other + sampler), D3D_OK);
            ASSERT_EQ(h.device->GetSamplerState(sampler, t, &v), D3D_OK);
            EXPECT_EQ(v, c.other + sampler) << "sampler " << sampler << " state " << c.state;
        }
}

// Uses the first value past each range: the COUNT constants for state numbers and 8 for stages and
// samplers. These pin down the upper bounds that keep an index inside the state arrays.
TEST(SoftDeviceState, OutOfRangeStatesAreRefused) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    DWORD v = 0;
    EXPECT_EQ(h.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(D3DRS_COUNT), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(D3DRS_COUNT), &v), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetRenderState(D3DRS_LIGHTING, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(D3DTSS_COUNT), 1),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetTextureStageState(8, D3DTSS_COLOROP, &v), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->SetSamplerState(8, D3DSAMP_MINFILTER, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(D3DSAMP_COUNT), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetSamplerState(8, D3DSAMP_MINFILTER, &v), D3DERR_INVALIDCALL);
    // A null texture is the normal way to unbind, so the refusal here is due to the stage number
    // alone.
    EXPECT_EQ(h.device->SetTexture(8, nullptr), D3DERR_INVALIDCALL);
}

// Covers the world matrix, view, projection, two further world matrices and all eight texture
// matrices in two passes. The first checks each default just before setting it; the second reads
// all of them back after the last write, which would reveal two transforms sharing one slot.
TEST(SoftDeviceState, TransformsStartAsIdentityAndRoundTrip) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // D3DTS_WORLD is 256 and the world matrices run up to 511, so + 255 is the last valid one.
    std::vector<UINT> types = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD + 5, D3DTS_WORLD + 255};
    for (UINT i = 0; i < 8; ++i) types.push_back(D3DTS_TEXTURE0 + i);
    float base = 1.0f;
    for (UINT t : types) {
        const auto type = static_cast<D3DTRANSFORMSTATETYPE>(t);
        D3DMATRIX m{};
        ASSERT_EQ(h.device->GetTransform(type, &m), D3D_OK) << t;
        EXPECT_TRUE(SameMatrix(m, IdentityMatrix())) << "default of transform " << t;
        // The base is raised before use, so the matrices start at 17, 33, 49 and so on. The second
        // pass resets the base to 1 and must raise it in the same order to expect the same values;
        // the fixed checks of world, view and projection also depend on the first three entries of
        // the list.
        const D3DMATRIX set = Numbered(base += 16.0f);
        ASSERT_EQ(h.device->SetTransform(type, &set), D3D_OK);
    }
    base = 1.0f;
    for (UINT t : types) {
        D3DMATRIX m{};
        ASSERT_EQ(h.device->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(t), &m), D3D_OK);
        EXPECT_TRUE(SameMatrix(m, Numbered(base += 16.0f))) << "transform " << t;
    }
    // The pipeline sees world, view and projection where it reads them.
    EXPECT_TRUE(SameMatrix(h.soft()->state().world, Numbered(17.0f)));
    EXPECT_TRUE(SameMatrix(h.soft()->state().view, Numbered(33.0f)));
    EXPECT_TRUE(SameMatrix(h.soft()->state().projection, Numbered(49.0f)));

    D3DMATRIX m = IdentityMatrix();
    // These values sit around the valid groups: view and projection are 2 and 3, the texture
    // matrices 16 to 23, the world matrices 256 to 511. So 4, 15, 24, 255 and 512 each lie just
    // outside a group.
    for (UINT bad : {0u, 1u, 4u, 15u, 24u, 255u, 512u})
        EXPECT_EQ(h.device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(bad), &m), D3DERR_INVALIDCALL) << bad;
    EXPECT_EQ(h.device->SetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);
}

// A viewport is accepted when its far edges do not pass the back buffer and its depth range stays
// within 0 to 1. The second row touches the edges exactly (10 + 990 = 1000, 20 + 484 = 504), and
// an empty viewport is allowed. With X at 0xFFFFFFFF and a width of 2, the 32-bit sum wraps to 1,
// so a plain addition would wrongly find it inside.
TEST(SoftDeviceState, ViewportMustLieInsideTheBackBuffer) {
    SoftDeviceHarness h({.width = 1000, .height = 504});
    ASSERT_EQ(h.createResult, D3D_OK);
    struct Case {
        D3DVIEWPORT9 vp;
        HRESULT expected;
    } cases[] = {
        {{0, 0, 1000, 504, 0.0f, 1.0f}, D3D_OK},
        {{10, 20, 990, 484, 0.25f, 0.75f}, D3D_OK},
        {{0, 0, 0, 0, 0.0f, 1.0f}, D3D_OK},
        {{0, 0, 1001, 504, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 1000, 505, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{1, 0, 1000, 504, 0.0f, 1.0f}, D3DERR_INVALIDCALL},  // right edge given as width
        {{0xFFFFFFFFu, 0, 2, 504, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 1000, 504, -0.5f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 1000, 504, 0.0f, 1.5f}, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        // A known valid viewport is set before every case, so after a refusal the read must return
        // exactly this one: a refused call may not change anything, not even in part.
        const D3DVIEWPORT9 marker{1, 2, 3, 4, 0.0f, 1.0f};
        ASSERT_EQ(h.device->SetViewport(&marker), D3D_OK);
        EXPECT_EQ(h.device->SetViewport(&c.vp), c.expected) << c.vp.X << " " << c.vp.Width;
        D3DVIEWPORT9 got{};
        ASSERT_EQ(h.device->GetViewport(&got), D3D_OK);
        const D3DVIEWPORT9& want = c.expected == D3D_OK ? c.vp : marker;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.vp.X << " " << c.vp.Width;
    }
    EXPECT_EQ(h.device->SetViewport(nullptr), D3DERR_INVALIDCALL);
}

// A new device's material is all zero bytes. After a set, both the getter and the copy in the
// device state must match the input bit for bit.
TEST(SoftDeviceState, MaterialRoundTrips) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    D3DMATERIAL9 m{};
    ASSERT_EQ(h.device->GetMaterial(&m), D3D_OK);
    const D3DMATERIAL9 zero{};
    EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
    const D3DMATERIAL9 set{{1, 0.5f, 0.25f, 1}, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 1, 1, 1}, {0, 0, 0.5f, 0}, 12.0f};
    ASSERT_EQ(h.device->SetMaterial(&set), D3D_OK);
    ASSERT_EQ(h.device->GetMaterial(&m), D3D_OK);
    EXPECT_EQ(std::memcmp(&m, &set, sizeof m), 0);
    EXPECT_EQ(std::memcmp(&h.soft()->state().material, &set, sizeof m), 0);
    EXPECT_EQ(h.device->SetMaterial(nullptr), D3DERR_INVALIDCALL);
}

// An index that was never set has no light and cannot be queried, yet enabling it succeeds and
// creates one: directional, white diffuse with zero alpha, pointing along +z.
TEST(SoftDeviceState, EnablingAnUnsetLightCreatesTheDefaultLight) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    D3DLIGHT9 l{};
    BOOL on = TRUE;
    EXPECT_EQ(h.device->GetLight(3, &l), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetLightEnable(3, &on), D3DERR_INVALIDCALL);

    ASSERT_EQ(h.device->LightEnable(3, TRUE), D3D_OK);
    ASSERT_EQ(h.device->GetLight(3, &l), D3D_OK);
    EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(l.Diffuse.r, 1.0f);
    EXPECT_EQ(l.Diffuse.g, 1.0f);
    EXPECT_EQ(l.Diffuse.b, 1.0f);
    EXPECT_EQ(l.Diffuse.a, 0.0f);
    EXPECT_EQ(l.Specular.r + l.Specular.g + l.Specular.b + l.Specular.a, 0.0f);
    EXPECT_EQ(l.Ambient.r + l.Ambient.g + l.Ambient.b + l.Ambient.a, 0.0f);
    EXPECT_EQ(l.Direction.x, 0.0f);
    EXPECT_EQ(l.Direction.y, 0.0f);
    EXPECT_EQ(l.Direction.z, 1.0f);
    EXPECT_EQ(l.Range, 0.0f);
    ASSERT_EQ(h.device->GetLightEnable(3, &on), D3D_OK);
    EXPECT_EQ(on, TRUE);
    // Lower indices stay unset.
    EXPECT_EQ(h.device->GetLight(2, &l), D3DERR_INVALIDCALL);
    // Using index 3 makes the list reach at least four entries, so entry 2 exists in it without
    // being a light that was set. That is why GetLight(2) fails although the list is long enough;
    // the length says nothing about whether a light was set.
    ASSERT_GE(h.soft()->state().lights.size(), 4u);
    EXPECT_TRUE(h.soft()->state().lights[3].enabled);
    EXPECT_FALSE(h.soft()->state().lights[2].enabled);
}

// A light set for the first time is off, and from then on its parameters and its enable flag
// change independently of each other.
TEST(SoftDeviceState, LightsRoundTripAndKeepTheirEnableFlag) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    D3DLIGHT9 set{};
    set.Type = D3DLIGHT_POINT;
    set.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
    set.Position = {1, 2, 3};
    set.Range = 100.0f;
    set.Attenuation1 = 0.5f;
    ASSERT_EQ(h.device->SetLight(7, &set), D3D_OK);
    // Starts as TRUE so that reading FALSE proves the call wrote the flag.
    BOOL on = TRUE;
    ASSERT_EQ(h.device->GetLightEnable(7, &on), D3D_OK);
    EXPECT_EQ(on, FALSE);
    ASSERT_EQ(h.device->LightEnable(7, TRUE), D3D_OK);
    set.Range = 50.0f;
    ASSERT_EQ(h.device->SetLight(7, &set), D3D_OK);  // changing a light keeps it on
    D3DLIGHT9 got{};
    ASSERT_EQ(h.device->GetLight(7, &got), D3D_OK);
    EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
    ASSERT_EQ(h.device->GetLightEnable(7, &on), D3D_OK);
    EXPECT_EQ(on, TRUE);
    ASSERT_EQ(h.device->LightEnable(7, FALSE), D3D_OK);
    ASSERT_EQ(h.device->GetLightEnable(7, &on), D3D_OK);
    EXPECT_EQ(on, FALSE);

    D3DLIGHT9 bad = set;
    // Light types start at 1, so a zeroed structure with no type filled in is refused.
    bad.Type = static_cast<D3DLIGHTTYPE>(0);
    EXPECT_EQ(h.device->SetLight(0, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->SetLight(0, nullptr), D3DERR_INVALIDCALL);
    // kMaxLights is the first index refused, and the last line of the test shows that the one
    // below it is accepted. The index 0xFFFFFFFF would wrap to 0 if one were added to get a list
    // size, so the bound has to be tested on the index itself.
    EXPECT_EQ(h.device->SetLight(platform::soft::SoftDevice::kMaxLights, &set), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->LightEnable(0xFFFFFFFFu, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->SetLight(platform::soft::SoftDevice::kMaxLights - 1, &set), D3D_OK);
}

// The revision number lets a reader tell whether the state has changed without comparing it. Each
// setter runs twice with the same value: the first run must raise the number, the second must
// leave it alone. The world transform is absent from the table because it has a counter of its
// own, tested further down.
TEST(SoftDeviceState, RevisionMovesOnEveryChangeAndOnlyThen) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // A reference into the live device state, not a copy, so each read of the revision sees the
    // calls made since.
    const platform::soft::DeviceState& s = h.soft()->state();
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(h.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    const D3DMATRIX m = Numbered(3.0f);
    const D3DVIEWPORT9 vp{0, 0, 10, 10, 0.0f, 1.0f};
    const D3DMATERIAL9 mat{{1, 1, 1, 1}, {}, {}, {}, 0};
    struct Change {
        const char* what;
        // The lambdas capture by reference, so the matrix, viewport, material and texture above
        // must outlive the loop. They return nothing; a refused call shows up as a revision that
        // did not move.
        std::function<void()> apply;
    } changes[] = {
        {"render state", [&] { h.device->SetRenderState(D3DRS_LIGHTING, FALSE); }},
        {"stage state", [&] { h.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE); }},
        {"sampler state", [&] { h.device->SetSamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR); }},
        {"transform", [&] { h.device->SetTransform(D3DTS_VIEW, &m); }},
        {"viewport", [&] { h.device->SetViewport(&vp); }},
        {"material", [&] { h.device->SetMaterial(&mat); }},
        {"light enable", [&] { h.device->LightEnable(0, TRUE); }},
        {"texture", [&] { h.device->SetTexture(0, tex); }},
        {"fvf", [&] { h.device->SetFVF(D3DFVF_XYZ); }},
    };
    for (const Change& c : changes) {
        uint64_t before = s.revision;
        c.apply();
        // Only a rise is required, not a step of one, so a setter may count more than one change.
        EXPECT_GT(s.revision, before) << c.what;
        before = s.revision;
        c.apply();  // the same value again changes nothing
        EXPECT_EQ(s.revision, before) << c.what << " repeated";
    }
    // Writing a bound texture's texels counts as a change too.
    uint64_t before = s.revision;
    D3DLOCKED_RECT lr{};
    // The texture is still bound to stage 0 from the table above. No texel is written between the
    // two calls: locking without the read-only flag and unlocking is enough to count as a change.
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    EXPECT_GT(s.revision, before);
    // Drops the device's reference before our own is released, so the texture goes away here and
    // not with the device.
    h.device->SetTexture(0, nullptr);
    tex->Release();
}

// A matrix set again bit for bit changes nothing; one that differs in any
// one term, by a sign of zero alone too, is a change: the world's moves the
// world's revision only, every other one the state's.
TEST(SoftDeviceState, TransformsChangeByEveryTermBitForBit) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    const platform::soft::DeviceState& s = h.soft()->state();
    // One of each kind. The last entry is a further world matrix: it counts with the general
    // revision like view or projection, since only D3DTS_WORLD itself moves the world's own
    // counter.
    const D3DTRANSFORMSTATETYPE kinds[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION, static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + 3),
                                           static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_WORLD + 7)};
    for (D3DTRANSFORMSTATETYPE kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        D3DMATRIX m{};  // every term +0
        ASSERT_EQ(h.device->SetTransform(kind, &m), D3D_OK);
        // Each round takes one term through three steps: set the unchanged matrix, flip the term
        // to minus zero, then put it back. As 0.0f == -0.0f holds, a comparison by value would
        // miss the flip; only a comparison of bits sees it, and it must cover all sixteen terms.
        for (int term = 0; term < 16; ++term) {
            SCOPED_TRACE(term);
            // Both counters are noted, because a change must move the right one by exactly one and
            // leave the other still.
            const uint64_t revision = s.revision, world = s.worldRevision;
            ASSERT_EQ(h.device->SetTransform(kind, &m), D3D_OK);
            EXPECT_EQ(s.revision, revision) << "the same matrix";
            EXPECT_EQ(s.worldRevision, world) << "the same matrix";
            (&m._11)[term] = -0.0f;
            ASSERT_EQ(h.device->SetTransform(kind, &m), D3D_OK);
            if (kind == D3DTS_WORLD) {
                EXPECT_EQ(s.revision, revision);
                EXPECT_EQ(s.worldRevision, world + 1);
            } else {
                EXPECT_EQ(s.revision, revision + 1);
                EXPECT_EQ(s.worldRevision, world);
            }
            // The sign of zero has to survive storage too, which only a comparison of bytes can
            // show.
            D3DMATRIX back{};
            ASSERT_EQ(h.device->GetTransform(kind, &back), D3D_OK);
            EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
            (&m._11)[term] = 0.0f;
            // Gives the device the all-plus-zero matrix again, so that the next round's first call
            // really is a repeat.
            ASSERT_EQ(h.device->SetTransform(kind, &m), D3D_OK);
        }
    }
}

// Follows the reference count through binding, reading, binding twice and unbinding. AddRef and
// Release return the new count, which is how the test sees who holds the texture.
TEST(SoftDeviceState, BoundTexturesAreHeldUntilUnbound) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(h.device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_EQ(h.device->SetTexture(2, tex), D3D_OK);
    EXPECT_EQ(tex->AddRef(), 3u);  // ours, the device's, this one
    EXPECT_EQ(tex->Release(), 2u);
    // The concrete class is needed to reach its texel data; the device state must point at that
    // very object and not at a copy.
    auto* soft = dynamic_cast<platform::soft::SoftTexture*>(tex);
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(h.soft()->state().textures[2], &soft->data());

    // From here the test owns no reference, and the pointer stays usable only because stage 2
    // keeps the texture alive.
    EXPECT_EQ(tex->Release(), 1u);  // the device still holds it
    IDirect3DBaseTexture9* got = nullptr;
    ASSERT_EQ(h.device->GetTexture(2, &got), D3D_OK);
    EXPECT_EQ(got, static_cast<IDirect3DBaseTexture9*>(tex));
    // Zero levels at creation asks for the whole chain: 8, 4, 2 and 1 texels wide, which makes
    // four.
    EXPECT_EQ(got->GetLevelCount(), 4u);
    EXPECT_EQ(got->Release(), 1u);

    // Binding the same texture to a second stage takes a second reference;
    // unbinding both lets it go.
    tex->AddRef();
    ASSERT_EQ(h.device->SetTexture(5, tex), D3D_OK);
    // Stage 2, our extra reference and stage 5 make three, so giving ours back leaves two.
    EXPECT_EQ(tex->Release(), 2u);
    ASSERT_EQ(h.device->SetTexture(2, nullptr), D3D_OK);
    EXPECT_EQ(h.soft()->state().textures[2], nullptr);
    // An empty stage is no error: the call succeeds and overwrites the old pointer with null.
    ASSERT_EQ(h.device->GetTexture(2, &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    // Taken so that the texture outlives the last unbinding. Without it, that call would destroy
    // the texture and the Release after it would touch a dead object. The final count of 0 shows
    // that neither stage left a reference behind.
    tex->AddRef();
    ASSERT_EQ(h.device->SetTexture(5, nullptr), D3D_OK);
    EXPECT_EQ(tex->Release(), 0u);
}

// Both devices are valid and so is the texture; only the mismatch of owners can cause the refusal,
// and stage 0 of the refusing device must remain empty.
TEST(SoftDeviceState, TexturesOfAnotherDeviceAreRefused) {
    SoftDeviceHarness a, b;
    ASSERT_EQ(a.createResult, D3D_OK);
    ASSERT_EQ(b.createResult, D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(b.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(a.device->SetTexture(0, tex), D3DERR_INVALIDCALL);
    EXPECT_EQ(a.soft()->state().textures[0], nullptr);
    tex->Release();
}

// Binds both buffers, hands back our own references and then reads them through the device. Each
// count of 1 after releasing the fetched pointer means that the device alone holds the buffer.
TEST(SoftDeviceState, StreamSourceAndIndicesRoundTripWithReferences) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(h.device->CreateVertexBuffer(240, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(h.device->CreateIndexBuffer(60, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    // An offset of 24 with a stride of 12 skips the first two vertices of three floats each.
    ASSERT_EQ(h.device->SetStreamSource(0, vb, 24, 12), D3D_OK);
    ASSERT_EQ(h.device->SetIndices(ib), D3D_OK);
    vb->Release();
    ib->Release();

    IDirect3DVertexBuffer9* gotVb = nullptr;
    UINT offset = 0, stride = 0;
    ASSERT_EQ(h.device->GetStreamSource(0, &gotVb, &offset, &stride), D3D_OK);
    EXPECT_EQ(gotVb, vb);
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(stride, 12u);
    D3DVERTEXBUFFER_DESC vd{};
    ASSERT_EQ(gotVb->GetDesc(&vd), D3D_OK);
    EXPECT_EQ(vd.Size, 240u);
    EXPECT_EQ(gotVb->Release(), 1u);

    const platform::soft::DeviceState& s = h.soft()->state();
    // The drawing side sees the stream from the offset on, so its size is what remains after it:
    // 240 - 24 = 216 bytes, or 18 vertices.
    EXPECT_EQ(s.stream.size, 240u - 24u);
    EXPECT_EQ(s.stream.stride, 12u);
    EXPECT_TRUE(s.indices.is32);
    EXPECT_EQ(s.indices.size, 60u);

    IDirect3DIndexBuffer9* gotIb = nullptr;
    ASSERT_EQ(h.device->GetIndices(&gotIb), D3D_OK);
    EXPECT_EQ(gotIb, ib);
    EXPECT_EQ(gotIb->Release(), 1u);

    EXPECT_EQ(h.device->SetStreamSource(16, nullptr, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetStreamSource(0, &gotVb, nullptr, &stride), D3DERR_INVALIDCALL);
    // Clearing the bindings gives up the last references, so vb and ib must not be used after
    // this. The state's data pointers must turn null with them.
    ASSERT_EQ(h.device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    ASSERT_EQ(h.device->SetIndices(nullptr), D3D_OK);
    EXPECT_EQ(s.stream.data, nullptr);
    EXPECT_EQ(s.indices.data, nullptr);
}

// ---- reset ------------------------------------------------------------------------

TEST(SoftDeviceReset, PutsEveryStateBackAndKeepsManagedTextures) {
    SoftDeviceHarness h({.width = 40, .height = 30});
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(h.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // A single marked texel, read back through the same position after the reset.
    static_cast<uint32_t*>(lr.pBits)[5] = 0x80123456u;
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);

    const D3DMATRIX m = Numbered(2.0f);
    const D3DVIEWPORT9 vp{5, 5, 10, 10, 0.0f, 0.5f};
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = {1, 0, 0};
    h.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    h.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    h.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    h.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    h.device->SetTransform(D3DTS_WORLD, &m);
    h.device->SetTransform(D3DTS_PROJECTION, &m);
    h.device->SetViewport(&vp);
    h.device->SetLight(0, &light);
    h.device->LightEnable(0, TRUE);
    h.device->SetTexture(0, tex);
    h.device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Left open on purpose. BeginScene is refused inside a scene, so its success after the reset
    // shows that the reset closed this one.
    ASSERT_EQ(h.device->BeginScene(), D3D_OK);

    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window);
    ASSERT_EQ(h.device->Reset(&pp), D3D_OK);

    DWORD v = 0;
    h.device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CCW));
    h.device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
    h.device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    h.device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    D3DMATRIX got{};
    h.device->GetTransform(D3DTS_WORLD, &got);
    EXPECT_TRUE(SameMatrix(got, IdentityMatrix()));
    h.device->GetTransform(D3DTS_PROJECTION, &got);
    EXPECT_TRUE(SameMatrix(got, IdentityMatrix()));
    D3DVIEWPORT9 gotVp{};
    h.device->GetViewport(&gotVp);
    EXPECT_EQ(gotVp.X, 0u);
    // The viewport returns to the size of the new back buffer, which comes from the 40 by 30
    // window again, and not to the one set above.
    EXPECT_EQ(gotVp.Width, 40u);
    EXPECT_EQ(gotVp.Height, 30u);
    EXPECT_EQ(gotVp.MaxZ, 1.0f);
    D3DLIGHT9 gotLight{};
    EXPECT_EQ(h.device->GetLight(0, &gotLight), D3DERR_INVALIDCALL);
    DWORD fvf = 1;
    h.device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u);
    // Starts as a non-null pointer so that the null expected below must have been written by the
    // call.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(tex);
    ASSERT_EQ(h.device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(h.soft()->state().textures[0], nullptr);
    // The scene was ended by the reset.
    EXPECT_EQ(h.device->BeginScene(), D3D_OK);
    EXPECT_EQ(h.device->EndScene(), D3D_OK);

    // The managed texture lives on with its texels, and only we hold it.
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[5], 0x80123456u);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    ASSERT_EQ(h.device->SetTexture(0, tex), D3D_OK);
    // One reference of ours plus the one just taken by the binding makes two, so 1 remains after
    // this release. A reference left over from the binding before the reset would give 2.
    EXPECT_EQ(tex->Release(), 1u);
    h.device->SetTexture(0, nullptr);
}

// Resets twice: first to a smaller explicit size without depth, then back to the window's size
// with depth. This covers both losing and regaining the depth buffer, with ZENABLE following its
// absence.
TEST(SoftDeviceReset, RecreatesTheBuffersAtTheNewSize) {
    SoftDeviceHarness h({.width = 40, .height = 30});
    ASSERT_EQ(h.createResult, D3D_OK);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window, false);
    pp.BackBufferWidth = 20;
    pp.BackBufferHeight = 10;
    ASSERT_EQ(h.device->Reset(&pp), D3D_OK);
    int w = 0, hgt = 0;
    h.backBuffer(&w, &hgt);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(hgt, 10);
    EXPECT_EQ(h.soft()->renderTarget().depth, nullptr);
    // Starts at the value of D3DZB_TRUE, so the FALSE expected after a reset without a depth
    // buffer must come from the device.
    DWORD z = 1;
    h.device->GetRenderState(D3DRS_ZENABLE, &z);
    EXPECT_EQ(z, static_cast<DWORD>(D3DZB_FALSE));

    // Zero sizes take the window's again, written back as at creation.
    pp = WindowedPresentParameters(&h.window);
    ASSERT_EQ(h.device->Reset(&pp), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 40u);
    EXPECT_EQ(pp.BackBufferHeight, 30u);
    h.backBuffer(&w, &hgt);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(hgt, 30);
    EXPECT_NE(h.soft()->renderTarget().depth, nullptr);
    EXPECT_EQ(h.soft()->renderTarget().width, 40);
}

// Tries each reason for refusal by itself and ends with a reset that succeeds, which shows that
// the refused ones left the device able to go on.
TEST(SoftDeviceReset, RefusedWhileTheBackBufferIsLockedOrParametersAreBad) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(back->LockRect(&lr, nullptr, 0), D3D_OK);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window);
    EXPECT_EQ(h.device->Reset(&pp), D3DERR_INVALIDCALL);
    // The surface is unlocked and its reference returned before the next attempt, so the refusals
    // that follow come from the parameters and not from the lock.
    back->UnlockRect();
    back->Release();
    pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    EXPECT_EQ(h.device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->Reset(nullptr), D3DERR_INVALIDCALL);
    // Replaces the structure as a whole, which removes the multisampling request made above.
    pp = WindowedPresentParameters(&h.window);
    EXPECT_EQ(h.device->Reset(&pp), D3D_OK);
}

// Scenes do not nest: the second BeginScene is refused without opening a level, so a single
// EndScene closes the scene and the next one fails. The last pair shows that the refused calls did
// not disturb the sequence.
TEST(SoftDeviceScene, BeginAndEndMustAlternate) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    EXPECT_EQ(h.device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->BeginScene(), D3D_OK);
    EXPECT_EQ(h.device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->EndScene(), D3D_OK);
    EXPECT_EQ(h.device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->BeginScene(), D3D_OK);
    EXPECT_EQ(h.device->EndScene(), D3D_OK);
}

}  // namespace

}  // namespace ondavi::test
