/*
 * Keeps one Xlib connection for the whole process and judges from the server's extensions and the
 * local device nodes whether GL can reach a GPU. It also routes Xlib's process-wide I/O error to a
 * callback held in a file-level pointer.
 */
#include "platform/host/host_x11.h"

#include <X11/Xlib.h>
#include <dirent.h>

#include <cstring>

namespace platform::host {

_XDisplay* SharedX11Display() {
    // The static is set once, so a failed open is kept too: later calls return null without trying
    // again.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

namespace {

void (*g_connectionLost)(const char*) = nullptr;

int OnConnectionLost(Display* display) {
    // Only the name is read: the connection itself is gone.
    g_connectionLost(display ? DisplayString(display) : "");
    return 0;  // not reached
}

}  // namespace

void WatchX11Connections(void (*lost)(const char* displayName)) {
    g_connectionLost = lost;
    // A null `lost` puts Xlib's default handler back, so OnConnectionLost is not left installed
    // with nothing to call.
    XSetIOErrorHandler(lost ? OnConnectionLost : nullptr);
}

bool HasDrmDevice() {
    DIR* dir = opendir("/dev/dri");
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0 || std::strncmp(entry->d_name, "card", 4) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool X11OffersDirectRendering() {
    Display* display = SharedX11Display();
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    auto has = [&](const char* name) { return XQueryExtension(display, name, &opcode, &event, &error) == True; };
    if (has("NV-GLX")) return true;
    return (has("DRI3") || has("DRI2")) && HasDrmDevice();
}

}  // namespace platform::host
