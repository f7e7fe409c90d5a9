// Sprite draws as pixels on the software device: placement, scale, source
// rectangles, per-draw blend factors and depth against the 3D scene.
#include <functional>

#include "assets/assets.h"
#include "layer2d/layer2d.h"
#include "scene3d/scene3d.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

class SpritePixelTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        SetViewportRect(0, 0, 1000, 504);
        SetClearColor(0x000000);
    }

    // A sprite made from a PNG written from a w x h texture of `texel(x, y)`.
    Handle MakeSprite(int w, int h, const std::function<uint32_t(int, int)>& texel) {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(Engine().device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
            return 0;
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = texel(x, y);
        texture->UnlockRect(0);
        IDirect3DSurface9* surface = nullptr;
        texture->GetSurfaceLevel(0, &surface);
        ID3DXBuffer* png = nullptr;
        D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, surface, nullptr, nullptr);
        surface->Release();
        texture->Release();
        if (!png) return 0;
        const Handle sprite = CreateSpriteFromMemory(png->GetBufferPointer(), png->GetBufferSize());
        png->Release();
        return sprite;
    }

    static uint32_t Pattern(int x, int y) { return 0xFF000000u | ((40 + 20 * x) << 16) | ((30 + 25 * y) << 8) | 0x80; }

    // One frame of the given work; the presented pixels.
    const platform::OffscreenWindow& Frame(const std::function<void()>& work) {
        BeginFrame();
        work();
        EndFrame();
        PresentFrame();
        return engine->window();
    }
    uint32_t At(int x, int y) const { return engine->window().pixel(x, y) & 0xFFFFFF; }
    void SaveOnFailure(const std::string& name) {
        if (HasFailure()) engine->saveFrame(name);
    }
};

TEST_F(SpritePixelTest, TopLeftTexelLandsOnTheDrawPosition) {
    const Handle s = MakeSprite(8, 6, Pattern);
    ASSERT_NE(s, 0u);
    Frame([&] {
        DrawSprite(s, 100, 50);
        RenderSpriteQueue();
    });
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(At(100 + x, 50 + y), Pattern(x, y) & 0xFFFFFF) << x << ", " << y;
    EXPECT_EQ(At(99, 50), 0u);
    EXPECT_EQ(At(108, 50), 0u);
    EXPECT_EQ(At(100, 49), 0u);
    EXPECT_EQ(At(100, 56), 0u);
    SaveOnFailure("sprite_placement");
}

TEST_F(SpritePixelTest, HalfScaleKeepsTheTopLeftCorner) {
    const Handle s = MakeSprite(16, 8, [](int, int) { return 0xFFC08040u; });
    ASSERT_NE(s, 0u);
    SetSpriteScale(s, 50.0f, 50.0f);
    Frame([&] {
        DrawSprite(s, 100, 50);
        RenderSpriteQueue();
    });
    for (int y = 50; y < 54; ++y)
        for (int x = 100; x < 108; ++x) EXPECT_EQ(At(x, y), 0xC08040u) << x << ", " << y;
    EXPECT_EQ(At(108, 50), 0u);
    EXPECT_EQ(At(100, 54), 0u);
    EXPECT_EQ(At(99, 50), 0u);
    SaveOnFailure("sprite_half_scale");
}

TEST_F(SpritePixelTest, SourceRectangleDrawsOnlyThatPart) {
    const Handle s = MakeSprite(8, 6, Pattern);
    ASSERT_NE(s, 0u);
    Frame([&] {
        DrawSpriteRect(s, 200, 60, 2, 1, 3, 2, 255);
        RenderSpriteQueue();
    });
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At(200 + x, 60 + y), Pattern(2 + x, 1 + y) & 0xFFFFFF) << x << ", " << y;
    EXPECT_EQ(At(203, 60), 0u);
    EXPECT_EQ(At(200, 62), 0u);
    EXPECT_EQ(At(199, 60), 0u);
    SaveOnFailure("sprite_source_rect");
}

TEST_F(SpritePixelTest, EachDrawUsesItsOwnBlendFactors) {
    SetClearColor(0x0000FF);  // red background (RGB value)
    const Handle s = MakeSprite(4, 4, [](int, int) { return 0xFF00FF00u; });
    ASSERT_NE(s, 0u);
    Frame([&] {
        QueueSpriteDraw(s, 10, 10, 128);  // SRCALPHA / INVSRCALPHA: half green over red
        SetSpriteBlend(s, D3DBLEND_ONE, D3DBLEND_ZERO);
        QueueSpriteDraw(s, 20, 10, 128);  // the texel as it is
        SetSpriteBlend(s, D3DBLEND_ZERO, D3DBLEND_ONE);
        QueueSpriteDraw(s, 30, 10, 255);  // the background as it is
        RenderSpriteQueue();
    });
    const uint32_t blended = At(11, 11);
    EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 127, 2);
    EXPECT_NEAR(static_cast<int>((blended >> 8) & 0xFF), 128, 2);
    EXPECT_EQ(At(21, 11), 0x00FF00u);
    EXPECT_EQ(At(31, 11), 0xFF0000u);
    SaveOnFailure("sprite_blend");
}

TEST_F(SpritePixelTest, DrawColourIsOpaqueWhiteForDrawSprite) {
    const Handle s = MakeSprite(2, 2, [](int, int) { return 0x80FFFFFFu; });  // half-transparent white
    ASSERT_NE(s, 0u);
    Frame([&] {
        DrawSprite(s, 0, 0);
        RenderSpriteQueue();
    });
    const uint32_t p = At(0, 0);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 2);  // alpha as the texture has it
}

// The cube of the title scene, untextured, at (0, 0, 3.5) before a camera.
class SpriteDepthTest : public SpritePixelTest {
protected:
    void SetUp() override {
        SpritePixelTest::SetUp();
        if (HasFatalFailure()) return;
        CreateCamera();
        CreateLight(1);
        cube = CreateCube();
        ASSERT_NE(cube, 0u);
        PositionEntity(cube, 0, 0, 3.5f);
        const assets::Blob jpeg = assets::BackgroundJpeg();
        background = CreateSpriteFromMemory(jpeg.data, static_cast<uint32_t>(jpeg.size));
        ASSERT_NE(background, 0u);
    }
    Handle cube = 0, background = 0;
};

TEST_F(SpriteDepthTest, SpriteBehindTheCubeIsHiddenByIt) {
    // The cube first: what it wrote into the depth buffer decides.
    const platform::OffscreenWindow& alone = Frame([&] { RenderEntity(cube); });
    const uint32_t cubeColour = alone.pixel(500, 252) & 0xFFFFFF;
    ASSERT_NE(cubeColour, 0u);

    SetSpriteDepth(background, 9.0f);
    Frame([&] {
        RenderEntity(cube);
        DrawSprite(background, 0, 0);
        RenderSpriteQueue();
    });
    const uint32_t corner = At(5, 5);
    EXPECT_EQ(At(500, 252), cubeColour);
    EXPECT_NE(corner, 0u);  // the background shows around the cube

    SetSpriteDepth(background, 2.0f);  // in front of the cube's front face at 3.0
    Frame([&] {
        RenderEntity(cube);
        DrawSprite(background, 0, 0);
        RenderSpriteQueue();
    });
    EXPECT_NE(At(500, 252), cubeColour);
    EXPECT_EQ(At(5, 5), corner);
    SaveOnFailure("sprite_depth");
}

TEST_F(SpriteDepthTest, TransparentTexelsLeaveTheDepthBufferAlone) {
    // The scan-line overlay at depth 0: its alpha-72 rows write depth 0 and
    // hide the cube drawn after them, its transparent rows write nothing.
    const assets::Blob png = assets::OverlayPng();
    const Handle overlay = CreateSpriteFromMemory(png.data, static_cast<uint32_t>(png.size));
    ASSERT_NE(overlay, 0u);
    SetSpriteDepth(overlay, 0.0f);
    const platform::OffscreenWindow& w = Frame([&] {
        DrawSprite(overlay, 0, 0);
        RenderSpriteQueue();
        RenderEntity(cube);
    });
    EXPECT_NE(w.pixel(500, 253) & 0xFFFFFF, 0u);  // odd row: the cube
    EXPECT_EQ(w.pixel(500, 252) & 0xFFFFFF, 0u);  // even row: black overlay over black, cube hidden
    SaveOnFailure("sprite_alpha_test_depth");
}

}  // namespace
}  // namespace ondavi::test
