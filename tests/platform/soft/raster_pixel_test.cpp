// The software pipeline's per-pixel stage: depth test and D16 storage,
// alpha test, blending and the colour write mask.
#include "tests/platform/soft/raster_fixture.h"

namespace ondavi::test {
namespace {

// Fixture for draws that cover one pixel. The tests expect the colour given to DrawPixel to reach
// the pixel stage unchanged, so each expected value depends only on the render states and on what
// the canvas held before.
class RasterPixelTest : public RasterTest {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        Untextured();
    }
    // One pixel (0, 0) of colour c at depth z.
    HRESULT DrawPixel(Canvas& c, DWORD color, float z) {
        // Pixel centres lie at whole coordinates in Direct3D 9, so a square from -0.5 to 0.5
        // covers the centre of pixel (0, 0) and no other, even on a larger canvas.
        return DrawTL(c, D3DPT_TRIANGLELIST, 2, Quad(-0.5f, -0.5f, 0.5f, 0.5f, color, z));
    }
};

TEST_F(RasterPixelTest, DepthIsStoredAsTheNearestSixteenBitValue) {
    struct Case {
        float z;
        // The stored value is z * 65535, rounded: 0.25 gives 16383.75, stored as 16384, and 0.75
        // gives 49151.25, stored as 49151. The tie at 0.5 (32767.5) goes up to 32768. Depths
        // outside 0..1 end at the nearer limit.
        uint16_t stored;
    } cases[] = {{0.0f, 0}, {1.0f, 65535}, {0.5f, 32768}, {0.25f, 16384}, {0.75f, 49151}, {2.0f, 65535}, {-1.0f, 0}};
    // With ALWAYS the value already stored has no say, so only the conversion is tested.
    Rs(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    for (const Case& k : cases) {
        Canvas c(2, 2);
        ASSERT_EQ(DrawPixel(c, 0xFFFFFFFFu, k.z), D3D_OK);
        EXPECT_EQ(c.DepthAt(0, 0), k.stored) << "z " << k.z;
        EXPECT_EQ(c.DepthAt(1, 0), 0xFFFF);
    }
}

TEST_F(RasterPixelTest, DepthFunctionsCompareSixteenBitValues) {
    // Stored 32768 (z 0.5). Incoming: 0.25 (16384), 0.500005 (also 32768
    // once stored as 16 bits) and 0.75 (49151).
    const float incoming[3] = {0.25f, 0.500005f, 0.75f};
    struct Case {
        DWORD func;
        // The middle column shows that the comparison is made after rounding: 0.500005 * 65535 is
        // about 32767.83, which becomes 32768. Compared as floats it would be greater than 0.5,
        // and EQUAL would fail.
        bool pass[3];  // less, equal, greater
    } cases[] = {
        {D3DCMP_NEVER, {false, false, false}},   {D3DCMP_LESS, {true, false, false}},
        {D3DCMP_EQUAL, {false, true, false}},    {D3DCMP_LESSEQUAL, {true, true, false}},
        {D3DCMP_GREATER, {false, false, true}},  {D3DCMP_NOTEQUAL, {true, false, true}},
        {D3DCMP_GREATEREQUAL, {false, true, true}}, {D3DCMP_ALWAYS, {true, true, true}},
    };
    for (const Case& k : cases)
        for (int i = 0; i < 3; ++i)
            for (DWORD alphaTest : {FALSE, TRUE}) {  // both orders of the depth work inside the pipeline
                Rs(D3DRS_ALPHATESTENABLE, alphaTest);
                // A new canvas for each draw, since a draw that passes replaces the depth the next
                // one would be compared with. It starts black, so white means the test passed.
                Canvas c(1, 1, true, 0xFF000000u, 32768);
                Rs(D3DRS_ZFUNC, k.func);
                ASSERT_EQ(DrawPixel(c, 0xFFFFFFFFu, incoming[i]), D3D_OK);
                // In the equal case the written and the stored depth are both 32768, so there only
                // the colour check tells a pass from a failure.
                const uint16_t written = i == 0 ? 16384 : (i == 1 ? 32768 : 49151);
                EXPECT_EQ(c.At(0, 0) == 0xFFFFFFFFu, k.pass[i]) << "func " << k.func << " case " << i;
                EXPECT_EQ(c.DepthAt(0, 0), k.pass[i] ? written : 32768) << "func " << k.func << " case " << i;
            }
}

TEST_F(RasterPixelTest, DepthWriteAndDepthEnableSwitches) {
    // Write off: the test still runs, nothing is stored.
    Rs(D3DRS_ZWRITEENABLE, FALSE);
    Canvas c(1, 1, true, 0, 32768);
    DrawPixel(c, 0xFF0000FFu, 0.25f);
    EXPECT_EQ(c.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(c.DepthAt(0, 0), 32768);
    // 0.75 is behind the stored 0.5 and must be rejected, which shows that switching writes off
    // does not switch off the test.
    DrawPixel(c, 0xFF00FF00u, 0.75f);
    EXPECT_EQ(c.At(0, 0), 0xFF0000FFu);
    // Depth off: no test and no write.
    Rs(D3DRS_ZWRITEENABLE, TRUE);
    Rs(D3DRS_ZENABLE, D3DZB_FALSE);
    // The same depth that was just rejected now draws. The stored depth must stay 32768 although
    // depth writes are enabled again.
    DrawPixel(c, 0xFF00FF00u, 0.75f);
    EXPECT_EQ(c.At(0, 0), 0xFF00FF00u);
    EXPECT_EQ(c.DepthAt(0, 0), 32768);
    // A target without a depth plane draws as if depth were off.
    Rs(D3DRS_ZENABLE, D3DZB_TRUE);
    Canvas n(1, 1, false);
    EXPECT_EQ(DrawPixel(n, 0xFF00FF00u, 0.75f), D3D_OK);
    EXPECT_EQ(n.At(0, 0), 0xFF00FF00u);
}

TEST_F(RasterPixelTest, AlphaTestFailuresWriteNeitherColourNorDepth) {
    Rs(D3DRS_ALPHATESTENABLE, TRUE);
    Rs(D3DRS_ALPHAREF, 0x180);  // only the low 8 bits count: 0x80
    struct Case {
        DWORD func;
        bool pass[3];  // alpha 0x7F, 0x80, 0x81
    } cases[] = {{D3DCMP_GREATER, {false, false, true}}, {D3DCMP_GREATEREQUAL, {false, true, true}},
                 {D3DCMP_LESS, {true, false, false}},    {D3DCMP_EQUAL, {false, true, false}},
                 {D3DCMP_NEVER, {false, false, false}},  {D3DCMP_ALWAYS, {true, true, true}}};
    // One below, equal to and one above the reference's low byte. Were all of 0x180 compared, no
    // 8-bit alpha could reach it and GREATER would fail for all three.
    const DWORD alphas[3] = {0x7F, 0x80, 0x81};
    for (const Case& k : cases) {
        Rs(D3DRS_ALPHAFUNC, k.func);
        for (int i = 0; i < 3; ++i) {
            // The stored depth is the farthest, so the draw at 0.25 is not stopped by depth and
            // the alpha function alone decides.
            Canvas c(1, 1, true, 0xFF112233u, 0xFFFF);
            ASSERT_EQ(DrawPixel(c, (alphas[i] << 24) | 0x00ABCDEFu, 0.25f), D3D_OK);
            EXPECT_EQ(c.At(0, 0), k.pass[i] ? ((alphas[i] << 24) | 0x00ABCDEFu) : 0xFF112233u)
                << "func " << k.func << " alpha " << alphas[i];
            EXPECT_EQ(c.DepthAt(0, 0), k.pass[i] ? 16384 : 0xFFFF) << "func " << k.func << " alpha " << alphas[i];
        }
    }
}

// Source 0x80FF4000 (a r g b) over destination 0x402080FF; each channel is
// round(value * factor / 255), hand-computed per factor.
struct FactorCase {
    DWORD factor;
    uint32_t asSource;       // SRCBLEND = factor, DESTBLEND = ZERO
    uint32_t asDestination;  // SRCBLEND = ZERO, DESTBLEND = factor
};

TEST_F(RasterPixelTest, EachBlendFactorOnItsOwn) {
    const uint32_t src = 0x80FF4000u, dst = 0x402080FFu;
    // SRCALPHA as source, for example: the factor is 0x80 (128), so alpha is 128 * 128 / 255 = 64
    // (0x40), red 255 becomes 0x80, and green 64 becomes 32 (0x20). SRCALPHASAT scales colour by
    // the smaller of source alpha (128) and inverse destination alpha (191), but alpha by one, so
    // alpha stays 0x80 or 0x40.
    const FactorCase cases[] = {
        {D3DBLEND_ZERO, 0x00000000u, 0x00000000u},        {D3DBLEND_ONE, 0x80FF4000u, 0x402080FFu},
        {D3DBLEND_SRCCOLOR, 0x40FF1000u, 0x20202000u},    {D3DBLEND_INVSRCCOLOR, 0x40003000u, 0x200060FFu},
        {D3DBLEND_SRCALPHA, 0x40802000u, 0x20104080u},    {D3DBLEND_INVSRCALPHA, 0x407F2000u, 0x2010407Fu},
        {D3DBLEND_DESTALPHA, 0x20401000u, 0x10082040u},   {D3DBLEND_INVDESTALPHA, 0x60BF3000u, 0x301860BFu},
        {D3DBLEND_DESTCOLOR, 0x20202000u, 0x100440FFu},   {D3DBLEND_INVDESTCOLOR, 0x60DF2000u, 0x301C4000u},
        {D3DBLEND_SRCALPHASAT, 0x80802000u, 0x40104080u},
    };
    Rs(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const FactorCase& k : cases) {
        for (int asDst = 0; asDst < 2; ++asDst) {
            // The other side's factor is ZERO, so the result is a single product and an error
            // points at one factor in one role.
            Rs(D3DRS_SRCBLEND, asDst ? D3DBLEND_ZERO : k.factor);
            Rs(D3DRS_DESTBLEND, asDst ? k.factor : D3DBLEND_ZERO);
            Canvas c(1, 1, false, dst);
            ASSERT_EQ(DrawPixel(c, src, 0.5f), D3D_OK);
            EXPECT_EQ(c.At(0, 0), asDst ? k.asDestination : k.asSource)
                << "factor " << k.factor << (asDst ? " as destination" : " as source");
        }
    }
}

TEST_F(RasterPixelTest, BlendPairsAndOperations) {
    const uint32_t src = 0x80FF4000u, dst = 0x402080FFu;
    struct Case {
        const char* what;
        DWORD srcBlend, dstBlend, op;
        // Worked for "src alpha over": red is 255 * 128 / 255 + 32 * 127 / 255 = 128 + 16 = 144
        // (0x90). The BOTH factors set both sides from SRCBLEND, whatever DESTBLEND says. Sums
        // stop at 255 and differences at 0. MIN and MAX compare the unscaled colours, hence their
        // expected values despite ZERO factors.
        uint32_t expected;
    } cases[] = {
        {"src alpha over", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x6090607Fu},
        {"inverse colour (overlay)", D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x6010707Fu},
        {"both src alpha ignores DESTBLEND", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0x6090607Fu},
        {"both inverse src alpha", D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x608F6080u},
        {"one + one saturates", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xC0FFC0FFu},
        {"subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0x40DF0000u},
        {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x000040FFu},
        {"min", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MIN, 0x40204000u},
        {"max", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX, 0x80FF80FFu},
    };
    Rs(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const Case& k : cases) {
        Rs(D3DRS_SRCBLEND, k.srcBlend);
        Rs(D3DRS_DESTBLEND, k.dstBlend);
        // The last case leaves MAX set, so ADD has to be restored before the separate alpha draw
        // below.
        Rs(D3DRS_BLENDOP, k.op);
        Canvas c(1, 1, false, dst);
        ASSERT_EQ(DrawPixel(c, src, 0.5f), D3D_OK);
        EXPECT_EQ(c.At(0, 0), k.expected) << k.what;
    }
    // Separate alpha factors: colour as "src alpha over", alpha kept.
    Rs(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Rs(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    Rs(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
    Rs(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
    Canvas c(1, 1, false, dst);
    ASSERT_EQ(DrawPixel(c, src, 0.5f), D3D_OK);
    // Colour matches "src alpha over" (0x90607F), while alpha is 0 * 0x80 + 1 * 0x40, the
    // destination's own.
    EXPECT_EQ(c.At(0, 0), 0x4090607Fu);
}

TEST_F(RasterPixelTest, ColourWriteMaskKeepsMaskedChannels) {
    struct Case {
        DWORD mask;
        uint32_t expected;
    } cases[] = {{0xF, 0x80FF4000u},
                 {D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA, 0x80FF80FFu},
                 {D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE, 0x40204000u},
                 {0, 0x402080FFu}};
    // ONE and ZERO make blending return the source itself, so the same expected values hold with
    // blending on and off, and the mask is checked both ways.
    for (DWORD blend : {FALSE, TRUE}) {
        Rs(D3DRS_ALPHABLENDENABLE, blend);
        Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
        Rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        for (const Case& k : cases) {
            Rs(D3DRS_COLORWRITEENABLE, k.mask);
            Canvas c(1, 1, true, 0x402080FFu);
            ASSERT_EQ(DrawPixel(c, 0x80FF4000u, 0.5f), D3D_OK);
            EXPECT_EQ(c.At(0, 0), k.expected) << "mask " << k.mask << " blend " << blend;
            // Depth 0.5 is stored as 32768 for every mask, including 0, where no colour channel
            // changes.
            EXPECT_EQ(c.DepthAt(0, 0), 32768) << "the mask leaves depth alone";
        }
    }
}

}  // namespace
}  // namespace ondavi::test
