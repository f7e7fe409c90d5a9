// ID3DXFont over FreeType and fontconfig: face choice, creation failures,
// the glyph atlas and the sprite draws DrawTextA makes.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/d3dx/d3dx_font.h"
#include "tests/support/memory_device.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {


// The engine's default font.
D3DXFONT_DESCA DefaultDescription() {
    // Value-initialisation zeroes the fields not set below, such as Italic and FaceName. Tests
    // that want another face, height or style change their own copy.
    D3DXFONT_DESCA d{};
    d.Height = 16;
    d.Weight = 600;
    d.CharSet = DEFAULT_CHARSET;
    d.OutputPrecision = OUT_TT_PRECIS;
    d.Quality = DEFAULT_QUALITY;
    return d;
}

// A sprite that records what it is asked to draw.
class CaptureSprite final : public RefCounted<ID3DXSprite> {
public:
    // One recorded Draw call. The rectangle and position are copied, as the caller's pointers need
    // only last for the call. The texture is a bare pointer with no reference taken, so it may be
    // followed only while the atlas is alive.
    struct Drawn {
        IDirect3DTexture9* texture;
        RECT src;
        D3DXVECTOR3 position;
        D3DCOLOR colour;
    };
    // Draws pile up in call order until a test clears them, so a count after several DrawTextA
    // calls covers them all.
    std::vector<Drawn> drawn;

    // Fails without writing the pointer, so text drawn through this sprite cannot depend on
    // getting a device from it.
    HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_NOTAVAILABLE; }
    HRESULT GetTransform(D3DXMATRIX*) override { return D3D_OK; }
    HRESULT SetTransform(const D3DXMATRIX*) override { return D3D_OK; }
    HRESULT Begin(DWORD) override { return D3D_OK; }
    HRESULT Draw(IDirect3DTexture9* t, const RECT* src, const D3DXVECTOR3* centre, const D3DXVECTOR3* position,
                 D3DCOLOR colour) override {
        // These two checks run for every glyph drawn. A glyph is only part of the atlas, so a
        // source rectangle must come with it; with no centre, the position is the glyph's top left
        // corner.
        EXPECT_NE(src, nullptr);
        EXPECT_EQ(centre, nullptr);
        // EXPECT_NE records a failure but lets the call go on, so a null rectangle must still be
        // handled here.
        drawn.push_back(Drawn{t, src ? *src : RECT{}, position ? *position : D3DXVECTOR3(), colour});
        return D3D_OK;
    }
    HRESULT Flush() override { return D3D_OK; }
    HRESULT End() override { return D3D_OK; }
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

    int width(const Drawn& d) const { return d.src.right - d.src.left; }
    int height(const Drawn& d) const { return d.src.bottom - d.src.top; }
};

// Gives each test a fresh 16-pixel font, a recording sprite and a recording device, then checks in
// TearDown that all device references were given back.
class D3dxFont : public ::testing::Test {
protected:
    void SetUp() override {
        // Made before the assertions because googletest runs TearDown even when SetUp fails
        // fatally, and TearDown releases the sprite without a null check.
        sprite = new CaptureSprite();
        D3DXFONT_DESCA desc = DefaultDescription();
        ASSERT_EQ(D3DXCreateFontIndirectA(device, &desc, &font), D3D_OK);
        ASSERT_NE(font, nullptr);
    }
    void TearDown() override {
        if (font) font->Release();
        sprite->Release();
        // Binding by reference to the pointer lets the loop clear the device's own slots, so no
        // released texture is left in them when the device goes.
        for (auto*& t : device->textures) {
            if (t) t->Release();
            t = nullptr;
        }
        // Release returns the remaining count. The fixture's reference should be the last one, so
        // this must come after the font and the bound textures are released.
        EXPECT_EQ(device->Release(), 0u) << "the font kept a device reference";
    }
    // Sum of the alpha of the atlas texels a draw samples.
    uint64_t Coverage(const CaptureSprite::Drawn& d) {
        auto* atlas = static_cast<MemoryTexture*>(d.texture);
        uint64_t sum = 0;
        // The rectangle's right and bottom are exclusive. The shift keeps the alpha byte of an
        // A8R8G8B8 texel: 0x80FFFFFF adds 128, a fully clear texel adds 0.
        for (LONG y = d.src.top; y < d.src.bottom; ++y)
            for (LONG x = d.src.left; x < d.src.right; ++x) sum += atlas->texel(x, y) >> 24;
        return sum;
    }
    MemoryDevice memory;
    MemoryDevice* device = &memory;
    CaptureSprite* sprite = nullptr;
    ID3DXFont* font = nullptr;
};

TEST_F(D3dxFont, DefaultFontIsMadeWithoutTouchingTheDevice) {
    D3DXFONT_DESCA desc{};
    ASSERT_EQ(font->GetDescA(&desc), D3D_OK);
    EXPECT_EQ(desc.Height, 16);
    EXPECT_EQ(desc.Weight, 600u);
    EXPECT_EQ(desc.FaceName[0], '\0');
    IDirect3DDevice9* got = nullptr;
    ASSERT_EQ(font->GetDevice(&got), D3D_OK);
    EXPECT_EQ(got, device);
    // GetDevice hands out a reference that the caller owns; without this Release the final count
    // in TearDown would not reach 0.
    got->Release();
    EXPECT_TRUE(device->createdTextures.empty()) << "the atlas is made on first use";
}

// Weight 600 asks for a bold face: fontconfig picks one, or asks for
// synthetic emboldening of a lighter one.
TEST(D3dxFontFace, DefaultDescriptionChoosesABoldSansFace) {
    platform::d3dx::FaceChoice choice;
    ASSERT_TRUE(platform::d3dx::ChooseFace(DefaultDescription(), &choice));
    ASSERT_FALSE(choice.file.empty());
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    // The index matters for collection files, where one file holds several faces.
    ASSERT_EQ(FT_New_Face(library, choice.file.c_str(), choice.index, &face), 0) << choice.file;
    EXPECT_TRUE((face->style_flags & FT_STYLE_FLAG_BOLD) || choice.embolden) << choice.file;
    EXPECT_FALSE(face->style_flags & FT_STYLE_FLAG_ITALIC) << choice.file;
    FT_Done_Face(face);

    D3DXFONT_DESCA italic = DefaultDescription();
    // Back to a normal weight, so that the slant is tested without a bold request beside it.
    italic.Weight = 400;
    italic.Italic = TRUE;
    ASSERT_TRUE(platform::d3dx::ChooseFace(italic, &choice));
    ASSERT_EQ(FT_New_Face(library, choice.file.c_str(), choice.index, &face), 0) << choice.file;
    // A system without a real italic passes too, provided the choice carries a matrix to transform
    // the upright face with.
    EXPECT_TRUE((face->style_flags & FT_STYLE_FLAG_ITALIC) || choice.hasMatrix) << choice.file;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// Fontconfig answers with its nearest match rather than failing on an unknown family, so creation
// must succeed with some other face.
TEST(D3dxFontFace, UnknownFaceNameIsSubstituted) {
    MemoryDevice memory;
    auto* device = &memory;
    D3DXFONT_DESCA desc = DefaultDescription();
    std::strcpy(desc.FaceName, "No Such Face Qwxz");
    ID3DXFont* font = nullptr;
    EXPECT_EQ(D3DXCreateFontIndirectA(device, &desc, &font), D3D_OK);
    ASSERT_NE(font, nullptr);
    font->Release();
    EXPECT_EQ(device->Release(), 0u);
}

// A system without any font: nothing to choose, so no font is made.
TEST(D3dxFontFace, NoFaceAtAllFailsCreation) {
    // Holds the current configuration alive: FcConfigSetCurrent drops the library's own reference
    // to the one it replaces, and this test has to put it back.
    FcConfig* system = FcConfigReference(nullptr);
    ASSERT_NE(system, nullptr);
    FcConfig* empty = FcConfigCreate();
    ASSERT_TRUE(FcConfigSetCurrent(empty));
    MemoryDevice memory;
    auto* device = &memory;
    D3DXFONT_DESCA desc = DefaultDescription();
    // A non-null marker that is never followed. Finding null afterwards proves that the failed
    // call wrote the output itself.
    ID3DXFont* font = reinterpret_cast<ID3DXFont*>(1);
    EXPECT_EQ(D3DXCreateFontIndirectA(device, &desc, &font), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(font, nullptr);
    // The system configuration must be current again before the local references go, or later
    // tests in this process would find no fonts.
    FcConfigSetCurrent(system);
    FcConfigDestroy(empty);
    FcConfigDestroy(system);
    EXPECT_EQ(device->Release(), 0u);
}

// Calls CreateFontFromFace directly, bypassing fontconfig's choice, to cover a path that does not
// exist and a file that exists but holds no font. Null arguments are checked last and give a
// different error code.
TEST(D3dxFontFace, FaceFilesFreeTypeCannotOpenAreRefused) {
    MemoryDevice memory;
    auto* device = &memory;
    ID3DXFont* font = reinterpret_cast<ID3DXFont*>(1);
    platform::d3dx::FaceChoice missing;
    missing.file = "/nonexistent/no-such-font.ttf";
    EXPECT_EQ(platform::d3dx::CreateFontFromFace(device, DefaultDescription(), missing, &font), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(font, nullptr);

    std::string path = std::string(ONDAVI_TEST_OUTPUT_DIR) + "/not-a-font.ttf";
    std::string dir = ONDAVI_TEST_OUTPUT_DIR;
    // The output directory may not exist yet; mkdir -p also succeeds when it does. The quotes keep
    // a path with spaces in one piece.
    std::string command = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a font file at all", f);
    std::fclose(f);
    platform::d3dx::FaceChoice garbage;
    garbage.file = path;
    EXPECT_EQ(platform::d3dx::CreateFontFromFace(device, DefaultDescription(), garbage, &font), D3DERR_NOTAVAILABLE);
    std::remove(path.c_str());

    D3DXFONT_DESCA desc = DefaultDescription();
    EXPECT_EQ(D3DXCreateFontIndirectA(nullptr, &desc, &font), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateFontIndirectA(device, nullptr, &font), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateFontIndirectA(device, &desc, nullptr), D3DERR_INVALIDCALL);
    // None of the refused creations may leave a device reference behind.
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(D3dxFont, DrawTextDrawsOneGlyphPerVisibleCharacter) {
    // The result is the height of the text, here one 16-pixel line, not a character count. A
    // length of -1 means the string ends at its null, and without a rectangle the text starts at
    // the origin.
    EXPECT_EQ(font->DrawTextA(sprite, "Hi there", -1, nullptr, 0, 0xFF112233), 16);
    ASSERT_EQ(sprite->drawn.size(), 7u) << "the blank draws nothing";
    ASSERT_EQ(device->createdTextures.size(), 1u);
    MemoryTexture* atlas = device->createdTextures[0];
    ASSERT_EQ(device->creates.size(), 1u);
    EXPECT_EQ(device->creates[0].format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(device->creates[0].pool, D3DPOOL_MANAGED);
    // Below 0, so that a first glyph at x = 0 passes the strictly increasing check.
    float lastX = -1;
    for (const auto& d : sprite->drawn) {
        EXPECT_EQ(d.texture, atlas);
        EXPECT_EQ(d.colour, 0xFF112233u);
        EXPECT_GT(d.position.x, lastX) << "glyphs run left to right";
        lastX = d.position.x;
        // The round trip through int drops any fraction, so equality holds only for whole numbers.
        // A fractional position would blur the glyph under a filtering sampler.
        EXPECT_EQ(d.position.x, float(int(d.position.x))) << "glyphs sit on whole pixels";
        EXPECT_GE(d.position.y, 0.0f);
        EXPECT_LE(d.position.y + sprite->height(d), 16.0f) << "within the 16-pixel cell";
        EXPECT_GT(Coverage(d), 0u);
        // White texels, coverage in alpha.
        for (LONG y = d.src.top; y < d.src.bottom; ++y)
            for (LONG x = d.src.left; x < d.src.right; ++x) EXPECT_EQ(atlas->texel(x, y) & 0xFFFFFF, 0xFFFFFFu);
    }
    EXPECT_LT(sprite->drawn.front().position.x, 3.0f) << "the text starts at the origin";
    // The glyph of 'H' is taller than that of 'i' is wide.
    EXPECT_GT(sprite->height(sprite->drawn[0]), 8);

    // The same text again reuses the atlas.
    sprite->drawn.clear();
    // Only the sprite's record was cleared. The device still lists the first call's texture, so a
    // count of 1 below means no second atlas was made.
    font->DrawTextA(sprite, "Hi there", -1, nullptr, 0, 0xFF112233);
    EXPECT_EQ(sprite->drawn.size(), 7u);
    EXPECT_EQ(device->createdTextures.size(), 1u);
}

TEST_F(D3dxFont, CountLimitsTheText) {
    // Only "He" is drawn, yet the height is still that of a full line. Zero length and null text
    // give height 0 and add no draws, so the count stays at 2.
    EXPECT_EQ(font->DrawTextA(sprite, "Hello", 2, nullptr, 0, 0xFFFFFFFF), 16);
    EXPECT_EQ(sprite->drawn.size(), 2u);
    EXPECT_EQ(font->DrawTextA(sprite, "Hello", 0, nullptr, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(font->DrawTextA(sprite, nullptr, -1, nullptr, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(sprite->drawn.size(), 2u);
}

TEST_F(D3dxFont, LinesBreakUnlessSingleLine) {
    // Three lines of 16 make 48. The carriage return and line feed together count as one break and
    // draw no glyph.
    EXPECT_EQ(font->DrawTextA(sprite, "A\nB\r\nC", -1, nullptr, 0, 0xFFFFFFFF), 48);
    ASSERT_EQ(sprite->drawn.size(), 3u);
    for (const auto& d : sprite->drawn) EXPECT_LT(d.position.x, 3.0f) << "each line starts at the left";
    EXPECT_GE(sprite->drawn[1].position.y, 16.0f);
    EXPECT_GE(sprite->drawn[2].position.y, 32.0f);

    sprite->drawn.clear();
    // With DT_SINGLELINE the newline neither starts a line nor draws a glyph, so B follows A on
    // the same row.
    EXPECT_EQ(font->DrawTextA(sprite, "A\nB", -1, nullptr, DT_SINGLELINE, 0xFFFFFFFF), 16);
    ASSERT_EQ(sprite->drawn.size(), 2u);
    EXPECT_LT(sprite->drawn[1].position.y, 16.0f);
    EXPECT_GT(sprite->drawn[1].position.x, sprite->drawn[0].position.x);
}

// Where the text's ink lies horizontally: [first glyph left, last glyph right).
std::pair<float, float> InkSpan(const CaptureSprite& s) {
    // The limits start inverted so that the first glyph replaces both. With no draws they stay
    // that way, left greater than right.
    float left = 1e9f, right = -1e9f;
    for (const auto& d : s.drawn) {
        left = std::min(left, d.position.x);
        right = std::max(right, d.position.x + float(d.src.right - d.src.left));
    }
    return {left, right};
}

TEST_F(D3dxFont, AlignmentInARectangle) {
    RECT box{100, 50, 300, 150};
    font->DrawTextA(sprite, "Ondavi", -1, &box, DT_LEFT | DT_TOP, 0xFFFFFFFF);
    auto left = InkSpan(*sprite);
    EXPECT_NEAR(left.first, 100.0f, 3.0f);
    EXPECT_GE(sprite->drawn[0].position.y, 50.0f);

    sprite->drawn.clear();
    font->DrawTextA(sprite, "Ondavi", -1, &box, DT_RIGHT, 0xFFFFFFFF);
    auto right = InkSpan(*sprite);
    EXPECT_NEAR(right.second, 300.0f, 3.0f);
    // Right alignment moves the text by the box's spare width. If the ink were 45 wide, it would
    // move 200 - 45 = 155 pixels; the tolerance covers the blank margins at the glyphs' sides.
    EXPECT_NEAR(right.first - left.first, 300.0f - 100.0f - (left.second - left.first), 4.0f);

    sprite->drawn.clear();
    font->DrawTextA(sprite, "Ondavi", -1, &box, DT_CENTER, 0xFFFFFFFF);
    auto centre = InkSpan(*sprite);
    EXPECT_NEAR((centre.first + centre.second) / 2, 200.0f, 3.0f);

    sprite->drawn.clear();
    // For bottom alignment the result is the distance from the rectangle's top to the end of the
    // text: 150 - 50 = 100.
    EXPECT_EQ(font->DrawTextA(sprite, "Ondavi", -1, &box, DT_BOTTOM | DT_SINGLELINE, 0xFFFFFFFF), 100);
    for (const auto& d : sprite->drawn) {
        EXPECT_GE(d.position.y, 150.0f - 16.0f);
        EXPECT_LE(d.position.y + float(d.src.bottom - d.src.top), 150.0f);
    }

    sprite->drawn.clear();
    // A 16-pixel line in a height of 100 leaves 84, half of it above: the text starts at 50 + 42 =
    // 92 and ends at 108, which is 58 below the top.
    EXPECT_EQ(font->DrawTextA(sprite, "Ondavi", -1, &box, DT_VCENTER | DT_SINGLELINE, 0xFFFFFFFF), 58);
    for (const auto& d : sprite->drawn) EXPECT_GE(d.position.y, 92.0f);
}

TEST_F(D3dxFont, CalcRectMeasuresWithoutDrawing) {
    // Starts empty and away from the origin: measuring must ignore the incoming size, keep left
    // and top, and write right and bottom relative to them.
    RECT r{10, 20, 10, 20};
    EXPECT_EQ(font->DrawTextA(sprite, "Ondavi", -1, &r, DT_CALCRECT, 0xFFFFFFFF), 16);
    EXPECT_TRUE(sprite->drawn.empty());
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 36);
    EXPECT_GT(r.right, 10 + 6 * 4);
    EXPECT_LT(r.right, 10 + 6 * 16);

    // The measured width is the one the layout uses: right-aligned in a
    // rectangle of exactly that width, the text starts at its left edge.
    RECT fit{0, 0, r.right - r.left, 16};
    font->DrawTextA(sprite, "Ondavi", -1, &fit, DT_RIGHT, 0xFFFFFFFF);
    RECT plain{0, 0, 1000, 16};
    // A second sprite keeps the two layouts apart, so they can be compared glyph by glyph.
    CaptureSprite* other = new CaptureSprite();
    font->DrawTextA(other, "Ondavi", -1, &plain, DT_LEFT, 0xFFFFFFFF);
    ASSERT_EQ(sprite->drawn.size(), other->drawn.size());
    for (size_t i = 0; i < sprite->drawn.size(); ++i)
        EXPECT_EQ(sprite->drawn[i].position.x, other->drawn[i].position.x);
    other->Release();

    RECT two{0, 0, 0, 0};
    EXPECT_EQ(font->DrawTextA(sprite, "ab\nlonger line", -1, &two, DT_CALCRECT, 0xFFFFFFFF), 32);
    EXPECT_EQ(two.bottom, 32);
    RECT longer{0, 0, 0, 0};
    font->DrawTextA(sprite, "longer line", -1, &longer, DT_CALCRECT, 0xFFFFFFFF);
    EXPECT_EQ(two.right, longer.right) << "the widest line sets the width";
}

TEST_F(D3dxFont, RectangleClipsUnlessNoClip) {
    RECT narrow{0, 0, 5, 100};
    font->DrawTextA(sprite, "W", -1, &narrow, 0, 0xFFFFFFFF);
    ASSERT_EQ(sprite->drawn.size(), 1u);
    // A copy, not a reference: clearing the vector below would leave a reference dangling.
    const auto clipped = sprite->drawn[0];
    EXPECT_LE(clipped.position.x + sprite->width(clipped), 5.0f);

    sprite->drawn.clear();
    font->DrawTextA(sprite, "W", -1, &narrow, DT_NOCLIP, 0xFFFFFFFF);
    ASSERT_EQ(sprite->drawn.size(), 1u);
    const auto whole = sprite->drawn[0];
    EXPECT_GT(whole.position.x + sprite->width(whole), 5.0f);
    // The clipped draw shows the left part of the same glyph.
    EXPECT_EQ(clipped.src.left, whole.src.left);
    EXPECT_EQ(clipped.src.top, whole.src.top);
    EXPECT_EQ(clipped.position.x, whole.position.x);

    sprite->drawn.clear();
    RECT beside{200, 0, 300, 100};
    font->DrawTextA(sprite, "W", -1, &beside, DT_RIGHT, 0xFFFFFFFF);
    RECT away{0, 0, 10, 100};
    CaptureSprite* none = new CaptureSprite();
    // Four Ws are far wider than 10 pixels, so right alignment puts the start of the line at a
    // negative x. Glyphs there must be dropped or cut so that no draw begins before 0.
    font->DrawTextA(none, "WWWW", -1, &away, DT_RIGHT | DT_SINGLELINE, 0xFFFFFFFF);
    for (const auto& d : none->drawn) EXPECT_GE(d.position.x, 0.0f) << "nothing left of the rectangle";
    none->Release();
}

// Without a sprite the font draws through its own batch, which leaves the
// device as it found it.
TEST_F(D3dxFont, DrawTextWithoutASpriteUsesItsOwnBatch) {
    // Gives render state i the value 1000 + i, so any state the batch changes and fails to restore
    // shows up in the last loop.
    device->fillDistinctState();
    EXPECT_EQ(font->DrawTextA(nullptr, "Ok", -1, nullptr, 0, 0xFFFFFFFF), 16);
    ASSERT_FALSE(device->draws.empty());
    const auto& d = device->draws.back();
    EXPECT_EQ(d.kind, ondavi::test::DrawRecord::PrimitiveUP);
    EXPECT_EQ(d.renderState[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(d.texture0, device->createdTextures.at(0));
    UINT triangles = 0;
    for (const auto& draw : device->draws) triangles += draw.primitiveCount;
    // Two glyphs, each a quad of two triangles. Summing over the draws leaves the font free to
    // split its batch.
    EXPECT_EQ(triangles, 4u);
    for (UINT i = 0; i < D3DRS_COUNT; ++i) EXPECT_EQ(device->renderState[i], 1000u + i) << i;
}

TEST_F(D3dxFont, LostFontDrawsNothingUntilReset) {
    ASSERT_EQ(font->OnLostDevice(), D3D_OK);
    EXPECT_EQ(font->DrawTextA(sprite, "Lost", -1, nullptr, 0, 0xFFFFFFFF), 0);
    // Checked without a sprite as well, because that path goes through the font's own batch, which
    // must stop and recover too.
    EXPECT_EQ(font->DrawTextA(nullptr, "Lost", -1, nullptr, 0, 0xFFFFFFFF), 0);
    EXPECT_TRUE(sprite->drawn.empty());
    ASSERT_EQ(font->OnResetDevice(), D3D_OK);
    EXPECT_EQ(font->DrawTextA(sprite, "Back", -1, nullptr, 0, 0xFFFFFFFF), 16);
    EXPECT_EQ(sprite->drawn.size(), 4u);
    EXPECT_EQ(font->DrawTextA(nullptr, "Back", -1, nullptr, 0, 0xFFFFFFFF), 16);
}

TEST_F(D3dxFont, NoAtlasNoText) {
    // Set after SetUp has made the font, so only the atlas creation on first use fails.
    device->settings.createResult = D3DERR_INVALIDCALL;
    EXPECT_EQ(font->DrawTextA(sprite, "Text", -1, nullptr, 0, 0xFFFFFFFF), 0);
    EXPECT_TRUE(sprite->drawn.empty());
    // Measuring needs no atlas.
    RECT r{0, 0, 0, 0};
    EXPECT_EQ(font->DrawTextA(sprite, "Text", -1, &r, DT_CALCRECT, 0xFFFFFFFF), 16);
    EXPECT_GT(r.right, 0);
    device->settings.createResult = D3D_OK;
    // The earlier failure is not remembered: the next draw tries to make the atlas again.
    EXPECT_EQ(font->DrawTextA(sprite, "Text", -1, nullptr, 0, 0xFFFFFFFF), 16);
    EXPECT_EQ(sprite->drawn.size(), 4u);
}

// Heights: > 0 is the cell (the line height), < 0 the em.
TEST_F(D3dxFont, HeightsSelectCellOrEm) {
    D3DXFONT_DESCA desc = DefaultDescription();
    desc.Height = 40;
    ID3DXFont* big = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirectA(device, &desc, &big), D3D_OK);
    EXPECT_EQ(big->DrawTextA(sprite, "M\nM", -1, nullptr, 0, 0xFFFFFFFF), 80);
    // Only the height is kept, as the recorded texture pointer may not outlive the font released
    // next.
    int cellGlyph = sprite->height(sprite->drawn[0]);
    big->Release();

    desc.Height = -40;
    ID3DXFont* em = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirectA(device, &desc, &em), D3D_OK);
    sprite->drawn.clear();
    int lines = em->DrawTextA(sprite, "M", -1, nullptr, 0, 0xFFFFFFFF);
    EXPECT_GT(lines, 40) << "an em of 40 needs a taller cell";
    EXPECT_GT(sprite->height(sprite->drawn[0]), cellGlyph) << "the same glyph at a larger size";
    em->Release();
}

TEST_F(D3dxFont, HighBytesAreWindows1252) {
    // 0x80 is the euro sign and 0xE9 e-acute: both have glyphs in the face.
    const char text[] = {char(0x80), char(0xE9), 0};
    font->DrawTextA(sprite, text, -1, nullptr, 0, 0xFFFFFFFF);
    // Each byte gives one glyph, so the text is not decoded as UTF-8 and bytes above 0x7F are not
    // lost to a signed char.
    ASSERT_EQ(sprite->drawn.size(), 2u);
    for (const auto& d : sprite->drawn) EXPECT_GT(Coverage(d), 0u);
    // Had both bytes fallen back to one shared glyph, they would sample the same place in the
    // atlas.
    EXPECT_NE(sprite->drawn[0].src.left, sprite->drawn[1].src.left);
}

}  // namespace

// ---- on the software device: visible glyphs ---------------------------------------

namespace {


// Bounds of the pixels that differ from the background. When none do, pixels is 0 and the edges
// keep their starting values, so they mean nothing.
struct InkBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    int pixels = 0;
};
InkBox FindInk(const std::vector<uint32_t>& px, int width, int height, uint32_t background) {
    InkBox box;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Alpha is masked off on both sides, so a background of 0 matches the opaque black the
            // fixture clears to. Pixels are stored row by row.
            if ((px[size_t(y) * width + x] & 0xFFFFFF) == (background & 0xFFFFFF)) continue;
            ++box.pixels;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

// Draws into a real back buffer inside an open scene, so tests judge the finished pixels instead
// of recorded calls.
class D3dxFontPixels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.createResult, D3D_OK);
        D3DXFONT_DESCA desc = DefaultDescription();
        ASSERT_EQ(D3DXCreateFontIndirectA(h.device, &desc, &font), D3D_OK);
        h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        h.device->BeginScene();
    }
    void TearDown() override {
        h.device->EndScene();
        // Saves the picture only for a failed test, under its name, once the scene has ended.
        if (HasFailure()) h.saveBackBuffer(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The font must go before the harness, which is a member and is destroyed only after
        // TearDown.
        if (font) font->Release();
    }
    SoftDeviceHarness h{{.width = 128, .height = 48}};
    ID3DXFont* font = nullptr;
};

TEST_F(D3dxFontPixels, TextAppearsInItsCellWithItsColour) {
    EXPECT_EQ(font->DrawTextA(nullptr, "Ondavi", -1, nullptr, 0, 0xFFFFC000), 16);
    std::vector<uint32_t> px = h.backBuffer();
    InkBox ink = FindInk(px, 128, 48, 0);
    EXPECT_GT(ink.pixels, 60);
    EXPECT_GE(ink.left, 0);
    EXPECT_LT(ink.left, 3);
    EXPECT_LT(ink.bottom, 16) << "inside the 16-pixel cell";
    EXPECT_GT(ink.right, 30);
    EXPECT_LT(ink.right, 100);
    // Fully covered pixels carry the text colour; partly covered ones a
    // share of it, never another hue.
    int full = 0;
    for (uint32_t c : px) {
        int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        EXPECT_EQ(b, 0);
        // Blending over black scales red and green alike: for r = 128, 128 * 192 / 255 gives 96.
        // One step is allowed for rounding.
        EXPECT_NEAR(g, r * 0xC0 / 0xFF, 1);
        full += (c & 0xFFFFFF) == 0xFFC000;
    }
    EXPECT_GT(full, 20);
}

TEST_F(D3dxFontPixels, TextDrawsThroughTheGivenSpriteAtItsTransform) {
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(h.device, &sprite), D3D_OK);
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 60, 20, 0);
    sprite->SetTransform(&m);
    RECT r{0, 0, 40, 16};
    // The result is in the text's own coordinates, so the sprite's transform does not change it.
    EXPECT_EQ(font->DrawTextA(sprite, "Hi", -1, &r, DT_CENTER, 0xFFFFFFFF), 16);
    std::vector<uint32_t> before = h.backBuffer();
    EXPECT_EQ(FindInk(before, 128, 48, 0).pixels, 0) << "nothing is drawn before the batch is flushed";
    sprite->End();
    sprite->Release();
    InkBox ink = FindInk(h.backBuffer(), 128, 48, 0);
    EXPECT_GT(ink.pixels, 20);
    EXPECT_GE(ink.left, 60);
    EXPECT_LE(ink.right, 100);
    // The middle of the 40-wide rectangle is 20, and the transform adds 60.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 80.0, 3.0) << "centred in the rectangle";
    EXPECT_GE(ink.top, 20);
    EXPECT_LT(ink.bottom, 36);
}

}  // namespace

}  // namespace ondavi::test
