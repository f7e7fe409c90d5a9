#include "platform/input/input_x11.h"

#include <X11/Xlib.h>

#include <cstring>

#include "platform/host/host_x11.h"

namespace platform::input {

bool QueryX11Keymap(unsigned char keys[32]) {
    // The platform's own connection, opened once; the keymap request is a
    // single round trip and needs no window or focus.
    Display* display = host::SharedX11Display();
    if (!display) return false;
    char map[32];
    XQueryKeymap(display, map);
    std::memcpy(keys, map, sizeof map);
    return true;
}

}  // namespace platform::input
