// The frame cycle: clear and begin, end, and time and present each frame.
#include "engine/engine.h"
#include "platform/win32.h"

namespace ondavi {

namespace {
constexpr float kHundredNanoseconds = 1.0e-7f;  // bits 0x33D6BF95
}

int BeginFrame() {
    EngineGlobals& g = Engine();
    if (!g.device) return 0;
    g.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, g.clearColour, 1.0f, 0);
    g.device->BeginScene();
    return 0;
}

int EndFrame() {
    EngineGlobals& g = Engine();
    if (g.device) g.device->EndScene();
    return 0;
}

int PresentFrame() {
    EngineGlobals& g = Engine();
    PollMouse();
    PollJoystick();

    // The time is taken before the present, so a delta spans everything
    // between two presents, the previous present's wait included.
    const uint64_t now = ReadInterruptTime();
    const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(g.lastPresentTime);
    g.frameDelta = static_cast<float>(elapsed) * kHundredNanoseconds;
    g.lastPresentTime = now;

    if (!g.device) return 0;
    HRESULT hr;
    if (g.viewport.set == 1) {
        const D3DVIEWPORT9& v = g.viewport.viewport;
        const RECT rect{static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.Width),
                        static_cast<LONG>(v.Height)};
        hr = g.device->Present(&rect, &rect, nullptr, nullptr);
    } else {
        hr = g.device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    if (hr != D3D_OK) RecoverDevice(5);
    return 0;
}

// The monotonic clock in 100-ns units; it cannot tear, so one read serves.
uint64_t ReadInterruptTime() { return InterruptTime100ns(); }

}  // namespace ondavi
