// The software pipeline's geometry: fill rules, culling, clipping,
// wireframe, shading modes, input checks and robustness.
#include <cmath>
#include <limits>
#include <random>

#include "tests/platform/soft/raster_fixture.h"

namespace ondavi::test {
namespace {

// Marker colour: the coverage tests tell drawn pixels from untouched ones by comparing with it.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// ---- coverage --------------------------------------------------------------

TEST_F(RasterTest, SquareFromZeroToFiveCoversTwentyFivePixels) {
    // Pixel centres lie on whole coordinates. The square's left and top edges pass through centres
    // 0 and own them, while the right and bottom edges pass through centres 5 and do not, which
    // leaves 0 to 4 on both axes, 5 * 5 = 25.
    Untextured();
    Canvas c(8, 8);
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(0, 0, 5, 5)), D3D_OK);
    EXPECT_EQ(c.Count(kWhite), 25);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, y) == kWhite, x < 5 && y < 5) << x << "," << y;
    EXPECT_TRUE(c.GuardUntouched(0));
}

// One triangle and its expected pixel count. The count also selects which half of the square the
// test expects, so the value 15 has a second role in the loop.
struct DiagonalCase {
    TLVertex a, b, c;
    int pixels;
};

TEST_F(RasterTest, DiagonalHalvesFollowTheTopLeftRule) {
    Untextured();
    // The triangle whose left edge is the shared diagonal owns it (15 pixels:
    // x >= y); the other gets the 10 pixels strictly below it (x < y).
    const DiagonalCase cases[] = {
        {{0, 0, 0, 1, kWhite}, {5, 0, 0, 1, kWhite}, {5, 5, 0, 1, kWhite}, 15},
        {{0, 5, 0, 1, kWhite}, {0, 0, 0, 1, kWhite}, {5, 5, 0, 1, kWhite}, 10},
    };
    for (const DiagonalCase& k : cases) {
        Canvas c(8, 8);
        ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 1, {k.a, k.b, k.c}), D3D_OK);
        EXPECT_EQ(c.Count(kWhite), k.pixels);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                // Row y holds 5 - y pixels in the owning half, 5 + 4 + 3 + 2 + 1 = 15, and y
                // pixels in the other, 0 + 1 + 2 + 3 + 4 = 10. Together they make the 25 of the
                // full square, with no pixel shared or lost.
                const bool expected = k.pixels == 15 ? x >= y : x < y;
                EXPECT_EQ(c.At(x, y) == kWhite, expected) << x << "," << y;
            }
    }
}

TEST_F(RasterTest, TrianglesSharingEdgesCoverEveryPixelOnce) {
    Reset(32, 32);
    Untextured();
    // Additive blending of 1 per draw: a pixel drawn twice shows 2.
    Rs(D3DRS_ALPHABLENDENABLE, TRUE);
    Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
    // Adding onto a cleared canvas lets one comparison catch both errors: a gap stays 0 and an
    // overlap becomes 0xFF020202, so only 0xFF010101 means exactly one draw.
    Rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, 32.0f);
    Canvas c(32, 32, false);
    // A fan around a centre, closing on itself, with sub-pixel positions
    // and some vertices exactly on pixel centres and rows.
    const float cx = 15.3f, cy = 16.0f;
    std::vector<TLVertex> fan{{cx, cy, 0, 1, 0xFF010101u}};
    // The rim lies about 40 pixels out, while the farthest canvas corner is about 23 from the
    // centre. The fan therefore covers the whole canvas, and any pixel without the single-draw
    // value is an error.
    const int spokes = 23;
    for (int i = 0; i <= spokes; ++i) {
        // The modulo gives the last rim vertex the angle of the first. Only the first is rounded,
        // to x = 55 against 55.3, but both lie on row 16 like the centre, so the closing spoke
        // stays on one line and leaves no gap.
        const double a = -2.0 * M_PI * (i % spokes) / spokes;
        float x = static_cast<float>(cx + 40 * std::cos(a)), y = static_cast<float>(cy + 40 * std::sin(a));
        if (i % 5 == 0) {
            x = std::round(x);
            y = std::round(y);
        }
        fan.push_back({x, y, 0, 1, 0xFF010101u});
    }
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLEFAN, spokes, fan), D3D_OK);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) wrong += c.At(x, y) != 0xFF010101u;
    if (wrong) WritePicture(c, TestName());
    EXPECT_EQ(wrong, 0);
    // And random triangles that split a square along random inner points.
    Canvas d(32, 32, false);
    std::vector<TLVertex> tris;
    // Half of 0 to 32 plus 8 puts the inner point between 8 and 24 on both axes, strictly inside
    // the square from 2 to 30. The four triangles built on the square's sides then tile it without
    // overlapping.
    const float px = pos(rng) * 0.5f + 8, py = pos(rng) * 0.5f + 8;
    const TLVertex corners[4] = {{2, 2, 0, 1, 0xFF010101u}, {30, 2, 0, 1, 0xFF010101u}, {30, 30, 0, 1, 0xFF010101u},
                                 {2, 30, 0, 1, 0xFF010101u}};
    for (int i = 0; i < 4; ++i) {
        tris.push_back(corners[i]);
        tris.push_back(corners[(i + 1) % 4]);
        tris.push_back({px, py, 0, 1, 0xFF010101u});
    }
    ASSERT_EQ(DrawTL(d, D3DPT_TRIANGLELIST, 4, tris), D3D_OK);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(d.At(x, y), (x >= 2 && x < 30 && y >= 2 && y < 30) ? 0xFF010101u : 0u) << x << "," << y;
}

// A pixel (x, y) is covered when every edge function of the snapped,
// clockwise triangle holds at it: A * x + B * y + C >= 0, the top-left rule
// in C. Evaluated pixel by pixel here, independently of how the rows are
// solved.
TEST_F(RasterTest, RandomTrianglesCoverThePixelsTheirEdgeFunctionsHold) {
    constexpr int kW = 48, kH = 40;
    Reset(kW, kH);
    Untextured();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-60.0f, 110.0f);
    std::uniform_int_distribution<int> kind(0, 3);
    // Rounds to 1/256 pixel with halves going up, also below zero, where std::round would go away
    // from zero. For example 2.3 * 256 = 588.8 becomes 589. The expected coverage depends on this
    // matching the snapping in the pipeline.
    auto snap = [](float v) { return static_cast<int64_t>(std::floor(static_cast<double>(v) * 256.0 + 0.5)); };
    int drawn = 0;
    for (int n = 0; n < 400; ++n) {
        float p[3][2];
        for (auto& v : p) {
            v[0] = coord(rng);
            v[1] = coord(rng);
            // Vertices on pixel centres and whole rows, level edges, and
            // tall slivers.
            const int k = kind(rng);
            if (k == 1) {
                v[0] = std::round(v[0]);
                v[1] = std::round(v[1]);
            } else if (k == 2) {
                // Gives the vertex the row of vertex 0, which makes a level edge. On vertex 0
                // itself this changes nothing.
                v[1] = p[0][1];
            } else if (k == 3) {
                // The random value minus 25 lies within 85 of zero, so after division by 64 the
                // vertex stays within about 1.33 pixels of vertex 0 horizontally, while y keeps
                // its full range.
                v[0] = p[0][0] + (v[0] - 25.0f) / 64.0f;
            }
        }
        int64_t X[3], Y[3];
        for (int i = 0; i < 3; ++i) {
            X[i] = snap(p[i][0]);
            Y[i] = snap(p[i][1]);
        }
        // Twice the signed area in snapped units. With y running down, a positive value means
        // clockwise: (0,0), (4,0), (0,4) gives 4 * 4 - 0 * 0 = 16.
        const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
        // Swaps the last two vertices of a counter-clockwise triangle, so that the inside is on
        // the positive side of all three edges. Both windings are expected to draw, so this test
        // needs culling to be off.
        const int order[3] = {0, area > 0 ? 1 : 2, area > 0 ? 2 : 1};
        Canvas c(kW, kH, false);
        std::vector<TLVertex> v;
        for (auto& q : p) v.push_back({q[0], q[1], 0.5f, 1, kWhite});
        ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 1, v), D3D_OK);
        int wrong = 0, covered = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // A triangle whose area is zero after snapping covers nothing, even where its edge
                // functions would evaluate to zero.
                bool inside = area != 0;
                for (int e = 0; e < 3 && inside; ++e) {
                    const int a = order[e], b = order[(e + 1) % 3];
                    const int64_t dx = X[b] - X[a], dy = Y[b] - Y[a];
                    // In clockwise order with y down, an edge going up is a left edge and a level
                    // edge going right is a top edge. Pixels exactly on such edges belong to the
                    // triangle.
                    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
                    // The pixel sits at (256x, 256y) in snapped units. Values are integers, so
                    // subtracting 1 on other edges turns "at least zero" into "above zero". For a
                    // right edge from (5,0) to (5,5), dy is 1280: x = 5 gives -1 and is outside, x
                    // = 4 gives 1280 * 256 - 1 and is inside.
                    const int64_t E = -dy * 256 * x + dx * 256 * y + dy * X[a] - dx * Y[a] - (topLeft ? 0 : 1);
                    inside = E >= 0;
                }
                covered += inside;
                wrong += (c.At(x, y) == kWhite) != inside;
            }
        drawn += covered > 0;
        if (wrong) WritePicture(c, TestName() + "_" + std::to_string(n));
        ASSERT_EQ(wrong, 0) << "triangle " << n << ": (" << p[0][0] << ", " << p[0][1] << ") (" << p[1][0] << ", "
                            << p[1][1] << ") (" << p[2][0] << ", " << p[2][1] << ")";
        EXPECT_TRUE(c.GuardUntouched(0));
    }
    // Triangles that miss the canvas also match their expectation, so without this floor the loop
    // could pass while testing nothing.
    EXPECT_GT(drawn, 100);  // the cases reach the canvas
}

// ---- culling ---------------------------------------------------------------

TEST_F(RasterTest, CullModesDropTheNamedWinding) {
    Untextured();
    // Both lists hold the same three corners, with the last two swapped in the second. Twice the
    // signed area is 6 * 6 = 36 here and -36 there, so winding is the only difference between the
    // two draws.
    const std::vector<TLVertex> clockwise{{1, 1, 0, 1, kWhite}, {7, 1, 0, 1, kWhite}, {1, 7, 0, 1, kWhite}};
    const std::vector<TLVertex> counter{{1, 1, 0, 1, kWhite}, {1, 7, 0, 1, kWhite}, {7, 1, 0, 1, kWhite}};
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    for (const Case& k : cases) {
        Rs(D3DRS_CULLMODE, k.cull);
        Canvas a(8, 8), b(8, 8);
        DrawTL(a, D3DPT_TRIANGLELIST, 1, clockwise);
        DrawTL(b, D3DPT_TRIANGLELIST, 1, counter);
        EXPECT_EQ(a.Count(kWhite) > 0, k.clockwiseDrawn) << "cull " << k.cull;
        EXPECT_EQ(b.Count(kWhite) > 0, k.counterDrawn) << "cull " << k.cull;
    }
}

TEST_F(RasterTest, StripTrianglesAlternateWindingSoNoneIsCulled) {
    Untextured();
    Rs(D3DRS_CULLMODE, D3DCULL_CCW);
    Canvas c(8, 8);
    // Clockwise strip: (0,0) (4,0) (0,4) (4,4) covers the 4x4 square.
    const std::vector<TLVertex> strip{{0, 0, 0, 1, kWhite}, {4, 0, 0, 1, kWhite}, {0, 4, 0, 1, kWhite},
                                      {4, 4, 0, 1, kWhite}};
    // The second triangle, (4,0) (0,4) (4,4), is counter-clockwise as listed, so the pipeline has
    // to flip odd strip triangles before culling. Without the flip only the first would remain,
    // with 4 + 3 + 2 + 1 = 10 pixels instead of 16.
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLESTRIP, 2, strip), D3D_OK);
    EXPECT_EQ(c.Count(kWhite), 16);
}

// ---- clipping ----------------------------------------------------------------

// A viewport-filling quad of transformed vertices with z = slope * x
// (identity transforms: clip space is the vertex itself, w = 1).
std::vector<Vertex> SlopedQuad(float slope) {
    auto v = [&](float x, float y) { return Vertex{x, y, slope * x, kWhite, 0, 0}; };
    return {v(-1, 1), v(1, 1), v(1, -1), v(-1, 1), v(1, -1), v(-1, -1)};
}

TEST_F(RasterTest, NearAndFarPlanesCutTrianglesAtTheirCrossing) {
    Untextured();
    // On the 16-wide viewport, clip x = -1, 0, 0.5 and 1 fall on columns 0, 8, 12 and 16. For
    // slope 2 the near cut at column 8 is a left edge and is drawn, while the far cut at column 12
    // is a right edge and is not, which gives 8 to 11.
    struct Case {
        float slope;
        DWORD clipping;
        int firstColumn, lastColumn;  // drawn columns of a 16-wide viewport
    } cases[] = {
        {1.0f, TRUE, 8, 15},   // z = x: only x >= 0 (right half) is in front of the near plane
        {2.0f, TRUE, 8, 11},   // z = 2x: 0 <= z <= 1 keeps 0 <= x <= 0.5
        {-2.0f, TRUE, 4, 7},   // z = -2x: -0.5 <= x <= 0
        {2.0f, FALSE, 0, 15},  // clipping off: drawn whole
    };
    for (const Case& k : cases) {
        Rs(D3DRS_CLIPPING, k.clipping);
        // With depth testing off, the depth comparison cannot hide pixels, so the columns drawn
        // depend on clipping alone.
        Rs(D3DRS_ZENABLE, FALSE);
        Canvas c(16, 16);
        ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 2, SlopedQuad(k.slope), kFvf), D3D_OK);
        bool ok = true;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ok &= (c.At(x, y) == kWhite) == (x >= k.firstColumn && x <= k.lastColumn);
        if (!ok) WritePicture(c, TestName() + "_slope" + std::to_string(static_cast<int>(k.slope)));
        EXPECT_TRUE(ok) << "slope " << k.slope << " clipping " << k.clipping;
    }
}

TEST_F(RasterTest, TriangleReachingBehindTheCameraDrawsOnlyItsVisiblePart) {
    Reset(32, 32);
    Untextured();
    // 90 degree perspective, near 1, far 10 (row vectors, w = view z).
    D3DMATRIX p{};
    const float zn = 1, zf = 10;
    p._11 = 1;
    p._22 = 1;
    // With these terms, view z = 1 gives (10/9 - 10/9) / 1 = 0 and z = 10 gives (100/9 - 10/9) /
    // 10 = 1, so the near and far planes land on depths 0 and 1.
    p._33 = zf / (zf - zn);
    p._34 = 1;
    p._43 = -zn * zf / (zf - zn);
    state.projection = p;
    // The matrix was written directly into the state, so the revision has to be advanced by hand;
    // otherwise a draw may go on using data derived from the old projection.
    ++state.revision;
    // A floor triangle at y = -1: apex 3 units ahead, base 1 unit behind
    // the eye. The visible part starts at the apex (screen row 32*2/3) and
    // widens to the bottom; nothing may appear above the apex.
    const std::vector<Vertex> tri{{0, -1, 3, kWhite}, {3, -1, -1, kWhite}, {-3, -1, -1, kWhite}};
    Canvas c(32, 32);
    ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 1, tri, kFvf), D3D_OK);
    bool ok = true;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 32; ++x) ok &= c.At(x, y) == 0;
    for (int x = 0; x < 32; ++x) ok &= c.At(x, 31) == kWhite;  // the near-plane cut spans the bottom row
    // Row 23 meets the floor at view depth 1 / 0.4375, about 2.29. There the triangle reaches 3.75
    // pixels to either side of column 16, so column 16 is inside and column 2 is well outside.
    ok &= c.At(16, 23) == kWhite && c.At(2, 23) == 0;
    if (!ok) WritePicture(c, TestName());
    EXPECT_TRUE(ok);
    // Every depth written lies in front of the far plane and behind the near one.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (c.At(x, y) == kWhite) {
                // 65535 is depth 1 in the 16-bit buffer, the far plane. The deepest point of the
                // triangle is the apex at view z = 3, with depth (30/9 - 10/9) / 3, about 0.74.
                EXPECT_LT(c.DepthAt(x, y), 65535);
            }
        }
}

TEST_F(RasterTest, HugeAndNonFiniteCoordinatesNeitherCrashNorEscapeTheTarget) {
    Untextured();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    Canvas c(16, 16);
    // Huge but finite: clipped to the guard band, drawn where on screen.
    const std::vector<TLVertex> huge{{-1e30f, -1e30f, 0.5f, 1, kWhite}, {1e30f, -1e30f, 0.5f, 1, kWhite},
                                     {0, 1e30f, 0.5f, 1, kWhite}};
    EXPECT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 1, huge), D3D_OK);
    EXPECT_GT(c.Count(kWhite), 0);
    // Four triangles, each with one broken corner: NaN x, infinite x, w = 0 and NaN z. The same
    // twelve vertices also make 6 lines and 12 points, so those paths meet the same values. What
    // appears on the canvas is left open; the draws must succeed and stay within bounds.
    const std::vector<TLVertex> bad{{nan, 0, 0, 1, kWhite}, {5, 5, 0, 1, kWhite}, {0, 5, 0, 1, kWhite},
                                    {inf, 0, 0, 1, kWhite}, {5, 5, 0, 1, kWhite}, {0, 5, 0, 1, kWhite},
                                    {0, 0, 0, 0, kWhite},   {5, 5, 0, 1, kWhite}, {0, 5, 0, 1, kWhite},
                                    {0, 0, nan, 1, kWhite}, {5, 0, 0, 1, kWhite}, {0, 5, 0, 1, kWhite}};
    Canvas d(16, 16);
    EXPECT_EQ(DrawTL(d, D3DPT_TRIANGLELIST, 4, bad), D3D_OK);
    EXPECT_EQ(DrawTL(d, D3DPT_LINELIST, 6, bad), D3D_OK);
    EXPECT_EQ(DrawTL(d, D3DPT_POINTLIST, 12, bad), D3D_OK);
    // Transformed vertices with a non-finite matrix.
    state.world._11 = nan;
    ++state.revision;
    EXPECT_EQ(Draw(d, D3DPT_TRIANGLELIST, 2, SlopedQuad(0.0f), kFvf), D3D_OK);
    EXPECT_TRUE(c.GuardUntouched(0));
    EXPECT_TRUE(d.GuardUntouched(0));
}

TEST_F(RasterTest, RandomGeometryAndStatesStayInsideTheTarget) {
    // Garbage vertices (huge, tiny, NaN, infinite) under random states and
    // primitive types: nothing may be written outside the target (the
    // sanitizer build also watches every read).
    std::mt19937 rng(99);
    // One value in eight is NaN, one infinite and one of extreme scale; the rest are ordinary
    // positions around the canvas, so that many primitives still reach rasterization.
    auto coord = [&]() -> float {
        switch (rng() % 8) {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return (rng() & 1 ? 1 : -1) * std::numeric_limits<float>::infinity();
            // The magnitude is at most 500 * 2^99, about 3.2e32, which a float still holds, so
            // this case yields huge or tiny but finite numbers.
            case 2: return std::ldexp(static_cast<float>(rng() % 1000) - 500.0f, static_cast<int>(rng() % 200) - 100);
            default: return std::uniform_real_distribution<float>(-40.0f, 60.0f)(rng);
        }
    };
    // Odd sizes, 7 x 5 with a 3 x 2 second level, so addressing and level selection cannot count
    // on powers of two.
    std::vector<uint32_t> texels(7 * 5);
    for (uint32_t& t : texels) t = rng();
    TextureData tex = MakeTexture(7, 5, texels);
    TextureLevel half;
    half.width = 3;
    half.height = 2;
    half.texels.assign(6, 0xFF00FF00u);
    tex.levels.push_back(half);
    const DWORD primitive[] = {D3DPT_POINTLIST, D3DPT_LINELIST, D3DPT_LINESTRIP, D3DPT_TRIANGLELIST,
                               D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN};
    Canvas c(24, 20, true, 0x11223344u);
    for (int round = 0; round < 400; ++round) {
        // Viewport sizes run from 0 to 39 and offsets from 0 to 29 against a 24 x 20 target, so
        // viewports may be empty, hang over the edge or lie wholly outside it.
        Reset(static_cast<UINT>(rng() % 40), static_cast<UINT>(rng() % 40));
        state.viewport.X = rng() % 30;
        state.viewport.Y = rng() % 30;
        // These enumerations start at 1, hence the 1 + in front of the modulo, which keeps each
        // value within the defined range. The filter states below start at 0 and go without it.
        Rs(D3DRS_FILLMODE, 1 + rng() % 3);
        Rs(D3DRS_CULLMODE, 1 + rng() % 3);
        Rs(D3DRS_SHADEMODE, 1 + rng() % 2);
        Rs(D3DRS_ALPHABLENDENABLE, rng() % 2);
        Rs(D3DRS_SRCBLEND, 1 + rng() % 13);
        Rs(D3DRS_DESTBLEND, 1 + rng() % 13);
        Rs(D3DRS_BLENDOP, 1 + rng() % 5);
        Rs(D3DRS_ALPHATESTENABLE, rng() % 2);
        Rs(D3DRS_ZFUNC, 1 + rng() % 8);
        Rs(D3DRS_CLIPPING, rng() % 2);
        Rs(D3DRS_LIGHTING, rng() % 2);
        Rs(D3DRS_SPECULARENABLE, rng() % 2);
        Rs(D3DRS_POINTSIZE, FloatBits(coord()));
        state.lights.assign(1, LightSlot{D3DLIGHT9{static_cast<D3DLIGHTTYPE>(1 + rng() % 3)}, true});
        state.lights[0].light.Range = coord();
        state.lights[0].light.Attenuation0 = coord();
        state.lights[0].light.Phi = coord();
        Samp(0, D3DSAMP_ADDRESSU, 1 + rng() % 5);
        Samp(0, D3DSAMP_ADDRESSV, 1 + rng() % 5);
        Samp(0, D3DSAMP_MINFILTER, rng() % 3);
        Samp(0, D3DSAMP_MAGFILTER, rng() % 3);
        Samp(0, D3DSAMP_MIPFILTER, rng() % 3);
        Samp(0, D3DSAMP_MIPMAPLODBIAS, FloatBits(coord()));
        Tss(0, D3DTSS_COLOROP, 1 + rng() % 26);
        // Six random bits cover the source selector in the low four and the complement and
        // alpha-replicate flags above. Some selectors name no defined source, and the draw has to
        // cope with those as well.
        Tss(0, D3DTSS_COLORARG1, rng() % 0x40);
        Tss(1, D3DTSS_COLOROP, 1 + rng() % 26);
        Tss(1, D3DTSS_COLORARG2, rng() % 0x40);
        Texture(0, rng() % 4 ? &tex : nullptr);
        Texture(1, rng() % 2 ? &tex : nullptr);
        state.world._11 = rng() % 5 ? 1.0f : coord();
        // The two terms decide where w comes from: z, the constant 1, their sum, or neither. In
        // the last case w is 0 for finite vertices, which puts the perspective division to the
        // test.
        state.projection._34 = rng() % 2 ? 1.0f : 0.0f;
        state.projection._44 = rng() % 2 ? 0.0f : 1.0f;
        ++state.revision;
        std::vector<LitVertex> lit(9);
        std::vector<TLVertex> tl(9);
        for (int i = 0; i < 9; ++i) {
            lit[i] = {coord(), coord(), coord(), coord(), coord(), coord(), static_cast<DWORD>(rng())};
            tl[i] = {coord(), coord(), coord(), coord(), static_cast<DWORD>(rng()), coord(), coord()};
        }
        const auto type = static_cast<D3DPRIMITIVETYPE>(primitive[rng() % 6]);
        // Nine vertices are enough for up to three primitives of any type, the largest need being
        // 3 * 3 for a triangle list, so no draw is turned away for lack of vertices.
        const UINT count = 1 + rng() % 3;
        if (rng() % 2)
            Draw(c, type, count, lit, kLitFvf);
        else
            DrawTL(c, type, count, tl);
    }
    // One canvas serves all 400 rounds and the guard is compared once at the end, so a stray write
    // in any round remains visible here. The fixed seed makes a failure repeatable.
    EXPECT_TRUE(c.GuardUntouched(0x11223344u));
}

TEST_F(RasterTest, ViewportLargerThanTheTargetIsScissoredToIt) {
    Reset(64, 64);  // viewport 64 x 64 on a 10 x 6 target
    Untextured();
    Canvas c(10, 6);
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-20, -20, 80, 80)), D3D_OK);
    EXPECT_EQ(c.Count(kWhite), 60);
    EXPECT_TRUE(c.GuardUntouched(0));
    // A viewport offset inside the target limits drawing to it.
    state.viewport = D3DVIEWPORT9{2, 1, 3, 2, 0, 1};
    ++state.revision;
    Canvas d(10, 6);
    ASSERT_EQ(DrawTL(d, D3DPT_TRIANGLELIST, 2, Quad(-20, -20, 80, 80)), D3D_OK);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(d.At(x, y) == kWhite, x >= 2 && x < 5 && y >= 1 && y < 3);
}

TEST_F(RasterTest, ViewportMapsClipSpaceOntoItsRectangle) {
    Reset(32, 32);
    Untextured();
    state.viewport = D3DVIEWPORT9{8, 4, 16, 8, 0.25f, 0.75f};
    ++state.revision;
    // Clip-space square (-0.5..0.5) maps to x 12..20, y 6..10; z = 0.5 to
    // depth 0.25 + 0.5 * 0.5 = 0.5.
    auto v = [](float x, float y) { return Vertex{x, y, 0.5f, kWhite, 0, 0}; };
    const std::vector<Vertex> q{v(-0.5f, 0.5f), v(0.5f, 0.5f), v(0.5f, -0.5f),
                                v(-0.5f, 0.5f), v(0.5f, -0.5f), v(-0.5f, -0.5f)};
    Canvas c(32, 32);
    ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 2, q, kFvf), D3D_OK);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) EXPECT_EQ(c.At(x, y) == kWhite, x >= 12 && x < 20 && y >= 6 && y < 10);
    // Depth 0.5 scales to 0.5 * 65535 = 32767.5 and is stored rounded up. Truncation would give
    // 32767.
    EXPECT_EQ(c.DepthAt(15, 7), 32768);
}

// ---- wireframe, lines, points ---------------------------------------------------

TEST_F(RasterTest, WireframeDrawsTheEdgesOnly) {
    Untextured();
    Rs(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    Canvas c(12, 12);
    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 1, {{1, 1, 0, 1, kWhite}, {9, 1, 0, 1, kWhite}, {1, 9, 0, 1, kWhite}}),
              D3D_OK);
    for (int x = 1; x <= 9; ++x) EXPECT_EQ(c.At(x, 1), kWhite) << "top edge " << x;
    for (int y = 1; y <= 9; ++y) EXPECT_EQ(c.At(1, y), kWhite) << "left edge " << y;
    for (int x = 1; x <= 9; ++x) EXPECT_EQ(c.At(x, 10 - x), kWhite) << "diagonal " << x;
    EXPECT_EQ(c.At(3, 3), 0u);
    EXPECT_EQ(c.At(4, 4), 0u);
    // The edges share corners: 9 pixels on top, 8 more on the left without (1,1), and 7 on the
    // diagonal without (9,1) and (1,9), 24 in all.
    EXPECT_EQ(c.Count(kWhite), 9 + 8 + 7);
    // Culling applies to wireframe triangles too.
    Rs(D3DRS_CULLMODE, D3DCULL_CW);
    Canvas d(12, 12);
    DrawTL(d, D3DPT_TRIANGLELIST, 1, {{1, 1, 0, 1, kWhite}, {9, 1, 0, 1, kWhite}, {1, 9, 0, 1, kWhite}});
    EXPECT_EQ(d.Count(kWhite), 0);
}

TEST_F(RasterTest, LastPixelDecidesWhetherALineEndIsDrawn) {
    Untextured();
    for (DWORD last : {TRUE, FALSE}) {
        Rs(D3DRS_LASTPIXEL, last);
        Canvas c(12, 4);
        ASSERT_EQ(DrawTL(c, D3DPT_LINELIST, 1, {{1, 1, 0, 1, kWhite}, {7, 1, 0, 1, kWhite}}), D3D_OK);
        EXPECT_EQ(c.Count(kWhite), last ? 7 : 6);
        EXPECT_EQ(c.At(7, 1) == kWhite, last == TRUE);
        // A strip draws its inner vertices once.
        Rs(D3DRS_ALPHABLENDENABLE, TRUE);
        Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
        Rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
        Canvas s(12, 12, false);
        const DWORD one = 0x01010101u;
        ASSERT_EQ(DrawTL(s, D3DPT_LINESTRIP, 2, {{1, 1, 0, 1, one}, {8, 1, 0, 1, one}, {8, 8, 0, 1, one}}), D3D_OK);
        EXPECT_EQ(s.At(8, 1), one);
        // The strip has 8 pixels across, columns 1 to 8, and 7 more going down, rows 2 to 8.
        // Turning the last pixel off drops only (8,8), the end of the whole strip; the corner
        // (8,1) stays and is added once.
        EXPECT_EQ(s.Count(one), last ? 15 : 14);
        Rs(D3DRS_ALPHABLENDENABLE, FALSE);
    }
}

TEST_F(RasterTest, PointsCoverThePixelHoldingThem) {
    Untextured();
    Canvas c(8, 8);
    ASSERT_EQ(DrawTL(c, D3DPT_POINTLIST, 2, {{2.2f, 3.4f, 0, 1, kWhite}, {5.6f, 1.0f, 0, 1, kWhite}}), D3D_OK);
    EXPECT_EQ(c.Count(kWhite), 2);
    EXPECT_EQ(c.At(2, 3), kWhite);
    // A pixel reaches half a unit to either side of its whole coordinate, so 5.6 belongs to column
    // 6. Truncating would put the point in column 5.
    EXPECT_EQ(c.At(6, 1), kWhite);
}

// ---- shading -----------------------------------------------------------------------

TEST_F(RasterTest, FlatShadingTakesTheFirstVertexColour) {
    Untextured();
    const std::vector<TLVertex> tri{{0, 0, 0, 1, 0xFF102030u}, {16, 0, 0, 1, 0xFF808080u}, {0, 16, 0, 1, 0xFFF0E0D0u}};
    Rs(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    Canvas f(16, 16);
    DrawTL(f, D3DPT_TRIANGLELIST, 1, tri);
    // The sloping edge is a right edge and its pixels are left out, so row y holds 16 - y of them:
    // 16 + 15 + ... + 1 = 136.
    EXPECT_EQ(f.Count(0xFF102030u), 136);
    // Fans take vertex i + 1 of triangle i.
    Canvas g(16, 16);
    DrawTL(g, D3DPT_TRIANGLEFAN, 1, tri);
    EXPECT_EQ(g.Count(0xFF808080u), 136);
    // Gouraud interpolates: near each corner the colour is close to its own.
    Rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    Canvas h(16, 16);
    DrawTL(h, D3DPT_TRIANGLELIST, 1, tri);
    const uint32_t corner = h.At(0, 0), mid = h.At(7, 7);
    EXPECT_NEAR(static_cast<int>((corner >> 16) & 0xFF), 0x10, 2);
    // Pixel (7,7) lies 7/16 of the way towards each of the other two vertices. Its red is 16 + 7 *
    // 112 / 16 + 7 * 224 / 16 = 163, with a small tolerance for rounding.
    EXPECT_NEAR(static_cast<int>((mid >> 16) & 0xFF), (0x10 + 7 * (0x80 - 0x10) / 16 + 7 * (0xF0 - 0x10) / 16), 3);
}

// ---- input checks ---------------------------------------------------------------------

TEST_F(RasterTest, InvalidInputsAreRejectedBeforeDrawing) {
    Untextured();
    Canvas c(8, 8);
    const std::vector<TLVertex> q = Quad(0, 0, 8, 8);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(q.data());
    const uint16_t good[6] = {0, 1, 2, 3, 4, 5};
    // Differs from the valid list only in its last entry, 6, while the six vertices end at 5. The
    // first triangle is fine, so a check made triangle by triangle would already have drawn it
    // before failing.
    const uint16_t outOfRange[6] = {0, 1, 2, 3, 4, 6};
    // Each row breaks a single rule, apart from the last, an empty draw that succeeds without
    // touching the canvas. The base vertex rows fail at the ends of the range: 5 + 1 = 6 is past
    // the last vertex, and 0 - 1 is below the first.
    struct Case {
        const char* what;
        D3DPRIMITIVETYPE type;
        UINT count;
        VertexInput v;
        IndexInput i;
        HRESULT expected;
    } cases[] = {
        {"too few vertices", D3DPT_TRIANGLELIST, 3, {data, sizeof(TLVertex), kTLFvf, 6}, {}, D3DERR_INVALIDCALL},
        {"stride below the format", D3DPT_TRIANGLELIST, 1, {data, 8, kTLFvf, 6}, {}, D3DERR_INVALIDCALL},
        {"no position", D3DPT_TRIANGLELIST, 1, {data, sizeof(TLVertex), D3DFVF_DIFFUSE, 6}, {}, D3DERR_INVALIDCALL},
        {"no data", D3DPT_TRIANGLELIST, 1, {nullptr, sizeof(TLVertex), kTLFvf, 6}, {}, D3DERR_INVALIDCALL},
        {"bad type", static_cast<D3DPRIMITIVETYPE>(9), 1, {data, sizeof(TLVertex), kTLFvf, 6}, {}, D3DERR_INVALIDCALL},
        {"index out of range",
         D3DPT_TRIANGLELIST,
         2,
         {data, sizeof(TLVertex), kTLFvf, 6},
         {reinterpret_cast<const uint8_t*>(outOfRange), false, 6, 0},
         D3DERR_INVALIDCALL},
        {"too few indices",
         D3DPT_TRIANGLELIST,
         2,
         {data, sizeof(TLVertex), kTLFvf, 6},
         {reinterpret_cast<const uint8_t*>(good), false, 5, 0},
         D3DERR_INVALIDCALL},
        {"base vertex pushes out of range",
         D3DPT_TRIANGLELIST,
         2,
         {data, sizeof(TLVertex), kTLFvf, 6},
         {reinterpret_cast<const uint8_t*>(good), false, 6, 1},
         D3DERR_INVALIDCALL},
        {"negative base vertex",
         D3DPT_TRIANGLELIST,
         2,
         {data, sizeof(TLVertex), kTLFvf, 6},
         {reinterpret_cast<const uint8_t*>(good), false, 6, -1},
         D3DERR_INVALIDCALL},
        {"zero primitives", D3DPT_TRIANGLELIST, 0, {data, sizeof(TLVertex), kTLFvf, 0}, {}, D3D_OK},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(DrawPrimitives(state, c.target, *scratch, k.type, k.count, k.v, k.i), k.expected) << k.what;
        // The cases share one canvas, so a rejected draw that left pixels behind would show here,
        // in its own case.
        EXPECT_EQ(c.Count(kWhite), 0) << k.what;
    }
    // The same inputs made valid draw.
    EXPECT_EQ(DrawPrimitives(state, c.target, *scratch, D3DPT_TRIANGLELIST, 2, {data, sizeof(TLVertex), kTLFvf, 6},
                             {reinterpret_cast<const uint8_t*>(good), false, 6, 0}),
              D3D_OK);
    EXPECT_EQ(c.Count(kWhite), 64);
}

TEST_F(RasterTest, IndexedDrawsUse32BitIndicesAndTheBaseVertex) {
    Untextured();
    // With base vertex 1 the indices 0 to 5 refer to vertices 1 to 6, the last of the seven. If
    // the base were ignored, this far-off transparent vertex would enter the first triangle and
    // the count would not be 16.
    std::vector<TLVertex> v{{99, 99, 0, 1, 0}};  // vertex 0 is never referenced
    for (const TLVertex& q : Quad(0, 0, 4, 4)) v.push_back(q);
    const uint32_t idx[6] = {0, 1, 2, 3, 4, 5};
    Canvas c(8, 8);
    ASSERT_EQ(DrawPrimitives(state, c.target, *scratch, D3DPT_TRIANGLELIST, 2,
                             {reinterpret_cast<const uint8_t*>(v.data()), sizeof(TLVertex), kTLFvf, 7},
                             {reinterpret_cast<const uint8_t*>(idx), true, 6, 1}),
              D3D_OK);
    EXPECT_EQ(c.Count(kWhite), 16);
}

TEST_F(RasterTest, ANewRevisionIsSeenByTheNextDraw) {
    // The pipeline caches what it derives per revision.
    Untextured();
    Canvas c(4, 4);
    DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(0, 0, 4, 4, 0xFF112233u));
    EXPECT_EQ(c.At(1, 1), 0xFF112233u);
    Rs(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    // Only red may be written, so AA replaces 11 while alpha, green and blue keep FF, 22 and 33.
    // The zero alpha in the new colour helps: a draw using the old write mask would leave
    // 0x00AABBCC.
    DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(0, 0, 4, 4, 0x00AABBCCu));
    EXPECT_EQ(c.At(1, 1), 0xFFAA2233u);
}

}  // namespace
}  // namespace ondavi::test
