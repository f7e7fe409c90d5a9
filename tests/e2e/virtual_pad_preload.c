/* Preloaded into the real program by the end-to-end gamepad cases. There is
 * no uinput here to make a kernel device, so the gamepad is SDL's own
 * virtual joystick, attached inside the program when it starts SDL's
 * joystick part; from there on the program finds, opens and polls it
 * through SDL as it would a real pad. Before each joystick update the
 * buttons are set from the file named by ONDAVI_PAD_FILE, which the case
 * writes: the names of the buttons held ("a", "start", "back"), one line. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SDL_Joystick* pad;

static void attach(void) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual gamepad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    pad = SDL_JoystickOpen(index);
    if (!pad) return;
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
}

int SDL_InitSubSystem(Uint32 flags) {
    static int (*real)(Uint32);
    if (!real) real = (int (*)(Uint32))dlsym(RTLD_NEXT, "SDL_InitSubSystem");
    const int result = real(flags);
    if (result == 0 && !pad && (flags & (SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER))) attach();
    return result;
}

/* Whether `word` is one of the white-space separated words of `line`. */
static int has_word(const char* line, const char* word) {
    const size_t n = strlen(word);
    for (const char* p = line; (p = strstr(p, word)) != NULL; p += n) {
        const int starts = p == line || p[-1] == ' ' || p[-1] == '\t';
        const int ends = p[n] == '\0' || p[n] == ' ' || p[n] == '\t' || p[n] == '\n';
        if (starts && ends) return 1;
    }
    return 0;
}

static void follow_file(void) {
    const char* path = getenv("ONDAVI_PAD_FILE");
    char held[256] = "";
    FILE* f = path ? fopen(path, "r") : NULL;
    if (f) {
        if (!fgets(held, sizeof held, f)) held[0] = '\0';
        fclose(f);
    }
    static const struct {
        const char* name;
        int button;
    } buttons[] = {{"a", SDL_CONTROLLER_BUTTON_A}, {"start", SDL_CONTROLLER_BUTTON_START},
                   {"back", SDL_CONTROLLER_BUTTON_BACK}, {"b", SDL_CONTROLLER_BUTTON_B}};
    for (size_t i = 0; i < sizeof buttons / sizeof buttons[0]; ++i)
        SDL_JoystickSetVirtualButton(pad, buttons[i].button, has_word(held, buttons[i].name) ? SDL_PRESSED : SDL_RELEASED);
}

void SDL_JoystickUpdate(void) {
    static void (*real)(void);
    if (!real) real = (void (*)(void))dlsym(RTLD_NEXT, "SDL_JoystickUpdate");
    if (pad) follow_file();
    real();
}
