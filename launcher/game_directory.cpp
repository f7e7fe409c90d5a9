#include "launcher/game_directory.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ondavi::launcher {

namespace {

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string UserDataDirectory(const char* xdgDataHome, const char* home) {
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path == "/" ? std::string() : path;
    };
    if (IsAbsolute(xdgDataHome)) return trimmed(xdgDataHome) + "/ondavi";
    if (IsAbsolute(home)) return trimmed(home) + "/.local/share/ondavi";
    return {};
}

bool HoldsGameFile(const std::string& directory) {
    const std::string prefix = directory.empty() ? std::string() : directory + "/";
    return IsRegularFile(prefix + kGameTune) || IsRegularFile(prefix + kGameDisk);
}

std::string GameDirectory() {
    if (HoldsGameFile("")) return {};
    const std::string data = UserDataDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    // A data directory that is missing, not a directory or cannot be searched
    // holds no game file that can be seen, and is passed over.
    if (data.empty() || !HoldsGameFile(data)) return {};
    return data;
}

}  // namespace ondavi::launcher
