// Internal to the DirectInput stand-in: the X11 keymap query, kept apart so
// that Xlib's macros stay out of the rest of the code.
#pragma once

namespace platform::input {

// Fills `keys` with the X server's keymap (bit k set = X key code k down),
// read on a connection of our own to the display SDL uses. False when no X
// display can be reached.
bool QueryX11Keymap(unsigned char keys[32]);

}  // namespace platform::input
