#include <cstdio>

#include "launcher/command_line.h"
#include "launcher/launcher.h"
#include "platform/toolkit.h"

int main(int argc, char** argv) {
    // --help and --version answer before anything starts: no window, no
    // music player.
    if (const char* answer = ondavi::launcher::CommandLineAnswer(argc, argv)) {
        std::fputs(answer, stdout);
        return 0;
    }
    ondavi::launcher::RunLauncher();
    toolkit::Shutdown();  // ends the process with exit code 0
}
