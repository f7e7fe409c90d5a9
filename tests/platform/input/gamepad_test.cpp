// The joystick device over SDL's virtual joystick: a gamepad SDL has a
// mapping for comes out in the kGamepadButton... layout with its sticks,
// triggers and d-pad where DirectInput puts them; a plain joystick keeps its
// own order; an unplugged device is lost.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dinput.h"
#include "platform/entry.h"
#include "platform/input/input_keymap.h"
#include "tests/support/virtual_pad.h"

namespace {

using ondavi::test::VirtualPad;
using platform::input::GamepadButtonToJoystickButton;

// Drives the DirectInput joystick device through a virtual SDL pad that the tests plug in, press
// and move. Each fixture test calls Open, which attaches the pad and takes the device to the
// acquired state, then changes the pad through pad_ and collects the outcome with Read. Down turns
// a state into the list of held buttons, so one comparison catches both a missing and an extra
// button. GamepadTable needs neither pad nor device and checks the button mapping function by
// itself.
constexpr DWORD kCentred = 0xFFFFFFFFu;

class Gamepad : public ::testing::Test {
protected:
    // Opens the first joystick the way the engine does.
    void Open(VirtualPad::Kind kind) {
        // The pad must be there before CreateDevice runs: with no joystick attached, GUID_Joystick
        // gives DIERR_DEVICENOTREG.
        pad_ = std::make_unique<VirtualPad>(kind);
        ASSERT_TRUE(pad_->attached()) << SDL_GetError();
        void* made = nullptr;
        ASSERT_EQ(platform::CreateSystemDirectInput8(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &made, nullptr),
                  DI_OK);
        input_ = static_cast<IDirectInput8A*>(made);
        ASSERT_EQ(input_->CreateDevice(GUID_Joystick, &joystick_, nullptr), DI_OK);
        DIDATAFORMAT format = c_dfDIJoystick;
        ASSERT_EQ(joystick_->SetDataFormat(&format), DI_OK);
        ASSERT_EQ(joystick_->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DI_OK);
        // Acquire comes last because it needs an accepted format, and neither the format nor the
        // cooperative level may change once the device is acquired.
        ASSERT_EQ(joystick_->Acquire(), DI_OK);
    }
    void TearDown() override {
        // The null checks cover an Open that stopped at a failed assertion. Both interfaces go
        // before the pad they were reading from.
        if (joystick_) joystick_->Release();
        if (input_) input_->Release();
        pad_.reset();
    }
    DIJOYSTATE Read(HRESULT expected = DI_OK) {
        DIJOYSTATE state;
        // The filler makes an unwritten field visible: an axis expected to read 0 passes only if
        // the device really stored 0, and stale button bytes would show up in Down.
        std::memset(&state, 0xAB, sizeof state);
        EXPECT_EQ(joystick_->GetDeviceState(sizeof state, &state), expected);
        return state;
    }
    static std::vector<int> Down(const DIJOYSTATE& state) {
        std::vector<int> down;
        for (int i = 0; i < 32; ++i)
            if (state.rgbButtons[i]) down.push_back(i);
        return down;
    }

    std::unique_ptr<VirtualPad> pad_;
    IDirectInput8A* input_ = nullptr;
    IDirectInputDevice8A* joystick_ = nullptr;
};

struct ButtonCase {
    const char* name;
    int sdlButton;
    int joystickButton;
};

// gtest finds this by argument lookup and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class GamepadButtons : public Gamepad, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(GamepadButtons, LandInTheGamepadLayout) {
    Open(VirtualPad::Kind::Gamepad);
    EXPECT_TRUE(Down(Read()).empty());
    pad_->press(GetParam().sdlButton);
    EXPECT_EQ(Down(Read()), std::vector<int>{GetParam().joystickButton});
    // The table is checked against the same number, so the device and the mapping function cannot
    // drift apart.
    EXPECT_EQ(GamepadButtonToJoystickButton(GetParam().sdlButton), GetParam().joystickButton);
    pad_->release(GetParam().sdlButton);
    EXPECT_TRUE(Down(Read()).empty());
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GamepadButtons,
    ::testing::Values(ButtonCase{"A", SDL_CONTROLLER_BUTTON_A, kGamepadButtonA},
                      ButtonCase{"B", SDL_CONTROLLER_BUTTON_B, kGamepadButtonB},
                      ButtonCase{"X", SDL_CONTROLLER_BUTTON_X, kGamepadButtonX},
                      ButtonCase{"Y", SDL_CONTROLLER_BUTTON_Y, kGamepadButtonY},
                      ButtonCase{"LeftShoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kGamepadButtonLeftShoulder},
                      ButtonCase{"RightShoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kGamepadButtonRightShoulder},
                      ButtonCase{"Back", SDL_CONTROLLER_BUTTON_BACK, kGamepadButtonBack},
                      ButtonCase{"Start", SDL_CONTROLLER_BUTTON_START, kGamepadButtonStart},
                      ButtonCase{"LeftStick", SDL_CONTROLLER_BUTTON_LEFTSTICK, kGamepadButtonLeftStick},
                      ButtonCase{"RightStick", SDL_CONTROLLER_BUTTON_RIGHTSTICK, kGamepadButtonRightStick},
                      ButtonCase{"Guide", SDL_CONTROLLER_BUTTON_GUIDE, kGamepadButtonGuide},
                      ButtonCase{"Paddle4", SDL_CONTROLLER_BUTTON_PADDLE4, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GamepadTable, DpadAndUnknownButtonsHaveNoJoystickButton) {
    for (int b : std::initializer_list<int>{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                  SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_BUTTON_MAX, 1000})
        EXPECT_EQ(GamepadButtonToJoystickButton(b), -1) << b;
    // No two pad buttons share a joystick button.
    std::vector<int> seen;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        const int j = GamepadButtonToJoystickButton(b);
        // Buttons without a joystick button all give -1, which is no clash.
        if (j < 0) continue;
        // The result is an index into the 32 bytes of rgbButtons, so 31 is the highest allowed.
        EXPECT_LT(j, 32);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), j), 0) << b;
        seen.push_back(j);
    }
}

TEST_F(Gamepad, SticksTriggersAndDpad) {
    Open(VirtualPad::Kind::Gamepad);
    DIJOYSTATE rest = Read();
    // SDL's signed range is shifted up by 32768: centre 0 becomes 32768, -32768 becomes 0 and
    // 32767 becomes 65535.
    EXPECT_EQ(rest.lX, 32768);
    EXPECT_EQ(rest.lY, 32768);
    EXPECT_EQ(rest.lRx, 32768);
    EXPECT_EQ(rest.lRy, 32768);
    EXPECT_EQ(rest.lZ, 32768);  // both triggers up
    EXPECT_EQ(rest.lRz, 0);     // absent axes read 0
    EXPECT_EQ(rest.rglSlider[0], 0);
    for (DWORD pov : rest.rgdwPOV) EXPECT_EQ(pov, kCentred);

    pad_->move(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad_->move(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pad_->move(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    pad_->move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    pad_->press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    pad_->press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    DIJOYSTATE moved = Read();
    EXPECT_EQ(moved.lX, 0);
    EXPECT_EQ(moved.lY, 65535);
    EXPECT_EQ(moved.lRx, 65535);
    EXPECT_EQ(moved.lRy, 32768);
    EXPECT_EQ(moved.lZ, 65535);  // left trigger full
    // Hundredths of a degree clockwise from up, so up and right together are 45 degrees, or 4500.
    EXPECT_EQ(moved.rgdwPOV[0], 4500u);
    EXPECT_EQ(moved.rgdwPOV[1], kCentred);
    EXPECT_TRUE(Down(moved).empty()) << "the d-pad is a point of view, not buttons";

    // Both triggers share lZ and pull it apart from 32768: left full adds 32767 for 65535, right
    // full subtracts it for 1. The left one is let go first, or the two would cancel out.
    pad_->move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    pad_->move(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    pad_->release(SDL_CONTROLLER_BUTTON_DPAD_UP);
    pad_->release(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    pad_->press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    DIJOYSTATE other = Read();
    EXPECT_EQ(other.lZ, 1);  // right trigger full
    EXPECT_EQ(other.rgdwPOV[0], 18000u);
}

TEST_F(Gamepad, PlainJoystickKeepsItsOwnOrder) {
    Open(VirtualPad::Kind::PlainJoystick);
    pad_->press(4);
    pad_->press(VirtualPad::kPlainButtons - 1);
    // Axis 2 lands in lZ here, since a plain joystick's axes fill lX, lY, lZ and lRx in order.
    pad_->move(2, -32768);
    pad_->hat(0, SDL_HAT_LEFT);
    DIJOYSTATE state = Read();
    EXPECT_EQ(Down(state), (std::vector<int>{4, VirtualPad::kPlainButtons - 1}));
    EXPECT_EQ(state.lX, 32768);
    EXPECT_EQ(state.lZ, 0);
    EXPECT_EQ(state.lRx, 32768);
    EXPECT_EQ(state.lRy, 0);  // the joystick has four axes
    EXPECT_EQ(state.rgdwPOV[0], 27000u);
}

TEST_F(Gamepad, UnpluggedDeviceIsLost) {
    Open(VirtualPad::Kind::Gamepad);
    pad_->press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(Down(Read()), std::vector<int>{kGamepadButtonA});
    // Unplugged with A still down, so the empty list below proves that a lost read clears the
    // buttons.
    pad_->detach();
    DIJOYSTATE lost = Read(DIERR_INPUTLOST);
    EXPECT_TRUE(Down(lost).empty());
    // The loss is reported once and also drops the acquisition, so the next read finds the device
    // unacquired.
    Read(DIERR_NOTACQUIRED);
}

}  // namespace
