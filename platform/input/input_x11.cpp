#include "platform/input/input_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <chrono>
#include <cstring>

#include "platform/host/host_x11.h"

namespace platform::input {
namespace {

// The keymap kept from raw key events on the shared connection. Nothing
// else selects events there, so every event on it is ours.
struct RawKeys {
    int users = 0;
    bool asked = false;    // the server's XInput version is asked once per connection
    bool offered = false;  // XInput 2.1 or later
    int opcode = 0;
    unsigned char map[32] = {};
    // When the connection was last read for events; reads of the keys
    // come in bursts (a frame asks for several keys one after the other).
    std::chrono::steady_clock::time_point lastRead{};
    bool read = false;
};

// How long the events read from the connection stand for its state: a read
// of the keys within this of the last asks only what that read brought.
constexpr std::chrono::microseconds kReadInterval{1000};

RawKeys& Raw() {
    static RawKeys raw;
    return raw;
}

bool g_selectFailed = false;
int NoteSelectError(Display*, XErrorEvent*) {
    g_selectFailed = true;
    return 0;
}

// One round trip.
void QueryKeymap(Display* display, unsigned char keys[32]) {
    char map[32];
    XQueryKeymap(display, map);
    std::memcpy(keys, map, sizeof map);
}

// Raw events reach every client that asks for them, whatever window has the
// focus or holds a grab, from XInput 2.1 on (under 2.0 a grab kept them
// from us).
bool OffersRawKeys(Display* display, int* opcode) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) return false;
    return major > 2 || (major == 2 && minor >= 1);
}

// Raw key presses and releases of every keyboard (through the master
// devices) and changes of the device hierarchy (a keyboard unplugged with a
// key held sends no release), or none of them.
void SelectRawKeys(Display* display, bool on) {
    unsigned char keys[XIMaskLen(XI_LASTEVENT)] = {};
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(keys, XI_RawKeyPress);
        XISetMask(keys, XI_RawKeyRelease);
        XISetMask(hierarchy, XI_HierarchyChanged);
    }
    XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof keys), keys},
                            {XIAllDevices, static_cast<int>(sizeof hierarchy), hierarchy}};
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
}

// Stops the raw key events and drops those still on their way.
void StopRawKeys(Display* display) {
    SelectRawKeys(display, false);
    XSync(display, True);
}

// Applies the events that have arrived, without waiting for any.
void FollowRawKeys(Display* display, RawKeys& raw) {
    bool askAfresh = false;
    // Each look at the socket costs system calls, several a frame; the
    // keyboard's state from a read under a millisecond old is as good.
    const auto now = std::chrono::steady_clock::now();
    const bool readSocket = !raw.read || now - raw.lastRead >= kReadInterval;
    if (readSocket) {
        raw.lastRead = now;
        raw.read = true;
    }
    while ((readSocket ? XPending(display) : XEventsQueued(display, QueuedAlready)) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != raw.opcode) continue;
        if (cookie.evtype == XI_HierarchyChanged) {
            askAfresh = true;
            continue;
        }
        if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) continue;
        if (!XGetEventData(display, &cookie)) continue;
        const int code = static_cast<const XIRawEvent*>(cookie.data)->detail;
        if (code >= 0 && code < 256) {
            const auto bit = static_cast<unsigned char>(1u << (code % 8));
            if (cookie.evtype == XI_RawKeyPress)
                raw.map[code / 8] |= bit;
            else
                raw.map[code / 8] &= static_cast<unsigned char>(~bit);
        }
        XFreeEventData(display, &cookie);
    }
    // Events that arrive during the query are older than its answer or
    // follow it in order, so applying them on the next read keeps the map
    // right.
    if (askAfresh) QueryKeymap(display, raw.map);
}

}  // namespace

bool QueryX11Keymap(unsigned char keys[32]) {
    Display* display = host::SharedX11Display();
    if (!display) return false;
    RawKeys& raw = Raw();
    if (raw.users == 0) {
        QueryKeymap(display, keys);
        return true;
    }
    FollowRawKeys(display, raw);
    std::memcpy(keys, raw.map, sizeof raw.map);
    return true;
}

bool WatchX11Keys() {
    RawKeys& raw = Raw();
    if (raw.users > 0) {
        ++raw.users;
        return true;
    }
    Display* display = host::SharedX11Display();
    if (!display) return false;
    if (!raw.asked) {
        raw.asked = true;
        raw.offered = OffersRawKeys(display, &raw.opcode);
    }
    if (!raw.offered) return false;
    // The selection's errors come back before the keymap's answer. (An
    // error of an earlier request would count against it too: reads then
    // only ask the server each time.)
    g_selectFailed = false;
    XErrorHandler before = XSetErrorHandler(NoteSelectError);
    SelectRawKeys(display, true);
    QueryKeymap(display, raw.map);  // the start: events from here on follow it
    XSetErrorHandler(before);
    if (g_selectFailed) {
        StopRawKeys(display);
        raw.offered = false;
        return false;
    }
    raw.users = 1;
    return true;
}

void UnwatchX11Keys() {
    RawKeys& raw = Raw();
    if (raw.users == 0 || --raw.users > 0) return;
    Display* display = host::SharedX11Display();
    if (!display) return;
    StopRawKeys(display);
}

}  // namespace platform::input
