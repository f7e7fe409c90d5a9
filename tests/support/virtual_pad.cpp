/*
 * Attaches a virtual joystick to SDL, opens it, and passes the test's button, axis and hat changes
 * to it. SDL calls back into the pad when it updates the device, which is where the count and the
 * test's hook run.
 */
#include "tests/support/virtual_pad.h"

namespace ondavi::test {

VirtualPad::VirtualPad(Kind kind) {
    // On failure joystick_ stays null, so attached() is false and the input methods do nothing.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    if (kind == Kind::Gamepad) {
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Virtual gamepad";
    } else {
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = kPlainAxes;
        desc.nbuttons = kPlainButtons;
        desc.nhats = kPlainHats;
        desc.name = "Virtual joystick";
    }
    // SDL hands this pointer back to Update, so the pad must stay at its address while attached.
    desc.userdata = this;
    desc.Update = Update;
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
    if (joystick_ && kind == Kind::Gamepad) {
        // Triggers rest at the low end of their axes.
        move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        move(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
}

VirtualPad::~VirtualPad() {
    detach();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void VirtualPad::Update(void* self) {
    auto* pad = static_cast<VirtualPad*>(self);
    ++pad->updates;
    if (pad->onUpdate) pad->onUpdate(pad->updates);
}

void VirtualPad::press(int button, bool down) {
    if (joystick_) SDL_JoystickSetVirtualButton(joystick_, button, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualPad::move(int axis, Sint16 value) {
    if (joystick_) SDL_JoystickSetVirtualAxis(joystick_, axis, value);
}

void VirtualPad::hat(int hat, Uint8 value) {
    if (joystick_) SDL_JoystickSetVirtualHat(joystick_, hat, value);
}

void VirtualPad::detach() {
    // Lets a test unplug the pad itself: the destructor's later call then finds null and does
    // nothing.
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    SDL_JoystickDetachVirtual(index_);
}

}  // namespace ondavi::test
