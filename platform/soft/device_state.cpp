// Default device state: the values a freshly created (or reset) Direct3D 9
// device starts from.
#include "platform/soft/device_state.h"

#include <cstring>

namespace platform::soft {

namespace {

// Resets a DeviceState in place, group by group. SetDefaultState hands each raw DWORD array to a
// helper that zeroes it and then writes its defaults, then sets the transforms, viewport and
// material, empties the light list and raises the revision the pipeline's caches are checked
// against. Float-valued states share those DWORD arrays, so they pass through FloatBits, which
// keeps the bit pattern instead of converting the number.
DWORD FloatBits(float f) {
    DWORD d;
    // Copying the bytes avoids the undefined behaviour of reading a float through a DWORD pointer.
    // 1.0f becomes 0x3F800000, where a plain cast would give the integer 1.
    std::memcpy(&d, &f, sizeof d);
    return d;
}

void SetRenderStateDefaults(DWORD* rs, bool hasDepth) {
    // Must come first: indices not assigned below then read as 0 rather than keeping a value from
    // before the reset. The size assumes rs points to at least D3DRS_COUNT entries.
    std::memset(rs, 0, sizeof(DWORD) * D3DRS_COUNT);
    // The one default here that depends on hasDepth. Depth writes and the LESSEQUAL test are set
    // either way.
    rs[D3DRS_ZENABLE] = hasDepth ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_ALPHATESTENABLE] = FALSE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_DITHERENABLE] = FALSE;
    rs[D3DRS_ALPHABLENDENABLE] = FALSE;
    rs[D3DRS_FOGENABLE] = FALSE;
    rs[D3DRS_SPECULARENABLE] = FALSE;
    rs[D3DRS_FOGCOLOR] = 0;
    rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_RANGEFOGENABLE] = FALSE;
    rs[D3DRS_STENCILENABLE] = FALSE;
    rs[D3DRS_STENCILFAIL] = 1;  // D3DSTENCILOP_KEEP
    rs[D3DRS_STENCILZFAIL] = 1;
    rs[D3DRS_STENCILPASS] = 1;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILREF] = 0;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    // The eight wrap states are addressed as consecutive indices from D3DRS_WRAP0.
    for (DWORD i = 0; i < 8; ++i) rs[D3DRS_WRAP0 + i] = 0;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_AMBIENT] = 0;
    rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_NORMALIZENORMALS] = FALSE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_VERTEXBLEND] = 0;  // D3DVBF_DISABLE
    rs[D3DRS_CLIPPLANEENABLE] = 0;
    // This device reports a point size of 1.0 as its own value.
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    rs[D3DRS_POINTSPRITEENABLE] = FALSE;
    rs[D3DRS_POINTSCALEENABLE] = FALSE;
    rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    rs[D3DRS_POINTSCALE_B] = FloatBits(0.0f);
    rs[D3DRS_POINTSCALE_C] = FloatBits(0.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    rs[D3DRS_INDEXEDVERTEXBLENDENABLE] = FALSE;
    // One bit per channel: 1 red, 2 green, 4 blue, 8 alpha, so 0x0F writes all four.
    rs[D3DRS_COLORWRITEENABLE] = 0x0F;
    rs[D3DRS_TWEENFACTOR] = FloatBits(0.0f);
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_SCISSORTESTENABLE] = FALSE;
    // A float state, but the bits of 0.0f are all zero, so a plain 0 is already right. DEPTHBIAS
    // below is the same.
    rs[D3DRS_SLOPESCALEDEPTHBIAS] = 0;
    rs[D3DRS_ANTIALIASEDLINEENABLE] = FALSE;
    rs[D3DRS_ENABLEADAPTIVETESSELLATION] = FALSE;
    rs[D3DRS_TWOSIDEDSTENCILMODE] = FALSE;
    rs[D3DRS_COLORWRITEENABLE1] = 0x0F;
    rs[D3DRS_COLORWRITEENABLE2] = 0x0F;
    rs[D3DRS_COLORWRITEENABLE3] = 0x0F;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_SRGBWRITEENABLE] = 0;
    rs[D3DRS_DEPTHBIAS] = 0;
    rs[D3DRS_SEPARATEALPHABLENDENABLE] = FALSE;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
}

void SetStageDefaults(DWORD* ts, DWORD stage) {
    std::memset(ts, 0, sizeof(DWORD) * D3DTSS_COUNT);
    // Stage 0 modulates the texture with the diffuse colour and takes the
    // texture's alpha; every higher stage starts disabled.
    ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts on the coordinate set of its own number, so stage 2 reads set 2.
    ts[D3DTSS_TEXCOORDINDEX] = stage;
    ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    ts[D3DTSS_CONSTANT] = 0xFFFFFFFFu;
}

void SetSamplerDefaults(DWORD* ss) {
    std::memset(ss, 0, sizeof(DWORD) * D3DSAMP_COUNT);
    ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_BORDERCOLOR] = 0;
    ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    ss[D3DSAMP_MIPMAPLODBIAS] = 0;
    ss[D3DSAMP_MAXMIPLEVEL] = 0;
    ss[D3DSAMP_MAXANISOTROPY] = 1;
    ss[D3DSAMP_SRGBTEXTURE] = 0;
    ss[D3DSAMP_ELEMENTINDEX] = 0;
    ss[D3DSAMP_DMAPOFFSET] = 0;
}

}  // namespace

D3DMATRIX IdentityMatrix() {
    // The empty braces zero all sixteen elements, leaving just the diagonal to fill in.
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Resource bindings (textures, stream, indices, FVF) are references the
// device holds and releases itself, so they are left as they are here.
void SetDefaultState(DeviceState& state, bool hasDepth, UINT viewportWidth, UINT viewportHeight) {
    SetRenderStateDefaults(state.renderState, hasDepth);
    for (DWORD s = 0; s < D3DMAX_STAGES; ++s) {
        SetStageDefaults(state.stageState[s], s);
        SetSamplerDefaults(state.samplerState[s]);
        state.textureTransform[s] = IdentityMatrix();
    }
    // Assigned directly rather than through SetWorldMatrix, so worldRevision stays as it was. The
    // revision bump at the end covers this, since it makes the pipeline derive the world matrix
    // again too.
    state.world = IdentityMatrix();
    state.view = IdentityMatrix();
    state.projection = IdentityMatrix();
    // The origin is the top left corner and depth spans 0 to 1. The size is stored as given, and
    // SetupContext later limits the drawn area to the target.
    state.viewport = D3DVIEWPORT9{0, 0, viewportWidth, viewportHeight, 0.0f, 1.0f};
    state.material = D3DMATERIAL9{};
    state.lights.clear();
    // Counted up, not put back to 1: the pipeline compares this number with the one it cached at,
    // so an earlier value could match and leave draws using the old matrices, viewport and
    // kernels.
    ++state.revision;
}

}  // namespace platform::soft
