/*
 * Starts SDL subsystems without letting SDL take over the process's signal handlers, and reads the
 * current mode of display 0 once video is running.
 */
#include "platform/host/host_sdl.h"

#include <SDL.h>

#include <string>

namespace platform::host {

bool StartSdlSubsystem(uint32_t flags) {
    if (SDL_WasInit(SDL_INIT_EVENTS)) return SDL_InitSubSystem(flags) == 0;
    const char* before = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    // Copied because setting the hint can free the string SDL returned.
    const std::string saved = before ? before : "";
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const bool ok = SDL_InitSubSystem(flags) == 0;
    if (before)
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, saved.c_str());
    else
        SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    return ok;
}

bool DesktopDisplayMode(DisplayMode* mode) {
    // On failure *mode is left untouched.
    if (!mode || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(0, &m) != 0) return false;
    *mode = DisplayMode{m.w, m.h, m.refresh_rate > 0 ? m.refresh_rate : 0};
    // A refresh rate of 0 means unknown.
    return true;
}

}  // namespace platform::host
