#include "tests/support/engine_fixtures.h"

#include <cstdio>
#include <filesystem>

#include "platform/toolkit.h"

namespace ondavi::test {

EngineHarness::EngineHarness(EngineSetup s) : setup(s) {
    DiscardEngine();
    platform::ResetEntryPoints();

    direct3D = new FailingDirect3D(static_cast<UINT>(0x80000020u));
    direct3D->recordDevices = setup.recordDevice;
    FailingDirect3D* d3d = direct3D;
    // The engine receives a reference of its own through AddRef, while the harness keeps the one
    // from new and releases it in the destructor.
    platform::Entry().direct3DCreate9 = [d3d](UINT sdkVersion) -> IDirect3D9* {
        d3d->lastSdkVersion = sdkVersion;
        d3d->AddRef();
        return d3d;
    };

    input = new FakeDirectInput();
    InstallFakeInput(input);

    sound = nullptr;
    if (setup.sound == SoundSetup::Fake) {
        sound = new FakeDirectSound();
        InstallFakeSound(sound);
    } else if (setup.sound == SoundSetup::None) {
        InstallFakeSound(nullptr);
    }

    if (setup.toolkitWindow) {
        toolkit::SelectBackend(toolkit::Backend::Offscreen);
        toolkit::Startup();
        toolkit::OpenWindow(0, 0, 0, setup.width, setup.height, "Ondavi V0.9", toolkit::kWindowFlagsFixed);
        handle_ = toolkit::WindowHandle(0);
        window_ = dynamic_cast<platform::OffscreenWindow*>(handle_);
    } else {
        // This window belongs to the harness; in the branch above the toolkit owns it and window_
        // only points to it.
        ownWindow_ = std::make_unique<platform::OffscreenWindow>(setup.width, setup.height);
        window_ = ownWindow_.get();
        handle_ = window_;
    }
    if (setup.prepareTables) PrepareEngineTables();
}

EngineHarness::~EngineHarness() {
    DiscardEngine();
    // The Direct3D entry holds a bare pointer to the fake, so it is replaced before the fake is
    // released.
    platform::ResetEntryPoints();
    // The engine's references are dropped with the globals, never released;
    // ours are released here, so the objects stay alive for anything the
    // engine left pointing at them.
    if (sound) sound->Release();
    input->Release();
    direct3D->Release();
    if (setup.toolkitWindow) toolkit::Release();
}

int EngineHarness::open() {
    if (!handle_) {
        ADD_FAILURE() << "no window to open the engine on";
        return 0;
    }
    return OpenEngineOnWindow(handle_);
}

std::string EngineHarness::saveFrame(const std::string& name) const {
    if (!window_) return "";
    return WritePpm(name, window_->frame().data(), window_->clientWidth(), window_->clientHeight());
}

void EngineTest::SetUp() {
    // Setup() is virtual and is called here, not in a constructor, so a derived fixture's override
    // takes effect.
    engine = std::make_unique<EngineHarness>(Setup());
    ASSERT_EQ(engine->open(), 1);
}

void RunEmptyFrame() {
    BeginFrame();
    EndFrame();
    PresentFrame();
}

std::string WritePpm(const std::string& name, const uint32_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return "";
    // With an error code create_directories does not throw; a missing directory shows up as a
    // failed fopen and an empty path.
    std::error_code ec;
    std::filesystem::create_directories(ONDAVI_TEST_OUTPUT_DIR, ec);
    std::string path = std::string(ONDAVI_TEST_OUTPUT_DIR) + "/" + name + ".ppm";
    // Binary mode keeps Windows from expanding a colour byte of 10 into two bytes.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int i = 0; i < width * height; ++i) {
        uint32_t p = pixels[i];
        // 0x00F5B000 is written as F5 B0 00; the top byte is dropped.
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
    return path;
}

}  // namespace ondavi::test
