// The software pipeline's texturing: texel-to-pixel mapping, filters,
// address modes, mip selection, perspective correction and texture stages.
#include <cmath>
#include <random>

#include "tests/platform/soft/raster_fixture.h"

namespace ondavi::test {
namespace {

uint32_t Grey(uint32_t v) { return 0xFF000000u | v * 0x010101u; }

class RasterTextureTest : public RasterTest {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        Rs(D3DRS_ZENABLE, FALSE);
    }
    void Filters(DWORD stage, DWORD filter) {
        Samp(stage, D3DSAMP_MINFILTER, filter);
        Samp(stage, D3DSAMP_MAGFILTER, filter);
    }
    // A one-row strip of n pixels: quad from (-0.5, -0.5) to (n - 0.5, 0.5).
    std::vector<uint32_t> Strip(int n, float u0, float u1) {
        Canvas c(n, 1, false);
        EXPECT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, n - 0.5f, 0.5f, 0xFFFFFFFF, 0.5f, u0, 0, u1, 1)),
                  D3D_OK);
        std::vector<uint32_t> row(n);
        for (int x = 0; x < n; ++x) row[x] = c.At(x, 0);
        return row;
    }
};

TEST_F(RasterTextureTest, TexelCentresOnPixelCentresCopyTheTextureExactly) {
    std::mt19937 rng(3);
    std::vector<uint32_t> texels(8 * 6);
    for (uint32_t& t : texels) t = rng();
    const TextureData tex = MakeTexture(8, 6, texels);
    Texture(0, &tex);
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        Filters(0, filter);
        for (bool fast : {true, false}) {
            detail::SetFastPathEnabled(*scratch, fast);
            Canvas c(8, 6, false);
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 7.5f, 5.5f)), D3D_OK);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(c.At(x, y), texels[y * 8 + x]) << "filter " << filter << " fast " << fast << " at " << x
                                                             << "," << y;
        }
    }
}

TEST_F(RasterTextureTest, PointAndLinearFilteringOfAMagnifiedTexture) {
    // Two texels, black and white, over eight pixels: s = (k + 0.5) / 4.
    const TextureData tex = MakeTexture(2, 1, {0xFF000000u, 0xFFFFFFFFu});
    Texture(0, &tex);
    struct Case {
        DWORD filter, address;
        uint32_t expected[8];
    } cases[] = {
        {D3DTEXF_POINT, D3DTADDRESS_CLAMP, {0, 0, 0, 0, 255, 255, 255, 255}},
        {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, {0, 0, 32, 96, 159, 223, 255, 255}},
        {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, {96, 32, 32, 96, 159, 223, 223, 159}},
    };
    for (const Case& k : cases) {
        Filters(0, k.filter);
        Samp(0, D3DSAMP_ADDRESSU, k.address);
        const std::vector<uint32_t> row = Strip(8, 0, 1);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(row[x], Grey(k.expected[x])) << "filter " << k.filter << " address " << k.address << " x " << x;
    }
}

TEST_F(RasterTextureTest, LinearFilteringBetweenTexelsAveragesNeighbours) {
    // A quad on integer corners puts every pixel centre on a texel corner:
    // bilinear filtering gives the mean of the four texels around it.
    const TextureData tex = MakeTexture(2, 2, {Grey(0), Grey(100), Grey(200), Grey(50)});
    Texture(0, &tex);
    Filters(0, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Samp(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    Canvas c(2, 2, false);
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(0, 0, 2, 2)), D3D_OK);
    EXPECT_EQ(c.At(0, 0), Grey(0));      // corner of texel 0 only (clamped)
    EXPECT_EQ(c.At(1, 0), Grey(50));     // (0 + 100) / 2
    EXPECT_EQ(c.At(0, 1), Grey(100));    // (0 + 200) / 2
    EXPECT_EQ(c.At(1, 1), Grey(88));     // (0 + 100 + 200 + 50) / 4 = 87.5, rounded up
}

TEST_F(RasterTextureTest, AddressModesOutsideZeroToOne) {
    // Four texels 10..40 with u from -1 to 2 over twelve pixels: pixel k
    // samples texel index k - 4.
    const TextureData tex = MakeTexture(4, 1, {Grey(10), Grey(20), Grey(30), Grey(40)});
    Texture(0, &tex);
    Filters(0, D3DTEXF_POINT);
    const uint32_t border = 0xFF00FF00u;
    Samp(0, D3DSAMP_BORDERCOLOR, border);
    struct Case {
        DWORD address;
        uint32_t expected[12];
    } cases[] = {
        {D3DTADDRESS_WRAP, {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}},
        {D3DTADDRESS_MIRROR, {40, 30, 20, 10, 10, 20, 30, 40, 40, 30, 20, 10}},
        {D3DTADDRESS_CLAMP, {10, 10, 10, 10, 10, 20, 30, 40, 40, 40, 40, 40}},
        {D3DTADDRESS_BORDER, {0, 0, 0, 0, 10, 20, 30, 40, 0, 0, 0, 0}},
        {D3DTADDRESS_MIRRORONCE, {40, 30, 20, 10, 10, 20, 30, 40, 40, 40, 40, 40}},
    };
    for (const Case& k : cases) {
        Samp(0, D3DSAMP_ADDRESSU, k.address);
        const std::vector<uint32_t> row = Strip(12, -1, 2);
        for (int x = 0; x < 12; ++x) {
            const uint32_t expected = k.expected[x] ? Grey(k.expected[x]) : border;
            EXPECT_EQ(row[x], expected) << "address " << k.address << " x " << x;
        }
    }
}

// A texture's level list replaced between two draws with no state change
// in between (a new size, new texel storage, a level added) is drawn from
// at the second draw once the texture says its views changed; texels
// written in place are read at every draw.
TEST_F(RasterTextureTest, ALevelListReplacedBetweenDrawsIsDrawnFrom) {
    TextureData tex = MakeTexture(2, 2, {0xFF111111u, 0xFF222222u, 0xFF333333u, 0xFF444444u});
    Texture(0, &tex);
    Filters(0, D3DTEXF_POINT);
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast paths" : "reference");
        detail::SetFastPathEnabled(*scratch, fast);
        tex = MakeTexture(2, 2, {0xFF111111u, 0xFF222222u, 0xFF333333u, 0xFF444444u});
        ++tex.views;
        Canvas before(4, 4, false);
        ASSERT_EQ(DrawTL(before, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 3.5f, 3.5f)), D3D_OK);
        EXPECT_EQ(before.At(0, 0), 0xFF111111u);
        EXPECT_EQ(before.At(3, 3), 0xFF444444u);
        // Written in place: the same views.
        tex.levels[0].texels[0] = 0xFF555555u;
        ++tex.levels[0].revision;
        Canvas written(4, 4, false);
        ASSERT_EQ(DrawTL(written, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 3.5f, 3.5f)), D3D_OK);
        EXPECT_EQ(written.At(0, 0), 0xFF555555u);
        // Replaced by a 4 x 4 level and a mip level after it.
        std::vector<uint32_t> texels(16);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203u);
        const TextureData bigger = MakeTexture(4, 4, texels);
        tex.levels = bigger.levels;
        tex.levels.push_back(MakeTexture(2, 2, {0, 0, 0, 0}).levels[0]);
        ++tex.views;
        Canvas after(4, 4, false);
        ASSERT_EQ(DrawTL(after, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 3.5f, 3.5f)), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(after.At(x, y), texels[static_cast<size_t>(y * 4 + x)]) << x << "," << y;
    }
}

TEST_F(RasterTextureTest, TexturesWithoutAlphaReadOpaque) {
    const TextureData tex = MakeTexture(1, 1, {0x00123456u}, D3DFMT_X8R8G8B8);
    Texture(0, &tex);
    EXPECT_EQ(Strip(2, 0, 1)[0], 0xFF123456u);
}

TEST_F(RasterTextureTest, MipLevelFollowsTheScreenFootprint) {
    // 8x8 texture, levels coloured red, green, blue, white.
    TextureData tex;
    tex.format = D3DFMT_A8R8G8B8;
    const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (int l = 0; l < 4; ++l) {
        TextureLevel lv;
        lv.width = lv.height = 8 >> l;
        lv.texels.assign(static_cast<size_t>(lv.width) * lv.height, colours[l]);
        tex.levels.push_back(lv);
    }
    Texture(0, &tex);
    Filters(0, D3DTEXF_POINT);
    struct Case {
        DWORD mip;
        int size;  // quad size in pixels
        DWORD maxMipLevel;
        float bias;
        uint32_t expected;
    } cases[] = {
        {D3DTEXF_POINT, 8, 0, 0, 0xFFFF0000u},   // 1:1 picks level 0
        {D3DTEXF_LINEAR, 8, 0, 0, 0xFFFF0000u},
        {D3DTEXF_POINT, 4, 0, 0, 0xFF00FF00u},   // two texels per pixel: level 1
        {D3DTEXF_LINEAR, 4, 0, 0, 0xFF00FF00u},
        {D3DTEXF_POINT, 2, 0, 0, 0xFF0000FFu},
        {D3DTEXF_NONE, 2, 0, 0, 0xFFFF0000u},    // no mipmapping: level 0
        {D3DTEXF_POINT, 6, 0, 0, 0xFFFF0000u},   // lod 0.415 rounds to level 0
        {D3DTEXF_POINT, 8, 1, 0, 0xFF00FF00u},   // level 1 is the largest allowed
        {D3DTEXF_POINT, 8, 0, 1.0f, 0xFF00FF00u},
        {D3DTEXF_POINT, 16, 0, 0, 0xFFFF0000u},  // magnified
    };
    for (const Case& k : cases) {
        Samp(0, D3DSAMP_MIPFILTER, k.mip);
        Samp(0, D3DSAMP_MAXMIPLEVEL, k.maxMipLevel);
        Samp(0, D3DSAMP_MIPMAPLODBIAS, FloatBits(k.bias));
        Canvas c(16, 16, false);
        const float s = static_cast<float>(k.size) - 0.5f;
        ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, s, s)), D3D_OK);
        EXPECT_EQ(c.At(0, 0), k.expected) << "mip " << k.mip << " size " << k.size << " max " << k.maxMipLevel;
        EXPECT_EQ(c.At(k.size - 1, k.size - 1), k.expected);
    }
    // Between two levels a linear mip filter blends them: lod log2(8/6).
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MAXMIPLEVEL, 0);
    Samp(0, D3DSAMP_MIPMAPLODBIAS, 0);
    Canvas c(16, 16, false);
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 5.5f, 5.5f)), D3D_OK);
    const double w = std::log2(8.0 / 6.0);
    EXPECT_NEAR(static_cast<int>((c.At(2, 2) >> 16) & 0xFF), 255 * (1 - w), 2.0);
    EXPECT_NEAR(static_cast<int>((c.At(2, 2) >> 8) & 0xFF), 255 * w, 2.0);
}

TEST_F(RasterTextureTest, TextureCoordinatesArePerspectiveCorrect) {
    // A 16-texel ramp across a quad whose right side is four times further
    // away (rhw 1 on the left, 0.25 on the right).
    std::vector<uint32_t> ramp(16);
    for (int i = 0; i < 16; ++i) ramp[i] = Grey(static_cast<uint32_t>(i * 16));
    const TextureData tex = MakeTexture(16, 1, ramp);
    Texture(0, &tex);
    Filters(0, D3DTEXF_POINT);
    const float q0 = 1.0f, q1 = 0.25f;
    auto v = [&](float x, float y, float q, float u) {
        return TLVertex{x, y, 0.5f, q, 0xFFFFFFFF, u, 0.5f};
    };
    const std::vector<TLVertex> quad{v(-0.5f, -0.5f, q0, 0), v(15.5f, -0.5f, q1, 1), v(15.5f, 0.5f, q1, 1),
                                     v(-0.5f, -0.5f, q0, 0), v(15.5f, 0.5f, q1, 1),  v(-0.5f, 0.5f, q0, 0)};
    Canvas c(16, 1, false);
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, quad), D3D_OK);
    int differsFromAffine = 0;
    for (int x = 0; x < 16; ++x) {
        const double t = (x + 0.5) / 16.0;
        const double u = t * q1 / ((1 - t) * q0 + t * q1);
        const double s = 16.0 * u;
        if (std::fabs(s - std::round(s)) < 0.01) continue;  // too close to a texel edge to call
        const uint32_t expected = ramp[static_cast<int>(std::floor(s))];
        EXPECT_EQ(c.At(x, 0), expected) << "x " << x;
        differsFromAffine += static_cast<int>(std::floor(s)) != static_cast<int>(std::floor(16.0 * t));
    }
    EXPECT_GT(differsFromAffine, 4);
}

// ---- texture stages ----------------------------------------------------------

struct StageCase {
    const char* what;
    DWORD op, arg1, arg2;
    uint32_t expected;
};

TEST_F(RasterTextureTest, StageOperationsAndArguments) {
    const uint32_t texel = 0x80C04020u, diffuse = 0xFF408060u, factor = 0x40FF8000u;
    const TextureData tex = MakeTexture(1, 1, {texel});
    Texture(0, &tex);
    Rs(D3DRS_TEXTUREFACTOR, factor);
    // Hand-computed: every channel round(a * b / 255) and so on.
    const StageCase cases[] = {
        {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x8030200Cu},
        {"modulate current", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 0x8030200Cu},
        {"select texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, texel},
        {"select factor", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, factor},
        {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFFFC080u},
        {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x00800000u},
        {"add signed", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF804000u},
        {"modulate 2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF604018u},
        {"blend texture alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xBF806040u},
        {"complement", D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0x7F106054u},
        {"alpha replicate", D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_TFACTOR, 0x20804000u},
    };
    for (const StageCase& k : cases) {
        Tss(0, D3DTSS_COLOROP, k.op);
        Tss(0, D3DTSS_COLORARG1, k.arg1);
        Tss(0, D3DTSS_COLORARG2, k.arg2);
        Tss(0, D3DTSS_ALPHAOP, k.op);
        Tss(0, D3DTSS_ALPHAARG1, k.arg1);
        Tss(0, D3DTSS_ALPHAARG2, k.arg2);
        Canvas c(2, 2, false);
        ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 1.5f, 1.5f, diffuse)), D3D_OK);
        EXPECT_EQ(c.At(0, 0), k.expected) << k.what;
    }
}

TEST_F(RasterTextureTest, StageCascadeAndItsSpecialCases) {
    const uint32_t texel = 0x80C04020u, diffuse = 0xFF408060u, factor = 0x40FF8000u;
    const TextureData tex = MakeTexture(1, 1, {texel});
    Rs(D3DRS_TEXTUREFACTOR, factor);
    auto draw = [&]() {
        Canvas c(2, 2, false);
        EXPECT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 1.5f, 1.5f, diffuse)), D3D_OK);
        return c.At(0, 0);
    };
    // Defaults: colour = texture * diffuse, alpha = texture alpha.
    Texture(0, &tex);
    EXPECT_EQ(draw(), 0x8030200Cu);
    // No texture bound: the stage's texture reads as opaque white.
    Texture(0, nullptr);
    EXPECT_EQ(draw(), 0xFF408060u);
    // Stage 0 disabled: the diffuse colour goes through.
    Texture(0, &tex);
    Tss(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    EXPECT_EQ(draw(), diffuse);
    // Two stages: the second modulates the first's result with the factor.
    Tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    Tss(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Tss(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Tss(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    Tss(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Tss(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Tss(1, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    EXPECT_EQ(draw(), 0x20301000u);
    // A disabled stage ends the cascade even when later ones are set.
    Tss(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Tss(2, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Tss(2, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    EXPECT_EQ(draw(), 0x8030200Cu);
}

TEST_F(RasterTextureTest, SpecularIsAddedAfterTheStages) {
    struct SpecVertex {
        float x, y, z, rhw;
        DWORD diffuse, specular;
        float u, v;
    };
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
    const TextureData tex = MakeTexture(1, 1, {0x80C04020u});
    Texture(0, &tex);
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    auto v = [](float x, float y) { return SpecVertex{x, y, 0.5f, 1, 0xFFFFFFFFu, 0x00505050u, 0, 0}; };
    const std::vector<SpecVertex> q{v(-0.5f, -0.5f), v(1.5f, -0.5f), v(1.5f, 1.5f),
                                    v(-0.5f, -0.5f), v(1.5f, 1.5f), v(-0.5f, 1.5f)};
    for (DWORD on : {FALSE, TRUE}) {
        Rs(D3DRS_SPECULARENABLE, on);
        Canvas c(2, 2, false);
        ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 2, q, fvf), D3D_OK);
        EXPECT_EQ(c.At(1, 1), on ? 0x80FF9070u : 0x80C04020u);
    }
}

}  // namespace
}  // namespace ondavi::test

#include <random>

#include "platform/soft/pipeline_pixel.h"

namespace ondavi::test {
namespace {

// Bilinear filtering is two 8-bit interpolation steps, each rounded:
// lerp(a, b, f) = (a * (256 - f) + b * f + 128) / 256, first along u, then v.
TEST(BilinearFilter, IsTwoRoundedLerpsPerChannel) {
    auto lerp = [](uint32_t a, uint32_t b, uint32_t f) { return (a * (256 - f) + b * f + 128) >> 8; };
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t c[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        const uint32_t fu = rng() & 255, fv = i % 7 == 0 ? 0 : rng() & 255;
        uint32_t expected = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            const uint32_t top = lerp((c[0] >> sh) & 255, (c[1] >> sh) & 255, fu);
            const uint32_t bottom = lerp((c[2] >> sh) & 255, (c[3] >> sh) & 255, fu);
            expected |= lerp(top, bottom, fv) << sh;
        }
        ASSERT_EQ(platform::soft::detail::Bilinear(c[0], c[1], c[2], c[3], fu, fv), expected)
            << std::hex << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << fu << " " << fv;
    }
}

}  // namespace
}  // namespace ondavi::test
