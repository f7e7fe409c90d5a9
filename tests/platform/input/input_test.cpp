// DirectInput 8 stand-in: creation, the key tables, the data formats, and
// the device state checks. Needs no display and no joystick.
#include <SDL.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/dinput.h"
#include "platform/entry.h"
#include "platform/input/input_keymap.h"
#include "platform/win32.h"

namespace ondavi::test {

namespace {

using platform::input::EvdevToDik;
using platform::input::SdlScancodeToDik;

// ---- key tables --------------------------------------------------------------------

struct KeyCase {
    // Only labels failure messages; the checks use the three codes.
    const char* name;
    int evdev;
    int scancode;
    int dik;
};

// Each row ties one physical key to its number in all three code sets. Several keys off the main
// block repeat a main block code with 0x80 added: Return is 0x1C and keypad Enter 0x9C, left Ctrl
// 0x1D and right Ctrl 0x9D.
const KeyCase kKeys[] = {
    {"Escape", KEY_ESC, SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
    {"1", KEY_1, SDL_SCANCODE_1, DIK_1},
    {"2", KEY_2, SDL_SCANCODE_2, DIK_2},
    {"0", KEY_0, SDL_SCANCODE_0, 0x0B},
    {"Q", KEY_Q, SDL_SCANCODE_Q, 0x10},
    {"A", KEY_A, SDL_SCANCODE_A, 0x1E},
    {"Z", KEY_Z, SDL_SCANCODE_Z, 0x2C},
    {"Return", KEY_ENTER, SDL_SCANCODE_RETURN, 0x1C},
    {"left Ctrl", KEY_LEFTCTRL, SDL_SCANCODE_LCTRL, 0x1D},
    {"Space", KEY_SPACE, SDL_SCANCODE_SPACE, 0x39},
    {"F1", KEY_F1, SDL_SCANCODE_F1, 0x3B},
    {"F10", KEY_F10, SDL_SCANCODE_F10, 0x44},
    {"F11", KEY_F11, SDL_SCANCODE_F11, 0x57},
    {"F12", KEY_F12, SDL_SCANCODE_F12, 0x58},
    {"keypad 1", KEY_KP1, SDL_SCANCODE_KP_1, DIK_NUMPAD1},
    {"keypad 2", KEY_KP2, SDL_SCANCODE_KP_2, DIK_NUMPAD2},
    {"keypad 0", KEY_KP0, SDL_SCANCODE_KP_0, 0x52},
    {"keypad *", KEY_KPASTERISK, SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {"keypad .", KEY_KPDOT, SDL_SCANCODE_KP_PERIOD, 0x53},
    {"keypad Enter", KEY_KPENTER, SDL_SCANCODE_KP_ENTER, 0x9C},
    {"keypad /", KEY_KPSLASH, SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {"right Ctrl", KEY_RIGHTCTRL, SDL_SCANCODE_RCTRL, 0x9D},
    {"right Alt", KEY_RIGHTALT, SDL_SCANCODE_RALT, 0xB8},
    {"Print", KEY_SYSRQ, SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {"Pause", KEY_PAUSE, SDL_SCANCODE_PAUSE, 0xC5},
    {"Home", KEY_HOME, SDL_SCANCODE_HOME, 0xC7},
    {"Up", KEY_UP, SDL_SCANCODE_UP, 0xC8},
    {"Page Up", KEY_PAGEUP, SDL_SCANCODE_PAGEUP, 0xC9},
    {"Left", KEY_LEFT, SDL_SCANCODE_LEFT, 0xCB},
    {"Right", KEY_RIGHT, SDL_SCANCODE_RIGHT, 0xCD},
    {"End", KEY_END, SDL_SCANCODE_END, 0xCF},
    {"Down", KEY_DOWN, SDL_SCANCODE_DOWN, 0xD0},
    {"Page Down", KEY_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0xD1},
    {"Insert", KEY_INSERT, SDL_SCANCODE_INSERT, 0xD2},
    {"Delete", KEY_DELETE, SDL_SCANCODE_DELETE, 0xD3},
    {"left Windows", KEY_LEFTMETA, SDL_SCANCODE_LGUI, 0xDB},
    {"right Windows", KEY_RIGHTMETA, SDL_SCANCODE_RGUI, 0xDC},
    {"Menu", KEY_COMPOSE, SDL_SCANCODE_APPLICATION, 0xDD},
    {"<> (102nd key)", KEY_102ND, SDL_SCANCODE_NONUSBACKSLASH, 0x56},
};

TEST(KeyTables, EvdevAndSdlCodesGiveTheDirectInputCodes) {
    // Both tables are held to the same expected code, so a key gives the engine one DIK value
    // whichever source reported it.
    for (const KeyCase& key : kKeys) {
        EXPECT_EQ(EvdevToDik(key.evdev), key.dik) << key.name << " (evdev " << key.evdev << ")";
        EXPECT_EQ(SdlScancodeToDik(key.scancode), key.dik) << key.name << " (SDL scancode " << key.scancode << ")";
    }
}

TEST(KeyTables, MainBlockAndKeypadEvdevCodesAreTheirOwnCodes) {
    // Over this stretch, 1 to 83, the evdev numbers and the DIK codes coincide: KEY_A is 30, which
    // is 0x1E. Later keys such as the arrows need real translation.
    for (int code = KEY_ESC; code <= KEY_KPDOT; ++code) EXPECT_EQ(EvdevToDik(code), code) << code;
}

// Keys that share a DIK code would be indistinguishable to the engine.
TEST(KeyTables, NoTwoEvdevKeysShareACode) {
    std::set<int> seen;
    for (int code = 0; code < 256; ++code) {
        const int dik = EvdevToDik(code);
        // Zero stands for "no such key", so many codes may share it without being duplicates.
        if (!dik) continue;
        EXPECT_TRUE(seen.insert(dik).second) << "evdev " << code << " repeats DIK " << dik;
        // A DIK code indexes the 256-byte keyboard state, so 255 is the last usable one.
        EXPECT_LT(dik, 256);
    }
    // Without a minimum count, a table that returned zero throughout would pass the loop above.
    EXPECT_GT(seen.size(), 100u);
}

TEST(KeyTables, UnknownAndOutOfRangeCodesGiveZero) {
    // Probes both sides of the table and a gap within it: 84 comes right after KEY_KPDOT, and 256
    // is one past the codes scanned in the test above.
    for (int code : {-1, 0, 84, 256, 100000}) EXPECT_EQ(EvdevToDik(code), 0) << code;
    // SDL_NUM_SCANCODES is a count, so as an index it is already one too far.
    for (int code : {-1, 0, static_cast<int>(SDL_SCANCODE_UNKNOWN), static_cast<int>(SDL_NUM_SCANCODES), 100000}) EXPECT_EQ(SdlScancodeToDik(code), 0) << code;
}

TEST(KeyTables, EverySdlCodeMapsToAKeyTheEvdevTableAlsoKnows) {
    std::set<int> evdevCodes;
    for (int code = 0; code < 256; ++code)
        if (EvdevToDik(code)) evdevCodes.insert(EvdevToDik(code));
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        const int dik = SdlScancodeToDik(scancode);
        if (dik) {
            // The check runs one way: SDL may leave out keys that evdev has, but it must not yield
            // a DIK code that the evdev table cannot produce.
            EXPECT_TRUE(evdevCodes.count(dik)) << "SDL scancode " << scancode << " gives DIK " << dik;
        }
    }
}

// ---- data formats -----------------------------------------------------------------------

TEST(DataFormats, SizesObjectsAndAxisModesAreThePublishedOnes) {
    struct Case {
        const char* name;
        const DIDATAFORMAT* format;
        // Bytes in the state, number of objects in it, and axis mode.
        DWORD size, objects, flags;
    };
    // The counts follow from the state structs. The mouse has 3 axes of 4 bytes and 4 button
    // bytes: 16 bytes, 7 objects. The joystick has 8 axes and 4 points of view of 4 bytes each and
    // 32 button bytes: 80 bytes, 44 objects. The keyboard has one byte per key.
    for (Case c : {Case{"keyboard", &c_dfDIKeyboard, 256, 256, DIDF_RELAXIS},
                   Case{"mouse", &c_dfDIMouse, 16, 7, DIDF_RELAXIS},
                   Case{"joystick", &c_dfDIJoystick, 80, 44, DIDF_ABSAXIS}}) {
        EXPECT_EQ(c.format->dwSize, sizeof(DIDATAFORMAT)) << c.name;
        EXPECT_EQ(c.format->dwObjSize, sizeof(DIOBJECTDATAFORMAT)) << c.name;
        EXPECT_EQ(c.format->dwDataSize, c.size) << c.name;
        EXPECT_EQ(c.format->dwNumObjs, c.objects) << c.name;
        EXPECT_EQ(c.format->dwFlags, c.flags) << c.name;
        // Fatal, because the loop below reads through this pointer.
        ASSERT_NE(c.format->rgodf, nullptr) << c.name;
        // Every object lies inside the state it describes.
        for (DWORD i = 0; i < c.format->dwNumObjs; ++i) EXPECT_LT(c.format->rgodf[i].dwOfs, c.size) << c.name << i;
    }
    // The structs must match the formats' dwDataSize, since callers pass sizeof their struct and
    // GetDeviceState refuses a size that differs from the format's.
    EXPECT_EQ(sizeof(DIMOUSESTATE), 16u);
    EXPECT_EQ(sizeof(DIJOYSTATE), 80u);
}

TEST(DataFormats, DeviceGuidsDiffer) {
    // CreateDevice picks the device by GUID alone, so two equal ones would make a device
    // unreachable.
    EXPECT_FALSE(GUID_SysKeyboard == GUID_SysMouse);
    EXPECT_FALSE(GUID_SysKeyboard == GUID_Joystick);
    EXPECT_FALSE(GUID_SysMouse == GUID_Joystick);
}

// ---- creation -------------------------------------------------------------------------------

IDirectInput8A* CreateInput() {
    void* out = nullptr;
    const HRESULT hr =
        platform::CreateSystemDirectInput8(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr);
    // A fatal assertion cannot be used in a function that returns a value. On failure this reports
    // and goes on, so callers check the result for null themselves.
    EXPECT_EQ(hr, DI_OK);
    return static_cast<IDirectInput8A*>(out);
}

TEST(DirectInputCreate, OnlyVersion8OfTheAnsiInterface) {
    // Starting from a non-null pointer shows that a refused call clears the output and does not
    // just leave it alone.
    void* out = reinterpret_cast<void*>(1);
    // Versions on both sides of 0x0800 are tried, so the match must be exact. Only failure is
    // required here, not a particular error code.
    EXPECT_TRUE(FAILED(platform::CreateSystemDirectInput8(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr)));
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_TRUE(FAILED(platform::CreateSystemDirectInput8(nullptr, 0x0900, IID_IDirectInput8A, &out, nullptr)));
    EXPECT_EQ(out, nullptr);
    // With the version right, the interface id alone decides, and a foreign one gives
    // E_NOINTERFACE.
    EXPECT_EQ(platform::CreateSystemDirectInput8(nullptr, 0x0800, IID_IDirectSound8, &out, nullptr), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Any non-null outer pointer will do: it asks for aggregation, which is refused.
    int outer = 0;
    EXPECT_TRUE(FAILED(platform::CreateSystemDirectInput8(nullptr, 0x0800, IID_IDirectInput8A, &out, &outer)));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(platform::CreateSystemDirectInput8(nullptr, 0x0800, IID_IDirectInput8A, nullptr, nullptr),
              DIERR_INVALIDPARAM);
}

TEST(DirectInputCreate, GlobalEntryPointDispatchesThroughTheTable) {
    // The entry table is shared by the whole process, so the test starts from its defaults and
    // puts them back at the end.
    platform::ResetEntryPoints();
    void* out = nullptr;
    ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
    ASSERT_NE(out, nullptr);
    static_cast<IDirectInput8A*>(out)->Release();

    // With an empty slot the global function has nothing to call. It must then fail cleanly with
    // E_FAIL and clear the output itself.
    platform::Entry().directInput8Create = nullptr;
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), E_FAIL);
    EXPECT_EQ(out, nullptr);
    platform::ResetEntryPoints();
}

TEST(DirectInputCreate, UnknownDeviceIsNotRegistered) {
    IDirectInput8A* input = CreateInput();
    ASSERT_NE(input, nullptr);
    IDirectInputDevice8A* device = reinterpret_cast<IDirectInputDevice8A*>(1);
    // An interface id serves as a GUID that names no device.
    EXPECT_EQ(input->CreateDevice(IID_IDirectInput8A, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(input->CreateDevice(GUID_SysKeyboard, nullptr, nullptr), DIERR_INVALIDPARAM);
    input->Release();
}

// The joystick device exists exactly when SDL sees a joystick; in CI and
// containers there is none, so creation fails.
TEST(DirectInputCreate, JoystickNeedsAnAttachedJoystick) {
    IDirectInput8A* input = CreateInput();
    ASSERT_NE(input, nullptr);
    IDirectInputDevice8A* joystick = nullptr;
    const HRESULT hr = input->CreateDevice(GUID_Joystick, &joystick, nullptr);
    // SDL counts joysticks only while this subsystem is running. SDL keeps a use count for it, so
    // the matching quit below undoes just this start.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    const int attached = SDL_NumJoysticks();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    // Which branch runs depends on the machine, so the test holds with or without a joystick
    // plugged in.
    if (attached == 0) {
        EXPECT_EQ(hr, DIERR_DEVICENOTREG);
        EXPECT_EQ(joystick, nullptr);
    } else {
        ASSERT_EQ(hr, DI_OK);
        ASSERT_NE(joystick, nullptr);
        EXPECT_EQ(joystick->SetDataFormat(&c_dfDIJoystick), DI_OK);
        // The joystick accepts exclusive use in the background, a combination the keyboard refuses
        // in CooperativeLevelsFollowTheRules.
        EXPECT_EQ(joystick->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DI_OK);
        EXPECT_EQ(joystick->Acquire(), DI_OK);
        DIJOYSTATE state{};
        EXPECT_EQ(joystick->GetDeviceState(sizeof state, &state), DI_OK);
        joystick->Release();
    }
    input->Release();
}

// ---- device state rules -----------------------------------------------------------------------

class InputDevices : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = CreateInput();
        // Fatal, since the next lines call through the pointer.
        ASSERT_NE(input_, nullptr);
        ASSERT_EQ(input_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr), DI_OK);
        ASSERT_EQ(input_->CreateDevice(GUID_SysMouse, &mouse_, nullptr), DI_OK);
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp stopped early, so a pointer may still be null here.
        // The devices are released before the interface that made them.
        if (keyboard_) keyboard_->Release();
        if (mouse_) mouse_->Release();
        if (input_) input_->Release();
    }

    IDirectInput8A* input_ = nullptr;
    IDirectInputDevice8A* keyboard_ = nullptr;
    IDirectInputDevice8A* mouse_ = nullptr;
};

TEST_F(InputDevices, TheEngineSetUpSucceeds) {
    DIDATAFORMAT copy = c_dfDIKeyboard;  // the engine hands over its own copy
    // The format is passed by the address of the copy, so the device has to compare contents and
    // not the pointer.
    EXPECT_EQ(keyboard_->SetDataFormat(&copy), DI_OK);
    EXPECT_EQ(keyboard_->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    EXPECT_EQ(keyboard_->Acquire(), DI_OK);
    // S_FALSE is a success code: FAILED() is false for it, and a repeated Acquire does no harm.
    EXPECT_EQ(keyboard_->Acquire(), S_FALSE) << "already acquired";
    DIDATAFORMAT mouseCopy = c_dfDIMouse;
    EXPECT_EQ(mouse_->SetDataFormat(&mouseCopy), DI_OK);
    EXPECT_EQ(mouse_->SetCooperativeLevel(nullptr, 10), DI_OK);
    EXPECT_EQ(mouse_->Acquire(), DI_OK);
}

TEST_F(InputDevices, DataFormatMustBeTheDevicesOwn) {
    EXPECT_EQ(keyboard_->SetDataFormat(&c_dfDIMouse), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard_->SetDataFormat(&c_dfDIJoystick), DIERR_INVALIDPARAM);
    EXPECT_EQ(mouse_->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard_->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
    DIDATAFORMAT noAxisMode = c_dfDIKeyboard;
    // The flags say whether axes are relative or absolute. The keyboard format must carry its mode
    // although a keyboard has no axes.
    noAxisMode.dwFlags = 0;
    EXPECT_EQ(keyboard_->SetDataFormat(&noAxisMode), DIERR_INVALIDPARAM);
    DIDATAFORMAT wrongRecordSize = c_dfDIKeyboard;
    // dwSize has to equal sizeof(DIDATAFORMAT); everything else in this copy is still correct.
    wrongRecordSize.dwSize = 24;
    EXPECT_EQ(keyboard_->SetDataFormat(&wrongRecordSize), DIERR_INVALIDPARAM);
    // None of the refused formats may stick: the device still counts as having no format, and
    // Acquire needs one.
    EXPECT_EQ(keyboard_->Acquire(), DIERR_INVALIDPARAM) << "no format was accepted";
}

TEST_F(InputDevices, CooperativeLevelsFollowTheRules) {
    struct Case {
        DWORD flags;
        bool keyboardOk;
    };
    // A valid level names exactly one of exclusive and nonexclusive and exactly one of foreground
    // and background. Exclusive with background is refused for the keyboard even though it meets
    // that rule, and DISCL_NOWINKEY may be added to a nonexclusive foreground level.
    for (Case c : {Case{DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, true}, Case{DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, true},
                   Case{DISCL_EXCLUSIVE | DISCL_FOREGROUND, true},
                   Case{DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY, true},
                   Case{DISCL_EXCLUSIVE | DISCL_BACKGROUND, false}, Case{DISCL_NONEXCLUSIVE, false},
                   Case{DISCL_BACKGROUND, false}, Case{DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, false},
                   Case{DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, false}, Case{0, false},
                   Case{0x20 | DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, false}}) {
        // Any result other than DI_OK counts as a refusal, so the cases do not pin down the error
        // code.
        EXPECT_EQ(keyboard_->SetCooperativeLevel(nullptr, c.flags) == DI_OK, c.keyboardOk) << c.flags;
    }
    // The keyboard accepts these same flags above; the mouse does not take DISCL_NOWINKEY.
    EXPECT_NE(mouse_->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY), DI_OK);
}

TEST_F(InputDevices, StateNeedsAnAcquiredDeviceAndTheFormatsSize) {
    // Larger than the biggest size asked for below, 257, so a read that was wrongly accepted would
    // still stay inside the buffer. The filler shows whether anything was written.
    std::vector<BYTE> buffer(300, 0x55);
    EXPECT_EQ(keyboard_->GetDeviceState(256, buffer.data()), DIERR_NOTACQUIRED);
    ASSERT_EQ(keyboard_->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // Setting a format is not enough; only Acquire opens the device for reading.
    EXPECT_EQ(keyboard_->GetDeviceState(256, buffer.data()), DIERR_NOTACQUIRED);
    ASSERT_EQ(keyboard_->Acquire(), DI_OK);
    // One byte short and one byte over are both refused: the size must match the format exactly.
    EXPECT_EQ(keyboard_->GetDeviceState(255, buffer.data()), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard_->GetDeviceState(257, buffer.data()), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard_->GetDeviceState(256, nullptr), DIERR_INVALIDPARAM);
    EXPECT_EQ(buffer[0], 0x55) << "a refused read writes nothing";
    ASSERT_EQ(keyboard_->Unacquire(), DI_OK);
    // Unacquire takes effect at once, and a correct size and buffer no longer help.
    EXPECT_EQ(keyboard_->GetDeviceState(256, buffer.data()), DIERR_NOTACQUIRED);

    DIMOUSESTATE mouse{};
    ASSERT_EQ(mouse_->SetDataFormat(&c_dfDIMouse), DI_OK);
    // No cooperative level was set on either device in this test, so Acquire depends on the format
    // only.
    ASSERT_EQ(mouse_->Acquire(), DI_OK);
    // That struct has 8 button bytes in place of 4, which makes 12 + 8 = 20 against the 16 of this
    // format.
    EXPECT_EQ(mouse_->GetDeviceState(20, &mouse), DIERR_INVALIDPARAM) << "the DIMOUSESTATE2 size";
    EXPECT_EQ(mouse_->GetDeviceState(sizeof mouse, &mouse), DI_OK);
}

TEST_F(InputDevices, FormatCannotChangeWhileAcquired) {
    ASSERT_EQ(keyboard_->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard_->Acquire(), DI_OK);
    // Even the format already in use is refused, so it is the acquired state that counts and not a
    // difference in content.
    EXPECT_TRUE(FAILED(keyboard_->SetDataFormat(&c_dfDIKeyboard)));
    // These flags are valid for a keyboard that is not acquired, so the failure can only come from
    // the acquisition.
    EXPECT_TRUE(FAILED(keyboard_->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)));
}

// With no display in use (SDL's video never started) nothing can be held
// down: the read succeeds with every key up, and the mouse stands still.
TEST_F(InputDevices, WithoutADisplayEveryKeyIsUpAndTheMouseStill) {
    // Guards the premise of the test: had something earlier in the process started SDL's video,
    // real input could reach the reads below.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    ASSERT_EQ(keyboard_->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard_->Acquire(), DI_OK);
    // Prefilled with a non-zero value, so the zeros checked below must have been written by the
    // read.
    std::vector<BYTE> keys(256, 0x55);
    ASSERT_EQ(keyboard_->GetDeviceState(256, keys.data()), DI_OK);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(keys[i], 0) << i;

    ASSERT_EQ(mouse_->SetDataFormat(&c_dfDIMouse), DI_OK);
    ASSERT_EQ(mouse_->Acquire(), DI_OK);
    DIMOUSESTATE state;
    // Same filler for the mouse, so that zero movement is a result and not a leftover.
    std::memset(&state, 0x55, sizeof state);
    ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.lZ, 0);
    for (BYTE b : state.rgbButtons) EXPECT_EQ(b, 0);
}

TEST_F(InputDevices, ReferenceCountsKeepDevicesAlive) {
    // CreateDevice hands over one reference, so AddRef makes two and Release goes back to one.
    // That last one is dropped in TearDown, which is why the test must leave the count as it found
    // it.
    EXPECT_EQ(keyboard_->AddRef(), 2u);
    EXPECT_EQ(keyboard_->Release(), 1u);
}

}  // namespace

}  // namespace ondavi::test
