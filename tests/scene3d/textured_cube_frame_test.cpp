// The lit cube wearing the title scene's gradient texture, alone on the
// clear colour: where it lies, how big it is, and that it shows the
// texture's own colours (emissive white saturates the lighting).
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "launcher/title_scene.h"
#include "platform/toolkit.h"
#include "scene3d/scene3d.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/frame_checks.h"

namespace ondavi::test {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 504;

TEST(GradientColours, AcceptTheTexelsAndTheirBlendsButNotDarkenedOrSwappedOnes) {
    const GradientColours gradient;
    // Texels are rounded to whole channel values: within 1 of the corners' hull.
    for (uint32_t t : gradient.texels()) EXPECT_TRUE(gradient.Contains(t, 1)) << std::hex << t;
    const auto& t = gradient.texels();
    auto mix = [](uint32_t a, uint32_t b) {
        const Colour x = ColourOf(a), y = ColourOf(b);
        return XrgbOf({(x.r + y.r) / 2, (x.g + y.g) / 2, (x.b + y.b) / 2});
    };
    EXPECT_TRUE(gradient.Contains(mix(t[0], t[24])));
    EXPECT_TRUE(gradient.Contains(mix(t[4], t[20])));   // wrapping across the texture
    EXPECT_FALSE(gradient.Contains(ScaledColour(t[0], 1, 2)));  // lit at half
    EXPECT_FALSE(gradient.Contains(ScaledColour(t[12], 3, 4)));
    const Colour c = ColourOf(t[6]);
    EXPECT_FALSE(gradient.Contains(XrgbOf({c.b, c.g, c.r})));  // red and blue swapped
    EXPECT_FALSE(gradient.Contains(0xFFFFFF));
}

class TexturedCubeFrame : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        toolkit::SelectBackend(toolkit::Backend::Offscreen);
        toolkit::Startup();
    }
    void TearDown() override {
        toolkit::Release();
        EngineTest::TearDown();
    }

    // Builds the cube as the title scene does, turns it once, draws one frame.
    void Draw(float turnX, float turnY, float turnZ) {
        SetViewportRect(0, 0, kWidth, kHeight);
        SetClearColor(launcher::kTitleClearRgb);
        ASSERT_NE(CreateCamera(), 0u);
        ASSERT_NE(CreateLight(1), 0u);
        const Handle cube = CreateCube();
        ASSERT_NE(cube, 0u);
        PositionEntity(cube, 0.0f, 0.0f, 3.5f);
        ASSERT_NE(toolkit::CreateImage(0, 5, 5), 0u);
        FillImageGradient(0, 0, toolkit::RGB(245, 176, 0), toolkit::RGB(44, 31, 96), toolkit::RGB(25, 12, 74),
                          toolkit::RGB(100, 89, 87));
        const Handle texture = CreateTextureFromImage(0);
        ASSERT_NE(texture, 0u);
        ASSERT_EQ(SetEntityTexture(cube, texture), 1);
        toolkit::FreeImage(0);
        const bool turned = turnX != 0 || turnY != 0 || turnZ != 0;
        if (turned) {
            ASSERT_EQ(TurnEntity(cube, turnX, turnY, turnZ), 1);  // the frame delta is 1/60 here
        }

        BeginFrame();
        RenderEntity(cube);
        EndFrame();
        PresentFrame();
        ASSERT_EQ(engine->window().presentCount(), 1);
        frame = engine->window().frame();
        for (uint32_t& p : frame) p &= 0xFFFFFFu;

        D3DXMATRIX view, projection;
        CameraAlongZ(D3DXVECTOR3(0, 0, 0), kWidth, kHeight, &view, &projection);
        expected = ProjectedCubeBox(TurnedCubeWorld(turned ? 1 : 0, turnX, turnY, turnZ), view, projection, kWidth,
                                    kHeight, 0);
    }
    uint32_t pixel(int x, int y) const { return frame[size_t(y) * kWidth + x]; }

    // Every pixel outside `allowed` is the clear colour, every one inside is
    // the clear colour or a gradient colour; returns the box of the others.
    Box CheckClearAroundGradientInside(const Box& allowed, const std::string& name) {
        const GradientColours gradient;
        PixelFaults faults(kWidth, kHeight);
        Box drawn;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t p = pixel(x, y);
                if (p == kTitleClearColour) continue;
                drawn.add(x, y);
                if (!allowed.contains(x, y))
                    faults.add(x, y, "clear colour", kTitleClearColour, p);
                else if (!gradient.Contains(p))
                    faults.add(x, y, "gradient colour", kTitleClearColour, p);
            }
        if (faults.count() > 0) ADD_FAILURE() << faults.summary() << "\n  pictures: " << faults.save(name, frame);
        return drawn;
    }

    std::vector<uint32_t> frame;
    Box expected;  // the cube's corners on the screen
};

TEST_F(TexturedCubeFrame, UnturnedCubeShowsItsFrontFaceCentredWithTheWholeTexture) {
    Draw(0, 0, 0);
    // The front face lies at z = 3.0: half a unit is 0.5 / 3.0 x 2.414 x 252 = 101.4 pixels.
    EXPECT_NEAR(expected.bottom - expected.top, 203, 1) << Describe(expected);

    const Box drawn = CheckClearAroundGradientInside(expected.grown(1, kWidth, kHeight), "textured_cube_front");
    ASSERT_FALSE(drawn.empty());
    EXPECT_NEAR((drawn.left + drawn.right) / 2.0, 499.5, 1.0) << Describe(drawn);
    EXPECT_NEAR((drawn.top + drawn.bottom) / 2.0, 251.5, 1.0) << Describe(drawn);
    EXPECT_NEAR(drawn.right - drawn.left, 2 * 101.4, 2.0) << Describe(drawn);
    EXPECT_NEAR(drawn.bottom - drawn.top, 2 * 101.4, 2.0) << Describe(drawn);

    // The face is filled, and each texel shows at its centre somewhere on it
    // (magnified 40 times, so a pixel near a texel centre is that texel).
    for (int y = drawn.top + 2; y <= drawn.bottom - 2; ++y)
        for (int x = drawn.left + 2; x <= drawn.right - 2; ++x)
            ASSERT_NE(pixel(x, y), kTitleClearColour) << "hole at " << x << ", " << y;
    const GradientColours gradient;
    for (uint32_t texel : gradient.texels()) {
        bool seen = false;
        for (int y = drawn.top; y <= drawn.bottom && !seen; ++y)
            for (int x = drawn.left; x <= drawn.right && !seen; ++x) seen = ChannelDistance(pixel(x, y), texel) <= 2;
        EXPECT_TRUE(seen) << "texel " << std::hex << texel << " nowhere on the face";
    }
}

struct Turn {
    float x, y, z;
};

class TurnedTexturedCubeFrame : public TexturedCubeFrame, public ::testing::WithParamInterface<Turn> {};

TEST_P(TurnedTexturedCubeFrame, StaysInsideItsProjectedCornersWithGradientColoursOnTheClearColour) {
    const Turn t = GetParam();
    Draw(t.x, t.y, t.z);
    const Box drawn = CheckClearAroundGradientInside(expected.grown(2, kWidth, kHeight), "textured_cube_turned");
    ASSERT_FALSE(drawn.empty());
    EXPECT_LE(std::abs(drawn.left - expected.left), 2) << Describe(drawn) << " vs " << Describe(expected);
    EXPECT_LE(std::abs(drawn.right - expected.right), 2) << Describe(drawn) << " vs " << Describe(expected);
    EXPECT_LE(std::abs(drawn.top - expected.top), 2) << Describe(drawn) << " vs " << Describe(expected);
    EXPECT_LE(std::abs(drawn.bottom - expected.bottom), 2) << Describe(drawn) << " vs " << Describe(expected);
    // The frame's rim is the clear colour.
    for (int x = 0; x < kWidth; ++x) {
        ASSERT_EQ(pixel(x, 0), kTitleClearColour) << x;
        ASSERT_EQ(pixel(x, kHeight - 1), kTitleClearColour) << x;
    }
    for (int y = 0; y < kHeight; ++y) {
        ASSERT_EQ(pixel(0, y), kTitleClearColour) << y;
        ASSERT_EQ(pixel(kWidth - 1, y), kTitleClearColour) << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedTexturedCubeFrame,
                         ::testing::Values(Turn{30.0f, 40.0f, 50.0f}, Turn{108.0f, 108.0f, 108.0f},
                                           Turn{0.0f, 45.0f, 0.0f}, Turn{0.9f, 0.9f, 0.9f}));

}  // namespace
}  // namespace ondavi::test
