// The title scene: built once at start-up, drawn once per frame, and the
// start-up that opens it, shared by the launcher, ondavi-frames, the
// benchmarks and the tests.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "layer2d/layer2d.h"
#include "platform/toolkit.h"
#include "scene3d/scene3d.h"

namespace ondavi::launcher {

constexpr int kTitleWindow = 0;  // the toolkit's window number
constexpr int kTitleWidth = 1000;
constexpr int kTitleHeight = 504;
constexpr uint32_t kTitleClearRgb = toolkit::RGB(4, 0, 15);

struct TitleScene {
    Handle camera = 0;
    Handle light = 0;
    Handle cube = 0;
    Handle background = 0;
    Handle overlay = 0;
    float swayCounter = 0.0f;
    float swayOffset = 0.0f;
};

// The start-up, in the launcher's order:
//   PrepareTitle();          the toolkit, the engine's tables, the decoders
//                            (the launcher starts the music player here)
//   OpenTitleWindow();       the window with its windowed screen
//   OpenTitleScene(scene);   the engine on the window, then SetUpTitleScene
void PrepareTitle();
// False when the window or its presentation surface cannot be opened.
bool OpenTitleWindow();
// Opens the engine on the title window and, when that leaves a device (any
// status but those that leave none), sets the scene up. Answers
// OpenEngineOnWindow's status.
int OpenTitleScene(TitleScene& scene);
// On an engine open on a window of width x height: the viewport, the clear
// colour and the scene build.
void SetUpTitleScene(TitleScene& scene, int width = kTitleWidth, int height = kTitleHeight);
// For headless runs (ondavi-frames, benchmarks), before PrepareTitle: the
// toolkit's off-screen backend, and the sound device claimed through SDL's
// dummy driver unless a driver was asked for, so no audio system is probed.
void ChooseHeadlessTitle();

// The scene build, in its order; needs the engine open on a window, the
// viewport and the clear colour set.
void BuildTitleScene(TitleScene& scene);
// The scene's per-frame calls, between BeginFrame and EndFrame.
void DrawTitleScene(TitleScene& scene);
// One whole frame: BeginFrame, the scene's calls, EndFrame, PresentFrame.
void DrawTitleFrame(TitleScene& scene);

}  // namespace ondavi::launcher
