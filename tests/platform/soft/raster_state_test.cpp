// The software device's default state against the documented defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/soft/device_state.h"

namespace ondavi::test {

namespace {

using namespace platform::soft;

// Float-valued render states are stored as their bit pattern in a DWORD. The memcpy keeps those
// bits without breaking aliasing rules; a numeric cast would turn 0x3F800000 into 1065353216
// instead of 1.
float AsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// Exact comparison without tolerance, so a default matrix has to hold precise ones and zeros. A
// NaN element also fails, because NaN compares unequal to everything.
bool IsIdentity(const D3DMATRIX& m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m.m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    return true;
}

TEST(RasterDefaultState, RenderStatesFollowTheDocumentedTable) {
    DeviceState s;
    SetDefaultState(s, true, 640, 480);
    // Integer and enum states only. The float-valued ones are checked after the loop through
    // AsFloat, so that a failure prints a readable number.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } table[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},      {D3DRS_LASTPIXEL, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},      {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},       {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAREF, 0},                 {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_ALPHABLENDENABLE, FALSE},     {D3DRS_FOGENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},       {D3DRS_STENCILMASK, 0xFFFFFFFFu},
        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},  {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
        {D3DRS_CLIPPING, TRUE},              {D3DRS_LIGHTING, TRUE},
        {D3DRS_AMBIENT, 0},                  {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_LOCALVIEWER, TRUE},           {D3DRS_NORMALIZENORMALS, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_MULTISAMPLEANTIALIAS, TRUE},  {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},     {D3DRS_BLENDFACTOR, 0xFFFFFFFFu},
        {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE}, {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    };
    // The state's enum value is itself the index into renderState. It goes into the message
    // because all rows share this one expectation.
    for (const auto& e : table) EXPECT_EQ(s.renderState[e.state], e.value) << "render state " << e.state;
    EXPECT_EQ(AsFloat(s.renderState[D3DRS_FOGEND]), 1.0f);
    EXPECT_EQ(AsFloat(s.renderState[D3DRS_FOGDENSITY]), 1.0f);
    EXPECT_EQ(AsFloat(s.renderState[D3DRS_POINTSIZE_MAX]), 64.0f);
    EXPECT_EQ(AsFloat(s.renderState[D3DRS_POINTSCALE_A]), 1.0f);

    // Without a depth buffer depth testing starts off.
    SetDefaultState(s, false, 640, 480);
    // The same object is reused on purpose: the first call left D3DZB_TRUE here, so the second has
    // to overwrite it rather than rely on a fresh object.
    EXPECT_EQ(s.renderState[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
}

TEST(RasterDefaultState, StagesSamplersTransformsViewportLightsMaterial) {
    DeviceState s;
    // Dirty a light, the material, a matrix and a later stage first. On an untouched object the
    // checks below could pass even if the reset skipped these groups.
    s.lights.push_back(LightSlot{D3DLIGHT9{}, true});
    s.material.Power = 3;
    s.world._11 = 5;
    s.stageState[3][D3DTSS_COLOROP] = D3DTOP_ADD;
    // The writes above go straight to the fields, so this is still the old number. Draws reuse
    // derived data per revision, so a reset that kept the number could leave stale data in use.
    // Only a change is required, not a particular step.
    const uint64_t before = s.revision;
    // Width and height differ from each other, so swapping them would show in the viewport checks.
    SetDefaultState(s, true, 1000, 504);
    EXPECT_NE(s.revision, before);
    for (DWORD st = 0; st < D3DMAX_STAGES; ++st) {
        const DWORD* ts = s.stageState[st];
        // Only stage 0 is active by default; the others are disabled, including stage 3, which was
        // set to D3DTOP_ADD above.
        EXPECT_EQ(ts[D3DTSS_COLOROP], st == 0 ? DWORD{D3DTOP_MODULATE} : DWORD{D3DTOP_DISABLE}) << st;
        EXPECT_EQ(ts[D3DTSS_ALPHAOP], st == 0 ? DWORD{D3DTOP_SELECTARG1} : DWORD{D3DTOP_DISABLE}) << st;
        EXPECT_EQ(ts[D3DTSS_COLORARG1], D3DTA_TEXTURE);
        EXPECT_EQ(ts[D3DTSS_COLORARG2], D3DTA_CURRENT);
        EXPECT_EQ(ts[D3DTSS_ALPHAARG1], D3DTA_TEXTURE);
        EXPECT_EQ(ts[D3DTSS_ALPHAARG2], D3DTA_CURRENT);
        EXPECT_EQ(ts[D3DTSS_TEXCOORDINDEX], st);
        EXPECT_EQ(ts[D3DTSS_TEXTURETRANSFORMFLAGS], D3DTTFF_DISABLE);
        EXPECT_EQ(ts[D3DTSS_RESULTARG], D3DTA_CURRENT);
        const DWORD* ss = s.samplerState[st];
        EXPECT_EQ(ss[D3DSAMP_ADDRESSU], DWORD{D3DTADDRESS_WRAP});
        EXPECT_EQ(ss[D3DSAMP_ADDRESSV], DWORD{D3DTADDRESS_WRAP});
        EXPECT_EQ(ss[D3DSAMP_BORDERCOLOR], 0u);
        EXPECT_EQ(ss[D3DSAMP_MAGFILTER], DWORD{D3DTEXF_POINT});
        EXPECT_EQ(ss[D3DSAMP_MINFILTER], DWORD{D3DTEXF_POINT});
        EXPECT_EQ(ss[D3DSAMP_MIPFILTER], DWORD{D3DTEXF_NONE});
        EXPECT_EQ(ss[D3DSAMP_MAXMIPLEVEL], 0u);
        EXPECT_EQ(ss[D3DSAMP_MAXANISOTROPY], 1u);
        EXPECT_TRUE(IsIdentity(s.textureTransform[st]));
    }
    EXPECT_TRUE(IsIdentity(s.world));
    EXPECT_TRUE(IsIdentity(s.view));
    EXPECT_TRUE(IsIdentity(s.projection));
    EXPECT_EQ(s.viewport.X, 0u);
    EXPECT_EQ(s.viewport.Y, 0u);
    EXPECT_EQ(s.viewport.Width, 1000u);
    EXPECT_EQ(s.viewport.Height, 504u);
    EXPECT_EQ(s.viewport.MinZ, 0.0f);
    EXPECT_EQ(s.viewport.MaxZ, 1.0f);
    EXPECT_TRUE(s.lights.empty());
    const D3DMATERIAL9 zero{};
    // A bytewise comparison works because the material consists of floats alone and has no
    // padding. It also catches the Power of 3 set above.
    EXPECT_EQ(std::memcmp(&s.material, &zero, sizeof zero), 0);
}

}  // namespace

}  // namespace ondavi::test
