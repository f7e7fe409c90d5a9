// DirectSound 8 stand-in: the default device is claimed through SDL's
// audio, SDL's stand-in drivers are no sound device, and the cooperative
// levels the engine may ask for are taken.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dsound.h"
#include "platform/entry.h"

namespace ondavi::test {

namespace fs = std::filesystem;

namespace {

// SDL's "dummy" driver asked for by name gives a device on any machine.
class SoundOnDummyDriver : public ::testing::Test {
protected:
    // SDL_AUDIODRIVER has to be set before the create call, since SDL reads it when its audio
    // starts. If an assertion here fails, the test body is skipped but TearDown still runs.
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(platform::CreateSystemDirectSound8(nullptr, &sound_, nullptr), DS_OK);
        ASSERT_NE(sound_, nullptr);
    }
    // The pointer is null when SetUp failed or when the test released the device itself.
    void TearDown() override {
        if (sound_) sound_->Release();
        unsetenv("SDL_AUDIODRIVER");
    }
    IDirectSound8* sound_ = nullptr;
};

TEST_F(SoundOnDummyDriver, DeviceIsOpenAndStaysPaused) {
    ASSERT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // The one device SDL has open is ours, and it plays nothing.
    bool foundPaused = false;
    // SDL 2 hands out small device numbers, so 1 to 15 covers the one opened here. A number with
    // no open device reports SDL_AUDIO_STOPPED and so matches neither check.
    for (SDL_AudioDeviceID id = 1; id < 16; ++id)
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PAUSED) foundPaused = true;
    EXPECT_TRUE(foundPaused);
    for (SDL_AudioDeviceID id = 1; id < 16; ++id) EXPECT_NE(SDL_GetAudioDeviceStatus(id), SDL_AUDIO_PLAYING) << id;
}

TEST_F(SoundOnDummyDriver, CooperativeLevelsOneToFourAreTaken) {
    for (DWORD level : {DSSCL_NORMAL, DSSCL_PRIORITY, DSSCL_EXCLUSIVE, DSSCL_WRITEPRIMARY})
        EXPECT_EQ(sound_->SetCooperativeLevel(nullptr, level), DS_OK) << level;
    // 0 and 5 lie just outside the accepted range of 1 to 4.
    for (DWORD level : {0u, 5u, 0xFFFFFFFFu}) EXPECT_EQ(sound_->SetCooperativeLevel(nullptr, level), DSERR_INVALIDPARAM) << level;
}

// Nothing reads SDL's quit events in a run without windows, so the
// signals must keep ending the process.
TEST_F(SoundOnDummyDriver, InterruptAndTerminateSignalsKeepTheirDefaultAction) {
    for (int signal : {SIGINT, SIGTERM}) {
        // With a null second argument sigaction only reads the current handler. SDL's audio start
        // also brings up its events, which by default take over both signals.
        struct sigaction action {};
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

TEST_F(SoundOnDummyDriver, ReleaseClosesTheDevice) {
    sound_->Release();
    // Cleared so that TearDown does not release the object a second time.
    sound_ = nullptr;
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// SDL's disk driver writes the played samples to a file in the current directory, so the test
// moves into a new empty one where such a file would show.
TEST(Sound, DiskDriverIsNeverUsedAndWritesNoFile) {
    char pattern[] = "/tmp/ondavi-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path saved = fs::current_path();
    fs::current_path(pattern);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // A non-null start value makes the later null check prove that the call wrote the pointer.
    IDirectSound8* sound = reinterpret_cast<IDirectSound8*>(1);
    EXPECT_EQ(platform::CreateSystemDirectSound8(nullptr, &sound, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(sound, nullptr);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_TRUE(fs::is_empty(pattern));
    // The process leaves the directory before it is deleted.
    fs::current_path(saved);
    fs::remove_all(pattern);
}

// Without SDL_AUDIODRIVER the dummy driver does not count as a device.
TEST(Sound, DefaultChoiceNeverSettlesOnAStandInDriver) {
    unsetenv("SDL_AUDIODRIVER");
    IDirectSound8* sound = nullptr;
    // The result depends on the machine, so both outcomes are accepted: a real driver, or
    // DSERR_NODRIVER with nothing left open.
    const HRESULT hr = platform::CreateSystemDirectSound8(nullptr, &sound, nullptr);
    if (hr == DS_OK) {
        ASSERT_NE(sound, nullptr);
        const char* driver = SDL_GetCurrentAudioDriver();
        ASSERT_NE(driver, nullptr);
        EXPECT_STRNE(driver, "dummy");
        EXPECT_STRNE(driver, "disk");
        sound->Release();
    } else {
        EXPECT_EQ(hr, DSERR_NODRIVER);
        EXPECT_EQ(sound, nullptr);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "nothing left open";
    }
}

TEST(Sound, BadArgumentsAreRefused) {
    // With a working driver chosen, a refusal must come from the arguments and not from a machine
    // without sound.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(platform::CreateSystemDirectSound8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    IDirectSound8* sound = reinterpret_cast<IDirectSound8*>(1);
    int outer = 0;
    EXPECT_TRUE(FAILED(platform::CreateSystemDirectSound8(nullptr, &sound, &outer)));
    EXPECT_EQ(sound, nullptr);
    // Set again because the call before has nulled it.
    sound = reinterpret_cast<IDirectSound8*>(1);
    EXPECT_EQ(platform::CreateSystemDirectSound8(&IID_IDirectSound8, &sound, nullptr), DSERR_NODRIVER)
        << "only the default device is known";
    EXPECT_EQ(sound, nullptr);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(Sound, GlobalEntryPointDispatchesThroughTheTable) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::ResetEntryPoints();
    IDirectSound8* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &sound, nullptr), DS_OK);
    ASSERT_NE(sound, nullptr);
    sound->Release();
    // An empty table slot must give E_FAIL and a null pointer instead of a call through null.
    platform::Entry().directSoundCreate8 = nullptr;
    sound = reinterpret_cast<IDirectSound8*>(1);
    EXPECT_EQ(DirectSoundCreate8(nullptr, &sound, nullptr), E_FAIL);
    EXPECT_EQ(sound, nullptr);
    // The table is shared by the whole process, so the emptied slot must be filled again for later
    // tests.
    platform::ResetEntryPoints();
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace

}  // namespace ondavi::test
