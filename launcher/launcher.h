// The program's start-up, main loop, hand-over and quit.
#pragma once

namespace ondavi::launcher {

constexpr const char* kWindowTitle = "Ondavi V0.9";
constexpr const char* kMusicPlayer = "vsid.exe";
constexpr const char* kMusicPlayerParameters = "-soundvolume 80 Rambo_First_Blood_Part_II.sid";
constexpr const char* kEmulator = "x64.exe";
// The emulator's C64 program as its releases since 3.4 name it; tried after
// "x64.exe" and "x64".
constexpr const char* kEmulatorCurrentName = "x64sc";
constexpr const char* kEmulatorFullScreen = "-fullscreen -autostart rambo2.d64";
constexpr const char* kEmulatorWindowed = "-autostart rambo2.d64";
constexpr const char* kErrorTitle = "Error";
constexpr const char* kErrorText = "Shice - da geht was nicht";

// Runs the launcher from toolkit start-up to the common exit and returns
// there (the caller then shuts the toolkit down, which ends the process).
void RunLauncher();

}  // namespace ondavi::launcher
