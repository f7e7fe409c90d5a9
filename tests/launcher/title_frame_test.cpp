// Frame 120 of the title scene, checked for what must hold in it: the
// background and the scan lines everywhere but at the cube and the
// scroller, the gradient's colours on the cube's visible rows, and the
// scroller's glyphs where the text has got to.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/globals.h"
#include "launcher/title_scene.h"
#include "platform/soft/soft_device.h"
#include "platform/toolkit.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/frame_checks.h"

namespace ondavi::test {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 504;
constexpr int kFrames = 120;
// The scroller's band: text line at 440, waving 30 pixels up and down.
constexpr int kBandTop = 405;
constexpr int kBandBottom = 495;
constexpr int kGlyphTop = 440 - 30;
constexpr int kGlyphBottom = 440 + 30 + 15;
// The text enters at 1010 and moves 3 pixels a frame; no character has left yet.
constexpr int kTextLeft = 1010 - 3 * kFrames;

class TitleFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { composite_ = new std::vector<uint32_t>(BackgroundComposite()); }
    static void TearDownTestSuite() {
        delete composite_;
        composite_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(composite_->size(), size_t(kWidth) * kHeight);
        engine = std::make_unique<EngineHarness>(EngineSetup{.toolkitWindow = true});
        ASSERT_EQ(engine->open(), 1);
        launcher::SetUpTitleScene(scene);
        for (int i = 0; i < kFrames; ++i) launcher::DrawTitleFrame(scene);
        ASSERT_EQ(engine->window().presentCount(), kFrames);
        const MeshRecord* cube = FindRecord(*Engine().meshList, scene.cube);
        ASSERT_NE(cube, nullptr);
        // Every frame turned the cube (the frame delta was never 0).
        ASSERT_NEAR(cube->rotation.pitch, 0.9f * kFrames, 1e-3);
        frame = engine->window().frame();
        for (uint32_t& p : frame) p &= 0xFFFFFFu;

        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(sinf(kFrames * 3.1415927f / 200.0f), -0.5f, 0.0f);
        CameraAlongZ(eye, kWidth, kHeight, &view, &projection);
        cubeBox = ProjectedCubeBox(TurnedCubeWorld(kFrames, 0.9f, 0.9f, 0.9f), view, projection, kWidth, kHeight, 2);
    }

    uint32_t composite(int x, int y) const { return (*composite_)[size_t(y) * kWidth + x]; }
    uint32_t pixel(int x, int y) const { return frame[size_t(y) * kWidth + x]; }
    // Odd rows show the background exactly; even rows its darkened copy, to
    // the rounding of the blend.
    bool ShowsComposite(int x, int y) const {
        return ChannelDistance(pixel(x, y), composite(x, y)) <= (y % 2 == 0 ? 1 : 0);
    }
    void ReportIfFaulty(const PixelFaults& faults, const std::string& name) {
        if (faults.count() == 0) return;
        ADD_FAILURE() << faults.summary() << "\n  pictures: " << faults.save(name, frame);
    }

    static std::vector<uint32_t>* composite_;
    std::unique_ptr<EngineHarness> engine;
    launcher::TitleScene scene;
    std::vector<uint32_t> frame;
    Box cubeBox;
};

std::vector<uint32_t>* TitleFrameTest::composite_ = nullptr;

TEST_F(TitleFrameTest, BackgroundAndScanLinesEverywhereButCubeAndScroller) {
    // The cube stands left of and above the centre: the camera has swayed to
    // x = 0.95 and looks from y = -0.5.
    ASSERT_FALSE(cubeBox.empty());
    EXPECT_LT(cubeBox.right, 500);
    EXPECT_LT(cubeBox.bottom, kBandTop) << Describe(cubeBox);

    PixelFaults faults(kWidth, kHeight);
    Box changed;  // pixels outside the band that are not the composite
    for (int y = 0; y < kHeight; ++y) {
        if (y >= kBandTop && y <= kBandBottom) continue;
        for (int x = 0; x < kWidth; ++x) {
            if (ShowsComposite(x, y)) continue;
            changed.add(x, y);
            if (!cubeBox.contains(x, y))
                faults.add(x, y, y % 2 ? "background" : "background through overlay", composite(x, y), pixel(x, y));
        }
    }
    ReportIfFaulty(faults, "title_frame_background");

    // What differs is one blob filling the cube's projected box.
    ASSERT_FALSE(changed.empty());
    EXPECT_LE(std::abs(changed.left - cubeBox.left), 4) << Describe(changed) << " vs " << Describe(cubeBox);
    EXPECT_LE(std::abs(changed.right - cubeBox.right), 4) << Describe(changed) << " vs " << Describe(cubeBox);
    EXPECT_LE(std::abs(changed.top - cubeBox.top), 4) << Describe(changed) << " vs " << Describe(cubeBox);
    EXPECT_LE(std::abs(changed.bottom - cubeBox.bottom), 4) << Describe(changed) << " vs " << Describe(cubeBox);
}

TEST_F(TitleFrameTest, CubeShowsTheGradientOnOddRowsAndTheOverlayHidesItOnEvenRows) {
    const GradientColours gradient;
    PixelFaults faults(kWidth, kHeight);
    int cubePixels = 0, evenRowPixels = 0, evenRowComposite = 0;
    for (int y = cubeBox.top; y <= cubeBox.bottom; ++y)
        for (int x = cubeBox.left; x <= cubeBox.right; ++x) {
            if (y % 2 == 0) {
                ++evenRowPixels;
                if (ShowsComposite(x, y))
                    ++evenRowComposite;
                else
                    faults.add(x, y, "overlay over the cube", composite(x, y), pixel(x, y));
                continue;
            }
            if (pixel(x, y) == composite(x, y)) continue;  // background beside the cube
            ++cubePixels;
            if (!gradient.Contains(pixel(x, y))) faults.add(x, y, "gradient colour", composite(x, y), pixel(x, y));
        }
    // The turned cube covers well over a third of its box.
    const int oddRowArea = (cubeBox.right - cubeBox.left + 1) * ((cubeBox.bottom - cubeBox.top + 1) / 2);
    EXPECT_GT(cubePixels, oddRowArea * 2 / 5) << Describe(cubeBox);
    EXPECT_EQ(evenRowComposite, evenRowPixels);
    ReportIfFaulty(faults, "title_frame_cube");
}

TEST_F(TitleFrameTest, GlyphsOfTheFirstCharactersInTheScrollerBand) {
    const std::set<uint32_t> font = FontColours();
    std::set<uint32_t> darkFont;
    for (uint32_t c : font) darkFont.insert(ThroughOverlay(c));
    auto isFontColour = [&](uint32_t p, int y) {
        if (y % 2) return font.count(p) > 0;
        for (uint32_t c : darkFont)
            if (ChannelDistance(c, p) <= 1) return true;
        return false;
    };

    PixelFaults faults(kWidth, kHeight);
    Box glyphs;
    int warm = 0;
    for (int y = kBandTop; y <= kBandBottom; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (ShowsComposite(x, y)) continue;
            glyphs.add(x, y);
            const bool inText = x >= kTextLeft && y >= kGlyphTop && y <= kGlyphBottom;
            if (!inText)
                faults.add(x, y, "no glyph here", composite(x, y), pixel(x, y));
            else if (!isFontColour(pixel(x, y), y))
                faults.add(x, y, "font colour", composite(x, y), pixel(x, y));
            if (y % 2 && IsWarm(pixel(x, y))) ++warm;
        }
    ReportIfFaulty(faults, "title_frame_scroller");

    // The text reaches from its first character to the window's right edge.
    ASSERT_FALSE(glyphs.empty());
    EXPECT_LE(glyphs.left, kTextLeft + 4) << Describe(glyphs);
    EXPECT_GE(glyphs.right, kWidth - 8) << Describe(glyphs);
    EXPECT_GT(warm, 300);
}

constexpr int kCompared = 40;

// The title scene's first frames as presented, the window lending its
// memory or not, the device's clears of the whole target left to the draws
// or written at once; and where each was shown from (null: a copy).
void DrawTitleFrames(bool lend, bool deferClears, std::vector<std::vector<uint32_t>>* frames,
                     std::vector<const uint32_t*>* shownFrom) {
    EngineHarness engine(EngineSetup{.toolkitWindow = true});
    engine.window().lendFrameMemory(lend);
    ASSERT_EQ(engine.open(), 1);
    auto* soft = dynamic_cast<platform::soft::SoftDevice*>(Engine().device);
    ASSERT_NE(soft, nullptr);
    soft->setClearsDeferred(deferClears);
    launcher::TitleScene scene;
    launcher::SetUpTitleScene(scene);
    for (int i = 0; i < kCompared; ++i) {
        const platform::FrameMemory lent = engine.window().frameMemory(kWidth, kHeight);
        launcher::DrawTitleFrame(scene);
        ASSERT_EQ(engine.window().presentCount(), i + 1);
        std::vector<uint32_t> f = engine.window().frame();
        for (uint32_t& p : f) p &= 0xFFFFFFu;
        frames->push_back(std::move(f));
        shownFrom->push_back(lent.pixels == engine.window().frame().data() ? lent.pixels : nullptr);
    }
}

// The first frame of `a` and `b` that differs, written out; -1 when none.
int FirstDifferentFrame(const std::vector<std::vector<uint32_t>>& a, const std::vector<std::vector<uint32_t>>& b,
                        const std::string& nameA, const std::string& nameB) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) {
            ADD_FAILURE() << "frame " << i + 1 << " differs: "
                          << WritePpm(nameA + "_" + std::to_string(i + 1), a[i].data(), kWidth, kHeight) << " vs "
                          << WritePpm(nameB + "_" + std::to_string(i + 1), b[i].data(), kWidth, kHeight);
            return static_cast<int>(i);
        }
    return -1;
}

// The title scene drawn straight into memory the window lends (as a desktop
// window lends its surface) gives the frames drawn into the device's own
// back buffer and copied out, and shows each without a copy.
TEST(TitleFrameInLentMemory, GivesTheCopiedFramesWithoutACopy) {
    std::vector<std::vector<uint32_t>> copied, drawnInPlace;
    std::vector<const uint32_t*> copiedFrom, shownFrom;
    DrawTitleFrames(false, true, &copied, &copiedFrom);
    DrawTitleFrames(true, true, &drawnInPlace, &shownFrom);
    ASSERT_EQ(copied.size(), size_t(kCompared));
    ASSERT_EQ(drawnInPlace.size(), size_t(kCompared));
    for (int i = 0; i < kCompared; ++i) {
        EXPECT_EQ(copiedFrom[i], nullptr) << "frame " << i + 1 << ": nothing is lent without asking";
        EXPECT_NE(shownFrom[i], nullptr) << "frame " << i + 1 << " was not shown from the memory lent for it";
    }
    EXPECT_EQ(FirstDifferentFrame(drawnInPlace, copied, "title_lent", "title_copied"), -1);
    // The two buffers take turns.
    for (int i = 2; i < kCompared; ++i) EXPECT_EQ(shownFrom[i], shownFrom[i - 2]) << i;
    EXPECT_NE(shownFrom[0], shownFrom[1]);
}

// The clears the device leaves to the title's draws give the frames of
// clears written at once, in lent memory (two buffers in turn) and in the
// device's own.
TEST(TitleFrameWithPendingClears, GivesTheFramesOfClearsWrittenAtOnce) {
    for (const bool lend : {true, false}) {
        SCOPED_TRACE(lend ? "lent memory" : "own memory");
        std::vector<std::vector<uint32_t>> pending, atOnce;
        std::vector<const uint32_t*> from;
        DrawTitleFrames(lend, true, &pending, &from);
        DrawTitleFrames(lend, false, &atOnce, &from);
        ASSERT_EQ(pending.size(), size_t(kCompared));
        ASSERT_EQ(atOnce.size(), size_t(kCompared));
        EXPECT_EQ(FirstDifferentFrame(pending, atOnce, "title_pending_clears", "title_clears_at_once"), -1);
    }
}

}  // namespace
}  // namespace ondavi::test
