// The desktop window's renderer choice on an X server without direct
// rendering (Xvfb, skipped where it is not installed): no GL is loaded for
// it, the window presents from images of its own shared with the server,
// and a renderer asked for by name still gets a GL-ready window.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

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

TEST_F(RendererOnXvfb, NoDirectRenderingMeansTheWindowSurfaceWithoutGl) {
    ASSERT_FALSE(platform::host::X11OffersDirectRendering()) << "Xvfb has neither DRI2 nor DRI3";
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(SDL_GetWindowFlags(platform::tk::SdlWindowOf(window)) & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(platform::tk::SdlPresentsFromWindowSurface(window));
    EXPECT_EQ(platform::tk::SdlRendererOf(window), nullptr);
    EXPECT_FALSE(platform::tk::SdlPresentUsesVsync(window));
    EXPECT_FALSE(Loaded("libGL")) << "GL was loaded for nothing";
    // The window shows what is presented, from the device's memory or its own.
    std::vector<uint32_t> frame(1000 * 504, 0xFF336699u);
    platform::PresentTarget* target = window->presentTarget();
    ASSERT_TRUE(target->present(frame.data(), 1000 * 4, 1000, 504, nullptr, nullptr, false));
    uint32_t pixel = 0;
    ASSERT_TRUE(platform::tk::SdlShownPixel(window, 500, 250, &pixel));
    EXPECT_EQ(pixel, 0x336699u);
    const platform::FrameMemory m = target->frameMemory(1000, 504);
    ASSERT_NE(m.pixels, nullptr) << "X11 gives a 32-bit X8R8G8B8 image of the window's size";
    m.pixels[250 * (m.pitchBytes / 4) + 500] = 0xFF996633u;
    ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 1000, 504, nullptr, nullptr, false));
    ASSERT_TRUE(platform::tk::SdlShownPixel(window, 500, 250, &pixel));
    EXPECT_EQ(pixel, 0x996633u);
}

// SDL's connection to the server and the window's X id.
bool X11Of(HWND window, Display** display, ::Window* xid) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platform::tk::SdlWindowOf(window), &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xid = info.info.x11.window;
    return true;
}

// The pixel the X server shows at (x, y), 0x00RRGGBB, once it has carried
// out every request made so far on SDL's connection.
uint32_t ServerPixel(Display* display, ::Window xid, int x, int y) {
    XSync(display, False);
    XImage* image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0x00FFFFFFu;
    XDestroyImage(image);
    return pixel;
}

// On X11 the window lends two images shared with the server in turn: what
// is drawn into one is what the server shows after the present, and while
// the program reads its events between frames (the completion of each
// present among them), handing out the next image and presenting it cost
// one request (the image's put) and no round trip.
TEST_F(RendererOnXvfb, SharedImagesAreLentInTurnAndPresentedWithoutARoundTrip) {
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Display* display = nullptr;
    ::Window xid = 0;
    ASSERT_TRUE(X11Of(window, &display, &xid));
    platform::PresentTarget* target = window->presentTarget();
    ASSERT_NE(target, nullptr);
    const uint32_t* before = nullptr;
    // The second image is made when the first has been shown: the first
    // two frames may cost requests of their own.
    const uint32_t colours[] = {0xFF000000u, 0xFF000001u, 0xFF224466u, 0x00664422u, 0xFF0A0B0Cu, 0xFF808080u};
    for (size_t i = 0; i < sizeof colours / sizeof colours[0]; ++i) {
        const uint32_t colour = colours[i];
        SCOPED_TRACE(colour);
        const bool steady = i >= 2;
        XSync(display, False);  // as the event pump between frames: the last completion is read
        const unsigned long requests = XNextRequest(display);
        const platform::FrameMemory m = target->frameMemory(1000, 504);
        ASSERT_NE(m.pixels, nullptr);
        ASSERT_GE(m.pitchBytes, 1000 * 4);
        EXPECT_NE(m.pixels, before) << "the image shown last is not drawn into";
        before = m.pixels;
        for (int y = 0; y < 504; ++y)
            for (int x = 0; x < 1000; ++x) m.pixels[static_cast<size_t>(y) * (m.pitchBytes / 4) + x] = colour;
        ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 1000, 504, nullptr, nullptr, false));
        if (steady) {
            EXPECT_EQ(XNextRequest(display), requests + 1);
        }
        EXPECT_EQ(ServerPixel(display, xid, 700, 300), colour & 0xFFFFFFu);
        uint32_t pixel = 0;
        ASSERT_TRUE(platform::tk::SdlShownPixel(window, 10, 10, &pixel));
        EXPECT_EQ(pixel, colour & 0xFFFFFFu);
    }
}

// The kB of the mapping holding `address` that are mapped with huge pages
// of shared memory; -1 when no mapping holds it.
long ShmemPmdKb(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // A mapping's first line starts "from-to "; its fields "Name: ".
        const std::string first = line.substr(0, line.find(' '));
        unsigned long from = 0, to = 0;
        if (first.find(':') == std::string::npos && std::sscanf(first.c_str(), "%lx-%lx", &from, &to) == 2) {
            inside = at >= from && at < to;
            continue;
        }
        long kb = 0;
        if (inside && std::sscanf(line.c_str(), "ShmemPmdMapped: %ld kB", &kb) == 1) return kb;
    }
    return -1;
}

// Whether this kernel puts a 2 MiB shared-memory segment on a huge page
// when asked (Linux 6.1 on, unless tmpfs is set to deny it).
bool KernelGathersSharedMemory() {
    const size_t huge = size_t{2} << 20;
    const int id = shmget(IPC_PRIVATE, huge, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* reserved = mmap(nullptr, 2 * huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    bool gathered = false;
    if (reserved != MAP_FAILED) {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(reserved) + huge - 1) & ~(uintptr_t{huge} - 1);
        void* memory = shmat(id, reinterpret_cast<void*>(at), SHM_REMAP);
        if (memory != reinterpret_cast<void*>(-1)) {
            std::memset(memory, 0, huge);
            gathered = madvise(memory, huge, 25 /* MADV_COLLAPSE */) == 0 && ShmemPmdKb(memory) >= 2048;
            shmdt(memory);
        }
        munmap(reserved, 2 * huge);
    }
    shmctl(id, IPC_RMID, nullptr);
    return gathered;
}

// Once both images exist they lie on huge pages where the kernel can do
// that, and still show exactly what is drawn into them.
TEST_F(RendererOnXvfb, SharedImagesLieOnHugePagesWhereTheKernelAllows) {
    if (!KernelGathersSharedMemory()) GTEST_SKIP() << "this kernel does not put shared memory on huge pages";
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Display* display = nullptr;
    ::Window xid = 0;
    ASSERT_TRUE(X11Of(window, &display, &xid));
    platform::PresentTarget* target = window->presentTarget();
    ASSERT_NE(target, nullptr);
    std::vector<uint32_t*> images;
    for (int frame = 0; frame < 4; ++frame) {
        XSync(display, False);
        const platform::FrameMemory m = target->frameMemory(1000, 504);
        ASSERT_NE(m.pixels, nullptr);
        if (frame < 2) images.push_back(m.pixels);
        // A different colour in every row and frame, up to the last pixel.
        for (int y = 0; y < 504; ++y)
            for (int x = 0; x < 1000; ++x)
                m.pixels[static_cast<size_t>(y) * (m.pitchBytes / 4) + x] =
                    0xFF000000u | static_cast<uint32_t>(frame * 0x10000 + y * 0x101 + x);
        ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 1000, 504, nullptr, nullptr, false));
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{999, 503}, std::pair{517, 261}})
            EXPECT_EQ(ServerPixel(display, xid, x, y), static_cast<uint32_t>(frame * 0x10000 + y * 0x101 + x) & 0xFFFFFFu)
                << "frame " << frame << " at " << x << "," << y;
    }
    ASSERT_EQ(images.size(), 2u);
    for (uint32_t* image : images) EXPECT_GE(ShmemPmdKb(image), 2048) << "image at " << image;
}

// Frames that are not drawn in the lent image reach the server too: one
// from elsewhere, the right half of a lent image stretched over the window,
// and a frame put into a part of the window (the rest black).
TEST_F(RendererOnXvfb, OtherFramesAreConvertedIntoTheSharedImage) {
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Display* display = nullptr;
    ::Window xid = 0;
    ASSERT_TRUE(X11Of(window, &display, &xid));
    platform::PresentTarget* target = window->presentTarget();
    ASSERT_NE(target, nullptr);

    std::vector<uint32_t> own(1000 * 504, 0xFF123456u);
    ASSERT_TRUE(target->present(own.data(), 1000 * 4, 1000, 504, nullptr, nullptr, false));
    EXPECT_EQ(ServerPixel(display, xid, 10, 10), 0x123456u);

    const platform::FrameMemory m = target->frameMemory(1000, 504);
    ASSERT_NE(m.pixels, nullptr);
    for (int y = 0; y < 504; ++y)
        for (int x = 0; x < 1000; ++x)
            m.pixels[static_cast<size_t>(y) * (m.pitchBytes / 4) + x] = x < 500 ? 0x00102030u : 0x00405060u;
    const RECT right{500, 0, 1000, 504};
    ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 1000, 504, &right, nullptr, false));
    EXPECT_EQ(ServerPixel(display, xid, 10, 10), 0x405060u);
    EXPECT_EQ(ServerPixel(display, xid, 990, 500), 0x405060u);

    const RECT corner{0, 0, 500, 252};
    ASSERT_TRUE(target->present(own.data(), 1000 * 4, 1000, 504, nullptr, &corner, false));
    EXPECT_EQ(ServerPixel(display, xid, 10, 10), 0x123456u);
    EXPECT_EQ(ServerPixel(display, xid, 900, 400), 0u);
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

// A renderer asked for by name (GL on the CPU here) lends its streaming
// texture, locked, for each frame: a frame drawn there is uploaded as it is.
TEST_F(RendererOnXvfb, RendererLendsItsTextureForEachFrame) {
    void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!gl) GTEST_SKIP() << "no GL library";
    dlclose(gl);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    HWND window = OpenWithScreen();
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    if (!window || !platform::tk::SdlRendererOf(window)) GTEST_SKIP() << "no GL renderer here: " << SDL_GetError();
    EXPECT_EQ(RendererName(window), "opengl");
    EXPECT_FALSE(platform::tk::SdlPresentsFromWindowSurface(window));
    platform::PresentTarget* target = window->presentTarget();
    for (uint32_t colour : {0xFF224466u, 0x00664422u}) {
        const platform::FrameMemory m = target->frameMemory(1000, 504);
        ASSERT_NE(m.pixels, nullptr);
        ASSERT_GE(m.pitchBytes, 1000 * 4);
        for (int y = 0; y < 504; ++y)
            for (int x = 0; x < 1000; ++x) m.pixels[static_cast<size_t>(y) * (m.pitchBytes / 4) + x] = colour;
        ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 1000, 504, nullptr, nullptr, false));
        uint32_t pixel = 0;
        ASSERT_TRUE(platform::tk::SdlShownPixel(window, 700, 300, &pixel));
        EXPECT_EQ(pixel, colour & 0xFFFFFFu);
    }
    // A frame from elsewhere still goes up by one upload.
    std::vector<uint32_t> frame(1000 * 504, 0xFF123456u);
    ASSERT_TRUE(target->present(frame.data(), 1000 * 4, 1000, 504, nullptr, nullptr, false));
    uint32_t pixel = 0;
    ASSERT_TRUE(platform::tk::SdlShownPixel(window, 10, 10, &pixel));
    EXPECT_EQ(pixel, 0x123456u);
}

TEST_F(RendererOnXvfb, SoftwareRendererAskedForByNameGetsAPlainWindowAndItsSurface) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    HWND window = OpenWithScreen();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(SDL_GetWindowFlags(platform::tk::SdlWindowOf(window)) & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(platform::tk::SdlPresentsFromWindowSurface(window));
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
