// The window toolkit: windows and their events, the windowed screen, the
// message box, numbered images with a drawing layer, memory blocks and child
// programs. Two backends: the desktop one over SDL2 and an off-screen one
// (no display needed) for tests and headless tools, whose controls are in
// platform/toolkit/toolkit_offscreen.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace toolkit {

constexpr int kEventCloseWindow = 13116;  // a close request (close box, Alt+F4, window manager)
constexpr int kEventOther = 1;             // any other window message
constexpr uint32_t kWindowFlagsFixed = 0xC80001;  // caption + system menu + shown, no sizing border
constexpr uint32_t MB_OK = 0;
constexpr int kProgramHiddenKeep = 6;  // hidden, own session, std streams on /dev/null, handle kept
constexpr int kProgramNormal = 0;       // detached, no handle kept

enum class Backend { Desktop, Offscreen };

// Chooses the backend before Startup; Desktop is the default.
void SelectBackend(Backend backend);
Backend CurrentBackend();

void Startup();
// Frees the toolkit's objects and ends the process with exit code 0.
[[noreturn]] void Shutdown();
// Frees the toolkit's objects without ending the process (tests, tools).
void Release();

// Registration only: decoding happens in the D3DX stand-in.
void UsePngDecoder();
void UseJpegDecoder();

// ---- windows -----------------------------------------------------------
// Opens window `number` with the exact client size; returns non-zero on
// success. Desktop: centred on the primary display, shown at once.
uintptr_t OpenWindow(int number, int x, int y, int innerWidth, int innerHeight, const char* title, uint32_t flags);
HWND WindowHandle(int number);
// Gives window `number` the icon window lists and task bars show, from a
// picture file in memory (PNG, JPEG or BMP, at most 1024 pixels a side).
// Non-zero when the window took it; 0 for no window or a bad picture.
int SetWindowIcon(int number, const void* picture, size_t size);
// Screen position of the outer frame's top-left corner.
int WindowX(int number);
int WindowY(int number);
void ShowWindow(int number, int hide);
// Next pending event: kEventCloseWindow, kEventOther, or 0 after timeoutMs.
int WaitEvent(int timeoutMs);
// The windowed screen on a window: its presentation surface. Non-zero on
// success; cleared black once.
int OpenWindowedScreen(HWND window, int x, int y, int width, int height, int autoStretch, int rightMargin,
                       int bottomMargin, int flipMode);
// Modal box with one OK button; on standard error when nothing can show it.
void ShowMessageBox(const char* title, const char* text, uint32_t flags);

// When the display goes away under the program (its X server ends, or the
// connection to it breaks), `handler` runs once, one line on standard error
// says so, and the process ends with exit code 0 without touching the
// display again. A hang-up (SIGHUP, the terminal closing) is taken as a
// close request: WaitEvent answers kEventCloseWindow. Null: no handler.
void OnDisplayLost(void (*handler)());

// ---- images --------------------------------------------------------------
constexpr uint32_t RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
// 24-bit image `number`, black; non-zero on success.
uintptr_t CreateImage(int number, int width, int height);
void FreeImage(int number);
bool IsImage(int number);
int ImageWidth(int number);   // 0 when absent
int ImageHeight(int number);  // 0 when absent
// Handle of the image's bitmap, 0 when absent.
uintptr_t ImageBitmap(int number);
// Starts drawing on the image: a drawing handle, 0 on failure.
uintptr_t StartDrawing(int number);
// Plots on the image being drawn on; (0, 0) is the top-left pixel.
void Plot(int x, int y, uint32_t rgb);
void StopDrawing();

// ---- memory blocks ---------------------------------------------------------
void* AllocateMemory(size_t bytes);  // zero-filled, null when none is left
void FreeMemory(void* block);

// ---- programs ----------------------------------------------------------------
// Why StartProgram answered 0, for the caller to tell the user.
struct ProgramFailure {
    enum class Reason { None, NotFound, CannotRun };
    Reason reason = Reason::None;
    std::vector<std::string> tried;       // the names looked up, in order
    std::string where;                    // where they were looked for: ". or PATH", "DIR or PATH"
    std::vector<std::string> passedOver;  // files of those names that are no program ("./x64 is a directory")
    std::string path;                     // CannotRun: the program file found
    int error = 0;                        // CannotRun: the errno of the failed start
};

// Starts `name` with `parameters` (split by the Windows command-line rules,
// never through a shell) in `directory` (empty = current). Returns the child's
// handle for flags 6, non-zero for a started flags-0 child, 0 on failure;
// then `failure`, when given, says why.
uintptr_t StartProgram(const char* name, const char* parameters, const char* directory, int flags,
                       ProgramFailure* failure = nullptr);
// Ends the child at once (SIGKILL); does not wait.
void KillProgram(uintptr_t handle);

// Helpers of StartProgram, visible for tests.
std::vector<std::string> SplitCommandLine(const std::string& parameters);
// Current directory, then PATH (its empty and relative entries skipped); a
// name ending in ".exe" found nowhere is tried once more without it. Only
// regular executable files count. Empty when nothing was found; then
// `failure`, when given, lists the names tried and the files passed over.
std::string ResolveProgram(const std::string& name, const std::string& directory,
                           ProgramFailure* failure = nullptr);

}  // namespace toolkit
