// The fused span kernel of the pixel stage: one pass over a run of pixels
// that fetches nothing itself (the texels of the run are given, one per
// pixel) and does the texture stage, alpha test, depth test and write,
// blending and the write mask together, four pixels at a time.
//
// It covers the states sprites are drawn with: one texture stage whose
// colour and alpha are each texture * diffuse, texture or diffuse, one
// diffuse colour for the whole primitive, no specular sum, ADD blending with
// the common factors. Its results are those of the batch path bit for bit:
// the same 8-bit products (round(a*b/255)), the same blend
// min(255, round(min(S*Fs + D*Fd, 65535) / 255)).
//
// Depth is tested before the alpha test would matter: a pixel that fails
// either keeps its colour and depth; depth is written only for pixels that
// pass both, which is what testing alpha first gives.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/soft/pipeline_internal.h"

namespace platform::soft::detail {

// How a span is shaded; fixed for a draw (the diffuse colour per primitive).
struct SpanKernel {
    bool ok = false;  // the draw's state is one the kernel covers
    uint32_t diffuse = 0xFFFFFFFFu;
    uint8_t colorOp = 0, alphaOp = 0;  // Derived::SimpleOp
    uint32_t alphaOr = 0;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    bool depth = false;  // set per span: a depth buffer is tested
    DWORD zFunc = D3DCMP_LESSEQUAL;
    bool zWrite = false;
    BlendKind blendKind = BlendKind::kOpaque;
    DWORD srcBlend = D3DBLEND_ONE, dstBlend = D3DBLEND_ZERO;
    DWORD srcBlendAlpha = D3DBLEND_ONE, dstBlendAlpha = D3DBLEND_ZERO;
    bool separateAlpha = false;
    uint32_t blendFactor = 0xFFFFFFFFu;
    uint32_t writeMask = 0xFFFFFFFFu;
};

// Whether the kernel covers the draw's state, and its set-up if so (all
// but the diffuse colour and the depth buffer, which the span gives).
inline bool KernelFactorOk(DWORD f) {
    switch (f) {
        case D3DBLEND_ZERO:
        case D3DBLEND_ONE:
        case D3DBLEND_SRCCOLOR:
        case D3DBLEND_INVSRCCOLOR:
        case D3DBLEND_SRCALPHA:
        case D3DBLEND_INVSRCALPHA:
        case D3DBLEND_DESTALPHA:
        case D3DBLEND_INVDESTALPHA:
        case D3DBLEND_DESTCOLOR:
        case D3DBLEND_INVDESTCOLOR:
        case 14:  // BLENDFACTOR
        case 15:  // INVBLENDFACTOR
            return true;
        default: return false;
    }
}

inline void SetupSpanKernel(const Derived& d, const SlotRuntime* slots, SpanKernel& k) {
    k.ok = false;
#if !defined(__SSE2__)
    return;  // the batch path does everything
#endif
    if (d.numStages != 1 || d.simpleColor == Derived::kNotSimple || d.simpleAlpha == Derived::kNotSimple) return;
    if (d.numSlots != 1 || d.stages[0].slot != 0 || !slots[0].bound || d.specularAdd) return;
    if (d.blendKind == BlendKind::kGeneral) {
        if (d.blendOp != D3DBLENDOP_ADD || d.blendOpAlpha != D3DBLENDOP_ADD) return;
        if (!KernelFactorOk(d.srcBlend) || !KernelFactorOk(d.dstBlend) || !KernelFactorOk(d.srcBlendAlpha) ||
            !KernelFactorOk(d.dstBlendAlpha))
            return;
    }
    k.colorOp = d.simpleColor;
    k.alphaOp = d.simpleAlpha;
    k.alphaOr = slots[0].alphaOr;
    k.alphaTest = d.alphaTest;
    k.alphaFunc = d.alphaFunc;
    k.alphaRef = d.alphaRef;
    k.zFunc = d.zFunc;
    k.zWrite = d.zWrite;
    k.blendKind = d.blendKind;
    k.srcBlend = d.srcBlend;
    k.dstBlend = d.dstBlend;
    k.srcBlendAlpha = d.srcBlendAlpha;
    k.dstBlendAlpha = d.dstBlendAlpha;
    k.separateAlpha = d.srcBlendAlpha != d.srcBlend || d.dstBlendAlpha != d.dstBlend;
    k.blendFactor = d.blendFactor;
    k.writeMask = d.writeMask;
    k.ok = true;
}

#if defined(__SSE2__)

namespace span {

inline __m128i Mul255x16(__m128i a, __m128i b) {  // round(a*b/255) in 16-bit lanes, a, b <= 255
    const __m128i p = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(p, _mm_set1_epi16(257));
}

// round(a*b/255) for every byte of four pixels.
inline __m128i Mul255x8(__m128i a, __m128i b) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = Mul255x16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    const __m128i hi = Mul255x16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
    return _mm_packus_epi16(lo, hi);
}

// min(255, round(min(s*fs + d*fd, 65535) / 255)) for every byte.
inline __m128i BlendAdd(__m128i s, __m128i fs, __m128i d, __m128i fd) {
    const __m128i z = _mm_setzero_si128();
    const __m128i k128 = _mm_set1_epi16(128), k257 = _mm_set1_epi16(257);
    auto half = [&](__m128i s16, __m128i fs16, __m128i d16, __m128i fd16) {
        const __m128i sum = _mm_adds_epu16(_mm_mullo_epi16(s16, fs16), _mm_mullo_epi16(d16, fd16));
        // Past 65407 the result is past 255 either way; mulhi(65535, 257) = 256 clamps to 255.
        return _mm_mulhi_epu16(_mm_adds_epu16(sum, k128), k257);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(fs, z), _mm_unpacklo_epi8(d, z),
                            _mm_unpacklo_epi8(fd, z));
    const __m128i hi = half(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(fs, z), _mm_unpackhi_epi8(d, z),
                            _mm_unpackhi_epi8(fd, z));
    return _mm_packus_epi16(lo, hi);
}

inline __m128i AlphaReplicate(__m128i c) {
    __m128i a = _mm_srli_epi32(c, 24);
    a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
    return _mm_or_si128(a, _mm_slli_epi32(a, 16));
}

inline __m128i Factor(DWORD f, __m128i src, __m128i dst, __m128i blendFactor) {
    const __m128i ones = _mm_set1_epi32(-1);
    switch (f) {
        case D3DBLEND_ZERO: return _mm_setzero_si128();
        case D3DBLEND_ONE: return ones;
        case D3DBLEND_SRCCOLOR: return src;
        case D3DBLEND_INVSRCCOLOR: return _mm_xor_si128(src, ones);
        case D3DBLEND_SRCALPHA: return AlphaReplicate(src);
        case D3DBLEND_INVSRCALPHA: return _mm_xor_si128(AlphaReplicate(src), ones);
        case D3DBLEND_DESTALPHA: return AlphaReplicate(dst);
        case D3DBLEND_INVDESTALPHA: return _mm_xor_si128(AlphaReplicate(dst), ones);
        case D3DBLEND_DESTCOLOR: return dst;
        case D3DBLEND_INVDESTCOLOR: return _mm_xor_si128(dst, ones);
        case 14: return blendFactor;
        default: return _mm_xor_si128(blendFactor, ones);  // 15: INVBLENDFACTOR
    }
}

// 32-bit lanes: a (0..255) compared with ref by func.
inline __m128i CompareAlpha(DWORD func, __m128i a, __m128i ref) {
    const __m128i ones = _mm_set1_epi32(-1);
    switch (func) {
        case D3DCMP_NEVER: return _mm_setzero_si128();
        case D3DCMP_LESS: return _mm_cmplt_epi32(a, ref);
        case D3DCMP_EQUAL: return _mm_cmpeq_epi32(a, ref);
        case D3DCMP_LESSEQUAL: return _mm_xor_si128(_mm_cmpgt_epi32(a, ref), ones);
        case D3DCMP_GREATER: return _mm_cmpgt_epi32(a, ref);
        case D3DCMP_NOTEQUAL: return _mm_xor_si128(_mm_cmpeq_epi32(a, ref), ones);
        case D3DCMP_GREATEREQUAL: return _mm_xor_si128(_mm_cmplt_epi32(a, ref), ones);
        default: return ones;
    }
}

// 16-bit lanes, unsigned: z compared with the stored depth s by func.
inline __m128i CompareDepth(DWORD func, __m128i z, __m128i s) {
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i zs = _mm_xor_si128(z, bias), ss = _mm_xor_si128(s, bias);
    switch (func) {
        case D3DCMP_NEVER: return _mm_setzero_si128();
        case D3DCMP_LESS: return _mm_cmplt_epi16(zs, ss);
        case D3DCMP_EQUAL: return _mm_cmpeq_epi16(z, s);
        case D3DCMP_LESSEQUAL: return _mm_cmpeq_epi16(_mm_subs_epu16(z, s), _mm_setzero_si128());
        case D3DCMP_GREATER: return _mm_cmpgt_epi16(zs, ss);
        case D3DCMP_NOTEQUAL: return _mm_xor_si128(_mm_cmpeq_epi16(z, s), ones);
        case D3DCMP_GREATEREQUAL: return _mm_xor_si128(_mm_cmplt_epi16(zs, ss), ones);
        default: return ones;
    }
}

}  // namespace span

// Shades four pixels. `valid` (32-bit lanes, all ones or zero) marks the
// pixels that exist; z holds their depths in the low four 16-bit lanes.
// kTexOnly: the stage's colour and alpha are both the texel.
template <BlendKind kBlend, bool kAlphaTest, bool kDepth, bool kTexOnly>
[[gnu::always_inline]] inline void SpanQuad(const SpanKernel& k, uint32_t* color, uint16_t* depth,
                                            const uint32_t* texels, __m128i z, __m128i valid) {
    using namespace span;
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i tex = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels)),
                                     _mm_set1_epi32(static_cast<int>(k.alphaOr)));
    const __m128i diffuse = _mm_set1_epi32(static_cast<int>(k.diffuse));
    __m128i src;
    if (kTexOnly) {
        src = tex;
    } else if (k.colorOp == k.alphaOp) {
        src = k.colorOp == Derived::kTexture ? tex : (k.colorOp == Derived::kDiffuse ? diffuse : Mul255x8(tex, diffuse));
    } else {
        const __m128i m = (k.colorOp == Derived::kModulate || k.alphaOp == Derived::kModulate)
                              ? Mul255x8(tex, diffuse)
                              : tex;
        auto pick = [&](uint8_t op) {
            return op == Derived::kTexture ? tex : (op == Derived::kDiffuse ? diffuse : m);
        };
        const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        src = _mm_or_si128(_mm_andnot_si128(alphaMask, pick(k.colorOp)), _mm_and_si128(alphaMask, pick(k.alphaOp)));
    }
    __m128i live = valid;
    if (kAlphaTest) {
        live = _mm_and_si128(live, CompareAlpha(k.alphaFunc, _mm_srli_epi32(src, 24),
                                                _mm_set1_epi32(static_cast<int>(k.alphaRef))));
        if (_mm_movemask_epi8(live) == 0) return;
    }
    if (kDepth) {
        const __m128i stored = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth));
        const __m128i pass16 = CompareDepth(k.zFunc, z, stored);
        live = _mm_and_si128(live, _mm_unpacklo_epi16(pass16, pass16));
        if (_mm_movemask_epi8(live) == 0) return;
        if (k.zWrite) {
            const __m128i live16 = _mm_packs_epi32(live, live);
            const __m128i nd = _mm_or_si128(_mm_and_si128(live16, z), _mm_andnot_si128(live16, stored));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(depth), nd);
        }
    } else if (_mm_movemask_epi8(live) == 0) {
        return;
    }
    __m128i* out = reinterpret_cast<__m128i*>(color);
    const __m128i dst = _mm_loadu_si128(out);
    __m128i res;
    switch (kBlend) {
        case BlendKind::kOpaque: res = src; break;
        case BlendKind::kSrcAlpha: {
            const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
            const __m128i a = _mm_and_si128(src, alphaMask);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alphaMask)) == 0xFFFF) {
                res = src;  // S*255 + D*0: S
            } else {
                const __m128i fs = AlphaReplicate(src);
                res = BlendAdd(src, fs, dst, _mm_xor_si128(fs, ones));
            }
            break;
        }
        default: {
            const __m128i bf = _mm_set1_epi32(static_cast<int>(k.blendFactor));
            __m128i fs = Factor(k.srcBlend, src, dst, bf), fd = Factor(k.dstBlend, src, dst, bf);
            if (k.separateAlpha) {
                const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
                fs = _mm_or_si128(_mm_andnot_si128(alphaMask, fs),
                                  _mm_and_si128(alphaMask, Factor(k.srcBlendAlpha, src, dst, bf)));
                fd = _mm_or_si128(_mm_andnot_si128(alphaMask, fd),
                                  _mm_and_si128(alphaMask, Factor(k.dstBlendAlpha, src, dst, bf)));
            }
            res = BlendAdd(src, fs, dst, fd);
            break;
        }
    }
    const __m128i keep = _mm_and_si128(live, _mm_set1_epi32(static_cast<int>(k.writeMask)));
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(keep, res), _mm_andnot_si128(keep, dst)));
}

#endif  // __SSE2__

}  // namespace platform::soft::detail
