// Internal to the DirectInput stand-in: the X server's view of the whole
// keyboard, kept apart so that Xlib's macros stay out of the rest of the code.
#pragma once

namespace platform::input {

// Fills `keys` with the X server's keymap (bit k set = X key code k down),
// whichever window has the focus, read on the platform's own connection to
// the display SDL uses. False when no X display can be reached.
//
// While at least one watch is held (WatchX11Keys), the map is kept from the
// server's raw key events (XInput 2.1 or later, delivered whatever window
// has the focus or holds a grab), so a read costs one non-blocking look at
// the connection instead of a round trip to the server; the map starts from
// one keymap query and is asked afresh when the server's devices change.
// Without a watch, or on a server without those events, every read is a
// keymap query.
bool QueryX11Keymap(unsigned char keys[32]);

// Starts (or counts one more user of) the following of raw key events;
// false when the server offers none (reads then query the keymap). Each
// true answer is matched by one UnwatchX11Keys.
bool WatchX11Keys();
void UnwatchX11Keys();

}  // namespace platform::input
