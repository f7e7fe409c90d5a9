// The launcher from start-up to its common exit on the off-screen toolkit:
// which program is started or killed for which keys, the order of the key
// questions, the event loop, the close event and the screen failure.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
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
#include "tests/support/virtual_pad.h"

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
        // The user's own data directory must not change what a test sees.
        setenv("XDG_DATA_HOME", "/nonexistent/ondavi-test-data", 1);
        DiscardEngine();
        platform::ResetEntryPoints();
        toolkit::SelectBackend(toolkit::Backend::Offscreen);
        input = new FakeDirectInput();
        InstallFakeInput(input);
        sound = new FakeDirectSound();
        InstallFakeSound(sound);
        platform::Entry().startProgram = [this](const char* name, const char* parameters, const char* directory,
                                                int flags, toolkit::ProgramFailure* failure) -> uintptr_t {
            programs.push_back("start " + std::string(name) + " [" + parameters + "] dir '" + directory +
                               "' flags " + std::to_string(flags));
            if (missing.count(name)) {
                // As the real look-up answers for a name found nowhere.
                if (failure) {
                    *failure = {};
                    failure->reason = toolkit::ProgramFailure::Reason::NotFound;
                    failure->tried = {name};
                    const std::string bare(name);
                    if (bare.size() > 4 && bare.substr(bare.size() - 4) == ".exe")
                        failure->tried.push_back(bare.substr(0, bare.size() - 4));
                    failure->where = std::string(*directory ? directory : ".") + " or PATH";
                }
                return 0;
            }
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
    FakeInputDevice& joystick() { return *input->joystick(); }
    // Holds (or lets go) a button of the fake joystick's state record.
    void padButton(int button, bool down) {
        joystick().state[offsetof(DIJOYSTATE, rgbButtons) + button] = down ? 0x80 : 0;
    }
    platform::OffscreenWindow* window() { return dynamic_cast<platform::OffscreenWindow*>(toolkit::WindowHandle(0)); }

    void Run() { launcher::RunLauncher(); }

    FakeDirectInput* input = nullptr;
    FakeDirectSound* sound = nullptr;
    uintptr_t musicHandle = kMusicHandle;
    int escapeAfterFrames = 0;
    std::set<std::string> missing;  // names the fake starter finds nowhere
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

// ---- gamepad -------------------------------------------------------------------------------------

struct PadCase {
    const char* name;
    int button;
    int downFromPoll;  // the first joystick poll that sees it down; 0: down before the first
    int upAtPoll;      // the poll from which it is up again; 0: never
    const char* emulator;  // the emulator start expected, or nullptr for a quit
    int frames;            // frames presented until the decision
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class LauncherPad : public LauncherTest, public ::testing::WithParamInterface<PadCase> {};

// The joystick is polled once per frame; a button seen down acts in the next
// pass, as key 1 (A, Start) or Escape (Back), once it has been seen up.
TEST_P(LauncherPad, ButtonsActAsKeys) {
    const PadCase& c = GetParam();
    input->joystickAttached = true;
    padButton(c.button, c.downFromPoll == 0);
    joystick().onRead = [this, &c](int poll) {
        if (poll == c.downFromPoll) padButton(c.button, true);
        if (poll == c.upAtPoll) padButton(c.button, false);
    };
    // Buttons that do nothing: Escape ends the run after six frames.
    escapeAfterFrames = 6;
    keyboard().onRead = [this](int) {
        if (window() && window()->presentCount() == escapeAfterFrames) keyboard().hold(DIK_ESCAPE);
    };
    Run();
    std::vector<std::string> expected = {kStartMusic, kKillMusic};
    if (c.emulator) expected.push_back(c.emulator);
    EXPECT_THAT(programs, ElementsAreArray(expected));
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->presentCount(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherPad,
    ::testing::Values(PadCase{"A", kGamepadButtonA, 2, 0, kStartFullScreen.c_str(), 2},
                      PadCase{"Start", kGamepadButtonStart, 3, 0, kStartFullScreen.c_str(), 3},
                      PadCase{"Back", kGamepadButtonBack, 2, 0, nullptr, 2},
                      PadCase{"BDoesNothing", kGamepadButtonB, 2, 0, nullptr, 6},
                      PadCase{"YDoesNothing", kGamepadButtonY, 2, 0, nullptr, 6},
                      // Held from the menu that started the program: ignored
                      // until it has been let go and pressed again.
                      PadCase{"AHeldFromTheStart", kGamepadButtonA, 0, 0, nullptr, 6},
                      PadCase{"AHeldFromTheStartThenLetGo", kGamepadButtonA, 0, 3, nullptr, 6},
                      PadCase{"BackHeldFromTheStart", kGamepadButtonBack, 0, 0, nullptr, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, PadButtonLetGoAndPressedAgainActs) {
    input->joystickAttached = true;
    padButton(kGamepadButtonA, true);  // held when the program starts
    joystick().onRead = [this](int poll) {
        if (poll == 2) padButton(kGamepadButtonA, false);
        if (poll == 4) padButton(kGamepadButtonA, true);
    };
    Run();
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic, kStartFullScreen));
    EXPECT_EQ(window()->presentCount(), 4);
}

TEST_F(LauncherTest, KeysComeBeforeThePadsBack) {
    input->joystickAttached = true;
    joystick().onRead = [this](int poll) {
        if (poll == 1) padButton(kGamepadButtonBack, true);
    };
    keyboard().onRead = [this](int) {
        if (window() && window()->presentCount() == 2) keyboard().hold(DIK_2);
    };
    Run();
    // Back is seen down at the second poll; key 2 in the pass after it.
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic, kStartWindowed));
}

TEST_F(LauncherTest, WithoutJoystickTheKeysStillWork) {
    keyboard().onRead = [this](int read) {
        if (read == 5 * 2 + 1) keyboard().hold(DIK_1);
    };
    Run();
    EXPECT_EQ(Engine().joystickDevice, nullptr);
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic, kStartFullScreen));
}

// ---- the programs' names and the line on standard error -----------------------------------------

TEST_F(LauncherTest, EmulatorIsTriedByItsCurrentNameAfterTheOldOnes) {
    missing = {"x64.exe"};
    keyboard().hold(DIK_2);
    testing::internal::CaptureStderr();
    Run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(programs, ElementsAre(kStartMusic, kKillMusic, kStartWindowed,
                                      "start x64sc [-autostart rambo2.d64] dir '' flags 0"));
}

struct MissingCase {
    const char* name;
    std::set<std::string> missing;
    int key;
    std::string line;  // what standard error holds afterwards
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class LauncherMissing : public LauncherTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(LauncherMissing, OneLineNamesTheProgramAndWhereItWasLookedFor) {
    missing = GetParam().missing;
    if (missing.count("vsid.exe")) musicHandle = 0;
    keyboard().hold(GetParam().key);
    testing::internal::CaptureStderr();
    Run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().line);
}

const std::string kNoMusic = "ondavi: cannot start vsid.exe: not found in . or PATH (also tried vsid)\n";
const std::string kNoEmulator = "ondavi: cannot start x64.exe: not found in . or PATH (also tried x64, x64sc)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherMissing,
    ::testing::Values(MissingCase{"Nothing", {}, DIK_1, ""},
                      MissingCase{"NothingOnEscape", {"x64.exe", "x64sc"}, DIK_ESCAPE, ""},
                      MissingCase{"MusicPlayer", {"vsid.exe"}, DIK_ESCAPE, kNoMusic},
                      MissingCase{"Emulator", {"x64.exe", "x64sc"}, DIK_1, kNoEmulator},
                      MissingCase{"OnlyTheOldEmulatorNames", {"x64.exe"}, DIK_1, ""},
                      MissingCase{"Both", {"vsid.exe", "x64.exe", "x64sc"}, DIK_2, kNoMusic + kNoEmulator}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, MissingProgramsLeaveTheExitAsItWas) {
    missing = {"vsid.exe", "x64.exe", "x64sc"};
    musicHandle = 0;
    keyboard().hold(DIK_1);
    testing::internal::CaptureStderr();
    Run();
    testing::internal::GetCapturedStderr();
    // No kill without a music player; the emulator was asked for by all its names.
    EXPECT_THAT(programs,
                ElementsAre(kStartMusic, kStartFullScreen, "start x64sc [-fullscreen -autostart rambo2.d64] dir '' flags 0"));
}

// ---- the user's data directory -------------------------------------------------------------------

// Started from the menu, in a directory without the game files: both
// programs are started in the data directory that holds them, and the
// emulator is looked for there first as well.
TEST_F(LauncherTest, GameFilesInTheDataDirectoryStartBothProgramsThere) {
    char pattern[] = "/tmp/ondavi-launcher-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/share/ondavi");
    std::ofstream(root + "/share/ondavi/rambo2.d64") << "disk";
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(root + "/home");
    setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
    missing = {"x64.exe"};
    keyboard().hold(DIK_1);
    testing::internal::CaptureStderr();
    Run();
    const std::string err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(root);
    const std::string dir = root + "/share/ondavi";
    EXPECT_THAT(programs,
                ElementsAre("start vsid.exe [-soundvolume 80 Rambo_First_Blood_Part_II.sid] dir '" + dir + "' flags 6",
                            kKillMusic, "start x64.exe [-fullscreen -autostart rambo2.d64] dir '" + dir + "' flags 0",
                            "start x64sc [-fullscreen -autostart rambo2.d64] dir '" + dir + "' flags 0"));
    EXPECT_EQ(err, "");
}

// The real input stand-in over SDL's virtual gamepad: the engine opens it as
// its joystick and polls it every frame, the launcher reads the poll.
struct RealPadCase {
    const char* name;
    int sdlButton;
    bool heldAtStart;  // down from the start through the first frame's poll
    const char* emulator;
};

void PrintTo(const RealPadCase& c, std::ostream* os) { *os << c.name; }

class LauncherRealPad : public LauncherTest, public ::testing::WithParamInterface<RealPadCase> {};

TEST_P(LauncherRealPad, ButtonActsThroughTheRealPolls) {
    const RealPadCase& c = GetParam();
    platform::Entry().directInput8Create = platform::CreateSystemDirectInput8;
    VirtualPad pad;
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    const int upFrame = c.heldAtStart ? 2 : 1;
    if (c.heldAtStart) pad.press(c.sdlButton);
    // Called from inside each frame's joystick poll, before that frame is
    // presented: the button is seen up, then down in the next frame.
    pad.onUpdate = [&](int) {
        const int frame = window() ? window()->presentCount() + 1 : 0;
        if (frame == upFrame) pad.release(c.sdlButton);
        if (frame == upFrame + 1) pad.press(c.sdlButton);
    };
    Run();
    ASSERT_NE(Engine().joystickDevice, nullptr);
    std::vector<std::string> expected = {kStartMusic, kKillMusic};
    if (c.emulator) expected.push_back(c.emulator);
    EXPECT_THAT(programs, ElementsAreArray(expected));
    EXPECT_EQ(window()->presentCount(), upFrame + 1);
    pad.onUpdate = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRealPad,
    ::testing::Values(RealPadCase{"A", SDL_CONTROLLER_BUTTON_A, false, kStartFullScreen.c_str()},
                      RealPadCase{"Start", SDL_CONTROLLER_BUTTON_START, false, kStartFullScreen.c_str()},
                      RealPadCase{"Back", SDL_CONTROLLER_BUTTON_BACK, false, nullptr},
                      RealPadCase{"AHeldAtStart", SDL_CONTROLLER_BUTTON_A, true, kStartFullScreen.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondavi::test
