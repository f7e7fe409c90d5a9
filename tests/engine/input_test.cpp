// Keyboard, mouse and joystick: the openings' statuses, KeyDown's answers
// and reads, and the polls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

using ::testing::ElementsAreArray;

TEST(KeyDown, AnswersZeroBeforeTheEngineIsOpen) {
    EngineHarness engine;
    // The key is held so that a read would find it. The answers of 0, together with the read count
    // of 0, show that KeyDown stops before it reaches the device.
    engine.input->keyboard()->hold(DIK_1);
    for (int key : {-1, 0, DIK_1, DIK_ESCAPE, 255, 256}) EXPECT_EQ(KeyDown(key), 0) << key;
    EXPECT_EQ(engine.input->keyboard()->reads, 0);
}

TEST(KeyDown, AnswersHeldKeysAndAnyKey) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    FakeKeyboard& keyboard = *engine.input->keyboard();
    // -1 is not a key code but asks whether any key at all is down.
    EXPECT_EQ(KeyDown(-1), 0);
    EXPECT_EQ(KeyDown(DIK_1), 0);

    keyboard.hold(0xD3);  // any key at all, here DELETE
    EXPECT_EQ(KeyDown(-1), 1);
    EXPECT_EQ(KeyDown(0xD3), 1);
    EXPECT_EQ(KeyDown(DIK_1), 0);
    keyboard.liftAll();

    keyboard.hold(DIK_1);
    keyboard.hold(DIK_2);
    EXPECT_EQ(KeyDown(DIK_1), 1);
    EXPECT_EQ(KeyDown(DIK_2), 1);
    // The digit on the number pad has a code of its own, so a held DIK_1 does not answer for it.
    EXPECT_EQ(KeyDown(DIK_NUMPAD1), 0);
    keyboard.lift(DIK_1);
    EXPECT_EQ(KeyDown(DIK_1), 0);  // nothing is cached between reads
    EXPECT_EQ(KeyDown(DIK_2), 1);

    keyboard.liftAll();
    keyboard.hold(0);  // entry 0 counts for "any key" too
    EXPECT_EQ(KeyDown(-1), 1);
}

TEST(KeyDown, AnyNonZeroByteIsDown) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // DirectInput marks a held key with the high bit, 0x80. The value 0x01 lacks that bit, so this
    // passes only if KeyDown compares with zero and does not mask.
    engine.input->keyboard()->state[DIK_ESCAPE] = 0x01;
    EXPECT_EQ(KeyDown(DIK_ESCAPE), 1);
}

TEST(KeyDown, CodesOutsideTheTableAreNeverDown) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    auto& state = engine.input->keyboard()->state;
    // With all 256 entries down, a code that was wrapped or clamped into the table would answer 1:
    // 256 cut to a byte, for example, would hit entry 0. -1 is left out of the list because it has
    // its own meaning.
    std::fill(state.begin(), state.end(), 0x80);
    for (int key : {256, 257, 1000, -2, INT32_MIN, INT32_MAX}) EXPECT_EQ(KeyDown(key), 0) << key;
    // The engine's table has an entry beyond the 256 that the device fills; it must stay 0.
    EXPECT_EQ(Engine().KeyStates[256], 0);
    EXPECT_EQ(KeyDown(255), 1);
}

TEST(KeyDown, EveryQuestionReadsTheWholeKeyboard) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    FakeKeyboard& keyboard = *engine.input->keyboard();
    engine.input->log.clear();
    // The count is taken as a difference, so reads made before this point do not matter.
    const int before = keyboard.reads;
    for (int key : {DIK_1, DIK_NUMPAD1, DIK_2, DIK_NUMPAD2, DIK_ESCAPE}) KeyDown(key);
    EXPECT_EQ(keyboard.reads - before, 5);
    EXPECT_EQ(CountCalls(engine.input->log, "Keyboard.GetDeviceState(256)"), 5);
}

TEST(KeyDown, FailedReadAnswersZeroAndDoesNotAcquireAgain) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    FakeKeyboard& keyboard = *engine.input->keyboard();
    keyboard.hold(DIK_ESCAPE);
    // This read leaves the key marked as down in the engine's table. An answer taken from that old
    // table after a failed read would therefore be 1, not 0.
    ASSERT_EQ(KeyDown(DIK_ESCAPE), 1);

    engine.input->log.clear();
    // Two failures are armed for the two questions that follow; the third question reads
    // successfully again.
    keyboard.failures.fail("GetDeviceState", DIERR_INPUTLOST, 2);
    EXPECT_EQ(KeyDown(DIK_ESCAPE), 0);
    EXPECT_EQ(KeyDown(-1), 0);
    EXPECT_EQ(CountCalls(engine.input->log, "Keyboard.Acquire"), 0);
    EXPECT_EQ(KeyDown(DIK_ESCAPE), 1);  // the next successful read
}

TEST(KeyDown, NotAcquiredKeyboardAnswersZero) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    engine.input->keyboard()->hold(DIK_1);
    // Here no failure is injected: the key is still held, but the keyboard is no longer acquired,
    // and KeyDown must not report it.
    engine.input->keyboard()->Unacquire();
    EXPECT_EQ(KeyDown(DIK_1), 0);
    EXPECT_EQ(KeyDown(-1), 0);
}

// ---- openings ---------------------------------------------------------------------------------

struct OpeningCase {
    const char* failingStep;  // on the device, or "CreateDevice"
    // The value the opening returns when that step fails. It falls with progress, from 5 for no
    // device down to 2 for a failed Acquire; 1 is success.
    int status;
};

// GoogleTest finds this overload by its name and prints the step in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.failingStep; }

class KeyboardOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(KeyboardOpening, FailedStepAnswersItsStatusAndLeavesTheDeviceAbsent) {
    EngineHarness engine;
    const OpeningCase c = GetParam();
    FakeKeyboard& keyboard = *engine.input->keyboard();
    // Creating the device is a call on the input object, not on the keyboard, so its failure is
    // armed there under the device's name. Neither call gives a count, because the step must fail
    // twice: during open() and again in the direct call below.
    if (std::string(c.failingStep) == "CreateDevice")
        engine.input->failures.fail("Keyboard", E_FAIL);
    else
        keyboard.failures.fail(c.failingStep, E_FAIL);
    ASSERT_EQ(engine.open(), 1);  // the statuses do not reach OpenEngineOnWindow
    EXPECT_EQ(Engine().keyboardDevice, nullptr);
    EXPECT_EQ(keyboard.references(), 1u);  // what the engine got was released
    keyboard.hold(DIK_ESCAPE);
    EXPECT_EQ(KeyDown(DIK_ESCAPE), 0);
    EXPECT_EQ(KeyDown(-1), 0);
    EXPECT_NE(Engine().mouseDevice, nullptr);  // the others open as usual

    // The opening's own answer.
    EXPECT_EQ(OpenKeyboardDevice(engine.windowHandle(), 10), c.status);
    EXPECT_EQ(Engine().keyboardDevice, nullptr);
}

// The last argument names each case after its step, so that one can be picked with a test filter.
// Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, KeyboardOpening,
                         ::testing::Values(OpeningCase{"CreateDevice", 5}, OpeningCase{"SetDataFormat", 4},
                                           OpeningCase{"SetCooperativeLevel", 3}, OpeningCase{"Acquire", 2}),
                         [](const auto& info) { return std::string(info.param.failingStep); });

TEST(Opening, StepsRunInOrderWithTheEnginesOwnFormatCopy) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    // The mouse is opened a second time on a running engine, with the log emptied first, so that
    // the list shows the steps of one opening. DirectInput needs the data format before a device
    // can be acquired.
    engine.input->log.clear();
    EXPECT_EQ(OpenMouseDevice(engine.windowHandle(), 10), 1);
    EXPECT_THAT(engine.input->log, ElementsAreArray({"CreateDevice(Mouse)", "Mouse.SetDataFormat(16, 7, 2)",
                                                     "Mouse.SetCooperativeLevel(10)", "Mouse.Acquire"}));
    const DIDATAFORMAT& own = Engine().mouseFormat;
    EXPECT_EQ(own.dwSize, c_dfDIMouse.dwSize);
    EXPECT_EQ(own.dwObjSize, c_dfDIMouse.dwObjSize);
    EXPECT_EQ(own.dwFlags, c_dfDIMouse.dwFlags);
    EXPECT_EQ(own.dwDataSize, 16u);
    EXPECT_EQ(own.dwNumObjs, 7u);
    // The pointers are equal: the engine copies the format's header fields but shares the
    // library's table of objects.
    EXPECT_EQ(own.rgodf, c_dfDIMouse.rgodf);
    EXPECT_EQ(Engine().keyboardFormat.dwDataSize, 256u);
    EXPECT_EQ(Engine().keyboardFormat.dwNumObjs, 256u);
    EXPECT_EQ(Engine().keyboardFormat.dwFlags, DIDF_RELAXIS);
}

TEST(Opening, WithoutDirectInputEveryOpeningAnswers5) {
    EngineHarness engine;
    // This replaces the harness's fake before opening. The engine must still open without any
    // input, and each opening then answers as if the device could not be created.
    InstallFakeInput(nullptr);
    ASSERT_EQ(engine.open(), 1);
    EXPECT_EQ(OpenKeyboardDevice(engine.windowHandle(), 10), 5);
    EXPECT_EQ(OpenMouseDevice(engine.windowHandle(), 10), 5);
    EXPECT_EQ(OpenJoystickDevice(engine.windowHandle(), 9), 5);
}

TEST(Opening, NoJoystickAttachedAnswers5) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    EXPECT_EQ(OpenJoystickDevice(engine.windowHandle(), 9), 5);
    // A missing joystick makes its own poll answer 0 and leaves the mouse poll working.
    EXPECT_EQ(PollJoystick(), 0);
    EXPECT_EQ(PollMouse(), 1);
}

// ---- polls --------------------------------------------------------------------------------------

TEST(Poll, ReadsTheStatesAndAnswersZeroOnAFailedRead) {
    EngineHarness engine;
    engine.input->joystickAttached = true;
    ASSERT_EQ(engine.open(), 1);
    // The buttons follow three 4-byte axes, so the first one is at byte 3 * 4 = 12.
    engine.input->mouse()->state[12] = 0x80;  // first button
    EXPECT_EQ(PollMouse(), 1);
    EXPECT_EQ(Engine().MouseState.rgbButtons[0], 0x80);
    EXPECT_EQ(PollJoystick(), 1);

    engine.input->mouse()->failures.fail("GetDeviceState", DIERR_INPUTLOST, 1);
    engine.input->joystick()->failures.fail("GetDeviceState", DIERR_INPUTLOST, 1);
    EXPECT_EQ(PollMouse(), 0);
    EXPECT_EQ(PollJoystick(), 0);
    // The single armed failure is used up, so the poll works again without the device being opened
    // anew.
    EXPECT_EQ(PollMouse(), 1);
}

// A button counts as down from the poll that saw it until the next poll;
// asking reads no device.
TEST(Poll, JoystickButtonsComeFromTheLastPoll) {
    EngineHarness engine;
    engine.input->joystickAttached = true;
    ASSERT_EQ(engine.open(), 1);
    // The fake's state is plain bytes, so a button's place is the offset of rgbButtons plus its
    // number.
    const size_t buttons = offsetof(DIJOYSTATE, rgbButtons);
    std::vector<uint8_t>& state = engine.input->joystick()->state;
    state[buttons + kGamepadButtonStart] = 0x80;
    // 31 is the last of the 32 buttons in DIJOYSTATE; 32, asked below, would already lie beyond
    // the array.
    state[buttons + 31] = 0x80;
    EXPECT_EQ(JoystickButtonDown(kGamepadButtonStart), 0) << "not polled yet";
    ASSERT_EQ(PollJoystick(), 1);
    // Remembered so that the end of this block can show that the questions, including those out of
    // range, caused no further read.
    const int reads = engine.input->joystick()->reads;
    EXPECT_EQ(JoystickButtonDown(kGamepadButtonStart), 1);
    EXPECT_EQ(JoystickButtonDown(31), 1);
    EXPECT_EQ(JoystickButtonDown(kGamepadButtonA), 0);
    for (int outside : {-1, 32, 256}) EXPECT_EQ(JoystickButtonDown(outside), 0) << outside;
    EXPECT_EQ(engine.input->joystick()->reads, reads);

    state[buttons + kGamepadButtonStart] = 0;
    EXPECT_EQ(JoystickButtonDown(kGamepadButtonStart), 1) << "still the last poll's state";
    ASSERT_EQ(PollJoystick(), 1);
    EXPECT_EQ(JoystickButtonDown(kGamepadButtonStart), 0);
}

TEST(Poll, WithoutJoystickNoButtonIsDown) {
    EngineHarness engine;
    ASSERT_EQ(engine.open(), 1);
    EXPECT_EQ(PollJoystick(), 0);
    EXPECT_EQ(JoystickButtonDown(kGamepadButtonA), 0);
}

}  // namespace
}  // namespace ondavi::test
