/*
 * Creates a software Direct3D device on an off-screen window and reads its colour and depth memory
 * back for checks. Pixel checks and saved pictures go through one locked copy of the back buffer,
 * while depth is read straight from the device's render target. The scripted window answers from
 * fields the test sets and logs what it was asked.
 */
#include "tests/support/soft_fixtures.h"

#include <gtest/gtest.h>

#include "platform/entry.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {

D3DPRESENT_PARAMETERS WindowedPresentParameters(HWND window, bool depth, UINT interval) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = interval;
    return pp;
}

SoftDeviceHarness::SoftDeviceHarness(SoftDeviceSetup setup) : window(setup.width, setup.height) {
    d3d = platform::CreateSoftwareDirect3D9(0x80000020u);
    // ADD_FAILURE does not stop the test, so the constructor returns with device null and
    // createResult still E_FAIL for the test to check.
    if (!d3d) {
        ADD_FAILURE() << "no software Direct3D object";
        return;
    }
    pp = WindowedPresentParameters(&window, setup.depth, setup.interval);
    pp.BackBufferWidth = setup.backBufferWidth;
    pp.BackBufferHeight = setup.backBufferHeight;
    createResult = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &pp, &device);
}

SoftDeviceHarness::~SoftDeviceHarness() {
    // The device goes first, while the Direct3D object that created it is still held.
    if (device) device->Release();
    if (d3d) d3d->Release();
}

std::vector<uint32_t> SoftDeviceHarness::backBuffer(int* width, int* height) const {
    std::vector<uint32_t> out;
    IDirect3DSurface9* s = nullptr;
    if (!device || FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s))) return out;
    D3DSURFACE_DESC desc{};
    s->GetDesc(&desc);
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        out.resize(static_cast<size_t>(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            // Pitch is in bytes and may exceed the row's pixels, so the row start is found before
            // the cast. With Pitch 320 and Width 64, row 2 is read from byte 640 and stored from
            // element 128.
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
            std::copy(row, row + desc.Width, out.begin() + static_cast<size_t>(y) * desc.Width);
        }
        s->UnlockRect();
    }
    s->Release();
    if (width) *width = static_cast<int>(desc.Width);
    if (height) *height = static_cast<int>(desc.Height);
    return out;
}

uint32_t SoftDeviceHarness::backPixel(int x, int y) const {
    // Without a device both stay 0, so every coordinate is reported as outside.
    int w = 0, h = 0;
    std::vector<uint32_t> px = backBuffer(&w, &h);
    if (x < 0 || y < 0 || x >= w || y >= h) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the back buffer";
        return 0;
    }
    return px[static_cast<size_t>(y) * w + x];
}

uint16_t SoftDeviceHarness::depthAt(int x, int y) const {
    // Clears can be held back by the device; unsettled, the read below could give values from
    // before the clear.
    soft()->settleClears(platform::soft::PendingClear::kDepth);  // the memory as drawn
    const platform::soft::RenderTarget& t = soft()->renderTarget();
    if (!t.depth || x < 0 || y < 0 || x >= t.width || y >= t.height) {
        ADD_FAILURE() << "no depth at (" << x << ", " << y << ")";
        return 0;
    }
    // depthPitch counts elements, not bytes: with a pitch of 64, (3, 2) is element 131.
    return t.depth[static_cast<size_t>(y) * t.depthPitch + x];
}

std::string SoftDeviceHarness::saveBackBuffer(const std::string& name) const {
    int w = 0, h = 0;
    std::vector<uint32_t> px = backBuffer(&w, &h);
    return WritePpm(name, px.data(), w, h);
}

bool ScriptedWindow::present(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight,
                             const RECT* src, const RECT* dst, bool waitRetrace) {
    // Only the first pixel is copied. The stored pointer shows which buffer was presented, and may
    // be read through only while that buffer lives.
    PresentCall c{pitchBytes, frameWidth, frameHeight, src != nullptr, dst != nullptr,
                  src ? *src : RECT{}, dst ? *dst : RECT{}, waitRetrace, pixels ? pixels[0] : 0u, pixels};
    // Logged before the answer, so refused presents are in the list too.
    presents.push_back(c);
    return !presentFails;
}

platform::FrameMemory ScriptedWindow::frameMemory(int width, int height) {
    if (!lends || state != platform::SurfaceState::Usable || width != lentWidth || height != lentHeight) return {};
    ++lendings;
    // The pitch is handed out in bytes: 80 pixels become 320. Resizing lent afterwards can leave
    // the borrower with a stale pointer.
    return platform::FrameMemory{lent.data(), lentPitch * 4};
}

bool ScriptedWindow::restore() {
    // Failed attempts count as well, and leave the state as it was.
    ++restores;
    if (!restoreSucceeds) return false;
    state = platform::SurfaceState::Usable;
    return true;
}

}  // namespace ondavi::test
