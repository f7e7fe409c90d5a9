// The title scene through a lost presentation surface: the first frame shown
// after the device came back is the frame an uninterrupted run shows at the
// same frame count, and what a reset wipes is back on the device.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "launcher/title_scene.h"
#include "platform/toolkit.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/frame_checks.h"
#include "tests/support/matrix_checks.h"

namespace ondavi::test {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 504;
constexpr int kFramesBeforeLoss = 10;
// Kept short: every failed present costs a 100 ms recovery attempt.
constexpr int kRefusedRestores = 2;
constexpr int kMaxLostFrames = 6;

// One run of the title scene on a fresh engine, as the launcher builds it.
class TitleRun {
public:
    TitleRun() : engine_(std::make_unique<EngineHarness>(EngineSetup{.recordDevice = true, .toolkitWindow = true})) {
        opened_ = engine_->open() == 1;
        if (!opened_) return;
        launcher::SetUpTitleScene(scene);
    }
    bool opened() const { return opened_; }
    // One pass of the frame cycle; true when its present reached the window.
    bool Frame() {
        const int before = engine_->window().presentCount();
        engine_->device()->clearLog();  // keeps the record of one frame only
        BeginFrame();
        launcher::DrawTitleScene(scene);
        EndFrame();
        PresentFrame();
        ++frames;
        return engine_->window().presentCount() > before;
    }
    std::vector<uint32_t> Shown() const {
        std::vector<uint32_t> f = engine_->window().frame();
        for (uint32_t& p : f) p &= 0xFFFFFFu;
        return f;
    }
    EngineHarness& engine() { return *engine_; }

    launcher::TitleScene scene;
    int frames = 0;

private:
    std::unique_ptr<EngineHarness> engine_;
    bool opened_ = false;
};

// Pixels of `actual` that are not those of `expected`, pictures saved on failure.
void ExpectSameFrame(const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual,
                     const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size());
    PixelFaults faults(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + x;
            if (actual[i] != expected[i]) faults.add(x, y, "uninterrupted run", expected[i], actual[i]);
        }
    if (faults.count() > 0) {
        ADD_FAILURE() << name << ": " << faults.summary() << "\n  pictures: " << faults.save(name, actual) << " "
                      << WritePpm(name + "_expected", expected.data(), kWidth, kHeight);
    }
}

constexpr float kMatrixTolerance = 1e-6f;

// What a reset wipes and recovery puts back, asked of the device and the batches.
void ExpectDeviceStateRestored(TitleRun& run) {
    IDirect3DDevice9* device = run.engine().device()->inner();
    const CameraRecord* camera = FindRecord(*Engine().cameraList, run.scene.camera);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->active, 1);

    D3DXMATRIX view, projection;
    CameraAlongZ(D3DXVECTOR3(run.scene.swayOffset, -0.5f, 0.0f), kWidth, kHeight, &view, &projection);
    D3DMATRIX onDevice{};
    device->GetTransform(D3DTS_VIEW, &onDevice);
    EXPECT_TRUE(SameMatrix(onDevice, view, kMatrixTolerance)) << "view";
    device->GetTransform(D3DTS_PROJECTION, &onDevice);
    EXPECT_TRUE(SameMatrix(onDevice, projection, kMatrixTolerance)) << "projection";
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, UINT(kWidth));
    EXPECT_EQ(viewport.Height, UINT(kHeight));

    ASSERT_EQ(Engine().lightList->size(), 1u);
    const LightRecord& light = Engine().lightList->front();
    D3DLIGHT9 onDeviceLight{};
    ASSERT_EQ(device->GetLight(light.index, &onDeviceLight), D3D_OK);
    const float n = 1.0f / std::sqrt(3.0f);
    EXPECT_NEAR(onDeviceLight.Direction.x, n, 1e-6);
    EXPECT_NEAR(onDeviceLight.Direction.y, n, 1e-6);
    EXPECT_NEAR(onDeviceLight.Direction.z, n, 1e-6);
    EXPECT_EQ(onDeviceLight.Type, light.light.Type);
    BOOL enabled = FALSE;
    device->GetLightEnable(light.index, &enabled);
    EXPECT_TRUE(enabled);

    // Batches that were not given their device resources back refuse Begin.
    for (SpriteRecord& sprite : *Engine().spriteList) {
        ASSERT_NE(sprite.batch, nullptr);
        EXPECT_EQ(sprite.batch->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
        sprite.batch->End();
    }
    ASSERT_FALSE(Engine().fontList->empty());
    for (FontRecord& font : *Engine().fontList) {
        ASSERT_NE(font.font, nullptr);
        RECT r{0, 0, 0, 0};
        EXPECT_GT(font.font->DrawTextA(nullptr, "ONDAVI", -1, &r, DT_CALCRECT, 0xFFFFFFFFu), 0);
        ASSERT_NE(font.batch, nullptr);
        EXPECT_EQ(font.batch->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
        font.batch->End();
    }
}

TEST(TitleSceneRecovery, FirstFrameAfterALostSurfaceIsThatOfAnUninterruptedRun) {
    std::vector<uint32_t> beforeLoss, afterLoss;
    int firstFrameBack = 0;
    {
        TitleRun run;
        ASSERT_TRUE(run.opened());
        for (int i = 0; i < kFramesBeforeLoss; ++i) ASSERT_TRUE(run.Frame());
        beforeLoss = run.Shown();

        run.engine().window().loseSurface(kRefusedRestores);
        int lostFrames = 0;
        while (!run.Frame()) {
            ASSERT_EQ(run.engine().device()->resetCount, lostFrames + 1) << "one attempt per failed present";
            ASSERT_LT(++lostFrames, kMaxLostFrames) << "the device never came back";
        }
        // Two refused restores, then the third attempt's reset succeeds.
        EXPECT_EQ(lostFrames, kRefusedRestores + 1);
        EXPECT_EQ(run.engine().device()->resetCount, lostFrames);
        EXPECT_EQ(run.engine().window().presentCount(), kFramesBeforeLoss + 1);
        firstFrameBack = run.frames;
        afterLoss = run.Shown();
        ExpectDeviceStateRestored(run);
    }

    // A second run on fresh engine globals, never interrupted. Its frame
    // before the loss must match too, or the runs are not comparable.
    TitleRun reference;
    ASSERT_TRUE(reference.opened());
    while (reference.frames < kFramesBeforeLoss) ASSERT_TRUE(reference.Frame());
    ExpectSameFrame(reference.Shown(), beforeLoss, "title_recovery_before_loss");
    while (reference.frames < firstFrameBack) ASSERT_TRUE(reference.Frame());
    ExpectSameFrame(reference.Shown(), afterLoss, "title_recovery_first_frame_back");
    // The scene moved on while nothing was shown.
    EXPECT_NE(beforeLoss, afterLoss);
}

}  // namespace
}  // namespace ondavi::test
