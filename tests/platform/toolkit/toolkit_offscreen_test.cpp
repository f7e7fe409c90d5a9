// The toolkit on its off-screen backend: windows, events, the windowed
// screen, message boxes, and the shared parts (memory blocks, entry table
// dispatch of the program calls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/entry.h"
#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_offscreen.h"
#include "platform/toolkit/toolkit_backend.h"
#include "platform/win32.h"
#include "platform/window.h"
#include "tests/support/picture_fixtures.h"

namespace ondavi::test {

namespace {

// Backend choice, open windows, the screen-failure switch and the entry table are state of the
// whole process, so each test here starts the toolkit anew and TearDown puts back what a test may
// have changed.
class OffscreenToolkit : public ::testing::Test {
protected:
    void SetUp() override {
        // Chosen before Startup so that the toolkit comes up on the off-screen backend and needs
        // no display.
        toolkit::SelectBackend(toolkit::Backend::Offscreen);
        toolkit::Startup();
    }
    void TearDown() override {
        toolkit::Release();
        // Reset apart from Release, so that the test that makes screens fail cannot spoil the next
        // one.
        toolkit::OffscreenFailScreen(false);
        platform::ResetEntryPoints();
    }
};

TEST_F(OffscreenToolkit, WindowHasTheClientSizeAndItsHandleIsTheWindowObject) {
    const uintptr_t opened = toolkit::OpenWindow(0, 0, 0, 1000, 504, "Ondavi V0.9", toolkit::kWindowFlagsFixed);
    ASSERT_NE(opened, 0u);
    HWND window = toolkit::WindowHandle(0);
    ASSERT_NE(window, nullptr);
    // The number OpenWindow returns is the address of the window object, so a caller may keep
    // either form and convert between them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(window), opened);
    EXPECT_EQ(window->clientWidth(), 1000);
    EXPECT_EQ(window->clientHeight(), 504);
    ASSERT_NE(window->presentTarget(), nullptr);
    EXPECT_EQ(window->presentTarget()->targetWidth(), 1000);
    EXPECT_EQ(window->presentTarget()->targetHeight(), 504);
    EXPECT_EQ(toolkit::WindowHandle(1), nullptr);
}

TEST_F(OffscreenToolkit, WindowOfNoSizeOrNegativeNumberIsRefused) {
    // Each call has a single bad argument (width 0, height -1, number -1), so each refusal has one
    // cause.
    EXPECT_EQ(toolkit::OpenWindow(0, 0, 0, 0, 504, "t", toolkit::kWindowFlagsFixed), 0u);
    EXPECT_EQ(toolkit::OpenWindow(0, 0, 0, 1000, -1, "t", toolkit::kWindowFlagsFixed), 0u);
    EXPECT_EQ(toolkit::OpenWindow(-1, 0, 0, 10, 10, "t", toolkit::kWindowFlagsFixed), 0u);
    // The first two refused calls asked for number 0, and neither may leave a half-made window
    // there.
    EXPECT_EQ(toolkit::WindowHandle(0), nullptr);
}

TEST_F(OffscreenToolkit, ReopeningANumberReplacesItsWindow) {
    ASSERT_NE(toolkit::OpenWindow(3, 0, 0, 10, 20, "a", 0), 0u);
    ASSERT_NE(toolkit::OpenWindow(3, 0, 0, 30, 40, "b", 0), 0u);
    // Fetched after the second open: a handle taken between the two would stand for the replaced
    // window.
    HWND window = toolkit::WindowHandle(3);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->clientWidth(), 30);
    EXPECT_EQ(window->clientHeight(), 40);
}

TEST_F(OffscreenToolkit, FramePositionFollowsSetWindowPos) {
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 100, 50, "t", 0), 0u);
    HWND window = toolkit::WindowHandle(0);
    // SWP_NOSIZE and SWP_NOZORDER make the call ignore the 0 by 0 size and HWND_NOTOPMOST, so only
    // the position 120, 34 takes effect.
    EXPECT_EQ(SetWindowPos(window, HWND_NOTOPMOST, 120, 34, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER),
              TRUE);
    EXPECT_EQ(toolkit::WindowX(0), 120);
    EXPECT_EQ(toolkit::WindowY(0), 34);
    EXPECT_EQ(toolkit::WindowX(7), 0);  // no such window
}

TEST_F(OffscreenToolkit, WaitEventGivesPostedEventsInOrderThenZero) {
    toolkit::OffscreenPostEvent(toolkit::kEventOther);
    toolkit::OffscreenPostEvent(toolkit::kEventCloseWindow);
    EXPECT_EQ(toolkit::WaitEvent(1), toolkit::kEventOther);
    EXPECT_EQ(toolkit::WaitEvent(1), toolkit::kEventCloseWindow);
    // An empty queue gives 0 whichever argument is passed, so 0 cannot be used as the code of a
    // real event.
    EXPECT_EQ(toolkit::WaitEvent(1), 0);
    EXPECT_EQ(toolkit::WaitEvent(0), 0);
}

TEST_F(OffscreenToolkit, WindowedScreenNeedsAToolkitWindowAndCanBeMadeToFail) {
    // A real window object, but not one opened through the toolkit: it is refused just as null is.
    platform::OffscreenWindow stranger(10, 10);
    EXPECT_EQ(toolkit::OpenWindowedScreen(&stranger, 0, 0, 10, 10, 1, 0, 0, 1), 0);
    EXPECT_EQ(toolkit::OpenWindowedScreen(nullptr, 0, 0, 10, 10, 1, 0, 0, 1), 0);
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 1000, 504, "t", 0), 0u);
    HWND window = toolkit::WindowHandle(0);
    // The same call succeeds here and fails after the switch is set, so the switch alone makes the
    // difference.
    EXPECT_NE(toolkit::OpenWindowedScreen(window, 0, 0, 1000, 504, 1, 0, 0, 1), 0);
    toolkit::OffscreenFailScreen(true);
    EXPECT_EQ(toolkit::OpenWindowedScreen(window, 0, 0, 1000, 504, 1, 0, 0, 1), 0);
}

TEST_F(OffscreenToolkit, MessageBoxIsRecordedAndWrittenToStandardError) {
    // The capture has to be running before the box is shown, because the text is written during
    // that call.
    testing::internal::CaptureStderr();
    toolkit::ShowMessageBox("Error", "Shice - da geht was nicht", toolkit::MB_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(toolkit::OffscreenMessages().size(), 1u);
    // The record joins title and text with a line break, whereas standard error gets them on one
    // line with a colon between.
    EXPECT_EQ(toolkit::OffscreenMessages()[0], "Error\nShice - da geht was nicht");
    EXPECT_NE(err.find("Error: Shice - da geht was nicht"), std::string::npos) << err;
}

TEST_F(OffscreenToolkit, AnimateWindowOnAVisibleWindowChangesNothingAndShowsAHiddenOne) {
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 100, 50, "t", 0), 0u);
    HWND window = toolkit::WindowHandle(0);
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_TRUE(platform::tk::ToolkitWindowVisible(window));  // shown at once
    EXPECT_EQ(AnimateWindow(window, 300, AW_CENTER), TRUE);
    EXPECT_TRUE(platform::tk::ToolkitWindowVisible(window));
    // The second argument works the other way round from what the name suggests: 1 hides the
    // window and 0 shows it.
    toolkit::ShowWindow(0, 1);
    EXPECT_FALSE(platform::tk::ToolkitWindowVisible(window));
    EXPECT_EQ(AnimateWindow(window, 300, AW_CENTER), TRUE);
    EXPECT_TRUE(platform::tk::ToolkitWindowVisible(window));
    toolkit::ShowWindow(0, 1);
    toolkit::ShowWindow(0, 0);
    EXPECT_TRUE(platform::tk::ToolkitWindowVisible(window));
    platform::OffscreenWindow stranger(10, 10);
    EXPECT_EQ(AnimateWindow(&stranger, 300, AW_CENTER), FALSE);
}

TEST_F(OffscreenToolkit, SetWindowLongSwapsTheExtendedStyle) {
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 100, 50, "t", 0), 0u);
    HWND window = toolkit::WindowHandle(0);
    // The call returns the value it replaces: first 0, then WS_EX_RIGHT. A result of 0 is
    // therefore no sign of failure, as a null window and an index that is not kept give 0 too.
    EXPECT_EQ(SetWindowLongA(window, GWL_EXSTYLE, WS_EX_RIGHT), 0);
    EXPECT_EQ(window->exStyle(), WS_EX_RIGHT);
    EXPECT_EQ(SetWindowLongA(window, GWL_EXSTYLE, 0), WS_EX_RIGHT);
    EXPECT_EQ(SetWindowLongA(window, -16, 5), 0);  // other indices are not kept
    // Still 0, so the 5 passed for the other index did not end up in the extended style.
    EXPECT_EQ(window->exStyle(), 0);
    EXPECT_EQ(SetWindowLongA(nullptr, GWL_EXSTYLE, 1), 0);
}

TEST_F(OffscreenToolkit, WindowIconNeedsAWindowAndAPicture) {
    const std::vector<uint32_t> pixels(48 * 48, 0xFF3366CCu);
    const ondavi::test::Bytes png = ondavi::test::EncodePngArgb(48, 48, pixels, true);
    // An icon cannot be set ahead of its window; the same bytes are accepted once window 0 is
    // open.
    EXPECT_EQ(toolkit::SetWindowIcon(0, png.data(), png.size()), 0) << "no window yet";
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 100, 50, "t", 0), 0u);
    EXPECT_EQ(toolkit::SetWindowIcon(0, png.data(), png.size()), 1);
    EXPECT_EQ(toolkit::SetWindowIcon(1, png.data(), png.size()), 0);
    const ondavi::assets::Blob builtIn = ondavi::assets::IconPng();
    EXPECT_EQ(toolkit::SetWindowIcon(0, builtIn.data, builtIn.size), 1);
    // Corrupt, cut short, missing, and larger than an icon.
    ondavi::test::Bytes corrupt = png;
    // In a PNG, byte 20 is the top byte of the height: 48 is stored as 00 00 00 30 and becomes FF
    // 00 00 30, which also no longer matches the header's checksum.
    corrupt[20] ^= 0xFF;
    EXPECT_EQ(toolkit::SetWindowIcon(0, corrupt.data(), corrupt.size()), 0);
    EXPECT_EQ(toolkit::SetWindowIcon(0, png.data(), png.size() / 2), 0);
    // A null pointer with a length and a good pointer with length 0 are tried apart, since a check
    // of one does not cover the other.
    EXPECT_EQ(toolkit::SetWindowIcon(0, nullptr, 100), 0);
    EXPECT_EQ(toolkit::SetWindowIcon(0, png.data(), 0), 0);
    // A valid picture of only 1025 pixels, so it is refused for its width and not for damaged
    // data.
    const ondavi::test::Bytes huge = ondavi::test::EncodePngArgb(1025, 1, std::vector<uint32_t>(1025, 0xFF000000u), true);
    EXPECT_EQ(toolkit::SetWindowIcon(0, huge.data(), huge.size()), 0);
}

TEST_F(OffscreenToolkit, ReleaseClosesTheWindows) {
    ASSERT_NE(toolkit::OpenWindow(0, 0, 0, 100, 50, "t", 0), 0u);
    // Left unread so that the queue is not empty at Release; the 0 from WaitEvent below shows that
    // pending events are dropped along with the windows.
    toolkit::OffscreenPostEvent(toolkit::kEventOther);
    // TearDown calls Release again after this, so a second call in a row has to be harmless.
    toolkit::Release();
    EXPECT_EQ(toolkit::WindowHandle(0), nullptr);
    EXPECT_EQ(toolkit::WaitEvent(0), 0);
}

// ---- the off-screen window's lent frame memory ---------------------------------------

TEST(OffscreenFrameMemory, LentOnlyWhenAskedForAtTheClientSizeOnAUsableSurface) {
    // The second row is the one that succeeds, and every other row differs from it in one
    // condition. A lostFor of 0 still counts as lost: memory is not lent until the surface is
    // usable again.
    struct Case {
        const char* name;
        bool lend;
        int width, height;
        int lostFor;  // -1: usable
        bool lent;
    } cases[] = {
        {"lending off", false, 8, 4, -1, false},
        {"lending, client size", true, 8, 4, -1, true},
        {"lending, another width", true, 7, 4, -1, false},
        {"lending, another height", true, 8, 5, -1, false},
        {"lending, surface lost", true, 8, 4, 1, false},
        {"lending, surface restorable", true, 8, 4, 0, false},
    };
    for (const Case& c : cases) {
        platform::OffscreenWindow w(8, 4);
        w.lendFrameMemory(c.lend);
        if (c.lostFor >= 0) w.loseSurface(c.lostFor);
        const platform::FrameMemory m = w.frameMemory(c.width, c.height);
        EXPECT_EQ(m.pixels != nullptr, c.lent) << c.name;
        if (m.pixels) {
            // Rows follow each other without a gap: 8 pixels of 4 bytes make 32 bytes.
            EXPECT_EQ(m.pitchBytes, 8 * 4) << c.name;
            EXPECT_NE(m.pixels, w.frame().data()) << c.name << ": the shown frame is not lent";
        }
    }
    // The size asked for matches the client size here, yet a window without pixels has nothing to
    // lend.
    platform::OffscreenWindow empty(0, 0);
    empty.lendFrameMemory(true);
    EXPECT_EQ(empty.frameMemory(0, 0).pixels, nullptr);
}

TEST(OffscreenFrameMemory, AWholeFrameDrawnInPlaceIsShownAsItIsAndTheBuffersTakeTurns) {
    platform::OffscreenWindow w(8, 4);
    w.lendFrameMemory(true);
    const RECT whole{0, 0, 8, 4};
    // A null rectangle and one that covers the full 8 by 4 mean the same, and both must take the
    // path without a copy.
    const RECT* rects[] = {nullptr, &whole};
    uint32_t value = 0x00123456u;
    for (const RECT* r : rects) {
        const platform::FrameMemory first = w.frameMemory(8, 4);
        ASSERT_NE(first.pixels, nullptr);
        // 32 is the pixel count, 8 * 4; one run covers the frame because the rows have no padding.
        std::fill(first.pixels, first.pixels + 32, value);
        ASSERT_TRUE(w.present(first.pixels, first.pitchBytes, 8, 4, r, r, false));
        EXPECT_EQ(w.frame().data(), first.pixels) << "shown without a copy";
        EXPECT_EQ(w.pixel(7, 3), value) << "the X byte stays as drawn";
        const platform::FrameMemory next = w.frameMemory(8, 4);
        ASSERT_NE(next.pixels, nullptr);
        EXPECT_NE(next.pixels, first.pixels) << "the shown frame is not drawn over";
        // Writing zeros into the next buffer must leave the shown pixel at its value, which proves
        // that the two do not overlap.
        std::fill(next.pixels, next.pixels + 32, 0u);
        EXPECT_EQ(w.pixel(0, 0), value);
        // A new value for the second pass, so that a frame left over from the first cannot pass
        // the checks.
        ++value;
    }
    // One present for each of the two rectangles; asking for frame memory does not count as one.
    EXPECT_EQ(w.presentCount(), 2);
}

TEST(OffscreenFrameMemory, APartOrAStretchOfLentMemoryIsCopiedOut) {
    struct Case {
        const char* name;
        RECT src, dst;
        // Shifted part: pixel (0,0) comes from column 2, row 1, so 0x100 * 2 + 1 = 0x201, while
        // (7,3) lies outside the 6 by 3 target and stays 0. Stretched: each source pixel covers 2
        // by 2, so (7,3) comes from column 3, row 1, giving 0x301. The copy sets the top byte to
        // FF, unlike a frame shown in place.
        uint32_t topLeft, bottomRight;
    } cases[] = {
        // Column x of the drawn frame holds 0x00000100 * x + row.
        {"shifted part", {2, 1, 8, 4}, {0, 0, 6, 3}, 0xFF000201u, 0u},
        {"half stretched to whole", {0, 0, 4, 2}, {0, 0, 8, 4}, 0xFF000000u, 0xFF000301u},
    };
    for (const Case& c : cases) {
        platform::OffscreenWindow w(8, 4);
        w.lendFrameMemory(true);
        const platform::FrameMemory m = w.frameMemory(8, 4);
        ASSERT_NE(m.pixels, nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) m.pixels[y * 8 + x] = 0x100u * x + y;
        ASSERT_TRUE(w.present(m.pixels, m.pitchBytes, 8, 4, &c.src, &c.dst, false)) << c.name;
        EXPECT_NE(w.frame().data(), m.pixels) << c.name;
        EXPECT_EQ(w.pixel(0, 0), c.topLeft) << c.name;
        EXPECT_EQ(w.pixel(7, 3), c.bottomRight) << c.name;
        // The window shows its own copy, so the lent buffer is not on display and the buffers need
        // not change over.
        EXPECT_EQ(w.frameMemory(8, 4).pixels, m.pixels) << c.name << ": still lent, still the same";
    }
}

TEST(ToolkitShutdown, EndsTheProcessWithExitCodeZero) {
    // The block runs in a child process, so ending it does not end the test run. Window, image and
    // memory block are still held when Shutdown is called.
    EXPECT_EXIT(
        {
            toolkit::SelectBackend(toolkit::Backend::Offscreen);
            toolkit::Startup();
            toolkit::OpenWindow(0, 0, 0, 10, 10, "t", 0);
            toolkit::CreateImage(0, 5, 5);
            toolkit::AllocateMemory(100);
            toolkit::Shutdown();
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- memory blocks ---------------------------------------------------------------

TEST(ToolkitMemory, BlocksAreZeroFilledAndFreeIgnoresForeignPointers) {
    for (size_t size : {size_t{1}, size_t{154}, size_t{1} << 20}) {
        auto* block = static_cast<unsigned char*>(toolkit::AllocateMemory(size));
        ASSERT_NE(block, nullptr) << size;
        // ASSERT stops at the first byte that is not zero; EXPECT could report up to a million
        // failures for the largest block.
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size << " at " << i;
        toolkit::FreeMemory(block);
    }
    int local = 0;
    // The address of a local variable would be an error for the C library's free, so the toolkit
    // has to recognise its own blocks before it releases anything.
    toolkit::FreeMemory(&local);  // not from the toolkit: ignored
    toolkit::FreeMemory(nullptr);
    // A request for 0 bytes still gives a pointer, so null is left to mean failure.
    EXPECT_NE(toolkit::AllocateMemory(0), nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a preprocessor without __has_feature could
// not parse it in the same condition as the defined() check.
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

TEST(ToolkitMemory, ImpossibleSizeGivesNull) {
    // AddressSanitizer's allocator stops the process on such a request.
    if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator does not return null";
    // Half the range of size_t is more than can be allocated, yet small enough that adding a
    // little to it for bookkeeping would not wrap round to a small size.
    EXPECT_EQ(toolkit::AllocateMemory(~size_t{0} / 2), nullptr);
}

// ---- program calls go through the entry table -------------------------------------

TEST(ToolkitPrograms, StartAndKillDispatchThroughTheEntryTable) {
    // Holds copies as strings, because the pointers handed to the entry need not outlive the call.
    struct Call {
        std::string name, parameters, directory;
        int flags;
    };
    std::vector<Call> starts;
    std::vector<uintptr_t> kills;
    // Both replacements write to local variables of this test, so they must not be called once it
    // has returned.
    platform::Entry().startProgram = [&](const char* name, const char* parameters, const char* directory, int flags,
                                         toolkit::ProgramFailure*) -> uintptr_t {
        starts.push_back({name, parameters, directory, flags});
        return 4242;
    };
    platform::Entry().killProgram = [&](uintptr_t handle) { kills.push_back(handle); };

    EXPECT_EQ(toolkit::StartProgram("vsid.exe", "-soundvolume 80 x.sid", "", toolkit::kProgramHiddenKeep), 4242u);
    toolkit::KillProgram(4242);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].name, "vsid.exe");
    EXPECT_EQ(starts[0].parameters, "-soundvolume 80 x.sid");
    EXPECT_EQ(starts[0].directory, "");
    // Compared with the plain number, so a changed value of kProgramHiddenKeep is noticed here.
    EXPECT_EQ(starts[0].flags, 6);
    EXPECT_EQ(kills, std::vector<uintptr_t>{4242});

    // With empty entries StartProgram reports failure through its result 0 and the filled-in
    // reason, rather than calling an empty function.
    platform::Entry().startProgram = nullptr;
    platform::Entry().killProgram = nullptr;
    toolkit::ProgramFailure failure;
    EXPECT_EQ(toolkit::StartProgram("vsid.exe", "", "", 6, &failure), 0u);
    EXPECT_EQ(failure.reason, toolkit::ProgramFailure::Reason::NotFound);
    toolkit::KillProgram(4242);  // nothing behind it: no effect
    // This test does not use the fixture, so it restores the table itself.
    platform::ResetEntryPoints();
}

}  // namespace

}  // namespace ondavi::test
