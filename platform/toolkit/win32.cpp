// The Win32 calls the engine makes: window calls on the toolkit's window
// objects, Sleep, the module handle, the timer-resolution calls and the
// interrupt time. GetDIBits lives with the toolkit's images.
#include "platform/win32.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/toolkit/toolkit_backend.h"
#include "platform/window.h"

namespace {

// Win32 values the header leaves out.
constexpr UINT SWP_NOMOVE = 0x2;
constexpr DWORD AW_HIDE = 0x10000;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

}  // namespace

namespace platform::tk {
namespace {

// 15.625 ms, the coarsest (and default) system timer resolution.
constexpr ULONG kCoarsestResolution = 156250;

struct TimerResolution {
    bool requested = false;
    ULONG current = kCoarsestResolution;
};

TimerResolution& Timer() {
    static TimerResolution timer;
    return timer;
}

ULONG FinestResolution() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return 1;
    const long long ns = static_cast<long long>(res.tv_sec) * 1000000000LL + res.tv_nsec;
    const long long units = (ns + 99) / 100;  // rounded up to whole 100 ns units
    return static_cast<ULONG>(std::clamp<long long>(units, 1, kCoarsestResolution));
}

}  // namespace
}  // namespace platform::tk

using platform::tk::FinestResolution;
using platform::tk::kCoarsestResolution;
using platform::tk::Timer;
using platform::tk::TimerResolution;

HWND GetParent(HWND /*window*/) { return nullptr; }

// Showing an already visible window does nothing; a hidden one is shown,
// and AW_HIDE hides. No animation is played.
BOOL AnimateWindow(HWND window, DWORD /*timeMs*/, DWORD flags) {
    if (!platform::tk::IsToolkitWindow(window)) return FALSE;
    const bool hide = (flags & AW_HIDE) != 0;
    if (platform::tk::ToolkitWindowVisible(window) != hide) return TRUE;
    platform::tk::SetToolkitWindowVisible(window, !hide);
    return TRUE;
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
    if (!window || index != GWL_EXSTYLE) return 0;
    const LONG previous = window->exStyle();
    window->setExStyle(value);
    return previous;
}

// Windows here are of fixed size, so only the position is taken.
BOOL SetWindowPos(HWND window, HWND /*insertAfter*/, int x, int y, int /*cx*/, int /*cy*/, UINT flags) {
    if (!window) return FALSE;
    if (!(flags & SWP_NOMOVE)) window->setFramePosition(x, y);
    return TRUE;
}

void Sleep(DWORD ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

HINSTANCE GetModuleHandleA(const char* /*name*/) {
    static char module;
    return &module;
}

// The current resolution is the one last set (15.625 ms until a request):
// the Linux timers are finer anyway, so this only keeps the bookkeeping the
// callers expect.
NTSTATUS NtQueryTimerResolution(ULONG* coarsest, ULONG* finest, ULONG* current) {
    if (!coarsest || !finest || !current) return STATUS_INVALID_PARAMETER;
    *coarsest = kCoarsestResolution;
    *finest = FinestResolution();
    *current = Timer().current;
    return STATUS_SUCCESS;
}

NTSTATUS NtSetTimerResolution(ULONG desired, BOOL set, ULONG* current) {
    if (!current) return STATUS_INVALID_PARAMETER;
    TimerResolution& timer = Timer();
    if (set) {
        timer.requested = true;
        timer.current = std::clamp<ULONG>(desired, FinestResolution(), kCoarsestResolution);
    } else if (timer.requested) {
        timer.requested = false;
        timer.current = kCoarsestResolution;
    }
    *current = timer.current;
    return STATUS_SUCCESS;
}

uint64_t InterruptTime100ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100ULL;
}
