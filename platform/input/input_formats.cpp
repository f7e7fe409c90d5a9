// The published DirectInput identifiers and data formats the engine names:
// the three device GUIDs, the interface IDs, and the keyboard, mouse and
// joystick formats with their object tables.
#include <array>
#include <cstddef>

#include "platform/dinput.h"

// CreateDevice picks the device class by comparing its guid with these three, which differ only in
// their first field.
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Joystick = {0x6F1D2B70, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};

namespace {

// Object GUIDs of the format tables.
const GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RxAxis = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RyAxis = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RzAxis = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Slider = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_POV = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Key = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The type sits in the low byte, the instance number in bits 8 to 23 and the optional flag in bit
// 31. The fields do not overlap, so an object's dwType is built by OR-ing them.
constexpr DWORD DIDFT_AXIS = 0x00000003;
constexpr DWORD DIDFT_BUTTON = 0x0000000C;
constexpr DWORD DIDFT_POV = 0x00000010;
constexpr DWORD DIDFT_ANYINSTANCE = 0x00FFFF00;
constexpr DWORD DIDFT_OPTIONAL = 0x80000000;
constexpr DWORD DIDOI_ASPECTPOSITION = 0x00000100;
// Moves an object number into the bits that DIDFT_ANYINSTANCE covers: Instance(30) is 0x1E00. The
// mask keeps a larger number from spilling into the flag bits above.
constexpr DWORD Instance(DWORD n) { return (n & 0xFFFF) << 8; }

// The index serves both as the byte offset in the 256-byte state and as the instance number, so
// each entry is tied to one DIK_ code: entry 30 describes byte 30 and no other key.
constexpr std::array<DIOBJECTDATAFORMAT, 256> KeyboardObjects() {
    std::array<DIOBJECTDATAFORMAT, 256> objects{};
    for (DWORD i = 0; i < objects.size(); ++i)
        objects[i] = {&GUID_Key, i, DIDFT_BUTTON | DIDFT_OPTIONAL | Instance(i), 0};
    return objects;
}

// Held at namespace scope because c_dfDIKeyboard stores a bare pointer into it; the table has to
// live as long as the format.
constexpr std::array<DIOBJECTDATAFORMAT, 256> kKeyboardObjects = KeyboardObjects();

// The X and Y axes and the first two buttons are required; the entries marked DIDFT_OPTIONAL may
// be absent from a device. A null GUID leaves the object to be matched by its type alone. The
// three axes take offsets 0, 4 and 8, and the buttons single bytes from 12 to 15.
constexpr DIOBJECTDATAFORMAT kMouseObjects[7] = {
    {&GUID_XAxis, offsetof(DIMOUSESTATE, lX), DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, offsetof(DIMOUSESTATE, lY), DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, offsetof(DIMOUSESTATE, lZ), DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 2, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 3, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

// The 44 entries are 6 axes, 2 sliders, 4 points of view and 32 buttons, appended in the order of
// their offsets in DIJOYSTATE.
constexpr std::array<DIOBJECTDATAFORMAT, 44> JoystickObjects() {
    std::array<DIOBJECTDATAFORMAT, 44> objects{};
    const DWORD axis = DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL;
    // Has to end at 44: one entry too many would stop the compile-time evaluation, while one too
    // few would leave a zeroed entry at the end unnoticed.
    size_t n = 0;
    objects[n++] = {&GUID_XAxis, offsetof(DIJOYSTATE, lX), axis, DIDOI_ASPECTPOSITION};
    objects[n++] = {&GUID_YAxis, offsetof(DIJOYSTATE, lY), axis, DIDOI_ASPECTPOSITION};
    objects[n++] = {&GUID_ZAxis, offsetof(DIJOYSTATE, lZ), axis, DIDOI_ASPECTPOSITION};
    objects[n++] = {&GUID_RxAxis, offsetof(DIJOYSTATE, lRx), axis, DIDOI_ASPECTPOSITION};
    objects[n++] = {&GUID_RyAxis, offsetof(DIJOYSTATE, lRy), axis, DIDOI_ASPECTPOSITION};
    objects[n++] = {&GUID_RzAxis, offsetof(DIJOYSTATE, lRz), axis, DIDOI_ASPECTPOSITION};
    // Sliders are 4-byte values after the six axes, at offsets 24 and 28.
    for (DWORD i = 0; i < 2; ++i)
        objects[n++] = {&GUID_Slider, static_cast<DWORD>(offsetof(DIJOYSTATE, rglSlider) + 4 * i), axis,
                        DIDOI_ASPECTPOSITION};
    // Points of view are 4 bytes each, at offsets 32, 36, 40 and 44.
    for (DWORD i = 0; i < 4; ++i)
        objects[n++] = {&GUID_POV, static_cast<DWORD>(offsetof(DIJOYSTATE, rgdwPOV) + 4 * i),
                        DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
    // Buttons are single bytes, so the offset steps by 1, from 48 to 79.
    for (DWORD i = 0; i < 32; ++i)
        objects[n++] = {nullptr, static_cast<DWORD>(offsetof(DIJOYSTATE, rgbButtons) + i),
                        DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
    return objects;
}

constexpr std::array<DIOBJECTDATAFORMAT, 44> kJoystickObjects = JoystickObjects();

}  // namespace

// constinit has the format filled in before any dynamic initialiser runs, so other static objects
// may use it at start-up. SetDataFormat compares a caller's format with the data size and object
// count given here.
constinit const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256,
                                     static_cast<DWORD>(kKeyboardObjects.size()), kKeyboardObjects.data()};
constinit const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE), 7, kMouseObjects};
// Absolute axes, unlike the keyboard and mouse formats.
constinit const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS,
                                     sizeof(DIJOYSTATE), static_cast<DWORD>(kJoystickObjects.size()),
                                     kJoystickObjects.data()};

// These sizes are also what GetDeviceState demands of its caller, so padding or a wider LONG has
// to fail the build here: 3 * 4 + 4 = 16 for the mouse, 8 * 4 + 4 * 4 + 32 = 80 for the joystick.
static_assert(sizeof(DIMOUSESTATE) == 16);
static_assert(sizeof(DIJOYSTATE) == 80);
