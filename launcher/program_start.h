// Starting the outside programs by one of their names, and the one line on
// standard error when none of them starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/toolkit.h"

namespace ondavi::launcher {

// "ondavi: cannot start NAME: REASON (also tried ...)[; FILE is ...]" for the
// attempts made in order, NAME being the first name asked for. The reason is
// the first start that failed on a program that was found, else "not found
// in DIR or PATH". Control characters become '?', so it stays one line.
std::string CannotStartLine(const std::vector<toolkit::ProgramFailure>& attempts);

// Starts the first of `names` that starts (each looked up as StartProgram
// does), in `directory`. When none starts, writes CannotStartLine to
// standard error and answers 0.
uintptr_t StartOrSay(const std::vector<const char*>& names, const char* parameters, const std::string& directory,
                     int flags);

}  // namespace ondavi::launcher
