// The keyboard on a private X server: keys pressed and released through the
// XTEST extension (xdotool) read as down and up whichever client has the
// focus or a grab, a key already held when reading starts reads as down,
// and once reading has started a read sends nothing to the server.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dinput.h"
#include "platform/entry.h"
#include "platform/host/host_x11.h"
#include "platform/win32.h"
#include "tests/support/private_x_server.h"

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

// Every read of a socket in this program is counted (the test binary's own
// definition comes before the C library's for every library it loads): the
// X connections are read through it.
static std::atomic<long> g_socketReads{0};
extern "C" ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    g_socketReads.fetch_add(1, std::memory_order_relaxed);
    return syscall(SYS_recvmsg, fd, message, flags);
}

namespace ondavi::test {

namespace {

// X key codes are evdev codes + 8. xdotool takes a number of two or more
// digits as a key code, anything else as the name of a key symbol.
struct HeldKey {
    const char* xdotool;
    int xKeyCode;
    int dik;
};

const HeldKey kEscape{"Escape", 9, DIK_ESCAPE};
const HeldKey kOne{"1", 10, DIK_1};
const HeldKey kTwo{"2", 11, DIK_2};
const HeldKey kKeypadOne{"87", 87, DIK_NUMPAD1};

const HeldKey kHeldKeys[] = {kEscape, kOne, kTwo, kKeypadOne, {"88", 88, DIK_NUMPAD2}, {"105", 105, 0x9D}};

void Pause(long ns) {
    timespec ts{0, ns};
    nanosleep(&ts, nullptr);
}

class KeyboardOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
        display_ = server_.start();
        if (display_.empty()) GTEST_SKIP() << "Xvfb cannot be started";
        setenv("DISPLAY", display_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        void* out = nullptr;
        ASSERT_EQ(platform::CreateSystemDirectInput8(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION,
                                                     IID_IDirectInput8A, &out, nullptr),
                  DI_OK);
        input_ = static_cast<IDirectInput8A*>(out);
        keyboard_ = OpenKeyboard();
        ASSERT_NE(keyboard_, nullptr);
    }
    void TearDown() override {
        for (const std::string& key : held_) Xdotool("keyup", key);
        if (keyboard_) keyboard_->Release();
        if (input_) input_->Release();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        unsetenv("SDL_VIDEODRIVER");
    }

    IDirectInputDevice8A* OpenKeyboard() {
        IDirectInputDevice8A* keyboard = nullptr;
        if (input_->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr) != DI_OK) return nullptr;
        EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
        EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
        EXPECT_EQ(keyboard->Acquire(), DI_OK);
        return keyboard;
    }

    // xdotool keydown/keyup KEYCODE; it has returned once the server has
    // taken the request.
    bool Xdotool(const char* action, const std::string& keyCode) {
        const char* argv[] = {"xdotool", action, keyCode.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void Press(const HeldKey& key) {
        held_.push_back(key.xdotool);
        ASSERT_TRUE(Xdotool("keydown", held_.back()));
    }
    void Release(const HeldKey& held) {
        const std::string key = held.xdotool;
        ASSERT_TRUE(Xdotool("keyup", key));
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (*it == key) {
                held_.erase(it);
                break;
            }
    }

    static std::vector<BYTE> Read(IDirectInputDevice8A* keyboard) {
        std::vector<BYTE> keys(256, 0x55);
        EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
        return keys;
    }

    // The server hands input events on to the clients between requests, a
    // moment after xdotool's own requests are answered: the reads follow
    // until the key shows the state, or a generous time has passed.
    static bool ReadsAs(IDirectInputDevice8A* keyboard, int dik, bool down) {
        for (int attempt = 0; attempt < 5000; ++attempt) {
            if (((Read(keyboard)[dik] & 0x80) != 0) == down) return true;
            Pause(1000000L);
        }
        return false;
    }

    // Whether the server has the key down, by a keymap query on a
    // connection of the test's own, asked until it says so.
    bool ServerHasDown(int xKeyCode) {
        Display* other = XOpenDisplay(display_.c_str());
        if (!other) return false;
        bool down = false;
        for (int attempt = 0; attempt < 5000 && !down; ++attempt) {
            char map[32] = {};
            XQueryKeymap(other, map);
            down = map[xKeyCode / 8] & (1 << (xKeyCode % 8));
            if (!down) Pause(1000000L);
        }
        XCloseDisplay(other);
        return down;
    }

    // Every other byte is 0.
    static void ExpectOnlyDown(const std::vector<BYTE>& keys, int dik) {
        for (int i = 0; i < 256; ++i) EXPECT_EQ(keys[i], i == dik ? 0x80 : 0) << i;
    }

    PrivateXServer server_;
    std::string display_;
    std::vector<std::string> held_;
    IDirectInput8A* input_ = nullptr;
    IDirectInputDevice8A* keyboard_ = nullptr;
};

TEST_F(KeyboardOnX11, KeysReadDownWhileHeldAndUpAfterwards) {
    ASSERT_TRUE(ReadsAs(keyboard_, DIK_ESCAPE, false));
    for (const HeldKey& key : kHeldKeys) {
        SCOPED_TRACE(key.xdotool);
        Press(key);
        ASSERT_TRUE(ReadsAs(keyboard_, key.dik, true));
        ExpectOnlyDown(Read(keyboard_), key.dik);
        Release(key);
        ASSERT_TRUE(ReadsAs(keyboard_, key.dik, false));
        ExpectOnlyDown(Read(keyboard_), -1);
    }
}

TEST_F(KeyboardOnX11, AKeyHeldBeforeTheFirstReadReadsDown) {
    Press(kOne);
    ASSERT_TRUE(ServerHasDown(kOne.xKeyCode));
    ExpectOnlyDown(Read(keyboard_), DIK_1);  // the very first read
    Release(kOne);
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_1, false));
}

TEST_F(KeyboardOnX11, KeysReadDownWhileAnotherClientGrabsTheKeyboard) {
    Display* other = XOpenDisplay(display_.c_str());
    ASSERT_NE(other, nullptr);
    const ::Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(other, window, StructureNotifyMask);
    XMapWindow(other, window);
    XEvent event;
    do XNextEvent(other, &event);
    while (event.type != MapNotify);
    ASSERT_EQ(XGrabKeyboard(other, window, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(other, False);

    ASSERT_TRUE(ReadsAs(keyboard_, DIK_2, false));
    Press(kTwo);
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_2, true));
    Release(kTwo);
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_2, false));
    XCloseDisplay(other);
}

// The launcher reads the keyboard several times a frame: after the first
// read no read may cost a request (a round trip) to the server, also after
// a second keyboard has come and gone.
TEST_F(KeyboardOnX11, ReadsSendNoRequestsToTheServer) {
    Display* shared = platform::host::SharedX11Display();
    ASSERT_NE(shared, nullptr);
    Read(keyboard_);
    const unsigned long next = XNextRequest(shared);
    for (int i = 0; i < 10; ++i) Read(keyboard_);
    EXPECT_EQ(XNextRequest(shared), next);

    IDirectInputDevice8A* second = OpenKeyboard();
    ASSERT_NE(second, nullptr);
    Read(second);
    second->Release();
    const unsigned long after = XNextRequest(shared);
    Press(kEscape);
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_ESCAPE, true));
    Release(kEscape);
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_ESCAPE, false));
    EXPECT_EQ(XNextRequest(shared), after);
}

// A frame's reads come one after the other: only the first of a burst looks
// at the connection (a look costs system calls); a read a millisecond on
// looks again, so a key pressed meanwhile shows.
TEST_F(KeyboardOnX11, ABurstOfReadsLooksAtTheConnectionOnce) {
    Read(keyboard_);
    Pause(3000000L);
    const long before = g_socketReads.load();
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < 20; ++i) Read(keyboard_);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long burst = g_socketReads.load() - before;
    // One look (two reads of the socket at most), and one more for each
    // whole millisecond the burst took (a loaded machine may stop it).
    const long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    EXPECT_GE(burst, 1) << "the first read of the burst looks";
    EXPECT_LE(burst, 2 * (1 + ms)) << "one look at the connection a millisecond; the burst took " << ms << " ms";
    Press(kTwo);
    ASSERT_TRUE(ServerHasDown(kTwo.xKeyCode));
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_2, true));
    Release(kTwo);
    EXPECT_TRUE(ReadsAs(keyboard_, DIK_2, false));
}

// Unacquired, the keyboard stops following the server's events; acquired
// again it starts from the server's keymap.
TEST_F(KeyboardOnX11, AKeyPressedWhileUnacquiredReadsDownAfterAcquiring) {
    Read(keyboard_);
    ASSERT_EQ(keyboard_->Unacquire(), DI_OK);
    Press(kKeypadOne);
    ASSERT_TRUE(ServerHasDown(kKeypadOne.xKeyCode));
    ASSERT_EQ(keyboard_->Acquire(), DI_OK);
    ExpectOnlyDown(Read(keyboard_), DIK_NUMPAD1);
}

}  // namespace

}  // namespace ondavi::test
