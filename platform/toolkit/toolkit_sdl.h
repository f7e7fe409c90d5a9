// Internal to the toolkit: the desktop toolkit window over SDL2.
#pragma once

#include <SDL.h>

#include <cstdint>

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
// True when the window presents from its own SDL surface (there is no
// accelerated renderer): a device draws its frames into that memory.
bool SdlPresentsFromWindowSurface(HWND window);
// The pixel at (x, y) the window shows (0x00RRGGBB), read back from the
// renderer or the window surface; false when it cannot be read.
bool SdlShownPixel(HWND window, int x, int y, uint32_t* rgb);

}  // namespace platform::tk
