// DirectInput 8 as the engine uses it: keyboard, system mouse and first
// joystick in immediate mode. Served by platform/input_*.cpp over SDL2 and Xlib.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);

constexpr DWORD DISCL_EXCLUSIVE = 0x01;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x02;
constexpr DWORD DISCL_FOREGROUND = 0x04;
constexpr DWORD DISCL_BACKGROUND = 0x08;
constexpr DWORD DISCL_NOWINKEY = 0x10;

constexpr DWORD DIDF_ABSAXIS = 0x1;
constexpr DWORD DIDF_RELAXIS = 0x2;

// Key codes the engine names; the full set is in platform-side tables.
constexpr int DIK_ESCAPE = 0x01;
constexpr int DIK_1 = 0x02;
constexpr int DIK_2 = 0x03;
constexpr int DIK_NUMPAD1 = 0x4F;
constexpr int DIK_NUMPAD2 = 0x50;

struct DIOBJECTDATAFORMAT {
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};

struct DIDATAFORMAT {
    DWORD dwSize;     // size of this record
    DWORD dwObjSize;  // size of one DIOBJECTDATAFORMAT
    DWORD dwFlags;    // DIDF_ABSAXIS or DIDF_RELAXIS
    DWORD dwDataSize; // bytes GetDeviceState delivers
    DWORD dwNumObjs;
    const DIOBJECTDATAFORMAT* rgodf;
};

// The published data formats: keyboard 256 bytes / 256 objects, mouse
// 16 bytes / 7 objects, joystick 80 bytes / 44 objects.
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;
extern const DIDATAFORMAT c_dfDIJoystick;

struct DIMOUSESTATE {
    LONG lX, lY, lZ;
    BYTE rgbButtons[4];
};

struct DIJOYSTATE {
    LONG lX, lY, lZ;
    LONG lRx, lRy, lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];
    BYTE rgbButtons[32];
};

// Where the joystick device puts a gamepad's buttons in `rgbButtons` when it
// knows the pad's layout (the order DirectInput gives XInput pads); the
// d-pad is point of view 0. Other joysticks keep their own button order.
constexpr int kGamepadButtonA = 0;  // south
constexpr int kGamepadButtonB = 1;  // east
constexpr int kGamepadButtonX = 2;  // west
constexpr int kGamepadButtonY = 3;  // north
constexpr int kGamepadButtonLeftShoulder = 4;
constexpr int kGamepadButtonRightShoulder = 5;
constexpr int kGamepadButtonBack = 6;
constexpr int kGamepadButtonStart = 7;
constexpr int kGamepadButtonLeftStick = 8;
constexpr int kGamepadButtonRightStick = 9;
constexpr int kGamepadButtonGuide = 10;

extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
extern const GUID GUID_Joystick;
extern const GUID IID_IDirectInput8A;
extern const GUID IID_IDirectSound8;

class IDirectInputDevice8A : public IUnknown {
public:
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* lpdf) = 0;
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwFlags) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD cbData, void* lpvData) = 0;
};

class IDirectInput8A : public IUnknown {
public:
    virtual HRESULT CreateDevice(REFGUID rguid, IDirectInputDevice8A** lplpDirectInputDevice, void* pUnkOuter) = 0;
};

// Entry point; dispatches through platform::Entry().
HRESULT DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, void** ppvOut, void* punkOuter);
