// Device-loss recovery: one attempt per call. Resets the device with the
// engine's present parameters (after the mode's change) and puts back what
// a reset wipes: viewport, active camera, lights, D3DX batches, defaults.
#include "engine/engine.h"
#include "platform/d3dx9.h"
#include "platform/toolkit.h"
#include "platform/win32.h"

namespace ondavi {

namespace {

constexpr int kLauncherWindow = 0;
constexpr DWORD kRecoveryPauseMs = 100;

// Applies the mode's change to the present parameters. Returns false when
// the call is to end at once (modes 1 and 2 on a working device).
bool ApplyModeChange(int32_t mode, int& result) {
    EngineGlobals& g = Engine();
    D3DPRESENT_PARAMETERS& pp = g.presentParameters;
    switch (mode) {
        case 1:
        case 2: {
            const UINT interval = mode == 1 ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
            // The early way out needs both an unchanged interval and a working device. A lost
            // device goes on to the reset even when its interval already matches, so repeated
            // calls with mode 1 or 2 also serve as recovery attempts.
            if (pp.PresentationInterval == interval && g.device->TestCooperativeLevel() == D3D_OK) return false;
            pp.PresentationInterval = interval;
            break;
        }
        case 3:
            // A remembered coordinate of 0 counts as not yet remembered. A position saved by mode
            // 4 is therefore kept here and not replaced by that of the full-screen window.
            if (g.rememberedWindowX == 0) g.rememberedWindowX = toolkit::WindowX(kLauncherWindow);
            if (g.rememberedWindowY == 0) g.rememberedWindowY = toolkit::WindowY(kLauncherWindow);
            pp.Windowed = TRUE;
            break;
        case 4:
            // Read before the reset to full screen, while the window still stands at its desktop
            // position; mode 3 moves it back there.
            g.rememberedWindowX = toolkit::WindowX(kLauncherWindow);
            g.rememberedWindowY = toolkit::WindowY(kLauncherWindow);
            pp.Windowed = FALSE;
            break;
        case 5:
            pp.MultiSampleType = D3DMULTISAMPLE_NONE;
            pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
            break;
        case 6:
        case 7:
        case 8:
        case 9: {
            // The mode maps onto the enumeration by subtraction: 7 gives 2, which is two samples,
            // and 9 gives 4, four samples.
            const auto type = static_cast<D3DMULTISAMPLE_TYPE>(mode - 5);
            if (g.direct3D && SUCCEEDED(g.direct3D->CheckDeviceMultiSampleType(
                                  D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE, type, nullptr))) {
                pp.MultiSampleType = type;
                // Direct3D 9 does not allow a lockable back buffer together with multisampling, so
                // the flag has to go; mode 5 sets it again.
                pp.Flags = 0;
            } else {
                // The present parameters stay as they were and the reset still takes place; only
                // RecoverDevice's result tells the caller that the type was refused.
                result = 0;
            }
            break;
        }
        default:
            break;
    }
    return true;
}

// D3DX fonts and sprites hold video memory that must be released before Reset, which fails while
// such resources exist. Each call here is matched by one in ResetBatches.
void LoseBatches() {
    EngineGlobals& g = Engine();
    if (g.fontList)
        for (FontRecord& f : *g.fontList) {
            if (f.font) f.font->OnLostDevice();
            if (f.batch) f.batch->OnLostDevice();
        }
    if (g.spriteList)
        for (SpriteRecord& s : *g.spriteList)
            if (s.batch) s.batch->OnLostDevice();
}

void ResetBatches() {
    EngineGlobals& g = Engine();
    if (g.fontList)
        for (FontRecord& f : *g.fontList) {
            if (f.font) f.font->OnResetDevice();
            if (f.batch) f.batch->OnResetDevice();
        }
    if (g.spriteList)
        for (SpriteRecord& s : *g.spriteList)
            if (s.batch) s.batch->OnResetDevice();
}

void RestoreWindowFrame() {
    EngineGlobals& g = Engine();
    HWND window = toolkit::WindowHandle(kLauncherWindow);
    SetWindowLongA(window, GWL_EXSTYLE, WS_EX_RIGHT);
    SetWindowLongA(window, GWL_EXSTYLE, 0);
    // SWP_NOSIZE makes the two -1 sizes meaningless, so the window moves to the remembered
    // position and keeps its size.
    SetWindowPos(window, HWND_NOTOPMOST, g.rememberedWindowX, g.rememberedWindowY, -1, -1,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
}

void RestoreActiveCamera() {
    EngineGlobals& g = Engine();
    if (!g.cameraList) return;
    for (CameraRecord& camera : *g.cameraList) {
        if (camera.active != 1) continue;
        const D3DVIEWPORT9& v = g.viewport.viewport;
        g.device->SetViewport(&v);
        // Width and Height hold the right and bottom edges after SetViewportRect: X 10 and Width
        // 310 give a view 300 wide. Both sizes are refreshed before the projection is built.
        g.viewWidth = static_cast<int32_t>(v.Width - v.X);
        g.viewHeight = static_cast<int32_t>(v.Height - v.Y);
        BuildCameraProjection(camera);
        g.device->SetTransform(D3DTS_PROJECTION, &camera.projection);
        BuildCameraView(camera);
        g.device->SetTransform(D3DTS_VIEW, &camera.view);
        return;  // the first active camera only
    }
}

// Reset discards the device's lights, so each record is sent again under its own index and
// switched on.
void RestoreLights() {
    EngineGlobals& g = Engine();
    if (!g.lightList) return;
    const D3DXVECTOR3 diagonal(1.0f, 1.0f, 1.0f);
    for (LightRecord& record : *g.lightList) {
        D3DXVECTOR3 direction;
        D3DXVec3Normalize(&direction, &diagonal);
        record.light.Direction = direction;
        g.device->SetLight(static_cast<DWORD>(record.index), &record.light);
        g.device->LightEnable(static_cast<DWORD>(record.index), TRUE);
    }
}

}  // namespace

// Returns 0 without a device or when a multisample type is refused, otherwise 1, which does not
// prove that the reset succeeded. The order matters: batches are released before Reset, and device
// state is put back after it because Reset wipes it.
int RecoverDevice(int32_t mode) {
    EngineGlobals& g = Engine();
    if (!g.device) return 0;  // nothing to reset

    int result = 1;
    if (!ApplyModeChange(mode, result)) return 1;

    Sleep(kRecoveryPauseMs);
    LoseBatches();
    g.device->Reset(&g.presentParameters);  // a failed reset shows as the next failed present
    if (mode == 3) RestoreWindowFrame();
    RestoreActiveCamera();
    if (g.viewport.set == 1) g.device->SetViewport(&g.viewport.viewport);
    RestoreLights();
    ResetBatches();
    ApplyRenderDefaults();
    return result;
}

}  // namespace ondavi
