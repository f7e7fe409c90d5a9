// DirectSound 8 as the engine uses it: the default playback device claimed
// and kept paused (platform/sound/sound.cpp, over SDL2 audio).
#pragma once

#include "platform/wintypes.h"

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

class IDirectSound8 : public IUnknown {
public:
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;
};

// Entry point; dispatches through platform::Entry().
HRESULT DirectSoundCreate8(const GUID* pcGuidDevice, IDirectSound8** ppDS8, void* pUnkOuter);
