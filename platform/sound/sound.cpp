// DirectSound 8 as the engine uses it: the default playback device, opened
// through SDL's audio and kept paused, so the device is claimed without a
// sound being played and other programs keep theirs.
#include <SDL.h>
#include <dirent.h>
#include <dlfcn.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dsound.h"
#include "platform/entry.h"
#include "platform/host/host_sdl.h"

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

bool Exists(const char* path) {
    struct stat st{};
    return path && stat(path, &st) == 0;
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool AnyMatches(const char* pattern) {
    glob_t found{};
    const bool any = glob(pattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

bool DirectoryHasEntries(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return false;
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            any = true;
            break;
        }
    }
    closedir(dir);
    return any;
}

bool ExistsUnder(const char* base, const char* rest) {
    if (!base || !*base) return false;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", base, rest);
    return Exists(path);
}

// Whether any of SDL's sound drivers (a PulseAudio or PipeWire server, an
// ALSA or OSS device, sndio) could find a playback device here. Where none
// can, SDL's probe ends in "no device" anyway, but only after ALSA's device
// hot-plug thread has been started and waited for (up to a tenth of a second)
// when the failed subsystem is shut down. Anything that hints at a device or
// a configuration that could make one counts, so that where a device may
// exist SDL decides as before.
bool SoundDeviceMayExist() {
    // Sound servers, by their settings and sockets (and PulseAudio's
    // start-on-demand daemon).
    for (const char* name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "AUDIODEVICE", "ALSA_CONFIG_PATH"})
        if (EnvSet(name)) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    char userRuntime[64];
    std::snprintf(userRuntime, sizeof userRuntime, "/run/user/%u", static_cast<unsigned>(getuid()));
    for (const char* base : {runtime, static_cast<const char*>(userRuntime)})
        if (ExistsUnder(base, "pulse/native") || ExistsUnder(base, "pipewire-0")) return true;
    for (const char* path : {"/run/pulse/native", "/var/run/pulse/native", "/usr/bin/pulseaudio", "/bin/pulseaudio",
                             "/tmp/sndio", "/dev/dsp", "/dev/audio"})
        if (Exists(path)) return true;
    if (AnyMatches("/tmp/pulse-*/native")) return true;
    // ALSA: a playback device, or a configuration beyond the stock one
    // (which may name a plug-in or a network device as the default).
    if (AnyMatches("/dev/snd/pcmC*p")) return true;
    if (Exists("/etc/asound.conf") || ExistsUnder(std::getenv("HOME"), ".asoundrc") ||
        ExistsUnder(std::getenv("HOME"), ".asoundrc.asoundconf"))
        return true;
    if (DirectoryHasEntries("/etc/alsa/conf.d") || DirectoryHasEntries("/usr/share/alsa/alsa.conf.d")) return true;
    return false;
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
    if (!(asked && *asked) && !SoundDeviceMayExist()) return DSERR_NODRIVER;
    SilenceAlsa();
    if (!host::StartSdlSubsystem(SDL_INIT_AUDIO)) return DSERR_NODRIVER;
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
