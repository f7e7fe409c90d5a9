// The title scene: background, textured turning cube under a swaying camera,
// scan-line overlay and a sine-waving scroller.
#include "launcher/title_scene.h"

#include <cmath>
#include <cstdlib>

#include "assets/assets.h"
#include "launcher/launcher.h"
#include "platform/toolkit.h"

namespace ondavi::launcher {

namespace {

constexpr int kScrollSlot = 0;
constexpr int kGradientImage = 0;
constexpr int kFlipOnRetrace = 1;

}  // namespace

void PrepareTitle() {
    toolkit::Startup();
    PrepareEngineTables();
    toolkit::UsePngDecoder();
    toolkit::UseJpegDecoder();
}

bool OpenTitleWindow() {
    toolkit::OpenWindow(kTitleWindow, 0, 0, kTitleWidth, kTitleHeight, kWindowTitle, toolkit::kWindowFlagsFixed);
    // The menu entry's icon, so that task bars do not show a blank one.
    const assets::Blob icon = assets::IconPng();
    toolkit::SetWindowIcon(kTitleWindow, icon.data, icon.size);
    return toolkit::OpenWindowedScreen(toolkit::WindowHandle(kTitleWindow), 0, 0, kTitleWidth, kTitleHeight, 1, 0,
                                       0, kFlipOnRetrace) != 0;
}

int OpenTitleScene(TitleScene& scene) {
    const int status = OpenEngineOnWindow(toolkit::WindowHandle(kTitleWindow));
    // No engine operation may run on a missing device; statuses that leave
    // one (9, 10) still draw.
    if (Engine().device) SetUpTitleScene(scene);
    return status;
}

void SetUpTitleScene(TitleScene& scene, int width, int height) {
    SetViewportRect(0, 0, width, height);
    SetClearColor(kTitleClearRgb);
    BuildTitleScene(scene);
}

void ChooseHeadlessTitle() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    toolkit::SelectBackend(toolkit::Backend::Offscreen);
}

void BuildTitleScene(TitleScene& scene) {
    scene.camera = CreateCamera();
    scene.light = CreateLight(1);
    scene.cube = CreateCube();
    PositionEntity(scene.cube, 0.0f, 0.0f, 3.5f);
    SetWireframe(0);

    if (toolkit::CreateImage(kGradientImage, 5, 5)) {
        const uint32_t topLeft = toolkit::RGB(245, 176, 0);
        const uint32_t topRight = toolkit::RGB(44, 31, 96);
        const uint32_t bottomLeft = toolkit::RGB(25, 12, 74);
        const uint32_t bottomRight = toolkit::RGB(100, 89, 87);
        FillImageGradient(kGradientImage, 0, topLeft, topRight, bottomLeft, bottomRight);
        const Handle texture = CreateTextureFromImage(kGradientImage);
        SetEntityTexture(scene.cube, texture);
        toolkit::FreeImage(kGradientImage);
    }

    const assets::Blob font = assets::FontPng();
    LoadScrollFont(kScrollSlot, font.data, font.data + font.size);
    SetScrollText(kScrollSlot, assets::ScrollText());
    CreateScroller(kScrollSlot, 0, 0, 440, 0, 1010);
    SetScrollerWave(kScrollSlot, 3, 0, 30, 10.0f);
    SetScrollerSpeed(kScrollSlot, 3);

    const assets::Blob background = assets::BackgroundJpeg();
    scene.background = CreateSpriteFromMemory(background.data, static_cast<uint32_t>(background.size));
    const assets::Blob overlay = assets::OverlayPng();
    scene.overlay = CreateSpriteFromMemory(overlay.data, static_cast<uint32_t>(overlay.size));
}

// Depth and blend are set after the draws: a queued draw copies them when
// it is queued, so each frame uses the values of the frame before.
void DrawTitleScene(TitleScene& scene) {
    DrawScroller(kScrollSlot);
    DrawSprite(scene.background, 0, 0);
    SetSpriteDepth(scene.background, 9.0f);
    DrawSprite(scene.overlay, 0, 0);
    SetSpriteDepth(scene.overlay, 0.0f);
    SetSpriteBlend(scene.overlay, 4, 6);
    TurnEntity(scene.cube, 0.9f, 0.9f, 0.9f);

    // Counted per frame, not per second: a full swing every 400 frames.
    scene.swayCounter = scene.swayCounter + 1.0f;
    scene.swayOffset = sinf(scene.swayCounter * 3.1415927f / 200.0f) * 1.0f;
    PositionEntity(scene.camera, scene.swayOffset, -0.5f, 0.0f);

    DrawPrimitiveQueue();
    RenderSpriteQueue();
    DrawTextQueue();
    RenderEntity(scene.cube);
}

void DrawTitleFrame(TitleScene& scene) {
    BeginFrame();
    DrawTitleScene(scene);
    EndFrame();
    PresentFrame();
}

}  // namespace ondavi::launcher
