// The software device passes over a draw that repeats the last one when
// drawing it again provably changes nothing. Every case runs on two
// devices, one that elides and one that does not: their pixels and depths
// must agree, and the first must elide exactly where it may.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {

// Issues the same draw several times on two scenes driven alike, then checks the number of draws
// passed over as well as the picture. A Scene owns a device with its buffers and texture; a Case
// supplies optional hooks that act before, between and after the draws, and RunCase applies them
// in that order to both scenes. A lock opened by one hook stays in the scene's held fields until a
// later hook of the case closes it. The second test gives each case a fresh Scene and compares the
// device's depth bounds with expected values and with each stored depth.
struct TLVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
// The flags describe TLVertex field by field: four floats, a 32-bit colour and one pair of texture
// coordinates, 28 bytes together. A field added to the struct needs its flag here.
constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// The 24 rows span two of the device's 16-row depth bands, which the second test relies on.
constexpr int kWidth = 32, kHeight = 24;

// Triangles that overlap: a sloped one crossing two at one depth that
// cover each other (equal depths decide there).
const TLVertex kVertices[] = {
    {2, 2, 0.6f, 1, 0xFFFF4040u, 0, 0},   {30, 3, 0.6f, 1, 0xFFFF4040u, 1, 0},   {4, 22, 0.6f, 1, 0xFFFF4040u, 0, 1},
    {6, 1, 0.3f, 1, 0xC040FF40u, 0, 0},   {28, 20, 0.8f, 1, 0xC040FF40u, 1, 1},  {3, 18, 0.5f, 1, 0xC040FF40u, 0, 1},
    {1, 5, 0.6f, 1, 0x804040FFu, 0.5f, 0}, {31, 10, 0.6f, 1, 0x804040FFu, 1, 1}, {10, 23, 0.6f, 1, 0x804040FFu, 0, 1},
};
constexpr UINT kVertexCount = sizeof kVertices / sizeof kVertices[0];
// One index per vertex, in order, so start index 0, 3 or 6 begins at a triangle.
const uint16_t kIndices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr UINT kTriangles = 3;

// The two scenes of a case may differ in the elide flag alone, or a mismatch of pixels would say
// nothing about elision. Check ok before use: it stays false when the device or a resource could
// not be made.
struct Scene {
    explicit Scene(bool elide) {
        if (h.createResult != D3D_OK) return;
        h.soft()->setRepeatsElided(elide);
        IDirect3DDevice9* d = h.device;
        ok = d->CreateVertexBuffer(sizeof kVertices, 0, kTLFvf, D3DPOOL_MANAGED, &vb, nullptr) == D3D_OK &&
             d->CreateIndexBuffer(sizeof kIndices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr) == D3D_OK &&
             d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr) == D3D_OK;
        if (!ok) return;
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, kVertices, sizeof kVertices);
        vb->Unlock();
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, kIndices, sizeof kIndices);
        ib->Unlock();
        D3DLOCKED_RECT lr{};
        tex->LockRect(0, &lr, nullptr, 0);
        // Rows are found through Pitch, in bytes, then indexed as 32-bit texels. The alpha term is
        // 0x30, 0x70, 0xB0 or 0xF0 by diagonal, so the alpha test case has texels on both sides of
        // its reference.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                    (static_cast<uint32_t>(0x30 + 0x40 * ((x + y) % 4)) << 24) | (0x102030u * (x + 4 * y + 1));
        tex->UnlockRect(0);
        bind();
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
    }
    // The body runs before the members are destroyed, so the resources are given back while the
    // device in h still exists.
    ~Scene() {
        if (tex) tex->Release();
        if (ib) ib->Release();
        if (vb) vb->Release();
    }
    // The bindings and states every case starts from: opaque, depth
    // LESSEQUAL with writes, texture times diffuse.
    void bind() {
        IDirect3DDevice9* d = h.device;
        d->SetFVF(kTLFvf);
        d->SetStreamSource(0, vb, 0, sizeof(TLVertex));
        d->SetIndices(ib);
        d->SetTexture(0, tex);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        // Point filtering makes a pixel take the value of one texel, so the cases that write a
        // single texel are not blurred by its neighbours.
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
    HRESULT draw() { return h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kVertexCount, 0, kTriangles); }
    void rs(D3DRENDERSTATETYPE s, DWORD v) { h.device->SetRenderState(s, v); }
    void blend(DWORD src, DWORD dst) {
        rs(D3DRS_ALPHABLENDENABLE, TRUE);
        rs(D3DRS_SRCBLEND, src);
        rs(D3DRS_DESTBLEND, dst);
    }
    void writeVertices(const std::function<void(TLVertex*)>& change) {
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        change(static_cast<TLVertex*>(p));
        vb->Unlock();
    }
    // GetBackBuffer adds a reference, which passes to the caller, who must release it.
    IDirect3DSurface9* backBuffer() {
        IDirect3DSurface9* s = nullptr;
        h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
        return s;
    }
    std::vector<uint16_t> depths() const {
        std::vector<uint16_t> out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) out.push_back(h.depthAt(x, y));
        return out;
    }

    SoftDeviceHarness h{{.width = kWidth, .height = kHeight}};
    bool ok = false;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DTexture9* tex = nullptr;
    void* held = nullptr;  // memory of a lock a case keeps open
    int heldPitch = 0;
    // Counts draws where the arguments alternate; kept per scene, so both devices get the same
    // sequence.
    int calls = 0;
    std::vector<TLVertex> user{std::begin(kVertices), std::end(kVertices)};  // for draws from user memory
};

// A null hook is skipped. With two draws the between hook runs once, with three it runs twice.
struct Case {
    const char* name;
    std::function<void(Scene&)> setUp;    // before the first draw
    std::function<void(Scene&)> between;  // after each draw but the last
    std::function<void(Scene&)> after;    // after the last draw (before reading)
    std::function<HRESULT(Scene&)> draw;  // null: the indexed draw of every triangle
    int draws;
    uint64_t elided;  // draws the eliding device must pass over
};

// Runs the whole case on one scene, then on the other, and compares afterwards. A failing ASSERT
// leaves this function alone, so the remaining cases of the table still run.
void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    Scene eliding(true), drawing(false);
    ASSERT_TRUE(eliding.ok && drawing.ok);
    for (Scene* s : {&eliding, &drawing}) {
        if (c.setUp) c.setUp(*s);
        for (int i = 0; i < c.draws; ++i) {
            ASSERT_EQ(c.draw ? c.draw(*s) : s->draw(), D3D_OK);
            if (c.between && i + 1 < c.draws) c.between(*s);
        }
        if (c.after) c.after(*s);
    }
    // The exact count matters because equal pixels prove too little: a draw may be passed over
    // wrongly where the change in between happens not to show.
    EXPECT_EQ(eliding.h.soft()->elidedDraws(), c.elided);
    EXPECT_EQ(drawing.h.soft()->elidedDraws(), 0u);
    const std::vector<uint32_t> a = eliding.h.backBuffer(), b = drawing.h.backBuffer();
    ASSERT_EQ(a.size(), b.size());
    // Stops at the first difference, after saving both pictures. With i = 100 the text names pixel
    // (4, 3), since 100 = 3 * 32 + 4.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            const std::string file = eliding.h.saveBackBuffer(std::string("repeat_") + c.name);
            drawing.h.saveBackBuffer(std::string("repeat_") + c.name + "_expected");
            char text[96];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu) is %08x, drawn again %08x", i % kWidth, i / kWidth,
                          a[i], b[i]);
            ADD_FAILURE() << text << "; picture " << file;
            break;
        }
    EXPECT_EQ(eliding.depths(), drawing.depths());
}

}  // namespace

TEST(SoftDeviceRepeat, ElidesOnlyWhenDrawingAgainChangesNothing) {
    // The lock stays open after the surface's reference is given back; unlockBack fetches the
    // surface again to close it.
    auto lockBack = [](Scene& s) {
        IDirect3DSurface9* back = s.backBuffer();
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(back->LockRect(&lr, nullptr, 0), D3D_OK);
        s.held = lr.pBits;
        s.heldPitch = lr.Pitch;
        back->Release();
    };
    auto unlockBack = [](Scene& s) {
        IDirect3DSurface9* back = s.backBuffer();
        back->UnlockRect();
        back->Release();
    };
    // Writes a white diagonal, pixel y of row y, which needs kHeight <= kWidth to stay inside the
    // rows. An open back buffer lock must have filled held and heldPitch.
    auto scribble = [](Scene& s) {
        for (int y = 0; y < kHeight; ++y)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s.held) + y * s.heldPitch)[y] = 0xFFFFFFFFu;
    };
    auto texels = [](Scene& s) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(s.tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        static_cast<uint32_t*>(lr.pBits)[0] = 0xFF00FFFFu;
        s.tex->UnlockRect(0);
    };
    auto moveVertex = [](TLVertex* v) { v[1].y += 6; };
    // The columns are name, setUp, between, after, draw, number of draws and expected elisions. A
    // repeat is measured against the draw before it, so three_times expects two.
    const Case cases[] = {
        // Drawing again changes nothing: elided, however often.
        {"opaque_lessequal_writing", nullptr, nullptr, nullptr, nullptr, 2, 1},
        {"three_times", nullptr, nullptr, nullptr, nullptr, 3, 2},
        {"no_depth_test", [](Scene& s) { s.rs(D3DRS_ZENABLE, D3DZB_FALSE); }, nullptr, nullptr, nullptr, 2, 1},
        {"always_writing", [](Scene& s) { s.rs(D3DRS_ZFUNC, D3DCMP_ALWAYS); }, nullptr, nullptr, nullptr, 2, 1},
        {"never", [](Scene& s) { s.rs(D3DRS_ZFUNC, D3DCMP_NEVER); }, nullptr, nullptr, nullptr, 2, 1},
        {"less_writing", [](Scene& s) { s.rs(D3DRS_ZFUNC, D3DCMP_LESS); }, nullptr, nullptr, nullptr, 2, 1},
        {"equal_writing",
         [](Scene& s) {
             s.rs(D3DRS_ZFUNC, D3DCMP_EQUAL);
             // The scene starts with depth 1.0, which no vertex has, so nothing would pass EQUAL.
             // At 0.6 the two flat triangles can.
             s.h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.6f, 0);
         },
         nullptr, nullptr, nullptr, 2, 1},
        {"greater_writing",
         [](Scene& s) {
             s.rs(D3DRS_ZFUNC, D3DCMP_GREATER);
             // Against the initial depth of 1.0 no triangle would pass GREATER and the case would
             // repeat an empty draw.
             s.h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
         },
         nullptr, nullptr, nullptr, 2, 1},
        {"greaterequal_writing",
         [](Scene& s) {
             s.rs(D3DRS_ZFUNC, D3DCMP_GREATEREQUAL);
             s.h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
         },
         nullptr, nullptr, nullptr, 2, 1},
        {"notequal_not_writing",
         [](Scene& s) {
             s.rs(D3DRS_ZFUNC, D3DCMP_NOTEQUAL);
             // Without depth writes both draws compare with the same stored depths, so the same
             // fragments pass. With writes on, notequal_writing expects the repeat to be drawn.
             s.rs(D3DRS_ZWRITEENABLE, FALSE);
         },
         nullptr, nullptr, nullptr, 2, 1},
        {"one_zero_blending", [](Scene& s) { s.blend(D3DBLEND_ONE, D3DBLEND_ZERO); }, nullptr, nullptr, nullptr, 2, 1},
        {"write_mask",
         [](Scene& s) { s.rs(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA); }, nullptr,
         nullptr, nullptr, 2, 1},
        {"alpha_test",
         [](Scene& s) {
             // At diffuse alpha 0xFF a texel alpha of 0x30 fails and 0x70 passes; at 0x80 even
             // 0xB0, scaled to about 0x58, fails. The outcome depends on texture and vertices, not
             // on the target, so a repeat selects the same fragments.
             s.rs(D3DRS_ALPHATESTENABLE, TRUE);
             s.rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
             s.rs(D3DRS_ALPHAREF, 0x60);
         },
         nullptr, nullptr, nullptr, 2, 1},
        {"unindexed", nullptr, nullptr, nullptr,
         [](Scene& s) { return s.h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kTriangles); }, 2, 1},
        {"points", [](Scene& s) { s.rs(D3DRS_POINTSIZE, 0x40400000u); }, nullptr, nullptr,
         [](Scene& s) { return s.h.device->DrawPrimitive(D3DPT_POINTLIST, 0, kVertexCount); }, 2, 1},
        {"line_strip", nullptr, nullptr, nullptr,
         [](Scene& s) { return s.h.device->DrawIndexedPrimitive(D3DPT_LINESTRIP, 0, 0, kVertexCount, 0, 8); }, 2, 1},
        {"state_set_to_what_it_was", nullptr, [](Scene& s) { s.rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL); }, nullptr, nullptr,
         2, 1},

        // Something may have changed in between: drawn again.
        {"target_cleared", nullptr,
         [](Scene& s) { s.h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0); }, nullptr, nullptr, 2,
         0},
        {"depth_cleared", nullptr, [](Scene& s) { s.h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.55f, 0); },
         nullptr, nullptr, 2, 0},
        {"back_buffer_filled", nullptr,
         [](Scene& s) {
             IDirect3DSurface9* back = s.backBuffer();
             const RECT r{0, 0, 20, 12};
             s.h.device->ColorFill(back, &r, 0xFF00FF00u);
             back->Release();
         },
         nullptr, nullptr, 2, 0},
        {"back_buffer_written", nullptr,
         [&](Scene& s) {
             // Lock, write and unlock fall between the draws here. In back_buffer_lock_open the
             // lock spans both draws, and the write itself makes no call to the device.
             lockBack(s);
             scribble(s);
             unlockBack(s);
         },
         nullptr, nullptr, 2, 0},
        {"back_buffer_lock_open", lockBack, scribble, unlockBack, nullptr, 2, 0},
        {"presented", nullptr, [](Scene& s) { s.h.device->Present(nullptr, nullptr, nullptr, nullptr); }, nullptr,
         nullptr, 2, 0},
        {"device_reset",
         nullptr,
         [](Scene& s) {
             D3DPRESENT_PARAMETERS pp = s.h.pp;
             ASSERT_EQ(s.h.device->Reset(&pp), D3D_OK);
             // Reset puts the states back to their defaults and drops the bindings, so the second
             // draw needs them set again.
             s.bind();
         },
         nullptr, nullptr, 2, 0},
        {"vertices_written", nullptr, [&](Scene& s) { s.writeVertices(moveVertex); }, nullptr, nullptr, 2, 0},
        {"vertex_buffer_lock_open",
         [](Scene& s) { ASSERT_EQ(s.vb->Lock(0, 0, &s.held, 0), D3D_OK); },
         [](Scene& s) { static_cast<TLVertex*>(s.held)[1].y += 6; }, [](Scene& s) { s.vb->Unlock(); }, nullptr, 2, 0},
        {"indices_written", nullptr,
         [](Scene& s) {
             void* p = nullptr;
             ASSERT_EQ(s.ib->Lock(0, 0, &p, 0), D3D_OK);
             // Turns the first triangle from vertices 0, 1, 2 into 0, 7, 2. Index 7 is inside the
             // declared range of nine, so the draw still succeeds.
             static_cast<uint16_t*>(p)[1] = 7;
             s.ib->Unlock();
         },
         nullptr, nullptr, 2, 0},
        {"texels_written", nullptr, texels, nullptr, nullptr, 2, 0},
        {"texture_lock_open",
         [](Scene& s) {
             // Opened before the first draw and closed by the after hook, so the texel write
             // between the draws reaches the device through no call. The open lock alone must keep
             // the repeat from being passed over.
             D3DLOCKED_RECT lr{};
             ASSERT_EQ(s.tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
             s.held = lr.pBits;
         },
         [](Scene& s) { static_cast<uint32_t*>(s.held)[0] = 0xFF00FFFFu; }, [](Scene& s) { s.tex->UnlockRect(0); },
         nullptr, 2, 0},
        {"texture_filled", nullptr,
         [](Scene& s) {
             // Writes the texels through the level's surface, a route that does not use the
             // texture's own LockRect.
             IDirect3DSurface9* level = nullptr;
             ASSERT_EQ(s.tex->GetSurfaceLevel(0, &level), D3D_OK);
             s.h.device->ColorFill(level, nullptr, 0xFFFFFF00u);
             level->Release();
         },
         nullptr, nullptr, 2, 0},
        {"state_changed_and_back", nullptr,
         [](Scene& s) {
             // The states at both draws are equal, yet a redraw is expected, because each of these
             // calls changed the value at the time. In state_set_to_what_it_was the one call
             // changes nothing and the repeat is elided.
             s.rs(D3DRS_ZFUNC, D3DCMP_ALWAYS);
             s.rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
         },
         nullptr, nullptr, 2, 0},
        {"texture_stage_changed", nullptr,
         [](Scene& s) { s.h.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1); }, nullptr, nullptr, 2,
         0},
        {"world_changed", nullptr,
         [](Scene& s) {
             // The vertices are already in screen space, so this matrix does not move them; the
             // case still expects a redraw after the transform changed.
             D3DMATRIX m{};
             m._11 = m._22 = m._33 = m._44 = 2.0f;
             s.h.device->SetTransform(D3DTS_WORLD, &m);
         },
         nullptr, nullptr, 2, 0},
        {"other_draw_between", nullptr,
         [](Scene& s) { s.h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kVertexCount, 3, 1); }, nullptr,
         nullptr, 2, 0},
        {"other_range", nullptr, nullptr, nullptr,
         [](Scene& s) {  // alternately the first two and the last two triangles
             // The start index runs 0, 3, 0, 3. The third draw equals the first, but not the one
             // right before it, so none of the four is passed over.
             return s.h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kVertexCount, (s.calls++ % 2) * 3, 2);
         },
         4, 0},
        {"user_memory", nullptr, [](Scene& s) { s.user[1].y += 6; }, nullptr,
         [](Scene& s) { return s.h.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, s.user.data(),
                                                           sizeof(TLVertex)); },
         2, 0},
        {"source_alpha_blending", [](Scene& s) { s.blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA); }, nullptr, nullptr,
         nullptr, 2, 0},
        {"additive_blending", [](Scene& s) { s.blend(D3DBLEND_ONE, D3DBLEND_ONE); }, nullptr, nullptr, nullptr, 2, 0},
        {"destination_colour_blending",
         [](Scene& s) {
             s.blend(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
             // ALWAYS lets the repeat's fragments pass, so the target is multiplied by the source
             // a second time.
             s.rs(D3DRS_ZFUNC, D3DCMP_ALWAYS);
         },
         nullptr, nullptr, nullptr, 2, 0},
        {"notequal_writing", [](Scene& s) { s.rs(D3DRS_ZFUNC, D3DCMP_NOTEQUAL); }, nullptr, nullptr, nullptr, 2, 0},
    };
    for (const Case& c : cases) RunCase(c);
}

// The device keeps bounds on its depth buffer's values (what lets a draw
// that passes against all of them skip reading depth), for the whole buffer
// and per band of 16 rows: one value after a clear of the whole buffer,
// widened by partial clears and by draws that write depth (in the bands of
// the rows they cover), the buffer's initial value after a reset. The
// quads cover rows 4 to 13, in band 0; rows 16 to 23 are band 1.
TEST(SoftDeviceDepthBounds, FollowEveryWriteOfTheDepthBuffer) {
    // z0 is the depth at the left edge and z1 at the right, so equal values give a flat quad and
    // others one that slopes along x.
    auto quad = [](Scene& s, float z0, float z1) {
        const TLVertex v[] = {{4, 4, z0, 1, 0xFFFFFFFFu, 0, 0}, {20, 4, z1, 1, 0xFFFFFFFFu, 1, 0},
                              {20, 14, z1, 1, 0xFFFFFFFFu, 1, 1}, {4, 4, z0, 1, 0xFFFFFFFFu, 0, 0},
                              {20, 14, z1, 1, 0xFFFFFFFFu, 1, 1}, {4, 14, z0, 1, 0xFFFFFFFFu, 0, 1}};
        ASSERT_EQ(s.h.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(TLVertex)), D3D_OK);
    };
    auto clearZ = [](Scene& s, float z) { s.h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, z, 0); };
    // Depth is z * 65535 rounded to the nearest: 16383.75 gives 16384 and 32767.5 gives 32768.
    const uint16_t quarter = 16384, half = 32768;  // 0.25 and 0.5 as stored
    struct BoundsCase {
        const char* name;
        std::function<void(Scene&)> act;  // after a clear of colour and depth to 1.0
        uint16_t low, high;        // the whole buffer's
        uint16_t low1, high1;      // band 1's (band 0 holds the quads)
    };
    // The bounds must enclose the stored depths but need not be tight. In flat_draws_after_a_clear
    // the quad at 0.5 fails LESSEQUAL against 0.25, yet the high bound rises to 0.5. In
    // sloped_draw and line_draw the low bound drops to 0, below any depth drawn.
    const BoundsCase cases[] = {
        {"whole_clear", [&](Scene& s) { clearZ(s, 0.25f); }, quarter, quarter, quarter, quarter},
        {"clear_of_a_rectangle",
         [](Scene& s) {
             // Rows 2 to 9 lie in band 0: its low falls to 0.25, high stays 0xFFFF for the pixels
             // left out, and band 1 keeps its values.
             const D3DRECT r{2, 2, 10, 10};
             s.h.device->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
         },
         quarter, 0xFFFF, 0xFFFF, 0xFFFF},
        {"clear_of_a_rectangle_in_band_1",
         [](Scene& s) {
             const D3DRECT r{2, 18, 10, 20};
             s.h.device->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
         },
         quarter, 0xFFFF, quarter, 0xFFFF},
        {"clear_in_a_smaller_viewport",
         [&](Scene& s) {
             // A clear without rectangles covers the viewport, here 16 x 12 of 32 x 24 pixels, so
             // it may widen the bounds but not replace them.
             const D3DVIEWPORT9 vp{0, 0, 16, 12, 0.0f, 1.0f};
             s.h.device->SetViewport(&vp);
             clearZ(s, 0.25f);
         },
         quarter, 0xFFFF, 0xFFFF, 0xFFFF},
        {"clear_of_colour_alone",
         [](Scene& s) { s.h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 0.25f, 0); }, 0xFFFF, 0xFFFF,
         0xFFFF, 0xFFFF},
        {"flat_draw_writing_depth", [&](Scene& s) { quad(s, 0.5f, 0.5f); }, half, 0xFFFF, 0xFFFF, 0xFFFF},
        {"flat_draws_after_a_clear",
         [&](Scene& s) {
             clearZ(s, 0.25f);
             quad(s, 0.5f, 0.5f);
         },
         quarter, half, quarter, quarter},
        {"draw_not_writing_depth",
         [&](Scene& s) {
             s.rs(D3DRS_ZWRITEENABLE, FALSE);
             quad(s, 0.5f, 0.5f);
         },
         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {"sloped_draw", [&](Scene& s) { quad(s, 0.25f, 0.5f); }, 0, 0xFFFF, 0xFFFF, 0xFFFF},
        {"line_draw",
         [](Scene& s) {
             // Runs from row 2 towards row 20 and so crosses into band 1, whose bounds must widen
             // too.
             const TLVertex v[] = {{2, 2, 0.5f, 1, 0xFFFFFFFFu, 0, 0}, {30, 20, 0.5f, 1, 0xFFFFFFFFu, 1, 1}};
             ASSERT_EQ(s.h.device->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(TLVertex)), D3D_OK);
         },
         0, 0xFFFF, 0, 0xFFFF},
        {"clear_after_draws",
         [&](Scene& s) {
             quad(s, 0.25f, 0.5f);
             clearZ(s, 0.5f);
         },
         half, half, half, half},
        {"reset",
         [&](Scene& s) {
             // Moves depth away from 0xFFFF first, so bounds left over from before the Reset would
             // be noticed.
             clearZ(s, 0.25f);
             D3DPRESENT_PARAMETERS pp = s.h.pp;
             ASSERT_EQ(s.h.device->Reset(&pp), D3D_OK);
         },
         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(true);
        ASSERT_TRUE(s.ok);
        c.act(s);
        const platform::soft::RenderTarget& t = s.h.soft()->renderTarget();
        EXPECT_EQ(t.depthLow, c.low);
        EXPECT_EQ(t.depthHigh, c.high);
        ASSERT_NE(t.bands, nullptr);
        ASSERT_EQ(t.bands->low.size(), 2u);
        EXPECT_EQ(t.bands->low[1], c.low1);
        EXPECT_EQ(t.bands->high[1], c.high1);
        const std::vector<uint16_t> depths = s.depths();
        // Whatever the table says, each stored depth must lie inside both pairs of bounds, because
        // draws skip reading depth on their word. Entry 600 is row 18, hence band 1.
        for (size_t i = 0; i < depths.size(); ++i) {
            const uint16_t z = depths[i];
            const size_t band = i / kWidth / 16;
            ASSERT_GE(z, t.depthLow);
            ASSERT_LE(z, t.depthHigh);
            ASSERT_GE(z, t.bands->low[band]) << "band " << band;
            ASSERT_LE(z, t.bands->high[band]) << "band " << band;
        }
    }
}

}  // namespace ondavi::test
