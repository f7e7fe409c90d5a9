// Stand-ins for DirectInput 8 and DirectSound 8 that tests control:
// a keyboard whose keys a test holds down, a mouse, an optional joystick,
// per-step failures of the device openings and reads, and a sound object
// whose cooperative level can be refused. Install them through
// platform::Entry() (see engine_fixtures.h, which does it for the engine).
//
// Log lines (shared by all devices of one FakeDirectInput, in call order):
//   "CreateDevice(Keyboard)"  "Keyboard.SetDataFormat(256, 256, 2)"
//   (data size, object count, flags)  "Keyboard.SetCooperativeLevel(10)"
//   "Keyboard.Acquire"  "Keyboard.GetDeviceState(256)"  "Keyboard.Unacquire"
//   and the same for "Mouse" and "Joystick".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dinput.h"
#include "platform/dsound.h"
#include "tests/support/recording_device.h"

namespace ondavi::test {

class FakeInputDevice final : public IDirectInputDevice8A {
public:
    FakeInputDevice(std::string name, DWORD stateSize, CallLog* log);

    ULONG AddRef() override;
    ULONG Release() override;
    // References held on this object (1 = only its owner's).
    ULONG references() const { return refs_; }

    const std::string& name() const { return name_; }
    // Bytes GetDeviceState copies out (the keyboard's 256 key bytes).
    std::vector<uint8_t> state;
    // Methods that fail: "SetDataFormat", "SetCooperativeLevel", "Acquire",
    // "GetDeviceState".
    FailureTable failures;

    // Keyboard: holds a key down (0x80) or lets it go.
    void hold(int dik);
    void lift(int dik);
    void liftAll();

    // What the device was given.
    bool formatSet = false;
    DIDATAFORMAT lastFormat{};
    HWND lastWindow = nullptr;
    DWORD lastCooperativeFlags = 0;
    bool acquired = false;
    int reads = 0;  // GetDeviceState calls, failed ones included
    // Called at the start of every GetDeviceState with the number of that
    // read (1 for the first): lets a test press keys or post events at a
    // chosen moment of a running loop.
    std::function<void(int read)> onRead;

    HRESULT SetDataFormat(const DIDATAFORMAT* lpdf) override;
    HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwFlags) override;
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT GetDeviceState(DWORD cbData, void* lpvData) override;

private:
    ~FakeInputDevice() override = default;
    void note(const std::string& call);
    ULONG refs_ = 1;
    std::string name_;
    CallLog* log_;
};

typedef FakeInputDevice FakeKeyboard;

class FakeDirectInput final : public IDirectInput8A {
public:
    FakeDirectInput();

    ULONG AddRef() override;
    ULONG Release() override;
    ULONG references() const { return refs_; }

    CallLog log;
    // CreateDevice failures by device: "Keyboard", "Mouse", "Joystick".
    FailureTable failures;
    // No joystick is attached unless a test attaches one.
    bool joystickAttached = false;

    FakeKeyboard* keyboard() const { return keyboard_; }
    FakeInputDevice* mouse() const { return mouse_; }
    FakeInputDevice* joystick() const { return joystick_; }

    HRESULT CreateDevice(REFGUID rguid, IDirectInputDevice8A** lplpDirectInputDevice, void* pUnkOuter) override;

    // What DirectInput8Create was given, as recorded by the entry point of
    // InstallFakeInput.
    DWORD createVersion = 0;
    bool createIidWasDirectInput8A = false;
    HINSTANCE createInstance = nullptr;
    int creations = 0;

private:
    ~FakeDirectInput() override;
    ULONG refs_ = 1;
    FakeInputDevice* keyboard_;
    FakeInputDevice* mouse_;
    FakeInputDevice* joystick_;
};

class FakeDirectSound final : public IDirectSound8 {
public:
    ULONG AddRef() override;
    ULONG Release() override;

    CallLog log;  // "SetCooperativeLevel(3)"
    FailureTable failures;  // "SetCooperativeLevel"
    HWND lastWindow = nullptr;
    DWORD lastLevel = 0;

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) override;

private:
    ~FakeDirectSound() override = default;
    ULONG refs_ = 1;
};

// Puts `input` behind DirectInput8Create (null: creation fails with
// DIERR_DEVICENOTREG). Each creation hands out a new reference.
void InstallFakeInput(FakeDirectInput* input);
// Puts `sound` behind DirectSoundCreate8 (null: creation fails with
// DSERR_NODRIVER).
void InstallFakeSound(FakeDirectSound* sound);

}  // namespace ondavi::test
