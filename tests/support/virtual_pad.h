// SDL's virtual joystick as a device for tests: a gamepad SDL has a mapping
// for (every controller button and axis, in SDL's own order) or a plain
// joystick it has none for. Attaching it starts SDL's joystick part, so the
// DirectInput stand-in finds it in SDL's list as it would a real device, and
// every read goes through SDL's real polling (SDL_JoystickUpdate).
#pragma once

#include <SDL.h>

#include <functional>

namespace ondavi::test {

class VirtualPad {
public:
    enum class Kind { Gamepad, PlainJoystick };
    static constexpr int kPlainButtons = 12, kPlainAxes = 4, kPlainHats = 1;

    explicit VirtualPad(Kind kind = Kind::Gamepad);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool attached() const { return joystick_ != nullptr; }
    // Gamepad: SDL_GameControllerButton / SDL_GameControllerAxis numbers;
    // plain joystick: its own button, axis and hat numbers.
    void press(int button, bool down = true);
    void release(int button) { press(button, false); }
    void move(int axis, Sint16 value);
    void hat(int hat, Uint8 value);
    // Unplugs the device; SDL then reports it gone.
    void detach();

    // Called on every SDL update of the device (1 for the first), before
    // the state is read: lets a test press buttons at a chosen poll of a
    // running loop.
    std::function<void(int update)> onUpdate;
    int updates = 0;

private:
    static void Update(void* self);
    int index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

}  // namespace ondavi::test
