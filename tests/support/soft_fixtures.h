// The software device on an off-screen window, for tests that use the real
// device directly (not through the engine):
//
//   SoftDeviceHarness h({.width = 64, .height = 32});
//   ASSERT_EQ(h.createResult, D3D_OK);
//   h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
//   EXPECT_EQ(h.backPixel(3, 4), 0xFF00FF00u);
//
// ScriptedWindow is a window whose presentation target a test steers: it can
// be absent (a desktop window whose screen is not open yet), refuse presents
// while claiming to be usable, and it records what each present asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9.h"
#include "platform/soft/soft_device.h"
#include "platform/window.h"

namespace ondavi::test {

// The present parameters the engine creates its device with: windowed, back
// buffer from the window, lockable, D16 depth.
D3DPRESENT_PARAMETERS WindowedPresentParameters(HWND window, bool depth = true,
                                                UINT interval = D3DPRESENT_INTERVAL_DEFAULT);

struct SoftDeviceSetup {
    int width = 64;   // window client size
    int height = 32;
    bool depth = true;
    UINT interval = D3DPRESENT_INTERVAL_DEFAULT;
    UINT backBufferWidth = 0;  // 0: the window's size
    UINT backBufferHeight = 0;
};

class SoftDeviceHarness {
public:
    explicit SoftDeviceHarness(SoftDeviceSetup setup = {});
    ~SoftDeviceHarness();
    SoftDeviceHarness(const SoftDeviceHarness&) = delete;
    SoftDeviceHarness& operator=(const SoftDeviceHarness&) = delete;

    platform::OffscreenWindow window;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;  // null when creation failed
    D3DPRESENT_PARAMETERS pp{};          // as written back by CreateDevice
    HRESULT createResult = E_FAIL;

    platform::soft::SoftDevice* soft() const { return static_cast<platform::soft::SoftDevice*>(device); }
    // The back buffer as read through GetBackBuffer + LockRect, rows packed.
    std::vector<uint32_t> backBuffer(int* width = nullptr, int* height = nullptr) const;
    uint32_t backPixel(int x, int y) const;
    // The depth value stored at (x, y).
    uint16_t depthAt(int x, int y) const;
    // Writes the back buffer as a picture to the test output directory.
    std::string saveBackBuffer(const std::string& name) const;
};

class ScriptedWindow final : public platform::Window, public platform::PresentTarget {
public:
    ScriptedWindow(int width, int height) : width_(width), height_(height) {}

    // Window
    int clientWidth() const override { return width_; }
    int clientHeight() const override { return height_; }
    platform::PresentTarget* presentTarget() override { return targetReady ? this : nullptr; }
    void framePosition(int* x, int* y) const override {
        if (x) *x = 0;
        if (y) *y = 0;
    }
    void setFramePosition(int, int) override {}
    LONG exStyle() const override { return 0; }
    void setExStyle(LONG) override {}

    // PresentTarget
    int targetWidth() const override { return width_; }
    int targetHeight() const override { return height_; }
    int refreshRate() const override { return 60; }
    bool present(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight, const RECT* src,
                 const RECT* dst, bool waitRetrace) override;
    platform::SurfaceState surfaceState() override { return state; }
    bool restore() override;
    // `lent` (lentWidth x lentHeight, rows lentPitch pixels apart) when
    // `lends` and the target is usable and the size asked for is that one.
    platform::FrameMemory frameMemory(int width, int height) override;

    bool targetReady = true;    // presentTarget() answers this window
    bool presentFails = false;  // present() answers false
    platform::SurfaceState state = platform::SurfaceState::Usable;
    bool restoreSucceeds = true;
    bool lends = false;
    int lentWidth = 0, lentHeight = 0, lentPitch = 0;
    std::vector<uint32_t> lent;
    int lendings = 0;  // frameMemory() calls that gave `lent`

    struct PresentCall {
        int pitchBytes, frameWidth, frameHeight;
        bool hasSrc, hasDst;
        RECT src, dst;
        bool waitRetrace;
        uint32_t firstPixel;
        const uint32_t* pixels;
    };
    std::vector<PresentCall> presents;
    int restores = 0;

private:
    int width_, height_;
};

}  // namespace ondavi::test
