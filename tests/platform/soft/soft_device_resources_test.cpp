// The software device's memory: back buffer access, Clear, ColorFill,
// textures and their levels, vertex and index buffers, and the range checks
// of draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9_quads.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {


::testing::AssertionResult RegionIs(const SoftDeviceHarness& h, const RECT& inside, uint32_t in, uint32_t out,
                                    const std::string& name) {
    // Pixels inside the rectangle must equal in, the rest out. The right and bottom edges are
    // excluded, so RECT{0, 0, 0, 0} holds no pixel and asks for out everywhere, while a rectangle
    // over the whole target leaves out without effect. The first pixel that differs ends the
    // check, with the picture saved under name.
    int w = 0, ht = 0;
    const std::vector<uint32_t> px = h.backBuffer(&w, &ht);
    for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) {
            const bool isIn = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
            const uint32_t want = isIn ? in : out;
            const uint32_t got = px[static_cast<size_t>(y) * w + x];
            if (got != want) {
                const std::string file = h.saveBackBuffer(name);
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is %08x, expected %08x", x, y, got, want);
                return ::testing::AssertionFailure() << text << "; picture " << file;
            }
        }
    return ::testing::AssertionSuccess();
}

// ---- back buffer ---------------------------------------------------------------

TEST(SoftBackBuffer, LocksWholeOrPartWithPitchInBytes) {
    SoftDeviceHarness h({.width = 30, .height = 20});
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT whole{};
    ASSERT_EQ(back->LockRect(&whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(whole.Pitch, 30 * 4);
    // A surface holds one lock at a time. The second is refused without ending the first, so the
    // next UnlockRect succeeds and the one after it does not.
    D3DLOCKED_RECT again{};
    EXPECT_EQ(back->LockRect(&again, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(back->UnlockRect(), D3D_OK);
    EXPECT_EQ(back->UnlockRect(), D3DERR_INVALIDCALL);

    const RECT part{5, 3, 9, 7};
    D3DLOCKED_RECT sub{};
    ASSERT_EQ(back->LockRect(&sub, &part, 0), D3D_OK);
    EXPECT_EQ(sub.Pitch, 30 * 4);
    // The part starts 3 * 120 + 5 * 4 = 380 bytes past the pointer of the earlier whole lock.
    // Comparing across two locks also requires the memory to stay in place between them.
    EXPECT_EQ(static_cast<uint8_t*>(sub.pBits), static_cast<uint8_t*>(whole.pBits) + 3 * whole.Pitch + 5 * 4);
    // Rows are stepped by the pitch of the whole surface, since a locked part is a window into it
    // and not a packed copy.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(sub.pBits) + y * sub.Pitch)[x] = 0x00ABCDEFu;
    ASSERT_EQ(back->UnlockRect(), D3D_OK);
    // The back buffer stores what was written, top byte included.
    EXPECT_TRUE(RegionIs(h, part, 0x00ABCDEFu, 0u, "backbuffer_sublock"));

    // Each breaks one rule of a 30 x 20 surface: left below 0, right past 30, bottom past 20, left
    // beyond right. No lock is open here, so the refusals come from the rectangles.
    for (RECT bad : {RECT{-1, 0, 4, 4}, RECT{0, 0, 31, 4}, RECT{0, 0, 4, 21}, RECT{6, 0, 5, 4}}) {
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(back->LockRect(&lr, &bad, 0), D3DERR_INVALIDCALL) << bad.left << " " << bad.right;
    }
    EXPECT_EQ(back->LockRect(nullptr, nullptr, 0), D3DERR_INVALIDCALL);
    back->Release();

    IDirect3DSurface9* none = nullptr;
    EXPECT_EQ(h.device->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
}

TEST(SoftBackBuffer, SurfaceHoldsTheDeviceAndAnswersForIt) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(back->GetType(), D3DRTYPE_SURFACE);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(back->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, h.device);
    // GetDevice added a reference, which has to go before the counts below are taken.
    owner->Release();
    // The surface's reference is a reference on the device.
    EXPECT_EQ(h.device->AddRef(), 3u);
    h.device->Release();
    back->Release();
    EXPECT_EQ(h.device->AddRef(), 2u);
    h.device->Release();
}

// ---- Clear --------------------------------------------------------------------

TEST(SoftClear, FillsTheViewportsColourAndDepth) {
    SoftDeviceHarness h({.width = 20, .height = 10});
    ASSERT_EQ(h.createResult, D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF04000Fu, 1.0f, 0), D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 20, 10}, 0xFF04000Fu, 0, "clear_full"));
    EXPECT_EQ(h.depthAt(0, 0), 0xFFFF);
    EXPECT_EQ(h.depthAt(19, 9), 0xFFFF);

    // A smaller viewport limits the clear.
    const D3DVIEWPORT9 vp{4, 2, 8, 5, 0.0f, 1.0f};
    ASSERT_EQ(h.device->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00112233u, 0.0f, 0), D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{4, 2, 12, 7}, 0x00112233u, 0xFF04000Fu, "clear_viewport"));
    EXPECT_EQ(h.depthAt(4, 2), 0);
    EXPECT_EQ(h.depthAt(3, 2), 0xFFFF);
    EXPECT_EQ(h.depthAt(12, 6), 0xFFFF);
}

TEST(SoftClear, DepthIsTheNearestOfZTimes65535) {
    SoftDeviceHarness h({.width = 4, .height = 4});
    ASSERT_EQ(h.createResult, D3D_OK);
    // Halves go up: 0.5 * 65535 = 32767.5 is stored as 32768, and 0.1 * 65535 = 6553.5 as 6554.
    // Values outside 0 to 1 are clamped, so -2 gives 0 and 3 gives 65535.
    struct Case {
        float z;
        uint16_t stored;
    } cases[] = {{0.0f, 0}, {1.0f, 65535}, {0.5f, 32768}, {0.25f, 16384}, {0.1f, 6554},
                 {1.0f / 65535.0f, 1}, {-2.0f, 0}, {3.0f, 65535}};
    for (const Case& c : cases) {
        ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, c.z, 0), D3D_OK);
        EXPECT_EQ(h.depthAt(2, 1), c.stored) << c.z;
    }
}

TEST(SoftClear, RectanglesAreClippedToTheViewport) {
    SoftDeviceHarness h({.width = 20, .height = 10});
    ASSERT_EQ(h.createResult, D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
    const D3DVIEWPORT9 vp{0, 0, 15, 10, 0.0f, 1.0f};
    ASSERT_EQ(h.device->SetViewport(&vp), D3D_OK);
    // The viewport spans 15 of the 20 columns. The second rectangle is cut to x 12 to 14 and y 0
    // to 1. The third has no width and the fourth runs backwards; both must clear nothing without
    // making the call fail.
    const D3DRECT rects[] = {{2, 1, 5, 3}, {12, -4, 40, 2}, {7, 7, 7, 9}, {9, 9, 3, 3}};
    ASSERT_EQ(h.device->Clear(4, rects, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000u, 0.5f, 0), D3D_OK);
    int w = 0, ht = 0;
    const std::vector<uint32_t> px = h.backBuffer(&w, &ht);
    for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) {
            const bool first = x >= 2 && x < 5 && y >= 1 && y < 3;
            const bool second = x >= 12 && x < 15 && y < 2;  // cut at the viewport's right edge
            const bool hit = first || second;
            ASSERT_EQ(px[static_cast<size_t>(y) * w + x], hit ? 0xFFFF0000u : 0xFF000000u)
                << "(" << x << ", " << y << ") " << h.saveBackBuffer("clear_rects");
            ASSERT_EQ(h.depthAt(x, y), hit ? 32768 : 65535) << x << ", " << y;
        }
}

TEST(SoftClear, FlagsChooseThePlanesAndTheWriteMaskDoesNotApply) {
    SoftDeviceHarness h({.width = 8, .height = 8});
    ASSERT_EQ(h.createResult, D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF101010u, 1.0f, 0), D3D_OK);
    // Passes a new colour with the depth flag alone, so a device that ignored the flags would turn
    // the pixel into 0xFF202020.
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFF202020u, 0.0f, 0), D3D_OK);
    EXPECT_EQ(h.backPixel(3, 3), 0xFF101010u);
    EXPECT_EQ(h.depthAt(3, 3), 0);
    // With this mask a draw would leave the colour alone; Clear must write it all the same. Depth
    // has to stay at 0, since the 1.0 passed next comes without the depth flag.
    ASSERT_EQ(h.device->SetRenderState(D3DRS_COLORWRITEENABLE, 0), D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF303030u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(h.backPixel(3, 3), 0xFF303030u);
    EXPECT_EQ(h.depthAt(3, 3), 0);

    // A count without rectangles is refused, and so is a stencil clear. The last check shows that
    // neither call touched the colour.
    EXPECT_EQ(h.device->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.backPixel(3, 3), 0xFF303030u);
}

// ---- ColorFill -------------------------------------------------------------------

TEST(SoftColorFill, FillsTheRectangleOfTheBackBuffer) {
    SoftDeviceHarness h({.width = 16, .height = 12});
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(h.device->ColorFill(back, nullptr, 0xFF0000FFu), D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 16, 12}, 0xFF0000FFu, 0, "colorfill_full"));
    const RECT r{10, 10, 20, 20};
    // The rectangle reaches past 16 x 12 and is refused as a whole. Clear would cut it to the
    // viewport; ColorFill does not clip.
    EXPECT_EQ(h.device->ColorFill(back, &r, 0xFFFFFFFFu), D3DERR_INVALIDCALL);
    const RECT box{10, 4, 16, 12};  // right and bottom excluded, touching the edges
    ASSERT_EQ(h.device->ColorFill(back, &box, 0xFF00FF00u), D3D_OK);
    EXPECT_TRUE(RegionIs(h, box, 0xFF00FF00u, 0xFF0000FFu, "colorfill_box"));
    back->Release();
}

TEST(SoftColorFill, RectanglesOutsideTheSurfaceAreRefusedAndChangeNothing) {
    SoftDeviceHarness h({.width = 16, .height = 12});
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(h.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // The first four put one side each out of range, the next two have left past right and top
    // past bottom, and the last lies wholly outside. Nothing was drawn before, so the buffer must
    // still read 0 everywhere.
    const RECT bad[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {15, 0, 17, 1}, {0, 11, 1, 13}, {5, 5, 4, 6}, {5, 5, 6, 4},
                        {16, 12, 17, 13}};
    for (const RECT& r : bad)
        EXPECT_EQ(h.device->ColorFill(back, &r, 0xFFFFFFFFu), D3DERR_INVALIDCALL)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 0, 0}, 0, 0, "colorfill_refused"));
    // One-pixel fills at the last column and row are inside.
    const RECT corner{15, 11, 16, 12};
    EXPECT_EQ(h.device->ColorFill(back, &corner, 0xFFFFFFFFu), D3D_OK);
    EXPECT_EQ(h.backPixel(15, 11), 0xFFFFFFFFu);

    // The same rectangle was accepted just above, so the refusal that follows is due to the open
    // lock.
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(back->LockRect(&lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(h.device->ColorFill(back, &corner, 0), D3DERR_INVALIDCALL);  // locked
    back->UnlockRect();
    back->Release();
    EXPECT_EQ(h.device->ColorFill(nullptr, nullptr, 0), D3DERR_INVALIDCALL);
}

TEST(SoftColorFill, WorksOnTextureLevelsAndMakesOpaqueFormatsOpaque) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // X8R8G8B8 has no alpha of its own, so its top byte must be stored as 0xFF whatever the fill
    // colour says.
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(h.device->CreateTexture(8, 4, 0, 0, f, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
        IDirect3DSurface9* level1 = nullptr;
        ASSERT_EQ(tex->GetSurfaceLevel(1, &level1), D3D_OK);
        const RECT r{1, 0, 3, 2};
        ASSERT_EQ(h.device->ColorFill(level1, &r, 0x40302010u), D3D_OK);
        const RECT outside{0, 0, 5, 2};  // level 1 is 4 x 2
        EXPECT_EQ(h.device->ColorFill(level1, &outside, 0), D3DERR_INVALIDCALL);
        // The cast reaches the device's own texel store, so the stored values are checked without
        // a lock in between.
        auto* soft = dynamic_cast<platform::soft::SoftTexture*>(tex);
        const platform::soft::TextureLevel& l = soft->data().levels[1];
        // 0x40302010 keeps its alpha in A8R8G8B8 and becomes 0xFF302010 in X8R8G8B8. Texels
        // outside the rectangle still have the value of a fresh texture.
        const uint32_t filled = f == D3DFMT_X8R8G8B8 ? 0xFF302010u : 0x40302010u;
        const uint32_t untouched = f == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(l.texels[y * 4 + x], (x >= 1 && x < 3) ? filled : untouched) << f << " " << x << "," << y;
        level1->Release();
        tex->Release();
    }
}

// ---- textures --------------------------------------------------------------------

TEST(SoftTexture, LevelChainsHaveTheDocumentedSizes) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // Each side is halved and rounded down, but not below 1, until both are 1: 5 x 5 gives 2 x 2
    // and 1 x 1, and 8 x 2 goes on as 4 x 1, 2 x 1 and 1 x 1. A count of 0 asks for this whole
    // chain; another count cuts it short.
    struct Case {
        UINT w, h, levels;
        std::vector<std::pair<UINT, UINT>> sizes;
    } cases[] = {
        {5, 5, 0, {{5, 5}, {2, 2}, {1, 1}}},
        {8, 2, 0, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {1, 1, 0, {{1, 1}}},
        {1000, 504, 0, {{1000, 504}, {500, 252}, {250, 126}, {125, 63}, {62, 31}, {31, 15}, {15, 7}, {7, 3}, {3, 1}, {1, 1}}},
        {256, 256, 2, {{256, 256}, {128, 128}}},
        {7, 3, 1, {{7, 3}}},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(h.device->CreateTexture(c.w, c.h, c.levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
                  D3D_OK);
        // An ASSERT, because the loop below reads as many levels as are expected.
        ASSERT_EQ(tex->GetLevelCount(), c.sizes.size()) << c.w << "x" << c.h;
        auto* soft = dynamic_cast<platform::soft::SoftTexture*>(tex);
        for (UINT i = 0; i < c.sizes.size(); ++i) {
            D3DSURFACE_DESC d{};
            ASSERT_EQ(tex->GetLevelDesc(i, &d), D3D_OK);
            EXPECT_EQ(d.Width, c.sizes[i].first) << c.w << "x" << c.h << " level " << i;
            EXPECT_EQ(d.Height, c.sizes[i].second) << c.w << "x" << c.h << " level " << i;
            EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
            EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
            EXPECT_EQ(d.Type, D3DRTYPE_SURFACE);
            // The public description and the stored level must agree, and the texels must be
            // packed, width * height of them without padding.
            const platform::soft::TextureLevel& l = soft->data().levels[i];
            EXPECT_EQ(static_cast<UINT>(l.width), c.sizes[i].first);
            EXPECT_EQ(static_cast<UINT>(l.height), c.sizes[i].second);
            EXPECT_EQ(l.texels.size(), static_cast<size_t>(c.sizes[i].first) * c.sizes[i].second);
        }
        D3DSURFACE_DESC d{};
        EXPECT_EQ(tex->GetLevelDesc(static_cast<UINT>(c.sizes.size()), &d), D3DERR_INVALIDCALL);
        EXPECT_EQ(soft->data().format, D3DFMT_A8R8G8B8);
        tex->Release();
    }
}

TEST(SoftTexture, RefusesWhatItCannotHold) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // Limits are tried at their edge: width 8192 is accepted and 8193 refused, and a 4 x 4 texture
    // has three levels (4, 2, 1), so asking for four fails.
    struct Case {
        const char* what;
        UINT w, h, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
    } cases[] = {
        {"24-bit", 4, 4, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {"16-bit", 4, 4, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {"zero width", 0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {"zero height", 4, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {"too wide", 8193, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {"too many levels", 4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {"render target", 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
        {"widest", 8192, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3D_OK},
        {"default pool", 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3D_OK},
        {"system memory", 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK},
    };
    for (const Case& c : cases) {
        // Starts as a non-null address that is not a texture, so the null check below proves that
        // a refused call writes the pointer. It may be used only after a call that succeeded.
        IDirect3DTexture9* tex = reinterpret_cast<IDirect3DTexture9*>(&h);
        EXPECT_EQ(h.device->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &tex, nullptr), c.expected)
            << c.what;
        if (c.expected == D3D_OK) {
            ASSERT_NE(tex, nullptr);
            tex->Release();
        } else {
            EXPECT_EQ(tex, nullptr) << c.what;
        }
    }
}

TEST(SoftTexture, LocksPerLevelAndOpaqueFormatsReadAsOpaque) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        IDirect3DTexture9* tex = nullptr;
        // Level 0 is 6 x 4 and level 1 is 3 x 2, which gives pitches of 24 and 12 bytes.
        ASSERT_EQ(h.device->CreateTexture(6, 4, 2, 0, f, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
        auto* soft = dynamic_cast<platform::soft::SoftTexture*>(tex);
        // Fresh texels: transparent black, or opaque black for X8.
        EXPECT_EQ(soft->data().levels[0].texels[0], f == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u);

        const RECT part{2, 1, 5, 3};
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(0, &lr, &part, 0), D3D_OK);
        EXPECT_EQ(lr.Pitch, 6 * 4);
        D3DLOCKED_RECT twice{};
        EXPECT_EQ(tex->LockRect(0, &twice, nullptr, 0), D3DERR_INVALIDCALL);
        D3DLOCKED_RECT level1{};
        ASSERT_EQ(tex->LockRect(1, &level1, nullptr, 0), D3D_OK);  // other levels lock on their own
        EXPECT_EQ(level1.Pitch, 3 * 4);
        ASSERT_EQ(tex->UnlockRect(1), D3D_OK);
        // The locked part begins at texel (2, 1), so row[0] is (2, 1), row[2] is (4, 1), and entry
        // 1 one pitch further is (3, 2). The checks below find them at 1 * 6 + 2, 1 * 6 + 4 and 2
        // * 6 + 3.
        auto* row = static_cast<uint32_t*>(lr.pBits);
        row[0] = 0x00123456u;
        row[2] = 0x80FFFFFFu;
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + lr.Pitch)[1] = 0x7F000001u;
        ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        EXPECT_EQ(tex->UnlockRect(0), D3DERR_INVALIDCALL);

        const auto& t = soft->data().levels[0].texels;
        // In X8R8G8B8 the written top bytes 0x00, 0x80 and 0x7F must be 0xFF after the unlock. In
        // A8R8G8B8 this mask is 0 and the values must come through unchanged.
        const uint32_t opaque = f == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
        EXPECT_EQ(t[1 * 6 + 2], 0x00123456u | opaque) << f;
        EXPECT_EQ(t[1 * 6 + 4], 0x80FFFFFFu | opaque) << f;
        EXPECT_EQ(t[2 * 6 + 3], 0x7F000001u | opaque) << f;
        EXPECT_EQ(t[0], f == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u);

        for (RECT bad : {RECT{0, 0, 7, 1}, RECT{0, 0, 1, 5}, RECT{-1, 0, 1, 1}, RECT{3, 0, 2, 1}}) {
            D3DLOCKED_RECT x{};
            EXPECT_EQ(tex->LockRect(0, &x, &bad, 0), D3DERR_INVALIDCALL);
        }
        D3DLOCKED_RECT x{};
        // Two levels were made, so index 2 is refused for locking and unlocking alike.
        EXPECT_EQ(tex->LockRect(2, &x, nullptr, 0), D3DERR_INVALIDCALL);
        EXPECT_EQ(tex->UnlockRect(2), D3DERR_INVALIDCALL);
        tex->Release();
    }
}

TEST(SoftTexture, SurfaceLevelsShareTexelsAndKeepTheTextureAlive) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    // The full chain of 16 x 8 has five levels, 0 to 4. Level 2 is 4 x 2, and index 5 does not
    // exist.
    ASSERT_EQ(h.device->CreateTexture(16, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(2, &s), D3D_OK);
    // Preset to a live surface, so the null afterwards is the refused call's doing.
    IDirect3DSurface9* none = s;
    EXPECT_EQ(tex->GetSurfaceLevel(5, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
    tex->Release();  // the surface's reference keeps the texture

    D3DSURFACE_DESC d{};
    ASSERT_EQ(s->GetDesc(&d), D3D_OK);
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(d.Height, 2u);
    EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    // Written through the surface and read back through the texture, which works when both lock
    // the same memory. The test no longer has its own reference on tex, so s must be held until
    // that is done.
    static_cast<uint32_t*>(lr.pBits)[3] = 0x11223344u;
    ASSERT_EQ(s->UnlockRect(), D3D_OK);
    ASSERT_EQ(tex->LockRect(2, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[3], 0x11223344u);
    tex->UnlockRect(2);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(s->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, h.device);
    owner->Release();
    EXPECT_EQ(s->Release(), 0u);  // the last reference: texture and surface go
}

// A sprite drawn 1:1 with the alpha test over a texture whose every second
// row is transparent and the others of one value (the kind of picture the
// kernels pass over unread or draw from one value, by what they derive
// from the texels), then the texels changed through each way of writing
// them and the sprite drawn again: every draw shows the texels as they are
// then, while a lock is open too.
TEST(SoftTexture, DrawsShowTexelsWrittenAfterEarlierDraws) {
    constexpr int kW = 128, kH = 64;
    SoftDeviceHarness h({.width = kW, .height = kH});
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DDevice9* d = h.device;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(d->CreateTexture(kW, kH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    const uint32_t red = 0xFFFF0000u, black = 0xFF000000u;
    // drawAndCheck compares with this alone, so a write of texels below must be matched here, by
    // setRow, setTexel or by hand.
    std::vector<uint32_t> want(static_cast<size_t>(kW) * kH);  // what each pixel must show
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Odd rows are green with alpha 0. They fail the alpha test, GREATER 0, and must show
            // the black of the clear instead of green.
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = y % 2 ? 0x0000FF00u : red;
            want[static_cast<size_t>(y) * kW + x] = y % 2 ? black : red;
        }
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);

    struct TLTex {
        float x, y, z, rhw;
        D3DCOLOR c;
        float u, v;
    };
    // Direct3D 9 puts pixel centres on whole coordinates. The half-pixel shift gives pixel x the
    // coordinate u = (x + 0.5) / 128, the middle of texel x; without it samples would fall on the
    // border between two texels.
    const float r = kW - 0.5f, b = kH - 0.5f;
    const TLTex tl{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, tr{r, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
        bl{-0.5f, b, 0, 1, 0xFFFFFFFFu, 0, 1}, br{r, b, 0, 1, 0xFFFFFFFFu, 1, 1};
    const TLTex quad[6] = {tl, tr, br, tl, br, bl};  // as the sprite batch lists them
    ASSERT_EQ(d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(d->SetTexture(0, tex), D3D_OK);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d->SetRenderState(D3DRS_ALPHAREF, 0);
    // At alpha 0xFF this blending yields the source colour itself, so the expected pixel is simply
    // the texel.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    int round = 0;
    // Clears, draws and compares the whole picture, and saves it at the first wrong pixel. FAIL
    // returns from the lambda alone, so the later steps still run.
    auto drawAndCheck = [&](const char* what) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, black, 1.0f, 0);
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TLTex)), D3D_OK);
        const std::vector<uint32_t> got = h.backBuffer();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (got[static_cast<size_t>(y) * kW + x] != want[static_cast<size_t>(y) * kW + x]) {
                    const std::string file = h.saveBackBuffer(std::string("texels_written_") + std::to_string(round));
                    FAIL() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                           << got[static_cast<size_t>(y) * kW + x] << ", expected "
                           << want[static_cast<size_t>(y) * kW + x] << "; picture " << file;
                }
        ++round;
    };
    // Writes texels and expectation together. The rule of colour or black holds for alpha 0xFF and
    // 0; a value in between would be blended and match neither.
    auto setRow = [&](uint32_t* rowBits, int y, uint32_t colour) {
        for (int x = 0; x < kW; ++x) {
            rowBits[x] = colour;
            want[static_cast<size_t>(y) * kW + x] = (colour >> 24) ? colour : black;
        }
    };
    drawAndCheck("as made");
    // Repeats the draw with nothing changed, so that anything derived from the texels at the first
    // draw can be in use before they are written.
    drawAndCheck("drawn again");

    // A locked part of the level, written and unlocked.
    const RECT row1{0, 1, kW, 2};
    ASSERT_EQ(tex->LockRect(0, &lr, &row1, 0), D3D_OK);
    setRow(static_cast<uint32_t*>(lr.pBits), 1, 0xFF00FF00u);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    drawAndCheck("after LockRect of row 1");

    // The level's surface filled.
    IDirect3DSurface9* level = nullptr;
    // The surface is kept to the end of the test: the fill here, the open lock and the later fill
    // of one texel go through it.
    ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
    const RECT row3{0, 3, kW, 4};
    ASSERT_EQ(d->ColorFill(level, &row3, 0xFF0000FFu), D3D_OK);
    for (int x = 0; x < kW; ++x) want[static_cast<size_t>(3) * kW + x] = 0xFF0000FFu;
    drawAndCheck("after ColorFill of row 3");

    // Written through the surface while its lock stays open, drawn in
    // between; then a row made transparent again.
    ASSERT_EQ(level->LockRect(&lr, nullptr, 0), D3D_OK);
    // Reads lr at each call, so it is valid while lr describes an open lock of the whole level.
    // setTexel overwrites lr with a lock of one texel, and rowOf is used again after the texture
    // has been locked whole.
    auto rowOf = [&](int y) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch); };
    setRow(rowOf(5), 5, 0xFFFFFF00u);
    // The write comes after LockRect and before UnlockRect, so no call announces it. Row 5 was
    // transparent in the earlier draws and must now appear.
    drawAndCheck("row 5 written, lock open");
    setRow(rowOf(7), 7, 0xFF00FFFFu);
    // Row 0 goes the other way, from red to alpha 0, so its pixels must turn black.
    setRow(rowOf(0), 0, 0x00FFFFFFu);
    drawAndCheck("rows 7 and 0 written, lock still open");
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    drawAndCheck("unlocked");
    ASSERT_EQ(tex->LockRect(0, &lr, &row1, 0), D3D_OK);
    setRow(static_cast<uint32_t*>(lr.pBits), 1, 0x00000000u);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    drawAndCheck("row 1 transparent again");

    // One texel of a row of one value (red row 2) and of a transparent row
    // (row 9) written, at the first, middle and last place, then written
    // back: the rows are of one value, then not, then again.
    auto setTexel = [&](int x, int y, uint32_t colour) {
        const RECT one{x, y, x + 1, y + 1};
        ASSERT_EQ(tex->LockRect(0, &lr, &one, 0), D3D_OK);
        *static_cast<uint32_t*>(lr.pBits) = colour;
        ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        want[static_cast<size_t>(y) * kW + x] = (colour >> 24) ? colour : black;
    };
    // Columns 0, 64 and 127. Row 2 goes from one value to two and back, row 9 from transparent to
    // one visible texel and back, with a draw checked after each step.
    for (int x : {0, kW / 2, kW - 1}) {
        setTexel(x, 2, 0xFF00FF00u);
        setTexel(x, 9, 0xFFFFFFFFu);
        drawAndCheck("one texel of rows 2 and 9 written");
        setTexel(x, 2, red);
        setTexel(x, 9, 0x0000FF00u);
        drawAndCheck("the texels of rows 2 and 9 written back");
    }

    // One texel filled.
    const RECT texel4{kW / 3, 4, kW / 3 + 1, 5};
    ASSERT_EQ(d->ColorFill(level, &texel4, 0xFF808080u), D3D_OK);
    want[static_cast<size_t>(4) * kW + kW / 3] = 0xFF808080u;
    drawAndCheck("after ColorFill of one texel of row 4");

    // Written through a read-only lock, whose memory is writable: a whole
    // row given another value, one texel of another row changed.
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    setRow(rowOf(6), 6, 0xFF808000u);
    rowOf(8)[kW - 1] = 0xFF0000FFu;
    want[static_cast<size_t>(8) * kW + kW - 1] = 0xFF0000FFu;
    drawAndCheck("rows 6 and 8 written through a read-only lock, lock open");
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    drawAndCheck("rows 6 and 8 written through a read-only lock");
    level->Release();
    tex->Release();
}

TEST(SoftTexture, OutlivesItsDeviceWithoutAnsweringForIt) {
    IDirect3DTexture9* tex = nullptr;
    {
        SoftDeviceHarness h;
        ASSERT_EQ(h.createResult, D3D_OK);
        ASSERT_EQ(h.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
        // Binding makes the device hold a reference, which it must drop when the harness goes. The
        // final Release returning 0 shows that it did.
        ASSERT_EQ(h.device->SetTexture(0, tex), D3D_OK);
    }
    // Preset to a value that is not null, so the check below shows that the failing GetDevice
    // clears it.
    IDirect3DDevice9* owner = reinterpret_cast<IDirect3DDevice9*>(&tex);
    EXPECT_EQ(tex->GetDevice(&owner), D3DERR_INVALIDCALL);
    EXPECT_EQ(owner, nullptr);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    EXPECT_EQ(tex->Release(), 0u);
}

// ---- vertex and index buffers ------------------------------------------------------

TEST(SoftBuffers, LockRangesAndDescriptions) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(h.device->CreateVertexBuffer(100, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb,
                                           nullptr),
              D3D_OK);
    D3DVERTEXBUFFER_DESC vd{};
    ASSERT_EQ(vb->GetDesc(&vd), D3D_OK);
    EXPECT_EQ(vd.Size, 100u);
    EXPECT_EQ(vd.FVF, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(vd.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(vd.Usage, D3DUSAGE_WRITEONLY);
    EXPECT_EQ(vd.Type, D3DRTYPE_VERTEXBUFFER);

    void* whole = nullptr;
    void* part = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &whole, 0), D3D_OK);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // 40 + 60 ends exactly at byte 100 and is accepted; the 61 bytes tried further down are one
    // too many.
    ASSERT_EQ(vb->Lock(40, 60, &part, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(part), static_cast<uint8_t*>(whole) + 40);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(vb->Lock(40, 0, &part, 0), D3D_OK);  // to the end
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(40, 61, &part, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(101, 0, &part, 0), D3DERR_INVALIDCALL);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so comparing the plain sum with the size would
    // let this range through.
    EXPECT_EQ(vb->Lock(0xFFFFFFF0u, 0x20, &part, 0), D3DERR_INVALIDCALL);
    // The last successful lock left an address in part, so null here is what a refused lock
    // stores.
    EXPECT_EQ(part, nullptr);
    vb->Release();

    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(h.device->CreateIndexBuffer(36, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    D3DINDEXBUFFER_DESC id{};
    ASSERT_EQ(ib->GetDesc(&id), D3D_OK);
    EXPECT_EQ(id.Size, 36u);
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    EXPECT_EQ(id.Type, D3DRTYPE_INDEXBUFFER);
    ASSERT_EQ(ib->Lock(0, 36, &whole, 0), D3D_OK);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    EXPECT_EQ(ib->Lock(2, 36, &whole, 0), D3DERR_INVALIDCALL);
    ib->Release();

    // ib still has the address of the released buffer, so the null check shows that a refused
    // creation clears the pointer. The same goes for vb with size 0.
    EXPECT_EQ(h.device->CreateIndexBuffer(36, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(ib, nullptr);
    EXPECT_EQ(h.device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb, nullptr);
}

// ---- draws: the ranges the device checks before the pipeline reads ------------------

struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
};
// Describes Vertex: 16 bytes of position and 4 of colour. The stride of 16 used in the tests below
// is therefore too short.
constexpr DWORD kVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Gives each test a device with room for six vertices and six indices. The vertex buffer is left
// unwritten, as the tests on it concern ranges and bindings. Nothing is bound until a test calls
// bind(), so a draw before it can show the refusal.
class SoftDrawRanges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.createResult, D3D_OK);
        ASSERT_EQ(h.device->CreateVertexBuffer(6 * sizeof(Vertex), 0, kVertexFvf, D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        ASSERT_EQ(h.device->CreateIndexBuffer(6 * sizeof(uint16_t), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
                  D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        // Two triangles sharing an edge. The highest index is 3, so four declared vertices are
        // enough.
        const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
        std::memcpy(p, idx, sizeof idx);
        ib->Unlock();
        ASSERT_EQ(h.device->SetFVF(kVertexFvf), D3D_OK);
    }
    // Runs before the fixture's members are destroyed, so the device still exists. The null checks
    // matter when SetUp stopped early.
    void TearDown() override {
        if (vb) vb->Release();
        if (ib) ib->Release();
    }
    void bind() {
        ASSERT_EQ(h.device->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
        ASSERT_EQ(h.device->SetIndices(ib), D3D_OK);
    }

    SoftDeviceHarness h{{.width = 16, .height = 16}};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
};

// A quad list answers and unbinds as DrawPrimitiveUP of the triangles it
// stands for, and draws their pixels: each case on two devices, one by
// each call.
TEST_F(SoftDrawRanges, QuadListsAnswerAndDrawAsTheirTriangles) {
    // The second quad is nearer, uneven and differently coloured at its corners, so splitting it
    // along the other diagonal would give other pixels.
    const Vertex quads[8] = {{1, 1, 0.5f, 1, 0xFFFF0000u},   {9, 1, 0.5f, 1, 0xFFFF0000u},
                             {9, 7, 0.5f, 1, 0xFFFF0000u},   {1, 7, 0.5f, 1, 0xFFFF0000u},
                             {4, 5, 0.25f, 1, 0xFF00FF00u},  {15, 3, 0.25f, 1, 0xFF0000FFu},  // not a rectangle
                             {12, 15, 0.25f, 1, 0xFF00FF00u}, {2, 14, 0.25f, 1, 0xFFFFFFFFu}};
    std::vector<Vertex> triangles;
    for (int q = 0; q < 2; ++q)
        for (int k : {0, 1, 2, 0, 2, 3}) triangles.push_back(quads[4 * q + k]);
    struct Case {
        const char* name;
        UINT quads;
        const void* corners;
        UINT stride;
        DWORD fvf;
        HRESULT result;
    };
    // 0x2AAAAAAB quads are 0x55555556 triangles and need 0x100000002 vertices. In 32 bits that
    // wraps to 2, which a check of the wrapped count would accept.
    const Case cases[] = {
        {"two quads", 2, quads, sizeof(Vertex), kVertexFvf, D3D_OK},
        {"none", 0, quads, sizeof(Vertex), kVertexFvf, D3D_OK},
        {"no memory", 1, nullptr, sizeof(Vertex), kVertexFvf, D3DERR_INVALIDCALL},
        {"a stride under the layout's size", 1, quads, 16, kVertexFvf, D3DERR_INVALIDCALL},
        {"no layout", 1, quads, sizeof(Vertex), 0, D3DERR_INVALIDCALL},
        {"more triangles than a draw can count", 0x2AAAAAABu, quads, sizeof(Vertex), kVertexFvf, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, while h belongs to the fixture and keeps its states. The loop below
        // therefore sets the same picture, layout and depth test on both.
        SoftDeviceHarness up{{.width = 16, .height = 16}};
        ASSERT_EQ(up.createResult, D3D_OK);
        auto* lists = dynamic_cast<IDirect3DQuadList9*>(h.device);
        ASSERT_NE(lists, nullptr);
        for (IDirect3DDevice9* d : {h.device, up.device}) {
            ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0), D3D_OK);
            ASSERT_EQ(d->SetFVF(c.fvf), D3D_OK);
            ASSERT_EQ(d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
        }
        bind();
        // The stride is set although there is no buffer, so that reading it back tells whether
        // stream 0 was unbound.
        ASSERT_EQ(up.device->SetStreamSource(0, nullptr, 0, sizeof(Vertex)), D3D_OK);  // bound, without a buffer
        // Cases of up to two quads with real corners get the expanded triangles. The other two
        // pass their own pointer: null, or the 8 corners with a count that must be refused before
        // memory is read.
        const void* data = c.corners == quads && c.quads <= 2 ? static_cast<const void*>(triangles.data()) : c.corners;
        EXPECT_EQ(lists->DrawQuadListUP(c.quads, c.corners, c.stride), c.result);
        EXPECT_EQ(up.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2 * c.quads, data, c.stride), c.result);
        // Stream 0 unbound by a draw that was taken, as it was by one refused.
        const bool taken = c.result == D3D_OK;
        for (IDirect3DDevice9* d : {h.device, up.device}) {
            IDirect3DVertexBuffer9* bound = nullptr;
            UINT offset = 1, stride = 1;
            ASSERT_EQ(d->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
            // After a refusal h keeps its buffer. On up the buffer was null from the start, so
            // there the stride alone, 0 or 20, tells the outcomes apart. A draw of no quads counts
            // as taken and unbinds too.
            EXPECT_EQ(bound, taken || d == up.device ? nullptr : vb);
            EXPECT_EQ(stride, taken ? 0u : UINT(sizeof(Vertex)));
            if (bound) bound->Release();
        }
        EXPECT_EQ(h.backBuffer(), up.backBuffer());
        // Two blank pictures would also be equal. Pixel (4, 4) lies in the first quad and just
        // above the second, so it must be red.
        if (c.quads == 2) {
            EXPECT_EQ(h.backPixel(4, 4), 0xFFFF0000u);  // drawn at all
        }
    }
}

TEST_F(SoftDrawRanges, DrawPrimitiveStaysInsideTheStream) {
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // nothing bound
    bind();
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);   // exactly six vertices
    // A list of n triangles takes 3n vertices, a strip n + 2 and a line strip n + 1. The buffer
    // has six, so two listed triangles from vertex 1, or a strip of two from vertex 3, would need
    // a seventh.
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, 2), D3D_OK);  // vertices 2..5
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 3, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_LINESTRIP, 0, 5), D3D_OK);
    // Both this and the next call overflow 32 bits: 0xFFFFFFFF + 1 wraps to 0, and so does
    // 0xFFFFFFFF * 3 pass the limit. They must be refused, not drawn from a wrapped range.
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_POINTLIST, 0xFFFFFFFFu, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0xFFFFFFFFu), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(7), 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3D_OK);

    // An offset into the buffer shortens what is left.
    ASSERT_EQ(h.device->SetStreamSource(0, vb, sizeof(Vertex), sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3D_OK);
    // The offset lies past the 120-byte buffer. Setting it succeeds; the draw is what gets
    // refused.
    ASSERT_EQ(h.device->SetStreamSource(0, vb, 1000, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);

    // A stride shorter than the layout, or no layout, cannot be drawn.
    ASSERT_EQ(h.device->SetStreamSource(0, vb, 0, 16), D3D_OK);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(h.device->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(h.device->SetFVF(0), D3D_OK);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    // Direct3D 9 allows at most eight sets of texture coordinates. Nine are accepted by SetFVF and
    // refused at the draw.
    ASSERT_EQ(h.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (9u << D3DFVF_TEXCOUNT_SHIFT)), D3D_OK);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
}

TEST_F(SoftDrawRanges, DrawIndexedPrimitiveStaysInsideIndicesAndDeclaredVertices) {
    // After the type come base vertex, lowest index, number of vertices, start index and triangle
    // count. This call fails because nothing is bound yet.
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    bind();
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);  // vertices 2..5
    // Base 3 with four declared vertices means vertices 3 to 6, and the buffer ends at 5.
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 3, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    // Six indices from position 1 would need a seventh, while three from position 3 end exactly at
    // the last.
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 1), D3D_OK);
    // A negative base is allowed while base plus lowest index stays at 0 or above: -1 + 0 is
    // refused, -1 + 1 gives vertices 0 to 2 and is drawn.
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 1, 3, 3, 1), D3D_OK);  // indices 2, 1, 3
    // The indices reach no further than 3, but the declared seven vertices exceed the buffer's
    // six, and that is enough to refuse the draw.
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 7, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0xFFFFFFFFu, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(0), 0, 0, 4, 0, 1), D3DERR_INVALIDCALL);
}

TEST_F(SoftDrawRanges, UserMemoryDrawsCheckTheirArgumentsAndUnbindTheStream) {
    bind();
    const Vertex v[4] = {};
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    // Each of these four calls is wrong in one argument: no vertices, a stride under 20 bytes, a
    // format that is not an index format, no indices.
    EXPECT_EQ(h.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, sizeof(Vertex)), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 16), D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_A8R8G8B8, v, sizeof(Vertex)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(h.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, nullptr, D3DFMT_INDEX16, v, sizeof(Vertex)),
              D3DERR_INVALIDCALL);

    ASSERT_EQ(h.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    // bound, offset and stride start with values other than those expected, so the null and the 0
    // below must come from the call.
    IDirect3DVertexBuffer9* bound = vb;
    UINT offset = 1, stride = 1;
    ASSERT_EQ(h.device->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(stride, 0u);
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(h.device->GetIndices(&indices), D3D_OK);
    EXPECT_EQ(indices, ib);  // a non-indexed draw leaves the indices
    indices->Release();

    // The draw above dropped stream 0. It has to be bound again, or the last check could not tell
    // whether the indexed draw unbinds it.
    bind();
    ASSERT_EQ(h.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(Vertex)),
              D3D_OK);
    ASSERT_EQ(h.device->GetIndices(&indices), D3D_OK);
    // The indexed call drops the index buffer along with the stream.
    EXPECT_EQ(indices, nullptr);
    ASSERT_EQ(h.device->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
    EXPECT_EQ(bound, nullptr);
}

// ---- draws: what the device hands the pipeline ------------------------------------

namespace wiring {

struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
};

// A pre-transformed quad over the whole 16 x 16 target, as a strip.
void Quad(Vertex* v, uint32_t colour) {
    // Strip order: top left, top right, bottom left, bottom right. Edges at 0 and 16 take in the
    // pixel centres 0 to 15 on both axes, so the whole target is covered.
    const float c[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
    for (int i = 0; i < 4; ++i) v[i] = Vertex{c[i][0], c[i][1], 0.5f, 1.0f, colour};
}

TEST(SoftDrawWiring, StreamOffsetBaseVertexAndUserMemoryReachThePipeline) {
    SoftDeviceHarness h({.width = 16, .height = 16});
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DDevice9* d = h.device;
    // The diffuse colour straight through, nothing else.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Neither winding nor depth may drop part of a quad, since each draw is expected to replace
    // the whole picture.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);

    // Slot 0 is a decoy; slots 1..4 a green quad, 5..8 a blue one.
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(9 * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    Vertex* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
    // A red corner in the middle of the target: a draw that ignored the stream offset or the base
    // vertex would use it and fail to fill the target with one colour.
    v[0] = Vertex{8, 8, 0.5f, 1.0f, 0xFFFF0000u};
    Quad(v + 1, 0xFF00FF00u);
    Quad(v + 5, 0xFF0000FFu);
    vb->Unlock();
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(d->CreateIndexBuffer(4 * sizeof(uint16_t), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    uint16_t* idx = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
    for (uint16_t i = 0; i < 4; ++i) idx[i] = i;
    ib->Unlock();

    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // The offset skips one vertex, so vertex 0 of the draw is slot 1 and the green quad appears.
    ASSERT_EQ(d->SetStreamSource(0, vb, sizeof(Vertex), sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 16, 16}, 0xFF00FF00u, 0, "wiring_offset"));

    ASSERT_EQ(d->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(d->SetIndices(ib), D3D_OK);
    // With the offset back at 0, base vertex 5 plus indices 0 to 3 selects slots 5 to 8. No clear
    // comes in between: each draw brings a new colour, so one that did nothing would leave the
    // former picture and fail.
    ASSERT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 5, 0, 4, 0, 2), D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 16, 16}, 0xFF0000FFu, 0, "wiring_base_vertex"));

    Vertex up[4];
    Quad(up, 0xFFFFFF00u);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, up, sizeof(Vertex)), D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 16, 16}, 0xFFFFFF00u, 0, "wiring_user_memory"));

    Quad(up, 0xFF808080u);
    const uint32_t idx32[4] = {0, 1, 2, 3};
    // The format argument sets the index width. Read as 16-bit values, idx32 would begin 0, 0, 1,
    // 0 and give no full quad.
    ASSERT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, 4, 2, idx32, D3DFMT_INDEX32, up, sizeof(Vertex)),
              D3D_OK);
    EXPECT_TRUE(RegionIs(h, RECT{0, 0, 16, 16}, 0xFF808080u, 0, "wiring_indexed_user_memory"));

    vb->Release();
    ib->Release();
}

}  // namespace wiring

}  // namespace

}  // namespace ondavi::test
