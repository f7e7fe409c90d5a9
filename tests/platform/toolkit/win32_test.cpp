// The Win32 stand-ins that need no window: timer resolution, interrupt
// time, Sleep, the module handle, and the window calls on plain window
// objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>

#include "platform/win32.h"
#include "platform/window.h"

namespace ondavi::test {

namespace {

// Compares the timer and sleep calls with the POSIX monotonic clock, and the window calls with an
// offscreen window's own frame position. Times and resolutions are counted in 100 ns units
// throughout. A requested timer resolution outlives the call that made it, so the first test
// counts on no request being in force and the second withdraws its own before it ends. The sleep
// test changes the process's alarm timer and signal handler and puts both back.
TEST(TimerResolution, QueryGivesCoarsestFiniestAndCurrent) {
    ULONG coarsest = 0, finest = 0, current = 0;
    ASSERT_EQ(NtQueryTimerResolution(&coarsest, &finest, &current), STATUS_SUCCESS);
    EXPECT_EQ(coarsest, 156250u);
    EXPECT_GE(finest, 1u);
    EXPECT_LE(finest, coarsest);
    timespec res{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC, &res), 0);
    const long long ns = res.tv_sec * 1000000000LL + res.tv_nsec;
    // Nanoseconds are rounded up to 100 ns units and held at 1 or more: a 1 ns clock gives (1 +
    // 99) / 100 = 1, a 4,000,000 ns clock gives 40000.
    EXPECT_EQ(finest, static_cast<ULONG>(std::max(1LL, (ns + 99) / 100)));
    EXPECT_EQ(current, coarsest) << "nothing requested yet";
}

TEST(TimerResolution, SetClampsTheRequestAndQueryReportsIt) {
    ULONG coarsest = 0, finest = 0, current = 0;
    ASSERT_EQ(NtQueryTimerResolution(&coarsest, &finest, &current), STATUS_SUCCESS);
    struct Case {
        ULONG asked, expected;
    };
    // The cases are built once, from the first query, so the queries inside the loop may overwrite
    // coarsest and finest. 156251 is cut to 156250, and 0 is raised to finest.
    for (Case c : {Case{10000, 10000}, Case{coarsest + 1, coarsest}, Case{0, finest}, Case{156250, 156250}}) {
        ULONG now = 0;
        ASSERT_EQ(NtSetTimerResolution(c.asked, TRUE, &now), STATUS_SUCCESS);
        EXPECT_EQ(now, c.expected) << c.asked;
        ASSERT_EQ(NtQueryTimerResolution(&coarsest, &finest, &current), STATUS_SUCCESS);
        EXPECT_EQ(current, c.expected) << c.asked;
    }
    ULONG now = 0;
    // A request has to be in force first, or the withdrawal would have nothing to undo. With FALSE
    // the 0 is not clamped to finest as it is with TRUE.
    ASSERT_EQ(NtSetTimerResolution(10000, TRUE, &now), STATUS_SUCCESS);
    ASSERT_EQ(NtSetTimerResolution(0, FALSE, &now), STATUS_SUCCESS);
    EXPECT_EQ(now, coarsest) << "withdrawn: back to the default";
}

TEST(TimerResolution, NullOutputsFail) {
    ULONG a = 0, b = 0, c = 0;
    EXPECT_NE(NtQueryTimerResolution(nullptr, &b, &c), STATUS_SUCCESS);
    EXPECT_NE(NtQueryTimerResolution(&a, nullptr, &c), STATUS_SUCCESS);
    EXPECT_NE(NtQueryTimerResolution(&a, &b, nullptr), STATUS_SUCCESS);
    EXPECT_NE(NtSetTimerResolution(10000, TRUE, nullptr), STATUS_SUCCESS);
}

TEST(InterruptTime, IsTheMonotonicClockIn100nsUnits) {
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    // Read between two clock readings, so the result must lie between them once both are cut down
    // to whole units.
    const uint64_t t = InterruptTime100ns();
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto units = [](const timespec& ts) {
        return static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
    };
    EXPECT_GE(t, units(before));
    EXPECT_LE(t, units(after));
    uint64_t last = t;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t next = InterruptTime100ns();
        // Equal values are allowed, since two readings can fall within the same 100 ns.
        ASSERT_GE(next, last);
        last = next;
    }
}

void NoteAlarm(int) {}

// A signal that arrives meanwhile (here every 2 ms) does not cut the sleep
// short: nanosleep is resumed with the time left.
TEST(Win32Sleep, SleepsTheWholeTimeThroughSignals) {
    struct sigaction action {};
    action.sa_handler = NoteAlarm;  // no SA_RESTART: nanosleep ends with EINTR
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    const itimerval every2ms{{0, 2000}, {0, 2000}};
    itimerval savedTimer{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every2ms, &savedTimer), 0);
    const uint64_t start = InterruptTime100ns();
    Sleep(20);
    const uint64_t slept = InterruptTime100ns() - start;
    // The timer goes back before the handler: an alarm arriving under the default action would end
    // the process.
    setitimer(ITIMER_REAL, &savedTimer, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_GE(slept, 200000u) << "20 ms in 100 ns units";
}

// DirectInput8Create is given this handle; a null one is what Windows
// callers treat as a failure.
TEST(Win32Module, HandleIsNotNull) { EXPECT_NE(GetModuleHandleA(nullptr), nullptr); }

TEST(Win32Window, SetWindowPosMovesTheFrameUnlessNoMove) {
    platform::OffscreenWindow window(100, 50);
    EXPECT_EQ(SetWindowPos(&window, HWND_NOTOPMOST, 12, 34, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER),
              TRUE);
    int x = 0, y = 0;
    window.framePosition(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    constexpr UINT kNoMove = 0x2;
    // 99, 99 must be ignored here, so the frame stays at the 12, 34 of the first call.
    EXPECT_EQ(SetWindowPos(&window, nullptr, 99, 99, 0, 0, SWP_NOSIZE | kNoMove), TRUE);
    window.framePosition(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    EXPECT_EQ(window.clientWidth(), 100) << "fixed-size windows keep their size";
    EXPECT_EQ(SetWindowPos(nullptr, nullptr, 1, 1, 0, 0, 0), FALSE);
}

TEST(Win32Window, GetParentIsAlwaysNull) {
    platform::OffscreenWindow window(10, 10);
    EXPECT_EQ(GetParent(&window), nullptr);
    EXPECT_EQ(GetParent(nullptr), nullptr);
}

}  // namespace

}  // namespace ondavi::test
