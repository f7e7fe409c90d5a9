/*
 * Picks a fixed text for an argument that is answered without starting the launcher; main prints
 * it and ends, or goes on when the result is null.
 */
#include "launcher/command_line.h"

#include <cstring>

namespace ondavi::launcher {

// ONDAVI_VERSION must be a string literal, because the compiler joins it to its neighbours.
const char* const kVersionText = "ondavi " ONDAVI_VERSION "\n";

// Program and file names are written out here, so they must be changed together with the constants
// the launcher uses.
const char* const kUsageText =
    "Usage: ondavi [--help | --version]\n"
    "\n"
    "The title screen of the Commodore 64 game Rambo: First Blood Part II. It\n"
    "plays the game's tune with the emulator's music player and waits for one key:\n"
    "\n"
    "  1, keypad 1, gamepad A or Start   the emulator starts full-screen\n"
    "  2, keypad 2                       the emulator starts in a window\n"
    "  Escape, close box, gamepad Back   quit\n"
    "\n"
    "The music player (vsid.exe, else vsid) and the emulator (x64.exe, else x64,\n"
    "else x64sc) are looked for in the current directory, then on PATH. They are\n"
    "given the game files Rambo_First_Blood_Part_II.sid and rambo2.d64 from the\n"
    "current directory; where it holds neither, from $XDG_DATA_HOME/ondavi\n"
    "(~/.local/share/ondavi) when that holds them.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

const char* CommandLineAnswer(int argc, const char* const* argv) {
    // Starts at 1 to pass over the program's name. The first match wins, so "--version --help"
    // gives the version.
    for (int i = 1; i < argc && argv; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "--help") == 0) return kUsageText;
        if (std::strcmp(argv[i], "--version") == 0) return kVersionText;
    }
    return nullptr;
}

}  // namespace ondavi::launcher
