// Host services over SDL2 that several stand-ins share: starting SDL's parts
// and the desktop's display mode. The header needs no SDL include, so the
// stand-ins that only ask for the display mode do not see SDL at all.
#pragma once

#include <cstdint>

namespace platform::host {

// SDL_InitSubSystem for the joystick and audio parts (`flags` are SDL_INIT_*
// bits). SDL would otherwise turn SIGINT and SIGTERM into quit events, which
// only a program pumping a window's events ever sees: a run without windows
// (the headless tools) could then not be interrupted. The desktop windows
// keep SDL's handlers, so that there Ctrl+C and SIGTERM become a close
// request.
bool StartSdlSubsystem(uint32_t flags);

struct DisplayMode {
    int width = 0;
    int height = 0;
    int refreshHz = 0;  // 0 when the display does not say
};

// The primary display's current mode when SDL's video side is up; false
// otherwise. Video is not started just to ask: headless tools and tests have
// no display.
bool DesktopDisplayMode(DisplayMode* mode);

}  // namespace platform::host
