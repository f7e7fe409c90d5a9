// Sprite quads (the sprite batch's triangle lists taken without the generic
// vertex and triangle machinery) must give exactly the general path's
// pixels and depths, and must leave to the general path every quad it
// cannot prove it draws alike. Each case runs with every kernel set.
#include <cmath>
#include <random>

#include "platform/soft/pipeline_kernels.h"
#include "platform/soft/simd.h"
#include "tests/platform/soft/raster_fixture.h"

namespace platform::soft {
inline void PrintTo(SimdTarget t, std::ostream* os) { *os << SimdTargetName(t); }
}  // namespace platform::soft

namespace ondavi::test {
namespace {

// One draw of a scene: by default the plain sprite batch's state (the
// projection is the viewport's, set by each draw).
struct QuadDraw {
    std::vector<Vertex> vertices;  // quads of six vertices: a, b, c, a, c, d
    D3DMATRIX world = IdentityMatrix(), view = IdentityMatrix(), projection = IdentityMatrix();
    int texture = 0;  // -1: none
    DWORD filter = D3DTEXF_POINT, magFilter = D3DTEXF_POINT, blend = 0, alphaTest = 0, zfunc = D3DCMP_LESSEQUAL,
          cull = D3DCULL_NONE, shade = D3DSHADE_GOURAUD, fill = D3DFILL_SOLID, lighting = FALSE, clipping = TRUE,
          coordIndex = 0;
};

struct QuadScene {
    std::vector<TextureData> textures;
    std::vector<QuadDraw> draws;
};

// n texels drawn from rng, each with the bits `alpha` ORed in.
std::vector<uint32_t> RandomTexels(std::mt19937& rng, int n, uint32_t alpha) {
    std::vector<uint32_t> t(static_cast<size_t>(n));
    for (uint32_t& v : t) v = rng() | alpha;
    return t;
}

QuadScene RandomQuadScene(uint32_t seed, const D3DVIEWPORT9& vp) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    QuadScene scene;
    for (int i = 0; i < 4; ++i) {
        const int w = uni(1, 24), h = uni(1, 24);
        std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
        for (uint32_t& t : texels) t = rng();
        scene.textures.push_back(MakeTexture(w, h, texels));
    }
    const float vw = static_cast<float>(vp.Width), vh = static_cast<float>(vp.Height);
    // Where a quad's origin goes: on screen, across an edge, off screen, at
    // the edge of the box the quads need (about 16384 pixels out here) and
    // at the guard band (32768).
    auto place = [&](float extent) {
        switch (uni(0, 9)) {
            case 0: return real(-extent - 4, 2);                  // across the left or top edge
            case 1: return real(extent - 6, extent + 4);          // across the right or bottom edge
            case 2: return real(-200, -20);                       // off screen
            case 3: return static_cast<float>(uni(-1, 1)) * real(16300, 16500);
            case 4: return static_cast<float>(uni(-1, 1)) * real(32700, 32840);
            default: return static_cast<float>(uni(-4, static_cast<int>(extent)));
        }
    };
    for (int i = 0; i < 90; ++i) {
        QuadDraw d;
        d.texture = uni(0, 9) == 0 ? -1 : uni(0, 3);
        const int tw = d.texture >= 0 ? scene.textures[d.texture].levels[0].width : 16;
        const int th = d.texture >= 0 ? scene.textures[d.texture].levels[0].height : 16;
        const int quads = uni(0, 2) == 0 ? uni(2, 4) : 1;
        for (int q = 0; q < quads; ++q) {
            // A source rectangle (often a one-texel column) about a centre.
            const int sx = uni(0, tw - 1), sy = uni(0, th - 1);
            const int sw = uni(0, 1) ? 1 : uni(1, tw - sx), sh = uni(1, th - sy);
            const float cx = static_cast<float>(uni(0, 1) ? 0 : uni(0, sw)), cy = static_cast<float>(uni(0, sh));
            const float x0 = static_cast<float>(uni(-3, 3) * 4) - cx, y0 = static_cast<float>(uni(-3, 3) * 4) - cy;
            const float x1 = x0 + static_cast<float>(sw), y1 = y0 + static_cast<float>(sh);
            const float z = uni(0, 3) == 0 ? real(-0.1f, 0.1f) : 0.0f;
            const float invW = 1.0f / static_cast<float>(tw), invH = 1.0f / static_cast<float>(th);
            const float u0 = static_cast<float>(sx) * invW, v0 = static_cast<float>(sy) * invH;
            const float u1 = static_cast<float>(sx + sw) * invW, v1 = static_cast<float>(sy + sh) * invH;
            DWORD colour = uni(0, 1) ? 0xFFFFFFFFu : (rng() | 0x10000000u);
            Vertex a{x0, y0, z, colour, u0, v0}, b{x1, y0, z, colour, u1, v0}, c{x1, y1, z, colour, u1, v1},
                e{x0, y1, z, colour, u0, v1};
            switch (uni(0, 11)) {
                case 0: c.color = 0xFF00FF00u; break;  // Gouraud-shaded
                case 1: e.u += 0.01f; break;           // texture coordinates off the plane
                default: break;
            }
            std::vector<Vertex> six = {a, b, c, a, c, e};
            if (uni(0, 11) == 0) six[3].x += 0.001f;  // a shared corner that is not repeated exactly
            if (uni(0, 11) == 0) six[4].v += 0.001f;
            if (uni(0, 5) == 0) six = {a, e, c, a, c, b};  // wound the other way
            d.vertices.insert(d.vertices.end(), six.begin(), six.end());
        }
        // Mostly whole-pixel translations of unrotated, unscaled quads (the
        // glyph columns); also quarter turns, scales, mirrors, any angle and
        // part-pixel positions.
        float cs = 1, sn = 0, scaleX = 1, scaleY = 1;
        switch (uni(0, 9)) {
            case 0: cs = 0, sn = static_cast<float>(uni(0, 1) * 2 - 1); break;
            case 1: cs = -1; break;
            case 2: {
                const float angle = real(0, 6.3f);
                cs = std::cos(angle), sn = std::sin(angle);
                break;
            }
            case 3: scaleX = real(-3, 3), scaleY = real(-3, 3); break;
            case 4: scaleX = static_cast<float>(uni(1, 3)), scaleY = -1; break;
            default: break;
        }
        float tx = place(vw), ty = place(vh);
        // Part-pixel positions, some on the half steps of the 1/256 snapping.
        if (uni(0, 4) == 0) tx += 0.5f, ty += 0.25f;
        if (uni(0, 3) == 0) tx += static_cast<float>(uni(0, 511)) / 512, ty += static_cast<float>(uni(0, 511)) / 512;
        // Depths, some half-way between two depth-buffer values.
        float tz = uni(0, 7) == 0 ? real(-0.3f, 1.3f) : real(0, 1);
        if (uni(0, 3) == 0) tz = (static_cast<float>(uni(0, 65534)) + 0.5f) / 65535;
        d.world = SpriteWorld(scaleX, scaleY, cs, sn, tx, ty, tz);
        d.view = IdentityMatrix();
        if (uni(0, 9) == 0) d.view._41 = 3, d.view._42 = -2;
        d.projection = SpriteProjection(vp);
        if (uni(0, 19) == 0) d.projection._34 = 0.01f;  // w varies: perspective
        d.filter = uni(0, 1) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        d.magFilter = uni(0, 9) == 0 ? D3DTEXF_LINEAR + D3DTEXF_POINT - d.filter : d.filter;
        d.blend = static_cast<DWORD>(uni(0, 2));
        d.alphaTest = static_cast<DWORD>(uni(0, 1));
        d.zfunc = uni(0, 1) ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS;
        d.cull = uni(0, 5) == 0 ? static_cast<DWORD>(uni(2, 3)) : DWORD{D3DCULL_NONE};
        d.shade = uni(0, 14) == 0 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
        d.fill = uni(0, 14) == 0 ? D3DFILL_WIREFRAME : D3DFILL_SOLID;
        d.lighting = uni(0, 14) == 0;
        d.clipping = uni(0, 9) != 0;
        d.coordIndex = uni(0, 14) == 0 ? 1 : 0;
        scene.draws.push_back(std::move(d));
    }
    return scene;
}

class SpriteQuadsTest : public RasterTest, public ::testing::WithParamInterface<SimdTarget> {
protected:
    enum class Path { kSpriteQuads, kWithoutSpriteQuads, kReference };

    void SetUp() override {
        RasterTest::SetUp();
        if (!ForceSimdTarget(GetParam()))
            GTEST_SKIP() << SimdTargetName(GetParam()) << " kernels: not on this CPU, not built or above ONDAVI_SIMD";
    }
    void TearDown() override {
        ResetSimdTarget();
        RasterTest::TearDown();
    }

    // Four corners a, b, c, d of each six-vertex quad a, b, c, a, c, d.
    static std::vector<Vertex> Corners(const std::vector<Vertex>& six) {
        std::vector<Vertex> corners;
        for (size_t q = 0; q + 6 <= six.size(); q += 6)
            corners.insert(corners.end(), {six[q], six[q + 1], six[q + 2], six[q + 5]});
        return corners;
    }
    HRESULT DrawQuadList(Canvas& c, const std::vector<Vertex>& six) {
        const std::vector<Vertex> corners = Corners(six);
        const VertexInput in{reinterpret_cast<const uint8_t*>(corners.data()), sizeof(Vertex), kFvf,
                             static_cast<UINT>(corners.size())};
        return DrawQuads(state, c.target, *scratch, static_cast<UINT>(corners.size() / 4), in);
    }
    HRESULT DrawQuadsAs(bool lists, Canvas& c, const std::vector<Vertex>& six) {
        return lists ? DrawQuadList(c, six) : Draw(c, D3DPT_TRIANGLELIST, static_cast<UINT>(six.size() / 3), six, kFvf);
    }

    void Render(const QuadScene& scene, Canvas& c, Path path, bool lists = false) {
        detail::SetFastPathEnabled(*scratch, path != Path::kReference);
        detail::SetSpriteQuadsEnabled(*scratch, path == Path::kSpriteQuads);
        detail::ResetStats(*scratch);
        Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Samp(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        Samp(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        for (const QuadDraw& d : scene.draws) {
            Apply(scene, d);
            ASSERT_EQ(DrawQuadsAs(lists, c, d.vertices), D3D_OK);
        }
    }
    // The state of draw d of the scene.
    void Apply(const QuadScene& scene, const QuadDraw& d) {
        {
            Texture(0, d.texture >= 0 ? &scene.textures[d.texture] : nullptr);
            state.world = d.world;
            state.view = d.view;
            state.projection = d.projection;
            ++state.worldRevision;
            Samp(0, D3DSAMP_MINFILTER, d.filter);
            Samp(0, D3DSAMP_MAGFILTER, d.magFilter);
            Tss(0, D3DTSS_TEXCOORDINDEX, d.coordIndex);
            Rs(D3DRS_ALPHABLENDENABLE, d.blend != 0);
            Rs(D3DRS_SRCBLEND, d.blend == 2 ? D3DBLEND_INVSRCCOLOR : D3DBLEND_SRCALPHA);
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Rs(D3DRS_ALPHATESTENABLE, d.alphaTest);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            Rs(D3DRS_ALPHAREF, 0x40);
            Rs(D3DRS_ZFUNC, d.zfunc);
            Rs(D3DRS_CULLMODE, d.cull);
            Rs(D3DRS_SHADEMODE, d.shade);
            Rs(D3DRS_FILLMODE, d.fill);
            Rs(D3DRS_LIGHTING, d.lighting);
            Rs(D3DRS_CLIPPING, d.clipping);
        }
    }
};

TEST_P(SpriteQuadsTest, RandomQuadsGiveTheGeneralPathsPixelsAndDepths) {
    const int w = 40, h = 32;
    // The whole target as viewport, and one inside it.
    const D3DVIEWPORT9 viewports[] = {{0, 0, 40, 32, 0.0f, 1.0f}, {5, 3, 27, 22, 0.1f, 0.7f}};
    uint64_t taken = 0, quads = 0;
    for (const D3DVIEWPORT9& vp : viewports)
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            Reset(w, h);
            state.viewport = vp;
            const QuadScene scene = RandomQuadScene(seed, vp);
            for (const QuadDraw& d : scene.draws) quads += d.vertices.size() / 6;
            Canvas withQuads(w, h, true, 0xFF102030u), without(w, h, true, 0xFF102030u),
                reference(w, h, true, 0xFF102030u);
            Render(scene, withQuads, Path::kSpriteQuads);
            taken += detail::Stats(*scratch).spriteQuads;
            Render(scene, without, Path::kWithoutSpriteQuads);
            EXPECT_EQ(detail::Stats(*scratch).spriteQuads, 0u);
            Render(scene, reference, Path::kReference);
            const std::string tag = "_vp" + std::to_string(vp.X) + "_seed" + std::to_string(seed);
            EXPECT_TRUE(SamePicture(withQuads, reference, tag));
            EXPECT_TRUE(SamePicture(withQuads, without, tag + "_kernels"));
            EXPECT_EQ(withQuads.depthStore, reference.depthStore) << tag;
            EXPECT_TRUE(withQuads.GuardUntouched(0xFF102030u));
        }
    // Both sides must have been exercised: most quads taken, many left.
    EXPECT_GT(taken, quads / 5);
    EXPECT_LT(taken, quads * 9 / 10);
}

// Quad lists draw what the triangle lists they stand for draw: the random
// scenes with every quad's shared corners repeated (what a quad list
// means), as lists and as triangles, through the sprite quads and through
// the reference path (which takes every quad as triangles); the same quads
// taken directly either way.
TEST_P(SpriteQuadsTest, QuadListsDrawAsTheTrianglesTheyStandFor) {
    const int w = 40, h = 32;
    const D3DVIEWPORT9 viewports[] = {{0, 0, 40, 32, 0.0f, 1.0f}, {5, 3, 27, 22, 0.1f, 0.7f}};
    uint64_t taken = 0, quads = 0;
    for (const D3DVIEWPORT9& vp : viewports)
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            Reset(w, h);
            state.viewport = vp;
            QuadScene scene = RandomQuadScene(seed, vp);
            for (QuadDraw& d : scene.draws) {
                std::vector<Vertex> six;
                for (const Vertex& v : Corners(d.vertices)) six.push_back(v);
                d.vertices.clear();
                for (size_t q = 0; q < six.size(); q += 4)
                    d.vertices.insert(d.vertices.end(), {six[q], six[q + 1], six[q + 2], six[q], six[q + 2], six[q + 3]});
                quads += six.size() / 4;
            }
            Canvas lists(w, h, true, 0xFF102030u), triangles(w, h, true, 0xFF102030u),
                reference(w, h, true, 0xFF102030u);
            Render(scene, lists, Path::kSpriteQuads, true);
            const detail::PipelineStats listed = detail::Stats(*scratch);
            Render(scene, triangles, Path::kSpriteQuads);
            const detail::PipelineStats drawn = detail::Stats(*scratch);
            Render(scene, reference, Path::kReference, true);
            EXPECT_EQ(detail::Stats(*scratch).spriteQuads, 0u);
            const std::string tag = "_vp" + std::to_string(vp.X) + "_seed" + std::to_string(seed);
            EXPECT_EQ(listed.spriteQuads, drawn.spriteQuads) << tag;
            EXPECT_EQ(listed.rectangles, drawn.rectangles) << tag;
            EXPECT_EQ(listed.triangles, drawn.triangles) << tag;
            taken += listed.spriteQuads;
            EXPECT_TRUE(SamePicture(lists, reference, tag));
            EXPECT_TRUE(SamePicture(lists, triangles, tag + "_triangles"));
            EXPECT_EQ(lists.depthStore, reference.depthStore) << tag;
            EXPECT_EQ(lists.depthStore, triangles.depthStore) << tag;
            EXPECT_TRUE(lists.GuardUntouched(0xFF102030u));
        }
    // Both sides exercised: many quads taken directly, many left.
    EXPECT_GT(taken, quads / 5);
    EXPECT_LT(taken, quads * 9 / 10);
}

// A quad list's quads after the first one the sprite quads leave go to the
// general path as triangles, in order; none at all is drawn as nothing.
TEST_P(SpriteQuadsTest, QuadListHandsItsRestToTheGeneralPathInOrder) {
    const int w = 32, h = 16;
    Reset(w, h);
    const TextureData texture = MakeTexture(2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
    Texture(0, &texture);
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    state.view = IdentityMatrix();
    state.projection = SpriteProjection(state.viewport);
    state.world = SpriteWorld(1, 1, 1, 0, 1, 2, 0.25f);
    ++state.revision;
    // Four overlapping quads, the second Gouraud-shaded (left to the general
    // path), each later one drawn over the one before.
    std::vector<Vertex> six;
    for (int q = 0; q < 4; ++q) {
        const float x = static_cast<float>(q * 6);
        const DWORD c = q == 1 ? 0xFF00FF00u : 0xFFFFFFFFu;
        six.insert(six.end(), {{x, 0, 0, 0xFFFFFFFFu, 0, 0}, {x + 8, 0, 0, 0xFFFFFFFFu, 1, 0}, {x + 8, 9, 0, c, 1, 1},
                               {x, 0, 0, 0xFFFFFFFFu, 0, 0}, {x + 8, 9, 0, c, 1, 1}, {x, 9, 0, 0xFFFFFFFFu, 0, 1}});
    }
    Rs(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    Canvas lists(w, h, true, 0), reference(w, h, true, 0);
    detail::ResetStats(*scratch);
    ASSERT_EQ(DrawQuadList(lists, six), D3D_OK);
    const detail::PipelineStats stats = detail::Stats(*scratch);
    EXPECT_EQ(stats.spriteQuads, 1u);  // the first; the general path takes the other three
    EXPECT_EQ(stats.triangles, 2u);    // the second
    EXPECT_EQ(stats.rectangles, 3u);   // the first, third and fourth
    detail::SetFastPathEnabled(*scratch, false);
    ASSERT_EQ(Draw(reference, D3DPT_TRIANGLELIST, 8, six, kFvf), D3D_OK);
    EXPECT_TRUE(SamePicture(lists, reference));
    EXPECT_EQ(lists.depthStore, reference.depthStore);

    const VertexInput none{reinterpret_cast<const uint8_t*>(six.data()), sizeof(Vertex), kFvf, 0};
    EXPECT_EQ(DrawQuads(state, lists.target, *scratch, 0, none), D3D_OK);
    const VertexInput shortStride{reinterpret_cast<const uint8_t*>(six.data()), 16, kFvf, 4};
    EXPECT_EQ(DrawQuads(state, lists.target, *scratch, 1, shortStride), D3DERR_INVALIDCALL);
    EXPECT_TRUE(SamePicture(lists, reference, "_after"));
}

// One quad per case: whether the sprite quads take it, and the same pixels
// either way.
TEST_P(SpriteQuadsTest, TakesOnlyWhatItCanProve) {
    const int w = 24, h = 20;
    std::vector<uint32_t> texels(8 * 6);
    std::mt19937 rng(5);
    for (uint32_t& t : texels) t = rng() | 0xFF000000u;
    struct Case {
        const char* name;
        void (*change)(QuadDraw&);
        bool taken;
        bool depthBuffer = true;
    };
    const Case cases[] = {
        {"plain", [](QuadDraw&) {}, true},
        {"a quarter turn", [](QuadDraw& d) { d.world = SpriteWorld(1, 1, 0, 1, 12, 2, 0.5f); }, true},
        {"mirrored and scaled", [](QuadDraw& d) { d.world = SpriteWorld(-2, 3, 1, 0, 20, 1, 0.5f); }, true},
        {"across the left edge", [](QuadDraw& d) { d.world._41 = -5; }, true},
        {"across the bottom edge", [](QuadDraw& d) { d.world._42 = 17; }, true},
        {"off screen", [](QuadDraw& d) { d.world._41 = -3000; }, true},
        {"nearer than the near plane", [](QuadDraw& d) { d.world._43 = -0.01f; }, false},
        {"on the far plane", [](QuadDraw& d) { d.world._43 = 1.0f; }, true},
        {"beyond the far plane", [](QuadDraw& d) { d.world._43 = 1.01f; }, false},
        {"beyond the far plane, clipping off",
         [](QuadDraw& d) {
             d.world._43 = 1.5f;
             d.clipping = FALSE;
         },
         true},
        {"inside the guard band, far out", [](QuadDraw& d) { d.world._41 = 30000; }, false},
        {"beyond the guard band", [](QuadDraw& d) { d.world._42 = -40000; }, false},
        {"turned by an angle", [](QuadDraw& d) { d.world = SpriteWorld(1, 1, 0.8f, 0.6f, 10, 5, 0.5f); }, false},
        {"seen in perspective", [](QuadDraw& d) { d.projection._34 = 0.01f; }, false},
        {"flat shaded", [](QuadDraw& d) { d.shade = D3DSHADE_FLAT; }, false},
        {"wireframe", [](QuadDraw& d) { d.fill = D3DFILL_WIREFRAME; }, false},
        {"lit", [](QuadDraw& d) { d.lighting = TRUE; }, false},
        {"a corner not repeated exactly", [](QuadDraw& d) { d.vertices[3].y += 0.0001f; }, false},
        // Corners a float step or two off the rectangle's (b's y, d's x),
        // which snap where the rectangle's would: every corner projected.
        {"the second corner's y a step off", [](QuadDraw& d) { d.vertices[1].y = 1e-6f; }, true},
        {"the last corner's x a step off", [](QuadDraw& d) { d.vertices[5].x = -1e-6f; }, true},
        {"a quarter turn, the last corner's x a step off",
         [](QuadDraw& d) {
             d.world = SpriteWorld(1, 1, 0, 1, 12, 2, 0.5f);
             d.vertices[5].x = 1e-6f;
         },
         true},
        {"the second corner's y off by a snapping step", [](QuadDraw& d) { d.vertices[1].y = 1.0f / 256; }, false},
        {"culled", [](QuadDraw& d) { d.cull = D3DCULL_CW; }, true},
        {"colours off one plane", [](QuadDraw& d) { d.vertices[2].color = d.vertices[4].color = 0xFF0000FFu; }, false},
        {"no texture", [](QuadDraw& d) { d.texture = -1; }, true},
        {"coordinates from a set it lacks", [](QuadDraw& d) { d.coordIndex = 1; }, true},
        {"w below one", [](QuadDraw& d) { d.projection._44 = 0.5f; }, false},
        {"one colour, not white", [](QuadDraw& d) { for (Vertex& v : d.vertices) v.color = 0xC0FF8040u; }, true},
        // Texture coordinates: off their plane at the second corner (which
        // the others do not repeat), off it within the test's bound,
        // mirrored, and not finite where they repeat.
        {"u off the plane at the second corner", [](QuadDraw& d) { d.vertices[1].u = 0.75f; }, false},
        {"v off the plane at the second corner", [](QuadDraw& d) { d.vertices[1].v = 0.25f; }, false},
        {"u off the plane within the bound", [](QuadDraw& d) { d.vertices[5].u = 1e-7f; }, true},
        {"u and v mirrored",
         [](QuadDraw& d) {
             for (Vertex& v : d.vertices) v.u = 1 - v.u, v.v = 1 - v.v;
         },
         true},
        {"u infinite where it repeats",
         [](QuadDraw& d) {
             for (int i : {0, 3, 5}) d.vertices[i].u = INFINITY;
         },
         false},
        {"v not a number where it repeats",
         [](QuadDraw& d) {
             for (int i : {2, 4, 5}) d.vertices[i].v = NAN;
         },
         false},
        {"no depth buffer", [](QuadDraw&) {}, true, false},
        // Depth sloped along one edge and flat along the other (the flat
        // depth's shortcut must see either).
        {"depth sloped down the quad",
         [](QuadDraw& d) {
             for (int i : {2, 4, 5}) d.vertices[i].z = 0.25f;
         },
         true},
        {"depth sloped across the quad",
         [](QuadDraw& d) {
             for (int i : {1, 2, 4}) d.vertices[i].z = 0.25f;
         },
         true},
        // The fourth corner off the plane of the other three: the triangles
        // differ, no rectangle.
        {"depth sloped at the last corner only", [](QuadDraw& d) { d.vertices[5].z = 0.25f; }, false},
        // Texels along one axis drawn along the other: not one to one.
        {"a one-texel column turned a quarter",
         [](QuadDraw& d) {
             const float u1 = 1.0f / 8;
             d.vertices = {{0, 0, 0, 0xFFFFFFFFu, 0, 0},  {1, 0, 0, 0xFFFFFFFFu, u1, 0}, {1, 6, 0, 0xFFFFFFFFu, u1, 1},
                           {0, 0, 0, 0xFFFFFFFFu, 0, 0},  {1, 6, 0, 0xFFFFFFFFu, u1, 1}, {0, 6, 0, 0xFFFFFFFFu, 0, 1}};
             d.world = SpriteWorld(1, 1, 0, 1, 12, 2, 0.5f);
         },
         true},
        {"a one-texel row turned a quarter",
         [](QuadDraw& d) {
             const float v1 = 1.0f / 6;
             d.vertices = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {8, 0, 0, 0xFFFFFFFFu, 1, 0}, {8, 1, 0, 0xFFFFFFFFu, 1, v1},
                           {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {8, 1, 0, 0xFFFFFFFFu, 1, v1}, {0, 1, 0, 0xFFFFFFFFu, 0, v1}};
             d.world = SpriteWorld(1, 1, 0, -1, 4, 10, 0.5f);
         },
         true},
        {"a one-pixel column sampling a diagonal",
         [](QuadDraw& d) {
             const float u1 = 6.0f / 8;
             d.vertices = {{0, 0, 0, 0xFFFFFFFFu, 0, 0},  {1, 0, 0, 0xFFFFFFFFu, 0, 0}, {1, 6, 0, 0xFFFFFFFFu, u1, 1},
                           {0, 0, 0, 0xFFFFFFFFu, 0, 0},  {1, 6, 0, 0xFFFFFFFFu, u1, 1}, {0, 6, 0, 0xFFFFFFFFu, u1, 1}};
         },
         true},
        // Edges half a snapping step from the pixel centres: which side of
        // them the corners snap to decides the rectangle.
        {"point filtered, a half step before the centres",
         [](QuadDraw& d) {
             d.world._41 = 3.5f - 1.0f / 512, d.world._42 = 4.5f - 1.0f / 512;
         },
         true},
        {"point filtered, a half step after the centres",
         [](QuadDraw& d) {
             d.world._41 = 2.5f + 1.0f / 512, d.world._42 = 5.5f + 1.0f / 512;
         },
         true},
        {"point filtered, far right, a half step before",
         [](QuadDraw& d) {
             d.world._41 = 13.5f - 1.0f / 512, d.world._42 = 11.5f - 1.0f / 512;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reset(w, h);
        QuadScene scene;
        scene.textures.push_back(MakeTexture(8, 6, texels));
        QuadDraw d;
        d.vertices = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {8, 0, 0, 0xFFFFFFFFu, 1, 0}, {8, 6, 0, 0xFFFFFFFFu, 1, 1},
                      {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {8, 6, 0, 0xFFFFFFFFu, 1, 1}, {0, 6, 0, 0xFFFFFFFFu, 0, 1}};
        d.world = SpriteWorld(1, 1, 1, 0, 3, 4, 0.5f);
        d.projection = SpriteProjection(state.viewport);
        d.filter = d.magFilter = D3DTEXF_LINEAR;
        d.blend = 1;
        d.alphaTest = 1;
        k.change(d);
        // The same quad twice in one draw, then once more on its own.
        QuadDraw twice = d;
        twice.vertices.insert(twice.vertices.end(), d.vertices.begin(), d.vertices.end());
        scene.draws = {twice, d};
        Canvas withQuads(w, h, k.depthBuffer, 0xFF405060u), reference(w, h, k.depthBuffer, 0xFF405060u);
        Render(scene, withQuads, Path::kSpriteQuads);
        EXPECT_EQ(detail::Stats(*scratch).spriteQuads, k.taken ? 3u : 0u);
        Render(scene, reference, Path::kReference);
        EXPECT_TRUE(SamePicture(withQuads, reference, std::string("_") + k.name));
        EXPECT_EQ(withQuads.depthStore, reference.depthStore);
    }
}

// The source column sx of rows 1..6 of a tw x 8 texture, one pixel wide.
std::vector<Vertex> ColumnQuad(int sx, int tw) {
    const float u0 = static_cast<float>(sx) / static_cast<float>(tw);
    const float u1 = static_cast<float>(sx + 1) / static_cast<float>(tw);
    const float v0 = 1.0f / 8, v1 = 7.0f / 8;
    const Vertex a{0, 0, 0, 0xFFFFFFFFu, u0, v0}, b{1, 0, 0, 0xFFFFFFFFu, u1, v0}, c{1, 6, 0, 0xFFFFFFFFu, u1, v1},
        e{0, 6, 0, 0xFFFFFFFFu, u0, v1};
    return {a, b, c, a, c, e};
}

// A glyph column's 1:1 proof, kept from one quad, stands for the next only
// where it is that quad moved by whole pixels. Each case draws a first
// quad, then a second changed in one respect, with nothing kept before the
// first; the pair must look as the reference path draws it, and the second
// must have used the kept proof exactly where expected.
TEST_P(SpriteQuadsTest, KeptProofsStandOnlyForWholePixelMoves) {
    const int w = 24, h = 20;
    std::mt19937 rng(11);
    auto texels = [&](int n) { return RandomTexels(rng, n, 0xFF000000u); };
    struct Case {
        const char* name;
        void (*first)(QuadDraw&);
        void (*second)(QuadDraw&);
        uint64_t kept;  // proofs the second quad took from the first
    };
    const Case cases[] = {
        {"moved by whole pixels", [](QuadDraw&) {}, [](QuadDraw& d) { d.world._41 += 7, d.world._42 += 2; }, 1},
        {"moved by a 256th of a pixel", [](QuadDraw&) {}, [](QuadDraw& d) { d.world._41 += 1.0f / 256; }, 0},
        {"another texture size, the same coordinates", [](QuadDraw&) {}, [](QuadDraw& d) { d.texture = 1; }, 0},
        {"another texture of the same size", [](QuadDraw&) {}, [](QuadDraw& d) { d.texture = 2; }, 1},
        {"linear after point, a quarter pixel off",
         [](QuadDraw& d) {
             d.world._41 += 0.25f;
             d.filter = d.magFilter = D3DTEXF_POINT;
         },
         [](QuadDraw& d) {
             d.world._41 += 0.25f + 3;
             d.filter = d.magFilter = D3DTEXF_LINEAR;
         },
         0},
        {"corners in the other order",
         [](QuadDraw&) {},
         [](QuadDraw& d) {
             const std::vector<Vertex> v = d.vertices;
             d.vertices = {v[0], v[5], v[2], v[0], v[2], v[1]};
             d.world._41 += 2;
         },
         0},
        {"the next source column", [](QuadDraw&) {}, [](QuadDraw& d) { d.vertices = ColumnQuad(6, 16); }, 0},
        {"twice as tall", [](QuadDraw&) {}, [](QuadDraw& d) { d.world._22 = 2; }, 0},
        {"the second cut by the top edge", [](QuadDraw&) {}, [](QuadDraw& d) { d.world._42 = -3; }, 0},
        {"the first cut by the top edge", [](QuadDraw& d) { d.world._42 = -3; }, [](QuadDraw&) {}, 0},
        {"a failed proof, moved by whole pixels",
         [](QuadDraw& d) { d.world._41 += 0.5f; },
         [](QuadDraw& d) { d.world._41 += 0.5f + 5, d.world._42 += 4; },
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DestroyPipelineScratch(scratch);  // nothing kept
        scratch = CreatePipelineScratch();
        ForceSimdTarget(GetParam());
        Reset(w, h);
        QuadScene scene;
        scene.textures.push_back(MakeTexture(16, 8, texels(16 * 8)));
        scene.textures.push_back(MakeTexture(32, 8, texels(32 * 8)));
        scene.textures.push_back(MakeTexture(16, 8, texels(16 * 8)));
        QuadDraw first;
        first.vertices = ColumnQuad(5, 16);
        first.world = SpriteWorld(1, 1, 1, 0, 4, 3, 0.5f);
        first.projection = SpriteProjection(state.viewport);
        first.filter = first.magFilter = D3DTEXF_LINEAR;
        first.blend = 1;
        first.zfunc = D3DCMP_ALWAYS;
        QuadDraw second = first;
        k.first(first);
        k.second(second);
        scene.draws = {first, second};
        Canvas withQuads(w, h, true, 0xFF405060u), reference(w, h, true, 0xFF405060u);
        Render(scene, withQuads, Path::kSpriteQuads);
        // Without kernels no quad is taken directly, and none keeps a proof.
        EXPECT_EQ(detail::Stats(*scratch).keptProofs, GetParam() == SimdTarget::kNone ? 0u : k.kept);
        Render(scene, reference, Path::kReference);
        EXPECT_TRUE(SamePicture(withQuads, reference, std::string("_kept_") + k.name));
        EXPECT_EQ(withQuads.depthStore, reference.depthStore);
    }
}

// Quads whose clip-space corners repeat each other's x and y as a
// rectangle's do (rows: b has a's y and c's x; columns, corners in the other
// order: b has a's x and c's y) project two corners only; corners a float
// step off theirs, which snap alike, project all four and are drawn all the
// same; a step of the snapping off is no rectangle. Each as the reference
// draws it.
TEST_P(SpriteQuadsTest, RectanglesOfFloatsProjectTwoCorners) {
    const int w = 24, h = 20;
    std::vector<uint32_t> texels(8 * 6);
    std::mt19937 rng(17);
    for (uint32_t& t : texels) t = rng() | 0xFF000000u;
    struct Case {
        const char* name;
        bool columns;  // the corners' order
        int vertex;    // the vertex moved (-1: none), its axis and where to
        bool y;
        float to;
        bool twoCorners, taken;
    };
    const float step = 1e-6f, snap = 1.0f / 256;
    const Case cases[] = {
        {"rows", false, -1, false, 0, true, true},
        {"columns", true, -1, false, 0, true, true},
        {"rows, b's x a step off", false, 1, false, 8 + step, false, true},
        {"rows, b's y a step off", false, 1, true, step, false, true},
        {"rows, d's x a step off", false, 5, false, step, false, true},
        {"rows, d's y a step off", false, 5, true, 6 + step, false, true},
        {"columns, b's x a step off", true, 1, false, step, false, true},
        {"columns, b's y a step off", true, 1, true, 6 + step, false, true},
        {"columns, d's x a step off", true, 5, false, 8 + step, false, true},
        {"columns, d's y a step off", true, 5, true, step, false, true},
        {"rows, b's x a snapping step off", false, 1, false, 8 + snap, false, false},
        {"rows, b's y a snapping step off", false, 1, true, snap, false, false},
        {"rows, d's x a snapping step off", false, 5, false, snap, false, false},
        {"rows, d's y a snapping step off", false, 5, true, 6 + snap, false, false},
        {"columns, b's x a snapping step off", true, 1, false, snap, false, false},
        {"columns, d's y a snapping step off", true, 5, true, snap, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reset(w, h);
        QuadScene scene;
        scene.textures.push_back(MakeTexture(8, 6, texels));
        QuadDraw d;
        const Vertex a{0, 0, 0, 0xFFFFFFFFu, 0, 0}, c{8, 6, 0, 0xFFFFFFFFu, 1, 1};
        const Vertex right{8, 0, 0, 0xFFFFFFFFu, 1, 0}, down{0, 6, 0, 0xFFFFFFFFu, 0, 1};
        const Vertex b = k.columns ? down : right, e = k.columns ? right : down;
        d.vertices = {a, b, c, a, c, e};
        if (k.vertex >= 0) (k.y ? d.vertices[k.vertex].y : d.vertices[k.vertex].x) = k.to;
        d.world = SpriteWorld(1, 1, 1, 0, 5, 4, 0.5f);
        d.projection = SpriteProjection(state.viewport);
        d.blend = 1;
        scene.draws = {d};
        Canvas withQuads(w, h, true, 0xFF405060u), reference(w, h, true, 0xFF405060u);
        Render(scene, withQuads, Path::kSpriteQuads);
        EXPECT_EQ(detail::Stats(*scratch).spriteQuads, k.taken ? 1u : 0u);
        // (Without kernels the direct path takes no quad.)
        const bool kernels = GetParam() != SimdTarget::kNone;
        EXPECT_EQ(detail::Stats(*scratch).rectangleCorners, k.twoCorners && kernels ? 1u : 0u);
        Render(scene, reference, Path::kReference);
        EXPECT_TRUE(SamePicture(withQuads, reference, std::string("_corners_") + k.name));
        EXPECT_EQ(withQuads.depthStore, reference.depthStore);
    }
}

// Quads of one size, drawn as they are, mirrored and upside down in turn
// (their areas the same but for the sign): each is drawn as the reference
// path draws it.
TEST_P(SpriteQuadsTest, QuadsOfOneSizeMirroredInTurn) {
    const int w = 24, h = 20;
    std::vector<uint32_t> texels(8 * 6);
    std::mt19937 rng(7);
    for (uint32_t& t : texels) t = rng() | 0xFF000000u;
    Reset(w, h);
    QuadScene scene;
    scene.textures.push_back(MakeTexture(8, 6, texels));
    QuadDraw d;
    d.vertices = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {8, 0, 0, 0xFFFFFFFFu, 1, 0}, {8, 6, 0, 0xFFFFFFFFu, 1, 1},
                  {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {8, 6, 0, 0xFFFFFFFFu, 1, 1}, {0, 6, 0, 0xFFFFFFFFu, 0, 1}};
    d.projection = SpriteProjection(state.viewport);
    d.zfunc = D3DCMP_ALWAYS;
    const D3DMATRIX worlds[] = {SpriteWorld(1, 1, 1, 0, 1, 1, 0.5f), SpriteWorld(-1, 1, 1, 0, 20, 2, 0.5f),
                                SpriteWorld(1, -1, 1, 0, 4, 19, 0.5f), SpriteWorld(1, 1, 1, 0, 14, 12, 0.5f)};
    for (const D3DMATRIX& world : worlds) {
        d.world = world;
        scene.draws.push_back(d);
    }
    Canvas withQuads(w, h, true, 0xFF405060u), reference(w, h, true, 0xFF405060u);
    Render(scene, withQuads, Path::kSpriteQuads);
    EXPECT_EQ(detail::Stats(*scratch).spriteQuads, std::size(worlds));
    Render(scene, reference, Path::kReference);
    EXPECT_TRUE(SamePicture(withQuads, reference, "_mirrored_in_turn"));
    EXPECT_EQ(withQuads.depthStore, reference.depthStore);
}

// The same quad drawn with nothing changed in between into targets with a
// depth buffer, without one, and with one again whose depths hide it: each
// as the reference path draws it.
TEST_P(SpriteQuadsTest, TargetsWithAndWithoutDepthInTurn) {
    const int w = 16, h = 12;
    Reset(w, h);
    QuadScene scene;
    scene.textures.push_back(MakeTexture(2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    QuadDraw d;
    d.vertices = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {2, 0, 0, 0xFFFFFFFFu, 1, 0}, {2, 2, 0, 0xFFFFFFFFu, 1, 1},
                  {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {2, 2, 0, 0xFFFFFFFFu, 1, 1}, {0, 2, 0, 0xFFFFFFFFu, 0, 1}};
    d.world = SpriteWorld(1, 1, 1, 0, 5, 4, 0.5f);
    d.projection = SpriteProjection(state.viewport);
    scene.draws = {d};
    struct Targets {
        Canvas first{w, h, true, 0xFF405060u}, none{w, h, false, 0xFF405060u}, hidden{w, h, true, 0xFF405060u, 0};
    } quads, reference;
    for (Path path : {Path::kSpriteQuads, Path::kReference}) {
        Targets& t = path == Path::kSpriteQuads ? quads : reference;
        Render(scene, t.first, path);
        ASSERT_EQ(Draw(t.none, D3DPT_TRIANGLELIST, 2, d.vertices, kFvf), D3D_OK);
        ASSERT_EQ(Draw(t.hidden, D3DPT_TRIANGLELIST, 2, d.vertices, kFvf), D3D_OK);
        if (path == Path::kSpriteQuads) {
            EXPECT_EQ(detail::Stats(*scratch).spriteQuads, 3u);
        }
    }
    EXPECT_TRUE(SamePicture(quads.first, reference.first, "_first"));
    EXPECT_TRUE(SamePicture(quads.none, reference.none, "_none"));
    EXPECT_TRUE(SamePicture(quads.hidden, reference.hidden, "_hidden"));
    EXPECT_EQ(quads.first.depthStore, reference.first.depthStore);
    EXPECT_EQ(quads.hidden.depthStore, reference.hidden.depthStore);
    EXPECT_EQ(quads.hidden.At(5, 4), 0xFF405060u) << "hidden by the stored depths";
}

// A draw whose second quad must go back to the general path: the first is
// still taken, the rest drawn as the general path draws them.
TEST_P(SpriteQuadsTest, HandsTheRestOfADrawToTheGeneralPath) {
    const int w = 32, h = 16;
    Reset(w, h);
    QuadScene scene;
    scene.textures.push_back(MakeTexture(2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    QuadDraw d;
    for (int q = 0; q < 3; ++q) {
        const float x = static_cast<float>(q * 10);
        const DWORD c = q == 1 ? 0xFF00FF00u : 0xFFFFFFFFu;  // the middle one Gouraud-shaded
        const std::vector<Vertex> six = {{x, 0, 0, 0xFFFFFFFFu, 0, 0}, {x + 8, 0, 0, 0xFFFFFFFFu, 1, 0},
                                         {x + 8, 9, 0, c, 1, 1},      {x, 0, 0, 0xFFFFFFFFu, 0, 0},
                                         {x + 8, 9, 0, c, 1, 1},      {x, 9, 0, 0xFFFFFFFFu, 0, 1}};
        d.vertices.insert(d.vertices.end(), six.begin(), six.end());
    }
    d.world = SpriteWorld(1, 1, 1, 0, 1, 2, 0.25f);
    d.projection = SpriteProjection(state.viewport);
    scene.draws = {d};
    Canvas withQuads(w, h, true, 0), reference(w, h, true, 0);
    Render(scene, withQuads, Path::kSpriteQuads);
    const detail::PipelineStats stats = detail::Stats(*scratch);
    EXPECT_EQ(stats.spriteQuads, 1u);
    EXPECT_EQ(stats.rectangles, 2u);  // the last quad still as one rectangle, by the general path
    EXPECT_EQ(stats.triangles, 2u);
    Render(scene, reference, Path::kReference);
    EXPECT_TRUE(SamePicture(withQuads, reference));
    EXPECT_EQ(withQuads.depthStore, reference.depthStore);
}

// What the sprite quads keep from one draw to the next (whether they take a
// draw, and what its quads share) is made of the derived state, the slots'
// views, the context, the kernels, the depth buffer, the layout and the
// switches. Each changes here alone, with no state revision in between
// where it can, and changes back; every draw lands on its own pixels (the
// world moves, which no revision follows either) and must be the reference
// path's.
TEST_P(SpriteQuadsTest, KeptSetUpFollowsWhatItIsMadeOf) {
    const int w = 72, h = 8;
    std::mt19937 rng(11);
    auto texels = [&](int n) { return RandomTexels(rng, n, 0xFF000000u); };
    const TextureData narrow = MakeTexture(4, 2, texels(8)), wide = MakeTexture(8, 2, texels(16));
    const std::vector<Vertex> quad = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {4, 0, 0, 0xFFFFFFFFu, 1, 0},
                                      {4, 2, 0, 0xFFFFFFFFu, 1, 1}, {0, 0, 0, 0xFFFFFFFFu, 0, 0},
                                      {4, 2, 0, 0xFFFFFFFFu, 1, 1}, {0, 2, 0, 0xFFFFFFFFu, 0, 1}};
    struct Targets {
        Canvas first{w, h, true, 0xFF405060u}, none{w, h, false, 0xFF405060u}, small{40, h, true, 0xFF405060u};
    };
    enum Where { kFirst, kNone, kSmall };
    // What a step changes (the texture bound has its level replaced as a
    // resize would; the reference run keeps its switches off).
    enum Change { kNothing, kWider, kNarrower, kQuadsOff, kQuadsOn, kFastOff, kFastOn, kKernelsOff, kKernelsOn,
                  kDepthTestOff, kDepthTestOn, kDepthBufferOff, kDepthBufferOn };
    struct Step {
        const char* name;
        Change change;
        Where where;
        bool taken;  // by the sprite quads, on their run
        int other = 0;  // a quad of another layout instead: 1 screen space, 2 world space, the sprite's size
    };
    const Step steps[] = {
        {"as it was", kNothing, kFirst, true},
        {"the texture's level replaced by a wider one", kWider, kFirst, true},
        {"and by the narrow one again", kNarrower, kFirst, true},
        {"into a target without depth", kNothing, kNone, true},
        {"into the first again", kNothing, kFirst, true},
        {"into a smaller target", kNothing, kSmall, true},
        {"into the first again", kNothing, kFirst, true},
        {"sprite quads switched off", kQuadsOff, kFirst, false},
        {"sprite quads switched on", kQuadsOn, kFirst, true},
        {"every fast path switched off", kFastOff, kFirst, false},
        {"every fast path switched on", kFastOn, kFirst, true},
        {"the kernels off", kKernelsOff, kFirst, true},
        {"the kernels on", kKernelsOn, kFirst, true},
        {"a draw of another layout", kNothing, kFirst, false, 1},
        {"the sprite layout again", kNothing, kFirst, true},
        {"a draw of a layout of the sprite's size", kNothing, kFirst, false, 2},
        {"the sprite layout again", kNothing, kFirst, true},
        {"the depth buffer taken from the same target", kDepthBufferOff, kFirst, true},
        {"and given back", kDepthBufferOn, kFirst, true},
        {"the depth test off", kDepthTestOff, kFirst, true},
        {"the depth test on", kDepthTestOn, kFirst, true},
    };
  for (bool lists : {false, true}) {
    SCOPED_TRACE(lists ? "quad lists" : "triangle lists");
    Targets quads, reference;
    for (Path path : {Path::kSpriteQuads, Path::kReference}) {
        const bool onQuads = path == Path::kSpriteQuads;
        SCOPED_TRACE(onQuads ? "sprite quads" : "reference");
        Targets& t = onQuads ? quads : reference;
        TextureData live = narrow;
        Reset(w, h);
        detail::SetFastPathEnabled(*scratch, onQuads);
        detail::SetSpriteQuadsEnabled(*scratch, onQuads);
        Texture(0, &live);
        Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        Samp(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        Samp(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        state.view = IdentityMatrix();
        state.projection = SpriteProjection(state.viewport);
        ++state.revision;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE(s.name);
            switch (s.change) {
                case kNothing: break;
                case kWider:
                case kNarrower:
                    live.levels = (s.change == kWider ? wide : narrow).levels;
                    ++live.views;
                    break;
                case kQuadsOff:
                case kQuadsOn: detail::SetSpriteQuadsEnabled(*scratch, onQuads && s.change == kQuadsOn); break;
                case kFastOff:
                case kFastOn: detail::SetFastPathEnabled(*scratch, onQuads && s.change == kFastOn); break;
                case kKernelsOff: ForceSimdTarget(SimdTarget::kNone); break;
                case kKernelsOn: ForceSimdTarget(GetParam()); break;
                case kDepthTestOff: Rs(D3DRS_ZENABLE, FALSE); break;
                case kDepthTestOn: Rs(D3DRS_ZENABLE, TRUE); break;
                case kDepthBufferOff: t.first.target.depth = nullptr; break;
                case kDepthBufferOn:
                    t.first.target.depth = t.first.depthStore.data() + Canvas::kGuard * t.first.pitch + Canvas::kGuard;
                    break;
            }
            state.world = SpriteWorld(1, 1, 1, 0, static_cast<float>(4 * i), static_cast<float>(i % 3), 0.5f);
            ++state.worldRevision;
            Canvas& c = s.where == kFirst ? t.first : s.where == kNone ? t.none : t.small;
            const uint64_t before = detail::Stats(*scratch).spriteQuads;
            if (s.other == 1) {
                const float x = static_cast<float>(4 * i);
                ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(x, 3, x + 4, 5)), D3D_OK);
            } else if (s.other == 2) {
                // Positions and normals: as many bytes as the sprite's
                // vertices, read as those they would be a black quad
                // sampling one texel.
                struct Normal {
                    float x, y, z, nx, ny, nz;
                };
                std::vector<Normal> normals;
                for (const Vertex& v : quad) normals.push_back({v.x, v.y, v.z, 0, 0, -1});
                ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 2, normals, D3DFVF_XYZ | D3DFVF_NORMAL), D3D_OK);
            } else {
                ASSERT_EQ(DrawQuadsAs(lists, c, quad), D3D_OK);
            }
            if (onQuads) {
                EXPECT_EQ(detail::Stats(*scratch).spriteQuads - before, s.taken ? 1u : 0u);
            }
        }
        ForceSimdTarget(GetParam());
    }
    EXPECT_TRUE(SamePicture(quads.first, reference.first, "_first"));
    EXPECT_TRUE(SamePicture(quads.none, reference.none, "_none"));
    EXPECT_TRUE(SamePicture(quads.small, reference.small, "_small"));
    EXPECT_EQ(quads.first.depthStore, reference.first.depthStore);
    EXPECT_EQ(quads.small.depthStore, reference.small.depthStore);
  }
}

// A draw's set-up kept from the draw before is that draw's own: one
// scratch drawing a run of quads, each step changing one thing the set-up
// is made of (some without a state revision, as nothing in the device
// changes them without one, to pin each down), against a fresh scratch for
// every draw, which keeps nothing. Both take the same quads directly (the
// fast paths' switches and kernels show in what is taken, not in the
// pixels, which every path gives alike).
TEST_P(SpriteQuadsTest, SetUpKeptFromTheLastDrawFollowsEveryChange) {
    const int w = 56, h = 12;
    std::mt19937 rng(17);
    auto texels = [&](int n) { return RandomTexels(rng, n, 0); };
    const TextureData narrow = MakeTexture(4, 3, texels(12)), wide = MakeTexture(6, 3, texels(18)),
                      other = MakeTexture(4, 3, texels(12));
    enum Change { kWorld, kBlendOn, kWider, kOtherTexture, kSmaller, kFirstAgain, kNoColour, kColourAgain, kKernelsOff,
                  kKernelsOn, kFastOff, kFastOn, kOtherLayout, kLayoutAgain, kNoSlot, kSlotAgain, kShrunk, kRegrown,
                  kAlias, kOwn };
    struct Step {
        const char* name;
        Change change;
        bool taken;  // by the sprite quads
    };
    const Step steps[] = {
        {"the first draw", kWorld, true},
        {"the world alone", kWorld, true},
        {"alpha blending on", kBlendOn, true},
        {"the texture's level replaced by a wider one (its views, no revision)", kWider, true},
        {"another texture bound (no revision)", kOtherTexture, true},
        {"a smaller target, the quad across its right edge", kSmaller, true},
        {"the first target again", kFirstAgain, true},
        {"a target without colour memory", kNoColour, false},
        {"its colour memory back", kColourAgain, true},
        {"the kernels off (no revision)", kKernelsOff, true},
        {"the kernels on", kKernelsOn, true},
        {"every fast path off (no revision)", kFastOff, false},
        {"every fast path on", kFastOn, true},
        {"vertices of another layout", kOtherLayout, false},
        {"the sprite layout again", kLayoutAgain, true},
        {"no texture (no revision)", kNoSlot, true},
        {"the texture again (no revision)", kSlotAgain, true},
        {"the target made smaller in place, the quad across its new edge", kShrunk, true},
        {"and its size back", kRegrown, true},
        {"the same memory through another target, without depth", kAlias, true},
        {"the first target again", kOwn, true},
    };
    for (bool lists : {false, true}) {
        SCOPED_TRACE(lists ? "quad lists" : "triangle lists");
        Canvas pictures[2][2] = {{{w, h, true, 0xFF405060u}, {30, h, true, 0xFF405060u}},
                                 {{w, h, true, 0xFF405060u}, {30, h, true, 0xFF405060u}}};
        PipelineScratch* own = scratch;
        for (int run = 0; run < 2; ++run) {
            const bool keep = run == 0;
            SCOPED_TRACE(keep ? "one scratch" : "a fresh scratch each draw");
            Canvas* targets = pictures[run];
            PipelineScratch* kept = CreatePipelineScratch();
            ASSERT_TRUE(kept);
            TextureData live = narrow;
            Reset(w, h);
            state.textures[0] = &live;
            Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            Rs(D3DRS_ALPHATESTENABLE, TRUE);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            Rs(D3DRS_ALPHAREF, 0x20);
            state.view = IdentityMatrix();
            state.projection = SpriteProjection(state.viewport);
            ++state.revision;
            Canvas* c = &targets[0];
            uint32_t* colour = c->target.color;
            RenderTarget alias = c->target;  // another description of the first target's memory
            alias.depth = nullptr;
            bool fast = true;
            for (size_t i = 0; i < std::size(steps); ++i) {
                const Step& st = steps[i];
                SCOPED_TRACE(st.name);
                bool tl = false;
                switch (st.change) {
                    case kWorld: break;
                    case kBlendOn:
                        Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                        Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                        Rs(D3DRS_ALPHABLENDENABLE, TRUE);
                        break;
                    case kWider:
                        live.levels = wide.levels;
                        ++live.views;
                        break;
                    case kOtherTexture: state.textures[0] = &other; break;
                    case kSmaller: c = &targets[1]; break;
                    case kFirstAgain: c = &targets[0]; break;
                    case kNoColour: c->target.color = nullptr; break;
                    case kColourAgain: c->target.color = colour; break;
                    case kKernelsOff: ForceSimdTarget(SimdTarget::kNone); break;
                    case kKernelsOn: ForceSimdTarget(GetParam()); break;
                    case kFastOff: fast = false; break;
                    case kFastOn: fast = true; break;
                    case kOtherLayout: tl = true; break;
                    case kLayoutAgain: break;
                    case kNoSlot: state.textures[0] = nullptr; break;
                    case kSlotAgain: state.textures[0] = &other; break;
                    case kShrunk: c->target.width = 30; break;
                    case kRegrown: c->target.width = w; break;
                    case kAlias:
                    case kOwn: break;
                }
                // Each quad on pixels of its own, 3 pixels on from the last
                // (the smaller target's across its edge at x = 30).
                const float x =
                    st.change == kSmaller || st.change == kShrunk ? 28.0f : static_cast<float>((3 * i) % 52);
                state.world = SpriteWorld(1, 1, 1, 0, x, static_cast<float>(i % 4), 0.5f);
                ++state.worldRevision;
                PipelineScratch* fresh = keep ? nullptr : CreatePipelineScratch();
                scratch = keep ? kept : fresh;
                ASSERT_TRUE(scratch);
                detail::SetFastPathEnabled(*scratch, fast);
                const uint64_t before = detail::Stats(*scratch).spriteQuads;
                const uint64_t kernelPixels = detail::Stats(*scratch).kernelPixels;
                if (tl) {
                    ASSERT_EQ(DrawTL(*c, D3DPT_TRIANGLELIST, 2, Quad(x, 8, x + 3, 11)), D3D_OK);
                } else if (st.change == kAlias) {
                    const std::vector<Vertex> quad = {
                        {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {4, 0, 0, 0xFFFFFFFFu, 1, 0}, {4, 3, 0, 0xFFFFFFFFu, 1, 1},
                        {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {4, 3, 0, 0xFFFFFFFFu, 1, 1}, {0, 3, 0, 0xFFFFFFFFu, 0, 1}};
                    const VertexInput in{reinterpret_cast<const uint8_t*>(quad.data()), sizeof(Vertex), kFvf, 6};
                    ASSERT_EQ(DrawPrimitives(state, alias, *scratch, D3DPT_TRIANGLELIST, 2, in, IndexInput{}), D3D_OK);
                } else {
                    const std::vector<Vertex> quad = {
                        {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {4, 0, 0, 0xFFFFFFFFu, 1, 0}, {4, 3, 0, 0xFFFFFFFFu, 1, 1},
                        {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {4, 3, 0, 0xFFFFFFFFu, 1, 1}, {0, 3, 0, 0xFFFFFFFFu, 0, 1}};
                    ASSERT_EQ(DrawQuadsAs(lists, *c, quad), D3D_OK);
                }
                EXPECT_EQ(detail::Stats(*scratch).spriteQuads - before, st.taken ? 1u : 0u);
                if (!fast) {
                    EXPECT_EQ(detail::Stats(*scratch).kernelPixels, kernelPixels) << "kernels with the fast paths off";
                }
                if (fresh) DestroyPipelineScratch(fresh);
            }
            c->target.color = colour;
            ForceSimdTarget(GetParam());
            DestroyPipelineScratch(kept);
        }
        scratch = own;
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(SamePicture(pictures[0][k], pictures[1][k], "_target" + std::to_string(k)));
            EXPECT_EQ(pictures[0][k].depthStore, pictures[1][k].depthStore);
        }
    }
}

// Two scratches that have made their state as many times over (the same
// calls, each from its own fresh start) each keep their own set-up: one
// draws with a texture twice as wide as the other's, and then, with the
// kernels off, lit.
TEST_P(SpriteQuadsTest, EachScratchKeepsItsOwnSetUp) {
    const int w = 32, h = 8;
    std::mt19937 rng(13);
    std::vector<uint32_t> texels(16);
    for (uint32_t& x : texels) x = rng() | 0xFF000000u;
    const TextureData narrow = MakeTexture(4, 2, texels), wide = MakeTexture(8, 2, texels);
    const std::vector<Vertex> quad = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {4, 0, 0, 0xFFFFFFFFu, 1, 0},
                                      {4, 2, 0, 0xFFFFFFFFu, 1, 1}, {0, 0, 0, 0xFFFFFFFFu, 0, 0},
                                      {4, 2, 0, 0xFFFFFFFFu, 1, 1}, {0, 2, 0, 0xFFFFFFFFu, 0, 1}};
    PipelineScratch* own = scratch;
    // Both scratches draw into one target (its depth buffer is part of what
    // is kept), the second's quads 16 pixels on.
    Canvas quads[2] = {{w, h, true, 0xFF405060u}, {w, h, true, 0xFF405060u}};
    Canvas reference[2] = {{w, h, true, 0xFF405060u}, {w, h, true, 0xFF405060u}};
    for (int run = 0; run < 4; ++run) {
        // Runs 2 and 3: the kernels off, the second scratch's quad lit.
        const bool lit = run >= 2;
        if (lit) ForceSimdTarget(SimdTarget::kNone);
        PipelineScratch* fresh[2] = {CreatePipelineScratch(), CreatePipelineScratch()};
        ASSERT_TRUE(fresh[0] && fresh[1]);
        TextureData textures[2] = {narrow, wide};
        Canvas& c = run % 2 == 0 ? quads[lit ? 1 : 0] : reference[lit ? 1 : 0];
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < 2; ++k) {
                scratch = fresh[k];
                detail::SetFastPathEnabled(*scratch, run % 2 == 0);
                Reset(w, h);
                state.renderState[D3DRS_LIGHTING] = lit && k == 1;
                Texture(0, &textures[k]);
                Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
                Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
                state.view = IdentityMatrix();
                state.projection = SpriteProjection(state.viewport);
                state.world = SpriteWorld(1, 1, 1, 0, static_cast<float>(4 * round + 16 * k), static_cast<float>(round),
                                          0.5f);
                ++state.revision;
                ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 2, quad, kFvf), D3D_OK);
            }
        DestroyPipelineScratch(fresh[0]);
        DestroyPipelineScratch(fresh[1]);
    }
    ForceSimdTarget(GetParam());
    scratch = own;
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(SamePicture(quads[k], reference[k], "_run" + std::to_string(k)));
        EXPECT_EQ(quads[k].depthStore, reference[k].depthStore);
    }
}

// The sprite quads' shortcut to the plane test of texture coordinates says
// yes only where the test does, and does say yes for a sprite's: as drawn,
// mirrored, at large and tiny magnitudes; each corner off its plane,
// infinite or not a number in either coordinate.
TEST(PlainCoordinates, OnlyWhereTheyLieOnOnePlane) {
    struct Case {
        const char* name;
        float tex[4][2];  // a, b, c, e
        bool plain;
    };
    const float inf = INFINITY, nan = NAN;
    const Case cases[] = {
        {"a sprite's", {{0.25f, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.75f}, {0.25f, 0.75f}}, true},
        {"mirrored", {{0.375f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.5f}, {0.375f, 0.5f}}, true},
        {"turned a quarter", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true},
        {"large and tiny", {{1e30f, 1e-30f}, {-1e-30f, 1e-30f}, {-1e-30f, 3e38f}, {1e30f, 3e38f}}, true},
        {"one texel", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, true},
        {"a off", {{0.3f, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.75f}, {0.25f, 0.75f}}, false},
        {"b's u off", {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.375f, 0.75f}, {0.25f, 0.75f}}, false},
        {"b's v off", {{0.25f, 0.5f}, {0.375f, 0.625f}, {0.375f, 0.75f}, {0.25f, 0.75f}}, false},
        {"c's v off", {{0.25f, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.875f}, {0.25f, 0.75f}}, false},
        {"e's u off", {{0.25f, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.75f}, {0.125f, 0.75f}}, false},
        {"u infinite at a and e", {{inf, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.75f}, {inf, 0.75f}}, false},
        {"u infinite at b and c", {{0.25f, 0.5f}, {-inf, 0.5f}, {-inf, 0.75f}, {0.25f, 0.75f}}, false},
        {"v not a number at a and b", {{0.25f, nan}, {0.375f, nan}, {0.375f, 0.75f}, {0.25f, 0.75f}}, false},
        {"v not a number at c and e", {{0.25f, 0.5f}, {0.375f, 0.5f}, {0.375f, nan}, {0.25f, nan}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const bool plain = detail::PlainCoordinates(k.tex);
        EXPECT_EQ(plain, k.plain);
        if (plain) {
            EXPECT_TRUE(detail::CoordinatesOnOnePlane(k.tex));
        }
    }
    // Off the plane but within the test's bound: the shortcut says nothing,
    // the test passes.
    const float within[4][2] = {{0.25f, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.75f}, {0.2500001f, 0.75f}};
    EXPECT_FALSE(detail::PlainCoordinates(within));
    EXPECT_TRUE(detail::CoordinatesOnOnePlane(within));
}

// OneToOneAligned gives OneToOne's answer and, where it says yes, the same
// texel origin, for planes aligned with the screen (its own case: random
// sizes, positions, gradients about one texel a pixel, texel centres a hair
// either side of the window's edges) and for planes that are not (handed
// to OneToOne).
TEST(OneToOneAligned, GivesOneToOnesAnswerAndOrigin) {
    std::mt19937 rng(23);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<uint32_t> texels(64 * 64);
    detail::SlotRuntime slots[detail::kMaxSlots];
    detail::DrawContext ctx;
    ctx.slots = slots;
    // Gradients and offsets near where the answer turns: one texel a pixel
    // and a little off it, texel centres and the half snapping step.
    const double gradients[] = {1.0, -1.0, 1.0 + 0x1p-20, 1.0 - 0x1p-20, 1.0 + 0x1p-40, 0.5, 2.0, 0.0};
    // (A window edge less 1e-9 lies inside the window but within its slack
    // of about 2.5e-8: refused.)
    const double offsets[] = {0.5, 0.5 + 0x1p-9, 0.5 - 0x1p-9, 0.5 + 0x1p-10, 0.5 - 0x1p-10, 0.0, 0x1p-9, 1.0 - 0x1p-9,
                              0.25, 0.5 + 0x1p-30, 0.5 + 0x1p-9 - 1e-9, 0.5 - 0x1p-9 + 1e-9, 1.0 - 0x1p-9 - 1e-9,
                              -0x1p-9 + 1e-9};
    int yes = 0, no = 0;
    for (int i = 0; i < 20000; ++i) {
        detail::LevelView& lv = slots[0].level[0];
        lv.texels = texels.data();
        lv.width = uni(1, 64);
        lv.height = uni(1, 64);
        detail::Tri t{};
        const int64_t x0 = uni(-4, 40), y0 = uni(-4, 40);
        const int64_t x1 = x0 + uni(0, 20), y1 = y0 + uni(0, 20);
        t.x0 = static_cast<double>(x0) + uni(0, 511) / 512.0 - 0.5;
        t.y0 = static_cast<double>(y0) + uni(0, 511) / 512.0 - 0.5;
        const bool point = uni(0, 1);
        t.sel[0] = detail::Selection{0, -1, 0, point ? DWORD{D3DTEXF_POINT} : DWORD{D3DTEXF_LINEAR}};
        if (uni(0, 29) == 0) t.sel[0].filter = D3DTEXF_ANISOTROPIC;
        t.direct[0] = uni(0, 29) != 0;
        for (int axis = 0; axis < 2; ++axis) {
            detail::PlaneEq& p = t.a[detail::kAttrTex + axis];
            double g = uni(0, 1) ? 1.0 : gradients[uni(0, 7)];
            const int64_t extentHere = axis == 0 ? x1 - x0 : y1 - y0;
            const bool farEdge = extentHere > 0 && uni(0, 3) == 0;
            if (farEdge) {
                // The far corner a hair inside the window's far edge, the
                // near one on the centre: within the slack, refused.
                const double edge = point ? 1.0 - 0x1p-9 : 0.5 + 0x1p-9;
                g = 1.0 + (edge - 0.5 + (uni(0, 1) ? -1e-9 : -1e-7)) / static_cast<double>(extentHere);
            }
            // The plane's value at the box's corner: mostly where the box's
            // texels fit in the level.
            const int size = axis == 0 ? lv.width : lv.height;
            const int room = std::max<int>(0, size - 1 - static_cast<int>(axis == 0 ? x1 - x0 : y1 - y0));
            const double at = (uni(0, 4) ? uni(0, room) : uni(-2, 50)) + (farEdge ? 0.5 : offsets[uni(0, 13)]);
            const double c = axis == 0 ? static_cast<double>(x0) - t.x0 : static_cast<double>(y0) - t.y0;
            p = detail::PlaneEq{at - g * c, axis == 0 ? g : 0.0, axis == 0 ? 0.0 : g};
            // Now and then not aligned: a gradient along the other axis.
            const double across[] = {-0.0, 0x1p-30, 0.01, 1.0};
            if (uni(0, 9) == 0) (axis == 0 ? p.gy : p.gx) = across[uni(0, 3)];
        }
        detail::Tri general = t, aligned = t;
        const bool expected = detail::OneToOne(ctx, general, x0, y0, x1, y1);
        ASSERT_EQ(detail::OneToOneAligned(ctx, aligned, x0, y0, x1, y1), expected) << "case " << i;
        if (expected) {
            ++yes;
            EXPECT_EQ(aligned.texelOrigin, general.texelOrigin) << "case " << i;
            EXPECT_EQ(aligned.originX, general.originX);
            EXPECT_EQ(aligned.originY, general.originY);
            EXPECT_EQ(aligned.texelPitch, general.texelPitch);
        } else {
            ++no;
        }
    }
    // Both answers were given often.
    EXPECT_GT(yes, 2000);
    EXPECT_GT(no, 2000);
}

// The corners' snapping two lanes at a time is SnapToSubPixels's, at the
// half steps where it rounds, about zero, at the guard band and beyond what
// 32 bits hold (where it hands the corner to SnapToSubPixels).
TEST(SnapToSubPixelsPaired, SnapsAsSnapToSubPixels) {
    std::vector<double> values = {0.0, -0.0, 0.5 / 256, -0.5 / 256, 1.0, -1.0, 32768.0, -32768.0, 8388607.0,
                                  -8388608.0, 8388608.0, 1e7, -1e7, 1e12, -1e12, 2147483647.0 / 256, -2147483648.0 / 256,
                                  -2147483649.0 / 256, 2147483648.0 / 256};
    std::mt19937 rng(29);
    for (int i = 0; i < 4000; ++i) {
        const double k = std::uniform_int_distribution<int>(-40000 * 256, 40000 * 256)(rng);
        values.push_back((k + 0.5) / 256);  // a half step: rounds up
        values.push_back(std::nextafter((k + 0.5) / 256, -INFINITY));
        values.push_back(std::nextafter((k + 0.5) / 256, INFINITY));
        values.push_back(std::uniform_real_distribution<double>(-40000, 40000)(rng));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const double xs = values[i], ys = values[(i * 7 + 3) % values.size()];
        detail::ScreenVertex expected, paired;
        detail::SnapToSubPixels(xs, ys, expected);
        detail::SnapToSubPixelsPaired(xs, ys, paired);
        ASSERT_EQ(paired.X, expected.X) << xs;
        ASSERT_EQ(paired.Y, expected.Y) << ys;
        ASSERT_EQ(paired.x, expected.x) << xs;
        ASSERT_EQ(paired.y, expected.y) << ys;
    }
}

// A run of quads (what the device leaves for later while only the world
// matrix changes) draws what its quads drawn one after the other draw,
// each with its own world matrix: random scenes with one state for all
// their draws, and glyph columns (one pixel wide, most taken together
// by the column kernels, some of them at depths that must be tested, some
// of other colours, heights and widths). The same pixels, depths and
// counts as one by one, the reference path's pixels, and the state's own
// world matrix kept.
TEST_P(SpriteQuadsTest, RunsDrawAsTheirQuadsOneByOne) {
    const D3DVIEWPORT9 vp{0, 0, 40, 32, 0.0f, 1.0f};
    // Glyph columns from texels 0..15 of rows 0..11 of a 168 x 44 texture
    // (columns 0 and 1 transparent, the rest mixed), and rows as wide as
    // a 160 x 40 target from its opaque rows 12..43, which the rows kernel
    // leaves known to hold one depth where there are enough of them.
    const D3DVIEWPORT9 wide{0, 0, 160, 40, 0.0f, 1.0f};
    auto glyphScene = [&](uint32_t seed) {
        const D3DVIEWPORT9& vp = wide;
        std::mt19937 rng(seed);
        auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        QuadScene scene;
        constexpr int kTw = 168, kTh = 44;
        std::vector<uint32_t> texels(kTw * kTh);
        for (int y = 0; y < kTh; ++y)
            for (int x = 0; x < kTw; ++x) {
                const int kind = y >= 12 ? 4 : x < 2 ? 0 : uni(0, 5);  // transparent, opaque or in between
                texels[y * kTw + x] =
                    (rng() & 0xFFFFFFu) | (kind < 2 ? 0u : kind < 5 ? 0xFF000000u : (rng() & 0xFF000000u));
            }
        scene.textures.push_back(MakeTexture(kTw, kTh, texels));
        auto add = [&](int sx, int sw, int sy, int sh, float tx, float ty, float tz, DWORD colour) {
            QuadDraw d;
            const float u0 = static_cast<float>(sx) / kTw, u1 = static_cast<float>(sx + sw) / kTw;
            const float v0 = static_cast<float>(sy) / kTh, v1 = static_cast<float>(sy + sh) / kTh;
            const float x1 = static_cast<float>(sw), y1 = static_cast<float>(sh);
            d.vertices = {{0, 0, 0, colour, u0, v0}, {x1, 0, 0, colour, u1, v0}, {x1, y1, 0, colour, u1, v1},
                          {0, 0, 0, colour, u0, v0}, {x1, y1, 0, colour, u1, v1}, {0, y1, 0, colour, u0, v1}};
            d.world = SpriteWorld(1, 1, 1, 0, tx, ty, tz);
            d.projection = SpriteProjection(vp);
            d.blend = 1;
            d.alphaTest = 1;
            scene.draws.push_back(std::move(d));
        };
        // A transparent column meets the depths of its rows; a row across
        // the target, nearer, then makes them one depth again; a column on
        // the same rows at the first one's depth must take them apart. Then
        // one column twice at one place (the second meets the depth the
        // first wrote).
        add(0, 1, 0, 8, 5, 4, 0.3f, 0xFFFFFFFFu);
        add(0, kTw, 12, 32, -4, 4, 0.2f, 0xFFFFFFFFu);
        add(5, 1, 0, 8, 9, 4, 0.3f, 0xFFFFFFFFu);
        add(6, 1, 0, 9, 20, 10, 0.7f, 0xFFFFFFFFu);
        add(6, 1, 0, 9, 20, 10, 0.7f, 0xFFFFFFFFu);
        // Mostly a wave of columns moving by a pixel or none from one to the
        // next (so that neighbours often share their rows and depth), now
        // and then a jump, a wider quad, a row across the target or one
        // pixel high.
        int waveX = uni(-2, 8), waveY = uni(0, 12), height = uni(2, 12);
        for (int i = 0; i < 150; ++i) {
            const int shape = uni(0, 19);
            if (uni(0, 9) == 0) height = uni(2, 12);
            waveX += 1;
            waveY += uni(0, 2) == 0 ? uni(-1, 1) : 0;
            if (uni(0, 14) == 0) waveX = uni(-2, 156), waveY = uni(-4, 36);
            float tx = static_cast<float>(waveX);
            if (uni(0, 11) == 0) tx += 0.25f;
            const float tz = uni(0, 5) == 0 ? static_cast<float>(uni(1, 9)) / 10 : 0.5f;
            const DWORD colour = uni(0, 7) == 0 ? (static_cast<DWORD>(uni(1, 255)) << 24 | 0xFFFFFFu) : 0xFFFFFFFFu;
            const float ty = static_cast<float>(waveY);
            const int sx = uni(0, 15), sy = uni(0, 12 - height);
            if (shape == 0)
                add(0, kTw, 12, uni(1, 32), -4, ty, tz, colour);
            else
                add(sx, shape == 1 ? uni(2, 4) : 1, sy, shape == 2 ? 1 : height, tx, ty, tz, colour);
        }
        return scene;
    };
    uint64_t runColumns = 0, fallbacks = 0, metAgain = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const bool glyphs = seed > 6;
        const int w = glyphs ? 160 : 40, h = glyphs ? 40 : 32;
        Reset(w, h);
        state.viewport = glyphs ? wide : vp;
        QuadScene scene = glyphs ? glyphScene(seed) : RandomQuadScene(seed, vp);
        // The last glyph scenes test GREATER over a target cleared to the
        // nearest depth: a column drawn again where it was fails there.
        const bool greater = seed >= 10;
        if (greater) scene.draws.front().zfunc = D3DCMP_GREATER;
        // One state for the whole run, that of the scene's first draw: its
        // draws differ in their world matrices and corners only.
        const QuadDraw first = scene.draws.front();
        std::vector<RunQuad> run;
        for (QuadDraw& d : scene.draws) {
            const D3DMATRIX world = d.world;
            std::vector<Vertex> vertices = std::move(d.vertices);
            d = first;
            d.world = world;
            d.vertices = std::move(vertices);
            const std::vector<Vertex> corners = Corners(d.vertices);
            for (size_t q = 0; q < corners.size(); q += 4) {
                RunQuad quad{world, {}};
                std::memcpy(quad.corners, &corners[q], sizeof quad.corners);
                run.push_back(quad);
            }
        }
        const std::string tag = "_seed" + std::to_string(seed);
        const uint16_t cleared = greater ? 0 : 0xFFFF;
        Canvas together(w, h, true, 0xFF102030u, cleared), oneByOne(w, h, true, 0xFF102030u, cleared),
            reference(w, h, true, 0xFF102030u, cleared);
        for (Canvas* c : {&together, &oneByOne, &reference}) {
            // The bounds of a cleared target, every row known to hold its depth.
            c->target.depthLow = c->target.depthHigh = cleared;
            c->bands.Reset(h, cleared);
            c->bands.Set(cleared);
            c->target.bands = &c->bands;
        }
        Render(scene, oneByOne, Path::kSpriteQuads, true);
        const detail::PipelineStats single = detail::Stats(*scratch);
        Render(scene, reference, Path::kReference, true);

        detail::SetFastPathEnabled(*scratch, true);
        detail::SetSpriteQuadsEnabled(*scratch, true);
        detail::ResetStats(*scratch);
        Apply(scene, scene.draws.front());
        const D3DMATRIX own = SpriteWorld(2, 2, 1, 0, 3, 4, 0.5f);
        state.world = own;
        ++state.worldRevision;
        state.fvf = kFvf;  // the run's layout is the state's
        ASSERT_EQ(DrawQuadRun(state, together.target, *scratch, run.data(), run.size()), D3D_OK);
        const detail::PipelineStats joint = detail::Stats(*scratch);
        EXPECT_EQ(std::memcmp(&state.world, &own, sizeof own), 0) << tag;

        EXPECT_TRUE(SamePicture(together, oneByOne, tag));
        EXPECT_TRUE(SamePicture(together, reference, tag + "_reference"));
        EXPECT_EQ(together.depthStore, oneByOne.depthStore) << tag;
        EXPECT_EQ(together.depthStore, reference.depthStore) << tag;
        EXPECT_TRUE(together.GuardUntouched(0xFF102030u));
        EXPECT_EQ(single.runColumns, 0u) << tag;
        if (glyphs) {
            // One quad a draw: the same quads taken, the same way. (A list
            // of several hands all its quads after one left to the general
            // path; a run hands that one alone.)
            EXPECT_EQ(joint.spriteQuads, single.spriteQuads) << tag;
            EXPECT_EQ(joint.rectangles, single.rectangles) << tag;
            EXPECT_EQ(joint.triangles, single.triangles) << tag;
            EXPECT_EQ(joint.pixels, single.pixels) << tag;
            EXPECT_EQ(joint.plainColumns, single.plainColumns) << tag;
            // What they leave known of the target's depths too.
            EXPECT_EQ(together.target.depthLow, oneByOne.target.depthLow) << tag;
            EXPECT_EQ(together.target.depthHigh, oneByOne.target.depthHigh) << tag;
            EXPECT_EQ(together.bands.low, oneByOne.bands.low) << tag;
            EXPECT_EQ(together.bands.high, oneByOne.bands.high) << tag;
            EXPECT_EQ(together.bands.flat, oneByOne.bands.flat) << tag;
            runColumns += joint.runColumns;
            fallbacks += joint.runColumns - joint.runPlainColumns;
            metAgain += joint.metAgain;
        }
    }
    if (GetParam() != SimdTarget::kNone) {
        // The glyph columns went to the column kernels together, some of
        // them through the full column steps (a depth to test), and many
        // met the depths their neighbour had just met.
        EXPECT_GT(runColumns, 500u);
        EXPECT_GT(fallbacks, 0u);
        EXPECT_GT(metAgain, 100u);
    }
}

std::string TargetName(const ::testing::TestParamInfo<SimdTarget>& info) { return SimdTargetName(info.param); }

INSTANTIATE_TEST_SUITE_P(Simd, SpriteQuadsTest,
                         ::testing::Values(SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2,
                                           SimdTarget::kAvx512),
                         TargetName);

}  // namespace
}  // namespace ondavi::test
