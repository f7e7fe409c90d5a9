// The program's start-up, main loop, hand-over to the emulator and quit.
#include "launcher/launcher.h"

#include <cstddef>
#include <string>

#include "engine/engine.h"
#include "launcher/game_directory.h"
#include "launcher/program_start.h"
#include "launcher/title_scene.h"
#include "platform/dinput.h"
#include "platform/toolkit.h"
#include "platform/win32.h"

namespace ondavi::launcher {

namespace {

constexpr int kEventTimeoutMs = 1;
constexpr DWORD kAnimateMs = 300;

void KillMusic(uintptr_t musicPlayer) {
    if (musicPlayer) toolkit::KillProgram(musicPlayer);
}

// The music player's handle, for the exit taken when the display goes away
// under the program (the toolkit then ends the process itself).
uintptr_t g_musicPlayer = 0;
void StopMusicOnLostDisplay() { KillMusic(g_musicPlayer); }

void HandOver(uintptr_t musicPlayer, const char* emulatorParameters, const std::string& gameDirectory) {
    KillMusic(musicPlayer);
    StartOrSay({kEmulator, kEmulatorCurrentName}, emulatorParameters, gameDirectory, toolkit::kProgramNormal);
}

// A gamepad button acts once it has been seen up after a poll, so that one
// still held from the menu that started the program does nothing.
struct PadButton {
    int32_t button;
    bool seenUp = false;
};

bool PadPressed(const PadButton& pad) { return pad.seenUp && JoystickButtonDown(pad.button); }

void NotePadButtonsUp(PadButton* pads, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!JoystickButtonDown(pads[i].button)) pads[i].seenUp = true;
}

}  // namespace

// Every path returns from here to the common exit: the caller shuts the
// toolkit down, which ends the process with exit code 0.
void RunLauncher() {
    PrepareTitle();

    // Started from the desktop menu, in the user's home: the game files may
    // be in the user's data directory instead.
    const std::string gameDirectory = GameDirectory();
    const uintptr_t musicPlayer =
        StartOrSay({kMusicPlayer}, kMusicPlayerParameters, gameDirectory, toolkit::kProgramHiddenKeep);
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

    // A gamepad's A or Start acts as key 1, its Back as Escape.
    PadButton pads[] = {{kGamepadButtonA}, {kGamepadButtonStart}, {kGamepadButtonBack}};
    const PadButton &padA = pads[0], &padStart = pads[1], &padBack = pads[2];

    for (;;) {
        // The keys come before Escape: 1 (or 2) held with Escape hands over.
        if (KeyDown(DIK_1) || KeyDown(DIK_NUMPAD1) || PadPressed(padA) || PadPressed(padStart)) {
            HandOver(musicPlayer, kEmulatorFullScreen, gameDirectory);
            return;
        }
        if (KeyDown(DIK_2) || KeyDown(DIK_NUMPAD2)) {
            HandOver(musicPlayer, kEmulatorWindowed, gameDirectory);
            return;
        }
        // All pending window messages are handled before a frame is drawn;
        // Escape is asked after every wait, the final empty one included.
        int lastEvent;
        do {
            lastEvent = toolkit::WaitEvent(kEventTimeoutMs);
            if (lastEvent == toolkit::kEventCloseWindow || KeyDown(DIK_ESCAPE) || PadPressed(padBack)) {
                KillMusic(musicPlayer);
                return;
            }
        } while (lastEvent != 0);

        if (drawing) {
            DrawTitleFrame(scene);  // polls the joystick
            NotePadButtonsUp(pads, sizeof pads / sizeof pads[0]);
        }
    }
}

}  // namespace ondavi::launcher
