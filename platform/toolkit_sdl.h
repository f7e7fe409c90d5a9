// Internal to the platform: the desktop toolkit window over SDL2.
#pragma once

#include <SDL.h>

#include "platform/wintypes.h"

namespace platform::tk {

// The SDL window behind a desktop toolkit window; null for any other handle.
SDL_Window* SdlWindowOf(HWND window);
// The SDL renderer a desktop window presents through; null before its
// presentation surface exists.
SDL_Renderer* SdlRendererOf(HWND window);
// True when presents on this window are paced by the renderer's vertical
// sync rather than by sleeping to the next refresh tick.
bool SdlPresentUsesVsync(HWND window);

// SDL_InitSubSystem for the joystick and audio parts. SDL would otherwise
// turn SIGINT and SIGTERM into quit events, which only a program pumping a
// window's events ever sees: a run without windows (the headless tools)
// could then not be interrupted. The desktop windows keep SDL's handlers,
// so that there Ctrl+C and SIGTERM become a close request.
bool StartSdlSubsystem(Uint32 flags);

}  // namespace platform::tk
