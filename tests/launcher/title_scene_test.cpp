// The title scene: what the build makes, the camera sway, the depth and
// blend values each frame's draws carry, the draw order and the picture.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "engine/engine.h"
#include "launcher/title_scene.h"
#include "platform/toolkit.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

// Drives the title scene on an offscreen engine and checks the records it builds, the device calls
// it makes and the pixels it shows. Each fixture test calls Open first, which starts the engine
// and then builds the scene, and after that draws one picture per Frame call. Records are looked
// up by handle in the engine's global lists. The tests on depth, blending and draw order open with
// recording on and put named recorders around two sprite batches, so that sprite and device calls
// land in one log in the order they happen.
class TitleSceneTest : public ::testing::Test {
protected:
    // A small window draws little: for the tests that only count frames.
    void Open(bool record, int width = 1000, int height = 504) {
        engine = std::make_unique<EngineHarness>(
            EngineSetup{.width = width, .height = height, .recordDevice = record, .toolkitWindow = true});
        ASSERT_EQ(engine->open(), 1);
        launcher::SetUpTitleScene(scene, width, height);
    }
    void Frame() { launcher::DrawTitleFrame(scene); }
    CameraRecord* Camera() { return FindRecord(*Engine().cameraList, scene.camera); }
    SpriteRecord* Sprite(Handle h) { return FindRecord(*Engine().spriteList, h); }

    std::unique_ptr<EngineHarness> engine;
    launcher::TitleScene scene;
};

TEST_F(TitleSceneTest, BuildMakesCameraLightTexturedCubeScrollerAndSprites) {
    Open(false);
    EngineGlobals& g = Engine();
    EXPECT_NE(scene.camera, 0u);
    EXPECT_NE(scene.light, 0u);
    EXPECT_NE(scene.cube, 0u);
    EXPECT_NE(scene.background, 0u);
    EXPECT_NE(scene.overlay, 0u);
    EXPECT_EQ(g.cameraList->size(), 1u);
    EXPECT_EQ(g.lightList->size(), 1u);
    ASSERT_EQ(g.meshList->size(), 1u);

    // The gradient texture is on the cube and image 0 is gone again.
    const MeshRecord& cube = g.meshList->front();
    ASSERT_FALSE(cube.layers.layers.empty());
    EXPECT_NE(FindRecord(*g.textureList, cube.layers.layers.front()), nullptr);
    EXPECT_FALSE(toolkit::IsImage(0));

    // Sprite list: the scroll font's sprite, the background, the overlay.
    ASSERT_EQ(g.spriteList->size(), 3u);
    auto it = g.spriteList->begin();
    // List order is checked because it is also the draw order: the background has to come before
    // the overlay that darkens it.
    EXPECT_EQ(HandleOf(*it++), (*g.ScrollFonts)[0].sprite);
    EXPECT_EQ(HandleOf(*it++), scene.background);
    EXPECT_EQ(HandleOf(*it++), scene.overlay);
    EXPECT_EQ(Sprite(scene.background)->width, 1000);
    EXPECT_EQ(Sprite(scene.background)->height, 504);
    EXPECT_EQ(Sprite(scene.overlay)->width, 1000);

    EXPECT_EQ((*g.ScrollTexts)[0], std::string(assets::ScrollText()) + " ");  // the scroller's gap
}

// The sway follows sin(frame * pi / 200), so a full swing takes 400 frames: frame 100 gives sin(pi
// / 2) = 1, frame 200 gives 0 and frame 300 gives -1.
TEST_F(TitleSceneTest, CameraSwaysOncePerFrameOnASine) {
    Open(false, 64, 32);
    ASSERT_NE(Camera(), nullptr);
    EXPECT_EQ(Camera()->eye.x, 0.0f);
    struct Point {
        int frame;
        float x;
    };
    int done = 0;
    for (const Point p : {Point{100, 1.0f}, Point{200, 0.0f}, Point{300, -1.0f}}) {
        // The count carries over from point to point, so each one adds 100 frames and the test
        // draws 300 in all.
        for (; done < p.frame; ++done) Frame();
        EXPECT_NEAR(Camera()->eye.x, p.x, 1e-5) << "after frame " << p.frame;
        EXPECT_EQ(Camera()->eye.y, -0.5f);
        EXPECT_EQ(Camera()->eye.z, 0.0f);
        EXPECT_EQ(scene.swayCounter, static_cast<float>(p.frame));
    }
}

// The z of the translation row the sprite batch of `name` was given, for each
// SetTransform in `log`.
std::vector<float> DrawDepths(const CallLog& log, const std::string& name) {
    std::vector<float> depths;
    const std::string prefix = name + ".SetTransform(";
    for (const std::string& line : log) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        // The wanted z is the last number on the line, so parsing starts after the last space and
        // strtof stops at the closing bracket.
        const size_t lastSpace = line.rfind(' ');
        depths.push_back(std::strtof(line.c_str() + lastSpace + 1, nullptr));
    }
    return depths;
}

// The blend factors in force on the device at the first draw of `name`.
std::pair<int, int> BlendAtDraw(const CallLog& log, const std::string& name) {
    // A factor stays -1 when the log holds no call that sets it before the draw; calls made before
    // the log was cleared do not count.
    int src = -1, dest = -1;
    for (const std::string& line : log) {
        // States 19 and 20 are Direct3D's source and destination blend. The offset 19 is the
        // length of the prefix, the same for both, and only happens to equal the first state's
        // number.
        if (line.rfind("SetRenderState(19, ", 0) == 0) src = std::atoi(line.c_str() + 19);
        if (line.rfind("SetRenderState(20, ", 0) == 0) dest = std::atoi(line.c_str() + 19);
        if (line.rfind(name + ".Draw(", 0) == 0) break;
    }
    return {src, dest};
}

TEST_F(TitleSceneTest, DrawsUseTheDepthAndBlendOfTheFrameBefore) {
    Open(true);
    RecordingDevice& device = *engine->device();
    SpriteRecord* background = Sprite(scene.background);
    SpriteRecord* overlay = Sprite(scene.overlay);
    ASSERT_TRUE(background && overlay && background->batch && overlay->batch);
    // The recorder takes the batch's place in the record, so later draws go through it; its name
    // is the prefix the log helpers search for.
    background->batch = new RecordingSprite(background->batch, &device.log, "Background");
    overlay->batch = new RecordingSprite(overlay->batch, &device.log, "Overlay");

    device.clearLog();
    Frame();
    std::vector<float> depths = DrawDepths(device.log, "Background");
    ASSERT_EQ(depths.size(), 1u);
    EXPECT_EQ(depths[0], 0.0f);
    // 5 and 6 are source alpha and inverse source alpha; from the second frame on the source
    // factor is 4, inverse source colour.
    EXPECT_EQ(BlendAtDraw(device.log, "Overlay"), std::make_pair(5, 6));

    // Two frames are checked to show that the values have settled after the first. Clearing the
    // log each time keeps the count of background transforms at one.
    for (int frame = 2; frame <= 3; ++frame) {
        device.clearLog();
        Frame();
        depths = DrawDepths(device.log, "Background");
        ASSERT_EQ(depths.size(), 1u);
        EXPECT_NEAR(depths[0], 0.889779f, 1e-6) << "frame " << frame;
        EXPECT_EQ(DrawDepths(device.log, "Overlay"), std::vector<float>{0.0f});
        EXPECT_EQ(BlendAtDraw(device.log, "Overlay"), std::make_pair(4, 6));
    }
}

TEST_F(TitleSceneTest, SpritesAreDrawnInListOrderBeforeTheCube) {
    Open(true);
    RecordingDevice& device = *engine->device();
    SpriteRecord* background = Sprite(scene.background);
    SpriteRecord* overlay = Sprite(scene.overlay);
    background->batch = new RecordingSprite(background->batch, &device.log, "Background");
    overlay->batch = new RecordingSprite(overlay->batch, &device.log, "Overlay");
    // This frame is drawn only to get past the first one's different depth and blend; the order is
    // read from the next.
    Frame();
    device.clearLog();
    Frame();
    const CallLog& log = device.log;
    // Flags 3 clear colour and depth together, and the colour is the one the picture test counts
    // as uncovered window.
    const int clear = FindCall(log, "Clear(0, 3, ff04000f, 1, 0)");
    const int backgroundEnd = FindCall(log, "Background.End");
    const int overlayEnd = FindCall(log, "Overlay.End");
    ASSERT_GE(clear, 0);
    ASSERT_GT(backgroundEnd, clear);
    ASSERT_GT(overlayEnd, backgroundEnd);
    // The loop keeps the last indexed draw. If there is none, -1 fails the comparison with
    // overlayEnd below.
    int cubeDraw = -1;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind("DrawIndexedPrimitive(", 0) == 0) cubeDraw = static_cast<int>(i);
    EXPECT_GT(cubeDraw, overlayEnd);  // the cube last, over the sprites
    EXPECT_GT(FindCall(log, "EndScene"), cubeDraw);
}

TEST_F(TitleSceneTest, PictureShowsScanLinesOverTheScene) {
    Open(false);
    // The overlay's blend differs in the first frame, so the picture is taken from a later one.
    for (int i = 0; i < 3; ++i) Frame();
    const platform::OffscreenWindow& w = engine->window();
    // Even rows carry the overlay's black at alpha 72: darker than the odd
    // rows below them, all over the window.
    auto brightness = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF); };
    // Black at alpha 72 leaves 183/255, about 0.72, of what lies beneath: a brightness of 300
    // drops to about 215, well under the 0.85 limit of 255. Counting the darker pairs as well
    // keeps a few bright spots from deciding the result.
    double even = 0, odd = 0;
    int darkerEven = 0, pairs = 0;
    for (int y = 0; y + 1 < 504; y += 2)
        for (int x = 0; x < 1000; x += 7) {
            const int e = brightness(w.pixel(x, y)), o = brightness(w.pixel(x, y + 1));
            even += e;
            odd += o;
            darkerEven += (e < o);
            ++pairs;
        }
    int clearPixels = 0;
    // The mask drops alpha before the comparison. With no background, the odd rows alone would
    // show about 252000 clear pixels, far over the limit of 50400.
    for (uint32_t p : w.frame()) clearPixels += ((p & 0xFFFFFFu) == 0x04000Fu);
    // Repeats the three expectations below so that a picture is saved when one fails; change them
    // together.
    const bool ok = even < odd * 0.85 && darkerEven > pairs / 2 && clearPixels < 1000 * 504 / 10;
    if (!ok) engine->saveFrame("title_scene_scan_lines");
    EXPECT_LT(even, odd * 0.85);
    EXPECT_GT(darkerEven, pairs / 2);
    EXPECT_LT(clearPixels, 1000 * 504 / 10);  // the background covers the window
}

TEST_F(TitleSceneTest, CubeTurnsInTheMiddleOfTheWindow) {
    Open(false);
    Frame();
    Frame();
    // A copy, because the frames drawn next change the window's picture; the later one can be a
    // reference since nothing is drawn after it.
    const std::vector<uint32_t> early = engine->window().frame();
    for (int i = 0; i < 30; ++i) Frame();
    const std::vector<uint32_t>& later = engine->window().frame();
    // The centre changes as the cube turns and the camera sways; the corners
    // far from the cube and the scroller band show the same background.
    int changedCentre = 0, changedCorner = 0;
    // Pixels are stored row by row, 1000 to a row. More than 500 of the 10000 in this square must
    // differ, while the corner must match exactly.
    for (int y = 200; y < 300; ++y)
        for (int x = 450; x < 550; ++x) changedCentre += (early[y * 1000 + x] != later[y * 1000 + x]);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) changedCorner += (early[y * 1000 + x] != later[y * 1000 + x]);
    if (changedCentre < 500 || changedCorner != 0) engine->saveFrame("title_scene_cube");
    EXPECT_GT(changedCentre, 500);
    EXPECT_EQ(changedCorner, 0);
}

TEST(ScrollText, Has443CharactersFromTheFontRange) {
    const std::string text = assets::ScrollText();
    EXPECT_EQ(text.size(), 443u);
    // Lists just the characters the text may use, without Q and several digits, so a new text may
    // need this string and the count changed.
    const std::string allowed = " ()+-.:0469ABCDEFGHIJKLMNOPRSTUVWXYZ";
    for (char c : text) EXPECT_NE(allowed.find(c), std::string::npos) << "'" << c << "'";
}

}  // namespace
}  // namespace ondavi::test
