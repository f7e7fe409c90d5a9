// The toolkit's desktop backend over SDL2. Most cases run on SDL's "dummy"
// video driver (asked for by name, so no display is needed); the X11 cases
// run on an X server of their own (Xvfb, skipped where it is not
// installed), so that the keys they press never reach a real desktop.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/picture_fixtures.h"
#include "tests/support/private_x_server.h"
#include "platform/dinput.h"
#include "platform/entry.h"
#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_sdl.h"
#include "platform/win32.h"
#include "platform/window.h"

extern char** environ;

// Xlib's macros (None, Bool, Status, ...) come last.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ondavi::test {

namespace {

// Holds an environment variable at a chosen value for as long as the object lives, then puts back
// what was there, so one test's driver or display setting never leaks into the next.
class EnvVar {
public:
    // A null value removes the variable instead of setting it. The old text is copied before
    // setenv runs, since the pointer getenv returned may no longer hold it afterwards.
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // had_ tells a variable that was unset from one that was set but empty: the first is removed
    // again, the second gets its empty text back.
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Monotonic, so a change of the wall clock cannot bend the measured spans and deadlines. The long
// long factor keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// ---- dummy video driver ---------------------------------------------------------------

class DesktopOnDummyVideo : public ::testing::Test {
protected:
    // The driver name must be in the environment before SetUp opens the window, because SDL
    // chooses its video driver when video starts. As a member it stays in force until after
    // TearDown.
    DesktopOnDummyVideo() : driver_("SDL_VIDEODRIVER", "dummy") {}
    void SetUp() override {
        toolkit::SelectBackend(toolkit::Backend::Desktop);
        toolkit::Startup();
        // A fatal failure here keeps the test body from running, so the tests may use window_
        // without checking it. TearDown still runs.
        ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 320, 200, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u)
            << SDL_GetError();
        window_ = toolkit::WindowHandle(0);
        ASSERT_NE(window_, nullptr);
    }
    // The toolkit lets go of its windows while SDL is still up, and only then is SDL shut down.
    // Release must bear being called twice, as ReleaseClosesEverything has already called it by
    // the time this runs.
    void TearDown() override {
        toolkit::Release();
        SDL_Quit();
    }

    // One pixel of what the window shows (its surface keeps it).
    uint32_t Shown(int x, int y) {
        // The result has no fourth byte: a frame pixel of 0xFF102030 is compared as 0x102030. If
        // the read fails, the expectation reports it and the pixel stays 0, which looks like
        // black.
        uint32_t pixel = 0;
        EXPECT_TRUE(platform::tk::SdlShownPixel(window_, x, y, &pixel)) << SDL_GetError();
        return pixel;
    }

    EnvVar driver_;
    HWND window_ = nullptr;
};

TEST_F(DesktopOnDummyVideo, WindowHasTheExactClientSizeTitleAndNoSizingBorder) {
    SDL_Window* sdl = platform::tk::SdlWindowOf(window_);
    ASSERT_NE(sdl, nullptr);
    // The size is checked from both sides, as SDL reports it and as the toolkit's window object
    // does, because the two must agree for a frame to fit pixel for pixel.
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(window_->clientWidth(), 320);
    EXPECT_EQ(window_->clientHeight(), 200);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Ondavi V0.9");
    const Uint32 flags = SDL_GetWindowFlags(sdl);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_FALSE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_EQ(platform::tk::SdlWindowOf(nullptr), nullptr);
}

TEST_F(DesktopOnDummyVideo, WindowIsCentredOnThePrimaryDisplay) {
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    int x = 0, y = 0;
    SDL_GetWindowPosition(platform::tk::SdlWindowOf(window_), &x, &y);
    // The spare space is halved on each axis and added to the display's origin: a display 1024
    // wide starting at 0 would put the window at (1024 - 320) / 2 = 352.
    EXPECT_EQ(x, bounds.x + (bounds.w - 320) / 2);
    EXPECT_EQ(y, bounds.y + (bounds.h - 200) / 2);
}

TEST_F(DesktopOnDummyVideo, CloseRequestsBecomeTheCloseEventAndTheWindowStays) {
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    // The close request names the window by its SDL id, whereas the SDL_QUIT pushed after it
    // belongs to no window. Both have to arrive as the same close event.
    close.window.windowID = SDL_GetWindowID(platform::tk::SdlWindowOf(window_));
    ASSERT_EQ(SDL_PushEvent(&close), 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    SDL_Event other{};
    other.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&other), 1);

    // Whatever the driver queued on its own comes as other events first.
    std::vector<int> events;
    // WaitEvent answers 0 when nothing came in time, so the loop collects events until the queue
    // has run dry.
    for (int event; (event = toolkit::WaitEvent(1)) != 0;) events.push_back(event);
    // Guards the subtractions below: size() is unsigned, so with fewer than three events size() -
    // 3 would wrap to a huge index.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3], toolkit::kEventCloseWindow);
    EXPECT_EQ(events[events.size() - 2], toolkit::kEventCloseWindow);
    EXPECT_EQ(events[events.size() - 1], toolkit::kEventOther);
    EXPECT_EQ(toolkit::WindowHandle(0), window_) << "the window stays open";
    EXPECT_NE(SDL_GetWindowFlags(platform::tk::SdlWindowOf(window_)) & SDL_WINDOW_SHOWN, 0u);
}

// With a window on the desktop, Ctrl+C and SIGTERM ask to close it, so the
// program ends through its own exit path.
TEST_F(DesktopOnDummyVideo, TerminateSignalBecomesACloseRequest) {
    // Empties the queue first, so that the event read after the signal can only come from the
    // signal.
    while (toolkit::WaitEvent(0) != 0) {
    }
    // raise returns after the handler has run, so the request is already noted when the wait
    // begins. Were no handler installed, SIGTERM would end the whole test program here.
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(toolkit::WaitEvent(100), toolkit::kEventCloseWindow);
}

// A hang-up (the terminal closing) asks to close the window too; where it
// was ignored by whoever started the program (nohup), it stays ignored.
TEST(DesktopHangUp, BecomesACloseRequestUnlessIgnored) {
    // Does the fixture's steps by hand, because the SIGHUP disposition has to be in place before
    // the toolkit starts and opens its window.
    const EnvVar driver("SDL_VIDEODRIVER", "dummy");
    for (const bool ignoredBefore : {false, true}) {
        SCOPED_TRACE(ignoredBefore ? "ignored before" : "default before");
        signal(SIGHUP, ignoredBefore ? SIG_IGN : SIG_DFL);
        toolkit::SelectBackend(toolkit::Backend::Desktop);
        toolkit::Startup();
        ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 320, 200, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u);
        while (toolkit::WaitEvent(0) != 0) {
        }
        ASSERT_EQ(raise(SIGHUP), 0);
        EXPECT_EQ(toolkit::WaitEvent(5), ignoredBefore ? 0 : toolkit::kEventCloseWindow);
        // A second wait gives the same answer: unlike a queued event, the hang-up request is not
        // used up by reading it.
        EXPECT_EQ(toolkit::WaitEvent(0), ignoredBefore ? 0 : toolkit::kEventCloseWindow) << "and stays asked";
        toolkit::Release();
        SDL_Quit();
        struct sigaction now {};
        // A null new action only queries, so this reads the disposition that Release left behind
        // without changing it.
        sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, ignoredBefore ? SIG_IGN : SIG_DFL) << "given back on release";
    }
    // The last pass leaves SIGHUP ignored, which would carry over to later tests and to processes
    // they start.
    signal(SIGHUP, SIG_DFL);
}

TEST_F(DesktopOnDummyVideo, WaitEventTimesOutWithZero) {
    while (toolkit::WaitEvent(0) != 0) {
    }
    EXPECT_EQ(toolkit::WaitEvent(5), 0);
}

TEST_F(DesktopOnDummyVideo, WindowedScreenIsClearedBlackAndBecomesThePresentTarget) {
    EXPECT_FALSE(platform::tk::SdlPresentsFromWindowSurface(window_));
    // Opening the screen is what switches the window to presenting from its surface; the check
    // before this line shows that it does not do so on its own.
    ASSERT_NE(toolkit::OpenWindowedScreen(window_, 0, 0, 320, 200, 1, 0, 0, 1), 0);
    // No accelerated renderer here: the window presents from its own surface.
    EXPECT_EQ(platform::tk::SdlRendererOf(window_), nullptr);
    ASSERT_TRUE(platform::tk::SdlPresentsFromWindowSurface(window_));
    // The two opposite corners, (0, 0) and (319, 199), stand for the whole area: a clear that
    // stopped short in either direction would miss the second.
    EXPECT_EQ(Shown(0, 0), 0u);
    EXPECT_EQ(Shown(319, 199), 0u);
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->targetWidth(), 320);
    EXPECT_EQ(target->targetHeight(), 200);
    EXPECT_GT(target->refreshRate(), 0);
    EXPECT_EQ(target->surfaceState(), platform::SurfaceState::Usable);
    EXPECT_FALSE(platform::tk::SdlPresentUsesVsync(window_)) << "a window surface has no vsync";
    EXPECT_EQ(toolkit::OpenWindowedScreen(nullptr, 0, 0, 320, 200, 1, 0, 0, 1), 0);
}

TEST_F(DesktopOnDummyVideo, PresentShowsTheFrameAndHonoursRectangles) {
    platform::PresentTarget* target = window_->presentTarget();  // made on first use
    ASSERT_NE(target, nullptr);
    // Top-left 2 x 2 red (the fourth byte is no alpha), bottom-right 2 x 2
    // blue, so that a halving stretch keeps one pixel of each.
    std::vector<uint32_t> frame(320 * 200, 0xFF102030u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            frame[y * 320 + x] = 0x00FF0000u;
            // Mirrors the red block through the frame's centre: for x = 0 and y = 0 the index is
            // 199 * 320 + 319 = 63999, the last pixel.
            frame[(199 - y) * 320 + 319 - x] = 0xFF0000FFu;
        }
    // The pitch is in bytes, 320 * 4 = 1280 a row. Null rectangles mean the whole frame and the
    // whole window.
    ASSERT_TRUE(target->present(frame.data(), 320 * 4, 320, 200, nullptr, nullptr, false));
    EXPECT_EQ(Shown(0, 0), 0xFF0000u);
    EXPECT_EQ(Shown(319, 199), 0x0000FFu);
    EXPECT_EQ(Shown(100, 100), 0x102030u);

    // The source's top-left quarter stretched over the whole window.
    const RECT src{0, 0, 160, 100};
    // Each source pixel now covers 2 x 2 in the window: (1, 1) still shows source pixel (0, 0),
    // red, while (319, 199) shows source pixel (159, 99), which is background.
    ASSERT_TRUE(target->present(frame.data(), 320 * 4, 320, 200, &src, nullptr, false));
    EXPECT_EQ(Shown(1, 1), 0xFF0000u);
    EXPECT_EQ(Shown(319, 199), 0x102030u);

    // Into a part of the window: the rest is black.
    const RECT dst{0, 0, 160, 100};
    // The whole frame is halved into the top-left quarter, so window pixel (159, 99) stands for
    // source columns 318 to 319 and rows 198 to 199, the blue block. (200, 150) lies outside the
    // rectangle.
    ASSERT_TRUE(target->present(frame.data(), 320 * 4, 320, 200, nullptr, &dst, false));
    EXPECT_EQ(Shown(0, 0), 0xFF0000u);
    EXPECT_EQ(Shown(159, 99), 0x0000FFu);
    EXPECT_EQ(Shown(200, 150), 0u);

    EXPECT_FALSE(target->present(nullptr, 320 * 4, 320, 200, nullptr, nullptr, false));
}

// The window's surface is lent for frames of its size: a frame drawn there
// is shown as it is, one handed in from elsewhere is copied in, and a frame
// of another size gets no memory.
TEST_F(DesktopOnDummyVideo, LendsItsSurfaceForFramesOfItsSize) {
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    // One column short is enough to be refused: the size must match exactly, not merely fit.
    EXPECT_EQ(target->frameMemory(319, 200).pixels, nullptr);
    const platform::FrameMemory m = target->frameMemory(320, 200);
    ASSERT_NE(m.pixels, nullptr);
    ASSERT_GE(m.pitchBytes, 320 * 4);
    // Rows are stepped by the surface's own pitch, which may be longer than 320 pixels. Counting
    // 320 a row would slant the picture on a padded surface.
    const size_t pitch = static_cast<size_t>(m.pitchBytes / 4);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) m.pixels[y * pitch + x] = (x < 160 ? 0x00102030u : 0xFF405060u);
    // The lent memory is itself handed in as the frame, with its own pitch. The left half carries
    // a zero fourth byte and the right half 0xFF, and neither shows in the result.
    ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 320, 200, nullptr, nullptr, false));
    EXPECT_EQ(Shown(10, 10), 0x102030u);
    EXPECT_EQ(Shown(300, 190), 0x405060u);
    // The same memory again for the next frame, and a stretch from it still
    // reads the frame as it was.
    EXPECT_EQ(target->frameMemory(320, 200).pixels, m.pixels);
    const RECT right{160, 0, 320, 200};
    // Source and destination are the same memory here. Window pixel (10, 10) is read from source
    // column 160 + 10 / 2 = 165, in the right half, so it turns from 0x102030 to 0x405060.
    ASSERT_TRUE(target->present(m.pixels, m.pitchBytes, 320, 200, &right, nullptr, false));
    EXPECT_EQ(Shown(10, 10), 0x405060u);
    // A frame from elsewhere is copied in.
    std::vector<uint32_t> own(320 * 200, 0xFF0A0B0Cu);
    ASSERT_TRUE(target->present(own.data(), 320 * 4, 320, 200, nullptr, nullptr, false));
    EXPECT_EQ(Shown(10, 10), 0x0A0B0Cu);
}

TEST_F(DesktopOnDummyVideo, LendsNothingWhileTheSurfaceIsLost) {
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    ASSERT_EQ(SDL_PushEvent(&reset), 1);
    // The reset takes effect when the event is read from the queue, so the queue is drained before
    // the state is looked at.
    while (toolkit::WaitEvent(0) != 0) {
    }
    EXPECT_EQ(target->frameMemory(320, 200).pixels, nullptr);
    // Memory is lent again only after an explicit restore; asking for it does not bring the
    // surface back.
    ASSERT_TRUE(target->restore());
    EXPECT_NE(target->frameMemory(320, 200).pixels, nullptr);
}

TEST_F(DesktopOnDummyVideo, PresentWithRetraceWaitsForRefreshTicks) {
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    std::vector<uint32_t> frame(320 * 200, 0);
    // Nanoseconds between two ticks, rounded down: a rate of 60 gives 16666666.
    const int64_t period = 1000000000LL / target->refreshRate();
    // This first present is not timed. It brings the test onto a tick, so the clock starts close
    // behind one.
    ASSERT_TRUE(target->present(frame.data(), 320 * 4, 320, 200, nullptr, nullptr, true));
    const int64_t start = NowNs();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(target->present(frame.data(), 320 * 4, 320, 200, nullptr, nullptr, true));
    // Each present ends on a later tick than the one before.
    EXPECT_GE(NowNs() - start, 4 * period);
}

TEST_F(DesktopOnDummyVideo, RenderResetLosesTheSurfaceUntilRestored) {
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    SDL_Event reset{};
    reset.type = SDL_RENDER_DEVICE_RESET;
    ASSERT_EQ(SDL_PushEvent(&reset), 1);
    while (toolkit::WaitEvent(0) != 0) {
    }
    std::vector<uint32_t> frame(320 * 200, 0xFFFFFFFFu);
    // While the surface is lost a present fails and draws nothing lasting; the state says
    // Restorable, which tells the caller that restore is worth trying.
    EXPECT_FALSE(target->present(frame.data(), 320 * 4, 320, 200, nullptr, nullptr, false));
    EXPECT_EQ(target->surfaceState(), platform::SurfaceState::Restorable);
    ASSERT_TRUE(target->restore());
    EXPECT_EQ(target->surfaceState(), platform::SurfaceState::Usable);
    EXPECT_TRUE(target->present(frame.data(), 320 * 4, 320, 200, nullptr, nullptr, false));
    // A successful return is not taken as proof: the pixel is read back to show that the frame
    // presented after the restore really arrived.
    EXPECT_EQ(Shown(5, 5), 0xFFFFFFu);
}

TEST_F(DesktopOnDummyVideo, RenderTargetsResetLosesTheSurfaceToo) {
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    SDL_Event reset{};
    reset.type = SDL_RENDER_TARGETS_RESET;
    ASSERT_EQ(SDL_PushEvent(&reset), 1);
    while (toolkit::WaitEvent(0) != 0) {
    }
    // Asks only that the surface is no longer usable, leaving open which of the lost states this
    // event leads to.
    EXPECT_NE(target->surfaceState(), platform::SurfaceState::Usable);
}

TEST_F(DesktopOnDummyVideo, ShowWindowHidesAndShows) {
    SDL_Window* sdl = platform::tk::SdlWindowOf(window_);
    // The second argument is a hide flag: 1 hides the window and 0 shows it.
    toolkit::ShowWindow(0, 1);
    EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
    // Without AW_HIDE the call shows the window, and it must be visible by the time the call
    // returns, as the flags are read straight afterwards.
    EXPECT_EQ(AnimateWindow(window_, 300, AW_CENTER), TRUE);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
    toolkit::ShowWindow(0, 1);
    toolkit::ShowWindow(0, 0);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
}

TEST_F(DesktopOnDummyVideo, SetWindowPosMovesTheFrame) {
    // SWP_NOSIZE makes the two zeros that follow the position count for nothing; without it they
    // would ask for an empty window.
    EXPECT_EQ(SetWindowPos(window_, HWND_NOTOPMOST, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER),
              TRUE);
    EXPECT_EQ(toolkit::WindowX(0), 40);
    EXPECT_EQ(toolkit::WindowY(0), 30);
}

TEST_F(DesktopOnDummyVideo, ReleaseClosesEverything) {
    toolkit::Release();
    EXPECT_EQ(toolkit::WindowHandle(0), nullptr);
    // SDL_WasInit returns the mask of the asked subsystems that are running, so 0 means video has
    // been shut down by Release alone, before TearDown calls SDL_Quit.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// ---- no display -------------------------------------------------------------------------------

TEST(DesktopWithoutDisplay, WindowAndScreenFailAndTheMessageGoesToStandardError) {
    // With all three unset no display is named and no driver is asked for. That also drops a dummy
    // driver set by whoever runs the tests, which would let the window open.
    EnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), driver("SDL_VIDEODRIVER", nullptr);
    toolkit::SelectBackend(toolkit::Backend::Desktop);
    toolkit::Startup();
    EXPECT_EQ(toolkit::OpenWindow(0, 0, 0, 1000, 504, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u);
    EXPECT_EQ(toolkit::WindowHandle(0), nullptr);
    // WindowHandle(0) is null after the failed open, so this passes a null window, as a program
    // that ignores the failure would. The wait that follows must also return instead of hanging.
    EXPECT_EQ(toolkit::OpenWindowedScreen(toolkit::WindowHandle(0), 0, 0, 1000, 504, 1, 0, 0, 1), 0);
    EXPECT_EQ(toolkit::WaitEvent(1), 0);
    testing::internal::CaptureStderr();
    // With no display the box becomes a line of text, the title, a colon and the message; stderr
    // is captured only around this call.
    toolkit::ShowMessageBox("Error", "Shice - da geht was nicht", toolkit::MB_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: Shice - da geht was nicht"), std::string::npos) << err;
    toolkit::Release();
    SDL_Quit();
}

// ---- X11 -----------------------------------------------------------------------------------------


class DesktopOnX11 : public ::testing::Test {
protected:
    // Clears DISPLAY while remembering its old value. SetUp then sets it directly to the private
    // server, and display_ still restores the original at the end.
    DesktopOnX11() : display_("DISPLAY", nullptr), wayland_("WAYLAND_DISPLAY", nullptr), driver_("SDL_VIDEODRIVER", nullptr) {}
    void SetUp() override {
        const std::string display = server_.start();
        // A skip in SetUp passes over the test body but not TearDown, which is why x_ is checked
        // for null there.
        if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started";
        setenv("DISPLAY", display.c_str(), 1);
        // A second connection, apart from SDL's, so the tests see what the server holds and not
        // what SDL believes.
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr) << display;
        toolkit::SelectBackend(toolkit::Backend::Desktop);
        toolkit::Startup();
        ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 1000, 504, "Ondavi V0.9", toolkit::kWindowFlagsFixed), 0u)
            << SDL_GetError();
        window_ = toolkit::WindowHandle(0);
        ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
        xid_ = Xid();
        ASSERT_NE(xid_, 0u);
    }
    void TearDown() override {
        toolkit::Release();
        SDL_Quit();
        if (x_) XCloseDisplay(x_);
    }

    // The X window behind the toolkit window.
    ::Window Xid() {
        SDL_SysWMinfo info;
        // SDL checks this version before it fills the structure, so the call below fails if it is
        // not set.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(platform::tk::SdlWindowOf(window_), &info)) return 0;
        return info.info.x11.window;
    }

    EnvVar display_, wayland_, driver_;
    PrivateXServer server_;
    Display* x_ = nullptr;
    ::Window xid_ = 0;
    HWND window_ = nullptr;
};

TEST_F(DesktopOnX11, TheXWindowHasTheTitleClientSizeAndFixedSizeHints) {
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(x_, xid_, &name));
    EXPECT_STREQ(name, "Ondavi V0.9");
    XFree(name);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x_, xid_, &attributes));
    EXPECT_EQ(attributes.width, 1000);
    EXPECT_EQ(attributes.height, 504);
    // IsViewable means that the window and all its ancestors are mapped, so this is stricter than
    // having been asked to show.
    EXPECT_EQ(attributes.map_state, IsViewable);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x_, xid_, &hints, &supplied));
    // The limits mean something only when their flags are set. Equal minimum and maximum are how
    // an X client tells the window manager that a window cannot be resized.
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, 1000);
    EXPECT_EQ(hints.max_width, 1000);
    EXPECT_EQ(hints.min_height, 504);
    EXPECT_EQ(hints.max_height, 504);
}

// The icon reaches the X window as _NET_WM_ICON: width, height, then the
// pixels as ARGB, top row first.
TEST_F(DesktopOnX11, WindowIconBecomesTheNetWmIcon) {
    const uint32_t width = 5, height = 3;
    std::vector<uint32_t> pixels(width * height);
    // Gives every pixel its own opaque colour, so swapped rows, columns or channels show up: pixel
    // 2 becomes 0xFF224466.
    for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | (i * 0x112233u & 0xFFFFFFu);
    pixels[0] = 0x80FF0000u;  // half-transparent red
    const ondavi::test::Bytes png = ondavi::test::EncodePngArgb(width, height, pixels, true);
    ASSERT_EQ(toolkit::SetWindowIcon(0, png.data(), png.size()), 1);
    XSync(x_, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x_, xid_, XInternAtom(x_, "_NET_WM_ICON", False), 0, 1 << 16, False, XA_CARDINAL,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr) << "no _NET_WM_ICON";
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    // Two words for the size and 5 * 3 = 15 pixels, 17 in all, well within the 65536 words asked
    // for.
    ASSERT_EQ(count, 2 + pixels.size());
    EXPECT_EQ(values[0], width);
    EXPECT_EQ(values[1], height);
    // Where long has 64 bits, a value with its top bit set, as every pixel here has, may come
    // sign-extended; the mask leaves the 32 bits that were stored. Pixel 0 must return as
    // 0x80FF0000, its colour not multiplied by its alpha.
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(values[2 + i] & 0xFFFFFFFFu, pixels[i]) << i;
    XFree(data);
}

// What the window manager sends for the close box or Alt+F4.
bool SendCloseRequest(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here SDL's connection.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib buffers requests, so without the flush the event could sit in this process while the
    // other side waits for it.
    XFlush(display);
    return sent;
}

TEST_F(DesktopOnX11, WindowManagerCloseBecomesTheCloseEvent) {
    ASSERT_TRUE(SendCloseRequest(x_, xid_));
    bool closed = false;
    // The request travels through the server and other events may come before it, so the wait is
    // repeated for up to five seconds until the close event shows.
    const int64_t deadline = NowNs() + 5000000000LL;
    while (!closed && NowNs() < deadline) closed = toolkit::WaitEvent(10) == toolkit::kEventCloseWindow;
    EXPECT_TRUE(closed);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x_, xid_, &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable) << "the window stays";
}

// The wait sleeps on SDL's connection to the server: nothing pending gives
// 0, and a close request or a signal asking to close that comes while it
// sleeps ends it with the close event. (A hang-up stays asked: last.)
TEST_F(DesktopOnX11, CloseRequestsAndSignalsDuringTheWaitEndIt) {
    while (toolkit::WaitEvent(0) != 0) {
    }
    EXPECT_EQ(toolkit::WaitEvent(1), 0);
    struct Case {
        const char* name;
        int signal;  // 0: the window manager's close request
    };
    for (const Case c : {Case{"close request", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        const pid_t parent = getpid();
        const ::Window window = xid_;
        // The child acts as the outside world: it pauses 100 ms so that the parent is already
        // asleep in WaitEvent, then sends the signal or the close request.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const timespec pause{0, 100000000L};
            nanosleep(&pause, nullptr);
            if (c.signal) {
                kill(parent, c.signal);
            } else if (Display* own = XOpenDisplay(nullptr)) {
                // The child opens a connection of its own, because the sockets inherited through
                // fork are shared with the parent and requests from both would mix.
                SendCloseRequest(own, window);
                XCloseDisplay(own);
            }
            // Leaves without running destructors or exit handlers, which would otherwise act on
            // the parent's window, server and connections.
            _exit(0);
        }
        // The limit lies far beyond the child's pause, so a wait that only ended by timing out
        // would return 0 and fail.
        EXPECT_EQ(toolkit::WaitEvent(20000), toolkit::kEventCloseWindow);
        waitpid(child, nullptr, 0);
    }
}

TEST_F(DesktopOnX11, KeyboardIsReadInTheBackground) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    void* out = nullptr;
    ASSERT_EQ(platform::CreateSystemDirectInput8(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &out, nullptr),
              DI_OK);
    auto* input = static_cast<IDirectInput8A*>(out);
    IDirectInputDevice8A* keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // Background access is what lets the device report keys while another window has the focus.
    ASSERT_EQ(keyboard->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // Focus goes nowhere near our window: the keys still count.
    XSetInputFocus(x_, PointerRoot, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled the focus change, so that no key is pressed before it.
    XSync(x_, False);

    struct Key {
        const char* name;
        int dik;
    };
    // Keys by their unshifted names (KP_End is the keypad's 1), so that
    // xdotool holds no modifier with them.
    for (Key key : {Key{"2", DIK_2}, Key{"KP_End", DIK_NUMPAD1}, Key{"Escape", DIK_ESCAPE}, Key{"Up", 0xC8},
                    Key{"KP_Enter", 0x9C}}) {
        // The key's event reaches the program a moment after xdotool's
        // request is answered: the reads follow until it shows.
        auto readUntil = [&](BYTE* state, bool down) {
            // At 1 ms a try this goes on for about five seconds, then gives up silently; the
            // checks after the calls report the missing change.
            for (int attempt = 0; attempt < 5000; ++attempt) {
                EXPECT_EQ(keyboard->GetDeviceState(256, state), DI_OK);
                if ((state[key.dik] == 0x80) == down) return;
                const timespec pause{0, 1000000L};
                nanosleep(&pause, nullptr);
            }
        };
        ASSERT_EQ(std::system((std::string("xdotool keydown ") + key.name).c_str()), 0);
        BYTE state[256] = {};
        readUntil(state, true);
        ASSERT_EQ(std::system((std::string("xdotool keyup ") + key.name).c_str()), 0);
        // state still holds the reading taken while the key was down, although the key has been
        // released by now.
        EXPECT_EQ(state[key.dik], 0x80) << key.name;
        // Counts the entries that are not zero: exactly one may be set, so a key that also
        // reported a modifier or a second code would fail.
        int down = 0;
        for (BYTE b : state) down += b != 0;
        EXPECT_EQ(down, 1) << key.name;
        BYTE after[256] = {};
        readUntil(after, false);
        EXPECT_EQ(after[key.dik], 0) << key.name;
    }
    keyboard->Release();
    input->Release();
}

// The X server going away under the program: whichever connection notices
// first (SDL's in the event wait, ours in the keyboard read), the handler
// runs, one line says the display was lost and the process ends with
// exit code 0. Each case runs in a child process that owns its server.
void LoseTheDisplay(bool byKeyboard) {
    PrivateXServer server;
    const std::string display = server.start();
    if (display.empty()) {
        // This text does not match the pattern the test expects, so the case fails in spite of the
        // exit code 0.
        std::fprintf(stderr, "no Xvfb\n");
        _exit(0);
    }
    setenv("DISPLAY", display.c_str(), 1);
    toolkit::SelectBackend(toolkit::Backend::Desktop);
    toolkit::Startup();
    toolkit::OnDisplayLost([] { std::fprintf(stderr, "handler ran\n"); });
    if (!toolkit::OpenWindow(0, 0, 0, 320, 200, "Ondavi V0.9", toolkit::kWindowFlagsFixed) ||
        !toolkit::OpenWindowedScreen(toolkit::WindowHandle(0), 0, 0, 320, 200, 1, 0, 0, 1))
        _exit(2);
    IDirectInputDevice8A* keyboard = nullptr;
    if (byKeyboard) {
        void* out = nullptr;
        if (platform::CreateSystemDirectInput8(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &out,
                                               nullptr) != DI_OK)
            _exit(2);
        auto* input = static_cast<IDirectInput8A*>(out);
        if (input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr) != DI_OK ||
            keyboard->SetDataFormat(&c_dfDIKeyboard) != DI_OK || keyboard->Acquire() != DI_OK)
            _exit(2);
    }
    // Clears the events of opening the window, so that the loop after the kill meets only the lost
    // connection.
    while (toolkit::WaitEvent(0) != 0) {
    }
    server.kill();
    // The process is expected to end inside one of these calls, never returning here. Each variant
    // uses just one of the two connections, so each must notice the loss by itself.
    for (int i = 0; i < 5000; ++i) {
        if (byKeyboard) {
            BYTE state[256];
            keyboard->GetDeviceState(256, state);
        } else {
            toolkit::WaitEvent(1);
        }
    }
    std::fprintf(stderr, "still running\n");
    // Codes 2 and 3 tell a failed preparation from a loss that went unnoticed; both differ from
    // the expected 0.
    _exit(3);
}

TEST(DesktopLostDisplay, EndsThroughTheHandlerWithExitCodeZero) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    const EnvVar wayland("WAYLAND_DISPLAY", nullptr), driver("SDL_VIDEODRIVER", nullptr);
    // The fast style forks and runs the statement directly, without starting the test program
    // afresh.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "noticed by the keyboard" : "noticed by the event wait");
        // Both the exit code and the text must match. The anchors demand that the handler's line
        // comes first, followed by the one message and nothing else.
        EXPECT_EXIT(LoseTheDisplay(byKeyboard), ::testing::ExitedWithCode(0),
                    "^handler ran\n[a-z_0-9.-]+: lost the connection to the display :[0-9]+; quitting\n$");
    }
}

TEST_F(DesktopOnX11, WindowedScreenPresentsOnTheWindow) {
    ASSERT_NE(toolkit::OpenWindowedScreen(window_, 0, 0, 1000, 504, 1, 0, 0, 1), 0);
    platform::PresentTarget* target = window_->presentTarget();
    ASSERT_NE(target, nullptr);
    std::vector<uint32_t> frame(1000 * 504, 0xFF00FF00u);
    ASSERT_TRUE(target->present(frame.data(), 1000 * 4, 1000, 504, nullptr, nullptr, true));
    EXPECT_EQ(Xid(), xid_) << "the native window is kept (tools that found it still find it)";
    xid_ = Xid();
    XSync(x_, False);
    // Fetches a single pixel near the middle of the window from the server, which proves that the
    // frame left the program.
    XImage* image = XGetImage(x_, xid_, 500, 250, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Drops whatever lies above the 24 colour bits before comparing with pure green.
    EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u);
}

}  // namespace

}  // namespace ondavi::test
