// Where the two programs are started: the current directory, or the user's
// data directory for Ondavi when only that one holds the game files (as when
// Ondavi is started from the desktop menu, in the user's home).
#pragma once

#include <string>

namespace ondavi::launcher {

constexpr const char* kGameTune = "Rambo_First_Blood_Part_II.sid";
constexpr const char* kGameDisk = "rambo2.d64";

// $XDG_DATA_HOME/ondavi, or $HOME/.local/share/ondavi where XDG_DATA_HOME is
// unset, empty or relative (such a value is ignored). Empty when neither
// variable gives an absolute directory. Either argument may be null.
std::string UserDataDirectory(const char* xdgDataHome, const char* home);

// True when `directory` ("" = the current one) holds at least one game file
// as a regular file (or a link to one).
bool HoldsGameFile(const std::string& directory);

// The working directory for both programs: "" (the current directory) unless
// the current directory holds neither game file and the user's data
// directory holds one; then that directory. Nothing is written anywhere.
std::string GameDirectory();

}  // namespace ondavi::launcher
