// Keyboard, mouse and joystick through DirectInput 8 in immediate mode.
#include "engine/engine.h"
#include "platform/dinput.h"

namespace ondavi {

namespace {

// The four opening steps shared by the three devices. On a failed step the
// device is released and left absent.
int OpenDevice(IDirectInputDevice8A*& device, const GUID& guid, const DIDATAFORMAT& published,
               DIDATAFORMAT& ownFormat, HWND window, uint32_t cooperativeFlags) {
    EngineGlobals& g = Engine();
    device = nullptr;
    if (!g.directInput) return 5;
    IDirectInputDevice8A* made = nullptr;
    if (FAILED(g.directInput->CreateDevice(guid, &made, nullptr)) || !made) return 5;

    auto dropWith = [&](int status) {
        made->Release();
        return status;
    };
    ownFormat = published;
    if (FAILED(made->SetDataFormat(&ownFormat))) return dropWith(4);
    if (FAILED(made->SetCooperativeLevel(window, cooperativeFlags))) return dropWith(3);
    if (FAILED(made->Acquire())) return dropWith(2);
    device = made;
    return 1;
}

}  // namespace

int OpenKeyboardDevice(HWND window, uint32_t cooperativeFlags) {
    EngineGlobals& g = Engine();
    return OpenDevice(g.keyboardDevice, GUID_SysKeyboard, c_dfDIKeyboard, g.keyboardFormat, window,
                      cooperativeFlags);
}

int OpenMouseDevice(HWND window, uint32_t cooperativeFlags) {
    EngineGlobals& g = Engine();
    return OpenDevice(g.mouseDevice, GUID_SysMouse, c_dfDIMouse, g.mouseFormat, window, cooperativeFlags);
}

int OpenJoystickDevice(HWND window, uint32_t cooperativeFlags) {
    EngineGlobals& g = Engine();
    return OpenDevice(g.joystickDevice, GUID_Joystick, c_dfDIJoystick, g.joystickFormat, window,
                      cooperativeFlags);
}

// Every call reads the whole keyboard afresh; a failed read answers 0 and
// the device is not acquired again.
int KeyDown(int32_t key) {
    EngineGlobals& g = Engine();
    if (!g.keyboardDevice) return 0;
    if (g.KeyStates.size() < 257) g.KeyStates.assign(257, 0);
    if (FAILED(g.keyboardDevice->GetDeviceState(256, g.KeyStates.data()))) return 0;
    if (key == -1) {
        for (int i = 0; i < 256; ++i)
            if (g.KeyStates[i] != 0) return 1;
        return 0;
    }
    if (key < 0 || key > 256) return 0;  // outside the table: never down
    return g.KeyStates[key] != 0 ? 1 : 0;
}

int PollMouse() {
    EngineGlobals& g = Engine();
    if (!g.mouseDevice) return 0;
    return SUCCEEDED(g.mouseDevice->GetDeviceState(sizeof(DIMOUSESTATE), &g.MouseState)) ? 1 : 0;
}

int PollJoystick() {
    EngineGlobals& g = Engine();
    if (!g.joystickDevice) return 0;
    return SUCCEEDED(g.joystickDevice->GetDeviceState(sizeof(DIJOYSTATE), &g.JoystickState)) ? 1 : 0;
}

// Reads the state record of the last poll; no device read of its own.
int JoystickButtonDown(int32_t button) {
    EngineGlobals& g = Engine();
    if (!g.joystickDevice || button < 0 || button >= 32) return 0;
    return (g.JoystickState.rgbButtons[button] & 0x80) ? 1 : 0;
}

}  // namespace ondavi
