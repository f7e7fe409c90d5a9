// The Win32 calls the engine makes, as stand-ins on Linux.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

constexpr DWORD AW_CENTER = 0x10;
constexpr int GWL_EXSTYLE = -20;
constexpr LONG WS_EX_RIGHT = 0x1000;
constexpr UINT SWP_NOSIZE = 0x1;
constexpr UINT SWP_NOZORDER = 0x4;
constexpr UINT SWP_NOOWNERZORDER = 0x200;
inline HWND HWND_NOTOPMOST_VALUE() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-2)); }
#define HWND_NOTOPMOST (HWND_NOTOPMOST_VALUE())

// Windows have no parent here: always null.
HWND GetParent(HWND window);
// On an already visible window this does nothing, as on Windows.
BOOL AnimateWindow(HWND window, DWORD timeMs, DWORD flags);
LONG SetWindowLongA(HWND window, int index, LONG value);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
void Sleep(DWORD ms);
HINSTANCE GetModuleHandleA(const char* name);

// ---- timer resolution (100 ns units) -----------------------------------------
typedef LONG NTSTATUS;
constexpr NTSTATUS STATUS_SUCCESS = 0;
// Coarsest 15.625 ms; finest from the monotonic clock's resolution.
NTSTATUS NtQueryTimerResolution(ULONG* coarsest, ULONG* finest, ULONG* current);
NTSTATUS NtSetTimerResolution(ULONG desired, BOOL set, ULONG* current);

// ---- interrupt time ------------------------------------------------------------
// CLOCK_MONOTONIC in 100 ns units, read through the vDSO (no system call).
uint64_t InterruptTime100ns();

// ---- DIB access ------------------------------------------------------------------
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom row first; negative: top row first
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
// Reads `lines` rows of the toolkit image behind `bitmap` as 32-bit
// blue-green-red-unused pixels; `drawing` is the handle StartDrawing gave.
// Returns the number of rows copied, 0 on failure.
int GetDIBits(uintptr_t drawing, uintptr_t bitmap, UINT firstLine, UINT lines, void* bits,
              BITMAPINFOHEADER* header, UINT usage);
