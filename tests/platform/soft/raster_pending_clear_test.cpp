// A clear left pending on the target (PendingClear) must end, once written
// out, exactly as the same draws over a target cleared at once: the rows a
// full-width sprite copies whole from opaque texels are overwritten without
// the clear, every other row has it written first or keeps it untouched.
// Each case runs with every kernel set.
#include <random>

#include "platform/soft/pipeline_kernels.h"
#include "platform/soft/simd.h"
#include "tests/platform/soft/raster_fixture.h"

namespace platform::soft {
inline void PrintTo(SimdTarget t, std::ostream* os) { *os << SimdTargetName(t); }
}  // namespace platform::soft

namespace ondavi::test {
namespace {

constexpr int kW = 72, kH = 128;  // the lower half too large enough for the texel summary (4096 pixels)
constexpr uint32_t kClearColor = 0xFF203040u;

// Rows of texels: opaque, with one transparent texel, wholly transparent,
// half transparent (alpha 0x80), in turn down the texture.
std::vector<uint32_t> RowTexels(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> t(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t alpha = 0xFF;
            switch (y % 4) {
                case 1: alpha = x == (y * 7) % kW ? 0 : 0xFF; break;
                case 2: alpha = 0; break;
                case 3: alpha = 0x80; break;
                default: break;
            }
            t[static_cast<size_t>(y) * kW + x] = (alpha << 24) | (rng() & 0xFFFFFFu);
        }
    return t;
}

class PendingClearTest : public RasterTest, public ::testing::WithParamInterface<SimdTarget> {
public:
    void SetUp() override {
        RasterTest::SetUp();
        if (!ForceSimdTarget(GetParam()))
            GTEST_SKIP() << SimdTargetName(GetParam()) << " kernels: not on this CPU, not built or above ONDAVI_SIMD";
        Reset(kW, kH);
    }
    void TearDown() override {
        ResetSimdTarget();
        RasterTest::TearDown();
    }

    // The target as a device leaves it after a clear of `planes`: at once
    // (memory written), or pending over memory holding something else.
    // The depth bounds and bands take the clear in either way.
    void Clear(Canvas& c, PendingClear& p, bool pending, uint8_t planes, uint16_t depth) {
        c.bands.Reset(kH, 0x7000);
        c.target.bands = &c.bands;
        c.target.depthLow = 0x7000;
        c.target.depthHigh = 0x7000;
        if (planes & PendingClear::kDepth) {
            c.bands.Set(depth);
            c.target.depthLow = c.target.depthHigh = depth;
        }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (planes & PendingClear::kColor) c.At(x, y) = pending ? 0xDEADBEEFu : kClearColor;
                c.DepthAt(x, y) = !(planes & PendingClear::kDepth) ? 0x7000 : (pending ? 0x1234 : depth);
            }
        if (!pending) return;
        p.color = kClearColor;
        p.rows.assign(kH, planes);
        p.HoldDepth(depth);
        p.first = 0;
        p.end = kH;
        c.target.pending = &p;
    }

    // A 1:1 sprite quad of the texture's texels [0, w) x [0, h) at (x, y).
    HRESULT Sprite(Canvas& c, float x, float y, int w, int h, float z, DWORD colour = 0xFFFFFFFFu) {
        state.world = SpriteWorld(1, 1, 1, 0, x, y, z);
        state.view = IdentityMatrix();
        state.projection = SpriteProjection(state.viewport);
        ++state.worldRevision;
        const float u1 = static_cast<float>(w) / kW, v1 = static_cast<float>(h) / kH;
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        const Vertex a{0, 0, 0, colour, 0, 0}, b{fw, 0, 0, colour, u1, 0}, cc{fw, fh, 0, colour, u1, v1},
            e{0, fh, 0, colour, 0, v1};
        const std::vector<Vertex> six = {a, b, cc, a, cc, e};
        return Draw(c, D3DPT_TRIANGLELIST, 2, six, kFvf);
    }

    void SpriteStates(const TextureData& tex) {
        Texture(0, &tex);
        Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Samp(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        Rs(D3DRS_ALPHATESTENABLE, TRUE);
        Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        Rs(D3DRS_ALPHAREF, 0);
        Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    }
};

struct Case {
    const char* name;
    uint8_t planes;   // what the clear cleared
    uint16_t depth;   // the depth it cleared to
    // The draws, after the sprite states are set.
    void (*draw)(PendingClearTest& t, Canvas& c);
    int taken;  // rows overwritten without the clear (-1: the opaque rows, every fourth)
    uint8_t left = 0;  // the planes the opaque rows (every fourth) still hold afterwards
};

class PendingClearCases : public PendingClearTest {
public:
    void Run(const Case& k);
    HRESULT SpriteAt(Canvas& c, float x, float y, int w, int h, float z, DWORD colour = 0xFFFFFFFFu) {
        return Sprite(c, x, y, w, h, z, colour);
    }
    void State(D3DRENDERSTATETYPE s, DWORD v) { Rs(s, v); }
    HRESULT Triangle(Canvas& c) {
        Texture(0, nullptr);
        return DrawTL(c, D3DPT_TRIANGLELIST, 1, {{3, 2, 0.3f, 1, 0xFF00FF00u, 0, 0}, {60, 9, 0.3f, 1, 0xFF00FF00u, 0, 0},
                                                 {10, 50, 0.3f, 1, 0xFF00FF00u, 0, 0}});
    }
};

void PendingClearCases::Run(const Case& k) {
    const TextureData tex = MakeTexture(kW, kH, RowTexels(7));
    SpriteStates(tex);
    Canvas later(kW, kH), now(kW, kH);
    PendingClear held, unused;
    Clear(later, held, true, k.planes, k.depth);
    Clear(now, unused, false, k.planes, k.depth);
    detail::ResetStats(*scratch);
    k.draw(*this, later);
    const uint64_t taken = detail::Stats(*scratch).clearedRowsTaken;
    // Kernels present: the full-width copies take their rows; without
    // them (the reference path) nothing is taken.
    const bool kernels = detail::ActiveKernels() != nullptr;
    if (k.left && kernels) {
        ASSERT_NE(later.target.pending, nullptr);
        for (int y = 0; y < kH; y += 4) EXPECT_EQ(held.At(y) & k.left, k.left) << "row " << y;
    }
    detail::SettleAll(later.target);
    EXPECT_EQ(later.target.pending, nullptr);
    // Drawn again with the state as the first drawing left it.
    SpriteStates(tex);
    k.draw(*this, now);
    EXPECT_TRUE(SamePicture(later, now));
    EXPECT_EQ(later.depthStore, now.depthStore);
    EXPECT_TRUE(later.GuardUntouched(0));
    EXPECT_EQ(later.target.depthLow, now.target.depthLow);
    EXPECT_EQ(later.target.depthHigh, now.target.depthHigh);
    EXPECT_EQ(later.bands.low, now.bands.low);
    EXPECT_EQ(later.bands.high, now.bands.high);
    const int opaqueRows = kH / 4;
    const uint64_t expected = !kernels ? 0 : static_cast<uint64_t>(k.taken < 0 ? opaqueRows : k.taken);
    EXPECT_EQ(taken, expected);
}

constexpr uint8_t kBoth = PendingClear::kColor | PendingClear::kDepth;
constexpr uint16_t kFar = 0xFFFF;

const Case kCases[] = {
    {"a full-width sprite in front of the cleared depth", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 0.5f); }, -1},
    {"the same without depth writes: the depth stays held", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.State(D3DRS_ZWRITEENABLE, FALSE);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
         p.State(D3DRS_ZWRITEENABLE, TRUE);
     },
     -1, PendingClear::kDepth},
    {"without a depth test: the depth stays held", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.State(D3DRS_ZENABLE, D3DZB_FALSE);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
         p.State(D3DRS_ZENABLE, D3DZB_TRUE);
     },
     -1, PendingClear::kDepth},
    {"behind the cleared depth: every row written out, nothing drawn", kBoth, 0x1000,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 0.5f); }, 0},
    {"at the cleared depth (LESSEQUAL passes)", kBoth, 0x8000,
     [](PendingClearTest& t, Canvas& c) {
         static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 32768.0f / 65535.0f);
     },
     -1},
    {"colour only cleared: the depth bounds decide", PendingClear::kColor, kFar,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 0.2f); }, -1},
    {"colour only cleared, the stored depths nearer", PendingClear::kColor, kFar,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 0.9f); }, 0},
    {"depth only cleared", PendingClear::kDepth, kFar,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 0.5f); }, -1},
    {"a sprite one pixel short of the right edge", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW - 1, kH, 0.5f); },
     0},
    {"a sprite one pixel in from the left edge", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) { static_cast<PendingClearCases&>(t).SpriteAt(c, 1, 0, kW - 1, kH, 0.5f); },
     0},
    {"the lower half only", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         static_cast<PendingClearCases&>(t).SpriteAt(c, 0, kH / 2, kW, kH / 2, 0.5f);
     },
     kH / 8},
    {"blended over (opaque texels still copy)", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.State(D3DRS_ALPHABLENDENABLE, TRUE);
         p.State(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         p.State(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
         p.State(D3DRS_ALPHABLENDENABLE, FALSE);
     },
     -1},
    {"blended by the source's colour (reads the target)", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.State(D3DRS_ALPHABLENDENABLE, TRUE);
         p.State(D3DRS_SRCBLEND, D3DBLEND_INVSRCCOLOR);
         p.State(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
         p.State(D3DRS_ALPHABLENDENABLE, FALSE);
     },
     0},
    {"tinted (colour not the texel's)", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         static_cast<PendingClearCases&>(t).SpriteAt(c, 0, 0, kW, kH, 0.5f, 0xFFFF8040u);
     },
     0},
    {"columns first, then the full-width sprite behind them", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         for (int x = 10; x < 20; ++x) p.SpriteAt(c, static_cast<float>(x), 16, 1, 16, 0.25f);
         for (int x = 30; x < 34; ++x) p.SpriteAt(c, static_cast<float>(x), 40, 1, 5, 0.25f);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
     },
     kH / 4 - 6},  // rows 16..31 and 40..44 written out by the columns: six opaque rows among them
    {"a triangle first: the general path writes out the rows of its box", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.State(D3DRS_CULLMODE, D3DCULL_NONE);
         p.Triangle(c);
         p.State(D3DRS_CULLMODE, D3DCULL_CCW);
         static const TextureData tex = MakeTexture(kW, kH, RowTexels(7));
         p.SpriteStates(tex);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
     },
     kH / 4 - 12},  // rows 2..49: twelve opaque rows among them
    {"a triangle wholly culled writes nothing out", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.State(D3DRS_CULLMODE, D3DCULL_CW);
         p.Triangle(c);
         p.State(D3DRS_CULLMODE, D3DCULL_CCW);
         static const TextureData tex = MakeTexture(kW, kH, RowTexels(7));
         p.SpriteStates(tex);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
     },
     -1},
    {"drawn twice: the second finds the rows drawn", kBoth, kFar,
     [](PendingClearTest& t, Canvas& c) {
         auto& p = static_cast<PendingClearCases&>(t);
         p.SpriteAt(c, 0, 0, kW, kH, 0.5f);
         p.SpriteAt(c, 0, 0, kW, kH, 0.4f);
     },
     -1},
};

TEST_P(PendingClearCases, EndAsTheClearWrittenAtOnce) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        Run(k);
        Reset(kW, kH);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PendingClearCases,
                         ::testing::Values(SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2,
                                           SimdTarget::kAvx512),
                         [](const ::testing::TestParamInfo<SimdTarget>& info) {
                             return std::string(SimdTargetName(info.param));
                         });

// SettleRows writes only the planes asked for, only in the rows asked for,
// and drops the target's pending clear once no row holds any.
TEST(SettleRows, WritesWhatIsHeldWhereAsked) {
    Canvas c(8, 6);
    PendingClear p;
    p.color = 0xFF112233u;
    p.rows = {3, 1, 2, 0, 3, 0};
    p.HoldDepth(0x4444);
    p.first = 0;
    p.end = 5;
    c.target.pending = &p;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) c.At(x, y) = 0xDEADBEEFu, c.DepthAt(x, y) = 0x1234;
    detail::SettleRows(c.target, 1, 3, PendingClear::kColor);  // row 1's colour; row 2 holds depth only
    EXPECT_EQ(c.At(0, 1), 0xFF112233u);
    EXPECT_EQ(c.At(7, 2), 0xDEADBEEFu);
    EXPECT_EQ(c.DepthAt(3, 2), 0x1234);
    EXPECT_EQ(c.At(0, 0), 0xDEADBEEFu);
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 2, 0, 3, 0}), p.rows);
    EXPECT_EQ(p.first, 0);
    detail::SettleRows(c.target, 0, 1);
    EXPECT_EQ(c.At(7, 0), 0xFF112233u);
    EXPECT_EQ(c.DepthAt(7, 0), 0x4444);
    EXPECT_EQ(p.first, 2);  // rows 0 and 1 hold nothing now
    EXPECT_EQ(c.target.pending, &p);
    detail::SettleAll(c.target, PendingClear::kDepth);
    EXPECT_EQ(c.DepthAt(0, 2), 0x4444);
    EXPECT_EQ(c.DepthAt(0, 4), 0x4444);
    EXPECT_EQ(c.At(0, 4), 0xDEADBEEFu);  // its colour still held
    EXPECT_EQ(p.first, 4);
    EXPECT_EQ(p.end, 5);
    detail::SettleAll(c.target);
    EXPECT_EQ(c.At(7, 4), 0xFF112233u);
    EXPECT_EQ(c.target.pending, nullptr);
    EXPECT_EQ(c.At(0, 5), 0xDEADBEEFu);  // never held
    EXPECT_TRUE(c.GuardUntouched(0));
}

}  // namespace
}  // namespace ondavi::test
