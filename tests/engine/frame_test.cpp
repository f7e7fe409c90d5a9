// The frame cycle: clearing, the scene bracket, the present with and
// without rectangles, the frame delta and the input polls.
#include <bit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/toolkit.h"
#include "platform/win32.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

using ::testing::ElementsAreArray;

// Counts the pixels of the presented frame that differ from `expected`
// (alpha ignored); writes the frame out when there are any.
int CountOtherPixels(const EngineHarness& engine, uint32_t expected, const std::string& name) {
    const auto& frame = engine.window().frame();
    int other = 0;
    // The mask drops the alpha byte on both sides, so the expected colour may be given with or
    // without it: 0xFF04000F and 0x0004000F count as the same colour.
    for (uint32_t p : frame) other += ((p & 0x00FFFFFFu) != (expected & 0x00FFFFFFu));
    if (other) engine.saveFrame(name);
    return other;
}

TEST(FrameDelta, IsOneSixtiethUntilTheFirstPresent) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // The bits are compared because the start value must be this exact float: 0x3C888889 is 2^-6
    // times about 1.0666667, the nearest float to 1/60.
    EXPECT_EQ(std::bit_cast<uint32_t>(Engine().frameDelta), 0x3C888889u);
    EXPECT_FLOAT_EQ(Engine().frameDelta, 0.016666668f);
    // The scene bracket without a present must leave the delta untouched.
    BeginFrame();
    EndFrame();
    EXPECT_EQ(std::bit_cast<uint32_t>(Engine().frameDelta), 0x3C888889u);
}

TEST(FrameDelta, IsTheTimeBetweenTheTwoLatestPresentsInSeconds) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    const uint64_t startup = Engine().lastPresentTime;
    // Opening already takes a clock reading, so even the first present measures from a real time
    // and not from zero.
    EXPECT_NE(startup, 0u);
    for (int i = 0; i < 3; ++i) {
        const uint64_t before = Engine().lastPresentTime;
        RunEmptyFrame();
        const uint64_t after = Engine().lastPresentTime;
        // Equal readings are allowed, since two quick frames can fall within one tick of the
        // clock.
        ASSERT_GE(after, before);
        // The clock counts units of 100 ns, hence the factor: 166,667 units give about 0.0166667
        // s. The order of conversion and multiplication matters, as the results are compared bit
        // for bit.
        const float expected = static_cast<float>(static_cast<int64_t>(after - before)) * 1.0e-7f;
        EXPECT_EQ(std::bit_cast<uint32_t>(Engine().frameDelta), std::bit_cast<uint32_t>(expected));
    }
}

TEST(FrameDelta, TakesBothTimesAsSignedIntegers) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // A previous reading 100 s ahead of the clock: the difference is
    // negative, not a wrapped unsigned one.
    Engine().lastPresentTime = ReadInterruptTime() + 1000000000ull;
    // 1,000,000,000 units of 100 ns are 100 s, so the delta is about -100 plus the short time
    // since the reading. The upper bound leaves a second for a slow run; a wrapped difference
    // would be a huge positive number.
    PresentFrame();
    EXPECT_LT(Engine().frameDelta, -99.0f);
    EXPECT_GT(Engine().frameDelta, -100.5f);
}

TEST(BeginFrame, ClearsToTheClearColour) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // Before SetClearColor the clear colour is 0: black.
    RunEmptyFrame();
    EXPECT_EQ(CountOtherPixels(engine, 0x000000u, "clear_start"), 0);

    // The RGB value has red in its low byte, while the frame has blue there. The unequal 4 and 15
    // would show a missing swap.
    SetClearColor(toolkit::RGB(4, 0, 15));
    RunEmptyFrame();
    EXPECT_EQ(CountOtherPixels(engine, 0xFF04000Fu, "clear_launcher"), 0);

    SetClearColor(0x00FF0000u);  // pure blue as an RGB value
    RunEmptyFrame();
    EXPECT_EQ(CountOtherPixels(engine, 0xFF0000FFu, "clear_blue"), 0);
}

TEST(BeginFrame, ClearsTargetAndDepthThenBeginsTheScene) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    SetClearColor(toolkit::RGB(4, 0, 15));
    // Drops the calls made while opening, so that the exact match below covers one frame and also
    // rules out extra calls.
    engine.device()->clearLog();
    RunEmptyFrame();
    EXPECT_THAT(engine.device()->log, ElementsAreArray({
                                          "Clear(0, 3, ff04000f, 1, 0)",
                                          "BeginScene",
                                          "EndScene",
                                          "Present(src null, dst null)",
                                      }));
}

TEST(PresentFrame, PassesTheViewportRectangleOnceSet) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    engine.device()->clearLog();
    PresentFrame();
    SetViewportRect(0, 0, 1000, 504);
    PresentFrame();
    EXPECT_THAT(Filter(engine.device()->log, {"Present"}),
                ElementsAreArray({"Present(src null, dst null)", "Present(src 0 0 1000 504, dst 0 0 1000 504)"}));
    EXPECT_EQ(engine.window().presentCount(), 2);
}

TEST(PresentFrame, PresentsTheRectangleEvenWhenTheDeviceRefusedTheViewport) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // The last argument limits the failure to one call. SetViewportRect answers 0 for it but keeps
    // the rectangle all the same, which the next present shows.
    engine.device()->fail("SetViewport", D3DERR_INVALIDCALL, 1);
    EXPECT_EQ(SetViewportRect(0, 0, 640, 480), 0);
    engine.device()->clearLog();
    PresentFrame();
    EXPECT_THAT(Filter(engine.device()->log, {"Present"}),
                ElementsAreArray({"Present(src 0 0 640 480, dst 0 0 640 480)"}));
}

TEST(PresentFrame, PollsMouseThenJoystick) {
    EngineHarness engine;
    // This must precede open(), which is where the engine opens its input devices.
    engine.input->joystickAttached = true;
    ASSERT_EQ(engine.open(), 1);
    engine.input->log.clear();
    engine.input->mouse()->state[0] = 7;  // lX
    engine.input->joystick()->state[4] = 9;  // lY
    PresentFrame();
    EXPECT_THAT(engine.input->log, ElementsAreArray({"Mouse.GetDeviceState(16)", "Joystick.GetDeviceState(80)"}));
    EXPECT_EQ(Engine().MouseState.lX, 7);
    EXPECT_EQ(Engine().JoystickState.lY, 9);
}

TEST(PresentFrame, FailedPresentRecoversTheDeviceInTheSameCall) {
    EngineHarness engine({.recordDevice = true});
    ASSERT_EQ(engine.open(), 1);
    // Just one Present fails. The Reset it causes must come before PresentFrame returns, and with
    // the back buffer still lockable.
    engine.device()->fail("Present", D3DERR_DEVICELOST, 1);
    engine.device()->clearLog();
    PresentFrame();
    const CallLog& log = engine.device()->log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "Present(src null, dst null)");
    EXPECT_EQ(CountCalls(log, "Reset"), 1);
    EXPECT_EQ(engine.device()->lastResetParameters.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);

    // The next frame is normal, and its delta holds the recovery's pause.
    engine.device()->clearLog();
    PresentFrame();
    EXPECT_EQ(CountCalls(engine.device()->log, "Reset"), 0);
    EXPECT_GE(Engine().frameDelta, 0.1f);
}

}  // namespace
}  // namespace ondavi::test
