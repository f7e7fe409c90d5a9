// D3DXCreateTextureFromFileInMemoryEx on a memory device: sizes, formats,
// colour key, filters, mip chains, caps of the device, and failure paths
// that must leave no texture behind.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>

#include "platform/d3dx9.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/memory_device.h"

namespace ondavi::test {

using namespace ondavi::test;

namespace {

// The arguments that the tests vary. The defaults load a picture at its own size into one A8R8G8B8
// level without a key, so its texels should come out unchanged. Tests override single fields with
// designated initialisers, which must follow the order of declaration here; moving a field breaks
// those that name several.
struct Load {
    UINT width = D3DX_DEFAULT_NONPOW2;
    UINT height = D3DX_DEFAULT_NONPOW2;
    UINT mipLevels = 1;
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    DWORD filter = D3DX_FILTER_TRIANGLE;
    DWORD mipFilter = D3DX_FILTER_NONE;
    // Zero means no key, so transparent black is not a colour that can be keyed.
    D3DCOLOR colorKey = 0;
};

// Fixes usage 0 and the managed pool and returns the result unchecked, so that tests of failures
// can compare the exact code.
HRESULT LoadTexture(MemoryDevice& device, const Bytes& file, const Load& l, IDirect3DTexture9** out,
                    D3DXIMAGE_INFO* info = nullptr) {
    return D3DXCreateTextureFromFileInMemoryEx(&device, file.data(), static_cast<UINT>(file.size()), l.width,
                                               l.height, l.mipLevels, 0, l.format, D3DPOOL_MANAGED, l.filter,
                                               l.mipFilter, l.colorKey, info, nullptr, out);
}

// A failed query is reported but does not stop the test; the caller then sees a zeroed
// description.
D3DSURFACE_DESC Desc(IDirect3DTexture9* t, UINT level = 0) {
    D3DSURFACE_DESC d{};
    EXPECT_EQ(t->GetLevelDesc(level, &d), D3D_OK);
    return d;
}

// Differs from cell to cell in every colour channel, and in alpha when asked for. Texel (1, 1) is
// 0x78463217 with alpha and 0xFF463217 without. Red is never zero, as x * 60 + 10 always leaves 2
// when divided by 4, so no texel is black.
std::vector<uint32_t> Pattern(uint32_t w, uint32_t h, bool alpha) {
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t a = alpha ? (x * 70 + y * 30 + 20) & 0xFF : 0xFF;
            px.push_back(a << 24 | ((x * 60 + 10) & 0xFF) << 16 | ((y * 45 + 5) & 0xFF) << 8 | ((x * y * 23) & 0xFF));
        }
    return px;
}

// Area average of src (sw x sh) into dw x dh, worked out by integrating over
// each destination texel's footprint in steps of a fine grid.
std::vector<uint32_t> AreaAverage(const std::vector<uint32_t>& src, uint32_t sw, uint32_t sh, uint32_t dw,
                                  uint32_t dh) {
    // The grid is exact for the sizes used here. From 5 to 2 texels each destination texel covers
    // 2.5 source texels, which is 24 steps per source texel and 12 for the shared half; from 2 to
    // 1 it is 30 steps each. A scale whose texel edges fall between grid steps would only be
    // approximated.
    const int fine = 60;  // grid steps per destination texel and axis
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < fine; ++j)
                for (int i = 0; i < fine; ++i) {
                    // Samples sit in the middle of their step, so for these sizes none lands on a
                    // texel edge, where the cut to an integer could pick either side. The largest
                    // u from 5 to 2 is (1 + 59.5 / 60) * 2.5, about 4.98, which stays in column 4.
                    const double u = (x + (i + 0.5) / fine) * sw / dw;
                    const double v = (y + (j + 0.5) / fine) * sh / dh;
                    const uint32_t p = src[static_cast<size_t>(v) * sw + static_cast<size_t>(u)];
                    // Each channel is summed on its own, alpha included; colours are not weighted
                    // by alpha.
                    for (int k = 0; k < 4; ++k) sum[k] += (p >> (8 * k)) & 0xFF;
                }
            uint32_t q = 0;
            // The sum is divided by the 3600 samples and rounded to nearest, halves upwards: 127.5
            // becomes 128.
            for (int k = 0; k < 4; ++k)
                q |= static_cast<uint32_t>(std::lround(sum[k] / (fine * fine))) << (8 * k);
            out.push_back(q);
        }
    return out;
}

// Takes its argument by value, so the caller's picture keeps its alpha.
std::vector<uint32_t> Opaque(std::vector<uint32_t> px) {
    for (auto& p : px) p |= 0xFF000000u;
    return px;
}

}  // namespace

TEST(TextureLoad, EngineImageBlockGivesTheImageTopRowFirstWithAFullMipChain) {
    // As for the cube's gradient texture: the image's size, R8G8B8 asked,
    // a full chain with the default mip filter.
    const auto image = Opaque(Pattern(5, 5, false));
    const Bytes file = EngineStyleBmp(5, 5, image);
    MemoryDevice device;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(&device, file.data(), static_cast<UINT>(file.size()), 5, 5, 0, 0,
                                                  D3DFMT_R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT,
                                                  0, nullptr, nullptr, &t),
              D3D_OK);
    // Exactly one call: the loader settles size, format and level count before it asks the device,
    // and does not probe by creating textures.
    ASSERT_EQ(device.creates.size(), 1u);
    const CreateTextureCall& c = device.creates[0];
    EXPECT_EQ(c.width, 5u);
    EXPECT_EQ(c.height, 5u);
    EXPECT_EQ(c.levels, 3u);  // 5x5, 2x2, 1x1
    EXPECT_EQ(c.format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(c.pool, D3DPOOL_MANAGED);
    EXPECT_EQ(c.usage, 0u);
    ASSERT_EQ(t->GetLevelCount(), 3u);
    EXPECT_EQ(CountMismatches(LevelTexels(t, 0), image, 5, 5, 0, "texture-engine-level0"), 0);
    // An odd size cannot be halved by averaging 2 x 2 blocks. Each level 1 texel covers 2.5 x 2.5
    // source texels, so the middle row and column are shared equally by both sides.
    const auto level1 = AreaAverage(image, 5, 5, 2, 2);
    EXPECT_EQ(CountMismatches(LevelTexels(t, 1), level1, 2, 2, 1, "texture-engine-level1"), 0);
    // The expected level 2 is averaged from level 1, not from the full picture, as each level of
    // the chain is made from the one above it.
    EXPECT_EQ(CountMismatches(LevelTexels(t, 2), AreaAverage(level1, 2, 2, 1, 1), 1, 1, 1, "texture-engine-level2"),
              0);
    EXPECT_TRUE(PaddingIntact(t));
    // Zero means that this was the last reference, so the loader kept none of its own.
    EXPECT_EQ(t->Release(), 0u);
    EXPECT_EQ(device.liveTextures, 0);
}

TEST(TextureLoad, MipLevelCountsAndBoxAverages) {
    const auto image = Pattern(4, 4, true);
    const Bytes file = EncodePngArgb(4, 4, image, true);
    // A 4 x 4 picture has three levels: 4, 2 and 1. Both 0 and D3DX_DEFAULT ask for all of them,
    // 100 is cut to 3 instead of refused, and D3DX_FROM_FILE gives 1, as a PNG holds a single
    // level.
    struct Case {
        UINT requested, expected;
    } cases[] = {{0, 3}, {D3DX_DEFAULT, 3}, {1, 1}, {2, 2}, {3, 3}, {100, 3}, {D3DX_FROM_FILE, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.requested);
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(LoadTexture(device, file, {.mipLevels = k.requested, .mipFilter = D3DX_DEFAULT}, &t), D3D_OK);
        // Both the count asked of the device and the count the texture reports are checked, so a
        // request of 0 passed through for the device to work out would fail here.
        EXPECT_EQ(device.creates[0].levels, k.expected);
        ASSERT_EQ(t->GetLevelCount(), k.expected);
        EXPECT_EQ(CountMismatches(LevelTexels(t, 0), image, 4, 4, 0, "mips-level0"), 0);
        if (k.expected >= 2) {
            // Each texel of level 1 is the plain average of a 2 x 2 block.
            std::vector<uint32_t> level1;
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) {
                    uint32_t q = 0;
                    for (int s = 0; s < 32; s += 8) {
                        uint32_t sum = 0;
                        for (uint32_t j = 0; j < 2; ++j)
                            for (uint32_t i = 0; i < 2; ++i) sum += (image[(2 * y + j) * 4 + 2 * x + i] >> s) & 0xFF;
                        // Adding 2 before dividing rounds to nearest with halves upwards: a sum of
                        // 6 gives 8 / 4 = 2, a sum of 5 gives 7 / 4 = 1.
                        q |= ((sum + 2) / 4) << s;
                    }
                    level1.push_back(q);
                }
            EXPECT_EQ(CountMismatches(LevelTexels(t, 1), level1, 2, 2, 0, "mips-level1"), 0);
            if (k.expected >= 3) {
                EXPECT_EQ(CountMismatches(LevelTexels(t, 2), AreaAverage(level1, 2, 2, 1, 1), 1, 1, 1, "mips-level2"),
                          0);
            }
        }
        EXPECT_TRUE(PaddingIntact(t));
        t->Release();
    }
}

TEST(TextureLoad, MipFilterNoneCopiesTheTopLeftUnscaled) {
    const auto image = Pattern(4, 4, true);
    const Bytes file = EncodePngArgb(4, 4, image, true);
    MemoryDevice device;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(LoadTexture(device, file, {.mipLevels = 0, .mipFilter = D3DX_FILTER_NONE}, &t), D3D_OK);
    ASSERT_EQ(t->GetLevelCount(), 3u);
    // Nothing is averaged: level 1 is the top-left 2 x 2 corner, at indices 0, 1, 4 and 5 of the
    // 4-wide picture. Level 2 is texel 0, whether it is taken from level 0 or from level 1.
    EXPECT_EQ(LevelTexels(t, 1), (std::vector<uint32_t>{image[0], image[1], image[4], image[5]}));
    EXPECT_EQ(LevelTexels(t, 2), (std::vector<uint32_t>{image[0]}));
    t->Release();
}

TEST(TextureLoad, ColourKeyMakesOpaqueBlackTransparent) {
    // Opaque black, black with alpha 72, nearly black, white.
    const std::vector<uint32_t> px = {0xFF000000, 0x48000000, 0xFF010000, 0xFFFFFFFF};
    // The key is compared after decoding. An RGB file has no alpha, so the second texel arrives as
    // 0xFF000000 and is keyed as well; only the RGBA file keeps it at 0x48000000. The third texel,
    // one step of red away, shows that the match is exact. In X8R8G8B8 a keyed texel is zero in
    // the unused byte too.
    struct Case {
        const char* name;
        Bytes file;
        D3DFORMAT format;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"rgba png into A8R8G8B8", EncodePngArgb(4, 1, px, true), D3DFMT_A8R8G8B8,
         {0x00000000, 0x48000000, 0xFF010000, 0xFFFFFFFF}},
        {"rgb png into A8R8G8B8", EncodePngArgb(4, 1, px, false), D3DFMT_A8R8G8B8,
         {0x00000000, 0x00000000, 0xFF010000, 0xFFFFFFFF}},
        {"bmp into X8R8G8B8", EngineStyleBmp(4, 1, px), D3DFMT_X8R8G8B8,
         {0x00000000, 0x00000000, 0xFF010000, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(LoadTexture(device, c.file, {.format = c.format, .colorKey = 0xFF000000}, &t), D3D_OK);
        EXPECT_EQ(Desc(t).Format, c.format);
        EXPECT_EQ(CountMismatches(LevelTexels(t, 0), c.expected, 4, 1, 0, std::string("key-") + c.name), 0);
        t->Release();
    }
    // Without a key, opaque black stays.
    MemoryDevice device;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(LoadTexture(device, EncodePngArgb(4, 1, px, true), {}, &t), D3D_OK);
    EXPECT_EQ(LevelTexels(t, 0), px);
    t->Release();
}

// Fixes the order of key and scaling. The key turns black into zero first, then both texels are
// averaged: (0 + 255) / 2 = 127.5, rounded to 0x80 in all four channels. Scaling first would give
// 0xFF808080, which the key does not match, and leave a dark opaque fringe round keyed shapes.
TEST(TextureLoad, KeyedTexelsFilterAsTransparentBlack) {
    const Bytes file = EncodePngArgb(2, 1, {0xFF000000, 0xFFFFFFFF}, false);
    MemoryDevice device;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(LoadTexture(device, file, {.width = 1, .height = 1, .colorKey = 0xFF000000}, &t), D3D_OK);
    EXPECT_EQ(LevelTexels(t, 0), (std::vector<uint32_t>{0x80808080u}));
    t->Release();
}

TEST(TextureLoad, SizesFollowTheRequestAndTheDevice) {
    const Bytes file = EncodePngArgb(5, 3, Pattern(5, 3, false), false);
    // The file is 5 x 3. Rounding takes each side up to the next power of two, giving 8 x 4, and
    // clamping treats each side alone, so a limit of 4 gives 4 x 3 without keeping the
    // proportions. D3DX_FROM_FILE is strict: where the device cannot take the exact size, the load
    // is refused, not adjusted. The conditional capability allows other sizes only without a mip
    // chain, so the same request with 0 levels is rounded.
    struct Case {
        const char* name;
        MemoryDeviceSettings device;
        UINT w, h, mips;
        HRESULT result;
        UINT expectW, expectH;
    } cases[] = {
        {"default rounds up to powers of two", {}, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3D_OK, 8, 4},
        {"zero is the default", {}, 0, 0, 1, D3D_OK, 8, 4},
        {"nonpow2 keeps the file's size", {}, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3D_OK, 5, 3},
        {"from file keeps the file's size", {}, D3DX_FROM_FILE, D3DX_FROM_FILE, 1, D3D_OK, 5, 3},
        {"explicit sizes", {}, 10, 7, 1, D3D_OK, 10, 7},
        {"mixed", {}, D3DX_DEFAULT, D3DX_DEFAULT_NONPOW2, 1, D3D_OK, 8, 3},
        {"pow2 device enlarges the file's size", {.pow2Only = true}, 5, 3, 1, D3D_OK, 8, 4},
        {"pow2 device enlarges nonpow2", {.pow2Only = true}, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3D_OK, 8,
         4},
        {"pow2 device refuses from-file", {.pow2Only = true}, D3DX_FROM_FILE, D3DX_FROM_FILE, 1,
         D3DERR_NOTAVAILABLE, 0, 0},
        {"conditional nonpow2 allows one level", {.pow2Only = true, .nonPow2Conditional = true},
         D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3D_OK, 5, 3},
        {"conditional nonpow2 rounds a mip chain", {.pow2Only = true, .nonPow2Conditional = true},
         D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 0, D3D_OK, 8, 4},
        {"device limit clamps", {.maxTextureSide = 4}, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3D_OK, 4, 3},
        {"device limit refuses from-file", {.maxTextureSide = 4}, D3DX_FROM_FILE, D3DX_FROM_FILE, 1,
         D3DERR_NOTAVAILABLE, 0, 0},
        {"explicit beyond the largest texture clamps", {}, 20000, 3, 1, D3D_OK, 8192, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDevice device;
        // Must be set before the load, which works out the final size from the device's
        // capabilities.
        device.settings = c.device;
        IDirect3DTexture9* t = nullptr;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(LoadTexture(device, file, {.width = c.w, .height = c.h, .mipLevels = c.mips}, &t, &info), c.result);
        if (FAILED(c.result)) {
            EXPECT_EQ(t, nullptr);
            // The refusal comes from the capabilities alone, before the device is asked for a
            // texture.
            EXPECT_TRUE(device.creates.empty());
            EXPECT_EQ(device.liveTextures, 0);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Desc(t).Width, c.expectW);
        EXPECT_EQ(Desc(t).Height, c.expectH);
        EXPECT_EQ(info.Width, 5u);  // the file's own size
        EXPECT_EQ(info.Height, 3u);
        EXPECT_TRUE(PaddingIntact(t));
        t->Release();
        EXPECT_EQ(device.liveTextures, 0);
    }
}

TEST(TextureLoad, ScalingFollowsTheFilter) {
    // Four different alphas and colours, one of them fully transparent, so averages that skip or
    // weight by alpha would differ from the plain ones expected below.
    const uint32_t a = 0xFF102030, b = 0x80FFFFFF, c = 0x00000000, d = 0xFF804020;
    const Bytes two = EncodePngArgb(2, 2, {a, b, c, d}, true);
    // The 1 x 1 average works out as 0xA0645854: alpha is (255 + 128 + 0 + 255) / 4 = 159.5,
    // rounded to 160, and red (16 + 255 + 0 + 128) / 4 = 99.75, rounded to 100. With no filter the
    // picture keeps its scale and the part of the texture it does not cover is zero.
    struct Case {
        const char* name;
        DWORD filter;
        UINT w, h;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"point doubles texels", D3DX_FILTER_POINT, 4, 2, {a, a, b, b, c, c, d, d}},
        {"none places the picture top-left", D3DX_FILTER_NONE, 3, 3, {a, b, 0, c, d, 0, 0, 0, 0}},
        {"triangle halves to the average", D3DX_FILTER_TRIANGLE, 1, 1,
         AreaAverage({a, b, c, d}, 2, 2, 1, 1)},
        {"default filter is triangle", D3DX_DEFAULT, 1, 1, AreaAverage({a, b, c, d}, 2, 2, 1, 1)},
        {"box halves to the average", D3DX_FILTER_BOX, 1, 1, AreaAverage({a, b, c, d}, 2, 2, 1, 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(LoadTexture(device, two, {.width = k.w, .height = k.h, .filter = k.filter}, &t), D3D_OK);
        EXPECT_EQ(CountMismatches(LevelTexels(t, 0), k.expected, k.w, k.h, 1, std::string("scale-") + k.name), 0);
        t->Release();
    }
    {
        SCOPED_TRACE("linear enlarges smoothly");
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        const Bytes row = EncodePngArgb(2, 1, {0xFF000000, 0xFFFFFFFF}, false);
        ASSERT_EQ(LoadTexture(device, row, {.width = 4, .height = 1, .filter = D3DX_FILTER_LINEAR}, &t), D3D_OK);
        // The four texel centres fall at -0.25, 0.25, 0.75 and 1.25 in the source. The outer two
        // are held to the edge texels; the inner two mix to 63.75 and 191.25, which round to 0x40
        // and 0xBF.
        EXPECT_EQ(LevelTexels(t, 0), (std::vector<uint32_t>{0xFF000000, 0xFF404040, 0xFFBFBFBF, 0xFFFFFFFF}));
        t->Release();
    }
}

TEST(TextureLoad, FormatsBecomeTheNearestTheLoaderFills) {
    const Bytes jpeg = EncodeJpeg(8, 8, Pattern(8, 8, false), JpegKind::Baseline);
    const Bytes greyJpeg = EncodeJpeg(8, 8, Pattern(8, 8, false), JpegKind::Grey);
    const Bytes pngAlpha = EncodePngArgb(3, 2, Pattern(3, 2, true), true);
    const Bytes bmp24 = EncodeBmp(3, 2, Pattern(3, 2, false), {.bpp = 24});
    // A format with alpha leads to A8R8G8B8 and a colour or grey format without it to X8R8G8B8.
    // D3DFMT_UNKNOWN starts from the file's format and then takes the nearest, whereas
    // D3DFMT_FROM_FILE insists on that very format and so fails for a 24-bit file. A depth format
    // is an argument error, a different code from one that is merely not available.
    struct Case {
        const char* name;
        // Points at the files encoded above, which outlive the table, so cases can share one
        // without copying it.
        const Bytes* file;
        D3DFORMAT requested;
        HRESULT result;
        D3DFORMAT created;
    } cases[] = {
        {"R8G8B8 becomes X8R8G8B8", &bmp24, D3DFMT_R8G8B8, D3D_OK, D3DFMT_X8R8G8B8},
        {"A8R8G8B8 is kept", &jpeg, D3DFMT_A8R8G8B8, D3D_OK, D3DFMT_A8R8G8B8},
        {"X8R8G8B8 is kept", &pngAlpha, D3DFMT_X8R8G8B8, D3D_OK, D3DFMT_X8R8G8B8},
        {"L8 becomes X8R8G8B8", &greyJpeg, D3DFMT_L8, D3D_OK, D3DFMT_X8R8G8B8},
        {"R5G6B5 becomes X8R8G8B8", &jpeg, D3DFMT_R5G6B5, D3D_OK, D3DFMT_X8R8G8B8},
        {"A4R4G4B4 becomes A8R8G8B8", &jpeg, D3DFMT_A4R4G4B4, D3D_OK, D3DFMT_A8R8G8B8},
        {"unknown takes a JPEG's", &jpeg, D3DFMT_UNKNOWN, D3D_OK, D3DFMT_X8R8G8B8},
        {"unknown takes a grey JPEG's nearest", &greyJpeg, D3DFMT_UNKNOWN, D3D_OK, D3DFMT_X8R8G8B8},
        {"unknown takes an alpha PNG's", &pngAlpha, D3DFMT_UNKNOWN, D3D_OK, D3DFMT_A8R8G8B8},
        {"unknown takes a 24-bit BMP's nearest", &bmp24, D3DFMT_UNKNOWN, D3D_OK, D3DFMT_X8R8G8B8},
        {"from file takes an alpha PNG's", &pngAlpha, D3DFMT_FROM_FILE, D3D_OK, D3DFMT_A8R8G8B8},
        {"from file fails for 24 bits", &bmp24, D3DFMT_FROM_FILE, D3DERR_NOTAVAILABLE, D3DFMT_UNKNOWN},
        {"a depth format is refused", &jpeg, D3DFMT_D16, D3DERR_INVALIDCALL, D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(LoadTexture(device, *c.file, {.format = c.requested}, &t), c.result);
        if (FAILED(c.result)) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(device.liveTextures, 0);
            continue;
        }
        EXPECT_EQ(Desc(t).Format, c.created);
        // Checked for each such case, including the PNG with alpha: its alpha must be dropped, not
        // left in the unused byte. No key is set here; a keyed texel would hold zero there.
        if (c.created == D3DFMT_X8R8G8B8) {
            for (uint32_t p : LevelTexels(t, 0)) ASSERT_EQ(p >> 24, 0xFFu) << "the unused byte is 0xFF";
        }
        t->Release();
    }
    {
        SCOPED_TRACE("alpha survives in A8R8G8B8");
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(LoadTexture(device, pngAlpha, {}, &t), D3D_OK);
        EXPECT_EQ(LevelTexels(t, 0), Pattern(3, 2, true));
        t->Release();
    }
}

TEST(TextureLoad, SourceInfoIsFilled) {
    // A top-down BMP stores its height as a negative number, so the 4 expected below also shows
    // that the sign is not passed on.
    const Bytes file = EncodeBmp(6, 4, Pattern(6, 4, false), {.bpp = 24, .topDown = true});
    MemoryDevice device;
    IDirect3DTexture9* t = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(LoadTexture(device, file, {.width = D3DX_DEFAULT, .height = D3DX_DEFAULT}, &t, &info), D3D_OK);
    EXPECT_EQ(info.Width, 6u);
    EXPECT_EQ(info.Height, 4u);
    EXPECT_EQ(info.Depth, 1u);
    EXPECT_EQ(info.MipLevels, 1u);
    // The information describes the file, not the texture: 24-bit and 6 wide here, while the
    // texture is made as A8R8G8B8 and rounded up to 8 wide.
    EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    EXPECT_EQ(Desc(t).Width, 8u);
    t->Release();
}

TEST(TextureLoad, FailuresLeaveNoTexture) {
    const Bytes file = EncodePngArgb(4, 4, Pattern(4, 4, true), true);
    const Bytes junk = {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    // Non-null and never dereferenced, so a null afterwards can only have been written by the
    // failing call.
    IDirect3DTexture9* const sentinel = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x1234});
    {
        SCOPED_TRACE("bytes that are no picture");
        MemoryDevice device;
        IDirect3DTexture9* t = sentinel;
        D3DXIMAGE_INFO info{};
        // A marker that must survive: when the bytes are no picture, the caller's structure is
        // left as it was.
        info.Width = 77;
        EXPECT_EQ(LoadTexture(device, junk, {}, &t, &info), D3DXERR_INVALIDDATA);
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(device.creates.empty());
        EXPECT_EQ(info.Width, 77u);
    }
    {
        SCOPED_TRACE("truncated picture");
        MemoryDevice device;
        IDirect3DTexture9* t = sentinel;
        // The first half still starts with a valid PNG signature, so it is recognised as a picture
        // and the failure comes from the missing rest.
        const Bytes half(file.begin(), file.begin() + file.size() / 2);
        EXPECT_EQ(LoadTexture(device, half, {}, &t), D3DXERR_INVALIDDATA);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(device.liveTextures, 0);
        // Scaled, the picture is decoded before any texture is made.
        t = sentinel;
        EXPECT_EQ(LoadTexture(device, half, {.width = 8, .height = 8}, &t), D3DXERR_INVALIDDATA);
        EXPECT_EQ(t, nullptr);
        // Leaves the loader free to have made one texture by then or none; the next check demands
        // that one made is also released.
        EXPECT_LE(device.creates.size(), 1u);
        EXPECT_EQ(device.liveTextures, 0);
    }
    {
        SCOPED_TRACE("null arguments");
        MemoryDevice device;
        IDirect3DTexture9* t = sentinel;
        // Apart from the null device the arguments are valid, and the output must still be
        // cleared. The calls after it each break one argument in turn: no data, a size of zero,
        // and no place for the result.
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(nullptr, file.data(), static_cast<UINT>(file.size()), 0, 0, 1,
                                                      0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                      0, nullptr, nullptr, &t),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(&device, nullptr, 10, 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, &t),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(&device, file.data(), 0, 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, &t),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(&device, file.data(), static_cast<UINT>(file.size()), 0, 0, 1,
                                                      0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                      0, nullptr, nullptr, nullptr),
                  D3DERR_INVALIDCALL);
        EXPECT_TRUE(device.creates.empty());
    }
    {
        SCOPED_TRACE("unknown filters");
        MemoryDevice device;
        IDirect3DTexture9* t = nullptr;
        // Filter values are checked before use, the picture's and the mip chain's alike. The mip
        // filter is refused even though the default load makes a single level and would not need
        // it.
        EXPECT_EQ(LoadTexture(device, file, {.filter = 0}, &t), D3DERR_INVALIDCALL);
        EXPECT_EQ(LoadTexture(device, file, {.filter = 9}, &t), D3DERR_INVALIDCALL);
        EXPECT_EQ(LoadTexture(device, file, {.mipFilter = 0x77}, &t), D3DERR_INVALIDCALL);
        EXPECT_EQ(device.liveTextures, 0);
    }
    {
        SCOPED_TRACE("the device refuses the texture");
        MemoryDevice device;
        device.settings.createResult = D3DERR_OUTOFVIDEOMEMORY;
        IDirect3DTexture9* t = sentinel;
        // The device's own error code is passed on unchanged, so a caller can tell a lack of
        // memory from a bad file.
        EXPECT_EQ(LoadTexture(device, file, {}, &t), D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(t, nullptr);
    }
    // The first and the last level of the 4 x 4 chain. With level 2 the failure hits the smallest
    // level, whose lock is separate from that of the picture itself.
    for (int level : {0, 2}) {
        SCOPED_TRACE("a level cannot be locked: " + std::to_string(level));
        MemoryDevice device;
        device.settings.failLockOfLevel = level;
        IDirect3DTexture9* t = sentinel;
        // Only failure is required, not a particular code, since no single answer is promised for
        // a lock that fails.
        EXPECT_TRUE(FAILED(LoadTexture(device, file, {.mipLevels = 0}, &t)));
        EXPECT_EQ(t, nullptr);
        // The texture did get made, so the zero below proves a release and not merely that the
        // load stopped early.
        EXPECT_EQ(device.creates.size(), 1u);
        EXPECT_EQ(device.liveTextures, 0) << "the texture made was released";
    }
}

// A file that declares 8192 x 8192 and then stops is refused before any
// texture is made for it, whatever size and chain are asked for.
TEST(TextureLoad, FilesThatDeclareMoreThanTheyHoldMakeNoTexture) {
    const Load loads[] = {
        {},                                             // the picture's own size, one level (a sprite's first load)
        {.width = D3DX_DEFAULT, .height = D3DX_DEFAULT, .mipLevels = 0, .colorKey = 0xFF000000},  // full chain
        {.width = 256, .height = 256, .mipLevels = 1},  // scaled
    };
    // One level of 8192 x 8192 at four bytes per texel is 256 MiB. Trusting the declared size
    // would let a tiny file claim that much before the missing data is noticed.
    for (const NamedFile& f : FilesDeclaringMoreThanTheyHold()) {
        for (size_t i = 0; i < std::size(loads); ++i) {
            SCOPED_TRACE(f.name + ", load " + std::to_string(i));
            MemoryDevice device;
            IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x1234});
            EXPECT_EQ(LoadTexture(device, f.bytes, loads[i], &t), D3DXERR_INVALIDDATA);
            EXPECT_EQ(t, nullptr);
            // Stricter than counting live textures: a texture made and then released again would
            // also fail here.
            EXPECT_TRUE(device.creates.empty());
            EXPECT_EQ(device.liveTextures, 0);
        }
    }
}

}  // namespace ondavi::test
