// The title scene: built once at start-up, drawn once per frame.
#pragma once

#include "engine/engine.h"
#include "layer2d/layer2d.h"
#include "scene3d/scene3d.h"

namespace ondavi::launcher {

struct TitleScene {
    Handle camera = 0;
    Handle light = 0;
    Handle cube = 0;
    Handle background = 0;
    Handle overlay = 0;
    float swayCounter = 0.0f;
    float swayOffset = 0.0f;
};

// The scene build, in its order; needs the engine open on a window, the
// viewport and the clear colour set.
void BuildTitleScene(TitleScene& scene);
// The scene's per-frame calls, between BeginFrame and EndFrame.
void DrawTitleScene(TitleScene& scene);

}  // namespace ondavi::launcher
