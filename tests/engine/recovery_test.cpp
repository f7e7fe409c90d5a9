// Device-loss recovery: the modes' changes to the present parameters, the
// order of one attempt, what is put back after the reset, and recovery of
// a device lost on purpose through the frame cycle.
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/toolkit.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/matrix_checks.h"

namespace ondavi::test {
namespace {

using ::testing::ElementsAreArray;

const std::vector<std::string>& DefaultStateCalls() {
    // The vector is static so that every call returns the same one. The tests take begin() and
    // end() from two separate calls, which would not form a range if each call built its own
    // vector. The order is part of the check: state 29 comes after 137, and the 23 render states
    // come before the 10 sampler states, five for each of two samplers.
    static const std::vector<std::string> calls = {
        "SetRenderState(7, 1)",     "SetRenderState(8, 3)",     "SetRenderState(9, 2)",
        "SetRenderState(14, 1)",    "SetRenderState(15, 0)",    "SetRenderState(16, 1)",
        "SetRenderState(19, 2)",    "SetRenderState(22, 1)",    "SetRenderState(23, 4)",
        "SetRenderState(24, 0)",    "SetRenderState(25, 8)",    "SetRenderState(26, 0)",
        "SetRenderState(27, 0)",    "SetRenderState(28, 0)",    "SetRenderState(34, 0)",
        "SetRenderState(35, 0)",    "SetRenderState(36, 0)",    "SetRenderState(37, 1)",
        "SetRenderState(38, 1)",    "SetRenderState(48, 0)",    "SetRenderState(136, 1)",
        "SetRenderState(137, 1)",   "SetRenderState(29, 0)",    "SetSamplerState(0, 6, 2)",
        "SetSamplerState(0, 5, 2)", "SetSamplerState(0, 7, 2)", "SetSamplerState(0, 1, 1)",
        "SetSamplerState(0, 2, 1)", "SetSamplerState(1, 6, 2)", "SetSamplerState(1, 5, 2)",
        "SetSamplerState(1, 7, 2)", "SetSamplerState(1, 1, 1)", "SetSamplerState(1, 2, 1)",
    };
    return calls;
}

CameraRecord& AddCamera(uint8_t active, float fieldOfView = 45.0f) {
    // Callers keep the returned reference while they add more cameras, so the list must not move
    // its elements as it grows.
    CameraRecord& c = Engine().cameraList->emplace_back();
    c.active = active;
    c.fieldOfView = fieldOfView;
    c.nearPlane = 0.5f;
    c.farPlane = 250.0f;
    // Eye and target differ only in z, so the camera looks straight along +z with up at a right
    // angle, which gives a well-defined view matrix.
    c.eye = D3DXVECTOR3(0.25f, -0.5f, 0.0f);
    c.target = D3DXVECTOR3(0.25f, -0.5f, 1.0f);
    c.up = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    c.projection._11 = 42.0f;  // marks a projection nobody rebuilt
    return c;
}

LightRecord& AddLight(int32_t index) {
    LightRecord& l = Engine().lightList->emplace_back();
    l.index = index;
    l.light.Type = D3DLIGHT_DIRECTIONAL;
    l.light.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    // This differs from the diagonal that recovery writes, so a light that was not reset can be
    // told apart. The angles are arbitrary marks for checking that recovery leaves them alone.
    l.light.Direction = D3DVECTOR{0, 0, 1};
    l.angleX = 12.0f;
    l.angleY = 34.0f;
    return l;
}

// ---- modes --------------------------------------------------------------------------------------

TEST(RecoverDevice, Mode1OnAWorkingDeviceWithDefaultIntervalReturnsAtOnce) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    engine.device()->clearLog();
    EXPECT_EQ(RecoverDevice(1), 1);
    // The device answers that it is fine and the interval is already the default one, so nothing
    // calls for a Reset.
    EXPECT_THAT(engine.device()->log, ElementsAreArray({"TestCooperativeLevel"}));
}

TEST(RecoverDevice, Mode1OnALostDeviceResets) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // The interval already matches mode 1, so the reported loss alone must cause the reset.
    engine.device()->fail("TestCooperativeLevel", D3DERR_DEVICENOTRESET, 1);
    engine.device()->clearLog();
    EXPECT_EQ(RecoverDevice(1), 1);
    EXPECT_EQ(engine.device()->resetCount, 1);
    EXPECT_EQ(engine.device()->lastResetParameters.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
}

TEST(RecoverDevice, Modes1And2SwitchThePresentationInterval) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    RecordingDevice& device = *engine.device();

    // Modes 1 and 2 reset a working device only when the interval changes. Here it goes from
    // default to immediate (reset 1), stays immediate (no reset), then returns to default (reset
    // 2).
    EXPECT_EQ(RecoverDevice(2), 1);
    EXPECT_EQ(device.resetCount, 1);
    EXPECT_EQ(device.lastResetParameters.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    // The new interval is also kept in the engine's own parameters, which is what lets the second
    // call find nothing to change.
    EXPECT_EQ(Engine().presentParameters.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);

    device.clearLog();
    EXPECT_EQ(RecoverDevice(2), 1);  // already immediate, device fine
    EXPECT_THAT(device.log, ElementsAreArray({"TestCooperativeLevel"}));

    EXPECT_EQ(RecoverDevice(1), 1);
    EXPECT_EQ(device.resetCount, 2);
    EXPECT_EQ(device.lastResetParameters.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
}

TEST(RecoverDevice, Mode5ResetsWithTheCreationValues) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // Both fields are set to values unlike those used at creation, so the expectations below hold
    // only if mode 5 writes them back.
    Engine().presentParameters.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES;
    Engine().presentParameters.Flags = 0;
    EXPECT_EQ(RecoverDevice(5), 1);
    EXPECT_EQ(engine.device()->lastResetParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(engine.device()->lastResetParameters.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
    EXPECT_EQ(engine.device()->lastResetParameters.Windowed, TRUE);
    EXPECT_EQ(engine.device()->lastResetParameters.hDeviceWindow, engine.windowHandle());
}

TEST(RecoverDevice, UnsupportedMultisampleAnswers0AndStillResetsUnchanged) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // No count is given, so the check keeps failing. The answer 0 reports the refused
    // multisampling, not the reset, which is still carried out with the old parameters.
    engine.direct3D->fail("CheckDeviceMultiSampleType", D3DERR_NOTAVAILABLE);
    engine.direct3D->log.clear();
    EXPECT_EQ(RecoverDevice(6), 0);
    // The last argument is the multisample type asked for, the mode minus five: 6 - 5 = 1.
    EXPECT_THAT(engine.direct3D->log, ElementsAreArray({"CheckDeviceMultiSampleType(0, 1, 22, 0, 1)"}));
    EXPECT_EQ(engine.device()->resetCount, 1);
    EXPECT_EQ(engine.device()->lastResetParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(engine.device()->lastResetParameters.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
}

TEST(RecoverDevice, SupportedMultisampleTypesAreModeMinusFive) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    engine.direct3D->acceptMultiSample = true;
    for (int mode = 6; mode <= 9; ++mode) {
        engine.direct3D->log.clear();
        EXPECT_EQ(RecoverDevice(mode), 1);
        EXPECT_THAT(engine.direct3D->log, ElementsAreArray({"CheckDeviceMultiSampleType(0, 1, 22, 0, " +
                                                            std::to_string(mode - 5) + ")"}));
        EXPECT_EQ(engine.device()->lastResetParameters.MultiSampleType, static_cast<D3DMULTISAMPLE_TYPE>(mode - 5));
        // Direct3D 9 does not allow a lockable back buffer together with multisampling, so the
        // flag has to go when a type is set.
        EXPECT_EQ(engine.device()->lastResetParameters.Flags, 0u);
    }
    // The change stays for later resets; mode 5 takes it back.
    RecoverDevice(0);
    // The loop ended with mode 9, so type 9 - 5 = 4 is still stored, and mode 0 resets with it
    // unchanged.
    EXPECT_EQ(engine.device()->lastResetParameters.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    RecoverDevice(5);
    EXPECT_EQ(engine.device()->lastResetParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(engine.device()->lastResetParameters.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
}

TEST(RecoverDevice, OtherModesResetWithUnchangedParameters) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // This is a copy, not a reference, because recovery may change the engine's parameters in
    // place and the comparison would then prove nothing.
    const D3DPRESENT_PARAMETERS before = Engine().presentParameters;
    int resets = 0;
    for (int mode : {0, 10, -1, 1000}) {
        EXPECT_EQ(RecoverDevice(mode), 1) << mode;
        // The counter grows before the comparison, so each of the four modes must cause exactly
        // one reset of its own, even though the device is fine.
        EXPECT_EQ(engine.device()->resetCount, ++resets);
        const D3DPRESENT_PARAMETERS& after = engine.device()->lastResetParameters;
        EXPECT_EQ(after.Windowed, before.Windowed);
        EXPECT_EQ(after.PresentationInterval, before.PresentationInterval);
        EXPECT_EQ(after.MultiSampleType, before.MultiSampleType);
        EXPECT_EQ(after.Flags, before.Flags);
    }
}

TEST(RecoverDevice, Modes4And3RememberAndRestoreTheWindowPosition) {
    EngineHarness engine({.recordDevice = true, .toolkitWindow = true});
    ASSERT_EQ(engine.open(), 1);
    platform::OffscreenWindow& window = engine.window();

    // Mode 4 leaves windowed mode and first notes where the window stands; mode 3 is its
    // counterpart and puts the window back there. The two calls share the remembered coordinates
    // in the engine's globals.
    window.setFramePosition(120, 80);
    RecoverDevice(4);
    EXPECT_EQ(Engine().rememberedWindowX, 120);
    EXPECT_EQ(Engine().rememberedWindowY, 80);
    EXPECT_EQ(engine.device()->lastResetParameters.Windowed, FALSE);

    // Mode 3 keeps coordinates already remembered and moves the window back.
    window.setFramePosition(5, 6);
    // A non-zero extended style is planted so that the later check can show that mode 3 clears it.
    window.setExStyle(0x8);
    RecoverDevice(3);
    EXPECT_EQ(engine.device()->lastResetParameters.Windowed, TRUE);
    EXPECT_EQ(Engine().rememberedWindowX, 120);
    EXPECT_EQ(Engine().rememberedWindowY, 80);
    int x = 0, y = 0;
    window.framePosition(&x, &y);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(window.exStyle(), 0);
    EXPECT_EQ(window.clientWidth(), 1000);  // the size stays

    // Mode 4 always takes both anew.
    window.setFramePosition(7, 9);
    RecoverDevice(4);
    EXPECT_EQ(Engine().rememberedWindowX, 7);
    EXPECT_EQ(Engine().rememberedWindowY, 9);
}

TEST(RecoverDevice, Mode3TakesOnlyTheCoordinatesStillZero) {
    EngineHarness engine({.recordDevice = true, .toolkitWindow = true});
    ASSERT_EQ(engine.open(), 1);
    platform::OffscreenWindow& window = engine.window();
    // Only x is set; y stays 0, which mode 3 takes as not yet remembered. It therefore keeps 50
    // for x and reads 200 for y from the window, and then moves the window to (50, 200).
    Engine().rememberedWindowX = 50;
    window.setFramePosition(300, 200);
    RecoverDevice(3);
    EXPECT_EQ(Engine().rememberedWindowX, 50);
    EXPECT_EQ(Engine().rememberedWindowY, 200);
    int x = 0, y = 0;
    window.framePosition(&x, &y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 200);
}

// ---- one attempt ----------------------------------------------------------------------------------

TEST(RecoverDevice, OneAttemptRunsItsStepsInOrder) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // Without a viewport rectangle, recovery makes no SetViewport call, so one has to be set for
    // the full sequence to appear.
    SetViewportRect(0, 0, 1000, 504);
    RecordingDevice& device = *engine.device();
    EngineGlobals& g = Engine();

    // The default font and two sprites with batches (one without), all logged
    // into the device's log.
    FontRecord& font = g.fontList->front();
    font.font = new RecordingFont(nullptr, &device.log, "Font");
    font.batch = new RecordingSprite(nullptr, &device.log, "FontBatch");
    g.spriteList->emplace_back().batch = new RecordingSprite(nullptr, &device.log, "Sprite1");
    // This record has no batch and must be skipped, which is why no Sprite2 appears in the
    // expected calls.
    g.spriteList->emplace_back();
    g.spriteList->emplace_back().batch = new RecordingSprite(nullptr, &device.log, "Sprite3");

    // The first camera is inactive, the second is the one to be restored, and the third is active
    // too but comes later. This separates "first active" from both "first" and "last active".
    CameraRecord& inactive = AddCamera(0);
    CameraRecord& active = AddCamera(1);
    CameraRecord& later = AddCamera(1, 90.0f);
    LightRecord& light0 = AddLight(0);
    // The index differs from the light's place in the list, which is 1. The expected SetLight(3)
    // shows that the record's index is used.
    AddLight(3);
    // Starting from 1 makes it visible that recovery writes the size anew from the viewport.
    g.viewWidth = g.viewHeight = 1;

    device.clearLog();
    EXPECT_EQ(RecoverDevice(5), 1);

    // Fonts and sprites must let go of their device resources before the Reset, because Direct3D 9
    // refuses to reset while such resources are held, and they get them back only afterwards. The
    // viewport is set before the camera's matrices and again after them; projection (3) goes
    // before view (2). The default states come last.
    std::vector<std::string> expected = {
        "Font.OnLostDevice",
        "FontBatch.OnLostDevice",
        "Sprite1.OnLostDevice",
        "Sprite3.OnLostDevice",
        "Reset",
        "SetViewport(0, 0, 1000, 504, 0, 1)",
        "SetTransform(3)",
        "SetTransform(2)",
        "SetViewport(0, 0, 1000, 504, 0, 1)",
        "SetLight(0)",
        "LightEnable(0, 1)",
        "SetLight(3)",
        "LightEnable(3, 1)",
        "Font.OnResetDevice",
        "FontBatch.OnResetDevice",
        "Sprite1.OnResetDevice",
        "Sprite3.OnResetDevice",
    };
    expected.insert(expected.end(), DefaultStateCalls().begin(), DefaultStateCalls().end());
    EXPECT_THAT(device.log, ElementsAreArray(expected));

    // The first active camera's projection and view, rebuilt from the viewport.
    EXPECT_EQ(g.viewWidth, 1000);
    EXPECT_EQ(g.viewHeight, 504);
    D3DXMATRIX projection, view;
    // The field of view is kept in degrees, and the rounded factor 0.017453 turns it into radians.
    // The aspect ratio comes from the viewport, 1000 / 504, or about 1.98, and the planes are
    // those set by AddCamera.
    D3DXMatrixPerspectiveFovLH(&projection, 45.0f * 0.017453f, 1000.0f / 504.0f, 0.5f, 250.0f);
    D3DXMatrixLookAtLH(&view, &active.eye, &active.target, &active.up);
    EXPECT_TRUE(SameMatrix(active.projection, projection));
    EXPECT_TRUE(SameMatrix(active.view, view));
    // The mark of 42 survives in both other cameras, so neither the inactive one nor the later
    // active one was rebuilt.
    EXPECT_EQ(inactive.projection._11, 42.0f);
    EXPECT_EQ(later.projection._11, 42.0f);
    D3DMATRIX onDevice{};
    // Asking the wrapped device shows which matrix actually arrived; the log only records that a
    // SetTransform call was made.
    device.inner()->GetTransform(D3DTS_PROJECTION, &onDevice);
    EXPECT_TRUE(SameMatrix(onDevice, projection));
    device.inner()->GetTransform(D3DTS_VIEW, &onDevice);
    EXPECT_TRUE(SameMatrix(onDevice, view));

    // Lights point along the normalised diagonal; their angles stay.
    const float n = 1.0f / std::sqrt(3.0f);
    // The diagonal (1, 1, 1) has length sqrt(3), so each component becomes about 0.57735. The
    // tolerance allows for float rounding.
    EXPECT_NEAR(light0.light.Direction.x, n, 1e-6);
    EXPECT_NEAR(light0.light.Direction.y, n, 1e-6);
    EXPECT_NEAR(light0.light.Direction.z, n, 1e-6);
    EXPECT_EQ(light0.angleX, 12.0f);
    EXPECT_EQ(light0.angleY, 34.0f);
    D3DLIGHT9 onDeviceLight{};
    // The second light is checked on the device itself, under its own index, for both the new
    // direction and the enabled state.
    ASSERT_EQ(device.inner()->GetLight(3, &onDeviceLight), D3D_OK);
    EXPECT_NEAR(onDeviceLight.Direction.y, n, 1e-6);
    BOOL enabled = FALSE;
    device.inner()->GetLightEnable(3, &enabled);
    EXPECT_TRUE(enabled);
}

TEST(RecoverDevice, WithoutCameraLightsOrViewportOnlyResetsBatchesAndDefaults) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    FontRecord& font = Engine().fontList->front();
    font.font = new RecordingFont(nullptr, &engine.device()->log, "Font");
    font.batch = new RecordingSprite(nullptr, &engine.device()->log, "FontBatch");
    // An inactive camera counts as none. With no viewport and no lights either, the SetViewport,
    // SetTransform and SetLight calls must all be missing from the list.
    AddCamera(0);
    engine.device()->clearLog();
    EXPECT_EQ(RecoverDevice(5), 1);
    std::vector<std::string> expected = {"Font.OnLostDevice", "FontBatch.OnLostDevice", "Reset",
                                         "Font.OnResetDevice", "FontBatch.OnResetDevice"};
    expected.insert(expected.end(), DefaultStateCalls().begin(), DefaultStateCalls().end());
    EXPECT_THAT(engine.device()->log, ElementsAreArray(expected));
}

TEST(RecoverDevice, FailedResetStillRestoresEverything) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    SetViewportRect(0, 0, 1000, 504);
    AddCamera(1);
    AddLight(0);
    // Every Reset fails here, yet RecoverDevice answers 1 and goes through the restoring steps.
    // Its answer therefore does not tell whether the device is back; the next present does.
    engine.device()->fail("Reset", D3DERR_DEVICELOST);
    engine.device()->clearLog();
    EXPECT_EQ(RecoverDevice(5), 1);
    const CallLog& log = engine.device()->log;
    // A count of exactly one also shows that a failed reset is not tried again within the same
    // call.
    EXPECT_EQ(CountCalls(log, "SetTransform(3)"), 1);
    EXPECT_EQ(CountCalls(log, "LightEnable(0, 1)"), 1);
    // Five sampler states are set for each of two samplers, which makes 10.
    EXPECT_EQ(CountPrefix(log, "SetSamplerState"), 10);
}

// ---- a device lost on purpose --------------------------------------------------------------------

TEST(DeviceLoss, PresentFrameRecoversOncePerFrameUntilTheDeviceIsBack) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    SetViewportRect(0, 0, 1000, 504);
    SetClearColor(0x00FF0000u);
    EngineGlobals& g = Engine();
    RecordingDevice& device = *engine.device();
    CameraRecord& camera = AddCamera(1);
    AddLight(0);
    auto* sprite = new RecordingSprite(nullptr, &device.log, "Sprite");
    g.spriteList->emplace_back().batch = sprite;

    RunEmptyFrame();
    // The window counts only frames that were really shown, so a later rise in this number marks
    // the end of the loss.
    const int shown = engine.window().presentCount();
    ASSERT_EQ(shown, 1);

    // Two restores are refused; the third attempt gets the surface back.
    engine.window().loseSurface(2);
    int failedFrames = 0;
    // Frames 0 and 1 fail to present and their resets are refused. Frame 2 fails to present too,
    // but its reset succeeds, and frame 3 is shown. The limit of 10 ends the loop if the device
    // never comes back; the checks after it then fail.
    for (int frame = 0; frame < 10; ++frame) {
        device.clearLog();
        RunEmptyFrame();
        const int presents = CountPrefix(device.log, "Present");
        const int resets = CountCalls(device.log, "Reset");
        // One present per frame, even when it fails: recovery does not present the frame again, so
        // the picture returns only with the next one.
        ASSERT_EQ(presents, 1);
        if (engine.window().presentCount() > shown) {
            EXPECT_EQ(resets, 0);
            // Each failed frame's attempt paused 100 ms, which the next
            // frame's delta holds.
            EXPECT_GE(g.frameDelta, 0.1f);
            break;
        }
        ++failedFrames;
        EXPECT_EQ(resets, 1) << "one attempt per failed present";
        EXPECT_EQ(CountCalls(device.log, "Sprite.OnLostDevice"), 1);
        EXPECT_EQ(CountCalls(device.log, "Sprite.OnResetDevice"), 1);
        // Frame 0 is left out because the frame before it was shown normally and no recovery pause
        // lies between their presents.
        if (frame > 0) {
            EXPECT_GE(g.frameDelta, 0.1f);
        }
    }
    EXPECT_EQ(failedFrames, 3);
    ASSERT_EQ(engine.window().presentCount(), shown + 1);

    // Drawing resumed with the device state put back.
    for (uint32_t p : {engine.window().pixel(0, 0), engine.window().pixel(999, 503), engine.window().pixel(500, 250)})
        EXPECT_EQ(p & 0xFFFFFFu, 0x0000FFu);
    D3DMATRIX projection{};
    device.inner()->GetTransform(D3DTS_PROJECTION, &projection);
    // The matrix on the device must equal the one in the camera record, so the restored projection
    // is the one recovery rebuilt.
    EXPECT_TRUE(SameMatrix(projection, camera.projection));
    BOOL enabled = FALSE;
    device.inner()->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
    // 0 is not a valid cull mode and D3DCULL_NONE is 1, so the check cannot pass on the initial
    // value if the query fails.
    DWORD cull = 0;
    device.inner()->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, D3DCULL_NONE);
    D3DVIEWPORT9 viewport{};
    device.inner()->GetViewport(&viewport);
    // The viewport set before the loss must be back at its full size, not at a size chosen by the
    // reset.
    EXPECT_EQ(viewport.Width, 1000u);
    EXPECT_EQ(viewport.Height, 504u);
}

}  // namespace
}  // namespace ondavi::test
