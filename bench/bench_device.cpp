// The software device's per-frame fixed costs: the clear of colour and depth
// at the program's window size, and the present into an off-screen window.
#include <benchmark/benchmark.h>

#include "platform/entry.h"
#include "platform/window.h"

namespace {

// Times a clear, a present and a frame without drawing on a software Direct3D 9 device. Each
// benchmark builds its own BenchDevice before the timed loop and releases it when the function
// returns. A failed start shows only as a null device, so that is tested before the first call on
// it.
constexpr int kWidth = 1000;
constexpr int kHeight = 504;

// The window is declared first, so it exists when CreateDevice takes its address and is destroyed
// only after the destructor body has released the device.
struct BenchDevice {
    platform::OffscreenWindow window{kWidth, kHeight};
    IDirect3D9* d3d = platform::CreateSoftwareDirect3D9(0x80000020u);
    IDirect3DDevice9* device = nullptr;

    BenchDevice() {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = &window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
        if (d3d)
            d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &device);
    }
    ~BenchDevice() {
        // The device goes before the IDirect3D9 object that created it; either may be null after a
        // failed start.
        if (device) device->Release();
        if (d3d) d3d->Release();
    }
};

void BM_ClearTargetAndDepth(benchmark::State& state) {
    BenchDevice b;
    if (!b.device) {
        state.SkipWithError("no device");
        return;
    }
    D3DCOLOR colour = 0xFF04000Fu;
    for (auto _ : state) {
        b.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
        benchmark::ClobberMemory();
        // Flips the lowest red bit, 0xFF04000F to 0xFF05000F and back, so two clears in a row
        // never write the same colour.
        colour ^= 0x00010000u;
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // 4 bytes of X8R8G8B8 colour and 2 of D16 depth make 6 per pixel, 3 024 000 per clear.
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 6);
}
BENCHMARK(BM_ClearTargetAndDepth);

void BM_PresentToOffscreenWindow(benchmark::State& state) {
    BenchDevice b;
    if (!b.device) {
        state.SkipWithError("no device");
        return;
    }
    b.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF04000Fu, 1.0f, 0);
    // Right and bottom are exclusive, so this covers the whole window; equal source and
    // destination rectangles mean no scaling.
    const RECT r{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        if (b.device->Present(&r, &r, nullptr, nullptr) != D3D_OK) {
            state.SkipWithError("present failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PresentToOffscreenWindow);

// One whole frame's fixed part: clear, scene brackets, present.
void BM_EmptyFrame(benchmark::State& state) {
    BenchDevice b;
    if (!b.device) {
        state.SkipWithError("no device");
        return;
    }
    const RECT r{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        b.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF04000Fu, 1.0f, 0);
        b.device->BeginScene();
        b.device->EndScene();
        b.device->Present(&r, &r, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyFrame);

}  // namespace
