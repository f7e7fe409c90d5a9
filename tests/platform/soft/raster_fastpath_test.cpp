// The fast paths (1:1 texel runs, rectangles, the SIMD kernels) must give
// exactly the pixels (and depths) of the general path. Every case runs once
// per instruction set the kernels exist for, that one forced; a set this
// CPU (or the ONDAVI_SIMD cap) lacks is reported as skipped.
#include <array>
#include <initializer_list>
#include <random>
#include <tuple>

#include "platform/soft/pipeline_kernels.h"
#include "platform/soft/simd.h"
#include "tests/platform/soft/raster_fixture.h"

namespace platform::soft {
inline void PrintTo(SimdTarget t, std::ostream* os) { *os << SimdTargetName(t); }
}  // namespace platform::soft

namespace ondavi::test {
namespace {

// D3DXMatrixOrthoOffCenterLH as the sprite batch uses it.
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

struct Scene {
    std::vector<TextureData> textures;
    struct Draw {
        int texture;
        std::vector<Vertex> quad;  // transformed with the sprite projection
        DWORD filter, address, blend, alphaTest, zfunc, cull;
    };
    std::vector<Draw> draws;
};

Scene RandomScene(uint32_t seed, int width, int height) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Scene s;
    for (int i = 0; i < 6; ++i) {
        const int w = uni(1, 40), h = uni(1, 40);
        std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
        for (uint32_t& t : texels) t = rng();
        s.textures.push_back(MakeTexture(w, h, texels, i == 5 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8));
    }
    for (int i = 0; i < 120; ++i) {
        Scene::Draw d;
        d.texture = uni(0, 5);
        const TextureData& t = s.textures[d.texture];
        const int tw = t.levels[0].width, th = t.levels[0].height;
        // A source rectangle, placed 1:1 at a whole-pixel position; some
        // draws are scaled, shifted by part of a pixel or rotated instead.
        const int sx = uni(0, tw - 1), sy = uni(0, th - 1);
        const int sw = uni(1, tw - sx), sh = uni(1, th - sy);
        float x0 = static_cast<float>(uni(-8, width - 2)), y0 = static_cast<float>(uni(-8, height - 2));
        float x1 = x0 + sw, y1 = y0 + sh;
        const int kind = uni(0, 9);
        if (kind == 6) {  // a glyph column: one pixel wide, tall
            x1 = x0 + 1;
            y1 = y0 + uni(8, 30);
        } else if (kind == 7) {
            x1 = x0 + sw * 1.5f;
            y1 = y0 + sh * 0.75f;
        } else if (kind == 8) {
            x0 += 0.5f;
            x1 += 0.5f;
        } else if (kind == 9) {
            y0 += 0.25f;
            y1 += 0.25f;
        }
        const float invW = 1.0f / tw, invH = 1.0f / th;
        const float u0 = sx * invW, v0 = sy * invH, u1 = (sx + sw) * invW, v1 = (sy + sh) * invH;
        const float z = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        const DWORD colour = uni(0, 2) == 0 ? 0xFFFFFFFFu : (rng() | 0x20000000u);
        const Vertex tl{x0, y0, z, colour, u0, v0}, tr{x1, y0, z, colour, u1, v0}, br{x1, y1, z, colour, u1, v1},
            bl{x0, y1, z, colour, u0, v1};
        if (uni(0, 3) == 0)
            d.quad = {tl, bl, br, tl, br, tr};  // counter-clockwise, starting down the left side
        else
            d.quad = {tl, tr, br, tl, br, bl};
        if (uni(0, 9) == 0) d.quad[2].color = 0xFF00FF00u;  // a Gouraud-shaded one now and then
        d.filter = uni(0, 1) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        d.address = uni(0, 1) ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
        d.blend = static_cast<DWORD>(uni(0, 2));
        d.alphaTest = static_cast<DWORD>(uni(0, 1));
        d.zfunc = uni(0, 1) ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS;
        d.cull = uni(0, 3) == 0 ? D3DCULL_CCW : D3DCULL_NONE;
        s.draws.push_back(std::move(d));
    }
    return s;
}

class RasterFastPathTest : public RasterTest, public ::testing::WithParamInterface<SimdTarget> {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        if (!ForceSimdTarget(GetParam()))
            GTEST_SKIP() << SimdTargetName(GetParam()) << " kernels: not on this CPU, not built or above ONDAVI_SIMD";
        ASSERT_EQ(detail::ActiveKernels(), detail::KernelsFor(GetParam()));
    }
    void TearDown() override {
        ResetSimdTarget();
        RasterTest::TearDown();
    }

    void Render(const Scene& scene, Canvas& c, bool fast) {
        detail::SetFastPathEnabled(*scratch, fast);
        detail::ResetStats(*scratch);
        const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
        state.projection = OrthoOffCenter(0.5f, w + 0.5f, h + 0.5f, 0.5f, 0.0f, 1.0f);
        ++state.revision;
        Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        for (const Scene::Draw& d : scene.draws) {
            Texture(0, &scene.textures[d.texture]);
            Samp(0, D3DSAMP_MINFILTER, d.filter);
            Samp(0, D3DSAMP_MAGFILTER, d.filter);
            Samp(0, D3DSAMP_ADDRESSU, d.address);
            Samp(0, D3DSAMP_ADDRESSV, d.address);
            Rs(D3DRS_ALPHABLENDENABLE, d.blend != 0);
            Rs(D3DRS_SRCBLEND, d.blend == 2 ? D3DBLEND_INVSRCCOLOR : D3DBLEND_SRCALPHA);
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Rs(D3DRS_ALPHATESTENABLE, d.alphaTest);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            Rs(D3DRS_ALPHAREF, 0x40);
            Rs(D3DRS_ZFUNC, d.zfunc);
            Rs(D3DRS_CULLMODE, d.cull);
            ASSERT_EQ(Draw(c, D3DPT_TRIANGLELIST, 2, d.quad, kFvf), D3D_OK);
        }
    }
};

TEST_P(RasterFastPathTest, DirectFetchGivesTheGeneralPathsPixels) {
    const int w = 48, h = 40;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Reset(w, h);
        const Scene scene = RandomScene(seed, w, h);
        Canvas fast(w, h, true, 0xFF203040u), general(w, h, true, 0xFF203040u);
        Render(scene, fast, true);
        const detail::PipelineStats fastStats = detail::Stats(*scratch);
        Render(scene, general, false);
        const detail::PipelineStats generalStats = detail::Stats(*scratch);
        EXPECT_GT(fastStats.directSpans, fastStats.sampledSpans / 4) << "the fast path must actually run";
        EXPECT_GT(fastStats.rectangles, 0u);
        EXPECT_EQ(generalStats.directSpans, 0u);
        EXPECT_EQ(generalStats.rectangles, 0u);
        EXPECT_TRUE(SamePicture(fast, general, "_seed" + std::to_string(seed)));
        EXPECT_EQ(fast.depthStore, general.depthStore) << "seed " << seed;
        EXPECT_TRUE(fast.GuardUntouched(0xFF203040u));
    }
}

TEST_P(RasterFastPathTest, OneToOneSpriteCopiesTexelsExactly) {
    // The sprite batch's projection with a whole texture at (3, 2): every
    // pixel is its texel, by the fast path.
    const int w = 32, h = 24;
    Reset(w, h);
    std::mt19937 rng(11);
    std::vector<uint32_t> texels(20 * 10);
    for (uint32_t& t : texels) t = rng() | 0xFF000000u;
    Scene scene;
    scene.textures.push_back(MakeTexture(20, 10, texels));
    Scene::Draw d{0, {}, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0, 0, D3DCMP_ALWAYS, D3DCULL_NONE};
    auto v = [](float x, float y, float u, float vv) { return Vertex{x, y, 0.5f, 0xFFFFFFFFu, u, vv}; };
    d.quad = {v(3, 2, 0, 0), v(23, 2, 1, 0), v(23, 12, 1, 1), v(3, 2, 0, 0), v(23, 12, 1, 1), v(3, 12, 0, 1)};
    scene.draws.push_back(d);
    Canvas c(w, h, true, 0);
    Render(scene, c, true);
    EXPECT_GT(detail::Stats(*scratch).directSpans, 0u);
    EXPECT_EQ(detail::Stats(*scratch).sampledSpans, 0u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 3 && x < 23 && y >= 2 && y < 12;
            ASSERT_EQ(c.At(x, y), inside ? texels[(y - 2) * 20 + (x - 3)] : 0u) << x << "," << y;
        }
}

std::string TargetName(const ::testing::TestParamInfo<SimdTarget>& info) { return SimdTargetName(info.param); }

// The scalar fast paths alone ("off"), and with each kernel set.
INSTANTIATE_TEST_SUITE_P(Simd, RasterFastPathTest,
                         ::testing::Values(SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2,
                                           SimdTarget::kAvx512),
                         TargetName);

// The kernels themselves, once per instruction set.
class RasterKernelTest : public RasterFastPathTest {
protected:
    // A case's canvas as it starts: its colours and depths.
    static void Paint(Canvas& c, const std::vector<uint32_t>& colours, const std::vector<uint16_t>& depths) {
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                c.At(x, y) = colours[static_cast<size_t>(y) * c.width + x];
                c.DepthAt(x, y) = depths[static_cast<size_t>(y) * c.width + x];
            }
    }
    // A sprite case's states (its alpha function and reference aside): tex
    // point-sampled, its alpha modulated by the diffuse one, the case's
    // blend (src 0: none), alpha test, depth test and write and write mask.
    template <class Case>
    void SpriteStates(const TextureData& tex, const Case& kc) {
        Texture(0, &tex);
        Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Rs(D3DRS_ALPHABLENDENABLE, kc.src != 0);
        if (kc.src) {
            Rs(D3DRS_SRCBLEND, kc.src);
            Rs(D3DRS_DESTBLEND, kc.dst);
        }
        Rs(D3DRS_ALPHATESTENABLE, kc.alphaTest);
        Rs(D3DRS_ZENABLE, kc.zEnable);
        Rs(D3DRS_ZFUNC, kc.zfunc);
        Rs(D3DRS_ZWRITEENABLE, kc.zWrite);
        Rs(D3DRS_COLORWRITEENABLE, kc.writeMask);
    }
};
INSTANTIATE_TEST_SUITE_P(Simd, RasterKernelTest,
                         ::testing::Values(SimdTarget::kSse2, SimdTarget::kAvx2, SimdTarget::kAvx512), TargetName);

}  // namespace
}  // namespace ondavi::test

namespace ondavi::test {
namespace {

// The fused span kernel takes every 1:1 sprite span whose state it covers;
// each state it covers must give the batch path's colours and depths. Per
// case: rows of every length 1..13 (the kernel's four-pixel steps and its
// tail), random texels and destination, depths that pass and fail.
struct KernelCase {
    const char* name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> rs;
    std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> tss;
    DWORD diffuse;
    D3DFORMAT format;
};

// A random texel, its alpha now and then one of those the alpha tests'
// edges meet: 0 and 255 (each about an eighth of the time), 1, 0x7F, 0x80,
// 0x81 and 0xFE.
uint32_t WithEdgeAlphas(uint32_t t) {
    static constexpr uint32_t kEdges[] = {0x00, 0xFF, 0x01, 0x7F, 0x80, 0x81, 0xFE};
    const uint32_t pick = (t >> 8) % 16;
    if ((t & 7) == 0) return t & 0x00FFFFFFu;
    if ((t & 7) == 1) return t | 0xFF000000u;
    if ((t & 7) == 2 && pick < std::size(kEdges)) return (t & 0x00FFFFFFu) | kEdges[pick] << 24;
    return t;
}

// A colour-keyed picture: runs of opaque texels, of alpha 0 and, now and
// then, of translucent ones or edge alphas, so that runs of whole steps are
// opaque and live (stored as they are), with steps half opaque, half keyed
// or translucent between them.
std::vector<uint32_t> ColourKeyedTexels(std::mt19937& rng, size_t n) {
    std::vector<uint32_t> texels(n);
    for (size_t i = 0; i < n;) {
        const uint32_t kind = rng() % 10, length = 1 + rng() % 12;
        for (uint32_t j = 0; j < length && i < n; ++j, ++i) {
            const uint32_t t = rng();
            texels[i] = kind < 7 ? t | 0xFF000000u : kind < 9 ? t & 0x00FFFFFFu : WithEdgeAlphas(t);
        }
    }
    return texels;
}

std::vector<KernelCase> KernelCases() {
    using R = std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>>;
    using T = std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>>;
    const T modulate = {{D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                        {D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}};
    const R srcAlpha = {{D3DRS_ALPHABLENDENABLE, TRUE},
                        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}};
    std::vector<KernelCase> cases = {
        {"opaque", {}, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8},
        {"opaqueTinted", {}, modulate, 0xC0806040u, D3DFMT_A8R8G8B8},
        {"srcAlphaWhite", srcAlpha, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8},
        {"srcAlphaTinted", srcAlpha, modulate, 0x80FF7F01u, D3DFMT_A8R8G8B8},
        {"srcAlphaNoAlphaFormat", srcAlpha, modulate, 0xFFFFFFFFu, D3DFMT_X8R8G8B8},
        {"textureColourDiffuseAlpha",
         srcAlpha,
         {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_ALPHAOP, D3DTOP_SELECTARG2}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}},
         0x7F123456u,
         D3DFMT_A8R8G8B8},
        {"diffuseColourModulatedAlpha",
         srcAlpha,
         {{D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_MODULATE},
          {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}},
         0x9FABCDEFu,
         D3DFMT_A8R8G8B8},
        {"textureColourModulatedAlpha",
         srcAlpha,
         {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}},
         0xA0C08040u,
         D3DFMT_A8R8G8B8},
        {"modulatedColourTextureAlpha",
         srcAlpha,
         {{D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}},
         0x30C08040u,
         D3DFMT_A8R8G8B8},
        {"diffuseColourTextureAlpha",
         srcAlpha,
         {{D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}},
         0x81FF7F01u,
         D3DFMT_A8R8G8B8},
    };
    const DWORD factors[] = {D3DBLEND_ZERO,         D3DBLEND_ONE,         D3DBLEND_SRCCOLOR,    D3DBLEND_INVSRCCOLOR,
                             D3DBLEND_SRCALPHA,     D3DBLEND_INVSRCALPHA, D3DBLEND_DESTALPHA,   D3DBLEND_INVDESTALPHA,
                             D3DBLEND_DESTCOLOR,    D3DBLEND_INVDESTCOLOR, DWORD{14} /* BLENDFACTOR */, DWORD{15} /* INVBLENDFACTOR */};
    for (size_t i = 0; i < std::size(factors); ++i) {
        const DWORD src = factors[i], dst = factors[(i * 5 + 3) % std::size(factors)];
        cases.push_back({"factors", {{D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, src}, {D3DRS_DESTBLEND, dst},
                                     {D3DRS_BLENDFACTOR, 0x6A3F90C5u}},
                         modulate, 0xE0F0D0B0u, D3DFMT_A8R8G8B8});
    }
    // Separate alpha factors: reading the destination, and (resolved into
    // per-byte terms) not.
    for (const auto& [src, dst, srcAlpha, dstAlpha] :
         std::initializer_list<std::array<DWORD, 4>>{
             {D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_DESTALPHA},
             {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCALPHA, 14 /* BLENDFACTOR */, D3DBLEND_INVSRCCOLOR},
             {D3DBLEND_ONE, D3DBLEND_ZERO, 15 /* INVBLENDFACTOR */, D3DBLEND_SRCALPHA},
             {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, D3DBLEND_ZERO, D3DBLEND_ONE}})
        cases.push_back({"separateAlpha",
                         {{D3DRS_ALPHABLENDENABLE, TRUE},
                          {D3DRS_SRCBLEND, src},
                          {D3DRS_DESTBLEND, dst},
                          {D3DRS_SEPARATEALPHABLENDENABLE, TRUE},
                          {D3DRS_SRCBLENDALPHA, srcAlpha},
                          {D3DRS_DESTBLENDALPHA, dstAlpha},
                          {D3DRS_BLENDFACTOR, 0x6A3F90C5u}},
                         modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
    // The title's overlay: inverted source colour over inverted source alpha.
    const R invSrc = {{D3DRS_ALPHABLENDENABLE, TRUE},
                      {D3DRS_SRCBLEND, D3DBLEND_INVSRCCOLOR},
                      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}};
    R invSrcTested = invSrc;
    invSrcTested.insert(invSrcTested.end(), {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_GREATER}});
    cases.push_back({"invSrcFactors", invSrcTested, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
    const DWORD funcs[] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                           D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
    for (DWORD f : funcs) {
        // Every function at the ends of the reference values and in between
        // (the texels hold alphas 0, 1, 0x7F..0x81, 0xFE and 0xFF).
        for (DWORD ref : {0x00u, 0xFFu, 0x80u}) {
            R alpha = srcAlpha;
            alpha.insert(alpha.end(), {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, f}, {D3DRS_ALPHAREF, ref}});
            cases.push_back({"alphaFunc", alpha, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
        }
        R depth = srcAlpha;
        depth.insert(depth.end(), {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAREF, 0x80}});
        depth.insert(depth.end(), {{D3DRS_ALPHAFUNC, D3DCMP_GREATER}, {D3DRS_ZFUNC, f}});
        cases.push_back({"depthFunc", depth, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
        depth.push_back({D3DRS_ZWRITEENABLE, FALSE});
        cases.push_back({"depthFuncNoWrite", depth, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
    }
    // Write masks over every blend kind.
    for (const R& blend : {srcAlpha, R{}, invSrc}) {
        R masked = blend;
        masked.push_back({D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA});
        cases.push_back({"writeMask", masked, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
    }
    R noDepth = srcAlpha;
    noDepth.push_back({D3DRS_ZENABLE, D3DZB_FALSE});
    cases.push_back({"depthOff", noDepth, modulate, 0xFFFFFFFFu, D3DFMT_A8R8G8B8});
    return cases;
}

TEST_P(RasterKernelTest, SpanKernelGivesTheBatchPathsPixelsForEveryStateItCovers) {
    // Rows of every length 1..40 (whole vectors of every width and every
    // tail), flat and sloped depths, and thin columns one and two pixels
    // wide; over random texels with the alpha tests' edge alphas, and over a
    // colour-keyed, mostly opaque picture.
    const int w = 48, h = 40;
    std::mt19937 rng(11);
    std::vector<uint32_t> edgeTexels(static_cast<size_t>(w) * h);
    for (uint32_t& t : edgeTexels) t = WithEdgeAlphas(rng());
    std::vector<uint32_t> keyedTexels = ColourKeyedTexels(rng, edgeTexels.size());
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    for (uint16_t& z : depths) z = static_cast<uint16_t>(rng() % 3 == 0 ? 32768 : rng());  // 32768: the flat rows' own depth
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    int index = 0;
    for (const auto& [texelsName, texels] : {std::pair{"", &edgeTexels}, std::pair{"_keyed", &keyedTexels}}) {
        for (const KernelCase& kc : KernelCases()) {
            const TextureData tex = MakeTexture(w, h, *texels, kc.format);
            auto render = [&](Canvas& c, bool fast) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        c.At(x, y) = background[static_cast<size_t>(y) * w + x];
                        c.DepthAt(x, y) = depths[static_cast<size_t>(y) * w + x];
                    }
                detail::SetFastPathEnabled(*scratch, fast);
                detail::ResetStats(*scratch);
                Reset(w, h);
                Texture(0, &tex);
                Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
                Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
                for (const auto& [s, v] : kc.tss) Tss(0, s, v);
                for (const auto& [s, v] : kc.rs) Rs(s, v);
                // Row y holds a 1:1 run of y + 1 texels; z = 0.5 gives depth
                // 32768, every other row slopes from 0.3 to 0.7.
                for (int y = 0; y < h; ++y) {
                    const float x0 = static_cast<float>(y % 3) - 0.5f, y0 = y - 0.5f, x1 = x0 + y + 1, y1 = y0 + 1;
                    const float u0 = (y % 3) / fw, v0 = y / fh, u1 = u0 + (y + 1) / fw, v1 = v0 + 1 / fh;
                    const float za = y % 2 ? 0.3f : 0.5f, zb = y % 2 ? 0.7f : 0.5f;
                    const std::vector<TLVertex> q = {{x0, y0, za, 1, kc.diffuse, u0, v0}, {x1, y0, zb, 1, kc.diffuse, u1, v0},
                                                     {x1, y1, zb, 1, kc.diffuse, u1, v1}, {x0, y0, za, 1, kc.diffuse, u0, v0},
                                                     {x1, y1, zb, 1, kc.diffuse, u1, v1}, {x0, y1, za, 1, kc.diffuse, u0, v1}};
                    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
                }
                // Columns right of the rows: one pixel wide at 44 and 45, two at 46.
                for (const auto& [x, width, height] : {std::tuple{44, 1, 31}, std::tuple{45, 1, 40}, std::tuple{46, 2, 37}}) {
                    const float x0 = x - 0.5f, x1 = x0 + width, y0 = -0.5f, y1 = y0 + height;
                    const float u0 = x / fw, u1 = (x + width) / fw, v1 = height / fh;
                    const float za = 0.2f, zb = x == 45 ? 0.9f : 0.2f;
                    const std::vector<TLVertex> q = {{x0, y0, za, 1, kc.diffuse, u0, 0}, {x1, y0, za, 1, kc.diffuse, u1, 0},
                                                     {x1, y1, zb, 1, kc.diffuse, u1, v1}, {x0, y0, za, 1, kc.diffuse, u0, 0},
                                                     {x1, y1, zb, 1, kc.diffuse, u1, v1}, {x0, y1, zb, 1, kc.diffuse, u0, v1}};
                    ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
                }
            };
            Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
            render(fast, true);
            EXPECT_GT(detail::Stats(*scratch).kernelPixels, 0u) << kc.name;
            EXPECT_EQ(detail::Stats(*scratch).sampledSpans, 0u) << kc.name;
            render(batch, false);
            EXPECT_EQ(detail::Stats(*scratch).kernelPixels, 0u) << kc.name;
            const std::string tag = std::string("_") + kc.name + texelsName + std::to_string(index++);
            EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
            EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
            EXPECT_TRUE(fast.GuardUntouched(0xFF000000u)) << tag;
        }
    }
}

// Rows and columns longer than a chunk of the reference path (kBatch
// pixels) with sloped depths: the kernel restarts its depths where the
// reference does. A full-window sprite and glyph-like columns, blended over
// random colours and depths.
TEST_P(RasterKernelTest, SpriteKernelFollowsTheReferenceAcrossChunks) {
    const int w = 150, h = 140;
    std::mt19937 rng(5);
    std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
    for (uint32_t& t : texels) {
        t = rng();
        if ((t & 3) == 0) t &= 0x00FFFFFFu;
    }
    const TextureData tex = MakeTexture(w, h, texels);
    // z = z0 + gx x + gy y, on one plane: sloped (from below 0 to past 1,
    // which quantize to 0 and 65535), and flat (one depth for whole rows,
    // which the kernel does not restart), also at 0, which always passes.
    for (const auto& [z0, gx, gy] : {std::tuple{-0.1f, 0.006f, 0.002f}, std::tuple{0.5f, 0.0f, 0.0f},
                                     std::tuple{0.0f, 0.0f, 0.0f}}) {
        Canvas fast(w, h, true, 0), batch(w, h, true, 0);
        for (Canvas* c : {&fast, &batch}) {
            std::mt19937 fill(9);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    c->At(x, y) = fill();
                    c->DepthAt(x, y) = static_cast<uint16_t>(fill());
                }
        }
        auto render = [&](Canvas& c, bool fast) {
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            Texture(0, &tex);
            Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            Rs(D3DRS_ALPHABLENDENABLE, TRUE);
            Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Rs(D3DRS_ALPHATESTENABLE, TRUE);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            auto v = [&](float x, float y, float u, float vv) {
                return TLVertex{x - 0.5f, y - 0.5f, z0 + gx * x + gy * y, 1, 0xFFFFFFFFu, u, vv};
            };
            const float fw = static_cast<float>(w), fh = static_cast<float>(h);
            const std::vector<TLVertex> sprite = {v(0, 0, 0, 0), v(fw, 0, 1, 0), v(fw, fh, 1, 1),
                                                  v(0, 0, 0, 0), v(fw, fh, 1, 1), v(0, fh, 0, 1)};
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, sprite), D3D_OK);
            for (int x = 3; x < w; x += 7) {
                const float x0 = static_cast<float>(x), x1 = x0 + 1, u0 = x0 / fw, u1 = x1 / fw;
                const std::vector<TLVertex> column = {v(x0, 0, u0, 0), v(x1, 0, u1, 0), v(x1, fh, u1, 1),
                                                      v(x0, 0, u0, 0), v(x1, fh, u1, 1), v(x0, fh, u0, 1)};
                ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, column), D3D_OK);
            }
        };
        const std::string tag = "_chunks_z" + std::to_string(z0) + (gx != 0 ? "_sloped" : "_flat");
        render(fast, true);
        EXPECT_EQ(detail::Stats(*scratch).kernelPixels, detail::Stats(*scratch).pixels) << tag;
        render(batch, false);
        EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
        EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
    }
}

// Large sprites over texels whose rows, or runs of them, the alpha test
// rejects whole (the rectangle kernel passes over those unread, by the
// level's alpha blocks): rows of alpha 0, rows and 32-texel runs of alpha
// just at or just past the reference value, every offset of the sprite
// against the blocks; for the alpha functions and texture stages that
// allow it and those that must not (LESS, GREATEREQUAL 0, diffuse alpha),
// with flat depths that always pass (0 under LESSEQUAL, ALWAYS) and others.
// Then texels change under the same texture (a new revision, or an open
// write lock) and the sprite is drawn again.
TEST_P(RasterKernelTest, SpriteKernelPassesOverRejectedTexelsAsTheReferenceDrawsThem) {
    const int w = 150, h = 60, tw = 170, th = 70;
    std::mt19937 rng(41);
    const uint32_t ref = 0x40;
    auto randomTexels = [&] {
        std::vector<uint32_t> texels(static_cast<size_t>(tw) * th);
        for (int y = 0; y < th; ++y) {
            const int kind = static_cast<int>(rng() % 6);
            const int past = static_cast<int>(rng() % tw);
            for (int x = 0; x < tw; ++x) {
                uint32_t t = rng();
                if (kind == 0 || (kind == 1 && y % 2)) t &= 0x00FFFFFFu;                  // alpha 0
                if (kind == 2) t = (t & 0x00FFFFFFu) | ((ref - (x % 2)) << 24);           // at or under ref
                if (kind == 3 && (x / 32) % 2) t = (t & 0x00FFFFFFu) | (rng() % (ref + 1)) << 24;
                if (kind == 3 && x == 100 && y % 3 == 0) t |= 0xFF000000u;               // one live texel
                if (kind == 4) t = (t & 0x00FFFFFFu) | ((x == past ? ref + 1 : ref) << 24);  // one just past
                texels[static_cast<size_t>(y) * tw + x] = t;
            }
        }
        return texels;
    };
    struct Case {
        const char* name;
        DWORD alphaFunc, alphaRef, blend, zfunc, diffuse;
        float za, zb;
        bool diffuseAlpha;
    };
    const Case cases[] = {
        {"greater0", D3DCMP_GREATER, 0, 2, D3DCMP_LESSEQUAL, 0xFFFFFFFFu, 0.0f, 0.0f, false},
        {"greaterRef", D3DCMP_GREATER, ref, 1, D3DCMP_LESSEQUAL, 0xFFFFFFFFu, 0.5f, 0.5f, false},
        {"greaterEqualRef", D3DCMP_GREATEREQUAL, ref + 1, 0, D3DCMP_ALWAYS, 0xFFFFFFFFu, 0.3f, 0.3f, false},
        {"greaterEqual0", D3DCMP_GREATEREQUAL, 0, 1, D3DCMP_LESSEQUAL, 0xFFFFFFFFu, 0.0f, 0.0f, false},
        {"less", D3DCMP_LESS, ref, 1, D3DCMP_LESSEQUAL, 0xFFFFFFFFu, 0.2f, 0.7f, false},
        {"modulated", D3DCMP_GREATER, ref, 2, D3DCMP_LESSEQUAL, 0x90C0A0FFu, 0.2f, 0.7f, false},
        {"diffuseAlpha", D3DCMP_GREATER, ref, 1, D3DCMP_GREATEREQUAL, 0x90C0A0FFu, 1.0f, 1.0f, true},
    };
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    for (uint16_t& z : depths) z = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng());
    int index = 0;
    for (const Case& kc : cases) {
        TextureData tex = MakeTexture(tw, th, randomTexels());
        // Where the sprite lies: whole or a part of the texture, at an offset.
        const int sx = static_cast<int>(rng() % 15), sy = static_cast<int>(rng() % 7);
        const int px = static_cast<int>(rng() % 9) - 4, py = static_cast<int>(rng() % 5) - 2;
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            Texture(0, &tex);
            Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            Tss(0, D3DTSS_ALPHAOP, kc.diffuseAlpha ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
            Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            Rs(D3DRS_ALPHABLENDENABLE, kc.blend != 0);
            Rs(D3DRS_SRCBLEND, kc.blend == 2 ? D3DBLEND_INVSRCCOLOR : D3DBLEND_SRCALPHA);
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Rs(D3DRS_ALPHATESTENABLE, TRUE);
            Rs(D3DRS_ALPHAFUNC, kc.alphaFunc);
            Rs(D3DRS_ALPHAREF, kc.alphaRef);
            Rs(D3DRS_ZFUNC, kc.zfunc);
            const float x0 = px - 0.5f, y0 = py - 0.5f, x1 = x0 + (w + 6), y1 = y0 + (h + 4);
            const float u0 = static_cast<float>(sx) / tw, v0 = static_cast<float>(sy) / th;
            const float u1 = static_cast<float>(sx + w + 6) / tw, v1 = static_cast<float>(sy + h + 4) / th;
            const std::vector<TLVertex> q = {{x0, y0, kc.za, 1, kc.diffuse, u0, v0}, {x1, y0, kc.zb, 1, kc.diffuse, u1, v0},
                                             {x1, y1, kc.zb, 1, kc.diffuse, u1, v1}, {x0, y0, kc.za, 1, kc.diffuse, u0, v0},
                                             {x1, y1, kc.zb, 1, kc.diffuse, u1, v1}, {x0, y1, kc.za, 1, kc.diffuse, u0, v1}};
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
        };
        // The texels as made, then changed under the same texture three
        // times: with a new revision (as UnlockRect and ColorFill give), a
        // write lock opened (a new revision too), and again while the same
        // lock is open (no new revision).
        for (int round = 0; round < 4; ++round) {
            if (round > 0) {
                const std::vector<uint32_t> next = randomTexels();
                std::copy(next.begin(), next.end(), tex.levels[0].texels.begin());
                if (round < 3) ++tex.levels[0].revision;
                if (round == 2) ++tex.levels[0].writeLocks;
            }
            Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
            render(fast, true);
            EXPECT_EQ(detail::Stats(*scratch).kernelPixels, detail::Stats(*scratch).pixels) << kc.name;
            render(batch, false);
            const std::string tag = std::string("_rejected_") + kc.name + std::to_string(index++);
            EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
            EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
            if (round == 3) tex.levels[0].writeLocks = 0;
        }
    }
}

// Large 1:1 sprites over rows whose texels are all one value (the kernel
// draws those from the value, reading no texel, by the level's summary) and
// rows equal to such a row but for one texel (first, middle or last of the
// row, or of the part the sprite shows; in its alpha or its colour only),
// for values at the alpha tests' edges (alpha 0, 1, 72, 255) under every
// blend kind the kernels take: the title overlay's INVSRCCOLOR /
// INVSRCALPHA, SRCALPHA, opaque, DESTCOLOR (reads the destination), with a
// write mask, modulated, on an X8 texture; flat depths that always pass,
// flat ones tested, sloped ones, none. Then texels change under the same
// texture (a new revision, a lock open, more changes while it stays open)
// and the sprite is drawn again: each draw must show the texels as they
// are, not as they were summarised.
TEST_P(RasterKernelTest, SpriteKernelDrawsRowsOfOneTexelAsTheReferenceDoes) {
    const int w = 149, h = 44, tw = 170, th = 52;
    std::mt19937 rng(73);
    const uint32_t values[] = {0x00000000u, 0x00FFFFFFu, 0x01000000u, 0x01FF80FFu, 0x48000000u,
                               0x48C08040u, 0x47000000u, 0xFF000000u, 0xFF123456u, 0x80808080u};
    constexpr int kValues = sizeof values / sizeof values[0];
    // Row y: value y % kValues; uniform, or one texel differing in alpha
    // or colour at a position that moves from row to row. `shift` gives
    // each round other rows.
    auto makeTexels = [&](int shift, int sx) {
        std::vector<uint32_t> texels(static_cast<size_t>(tw) * th);
        const int positions[] = {0, tw - 1, tw / 2, sx, sx + w - 1, sx + 1};
        for (int y = 0; y < th; ++y) {
            const int r = y + shift;
            const uint32_t v = values[r % kValues];
            const int kind = (r / kValues) % 4;
            uint32_t* row = texels.data() + static_cast<size_t>(y) * tw;
            std::fill(row, row + tw, v);
            if (kind == 1) row[positions[r % 6]] = v ^ 0x01000000u;
            if (kind == 2) row[positions[(r + 3) % 6]] = v ^ 0x00000001u;
            if (kind == 3 && r % 3 == 0)
                for (int x = 0; x < tw; ++x) row[x] = rng();
        }
        return texels;
    };
    struct Case {
        const char* name;
        DWORD src, dst;  // blend factors; 0: no blending
        DWORD alphaTest, alphaFunc, alphaRef;
        DWORD zEnable, zfunc, zWrite;
        float za, zb;  // depth at the left and right edges
        DWORD diffuse, writeMask;
        D3DFORMAT format;
    };
    const Case cases[] = {
        {"overlay", D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE,
         0.0f, 0.0f, 0xFFFFFFFFu, 0xF, D3DFMT_A8R8G8B8},
        {"overlayRef72", D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0x48, TRUE,
         D3DCMP_LESSEQUAL, FALSE, 0.5f, 0.5f, 0xFFFFFFFFu, 0xF, D3DFMT_A8R8G8B8},
        {"overlayAtLeast72", D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATEREQUAL, 0x48, TRUE,
         D3DCMP_GREATER, TRUE, 0.6f, 0.6f, 0xFFFFFFFFu, 0xF, D3DFMT_A8R8G8B8},
        {"srcAlpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE,
         0.5f, 0.5f, 0xFFFFFFFFu, 0xF, D3DFMT_A8R8G8B8},
        {"srcAlphaSloped", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 1, TRUE, D3DCMP_LESSEQUAL,
         TRUE, 0.1f, 0.9f, 0xFFFFFFFFu, 0xF, D3DFMT_A8R8G8B8},
        {"opaque", 0, 0, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.3f, 0.3f, 0xFFFFFFFFu, 0xF,
         D3DFMT_A8R8G8B8},
        {"opaqueUntested", 0, 0, FALSE, D3DCMP_ALWAYS, 0, TRUE, D3DCMP_GREATER, TRUE, 0.4f, 0.8f, 0xFFFFFFFFu, 0xF,
         D3DFMT_A8R8G8B8},
        {"destColour", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, TRUE, D3DCMP_LESS, 0x48, TRUE, D3DCMP_ALWAYS, TRUE, 0.2f,
         0.2f, 0xFFFFFFFFu, 0xF, D3DFMT_A8R8G8B8},
        {"modulatedMasked", D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, FALSE,
         D3DCMP_LESSEQUAL, FALSE, 0.0f, 0.0f, 0x90C0A0FFu, 0x5, D3DFMT_A8R8G8B8},
        {"x8", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.0f,
         0.0f, 0x80FFFFFFu, 0xF, D3DFMT_X8R8G8B8},
    };
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    for (uint16_t& z : depths) z = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng());
    int index = 0;
    for (const Case& kc : cases) {
        // Where the sprite lies: a part of the texture, at an offset.
        const int sx = 3 + static_cast<int>(rng() % 15), sy = static_cast<int>(rng() % 7);
        const int px = static_cast<int>(rng() % 9) - 4, py = static_cast<int>(rng() % 5) - 2;
        TextureData tex = MakeTexture(tw, th, makeTexels(0, sx), kc.format);
        if (kc.format == D3DFMT_X8R8G8B8)
            for (uint32_t& t : tex.levels[0].texels) t |= 0xFF000000u;
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            SpriteStates(tex, kc);
            Rs(D3DRS_ALPHAFUNC, kc.alphaFunc);
            Rs(D3DRS_ALPHAREF, kc.alphaRef);
            const float x0 = px - 0.5f, y0 = py - 0.5f, x1 = x0 + (w + 6), y1 = y0 + (h + 4);
            const float u0 = static_cast<float>(sx) / tw, v0 = static_cast<float>(sy) / th;
            const float u1 = static_cast<float>(sx + w + 6) / tw, v1 = static_cast<float>(sy + h + 4) / th;
            const DWORD dc = kc.diffuse;
            const std::vector<TLVertex> q = {{x0, y0, kc.za, 1, dc, u0, v0}, {x1, y0, kc.zb, 1, dc, u1, v0},
                                             {x1, y1, kc.zb, 1, dc, u1, v1}, {x0, y0, kc.za, 1, dc, u0, v0},
                                             {x1, y1, kc.zb, 1, dc, u1, v1}, {x0, y1, kc.za, 1, dc, u0, v1}};
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
        };
        // The texels as made, then other rows under the same texture: with a
        // new revision (as every lock, UnlockRect and ColorFill give), with a
        // lock open (a new revision too), and changed again while it stays
        // open (no new revision).
        for (int round = 0; round < 4; ++round) {
            if (round > 0) {
                std::vector<uint32_t> next = makeTexels(round * 7, sx);
                if (kc.format == D3DFMT_X8R8G8B8)
                    for (uint32_t& t : next) t |= 0xFF000000u;
                std::copy(next.begin(), next.end(), tex.levels[0].texels.begin());
                if (round < 3) ++tex.levels[0].revision;
                if (round == 2) ++tex.levels[0].writeLocks;
            }
            Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
            render(fast, true);
            const detail::PipelineStats stats = detail::Stats(*scratch);
            EXPECT_EQ(stats.kernelPixels, stats.pixels) << kc.name;
            // The summary is used unless a lock is open (about a third of
            // the rows are of one value; some of those the alpha test
            // rejects whole by their highest alpha, which counts apart).
            if (tex.levels[0].writeLocks == 0)
                EXPECT_GE(stats.steadyRows, static_cast<uint64_t>(h / 10)) << kc.name << " round " << round;
            else
                EXPECT_EQ(stats.steadyRows, 0u) << kc.name << " round " << round;
            render(batch, false);
            const std::string tag = std::string("_steady_") + kc.name + std::to_string(index++);
            EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag << " round " << round;
            EXPECT_EQ(fast.depthStore, batch.depthStore) << tag << " round " << round;
            if (round == 3) tex.levels[0].writeLocks = 0;
        }
    }
}

// Large 1:1 sprites over opaque texels (what the kernel copies, passing
// over the per-pixel tests, by the level's lowest alphas per row and per 32
// texels, where the depth passes whatever the target's bounds or the row's
// band of them allow): rows all opaque, rows with one texel transparent,
// translucent (254, 1) at the first, middle or last place of the row or of
// the part drawn, colour-keyed runs; for states that allow copying (the
// title background's SRCALPHA with GREATER 0, opaque drawing, no depth
// buffer, ALWAYS) and some that must not (LESS on the alpha, a modulated
// colour, a write mask, depth not known to pass); depths known through the
// target's bounds, per band of rows (the lowest band holding nearer depths,
// so its rows are tested), or not at all. Texels then change under the
// same texture and the sprite is drawn again.
TEST_P(RasterKernelTest, SpriteKernelCopiesOpaqueTexelsAsTheReferenceDrawsThem) {
    const int w = 149, h = 44, tw = 170, th = 52;
    std::mt19937 rng(97);
    auto makeTexels = [&](int shift, int sx) {
        std::vector<uint32_t> texels = ColourKeyedTexels(rng, static_cast<size_t>(tw) * th);
        const int positions[] = {0, tw - 1, tw / 2, sx, sx + w - 1, sx + 40};
        const uint32_t odd[] = {0x00000000u, 0xFE808080u, 0x01FFFFFFu};
        for (int y = 0; y < th; ++y) {
            const int r = y + shift;
            uint32_t* row = texels.data() + static_cast<size_t>(y) * tw;
            if (r % 5 == 4) continue;  // colour-keyed runs
            for (int x = 0; x < tw; ++x) row[x] = rng() | 0xFF000000u;
            if (r % 5 != 0) row[positions[r % 6]] = (rng() & 0x00FFFFFFu) | (odd[r % 3] & 0xFF000000u);
        }
        return texels;
    };
    struct Case {
        const char* name;
        DWORD src, dst;  // blend factors; 0: no blending
        DWORD alphaTest, alphaFunc, alphaRef;
        DWORD zEnable, zfunc, zWrite;
        float z;
        int depths;  // 0: all 1.0; 1: the lowest band at 0.2 (bands known); 2: random, nothing known
        DWORD diffuse, writeMask;
        bool copies;
    };
    const Case cases[] = {
        {"background", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE,
         0.889f, 0, 0xFFFFFFFFu, 0xF, true},
        {"backgroundBands", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE,
         D3DCMP_LESSEQUAL, TRUE, 0.5f, 1, 0xFFFFFFFFu, 0xF, true},
        {"backgroundUnknown", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE,
         D3DCMP_LESSEQUAL, TRUE, 0.5f, 2, 0xFFFFFFFFu, 0xF, false},
        {"opaqueBandsNoWrite", 0, 0, FALSE, D3DCMP_ALWAYS, 0, TRUE, D3DCMP_LESSEQUAL, FALSE, 0.5f, 1, 0xFFFFFFFFu,
         0xF, true},
        {"opaqueNoDepth", 0, 0, TRUE, D3DCMP_GREATER, 0x80, FALSE, D3DCMP_LESSEQUAL, TRUE, 0.5f, 2, 0xFFFFFFFFu, 0xF,
         true},
        {"always", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATEREQUAL, 0xFF, TRUE, D3DCMP_ALWAYS, TRUE,
         0.3f, 2, 0xFFFFFFFFu, 0xF, true},
        {"alphaLess", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_LESS, 0x80, TRUE, D3DCMP_LESSEQUAL, TRUE,
         0.5f, 0, 0xFFFFFFFFu, 0xF, false},
        {"modulated", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE,
         0.5f, 0, 0xFFC0A0FFu, 0xF, false},
        {"writeMask", 0, 0, TRUE, D3DCMP_GREATER, 0, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.5f, 0, 0xFFFFFFFFu, 0x7, false},
    };
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    int index = 0;
    for (const Case& kc : cases) {
        const int sx = 3 + static_cast<int>(rng() % 15), sy = static_cast<int>(rng() % 7);
        const int px = static_cast<int>(rng() % 9) - 4, py = static_cast<int>(rng() % 5) - 2;
        TextureData tex = MakeTexture(tw, th, makeTexels(0, sx));
        std::vector<uint16_t> depths(static_cast<size_t>(w) * h, 0xFFFF);
        if (kc.depths == 1)
            for (int y = 32; y < h; ++y) std::fill_n(depths.begin() + static_cast<ptrdiff_t>(y) * w, w, uint16_t{13107});
        if (kc.depths == 2)
            for (uint16_t& z : depths) z = static_cast<uint16_t>(rng());
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            c.target.depthLow = kc.depths == 0 ? 0xFFFF : kc.depths == 1 ? 13107 : 0;
            c.target.depthHigh = 0xFFFF;
            if (kc.depths == 1) {
                c.bands.Reset(h, 0xFFFF);
                c.bands.low[2] = c.bands.high[2] = 13107;
                c.target.bands = &c.bands;
            }
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            SpriteStates(tex, kc);
            Rs(D3DRS_ALPHAFUNC, kc.alphaFunc);
            Rs(D3DRS_ALPHAREF, kc.alphaRef);
            const float x0 = px - 0.5f, y0 = py - 0.5f, x1 = x0 + (w + 6), y1 = y0 + (h + 4);
            const float u0 = static_cast<float>(sx) / tw, v0 = static_cast<float>(sy) / th;
            const float u1 = static_cast<float>(sx + w + 6) / tw, v1 = static_cast<float>(sy + h + 4) / th;
            const DWORD dc = kc.diffuse;
            const std::vector<TLVertex> q = {{x0, y0, kc.z, 1, dc, u0, v0}, {x1, y0, kc.z, 1, dc, u1, v0},
                                             {x1, y1, kc.z, 1, dc, u1, v1}, {x0, y0, kc.z, 1, dc, u0, v0},
                                             {x1, y1, kc.z, 1, dc, u1, v1}, {x0, y1, kc.z, 1, dc, u0, v1}};
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
        };
        for (int round = 0; round < 4; ++round) {
            if (round > 0) {
                const std::vector<uint32_t> next = makeTexels(round * 3, sx);
                std::copy(next.begin(), next.end(), tex.levels[0].texels.begin());
                if (round < 3) ++tex.levels[0].revision;
                if (round == 2) ++tex.levels[0].writeLocks;
            }
            Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
            render(fast, true);
            const detail::PipelineStats stats = detail::Stats(*scratch);
            EXPECT_EQ(stats.kernelPixels, stats.pixels) << kc.name;
            // Copied where allowed, unless a lock is open (no summary).
            if (kc.copies && tex.levels[0].writeLocks == 0)
                EXPECT_GE(stats.copiedPixels, static_cast<uint64_t>(w * 8)) << kc.name << " round " << round;
            else
                EXPECT_EQ(stats.copiedPixels, 0u) << kc.name << " round " << round;
            render(batch, false);
            const std::string tag = std::string("_copied_") + kc.name + std::to_string(index++);
            EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag << " round " << round;
            EXPECT_EQ(fast.depthStore, batch.depthStore) << tag << " round " << round;
            if (round == 3) tex.levels[0].writeLocks = 0;
        }
    }
}

// Glyph columns (one and two pixels wide, 1..70 tall: whole vectors, every
// tail, past a chunk) in the states whose steps the column kernel takes
// plainly (texel colours, every channel written, no depth read: no depth
// test, or a flat depth passing against the target's bounds) and in the
// states next to them that it must not take so (a tint, a write mask, a
// blend reading a constant, a depth that may fail, a sloped depth): each
// gives the reference path's colours and depths, over a colour-keyed
// picture and random destinations.
TEST_P(RasterKernelTest, GlyphColumnsGiveTheReferencesPixelsPlainlyWhereTheyMay) {
    const int w = 96, h = 72, tw = 128, th = 80;
    std::mt19937 rng(41);
    std::vector<uint32_t> texels = ColourKeyedTexels(rng, static_cast<size_t>(tw) * th);
    for (size_t i = 0; i < texels.size(); i += 7) texels[i] = WithEdgeAlphas(rng());
    const TextureData tex = MakeTexture(tw, th, texels);
    struct Case {
        const char* name;
        DWORD src, dst;  // blend factors; 0: no blending
        DWORD alphaTest;
        DWORD zEnable, zfunc, zWrite;
        float z0, z1;  // the depth at the top and bottom
        uint16_t low;  // the target's lowest depth, as known
        DWORD diffuse, writeMask;
        bool plain;
    };
    const DWORD sa = D3DBLEND_SRCALPHA, isa = D3DBLEND_INVSRCALPHA;
    const Case cases[] = {
        {"glyphs", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.0f, 0.0f, 0xFFFF, 0xFFFFFFFFu, 0xF, true},
        {"glyphsNoWrite", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, FALSE, 0.3f, 0.3f, 0xFFFF, 0xFFFFFFFFu, 0xF, true},
        {"glyphsUntested", sa, isa, FALSE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.3f, 0.3f, 0xFFFF, 0xFFFFFFFFu, 0xF, true},
        {"glyphsAtTheBound", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.2f, 0.2f, 13107, 0xFFFFFFFFu, 0xF, true},
        {"glyphsPastTheBound", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.2f, 0.2f, 13106, 0xFFFFFFFFu, 0xF,
         false},
        {"glyphsSloped", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.1f, 0.4f, 0xFFFF, 0xFFFFFFFFu, 0xF, false},
        {"glyphsAlways", sa, isa, TRUE, TRUE, D3DCMP_ALWAYS, TRUE, 0.7f, 0.7f, 0, 0xFFFFFFFFu, 0xF, true},
        {"glyphsGreater", sa, isa, TRUE, TRUE, D3DCMP_GREATER, TRUE, 0.7f, 0.7f, 0, 0xFFFFFFFFu, 0xF, false},
        {"glyphsNoDepth", sa, isa, TRUE, FALSE, D3DCMP_LESSEQUAL, TRUE, 0.4f, 0.9f, 0, 0xFFFFFFFFu, 0xF, true},
        {"opaque", 0, 0, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.0f, 0.0f, 0xFFFF, 0xFFFFFFFFu, 0xF, true},
        {"opaqueNoDepth", 0, 0, FALSE, FALSE, D3DCMP_LESSEQUAL, TRUE, 0.5f, 0.5f, 0, 0xFFFFFFFFu, 0xF, true},
        {"tinted", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.0f, 0.0f, 0xFFFF, 0xC0FF8040u, 0xF, false},
        {"writeMask", sa, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.0f, 0.0f, 0xFFFF, 0xFFFFFFFFu, 0x7, false},
        {"sourceColour", D3DBLEND_SRCCOLOR, isa, TRUE, TRUE, D3DCMP_LESSEQUAL, TRUE, 0.0f, 0.0f, 0xFFFF, 0xFFFFFFFFu,
         0xF, false},
    };
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    int index = 0;
    for (const Case& kc : cases) {
        for (uint16_t& z : depths) z = static_cast<uint16_t>(kc.low + rng() % (0x10000u - kc.low));
        const int sx = static_cast<int>(rng() % 9), sy = static_cast<int>(rng() % 5);
        uint64_t columns = 0;
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            c.target.depthLow = kc.low;
            c.target.depthHigh = 0xFFFF;
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            SpriteStates(tex, kc);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            // Columns of height 1..70 side by side, one pixel wide, every
            // third two (those taller than wide are drawn as columns).
            columns = 0;
            for (int x = 0, height = 1; height <= 70 && x + 2 <= w; ++height) {
                const int width = height % 3 == 0 ? 2 : 1;
                const float x0 = x - 0.5f, x1 = x0 + width, y0 = (height % 2) - 0.5f, y1 = y0 + height;
                const float u0 = static_cast<float>(sx + x) / tw, u1 = static_cast<float>(sx + x + width) / tw;
                const float v0 = static_cast<float>(sy) / th, v1 = static_cast<float>(sy + height) / th;
                const DWORD dc = kc.diffuse;
                const std::vector<TLVertex> q = {{x0, y0, kc.z0, 1, dc, u0, v0}, {x1, y0, kc.z0, 1, dc, u1, v0},
                                                 {x1, y1, kc.z1, 1, dc, u1, v1}, {x0, y0, kc.z0, 1, dc, u0, v0},
                                                 {x1, y1, kc.z1, 1, dc, u1, v1}, {x0, y1, kc.z1, 1, dc, u0, v1}};
                ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
                if (height > width) columns += static_cast<uint64_t>(width);
                x += width;
            }
        };
        Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
        render(fast, true);
        const detail::PipelineStats stats = detail::Stats(*scratch);
        EXPECT_EQ(stats.kernelPixels, stats.pixels) << kc.name;
        if (kc.plain)
            EXPECT_EQ(stats.plainColumns, columns) << kc.name;
        else
            EXPECT_EQ(stats.plainColumns, 0u) << kc.name;
        render(batch, false);
        const std::string tag = std::string("_plainColumns_") + kc.name + std::to_string(index++);
        EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
        EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
        EXPECT_TRUE(fast.GuardUntouched(0xFF000000u)) << tag;
    }
}

}  // namespace
}  // namespace ondavi::test

namespace ondavi::test {
namespace {

// Perspective rows longer than a chunk (kBatch pixels): the last chunk of a
// row holds 1..kBatch pixels, so its last vector reaches back into the
// chunk before (where the instruction set has no masked memory). Large
// triangles over random colours and depths, drawn twice, blended and not;
// taller than the set-up's batches of rows (64), so the kernel takes a
// triangle's rows in several calls.
TEST_P(RasterKernelTest, PerspectiveKernelFollowsTheReferenceAcrossChunks) {
    const int w = 190, h = 150;
    std::mt19937 rng(83);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<uint32_t> texels(5 * 5);
    for (uint32_t& t : texels) t = rng() | (rng() % 3 == 0 ? 0u : 0xFF000000u);
    const TextureData tex = MakeTexture(5, 5, texels);
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    for (uint16_t& z : depths) z = static_cast<uint16_t>(rng());
    for (int round = 0; round < 4; ++round) {
        std::vector<TLVertex> tris;
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 3; ++k)
                tris.push_back({uni(-20, w + 20), uni(-10, h + 10), uni(0, 1), uni(0.3f, 1.5f), 0xFFB09070u,
                                uni(-1, 2), uni(-1, 2)});
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            Texture(0, &tex);
            Samp(0, D3DSAMP_MINFILTER, round % 2 ? D3DTEXF_POINT : D3DTEXF_LINEAR);
            Samp(0, D3DSAMP_MAGFILTER, round % 2 ? D3DTEXF_POINT : D3DTEXF_LINEAR);
            Samp(0, D3DSAMP_ADDRESSU, round < 2 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
            Samp(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
            Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            Rs(D3DRS_ALPHABLENDENABLE, round >= 2);
            Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Rs(D3DRS_ALPHATESTENABLE, round == 3);
            Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris), D3D_OK);
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris), D3D_OK);
        };
        Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
        render(fast, true);
        const std::string tag = "_persp_chunks" + std::to_string(round);
        EXPECT_GT(detail::Stats(*scratch).perspectiveSpans, 0u) << tag;
        EXPECT_EQ(detail::Stats(*scratch).kernelPixels, detail::Stats(*scratch).pixels) << tag;
        render(batch, false);
        EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
        EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
    }
}

// The fused perspective kernel takes the perspective rows of one diffuse
// colour and one texture level; for every state the span kernel covers,
// with each filter (the bilinear one makes the texture stage's product in
// its own lanes) and every address mode it samples with, it must give the
// batch path's colours and depths. Random triangles of differing 1/w
// (magnified and minified, texel positions beyond the kernel's float range
// now and then), over random colours and depths that pass and fail.
TEST_P(RasterKernelTest, PerspectiveKernelGivesTheBatchPathsPixelsForEveryStateItCovers) {
    const int w = 40, h = 24;
    std::mt19937 rng(29);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<uint32_t> texels(12 * 12);
    for (uint32_t& t : texels) t = WithEdgeAlphas(rng());
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    for (uint16_t& z : depths) z = static_cast<uint16_t>(rng());
    const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRRORONCE};
    // Besides the span kernel's cases: the depth test without the alpha
    // test (the perspective kernel writes depth itself then).
    std::vector<KernelCase> cases = KernelCases();
    const std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> lit = {
        {D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}};
    for (DWORD f : {D3DCMP_LESS, D3DCMP_LESSEQUAL, D3DCMP_GREATER, D3DCMP_EQUAL}) {
        cases.push_back({"depthOnly", {{D3DRS_ZFUNC, f}}, lit, 0xFF9080A0u, D3DFMT_X8R8G8B8});
        cases.push_back({"depthOnlyNoWrite", {{D3DRS_ZFUNC, f}, {D3DRS_ZWRITEENABLE, FALSE}}, lit, 0xFF9080A0u,
                         D3DFMT_X8R8G8B8});
    }
    // Opaque untested drawing without a depth test (the kernel's plain
    // kind, depth off), lit and over a texture with alpha.
    cases.push_back({"opaqueDepthOff", {{D3DRS_ZENABLE, D3DZB_FALSE}}, lit, 0xC0A0B0F0u, D3DFMT_A8R8G8B8});
    // Opaque drawing alpha tested (not the plain kind).
    cases.push_back({"opaqueAlphaTested",
                     {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_GREATER}, {D3DRS_ALPHAREF, 0x80}},
                     lit, 0xFF9080A0u, D3DFMT_A8R8G8B8});
    int index = 0;
    // Every case point sampled, then filtered.
    for (size_t run = 0; run < 2 * cases.size(); ++run) {
        const KernelCase& kc = cases[run / 2];
        const DWORD filter = run % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        const int tw = 1 + static_cast<int>(rng() % 12), th = 1 + static_cast<int>(rng() % 12);
        const TextureData tex = MakeTexture(tw, th, std::vector<uint32_t>(texels.begin(), texels.begin() + tw * th),
                                            kc.format);
        const DWORD addressU = addresses[index % 4], addressV = addresses[(index / 4 + 1) % 4];
        std::vector<TLVertex> tris;
        for (int i = 0; i < 7; ++i) {
            // The last two: texel positions past 2^15 (float lanes lose the
            // half-texel step) and past 2^23 (past the 32-bit lanes). The
            // fifth has depths below 0 and past 1 (quantized to 0 and 65535).
            const float far = i == 5 ? 40000.0f : (i == 6 ? 1e8f : 0.0f);
            const float zLow = i == 4 ? -0.5f : 0.0f, zHigh = i == 4 ? 1.5f : 1.0f;
            for (int k = 0; k < 3; ++k) {
                const float base = far / static_cast<float>(tw);
                tris.push_back({uni(-4, w + 4), uni(-4, h + 4), uni(zLow, zHigh), uni(0.2f, 1.5f), kc.diffuse,
                                base + uni(-2, 3), uni(-2, 3)});
            }
        }
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            Texture(0, &tex);
            Samp(0, D3DSAMP_MINFILTER, filter);
            Samp(0, D3DSAMP_MAGFILTER, filter);
            Samp(0, D3DSAMP_ADDRESSU, addressU);
            Samp(0, D3DSAMP_ADDRESSV, addressV);
            for (const auto& [s, v] : kc.tss) Tss(0, s, v);
            for (const auto& [s, v] : kc.rs) Rs(s, v);
            // Twice: the second pass meets its own depths (equal ones).
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris), D3D_OK);
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris), D3D_OK);
        };
        Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
        render(fast, true);
        const std::string tag = std::string("_persp_") + kc.name + std::to_string(index++);
        EXPECT_GT(detail::Stats(*scratch).perspectiveSpans, 0u) << tag;
        EXPECT_EQ(detail::Stats(*scratch).sampledSpans, 0u) << tag;
        EXPECT_EQ(detail::Stats(*scratch).kernelPixels, detail::Stats(*scratch).pixels) << tag;
        render(batch, false);
        EXPECT_EQ(detail::Stats(*scratch).perspectiveSpans, 0u) << tag;
        EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
        EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
    }
}

}  // namespace
}  // namespace ondavi::test

namespace ondavi::test {
namespace {

// Rows behind what is drawn: every other row of stored depth 0 (wholly
// hidden), the rows between hidden but for one pixel, anywhere in its chunk
// and beyond the chunk's first group. Depths rising along the row (the
// chunk's nearest pixel first), falling (nearest last) and flat, the one
// pixel's stored depth passing or failing narrowly: the kernel must draw
// exactly the pixels that pass.
TEST_P(RasterKernelTest, PerspectiveKernelDrawsThePixelsOfChunksAlmostWhollyHidden) {
    const int w = 190, h = 96;
    std::mt19937 rng(61);
    std::vector<uint32_t> texels(5 * 5);
    for (uint32_t& t : texels) t = rng() | 0xFF000000u;
    const TextureData tex = MakeTexture(5, 5, texels);
    std::vector<uint32_t> background(static_cast<size_t>(w) * h);
    for (uint32_t& c : background) c = rng();
    struct Case {
        const char* name;
        float za, zb;
        int holeDepth;  // the one pixel's stored depth; -1: random
        bool somePass;
    };
    // A flat 0.5 quantizes to 32768: LESSEQUAL passes at 32768, not at 32767.
    const Case cases[] = {
        {"rising", 0.2f, 0.8f, -1, true},         {"falling", 0.8f, 0.2f, -1, true},
        {"farthest", 0.3f, 0.6f, 0xFFFF, true},   {"flatEqual", 0.5f, 0.5f, 32768, true},
        {"flatCloser", 0.5f, 0.5f, 32767, false},
        // z * 65535 = 32768.25 (rounded to 32768): a bound on the row's
        // depths must not round up past the pixels' own.
        {"flatEqualBelowHalf", 0.50001144f, 0.50001144f, 32768, true},
    };
    for (const Case& kc : cases) {
        std::vector<uint16_t> depths(static_cast<size_t>(w) * h, 0);
        for (int y = 1; y < h; y += 2) {
            const int x = static_cast<int>(rng() % w);
            depths[static_cast<size_t>(y) * w + x] =
                static_cast<uint16_t>(kc.holeDepth < 0 ? rng() % 65536 : static_cast<uint32_t>(kc.holeDepth));
        }
        auto render = [&](Canvas& c, bool fast) {
            Paint(c, background, depths);
            detail::SetFastPathEnabled(*scratch, fast);
            detail::ResetStats(*scratch);
            Reset(w, h);
            Texture(0, &tex);
            Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            const float x0 = -0.5f, y0 = -0.5f, x1 = w + 0.5f, y1 = h + 0.5f;
            const uint32_t lit = 0xFFB09070u;
            const std::vector<TLVertex> q = {{x0, y0, kc.za, 1.0f, lit, 0, 0}, {x1, y0, kc.zb, 0.4f, lit, 1, 0},
                                             {x1, y1, kc.zb, 0.4f, lit, 1, 1}, {x0, y0, kc.za, 1.0f, lit, 0, 0},
                                             {x1, y1, kc.zb, 0.4f, lit, 1, 1}, {x0, y1, kc.za, 1.0f, lit, 0, 1}};
            ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
        };
        Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
        render(fast, true);
        const std::string tag = std::string("_persp_hidden_") + kc.name;
        EXPECT_GT(detail::Stats(*scratch).perspectiveSpans, 0u) << tag;
        EXPECT_EQ(detail::Stats(*scratch).kernelPixels, detail::Stats(*scratch).pixels) << tag;
        render(batch, false);
        EXPECT_TRUE(SamePicture(fast, batch, tag)) << tag;
        EXPECT_EQ(fast.depthStore, batch.depthStore) << tag;
        int drawn = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) drawn += batch.At(x, y) != background[static_cast<size_t>(y) * w + x];
        EXPECT_EQ(drawn > 0, kc.somePass) << tag << ": " << drawn;
    }
}

// Rows known to hold one depth (the target's bands): rows of stored depth
// 0 known flat are passed over as hidden without a look at their depths
// and stay known flat (nothing of the quad is written there, also for its
// second triangle, which meets them after the first); rows known flat at
// the far depth are drawn and are known no longer; rows not known are
// drawn as they are. The pixels and depths are the general path's, which
// reads every depth, and every row still known flat holds its depth.
TEST_P(RasterKernelTest, PerspectiveKernelTakesRowsKnownFlatAtTheirWord) {
    const int w = 150, h = 64;
    std::mt19937 rng(67);
    std::vector<uint32_t> texels(5 * 5);
    for (uint32_t& t : texels) t = rng() | 0xFF000000u;
    const TextureData tex = MakeTexture(5, 5, texels);
    // Row kinds by y % 4: 0 hidden and known flat, 1 hidden but for one
    // pixel (not known), 2 far and known flat, 3 hidden, not known.
    std::vector<uint16_t> depths(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        if (y % 4 == 1) depths[static_cast<size_t>(y) * w + rng() % w] = 0xFFFF;
        if (y % 4 == 2)
            std::fill(depths.begin() + static_cast<ptrdiff_t>(y) * w, depths.begin() + static_cast<ptrdiff_t>(y + 1) * w,
                      uint16_t{0xFFFF});
    }
    auto render = [&](Canvas& c, bool fast) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                c.At(x, y) = 0xFF204060u;
                c.DepthAt(x, y) = depths[static_cast<size_t>(y) * w + x];
            }
        c.target.depthLow = 0;
        c.target.depthHigh = 0xFFFF;
        c.bands.Reset(h, 0);
        c.bands.ForgetAll();
        for (int y = 0; y < h; y += 2) c.bands.MakeFlat(y, y % 4 == 0 ? 0 : 0xFFFF);
        c.target.bands = &c.bands;
        detail::SetFastPathEnabled(*scratch, fast);
        detail::ResetStats(*scratch);
        Reset(w, h);
        Texture(0, &tex);
        Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        const float x0 = -0.5f, y0 = -0.5f, x1 = w + 0.5f, y1 = h + 0.5f;
        const uint32_t lit = 0xFFB09070u;
        const std::vector<TLVertex> q = {{x0, y0, 0.2f, 1.0f, lit, 0, 0}, {x1, y0, 0.8f, 0.4f, lit, 1, 0},
                                         {x1, y1, 0.8f, 0.4f, lit, 1, 1}, {x0, y0, 0.2f, 1.0f, lit, 0, 0},
                                         {x1, y1, 0.8f, 0.4f, lit, 1, 1}, {x0, y1, 0.2f, 1.0f, lit, 0, 1}};
        ASSERT_EQ(DrawTL(c, D3DPT_TRIANGLELIST, 2, q), D3D_OK);
    };
    Canvas fast(w, h, true, 0xFF000000u), batch(w, h, true, 0xFF000000u);
    render(fast, true);
    EXPECT_GT(detail::Stats(*scratch).perspectiveSpans, 0u);
    render(batch, false);
    EXPECT_TRUE(SamePicture(fast, batch, "_flat_rows"));
    EXPECT_EQ(fast.depthStore, batch.depthStore);
    for (int y = 0; y < h; ++y) {
        const int flat = fast.bands.FlatDepth(y);
        EXPECT_EQ(flat, y % 4 == 0 ? 0 : -1) << "row " << y;
        for (int x = 0; flat >= 0 && x < w; ++x) ASSERT_EQ(fast.DepthAt(x, y), flat) << x << ", " << y;
    }
    int drawn = 0;
    for (int x = 0; x < w; ++x) drawn += fast.At(x, 2) != 0xFF204060u;
    EXPECT_EQ(drawn, w) << "the far rows are drawn";
}

}  // namespace
}  // namespace ondavi::test
