// The software pipeline on its own (DrawPrimitives into a 1000 x 504
// target): the scroller's ~1000 one-column sprite quads, one full-window
// blended sprite, and the lit textured cube.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/soft/device_state.h"
#include "platform/soft/pipeline.h"
#include "platform/soft/pipeline_internal.h"

namespace {

using namespace platform::soft;

constexpr int kWidth = 1000;
constexpr int kHeight = 504;

struct SpriteVertex {
    float x, y, z;
    DWORD color;
    float u, v;
};
constexpr DWORD kSpriteFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct CubeVertex {
    float x, y, z, nx, ny, nz;
    DWORD color;
    float u, v;
};
constexpr DWORD kCubeFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

TextureData RandomTexture(int w, int h, uint32_t seed, bool holes) {
    std::mt19937 rng(seed);
    TextureData t;
    t.format = D3DFMT_A8R8G8B8;
    TextureLevel l;
    l.width = w;
    l.height = h;
    l.texels.resize(static_cast<size_t>(w) * h);
    for (uint32_t& x : l.texels) {
        x = rng();
        if (holes && (x & 3) == 0) x &= 0x00FFFFFFu;  // some fully transparent texels
    }
    t.levels.push_back(std::move(l));
    return t;
}

// Planes from the device's pixel allocator, as its back buffer's are (and
// so placed alike against the texture's texels).
struct Target {
    PixelVector<uint32_t> color = PixelVector<uint32_t>(static_cast<size_t>(kWidth) * kHeight, 0xFF101820u);
    PixelVector<uint16_t> depth = PixelVector<uint16_t>(static_cast<size_t>(kWidth) * kHeight, 0xFFFF);
    RenderTarget rt{color.data(), kWidth, kWidth, kHeight, depth.data(), kWidth};
    void ClearDepth() { std::fill(depth.begin(), depth.end(), uint16_t{0xFFFF}); }
};

// The states the sprite batch sets for alpha-blended sprites, with its
// screen-space projection.
void SpriteStates(DeviceState& s) {
    SetDefaultState(s, true, kWidth, kHeight);
    DWORD* rs = s.renderState;
    rs[D3DRS_ALPHABLENDENABLE] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    rs[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    rs[D3DRS_ALPHATESTENABLE] = TRUE;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_CULLMODE] = D3DCULL_NONE;
    rs[D3DRS_LIGHTING] = FALSE;
    s.stageState[0][D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
    s.stageState[0][D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    s.stageState[0][D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
    s.samplerState[0][D3DSAMP_ADDRESSU] = D3DTADDRESS_CLAMP;
    s.samplerState[0][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    s.samplerState[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    s.samplerState[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    s.samplerState[0][D3DSAMP_MIPFILTER] = D3DTEXF_LINEAR;
    // D3DXMatrixOrthoOffCenterLH(0.5, W + 0.5, H + 0.5, 0.5, 0, 1)
    D3DMATRIX p{};
    const float l = 0.5f, r = kWidth + 0.5f, b = kHeight + 0.5f, t = 0.5f;
    p._11 = 2 / (r - l);
    p._22 = 2 / (t - b);
    p._33 = 1;
    p._41 = (l + r) / (l - r);
    p._42 = (t + b) / (b - t);
    p._44 = 1;
    s.projection = p;
    ++s.revision;
}

void SpriteQuad(std::vector<SpriteVertex>& v, float x0, float y0, float x1, float y1, float z, float u0, float v0,
                float u1, float v1) {
    const DWORD c = 0xFFFFFFFFu;
    v = {{x0, y0, z, c, u0, v0}, {x1, y0, z, c, u1, v0}, {x1, y1, z, c, u1, v1},
         {x0, y0, z, c, u0, v0}, {x1, y1, z, c, u1, v1}, {x0, y1, z, c, u0, v1}};
}

// (a) The scroller: 1000 draws of one 1 x 16 glyph column each, every draw
// with its own world transform as the sprite batch sends them. With
// `offscreen` the columns lie outside the target: the fixed per-draw cost.
void ScrollerColumns(benchmark::State& bs, bool offscreen) {
    DeviceState s;
    SpriteStates(s);
    const TextureData font = RandomTexture(320, 48, 1, true);
    s.textures[0] = &font;
    PipelineScratch* scratch = CreatePipelineScratch();
    Target target;
    std::vector<SpriteVertex> v;
    const float invW = 1.0f / 320, invH = 1.0f / 48;
    for (auto _ : bs) {
        for (int i = 0; i < 1000; ++i) {
            const int glyphColumn = (i * 7) % 320;
            const float y = (offscreen ? -100.0f : 420.0f) + std::floor(12.0f * std::sin(i * 0.05f));
            SpriteQuad(v, 0, 0, 1, 16, 0.0f, glyphColumn * invW, 16 * invH, (glyphColumn + 1) * invW, 32 * invH);
            s.world = IdentityMatrix();
            s.world._41 = static_cast<float>(i);
            s.world._42 = y;
            ++s.revision;
            DrawPrimitives(s, target.rt, *scratch, D3DPT_TRIANGLELIST, 2,
                           {reinterpret_cast<const uint8_t*>(v.data()), sizeof(SpriteVertex), kSpriteFvf, 6}, {});
        }
        benchmark::ClobberMemory();
    }
    bs.SetItemsProcessed(bs.iterations() * 1000);
    DestroyPipelineScratch(scratch);
}
void BM_ScrollerColumns(benchmark::State& bs) { ScrollerColumns(bs, false); }
void BM_ScrollerColumnsOffscreen(benchmark::State& bs) { ScrollerColumns(bs, true); }
BENCHMARK(BM_ScrollerColumns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollerColumnsOffscreen)->Unit(benchmark::kMicrosecond);

// Draws one full-window quad at depth z with state s, once per iteration.
void DrawWindowQuadEachIteration(benchmark::State& bs, const DeviceState& s, float z) {
    PipelineScratch* scratch = CreatePipelineScratch();
    Target target;
    std::vector<SpriteVertex> v;
    SpriteQuad(v, 0, 0, kWidth, kHeight, z, 0, 0, 1, 1);
    for (auto _ : bs) {
        DrawPrimitives(s, target.rt, *scratch, D3DPT_TRIANGLELIST, 2,
                       {reinterpret_cast<const uint8_t*>(v.data()), sizeof(SpriteVertex), kSpriteFvf, 6}, {});
        benchmark::ClobberMemory();
    }
    bs.SetItemsProcessed(bs.iterations() * kWidth * kHeight);
    DestroyPipelineScratch(scratch);
}

// One full-window sprite, blended and alpha tested, with depth test and
// write, from a texture of textureWidth x textureHeight. Equal depths pass
// LESSEQUAL, so every iteration draws every pixel.
void DrawFullWindowSprite(benchmark::State& bs, int textureWidth, int textureHeight) {
    DeviceState s;
    SpriteStates(s);
    const TextureData picture = RandomTexture(textureWidth, textureHeight, 2, true);
    s.textures[0] = &picture;
    DrawWindowQuadEachIteration(bs, s, 0.5f);
}

// (b) The texture the size of the window: a 1:1 copy.
void BM_FullWindowSprite(benchmark::State& bs) { DrawFullWindowSprite(bs, kWidth, kHeight); }
BENCHMARK(BM_FullWindowSprite)->Unit(benchmark::kMicrosecond);

// The overlay's state: the sprite's, blended with INVSRCCOLOR and
// INVSRCALPHA.
void OverlayStates(DeviceState& s) {
    SpriteStates(s);
    s.renderState[D3DRS_SRCBLEND] = D3DBLEND_INVSRCCOLOR;
    s.renderState[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    ++s.revision;
}

// (b'') The title's scan-line overlay over a full window: every second row
// of texels transparent (the alpha test rejects those rows whole, by the
// texture's alpha blocks), the others translucent, blended with INVSRCCOLOR
// and INVSRCALPHA at depth 0, which always passes LESSEQUAL.
void BM_FullWindowOverlay(benchmark::State& bs) {
    DeviceState s;
    OverlayStates(s);
    TextureData overlay = RandomTexture(kWidth, kHeight, 3, false);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint32_t& t = overlay.levels[0].texels[static_cast<size_t>(y) * kWidth + x];
            t = y % 2 ? (t & 0x00FFFFFFu) | 0x60000000u : t & 0x00FFFFFFu;
        }
    s.textures[0] = &overlay;
    DrawWindowQuadEachIteration(bs, s, 0.0f);
}
BENCHMARK(BM_FullWindowOverlay)->Unit(benchmark::kMicrosecond);

// (b''') The title's own overlay picture, in the same state: every even row
// one value (black, alpha 72), every odd row transparent black, so rows are
// drawn from their one value or passed over, by the level's summary.
void BM_FullWindowScanlines(benchmark::State& bs) {
    DeviceState s;
    OverlayStates(s);
    TextureData overlay = RandomTexture(kWidth, kHeight, 3, false);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            overlay.levels[0].texels[static_cast<size_t>(y) * kWidth + x] = y % 2 ? 0u : 0x48000000u;
    s.textures[0] = &overlay;
    DrawWindowQuadEachIteration(bs, s, 0.0f);
}
BENCHMARK(BM_FullWindowScanlines)->Unit(benchmark::kMicrosecond);

// (b') The same sprite scaled (the texture is 1024 x 512): every pixel
// through the general bilinear sampler.
void BM_FullWindowSpriteScaled(benchmark::State& bs) { DrawFullWindowSprite(bs, 1024, 512); }
BENCHMARK(BM_FullWindowSpriteScaled)->Unit(benchmark::kMicrosecond);

// (c) A lit, textured unit cube (12 triangles, indexed) at (0, 0, 3.5) seen
// through a 45 degree perspective, turning a little every draw.
void BM_LitCube(benchmark::State& bs) {
    DeviceState s;
    SetDefaultState(s, true, kWidth, kHeight);
    s.renderState[D3DRS_AMBIENT] = 0x00404040u;
    s.samplerState[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    s.samplerState[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    m.Ambient = {1, 1, 1, 1};
    s.material = m;
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0.3f, -0.4f, 0.87f};
    s.lights.push_back(LightSlot{light, true});
    const float fovy = 3.14159265f / 4, aspect = static_cast<float>(kWidth) / kHeight, zn = 1, zf = 100;
    const float ys = 1.0f / std::tan(fovy / 2), xs = ys / aspect;
    D3DMATRIX p{};
    p._11 = xs;
    p._22 = ys;
    p._33 = zf / (zf - zn);
    p._34 = 1;
    p._43 = -zn * zf / (zf - zn);
    s.projection = p;
    const TextureData tex = RandomTexture(5, 5, 3, false);
    s.textures[0] = &tex;

    // 24 vertices, four per face, and 36 indices.
    std::vector<CubeVertex> verts;
    std::vector<uint16_t> idx;
    const float n[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int f = 0; f < 6; ++f) {
        const float* nf = n[f];
        // Two axes spanning the face.
        float a[3] = {nf[1] != 0 ? 1.0f : 0.0f, nf[1] != 0 ? 0.0f : 1.0f, 0};
        float b[3] = {nf[1] * a[2] - nf[2] * a[1], nf[2] * a[0] - nf[0] * a[2], nf[0] * a[1] - nf[1] * a[0]};
        const uint16_t base = static_cast<uint16_t>(verts.size());
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        for (const auto& c : corners) {
            CubeVertex v{};
            v.x = 0.5f * (nf[0] + c[0] * a[0] + c[1] * b[0]);
            v.y = 0.5f * (nf[1] + c[0] * a[1] + c[1] * b[1]);
            v.z = 0.5f * (nf[2] + c[0] * a[2] + c[1] * b[2]);
            v.nx = nf[0];
            v.ny = nf[1];
            v.nz = nf[2];
            v.color = 0xFFFFFFFFu;
            v.u = (c[0] + 1) * 0.5f;
            v.v = (c[1] + 1) * 0.5f;
            verts.push_back(v);
        }
        // Clockwise seen from outside (left-handed): (v1 - v0) x (v2 - v0) along the normal.
        const CubeVertex& p0 = verts[base];
        const CubeVertex& p1 = verts[base + 1];
        const CubeVertex& p2 = verts[base + 2];
        const float e1[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, e2[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
        const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        const bool clockwise = cross[0] * nf[0] + cross[1] * nf[1] + cross[2] * nf[2] > 0;
        const uint16_t cw[6] = {0, 1, 2, 0, 2, 3}, ccw[6] = {0, 2, 1, 0, 3, 2};
        for (uint16_t k : clockwise ? cw : ccw) idx.push_back(static_cast<uint16_t>(base + k));
    }
    PipelineScratch* scratch = CreatePipelineScratch();
    Target target;
    float angle = 0;
    for (auto _ : bs) {
        target.ClearDepth();  // about 30 us of the figure; without it the depth test hides the cube
        angle += 0.0157f;
        const float c = std::cos(angle), sn = std::sin(angle);
        D3DMATRIX w = IdentityMatrix();  // about y, then about x by the same angle
        w._11 = c;
        w._13 = -sn;
        w._21 = sn * sn;
        w._22 = c;
        w._23 = sn * c;
        w._31 = c * sn;
        w._32 = -sn;
        w._33 = c * c;
        w._43 = 3.5f;
        s.world = w;
        ++s.revision;
        for (int pass = 0; pass < 2; ++pass)
            DrawPrimitives(s, target.rt, *scratch, D3DPT_TRIANGLELIST, 12,
                           {reinterpret_cast<const uint8_t*>(verts.data()), sizeof(CubeVertex), kCubeFvf,
                            static_cast<UINT>(verts.size())},
                           {reinterpret_cast<const uint8_t*>(idx.data()), false, static_cast<UINT>(idx.size()), 0});
        benchmark::ClobberMemory();
    }
    // Pixels the two draws rasterise (inside the faces, before any test).
    bs.counters["pixels"] = static_cast<double>(detail::Stats(*scratch).pixels) /
                            static_cast<double>(std::max<int64_t>(bs.iterations(), 1));
    DestroyPipelineScratch(scratch);
}
BENCHMARK(BM_LitCube)->Unit(benchmark::kMicrosecond);

}  // namespace
