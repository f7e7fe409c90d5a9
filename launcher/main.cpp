#include "launcher/launcher.h"
#include "platform/toolkit.h"

int main() {
    ondavi::launcher::RunLauncher();
    toolkit::Shutdown();  // ends the process with exit code 0
}
