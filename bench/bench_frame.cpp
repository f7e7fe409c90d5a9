// One whole title-scene frame (BeginFrame .. PresentFrame) on the toolkit's
// off-screen window, after the scene has been built as the launcher builds
// it. The off-screen present never waits, so this is the drawing cost alone:
// clear, ~1000 scroller columns, the two full-window sprites, the cube.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/engine.h"
#include "engine/globals.h"
#include "launcher/launcher.h"
#include "launcher/title_scene.h"
#include "platform/toolkit.h"
#include "platform/window.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 504;

// Start-up as the launcher does it, minus the music player and the keys.
bool OpenTitleScene(ondavi::launcher::TitleScene& scene) {
    // Headless: the sound device is claimed through SDL's dummy driver
    // (unless a driver was asked for), so no audio system is probed.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    toolkit::SelectBackend(toolkit::Backend::Offscreen);
    toolkit::Startup();
    ondavi::PrepareEngineTables();
    toolkit::UsePngDecoder();
    toolkit::UseJpegDecoder();
    if (!toolkit::OpenWindow(0, 0, 0, kWidth, kHeight, ondavi::launcher::kWindowTitle, toolkit::WINDOW_FLAGS_FIXED))
        return false;
    if (!toolkit::OpenWindowedScreen(toolkit::WindowHandle(0), 0, 0, kWidth, kHeight, 1, 0, 0, 1)) return false;
    ondavi::OpenEngineOnWindow(toolkit::WindowHandle(0));
    if (!ondavi::Engine().device) return false;
    ondavi::SetViewportRect(0, 0, kWidth, kHeight);
    ondavi::SetClearColor(toolkit::RGB(4, 0, 15));
    ondavi::launcher::BuildTitleScene(scene);
    return true;
}

void CloseTitleScene() {
    ondavi::DiscardEngine();
    toolkit::Release();
}

void DrawFrame(ondavi::launcher::TitleScene& scene) {
    ondavi::BeginFrame();
    ondavi::launcher::DrawTitleScene(scene);
    ondavi::EndFrame();
    ondavi::PresentFrame();
}

void BM_TitleSceneFrame(benchmark::State& state) {
    ondavi::launcher::TitleScene scene;
    if (!OpenTitleScene(scene)) {
        CloseTitleScene();
        state.SkipWithError("the title scene could not be opened off-screen");
        return;
    }
    // The first frames fill the queues to their steady size.
    for (int i = 0; i < 3; ++i) DrawFrame(scene);
    auto* window = dynamic_cast<platform::OffscreenWindow*>(toolkit::WindowHandle(0));
    for (auto _ : state) {
        DrawFrame(scene);
        if (window) benchmark::DoNotOptimize(window->frame().data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    CloseTitleScene();
}
BENCHMARK(BM_TitleSceneFrame)->Unit(benchmark::kMillisecond);

}  // namespace
