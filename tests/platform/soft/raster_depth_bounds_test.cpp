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
        // Rows of one depth are known flat.
        for (int y = 0; y < kH; ++y) {
            bool one = true;
            for (int x = 1; x < kW; ++x) one = one && c.DepthAt(x, y) == c.DepthAt(0, y);
            if (one) c.bands.MakeFlat(y, c.DepthAt(0, y));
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
                const int flat = c.target.bands ? c.bands.FlatDepth(y) : -1;
                if (flat >= 0 && z != flat)
                    return ::testing::AssertionFailure() << "depth " << z << " at (" << x << ", " << y
                                                         << ") in a row known to hold " << flat;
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
    const Prim wide{0, 4, kW, 20, 0.5f, 0.5f, 0xFFFFFFFFu};  // whole rows
    const Prim wideNear{0, 10, kW, 24, 0.3f, 0.3f, 0xFF80FF80u};
    const Prim wideFar{0, 2, kW, 26, 0.7f, 0.7f, 0xFF8080FFu};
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
        // Whole rows (rows known flat from here on where every depth passes
        // and is written), then what may leave them flat or not.
        {"whole_rows", 0xFFFF, 0xFFFF, 0xFFFF, {{{wide}}, {{wideNear}}, {{columnNear}}, {{nearA}}, {{wide}}}},
        {"whole_rows_partly_behind", 0xFFFF, 0xFFFF, 0xFFFF, {{{nearA}}, {{wide}}, {{wideFar}}}},
        {"whole_rows_not_writing", 0xFFFF, 0xFFFF, 0xFFFF, {{{wide}, D3DCMP_LESSEQUAL, FALSE}, {{wideNear}}}},
        {"whole_rows_then_sloped_and_a_line", 0xFFFF, 0xFFFF, 0xFFFF, {{{wide}}, {{sloped}}, {{line}}, {{wide}}}},
        {"whole_rows_over_varied_depths", 0, 0, 0xFFFF, {{{wide}, D3DCMP_ALWAYS}, {{wideNear}}}},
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

// A sprite over whole rows at one depth: the rows whose every pixel takes
// that depth (rows of one texel, rows of opaque texels copied) are known
// flat at it afterwards; rows with a texel the alpha test rejects, rows
// rejected whole, rows where a nearer depth is stored and draws without
// depth writes are not known flat. Pixels and depths are the general
// path's, and every row known flat holds its depth.
TEST_P(DepthBoundsTest, WholeRowsDrawnAtOneDepthAreKnownFlat) {
    const int w = 128, h = 48;
    std::mt19937 rng(21);
    // Row kinds by y % 6: 0 one opaque texel, 1 opaque texels, 2 one
    // transparent texel among opaque ones, 3 all transparent, 4 one
    // half-transparent texel value, 5 opaque. The last band's rows 5 and 11
    // hold one nearer depth each (its bands say so: none of its rows passes
    // whole).
    std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& t = texels[static_cast<size_t>(y) * w + x];
            switch (y % 6) {
                case 0: t = 0xFF000000u | (0x010101u * static_cast<uint32_t>(y)); break;
                case 2: t = x == y ? 0x00000000u : (rng() | 0xFF000000u); break;
                case 3: t = 0x00123456u; break;
                case 4: t = 0x80402010u; break;
                default: t = rng() | 0xFF000000u; break;
            }
        }
    const TextureData tex = MakeTexture(w, h, texels);
    const uint16_t flatZ = Q(0.5f);
    for (int cw : {w, w + 1})  // whole rows, and rows one pixel short of a wider target's (never known flat)
    for (BOOL zwrite : {TRUE, FALSE}) {
        SCOPED_TRACE(zwrite ? "depth written" : "depth not written");
        SCOPED_TRACE(cw == w ? "whole rows" : "one pixel short");
        Canvas fast(cw, h, true, 0xFF102030u), general(cw, h, true, 0xFF102030u);
        for (bool onFast : {true, false}) {
            Canvas& c = onFast ? fast : general;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < cw; ++x) c.DepthAt(x, y) = y >= 32 && y % 6 == 5 && x == 7 ? Q(0.25f) : 0xFFFF;
            c.bands.Reset(h, 0xFFFF);
            c.bands.Set(0xFFFF);
            c.target.depthLow = Q(0.25f);
            c.target.depthHigh = 0xFFFF;
            c.bands.Widen(32, h - 1, Q(0.25f));  // and its rows are not known flat
            c.target.bands = &c.bands;
            detail::SetFastPathEnabled(*scratch, onFast);
            Reset(cw, h);
            Texture(0, &tex);
            Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            Rs(D3DRS_ALPHABLENDENABLE, TRUE);
            Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Rs(D3DRS_ALPHATESTENABLE, TRUE);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            Rs(D3DRS_ALPHAREF, 0);
            Rs(D3DRS_ZWRITEENABLE, zwrite);
            state.projection = OrthoOffCenter(0.5f, cw + 0.5f, h + 0.5f, 0.5f, 0.0f, 1.0f);
            ++state.revision;
            const float fw = static_cast<float>(w), fh = static_cast<float>(h);
            const Vertex a{0, 0, 0.5f, 0xFFFFFFFFu, 0, 0}, b{fw, 0, 0.5f, 0xFFFFFFFFu, 1, 0},
                cc{fw, fh, 0.5f, 0xFFFFFFFFu, 1, 1}, d{0, fh, 0.5f, 0xFFFFFFFFu, 0, 1};
            const std::vector<Vertex> quad = {a, b, cc, a, cc, d};
            ASSERT_EQ(RasterTest::Draw(c, D3DPT_TRIANGLELIST, 2, quad, kFvf), D3D_OK);
        }
        EXPECT_TRUE(SamePicture(fast, general, zwrite ? "_written" : "_unwritten"));
        EXPECT_EQ(fast.depthStore, general.depthStore);
        for (int y = 0; y < h; ++y) {
            const int flat = fast.bands.FlatDepth(y);
            const bool whole = cw == w && y < 32 && (y % 6 == 0 || y % 6 == 1 || y % 6 == 4 || y % 6 == 5);
            if (GetParam() != SimdTarget::kNone) {
                // Without depth writes the rows keep what was known.
                EXPECT_EQ(flat, zwrite ? (whole ? flatZ : -1) : (y < 32 ? 0xFFFF : -1)) << "row " << y;
            }
            for (int x = 0; flat >= 0 && x < cw; ++x) ASSERT_EQ(fast.DepthAt(x, y), flat) << x << ", " << y;
        }
    }
}

// Runs of one character each, one after the other.
std::string Runs(std::initializer_list<std::pair<char, int>> runs) {
    std::string out;
    for (const auto& [c, n] : runs) out.append(static_cast<size_t>(n), c);
    return out;
}

// The bands' rows known flat, step by step over 70 rows (a word of row
// bits and part of another): which rows each step leaves known, at what.
TEST(DepthBandsFlatRows, FollowWhatIsWritten) {
    DepthBands bands;
    bands.Reset(70, 0xFFFF);
    auto known = [&] {
        std::string rows;
        for (int y = -1; y <= 70; ++y) {
            const int z = bands.FlatDepth(y);
            rows += z < 0 ? '.' : z == 0xFFFF ? 'F' : z == 7 ? '7' : z == 9 ? '9' : '?';
        }
        return rows;
    };
    const std::string none = Runs({{'.', 72}});
    EXPECT_EQ(known(), none) << "none after a reset";
    bands.Set(0xFFFF);
    EXPECT_EQ(known(), Runs({{'.', 1}, {'F', 70}, {'.', 1}})) << "every row after a whole clear, none beyond";
    bands.Widen(60, 66, 0xFFFF);
    EXPECT_EQ(known(), Runs({{'.', 1}, {'F', 70}, {'.', 1}})) << "the same depth keeps them";
    bands.Widen(62, 65, 7);
    EXPECT_EQ(known(), Runs({{'.', 1}, {'F', 62}, {'.', 4}, {'F', 4}, {'.', 1}}));
    bands.MakeFlat(63, 7);
    bands.MakeFlat(-1, 7);
    bands.MakeFlat(70, 7);
    EXPECT_EQ(known(), Runs({{'.', 1}, {'F', 62}, {'.', 1}, {'7', 1}, {'.', 2}, {'F', 4}, {'.', 1}}));
    bands.KeepFlat();
    bands.Forget(-5, 2);
    bands.Forget(69, 100);
    bands.Widen(63, 63, 9);
    EXPECT_EQ(known(), Runs({{'.', 4}, {'F', 59}, {'.', 4}, {'F', 3}, {'.', 2}}));
    EXPECT_EQ(bands.FlatDepthBefore(63), 7) << "as KeepFlat found it";
    EXPECT_EQ(bands.FlatDepthBefore(0), 0xFFFF);
    EXPECT_EQ(bands.FlatDepthBefore(62), -1);
    bands.Widen(0, 63, 0xFFFF);  // a range across the word's end
    bands.Forget(66, 66);
    EXPECT_EQ(known(), Runs({{'.', 4}, {'F', 59}, {'.', 5}, {'F', 2}, {'.', 2}}));
    bands.ForgetAll();
    EXPECT_EQ(known(), none);
    bands.Reset(0, 0);
    bands.Set(0);
    EXPECT_EQ(bands.FlatDepth(0), -1) << "no rows";
}

std::string TargetName(const ::testing::TestParamInfo<SimdTarget>& info) { return SimdTargetName(info.param); }

INSTANTIATE_TEST_SUITE_P(Simd, DepthBoundsTest,
                         ::testing::Values(SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2,
                                           SimdTarget::kAvx512),
                         TargetName);

}  // namespace
}  // namespace ondavi::test
