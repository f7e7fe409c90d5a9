// The desktop window's renderer choice on an X server without direct
// rendering (Xvfb, skipped where it is not installed): no GL is loaded for
// it, the window presents through SDL's software renderer, and a renderer
// asked for by name still gets a GL-ready window.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/private_x_server.h"
#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_sdl.h"
#include "platform/host/host_x11.h"
#include "platform/window.h"

namespace ondavi::test {

extern char** environ;

namespace {


// True when a shared library whose file name starts with `prefix` is mapped.
bool Loaded(const char* prefix) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, std::strlen(prefix), prefix) == 0) return true;
    }
    return false;
}

class RendererOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "LIBGL_ALWAYS_SOFTWARE"})
            unsetenv(name);
        const std::string display = server_.start();
        if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started";
        setenv("DISPLAY", display.c_str(), 1);
        toolkit::SelectBackend(toolkit::Backend::Desktop);
        toolkit::Startup();
    }
    void TearDown() override {
        toolkit::Release();
        SDL_Quit();
    }

    HWND OpenWithScreen() {
        if (!toolkit::OpenWindow(0, 0, 0, 1000, 504, "Ondavi V0.9", toolkit::kWindowFlagsFixed)) return nullptr;
        HWND window = toolkit::WindowHandle(0);
        if (!toolkit::OpenWindowedScreen(window, 0, 0, 1000, 504, 1, 0, 0, 1)) return nullptr;
        return window;
    }

    static std::string RendererName(HWND window) {
        SDL_RendererInfo info{};
        SDL_Renderer* renderer = platform::tk::SdlRendererOf(window);
        if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return {};
        return info.name;
    }

    PrivateXServer server_;
};

TEST_F(RendererOnXvfb, NoDirectRenderingMeansSoftwareRendererWithoutGl) {
    ASSERT_FALSE(platform::host::X11OffersDirectRendering()) << "Xvfb has neither DRI2 nor DRI3";
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(SDL_GetWindowFlags(platform::tk::SdlWindowOf(window)) & SDL_WINDOW_OPENGL);
    EXPECT_EQ(RendererName(window), "software");
    EXPECT_FALSE(platform::tk::SdlPresentUsesVsync(window));
    EXPECT_FALSE(Loaded("libGL")) << "GL was loaded for nothing";
    // The window shows what is presented.
    std::vector<uint32_t> frame(1000 * 504, 0xFF336699u);
    ASSERT_TRUE(window->presentTarget()->present(frame.data(), 1000 * 4, 1000, 504, nullptr, nullptr, false));
    uint32_t pixel = 0;
    SDL_Rect r{500, 250, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(platform::tk::SdlRendererOf(window), &r, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0);
    EXPECT_EQ(pixel & 0xFFFFFFu, 0x336699u);
}

TEST_F(RendererOnXvfb, RendererAskedForByNameGetsAGlReadyWindow) {
    void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!gl) GTEST_SKIP() << "no GL library";
    dlclose(gl);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 320, 200, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u);
    SDL_Window* sdl = platform::tk::SdlWindowOf(toolkit::WindowHandle(0));
    ASSERT_NE(sdl, nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL);
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
}

TEST_F(RendererOnXvfb, SoftwareRendererAskedForByNameGetsAPlainWindow) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(SDL_GetWindowFlags(platform::tk::SdlWindowOf(window)) & SDL_WINDOW_OPENGL);
    EXPECT_EQ(RendererName(window), "software");
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
}

// The variables that keep SDL's start-up from reading the compose table and
// from starting a session bus are gone again once the window is open (the
// programs started later inherit the environment), and values of the
// user's own are left as they were.
TEST_F(RendererOnXvfb, StartUpLeavesTheEnvironmentAsItWas) {
    unsetenv("XCOMPOSEFILE");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-ondavi-test", 1);
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 320, 200, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u);
    EXPECT_EQ(std::getenv("XCOMPOSEFILE"), nullptr);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    EXPECT_STREQ(bus, "unix:path=/nonexistent-ondavi-test");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(RendererOnXvfb, NoSessionBusStaysUnset) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XCOMPOSEFILE", "/dev/null", 1);
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 320, 200, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u);
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    ASSERT_NE(std::getenv("XCOMPOSEFILE"), nullptr);
    EXPECT_STREQ(std::getenv("XCOMPOSEFILE"), "/dev/null");
    unsetenv("XCOMPOSEFILE");
}

}  // namespace

}  // namespace ondavi::test
