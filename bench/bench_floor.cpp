// BM_FrameFloor: what a title-scene frame's pixels cost on this CPU with no
// rasterisation at all, the measure BM_TitleSceneFrame is set against. The
// same memory as the frame: the clear of colour and D16 depth; an opaque
// full-window copy that tests and writes depth; ~93 000 depth-tested
// textured pixels; a full-window source-over blend on every second row, the
// other rows rejected by the alpha test; the copy of the frame out. Plain
// loops, compiled once per instruction set as the kernels are and run with
// the one the kernels use (ONDAVI_SIMD caps it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/frame_floor.h"
#include "platform/soft/pixel_memory.h"
#include "platform/soft/simd.h"

namespace ondavi::bench {

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 504;
constexpr int kCubeSize = 305;  // 93 025 pixels
constexpr int kCubeX = 350, kCubeY = 100;
constexpr uint32_t kClearColour = 0xFF04000Fu;
constexpr uint16_t kBackgroundDepth = 58300;

struct Floor {
    // The device's pixel memory (the presented image stands for the
    // window's shared image, which is on huge pages too).
    platform::soft::PixelVector<uint32_t> color, background, overlay, presented;
    platform::soft::PixelVector<uint16_t> depth;
    uint32_t cubeTexture[25];
    uint8_t cubeColumn[kCubeSize];  // the texture column of each pixel column

    Floor() {
        const size_t n = static_cast<size_t>(kWidth) * kHeight;
        color.assign(n, 0);
        presented.assign(n, 0);
        depth.assign(n, 0);
        background.resize(n);
        overlay.resize(n);
        std::mt19937 rng(7);
        for (uint32_t& p : background) p = rng() | 0xFF000000u;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                overlay[static_cast<size_t>(y) * kWidth + x] = y % 2 ? (rng() & 0x00FFFFFFu) | 0x60000000u : 0u;
        for (uint32_t& t : cubeTexture) t = rng() | 0xFF000000u;
        for (int x = 0; x < kCubeSize; ++x) cubeColumn[x] = static_cast<uint8_t>(x * 5 / kCubeSize);
    }
};

namespace sse2 {
#include "bench/frame_floor_body.h"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "bench/frame_floor_body.h"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
namespace avx512 {
#include "bench/frame_floor_body.h"
}  // namespace avx512
#pragma GCC pop_options

void FloorFrame(Floor& f) {
    switch (platform::soft::ActiveSimdTarget()) {
        case platform::soft::SimdTarget::kAvx512: avx512::Frame(f); return;
        case platform::soft::SimdTarget::kAvx2: avx2::Frame(f); return;
        default: sse2::Frame(f); return;
    }
}

void BM_FrameFloor(benchmark::State& state) {
    Floor f;
    for (auto _ : state) {
        FloorFrame(f);
        benchmark::DoNotOptimize(f.presented.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(platform::soft::SimdTargetName(platform::soft::ActiveSimdTarget()));
}
BENCHMARK(BM_FrameFloor)->Unit(benchmark::kMillisecond);

}  // namespace

double FrameFloorSeconds() {
    static const double seconds = [] {
        Floor f;
        std::vector<double> runs;
        for (int i = 0; i < 41; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            FloorFrame(f);
            benchmark::DoNotOptimize(f.presented.data());
            runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::nth_element(runs.begin(), runs.begin() + 20, runs.end());
        return runs[20];
    }();
    return seconds;
}

}  // namespace ondavi::bench
