// The launcher from start-up to its common exit on the off-screen toolkit:
// which program is started or killed for which keys, the order of the key
// questions, the event loop, the close event and the screen failure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "launcher/launcher.h"
#include "platform/entry.h"
#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_offscreen.h"
#include "platform/window.h"
#include "tests/support/fake_input.h"
#include "tests/support/recording_device.h"

namespace ondavi::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uintptr_t kMusicHandle = 4242;
const std::string kStartMusic =
    "start vsid.exe [-soundvolume 80 Rambo_First_Blood_Part_II.sid] dir '' flags 6";
const std::string kKillMusic = "kill 4242";
const std::string kStartFullScreen = "start x64.exe [-fullscreen -autostart rambo2.d64] dir '' flags 0";
const std::string kStartWindowed = "start x64.exe [-autostart rambo2.d64] dir '' flags 0";

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        DiscardEngine();
        platform::ResetEntryPoints();
        toolkit::SelectBackend(toolkit::Backend::Offscreen);
        input = new FakeDirectInput();
        InstallFakeInput(input);
        sound = new FakeDirectSound();
        InstallFakeSound(sound);
        platform::Entry().startProgram = [this](const char* name, const char* parameters, const char* directory,
                                                int flags) -> uintptr_t {
            programs.push_back("start " + std::string(name) + " [" + parameters + "] dir '" + directory +
                               "' flags " + std::to_string(flags));
            if (std::string(name) == "vsid.exe") return musicHandle;
            return flags == 6 ? 0 : 1;
        };
        platform::Entry().killProgram = [this](uintptr_t handle) {
            programs.push_back("kill " + std::to_string(handle));
        };
    }

    void TearDown() override {
        DiscardEngine();
        platform::ResetEntryPoints();
        toolkit::Release();
        toolkit::OffscreenFailScreen(false);
    }

    FakeKeyboard& keyboard() { return *input->keyboard(); }
    platform::OffscreenWindow* window() { return dynamic_cast<platform::OffscreenWindow*>(toolkit::WindowHandle(0)); }

    void Run() { launcher::RunLauncher(); }

    FakeDirectInput* input = nullptr;
    FakeDirectSound* sound = nullptr;
    uintptr_t musicHandle = kMusicHandle;
    std::vector<std::string> programs;
};

// ---- keys held from the start ----------------------------------------------------------------

struct HeldKeys {
    const char* name;
    std::vector<int> keys;
    const char* emulator;  // the emulator start expected, or nullptr for a quit
    int reads;             // keyboard reads until the decision
};

void PrintTo(const HeldKeys& c, std::ostream* os) { *os << c.name; }

class LauncherKeys : public LauncherTest, public ::testing::WithParamInterface<HeldKeys> {};

TEST_P(LauncherKeys, DecideTheExitInTheOrderAsked) {
    const HeldKeys& c = GetParam();
    for (int key : c.keys) keyboard().hold(key);
    Run();
    std::vector<std::string> expected = {kStartMusic, kKillMusic};
    if (c.emulator) expected.push_back(c.emulator);
    EXPECT_THAT(programs, ElementsAreArray(expected));
    EXPECT_EQ(keyboard().reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherKeys,
    ::testing::Values(HeldKeys{"Key1", {DIK_1}, kStartFullScreen.c_str(), 1},
                      HeldKeys{"Keypad1", {DIK_NUMPAD1}, kStartFullScreen.c_str(), 2},
                      HeldKeys{"Key2", {DIK_2}, kStartWindowed.c_str(), 3},
                      HeldKeys{"Keypad2", {DIK_NUMPAD2}, kStartWindowed.c_str(), 4},
                      HeldKeys{"Keys1And2", {DIK_1, DIK_2}, kStartFullScreen.c_str(), 1},
                      HeldKeys{"Keypad2AndKeypad1", {DIK_NUMPAD2, DIK_NUMPAD1}, kStartFullScreen.c_str(), 2},
                      HeldKeys{"Key1WithEscape", {DIK_1, DIK_ESCAPE}, kStartFullScreen.c_str(), 1},
                      HeldKeys{"Key2WithEscape", {DIK_2, DIK_ESCAPE}, kStartWindowed.c_str(), 3},
                      HeldKeys{"Escape", {DIK_ESCAPE}, nullptr, 5},
                      HeldKeys{"OtherKeysDoNothingThenEscape", {0x1E, 0x2C, DIK_ESCAPE}, nullptr, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- keys pressed while running ---------------------------------------------------------------

TEST_F(LauncherTest, CloseEventQuitsWithoutAskingForEscape) {
    keyboard().onRead = [](int read) {
        if (read == 1) toolkit::OffscreenPostEvent(toolkit::kEventCloseWindow);
    };
    Run();
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic));
    EXPECT_EQ(keyboard().reads, 4);  // keys 1, keypad 1, 2, keypad 2; no Escape after the close event
}

TEST_F(LauncherTest, PendingEventsAreHandledBeforeTheFrameAndEscapeAfterEachWait) {
    keyboard().onRead = [this](int read) {
        if (read == 1)
            for (int i = 0; i < 3; ++i) toolkit::OffscreenPostEvent(toolkit::kEventOther);
        if (read == 12) keyboard().hold(DIK_ESCAPE);
    };
    Run();
    // Pass 1: four key reads, Escape after three events and the empty wait,
    // one frame; pass 2: four key reads, Escape after the empty wait.
    EXPECT_EQ(keyboard().reads, 13);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->presentCount(), 1);
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic));
}

TEST_F(LauncherTest, KeyPressedAfterSomeFramesHandsOver) {
    keyboard().onRead = [this](int read) {
        if (read == 4 * 5 + 1) keyboard().hold(DIK_NUMPAD2);  // the first read of pass 5
    };
    Run();
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic, kStartWindowed));
    ASSERT_NE(window(), nullptr);
    // Four passes of five reads and a frame each; pass 5 sees keypad 2.
    EXPECT_EQ(window()->presentCount(), 4);
}

TEST_F(LauncherTest, WithoutMusicPlayerNothingIsKilled) {
    musicHandle = 0;
    keyboard().hold(DIK_1);
    Run();
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kStartFullScreen));
}

TEST_F(LauncherTest, WithoutMusicPlayerEscapeQuitsWithoutKill) {
    musicHandle = 0;
    keyboard().hold(DIK_ESCAPE);
    Run();
    EXPECT_THAT(programs, ElementsAre(kStartMusic));
}

// ---- start-up ---------------------------------------------------------------------------------------

TEST_F(LauncherTest, ScreenFailureShowsTheErrorBoxAndLeavesTheMusicPlaying) {
    toolkit::OffscreenFailScreen(true);
    keyboard().hold(DIK_1);
    const size_t before = toolkit::OffscreenMessages().size();
    Run();
    ASSERT_EQ(toolkit::OffscreenMessages().size(), before + 1);
    EXPECT_EQ(toolkit::OffscreenMessages().back(), "Error\nShice - da geht was nicht");
    EXPECT_THAT(programs, ElementsAre(kStartMusic));
    EXPECT_EQ(keyboard().reads, 0);
    // No engine operation beyond PrepareEngineTables ran.
    EXPECT_TRUE(Engine().ScrollFonts);
    EXPECT_EQ(Engine().direct3D, nullptr);
    EXPECT_FALSE(Engine().fontList);
}

TEST_F(LauncherTest, StartUpOpensTheEngineOnTheWindowWithViewportClearColourAndScene) {
    keyboard().hold(DIK_ESCAPE);
    Run();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->clientWidth(), 1000);
    EXPECT_EQ(window()->clientHeight(), 504);
    EngineGlobals& g = Engine();
    ASSERT_NE(g.device, nullptr);
    EXPECT_EQ(g.presentParameters.hDeviceWindow, toolkit::WindowHandle(0));
    EXPECT_EQ(g.viewport.set, 1);
    EXPECT_EQ(g.viewport.viewport.Width, 1000u);
    EXPECT_EQ(g.viewport.viewport.Height, 504u);
    EXPECT_EQ(g.clearColour, 0xFF04000Fu);
    EXPECT_EQ(g.spriteList->size(), 3u);  // font, background, overlay
    EXPECT_EQ(g.cameraList->size(), 1u);
    EXPECT_EQ(g.meshList->size(), 1u);
    EXPECT_EQ(sound->lastLevel, 3u);
    EXPECT_EQ(window()->presentCount(), 0);  // Escape before the first frame
}

// Without a device the input devices are never opened either (they come
// after the device): the loop runs without drawing and the close box is
// the way out.
TEST_F(LauncherTest, WithoutDeviceRunsWithoutDrawingUntilTheCloseEvent) {
    auto* direct3D = new FailingDirect3D();
    direct3D->fail("CreateDevice");
    platform::Entry().direct3DCreate9 = [direct3D](UINT) -> IDirect3D9* {
        direct3D->AddRef();
        return direct3D;
    };
    for (int i = 0; i < 5; ++i) toolkit::OffscreenPostEvent(toolkit::kEventOther);
    toolkit::OffscreenPostEvent(toolkit::kEventCloseWindow);
    Run();
    EXPECT_EQ(Engine().device, nullptr);
    EXPECT_EQ(Engine().keyboardDevice, nullptr);
    EXPECT_EQ(keyboard().reads, 0);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->presentCount(), 0);
    EXPECT_TRUE(Engine().spriteList->empty());  // no scene was built
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic));
    DiscardEngine();
    direct3D->Release();
}

TEST_F(LauncherTest, FramesShowWhatTheEngineDrew) {
    keyboard().onRead = [this](int read) {
        if (read == 5 * 3) keyboard().hold(DIK_ESCAPE);
    };
    Run();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->presentCount(), 2);
    // Not a plain clear: the scene covers the window.
    int clearPixels = 0;
    for (uint32_t p : window()->frame()) clearPixels += ((p & 0xFFFFFFu) == 0x04000Fu);
    EXPECT_LT(clearPixels, 1000 * 504 / 2);
}

}  // namespace
}  // namespace ondavi::test
