// The replaceable table of the platform's entry points and the global
// functions that dispatch through it.
#include "platform/entry.h"

#include "platform/toolkit.h"

namespace platform {

// Builds a fresh table on each call, so changing the result does not affect the one in force.
EntryPoints DefaultEntryPoints() {
    EntryPoints entry;
    entry.direct3DCreate9 = CreateSoftwareDirect3D9;
    entry.directInput8Create = CreateSystemDirectInput8;
    entry.directSoundCreate8 = CreateSystemDirectSound8;
    entry.startProgram = StartSystemProgram;
    entry.killProgram = KillSystemProgram;
    return entry;
}

// The table is built on the first call, so it is ready even for callers running during static
// initialisation. The reference is to shared state: an assignment through it changes later calls
// across the program.
EntryPoints& Entry() {
    static EntryPoints entry = DefaultEntryPoints();
    return entry;
}

// Assigns into the same object, so references obtained from Entry() stay valid.
void ResetEntryPoints() { Entry() = DefaultEntryPoints(); }

}  // namespace platform

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    auto& create = platform::Entry().direct3DCreate9;
    // Calling an empty std::function would throw, so an emptied entry reports failure as a null
    // object.
    return create ? create(SDKVersion) : nullptr;
}

HRESULT DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, void** ppvOut, void* punkOuter) {
    auto& create = platform::Entry().directInput8Create;
    if (!create) {
        // Clears the output so that a caller ignoring the result does not pick up a stale pointer.
        if (ppvOut) *ppvOut = nullptr;
        return E_FAIL;
    }
    return create(hinst, dwVersion, riidltf, ppvOut, punkOuter);
}

HRESULT DirectSoundCreate8(const GUID* pcGuidDevice, IDirectSound8** ppDS8, void* pUnkOuter) {
    auto& create = platform::Entry().directSoundCreate8;
    if (!create) {
        if (ppDS8) *ppDS8 = nullptr;
        return E_FAIL;
    }
    return create(pcGuidDevice, ppDS8, pUnkOuter);
}

uintptr_t toolkit::StartProgram(const char* name, const char* parameters, const char* directory, int flags,
                                ProgramFailure* failure) {
    auto& start = platform::Entry().startProgram;
    if (start) return start(name, parameters, directory, flags, failure);
    // An emptied starter is reported as NotFound under the requested name, with a null name
    // replaced by an empty string.
    if (failure) *failure = ProgramFailure{ProgramFailure::Reason::NotFound, {name ? name : ""}, {}, {}, {}, 0};
    return 0;
}

void toolkit::KillProgram(uintptr_t handle) {
    auto& kill = platform::Entry().killProgram;
    if (kill) kill(handle);
}
