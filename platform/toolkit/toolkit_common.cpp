// The toolkit's shared part: backend choice, the numbered windows, memory
// blocks, start-up and shutdown. The backend-specific window work is in
// toolkit_sdl.cpp (desktop) and toolkit_offscreen.cpp.
#include <SDL.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_set>

#include "platform/picture/picture_decode.h"
#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_backend.h"
#include "platform/toolkit/toolkit_images.h"

namespace platform::tk {
namespace {

struct HeldWindow {
    std::unique_ptr<Window> window;
    WindowBackend* backend;  // the backend that made it
};

struct Registry {
    toolkit::Backend backend = toolkit::Backend::Desktop;
    void (*displayLost)() = nullptr;
    std::map<int, HeldWindow> windows;
    std::unordered_set<void*> blocks;  // the private heap: every block handed out and not yet freed
};

Registry& State() {
    static Registry registry;
    return registry;
}

WindowBackend& Active() {
    return State().backend == toolkit::Backend::Desktop ? DesktopBackend() : OffscreenBackend();
}

HeldWindow* FindHeld(int number) {
    auto& windows = State().windows;
    auto it = windows.find(number);
    return it == windows.end() ? nullptr : &it->second;
}

HeldWindow* FindHeld(HWND window) {
    if (!window) return nullptr;
    for (auto& [number, held] : State().windows)
        if (held.window.get() == window) return &held;
    return nullptr;
}

Window* FindWindow(int number) {
    HeldWindow* held = FindHeld(number);
    return held ? held->window.get() : nullptr;
}

}  // namespace
}  // namespace platform::tk

namespace toolkit {

using platform::tk::Active;
using platform::tk::FindHeld;
using platform::tk::FindWindow;
using platform::tk::HeldWindow;
using platform::tk::State;

void SelectBackend(Backend backend) { State().backend = backend; }
void OnDisplayLost(void (*handler)()) { State().displayLost = handler; }
Backend CurrentBackend() { return State().backend; }

void Startup() {
    // Nothing to bring up eagerly: the desktop backend starts SDL's video
    // subsystem with the first window, so a program that never opens one
    // needs no display.
}

void Release() {
    auto& state = State();
    platform::tk::ReleaseImages();
    // Windows go before their backend lets go of SDL.
    state.windows.clear();
    platform::tk::DesktopBackend().release();
    platform::tk::OffscreenBackend().release();
    for (void* block : state.blocks) std::free(block);
    state.blocks.clear();
}

void Shutdown() {
    Release();
    SDL_Quit();
    std::fflush(nullptr);
    std::exit(0);
}

void UsePngDecoder() {}
void UseJpegDecoder() {}

// ---- windows -----------------------------------------------------------------

uintptr_t OpenWindow(int number, int /*x*/, int /*y*/, int innerWidth, int innerHeight, const char* title,
                     uint32_t /*flags*/) {
    if (number < 0 || innerWidth <= 0 || innerHeight <= 0) return 0;
    auto& windows = State().windows;
    // Reopening a number replaces the window it named.
    windows.erase(number);
    platform::tk::WindowBackend& backend = Active();
    std::unique_ptr<platform::Window> window = backend.openWindow(innerWidth, innerHeight, title ? title : "");
    if (!window) return 0;
    auto handle = reinterpret_cast<uintptr_t>(window.get());
    windows[number] = HeldWindow{std::move(window), &backend};
    return handle;
}

HWND WindowHandle(int number) { return FindWindow(number); }

int SetWindowIcon(int number, const void* picture, size_t size) {
    HeldWindow* held = FindHeld(number);
    if (!held) return 0;
    constexpr uint32_t kLargestIcon = 1024;
    platform::DecodedPicture icon;
    if (FAILED(platform::DecodePicture(picture, size, &icon, kLargestIcon))) return 0;
    return held->backend->setIcon(held->window.get(), icon.pixels.data(), static_cast<int>(icon.width()),
                                  static_cast<int>(icon.height()))
               ? 1
               : 0;
}

int WindowX(int number) {
    platform::Window* window = FindWindow(number);
    if (!window) return 0;
    int x = 0, y = 0;
    window->framePosition(&x, &y);
    return x;
}

int WindowY(int number) {
    platform::Window* window = FindWindow(number);
    if (!window) return 0;
    int x = 0, y = 0;
    window->framePosition(&x, &y);
    return y;
}

void ShowWindow(int number, int hide) {
    HeldWindow* held = FindHeld(number);
    if (held) held->backend->showWindow(held->window.get(), hide == 0);
}

int WaitEvent(int timeoutMs) { return Active().waitEvent(timeoutMs < 0 ? 0 : timeoutMs); }

int OpenWindowedScreen(HWND window, int /*x*/, int /*y*/, int /*width*/, int /*height*/, int /*autoStretch*/,
                       int /*rightMargin*/, int /*bottomMargin*/, int /*flipMode*/) {
    // The screen always covers the whole client area and presents on the
    // vertical retrace, whatever the placement arguments say.
    HeldWindow* held = FindHeld(window);
    if (!held) return 0;
    return held->backend->openScreen(window) ? 1 : 0;
}

void ShowMessageBox(const char* title, const char* text, uint32_t /*flags*/) {
    Active().messageBox(title ? title : "", text ? text : "");
}

// ---- memory blocks -----------------------------------------------------------------

void* AllocateMemory(size_t bytes) {
    void* block = std::calloc(1, bytes ? bytes : 1);
    if (!block) return nullptr;
    try {
        State().blocks.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void FreeMemory(void* block) {
    // Only blocks of this heap are freed; anything else is ignored.
    if (block && State().blocks.erase(block)) std::free(block);
}

}  // namespace toolkit

namespace platform::tk {

bool IsToolkitWindow(HWND window) { return FindHeld(window) != nullptr; }

bool SetToolkitWindowVisible(HWND window, bool visible) {
    HeldWindow* held = FindHeld(window);
    if (!held) return false;
    held->backend->showWindow(window, visible);
    return true;
}

bool ToolkitWindowVisible(HWND window) {
    HeldWindow* held = FindHeld(window);
    return held && held->backend->isVisible(window);
}


void EndForLostDisplay(const char* name) {
    // A second loss (another connection, or the handler touching the
    // display) ends at once.
    static bool ending = false;
    if (!ending) {
        ending = true;
        if (auto handler = State().displayLost) handler();
        std::fprintf(stderr, "%s: lost the connection to the display%s%s; quitting\n", program_invocation_short_name,
                     name && *name ? " " : "", name ? name : "");
    }
    std::fflush(stderr);
    _exit(0);
}

}  // namespace platform::tk
