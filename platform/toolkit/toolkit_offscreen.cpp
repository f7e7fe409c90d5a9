// The off-screen backend: windows whose client area lives in memory
// (platform::OffscreenWindow), events that tests post, and message boxes
// that are recorded and written to standard error. Nothing here needs a
// display.
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit_offscreen.h"

#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_backend.h"

namespace platform::tk {
namespace {

class OffscreenBackendImpl final : public WindowBackend {
public:
    std::unique_ptr<Window> openWindow(int innerWidth, int innerHeight, const char* /*title*/) override {
        auto window = std::make_unique<OffscreenWindow>(innerWidth, innerHeight);
        visible_[window.get()] = true;  // shown at once
        return window;
    }

    void showWindow(Window* window, bool show) override { visible_[window] = show; }

    bool isVisible(Window* window) override {
        auto it = visible_.find(window);
        return it != visible_.end() && it->second;
    }

    // Posted events first; with none pending the time-out is not slept
    // through, so that headless runs go as fast as they can.
    int waitEvent(int /*timeoutMs*/) override {
        if (events_.empty()) return 0;
        int event = events_.front();
        events_.pop_front();
        return event;
    }

    bool openScreen(Window* /*window*/) override { return !failScreen_; }

    void messageBox(const char* title, const char* text) override {
        messages_.push_back(std::string(title) + "\n" + text);
        std::fprintf(stderr, "%s: %s\n", title, text);
    }

    bool setIcon(Window* window, const uint32_t* /*pixels*/, int /*width*/, int /*height*/) override {
        return visible_.count(window) != 0;
    }

    void release() override {
        visible_.clear();
        events_.clear();
    }

    std::deque<int> events_;
    bool failScreen_ = false;
    std::vector<std::string> messages_;

private:
    std::map<Window*, bool> visible_;
};

OffscreenBackendImpl& Impl() {
    static OffscreenBackendImpl backend;
    return backend;
}

}  // namespace

WindowBackend& OffscreenBackend() { return Impl(); }

}  // namespace platform::tk

namespace toolkit {

void OffscreenPostEvent(int event) {
    if (event != 0) platform::tk::Impl().events_.push_back(event);
}

void OffscreenFailScreen(bool fail) { platform::tk::Impl().failScreen_ = fail; }

const std::vector<std::string>& OffscreenMessages() { return platform::tk::Impl().messages_; }

}  // namespace toolkit
