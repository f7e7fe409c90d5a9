// An Xvfb server of a test's own, on a display number it picks itself, so
// the test's windows and key presses never reach a real desktop.
#pragma once

#include <sys/types.h>

#include <string>

namespace ondavi::test {

class PrivateXServer {
public:
    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer();

    // The display name (":N"), or empty when no server could be started.
    std::string start();
    // Ends the server at once, as a crash would.
    void kill();

private:
    pid_t pid_ = 0;
};

}  // namespace ondavi::test
