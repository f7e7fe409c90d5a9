// Engine start-up: OpenEngineOnWindow's statuses and steps, the present
// parameters, the default render states, viewport and clear colour, the
// timer request and the engine's behaviour without a device.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include <fontconfig/fontconfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/toolkit.h"
#include "platform/win32.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

using ::testing::ElementsAreArray;

// Drives engine start-up and reads the outcome from two places: the shared state behind Engine()
// and the call logs of the fakes inside EngineHarness. A test builds a harness, arranges failures
// or settings on its fakes, calls engine.open() or EngineStartup(), then compares the returned
// status with what was left behind. Arrangements have to come before the call, because the opening
// makes its device calls straight away. The first helper is shared by the failed and repeated
// openings, which must both leave a full set of empty lists. Later tests call single operations on
// an opened engine, or on one without a device.
void ExpectListsExistEmpty() {
    EngineGlobals& g = Engine();
    // The lines below dereference these pointers, so this has to be an ASSERT. It ends only this
    // helper: the calling test carries on with its own checks.
    ASSERT_TRUE(g.meshList && g.textureList && g.cameraList && g.lightList && g.primitiveQueue && g.spriteList &&
                g.spriteDrawQueue && g.textDrawQueue && g.fontList);
    EXPECT_TRUE(g.meshList->empty());
    EXPECT_TRUE(g.textureList->empty());
    EXPECT_TRUE(g.cameraList->empty());
    EXPECT_TRUE(g.lightList->empty());
    EXPECT_TRUE(g.primitiveQueue->empty());
    EXPECT_TRUE(g.spriteList->empty());
    EXPECT_TRUE(g.spriteDrawQueue->empty());
    EXPECT_TRUE(g.textDrawQueue->empty());
    EXPECT_TRUE(g.fontList->empty());
}

// ---- statuses without a usable device ------------------------------------------------

struct FailedCheck {
    // Passed to fail() on the Direct3D fake and reused as the test's name suffix, so it must be
    // unique and hold only letters, digits and underscores.
    const char* method;
    // What open() has to return when that one call fails.
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailedCheck. Without it a failure message would show the parameter as raw bytes.
void PrintTo(const FailedCheck& c, std::ostream* os) { *os << c.method; }

// Empty on purpose: each case builds its own harness in the test body, so no state passes through
// the fixture.
class OpenEngineFailure : public ::testing::TestWithParam<FailedCheck> {};

// One Direct3D call fails per case. The lists and the frame time must be in place all the same,
// which shows they do not depend on getting a device.
TEST_P(OpenEngineFailure, AnswersItsStatusLeavesNoDeviceAndEmptyLists) {
    EngineHarness engine;
    engine.direct3D->fail(GetParam().method);
    const int status = engine.open();
    EXPECT_EQ(status, GetParam().status);
    // StatusText gives an empty string for numbers it does not know, so this catches a status that
    // was added without its text.
    EXPECT_STRNE(StatusText(status), "") << "every status the start-up answers has a text";
    EXPECT_EQ(Engine().device, nullptr);
    ExpectListsExistEmpty();
    // 0x3C888889 is the float nearest to 1/60, about 0.0166667. Comparing the bits makes a value
    // one rounding step away fail.
    EXPECT_EQ(std::bit_cast<uint32_t>(Engine().frameDelta), 0x3C888889u);
    EXPECT_EQ(KeyDown(-1), 0);  // the input devices come after the device
    EXPECT_EQ(Engine().keyboardDevice, nullptr);
}

// The cases stand in the order in which the opening makes the calls. The statuses do not follow
// that order: the first call answers 5 and the last one 2.
INSTANTIATE_TEST_SUITE_P(Checks, OpenEngineFailure,
                         ::testing::Values(FailedCheck{"GetAdapterDisplayMode", 5}, FailedCheck{"CheckDeviceType", 4},
                                           FailedCheck{"CheckDeviceFormat", 3}, FailedCheck{"GetDeviceCaps", 11},
                                           FailedCheck{"CreateDevice", 2}),
                         [](const auto& info) { return std::string(info.param.method); });

// Direct3DCreate9 itself returns null here, so none of the adapter checks can run. The lists and
// the 257 key states must still be made.
TEST(OpenEngine, WithoutDirect3DAnswers6AndStillMakesTheLists) {
    EngineHarness engine;
    platform::Entry().direct3DCreate9 = [](UINT) -> IDirect3D9* { return nullptr; };
    // The two functions number their results separately. EngineStartup answers 2 for this failure,
    // while open() answers 6 and keeps 2 for a failed CreateDevice.
    EXPECT_EQ(engine.open(), 6);
    EXPECT_EQ(Engine().direct3D, nullptr);
    EXPECT_EQ(Engine().device, nullptr);
    ExpectListsExistEmpty();
    EXPECT_EQ(Engine().KeyStates.size(), 257u);
    EXPECT_EQ(Engine().directInput, nullptr);  // EngineStartup stopped at 2
}

// Pins both the order and the arguments of the device checks. A check that is added, dropped or
// moved changes the log and fails here.
TEST(OpenEngine, ChecksRunInOrderOnTheDefaultHalAdapter) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // In Direct3D's numbering 22 is D3DFMT_X8R8G8B8, 80 is D3DFMT_D16 and the final 64 is
    // D3DCREATE_HARDWARE_VERTEXPROCESSING. The formats checked are thus the ones the present
    // parameters ask for.
    EXPECT_THAT(engine.direct3D->log, ElementsAreArray({
                                          "GetAdapterDisplayMode(0)",
                                          "CheckDeviceType(0, 1, 22, 22, 1)",
                                          "CheckDeviceFormat(0, 1, 22, 2, 1, 80)",
                                          "GetDeviceCaps(0, 1)",
                                          "CreateDevice(0, 1, 64)",
                                      }));
    // The low part, 0x20, is D3D_SDK_VERSION; the top bit is the one the Direct3D header adds for
    // debug information.
    EXPECT_EQ(engine.direct3D->lastSdkVersion, 0x80000020u);
    EXPECT_EQ(engine.direct3D->lastFocusWindow, engine.windowHandle());
}

// Counterpart of the 64 in the call log above: when the caps report no vertex processing, the
// opening switches to software instead of failing. The equality also rules out any further
// behaviour flag.
TEST(OpenEngine, SoftwareVertexProcessingWhenTheCapsHaveNone) {
    EngineHarness engine;
    engine.direct3D->overrideVertexProcessingCaps = true;
    engine.direct3D->vertexProcessingCaps = 0;
    ASSERT_EQ(engine.open(), 1);
    EXPECT_EQ(engine.direct3D->lastBehaviorFlags, D3DCREATE_SOFTWARE_VERTEXPROCESSING);
}

TEST(OpenEngine, PresentParametersAreTheWindowedDefaults) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // The device writes the back buffer size it chose back into the record.
    EXPECT_EQ(engine.direct3D->lastPresentParameters.BackBufferWidth, 0u);
    EXPECT_EQ(engine.direct3D->lastPresentParameters.BackBufferHeight, 0u);
    // Checks the record as CreateDevice received it and the engine's own copy afterwards. The back
    // buffer size stays outside the loop because it is 0 only in the request.
    for (const D3DPRESENT_PARAMETERS& pp : {engine.direct3D->lastPresentParameters, Engine().presentParameters}) {
        EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
        EXPECT_EQ(pp.BackBufferCount, 1u);
        EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_NONE);
        EXPECT_EQ(pp.MultiSampleQuality, 0u);
        EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_DISCARD);
        EXPECT_EQ(pp.hDeviceWindow, engine.windowHandle());
        EXPECT_EQ(pp.Windowed, TRUE);
        EXPECT_EQ(pp.EnableAutoDepthStencil, TRUE);
        // Has to match the depth format that CheckDeviceFormat was asked about, or the opening
        // would test one format and use another. Direct3D reads it only while
        // EnableAutoDepthStencil is TRUE.
        EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFMT_D16);
        // Without this flag Direct3D 9 does not let the back buffer be locked.
        EXPECT_EQ(pp.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
        // Direct3D requires a refresh rate of 0 for a windowed device, so this value belongs
        // together with Windowed above.
        EXPECT_EQ(pp.FullScreen_RefreshRateInHz, 0u);
        EXPECT_EQ(pp.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
    }
}

// ---- a successful opening ------------------------------------------------------------------

TEST(OpenEngine, OpensInputSoundAndFontOnTheTopLevelWindow) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    EngineGlobals& g = Engine();
    ASSERT_NE(g.device, nullptr);

    EXPECT_EQ(engine.input->createVersion, 0x0800u);
    EXPECT_TRUE(engine.input->createIidWasDirectInput8A);
    // Keyboard, mouse and joystick are opened in this order, each data format being set before the
    // cooperative level. Level 10 is DISCL_BACKGROUND (8) plus DISCL_NONEXCLUSIVE (2).
    EXPECT_THAT(Filter(engine.input->log, {"CreateDevice", "Keyboard.Set", "Mouse.Set", "Joystick.Set"}),
                ElementsAreArray({
                    "CreateDevice(Keyboard)",
                    "Keyboard.SetDataFormat(256, 256, 2)",
                    "Keyboard.SetCooperativeLevel(10)",
                    "CreateDevice(Mouse)",
                    "Mouse.SetDataFormat(16, 7, 2)",
                    "Mouse.SetCooperativeLevel(10)",
                    "CreateDevice(Joystick)",  // none attached
                }));
    EXPECT_EQ(engine.input->keyboard()->lastWindow, engine.windowHandle());
    EXPECT_EQ(engine.input->mouse()->lastWindow, engine.windowHandle());
    EXPECT_NE(g.keyboardDevice, nullptr);
    EXPECT_NE(g.mouseDevice, nullptr);
    // An absent joystick is no error: the pointer stays null and the opening still answers 1.
    EXPECT_EQ(g.joystickDevice, nullptr);

    // 3 is DSSCL_EXCLUSIVE. It is the sound object's only logged call during the opening.
    EXPECT_THAT(engine.sound->log, ElementsAreArray({"SetCooperativeLevel(3)"}));
    EXPECT_EQ(engine.sound->lastWindow, engine.windowHandle());
    // statusCode is kept apart from the returned status. Without a sound device it becomes 13
    // while open() still answers 1.
    EXPECT_EQ(g.statusCode, 0);

    ASSERT_EQ(g.fontList->size(), 1u);
    const FontRecord& font = g.fontList->front();
    EXPECT_NE(font.font, nullptr);
    EXPECT_NE(font.batch, nullptr);
    // In the Windows font convention a positive height means the whole character cell; a negative
    // one would mean the character alone. The weight 600 below is FW_SEMIBOLD and character set 1
    // is DEFAULT_CHARSET.
    EXPECT_EQ(font.description.Height, 16);
    EXPECT_EQ(font.description.Width, 0u);
    EXPECT_EQ(font.description.Weight, 600u);
    EXPECT_EQ(font.description.MipLevels, 0u);
    EXPECT_EQ(font.description.Italic, FALSE);
    EXPECT_EQ(font.description.CharSet, 1);
    EXPECT_EQ(font.description.OutputPrecision, 4);
    EXPECT_EQ(font.description.Quality, 0);
    EXPECT_EQ(font.description.PitchAndFamily, 0);
    EXPECT_STREQ(font.description.FaceName, "");
}

TEST(OpenEngine, AttachedJoystickIsOpenedExclusiveInTheBackground) {
    EngineHarness engine;
    engine.input->joystickAttached = true;
    ASSERT_EQ(engine.open(), 1);
    EXPECT_NE(Engine().joystickDevice, nullptr);
    // 9 is DISCL_BACKGROUND (8) plus DISCL_EXCLUSIVE (1), unlike the non-exclusive 10 used for
    // keyboard and mouse.
    EXPECT_EQ(engine.input->joystick()->lastCooperativeFlags, 9u);
    // The layout of DIJOYSTATE: 8 axis and slider values, 4 hats and 32 buttons are 44 objects,
    // taking 8 * 4 + 4 * 4 + 32 = 80 bytes.
    EXPECT_EQ(engine.input->joystick()->lastFormat.dwDataSize, 80u);
    EXPECT_EQ(engine.input->joystick()->lastFormat.dwNumObjs, 44u);
    EXPECT_EQ(engine.input->joystick()->lastFormat.dwFlags, DIDF_ABSAXIS);
}

// Nobody calls SetViewportRect here, so the size can only come from reading the new device's
// viewport at the end of the opening.
TEST(OpenEngine, ViewportIsReadBackAsTheClientSize) {
    EngineHarness engine({.width = 1000, .height = 504});
    ASSERT_EQ(engine.open(), 1);
    EngineGlobals& g = Engine();
    EXPECT_EQ(g.viewWidth, 1000);
    EXPECT_EQ(g.viewHeight, 504);
    EXPECT_EQ(g.viewport.viewport.Width, 1000u);
    EXPECT_EQ(g.viewport.viewport.Height, 504u);
    // Still 0 after a read-back; SetViewportRect is what turns it to 1.
    EXPECT_EQ(g.viewport.set, 0);
}

// A second size shows that the numbers follow the window and are not fixed at 1000 x 504.
TEST(OpenEngine, ViewSizeFollowsAnotherClientSize) {
    EngineHarness engine({.width = 320, .height = 200});
    ASSERT_EQ(engine.open(), 1);
    EXPECT_EQ(Engine().viewWidth, 320);
    EXPECT_EQ(Engine().viewHeight, 200);
}

TEST(OpenEngine, SecondCallAnswers6AfterStartingAgain) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    EngineGlobals& g = Engine();
    // Kept only to compare identity after the second call; the test takes no reference of its own.
    IDirect3DDevice9* device = g.device;
    IDirectInputDevice8A* keyboard = g.keyboardDevice;
    // Leaves visible traces in a list and in the frame time, so the checks below can tell a fresh
    // start from state that was merely kept.
    g.cameraList->emplace_back();
    g.frameDelta = 0.5f;
    ASSERT_EQ(g.fontList->size(), 1u);

    // The same number that a null Direct3D object gives, though here the device exists and stays
    // usable.
    EXPECT_EQ(engine.open(), 6);
    EXPECT_EQ(g.device, device);           // kept
    EXPECT_EQ(g.keyboardDevice, keyboard);  // not opened again
    ExpectListsExistEmpty();                // made anew: the default font is no longer found
    EXPECT_EQ(std::bit_cast<uint32_t>(g.frameDelta), 0x3C888889u);
    EXPECT_EQ(engine.input->creations, 2);  // a new DirectInput object
}

// Status 9 falls between two groups of steps: the device and the keyboard are already open, while
// the default font and the viewport read-back are not reached.
TEST(OpenEngine, RefusedSoundLevelAnswers9WithWorkingDeviceAndNoFont) {
    EngineHarness engine;
    engine.sound->failures.fail("SetCooperativeLevel", E_FAIL);
    EXPECT_EQ(engine.open(), 9);
    EXPECT_NE(Engine().device, nullptr);
    EXPECT_NE(Engine().keyboardDevice, nullptr);
    EXPECT_TRUE(Engine().fontList->empty());
    // The viewport was not read back.
    EXPECT_EQ(Engine().viewWidth, 0);
}

// Having no sound device at all is milder than a refused cooperative level: the opening runs to
// its end, font included, and only statusCode records it.
TEST(OpenEngine, WithoutSoundDeviceLeavesCode13AndAnswers1) {
    EngineHarness engine({.sound = SoundSetup::None});
    EXPECT_EQ(engine.open(), 1);
    EXPECT_EQ(Engine().directSound, nullptr);
    EXPECT_EQ(Engine().statusCode, 13);
    EXPECT_EQ(Engine().fontList->size(), 1u);
}

// Sound creation depends on DirectInput being there. EngineStartup answers 3 in this state, yet
// open() goes on and answers 1.
TEST(OpenEngine, WithoutDirectInputNoSoundObjectIsMadeAndKeysAnswer0) {
    EngineHarness engine;
    InstallFakeInput(nullptr);
    EXPECT_EQ(engine.open(), 1);
    EXPECT_EQ(Engine().directInput, nullptr);
    EXPECT_EQ(Engine().directSound, nullptr);
    EXPECT_TRUE(engine.sound->log.empty());  // step 13 skipped
    EXPECT_EQ(Engine().statusCode, 0);      // no sound object was even asked for
    EXPECT_EQ(Engine().keyboardDevice, nullptr);
    EXPECT_EQ(KeyDown(-1), 0);
}

// Walks through EngineStartup's own numbering: 1 for success, 2 without Direct3D, 3 without
// DirectInput. Each block ends its harness before the next one is built, so two never share the
// globals.
TEST(EngineStartup, ReturnsItsStatuses) {
    {
        EngineHarness engine;
        EXPECT_EQ(EngineStartup(), 1);
        EXPECT_NE(Engine().direct3D, nullptr);
    }
    {
        EngineHarness engine;
        platform::Entry().direct3DCreate9 = [](UINT) -> IDirect3D9* { return nullptr; };
        EXPECT_EQ(EngineStartup(), 2);
    }
    {
        EngineHarness engine;
        InstallFakeInput(nullptr);
        EXPECT_EQ(EngineStartup(), 3);
    }
}

// Calling EngineStartup twice must not replace a Direct3D object that exists, so the creation
// function may run only once.
TEST(EngineStartup, KeepsTheDirect3DObjectItHas) {
    EngineHarness engine;
    int creations = 0;
    FailingDirect3D* d3d = engine.direct3D;
    platform::Entry().direct3DCreate9 = [&](UINT) -> IDirect3D9* {
        ++creations;
        // Direct3DCreate9 hands its caller a reference of its own. Without this AddRef, the
        // engine's release would use up the one the harness holds.
        d3d->AddRef();
        return d3d;
    };
    EngineStartup();
    EngineStartup();
    EXPECT_EQ(creations, 1);
}

// The default font fails when no font face can be found: fontconfig is
// pointed at a configuration without any font directory.
TEST(OpenEngine, FontThatCannotBeMadeAnswers10AndStaysInTheList) {
    const std::string dir = std::string(ONDAVI_TEST_OUTPUT_DIR);
    // The output directory may not exist yet; -p makes its parents too and accepts one that is
    // already there. The quotes keep a path with spaces in one piece.
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string conf = dir + "/no-fonts.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The configuration names no font directory, and its cache path points nowhere, so no earlier
    // font list can be picked up from there.
    std::fputs("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
               "<cachedir>/nonexistent-ondavi-cache</cachedir>\n</fontconfig>\n",
               f);
    std::fclose(f);
    const char* old = std::getenv("FONTCONFIG_FILE");
    // Copied because setenv may invalidate the pointer that getenv returned. From here on, old
    // only tells whether the variable was set at all.
    const std::string previous = old ? old : "";
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    FcInitReinitialize();  // in case fonts were made before in this process

    EngineHarness engine;
    // The result is held back until the environment has been restored, so a failing check below
    // cannot leave later tests without fonts.
    const int status = engine.open();
    if (old)
        setenv("FONTCONFIG_FILE", previous.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
    // Makes fontconfig read the restored setting; otherwise later tests in this process would keep
    // the configuration without fonts.
    FcInitReinitialize();
    EXPECT_EQ(status, 10);
    EXPECT_NE(Engine().device, nullptr);
    // The record stays in the list with its description filled in and a null font, so whoever uses
    // the list has to expect null.
    ASSERT_EQ(Engine().fontList->size(), 1u);
    EXPECT_EQ(Engine().fontList->front().font, nullptr);
    EXPECT_EQ(Engine().fontList->front().description.Weight, 600u);
    EXPECT_EQ(Engine().viewWidth, 0);  // the viewport is not read back after 10
}

// ---- render defaults ------------------------------------------------------------------------

TEST(ApplyRenderDefaults, SetsTheDefaultStatesInOrderRightAfterCreation) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    const CallLog& log = engine.device()->log;
    // Twenty-three render states, then five sampler states for each of samplers 0 and 1.
    // SetRenderState(22, 1), for example, is D3DRS_CULLMODE set to D3DCULL_NONE. The matcher
    // compares position by position, so reordering the calls fails as well.
    const std::vector<std::string> expected = {
        "SetRenderState(7, 1)",    "SetRenderState(8, 3)",    "SetRenderState(9, 2)",    "SetRenderState(14, 1)",
        "SetRenderState(15, 0)",   "SetRenderState(16, 1)",   "SetRenderState(19, 2)",   "SetRenderState(22, 1)",
        "SetRenderState(23, 4)",   "SetRenderState(24, 0)",   "SetRenderState(25, 8)",   "SetRenderState(26, 0)",
        "SetRenderState(27, 0)",   "SetRenderState(28, 0)",   "SetRenderState(34, 0)",   "SetRenderState(35, 0)",
        "SetRenderState(36, 0)",   "SetRenderState(37, 1)",   "SetRenderState(38, 1)",   "SetRenderState(48, 0)",
        "SetRenderState(136, 1)",  "SetRenderState(137, 1)",  "SetRenderState(29, 0)",   "SetSamplerState(0, 6, 2)",
        "SetSamplerState(0, 5, 2)", "SetSamplerState(0, 7, 2)", "SetSamplerState(0, 1, 1)", "SetSamplerState(0, 2, 1)",
        "SetSamplerState(1, 6, 2)", "SetSamplerState(1, 5, 2)", "SetSamplerState(1, 7, 2)", "SetSamplerState(1, 1, 1)",
        "SetSamplerState(1, 2, 1)",
    };
    // The defaults are the device's first calls.
    ASSERT_GE(log.size(), expected.size());
    // Only the first 33 calls are compared, because the opening goes on to use the device for
    // other things afterwards.
    EXPECT_THAT(CallLog(log.begin(), log.begin() + expected.size()), ElementsAreArray(expected));
    EXPECT_EQ(CountPrefix(log, "SetTextureStageState"), 0);
    EXPECT_EQ(CountPrefix(log, "SetRenderState(20,"), 0);  // DESTBLEND keeps the device default

    engine.device()->clearLog();
    // The answer is 0 with a device and without one, so only the log shows that the states were
    // really sent.
    EXPECT_EQ(ApplyRenderDefaults(), 0);
    EXPECT_THAT(engine.device()->log, ElementsAreArray(expected));
}

TEST(ApplyRenderDefaults, StatesReachTheDevice) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    IDirect3DDevice9* d = Engine().device;
    // These three states are first moved away from the defaults, so reading the default back
    // proves the call changed them.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // 0x3F800000 is the bit pattern of 1.0f, which lets the check below tell the integer 1 from
    // the float.
    d->SetRenderState(D3DRS_FOGEND, 0x3F800000u);
    d->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    ApplyRenderDefaults();
    DWORD v = 0;
    d->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_NONE);
    d->GetRenderState(D3DRS_FOGEND, &v);
    EXPECT_EQ(v, 1u);  // the integer 1, not the float 1.0
    d->GetSamplerState(1, D3DSAMP_ADDRESSV, &v);
    EXPECT_EQ(v, D3DTADDRESS_WRAP);
    d->GetRenderState(D3DRS_LIGHTING, &v);
    EXPECT_EQ(v, 1u);
}

// ---- viewport and clear colour -------------------------------------------------------------

TEST(SetViewportRect, StoresTheRectangleAndSetsTheDevice) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    EXPECT_EQ(SetViewportRect(0, 0, 1000, 504), 1);
    D3DVIEWPORT9 v{};
    Engine().device->GetViewport(&v);
    EXPECT_EQ(v.X, 0u);
    EXPECT_EQ(v.Y, 0u);
    EXPECT_EQ(v.Width, 1000u);
    EXPECT_EQ(v.Height, 504u);
    EXPECT_EQ(v.MinZ, 0.0f);
    EXPECT_EQ(v.MaxZ, 1.0f);
    EXPECT_EQ(Engine().viewport.set, 1);
    // The view size is left to CreateCamera.
    EXPECT_EQ(Engine().viewWidth, 1000);
}

TEST(SetViewportRect, KeepsRightAndBottomEdgesInWidthAndHeight) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    engine.device()->clearLog();
    // The origin is added to the size: 10 + 100 = 110 and 20 + 50 = 70. With the origin at 0, 0,
    // as in the other tests, the sums equal the plain size and this would not show.
    SetViewportRect(10, 20, 100, 50);
    const D3DVIEWPORT9& v = Engine().viewport.viewport;
    EXPECT_EQ(v.X, 10u);
    EXPECT_EQ(v.Y, 20u);
    EXPECT_EQ(v.Width, 110u);
    EXPECT_EQ(v.Height, 70u);
    EXPECT_THAT(engine.device()->log, ElementsAreArray({"SetViewport(10, 20, 110, 70, 0, 1)"}));
}

// The rectangle is stored whatever the device answers, so the set flag does not prove that the
// device took it; only the return value does.
TEST(SetViewportRect, RefusedByTheDeviceAnswers0ButIsStored) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    engine.device()->fail("SetViewport");
    EXPECT_EQ(SetViewportRect(0, 0, 1000, 504), 0);
    EXPECT_EQ(Engine().viewport.set, 1);
    EXPECT_EQ(Engine().viewport.viewport.Width, 1000u);
}

TEST(SetClearColor, TurnsAnRgbValueIntoAnOpaqueDeviceColour) {
    struct Case {
        uint32_t rgb;
        D3DCOLOR expected;
    };
    // The input holds red in its lowest byte and the device colour holds it above green and blue,
    // so the channels swap ends. For 0x12345678 red is 0x78, green 0x56 and blue 0x34; the top
    // byte 0x12 is dropped and alpha becomes 0xFF, giving 0xFF785634.
    for (const Case c : {Case{toolkit::RGB(4, 0, 15), 0xFF04000Fu}, Case{0x00FF0000u, 0xFF0000FFu},
                         Case{0xAB000000u, 0xFF000000u}, Case{0x12345678u, 0xFF785634u}}) {
        EXPECT_EQ(SetClearColor(c.rgb), 0);
        EXPECT_EQ(Engine().clearColour, c.expected) << std::hex << c.rgb;
    }
}

// ---- timer request, top-level window, tables, status texts --------------------------------------

TEST(RequestTimerResolution, ClampsToWhatTheSystemSupports) {
    ULONG coarsest = 0, finest = 0, current = 0;
    ASSERT_EQ(NtQueryTimerResolution(&coarsest, &finest, &current), STATUS_SUCCESS);
    // Resolutions are intervals in units of 100 ns, so the finest one is the smaller number.
    ASSERT_LE(finest, coarsest);
    // 10000 units of 100 ns are one millisecond.
    const uint32_t oneMs = RequestTimerResolution(10000);
    EXPECT_EQ(oneMs, std::clamp<ULONG>(10000, finest, coarsest));
    EXPECT_EQ(Engine().timerResolution, oneMs);
    // A request below the finest interval is raised to it, and the largest 32-bit value in the
    // next line is lowered to the coarsest.
    EXPECT_EQ(RequestTimerResolution(1), finest);
    EXPECT_EQ(RequestTimerResolution(0xFFFFFFFFu), coarsest);
}

TEST(RequestTimerResolution, EngineStartupAsksForOneMillisecond) {
    EngineHarness engine;
    ULONG coarsest = 0, finest = 0, current = 0;
    NtQueryTimerResolution(&coarsest, &finest, &current);
    EngineStartup();
    EXPECT_EQ(Engine().timerResolution, std::clamp<ULONG>(10000, finest, coarsest));
}

// With no parent to climb to, the search ends at the window it was given; null comes back as null.
TEST(TopLevelWindow, IsTheWindowItselfWithoutParent) {
    platform::OffscreenWindow window(10, 10);
    EXPECT_EQ(TopLevelWindow(&window), &window);
    EXPECT_EQ(TopLevelWindow(nullptr), nullptr);
}

TEST(PrepareEngineTables, AllocatesThreeZeroFilledTables) {
    // Clears what earlier tests in this process left, so the tables checked below are newly
    // allocated.
    DiscardEngine();
    EXPECT_EQ(PrepareEngineTables(), 0);
    EngineGlobals& g = Engine();
    ASSERT_TRUE(g.ScrollFonts && g.ScrollTexts && g.Scrollers);
    for (int i = 0; i < kScrollSlots; ++i) {
        EXPECT_EQ((*g.ScrollFonts)[i].sprite, 0u);
        EXPECT_TRUE((*g.ScrollTexts)[i].empty());
        EXPECT_EQ((*g.Scrollers)[i].speed, 0);
    }
    EXPECT_FALSE(g.fontList);  // the lists come with OpenEngineOnWindow
}

// Every status has a text of its own that starts with its number; numbers
// that are no status have none.
TEST(StatusText, EveryStartupStatusHasItsOwnNumberedText) {
    // Collects the texts so that duplicates collapse: two statuses sharing a text would make the
    // set smaller than the list.
    std::set<std::string> texts;
    for (const StartupStatus status : kStartupStatuses) {
        const std::string text = StatusText(status);
        char prefix[16];
        // The space after the number matters: "#1 " does not match a text that starts with "#10 ".
        // The buffer fits the longest int with its sign, the # and the space.
        std::snprintf(prefix, sizeof prefix, "#%d ", static_cast<int>(status));
        const std::string number = prefix;
        EXPECT_EQ(text.compare(0, number.size(), number), 0) << text;
        // Asks for more than four characters after the prefix, so a bare number does not pass as a
        // text.
        EXPECT_GT(text.size(), number.size() + 4) << text;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(kStartupStatuses));
    // The comparison also tells null from an empty string, so callers can print the answer for any
    // number.
    for (int none : {0, 7, 8, 12, 14, -1}) EXPECT_STREQ(StatusText(none), "");
}

TEST(DiscardEngine, PutsEveryGlobalBack) {
    {
        EngineHarness engine;
        ASSERT_EQ(engine.open(), 1);
        // Gives the viewport and the clear colour values other than zero, so the zeros after
        // DiscardEngine mean something.
        SetViewportRect(0, 0, 1000, 504);
        SetClearColor(0x123456);
    }
    DiscardEngine();
    EngineGlobals& g = Engine();
    EXPECT_EQ(g.direct3D, nullptr);
    EXPECT_EQ(g.device, nullptr);
    EXPECT_EQ(g.directInput, nullptr);
    EXPECT_EQ(g.keyboardDevice, nullptr);
    EXPECT_EQ(g.clearColour, 0u);
    EXPECT_EQ(g.viewport.set, 0);
    EXPECT_EQ(g.viewWidth, 0);
    // Back to 0, not to 1/60: that value is set by the opening.
    EXPECT_EQ(g.frameDelta, 0.0f);
    EXPECT_TRUE(g.KeyStates.empty());
    EXPECT_FALSE(g.fontList);
    EXPECT_FALSE(g.ScrollFonts);
}

// ---- no device: operations do nothing -------------------------------------------------------

TEST(NoDevice, EngineOperationsDoNothingAndAnswer0) {
    // CreateDevice is the last of the checks, so Direct3D exists here and only the device is null.
    EngineHarness engine;
    engine.direct3D->fail("CreateDevice");
    ASSERT_EQ(engine.open(), 2);
    EXPECT_EQ(BeginFrame(), 0);
    EXPECT_EQ(EndFrame(), 0);
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(SetViewportRect(0, 0, 1000, 504), 0);
    EXPECT_EQ(ApplyRenderDefaults(), 0);
    EXPECT_EQ(RecoverDevice(5), 0);
    EXPECT_EQ(KeyDown(1), 0);
}

// Goes further than the test above: after DiscardEngine there are no lists and the key table is
// empty, so these calls must cope with both.
TEST(NoDevice, BeforeAnyStartUp) {
    DiscardEngine();
    EXPECT_EQ(BeginFrame(), 0);
    EXPECT_EQ(EndFrame(), 0);
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(RecoverDevice(5), 0);
    EXPECT_EQ(KeyDown(-1), 0);
    EXPECT_EQ(PollMouse(), 0);
    EXPECT_EQ(PollJoystick(), 0);
}

}  // namespace
}  // namespace ondavi::test
