// The program's start-up, main loop, hand-over to the emulator and quit.
#include "launcher/launcher.h"

#include "engine/engine.h"
#include "launcher/title_scene.h"
#include "platform/dinput.h"
#include "platform/toolkit.h"
#include "platform/win32.h"

namespace ondavi::launcher {

namespace {

constexpr int kEventTimeoutMs = 1;
constexpr DWORD kAnimateMs = 300;
constexpr const char* kCurrentDirectory = "";

void KillMusic(uintptr_t musicPlayer) {
    if (musicPlayer) toolkit::KillProgram(musicPlayer);
}

// The music player's handle, for the exit taken when the display goes away
// under the program (the toolkit then ends the process itself).
uintptr_t g_musicPlayer = 0;
void StopMusicOnLostDisplay() { KillMusic(g_musicPlayer); }

void HandOver(uintptr_t musicPlayer, const char* emulatorParameters) {
    KillMusic(musicPlayer);
    toolkit::StartProgram(kEmulator, emulatorParameters, kCurrentDirectory, toolkit::kProgramNormal);
}

}  // namespace

// Every path returns from here to the common exit: the caller shuts the
// toolkit down, which ends the process with exit code 0.
void RunLauncher() {
    PrepareTitle();

    const uintptr_t musicPlayer = toolkit::StartProgram(kMusicPlayer, kMusicPlayerParameters, kCurrentDirectory,
                                                        toolkit::kProgramHiddenKeep);
    g_musicPlayer = musicPlayer;
    toolkit::OnDisplayLost(StopMusicOnLostDisplay);

    if (!OpenTitleWindow()) {
        // The music player keeps running on this path.
        toolkit::ShowMessageBox(kErrorTitle, kErrorText, toolkit::MB_OK);
        return;
    }

    // Whatever the status: without a device nothing is built or drawn, but
    // the keys and the close box still work.
    TitleScene scene;
    OpenTitleScene(scene);
    const bool drawing = Engine().device != nullptr;

    AnimateWindow(toolkit::WindowHandle(kTitleWindow), kAnimateMs, AW_CENTER);
    toolkit::ShowWindow(kTitleWindow, 0);

    for (;;) {
        // The keys come before Escape: 1 (or 2) held with Escape hands over.
        if (KeyDown(DIK_1) || KeyDown(DIK_NUMPAD1)) {
            HandOver(musicPlayer, kEmulatorFullScreen);
            return;
        }
        if (KeyDown(DIK_2) || KeyDown(DIK_NUMPAD2)) {
            HandOver(musicPlayer, kEmulatorWindowed);
            return;
        }
        // All pending window messages are handled before a frame is drawn;
        // Escape is asked after every wait, the final empty one included.
        int lastEvent;
        do {
            lastEvent = toolkit::WaitEvent(kEventTimeoutMs);
            if (lastEvent == toolkit::kEventCloseWindow || KeyDown(DIK_ESCAPE)) {
                KillMusic(musicPlayer);
                return;
            }
        } while (lastEvent != 0);

        if (drawing) DrawTitleFrame(scene);
    }
}

}  // namespace ondavi::launcher
