// The vertex stage: FVF layouts, the state derived once per revision
// (matrix products, lights in camera space, texture-stage and pixel setup),
// and per-vertex transform and lighting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/soft/pipeline_internal.h"

namespace platform::soft::detail {

namespace {

// Float-valued render and sampler states, such as the point size and the LOD bias, are held as
// DWORD bit patterns; copying the bytes recovers the float without breaking the aliasing rules.
float BitsToFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, sizeof f);
    return f;
}

// Four floats of a row at once (plain vector types, no intrinsics); every
// element is still a[i][0] * b[0][j] + a[i][1] * b[1][j] + ... in that order.
typedef float Row4 __attribute__((vector_size(16)));

// The copy lets p have any alignment, so rows of plain float arrays can be loaded although Row4 is
// a 16-byte vector type.
Row4 LoadRow(const float* p) {
    Row4 r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Row i of a * b: it depends on row i of a alone.
void MultiplyRow(const float a[4], const float b[4][4], float out[4]) {
    // Each scalar of a multiplies a whole row of b, so element j of the result is the dot product
    // of a with column j of b. The result is complete in r before out is written, so out may be
    // the same row as a.
    const Row4 r = a[0] * LoadRow(b[0]) + a[1] * LoadRow(b[1]) + a[2] * LoadRow(b[2]) + a[3] * LoadRow(b[3]);
    std::memcpy(out, &r, sizeof r);
}

// Since out[i] is written while later rows still read b, out must not be b. It may be a, because
// row i of a is not needed again once row i of out is stored.
void Multiply(const float a[4][4], const float b[4][4], float out[4][4]) {
    for (int i = 0; i < 4; ++i) MultiplyRow(a[i], b, out[i]);
}

void Copy(const D3DMATRIX& m, float out[4][4]) { std::memcpy(out, m.m, sizeof(float) * 16); }

// Inverse transpose of the upper 3x3 of m, as applied to row-vector normals:
// n' = n * inverse(m)^T. A singular matrix gives zero normals.
void NormalMatrix(const float m[4][4], float out[3][3]) {
    // The work is done in double: a product of two floats is exact there, so the differences below
    // lose far less to cancellation when the matrix is nearly singular.
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    const double G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    const double det = a * A + b * B + c * C;
    // The negated comparison also catches a NaN determinant. For a uniform scale of 2 the
    // determinant is 8 and the diagonal cofactors are 4, so the diagonal of the result is 0.5:
    // normals change length here, and it is the NORMALIZENORMALS state that restores it.
    if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) {
        std::memset(out, 0, sizeof(float) * 9);
        return;
    }
    // inverse(m) = adj / det with adj = cofactor^T; inverse^T = cofactor / det.
    // n'_j = sum_i n_i * (inverse^T)[i][j] = sum_i n_i * cof[i][j] / det.
    const double cof[3][3] = {{A, B, C}, {D, E, F}, {G, H, I}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) out[r][col] = static_cast<float>(cof[r][col] / det);
}

// Unpacks an A8R8G8B8 colour into r, g, b, a order, which is the order of the vertex attributes.
// For 0x80FF0000 the red byte is 255, green and blue are 0, and alpha is 128 / 255, about 0.502.
void ColorOf(DWORD c, float out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xFF) * (1.0f / 255.0f);
    out[1] = static_cast<float>((c >> 8) & 0xFF) * (1.0f / 255.0f);
    out[2] = static_cast<float>(c & 0xFF) * (1.0f / 255.0f);
    out[3] = static_cast<float>(c >> 24) * (1.0f / 255.0f);
}

void Normalize3(float v[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero, NaN or overflowed length gives the zero vector instead of a division that would
    // spread NaN; later dot products with it are then 0 and the term drops out.
    if (len > 0.0f && std::isfinite(len)) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    } else {
        v[0] = v[1] = v[2] = 0.0f;
    }
}

// Decides whether a stage needs a texture slot. The mask strips modifiers such as COMPLEMENT, so a
// modified texture argument still counts, and an argument the operation ignores does not.
bool UsesTexture(DWORD op, DWORD arg1, DWORD arg2) {
    const bool a1 = (arg1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
    const bool a2 = (arg2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
    switch (op) {
        case D3DTOP_DISABLE: return false;
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        // This operation takes its weight from the texture's alpha, so it needs the texel even
        // when neither argument names the texture.
        case D3DTOP_BLENDTEXTUREALPHA: return true;
        default: return a1 || a2;
    }
}

// The same test for any other argument source; DeriveStages uses it to find out whether the
// specular colour has to be carried to the pixels.
bool UsesSelector(DWORD op, DWORD arg1, DWORD arg2, DWORD selector) {
    const bool a1 = (arg1 & D3DTA_SELECTMASK) == selector;
    const bool a2 = (arg2 & D3DTA_SELECTMASK) == selector;
    switch (op) {
        case D3DTOP_DISABLE: return false;
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        default: return a1 || a2;
    }
}

// For magnification and minification NONE means point sampling. The mip filter must not go through
// here, since there NONE means that no mipmapping is done.
DWORD NormalizeFilter(DWORD f) {
    if (f == D3DTEXF_POINT || f == D3DTEXF_NONE) return D3DTEXF_POINT;
    return D3DTEXF_LINEAR;  // LINEAR, ANISOTROPIC and the quad filters sample bilinearly
}

// The valid address modes are consecutive values, so one range test is enough; a value outside the
// range falls back to WRAP.
DWORD NormalizeAddress(DWORD a) {
    return (a >= D3DTADDRESS_WRAP && a <= D3DTADDRESS_MIRRORONCE) ? a : D3DTADDRESS_WRAP;
}

// Turns the write-enable bits into a byte mask over an A8R8G8B8 pixel, which the blend can apply
// with plain AND. RED with ALPHA gives 0xFFFF0000.
uint32_t ChannelMask(DWORD writeEnable) {
    uint32_t m = 0;
    if (writeEnable & D3DCOLORWRITEENABLE_RED) m |= 0x00FF0000u;
    if (writeEnable & D3DCOLORWRITEENABLE_GREEN) m |= 0x0000FF00u;
    if (writeEnable & D3DCOLORWRITEENABLE_BLUE) m |= 0x000000FFu;
    if (writeEnable & D3DCOLORWRITEENABLE_ALPHA) m |= 0xFF000000u;
    return m;
}

// Puts the enabled lights in camera space, where LightVertex has its vertex positions. It reads
// d.lighting, so that must be set first. The result depends on the view but not on the world
// matrix, which is why DeriveWorld can leave the lights alone.
void DeriveLights(const DeviceState& s, Derived& d) {
    d.lights.clear();
    if (!d.lighting) return;
    float view[4][4];
    Copy(s.view, view);
    for (const LightSlot& slot : s.lights) {
        if (!slot.enabled) continue;
        const D3DLIGHT9& l = slot.light;
        if (l.Type != D3DLIGHT_POINT && l.Type != D3DLIGHT_SPOT && l.Type != D3DLIGHT_DIRECTIONAL) continue;
        DerivedLight o{};
        o.type = l.Type;
        const float dc[3] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b};
        const float sc[3] = {l.Specular.r, l.Specular.g, l.Specular.b};
        const float ac[3] = {l.Ambient.r, l.Ambient.g, l.Ambient.b};
        std::memcpy(o.diffuse, dc, sizeof dc);
        std::memcpy(o.specular, sc, sizeof sc);
        std::memcpy(o.ambient, ac, sizeof ac);
        const float p[3] = {l.Position.x, l.Position.y, l.Position.z};
        const float dir[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        float cp[3], cd[3];
        for (int j = 0; j < 3; ++j) {
            // The position is a point and takes the view's translation row; the direction below is
            // a vector and must not.
            cp[j] = p[0] * view[0][j] + p[1] * view[1][j] + p[2] * view[2][j] + view[3][j];
            cd[j] = dir[0] * view[0][j] + dir[1] * view[1][j] + dir[2] * view[2][j];
        }
        // Normalizing after the transform removes any scale in the view matrix. A zero direction
        // stays zero, so a directional light of that kind adds its ambient part but no diffuse or
        // specular.
        Normalize3(cd);
        std::memcpy(o.position, cp, sizeof cp);
        std::memcpy(o.axis, cd, sizeof cd);
        o.toLight[0] = -cd[0];
        o.toLight[1] = -cd[1];
        o.toLight[2] = -cd[2];
        o.range = l.Range;
        o.att0 = l.Attenuation0;
        o.att1 = l.Attenuation1;
        o.att2 = l.Attenuation2;
        // Theta and Phi are full cone angles, so the half angles are what LightVertex compares
        // with the angle off the axis. Storing cosines spares it an inverse cosine: a Phi of 90
        // degrees is kept as cos 45, about 0.707.
        o.cosHalfTheta = std::cos(l.Theta * 0.5f);
        o.cosHalfPhi = std::cos(l.Phi * 0.5f);
        o.falloff = l.Falloff;
        d.lights.push_back(o);
    }
}

// Collects the active stages and gives a slot to each stage that reads a texture. Slots are
// numbered without gaps: if stage 0 uses only the diffuse colour and stage 1 samples, stage 1 gets
// slot 0 and slotStage[0] is 1.
void DeriveStages(const DeviceState& s, Derived& d) {
    d.numStages = 0;
    d.numSlots = 0;
    d.needSpecular = false;
    for (UINT st = 0; st < D3DMAX_STAGES; ++st) {
        const DWORD* ts = s.stageState[st];
        // The first stage with a disabled colour operation ends the cascade, whatever the later
        // ones hold, so an index into d.stages is also the device's stage number.
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        StageConfig& c = d.stages[d.numStages++];
        c.colorOp = ts[D3DTSS_COLOROP];
        c.alphaOp = ts[D3DTSS_ALPHAOP];
        c.colorArg1 = ts[D3DTSS_COLORARG1];
        c.colorArg2 = ts[D3DTSS_COLORARG2];
        c.alphaArg1 = ts[D3DTSS_ALPHAARG1];
        c.alphaArg2 = ts[D3DTSS_ALPHAARG2];
        c.toTemp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        c.constant = ts[D3DTSS_CONSTANT];
        // Stays -1 for a stage that reads no texture.
        c.slot = -1;
        if (UsesTexture(c.colorOp, c.colorArg1, c.colorArg2) || UsesTexture(c.alphaOp, c.alphaArg1, c.alphaArg2) ||
            c.colorOp == D3DTOP_BLENDTEXTUREALPHA || c.alphaOp == D3DTOP_BLENDTEXTUREALPHA) {
            const int slot = d.numSlots++;
            c.slot = slot;
            d.slotStage[slot] = static_cast<int>(st);
            // The low word is the index of the coordinate set. ProcessVertex checks it against the
            // sets the vertex really has.
            d.slotCoordIndex[slot] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFFu;
            // Sampler states are indexed by the device's stage, not by the compact slot number.
            const DWORD* ss = s.samplerState[st];
            SamplerConfig& sc = d.sampler[slot];
            sc.addressU = NormalizeAddress(ss[D3DSAMP_ADDRESSU]);
            sc.addressV = NormalizeAddress(ss[D3DSAMP_ADDRESSV]);
            sc.border = ss[D3DSAMP_BORDERCOLOR];
            sc.magFilter = NormalizeFilter(ss[D3DSAMP_MAGFILTER]);
            sc.minFilter = NormalizeFilter(ss[D3DSAMP_MINFILTER]);
            const DWORD mip = ss[D3DSAMP_MIPFILTER];
            sc.mipFilter = mip == D3DTEXF_NONE ? D3DTEXF_NONE : (mip == D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR);
            sc.lodBias = BitsToFloat(ss[D3DSAMP_MIPMAPLODBIAS]);
            // The bias comes from raw bits and could be NaN or infinite, which would spoil any
            // level computed from it.
            if (!std::isfinite(sc.lodBias)) sc.lodBias = 0.0f;
            // The minimum is taken while the value is still unsigned; converting first could turn
            // a huge level into a negative index.
            sc.maxMipLevel = static_cast<int>(std::min<DWORD>(ss[D3DSAMP_MAXMIPLEVEL], kMaxLevels - 1));
        }
        if (UsesSelector(c.colorOp, c.colorArg1, c.colorArg2, D3DTA_SPECULAR) ||
            UsesSelector(c.alphaOp, c.alphaArg1, c.alphaArg2, D3DTA_SPECULAR))
            d.needSpecular = true;
    }
    d.specularAdd = s.renderState[D3DRS_SPECULARENABLE] != FALSE;
    // The final specular sum needs the interpolated specular colour even if no stage argument
    // names it.
    if (d.specularAdd) d.needSpecular = true;
    d.simpleColor = d.simpleAlpha = Derived::kNotSimple;
    // The simple forms assume a single stage whose result is the final colour, so a stage that
    // writes to TEMP is left as not simple.
    if (d.numStages == 1 && !d.stages[0].toTemp) {
        const StageConfig& c0 = d.stages[0];
        // Stage 0's CURRENT is the diffuse colour.
        auto source = [](DWORD a) -> int {
            // The argument is compared whole, without the select mask, so one with a COMPLEMENT or
            // ALPHAREPLICATE modifier yields 0 and the stage is not taken for a simple one.
            if (a == D3DTA_TEXTURE) return 1;
            if (a == D3DTA_DIFFUSE || a == D3DTA_CURRENT) return 2;
            return 0;
        };
        auto simple = [&](DWORD op, DWORD a1, DWORD a2) {
            const int s1 = source(a1), s2 = source(a2);
            switch (op) {
                case D3DTOP_SELECTARG1:
                    return s1 == 1 ? Derived::kTexture : (s1 == 2 ? Derived::kDiffuse : Derived::kNotSimple);
                case D3DTOP_SELECTARG2:
                    return s2 == 1 ? Derived::kTexture : (s2 == 2 ? Derived::kDiffuse : Derived::kNotSimple);
                case D3DTOP_MODULATE:
                    // Only texture times diffuse, in either order, qualifies; texture times
                    // texture or diffuse times diffuse does not.
                    return (s1 == 1 && s2 == 2) || (s1 == 2 && s2 == 1) ? Derived::kModulate : Derived::kNotSimple;
                default: return Derived::kNotSimple;
            }
        };
        const Derived::SimpleOp color = simple(c0.colorOp, c0.colorArg1, c0.colorArg2);
        const Derived::SimpleOp alpha = c0.alphaOp == D3DTOP_DISABLE ? Derived::kDiffuse  // alpha passes through
                                                                      : simple(c0.alphaOp, c0.alphaArg1, c0.alphaArg2);
        // Both halves are recorded or neither, so a reader never finds one simple and the other
        // not.
        if (color != Derived::kNotSimple && alpha != Derived::kNotSimple) {
            d.simpleColor = color;
            d.simpleAlpha = alpha;
        }
    }
}

void DerivePixel(const DeviceState& s, Derived& d) {
    const DWORD* rs = s.renderState;
    d.alphaTest = rs[D3DRS_ALPHATESTENABLE] != FALSE;
    d.alphaFunc = rs[D3DRS_ALPHAFUNC];
    // Alpha is compared as an integer from 0 to 255, so only the low byte of the reference counts.
    d.alphaRef = rs[D3DRS_ALPHAREF] & 0xFFu;
    d.zEnable = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    d.zWrite = rs[D3DRS_ZWRITEENABLE] != FALSE;
    d.zFunc = rs[D3DRS_ZFUNC];
    d.blend = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
    d.srcBlend = rs[D3DRS_SRCBLEND];
    d.dstBlend = rs[D3DRS_DESTBLEND];
    d.blendOp = rs[D3DRS_BLENDOP];
    // The obsolete paired factors set both halves from the source factor.
    if (d.srcBlend == D3DBLEND_BOTHSRCALPHA) {
        d.srcBlend = D3DBLEND_SRCALPHA;
        d.dstBlend = D3DBLEND_INVSRCALPHA;
    } else if (d.srcBlend == D3DBLEND_BOTHINVSRCALPHA) {
        d.srcBlend = D3DBLEND_INVSRCALPHA;
        d.dstBlend = D3DBLEND_SRCALPHA;
    } else if (d.dstBlend == D3DBLEND_BOTHSRCALPHA) {
        d.dstBlend = D3DBLEND_INVSRCALPHA;  // the destination half of the pair
    } else if (d.dstBlend == D3DBLEND_BOTHINVSRCALPHA) {
        d.dstBlend = D3DBLEND_SRCALPHA;
    }
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        d.srcBlendAlpha = rs[D3DRS_SRCBLENDALPHA];
        d.dstBlendAlpha = rs[D3DRS_DESTBLENDALPHA];
        d.blendOpAlpha = rs[D3DRS_BLENDOPALPHA];
        if (d.srcBlendAlpha == D3DBLEND_BOTHSRCALPHA) {
            d.srcBlendAlpha = D3DBLEND_SRCALPHA;
            d.dstBlendAlpha = D3DBLEND_INVSRCALPHA;
        } else if (d.srcBlendAlpha == D3DBLEND_BOTHINVSRCALPHA) {
            d.srcBlendAlpha = D3DBLEND_INVSRCALPHA;
            d.dstBlendAlpha = D3DBLEND_SRCALPHA;
        }
    } else {
        // This copy must come after the paired factors were expanded above, so that alpha receives
        // the expanded factors and never the obsolete pair values.
        d.srcBlendAlpha = d.srcBlend;
        d.dstBlendAlpha = d.dstBlend;
        d.blendOpAlpha = d.blendOp;
    }
    // ONE, ZERO added is the source itself: min(255, round(S * 255 / 255)) = S.
    const bool copies = d.srcBlend == D3DBLEND_ONE && d.dstBlend == D3DBLEND_ZERO && d.blendOp == D3DBLENDOP_ADD &&
                        d.srcBlendAlpha == D3DBLEND_ONE && d.dstBlendAlpha == D3DBLEND_ZERO &&
                        d.blendOpAlpha == D3DBLENDOP_ADD;
    // With blending off the factors do not matter. SRCALPHA with INVSRCALPHA, added and the same
    // for alpha, has its own kind; SRCALPHA with ONE, for example, falls through to the general
    // one.
    if (!d.blend || copies)
        d.blendKind = BlendKind::kOpaque;
    else if (d.srcBlend == D3DBLEND_SRCALPHA && d.dstBlend == D3DBLEND_INVSRCALPHA && d.blendOp == D3DBLENDOP_ADD &&
             d.srcBlendAlpha == d.srcBlend && d.dstBlendAlpha == d.dstBlend && d.blendOpAlpha == d.blendOp)
        d.blendKind = BlendKind::kSrcAlpha;
    else
        d.blendKind = BlendKind::kGeneral;
    d.blendFactor = rs[D3DRS_BLENDFACTOR];
    d.writeMask = ChannelMask(rs[D3DRS_COLORWRITEENABLE]);
    d.textureFactor = rs[D3DRS_TEXTUREFACTOR];
}

// The world's products with the view and projection, and what lighting
// needs of them.
void DeriveAllWorld(const DeviceState& s, Derived& d) {
    // The view and projection are copied into d as well because DeriveWorld later multiplies
    // changed world rows by these copies.
    d.worldRevision = s.worldRevision;
    Copy(s.world, d.world);
    Copy(s.view, d.view);
    Copy(s.projection, d.projection);
    // Vectors are rows, so the world matrix stands on the left. The second product reuses the
    // first, which must therefore be ready.
    Multiply(d.world, d.view, d.wv);
    Multiply(d.wv, d.projection, d.wvp);
    if (d.lighting) NormalMatrix(d.wv, d.normalMatrix);
}

}  // namespace

// Needs a d that DeriveState has filled, with the view, projection and lighting state unchanged
// since: it reads d.view, d.projection and d.lighting but does not refresh them, and it leaves
// d.revision as it is.
void DeriveWorld(const DeviceState& s, Derived& d) {
    // Only the world changed since the last derivation: a product's row
    // depends on the same row of its left factor alone, so the rows of the
    // world that stayed bit for bit give the same rows of both products (a
    // sprite batch moves its quads by the translation row only).
    d.worldRevision = s.worldRevision;
    // Set when one of rows 0 to 2 changes. Row 3 is the translation, which the upper 3x3 does not
    // contain, so a pure move keeps the normal matrix valid.
    bool upper = false;
    for (int i = 0; i < 4; ++i) {
        uint64_t now[2], before[2];
        std::memcpy(now, s.world.m[i], sizeof now);
        std::memcpy(before, d.world[i], sizeof before);
        // Comparing bits rather than floats errs towards recomputing: 0 and -0 count as different,
        // while a NaN that did not change counts as the same.
        if (now[0] == before[0] && now[1] == before[1]) continue;  // the same bits
        std::memcpy(d.world[i], now, sizeof now);
        // The order matters: the new world row gives the wv row, and the wvp row is then built
        // from that.
        MultiplyRow(d.world[i], d.view, d.wv[i]);
        MultiplyRow(d.wv[i], d.projection, d.wvp[i]);
        upper = upper || i < 3;
    }
    // Each cofactor mixes two rows, so the normal matrix cannot be patched row by row; it is
    // rebuilt once, after the loop has updated them all.
    if (upper && d.lighting) NormalMatrix(d.wv, d.normalMatrix);
}

// Rebuilds the whole of d from the device state. The owner and the revision are recorded with it,
// so that d can be matched to the state it came from.
void DeriveState(const DeviceState& s, Derived& d) {
    d.owner = &s;
    d.revision = s.revision;
    const DWORD* rs = s.renderState;

    // This has to be set before DeriveAllWorld and DeriveLights, which both skip their lighting
    // work when it is off.
    d.lighting = rs[D3DRS_LIGHTING] != FALSE;
    DeriveAllWorld(s, d);
    d.specularEnable = rs[D3DRS_SPECULARENABLE] != FALSE;
    d.localViewer = rs[D3DRS_LOCALVIEWER] != FALSE;
    d.normalizeNormals = rs[D3DRS_NORMALIZENORMALS] != FALSE;
    d.colorVertex = rs[D3DRS_COLORVERTEX] != FALSE;
    d.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
    d.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
    d.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
    d.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
    float ga[4];
    ColorOf(rs[D3DRS_AMBIENT], ga);
    d.globalAmbient[0] = ga[0];
    d.globalAmbient[1] = ga[1];
    d.globalAmbient[2] = ga[2];
    d.material = s.material;
    DeriveLights(s, d);

    d.cullMode = rs[D3DRS_CULLMODE];
    d.fillMode = rs[D3DRS_FILLMODE];
    d.shadeMode = rs[D3DRS_SHADEMODE];
    d.lastPixel = rs[D3DRS_LASTPIXEL] != FALSE;
    d.clipping = rs[D3DRS_CLIPPING] != FALSE;
    float ps = BitsToFloat(rs[D3DRS_POINTSIZE]);
    const float psMin = BitsToFloat(rs[D3DRS_POINTSIZE_MIN]);
    const float psMax = BitsToFloat(rs[D3DRS_POINTSIZE_MAX]);
    // The maximum is applied after the minimum and so wins if the two cross; a limit that is not
    // finite is ignored. An infinite size with a maximum of 64 becomes 64.
    if (std::isfinite(psMin) && ps < psMin) ps = psMin;
    if (std::isfinite(psMax) && ps > psMax) ps = psMax;
    // A size that is still NaN, infinite, zero or negative becomes 1, and larger ones are capped
    // at 256.
    d.pointSize = (std::isfinite(ps) && ps > 0.0f) ? std::min(ps, 256.0f) : 1.0f;

    DeriveStages(s, d);
    DerivePixel(s, d);
}

// ---- lighting ----------------------------------------------------------------

namespace {

struct Rgba {
    float r, g, b, a;
};

Rgba MaterialColor(const D3DCOLORVALUE& c) { return Rgba{c.r, c.g, c.b, c.a}; }

// Chooses a material term's source: the vertex colour named by its
// MATERIALSOURCE when COLORVERTEX is on and the vertex has that colour.
Rgba SourceColor(const Derived& d, DWORD source, const D3DCOLORVALUE& material, const float* vdiffuse,
                 const float* vspecular) {
    // A vertex colour is used only if it is present; a null pointer falls through to the material,
    // as does a source naming the material itself.
    if (d.colorVertex) {
        if (source == D3DMCS_COLOR1 && vdiffuse) return Rgba{vdiffuse[0], vdiffuse[1], vdiffuse[2], vdiffuse[3]};
        if (source == D3DMCS_COLOR2 && vspecular) return Rgba{vspecular[0], vspecular[1], vspecular[2], vspecular[3]};
    }
    return MaterialColor(material);
}

float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Camera-space Direct3D lighting of one vertex. `normal` is null when the
// vertex has none (every dot-product term is then 0). Outputs in 0..1.
void LightVertex(const Derived& d, const float pos[3], const float* normal, const float* vdiffuse,
                 const float* vspecular, float outDiffuse[4], float outSpecular[4]) {
    // The sources do not depend on the lights, so they are chosen once here; the loop only sums
    // light, and the material colours are multiplied in at the end.
    const Rgba cd = SourceColor(d, d.diffuseSource, d.material.Diffuse, vdiffuse, vspecular);
    const Rgba ca = SourceColor(d, d.ambientSource, d.material.Ambient, vdiffuse, vspecular);
    const Rgba cs = SourceColor(d, d.specularSource, d.material.Specular, vdiffuse, vspecular);
    const Rgba ce = SourceColor(d, d.emissiveSource, d.material.Emissive, vdiffuse, vspecular);
    float amb[3] = {d.globalAmbient[0], d.globalAmbient[1], d.globalAmbient[2]};
    float dif[3] = {0, 0, 0};
    float spe[3] = {0, 0, 0};
    // The eye is the origin of camera space, so the vector to it is the negated position. Its unit
    // length is needed only for the half vector of a local viewer.
    float toEye[3] = {-pos[0], -pos[1], -pos[2]};
    if (d.specularEnable && d.localViewer) Normalize3(toEye);
    const float power = d.material.Power;
    for (const DerivedLight& l : d.lights) {
        float L[3];
        float atten = 1.0f;
        float spot = 1.0f;
        if (l.type == D3DLIGHT_DIRECTIONAL) {
            L[0] = l.toLight[0];
            L[1] = l.toLight[1];
            L[2] = l.toLight[2];
        } else {
            float v[3] = {l.position[0] - pos[0], l.position[1] - pos[1], l.position[2] - pos[2]};
            const float dist = std::sqrt(Dot3(v, v));
            if (!(dist <= l.range)) continue;  // beyond range (or NaN): no contribution
            if (dist > 0.0f) {
                L[0] = v[0] / dist;
                L[1] = v[1] / dist;
                L[2] = v[2] / dist;
            } else {
                // The light sits exactly on the vertex and has no direction. With L zero the
                // diffuse and specular terms vanish, but ambient can still be added.
                L[0] = L[1] = L[2] = 0.0f;
            }
            const float denom = l.att0 + l.att1 * dist + l.att2 * dist * dist;
            // Attenuation factors of 1, 0 and 0.25 at distance 2 give 1 / (1 + 0 + 1) = 0.5. If
            // all three are zero the denominator is 0, and the light counts unattenuated rather
            // than infinite.
            atten = (denom > 0.0f && std::isfinite(denom)) ? 1.0f / denom : 1.0f;
            if (l.type == D3DLIGHT_SPOT) {
                // The axis points away from the light and L towards it, hence the minus: rho is
                // the cosine of the angle between the axis and the ray to the vertex, and a larger
                // rho is nearer the centre.
                const float rho = -Dot3(l.axis, L);
                if (rho > l.cosHalfTheta)
                    spot = 1.0f;
                else if (rho <= l.cosHalfPhi)
                    spot = 0.0f;
                else {
                    // Between the cones the factor rises from 0 at the outer edge to 1 at the
                    // inner. With cosines 0.9 and 0.7 and rho 0.8, t is 0.5, and a falloff of 2
                    // makes it 0.25. A falloff of 1 avoids the costly pow.
                    const float range = l.cosHalfTheta - l.cosHalfPhi;
                    const float t = range > 0.0f ? (rho - l.cosHalfPhi) / range : 1.0f;
                    spot = l.falloff == 1.0f ? t : std::pow(t, l.falloff);
                }
            }
        }
        const float f = atten * spot;
        if (f == 0.0f) continue;
        // Ambient light is scaled by distance and cone but not by the surface's direction, so it
        // is added before the test for a normal.
        for (int c = 0; c < 3; ++c) amb[c] += l.ambient[c] * f;
        if (!normal) continue;
        const float ndl = std::max(Dot3(normal, L), 0.0f);
        for (int c = 0; c < 3; ++c) dif[c] += l.diffuse[c] * ndl * f;
        // Specular highlights only on the lit side of the surface.
        if (d.specularEnable && ndl > 0.0f) {
            float h[3];
            if (d.localViewer) {
                // The sum of two unit vectors points halfway between them, which is why toEye was
                // normalized before the loop. If they are opposite the sum is zero, Normalize3
                // keeps it zero and ndh is 0.
                h[0] = toEye[0] + L[0];
                h[1] = toEye[1] + L[1];
                h[2] = toEye[2] + L[2];
            } else {
                // The viewer at infinity looks down +z: towards it is -z.
                h[0] = L[0];
                h[1] = L[1];
                h[2] = L[2] - 1.0f;
            }
            Normalize3(h);
            const float ndh = std::max(Dot3(normal, h), 0.0f);
            // The power sharpens the highlight: an ndh of 0.5 with power 2 gives 0.25. Power 0
            // gives the full specular colour wherever the surface is lit.
            const float s = power == 0.0f ? 1.0f : std::pow(ndh, power);
            for (int c = 0; c < 3; ++c) spe[c] += l.specular[c] * s * f;
        }
    }
    const float cdv[3] = {cd.r, cd.g, cd.b}, cav[3] = {ca.r, ca.g, ca.b}, csv[3] = {cs.r, cs.g, cs.b},
                cev[3] = {ce.r, ce.g, ce.b};
    for (int c = 0; c < 3; ++c) {
        // Clamping waits until all terms are summed, so light above 1 still counts against a dark
        // material: a diffuse sum of 2 on a material of 0.25 gives 0.5, not 0.25.
        outDiffuse[c] = Clamp01(cav[c] * amb[c] + cdv[c] * dif[c] + cev[c]);
        outSpecular[c] = d.specularEnable ? Clamp01(csv[c] * spe[c]) : 0.0f;
    }
    // Alpha comes straight from the chosen diffuse source; the lights do not change it.
    outDiffuse[3] = Clamp01(cd.a);
    outSpecular[3] = d.specularEnable ? Clamp01(cs.a) : 0.0f;
}

// Vertex data is a byte stream whose stride and offsets need not align a float, so the value is
// copied out rather than read through a cast pointer.
float ReadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

DWORD ReadDword(const uint8_t* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Transforms one vertex from src, whose position is at offset 0 and whose other fields are found
// through the layout's offsets. It fills out.pos with homogeneous coordinates and out.attr with
// colours and one coordinate pair per slot.
void ProcessVertex(const Derived& d, const FvfLayout& layout, const uint8_t* src, ClipVertex& out) {
    const float x = ReadFloat(src), y = ReadFloat(src + 4), z = ReadFloat(src + 8);
    float* a = out.attr;
    if (layout.rhw) {
        // Screen space already: keep (x, y, z) times w, so that the common
        // divide by w gives them back, with w = 1 / rhw.
        const float rhw = ReadFloat(src + 12);
        // An x of 100 with rhw 0.5 gives w = 2 and a stored 200, which the divide turns back into
        // 100. A zero or tiny rhw makes w infinite and is caught by the test that follows.
        const float w = 1.0f / rhw;
        if (rhw > 0.0f && std::isfinite(w)) {
            out.pos[0] = x * w;
            out.pos[1] = y * w;
            out.pos[2] = z * w;
            out.pos[3] = w;
        } else {
            // Not a usable vertex: primitives using it are dropped.
            out.pos[0] = out.pos[1] = out.pos[2] = out.pos[3] = std::numeric_limits<float>::quiet_NaN();
        }
    } else {
        const float w = layout.hasW ? ReadFloat(src + 12) : 1.0f;
        const auto& m = d.wvp;
        // The row vector (x, y, z, w) times wvp, written as a sum of scaled matrix rows so that
        // all four outputs are computed together.
        const Row4 p = x * LoadRow(m[0]) + y * LoadRow(m[1]) + z * LoadRow(m[2]) + w * LoadRow(m[3]);
        std::memcpy(out.pos, &p, sizeof p);
    }

    float vd[4], vs[4];
    // A negative offset means that the vertex has no such field; vd and vs then stay unset and
    // must not be read.
    const bool hasDiffuse = layout.diffuse >= 0, hasSpecular = layout.specular >= 0;
    if (hasDiffuse) ColorOf(ReadDword(src + layout.diffuse), vd);
    if (hasSpecular) ColorOf(ReadDword(src + layout.specular), vs);

    // Vertices with rhw are already in screen space and have no camera-space position to light, so
    // they take the unlit path even with lighting on.
    if (d.lighting && !layout.rhw) {
        const float w = layout.hasW ? ReadFloat(src + 12) : 1.0f;
        float cam[3];
        const auto& m = d.wv;
        for (int j = 0; j < 3; ++j) cam[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + w * m[3][j];
        float n[3];
        const float* np = nullptr;
        if (layout.normal >= 0) {
            const float nx = ReadFloat(src + layout.normal), ny = ReadFloat(src + layout.normal + 4),
                        nz = ReadFloat(src + layout.normal + 8);
            const auto& nm = d.normalMatrix;
            // The index order matches the one NormalMatrix stores, a row vector times the matrix;
            // swapping it would turn normals the wrong way under a rotation.
            for (int j = 0; j < 3; ++j) n[j] = nx * nm[0][j] + ny * nm[1][j] + nz * nm[2][j];
            if (d.normalizeNormals) Normalize3(n);
            np = n;
        }
        float od[4], os[4];
        LightVertex(d, cam, np, hasDiffuse ? vd : nullptr, hasSpecular ? vs : nullptr, od, os);
        for (int c = 0; c < 4; ++c) {
            a[kAttrDiffuse + c] = od[c] * 255.0f;
            a[kAttrSpecular + c] = os[c] * 255.0f;
        }
    } else {
        // Unlit: the vertex colours as they are; white / none where absent.
        for (int c = 0; c < 4; ++c) {
            a[kAttrDiffuse + c] = hasDiffuse ? vd[c] * 255.0f : 255.0f;
            a[kAttrSpecular + c] = hasSpecular ? vs[c] * 255.0f : 0.0f;
        }
    }
    // Colours are stored r, g, b, a as 0..255.
    for (int s = 0; s < d.numSlots; ++s) {
        const DWORD set = d.slotCoordIndex[s];
        // A slot whose coordinate set the vertex lacks samples at (0, 0), and a set with one
        // dimension keeps v at 0.
        float u = 0.0f, v = 0.0f;
        if (static_cast<int>(set) < layout.texCount) {
            const uint8_t* t = src + layout.tex[set];
            u = ReadFloat(t);
            if (layout.texDim[set] >= 2) v = ReadFloat(t + 4);
        }
        // Coordinates are packed by slot, not by set, two floats each: slot 1 is at kAttrTex + 2
        // and + 3. Two slots that name the same set each get a copy.
        a[kAttrTex + 2 * s] = u;
        a[kAttrTex + 2 * s + 1] = v;
    }
}

// Goes through ColorOf and back to 0..255, as ProcessVertex does, because converting the bytes
// directly could round differently in the last bit.
void SpriteDiffuse(DWORD colour, float out[4]) {
    float vd[4];
    ColorOf(colour, vd);
    for (int c = 0; c < 4; ++c) out[c] = vd[c] * 255.0f;
}

// ProcessVertex for the sprite layout, unlit, for a quad's four corners:
// the same operations on the same values, without the layout's and the
// lighting's choices. Corners of one colour share its conversion.
void ProcessSpriteCorners(const Derived& d, const uint8_t* const src[4], bool oneColour, ClipVertex out[4]) {
    float pos[4][4];
    SpriteCornerPositions(d, src, pos);
    for (int i = 0; i < 4; ++i) {
        const uint8_t* v = src[i];
        std::memcpy(out[i].pos, pos[i], sizeof pos[i]);
        float* a = out[i].attr;
        if (oneColour && i > 0) {
            // Copies diffuse and specular together, eight floats, which relies on the specular
            // attributes directly following the diffuse ones. Corner 0 has to be filled first, and
            // oneColour may be set only when the four corners share one colour.
            std::memcpy(a + kAttrDiffuse, out[0].attr + kAttrDiffuse, sizeof(float) * 8);
        } else {
            SpriteDiffuse(ReadDword(v + kSpriteDiffuse), a + kAttrDiffuse);
            for (int c = 0; c < 4; ++c) a[kAttrSpecular + c] = 0.0f;
        }
        const float u = ReadFloat(v + kSpriteTex), t = ReadFloat(v + kSpriteTex + 4);
        for (int s = 0; s < d.numSlots; ++s) {
            const bool present = d.slotCoordIndex[s] == 0;  // the layout's only coordinate set
            a[kAttrTex + 2 * s] = present ? u : 0.0f;
            a[kAttrTex + 2 * s + 1] = present ? t : 0.0f;
        }
    }
}

}  // namespace platform::soft::detail
