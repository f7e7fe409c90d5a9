// The two arguments Ondavi answers without starting: --help and --version.
#pragma once

namespace ondavi::launcher {

extern const char* const kVersionText;  // "ondavi 0.9\n"
extern const char* const kUsageText;

// The text to print for the first of --help or --version among the
// arguments, or null when there is neither (every other argument is
// ignored, and the program starts as usual).
const char* CommandLineAnswer(int argc, const char* const* argv);

}  // namespace ondavi::launcher
