// DirectInput 8 over SDL2 and Xlib: the keyboard (read in the background
// through the X server's keymap, kept from its raw key events, where SDL
// runs on X11, else SDL's keyboard state),
// the system mouse (global pointer state, relative between reads) and the
// first joystick (SDL joystick 0, read as a gamepad where SDL knows its layout).
#include <SDL.h>
#include <glob.h>

#include <algorithm>
#include <cstring>

#include "platform/dinput.h"
#include "platform/entry.h"
#include "platform/input/input_keymap.h"
#include "platform/input/input_x11.h"
#include "platform/host/host_sdl.h"

namespace platform::input {
namespace {

constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = static_cast<HRESULT>(0x80070481u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr DWORD kCooperativeFlags = DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND |
                                    DISCL_NOWINKEY;
constexpr BYTE kDown = 0x80;

enum class Kind { Keyboard, Mouse, Joystick };

const DIDATAFORMAT& PublishedFormat(Kind kind) {
    switch (kind) {
        case Kind::Keyboard:
            return c_dfDIKeyboard;
        case Kind::Mouse:
            return c_dfDIMouse;
        case Kind::Joystick:
            break;
    }
    return c_dfDIJoystick;
}

bool SdlVideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool SdlOnX11() {
    const char* driver = SdlVideoUp() ? SDL_GetCurrentVideoDriver() : nullptr;
    return driver && std::strcmp(driver, "x11") == 0;
}

// The shared part of the three devices: data format, cooperative level,
// acquisition and the checks of GetDeviceState.
class Device : public RefCounted<IDirectInputDevice8A> {
public:
    explicit Device(Kind kind) : kind_(kind) {}

    // The format must be the device's own published one (a copy will do).
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        if (!format) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        const DIDATAFORMAT& own = PublishedFormat(kind_);
        const DWORD axisMode = format->dwFlags & (DIDF_ABSAXIS | DIDF_RELAXIS);
        if (format->dwSize != sizeof(DIDATAFORMAT) || format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) ||
            format->dwDataSize != own.dwDataSize || format->dwNumObjs != own.dwNumObjs ||
            (axisMode != DIDF_ABSAXIS && axisMode != DIDF_RELAXIS))
            return DIERR_INVALIDPARAM;
        formatSet_ = true;
        absoluteAxes_ = axisMode == DIDF_ABSAXIS;
        return DI_OK;
    }

    // Exactly one of exclusive / non-exclusive and of foreground /
    // background; exclusive background access is for joysticks only. Every
    // device reads in the background here, whatever window has the focus.
    HRESULT SetCooperativeLevel(HWND /*window*/, DWORD flags) override {
        if (flags & ~kCooperativeFlags) return DIERR_INVALIDPARAM;
        const bool exclusive = flags & DISCL_EXCLUSIVE, nonExclusive = flags & DISCL_NONEXCLUSIVE;
        const bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
        if (exclusive == nonExclusive || foreground == background) return DIERR_INVALIDPARAM;
        if (exclusive && background && kind_ != Kind::Joystick) return DIERR_INVALIDPARAM;
        if ((flags & DISCL_NOWINKEY) && kind_ != Kind::Keyboard) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        return DI_OK;
    }

    HRESULT Acquire() override {
        if (!formatSet_) return DIERR_INVALIDPARAM;
        if (acquired_) return S_FALSE;
        acquired_ = true;
        onAcquire();
        return DI_OK;
    }

    HRESULT Unacquire() override {
        if (!acquired_) return S_FALSE;
        acquired_ = false;
        onUnacquire();
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        if (!acquired_) return DIERR_NOTACQUIRED;
        if (!data || size != PublishedFormat(kind_).dwDataSize) return DIERR_INVALIDPARAM;
        std::memset(data, 0, size);
        const HRESULT hr = read(data);
        if (hr == DIERR_INPUTLOST) {
            acquired_ = false;
            onUnacquire();
        }
        return hr;
    }

protected:
    virtual void onAcquire() {}
    virtual void onUnacquire() {}
    virtual HRESULT read(void* data) = 0;
    bool absoluteAxes() const { return absoluteAxes_; }

private:
    Kind kind_;
    bool formatSet_ = false;
    bool absoluteAxes_ = false;
    bool acquired_ = false;
};

// All 256 key bytes at once. Without a display in use (SDL's video not
// started) every key reads as up.
class Keyboard final : public Device {
public:
    Keyboard() : Device(Kind::Keyboard) {}
    ~Keyboard() override { onUnacquire(); }

private:
    // From the first read on X11 while acquired, the server's key events
    // keep the keymap, so that the launcher's several reads a frame cost no
    // round trips to the server.
    void onUnacquire() override {
        if (watching_) UnwatchX11Keys();
        watching_ = false;
    }

    HRESULT read(void* data) override {
        auto* keys = static_cast<BYTE*>(data);
        if (SdlOnX11()) {
            // A refusal is remembered by the watch itself: asking again
            // costs no request.
            if (!watching_) watching_ = WatchX11Keys();
            if (readX11(keys)) return DI_OK;
        }
        if (!SdlVideoUp()) return DI_OK;
        SDL_PumpEvents();
        int count = 0;
        const Uint8* state = SDL_GetKeyboardState(&count);
        for (int scancode = 0; state && scancode < count; ++scancode) {
            if (!state[scancode]) continue;
            const int dik = SdlScancodeToDik(scancode);
            if (dik) keys[dik] = kDown;
        }
        return DI_OK;
    }

    // The X server's view of the whole keyboard, focus or not.
    static bool readX11(BYTE* keys) {
        unsigned char map[32];
        if (!QueryX11Keymap(map)) return false;
        for (int code = 8; code < 256; ++code) {
            if (!(map[code / 8] & (1u << (code % 8)))) continue;
            const int dik = EvdevToDik(code - 8);
            if (dik) keys[dik] = kDown;
        }
        return true;
    }

    bool watching_ = false;
};

// Pointer motion since the previous read (or, in absolute mode, since the
// acquisition) and the buttons that are down, wherever the pointer is.
class Mouse final : public Device {
public:
    Mouse() : Device(Kind::Mouse) {}

private:
    static Uint32 Pointer(int* x, int* y) {
        *x = *y = 0;
        return SdlVideoUp() ? SDL_GetGlobalMouseState(x, y) : 0;
    }

    void onAcquire() override {
        Pointer(&lastX_, &lastY_);
        originX_ = lastX_;
        originY_ = lastY_;
    }

    HRESULT read(void* data) override {
        auto* state = static_cast<DIMOUSESTATE*>(data);
        int x = 0, y = 0;
        const Uint32 buttons = Pointer(&x, &y);
        if (absoluteAxes()) {
            state->lX = x - originX_;
            state->lY = y - originY_;
        } else {
            state->lX = x - lastX_;
            state->lY = y - lastY_;
        }
        lastX_ = x;
        lastY_ = y;
        const Uint32 masks[4] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK, SDL_BUTTON_X1MASK};
        for (int i = 0; i < 4; ++i) state->rgbButtons[i] = (buttons & masks[i]) ? kDown : 0;
        return DI_OK;
    }

    int lastX_ = 0, lastY_ = 0;
    int originX_ = 0, originY_ = 0;
};

DWORD HatToPov(Uint8 hat) {
    switch (hat) {
        case SDL_HAT_UP:
            return 0;
        case SDL_HAT_RIGHTUP:
            return 4500;
        case SDL_HAT_RIGHT:
            return 9000;
        case SDL_HAT_RIGHTDOWN:
            return 13500;
        case SDL_HAT_DOWN:
            return 18000;
        case SDL_HAT_LEFTDOWN:
            return 22500;
        case SDL_HAT_LEFT:
            return 27000;
        case SDL_HAT_LEFTUP:
            return 31500;
        default:
            return 0xFFFFFFFFu;  // centred
    }
}

// SDL joystick 0: axes on DirectInput's default range 0..65535 (absent
// axes read 0), hats as points of view in hundredths of a degree, buttons.
// A joystick SDL knows as a gamepad is read through its mapping instead, so
// its buttons land in the kGamepadButton... order whatever the model: sticks
// on X/Y and Rx/Ry, both triggers on Z (left up, right down from the
// middle), the d-pad as point of view 0.
class Joystick final : public Device {
public:
    Joystick(SDL_Joystick* joystick, SDL_GameController* pad)
        : Device(Kind::Joystick), joystick_(joystick), pad_(pad) {}
    ~Joystick() override {
        if (pad_)
            SDL_GameControllerClose(pad_);
        else
            SDL_JoystickClose(joystick_);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

private:
    HRESULT read(void* data) override {
        SDL_JoystickUpdate();
        if (!SDL_JoystickGetAttached(joystick_)) return DIERR_INPUTLOST;
        auto* state = static_cast<DIJOYSTATE*>(data);
        if (pad_)
            readPad(state);
        else
            readJoystick(state);
        return DI_OK;
    }

    void readJoystick(DIJOYSTATE* state) {
        LONG* axes[8] = {&state->lX,  &state->lY,  &state->lZ,           &state->lRx,
                         &state->lRy, &state->lRz, &state->rglSlider[0], &state->rglSlider[1]};
        const int axisCount = std::min(SDL_JoystickNumAxes(joystick_), 8);
        for (int i = 0; i < axisCount; ++i) *axes[i] = static_cast<LONG>(SDL_JoystickGetAxis(joystick_, i)) + 32768;
        const int hats = std::max(SDL_JoystickNumHats(joystick_), 0);
        for (int i = 0; i < 4; ++i)
            state->rgdwPOV[i] = i < hats ? HatToPov(SDL_JoystickGetHat(joystick_, i)) : 0xFFFFFFFFu;
        const int buttons = std::min(SDL_JoystickNumButtons(joystick_), 32);
        for (int i = 0; i < buttons; ++i) state->rgbButtons[i] = SDL_JoystickGetButton(joystick_, i) ? kDown : 0;
    }

    void readPad(DIJOYSTATE* state) {
        auto axis = [this](SDL_GameControllerAxis a) {
            return static_cast<LONG>(SDL_GameControllerGetAxis(pad_, a));
        };
        state->lX = axis(SDL_CONTROLLER_AXIS_LEFTX) + 32768;
        state->lY = axis(SDL_CONTROLLER_AXIS_LEFTY) + 32768;
        state->lRx = axis(SDL_CONTROLLER_AXIS_RIGHTX) + 32768;
        state->lRy = axis(SDL_CONTROLLER_AXIS_RIGHTY) + 32768;
        state->lZ = std::clamp<LONG>(
            32768 + axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) - axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0, 65535);
        Uint8 hat = SDL_HAT_CENTERED;
        for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
            const auto b = static_cast<SDL_GameControllerButton>(button);
            if (!SDL_GameControllerGetButton(pad_, b)) continue;
            const int index = GamepadButtonToJoystickButton(button);
            if (index >= 0) state->rgbButtons[index] = kDown;
            if (b == SDL_CONTROLLER_BUTTON_DPAD_UP) hat |= SDL_HAT_UP;
            if (b == SDL_CONTROLLER_BUTTON_DPAD_DOWN) hat |= SDL_HAT_DOWN;
            if (b == SDL_CONTROLLER_BUTTON_DPAD_LEFT) hat |= SDL_HAT_LEFT;
            if (b == SDL_CONTROLLER_BUTTON_DPAD_RIGHT) hat |= SDL_HAT_RIGHT;
        }
        state->rgdwPOV[0] = HatToPov(hat);
        for (int i = 1; i < 4; ++i) state->rgdwPOV[i] = 0xFFFFFFFFu;
    }

    SDL_Joystick* joystick_;
    SDL_GameController* pad_;  // null for a joystick SDL has no gamepad mapping for
};

// Whether SDL could find a joystick here at all: it reads them from evdev or
// joystick device nodes, from raw HID devices, or from the nodes named in
// SDL_JOYSTICK_DEVICE. Without any of these its subsystem start-up (a
// device scan of some 2 ms) finds nothing, only slower.
bool JoystickNodesExist() {
    for (const char* pattern : {"/dev/input/event*", "/dev/input/js*", "/dev/hidraw*"}) {
        glob_t found{};
        const bool any = glob(pattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
        globfree(&found);
        if (any) return true;
    }
    return false;
}

// The first attached joystick, as a gamepad where SDL has a mapping for it;
// false when there is none. Where SDL's joystick part already runs in this
// process, its list is asked directly (it may hold devices with no node,
// such as SDL's virtual ones).
bool OpenFirstJoystick(SDL_Joystick** joystick, SDL_GameController** pad) {
    *joystick = nullptr;
    *pad = nullptr;
    const char* named = SDL_GetHint(SDL_HINT_JOYSTICK_DEVICE);
    if (!(named && *named) && !SDL_WasInit(SDL_INIT_JOYSTICK) && !JoystickNodesExist()) return false;
    // Read whatever window has the focus, and by polling: no joystick
    // events in the window's event queue.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!host::StartSdlSubsystem(SDL_INIT_GAMECONTROLLER)) return false;
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    if (SDL_NumJoysticks() > 0) {
        if (SDL_IsGameController(0)) *pad = SDL_GameControllerOpen(0);
        *joystick = *pad ? SDL_GameControllerGetJoystick(*pad) : SDL_JoystickOpen(0);
    }
    if (*joystick) return true;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return false;
}

class DirectInput final : public RefCounted<IDirectInput8A> {
public:
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** out, void* outer) override {
        if (!out) return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (guid == GUID_SysKeyboard) {
            *out = new Keyboard;
        } else if (guid == GUID_SysMouse) {
            *out = new Mouse;
        } else if (guid == GUID_Joystick) {
            SDL_Joystick* joystick = nullptr;
            SDL_GameController* pad = nullptr;
            if (!OpenFirstJoystick(&joystick, &pad)) return DIERR_DEVICENOTREG;
            *out = new Joystick(joystick, pad);
        } else {
            return DIERR_DEVICENOTREG;
        }
        return DI_OK;
    }
};

}  // namespace
}  // namespace platform::input

namespace platform {

HRESULT CreateSystemDirectInput8(HINSTANCE /*instance*/, DWORD version, REFIID iid, void** out, void* outer) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return input::CLASS_E_NOAGGREGATION;
    if (version < DIRECTINPUT_VERSION) return input::DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return input::DIERR_BETADIRECTINPUTVERSION;
    if (!(iid == IID_IDirectInput8A)) return E_NOINTERFACE;
    *out = static_cast<IDirectInput8A*>(new input::DirectInput);
    return DI_OK;
}

}  // namespace platform
