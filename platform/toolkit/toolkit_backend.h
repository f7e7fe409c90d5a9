// Internal to the toolkit: the part of a backend that differs between the
// desktop (SDL2) and the off-screen implementation. The shared registry of
// numbered windows, images, memory blocks and the public functions live in
// toolkit_common.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace platform::tk {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // A fixed-size window with the exact client size, shown at once; null
    // when it cannot be made (no display).
    virtual std::unique_ptr<Window> openWindow(int innerWidth, int innerHeight, const char* title) = 0;
    virtual void showWindow(Window* window, bool show) = 0;
    virtual bool isVisible(Window* window) = 0;
    // The next pending event number, or 0 after timeoutMs.
    virtual int waitEvent(int timeoutMs) = 0;
    // Makes the window's presentation surface and clears it black once.
    virtual bool openScreen(Window* window) = 0;
    virtual void messageBox(const char* title, const char* text) = 0;
    // Gives the window the icon window lists and task bars show: width x
    // height A8R8G8B8 pixels, top row first. False when it cannot take it.
    virtual bool setIcon(Window* window, const uint32_t* pixels, int width, int height) = 0;
    // Called after every window has been destroyed.
    virtual void release() = 0;
};

// Runs the handler given to toolkit::OnDisplayLost (once), says on
// standard error that the display `name` was lost and ends the process
// with exit code 0, without running exit handlers that could touch it.
[[noreturn]] void EndForLostDisplay(const char* name);

WindowBackend& DesktopBackend();
WindowBackend& OffscreenBackend();

// True when `window` is a window the toolkit opened and still holds.
bool IsToolkitWindow(HWND window);
// Shows or hides a toolkit window; false when it is not one.
bool SetToolkitWindowVisible(HWND window, bool visible);
bool ToolkitWindowVisible(HWND window);

}  // namespace platform::tk
