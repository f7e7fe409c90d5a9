// Child programs: the Windows command-line split, the program look-up and
// the start and kill of children with posix_spawn, never through a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/toolkit.h"

extern char** environ;

namespace toolkit {

// White space separates arguments and double quotes group them. Backslashes
// are literal except before a double quote: 2n of them and a quote give n
// backslashes and the quote opens or closes a group; 2n + 1 of them and a
// quote give n backslashes and a literal quote. Inside a group, "" gives a
// literal quote and stays in the group.
std::vector<std::string> SplitCommandLine(const std::string& parameters) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    const size_t n = parameters.size();
    size_t i = 0;
    while (i < n) {
        const char c = parameters[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
            if (inArg) {
                args.push_back(current);
                current.clear();
                inArg = false;
            }
            ++i;
            continue;
        }
        inArg = true;
        if (c == '\\') {
            size_t slashes = 0;
            while (i < n && parameters[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && parameters[i] == '"') {
                current.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
                // An even count leaves the quote to the next round.
            } else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < n && parameters[i + 1] == '"') {
                current.push_back('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (inArg) args.push_back(current);
    return args;
}

}  // namespace toolkit

namespace platform::tk {
namespace {

// A file of the name looked for that is no program, and why; a missing
// file (or one that cannot be reached) is simply not there.
bool IsProgram(const std::string& path, std::vector<std::string>* passedOver) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    const char* why = nullptr;
    if (S_ISDIR(st.st_mode))
        why = "is a directory";
    else if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (access(path.c_str(), X_OK) != 0)
        why = "is not executable";
    if (!why) return true;
    if (passedOver) passedOver->push_back(path + " " + why);
    return false;
}

std::string Join(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// PATH's absolute entries in order. Empty and relative entries (which would
// mean wherever this process happens to be) are skipped: the program's own
// directory is searched first anyway.
std::vector<std::string> SearchPath() {
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start && path[start] == '/') dirs.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

std::string Lookup(const std::string& name, const std::string& directory, std::vector<std::string>* passedOver) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        const std::string path = name.front() == '/' ? name : Join(directory, name);
        return IsProgram(path, passedOver) ? path : std::string();
    }
    const std::string local = Join(directory.empty() ? std::string(".") : directory, name);
    if (IsProgram(local, passedOver)) return local;
    for (const std::string& dir : SearchPath()) {
        const std::string candidate = Join(dir, name);
        if (IsProgram(candidate, passedOver)) return candidate;
    }
    return {};
}

bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

}  // namespace
}  // namespace platform::tk

namespace toolkit {

using platform::tk::EndsWithExe;
using platform::tk::Lookup;

std::string ResolveProgram(const std::string& name, const std::string& directory, ProgramFailure* failure) {
    std::vector<std::string> tried{name};
    std::vector<std::string> passedOver;
    std::string found = Lookup(name, directory, &passedOver);
    if (found.empty() && EndsWithExe(name)) {
        tried.push_back(name.substr(0, name.size() - 4));
        found = Lookup(tried.back(), directory, &passedOver);
    }
    if (found.empty() && failure) {
        const std::string base = directory.empty() ? std::string(".") : directory;
        *failure = ProgramFailure{};
        failure->reason = ProgramFailure::Reason::NotFound;
        failure->tried = tried;
        failure->where = name.find('/') != std::string::npos ? base : base + " or PATH";
        failure->passedOver = passedOver;
    }
    return found;
}

}  // namespace toolkit

namespace platform::tk {
namespace {

// Children started with a kept handle, and those killed but maybe not yet
// reaped. Only these are ever signalled.
std::set<pid_t>& KeptChildren() {
    static std::set<pid_t> children;
    return children;
}
std::set<pid_t>& KilledChildren() {
    static std::set<pid_t> children;
    return children;
}

// Collects the exit status of killed children that have ended, so that
// they do not linger as zombies.
void ReapKilled() {
    auto& killed = KilledChildren();
    for (auto it = killed.begin(); it != killed.end();) {
        const pid_t done = waitpid(*it, nullptr, WNOHANG);
        if (done == *it || (done < 0 && errno == ECHILD))
            it = killed.erase(it);
        else
            ++it;
    }
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string base = cwd;
    if (path.rfind("./", 0) == 0) return base + path.substr(1);
    return base + "/" + path;
}

// Everything posix_spawn needs, built before any fork.
struct SpawnPlan {
    std::string path;  // absolute, so that the change of directory cannot redirect it
    std::vector<std::string> args;
    std::vector<char*> argv;
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool ok = false;

    SpawnPlan(const std::string& resolved, const char* parameters, const std::string& directory, bool quiet) {
        path = AbsolutePath(resolved);
        args.push_back(resolved);
        for (std::string& arg : toolkit::SplitCommandLine(parameters ? parameters : "")) args.push_back(arg);
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn_file_actions_init(&actions) != 0) return;
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ok = true;
        if (!directory.empty() && posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) != 0) ok = false;
        if (quiet) {
            if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0) ok = false;
            if (posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0) ok = false;
            if (posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) ok = false;
        }
        // A session of its own, default signal handling and an empty mask,
        // whatever this process has set up for itself.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        if (posix_spawnattr_setsigdefault(&attr, &all) != 0 || posix_spawnattr_setsigmask(&attr, &none) != 0 ||
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0)
            ok = false;
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
};

}  // namespace
}  // namespace platform::tk

namespace platform {

using tk::AbsolutePath;
using tk::KeptChildren;
using tk::KilledChildren;
using tk::ReapKilled;
using tk::SpawnPlan;

uintptr_t StartSystemProgram(const char* name, const char* parameters, const char* directory, int flags,
                             toolkit::ProgramFailure* failure) {
    ReapKilled();
    toolkit::ProgramFailure ignored;
    toolkit::ProgramFailure& why = failure ? *failure : ignored;
    why = toolkit::ProgramFailure{};
    if (!name) {
        why.reason = toolkit::ProgramFailure::Reason::NotFound;
        return 0;
    }
    const std::string dir = directory ? directory : "";
    const std::string resolved = toolkit::ResolveProgram(name, dir, &why);
    if (resolved.empty()) return 0;
    // Found, but the start itself may fail: the errno says why.
    auto cannotRun = [&](int error) -> uintptr_t {
        why.reason = toolkit::ProgramFailure::Reason::CannotRun;
        why.tried = {name};
        why.path = resolved;
        why.error = error;
        return 0;
    };
    const bool keep = flags == toolkit::kProgramHiddenKeep;
    SpawnPlan plan(resolved, parameters, dir, keep);
    if (!plan.ok) return cannotRun(ENOMEM);

    if (keep) {
        pid_t pid = 0;
        const int error = posix_spawn(&pid, plan.path.c_str(), &plan.actions, &plan.attr, plan.argv.data(), environ);
        if (error != 0) return cannotRun(error);
        KeptChildren().insert(pid);
        return static_cast<uintptr_t>(pid);
    }

    // Detached: an intermediate child spawns the program and ends at once,
    // so the program is never this process's child and leaves no zombie.
    // The intermediate's exit status is the spawn's error number (0: started).
    const pid_t middle = fork();
    if (middle < 0) return cannotRun(errno);
    if (middle == 0) {
        pid_t pid = 0;
        const int error = posix_spawn(&pid, plan.path.c_str(), &plan.actions, &plan.attr, plan.argv.data(), environ);
        _exit(error > 0 && error < 256 ? error : (error ? 255 : 0));
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) return cannotRun(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    return cannotRun(WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD);
}

void KillSystemProgram(uintptr_t handle) {
    ReapKilled();
    if (handle <= 1 || handle > static_cast<uintptr_t>(INT_MAX)) return;
    const auto pid = static_cast<pid_t>(handle);
    auto& kept = KeptChildren();
    if (!kept.count(pid)) return;  // only children this process started with a handle
    kept.erase(pid);
    if (kill(pid, SIGKILL) == 0) KilledChildren().insert(pid);
}

}  // namespace platform
