// Textures from toolkit images: the gradient painter, the BMP block, the
// texture made from it and the texture layers of mesh entities.
#include <cstring>

#include "platform/toolkit.h"
#include "platform/win32.h"
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"
#include "tests/support/bare_engine.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

using toolkit::RGB;

// The image's pixels as 0x00RRGGBB, top row first.
std::vector<uint32_t> ImagePixels(int image) {
    const int w = toolkit::ImageWidth(image), h = toolkit::ImageHeight(image);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    // The negative height asks GetDIBits for rows from the top down. At 32 bits a row has no
    // padding, so the rows fill the vector end to end.
    BITMAPINFOHEADER header{40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uintptr_t dc = toolkit::StartDrawing(image);
    GetDIBits(dc, toolkit::ImageBitmap(image), 0, h, pixels.data(), &header, DIB_RGB_COLORS);
    toolkit::StopDrawing();
    // The fourth byte of a BI_RGB pixel carries no colour, so it is cleared to let whole values be
    // compared with Rgb().
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// Writes pixels (0x00RRGGBB) enlarged so that each is a visible block.
void SaveEnlarged(const std::string& name, const std::vector<uint32_t>& pixels, int w, int h, int factor = 20) {
    // Integer division maps each output pixel back to its source: at factor 20, output column 39
    // reads source column 1, and 5 x 5 pixels become 100 x 100.
    std::vector<uint32_t> big(static_cast<size_t>(w) * h * factor * factor);
    for (int y = 0; y < h * factor; ++y)
        for (int x = 0; x < w * factor; ++x)
            big[static_cast<size_t>(y) * w * factor + x] = pixels[static_cast<size_t>(y / factor) * w + x / factor];
    WritePpm(name, big.data(), w * factor, h * factor);
}

// Packs red into the high byte, the layout ImagePixels returns: Rgb(245, 176, 0) is 0xF5B000. The
// toolkit's RGB puts red in the low byte, so the two cannot be swapped.
uint32_t Rgb(int r, int g, int b) { return (static_cast<uint32_t>(r) << 16) | (g << 8) | b; }

// Adds the offscreen toolkit to the bare engine, so a case can create and read images without a
// real window. The toolkit is released after each case, and the next one starts it again.
class ImageTest : public BareEngineTest {
protected:
    void SetUp() override {
        BareEngineTest::SetUp();
        // The backend is chosen before Startup, the same order the engine harness uses.
        toolkit::SelectBackend(toolkit::Backend::Offscreen);
        toolkit::Startup();
    }
    void TearDown() override { toolkit::Release(); }
};

// ---- FillImageGradient -----------------------------------------------------------

TEST_F(ImageTest, GradientOfTheLaunchersImage) {
    ASSERT_NE(toolkit::CreateImage(0, 5, 5), 0u);
    // The result is 0 for a missing image too (see GradientOnAMissingImageDrawsNothing), so only
    // the pixels show that the painting worked.
    EXPECT_EQ(FillImageGradient(0, 0, RGB(245, 176, 0), RGB(44, 31, 96), RGB(25, 12, 74), RGB(100, 89, 87)), 0);
    // Colours are in the order top left, top right, bottom left, bottom right, weighted by x / 5
    // and y / 5. Along the top, red falls by (245 - 44) / 5 = 40.2 a column: 245, 204.8, 164.6,
    // 124.4, 84.2. At (1, 1) it is 0.64 x 245 + 0.16 x 44 + 0.16 x 25 + 0.04 x 100 = 171.84,
    // stored as 172.
    const int table[5][5][3] = {
        {{245, 176, 0}, {205, 147, 19}, {165, 118, 38}, {124, 89, 58}, {84, 60, 77}},
        {{201, 143, 15}, {172, 123, 31}, {143, 103, 47}, {114, 83, 62}, {84, 63, 78}},
        {{157, 110, 30}, {139, 99, 42}, {121, 88, 55}, {103, 77, 67}, {85, 65, 80}},
        {{113, 78, 44}, {106, 75, 54}, {99, 73, 63}, {92, 71, 72}, {85, 68, 81}},
        {{69, 45, 59}, {73, 51, 65}, {77, 58, 71}, {81, 64, 77}, {85, 71, 83}},
    };
    const std::vector<uint32_t> actual = ImagePixels(0);
    std::vector<uint32_t> expected;
    for (const auto& row : table)
        for (const auto& p : row) expected.push_back(Rgb(p[0], p[1], p[2]));
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "pixel (" << i % 5 << ", " << i / 5 << ")";
    if (actual != expected) {
        SaveEnlarged("gradient_actual", actual, 5, 5);
        SaveEnlarged("gradient_expected", expected, 5, 5);
    }
}

TEST_F(ImageTest, OnePixelImageGetsTheFirstColour) {
    // With one column and one row both weights are 0 / 1 = 0, so the other three colours must have
    // no influence, however different they are.
    ASSERT_NE(toolkit::CreateImage(3, 1, 1), 0u);
    const uint32_t colours[][4] = {{RGB(245, 176, 0), RGB(44, 31, 96), RGB(25, 12, 74), RGB(100, 89, 87)},
                                   {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255)},
                                   {RGB(1, 2, 3), RGB(200, 100, 50), RGB(9, 9, 9), RGB(0, 255, 0)}};
    for (const auto& c : colours) {
        FillImageGradient(3, 0, c[0], c[1], c[2], c[3]);
        // Takes the toolkit colour apart from its low byte up (red, green, blue) and repacks it in
        // the order ImagePixels uses.
        EXPECT_EQ(ImagePixels(3)[0], Rgb(c[0] & 0xFF, (c[0] >> 8) & 0xFF, (c[0] >> 16) & 0xFF));
    }
}

TEST_F(ImageTest, GradientStaysBetweenTheCornersAndNeverReachesTheFarOnes) {
    ASSERT_NE(toolkit::CreateImage(1, 7, 3), 0u);
    FillImageGradient(1, 0, RGB(255, 0, 255), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0));
    const std::vector<uint32_t> p = ImagePixels(1);
    EXPECT_EQ(p[0], Rgb(255, 0, 255));
    // In a 7 x 3 image, index 6 is the top right pixel, 14 the bottom left and 20 the bottom
    // right. The weights there reach only 6 / 7 across and 2 / 3 down, so some of the first colour
    // always remains.
    EXPECT_NE(p[6], Rgb(0, 255, 0));
    EXPECT_NE(p[14], Rgb(0, 0, 255));
    EXPECT_NE(p[20], Rgb(255, 255, 0));
    // Top row: red falls from 255 by 255 / 7 per column (x / W weights).
    EXPECT_EQ((p[1] >> 16) & 0xFF, 219u);  // 255 - 36.43 = 218.57
    EXPECT_EQ((p[6] >> 16) & 0xFF, 36u);   // 255 - 6 x 36.43 = 36.43
}

TEST_F(ImageTest, GradientRoundsHalvesToEven) {
    ASSERT_NE(toolkit::CreateImage(2, 2, 1), 0u);
    // Column 1 lies half way: 0.5, 2.5 and 4.5 become 0, 2 and 4.
    FillImageGradient(2, 0, RGB(0, 2, 4), RGB(1, 3, 5), RGB(0, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(ImagePixels(2)[1], Rgb(0, 2, 4));
    // The two calls work together: rounding halves up would already fail the first, while cutting
    // off the fraction passes it and fails here, where 1.5 must become 2. 254.5 must go down to
    // 254.
    FillImageGradient(2, 0, RGB(1, 3, 255), RGB(2, 4, 254), RGB(0, 0, 0), RGB(0, 0, 0));  // 1.5, 3.5, 254.5
    EXPECT_EQ(ImagePixels(2)[1], Rgb(2, 4, 254));
}

TEST_F(ImageTest, GradientOnAMissingImageDrawsNothing) {
    EXPECT_EQ(FillImageGradient(42, 0, 1, 2, 3, 4), 0);
    // Painting must not create the image as a side effect, and the return value alone would not
    // reveal it.
    EXPECT_FALSE(toolkit::IsImage(42));
}

// ---- the BMP block ---------------------------------------------------------------

class BmpBlockTest : public ImageTest {
protected:
    // The base SetUp has to come first because it starts the toolkit that CreateImage needs. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ImageTest::SetUp();
        ASSERT_NE(toolkit::CreateImage(0, 5, 5), 0u);
        FillImageGradient(0, 0, RGB(245, 176, 0), RGB(44, 31, 96), RGB(25, 12, 74), RGB(100, 89, 87));
    }
    // Reads a little-endian value byte by byte, since header fields such as the one at offset 22
    // are not aligned. The top byte is widened to unsigned first, because shifting a value of 128
    // or more by 24 would overflow int.
    static uint32_t U32(const uint8_t* b, int at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
};

TEST_F(BmpBlockTest, HeaderOfTheFiveByFiveImage) {
    uint32_t size = 0;
    uint8_t* block = scene3d::BuildImageBmp(0, 0, &size);
    ASSERT_NE(block, nullptr);
    // 14 bytes of file header, 40 of info header and 5 x 5 x 4 = 100 of pixels.
    EXPECT_EQ(size, 154u);
    const uint8_t expected[54] = {
        'B', 'M', 154, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,      // file header
        40,  0,   0,   0, 5, 0, 0, 0, 5, 0, 0,  0, 1, 0, 32,  // info: size, width, height, planes, bits
        0,   0,   0,   0, 0, 100, 0, 0, 0,                   // compression, image size 100
        0,   0,   0,   0, 0, 0,   0, 0, 0, 0,  0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 54; ++i) EXPECT_EQ(block[i], expected[i]) << "byte " << i;
    // The caller owns the block and returns it to the toolkit's allocator. The checks above are
    // EXPECTs, so a mismatch still gets here.
    toolkit::FreeMemory(block);
}

TEST_F(BmpBlockTest, RowsBottomFirstAndTopFirstWhenFlipped) {
    const std::vector<uint32_t> image = ImagePixels(0);  // top row first
    for (int flip : {0, 1}) {
        SCOPED_TRACE(flip);
        uint32_t size = 0;
        uint8_t* block = scene3d::BuildImageBmp(0, flip, &size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(size, 154u);
        // Offset 22 is the height, 8 bytes into the info header that follows the 14-byte file
        // header. A positive height means bottom row first, so a reader of the flipped block sees
        // the picture upside down.
        EXPECT_EQ(U32(block, 22), 5u);  // the file says bottom row first either way
        for (int row = 0; row < 5; ++row)
            for (int x = 0; x < 5; ++x) {
                // Unflipped, block row 0 holds image row 4; flipped, it holds image row 0. Rows
                // are 5 x 4 = 20 bytes apart and start after the 54 header bytes.
                const int imageRow = flip ? row : 4 - row;
                EXPECT_EQ(U32(block, 54 + row * 20 + x * 4) & 0xFFFFFF, image[imageRow * 5 + x])
                    << "row " << row << " x " << x;
            }
        toolkit::FreeMemory(block);
    }
}

TEST_F(BmpBlockTest, NoBlockForAMissingImage) {
    // An arbitrary starting value, which shows that a failed call leaves the size unwritten.
    uint32_t size = 77;
    EXPECT_EQ(scene3d::BuildImageBmp(9, 0, &size), nullptr);
    EXPECT_EQ(size, 77u);
}

TEST_F(BmpBlockTest, MissingImageMakesNoTexture) {
    const size_t before = Engine().textureList->size();
    EXPECT_EQ(CreateTextureFromImage(9), 0u);
    EXPECT_EQ(Engine().textureList->size(), before);
    // SetUp cleared the log, so an entry here would mean the device was touched although there was
    // no image.
    EXPECT_TRUE(device->log.empty());
}

// ---- textures on the software device -----------------------------------------------

class ImageTextureTest : public EngineTest {
protected:
    // With toolkitWindow the harness starts the offscreen toolkit itself, so SetUp can create the
    // image without a Startup call.
    EngineSetup Setup() const override { return {.recordDevice = true, .toolkitWindow = true}; }
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_NE(toolkit::CreateImage(0, 5, 5), 0u);
        FillImageGradient(0, 0, RGB(245, 176, 0), RGB(44, 31, 96), RGB(25, 12, 74), RGB(100, 89, 87));
    }
    // Level 0 texels as 0x00RRGGBB, top row first.
    static std::vector<uint32_t> Texels(IDirect3DTexture9* texture) {
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(0, &desc);
        std::vector<uint32_t> out;
        D3DLOCKED_RECT locked{};
        // A failed lock yields an empty vector, so callers check the size before indexing.
        if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return out;
        // Pitch is in bytes and may exceed the width times 4, so each row is located by bytes
        // before it is read as 32-bit texels.
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                out.push_back(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                y * locked.Pitch)[x] &
                              0xFFFFFF);
        texture->UnlockRect(0);
        return out;
    }
};

TEST_F(ImageTextureTest, TexelsAreTheImagesPixelsTopRowFirst) {
    const Handle h = CreateTextureFromImage(0);
    ASSERT_NE(h, 0u);
    // A texture handle is the address of its record.
    const TextureRecord& t = *reinterpret_cast<TextureRecord*>(h);
    ASSERT_NE(t.texture, nullptr);
    EXPECT_EQ(t.width, 5);
    EXPECT_EQ(t.height, 5);
    EXPECT_EQ(t.format, D3DFMT_X8R8G8B8);  // R8G8B8 asked, the nearest the device has
    EXPECT_EQ(t.stage, 0);
    EXPECT_EQ(t.material.Power, 0.0f);
    EXPECT_EQ(t.material.Diffuse.r, 1.0f);
    EXPECT_EQ(t.material.Diffuse.a, 1.0f);
    EXPECT_EQ(t.material.Emissive.b, 1.0f);
    EXPECT_EQ(t.material.Emissive.a, 0.0f);
    EXPECT_EQ(t.material.Ambient.r, 0.0f);
    EXPECT_EQ(t.material.Specular.g, 0.0f);
    EXPECT_EQ(t.texture->GetLevelCount(), 3u);  // a full chain: 5, 2, 1

    const std::vector<uint32_t> image = ImagePixels(0);
    const std::vector<uint32_t> texels = Texels(t.texture);
    EXPECT_EQ(texels, image);
    if (texels != image && texels.size() == 25) SaveEnlarged("image_texture_actual", texels, 5, 5);
}

TEST_F(ImageTextureTest, FlippedTextureIsUpsideDown) {
    // The arguments after the image are flip, alpha and the number of levels. One level is asked
    // for here, unlike the full chain in the previous case.
    const Handle h = CreateTextureFromImageEx(0, 1, 0, 1);
    ASSERT_NE(h, 0u);
    const std::vector<uint32_t> image = ImagePixels(0);
    const std::vector<uint32_t> texels = Texels(reinterpret_cast<TextureRecord*>(h)->texture);
    ASSERT_EQ(texels.size(), 25u);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(texels[y * 5 + x], image[(4 - y) * 5 + x]) << x << ", " << y;
    EXPECT_EQ(reinterpret_cast<TextureRecord*>(h)->texture->GetLevelCount(), 1u);
}

TEST_F(ImageTextureTest, AlphaAsksForAFormatWithAlpha) {
    const Handle h = CreateTextureFromImageEx(0, 0, 1, 11);  // 11: as many levels as the file has
    ASSERT_NE(h, 0u);
    EXPECT_EQ(reinterpret_cast<TextureRecord*>(h)->format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(reinterpret_cast<TextureRecord*>(h)->texture->GetLevelCount(), 1u);
}

TEST_F(ImageTextureTest, FailedTextureLeavesNoRecordAndStatus18) {
    // The image exists, so the failure comes from the device and must not leave a half-made record
    // in the list.
    const size_t before = Engine().textureList->size();
    engine->device()->fail("CreateTexture");
    EXPECT_EQ(CreateTextureFromImage(0), 0u);
    EXPECT_EQ(Engine().textureList->size(), before);
    EXPECT_EQ(Engine().statusCode, 18);
}

// ---- texture layers ---------------------------------------------------------------------

class LayerTest : public BareEngineTest {
protected:
    void SetUp() override {
        BareEngineTest::SetUp();
        cube = HandleOf(AddMesh());
        texture = HandleOf(AddTexture(nullptr));
        other = HandleOf(AddTexture(nullptr));
    }
    const TextureLayers& layers() { return reinterpret_cast<MeshRecord*>(cube)->layers; }
    TextureRecord& record(Handle t) { return *reinterpret_cast<TextureRecord*>(t); }
    Handle cube = 0, texture = 0, other = 0;
};

TEST_F(LayerTest, TextureGoesIntoTheOnlyLayerAndComesOffAgain) {
    // A stage other than 0 beforehand proves that SetEntityTexture writes stage 0 instead of
    // leaving it alone.
    record(texture).stage = 5;
    EXPECT_EQ(SetEntityTexture(cube, texture), 1);
    EXPECT_EQ(layers().layers, std::vector<Handle>{texture});
    EXPECT_EQ(layers().current, 0);
    EXPECT_EQ(record(texture).stage, 0);
    EXPECT_EQ(SetEntityTexture(cube, 0), 1);
    EXPECT_EQ(layers().layers, std::vector<Handle>{0});  // the only layer stays
    EXPECT_EQ(layers().current, 0);
}

TEST_F(LayerTest, LayerCases) {
    // The mesh starts with one layer, so index 0 replaces, index 1 equals the count and appends,
    // and index 2 would leave a gap and is refused. A successful call makes its layer the current
    // one.
    const struct {
        const char* name;
        int layer;
        int result;
        std::vector<Handle> layers;  // filled in below: 0 = none, 1 = texture, 2 = other
        int current;
    } cases[] = {
        {"replace layer 0", 0, 1, {1}, 0},
        {"append layer 1", 1, 1, {0, 1}, 1},
        {"layer 2 beyond the end", 2, 0, {0}, 0},
        {"negative layer", -1, 0, {0}, 0},
        {"layer 11", 11, 0, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRecord& m = *reinterpret_cast<MeshRecord*>(cube);
        // Each case starts again from one empty layer, so an append in one does not shift the
        // limits of the next.
        m.layers.layers = {0};
        m.layers.current = 0;
        record(texture).stage = 9;
        EXPECT_EQ(SetEntityTextureLayer(cube, texture, c.layer, 3), c.result);
        std::vector<Handle> expected;
        // Code 1 becomes the texture's handle and 0 stays an empty layer, so {0, 1} means an empty
        // layer followed by the texture.
        for (Handle h : c.layers) expected.push_back(h == 1 ? texture : h);
        EXPECT_EQ(m.layers.layers, expected);
        EXPECT_EQ(m.layers.current, c.current);
    }
}

TEST_F(LayerTest, StageIsSetEvenWhenTheLayerIsOutOfReach) {
    // Layer 2 is an acceptable index but lies past the end of this one-layer mesh, which is
    // noticed only after the stage has been written. A result of 0 therefore does not mean that
    // the texture record is unchanged.
    EXPECT_EQ(SetEntityTextureLayer(cube, texture, 2, 4), 0);
    EXPECT_EQ(record(texture).stage, 4);
    EXPECT_EQ(SetEntityTextureLayer(cube, texture, 11, 6), 0);  // refused before anything
    EXPECT_EQ(record(texture).stage, 4);
}

TEST_F(LayerTest, ClearingOneOfSeveralLayersRemovesIt) {
    SetEntityTextureLayer(cube, texture, 0, 0);
    SetEntityTextureLayer(cube, other, 1, 0);
    // The same texture may sit in two layers. Both hold the same handle, so they share one record
    // and its stage.
    SetEntityTextureLayer(cube, texture, 2, 0);
    ASSERT_EQ(layers().layers, (std::vector<Handle>{texture, other, texture}));
    EXPECT_EQ(SetEntityTextureLayer(cube, 0, 1, 0), 1);
    EXPECT_EQ(layers().layers, (std::vector<Handle>{texture, texture}));
    EXPECT_EQ(layers().current, 0);  // the one before the removed layer
    EXPECT_EQ(SetEntityTextureLayer(cube, 0, 0, 0), 1);
    EXPECT_EQ(layers().layers, std::vector<Handle>{texture});
    EXPECT_EQ(layers().current, 0);  // the new layer 0
    // Clearing past the end still reports 1, whereas putting a texture there reports 0.
    EXPECT_EQ(SetEntityTextureLayer(cube, 0, 3, 0), 1);  // beyond the end: nothing changes
    EXPECT_EQ(layers().layers, std::vector<Handle>{texture});
}

TEST_F(LayerTest, UnknownHandlesChangeNothing) {
    // The camera and the sprite are live objects of the wrong kind, so these calls test the kind
    // of handle, not just whether it is null.
    const Handle camera = CreateCamera();
    SpriteRecord& sprite = Engine().spriteList->emplace_back();
    record(texture).stage = 7;
    EXPECT_EQ(SetEntityTexture(HandleOf(sprite), texture), 0);
    EXPECT_EQ(SetEntityTexture(camera, texture), 0);
    // Clearing is refused as well when the entity is not a mesh; on a mesh it returns 1.
    EXPECT_EQ(SetEntityTexture(HandleOf(sprite), 0), 0);
    // Still 7, so the entity is checked before the texture's stage is written.
    EXPECT_EQ(record(texture).stage, 7);
    EXPECT_EQ(SetEntityTexture(cube, HandleOf(sprite)), 0);
    EXPECT_EQ(SetEntityTexture(cube, cube), 0);
    EXPECT_EQ(layers().layers, std::vector<Handle>{0});
}

}  // namespace
}  // namespace ondavi::test
