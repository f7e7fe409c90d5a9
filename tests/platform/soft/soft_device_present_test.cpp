// The software device's presents and its device-loss cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/engine_fixtures.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {

using platform::SurfaceState;

// The back buffer is fetched anew for each fill, and GetBackBuffer hands out a reference that has
// to be given back here. The assertions leave only this helper when they fail, so the calling test
// runs on; that is also why it returns void.
void Fill(IDirect3DDevice9* device, const RECT& r, D3DCOLOR c) {
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(device->ColorFill(back, &r, c), D3D_OK);
    back->Release();
}

// Called in the messages streamed after pixel assertions. gtest evaluates those operands only when
// the assertion fails, so a picture is written for the failing pixel and passing runs write
// nothing.
std::string SaveFrame(const platform::OffscreenWindow& w, const std::string& name) {
    return ondavi::test::WritePpm(name, w.frame().data(), w.clientWidth(), w.clientHeight());
}

// Owns one software Direct3D object and one device for a test that brings its own window. The
// window is declared before this in each test, so it is still there when the destructor releases
// the device. A constructor cannot use ASSERT macros, so the outcome is kept in result and the
// test must check it before touching device.
struct Device {
    explicit Device(HWND window, UINT interval = D3DPRESENT_INTERVAL_DEFAULT) {
        d3d = platform::CreateSoftwareDirect3D9(0x80000020u);
        pp = WindowedPresentParameters(window, true, interval);
        // pp is passed by address and kept as a member, so a test can look at the parameters after
        // creation and hand the same ones to Reset.
        result = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    }
    ~Device() {
        // The device is null when creation failed, which a test may find out from result. It is
        // released before the Direct3D object that made it.
        if (device) device->Release();
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    HRESULT result = E_FAIL;
};

// ---- presenting -------------------------------------------------------------------

TEST(SoftPresent, CopiesTheBackBufferIntoTheOffscreenFrame) {
    SoftDeviceHarness h({.width = 24, .height = 12});
    ASSERT_EQ(h.createResult, D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF04000Fu, 1.0f, 0), D3D_OK);
    // The right and bottom edges of a RECT are exclusive, so this paints x 20 to 23 and y 10 to
    // 11, eight pixels in one corner. A flipped or shifted copy would put the white somewhere
    // else.
    Fill(h.device, RECT{20, 10, 24, 12}, 0xFFFFFFFFu);
    ASSERT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(h.window.presentCount(), 1);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(h.window.pixel(x, y), (x >= 20 && y >= 10) ? 0xFFFFFFFFu : 0xFF04000Fu)
                << x << ", " << y << " " << SaveFrame(h.window, "present_whole");
}

TEST(SoftPresent, SourceRectangleGoesToTheDestinationRectangle) {
    SoftDeviceHarness h({.width = 20, .height = 10});
    ASSERT_EQ(h.createResult, D3D_OK);
    Fill(h.device, RECT{0, 0, 10, 10}, 0xFFFF0000u);
    Fill(h.device, RECT{10, 0, 20, 10}, 0xFF00FF00u);
    // Red on the left and green on the right tell the two rectangles apart: ignoring the source
    // would leave red at the left, and ignoring the destination would put something in the right
    // half.
    const RECT src{10, 0, 20, 10};  // the green half
    const RECT dst{0, 0, 10, 10};   // onto the left
    ASSERT_EQ(h.device->Present(&src, &dst, nullptr, nullptr), D3D_OK);
    // Columns 10 to 19 lie outside the destination, so they keep the frame's initial 0 instead of
    // receiving back buffer pixels.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(h.window.pixel(x, y), x < 10 ? 0xFF00FF00u : 0u)
                << x << ", " << y << " " << SaveFrame(h.window, "present_rects");
}

TEST(SoftPresent, SourceOutsideTheBackBufferIsRefused) {
    SoftDeviceHarness h({.width = 20, .height = 10});
    ASSERT_EQ(h.createResult, D3D_OK);
    // On a 20 x 10 back buffer these are, in turn, one column too wide (21), a negative left edge,
    // a left edge (5) past the right (4), and one row too tall (11).
    for (RECT bad : {RECT{0, 0, 21, 10}, RECT{-1, 0, 5, 5}, RECT{5, 0, 4, 5}, RECT{0, 0, 5, 11}})
        EXPECT_EQ(h.device->Present(&bad, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL) << bad.right;
    EXPECT_EQ(h.window.presentCount(), 0);
    // Refusing a rectangle is not a loss.
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3D_OK);
    // The edges are exclusive, so 20 and 10 are the largest values that still fit. This also shows
    // that the refusals before it left the device able to present.
    const RECT whole{0, 0, 20, 10};
    EXPECT_EQ(h.device->Present(&whole, &whole, nullptr, nullptr), D3D_OK);
}

TEST(SoftPresent, OverrideWindowReceivesTheFrame) {
    SoftDeviceHarness h({.width = 8, .height = 8});
    ASSERT_EQ(h.createResult, D3D_OK);
    platform::OffscreenWindow other(8, 8);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456u, 1.0f, 0), D3D_OK);
    // The third argument replaces the window for this one call. The frame must arrive there, and
    // the device's own window must not count a present.
    ASSERT_EQ(h.device->Present(nullptr, nullptr, &other, nullptr), D3D_OK);
    EXPECT_EQ(other.presentCount(), 1);
    EXPECT_EQ(other.pixel(4, 4), 0xFF123456u);
    EXPECT_EQ(h.window.presentCount(), 0);
}

TEST(SoftPresent, PacesToTheRetraceUnlessImmediate) {
    struct Case {
        UINT interval;
        bool waits;
    } cases[] = {{D3DPRESENT_INTERVAL_DEFAULT, true},
                 {D3DPRESENT_INTERVAL_ONE, true},
                 {D3DPRESENT_INTERVAL_IMMEDIATE, false}};
    // Each interval gets a window and device of its own, so presents[0] belongs to the case being
    // checked.
    for (const Case& c : cases) {
        ScriptedWindow window(16, 8);
        Device d(&window, c.interval);
        ASSERT_EQ(d.result, D3D_OK);
        ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00AA00u, 1.0f, 0), D3D_OK);
        // Passing the whole area as explicit rectangles lets hasSrc, hasDst and the edges be
        // checked, which null rectangles would not.
        const RECT r{0, 0, 16, 8};
        ASSERT_EQ(d.device->Present(&r, &r, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(window.presents.size(), 1u);
        const ScriptedWindow::PresentCall& p = window.presents[0];
        EXPECT_EQ(p.waitRetrace, c.waits) << c.interval;
        // Lend is not called on this window, and the rows come out packed: 16 pixels of 4 bytes
        // make 64 bytes.
        EXPECT_EQ(p.pitchBytes, 16 * 4);
        EXPECT_EQ(p.frameWidth, 16);
        EXPECT_EQ(p.frameHeight, 8);
        EXPECT_TRUE(p.hasSrc && p.hasDst);
        EXPECT_EQ(p.src.right, 16);
        EXPECT_EQ(p.firstPixel, 0xFF00AA00u);
    }
}

TEST(SoftPresent, WindowWithoutTargetYetPresentsOnceItHasOne) {
    ScriptedWindow window(16, 8);
    window.targetReady = false;  // a desktop window whose screen is not open yet
    Device d(&window);
    // Creation must succeed without a target, and the back buffer is still 16 wide.
    ASSERT_EQ(d.result, D3D_OK);
    EXPECT_EQ(d.pp.BackBufferWidth, 16u);
    // Such a present reports success although the window receives nothing, and it must not count
    // as a loss. Otherwise the engine would start a reset cycle merely because the screen is not
    // open yet.
    EXPECT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(d.device->TestCooperativeLevel(), D3D_OK);
    EXPECT_TRUE(window.presents.empty());
    window.targetReady = true;
    EXPECT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(window.presents.size(), 1u);
}

// ---- drawing into the target's memory ---------------------------------------------

// A window that lends 16 x 8 pixels with rows 20 apart, marked everywhere.
void Lend(ScriptedWindow& w) {
    // Call this before the device is created, as the tests here do. The pitch is counted in
    // pixels, not bytes, so each row has 20 - 16 = 4 pixels of margin. Their marks show whether
    // anything wrote past the visible width.
    w.lends = true;
    w.lentWidth = 16;
    w.lentHeight = 8;
    w.lentPitch = 20;
    w.lent.assign(20 * 8, 0xDEADBEEFu);
}

TEST(SoftFrameMemory, DrawsIntoWhatTheTargetLendsAndPresentsItFromThere) {
    ScriptedWindow window(16, 8);
    Lend(window);
    Device d(&window);
    ASSERT_EQ(d.result, D3D_OK);
    ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF112233u, 1.0f, 0), D3D_OK);
    Fill(d.device, RECT{2, 3, 5, 4}, 0xFFABCDEFu);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 20; ++x) {
            // The margin keeps its mark, row 3 holds the fill at x 2 to 4, and the rest is the
            // clear colour. The memory is read directly, with no present in between, so the fill
            // must already have brought the clear before it into memory.
            const uint32_t expected =
                x >= 16 ? 0xDEADBEEFu : (y == 3 && x >= 2 && x < 5 ? 0xFFABCDEFu : 0xFF112233u);
            ASSERT_EQ(window.lent[static_cast<size_t>(y) * 20 + x], expected) << x << ", " << y;
        }
    // The back buffer as the engine locks it is that memory, with its pitch.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT locked{};
    const RECT part{1, 2, 4, 4};
    ASSERT_EQ(back->LockRect(&locked, &part, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 20 * 4);
    // A partial lock points at the rectangle's top left pixel: row 2 times 20, plus column 1, is
    // pixel 41 of the lent memory.
    EXPECT_EQ(locked.pBits, window.lent.data() + 2 * 20 + 1);
    ASSERT_EQ(back->UnlockRect(), D3D_OK);
    back->Release();
    // Presented from where it lies, and the next frame goes there again.
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(window.presents.size(), 1u);
    // Equal addresses prove that the frame was handed over without a copy; equal colours alone
    // would not.
    EXPECT_EQ(window.presents[0].pixels, window.lent.data());
    EXPECT_EQ(window.presents[0].pitchBytes, 20 * 4);
    EXPECT_EQ(window.presents[0].firstPixel, 0xFF112233u);
    // A new colour shows that the second frame was really written to the lent memory and is not
    // the first one left over.
    ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000001u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(window.presents.size(), 2u);
    EXPECT_EQ(window.presents[1].pixels, window.lent.data());
    EXPECT_EQ(window.presents[1].firstPixel, 0xFF000001u);
    EXPECT_EQ(window.lent[0], 0xFF000001u);
}

TEST(SoftFrameMemory, KeepsItsOwnBufferWhereTheLentMemoryWillNotDo) {
    struct Case {
        const char* name;
        D3DSWAPEFFECT swap;
        int lentWidth;
    } cases[] = {
        {"a copying swap keeps the back buffer", D3DSWAPEFFECT_COPY, 16},
        {"memory of another size", D3DSWAPEFFECT_DISCARD, 15},
    };
    for (const Case& c : cases) {
        ScriptedWindow window(16, 8);
        Lend(window);
        // Set after Lend, which always says 16. Only the announced width shrinks to 15; the marked
        // memory behind it stays 20 x 8 pixels.
        window.lentWidth = c.lentWidth;
        IDirect3D9* d3d = platform::CreateSoftwareDirect3D9(0x80000020u);
        D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&window, true, D3DPRESENT_INTERVAL_DEFAULT);
        // The swap effect has to be chosen before CreateDevice reads the parameters, so this test
        // builds its device by hand instead of through Device.
        pp.SwapEffect = c.swap;
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK)
            << c.name;
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(window.presents.size(), 1u) << c.name;
        // The frame must come from other memory than the lent one, yet carry the right colour, and
        // the lent memory must keep its mark.
        EXPECT_NE(window.presents[0].pixels, window.lent.data()) << c.name;
        EXPECT_EQ(window.presents[0].firstPixel, 0xFF445566u) << c.name;
        EXPECT_EQ(window.lent[0], 0xDEADBEEFu) << c.name;
        device->Release();
        d3d->Release();
    }
}

TEST(SoftFrameMemory, ALostDeviceLeavesTheLentMemoryAloneUntilReset) {
    ScriptedWindow window(16, 8);
    Lend(window);
    Device d(&window);
    ASSERT_EQ(d.result, D3D_OK);
    window.state = SurfaceState::Lost;
    // This call is where the device learns of the loss. It has to come before the marks are laid
    // down again, so that any later write to the lent memory shows.
    EXPECT_EQ(d.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // What the target lent may be gone with its surface: nothing writes it.
    std::fill(window.lent.begin(), window.lent.end(), 0xDEADBEEFu);
    // Clears and fills still answer D3D_OK on a lost device, so the result says nothing about
    // whether pixels were written. The count of marks does: all 20 * 8 = 160 must remain, margin
    // included.
    ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF010203u, 1.0f, 0), D3D_OK);
    Fill(d.device, RECT{0, 0, 4, 4}, 0xFF010203u);
    EXPECT_EQ(std::count(window.lent.begin(), window.lent.end(), 0xDEADBEEFu), 20 * 8);
    window.state = SurfaceState::Restorable;
    // Reset succeeds because the window is now restorable, and it is what makes the device take up
    // the lent memory again, as the pixel address checked after the present shows.
    ASSERT_EQ(d.device->Reset(&d.pp), D3D_OK);
    ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF010203u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(window.presents.back().pixels, window.lent.data());
    EXPECT_EQ(window.presents.back().firstPixel, 0xFF010203u);
    EXPECT_EQ(window.lent[0], 0xFF010203u);
}

// A clear of the whole target is left to what follows; whatever reads or
// writes the memory other than a draw (partial clears, fills, locks, a
// present, memory that goes with a lost surface) must see what a clear
// written at once leaves. Each case runs both ways on lent memory.
TEST(SoftFrameMemory, ClearsLeftPendingReadAsClearsWrittenAtOnce) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so an action gets all it
        // works on through its two arguments.
        void (*act)(IDirect3DDevice9* d, ScriptedWindow& w);
    };
    const Case cases[] = {
        {"a smaller viewport cleared after the whole",
         [](IDirect3DDevice9* d, ScriptedWindow&) {
             // A viewport is given as origin and size, so this one covers x 2 to 6 and y 1 to 4.
             // The D3DRECT in the next case holds edges instead: 3, 2, 9, 7 covers x 3 to 8 and y
             // 2 to 6.
             const D3DVIEWPORT9 part{2, 1, 5, 4, 0.0f, 1.0f};
             ASSERT_EQ(d->SetViewport(&part), D3D_OK);
             ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 0.25f, 0), D3D_OK);
         }},
        {"rectangles cleared after the whole",
         [](IDirect3DDevice9* d, ScriptedWindow&) {
             const D3DRECT r{3, 2, 9, 7};
             ASSERT_EQ(d->Clear(1, &r, D3DCLEAR_TARGET, 0xFF0000FFu, 0.5f, 0), D3D_OK);
         }},
        {"the depth alone cleared again",
         [](IDirect3DDevice9* d, ScriptedWindow&) {
             // The colour of the first clear may still be pending here and must not be lost or
             // replaced when the depth alone gets a new value.
             ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.75f, 0), D3D_OK);
         }},
        {"a fill over part of it", [](IDirect3DDevice9* d, ScriptedWindow&) { Fill(d, RECT{1, 1, 6, 3}, 0xFFABCDEFu); }},
        {"presented, then cleared in colour again",
         [](IDirect3DDevice9* d, ScriptedWindow&) {
             // The present needs the first colour in memory. The second clear then changes the
             // colour alone, so the depth must still be that of the first.
             ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
             ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
         }},
        {"the lent memory gone with a lost surface",
         [](IDirect3DDevice9* d, ScriptedWindow& w) {
             // The first clear may still be pending when its memory goes away. The back buffer
             // read afterwards must look as if that clear had been written before the loss.
             w.state = SurfaceState::Lost;
             EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICELOST);
         }},
    };
    struct Outcome {
        std::vector<uint32_t> back, lent;
        std::vector<uint16_t> depth;
        std::vector<uint32_t> presented;  // each present's first pixel
    };
    // Plays one case on a fresh window and device and gathers what can be seen of it. Results go
    // through out because the ASSERT macros need a function returning void.
    auto run = [](const Case& c, bool deferred, Outcome& out) {
        ScriptedWindow window(16, 8);
        Lend(window);
        Device d(&window);
        ASSERT_EQ(d.result, D3D_OK);
        auto* soft = static_cast<platform::soft::SoftDevice*>(d.device);
        // Has to be set before the first clear, since that is the clear whose handling the two
        // runs differ in.
        soft->setClearsDeferred(deferred);
        ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF112233u, 1.0f, 0), D3D_OK);
        c.act(d.device, window);
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The lock's pitch is in bytes and may exceed the visible width, so each row is stepped by
        // Pitch / 4 pixels and just 16 of them are kept.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                out.back.push_back(static_cast<const uint32_t*>(locked.pBits)[y * (locked.Pitch / 4) + x]);
        ASSERT_EQ(back->UnlockRect(), D3D_OK);
        back->Release();
        // The depth is read through a raw pointer, which cannot trigger a pending clear the way a
        // lock or present does. Without settling first, the deferred run could show old depths.
        soft->settleClears();
        const platform::soft::RenderTarget& t = soft->renderTarget();
        out.depth.assign(t.depth, t.depth + 16 * 8);
        // The lent memory as shown (a lost surface's is the window's own
        // business: what it had may be gone).
        if (!soft->lost()) {
            ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            out.lent = window.lent;
        }
        // One entry per present: two for the case that presents by itself (0xFF112233, then
        // 0xFF445566), none for the lost surface, one for the others.
        for (const auto& p : window.presents) out.presented.push_back(p.firstPixel);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome later, now;
        // A failed assertion inside run leaves only the lambda, so the comparisons still follow.
        // They check that both ways agree, not that either has a particular colour.
        run(c, true, later);
        run(c, false, now);
        EXPECT_EQ(later.back, now.back);
        EXPECT_EQ(later.lent, now.lent);
        EXPECT_EQ(later.depth, now.depth);
        EXPECT_EQ(later.presented, now.presented);
    }
}

// ---- device loss ----------------------------------------------------------------------

TEST(SoftDeviceLoss, FullCycleFromLossThroughRefusedResetsToRecovery) {
    SoftDeviceHarness h({.width = 16, .height = 8});
    ASSERT_EQ(h.createResult, D3D_OK);
    ASSERT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3D_OK);

    h.window.loseSurface(2);  // refuses two restores, then comes back
    EXPECT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_TRUE(h.soft()->lost());
    // Asking again and again restores nothing.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

    // The same parameters serve all three resets. With two refusals to use up, the first and
    // second Reset fail and the third succeeds.
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window);
    EXPECT_EQ(h.device->Reset(&pp), D3DERR_DEVICELOST);  // first refusal
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(h.device->Reset(&pp), D3DERR_DEVICELOST);  // second refusal; now restorable
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Even once the surface can be restored, Present keeps answering DEVICELOST; DEVICENOTRESET
    // comes from TestCooperativeLevel. The count stays at the one present made before the loss.
    EXPECT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(h.window.presentCount(), 1);

    ASSERT_EQ(h.device->Reset(&pp), D3D_OK);
    EXPECT_FALSE(h.soft()->lost());
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
    ASSERT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(h.window.presentCount(), 2);
    EXPECT_EQ(h.window.pixel(3, 3), 0xFF0000FFu);
}

TEST(SoftDeviceLoss, TestCooperativeLevelNoticesALossBeforeAnyPresent) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // With no refusals to use up, the device goes straight to DEVICENOTRESET, without a DEVICELOST
    // answer first.
    h.window.loseSurface(0);  // restorable at once
    EXPECT_EQ(h.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window);
    EXPECT_EQ(h.device->Reset(&pp), D3D_OK);
    EXPECT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST(SoftDeviceLoss, ResetOnALostSurfaceNotYetNoticedRestoresIt) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    // Neither Present nor TestCooperativeLevel is called before Reset, so Reset itself must look
    // at the surface. The first attempt uses up the one refusal and the second restores it.
    h.window.loseSurface(1);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window);
    EXPECT_EQ(h.device->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(h.device->Reset(&pp), D3D_OK);
    EXPECT_EQ(h.window.surfaceState(), SurfaceState::Usable);
}

TEST(SoftDeviceLoss, FailedPresentOnAUsableSurfaceLosesTheDeviceUntilReset) {
    ScriptedWindow window(8, 8);
    Device d(&window);
    ASSERT_EQ(d.result, D3D_OK);
    window.presentFails = true;
    EXPECT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // The window works again from here on, so the answers that follow come from the loss the
    // device itself remembers.
    window.presentFails = false;
    // The surface says usable, but the device still needs its reset.
    EXPECT_EQ(d.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // The one entry is the failed present, which the window recorded. The second Present was
    // turned down by the device before reaching the window.
    EXPECT_EQ(window.presents.size(), 1u);
    EXPECT_EQ(window.restores, 0);  // nothing but Reset restores

    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&window);
    ASSERT_EQ(d.device->Reset(&pp), D3D_OK);
    // Reset restores the surface even though it never stopped calling itself usable.
    EXPECT_EQ(window.restores, 1);
    EXPECT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST(SoftDeviceLoss, WhileLostClearsAndDrawsDoNothingButSucceed) {
    SoftDeviceHarness h({.width = 8, .height = 8});
    ASSERT_EQ(h.createResult, D3D_OK);
    ASSERT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000u, 1.0f, 0), D3D_OK);
    // No Reset is tried in this test, so the refusals are never used up and the device stays lost
    // to the end.
    h.window.loseSurface(3);
    ASSERT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

    EXPECT_EQ(h.device->BeginScene(), D3D_OK);
    // Blue and depth 0 differ from the red and depth 1 cleared earlier, so a clear that was
    // carried out would show in both checks below.
    EXPECT_EQ(h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 0.0f, 0), D3D_OK);
    EXPECT_EQ(h.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);  // nothing bound: still nothing done
    EXPECT_EQ(h.device->EndScene(), D3D_OK);
    EXPECT_EQ(h.backPixel(4, 4), 0xFFFF0000u);
    // The depth of 1.0 from before the loss, as a 16-bit value.
    EXPECT_EQ(h.depthAt(4, 4), 0xFFFF);
    // State calls keep working while lost.
    EXPECT_EQ(h.device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    // Starts as 1 so that a GetRenderState that wrote nothing could not pass for FALSE.
    DWORD v = 1;
    EXPECT_EQ(h.device->GetRenderState(D3DRS_LIGHTING, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
}

TEST(SoftDeviceLoss, ManagedTexturesSurviveTheCycle) {
    SoftDeviceHarness h;
    ASSERT_EQ(h.createResult, D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    // Zero levels asks for the full chain: 4 x 4, 2 x 2 and 1 x 1, the three counted after the
    // reset. The texture stays alive across Reset, which Direct3D 9 allows for the managed pool
    // but not for the default pool.
    ASSERT_EQ(h.device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(1, &level), D3D_OK);
    ASSERT_EQ(h.device->ColorFill(level, nullptr, 0x80402010u), D3D_OK);
    level->Release();

    h.window.loseSurface(1);
    ASSERT_EQ(h.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(&h.window);
    ASSERT_EQ(h.device->Reset(&pp), D3DERR_DEVICELOST);
    ASSERT_EQ(h.device->Reset(&pp), D3D_OK);

    EXPECT_EQ(tex->GetLevelCount(), 3u);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Level 1 is 2 x 2, so with rows of 8 bytes index 3 is its last texel, in the second row.
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[3], 0x80402010u);
    tex->UnlockRect(1);
    EXPECT_EQ(h.device->SetTexture(0, tex), D3D_OK);
    // Unbinding drops the device's hold on the texture before the test gives up its own reference.
    h.device->SetTexture(0, nullptr);
    tex->Release();
}

}  // namespace

}  // namespace ondavi::test
