/*
 * Scripted DirectInput and DirectSound objects that log the calls made on them and answer from
 * fields a test has set. The two install functions replace the creation entry points with lambdas;
 * from there CreateDevice lends out one of three devices that FakeDirectInput makes up front and
 * owns. The devices write to their owner's log, so calls to different devices stay in order. Steps
 * that consult a failure table log first, and change the recorded format, window or acquired flag
 * only if it gives S_OK.
 */
#include "tests/support/fake_input.h"

#include <cstring>

#include "platform/entry.h"

namespace ondavi::test {

// ---- FakeInputDevice --------------------------------------------------------------

FakeInputDevice::FakeInputDevice(std::string name, DWORD stateSize, CallLog* log)
    : state(stateSize, 0), name_(std::move(name)), log_(log) {}

ULONG FakeInputDevice::AddRef() { return ++refs_; }

// The count starts at 1 for the owner, so a user who gives back just what it took leaves the
// object alive. The result is copied first because `this` may be gone by the return.
ULONG FakeInputDevice::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

void FakeInputDevice::note(const std::string& call) {
    if (log_) log_->push_back(name_ + "." + call);
}

void FakeInputDevice::hold(int dik) {
    // DirectInput marks a pressed key by the high bit of its byte. Codes outside the state are
    // ignored: with the keyboard's 256 bytes, 255 acts and 256 does nothing.
    if (dik >= 0 && static_cast<size_t>(dik) < state.size()) state[dik] = 0x80;
}

void FakeInputDevice::lift(int dik) {
    if (dik >= 0 && static_cast<size_t>(dik) < state.size()) state[dik] = 0;
}

void FakeInputDevice::liftAll() { std::fill(state.begin(), state.end(), 0); }

HRESULT FakeInputDevice::SetDataFormat(const DIDATAFORMAT* lpdf) {
    // A null format is logged and refused before the failure table is asked.
    if (!lpdf) {
        note("SetDataFormat(null)");
        return DIERR_INVALIDPARAM;
    }
    note("SetDataFormat(" + std::to_string(lpdf->dwDataSize) + ", " + std::to_string(lpdf->dwNumObjs) + ", " +
         std::to_string(lpdf->dwFlags) + ")");
    HRESULT injected = failures.take("SetDataFormat");
    if (injected != S_OK) return injected;
    lastFormat = *lpdf;
    formatSet = true;
    return DI_OK;
}

HRESULT FakeInputDevice::SetCooperativeLevel(HWND hwnd, DWORD dwFlags) {
    note("SetCooperativeLevel(" + std::to_string(dwFlags) + ")");
    HRESULT injected = failures.take("SetCooperativeLevel");
    if (injected != S_OK) return injected;
    lastWindow = hwnd;
    lastCooperativeFlags = dwFlags;
    return DI_OK;
}

HRESULT FakeInputDevice::Acquire() {
    note("Acquire");
    HRESULT injected = failures.take("Acquire");
    if (injected != S_OK) return injected;
    // The data format has to be set first. Acquiring twice is no error: S_FALSE passes SUCCEEDED
    // but differs from DI_OK.
    if (!formatSet) return DIERR_INVALIDPARAM;
    if (acquired) return S_FALSE;
    acquired = true;
    return DI_OK;
}

HRESULT FakeInputDevice::Unacquire() {
    // Succeeds even on a device that was not acquired, and asks no failure table.
    note("Unacquire");
    acquired = false;
    return DI_OK;
}

HRESULT FakeInputDevice::GetDeviceState(DWORD cbData, void* lpvData) {
    note("GetDeviceState(" + std::to_string(cbData) + ")");
    // Counted and announced before the outcome is decided, so a key held or a failure set inside
    // onRead already affects this read.
    ++reads;
    if (onRead) onRead(reads);
    HRESULT injected = failures.take("GetDeviceState");
    if (injected != S_OK) return injected;
    if (!acquired) return DIERR_NOTACQUIRED;
    if (!lpvData || cbData != state.size()) return DIERR_INVALIDPARAM;
    std::memcpy(lpvData, state.data(), state.size());
    return DI_OK;
}

// ---- FakeDirectInput --------------------------------------------------------------

FakeDirectInput::FakeDirectInput()
    : keyboard_(new FakeInputDevice("Keyboard", 256, &log)),
      mouse_(new FakeInputDevice("Mouse", sizeof(DIMOUSESTATE), &log)),
      joystick_(new FakeInputDevice("Joystick", sizeof(DIJOYSTATE), &log)) {}

// Drops only the owner's references; a device that someone else still holds lives on.
FakeDirectInput::~FakeDirectInput() {
    keyboard_->Release();
    mouse_->Release();
    joystick_->Release();
}

ULONG FakeDirectInput::AddRef() { return ++refs_; }

ULONG FakeDirectInput::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT FakeDirectInput::CreateDevice(REFGUID rguid, IDirectInputDevice8A** lplpDirectInputDevice, void*) {
    FakeInputDevice* device = nullptr;
    if (rguid == GUID_SysKeyboard)
        device = keyboard_;
    else if (rguid == GUID_SysMouse)
        device = mouse_;
    else if (rguid == GUID_Joystick)
        device = joystick_;
    log.push_back("CreateDevice(" + (device ? device->name() : std::string("unknown")) + ")");
    // Cleared first, so the caller finds null on the failure paths below.
    if (lplpDirectInputDevice) *lplpDirectInputDevice = nullptr;
    if (!device || !lplpDirectInputDevice) return DIERR_INVALIDPARAM;
    // Keyed by device name here, while the device's own table is keyed by method name.
    HRESULT injected = failures.take(device->name());
    if (injected != S_OK) return injected;
    if (device == joystick_ && !joystickAttached) return DIERR_DEVICENOTREG;
    // Repeated creations hand out the same object, so held keys and the recorded format carry
    // over. The added reference is the caller's to release.
    device->AddRef();
    *lplpDirectInputDevice = device;
    return DI_OK;
}

// ---- FakeDirectSound ----------------------------------------------------------------

ULONG FakeDirectSound::AddRef() { return ++refs_; }

ULONG FakeDirectSound::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT FakeDirectSound::SetCooperativeLevel(HWND hwnd, DWORD dwLevel) {
    log.push_back("SetCooperativeLevel(" + std::to_string(dwLevel) + ")");
    HRESULT injected = failures.take("SetCooperativeLevel");
    if (injected != S_OK) return injected;
    lastWindow = hwnd;
    lastLevel = dwLevel;
    return DS_OK;
}

// ---- entry points ------------------------------------------------------------------------

void InstallFakeInput(FakeDirectInput* input) {
    // The lambda keeps a bare pointer without a reference, so the installer's own reference must
    // last as long as the entry point can be called.
    platform::Entry().directInput8Create = [input](HINSTANCE instance, DWORD version, REFIID iid, void** out,
                                                   void*) -> HRESULT {
        if (out) *out = nullptr;
        if (!input) return DIERR_DEVICENOTREG;
        ++input->creations;
        input->createVersion = version;
        input->createInstance = instance;
        input->createIidWasDirectInput8A = (iid == IID_IDirectInput8A);
        // Checked after the recording, so a call with a null `out` still counts as a creation.
        if (!out) return DIERR_INVALIDPARAM;
        input->AddRef();
        *out = static_cast<IDirectInput8A*>(input);
        return DI_OK;
    };
}

void InstallFakeSound(FakeDirectSound* sound) {
    platform::Entry().directSoundCreate8 = [sound](const GUID*, IDirectSound8** out, void*) -> HRESULT {
        if (out) *out = nullptr;
        if (!sound) return DSERR_NODRIVER;
        if (!out) return DSERR_INVALIDPARAM;
        sound->AddRef();
        *out = sound;
        return DS_OK;
    };
}

}  // namespace ondavi::test
