// One whole title-scene frame (BeginFrame .. PresentFrame) on the toolkit's
// off-screen window, after the scene has been built as the launcher builds
// it. The off-screen present never waits, so this is the drawing cost alone:
// clear, ~1000 scroller columns, the two full-window sprites, the cube.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/frame_floor.h"
#include "engine/engine.h"
#include "engine/globals.h"
#include "launcher/title_scene.h"
#include "platform/toolkit.h"
#include "platform/window.h"

namespace {

// Start-up as the launcher does it, minus the music player and the keys.
// The window lends its memory for the frames, as the desktop window lends
// its shared images or surface, so the device draws where the frame is shown
// from and the present copies nothing.
bool OpenHeadlessTitle(ondavi::launcher::TitleScene& scene) {
    ondavi::launcher::ChooseHeadlessTitle();
    ondavi::launcher::PrepareTitle();
    if (!ondavi::launcher::OpenTitleWindow()) return false;
    if (auto* window = dynamic_cast<platform::OffscreenWindow*>(toolkit::WindowHandle(ondavi::launcher::kTitleWindow)))
        window->lendFrameMemory(true);
    ondavi::launcher::OpenTitleScene(scene);
    return ondavi::Engine().device != nullptr;
}

void CloseTitleScene() {
    ondavi::DiscardEngine();
    toolkit::Release();
}

// Warms up with state.range(0) frames: 3 fill the queues to their steady
// size, 400 also fill the scroller's band (it grows over ~340 frames), so
// the second figure is the steady scene with its ~1000 glyph draws.
void BM_TitleSceneFrame(benchmark::State& state) {
    ondavi::launcher::TitleScene scene;
    if (!OpenHeadlessTitle(scene)) {
        CloseTitleScene();
        state.SkipWithError("the title scene could not be opened off-screen");
        return;
    }
    for (int64_t i = 0; i < state.range(0); ++i) ondavi::launcher::DrawTitleFrame(scene);
    auto* window = dynamic_cast<platform::OffscreenWindow*>(toolkit::WindowHandle(ondavi::launcher::kTitleWindow));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ondavi::launcher::DrawTitleFrame(scene);
        if (window) benchmark::DoNotOptimize(window->frame().data());
    }
    const double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    // This CPU's floor (BM_FrameFloor) and the frame's time over it.
    const double floor = ondavi::bench::FrameFloorSeconds();
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["x_floor"] = frame / floor;
    CloseTitleScene();
}
BENCHMARK(BM_TitleSceneFrame)->ArgName("warmup")->Arg(3)->Arg(400)->Unit(benchmark::kMillisecond);

// The steady frame (scroller full) drawn as the live program draws it: after
// the thread has slept for state.range(0) us. A live pass sleeps twice, about
// 15 ms in the paced present and 1 ms in the event wait just before the
// frame; meanwhile the core idles and the rest of the machine runs, so the
// frame finds its memory and code colder than back to back. rest_us:0 is the
// back-to-back figure for comparison; only the drawing is timed.
void BM_TitleSceneFrameAfterRest(benchmark::State& state) {
    ondavi::launcher::TitleScene scene;
    if (!OpenHeadlessTitle(scene)) {
        CloseTitleScene();
        state.SkipWithError("the title scene could not be opened off-screen");
        return;
    }
    for (int i = 0; i < 400; ++i) ondavi::launcher::DrawTitleFrame(scene);
    const auto rest = std::chrono::microseconds(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (rest.count() > 0) std::this_thread::sleep_for(rest);
        state.ResumeTiming();
        ondavi::launcher::DrawTitleFrame(scene);
    }
    CloseTitleScene();
}
// At least 0.5 s of frames: with the 15 ms rest that is ~30 s of wall time.
BENCHMARK(BM_TitleSceneFrameAfterRest)
    ->ArgName("rest_us")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(15000)
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
