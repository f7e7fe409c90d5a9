// The engine core's operations: start-up, the frame cycle, input and
// device-loss recovery. The 3D scene's operations are in scene3d/scene3d.h,
// the 2D layer's in layer2d/layer2d.h. Handles are record addresses
// (0 = none); results follow each operation's own codes.
#pragma once

#include <cstdint>

#include "engine/globals.h"
#include "engine/records.h"

namespace ondavi {

// ---- start-up and device creation --------------------------------------------
// What OpenEngineOnWindow answers; kStartupNoSound is not answered but left
// in the status code when there is no sound device. Statuses 9 and 10 leave
// a device behind, the other failures none.
enum StartupStatus : int {
    kStartupOk = 1,
    kStartupNoDevice = 2,           // CreateDevice failed
    kStartupNoDepthBuffer = 3,      // no D16 depth buffer
    kStartupNoBackBufferFormat = 4, // the display format cannot be a back buffer
    kStartupNoDisplayMode = 5,      // the adapter's display mode is unknown
    kStartupNoDirect3D = 6,         // no Direct3D object, or a device exists already
    kStartupNoExclusiveSound = 9,   // the sound device's exclusive level was refused
    kStartupNoDefaultFont = 10,     // the default font could not be made
    kStartupNoDeviceCaps = 11,      // GetDeviceCaps failed
    kStartupNoSound = 13,
};
constexpr StartupStatus kStartupStatuses[] = {
    kStartupOk,         kStartupNoDevice,         kStartupNoDepthBuffer, kStartupNoBackBufferFormat,
    kStartupNoDisplayMode, kStartupNoDirect3D,    kStartupNoExclusiveSound, kStartupNoDefaultFont,
    kStartupNoDeviceCaps, kStartupNoSound};

// The status code a texture that could not be made leaves.
constexpr int32_t kStatusNoTexture = 18;

int PrepareEngineTables();
// The engine on `window`: a StartupStatus.
int OpenEngineOnWindow(HWND window);
int EngineStartup();
// The engine's object lists and queues, empty (lists there are already are
// dropped with their elements): EngineStartup's first step.
void CreateObjectLists();
int SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height);
int SetClearColor(uint32_t rgb);
int ApplyRenderDefaults();
HWND TopLevelWindow(HWND window);
uint32_t RequestTimerResolution(uint32_t resolution);
// The fixed text of a StartupStatus ("#<number> ..."); empty for numbers
// that are none.
const char* StatusText(int status);

// ---- frame cycle -------------------------------------------------------------------
int BeginFrame();
int EndFrame();
int PresentFrame();
uint64_t ReadInterruptTime();

// ---- input -----------------------------------------------------------------------------
int OpenKeyboardDevice(HWND window, uint32_t cooperativeFlags);
int OpenMouseDevice(HWND window, uint32_t cooperativeFlags);
int OpenJoystickDevice(HWND window, uint32_t cooperativeFlags);
int KeyDown(int32_t key);
int PollMouse();
int PollJoystick();
// 1 when the joystick's button (0..31) was down at the last PollJoystick.
int JoystickButtonDown(int32_t button);

// ---- device-loss recovery ------------------------------------------------------------
int RecoverDevice(int32_t mode);

// ---- camera matrices -------------------------------------------------------------------
// Degrees to radians as cameras and meshes convert them (deliberately not
// the exact pi / 180).
constexpr float kDegreesToRadians = 0.017453f;
// A camera's matrices, as the scene's cameras and device recovery both need
// them: the projection from its field of view and planes for the engine's
// current view size, and the view from its eye, target and up.
void BuildCameraProjection(CameraRecord& camera);
void BuildCameraView(CameraRecord& camera);

}  // namespace ondavi
