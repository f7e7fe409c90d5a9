// Host services over Xlib: one connection of our own to the display SDL
// uses, shared by the keyboard reader and the desktop window's choice of
// renderer. Kept apart so that Xlib's macros stay out of the rest of the code.
#pragma once

struct _XDisplay;

namespace platform::host {

// The connection, opened on first use and kept for the whole run; null when
// no X display can be reached.
_XDisplay* SharedX11Display();

// True when GL on this X server may run on a GPU: the server offers direct
// rendering (DRI3 or DRI2 with a local DRM device, or NVIDIA's GLX). Without
// it, GL would be drawn on the CPU (llvmpipe), which costs more than SDL's
// own software renderer and gives no real vsync.
bool X11OffersDirectRendering();

// Has `lost` called with the display's name when any Xlib connection of the
// process (SDL's or ours) breaks; `lost` must not return (Xlib would end
// the process with code 1). The handler is process-wide: Xlib keeps one.
void WatchX11Connections(void (*lost)(const char* displayName));

// True when this machine has a DRM device node (/dev/dri/renderD* or card*).
bool HasDrmDevice();

}  // namespace platform::host
