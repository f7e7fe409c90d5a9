// Internal to the DirectInput stand-in: the tables that turn the keys the
// system reports into DirectInput key codes (DIK_, the index into the
// 256-byte keyboard state).
#pragma once

namespace platform::input {

// Linux evdev key code (X key code - 8) to DIK_ code; 0 for keys that have
// none. The main block and the keypad keep their codes; the extended keys
// (arrows, editing block, right-hand modifiers, keypad Enter and /, ...) are
// translated.
int EvdevToDik(int evdevCode);
// SDL scancode (SDL_Scancode) to DIK_ code; 0 for keys that have none.
int SdlScancodeToDik(int scancode);

}  // namespace platform::input
