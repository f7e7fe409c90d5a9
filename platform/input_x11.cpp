#include "platform/input_x11.h"

#include <X11/Xlib.h>

#include <cstring>

namespace platform::input {

bool QueryX11Keymap(unsigned char keys[32]) {
    // One connection for the whole run, opened at the first read; the
    // keymap request is a single round trip and needs no window or focus.
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    char map[32];
    XQueryKeymap(display, map);
    std::memcpy(keys, map, sizeof map);
    return true;
}

}  // namespace platform::input
