// The depth bounds a target carries (every stored depth lies in [depthLow,
// depthHigh], and per band of rows in the band's bounds) let a flat
// primitive that passes against all of them skip reading depth. Each case
// draws with the fast paths and with the general path (which always reads),
// with and without bands: pixels, depths and bounds must agree, and the
// bounds must hold the depths after every draw. Once per instruction set.
#include <algorithm>
#include <random>
#include <string>

#include "platform/soft/pipeline_kernels.h"
#include "platform/soft/simd.h"
#include "tests/platform/soft/raster_fixture.h"

namespace platform::soft {
inline void PrintTo(SimdTarget t, std::ostream* os) { *os << SimdTargetName(t); }
}  // namespace platform::soft

namespace ondavi::test {
namespace {

D3DMATRIX OrthoOffCenter(float l, float r, float b, float t, float zn, float zf) {
    D3DMATRIX m{};
    m._11 = 2 / (r - l);
    m._22 = 2 / (t - b);
    m._33 = 1 / (zf - zn);
    m._41 = (l + r) / (l - r);
    m._42 = (t + b) / (b - t);
    m._43 = zn / (zn - zf);
    m._44 = 1;
    return m;
}

constexpr int kW = 40, kH = 28;

// One primitive: a textured rectangle (depth z, or z to z2 from left to
// right), or a line from (x0, y0) to (x1, y1).
struct Prim {
    float x0, y0, x1, y1, z, z2;
    DWORD color;
    bool line = false;
};
struct DrawStep {
    std::vector<Prim> prims;
    DWORD zfunc = D3DCMP_LESSEQUAL;
    BOOL zwrite = TRUE;
};
struct Case {
    const char* name;
    uint16_t depth;           // the depth every pixel starts at (0: varied)
    uint16_t low, high;       // the bounds the target starts with
    std::vector<DrawStep> draws;
    uint16_t lowerRows = 0;   // the depth rows 16 on start at instead (0: the same)
};

class DepthBoundsTest : public RasterTest, public ::testing::WithParamInterface<SimdTarget> {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        if (!ForceSimdTarget(GetParam()))
            GTEST_SKIP() << SimdTargetName(GetParam()) << " kernels: not on this CPU, not built or above ONDAVI_SIMD";
        std::mt19937 rng(5);
        std::vector<uint32_t> texels(kW * kH);
        for (uint32_t& t : texels) t = rng() | 0xFF000000u;
        texture = MakeTexture(kW, kH, texels);
    }
    void TearDown() override {
        ResetSimdTarget();
        RasterTest::TearDown();
    }

    // With `bands`, the target's bands start at the depths' own bounds per
    // band.
    static void Start(Canvas& c, const Case& k, bool bands) {
        std::mt19937 rng(9);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                c.DepthAt(x, y) = y >= 16 && k.lowerRows ? k.lowerRows
                                  : k.depth              ? k.depth
                                                         : static_cast<uint16_t>(rng());
        c.target.depthLow = k.low;
        c.target.depthHigh = k.high;
        c.target.bands = nullptr;
        if (!bands) return;
        c.bands.Reset(kH, 0);
        for (size_t b = 0; b < c.bands.low.size(); ++b) {
            uint16_t low = 0xFFFF, high = 0;
            for (int y = static_cast<int>(b) << DepthBands::kShift; y < kH && y < static_cast<int>(b + 1) << DepthBands::kShift; ++y)
                for (int x = 0; x < kW; ++x) {
                    low = std::min(low, c.DepthAt(x, y));
                    high = std::max(high, c.DepthAt(x, y));
                }
            c.bands.low[b] = low;
            c.bands.high[b] = high;
        }
        c.target.bands = &c.bands;
    }

    // `sprite`: in the sprite batch's layout (the sprite quads' path),
    // else as screen-space vertices (the rectangle pairs' path).
    void Draw(Canvas& c, const DrawStep& step, bool sprite, bool fast) {
        detail::SetFastPathEnabled(*scratch, fast);
        Reset(kW, kH);
        Texture(0, &texture);
        Rs(D3DRS_ZFUNC, step.zfunc);
        Rs(D3DRS_ZWRITEENABLE, step.zwrite);
        state.projection = OrthoOffCenter(0.5f, kW + 0.5f, kH + 0.5f, 0.5f, 0.0f, 1.0f);
        ++state.revision;
        std::vector<Vertex> quads;
        std::vector<TLVertex> tl, lines;
        for (const Prim& p : step.prims) {
            if (p.line) {
                lines.push_back({p.x0, p.y0, p.z, 1, p.color, 0, 0});
                lines.push_back({p.x1, p.y1, p.z2, 1, p.color, 1, 1});
                continue;
            }
            const float u0 = p.x0 / kW, v0 = p.y0 / kH, u1 = p.x1 / kW, v1 = p.y1 / kH;
            if (sprite) {
                const Vertex a{p.x0, p.y0, p.z, p.color, u0, v0}, b{p.x1, p.y0, p.z2, p.color, u1, v0},
                    cc{p.x1, p.y1, p.z2, p.color, u1, v1}, d{p.x0, p.y1, p.z, p.color, u0, v1};
                quads.insert(quads.end(), {a, b, cc, a, cc, d});
            } else {
                const float x0 = p.x0 - 0.5f, y0 = p.y0 - 0.5f, x1 = p.x1 - 0.5f, y1 = p.y1 - 0.5f;
                const TLVertex a{x0, y0, p.z, 1, p.color, u0, v0}, b{x1, y0, p.z2, 1, p.color, u1, v0},
                    cc{x1, y1, p.z2, 1, p.color, u1, v1}, d{x0, y1, p.z, 1, p.color, u0, v1};
                tl.insert(tl.end(), {a, b, cc, a, cc, d});
            }
        }
        if (!quads.empty()) {
            ASSERT_EQ(RasterTest::Draw(c, D3DPT_TRIANGLELIST, static_cast<UINT>(quads.size() / 3), quads, kFvf),
                      D3D_OK);
        }
        if (!tl.empty()) {
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, static_cast<UINT>(tl.size() / 3), tl), D3D_OK);
        }
        if (!lines.empty()) {
            ASSERT_EQ(DrawTL(c, D3DPT_LINELIST, static_cast<UINT>(lines.size() / 2), lines), D3D_OK);
        }
    }

    static ::testing::AssertionResult BoundsHold(Canvas& c) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint16_t z = c.DepthAt(x, y);
                if (z < c.target.depthLow || z > c.target.depthHigh)
                    return ::testing::AssertionFailure() << "depth " << z << " at (" << x << ", " << y
                                                         << ") outside " << c.target.depthLow << ".."
                                                         << c.target.depthHigh;
                const size_t b = static_cast<size_t>(y) >> DepthBands::kShift;
                if (c.target.bands && (z < c.bands.low[b] || z > c.bands.high[b]))
                    return ::testing::AssertionFailure() << "depth " << z << " at (" << x << ", " << y
                                                         << ") outside its band's " << c.bands.low[b] << ".."
                                                         << c.bands.high[b];
            }
        return ::testing::AssertionSuccess();
    }

    TextureData texture;
};

uint16_t Q(float z) { return static_cast<uint16_t>(z * 65535.0f + 0.5f); }

TEST_P(DepthBoundsTest, KnownDepthsGiveTheGeneralPathsPixels) {
    const Prim nearA{0, 0, 24, 16, 0.5f, 0.5f, 0xFFFFFFFFu};
    const Prim farB{12, 8, 36, 24, 0.7f, 0.7f, 0xFF8080FFu};
    const Prim nearB{12, 8, 36, 24, 0.3f, 0.3f, 0xFF8080FFu};
    const Prim again{12, 8, 36, 24, 0.5f, 0.5f, 0xFF80FF80u};
    const Prim sloped{0, 0, 24, 16, 0.2f, 0.6f, 0xFFFFFFFFu};
    const Prim line{2, 12, 38, 12, 0.2f, 0.2f, 0xFFFF0000u, true};
    // Columns one and two pixels wide (the column kernel, lane by lane).
    const Prim columnNear{5, 2, 6, 22, 0.3f, 0.3f, 0xFFFFFFFFu};
    const Prim columnFar{5, 6, 6, 26, 0.7f, 0.7f, 0xFF80FF80u};
    const Prim columnPair{20, 1, 22, 27, 0.5f, 0.5f, 0xFFFF8080u};
    const Prim columnSloped{30, 3, 31, 25, 0.2f, 0.6f, 0xFFFFFFFFu};
    const Prim tall{0, 2, 30, 26, 0.5f, 0.5f, 0xFFFFFFFFu};  // across both bands
    const Prim tallNear{6, 10, 36, 22, 0.3f, 0.3f, 0xFF80FF80u};
    const Prim tallFar{6, 10, 36, 22, 0.9f, 0.9f, 0xFF80FF80u};
    const Prim lowSloped{4, 18, 30, 26, 0.2f, 0.6f, 0xFFFFFFFFu};  // the lower band only
    const Prim lowLine{2, 20, 38, 20, 0.2f, 0.2f, 0xFFFF0000u, true};
    const Case cases[] = {
        {"nearer_then_farther_in_one_draw", 0xFFFF, 0xFFFF, 0xFFFF, {{{nearA, farB}}}},
        {"nearer_then_farther_in_two_draws", 0xFFFF, 0xFFFF, 0xFFFF, {{{nearA}}, {{farB}}}},
        {"greaterequal_farther_then_nearer", 1, 1, 1,
         {{{nearA}, D3DCMP_GREATEREQUAL}, {{nearB}, D3DCMP_GREATEREQUAL}}},
        {"greater", 1, 1, 1, {{{nearA, nearB}, D3DCMP_GREATER}}},
        {"greater_at_the_known_depth", Q(0.5f), Q(0.5f), Q(0.5f),
         {{{nearA}, D3DCMP_GREATER}, {{farB}, D3DCMP_GREATER}}},
        {"equal_after_a_farther_write", Q(0.5f), Q(0.5f), Q(0.5f),
         {{{farB}, D3DCMP_ALWAYS}, {{nearA}, D3DCMP_EQUAL}}},
        {"less_at_and_in_front_of_the_known_depth", Q(0.5f), Q(0.5f), Q(0.5f),
         {{{nearA}, D3DCMP_LESS}, {{nearB}, D3DCMP_LESS}, {{again}, D3DCMP_LESS}}},
        {"equal_to_the_known_depth", Q(0.5f), Q(0.5f), Q(0.5f),
         {{{nearA}, D3DCMP_EQUAL}, {{again}, D3DCMP_EQUAL}, {{farB}, D3DCMP_EQUAL}}},
        {"sloped_then_flat", 0xFFFF, 0xFFFF, 0xFFFF, {{{sloped}}, {{again}}}},
        {"sloped_then_flat_in_one_draw", 0xFFFF, 0xFFFF, 0xFFFF, {{{sloped, again}}}},
        {"line_then_flat", 0xFFFF, 0xFFFF, 0xFFFF, {{{line}}, {{again}}}},
        {"not_writing_keeps_the_bounds", 0xFFFF, 0xFFFF, 0xFFFF, {{{nearB}, D3DCMP_LESSEQUAL, FALSE}, {{nearA}}}},
        {"nothing_known", 0, 0, 0xFFFF, {{{nearA, farB}}, {{again}}}},
        {"columns_nearer_then_farther", 0xFFFF, 0xFFFF, 0xFFFF,
         {{{columnNear, columnPair}}, {{columnFar}}, {{columnPair}}}},
        {"columns_over_a_rectangle", 0xFFFF, 0xFFFF, 0xFFFF, {{{nearA}}, {{columnNear, columnFar, columnPair}}}},
        {"columns_greater", 1, 1, 1, {{{columnNear, columnFar}, D3DCMP_GREATER}}},
        {"columns_equal_to_the_known_depth", Q(0.5f), Q(0.5f), Q(0.5f),
         {{{columnPair}, D3DCMP_EQUAL}, {{columnNear}, D3DCMP_EQUAL}}},
        {"columns_sloped_then_flat", 0xFFFF, 0xFFFF, 0xFFFF, {{{columnSloped}}, {{columnFar, columnPair}}}},
        {"columns_not_writing", 0xFFFF, 0xFFFF, 0xFFFF,
         {{{columnNear}, D3DCMP_LESSEQUAL, FALSE}, {{columnFar}}}},
        {"columns_nothing_known", 0, 0, 0xFFFF, {{{columnNear, columnPair}}, {{columnFar}}}},
        // Nearer depths in the lower band only: the upper band's rows pass
        // whole, the lower band's are tested (and written in between).
        {"nearer_in_the_lower_band", 0xFFFF, Q(0.2f), 0xFFFF, {{{tall}}, {{tallNear}}, {{tall}}}, Q(0.2f)},
        {"farther_in_the_lower_band_greaterequal", 1, 1, Q(0.8f),
         {{{tall}, D3DCMP_GREATEREQUAL}, {{tallFar}, D3DCMP_GREATEREQUAL}}, Q(0.8f)},
        {"lower_band_sloped_then_flat", 0xFFFF, 0xFFFF, 0xFFFF, {{{lowSloped}}, {{tall}}}},
        {"lower_band_line_then_flat", 0xFFFF, 0xFFFF, 0xFFFF, {{{lowLine}}, {{tall}}}},
    };
    for (const Case& k : cases)
        for (bool sprite : {true, false})
            for (bool bands : {false, true}) {
            const std::string tag = std::string(k.name) + (sprite ? "_sprite" : "_screen") + (bands ? "_bands" : "");
            SCOPED_TRACE(tag);
            Canvas fast(kW, kH, true, 0xFF102030u), general(kW, kH, true, 0xFF102030u);
            Start(fast, k, bands);
            Start(general, k, bands);
            for (const DrawStep& step : k.draws) {
                Draw(fast, step, sprite, true);
                Draw(general, step, sprite, false);
                EXPECT_TRUE(BoundsHold(fast));
                EXPECT_TRUE(BoundsHold(general));
            }
            EXPECT_TRUE(SamePicture(fast, general, "_" + tag));
            EXPECT_EQ(fast.depthStore, general.depthStore);
            EXPECT_EQ(fast.target.depthLow, general.target.depthLow);
            EXPECT_EQ(fast.target.depthHigh, general.target.depthHigh);
            EXPECT_EQ(fast.bands.low, general.bands.low);
            EXPECT_EQ(fast.bands.high, general.bands.high);
        }
}

TEST_P(DepthBoundsTest, KernelsTakeTheBoundsAtTheirWord) {
    // Bounds that lie (every depth is 0, the bounds say 1.0): a flat
    // rectangle or column in front of 1.0 is drawn without reading depth
    // by the sprite kernels, and rejected by the general path, which reads.
    struct Shape {
        const char* name;
        Prim prim;
        int pixels;
    };
    const Shape shapes[] = {
        {"rectangle", {4, 4, 20, 12, 0.5f, 0.5f, 0xFFFFFFFFu}, 16 * 8},
        {"column", {4, 4, 5, 20, 0.5f, 0.5f, 0xFFFFFFFFu}, 16},
        {"two_columns", {7, 2, 9, 25, 0.5f, 0.5f, 0xFFFFFFFFu}, 2 * 23},
    };
    for (const Shape& shape : shapes)
        for (bool sprite : {true, false}) {
            SCOPED_TRACE(std::string(shape.name) + (sprite ? "_sprite" : "_screen"));
            const Case k{"lying", 1, 0xFFFF, 0xFFFF, {}};
            const DrawStep step{{shape.prim}};
            Canvas fast(kW, kH, true, 0xFF102030u), general(kW, kH, true, 0xFF102030u);
            Start(fast, k, false);
            Start(general, k, false);
            Draw(fast, step, sprite, true);
            Draw(general, step, sprite, false);
            const int background = kW * kH;
            EXPECT_EQ(general.Count(0xFF102030u), background);
            EXPECT_EQ(fast.Count(0xFF102030u),
                      GetParam() == SimdTarget::kNone ? background : background - shape.pixels);
        }
}

TEST_P(DepthBoundsTest, KernelsTakeTheBandsAtTheirWord) {
    // Every depth is 0 and the target's bounds say so, but the upper band's
    // say 1.0: a flat rectangle at 0.5 over both bands is drawn in the upper
    // band's rows without reading depth by the sprite kernels, and rejected
    // everywhere by the general path, which reads.
    for (bool sprite : {true, false}) {
        SCOPED_TRACE(sprite ? "sprite" : "screen");
        const Case k{"lying", 1, 1, 1, {}};
        const DrawStep step{{{4, 4, 20, 24, 0.5f, 0.5f, 0xFFFFFFFFu}}};
        Canvas fast(kW, kH, true, 0xFF102030u), general(kW, kH, true, 0xFF102030u);
        for (Canvas* c : {&fast, &general}) {
            Start(*c, k, true);
            c->bands.low[0] = c->bands.high[0] = 0xFFFF;
        }
        Draw(fast, step, sprite, true);
        Draw(general, step, sprite, false);
        const int background = kW * kH;
        EXPECT_EQ(general.Count(0xFF102030u), background);
        EXPECT_EQ(fast.Count(0xFF102030u), GetParam() == SimdTarget::kNone ? background : background - 16 * 12);
    }
}

std::string TargetName(const ::testing::TestParamInfo<SimdTarget>& info) { return SimdTargetName(info.param); }

INSTANTIATE_TEST_SUITE_P(Simd, DepthBoundsTest,
                         ::testing::Values(SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2,
                                           SimdTarget::kAvx512),
                         TargetName);

}  // namespace
}  // namespace ondavi::test
