// The platform's seams, where tests and headless runs put something else
// in place of the desktop:
//
// 1. This table of entry points. Production code calls Direct3DCreate9,
//    DirectInput8Create, DirectSoundCreate8 and the toolkit's StartProgram
//    and KillProgram; each dispatches through Entry(), whose defaults are
//    the real implementations. Tests put their own objects behind them (a
//    Direct3D object whose checks fail, a keyboard whose keys a test holds,
//    a program starter that records what it was asked to start).
// 2. The toolkit's backend (toolkit::SelectBackend, toolkit.h): windows,
//    events and message boxes on the desktop over SDL2, or off-screen in
//    memory (controls in platform/toolkit/toolkit_offscreen.h).
// 3. The presentation target (platform::PresentTarget, window.h): what a
//    window hands the 3D device to show its frames on and to ask whether
//    the surface was lost; the off-screen window keeps the last frame.
#pragma once

#include <functional>

#include "platform/d3d9.h"
#include "platform/dinput.h"
#include "platform/dsound.h"
#include "platform/toolkit.h"

namespace platform {

struct EntryPoints {
    std::function<IDirect3D9*(UINT sdkVersion)> direct3DCreate9;
    std::function<HRESULT(HINSTANCE, DWORD version, REFIID, void** out, void* outer)> directInput8Create;
    std::function<HRESULT(const GUID* device, IDirectSound8** out, void* outer)> directSoundCreate8;
    std::function<uintptr_t(const char* name, const char* parameters, const char* directory, int flags,
                            toolkit::ProgramFailure* failure)>
        startProgram;
    std::function<void(uintptr_t handle)> killProgram;
};

// The table in force.
EntryPoints& Entry();
// The real implementations (what Entry() holds at start).
EntryPoints DefaultEntryPoints();
// Puts the real implementations back.
void ResetEntryPoints();

// The real implementations, callable directly (for wrappers in tests).
IDirect3D9* CreateSoftwareDirect3D9(UINT sdkVersion);
HRESULT CreateSystemDirectInput8(HINSTANCE, DWORD version, REFIID, void** out, void* outer);
HRESULT CreateSystemDirectSound8(const GUID* device, IDirectSound8** out, void* outer);
uintptr_t StartSystemProgram(const char* name, const char* parameters, const char* directory, int flags,
                             toolkit::ProgramFailure* failure = nullptr);
void KillSystemProgram(uintptr_t handle);

}  // namespace platform
