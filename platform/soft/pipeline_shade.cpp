// The reference shading path: the definition of every pixel. Pixels are
// shaded in batches of up to kBatch pixels of one row (or one column of a
// thin rectangle, or one pixel of a line or point), each stage over the
// whole batch: depth test first (hidden pixels are not shaded), then
// colours, texels (fetched by integer stepping when the batch is an exact
// 1:1 texel run, sampled otherwise), texture stages, specular sum, alpha
// test, blending and the write mask.
//
// Blending works on 8-bit channels: result = round((S*Fs op D*Fd) / 255),
// S, D, Fs, Fd integers 0..255, clamped to 0..255 (see WritePixels).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/soft/pipeline_raster.h"

namespace platform::soft::detail {

namespace {

// ---- the pixel stage ------------------------------------------------------

// Up to kBatch pixels of one row (or one pixel of a line or point), with
// everything interpolated for them.
struct Batch {
    // Pixels in use. The arrays below have no initialiser, so their entries from n on, and planes
    // that a draw does not need, hold garbage.
    int n = 0;
    uint32_t* color = nullptr;  // first pixel; pixels are contiguous
    uint16_t* depth = nullptr;  // null: no depth test
    bool depthDone = false;     // depth already tested (and written unless writeDepthLater)
    bool writeDepthLater = false;  // depth is written for the pixels that pass the alpha test too
    bool diffuseWhite = false;  // every diffuse colour is 0xFFFFFFFF
    // Set to the batch size when the batch is opened. The test loops return their own counts and
    // do not store them here.
    int alive = 0;
    // Strictly 0 or 1 for each pixel: the test loops AND a comparison into it and sum it, and
    // WritePixels negates it to build a mask, so another value would corrupt both.
    uint8_t live[kBatch];
    // Quantised depths of the incoming pixels, filled only when depth is not null.
    uint16_t z[kBatch];
    uint32_t diffuse[kBatch];
    // ShadeChunk fills this only when the draw needs specular.
    uint32_t specular[kBatch];
    // Indexed by texture slot, not by stage. The row of an unbound slot stays unfilled, and
    // Combine reads white in its place.
    uint32_t texel[kMaxSlots][kBatch];
};

// A batch-sized plane of white that stands in for the texels of an unbound slot, so that the stage
// code can read through a pointer without a special case. Modulating with it leaves the other
// argument as it was.
struct Broadcast {
    uint32_t white[kBatch];
    Broadcast() { std::fill(std::begin(white), std::end(white), 0xFFFFFFFFu); }
};
const Broadcast kBroadcast;

// The per-pixel tests run branch-free over the batch: which pixels pass
// is data (alpha holes, depth overlaps), not something to predict.
template <class Cmp>
int DepthLoop(Batch& b, bool write, Cmp pass) {
    // Counts the pixels that are still live after this test, so that the caller can drop the whole
    // batch at zero.
    int alive = 0;
    uint16_t* depth = b.depth;
    for (int k = 0; k < b.n; ++k) {
        const uint16_t stored = depth[k], z = b.z[k];
        // The AND keeps a pixel dead once an earlier test has rejected it, whatever this
        // comparison says.
        const uint8_t p = b.live[k] & static_cast<uint8_t>(pass(z, stored));
        b.live[k] = p;
        alive += p;
        // Failing pixels get their own stored value back, which makes the store unconditional and
        // keeps a branch on p out of the loop.
        if (write) depth[k] = p ? z : stored;
    }
    return alive;
}

// Picks the comparison once per batch, so that each one gets its own tight loop. The incoming
// depth is the left operand and the stored depth the right one: LESS passes an incoming 100 over a
// stored 200. Returns the number of live pixels left.
int DepthTest(const Derived& d, Batch& b, bool w) {
    switch (d.zFunc) {
        // Nothing can pass, so the batch is killed without reading or writing the depth plane.
        case D3DCMP_NEVER: std::fill(b.live, b.live + b.n, 0); return 0;
        case D3DCMP_LESS: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a < s; });
        case D3DCMP_EQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a == s; });
        case D3DCMP_LESSEQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a <= s; });
        case D3DCMP_GREATER: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a > s; });
        case D3DCMP_NOTEQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a != s; });
        case D3DCMP_GREATEREQUAL: return DepthLoop(b, w, [](uint16_t a, uint16_t s) { return a >= s; });
        // Covers ALWAYS and values not listed. It still runs the loop, because the depth of live
        // pixels must be stored when w is set.
        default: return DepthLoop(b, w, [](uint16_t, uint16_t) { return true; });
    }
}

// The alpha counterpart of DepthLoop: it compares the top byte of each colour with the reference
// and narrows the live flags, with nothing to write back.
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

// Tests the colour after the texture stages and the specular sum, not the raw diffuse alpha. A
// return of zero makes ShadeBatch stop before any deferred depth write or blending.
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
        // The live flags stay untouched here. ShadeBatch only asks whether the result is zero, and
        // the count set when the batch was opened is not.
        default: return b.alive;
    }
}

// ---- texture stage operations on packed colours ----------------------------

template <class F>
void Lanes(int n, const uint32_t* a, const uint32_t* b, uint32_t* res, uint32_t mask, bool merge, F f) {
    // Applies f to the four 8-bit channels separately and packs the results again. f must return
    // 0..255, since a larger value would spill into the next channel up.
    for (int k = 0; k < n; ++k) {
        const uint32_t x = a[k], y = b[k];
        const uint32_t r = f(Ch(x, 0), Ch(y, 0)) | (f(Ch(x, 8), Ch(y, 8)) << 8) | (f(Ch(x, 16), Ch(y, 16)) << 16) |
                           (f(Ch(x, 24), Ch(y, 24)) << 24);
        // With merge, channels outside the mask keep what res already held; without it they become
        // zero. Combine runs the colour operation first without merge, then the alpha operation
        // with merge over the same res.
        res[k] = merge ? (res[k] & ~mask) | (r & mask) : (r & mask);
    }
}

// Like Lanes, but f also gets one alpha per pixel, taken from the top byte of alphaSrc and shared
// by the four channels.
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

// Runs one stage operation over the batch for the channels in mask. blendAlpha feeds the four
// BLEND...ALPHA operations, whose source the caller has already chosen; texAlpha is read by
// operation 15 alone.
void ApplyOp(DWORD op, int n, const uint32_t* a1, const uint32_t* a2, const uint32_t* blendAlpha,
             const uint32_t* texAlpha, uint32_t* res, uint32_t mask, bool merge) {
    switch (op) {
        case D3DTOP_SELECTARG2: Lanes(n, a1, a2, res, mask, merge, [](uint32_t, uint32_t y) { return y; }); return;
        case D3DTOP_MODULATE: Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return Mul255(x, y); }); return;
        case D3DTOP_MODULATE2X:
            // The doubled product reaches 2 * 255 * 255 = 130050, more than 16 bits, hence the
            // wide division. For 200 and 200 it is 80000, about 313 after the division, so it is
            // clamped to 255.
            Lanes(n, a1, a2, res, mask, merge,
                  [](uint32_t x, uint32_t y) { return std::min<uint32_t>(255, Div255Wide(2 * x * y)); });
            return;
        case D3DTOP_MODULATE4X:
            // The product goes up to 260100 here, so again the wide division and then the clamp.
            Lanes(n, a1, a2, res, mask, merge,
                  [](uint32_t x, uint32_t y) { return std::min<uint32_t>(255, Div255Wide(4 * x * y)); });
            return;
        case D3DTOP_ADD:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return std::min<uint32_t>(255, x + y); });
            return;
        case D3DTOP_ADDSIGNED:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) {
                // 128 acts as zero: 200 and 100 give 172. The sum must be signed before the
                // subtraction, because 10 and 20 give -98, which has to clamp to 0 and not wrap
                // round.
                const int v = static_cast<int>(x + y) - 128;
                return static_cast<uint32_t>(std::clamp(v, 0, 255));
            });
            return;
        case D3DTOP_ADDSIGNED2X:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) {
                // Twice the sum around a midpoint of 127.5, kept in integers: 100 and 100 give 400
                // - 255 = 145.
                const int v = 2 * static_cast<int>(x + y) - 255;
                return static_cast<uint32_t>(std::clamp(v, 0, 255));
            });
            return;
        case D3DTOP_SUBTRACT:
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return x > y ? x - y : 0u; });
            return;
        case D3DTOP_ADDSMOOTH:
            // Sum minus product. The added part is at most 255 - x, so no clamp is needed: 200 and
            // 100 give 200 + 22 = 222.
            Lanes(n, a1, a2, res, mask, merge, [](uint32_t x, uint32_t y) { return x + Mul255(y, 255 - x); });
            return;
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDCURRENTALPHA:
            // Alpha 255 selects the first argument and alpha 0 the second. The two weights add up
            // to 255, so the sum is at most 65025 and needs neither the wide division nor a clamp.
            LanesAlpha(n, a1, a2, blendAlpha, res, mask, merge,
                       [](uint32_t x, uint32_t y, uint32_t al) { return Div255(x * al + y * (255 - al)); });
            return;
        case 15:  // BLENDTEXTUREALPHAPM: arg1 + arg2 * (1 - texture alpha)
            // The first argument is added unscaled, as it is taken to carry its alpha already.
            // Nothing forces its channels to stay below that alpha, so the sum is clamped.
            LanesAlpha(n, a1, a2, texAlpha, res, mask, merge, [](uint32_t x, uint32_t y, uint32_t al) {
                return std::min<uint32_t>(255, x + Mul255(y, 255 - al));
            });
            return;
        case 24:  // DOTPRODUCT3: signed dot product of the RGB, replicated
            for (int k = 0; k < n; ++k) {
                int v = 0;
                // Each channel is mapped from 0..255 to the odd numbers -255..255 before
                // multiplying. The loop stops at bit 24, so the alpha bytes take no part.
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

// Resolves a stage argument to a plane of n colours. Without modifiers it returns the source plane
// itself and copies nothing, so the result may alias cur, temp or the texels and must be treated
// as read-only. With modifiers the values go to scratch, which must differ between two arguments
// in use together.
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
    // With both modifiers, a colour whose alpha is 0x40 becomes 0x40404040 and then 0xBFBFBFBF,
    // that is, one minus alpha in every channel.
    for (int k = 0; k < b.n; ++k) {
        uint32_t v = src[k];
        if (arg & D3DTA_ALPHAREPLICATE) v = (v >> 24) * 0x01010101u;
        if (arg & D3DTA_COMPLEMENT) v = ~v;
        scratch[k] = v;
    }
    return scratch;
}

// Turns the diffuse colours and texels of a batch into one colour per pixel. Draws without stages,
// and draws classified as simple, take shortcuts; the rest run the general stage loop. Dead pixels
// are computed too, since their result is masked out later.
void Combine(const DrawContext& ctx, const Batch& b, uint32_t* out) {
    const Derived& d = *ctx.d;
    const int n = b.n;
    if (d.numStages == 0) {
        std::memcpy(out, b.diffuse, sizeof(uint32_t) * n);
        return;
    }
    if (d.simpleColor != Derived::kNotSimple) {
        const int slot = d.stages[0].slot;
        // Must be the same fallback as in the general loop below, so that an unbound texture looks
        // the same on both routes.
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
            // Each channel is multiplied by the one in the same position, so the product can run
            // over plain bytes whatever the byte order of a pixel is.
            const uint8_t* x = reinterpret_cast<const uint8_t*>(tex);
            const uint8_t* y = reinterpret_cast<const uint8_t*>(b.diffuse);
            uint8_t* o = reinterpret_cast<uint8_t*>(out);
            for (int i = 0; i < 4 * n; ++i) o[i] = static_cast<uint8_t>(Mul255(x[i], y[i]));
            return;
        }
        // Colour and alpha use different operations here, so each half is computed apart and then
        // joined.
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
    // The general route works on whole planes, so the constants are spread out to one entry per
    // pixel and every argument can be read the same way.
    uint32_t tfactor[kBatch], constant[kBatch];
    std::fill(tfactor, tfactor + n, d.textureFactor);
    uint32_t cur[kBatch], temp[kBatch], buf1[kBatch], buf2[kBatch], res[kBatch];
    // The first stage sees the diffuse colour as its current colour, while the temporary register
    // starts as transparent black.
    std::memcpy(cur, b.diffuse, sizeof(uint32_t) * n);
    std::fill(temp, temp + n, 0u);
    for (int st = 0; st < d.numStages; ++st) {
        const StageConfig& c = d.stages[st];
        const uint32_t* tex = (c.slot >= 0 && ctx.slots[c.slot].bound) ? b.texel[c.slot] : kBroadcast.white;
        std::fill(constant, constant + n, c.constant);
        // Chooses whose alpha weights a BLEND...ALPHA operation. The default serves
        // BLENDCURRENTALPHA; operations that do not use the plane ignore it.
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
        // The result goes to res and not to cur, because the arguments may point into cur and the
        // alpha half below still has to read the previous stage's value.
        ApplyOp(c.colorOp, n, a1, a2, alphaSource(c.colorOp), tex, res, 0x00FFFFFFu, false);
        // A disabled alpha operation passes the current alpha through. The OR works because the
        // unmerged colour operation left the top byte of res at zero.
        if (c.alphaOp == D3DTOP_DISABLE) {
            for (int k = 0; k < n; ++k) res[k] |= cur[k] & 0xFF000000u;
        } else {
            // buf1 and buf2 can be reused, as the colour operation has finished with them.
            a1 = StageArg(c.alphaArg1, b, cur, temp, tex, tfactor, constant, buf1);
            a2 = StageArg(c.alphaArg2, b, cur, temp, tex, tfactor, constant, buf2);
            ApplyOp(c.alphaOp, n, a1, a2, alphaSource(c.alphaOp), tex, res, 0xFF000000u, true);
        }
        // A stage that writes to temp leaves cur alone, so the next stage still sees the older
        // current colour.
        std::memcpy(c.toTemp ? temp : cur, res, sizeof(uint32_t) * n);
    }
    // The output is cur, so a last stage that writes to temp does not reach the pixel.
    std::memcpy(out, cur, sizeof(uint32_t) * n);
}

// ---- blending ------------------------------------------------------------------

void Factors(DWORD f, int n, const uint32_t* src, const uint32_t* dst, uint32_t blendFactor, uint32_t* out,
             uint32_t fallback) {
    // Expands a blend factor into one packed colour per pixel, so that blending is a
    // channel-by-channel multiply. The caller passes one as fallback for the source and zero for
    // the destination, so unknown factors on both sides amount to a plain copy under ADD.
    switch (f) {
        case D3DBLEND_ZERO: std::fill(out, out + n, 0u); return;
        case D3DBLEND_ONE: std::fill(out, out + n, 0xFFFFFFFFu); return;
        case D3DBLEND_SRCCOLOR: std::memcpy(out, src, sizeof(uint32_t) * n); return;
        case D3DBLEND_INVSRCCOLOR: for (int k = 0; k < n; ++k) out[k] = ~src[k]; return;
        case D3DBLEND_SRCALPHA: for (int k = 0; k < n; ++k) out[k] = (src[k] >> 24) * 0x01010101u; return;
        // Inverting before the shift gives 255 - alpha: 0x30 becomes 0xCF in every channel.
        case D3DBLEND_INVSRCALPHA: for (int k = 0; k < n; ++k) out[k] = (~src[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_DESTALPHA: for (int k = 0; k < n; ++k) out[k] = (dst[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_INVDESTALPHA: for (int k = 0; k < n; ++k) out[k] = (~dst[k] >> 24) * 0x01010101u; return;
        case D3DBLEND_DESTCOLOR: std::memcpy(out, dst, sizeof(uint32_t) * n); return;
        case D3DBLEND_INVDESTCOLOR: for (int k = 0; k < n; ++k) out[k] = ~dst[k]; return;
        case D3DBLEND_SRCALPHASAT:
            for (int k = 0; k < n; ++k) {
                // The source alpha is limited to the room left in the destination: source 200 over
                // destination 100 gives min(200, 155) = 155. The alpha channel itself uses a
                // factor of one.
                const uint32_t fa = std::min(src[k] >> 24, 255u - (dst[k] >> 24));
                out[k] = 0xFF000000u | fa * 0x010101u;
            }
            return;
        case 14: std::fill(out, out + n, blendFactor); return;    // BLENDFACTOR
        case 15: std::fill(out, out + n, ~blendFactor); return;   // INVBLENDFACTOR
        default: std::fill(out, out + n, fallback); return;
    }
}

// One channel of the blend for any operation; all inputs are 0..255. WritePixels comes here when
// colour and alpha do not both use ADD.
inline uint32_t BlendChannel(DWORD op, uint32_t s, uint32_t sf, uint32_t dv, uint32_t df) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: {
            // Each product is at most 65025 and fits 32 bits, but the difference can be negative.
            // It is taken signed so that it ends at 0 and does not wrap to a huge value.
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
    // Source, factor and destination channels sit at the same byte position, so the loop needs no
    // knowledge of the channel order.
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    const uint8_t* fs = reinterpret_cast<const uint8_t*>(sf);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(dst);
    const uint8_t* fd = reinterpret_cast<const uint8_t*>(df);
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    for (int i = 0; i < 4 * n; ++i) {
        // Sums past 65535 are past 255 after the division: clamp first, so
        // that the 16-bit rounding division stays exact.
        const uint32_t x = std::min<uint32_t>(uint32_t{s[i]} * fs[i] + uint32_t{t[i]} * fd[i], 65535u);
        // The second clamp is still needed: 200 * 255 + 100 * 255 = 76500 is cut to 65535, which
        // divides to 257 and ends as 255.
        o[i] = static_cast<uint8_t>(std::min<uint32_t>(255u, Div255(x)));
    }
}

// Blends the shaded colours with the destination and stores them. Blending runs over dead pixels
// as well; the masked store at the end keeps their destination. src must not be b.color, since
// both are read as separate inputs.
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
            // The AND has a top byte of 0xFF exactly when each alpha is 255, and the OR has a top
            // byte of 0 exactly when each is 0. Dead pixels are included, which can cost a
            // shortcut but not change a result.
            for (int k = 0; k < n; ++k) {
                all &= src[k];
                any |= src[k];
            }
            if ((all >> 24) == 0xFF) {
                result = src;
                break;
            }
            // With a source factor of 0 and a destination factor of 255 the blend returns the
            // destination, so there is nothing to store.
            if ((any >> 24) == 0) return;
            uint32_t fs[kBatch], fd[kBatch];
            for (int k = 0; k < n; ++k) {
                fs[k] = (src[k] >> 24) * 0x01010101u;
                // The complement of the replicated alpha is 255 - alpha in each channel: 0x40
                // gives 0xBF. The alpha channel is blended with the same factors as the colours.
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
            // Separate alpha factors are worked out only when they differ from the colour ones.
            // Their top bytes then replace those in sf and df, so the blend loops need not know
            // about the split.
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
                // The alpha channel goes through its own operation, and the loop below handles the
                // three colour channels.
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
        // 0 - 1 wraps to all ones and 0 - 0 stays zero, so keep is the write mask for a live pixel
        // and empty for a dead one. With a mask of 0x00FFFFFF a live pixel changes colour but
        // keeps its stored alpha.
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
        // Specular is added after the texture stages, each colour channel saturating at 255. Alpha
        // stays as it was, so the alpha test and blending do not see the specular alpha.
        for (int k = 0; k < n; ++k) {
            const uint32_t c = out[k], s = b.specular[k];
            out[k] = (c & 0xFF000000u) | (std::min<uint32_t>(255, Ch(c, 16) + Ch(s, 16)) << 16) |
                     (std::min<uint32_t>(255, Ch(c, 8) + Ch(s, 8)) << 8) | std::min<uint32_t>(255, Ch(c, 0) + Ch(s, 0));
        }
    }
    // Leaving here also skips the deferred depth write, so a batch rejected by alpha changes
    // neither depth nor colour.
    if (d.alphaTest && AlphaTest(d, b, out) == 0) return;
    if (b.depth && !b.depthDone) {
        if (DepthTest(d, b, d.zWrite) == 0) return;
    }
    // By now the live flags reflect both the depth test and the alpha test, so holes cut by alpha
    // leave the stored depth alone.
    if (b.writeDepthLater)
        for (int k = 0; k < n; ++k) b.depth[k] = b.live[k] ? b.z[k] : b.depth[k];
    WritePixels(ctx, b, out);
}

// Where the texels of a run of n pixels lie when the run is an exact 1:1
// copy of a texture row (or, for a vertical run, a texture column): the
// first texel and the step between texels. False when it is not.
bool DirectRun(const SlotRuntime& r, const Selection& sel, int64_t s0, int64_t t0, int64_t ds, int64_t dt, int n,
               bool vertical, const uint32_t** first, size_t* stride) {
    // Bounds the steps so that (n - 1) times a step stays well inside 64 bits for a batch-sized n.
    constexpr int64_t kMaxStep = int64_t{1} << 34;
    const int64_t m0 = vertical ? t0 : s0, dm = vertical ? dt : ds;  // the axis that must step one texel
    const int64_t c0 = vertical ? s0 : t0, dc = vertical ? ds : dt;  // the axis that must stay
    // Mirrored runs, which step backwards, and runs that stand still on the moving axis are turned
    // away here and get sampled.
    if (dm <= 0 || dm > kMaxStep || dc < -kMaxStep || dc > kMaxStep) return false;
    // Snapped positions count 1/256 texel. A run of 8 pixels must advance by exactly 256 * 7 =
    // 1792 on the moving axis and by 0 on the other.
    const int64_t ma = SnapSubTexel(m0), mb = SnapSubTexel(m0 + (n - 1) * dm);
    const int64_t ca = SnapSubTexel(c0), cb = SnapSubTexel(c0 + (n - 1) * dc);
    // The snapped positions are monotonic in the pixel index, so equal steps
    // at both ends mean equal steps throughout.
    if (mb - ma != int64_t{256} * (n - 1) || ca != cb) return false;
    int64_t mi, ci;
    if (sel.filter == D3DTEXF_POINT) {
        // The shift rounds down, so a position just below zero gives texel -1, which the range
        // check below rejects.
        mi = ma >> 8;
        ci = ca >> 8;
    } else {
        // Texel centres lie at 128 within each 256, and there bilinear filtering returns one texel
        // unmixed. Position 640 passes, as 640 - 128 = 512 is a multiple of 256, and names texel
        // 2.
        if (((ma - 128) & 255) != 0 || ((ca - 128) & 255) != 0) return false;  // bilinear weights not all on one texel
        mi = (ma - 128) >> 8;
        ci = (ca - 128) >> 8;
    }
    // Texels come from level 0 whatever sel.level says, so the caller has to make sure that this
    // is the level wanted; ShadeChunk asks t.direct first.
    const LevelView& lv = r.level[0];
    const int64_t i = vertical ? ci : mi, j = vertical ? mi : ci;
    const int64_t lastI = vertical ? i : i + n - 1, lastJ = vertical ? j + n - 1 : j;
    // The whole run must lie inside the level. Wrapping, clamping and border colours are therefore
    // left to the sampler.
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
    // On false nothing has been written to out, so the caller can sample into the same array.
    const uint32_t* p;
    size_t stride;
    if (!DirectRun(r, sel, s0, t0, ds, dt, n, vertical, &p, &stride)) return false;
    const uint32_t orMask = r.alphaOr;
    for (int k = 0; k < n; ++k) out[k] = p[k * stride] | orMask;
    return true;
}

// Interpolates and shades n pixels from (x, py): along the row, or down the
// column when `vertical` (thin, tall rectangles such as glyph columns).
void ShadeChunk(const DrawContext& ctx, const Tri& t, int py, int x, int n, bool vertical) {
    PipelineStats& stats = ctx.scratch->stats;
    const Derived& d = *ctx.d;
    RenderTarget& rt = *ctx.target;
    // Index into the per-direction steps of the triangle: 0 along x, 1 along y.
    const int dir = vertical ? 1 : 0;
    Batch b;
    b.n = n;
    // The pitches count pixels, not bytes, because they are added to typed pointers.
    uint32_t* colorAt = rt.color + static_cast<size_t>(py) * static_cast<size_t>(rt.colorPitch) + static_cast<size_t>(x);
    // Depth takes part only if it is enabled and the target has a depth plane. A null pointer here
    // switches off every later depth step.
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
    // Copies the column back to the surface. It has to run after the last write to the gathered
    // planes; for a row it does nothing, since the batch already points into the surface.
    auto scatter = [&]() {
        if (!vertical) return;
        const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
        for (int k = 0; k < n; ++k) colorAt[k * cp] = colorColumn[k];
        if (depthAt)
            for (int k = 0; k < n; ++k) depthAt[k * dp] = depthColumn[k];
    };
    std::fill(b.live, b.live + n, uint8_t{1});
    b.alive = n;
    // Counted before the depth test, so hidden pixels are included.
    stats.pixels += static_cast<uint64_t>(n);
    // The plane equations are evaluated relative to the triangle's own origin, not to the surface
    // corner.
    const double ddx = x - t.x0, ddy = py - t.y0;

    if (b.depth) {
        // Depth 0..1 is scaled to the 16-bit range and then stepped in fixed point. Each pixel is
        // computed from z0 and its index k, not by adding to its neighbour.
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
        // A batch that is fully hidden ends here, before any colour or texel work.
        if (DepthTest(d, b, d.zWrite && !d.alphaTest) == 0) {
            scatter();
            return;
        }
    }

    // Reciprocal of the interpolated q, filled and read only for perspective triangles. Their
    // attribute planes are linear in screen space, and multiplying by w turns the interpolated
    // value back into the real attribute.
    float w[kBatch];
    if (t.persp) {
        const float q0 = static_cast<float>(t.q.At(ddx, ddy)), gq = static_cast<float>(t.q.Step(vertical));
        for (int k = 0; k < n; ++k) w[k] = 1.0f / (q0 + gq * static_cast<float>(k));
    }

    // Colours.
    auto colours = [&](int base, uint32_t* out) {
        // Components are ordered red, green, blue, alpha, while Pack takes alpha first; that is
        // why index 3 leads in the calls below.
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
        // Set for flat white only, where Combine may copy texels without multiplying. Interpolated
        // colours that happen to be white leave it false and get the same result by multiplying.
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
        // No texels are fetched for an unbound slot; Combine uses white for it.
        if (!r.bound) continue;
        uint32_t* out = b.texel[s];
        const PlaneEq& ps = t.a[kAttrTex + 2 * s];
        const PlaneEq& pt = t.a[kAttrTex + 2 * s + 1];
        if (!t.persp) {
            const int64_t s0 = ToFix32(ps.At(ddx, ddy), kTexLimit), t0 = ToFix32(pt.At(ddx, ddy), kTexLimit);
            const int64_t ds = t.ds[s][dir], dt = t.dt[s][dir];
            // Three conditions guard the quick copy: the triangle allows it for this slot, the
            // switch is on, and this particular run passes the exact check. If one fails, the
            // sampler does the same span.
            if (t.direct[s] && fastPath && FetchDirect(r, t.sel[s], s0, t0, ds, dt, n, vertical, out)) {
                ++stats.directSpans;
                continue;
            }
            ++stats.sampledSpans;
            const Selection sel = t.sel[s];
            // Dead pixels get 0 and skip the costly sampling. The value does not show, because the
            // write at the end masks them out.
            for (int k = 0; k < n; ++k) out[k] = b.live[k] ? Sample(r, sel, Step(s0, ds, k), Step(t0, dt, k)) : 0u;
            continue;
        }
        ++stats.sampledSpans;
        const float sq0 = static_cast<float>(ps.At(ddx, ddy)), tq0 = static_cast<float>(pt.At(ddx, ddy));
        // Gradients along both screen axes are kept, although the batch runs along one of them,
        // because the level of detail below depends on both.
        const float gsx = static_cast<float>(ps.gx), gtx = static_cast<float>(pt.gx);
        const float gsy = static_cast<float>(ps.gy), gty = static_cast<float>(pt.gy);
        const float gqx = static_cast<float>(t.q.gx), gqy = static_cast<float>(t.q.gy);
        const float gs = vertical ? gsy : gsx, gt = vertical ? gty : gtx;
        const bool perPixelLod = t.perPixelLod[s];
        const float bias = r.cfg.lodBias;
        // The choice of level must hold for the whole batch and name level 0 without a second
        // level. Other cases take the general loop below.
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
                // Quotient rule: with su = S / q, its screen derivative is (dS - su * dq) / q. For
                // dS = 2, su = 10, dq = 0.1 and q = 1 this gives 2 - 1 = 1 texel per pixel.
                const float dsdx = (gsx - su * gqx) * wk, dsdy = (gsy - su * gqy) * wk;
                const float dtdx = (gtx - tv * gqx) * wk, dtdy = (gty - tv * gqy) * wk;
                // The larger squared footprint of the two axes decides. It stays squared to avoid
                // a root: derivatives of 3 and 4 give 25, a length of 5.
                const float rho2 = std::max(dsdx * dsdx + dtdx * dtdx, dsdy * dsdy + dtdy * dtdy);
                sel = Select(r, FastLod(rho2, bias));
            }
            out[k] = Sample(r, sel, ToFix32(su, kTexLimit), ToFix32(tv, kTexLimit));
        }
    }
    // Shading works on the gathered column when vertical, so the scatter must follow it.
    ShadeBatch(ctx, b);
    scatter();
}

}  // namespace

// Shades pixels lo to hi of a row, both included, in batches; the last one takes the remainder,
// and lo > hi shades nothing. There is no scissor test here or in ShadeChunk, so the span must
// already lie inside the target.
void ShadeRowReference(const DrawContext& ctx, const Tri& t, int y, int lo, int hi) {
    for (int x = lo; x <= hi; x += kBatch) ShadeChunk(ctx, t, y, x, std::min(kBatch, hi - x + 1), false);
}

// Both corners are included in the rectangle, and clipping is again up to the caller.
void ShadeRectReference(const DrawContext& ctx, const Tri& t, int x0, int y0, int x1, int y1) {
    const int width = x1 - x0 + 1, height = y1 - y0 + 1;
    // Keeps batches long: a rectangle 1 wide and 20 high would otherwise be 20 batches of a single
    // pixel. A 2 by 2 square is not taller than wide and goes by rows.
    if (width <= 2 && height > width) {
        // Thin and tall (glyph columns): down the columns.
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; y += kBatch) ShadeChunk(ctx, t, y, x, std::min(kBatch, y1 - y + 1), true);
        return;
    }
    for (int y = y0; y <= y1; ++y) ShadeRowReference(ctx, t, y, x0, x1);
}

// Shades one pixel with attributes already interpolated (colours 0..255,
// normalised texture coordinates); textures are sampled unfiltered by LOD.
void ShadePixel(const DrawContext& ctx, int64_t px, int64_t py, double z, const float* attr, const float* flatAttr) {
    // The scissor's upper bounds are exclusive, unlike those of the row and rectangle functions.
    // The test comes before the addresses are formed, so coordinates outside it touch no memory.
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
        // Uses the same scaling and quantisation as ShadeChunk, so that depths of points and lines
        // compare consistently with those of triangles.
        b.z[0] = QuantizeDepth(ToFix32(z * 65535.0, kDepthLimit));
        b.depthDone = true;
        b.writeDepthLater = d.alphaTest && d.zWrite;
        if (DepthTest(d, b, d.zWrite && !d.alphaTest) == 0) return;
    }
    // flatAttr replaces the colours only; texture coordinates still come from attr.
    const float* colours = flatAttr ? flatAttr : attr;
    b.diffuse[0] = PackColor(colours + kAttrDiffuse);
    b.specular[0] = PackColor(colours + kAttrSpecular);
    for (int s = 0; s < d.numSlots; ++s) {
        const SlotRuntime& r = ctx.slots[s];
        if (!r.bound) continue;
        // Normalised coordinates become texel positions of level 0: 0.5 on a texture 64 wide gives
        // 32.
        const int64_t su = ToFix32(static_cast<double>(attr[kAttrTex + 2 * s]) * r.level[0].width, kTexLimit);
        const int64_t tv = ToFix32(static_cast<double>(attr[kAttrTex + 2 * s + 1]) * r.level[0].height, kTexLimit);
        b.texel[s][0] = Sample(r, Select(r, 0), su, tv);
    }
    ShadeBatch(ctx, b);
}

}  // namespace platform::soft::detail
