// Opening the engine in a test: the software Direct3D behind a
// FailingDirect3D (no failures unless a test sets some; optionally handing
// out RecordingDevices), a fake DirectInput with a keyboard the test holds
// keys on, a fake (or no) DirectSound, on an off-screen window of a chosen
// client size whose presented frame the test reads back.
//
//   EngineHarness engine({.recordDevice = true});
//   engine.direct3D->fail("CheckDeviceFormat");  // before open(), optional
//   ASSERT_EQ(engine.open(), 1);
//   engine.input->keyboard()->hold(DIK_1);
//   ondavi::BeginFrame(); ondavi::EndFrame(); ondavi::PresentFrame();
//   uint32_t p = engine.window().pixel(10, 10);
//
// The destructor discards the engine globals and puts the real entry points
// back (nothing the engine made is released: each test is its own process).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/entry.h"
#include "platform/window.h"
#include "tests/support/fake_input.h"
#include "tests/support/recording_device.h"

namespace ondavi::test {

enum class SoundSetup {
    Fake,    // a FakeDirectSound that accepts the exclusive level
    None,    // DirectSoundCreate8 fails (status code 13)
    System,  // the platform's real DirectSound
};

struct EngineSetup {
    int width = 1000;
    int height = 504;
    // CreateDevice hands out a RecordingDevice around the software device.
    bool recordDevice = false;
    SoundSetup sound = SoundSetup::Fake;
    // Open the engine on the off-screen toolkit's window 0 (toolkit started
    // with the off-screen backend) instead of a free-standing off-screen
    // window: needed where the engine asks the toolkit about window 0.
    bool toolkitWindow = false;
    // Call PrepareEngineTables before opening.
    bool prepareTables = true;
};

class EngineHarness {
public:
    explicit EngineHarness(EngineSetup setup = {});
    ~EngineHarness();
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    // OpenEngineOnWindow on the harness window; its status.
    int open();

    const EngineSetup setup;
    FailingDirect3D* direct3D;  // behind Direct3DCreate9 (one reference is ours)
    FakeDirectInput* input;     // behind DirectInput8Create
    FakeDirectSound* sound;     // behind DirectSoundCreate8; null for None/System

    HWND windowHandle() const { return handle_; }
    platform::OffscreenWindow& window() const { return *window_; }
    // The RecordingDevice of the latest CreateDevice (recordDevice only).
    RecordingDevice* device() const { return direct3D->lastDevice; }

    // Writes the last presented frame as a PPM picture to the test output
    // directory; returns the path (empty on failure).
    std::string saveFrame(const std::string& name) const;

private:
    HWND handle_ = nullptr;
    platform::OffscreenWindow* window_ = nullptr;
    std::unique_ptr<platform::OffscreenWindow> ownWindow_;
};

// A test fixture with the engine open (status 1 asserted) on a 1000 x 504
// off-screen window; override Setup() to choose another setup.
class EngineTest : public ::testing::Test {
protected:
    virtual EngineSetup Setup() const { return {}; }
    void SetUp() override;
    void TearDown() override { engine.reset(); }
    std::unique_ptr<EngineHarness> engine;
};

// One BeginFrame / EndFrame / PresentFrame.
void RunEmptyFrame();

// Writes `pixels` (X8R8G8B8, width x height, top row first) as a PPM picture
// named `name` into the test output directory; returns the path or "".
std::string WritePpm(const std::string& name, const uint32_t* pixels, int width, int height);

}  // namespace ondavi::test
