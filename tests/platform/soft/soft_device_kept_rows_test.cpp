// Rows kept as their draws' work: a frame drawn with them kept, and with
// presents passing over what the frame memory still holds, must show what
// the same frame drawn with every row written at once shows, whatever
// happens to the memory, the textures and the draws between frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/soft/pipeline_kernels.h"
#include "platform/soft/simd.h"
#include "tests/platform/soft/raster_fixture.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {

constexpr int kW = 96, kH = 48;  // large enough for the texel summaries (4096 pixels)

struct SpriteVertex {
    float x, y, z;
    DWORD colour;
    float u, v;
};
constexpr DWORD kSpriteFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct ScreenVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

uint32_t Noise(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, int w, int h, uint32_t (*texel)(int x, int y, int seed),
                               int seed) {
    IDirect3DTexture9* t = nullptr;
    if (device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return nullptr;
    D3DLOCKED_RECT r;
    if (t->LockRect(0, &r, nullptr, 0) != D3D_OK) return t;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch);
        for (int x = 0; x < w; ++x) row[x] = texel(x, y, seed);
    }
    t->UnlockRect(0);
    return t;
}

// The background: opaque noise. The overlay: rows of one colour, every
// second one transparent. The glyph: a few opaque texels in transparency.
uint32_t BackgroundTexel(int x, int y, int seed) {
    return 0xFF000000u | (Noise(static_cast<uint32_t>(y * kW + x + seed * 7919)) & 0xFFFFFFu);
}
uint32_t OverlayTexel(int, int y, int) { return y % 2 == 0 ? 0x48000000u : 0x00000000u; }
uint32_t GlyphTexel(int x, int y, int) { return (x + y) % 3 == 0 ? 0xFFE0C020u : 0x00000000u; }

enum class Upset {
    kNone,
    kBackgroundWritten,   // the background's texels changed before frame 3
    kBackgroundMadeAnew,  // the background texture released and made again (other texels)
    kDrawBeforeClear,     // a triangle drawn after a present, before the next clear
    kBackBufferLocked,    // the back buffer locked and written after a present
    kColorFill,           // the back buffer filled in part after a present
    kNoOverlay,           // frame 3 draws no overlay
    kDepthOnlyClear,      // frame 3 clears the depth only
};

struct Case {
    const char* name;
    bool lend;  // the window lends its memory (two buffers in turn)
    Upset upset;
    // The moving triangle: opaque (no blend, no alpha test) at depth z, or
    // half transparent in front.
    bool opaque = false;
    float z = 0.1f;
    bool pair = false;  // a second one beside it, a gap between them on their rows
    float slope = 0;    // its corners at z, z + slope, z + 2 slope
};

// The scene's textures and draws on a device.
class Scene {
public:
    Scene(IDirect3DDevice9* device, bool kept) : device_(device) {
        if (!device_) return;
        static_cast<platform::soft::SoftDevice*>(device_)->setRowsKept(kept);
        IDirect3DDevice9* d = device_;
        background_ = MakeTexture(d, kW, kH, BackgroundTexel, 0);
        overlay_ = MakeTexture(d, kW, kH, OverlayTexel, 0);
        glyph_ = MakeTexture(d, 8, 16, GlyphTexel, 0);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetRenderState(D3DRS_ALPHAREF, 0);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
    ~Scene() {
        for (IDirect3DTexture9* t : {background_, overlay_, glyph_})
            if (t) t->Release();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool ok() const { return device_ && background_ && overlay_ && glyph_; }
    platform::soft::SoftDevice& soft() { return *static_cast<platform::soft::SoftDevice*>(device_); }

    // Frame i of a title-like scene: glyphs, the background behind them,
    // the overlay, a triangle that moves, each frame anew; `upset` before
    // or during frame 3.
    HRESULT Frame(int i, Upset upset, bool opaque = false, float z = 0.1f, bool pair = false, float slope = 0) {
        IDirect3DDevice9* d = device_;
        if (i == 3) UpsetBefore(upset);
        const DWORD clear = i == 3 && upset == Upset::kDepthOnlyClear ? D3DCLEAR_ZBUFFER : D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        if (d->Clear(0, nullptr, clear, 0xFF102030u, 1.0f, 0) != D3D_OK) return E_FAIL;
        for (int g = 0; g < 5; ++g) Sprite(glyph_, static_cast<float>((i * 7 + g * 17) % (kW - 8)), 20, 1, 16, 0.25f, g);
        Sprite(background_, 0, 0, kW, kH, 0.5f, 0);
        if (!(i == 3 && upset == Upset::kNoOverlay)) Sprite(overlay_, 0, 0, kW, kH, 0.4f, 0);
        if (opaque) {
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        }
        const float x = static_cast<float>(5 + (i * 11) % 60), y = static_cast<float>(2 + (i * 5) % 20);
        // A pair: the right one first in odd frames, so that a row's second
        // span lies either side of its first.
        if (pair && i % 2) Triangle(x + 45, y, z, 0xFFFF8040u, opaque ? overlay_ : nullptr, slope);
        Triangle(x, y, z, opaque ? 0xFF40FF40u : 0x8040FF40u, opaque ? overlay_ : nullptr, slope);
        if (pair && i % 2 == 0) Triangle(x + 45, y, z, 0xFFFF8040u, opaque ? overlay_ : nullptr, slope);
        if (opaque) {
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        }
        return d->Present(nullptr, nullptr, nullptr, nullptr);
    }

private:
    void Sprite(IDirect3DTexture9* tex, float x, float y, int w, int h, float z, int column) {
        IDirect3DDevice9* d = device_;
        D3DSURFACE_DESC desc;
        tex->GetLevelDesc(0, &desc);
        D3DVIEWPORT9 vp;
        d->GetViewport(&vp);
        const D3DMATRIX world = SpriteWorld(1, 1, 1, 0, x, y, z), view = IdentityMatrix(), proj = SpriteProjection(vp);
        d->SetTransform(D3DTS_WORLD, &world);
        d->SetTransform(D3DTS_VIEW, &view);
        d->SetTransform(D3DTS_PROJECTION, &proj);
        d->SetTexture(0, tex);
        d->SetFVF(kSpriteFvf);
        const float u0 = static_cast<float>(column % static_cast<int>(desc.Width)) / desc.Width;
        const float u1 = u0 + static_cast<float>(w) / desc.Width, v1 = static_cast<float>(h) / desc.Height;
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        const SpriteVertex a{0, 0, 0, 0xFFFFFFFFu, u0, 0}, b{fw, 0, 0, 0xFFFFFFFFu, u1, 0},
            c{fw, fh, 0, 0xFFFFFFFFu, u1, v1}, e{0, fh, 0, 0xFFFFFFFFu, u0, v1};
        const SpriteVertex six[6] = {a, b, c, a, c, e};
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, six, sizeof(SpriteVertex));
    }

    // Untextured, or (the kernels' kind) textured, stretched and modulated.
    void Triangle(float x, float y, float z, DWORD colour, IDirect3DTexture9* tex = nullptr, float slope = 0) {
        IDirect3DDevice9* d = device_;
        d->SetTexture(0, tex);
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        const ScreenVertex v[3] = {{x, y, z, 1.0f, colour, 0.1f, 0.2f},
                                   {x + 30, y + 6, z + slope, 0.5f, colour, 0.9f, 0.3f},
                                   {x + 8, y + 25, z + 2 * slope, 0.75f, colour, 0.4f, 0.8f}};  // in perspective
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex));
    }

    void UpsetBefore(Upset upset) {
        IDirect3DDevice9* d = device_;
        switch (upset) {
            case Upset::kBackgroundWritten: {
                D3DLOCKED_RECT r;
                if (background_->LockRect(0, &r, nullptr, 0) == D3D_OK) {
                    for (int y = 0; y < kH; ++y) {
                        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch);
                        for (int x = 0; x < kW; ++x) row[x] = BackgroundTexel(x, y, 2);
                    }
                    background_->UnlockRect(0);
                }
                break;
            }
            case Upset::kBackgroundMadeAnew:
                background_->Release();
                background_ = MakeTexture(d, kW, kH, BackgroundTexel, 1);
                break;
            case Upset::kDrawBeforeClear:
                Triangle(60, 20, 0.0f, 0xFFFF0000u);  // in front of what the last frame left
                break;
            case Upset::kBackBufferLocked: {
                IDirect3DSurface9* back = nullptr;
                if (d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) break;
                D3DLOCKED_RECT r;
                if (back->LockRect(&r, nullptr, 0) == D3D_OK) {
                    for (int y = 0; y < kH; y += 3) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[y] = 0xFFFFFFFFu;
                    back->UnlockRect();
                }
                back->Release();
                break;
            }
            case Upset::kColorFill: {
                IDirect3DSurface9* back = nullptr;
                if (d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) break;
                const RECT r{40, 10, 60, 40};
                d->ColorFill(back, &r, 0xFF0000FFu);
                back->Release();
                break;
            }
            default: break;
        }
    }

    IDirect3DDevice9* device_;
    IDirect3DTexture9* background_ = nullptr;
    IDirect3DTexture9* overlay_ = nullptr;
    IDirect3DTexture9* glyph_ = nullptr;
};

// The scene on an off-screen window (lending its memory or not).
struct KeptRows {
    KeptRows(bool kept, bool lend) : h({.width = kW, .height = kH}), scene((Lend(h, lend), h.device), kept) {}
    static void Lend(SoftDeviceHarness& h, bool lend) {
        if (lend) h.window.lendFrameMemory(true);
    }
    bool ok() const { return h.device && scene.ok(); }
    HRESULT Frame(int i, const Case& k) { return scene.Frame(i, k.upset, k.opaque, k.z, k.pair, k.slope); }
    platform::soft::SoftDevice& soft() { return scene.soft(); }
    const platform::OffscreenWindow& window() const { return h.window; }
    SoftDeviceHarness h;
    Scene scene;
};

const Case kCases[] = {
    {"the device's own back buffer", false, Upset::kNone},
    {"memory the window lends, two buffers in turn", true, Upset::kNone},
    {"the background's texels written between frames", true, Upset::kBackgroundWritten},
    {"the background made anew between frames", true, Upset::kBackgroundMadeAnew},
    {"a draw after a present, before the clear", true, Upset::kDrawBeforeClear},
    {"the back buffer locked and written after a present", false, Upset::kBackBufferLocked},
    {"the back buffer filled in part after a present", true, Upset::kColorFill},
    {"a frame without the overlay", true, Upset::kNoOverlay},
    {"a frame that clears the depth only", true, Upset::kDepthOnlyClear},
    {"an opaque triangle in front of the kept rows (their colour under it unwritten)", true, Upset::kNone, true, 0.1f},
    {"an opaque triangle behind the kept rows' depth", true, Upset::kNone, true, 0.55f},
    {"an opaque triangle between the overlay's depth and the background's", true, Upset::kNone, true, 0.45f},
    {"an opaque triangle just in front of the kept rows' depth", false, Upset::kNone, true, 0.3999f},
    {"two opaque triangles apart on the same rows", true, Upset::kNone, true, 0.1f, true},
    {"an opaque triangle partly in front of the kept rows' depth", true, Upset::kNone, true, 0.3f, false, 0.12f},
    {"two opaque triangles partly in front, apart", true, Upset::kNone, true, 0.3f, true, 0.12f},
};

class KeptRowsCases : public ::testing::TestWithParam<platform::soft::SimdTarget> {
protected:
    void SetUp() override {
        if (!platform::soft::ForceSimdTarget(GetParam()))
            GTEST_SKIP() << platform::soft::SimdTargetName(GetParam()) << " kernels: not on this CPU, not built or above ONDAVI_SIMD";
    }
    void TearDown() override { platform::soft::ResetSimdTarget(); }
};

TEST_P(KeptRowsCases, ShowWhatFramesWrittenAtOnceShow) {
    const bool kernels = platform::soft::detail::ActiveKernels() != nullptr;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        KeptRows kept(true, k.lend), plain(false, k.lend);
        ASSERT_TRUE(kept.ok() && plain.ok());
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(kept.Frame(i, k), D3D_OK);
            ASSERT_EQ(plain.Frame(i, k), D3D_OK);
            const std::vector<uint32_t>& a = kept.window().frame();
            const std::vector<uint32_t>& b = plain.window().frame();
            int differ = 0;
            for (size_t p = 0; p < a.size(); ++p) differ += a[p] != b[p];
            ASSERT_EQ(differ, 0) << "frame " << i << " "
                                 << WritePpm(std::string("kept_rows_") + std::to_string(static_cast<int>(k.upset)),
                                             a.data(), kW, kH)
                                 << " " << WritePpm("kept_rows_plain", b.data(), kW, kH);
        }
        EXPECT_EQ(plain.soft().keptPixels(), 0u);
        // Only a triangle that stores every pixel in front of the kept depth
        // leaves kept colour unwritten under it.
        if (kernels && k.opaque && k.z + 2 * k.slope < 0.5f)
            EXPECT_GT(kept.soft().coveredPixels(), 0u);
        else
            EXPECT_EQ(kept.soft().coveredPixels(), 0u);
        // Only one wholly behind some kept depth leaves spans of it kept.
        if (kernels && k.opaque && k.z > 0.4f)
            EXPECT_GT(kept.soft().hiddenSpans(), 0u);
        else
            EXPECT_EQ(kept.soft().hiddenSpans(), 0u);
        // With kernels, the frames' rows the glyphs and the triangle leave
        // alone are passed over at their presents.
        if (kernels)
            EXPECT_GT(kept.soft().keptPixels(), static_cast<uint64_t>(kW * kH)) << kept.soft().writtenPixels();
        else
            EXPECT_EQ(kept.soft().keptPixels(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KeptRowsCases,
                         ::testing::Values(platform::soft::SimdTarget::kNone, platform::soft::SimdTarget::kSse2,
                                           platform::soft::SimdTarget::kAvx2, platform::soft::SimdTarget::kAvx512),
                         [](const ::testing::TestParamInfo<platform::soft::SimdTarget>& info) {
                             return std::string(platform::soft::SimdTargetName(info.param));
                         });

// A target that lends memory keeping nothing (its contents undefined after
// each present, here scribbled over): nothing is passed over, and the
// frames are whole.
TEST_P(KeptRowsCases, MemoryKeepingNothingIsDrawnWhole) {
    struct Lender {
        Lender() : window(kW, kH) {
            window.lends = true;
            window.lentWidth = kW;
            window.lentHeight = kH;
            window.lentPitch = kW + 8;
            window.lent.assign(static_cast<size_t>(kW + 8) * kH, 0u);
            d3d = platform::CreateSoftwareDirect3D9(0x80000020u);
            pp = WindowedPresentParameters(&window, true);
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        }
        ~Lender() {
            if (device) device->Release();
            d3d->Release();
        }
        ScriptedWindow window;
        IDirect3D9* d3d = nullptr;
        IDirect3DDevice9* device = nullptr;
        D3DPRESENT_PARAMETERS pp{};
    };
    Lender a, b;
    ASSERT_NE(a.device, nullptr);
    ASSERT_NE(b.device, nullptr);
    Scene kept(a.device, true), plain(b.device, false);
    ASSERT_TRUE(kept.ok() && plain.ok());
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(kept.Frame(i, Upset::kNone), D3D_OK);
        ASSERT_EQ(plain.Frame(i, Upset::kNone), D3D_OK);
        ASSERT_EQ(a.window.presents.size(), static_cast<size_t>(i + 1));
        ASSERT_EQ(a.window.presents.back().pixels, a.window.lent.data());  // drawn in the lent memory
        ASSERT_EQ(a.window.lent, b.window.lent) << "frame " << i;
        for (size_t p = 0; p < a.window.lent.size(); ++p) a.window.lent[p] = Noise(static_cast<uint32_t>(p + i));
        b.window.lent = a.window.lent;
    }
    EXPECT_EQ(kept.soft().keptPixels(), 0u);
}

// The off-screen window's lent memory says it keeps what is drawn into it
// while only the device writes it: the same number for a buffer shown whole
// and lent again, another one once a present has written into it.
TEST(OffscreenKeeps, LentMemoryKeepsWhileShownWhole) {
    platform::OffscreenWindow w(8, 4);
    EXPECT_EQ(w.frameMemory(8, 4).keeps, 0u);  // not lending
    w.lendFrameMemory(true);
    const platform::FrameMemory first = w.frameMemory(8, 4);
    ASSERT_NE(first.pixels, nullptr);
    EXPECT_NE(first.keeps, 0u);
    ASSERT_TRUE(w.present(first.pixels, first.pitchBytes, 8, 4, nullptr, nullptr, false));
    const platform::FrameMemory second = w.frameMemory(8, 4);
    EXPECT_NE(second.pixels, first.pixels);
    EXPECT_NE(second.keeps, 0u);
    EXPECT_NE(second.keeps, first.keeps);
    ASSERT_TRUE(w.present(second.pixels, second.pitchBytes, 8, 4, nullptr, nullptr, false));
    const platform::FrameMemory again = w.frameMemory(8, 4);
    EXPECT_EQ(again.pixels, first.pixels);
    EXPECT_EQ(again.keeps, first.keeps);
    // A present of a part copies into the shown buffer: it keeps no longer
    // what it held, and when lent again says so.
    const RECT part{0, 0, 4, 4};
    std::vector<uint32_t> other(32, 0xFF00FF00u);
    ASSERT_TRUE(w.present(other.data(), 32, 8, 4, &part, &part, false));
    ASSERT_TRUE(w.present(again.pixels, again.pitchBytes, 8, 4, nullptr, nullptr, false));
    const platform::FrameMemory after = w.frameMemory(8, 4);
    EXPECT_EQ(after.pixels, second.pixels);
    EXPECT_NE(after.keeps, second.keeps);
}

}  // namespace

}  // namespace ondavi::test
