/*
 * Starts Xvfb as a child process, learns its display number through a pipe and ends it again with
 * a signal; pid_ links the steps, and both ways of ending reap the child.
 */
#include "tests/support/private_x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace ondavi::test {

std::string PrivateXServer::start() {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return {};
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, otherwise the read loop would never see end
    // of file if Xvfb exits without writing a number.
    close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes its display number to the descriptor once it accepts clients.
    while (!failed && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (failed || number.empty()) return {};
    return ":" + number;
}

void PrivateXServer::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Zero keeps the destructor from signalling a process that is already reaped.
        pid_ = 0;
    }
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace ondavi::test
