// The 3D scene's and the 2D layer's share of a title-scene frame, each on
// its own, on a 1000 x 504 off-screen target: one RenderEntity of the
// textured cube at (0, 0, 3.5), the frame's clear, and one frame's 2D work
// (the wave scroller's ~1000 glyph-column draws plus the two full-window
// sprites through RenderSpriteQueue, and the empty text queue).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "engine/engine.h"
#include "launcher/title_scene.h"
#include "layer2d/layer2d.h"
#include "platform/toolkit.h"
#include "scene3d/scene3d.h"

namespace {

using namespace ondavi;

struct Scene {
    launcher::TitleScene title;
    Handle cube = 0, background = 0, overlay = 0;
    bool ok = false;
};

// Engine and scene as the launcher builds them, on the off-screen toolkit.
Scene OpenScene() {
    Scene scene;
    launcher::ChooseHeadlessTitle();
    launcher::PrepareTitle();
    if (!launcher::OpenTitleWindow() || launcher::OpenTitleScene(scene.title) != 1) return scene;
    scene.cube = scene.title.cube;
    scene.background = scene.title.background;
    scene.overlay = scene.title.overlay;
    // Three faces in view, as the turning cube shows most of the time.
    Engine().frameDelta = 1.0f / 60.0f;
    TurnEntity(scene.cube, 30.0f, 45.0f, 10.0f);
    scene.ok = scene.cube && scene.background && scene.overlay;
    return scene;
}

void CloseScene() {
    DiscardEngine();
    toolkit::Release();
}

// False, with the benchmark skipped and the scene closed, when the scene
// could not be built.
bool SceneReady(const Scene& scene, benchmark::State& state) {
    if (scene.ok) return true;
    CloseScene();
    state.SkipWithError("the scene could not be built off-screen");
    return false;
}

void BM_RenderEntityTexturedCube(benchmark::State& state) {
    const Scene scene = OpenScene();
    if (!SceneReady(scene, state)) return;
    IDirect3DDevice9* device = Engine().device;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Engine().clearColour, 1.0f, 0);
    device->BeginScene();
    // The same pose every time: with LESSEQUAL each draw passes the depth
    // test again, so every iteration does the full work of one RenderEntity
    // (which draws the textured cube twice; the device passes over the
    // second draw, identical to the first).
    for (auto _ : state) benchmark::DoNotOptimize(RenderEntity(scene.cube));
    device->EndScene();
    CloseScene();
}
BENCHMARK(BM_RenderEntityTexturedCube)->Unit(benchmark::kMicrosecond);

void BM_FrameClear(benchmark::State& state) {
    const Scene scene = OpenScene();
    if (!SceneReady(scene, state)) return;
    for (auto _ : state) {
        BeginFrame();  // the clear of target and depth, BeginScene
        EndFrame();
        benchmark::ClobberMemory();
    }
    CloseScene();
}
BENCHMARK(BM_FrameClear)->Unit(benchmark::kMicrosecond);

// The title scene's 2D calls of one frame, in the launcher's order.
void Frame2D(const Scene& scene) {
    DrawScroller(0);
    DrawSprite(scene.background, 0, 0);
    SetSpriteDepth(scene.background, 9.0f);
    DrawSprite(scene.overlay, 0, 0);
    SetSpriteDepth(scene.overlay, 0.0f);
    SetSpriteBlend(scene.overlay, 4, 6);
    DrawPrimitiveQueue();
    RenderSpriteQueue();
    DrawTextQueue();
}

void BM_TitleScene2DWork(benchmark::State& state) {
    const Scene scene = OpenScene();
    if (!SceneReady(scene, state)) return;
    IDirect3DDevice9* device = Engine().device;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Engine().clearColour, 1.0f, 0);
    device->BeginScene();
    // Past the scroller's entry from the right edge: the band is full.
    for (int i = 0; i < 400; ++i) Frame2D(scene);
    size_t draws = 0;
    for (auto _ : state) {
        Frame2D(scene);
        // The depth buffer is left as the sprites wrote it; the background
        // at 0.889779 and the overlay at 0 pass LESSEQUAL again every time.
        ++draws;
    }
    device->EndScene();
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(draws), benchmark::Counter::kIsRate);
    CloseScene();
}
BENCHMARK(BM_TitleScene2DWork)->Unit(benchmark::kMillisecond);

// The scroller's glyph-column draws through the sprite batch (Begin, one
// Draw and Flush per column, End) as RenderSpriteQueue sends them, with the
// band full; ns/draw is the time per column. With `pixels` false the
// viewport ends above the band, so every column is clipped away and what
// remains is each draw's fixed cost.
void ScrollerDraws(benchmark::State& state, bool pixels) {
    const Scene scene = OpenScene();
    if (!SceneReady(scene, state)) return;
    IDirect3DDevice9* device = Engine().device;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Engine().clearColour, 1.0f, 0);
    if (!pixels) SetViewportRect(0, 0, launcher::kTitleWidth, 100);
    device->BeginScene();
    for (int i = 0; i < 400; ++i) {
        DrawScroller(0);
        RenderSpriteQueue();
    }
    size_t draws = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DrawScroller(0);
        draws += Engine().spriteDrawQueue->size();
        RenderSpriteQueue();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    device->EndScene();
    state.counters["draws/frame"] =
        static_cast<double>(draws) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["ns/draw"] = seconds * 1e9 / static_cast<double>(std::max<size_t>(draws, 1));
    CloseScene();
}
void BM_ScrollerDraws(benchmark::State& state) { ScrollerDraws(state, true); }
void BM_ScrollerDrawsClipped(benchmark::State& state) { ScrollerDraws(state, false); }
BENCHMARK(BM_ScrollerDraws)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollerDrawsClipped)->Unit(benchmark::kMicrosecond);

// The queueing alone: the scroller's ~1000 DrawSpriteRect calls and the
// queue's reuse, without any drawing.
void BM_ScrollerQueueing(benchmark::State& state) {
    const Scene scene = OpenScene();
    if (!SceneReady(scene, state)) return;
    for (int i = 0; i < 400; ++i) {
        DrawScroller(0);
        Engine().spriteDrawQueue->clear();
    }
    size_t queued = 0;
    for (auto _ : state) {
        DrawScroller(0);
        queued += Engine().spriteDrawQueue->size();
        Engine().spriteDrawQueue->clear();
    }
    state.counters["draws/frame"] =
        static_cast<double>(queued) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    CloseScene();
}
BENCHMARK(BM_ScrollerQueueing)->Unit(benchmark::kMicrosecond);

}  // namespace
