// Sprites from picture files in memory, on the software device: sizes, the
// colour key, the records made and removed, and the scroll font loader.
#include <cstring>

#include "assets/assets.h"
#include "layer2d/layer2d.h"
#include "tests/support/bare_engine.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

// Follows real picture bytes through loading into texture and sprite records, then compares the
// records' fields, the texels and the lengths of the two lists. A successful sprite load adds one
// record to each list, a failed one must leave both as they were. Handles are cast straight to
// records by the two helpers here, so a test may look through a handle only while its record is
// still listed. A second fixture makes texture creation fail on demand to reach the error paths.
SpriteRecord& Sprite(Handle h) { return *reinterpret_cast<SpriteRecord*>(h); }
TextureRecord& Texture(Handle h) { return *reinterpret_cast<TextureRecord*>(h); }

// Level 0 of a texture as A8R8G8B8 texels, top row first.
std::vector<uint32_t> Texels(IDirect3DTexture9* texture, UINT* width = nullptr) {
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    if (width) *width = desc.Width;
    std::vector<uint32_t> out;
    D3DLOCKED_RECT locked{};
    // A failed lock gives an empty vector, which is why callers check the size before they index
    // into it.
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return out;
    for (UINT y = 0; y < desc.Height; ++y) {
        // Pitch is the row length in bytes and may be more than Width x 4, so rows are copied one
        // at a time without the padding.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                static_cast<size_t>(y) * locked.Pitch);
        out.insert(out.end(), row, row + desc.Width);
    }
    texture->UnlockRect(0);
    return out;
}

// The tests take these counts before a call and compare afterwards, which keeps them independent
// of what is already in the lists.
class SpriteTest : public EngineTest {
protected:
    size_t textures() const { return Engine().textureList->size(); }
    size_t sprites() const { return Engine().spriteList->size(); }
};

TEST_F(SpriteTest, BackgroundPictureMakesAFullWindowSprite) {
    const assets::Blob jpeg = assets::BackgroundJpeg();
    const size_t t0 = textures(), s0 = sprites();
    const Handle h = CreateSpriteFromMemory(jpeg.data, static_cast<uint32_t>(jpeg.size));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(textures(), t0 + 1);
    EXPECT_EQ(sprites(), s0 + 1);
    const SpriteRecord& s = Sprite(h);
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.height, 504);
    EXPECT_EQ(s.centre.x, 500.0f);
    EXPECT_EQ(s.centre.y, 252.0f);
    EXPECT_EQ(s.centre.z, 0.0f);
    EXPECT_EQ(s.scale.x, 1.0f);
    EXPECT_EQ(s.scale.y, 1.0f);
    // The numeric values of D3DXSPRITE_ALPHABLEND, D3DBLEND_SRCALPHA and D3DBLEND_INVSRCALPHA:
    // ordinary alpha blending is the state of a new sprite.
    EXPECT_EQ(s.beginFlags, 16);
    EXPECT_EQ(s.srcBlend, 5);
    EXPECT_EQ(s.destBlend, 6);
    EXPECT_EQ(s.rotation, 0.0f);
    EXPECT_EQ(s.depth, 0.0f);
    EXPECT_NE(s.batch, nullptr);
    // The sprite refers to its texture by handle, and the new texture record is the last in its
    // list.
    EXPECT_EQ(s.texture, HandleOf(Engine().textureList->back()));

    const TextureRecord& t = Texture(s.texture);
    ASSERT_NE(t.texture, nullptr);
    // A JPEG carries no alpha, yet the texture has an alpha channel, as the colour key needs one
    // to mark texels transparent.
    EXPECT_EQ(t.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t.width, 1000);
    EXPECT_EQ(t.height, 504);
    EXPECT_EQ(t.stage, 0);
    EXPECT_EQ(t.material.Power, 4.0f);
    EXPECT_EQ(t.material.Diffuse.g, 1.0f);
    EXPECT_EQ(t.material.Emissive.r, 1.0f);
    EXPECT_EQ(t.material.Emissive.a, 0.0f);
    // A single level: sprites get no mip chain.
    EXPECT_EQ(t.texture->GetLevelCount(), 1u);
}

// The centre must be computed in floating point: 5 / 2 has to give 2.5, where integer division
// would give 2 and shift the sprite by half a texel.
TEST_F(SpriteTest, OddSizeGivesAHalfTexelCentre) {
    // A 5 x 3 picture made through the PNG writer itself.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(Engine().device->CreateTexture(5, 3, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = 0xFF336699;
    texture->UnlockRect(0);
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    ID3DXBuffer* png = nullptr;
    // Encoding a texture in memory gives a picture of any wanted size without a file. PNG is
    // lossless, so size and texels survive the round trip.
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);
    const Handle h = CreateSpriteFromMemory(png->GetBufferPointer(), png->GetBufferSize());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Sprite(h).centre.x, 2.5f);
    EXPECT_EQ(Sprite(h).centre.y, 1.5f);
    EXPECT_EQ(SpriteWidth(h), 5);
}

TEST_F(SpriteTest, OpaqueBlackBecomesTransparentOnlyWhenFullyOpaque) {
    const assets::Blob font = assets::FontPng();
    const Handle f = CreateSpriteFromMemory(font.data, static_cast<uint32_t>(font.size));
    ASSERT_NE(f, 0u);
    EXPECT_EQ(SpriteWidth(f), 320);
    const std::vector<uint32_t> glyphs = Texels(Texture(Sprite(f).texture).texture);
    ASSERT_EQ(glyphs.size(), 320u * 48u);
    // The opaque black background comes out as all zero bits: the key clears the colour along with
    // the alpha.
    EXPECT_EQ(glyphs[0], 0x00000000u);  // the space's cell: background
    size_t opaque = 0, opaqueBlack = 0;
    for (uint32_t t : glyphs) {
        opaque += (t >> 24) == 0xFF;
        opaqueBlack += t == 0xFF000000u;
        // Either fully opaque or entirely zero; the font picture has no half-transparent edges.
        EXPECT_TRUE((t >> 24) == 0xFF || t == 0) << std::hex << t;
    }
    // Guards against a key that wipes out the glyphs too, since a wholly transparent picture would
    // pass the loop above.
    EXPECT_GT(opaque, 500u);
    EXPECT_EQ(opaqueBlack, 0u);

    const assets::Blob overlay = assets::OverlayPng();
    const Handle o = CreateSpriteFromMemory(overlay.data, static_cast<uint32_t>(overlay.size));
    ASSERT_NE(o, 0u);
    UINT width = 0;
    const std::vector<uint32_t> lines = Texels(Texture(Sprite(o).texture).texture, &width);
    ASSERT_EQ(width, 1000u);
    ASSERT_EQ(lines.size(), 1000u * 504u);
    // Even rows are black with alpha 0x48 = 72. They survive because the key compares alpha as
    // well as colour and matches 0xFF000000 alone; a key on colour only would erase the overlay.
    for (int y : {0, 1, 2, 251, 502, 503})
        for (int x : {0, 500, 999}) EXPECT_EQ(lines[y * 1000 + x], y % 2 ? 0x00000000u : 0x48000000u) << x << ", " << y;
}

TEST_F(SpriteTest, BytesThatAreNoPictureMakeNothing) {
    const char junk[] = "this is not a picture at all, just text";
    const size_t t0 = textures(), s0 = sprites();
    // Set to 0 so the last check can show that bytes which are no picture leave the status alone,
    // unlike a texture that cannot be created, which leaves 18.
    Engine().statusCode = 0;
    EXPECT_EQ(CreateSpriteFromMemory(junk, sizeof junk), 0u);
    EXPECT_EQ(CreateSpriteFromMemory(nullptr, 0), 0u);
    EXPECT_EQ(textures(), t0);
    EXPECT_EQ(sprites(), s0);
    EXPECT_EQ(Engine().statusCode, 0);
}

TEST_F(SpriteTest, TruncatedPictureMakesNothing) {
    const assets::Blob jpeg = assets::BackgroundJpeg();
    const size_t t0 = textures(), s0 = sprites();
    for (uint32_t length : {16u, 200u, 2000u}) {
        EXPECT_EQ(CreateSpriteFromMemory(jpeg.data, length), 0u) << length;
        // Checked after every length, so a record left behind by one cut is reported with that
        // cut.
        EXPECT_EQ(textures(), t0);
        EXPECT_EQ(sprites(), s0);
    }
}

TEST_F(SpriteTest, SpriteWidthOfWhatIsNoSprite) {
    const assets::Blob font = assets::FontPng();
    const Handle f = CreateSpriteFromMemory(font.data, static_cast<uint32_t>(font.size));
    ASSERT_NE(f, 0u);
    // Copied out before the sprite is freed, since the record cannot be read afterwards.
    const Handle texture = Sprite(f).texture;
    EXPECT_EQ(SpriteWidth(0), 0);
    EXPECT_EQ(SpriteWidth(texture), 0);
    EXPECT_EQ(FreeSprite(f), 1);
    // A freed handle is answered with 0, so the function has to search the list for the handle
    // before it reads the record behind it.
    EXPECT_EQ(SpriteWidth(f), 0);
}

TEST_F(SpriteTest, FreeSpriteTwiceKeepsTheTexture) {
    const assets::Blob font = assets::FontPng();
    const Handle f = CreateSpriteFromMemory(font.data, static_cast<uint32_t>(font.size));
    ASSERT_NE(f, 0u);
    const Handle texture = Sprite(f).texture;
    const size_t t0 = textures();
    EXPECT_EQ(FreeSprite(f), 1);
    // The second call finds no such record and returns 0, so freeing twice does no harm. A texture
    // handle is refused in the same way.
    EXPECT_EQ(FreeSprite(f), 0);
    EXPECT_EQ(FreeSprite(texture), 0);
    EXPECT_EQ(textures(), t0);
    // Freeing a sprite removes the sprite record alone; its texture stays listed and its handle
    // remains valid.
    EXPECT_NE(FindRecord(*Engine().textureList, texture), nullptr);
    EXPECT_EQ(FindRecord(*Engine().spriteList, f), nullptr);
}

TEST_F(SpriteTest, SpritesAreListedInCreationOrder) {
    const assets::Blob font = assets::FontPng(), jpeg = assets::BackgroundJpeg(), overlay = assets::OverlayPng();
    const Handle f = LoadScrollFont(0, font.data, font.data + font.size);
    const Handle b = CreateSpriteFromMemory(jpeg.data, static_cast<uint32_t>(jpeg.size));
    const Handle o = CreateSpriteFromMemory(overlay.data, static_cast<uint32_t>(overlay.size));
    std::vector<Handle> order;
    for (const SpriteRecord& s : *Engine().spriteList) order.push_back(HandleOf(s));
    // The list order matters because the sprite queue is rendered in it: later sprites are drawn
    // after earlier ones. A scroll font's sprite takes its place in the same list.
    EXPECT_EQ(order, (std::vector<Handle>{f, b, o}));
}

TEST_F(SpriteTest, LevelSizesAndMipChains) {
    const assets::Blob font = assets::FontPng();
    const Handle full = LoadTextureFromMemory(font.data, static_cast<uint32_t>(font.size), 0);
    ASSERT_NE(full, 0u);
    // A level count of 0 asks for the full mip chain; each level halves the one before, so level 1
    // is 160 x 24.
    EXPECT_GT(Texture(full).texture->GetLevelCount(), 1u);
    EXPECT_EQ(TextureWidth(full, 0), 320);
    EXPECT_EQ(TextureHeight(full, 0), 48);
    EXPECT_EQ(TextureWidth(full, 1), 160);
    EXPECT_EQ(TextureHeight(full, 1), 24);
    // A level past the end of the chain has width 0, and so has a handle of no texture.
    EXPECT_EQ(TextureWidth(full, 99), 0);
    EXPECT_EQ(TextureWidth(0, 0), 0);
    const Handle clamped = LoadTextureFromMemory(font.data, static_cast<uint32_t>(font.size), 11);  // as 0
    ASSERT_NE(clamped, 0u);
    EXPECT_EQ(Texture(clamped).texture->GetLevelCount(), Texture(full).texture->GetLevelCount());
    // The sprite is made from level 0 alone.
    const Handle s = MakeSpriteFromTexture(full);
    ASSERT_NE(s, 0u);
    // Making the sprite replaced the texture inside the existing record, so the same handle now
    // shows one level. The comparison with the other chain therefore has to come before this.
    EXPECT_EQ(Texture(full).texture->GetLevelCount(), 1u);
    EXPECT_EQ(Sprite(s).width, 320);
    EXPECT_EQ(MakeSpriteFromTexture(0), 0u);
}

TEST_F(SpriteTest, TextureThatCannotBeSavedMakesNoSprite) {
    FakeTexture texture;  // its surface cannot be had
    TextureRecord& record = Engine().textureList->emplace_back();
    record.texture = &texture;
    const size_t s0 = sprites();
    EXPECT_EQ(MakeSpriteFromTexture(HandleOf(record)), 0u);
    EXPECT_EQ(sprites(), s0);
    // The record must not lose its texture when the save fails, and the count of 1 shows that no
    // reference was dropped or added.
    EXPECT_EQ(record.texture, &texture);  // kept, not released
    EXPECT_EQ(texture.refs, 1u);
}

class FailingSpriteTest : public SpriteTest {
protected:
    // The recording device can be told by name which call is to fail, which the tests below use on
    // CreateTexture.
    EngineSetup Setup() const override { return {.recordDevice = true}; }
};

TEST_F(FailingSpriteTest, PictureThatCannotBecomeATextureLeavesStatus18) {
    const assets::Blob font = assets::FontPng();
    const size_t t0 = textures(), s0 = sprites();
    // The picture itself is valid here; only the step from picture to texture fails, and that is
    // the case reported as status 18.
    engine->device()->fail("CreateTexture");
    EXPECT_EQ(CreateSpriteFromMemory(font.data, static_cast<uint32_t>(font.size)), 0u);
    EXPECT_EQ(textures(), t0);
    EXPECT_EQ(sprites(), s0);
    EXPECT_EQ(Engine().statusCode, 18);
}

TEST_F(FailingSpriteTest, FailedReloadKeepsTheFirstTexture) {
    // The first load's texture exists; the reload of its PNG fails.
    const assets::Blob font = assets::FontPng();
    const Handle texture = LoadTextureFromMemory(font.data, static_cast<uint32_t>(font.size), 1);
    ASSERT_NE(texture, 0u);
    IDirect3DTexture9* first = Texture(texture).texture;
    engine->device()->fail("CreateTexture");
    EXPECT_EQ(MakeSpriteFromTexture(texture), 0u);
    // The old texture may be given up only once its replacement exists. Releasing it first would
    // leave the record with a dead pointer after a failed reload.
    EXPECT_EQ(Texture(texture).texture, first);  // still the first texture, usable
    EXPECT_EQ(TextureWidth(texture, 0), 320);
    engine->device()->unfail("CreateTexture");
    // The same handle works once creation succeeds again, so the failed attempt left the record
    // fit for another try.
    EXPECT_NE(MakeSpriteFromTexture(texture), 0u);
}

// ---- the scroll font ---------------------------------------------------------------

TEST_F(SpriteTest, ScrollFontLayoutFromTheFontPicture) {
    const assets::Blob font = assets::FontPng();
    // The picture is given as a start and an end pointer, the end being one past the last byte.
    const Handle f = LoadScrollFont(7, font.data, font.data + font.size);
    ASSERT_NE(f, 0u);
    const ScrollFont& slot = (*Engine().ScrollFonts)[7];
    EXPECT_EQ(slot.sprite, f);
    EXPECT_EQ(slot.cellWidth, 16);
    EXPECT_EQ(slot.cellHeight, 16);
    // 320 / 16 = 20 cells in a row, and the row width is that count times the cell width.
    EXPECT_EQ(slot.glyphsPerRow, 20);
    EXPECT_EQ(slot.rowWidth, 320);
}

TEST_F(SpriteTest, ReloadingAFontSlotFreesTheOldSprite) {
    const assets::Blob font = assets::FontPng();
    const Handle first = LoadScrollFont(0, font.data, font.data + font.size);
    SetScrollText(0, "A");
    // The scroller copies the sprite handle out of the font slot at this point and is not linked
    // to the slot afterwards.
    CreateScroller(0, 0, 0, 0, 0, 100);
    ASSERT_EQ(Engine().spriteList->size(), 1u);
    const Handle second = LoadScrollFont(0, font.data, font.data + font.size);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(Engine().spriteList->size(), 1u);  // the old sprite is gone (its address may be reused)
    EXPECT_EQ(HandleOf(Engine().spriteList->front()), second);
    // Compared as a number only: the record behind it has been freed, so the handle must not be
    // looked through.
    EXPECT_EQ((*Engine().Scrollers)[0].fontSprite, first);  // the scroller keeps what it copied

    // A picture that fails: the slot is emptied, its layout stays.
    const char junk[] = "junk";
    // The slot's old sprite is freed even though the new picture fails, so the slot ends with
    // handle 0 and the sprite list is empty, while glyphsPerRow still says 20.
    EXPECT_EQ(LoadScrollFont(0, junk, junk + sizeof junk), 0u);
    EXPECT_EQ((*Engine().ScrollFonts)[0].sprite, 0u);
    EXPECT_EQ((*Engine().ScrollFonts)[0].glyphsPerRow, 20);
    EXPECT_TRUE(Engine().spriteList->empty());
    // An end before the start is no picture either.
    EXPECT_EQ(LoadScrollFont(1, font.data + font.size, font.data), 0u);
}

// Width 8 gives 0.5, which becomes 1, so even a picture narrower than a cell has one glyph in a
// row. Rounding halves to even would give 20 for 328 and 0 for 8.
TEST_F(SpriteTest, GlyphsPerRowRoundsHalvesAwayFromZero) {
    // 328 / 16 = 20.5 -> 21; 312 / 16 = 19.5 -> 20.
    for (auto [width, expected] : {std::pair{328u, 21}, {312u, 20}, {8u, 1}}) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(Engine().device->CreateTexture(width, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                                 nullptr),
                  D3D_OK);
        IDirect3DSurface9* surface = nullptr;
        texture->GetSurfaceLevel(0, &surface);
        ID3DXBuffer* png = nullptr;
        ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);
        const uint8_t* start = static_cast<const uint8_t*>(png->GetBufferPointer());
        // Every pass loads into the same slot, so the layout has to be computed afresh from each
        // picture.
        ASSERT_NE(LoadScrollFont(3, start, start + png->GetBufferSize()), 0u);
        EXPECT_EQ((*Engine().ScrollFonts)[3].glyphsPerRow, expected) << width;
        // The row width follows the rounded count, not the picture: 328 texels give 21 x 16 = 336,
        // and 8 texels give 16.
        EXPECT_EQ((*Engine().ScrollFonts)[3].rowWidth, expected * 16) << width;
    }
}

}  // namespace
}  // namespace ondavi::test
