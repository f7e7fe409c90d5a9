// The software device leaves sprite quads drawn from user memory for later,
// in runs, while only the world matrix changes between them. Whatever may
// change what they are drawn with, or reads or writes what they are drawn
// into, draws the run first. Every case runs on two devices, one that
// leaves quads for later and one that draws them at once: their pixels,
// depths and answers must agree, and the first must have left them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/soft/raster_fixture.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {

// The sprite layout's vertices (Vertex, kFvf) and transforms (SpriteWorld,
// SpriteProjection) are the raster fixture's.
constexpr int kWidth = 48, kHeight = 24, kTexels = 8;

D3DMATRIX Translation(float x, float y, float z) { return SpriteWorld(1, 1, 1, 0, x, y, z); }

// A glyph texture: transparent, opaque and part-transparent texels.
void FillGlyph(IDirect3DTexture9* tex, uint32_t salt) {
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < kTexels; ++y)
        for (int x = 0; x < kTexels; ++x) {
            const uint32_t k = static_cast<uint32_t>(x * 7 + y * 3) + salt;
            const uint32_t alpha = k % 4 == 0 ? 0u : k % 4 == 3 ? 0x80u : 0xFFu;
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                alpha << 24 | (0x10305070u * (k + 1) & 0xFFFFFFu);
        }
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
}

// One device with a sprite batch's state and glyph textures.
struct RunScene {
    explicit RunScene(bool deferred) {
        if (h.createResult != D3D_OK) return;
        h.soft()->setQuadsDeferred(deferred);
        IDirect3DDevice9* d = h.device;
        quads = dynamic_cast<IDirect3DQuadList9*>(d);
        auto texture = [&](IDirect3DTexture9** t) {
            return d->CreateTexture(kTexels, kTexels, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t, nullptr) == D3D_OK;
        };
        ok = quads && texture(&glyph) && texture(&other);
        if (!ok) return;
        FillGlyph(glyph, 0);
        FillGlyph(other, 5);
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetRenderState(D3DRS_ALPHAREF, 0);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        const D3DMATRIX projection = SpriteProjection(D3DVIEWPORT9{0, 0, kWidth, kHeight, 0.0f, 1.0f});
        const D3DMATRIX identity = IdentityMatrix();
        d->SetTransform(D3DTS_PROJECTION, &projection);
        d->SetTransform(D3DTS_VIEW, &identity);
        d->SetFVF(kFvf);
        d->SetTexture(0, glyph);
    }
    ~RunScene() {
        if (glyph) glyph->Release();
        if (other) other->Release();
    }

    // Glyph columns first..first + count - 1 as a scroller draws them: one
    // quad a draw, a world matrix each, one texel column each, up and down
    // a wave, some nearer or further than the rest.
    void glyphs(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const int column = i % kTexels, height = 2 + i % 7;
            const float u0 = static_cast<float>(column) / kTexels, u1 = static_cast<float>(column + 1) / kTexels;
            const float v1 = static_cast<float>(height) / kTexels;
            const DWORD colour = i % 9 == 4 ? 0xA0FFFFFFu : 0xFFFFFFFFu;
            const Vertex v[4] = {{0, 0, 0, colour, u0, 0},
                                       {1, 0, 0, colour, u1, 0},
                                       {1, static_cast<float>(height), 0, colour, u1, v1},
                                       {0, static_cast<float>(height), 0, colour, u0, v1}};
            const float z = i % 5 == 2 ? 0.25f : i % 11 == 7 ? 0.75f : 0.5f;
            const D3DMATRIX world = Translation(static_cast<float>(2 + (i * 5) % (kWidth - 4)),
                                                static_cast<float>(3 + std::lround(5 * std::sin(i * 0.7))), z);
            ASSERT_EQ(h.device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
            ASSERT_EQ(quads->DrawQuadListUP(1, v, sizeof(Vertex)), D3D_OK);
        }
    }

    SoftDeviceHarness h{{.width = kWidth, .height = kHeight}};
    IDirect3DQuadList9* quads = nullptr;
    IDirect3DTexture9* glyph = nullptr;
    IDirect3DTexture9* other = nullptr;
    bool ok = false;
};

std::vector<uint16_t> Depths(SoftDeviceHarness& h) {
    std::vector<uint16_t> out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.push_back(h.depthAt(x, y));
    return out;
}

TEST(QuadRuns, WhatComesBetweenQuadsDrawsThemFirst) {
    struct Case {
        const char* name;
        std::function<void(RunScene&)> between;
        bool runBefore;  // the quads before `between` drawn by then
    };
    const Case cases[] = {
        {"nothing but more quads", [](RunScene&) {}, false},
        {"a world matrix", [](RunScene& s) {
             const D3DMATRIX m = Translation(1, 2, 0);
             s.h.device->SetTransform(D3DTS_WORLD, &m);
         }, false},
        {"a render state set as it is",
         [](RunScene& s) { s.h.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA); }, false},
        {"a blend factor", [](RunScene& s) { s.h.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE); }, true},
        {"a stage state", [](RunScene& s) { s.h.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1); },
         true},
        {"a sampler state", [](RunScene& s) { s.h.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP); },
         true},
        {"another texture", [](RunScene& s) { s.h.device->SetTexture(0, s.other); }, true},
        {"the texture's texels written", [](RunScene& s) { FillGlyph(s.glyph, 2); }, true},
        {"the view", [](RunScene& s) {
             const D3DMATRIX m = Translation(3, -1, 0);
             s.h.device->SetTransform(D3DTS_VIEW, &m);
         }, true},
        {"the viewport", [](RunScene& s) {
             const D3DVIEWPORT9 vp{4, 2, 30, 18, 0.0f, 1.0f};
             s.h.device->SetViewport(&vp);
         }, true},
        {"the layout", [](RunScene& s) {
             s.h.device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
             s.h.device->SetFVF(kFvf);
         }, true},
        {"a clear of part of the target", [](RunScene& s) {
             const D3DRECT r{10, 0, 30, 12};
             s.h.device->Clear(1, &r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080u, 0.4f, 0);
         }, true},
        {"a colour fill of the back buffer", [](RunScene& s) {
             IDirect3DSurface9* back = nullptr;
             s.h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
             const RECT r{0, 4, 20, 9};
             s.h.device->ColorFill(back, &r, 0xFF00FF00u);
             back->Release();
         }, true},
        {"a triangle over them", [](RunScene& s) {
             const Vertex t[3] = {{0, 0, 0.4f, 0xFFFF0000u, 0, 0}, {40, 2, 0.4f, 0xFFFF0000u, 1, 0},
                                        {6, 20, 0.4f, 0xFFFF0000u, 0, 1}};
             const D3DMATRIX identity = IdentityMatrix();
             s.h.device->SetTransform(D3DTS_WORLD, &identity);
             s.h.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(Vertex));
         }, true},
        {"the back buffer written through a lock", [](RunScene& s) {
             IDirect3DSurface9* back = nullptr;
             s.h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
             D3DLOCKED_RECT lr{};
             back->LockRect(&lr, nullptr, 0);
             for (int y = 0; y < kHeight; ++y)
                 reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[y] ^= 0x00FFFFFFu;
             back->UnlockRect();
             back->Release();
         }, true},
        {"a present", [](RunScene& s) { s.h.device->Present(nullptr, nullptr, nullptr, nullptr); }, true},
        {"the end of the scene", [](RunScene& s) {
             s.h.device->BeginScene();
             s.h.device->EndScene();
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScene later(true), atOnce(false);
        ASSERT_TRUE(later.ok && atOnce.ok);
        for (RunScene* s : {&later, &atOnce}) {
            s->glyphs(0, 40);
            c.between(*s);
            s->glyphs(40, 40);
        }
        // Nothing has been drawn through a run yet but where something came
        // between; reading the target draws the rest.
        EXPECT_EQ(later.h.soft()->quadRuns(), c.runBefore ? 1u : 0u);
        EXPECT_EQ(atOnce.h.soft()->quadRuns(), 0u);
        EXPECT_EQ(later.h.backBuffer(), atOnce.h.backBuffer());
        EXPECT_EQ(later.h.soft()->quadRuns(), c.runBefore ? 2u : 1u);
        EXPECT_EQ(Depths(later.h), Depths(atOnce.h));
        D3DMATRIX world{}, expected{};
        later.h.device->GetTransform(D3DTS_WORLD, &world);
        atOnce.h.device->GetTransform(D3DTS_WORLD, &expected);
        EXPECT_EQ(std::memcmp(&world, &expected, sizeof world), 0);
    }
}

// Quads the direct path leaves (turned, or not rectangles) go in their
// place in the run; a quad list of several quads goes in whole; more quads
// than a run holds go in several runs; and quads of another layout or
// stride are drawn at once.
TEST(QuadRuns, RunsHoldEveryQuadInItsPlace) {
    RunScene later(true), atOnce(false);
    ASSERT_TRUE(later.ok && atOnce.ok);
    for (RunScene* s : {&later, &atOnce}) {
        s->glyphs(0, 10);
        const float c = std::cos(0.3f), n = std::sin(0.3f);
        D3DMATRIX turned = Translation(20, 4, 0.3f);
        turned._11 = c, turned._12 = n, turned._21 = -n, turned._22 = c;
        ASSERT_EQ(s->h.device->SetTransform(D3DTS_WORLD, &turned), D3D_OK);
        const Vertex three[12] = {
            {0, 0, 0, 0xFFFFFFFFu, 0, 0}, {6, 0, 0, 0xFFFFFFFFu, 1, 0}, {6, 6, 0, 0xFFFFFFFFu, 1, 1},
            {0, 6, 0, 0xFFFFFFFFu, 0, 1}, {4, 2, 0, 0xFFFFFFFFu, 0, 0},
            {9, 1, 0, 0xFFFFFFFFu, 1, 0},  // the second, not a rectangle
            {8, 9, 0, 0xFFFFFFFFu, 1, 1}, {3, 8, 0, 0xFFFFFFFFu, 0, 1}, {7, 3, 0, 0xFFFFFFFFu, 0, 0},
            {9, 3, 0, 0xFFFFFFFFu, 1, 0}, {9, 12, 0, 0xFFFFFFFFu, 1, 1}, {7, 12, 0, 0xFFFFFFFFu, 0, 1}};
        ASSERT_EQ(s->quads->DrawQuadListUP(3, three, sizeof(Vertex)), D3D_OK);
        const D3DMATRIX straight = Translation(-3, 10, 0.3f);
        ASSERT_EQ(s->h.device->SetTransform(D3DTS_WORLD, &straight), D3D_OK);
        ASSERT_EQ(s->quads->DrawQuadListUP(3, three, sizeof(Vertex)), D3D_OK);
        // Wider than the layout's vertices: drawn at once, after the run.
        struct Wide {
            Vertex v;
            float pad;
        };
        const Wide wide[4] = {{{30, 14, 0.2f, 0xFF0000FFu, 0, 0}, 0},
                              {{40, 14, 0.2f, 0xFF0000FFu, 1, 0}, 0},
                              {{40, 20, 0.2f, 0xFF0000FFu, 1, 1}, 0},
                              {{30, 20, 0.2f, 0xFF0000FFu, 0, 1}, 0}};
        const D3DMATRIX identity = IdentityMatrix();
        ASSERT_EQ(s->h.device->SetTransform(D3DTS_WORLD, &identity), D3D_OK);
        ASSERT_EQ(s->quads->DrawQuadListUP(1, wide, sizeof(Wide)), D3D_OK);
        s->glyphs(10, 2 * platform::soft::SoftDevice::kQuadRunLimit + 30);
    }
    EXPECT_EQ(later.h.soft()->quadRuns(), 3u);  // up to the wide quad, then two full runs
    EXPECT_EQ(later.h.backBuffer(), atOnce.h.backBuffer());
    EXPECT_EQ(later.h.soft()->quadRuns(), 4u);
    EXPECT_EQ(Depths(later.h), Depths(atOnce.h));

    // Quads drawn while a lock is open (whose memory may change at any
    // moment) are drawn at once; those drawn after stream 0 was bound are
    // left for later again (the first unbinds it, as every draw from user
    // memory does).
    IDirect3DVertexBuffer9* vb = nullptr;
    for (RunScene* s : {&later, &atOnce}) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(s->other->LockRect(0, &lr, nullptr, 0), D3D_OK);
        s->glyphs(100, 20);
        ASSERT_EQ(s->other->UnlockRect(0), D3D_OK);
        ASSERT_EQ(s->h.device->CreateVertexBuffer(256, 0, kFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        ASSERT_EQ(s->h.device->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
        s->glyphs(120, 20);
        IDirect3DVertexBuffer9* bound = nullptr;
        UINT offset = 1, stride = 1;
        ASSERT_EQ(s->h.device->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
        EXPECT_EQ(bound, nullptr);
        vb->Release();
    }
    EXPECT_EQ(later.h.soft()->quadRuns(), 4u);  // the last 20 not drawn yet
    EXPECT_EQ(later.h.backBuffer(), atOnce.h.backBuffer());
    EXPECT_EQ(later.h.soft()->quadRuns(), 5u);
    EXPECT_EQ(Depths(later.h), Depths(atOnce.h));
}

}  // namespace
}  // namespace ondavi::test
