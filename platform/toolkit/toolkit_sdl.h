// Internal to the toolkit: the desktop toolkit window over SDL2.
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

}  // namespace platform::tk
