// The raster stage: clipping, viewport mapping, triangle setup with
// fixed-point edge functions (top-left rule), span interpolation and the
// pixel stage (texture stages, alpha test, depth test, blending, write mask).
//
// Positions snap to 1/256 pixel; pixel centres lie at integer coordinates.
// Attributes are interpolated from plane equations set up on the snapped
// positions: affine across a triangle whose vertices share one w (screen-
// space and orthographic drawing), perspective-correct (through 1/w)
// otherwise. Texture coordinates of affine triangles step in 32.32 fixed
// point, which makes the direct-fetch fast path (1:1 texel-to-pixel copies)
// give exactly the pixels of the general sampler.
//
// Fast paths: texels of exact 1:1 spans are fetched by integer stepping
// (always the general sampler's texels); screen-aligned quads (two
// triangles sharing a diagonal, attributes on one plane) are filled as one
// rectangle from the first triangle's setup, thin ones column by column
// (the top-left rule gives the rectangle the two triangles' pixels, and for
// sprite quads both triangles set up the same planes).
//
// Blending works on 8-bit channels: result = round((S*Fs op D*Fd) / 255),
// S, D, Fs, Fd integers 0..255, clamped to 0..255 (see WritePixels).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/soft/pipeline_pixel.h"
#include "platform/soft/pipeline_span.h"

namespace platform::soft::detail {

namespace {

constexpr double kFix32 = 4294967296.0;
constexpr double kTexLimit = 1073741824.0;   // |s| <= 2^30 texels
constexpr double kGradLimit = 1048576.0;     // |ds/dx| <= 2^20 texels per pixel
constexpr double kDepthLimit = 16777216.0;   // |z * 65535| <= 2^24

int64_t ToFix32(double v, double limit) {
    if (!(v == v)) return 0;
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    v *= kFix32;
    return static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5);  // to nearest, halves away from zero
}

// a + k*b with two's-complement wrap-around (no undefined overflow on absurd
// gradients; values inside a triangle never come near the limits).
inline int64_t Step(int64_t a, int64_t b, int k) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b) * static_cast<uint64_t>(k));
}

inline uint16_t QuantizeDepth(int64_t zfix) {
    const int64_t v = (zfix + (int64_t{1} << 31)) >> 32;
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

inline uint32_t ToByte(float v) {
    v = v > 0.0f ? v : 0.0f;  // NaN -> 0
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint32_t>(v + 0.5f);
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

template <class Cmp>
inline bool Compare(DWORD func, Cmp a, Cmp b) {
    switch (func) {
        case D3DCMP_NEVER: return false;
        case D3DCMP_LESS: return a < b;
        case D3DCMP_EQUAL: return a == b;
        case D3DCMP_LESSEQUAL: return a <= b;
        case D3DCMP_GREATER: return a > b;
        case D3DCMP_NOTEQUAL: return a != b;
        case D3DCMP_GREATEREQUAL: return a >= b;
        default: return true;  // ALWAYS and unknown values
    }
}

// ---- the pixel stage ------------------------------------------------------

// Up to kBatch pixels of one row (or one pixel of a line or point), with
// everything interpolated for them.
struct Batch {
    int n = 0;
    uint32_t* color = nullptr;  // first pixel; pixels are contiguous
    uint16_t* depth = nullptr;  // null: no depth test
    bool depthDone = false;     // depth already tested (and written unless writeDepthLater)
    bool writeDepthLater = false;  // depth is written for the pixels that pass the alpha test too
    bool diffuseWhite = false;  // every diffuse colour is 0xFFFFFFFF
    int alive = 0;
    uint8_t live[kBatch];
    uint16_t z[kBatch];
    uint32_t diffuse[kBatch];
    uint32_t specular[kBatch];
    uint32_t texel[kMaxSlots][kBatch];
};

struct Broadcast {
    uint32_t white[kBatch];
    Broadcast() { std::fill(std::begin(white), std::end(white), 0xFFFFFFFFu); }
};
const Broadcast kBroadcast;

// The per-pixel tests run branch-free over the batch: which pixels pass
// is data (alpha holes, depth overlaps), not something to predict.
template <class Cmp>
int DepthLoop(Batch& b, bool write, Cmp pass) {
    int alive = 0;
    uint16_t* depth = b.depth;
    for (int k = 0; k < b.n; ++k) {
        const uint16_t stored = depth[k], z = b.z[k];
        const uint8_t p = b.live[k] & static_cast<uint8_t>(pass(z, stored));
        b.live[k] = p;
        alive += p;
        if (write) depth[k] = p ? z : stored;
    }
    return alive;
}

int DepthTest(const Derived& d, Batch& b, bool w) {
    switch (d.zFunc) {
        case D3DCMP_NEVER: std::fill(b.live, b.live + b.n, 0); return 0;
        case D3DCMP_LESS: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a < s; });
        case D3DCMP_EQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a == s; });
        case D3DCMP_LESSEQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a <= s; });
        case D3DCMP_GREATER: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a > s; });
        case D3DCMP_NOTEQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a != s; });
        case D3DCMP_GREATEREQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a >= s; });
        default: return DepthLoop(b, w, [](uint16_t, uint16_t) { return true; });
    }
}

template <class Cmp>
int AlphaLoop(Batch& b, const uint32_t* color, uint32_t ref, Cmp pass) {
    int alive = 0;
    for (int k = 0; k < b.n; ++k) {
        const uint8_t p = b.live[k] & static_cast<uint8_t>(pass(color[k] >> 24, ref));
        b.live[k] = p;
        alive += p;
    }
    return alive;
}

int AlphaTest(const Derived& d, Batch& b, const uint32_t* color) {
    const uint32_t ref = d.alphaRef;
    switch (d.alphaFunc) {
        case D3DCMP_NEVER: std::fill(b.live, b.live + b.n, 0); return 0;
        case D3DCMP_LESS: return AlphaLoop(b, color, ref, [](uint32_t a, uint32_t r) { return a < r; });
        case D3DCMP_EQUAL: return AlphaLoop(b, color, ref, [](uint32_t a, uint32_t r) { return a == r; });
        case D3DCMP_LESSEQUAL: return AlphaLoop(b, color, ref, [](uint32_t a, uint32_t r) { return a <= r; });
        case D3DCMP_GREATER: return AlphaLoop(b, color, ref, [](uint32_t a, uint32_t r) { return a > r; });
        case D3DCMP_NOTEQUAL: return AlphaLoop(b, color, ref, [](uint32_t a, uint32_t r) { return a != r; });
        case D3DCMP_GREATEREQUAL: return AlphaLoop(b, color, ref, [](uint32_t a, uint32_t r) { return a >= r; });
        default: return b.alive;
    }
}

// ---- texture stage operations on packed colours ----------------------------

template <class F>
void Lanes(int n, const uint32_t* a, const uint32_t* b, uint32_t* res, uint32_t mask, bool merge, F f) {
    for (int k = 0; k < n; ++k) {
        const uint32_t x = a[k], y = b[k];
        const uint32_t r = f(Ch(x, 0), Ch(y, 0)) | (f(Ch(x, 8), Ch(y, 8)) << 8) | (f(Ch(x, 16), Ch(y, 16)) << 16) |
                           (f(Ch(x, 24), Ch(y, 24)) << 24);
        res[k] = merge ? (res[k] & ~mask) | (r & mask) : (r & mask);
    }
}

template <class F>
void LanesAlpha(int n, const uint32_t* a, const uint32_t* b, const uint32_t* alphaSrc, uint32_t* res, uint32_t mask,
                bool merge, F f) {
    for (int k = 0; k < n; ++k) {
        const uint32_t x = a[k], y = b[k], al = alphaSrc[k] >> 24;
        const uint32_t r = f(Ch(x, 0), Ch(y, 0), al) | (f(Ch(x, 8), Ch(y, 8), al) << 8) |
                           (f(Ch(x, 16), Ch(y, 16), al) << 16) | (f(Ch(x, 24), Ch(y, 24), al) << 24);
        res[k] = merge ? (res[k] & ~mask) | (r & mask) : (r & mask);
    }
}

void ApplyOp(DWORD op, int n, const uint32_t* a1, const uint32_t* a2, const uint32_t* blendAlpha,
             const uint32_t* texAlpha, uint32_t* res, uint32_t mask, bool merge) {
    switch (op) {
        case D3DTOP_SELECTARG2: Lanes(n, a1, a2, res, mask, merge, [](uint32_t, uint32_t y) { return y; }); return;
        case D3DTOP_MODULATE: Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return Mul255(x, y); }); return;
        case D3DTOP_MODULATE2X:
            Lanes(n, a1, a2, res, mask, merge,
                  [](uint32_t x, uint32_t y) { return std::min<uint32_t>(255, Div255Wide(2 * x * y)); });
            return;
        case D3DTOP_MODULATE4X:
            Lanes(n, a1, a2, res, mask, merge,
                  [](uint32_t x, uint32_t y) { return std::min<uint32_t>(255, Div255Wide(4 * x * y)); });
            return;
        case D3DTOP_ADD:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return std::min<uint32_t>(255, x + y); });
            return;
        case D3DTOP_ADDSIGNED:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) {
                const int v = static_cast<int>(x + y) - 128;
                return static_cast<uint32_t>(std::clamp(v, 0, 255));
            });
            return;
        case D3DTOP_ADDSIGNED2X:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) {
                const int v = 2 * static_cast<int>(x + y) - 255;
                return static_cast<uint32_t>(std::clamp(v, 0, 255));
            });
            return;
        case D3DTOP_SUBTRACT:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return x > y ? x - y : 0u; });
            return;
        case D3DTOP_ADDSMOOTH:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return x + Mul255(y, 255 - x); });
            return;
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDCURRENTALPHA:
            LanesAlpha(n, a1, a2, blendAlpha, res, mask, merge,
                       [](uint32_t x, uint32_t y, uint32_t al) { return Div255(x * al + y * (255 - al)); });
            return;
        case 15:  // BLENDTEXTUREALPHAPM: arg1 + arg2 * (1 - texture alpha)
            LanesAlpha(n, a1, a2, texAlpha, res, mask, merge, [](uint32_t x, uint32_t y, uint32_t al) {
                return std::min<uint32_t>(255, x + Mul255(y, 255 - al));
            });
            return;
        case 24:  // DOTPRODUCT3: signed dot product of the RGB, replicated
            for (int k = 0; k < n; ++k) {
                int v = 0;
                for (int sh = 0; sh < 24; sh += 8)
                    v += (2 * static_cast<int>(Ch(a1[k], sh)) - 255) * (2 * static_cast<int>(Ch(a2[k], sh)) - 255);
                const uint32_t c = v <= 0 ? 0u : std::min<uint32_t>(255, Div255Wide(static_cast<uint32_t>(v) / 255u));
                const uint32_t r = c * 0x01010101u;
                res[k] = merge ? (res[k] & ~mask) | (r & mask) : (r & mask);
            }
            return;
        default:  // SELECTARG1, and the operations this device does not have
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t) { return x; });
            return;
    }
}

const uint32_t* StageArg(DWORD arg, const Batch& b, const uint32_t* cur, const uint32_t* temp, const uint32_t* tex,
                         const uint32_t* tfactor, const uint32_t* constant, uint32_t* scratch) {
    const uint32_t* src;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_CURRENT: src = cur; break;
        case D3DTA_TEXTURE: src = tex; break;
        case D3DTA_TFACTOR: src = tfactor; break;
        case D3DTA_SPECULAR: src = b.specular; break;
        case D3DTA_TEMP: src = temp; break;
        case D3DTA_CONSTANT: src = constant; break;
        default: src = b.diffuse; break;
    }
    if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return src;
    for (int k = 0; k < b.n; ++k) {
        uint32_t v = src[k];
        if (arg & D3DTA_ALPHAREPLICATE) v = (v >> 24) * 0x01010101u;
        if (arg & D3DTA_COMPLEMENT) v = ~v;
        scratch[k] = v;
    }
    return scratch;
}

void Combine(const DrawContext& ctx, const Batch& b, uint32_t* out) {
    const Derived& d = *ctx.d;
    const int n = b.n;
    if (d.numStages == 0) {
        std::memcpy(out, b.diffuse, sizeof(uint32_t) * n);
        return;
    }
    if (d.simpleColor != Derived::kNotSimple) {
        const int slot = d.stages[0].slot;
        const uint32_t* tex = slot >= 0 && ctx.slots[slot].bound ? b.texel[slot] : kBroadcast.white;
        const Derived::SimpleOp c = d.simpleColor, a = d.simpleAlpha;
        if (c == a && (c == Derived::kTexture || (c == Derived::kModulate && b.diffuseWhite))) {
            std::memcpy(out, tex, sizeof(uint32_t) * n);  // x * 255 / 255 = x
            return;
        }
        if (c == a && c == Derived::kDiffuse) {
            std::memcpy(out, b.diffuse, sizeof(uint32_t) * n);
            return;
        }
        if (c == Derived::kModulate && a == Derived::kModulate) {
            const uint8_t* x = reinterpret_cast<const uint8_t*>(tex);
            const uint8_t* y = reinterpret_cast<const uint8_t*>(b.diffuse);
            uint8_t* o = reinterpret_cast<uint8_t*>(out);
            for (int i = 0; i < 4 * n; ++i) o[i] = static_cast<uint8_t>(Mul255(x[i], y[i]));
            return;
        }
        for (int k = 0; k < n; ++k) {
            const uint32_t t = tex[k], v = b.diffuse[k];
            uint32_t rgb;
            if (c == Derived::kModulate)
                rgb = Pack(0, Mul255(Ch(t, 16), Ch(v, 16)), Mul255(Ch(t, 8), Ch(v, 8)), Mul255(Ch(t, 0), Ch(v, 0)));
            else
                rgb = (c == Derived::kTexture ? t : v) & 0x00FFFFFFu;
            const uint32_t alpha =
                a == Derived::kModulate ? Mul255(Ch(t, 24), Ch(v, 24)) : (a == Derived::kTexture ? t : v) >> 24;
            out[k] = rgb | (alpha << 24);
        }
        return;
    }
    uint32_t tfactor[kBatch], constant[kBatch];
    std::fill(tfactor, tfactor + n, d.textureFactor);
    uint32_t cur[kBatch], temp[kBatch], buf1[kBatch], buf2[kBatch], res[kBatch];
    std::memcpy(cur, b.diffuse, sizeof(uint32_t) * n);
    std::fill(temp, temp + n, 0u);
    for (int st = 0; st < d.numStages; ++st) {
        const StageConfig& c = d.stages[st];
        const uint32_t* tex = (c.slot >= 0 && ctx.slots[c.slot].bound) ? b.texel[c.slot] : kBroadcast.white;
        std::fill(constant, constant + n, c.constant);
        auto alphaSource = [&](DWORD op) -> const uint32_t* {
            switch (op) {
                case D3DTOP_BLENDDIFFUSEALPHA: return b.diffuse;
                case D3DTOP_BLENDTEXTUREALPHA: return tex;
                case D3DTOP_BLENDFACTORALPHA: return tfactor;
                default: return cur;
            }
        };
        const uint32_t* a1 = StageArg(c.colorArg1, b, cur, temp, tex, tfactor, constant, buf1);
        const uint32_t* a2 = StageArg(c.colorArg2, b, cur, temp, tex, tfactor, constant, buf2);
        ApplyOp(c.colorOp, n, a1, a2, alphaSource(c.colorOp), tex, res, 0x00FFFFFFu, false);
        if (c.alphaOp == D3DTOP_DISABLE) {
            for (int k = 0; k < n; ++k) res[k] |= cur[k] & 0xFF000000u;
        } else {
            a1 = StageArg(c.alphaArg1, b, cur, temp, tex, tfactor, constant, buf1);
            a2 = StageArg(c.alphaArg2, b, cur, temp, tex, tfactor, constant, buf2);
            ApplyOp(c.alphaOp, n, a1, a2, alphaSource(c.alphaOp), tex, res, 0xFF000000u, true);
        }
        std::memcpy(c.toTemp ? temp : cur, res, sizeof(uint32_t) * n);
    }
    std::memcpy(out, cur, sizeof(uint32_t) * n);
}

// ---- blending ------------------------------------------------------------------

void Factors(DWORD f, int n, const uint32_t* src, const uint32_t* dst, uint32_t blendFactor, uint32_t* out,
             uint32_t fallback) {
    switch (f) {
        case D3DBLEND_ZERO: std::fill(out, out + n, 0u); return;
        case D3DBLEND_ONE: std::fill(out, out + n, 0xFFFFFFFFu); return;
        case D3DBLEND_SRCCOLOR: std::memcpy(out, src, sizeof(uint32_t) * n); return;
        case D3DBLEND_INVSRCCOLOR: for (int k = 0; k < n; ++k) out[k] = ~src[k]; return;
        case D3DBLEND_SRCALPHA: for (int k = 0; k < n; ++k) out[k] = (src[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_INVSRCALPHA: for (int k = 0; k < n; ++k) out[k] = (~src[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_DESTALPHA: for (int k = 0; k < n; ++k) out[k] = (dst[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_INVDESTALPHA: for (int k = 0; k < n; ++k) out[k] = (~dst[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_DESTCOLOR: std::memcpy(out, dst, sizeof(uint32_t) * n); return;
        case D3DBLEND_INVDESTCOLOR: for (int k = 0; k < n; ++k) out[k] = ~dst[k]; return;
        case D3DBLEND_SRCALPHASAT:
            for (int k = 0; k < n; ++k) {
                const uint32_t fa = std::min(src[k] >> 24, 255u - (dst[k] >> 24));
                out[k] = 0xFF000000u | fa * 0x010101u;
            }
            return;
        case 14: std::fill(out, out + n, blendFactor); return;    // BLENDFACTOR
        case 15: std::fill(out, out + n, ~blendFactor); return;   // INVBLENDFACTOR
        default: std::fill(out, out + n, fallback); return;
    }
}

inline uint32_t BlendChannel(DWORD op, uint32_t s, uint32_t sf, uint32_t dv, uint32_t df) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: {
            const int64_t x = static_cast<int64_t>(s * sf) - static_cast<int64_t>(dv * df);
            return x <= 0 ? 0u : Div255Wide(static_cast<uint32_t>(x));
        }
        case D3DBLENDOP_REVSUBTRACT: {
            const int64_t x = static_cast<int64_t>(dv * df) - static_cast<int64_t>(s * sf);
            return x <= 0 ? 0u : Div255Wide(static_cast<uint32_t>(x));
        }
        case D3DBLENDOP_MIN: return std::min(s, dv);  // factors are not used by MIN and MAX
        case D3DBLENDOP_MAX: return std::max(s, dv);
        default: return std::min<uint32_t>(255, Div255Wide(s * sf + dv * df));
    }
}

// Byte-wise blend of n packed pixels: out = min(255, round((s*fs + d*fd) / 255)).
// Written over bytes so that the compiler can run it in vector lanes.
void BlendAddBytes(int n, const uint32_t* src, const uint32_t* sf, const uint32_t* dst, const uint32_t* df,
                   uint32_t* out) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    const uint8_t* fs = reinterpret_cast<const uint8_t*>(sf);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(dst);
    const uint8_t* fd = reinterpret_cast<const uint8_t*>(df);
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    for (int i = 0; i < 4 * n; ++i) {
        // Sums past 65535 are past 255 after the division: clamp first, so
        // that the 16-bit rounding division stays exact.
        const uint32_t x = std::min<uint32_t>(uint32_t{s[i]} * fs[i] + uint32_t{t[i]} * fd[i], 65535u);
        o[i] = static_cast<uint8_t>(std::min<uint32_t>(255u, Div255(x)));
    }
}

void WritePixels(const DrawContext& ctx, Batch& b, const uint32_t* src) {
    const Derived& d = *ctx.d;
    const int n = b.n;
    uint32_t* dst = b.color;
    uint32_t res[kBatch];
    const uint32_t* result = res;
    switch (d.blendKind) {
        case BlendKind::kOpaque: result = src; break;
        case BlendKind::kSrcAlpha: {
            // All opaque: the source itself; all transparent: the destination.
            uint32_t all = 0xFFFFFFFFu, any = 0;
            for (int k = 0; k < n; ++k) {
                all &= src[k];
                any |= src[k];
            }
            if ((all >> 24) == 0xFF) {
                result = src;
                break;
            }
            if ((any >> 24) == 0) return;
            uint32_t fs[kBatch], fd[kBatch];
            for (int k = 0; k < n; ++k) {
                fs[k] = (src[k] >> 24) * 0x01010101u;
                fd[k] = ~fs[k];
            }
            BlendAddBytes(n, src, fs, dst, fd, res);
            break;
        }
        case BlendKind::kGeneral: {
            uint32_t sf[kBatch], df[kBatch];
            const uint32_t blendFactor = ctx.d->blendFactor;
            Factors(d.srcBlend, n, src, dst, blendFactor, sf, 0xFFFFFFFFu);
            Factors(d.dstBlend, n, src, dst, blendFactor, df, 0u);
            if (d.srcBlendAlpha != d.srcBlend || d.dstBlendAlpha != d.dstBlend) {
                uint32_t sfa[kBatch], dfa[kBatch];
                Factors(d.srcBlendAlpha, n, src, dst, blendFactor, sfa, 0xFFFFFFFFu);
                Factors(d.dstBlendAlpha, n, src, dst, blendFactor, dfa, 0u);
                for (int k = 0; k < n; ++k) {
                    sf[k] = (sf[k] & 0x00FFFFFFu) | (sfa[k] & 0xFF000000u);
                    df[k] = (df[k] & 0x00FFFFFFu) | (dfa[k] & 0xFF000000u);
                }
            }
            const DWORD op = d.blendOp, opA = d.blendOpAlpha;
            if (op == D3DBLENDOP_ADD && opA == D3DBLENDOP_ADD) {
                BlendAddBytes(n, src, sf, dst, df, res);
                break;
            }
            for (int k = 0; k < n; ++k) {
                const uint32_t s = src[k], t = dst[k];
                uint32_t r = BlendChannel(opA, Ch(s, 24), Ch(sf[k], 24), Ch(t, 24), Ch(df[k], 24)) << 24;
                for (int sh = 0; sh < 24; sh += 8)
                    r |= BlendChannel(op, Ch(s, sh), Ch(sf[k], sh), Ch(t, sh), Ch(df[k], sh)) << sh;
                res[k] = r;
            }
            break;
        }
    }
    // Live pixels take the result in the channels the write mask allows.
    const uint32_t m = d.writeMask;
    for (int k = 0; k < n; ++k) {
        const uint32_t keep = (0u - static_cast<uint32_t>(b.live[k])) & m;
        dst[k] = (result[k] & keep) | (dst[k] & ~keep);
    }
}

// Texture stages, specular sum, alpha test, depth test (when not done yet),
// blending and the write mask for the live pixels of a batch.
void ShadeBatch(const DrawContext& ctx, Batch& b) {
    const Derived& d = *ctx.d;
    uint32_t out[kBatch];
    Combine(ctx, b, out);
    const int n = b.n;
    if (d.specularAdd) {
        for (int k = 0; k < n; ++k) {
            const uint32_t c = out[k], s = b.specular[k];
            out[k] = (c & 0xFF000000u) | (std::min<uint32_t>(255, Ch(c, 16) + Ch(s, 16)) << 16) |
                     (std::min<uint32_t>(255, Ch(c, 8) + Ch(s, 8)) << 8) | std::min<uint32_t>(255, Ch(c, 0) + Ch(s, 0));
        }
    }
    if (d.alphaTest && AlphaTest(d, b, out) == 0) return;
    if (b.depth && !b.depthDone) {
        if (DepthTest(d, b, d.zWrite) == 0) return;
    }
    if (b.writeDepthLater)
        for (int k = 0; k < n; ++k) b.depth[k] = b.live[k] ? b.z[k] : b.depth[k];
    WritePixels(ctx, b, out);
}

// ---- screen-space vertices and triangle setup ------------------------------

struct ScreenVertex {
    int64_t X = 0, Y = 0;  // 1/256 pixel
    double x = 0, y = 0;   // the snapped position in pixels
    double z = 0;          // depth after the viewport mapping
    double q = 1;          // 1 / w
    const float* attr = nullptr;
    bool edge = true;      // the edge to the next polygon vertex is an edge of the primitive
};

bool Project(const DrawContext& c, const float* pos, const float* attr, bool edge, ScreenVertex& o) {
    const double w = pos[3];
    if (!(w > 0.0)) return false;
    const double q = 1.0 / w;
    double xs, ys, zs;
    if (c.rhw) {
        xs = pos[0] * q;
        ys = pos[1] * q;
        zs = pos[2] * q;
    } else {
        xs = c.vpX + (pos[0] * q + 1.0) * 0.5 * c.vpW;
        ys = c.vpY + (1.0 - pos[1] * q) * 0.5 * c.vpH;
        zs = c.vpMinZ + pos[2] * q * (c.vpMaxZ - c.vpMinZ);
    }
    const double lim = kGuardBand + 64.0;
    if (!(xs >= -lim && xs <= lim && ys >= -lim && ys <= lim)) return false;
    o.X = static_cast<int64_t>(std::floor(xs * kSubPixel + 0.5));
    o.Y = static_cast<int64_t>(std::floor(ys * kSubPixel + 0.5));
    o.x = static_cast<double>(o.X) / kSubPixel;
    o.y = static_cast<double>(o.Y) / kSubPixel;
    o.z = std::isfinite(zs) ? zs : 0.0;
    o.q = q;
    o.attr = attr;
    o.edge = edge;
    return true;
}

struct PlaneEq {
    double v0, gx, gy;  // value at vertex 0 and gradients per pixel
    double At(double dx, double dy) const { return v0 + gx * dx + gy * dy; }
    double Step(bool vertical) const { return vertical ? gy : gx; }
};

// A triangle's (or screen-aligned rectangle's) interpolation setup. Steps
// are kept for both batch directions: [0] along a row, [1] down a column.
struct Tri {
    double x0, y0;
    bool persp;
    PlaneEq z, q;
    PlaneEq a[kMaxAttr];  // affine: the attribute; perspective: attribute * q
    bool constDiffuse, constSpecular;  // flat shading, or equal vertex colours
    uint32_t flatDiffuse, flatSpecular;
    int64_t dz[2];  // depth step per pixel (fixed 32.32 of z * 65535)
    int64_t ds[kMaxSlots][2], dt[kMaxSlots][2];
    Selection sel[kMaxSlots];
    bool perPixelLod[kMaxSlots];
    bool direct[kMaxSlots];
    bool useKernel = false;  // spans go through the fused kernel when their texels are a 1:1 run
    bool usePerspectiveKernel = false;  // perspective rows go through the fused perspective kernel
    SpanKernel kernel;
};

uint32_t PackColor(const float* c) { return Pack(ToByte(c[3]), ToByte(c[0]), ToByte(c[1]), ToByte(c[2])); }

// Where the texels of a run of n pixels lie when the run is an exact 1:1
// copy of a texture row (or, for a vertical run, a texture column): the
// first texel and the step between texels. False when it is not.
bool DirectRun(const SlotRuntime& r, const Selection& sel, int64_t s0, int64_t t0, int64_t ds, int64_t dt, int n,
               bool vertical, const uint32_t** first, size_t* stride) {
    constexpr int64_t kMaxStep = int64_t{1} << 34;
    const int64_t m0 = vertical ? t0 : s0, dm = vertical ? dt : ds;  // the axis that must step one texel
    const int64_t c0 = vertical ? s0 : t0, dc = vertical ? ds : dt;  // the axis that must stay
    if (dm <= 0 || dm > kMaxStep || dc < -kMaxStep || dc > kMaxStep) return false;
    const int64_t ma = SnapSubTexel(m0), mb = SnapSubTexel(m0 + (n - 1) * dm);
    const int64_t ca = SnapSubTexel(c0), cb = SnapSubTexel(c0 + (n - 1) * dc);
    // The snapped positions are monotonic in the pixel index, so equal steps
    // at both ends mean equal steps throughout.
    if (mb - ma != int64_t{256} * (n - 1) || ca != cb) return false;
    int64_t mi, ci;
    if (sel.filter == D3DTEXF_POINT) {
        mi = ma >> 8;
        ci = ca >> 8;
    } else {
        if (((ma - 128) & 255) != 0 || ((ca - 128) & 255) != 0) return false;  // bilinear weights not all on one texel
        mi = (ma - 128) >> 8;
        ci = (ca - 128) >> 8;
    }
    const LevelView& lv = r.level[0];
    const int64_t i = vertical ? ci : mi, j = vertical ? mi : ci;
    const int64_t lastI = vertical ? i : i + n - 1, lastJ = vertical ? j + n - 1 : j;
    if (i < 0 || j < 0 || lastI >= lv.width || lastJ >= lv.height) return false;
    *first = lv.texels + static_cast<size_t>(j) * static_cast<size_t>(lv.width) + static_cast<size_t>(i);
    *stride = vertical ? static_cast<size_t>(lv.width) : 1;
    return true;
}

// Fills the texels of a slot for the batch by stepping integer texel
// positions when the batch is an exact 1:1 run (see DirectRun). Returns
// false when it is not; the caller then samples.
bool FetchDirect(const SlotRuntime& r, const Selection& sel, int64_t s0, int64_t t0, int64_t ds, int64_t dt, int n,
                 bool vertical, uint32_t* out) {
    const uint32_t* p;
    size_t stride;
    if (!DirectRun(r, sel, s0, t0, ds, dt, n, vertical, &p, &stride)) return false;
    const uint32_t orMask = r.alphaOr;
    for (int k = 0; k < n; ++k) out[k] = p[k * stride] | orMask;
    return true;
}

#if defined(__SSE2__)
template <BlendKind kBlend, bool kAlphaTest, bool kDepth, bool kTexOnly>
void RunKernelAs(const SpanKernel& kernel, uint32_t* color, uint16_t* depth, const uint32_t* texels, int n,
                 int64_t z0, int64_t dz) {
    const SpanKernel k = kernel;  // a local copy: the stores below cannot change it
    const __m128i all = _mm_set1_epi32(-1);
    const __m128i constZ = _mm_set1_epi16(static_cast<short>(QuantizeDepth(z0)));
    auto zAt = [&](int i) {
        if (!kDepth || dz == 0) return constZ;
        return _mm_setr_epi16(static_cast<short>(QuantizeDepth(Step(z0, dz, i))),
                              static_cast<short>(QuantizeDepth(Step(z0, dz, i + 1))),
                              static_cast<short>(QuantizeDepth(Step(z0, dz, i + 2))),
                              static_cast<short>(QuantizeDepth(Step(z0, dz, i + 3))), 0, 0, 0, 0);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        SpanQuad<kBlend, kAlphaTest, kDepth, kTexOnly>(k, color + i, kDepth ? depth + i : nullptr, texels + i, zAt(i),
                                                       all);
    if (i < n) {
        const int m = n - i;
        uint32_t c[4] = {}, t[4] = {};
        uint16_t z[4] = {};
        std::memcpy(c, color + i, sizeof(uint32_t) * m);
        std::memcpy(t, texels + i, sizeof(uint32_t) * m);
        if (kDepth) std::memcpy(z, depth + i, sizeof(uint16_t) * m);
        const __m128i valid = _mm_cmpgt_epi32(_mm_set1_epi32(m), _mm_setr_epi32(0, 1, 2, 3));
        SpanQuad<kBlend, kAlphaTest, kDepth, kTexOnly>(k, c, z, t, zAt(i), valid);
        std::memcpy(color + i, c, sizeof(uint32_t) * m);
        if (kDepth) std::memcpy(depth + i, z, sizeof(uint16_t) * m);
    }
}

template <BlendKind kBlend, bool kAlphaTest, bool kDepth>
void RunKernelTex(const SpanKernel& k, uint32_t* color, uint16_t* depth, const uint32_t* texels, int n, int64_t z0,
                  int64_t dz) {
    // A white diffuse colour modulates nothing: round(x * 255 / 255) = x.
    const bool texOnly = (k.colorOp == Derived::kTexture || (k.colorOp == Derived::kModulate && k.diffuse == 0xFFFFFFFFu)) &&
                         (k.alphaOp == Derived::kTexture || (k.alphaOp == Derived::kModulate && k.diffuse == 0xFFFFFFFFu));
    if (texOnly)
        RunKernelAs<kBlend, kAlphaTest, kDepth, true>(k, color, depth, texels, n, z0, dz);
    else
        RunKernelAs<kBlend, kAlphaTest, kDepth, false>(k, color, depth, texels, n, z0, dz);
}

template <BlendKind kBlend>
void RunKernelBlend(const SpanKernel& k, uint32_t* color, uint16_t* depth, const uint32_t* texels, int n, int64_t z0,
                    int64_t dz) {
    if (k.alphaTest) {
        if (depth)
            RunKernelTex<kBlend, true, true>(k, color, depth, texels, n, z0, dz);
        else
            RunKernelTex<kBlend, true, false>(k, color, depth, texels, n, z0, dz);
    } else {
        if (depth)
            RunKernelTex<kBlend, false, true>(k, color, depth, texels, n, z0, dz);
        else
            RunKernelTex<kBlend, false, false>(k, color, depth, texels, n, z0, dz);
    }
}
#endif

// Runs the fused kernel over n contiguous pixels (depth null: no depth test).
void RunKernel(const SpanKernel& k, uint32_t* color, uint16_t* depth, const uint32_t* texels, int n, int64_t z0,
               int64_t dz) {
#if defined(__SSE2__)
    switch (k.blendKind) {
        case BlendKind::kOpaque: RunKernelBlend<BlendKind::kOpaque>(k, color, depth, texels, n, z0, dz); return;
        case BlendKind::kSrcAlpha: RunKernelBlend<BlendKind::kSrcAlpha>(k, color, depth, texels, n, z0, dz); return;
        case BlendKind::kGeneral: RunKernelBlend<BlendKind::kGeneral>(k, color, depth, texels, n, z0, dz); return;
    }
#else
    (void)k, (void)color, (void)depth, (void)texels, (void)n, (void)z0, (void)dz;
#endif
}

// Shades n pixels from (x, py) (along the row, or down the column when
// `vertical`, then n <= kBatch) through the fused kernel. False, touching
// nothing, when the run's texels are not a 1:1 run.
bool KernelRun(const DrawContext& ctx, const Tri& t, int py, int x, int n, bool vertical, PipelineStats& stats) {
    const SlotRuntime& r = ctx.slots[0];
    const int dir = vertical ? 1 : 0;
    const double ddx = x - t.x0, ddy = py - t.y0;
    const int64_t s0 = ToFix32(t.a[kAttrTex].At(ddx, ddy), kTexLimit);
    const int64_t t0 = ToFix32(t.a[kAttrTex + 1].At(ddx, ddy), kTexLimit);
    const uint32_t* src;
    size_t stride;
    if (!DirectRun(r, t.sel[0], s0, t0, t.ds[0][dir], t.dt[0][dir], n, vertical, &src, &stride)) return false;
    ++stats.directSpans;
    stats.pixels += static_cast<uint64_t>(n);
    RenderTarget& rt = *ctx.target;
    uint32_t* colorAt = rt.color + static_cast<size_t>(py) * static_cast<size_t>(rt.colorPitch) + static_cast<size_t>(x);
    uint16_t* depthAt = t.kernel.depth ? rt.depth + static_cast<size_t>(py) * static_cast<size_t>(rt.depthPitch) +
                                             static_cast<size_t>(x)
                                       : nullptr;
    const int64_t z0 = depthAt ? ToFix32(t.z.At(ddx, ddy) * 65535.0, kDepthLimit) : 0;
    const int64_t dz = t.dz[dir];
    if (!vertical) {
        RunKernel(t.kernel, colorAt, depthAt, src, n, z0, dz);
        return true;
    }
    // A column is gathered into contiguous runs and scattered back after.
    uint32_t texels[kBatch], colors[kBatch];
    uint16_t depths[kBatch];
    const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
    for (int k = 0; k < n; ++k) {
        texels[k] = src[k * stride];
        colors[k] = colorAt[k * cp];
    }
    if (depthAt)
        for (int k = 0; k < n; ++k) depths[k] = depthAt[k * dp];
    RunKernel(t.kernel, colors, depthAt ? depths : nullptr, texels, n, z0, dz);
    for (int k = 0; k < n; ++k) colorAt[k * cp] = colors[k];
    if (depthAt)
        for (int k = 0; k < n; ++k) depthAt[k * dp] = depths[k];
    return true;
}

// ---- the fused perspective kernel -------------------------------------------
//
// Perspective rows of one constant diffuse colour and one texture level
// (no per-pixel level of detail, no border addressing), shaded four pixels
// at a time: the depth test first (quads hidden wholly are not sampled),
// then 1/w and the texel positions in float lanes, the filter per pixel,
// then the rest as SpanQuad does it. The pixels are those of the batch path
// bit for bit: the float arithmetic is the batch path's, operation for
// operation, from the same per-batch starting values (rows are walked in
// the same kBatch chunks), and the texel positions are snapped as
// SnapSubTexel(ToFix32(u)) snaps them. With y = u * 256 (exact), that is
// floor((round(y * 2^24) + 2^23) / 2^24): floor(y + 0.5) exactly for
// |y| >= 0.5 while y + 0.5 is exact in float (|y| < 2^22), and for
// |y| < 0.5 the float sum rounds to 1 exactly where round() reaches 2^23
// (y = 0.5 - 2^-25). Lanes outside |y| < 2^22 (or NaN) go through
// ToFix32 and SampleAddressed themselves.
#if defined(__SSE2__)
// Texel indices i of an axis of n texels mapped by WRAP or CLAMP, four at a
// time, as AddressAxis maps them; false when a lane is outside what this
// covers (WRAP: -n <= i < 2n) or the mode is another.
[[gnu::always_inline]] inline bool AddressLanes(__m128i i, int n, DWORD mode, __m128i& out) {
    const __m128i vn = _mm_set1_epi32(n);
    const __m128i neg = _mm_cmplt_epi32(i, _mm_setzero_si128());
    const __m128i past = _mm_cmpgt_epi32(i, _mm_set1_epi32(n - 1));
    if (mode == D3DTADDRESS_WRAP) {
        const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(-n - 1)),
                                             _mm_cmplt_epi32(i, _mm_set1_epi32(2 * n)));
        if (_mm_movemask_epi8(inside) != 0xFFFF) return false;
        out = _mm_sub_epi32(_mm_add_epi32(i, _mm_and_si128(neg, vn)), _mm_and_si128(past, vn));
        return true;
    }
    if (mode == D3DTADDRESS_CLAMP) {
        const __m128i x = _mm_andnot_si128(neg, i);
        out = _mm_or_si128(_mm_andnot_si128(past, x), _mm_and_si128(past, _mm_set1_epi32(n - 1)));
        return true;
    }
    return false;
}

// QuantizeDepth of four 32.32 depths (two per argument) into the low four
// 16-bit lanes: the high word of v + 2^31 is (v + 2^31) >> 32 exactly.
[[gnu::always_inline]] inline __m128i QuantizeDepthLanes(__m128i a, __m128i b) {
    const __m128i half = _mm_set1_epi64x(int64_t{1} << 31);
    a = _mm_add_epi64(a, half);
    b = _mm_add_epi64(b, half);
    const __m128i hi = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i neg = _mm_cmplt_epi32(hi, _mm_setzero_si128());
    const __m128i big = _mm_cmpgt_epi32(hi, _mm_set1_epi32(65535));
    const __m128i v = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(neg, big), hi), _mm_and_si128(big, _mm_set1_epi32(65535)));
    // 0..65535 to 16 bits: signed saturation is exact after moving the range down by 32768.
    const __m128i k = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(v, k), _mm_setzero_si128());
    return _mm_xor_si128(packed, _mm_setr_epi16(-32768, -32768, -32768, -32768, 0, 0, 0, 0));
}

// (a * (256 - f) + b * f + 128) / 256 in 16-bit lanes: at most 65408.
[[gnu::always_inline]] inline __m128i Lerp16(__m128i a, __m128i b, __m128i f) {
    const __m128i g = _mm_sub_epi16(_mm_set1_epi16(256), f);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, g), _mm_mullo_epi16(b, f)),
                                      _mm_set1_epi16(128));
    return _mm_srli_epi16(sum, 8);
}

// SampleAddressedSnapped for four lanes of snapped texel positions, when
// both axes address by WRAP or CLAMP (see AddressLanes): the texels are
// fetched per lane, the filter runs on all four (Bilinear's two rounded
// steps). False, writing nothing, when a lane is outside that.
// The four texels of the last quad whose lanes shared one texel set (by
// the texel indices before addressing).
struct TexelSetCache {
    bool valid = false;
    int i = 0, j = 0;
    // In 16-bit lanes (one pixel's four channels, twice): a * 256 + 128 and
    // b - a (modulo 2^16) for the top pair (c00, c10) and the bottom pair.
    __m128i topBase = _mm_setzero_si128(), topDelta = _mm_setzero_si128();
    __m128i bottomBase = _mm_setzero_si128(), bottomDelta = _mm_setzero_si128();
};

// Lerp16 as (a * 256 + 128 + (b - a) * f) / 256 from base = a * 256 + 128
// and delta = b - a: the same integer sum, 0..65408, so the wrap-around of
// the 16-bit lanes on the way cannot change it.
[[gnu::always_inline]] inline __m128i LerpFrom(__m128i base, __m128i delta, __m128i f) {
    return _mm_srli_epi16(_mm_add_epi16(base, _mm_mullo_epi16(delta, f)), 8);
}

[[gnu::always_inline]] inline __m128i LerpBase(__m128i a) {
    return _mm_add_epi16(_mm_slli_epi16(a, 8), _mm_set1_epi16(128));
}

[[gnu::always_inline]] inline bool SampleQuad(const SlotRuntime& r, const LevelView& lv, DWORD filter, __m128i s8,
                                              __m128i t8, uint32_t* out, TexelSetCache& cache) {
    const int w = lv.width, h = lv.height;
    const uint32_t o = r.alphaOr;
    alignas(16) int32_t x0[4], x1[4], y0[4], y1[4];
    __m128i a, b;
    if (filter == D3DTEXF_POINT) {
        if (!AddressLanes(_mm_srai_epi32(s8, 8), w, r.cfg.addressU, a) ||
            !AddressLanes(_mm_srai_epi32(t8, 8), h, r.cfg.addressV, b))
            return false;
        _mm_store_si128(reinterpret_cast<__m128i*>(x0), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(y0), b);
        for (int l = 0; l < 4; ++l)
            out[l] = lv.texels[static_cast<size_t>(y0[l]) * static_cast<size_t>(w) + static_cast<size_t>(x0[l])] | o;
        return true;
    }
    const __m128i k128 = _mm_set1_epi32(128), k255 = _mm_set1_epi32(255), one = _mm_set1_epi32(1);
    const __m128i sa = _mm_sub_epi32(s8, k128), ta = _mm_sub_epi32(t8, k128);
    const __m128i i = _mm_srai_epi32(sa, 8), j = _mm_srai_epi32(ta, 8);
    const __m128i z = _mm_setzero_si128();
    // Weights spread over each pixel's four channels: lanes 0..3 pixel 0, 4..7 pixel 1 (and 2, 3 in hi).
    auto spread = [](__m128i f32, __m128i& lo, __m128i& hi) {
        const __m128i f16 = _mm_packs_epi32(f32, f32);
        const __m128i pairs = _mm_unpacklo_epi16(f16, f16);
        lo = _mm_unpacklo_epi32(pairs, pairs);
        hi = _mm_unpackhi_epi32(pairs, pairs);
    };
    __m128i fuLo, fuHi, fvLo, fvHi;
    spread(_mm_and_si128(sa, k255), fuLo, fuHi);
    spread(_mm_and_si128(ta, k255), fvLo, fvHi);
    __m128i topLo, topHi, botLo, botHi;
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(i, _mm_shuffle_epi32(i, 0)),
                                       _mm_cmpeq_epi32(j, _mm_shuffle_epi32(j, 0)));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
        // One set of four texels for the whole quad (magnification, mostly),
        // often the previous quad's.
        const int ix = _mm_cvtsi128_si32(i), jy = _mm_cvtsi128_si32(j);
        if (!cache.valid || cache.i != ix || cache.j != jy) {
            int xa, xb, ya, yb;
            AddressAxis(ix, w, r.cfg.addressU, xa);
            AddressAxis(int64_t{ix} + 1, w, r.cfg.addressU, xb);
            AddressAxis(jy, h, r.cfg.addressV, ya);
            AddressAxis(int64_t{jy} + 1, h, r.cfg.addressV, yb);
            const uint32_t* r0 = lv.texels + static_cast<size_t>(ya) * static_cast<size_t>(w);
            const uint32_t* r1 = lv.texels + static_cast<size_t>(yb) * static_cast<size_t>(w);
            auto wide = [&](uint32_t texel) {
                return _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(texel | o)), z);
            };
            const __m128i c00 = wide(r0[xa]), c10 = wide(r0[xb]), c01 = wide(r1[xa]), c11 = wide(r1[xb]);
            cache.topBase = LerpBase(c00);
            cache.topDelta = _mm_sub_epi16(c10, c00);
            cache.bottomBase = LerpBase(c01);
            cache.bottomDelta = _mm_sub_epi16(c11, c01);
            cache.i = ix;
            cache.j = jy;
            cache.valid = true;
        }
        topLo = LerpFrom(cache.topBase, cache.topDelta, fuLo);
        topHi = LerpFrom(cache.topBase, cache.topDelta, fuHi);
        botLo = LerpFrom(cache.bottomBase, cache.bottomDelta, fuLo);
        botHi = LerpFrom(cache.bottomBase, cache.bottomDelta, fuHi);
    } else {
        __m128i c, d;
        if (!AddressLanes(i, w, r.cfg.addressU, a) || !AddressLanes(_mm_add_epi32(i, one), w, r.cfg.addressU, b) ||
            !AddressLanes(j, h, r.cfg.addressV, c) || !AddressLanes(_mm_add_epi32(j, one), h, r.cfg.addressV, d))
            return false;
        _mm_store_si128(reinterpret_cast<__m128i*>(x0), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(x1), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(y0), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(y1), d);
        const uint32_t* row0[4];
        const uint32_t* row1[4];
        for (int l = 0; l < 4; ++l) {
            row0[l] = lv.texels + static_cast<size_t>(y0[l]) * static_cast<size_t>(w);
            row1[l] = lv.texels + static_cast<size_t>(y1[l]) * static_cast<size_t>(w);
        }
        // Built in registers (lane stores then a vector load would stall on store forwarding).
        auto gather = [&](const uint32_t* const* rows, const int32_t* xs) {
            return _mm_setr_epi32(static_cast<int>(rows[0][xs[0]]), static_cast<int>(rows[1][xs[1]]),
                                  static_cast<int>(rows[2][xs[2]]), static_cast<int>(rows[3][xs[3]]));
        };
        const __m128i vo = _mm_set1_epi32(static_cast<int>(o));
        const __m128i p00 = _mm_or_si128(gather(row0, x0), vo);
        const __m128i p10 = _mm_or_si128(gather(row0, x1), vo);
        const __m128i p01 = _mm_or_si128(gather(row1, x0), vo);
        const __m128i p11 = _mm_or_si128(gather(row1, x1), vo);
        topLo = Lerp16(_mm_unpacklo_epi8(p00, z), _mm_unpacklo_epi8(p10, z), fuLo);
        topHi = Lerp16(_mm_unpackhi_epi8(p00, z), _mm_unpackhi_epi8(p10, z), fuHi);
        botLo = Lerp16(_mm_unpacklo_epi8(p01, z), _mm_unpacklo_epi8(p11, z), fuLo);
        botHi = Lerp16(_mm_unpackhi_epi8(p01, z), _mm_unpackhi_epi8(p11, z), fuHi);
    }
    const __m128i res = _mm_packus_epi16(LerpFrom(LerpBase(topLo), _mm_sub_epi16(botLo, topLo), fvLo),
                                         LerpFrom(LerpBase(topHi), _mm_sub_epi16(botHi, topHi), fvHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), res);
    return true;
}

// kLessEqual: the depth function is LESSEQUAL (the common one), known here.
template <BlendKind kBlend, bool kAlphaTest, bool kDepth, bool kTexOnly, bool kLessEqual>
void PerspectiveRunAs(const SpanKernel& kernel, const SlotRuntime& r, DWORD filter, uint32_t* color, uint16_t* depth,
                      int n, int64_t z0, int64_t dz, const float p[6]) {
    SpanKernel k = kernel;  // a local copy: the stores below cannot change it
    if (kLessEqual) k.zFunc = D3DCMP_LESSEQUAL;
    const LevelView& lv = r.level[0];
    const __m128 lane = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 q0 = _mm_set1_ps(p[0]), gq = _mm_set1_ps(p[1]);
    const __m128 s0 = _mm_set1_ps(p[2]), gs = _mm_set1_ps(p[3]);
    const __m128 t0 = _mm_set1_ps(p[4]), gt = _mm_set1_ps(p[5]);
    const __m128 one = _mm_set1_ps(1.0f), k256 = _mm_set1_ps(256.0f), half = _mm_set1_ps(0.5f);
    const __m128 limit = _mm_set1_ps(4194304.0f);  // 2^22
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    auto snap = [&](__m128 y) {  // floor(y + 0.5), |y| < 2^22
        const __m128 f = _mm_add_ps(y, half);
        const __m128i tr = _mm_cvttps_epi32(f);
        return _mm_add_epi32(tr, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(tr), f)));
    };
    // Depths of pixels i, i + 1 and i + 2, i + 3 (32.32 fixed point, stepped with wrap-around as Step does).
    __m128i zA = _mm_set_epi64x(Step(z0, dz, 1), z0), zB = _mm_set_epi64x(Step(z0, dz, 3), Step(z0, dz, 2));
    const __m128i dz4 = _mm_set1_epi64x(Step(0, dz, 4));
    TexelSetCache cache;
    for (int i = 0; i < n; i += 4) {
        const int m = std::min(4, n - i);
        uint32_t cbuf[4] = {};
        uint16_t zbuf[4] = {};
        uint32_t* c = color + i;
        uint16_t* zp = kDepth ? depth + i : nullptr;
        if (m < 4) {
            std::memcpy(cbuf, c, sizeof(uint32_t) * m);
            if (kDepth) std::memcpy(zbuf, zp, sizeof(uint16_t) * m);
            c = cbuf;
            zp = kDepth ? zbuf : nullptr;
        }
        const __m128i valid = _mm_cmpgt_epi32(_mm_set1_epi32(m), _mm_setr_epi32(0, 1, 2, 3));
        __m128i z = _mm_setzero_si128();
        __m128i live = valid;
        if (kDepth) {
            z = QuantizeDepthLanes(zA, zB);
            zA = _mm_add_epi64(zA, dz4);
            zB = _mm_add_epi64(zB, dz4);
            const __m128i pass16 =
                span::CompareDepth(k.zFunc, z, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zp)));
            live = _mm_and_si128(live, _mm_unpacklo_epi16(pass16, pass16));
            if (_mm_movemask_epi8(live) == 0) continue;  // nothing changes
        }
        const int liveBits = _mm_movemask_ps(_mm_castsi128_ps(live));
        const __m128 fk = _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), lane);
        const __m128 w = _mm_div_ps(one, _mm_add_ps(q0, _mm_mul_ps(gq, fk)));
        const __m128 su = _mm_mul_ps(_mm_add_ps(s0, _mm_mul_ps(gs, fk)), w);
        const __m128 tv = _mm_mul_ps(_mm_add_ps(t0, _mm_mul_ps(gt, fk)), w);
        const __m128 ys = _mm_mul_ps(su, k256), yt = _mm_mul_ps(tv, k256);
        const __m128 inRange = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(ys, absMask), limit),
                                          _mm_cmplt_ps(_mm_and_ps(yt, absMask), limit));
        alignas(16) uint32_t tex[4] = {};
        if (_mm_movemask_ps(inRange) == 15) {
            const __m128i s8 = snap(ys), t8 = snap(yt);
            if (SampleQuad(r, lv, filter, s8, t8, tex, cache)) {
                // tex holds all four (dead pixels too: their texels are never written)
            } else {
                alignas(16) int32_t si[4], ti[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(si), s8);
                _mm_store_si128(reinterpret_cast<__m128i*>(ti), t8);
                for (int l = 0; l < 4; ++l)
                    if (liveBits & (1 << l)) tex[l] = SampleAddressedSnapped(r, lv, filter, si[l], ti[l]);
            }
        } else {
            alignas(16) float fs[4], ft[4];
            _mm_store_ps(fs, su);
            _mm_store_ps(ft, tv);
            for (int l = 0; l < 4; ++l)
                if (liveBits & (1 << l))
                    tex[l] = SampleAddressed(r, lv, filter, ToFix32(fs[l], kTexLimit), ToFix32(ft[l], kTexLimit));
        }
        if (kDepth && !kAlphaTest) {
            // Without the alpha test the depth test above is the whole test:
            // depth is written here, and the rest shades the pixels it passed.
            if (k.zWrite) {
                const __m128i stored = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zp));
                const __m128i live16 = _mm_packs_epi32(live, live);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(zp),
                                 _mm_or_si128(_mm_and_si128(live16, z), _mm_andnot_si128(live16, stored)));
            }
            SpanQuad<kBlend, false, false, kTexOnly>(k, c, nullptr, tex, z, live);
        } else {
            SpanQuad<kBlend, kAlphaTest, kDepth, kTexOnly>(k, c, zp, tex, z, valid);
        }
        if (m < 4) {
            std::memcpy(color + i, cbuf, sizeof(uint32_t) * m);
            if (kDepth) std::memcpy(depth + i, zbuf, sizeof(uint16_t) * m);
        }
    }
}

// Calls f(blend, alphaTest, depth, texOnly) with the kernel's state as
// compile-time constants.
template <class F>
void DispatchKernel(const SpanKernel& k, bool depth, F&& f) {
    const bool texOnly =
        (k.colorOp == Derived::kTexture || (k.colorOp == Derived::kModulate && k.diffuse == 0xFFFFFFFFu)) &&
        (k.alphaOp == Derived::kTexture || (k.alphaOp == Derived::kModulate && k.diffuse == 0xFFFFFFFFu));
    auto withTex = [&](auto blend, auto alphaTest, auto dp) {
        if (texOnly)
            f(blend, alphaTest, dp, std::true_type{});
        else
            f(blend, alphaTest, dp, std::false_type{});
    };
    auto withDepth = [&](auto blend, auto alphaTest) {
        if (depth)
            withTex(blend, alphaTest, std::true_type{});
        else
            withTex(blend, alphaTest, std::false_type{});
    };
    auto withAlpha = [&](auto blend) {
        if (k.alphaTest)
            withDepth(blend, std::true_type{});
        else
            withDepth(blend, std::false_type{});
    };
    switch (k.blendKind) {
        case BlendKind::kOpaque: withAlpha(std::integral_constant<BlendKind, BlendKind::kOpaque>{}); return;
        case BlendKind::kSrcAlpha: withAlpha(std::integral_constant<BlendKind, BlendKind::kSrcAlpha>{}); return;
        case BlendKind::kGeneral: withAlpha(std::integral_constant<BlendKind, BlendKind::kGeneral>{}); return;
    }
}
#endif

// Shades the pixels lo..hi of row py through the fused perspective kernel.
void PerspectiveRow(const DrawContext& ctx, const Tri& t, int py, int64_t lo, int64_t hi, PipelineStats& stats) {
#if defined(__SSE2__)
    const SlotRuntime& r = ctx.slots[0];
    const DWORD filter = t.sel[0].filter;
    RenderTarget& rt = *ctx.target;
    const PlaneEq& ps = t.a[kAttrTex];
    const PlaneEq& pt = t.a[kAttrTex + 1];
    const float p1 = static_cast<float>(t.q.gx), p3 = static_cast<float>(ps.gx), p5 = static_cast<float>(pt.gx);
    uint32_t* row = rt.color + static_cast<size_t>(py) * static_cast<size_t>(rt.colorPitch);
    uint16_t* depthRow =
        t.kernel.depth ? rt.depth + static_cast<size_t>(py) * static_cast<size_t>(rt.depthPitch) : nullptr;
    for (int64_t x = lo; x <= hi; x += kBatch) {
        const int n = static_cast<int>(std::min<int64_t>(kBatch, hi - x + 1));
        const double ddx = static_cast<double>(x) - t.x0, ddy = py - t.y0;
        const float p[6] = {static_cast<float>(t.q.At(ddx, ddy)), p1, static_cast<float>(ps.At(ddx, ddy)), p3,
                            static_cast<float>(pt.At(ddx, ddy)), p5};
        const int64_t z0 = depthRow ? ToFix32(t.z.At(ddx, ddy) * 65535.0, kDepthLimit) : 0;
        uint32_t* color = row + x;
        uint16_t* depth = depthRow ? depthRow + x : nullptr;
        ++stats.perspectiveSpans;
        stats.pixels += static_cast<uint64_t>(n);
        DispatchKernel(t.kernel, depth != nullptr, [&](auto blend, auto alphaTest, auto dp, auto texOnly) {
            constexpr BlendKind kB = decltype(blend)::value;
            constexpr bool kA = decltype(alphaTest)::value, kD = decltype(dp)::value, kT = decltype(texOnly)::value;
            if (kD && t.kernel.zFunc == D3DCMP_LESSEQUAL)
                PerspectiveRunAs<kB, kA, kD, kT, true>(t.kernel, r, filter, color, depth, n, z0, t.dz[0], p);
            else
                PerspectiveRunAs<kB, kA, kD, kT, false>(t.kernel, r, filter, color, depth, n, z0, t.dz[0], p);
        });
    }
#else
    (void)ctx, (void)t, (void)py, (void)lo, (void)hi, (void)stats;
#endif
}

// Interpolates and shades n pixels from (x, py): along the row, or down the
// column when `vertical` (thin, tall rectangles such as glyph columns).
void ShadeChunk(const DrawContext& ctx, const Tri& t, int py, int x, int n, bool vertical, PipelineStats& stats) {
    if (t.useKernel && KernelRun(ctx, t, py, x, n, vertical, stats)) return;
    const Derived& d = *ctx.d;
    RenderTarget& rt = *ctx.target;
    const int dir = vertical ? 1 : 0;
    Batch b;
    b.n = n;
    uint32_t* colorAt = rt.color + static_cast<size_t>(py) * static_cast<size_t>(rt.colorPitch) + static_cast<size_t>(x);
    uint16_t* depthAt = (d.zEnable && rt.depth) ? rt.depth + static_cast<size_t>(py) * static_cast<size_t>(rt.depthPitch) +
                                                      static_cast<size_t>(x)
                                                : nullptr;
    // A column is gathered into contiguous planes and scattered back after.
    uint32_t colorColumn[kBatch];
    uint16_t depthColumn[kBatch];
    if (vertical) {
        const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
        for (int k = 0; k < n; ++k) colorColumn[k] = colorAt[k * cp];
        if (depthAt)
            for (int k = 0; k < n; ++k) depthColumn[k] = depthAt[k * dp];
        b.color = colorColumn;
        b.depth = depthAt ? depthColumn : nullptr;
    } else {
        b.color = colorAt;
        b.depth = depthAt;
    }
    auto scatter = [&]() {
        if (!vertical) return;
        const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
        for (int k = 0; k < n; ++k) colorAt[k * cp] = colorColumn[k];
        if (depthAt)
            for (int k = 0; k < n; ++k) depthAt[k * dp] = depthColumn[k];
    };
    std::fill(b.live, b.live + n, uint8_t{1});
    b.alive = n;
    stats.pixels += static_cast<uint64_t>(n);
    const double ddx = x - t.x0, ddy = py - t.y0;

    if (b.depth) {
        const int64_t z0 = ToFix32(t.z.At(ddx, ddy) * 65535.0, kDepthLimit);
        const int64_t dz = t.dz[dir];
        if (dz == 0)
            std::fill(b.z, b.z + n, QuantizeDepth(z0));
        else
            for (int k = 0; k < n; ++k) b.z[k] = QuantizeDepth(Step(z0, dz, k));
        // Depth is tested first, so hidden pixels are not shaded; with the
        // alpha test on, depth is written only once that has passed too.
        b.depthDone = true;
        b.writeDepthLater = d.alphaTest && d.zWrite;
        if (DepthTest(d, b, d.zWrite && !d.alphaTest) == 0) {
            scatter();
            return;
        }
    }

    float w[kBatch];
    if (t.persp) {
        const float q0 = static_cast<float>(t.q.At(ddx, ddy)), gq = static_cast<float>(t.q.Step(vertical));
        for (int k = 0; k < n; ++k) w[k] = 1.0f / (q0 + gq * static_cast<float>(k));
    }

    // Colours.
    auto colours = [&](int base, uint32_t* out) {
        float c0[4], g[4];
        for (int c = 0; c < 4; ++c) {
            c0[c] = static_cast<float>(t.a[base + c].At(ddx, ddy));
            g[c] = static_cast<float>(t.a[base + c].Step(vertical));
        }
        if (t.persp) {
            for (int k = 0; k < n; ++k) {
                const float fk = static_cast<float>(k), wk = w[k];
                out[k] = Pack(ToByte((c0[3] + g[3] * fk) * wk), ToByte((c0[0] + g[0] * fk) * wk),
                              ToByte((c0[1] + g[1] * fk) * wk), ToByte((c0[2] + g[2] * fk) * wk));
            }
        } else {
            for (int k = 0; k < n; ++k) {
                const float fk = static_cast<float>(k);
                out[k] = Pack(ToByte(c0[3] + g[3] * fk), ToByte(c0[0] + g[0] * fk), ToByte(c0[1] + g[1] * fk),
                              ToByte(c0[2] + g[2] * fk));
            }
        }
    };
    if (t.constDiffuse) {
        std::fill(b.diffuse, b.diffuse + n, t.flatDiffuse);
        b.diffuseWhite = t.flatDiffuse == 0xFFFFFFFFu;
    } else {
        colours(kAttrDiffuse, b.diffuse);
    }
    if (d.needSpecular) {
        if (t.constSpecular)
            std::fill(b.specular, b.specular + n, t.flatSpecular);
        else
            colours(kAttrSpecular, b.specular);
    }

    // Texels.
    const bool fastPath = ctx.scratch->fastPathEnabled;
    for (int s = 0; s < d.numSlots; ++s) {
        const SlotRuntime& r = ctx.slots[s];
        if (!r.bound) continue;
        uint32_t* out = b.texel[s];
        const PlaneEq& ps = t.a[kAttrTex + 2 * s];
        const PlaneEq& pt = t.a[kAttrTex + 2 * s + 1];
        if (!t.persp) {
            const int64_t s0 = ToFix32(ps.At(ddx, ddy), kTexLimit), t0 = ToFix32(pt.At(ddx, ddy), kTexLimit);
            const int64_t ds = t.ds[s][dir], dt = t.dt[s][dir];
            if (t.direct[s] && fastPath && FetchDirect(r, t.sel[s], s0, t0, ds, dt, n, vertical, out)) {
                ++stats.directSpans;
                continue;
            }
            ++stats.sampledSpans;
            const Selection sel = t.sel[s];
            for (int k = 0; k < n; ++k) out[k] = b.live[k] ? Sample(r, sel, Step(s0, ds, k), Step(t0, dt, k)) : 0u;
            continue;
        }
        ++stats.sampledSpans;
        const float sq0 = static_cast<float>(ps.At(ddx, ddy)), tq0 = static_cast<float>(pt.At(ddx, ddy));
        const float gsx = static_cast<float>(ps.gx), gtx = static_cast<float>(pt.gx);
        const float gsy = static_cast<float>(ps.gy), gty = static_cast<float>(pt.gy);
        const float gqx = static_cast<float>(t.q.gx), gqy = static_cast<float>(t.q.gy);
        const float gs = vertical ? gsy : gsx, gt = vertical ? gty : gtx;
        const bool perPixelLod = t.perPixelLod[s];
        const float bias = r.cfg.lodBias;
        if (!perPixelLod && t.sel[s].level == 0 && t.sel[s].level2 < 0 && r.cfg.addressU != D3DTADDRESS_BORDER &&
            r.cfg.addressV != D3DTADDRESS_BORDER) {
            // One level, one filter, no border: the addressing of each axis
            // once per pixel (SampleAddressed gives SampleLevel's texels).
            const DWORD filter = t.sel[s].filter;
            for (int k = 0; k < n; ++k) {
                if (!b.live[k]) {
                    out[k] = 0;
                    continue;
                }
                const float fk = static_cast<float>(k), wk = w[k];
                const float su = (sq0 + gs * fk) * wk, tv = (tq0 + gt * fk) * wk;
                out[k] = SampleAddressed(r, r.level[0], filter, ToFix32(su, kTexLimit), ToFix32(tv, kTexLimit));
            }
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (!b.live[k]) {
                out[k] = 0;
                continue;
            }
            const float fk = static_cast<float>(k), wk = w[k];
            const float su = (sq0 + gs * fk) * wk, tv = (tq0 + gt * fk) * wk;
            Selection sel = t.sel[s];
            if (perPixelLod) {
                const float dsdx = (gsx - su * gqx) * wk, dsdy = (gsy - su * gqy) * wk;
                const float dtdx = (gtx - tv * gqx) * wk, dtdy = (gty - tv * gqy) * wk;
                const float rho2 = std::max(dsdx * dsdx + dtdx * dtdx, dsdy * dsdy + dtdy * dtdy);
                sel = Select(r, FastLod(rho2, bias));
            }
            out[k] = Sample(r, sel, ToFix32(su, kTexLimit), ToFix32(tv, kTexLimit));
        }
    }
    ShadeBatch(ctx, b);
    scatter();
}

// Shades the pixels lo..hi of row py: in one kernel run when it covers the
// row, else in batches.
void ShadeRow(const DrawContext& ctx, const Tri& t, int64_t py, int64_t lo, int64_t hi, PipelineStats& stats) {
    if (lo > hi) return;
    if (t.usePerspectiveKernel) {
        PerspectiveRow(ctx, t, static_cast<int>(py), lo, hi, stats);
        return;
    }
    if (t.useKernel &&
        KernelRun(ctx, t, static_cast<int>(py), static_cast<int>(lo), static_cast<int>(hi - lo + 1), false, stats))
        return;
    for (int64_t x = lo; x <= hi; x += kBatch) {
        const int n = static_cast<int>(std::min<int64_t>(kBatch, hi - x + 1));
        ShadeChunk(ctx, t, static_cast<int>(py), static_cast<int>(x), n, false, stats);
    }
}

// Runs row(y, stats) for every row y0..y1.
template <class RowFn>
void ForRows(const DrawContext& ctx, int64_t y0, int64_t y1, RowFn& row) {
    for (int64_t y = y0; y <= y1; ++y) row(y, ctx.scratch->stats);
}

// Whether every pixel of a perspective triangle is magnified in the slot
// whose coordinates are attributes j, j + 1 (plane equations set up): the
// per-pixel level of detail would then select magnification everywhere.
// Per pixel, ds/dx = (gsx * Q - S * gqx) / Q^2 with S = s * Q and Q = 1/w;
// the numerators are linear in x and y, so their largest magnitude over the
// triangle is at a vertex, and Q is smallest at a vertex: that bounds the
// footprint from above. The margin covers the per-pixel float arithmetic
// and FastLog2's error.
bool WhollyMagnified(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, const Tri& t, int j,
                     const SlotRuntime& r) {
    const PlaneEq& ps = t.a[j];
    const PlaneEq& pt = t.a[j + 1];
    double nsx = 0, nsy = 0, ntx = 0, nty = 0, minQ = HUGE_VAL;
    for (const ScreenVertex* v : {&v0, &v1, &v2}) {
        const double q = v->q;
        const double S = v->attr[j] * static_cast<double>(r.level[0].width) * q;
        const double T = v->attr[j + 1] * static_cast<double>(r.level[0].height) * q;
        nsx = std::max(nsx, std::fabs(ps.gx * q - S * t.q.gx));
        nsy = std::max(nsy, std::fabs(ps.gy * q - S * t.q.gy));
        ntx = std::max(ntx, std::fabs(pt.gx * q - T * t.q.gx));
        nty = std::max(nty, std::fabs(pt.gy * q - T * t.q.gy));
        minQ = std::min(minQ, q);
    }
    if (!(minQ > 0)) return false;
    const double q2 = minQ * minQ;
    const double rho2 = std::max(nsx * nsx + ntx * ntx, nsy * nsy + nty * nty) / (q2 * q2);
    if (!std::isfinite(rho2)) return false;
    if (!(rho2 > 1e-30)) return true;  // counts as magnification per pixel too
    return 0.5 * std::log2(rho2) + r.cfg.lodBias + 0.25 < 0.0;
}

// Interpolation setup from three vertices (any winding).
void SetupTri(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
              const float* flatAttr, Tri& t) {
    const Derived& d = *ctx.d;
    t.x0 = v0.x;
    t.y0 = v0.y;
    const double dx1 = v1.x - v0.x, dy1 = v1.y - v0.y, dx2 = v2.x - v0.x, dy2 = v2.y - v0.y;
    const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
    auto plane = [&](double a0, double a1, double a2, PlaneEq& p) {
        const double d1 = a1 - a0, d2 = a2 - a0;
        p.v0 = a0;
        p.gx = (d1 * dy2 - d2 * dy1) * inv;
        p.gy = (d2 * dx1 - d1 * dx2) * inv;
    };
    plane(v0.z, v1.z, v2.z, t.z);
    t.dz[0] = ToFix32(t.z.gx * 65535.0, kDepthLimit);
    t.dz[1] = ToFix32(t.z.gy * 65535.0, kDepthLimit);
    t.persp = !(v0.q == v1.q && v1.q == v2.q);
    if (t.persp) plane(v0.q, v1.q, v2.q, t.q);
    const double q0 = t.persp ? v0.q : 1.0, q1 = t.persp ? v1.q : 1.0, q2 = t.persp ? v2.q : 1.0;
    auto attrPlane = [&](int j, double scale) {
        plane(v0.attr[j] * scale * q0, v1.attr[j] * scale * q1, v2.attr[j] * scale * q2, t.a[j]);
    };
    // Colours equal at the three vertices are constant across the triangle.
    auto sameAt = [&](int first) {
        for (int j = first; j < first + 4; ++j)
            if (!(v0.attr[j] == v1.attr[j] && v1.attr[j] == v2.attr[j])) return false;
        return true;
    };
    const float* diffuseSource = flatAttr ? flatAttr : (sameAt(kAttrDiffuse) ? v0.attr : nullptr);
    t.constDiffuse = diffuseSource != nullptr;
    t.constSpecular = false;
    if (diffuseSource) {
        t.flatDiffuse = PackColor(diffuseSource + kAttrDiffuse);
    } else {
        for (int j = kAttrDiffuse; j < kAttrDiffuse + 4; ++j) attrPlane(j, 1.0);
    }
    if (d.needSpecular) {
        const float* specularSource = flatAttr ? flatAttr : (sameAt(kAttrSpecular) ? v0.attr : nullptr);
        t.constSpecular = specularSource != nullptr;
        if (specularSource) {
            t.flatSpecular = PackColor(specularSource + kAttrSpecular);
        } else {
            for (int j = kAttrSpecular; j < kAttrSpecular + 4; ++j) attrPlane(j, 1.0);
        }
    }
    for (int s = 0; s < d.numSlots; ++s) {
        const SlotRuntime& r = ctx.slots[s];
        t.direct[s] = false;
        t.perPixelLod[s] = false;
        if (!r.bound) continue;
        attrPlane(kAttrTex + 2 * s, r.level[0].width);
        attrPlane(kAttrTex + 2 * s + 1, r.level[0].height);
        const PlaneEq& ps = t.a[kAttrTex + 2 * s];
        const PlaneEq& pt = t.a[kAttrTex + 2 * s + 1];
        if (t.persp) {
            t.perPixelLod[s] = r.needLod && !WhollyMagnified(v0, v1, v2, t, kAttrTex + 2 * s, r);
            t.sel[s] = Select(r, 0);
        } else {
            t.ds[s][0] = ToFix32(ps.gx, kGradLimit);
            t.dt[s][0] = ToFix32(pt.gx, kGradLimit);
            t.ds[s][1] = ToFix32(ps.gy, kGradLimit);
            t.dt[s][1] = ToFix32(pt.gy, kGradLimit);
            int32_t lod8 = 0;
            if (r.needLod)
                lod8 = LodFromRho2(std::max(ps.gx * ps.gx + pt.gx * pt.gx, ps.gy * ps.gy + pt.gy * pt.gy),
                                   r.cfg.lodBias);
            t.sel[s] = Select(r, lod8);
            t.direct[s] = t.sel[s].level == 0 && t.sel[s].level2 < 0;
        }
    }
    t.useKernel = ctx.kernel && !t.persp && t.constDiffuse && t.direct[0];
    if (ctx.kernel && t.persp && t.constDiffuse) {
        const SlotRuntime& r = ctx.slots[0];
        t.usePerspectiveKernel = !t.perPixelLod[0] && t.sel[0].level == 0 && t.sel[0].level2 < 0 &&
                                 (t.sel[0].filter == D3DTEXF_POINT || t.sel[0].filter == D3DTEXF_LINEAR) &&
                                 r.cfg.addressU != D3DTADDRESS_BORDER && r.cfg.addressV != D3DTADDRESS_BORDER;
    }
    if (t.useKernel || t.usePerspectiveKernel) {
        t.kernel = *ctx.kernel;
        t.kernel.diffuse = t.flatDiffuse;
        t.kernel.depth = d.zEnable && ctx.target->depth;
    }
}

// Sets up and fills one triangle with clockwise (positive area) vertices.
void RasterTriangle(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                    const float* flatAttr) {
    const ScreenVertex* v[3] = {&v0, &v1, &v2};

    // Edge functions E(px, py) = A*px + B*py + C >= 0 inside (pixel units,
    // with the top-left rule folded into C).
    int64_t A[3], B[3], C[3];
    for (int e = 0; e < 3; ++e) {
        const ScreenVertex& a = *v[e];
        const ScreenVertex& b = *v[(e + 1) % 3];
        const int64_t dx = b.X - a.X, dy = b.Y - a.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        A[e] = -dy * kSubPixel;
        B[e] = dx * kSubPixel;
        C[e] = dy * a.X - dx * a.Y - (topLeft ? 0 : 1);
    }
    const int64_t minX = std::min({v0.X, v1.X, v2.X}), maxX = std::max({v0.X, v1.X, v2.X});
    const int64_t minY = std::min({v0.Y, v1.Y, v2.Y}), maxY = std::max({v0.Y, v1.Y, v2.Y});
    const int64_t bx0 = std::max<int64_t>(CeilDiv(minX, kSubPixel), ctx.scX0);
    const int64_t bx1 = std::min<int64_t>(FloorDiv(maxX, kSubPixel), ctx.scX1 - 1);
    const int64_t by0 = std::max<int64_t>(CeilDiv(minY, kSubPixel), ctx.scY0);
    const int64_t by1 = std::min<int64_t>(FloorDiv(maxY, kSubPixel), ctx.scY1 - 1);
    if (bx0 > bx1 || by0 > by1) return;

    ++ctx.scratch->stats.triangles;
    Tri t;
    SetupTri(ctx, v0, v1, v2, flatAttr, t);

    // Rows: the span of each row is solved from the three edge functions.
    auto row = [&](int64_t py, PipelineStats& stats) {
        int64_t lo = bx0, hi = bx1;
        for (int e = 0; e < 3; ++e) {
            const int64_t R = B[e] * py + C[e];
            if (A[e] > 0)
                lo = std::max(lo, CeilDiv(-R, A[e]));
            else if (A[e] < 0)
                hi = std::min(hi, FloorDiv(R, -A[e]));
            else if (R < 0)
                hi = lo - 1;
        }
        ShadeRow(ctx, t, py, lo, hi, stats);
    };
    ForRows(ctx, by0, by1, row);
}

// Fills an axis-aligned rectangle of screen space (the two triangles of a
// screen-aligned quad) from one setup: pixel centres in [minX, maxX) x
// [minY, maxY), which is what the top-left rule gives the two triangles
// together. Thin, tall rectangles are shaded column by column.
void RasterRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                int64_t minX, int64_t maxX, int64_t minY, int64_t maxY) {
    const int64_t bx0 = std::max<int64_t>(CeilDiv(minX, kSubPixel), ctx.scX0);
    const int64_t bx1 = std::min<int64_t>(CeilDiv(maxX, kSubPixel) - 1, ctx.scX1 - 1);
    const int64_t by0 = std::max<int64_t>(CeilDiv(minY, kSubPixel), ctx.scY0);
    const int64_t by1 = std::min<int64_t>(CeilDiv(maxY, kSubPixel) - 1, ctx.scY1 - 1);
    if (bx0 > bx1 || by0 > by1) return;
    ++ctx.scratch->stats.rectangles;
    Tri t;
    SetupTri(ctx, a, b, c, nullptr, t);
    const int64_t width = bx1 - bx0 + 1, height = by1 - by0 + 1;
    if (width <= 2 && height > width) {
        for (int64_t x = bx0; x <= bx1; ++x)
            for (int64_t y = by0; y <= by1; y += kBatch) {
                const int n = static_cast<int>(std::min<int64_t>(kBatch, by1 - y + 1));
                ShadeChunk(ctx, t, static_cast<int>(y), static_cast<int>(x), n, true, ctx.scratch->stats);
            }
        return;
    }
    auto row = [&](int64_t y, PipelineStats& stats) { ShadeRow(ctx, t, y, bx0, bx1, stats); };
    ForRows(ctx, by0, by1, row);
}

// ---- single pixels: lines and points ---------------------------------------

// Shades one pixel with attributes already interpolated (colours 0..255,
// normalised texture coordinates); textures are sampled unfiltered by LOD.
void ShadePixel(const DrawContext& ctx, int64_t px, int64_t py, double z, const float* attr, const float* flatAttr) {
    if (px < ctx.scX0 || px >= ctx.scX1 || py < ctx.scY0 || py >= ctx.scY1) return;
    const Derived& d = *ctx.d;
    RenderTarget& rt = *ctx.target;
    Batch b;
    b.n = 1;
    b.color = rt.color + static_cast<size_t>(py) * static_cast<size_t>(rt.colorPitch) + static_cast<size_t>(px);
    b.depth = (d.zEnable && rt.depth)
                  ? rt.depth + static_cast<size_t>(py) * static_cast<size_t>(rt.depthPitch) + static_cast<size_t>(px)
                  : nullptr;
    b.live[0] = 1;
    b.alive = 1;
    if (b.depth) {
        b.z[0] = QuantizeDepth(ToFix32(z * 65535.0, kDepthLimit));
        b.depthDone = true;
        b.writeDepthLater = d.alphaTest && d.zWrite;
        if (DepthTest(d, b, d.zWrite && !d.alphaTest) == 0) return;
    }
    const float* colours = flatAttr ? flatAttr : attr;
    b.diffuse[0] = PackColor(colours + kAttrDiffuse);
    b.specular[0] = PackColor(colours + kAttrSpecular);
    for (int s = 0; s < d.numSlots; ++s) {
        const SlotRuntime& r = ctx.slots[s];
        if (!r.bound) continue;
        const int64_t su = ToFix32(static_cast<double>(attr[kAttrTex + 2 * s]) * r.level[0].width, kTexLimit);
        const int64_t tv = ToFix32(static_cast<double>(attr[kAttrTex + 2 * s + 1]) * r.level[0].height, kTexLimit);
        b.texel[s][0] = Sample(r, Select(r, 0), su, tv);
    }
    ShadeBatch(ctx, b);
}

// A line between two projected vertices, one pixel per step of the major
// axis; the pixel of an end point is the one whose area holds it.
void RasterLine(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, bool lastPixel,
                const float* flatAttr) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
    const int64_t p0 = static_cast<int64_t>(std::ceil(from - 0.5)), p1 = static_cast<int64_t>(std::ceil(to - 0.5));
    const int64_t step = p1 >= p0 ? 1 : -1;
    const int64_t count = (p1 - p0) * step + (lastPixel ? 1 : 0);
    const double len = to - from;
    const int numAttr = ctx.numAttr;
    float attr[kMaxAttr];
    for (int64_t i = 0; i < count; ++i) {
        const int64_t p = p0 + i * step;
        double tt = len != 0.0 ? (static_cast<double>(p) - from) / len : 0.0;
        tt = std::clamp(tt, 0.0, 1.0);
        const double minor = xMajor ? a.y + tt * dy : a.x + tt * dx;
        const int64_t m = static_cast<int64_t>(std::ceil(minor - 0.5));
        const double q = a.q + tt * (b.q - a.q);
        for (int j = 0; j < numAttr; ++j)
            attr[j] = static_cast<float>((a.attr[j] * a.q + tt * (b.attr[j] * b.q - a.attr[j] * a.q)) / q);
        const double z = a.z + tt * (b.z - a.z);
        if (xMajor)
            ShadePixel(ctx, p, m, z, attr, flatAttr);
        else
            ShadePixel(ctx, m, p, z, attr, flatAttr);
    }
}

// A point as a screen-aligned square of the point size, filled by the
// triangle rules (pixel centres in [x - size/2, x + size/2)).
void RasterPoint(const DrawContext& ctx, const ScreenVertex& v, const float* flatAttr) {
    const double half = ctx.d->pointSize * 0.5;
    const int64_t x0 = static_cast<int64_t>(std::ceil(v.x - half)), x1 = static_cast<int64_t>(std::ceil(v.x + half));
    const int64_t y0 = static_cast<int64_t>(std::ceil(v.y - half)), y1 = static_cast<int64_t>(std::ceil(v.y + half));
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) ShadePixel(ctx, x, y, v.z, v.attr, flatAttr);
}

// ---- clipping ------------------------------------------------------------------

struct PolyVertex {
    float pos[4];
    float attr[kMaxAttr];
    bool edge;
};

float PlaneDistance(const float* p, const float* pos) {
    return p[0] * pos[0] + p[1] * pos[1] + p[2] * pos[2] + p[3] * pos[3] + p[4];
}

void Lerp(const PolyVertex& a, const PolyVertex& b, float t, int numAttr, PolyVertex& o) {
    for (int i = 0; i < 4; ++i) o.pos[i] = a.pos[i] + t * (b.pos[i] - a.pos[i]);
    for (int i = 0; i < numAttr; ++i) o.attr[i] = a.attr[i] + t * (b.attr[i] - a.attr[i]);
}

// Sutherland-Hodgman against the planes in `mask`; returns the vertex count
// of the clipped polygon (in `poly`).
int ClipPolygon(const DrawContext& ctx, uint32_t mask, PolyVertex* poly, int n, PolyVertex* tmp) {
    const int numAttr = ctx.numAttr;
    PolyVertex* in = poly;
    PolyVertex* out = tmp;
    for (int p = 0; p < ctx.numPlanes && n >= 3; ++p) {
        if (!(mask & (1u << p))) continue;
        const float* pl = ctx.planes[p];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const PolyVertex& a = in[i];
            const PolyVertex& b = in[(i + 1) % n];
            const float da = PlaneDistance(pl, a.pos), db = PlaneDistance(pl, b.pos);
            const bool ina = da >= 0.0f, inb = db >= 0.0f;
            if (ina) out[m++] = a;
            if (ina != inb) {
                // Interpolate from the inside vertex so shared edges clip alike.
                PolyVertex& o = out[m++];
                if (ina)
                    Lerp(a, b, da / (da - db), numAttr, o);
                else
                    Lerp(b, a, db / (db - da), numAttr, o);
                o.edge = ina ? false : a.edge;
            }
        }
        n = m;
        std::swap(in, out);
    }
    if (in != poly)
        for (int i = 0; i < n; ++i) poly[i] = in[i];
    return n >= 3 ? n : 0;
}

// Culling, fill mode and the fan of sub-triangles of a projected polygon.
void RasterPolygon(const DrawContext& ctx, ScreenVertex* sv, int n, const float* flatAttr) {
    const Derived& d = *ctx.d;
    // Twice the signed area in 1/65536 pixel units: positive = clockwise on
    // screen (y grows downwards), the front face.
    int64_t area = 0;
    for (int i = 0; i < n; ++i) {
        const ScreenVertex& a = sv[i];
        const ScreenVertex& b = sv[(i + 1) % n];
        area += a.X * b.Y - b.X * a.Y;
    }
    if (area == 0) return;
    if (d.cullMode == D3DCULL_CW && area > 0) return;
    if (d.cullMode == D3DCULL_CCW && area < 0) return;
    if (d.fillMode == D3DFILL_WIREFRAME) {
        for (int i = 0; i < n; ++i)
            if (sv[i].edge) RasterLine(ctx, sv[i], sv[(i + 1) % n], d.lastPixel, flatAttr);
        return;
    }
    if (d.fillMode == D3DFILL_POINT) {
        for (int i = 0; i < n; ++i) RasterPoint(ctx, sv[i], flatAttr);
        return;
    }
    for (int i = 1; i + 1 < n; ++i) {
        const ScreenVertex& a = sv[0];
        const ScreenVertex& b = sv[i];
        const ScreenVertex& c = sv[i + 1];
        const int64_t sub = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
        if (sub == 0 || (sub > 0) != (area > 0)) continue;  // slivers turned over by snapping
        if (sub > 0)
            RasterTriangle(ctx, a, b, c, flatAttr);
        else
            RasterTriangle(ctx, a, c, b, flatAttr);
    }
}

}  // namespace

uint32_t ComputeOutcode(const DrawContext& ctx, const float pos[4]) {
    uint32_t oc = 0;
    for (int p = 0; p < ctx.numPlanes; ++p)
        if (!(PlaneDistance(ctx.planes[p], pos) >= 0.0f)) oc |= 1u << p;
    return oc;
}

bool DrawRectPair(const DrawContext& ctx, const ClipVertex* const first[3], const ClipVertex* const second[3]) {
    const Derived& d = *ctx.d;
    if (!ctx.scratch->fastPathEnabled || d.fillMode != D3DFILL_SOLID || d.shadeMode == D3DSHADE_FLAT) return false;
    for (int i = 0; i < 3; ++i)
        if (first[i]->outcode != 0 || second[i]->outcode != 0) return false;
    // The second triangle must be (a, c, d) of the first's (a, b, c).
    const int numAttr = ctx.numAttr;
    auto same = [&](const ClipVertex* x, const ClipVertex* y) {
        return x == y || (std::memcmp(x->pos, y->pos, sizeof x->pos) == 0 &&
                          std::memcmp(x->attr, y->attr, sizeof(float) * numAttr) == 0);
    };
    if (!same(first[0], second[0]) || !same(first[2], second[1])) return false;
    ScreenVertex a, b, c, e;
    if (!Project(ctx, first[0]->pos, first[0]->attr, true, a) || !Project(ctx, first[1]->pos, first[1]->attr, true, b) ||
        !Project(ctx, first[2]->pos, first[2]->attr, true, c) || !Project(ctx, second[2]->pos, second[2]->attr, true, e))
        return false;
    // An axis-aligned rectangle a, b, c, e (either way round), all at one w.
    const bool rows = a.Y == b.Y && b.X == c.X && c.Y == e.Y && e.X == a.X;
    const bool columns = a.X == b.X && b.Y == c.Y && c.X == e.X && e.Y == a.Y;
    if (!(rows || columns) || !(a.q == b.q && b.q == c.q && c.q == e.q)) return false;
    // Its attributes must lie on one plane: e = a + c - b.
    for (int j = 0; j < numAttr; ++j) {
        const double fit = static_cast<double>(a.attr[j]) + c.attr[j] - b.attr[j];
        const double scale = std::fabs(a.attr[j]) + std::fabs(b.attr[j]) + std::fabs(c.attr[j]) + 1.0;
        if (!(std::fabs(e.attr[j] - fit) <= 1e-6 * scale)) return false;
    }
    const int64_t area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
    if (area == 0) return true;  // nothing to draw, and nothing the triangles would draw
    if (d.cullMode == D3DCULL_CW && area > 0) return true;
    if (d.cullMode == D3DCULL_CCW && area < 0) return true;
    RasterRect(ctx, a, b, c, std::min(a.X, c.X), std::max(a.X, c.X), std::min(a.Y, c.Y), std::max(a.Y, c.Y));
    return true;
}

void DrawTriangle(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, const ClipVertex* v2,
                  const ClipVertex* provoking) {
    const uint32_t o0 = v0->outcode, o1 = v1->outcode, o2 = v2->outcode;
    if ((o0 & o1 & o2) != 0) return;  // wholly outside one plane
    if (o0 == 0xFFFFFFFFu || o1 == 0xFFFFFFFFu || o2 == 0xFFFFFFFFu) return;  // a vertex that is not finite
    const float* flat = ctx.d->shadeMode == D3DSHADE_FLAT ? provoking->attr : nullptr;
    ScreenVertex sv[16];
    if ((o0 | o1 | o2) == 0) {
        if (!Project(ctx, v0->pos, v0->attr, true, sv[0]) || !Project(ctx, v1->pos, v1->attr, true, sv[1]) ||
            !Project(ctx, v2->pos, v2->attr, true, sv[2]))
            return;
        RasterPolygon(ctx, sv, 3, flat);
        return;
    }
    PolyVertex poly[16], tmp[16];
    const ClipVertex* src[3] = {v0, v1, v2};
    const int numAttr = ctx.numAttr;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(poly[i].pos, src[i]->pos, sizeof poly[i].pos);
        std::memcpy(poly[i].attr, src[i]->attr, sizeof(float) * numAttr);
        poly[i].edge = true;
    }
    const int n = ClipPolygon(ctx, o0 | o1 | o2, poly, 3, tmp);
    if (n == 0) return;
    for (int i = 0; i < n; ++i)
        if (!Project(ctx, poly[i].pos, poly[i].attr, poly[i].edge, sv[i])) return;
    RasterPolygon(ctx, sv, n, flat);
}

void DrawLine(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, bool lastPixel) {
    const uint32_t o0 = v0->outcode, o1 = v1->outcode;
    if ((o0 & o1) != 0 || o0 == 0xFFFFFFFFu || o1 == 0xFFFFFFFFu) return;
    const float* flat = ctx.d->shadeMode == D3DSHADE_FLAT ? v0->attr : nullptr;
    ScreenVertex a, b;
    if ((o0 | o1) == 0) {
        if (!Project(ctx, v0->pos, v0->attr, true, a) || !Project(ctx, v1->pos, v1->attr, true, b)) return;
        RasterLine(ctx, a, b, lastPixel, flat);
        return;
    }
    float t0 = 0.0f, t1 = 1.0f;
    for (int p = 0; p < ctx.numPlanes; ++p) {
        if (!((o0 | o1) & (1u << p))) continue;
        const float d0 = PlaneDistance(ctx.planes[p], v0->pos), d1 = PlaneDistance(ctx.planes[p], v1->pos);
        if (d0 < 0.0f && d1 < 0.0f) return;
        const float t = d0 / (d0 - d1);
        if (d0 < 0.0f) t0 = std::max(t0, t);
        if (d1 < 0.0f) t1 = std::min(t1, t);
    }
    if (!(t0 <= t1)) return;
    PolyVertex pa, pb, ends[2];
    const int numAttr = ctx.numAttr;
    std::memcpy(pa.pos, v0->pos, sizeof pa.pos);
    std::memcpy(pa.attr, v0->attr, sizeof(float) * numAttr);
    std::memcpy(pb.pos, v1->pos, sizeof pb.pos);
    std::memcpy(pb.attr, v1->attr, sizeof(float) * numAttr);
    Lerp(pa, pb, t0, numAttr, ends[0]);
    Lerp(pa, pb, t1, numAttr, ends[1]);
    if (!Project(ctx, ends[0].pos, ends[0].attr, true, a) || !Project(ctx, ends[1].pos, ends[1].attr, true, b)) return;
    // A line cut by a clip plane ends there: its last pixel is drawn.
    RasterLine(ctx, a, b, t1 < 1.0f ? true : lastPixel, flat);
}

void DrawPoint(const DrawContext& ctx, const ClipVertex* v) {
    if (v->outcode != 0) return;  // points are kept or dropped whole
    ScreenVertex s;
    if (!Project(ctx, v->pos, v->attr, true, s)) return;
    RasterPoint(ctx, s, ctx.d->shadeMode == D3DSHADE_FLAT ? v->attr : nullptr);
}

}  // namespace platform::soft::detail
