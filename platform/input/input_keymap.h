// Internal to the DirectInput stand-in: the tables that turn the keys the
// system reports into DirectInput key codes (DIK_, the index into the
// 256-byte keyboard state), and a gamepad's buttons into joystick buttons.
#pragma once

namespace platform::input {

// Linux evdev key code (X key code - 8) to DIK_ code; 0 for keys that have
// none. The main block and the keypad keep their codes; the extended keys
// (arrows, editing block, right-hand modifiers, keypad Enter and /, ...) are
// translated.
int EvdevToDik(int evdevCode);
// SDL scancode (SDL_Scancode) to DIK_ code; 0 for keys that have none.
int SdlScancodeToDik(int scancode);
// SDL game controller button (SDL_GameControllerButton) to the index in
// DIJOYSTATE.rgbButtons (kGamepadButton... in dinput.h, then the extra
// buttons); -1 for the d-pad, which is point of view 0, and for unknown
// buttons.
int GamepadButtonToJoystickButton(int button);

}  // namespace platform::input
