// DirectSound 8 as the engine uses it: the default playback device, opened
// through SDL's audio and kept paused, so the device is claimed without a
// sound being played and other programs keep theirs.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

#include "platform/dsound.h"
#include "platform/entry.h"
#include "platform/toolkit_sdl.h"

namespace platform {
namespace {

constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

class DirectSound final : public RefCounted<IDirectSound8> {
public:
    explicit DirectSound(SDL_AudioDeviceID device) : device_(device) {}
    ~DirectSound() override {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Any of the four levels; nothing is played, so they all come to the same.
    HRESULT SetCooperativeLevel(HWND /*window*/, DWORD level) override {
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
        level_ = level;
        return DS_OK;
    }

    DWORD level() const { return level_; }

private:
    SDL_AudioDeviceID device_;
    DWORD level_ = 0;
};

// SDL's stand-in drivers are no sound device: "disk" writes the sound to a
// file and "dummy" throws it away. "dummy" counts only when asked for by
// name (SDL_AUDIODRIVER); "disk" never does.
bool IsUsableDriver(const char* driver) {
    if (!driver) return false;
    if (std::strcmp(driver, "disk") == 0) return false;
    if (std::strcmp(driver, "dummy") == 0) {
        const char* asked = SDL_getenv("SDL_AUDIODRIVER");
        return asked && std::strcmp(asked, "dummy") == 0;
    }
    return true;
}

// SDL reaches ALSA through libasound, which prints its own complaints to
// standard error ("cannot find card '0'") on a machine without a sound card
// and then fails, which is answered as "no sound device" anyway. Give it a
// silent error handler before SDL loads it; the library stays loaded, so
// SDL's own dlopen gets the same instance.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    static bool done = false;
    if (done) return;
    done = true;
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_GLOBAL);
    if (!alsa) return;
    typedef void (*ErrorHandler)(const char*, int, const char*, int, const char*, ...);
    typedef int (*SetHandler)(ErrorHandler);
    auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set) set(IgnoreAlsaError);
}

}  // namespace

HRESULT CreateSystemDirectSound8(const GUID* device, IDirectSound8** out, void* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    // Only the default playback device is known here.
    if (device) return DSERR_NODRIVER;
    const char* asked = SDL_getenv("SDL_AUDIODRIVER");
    if (asked && std::strcmp(asked, "disk") == 0) return DSERR_NODRIVER;
    SilenceAlsa();
    if (!tk::StartSdlSubsystem(SDL_INIT_AUDIO)) return DSERR_NODRIVER;
    if (!IsUsableDriver(SDL_GetCurrentAudioDriver())) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return DSERR_NODRIVER;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = nullptr;  // queued audio, of which there is none
    SDL_AudioSpec got{};
    // Opened devices start paused, and this one is never unpaused.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return DSERR_NODRIVER;
    }
    *out = new DirectSound(id);
    return DS_OK;
}

}  // namespace platform
