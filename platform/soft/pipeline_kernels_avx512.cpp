// The kernels for AVX-512 (F, BW, VL): sixteen pixels per step, lane masks
// in mask registers, tails by masked loads and stores, texels gathered (or,
// for textures of up to 32 texels, looked up in two registers).

// GCC 12's AVX-512 intrinsics pass an uninitialised "undefined" vector to
// their builtins, which -Wmaybe-uninitialized reports wherever they inline.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/soft/pipeline_kernels.h"

#define ONDAVI_KERNEL_TARGET avx512
#define ONDAVI_KERNEL_NAME(name) name##_avx512

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")

namespace platform::soft::detail::avx512 {

struct V {
    static constexpr int N = 16;
    static constexpr bool kMaskedMemory = true;
    // Groups over two texel sets look their texels up per lane like the rest:
    // the two-register lookups cost less than picking from two sets.
    static constexpr bool kPickTwoSets = false;
    static constexpr bool kKeyedSets = false;  // lanes are looked at in registers
    using U = __m512i;   // 16 x 32-bit
    using M = __mmask16;
    using Z = __m256i;   // 16 x 16-bit
    using F = __m512;
    struct D64 {
        __m512i a, b;  // 64-bit lanes: pixels 0..7 and 8..15
    };

    [[gnu::always_inline]] static U Zero() { return _mm512_setzero_si512(); }
    [[gnu::always_inline]] static U Set1(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    [[gnu::always_inline]] static U Set16(int16_t v) { return _mm512_set1_epi16(v); }
    [[gnu::always_inline]] static Z SetZ(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }

    [[gnu::always_inline]] static U Load(const uint32_t* p, M m) { return _mm512_maskz_loadu_epi32(m, p); }
    [[gnu::always_inline]] static void Store(uint32_t* p, U res, U, M live) { _mm512_mask_storeu_epi32(p, live, res); }
    [[gnu::always_inline]] static Z LoadZ(const uint16_t* p, M m) { return _mm256_maskz_loadu_epi16(m, p); }
    [[gnu::always_inline]] static void StoreZ(uint16_t* p, Z z, Z, M live) { _mm256_mask_storeu_epi16(p, live, z); }
    // Every lane.
    [[gnu::always_inline]] static void StoreAll(uint32_t* p, U v) { _mm512_storeu_si512(p, v); }
    [[gnu::always_inline]] static void StoreZAll(uint16_t* p, Z z) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), z); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, U v) { _mm512_store_si512(p, v); }
    [[gnu::always_inline]] static void StoreF(float* p, F v) { _mm512_store_ps(p, v); }

    [[gnu::always_inline]] static M AllLanes() { return 0xFFFF; }
    [[gnu::always_inline]] static M NoLanes() { return 0; }
    [[gnu::always_inline]] static M FirstLanes(int n) { return n >= 16 ? M{0xFFFF} : static_cast<M>((1u << n) - 1); }
    [[gnu::always_inline]] static M MAnd(M a, M b) { return static_cast<M>(a & b); }
    [[gnu::always_inline]] static M MOr(M a, M b) { return static_cast<M>(a | b); }
    [[gnu::always_inline]] static M MNot(M a) { return static_cast<M>(~a); }
    [[gnu::always_inline]] static bool Any(M m) { return m != 0; }
    [[gnu::always_inline]] static bool AllOf(M m) { return m == 0xFFFF; }
    [[gnu::always_inline]] static unsigned Bits(M m) { return m; }
    [[gnu::always_inline]] static U Select(M m, U a, U b) { return _mm512_mask_blend_epi32(m, b, a); }

    // Each pixel's lane of m over the 16-bit lanes its channels take after
    // UnpackLo8 (lo) and UnpackHi8 (hi), for SelectBits (the two-set pick
    // that uses them is off here).
    [[gnu::always_inline]] static void SpreadMask(M m, U& lo, U& hi) {
        const __m512i all = _mm512_maskz_mov_epi32(m, _mm512_set1_epi32(-1));
        lo = _mm512_unpacklo_epi32(all, all);
        hi = _mm512_unpackhi_epi32(all, all);
    }
    [[gnu::always_inline]] static U SelectBits(U m, U a, U b) { return _mm512_ternarylogic_epi32(m, a, b, 0xCA); }

    [[gnu::always_inline]] static U And(U a, U b) { return _mm512_and_si512(a, b); }
    [[gnu::always_inline]] static U Or(U a, U b) { return _mm512_or_si512(a, b); }
    [[gnu::always_inline]] static U Xor(U a, U b) { return _mm512_xor_si512(a, b); }
    [[gnu::always_inline]] static U AndNot(U a, U b) { return _mm512_andnot_si512(a, b); }  // ~a & b
    [[gnu::always_inline]] static U Srl32(U a, int n) { return _mm512_srli_epi32(a, static_cast<unsigned>(n)); }
    [[gnu::always_inline]] static U Sll32(U a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }
    [[gnu::always_inline]] static U Sra32(U a, int n) { return _mm512_srai_epi32(a, static_cast<unsigned>(n)); }
    [[gnu::always_inline]] static U Add32(U a, U b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static U Sub32(U a, U b) { return _mm512_sub_epi32(a, b); }
    [[gnu::always_inline]] static M Eq32(U a, U b) { return _mm512_cmpeq_epi32_mask(a, b); }
    [[gnu::always_inline]] static M Gt32(U a, U b) { return _mm512_cmpgt_epi32_mask(a, b); }
    [[gnu::always_inline]] static M Lt32(U a, U b) { return _mm512_cmplt_epi32_mask(a, b); }
    [[gnu::always_inline]] static U BroadcastLane(U a, int lane) { return _mm512_permutexvar_epi32(_mm512_set1_epi32(lane), a); }
    [[gnu::always_inline]] static int Lane(U a, int lane) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(BroadcastLane(a, lane))); }
    // Lane 0 in every lane, and as a number.
    [[gnu::always_inline]] static U BroadcastLane0(U a) { return _mm512_broadcastd_epi32(_mm512_castsi512_si128(a)); }
    [[gnu::always_inline]] static int Lane0(U a) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(a)); }

    [[gnu::always_inline]] static M CompareDepth(DWORD func, Z z, Z s) {
        switch (func) {
            case D3DCMP_NEVER: return 0;
            case D3DCMP_LESS: return _mm256_cmp_epu16_mask(z, s, _MM_CMPINT_LT);
            case D3DCMP_EQUAL: return _mm256_cmp_epu16_mask(z, s, _MM_CMPINT_EQ);
            case D3DCMP_LESSEQUAL: return _mm256_cmp_epu16_mask(z, s, _MM_CMPINT_LE);
            case D3DCMP_GREATER: return _mm256_cmp_epu16_mask(z, s, _MM_CMPINT_NLE);
            case D3DCMP_NOTEQUAL: return _mm256_cmp_epu16_mask(z, s, _MM_CMPINT_NE);
            case D3DCMP_GREATEREQUAL: return _mm256_cmp_epu16_mask(z, s, _MM_CMPINT_NLT);
            default: return 0xFFFF;
        }
    }

    [[gnu::always_inline]] static U UnpackLo8(U a) { return _mm512_unpacklo_epi8(a, _mm512_setzero_si512()); }
    [[gnu::always_inline]] static U UnpackHi8(U a) { return _mm512_unpackhi_epi8(a, _mm512_setzero_si512()); }
    // Each pixel's fourth 16-bit lane (its alpha, after UnpackLo8/Hi8) in all four of its lanes.
    [[gnu::always_inline]] static U Alpha16(U a) { return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(a, 0xFF), 0xFF); }
    [[gnu::always_inline]] static U PackUS16(U lo, U hi) { return _mm512_packus_epi16(lo, hi); }
    [[gnu::always_inline]] static U UnpackLo32(U a, U b) { return _mm512_unpacklo_epi32(a, b); }
    [[gnu::always_inline]] static U UnpackHi32(U a, U b) { return _mm512_unpackhi_epi32(a, b); }
    [[gnu::always_inline]] static U Add16(U a, U b) { return _mm512_add_epi16(a, b); }
    [[gnu::always_inline]] static U Sub16(U a, U b) { return _mm512_sub_epi16(a, b); }
    [[gnu::always_inline]] static U Mullo16(U a, U b) { return _mm512_mullo_epi16(a, b); }
    [[gnu::always_inline]] static U Srl16(U a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
    [[gnu::always_inline]] static U Sll16(U a, int n) { return _mm512_slli_epi16(a, static_cast<unsigned>(n)); }

    [[gnu::always_inline]] static U MulhiU16(U a, U b) { return _mm512_mulhi_epu16(a, b); }
    [[gnu::always_inline]] static U AddsU16(U a, U b) { return _mm512_adds_epu16(a, b); }

    [[gnu::always_inline]] static F SetF(float v) { return _mm512_set1_ps(v); }
    [[gnu::always_inline]] static F LaneIndex() {
        return _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f,
                              14.0f, 15.0f);
    }
    [[gnu::always_inline]] static F AddF(F a, F b) { return _mm512_add_ps(a, b); }
    [[gnu::always_inline]] static F MulF(F a, F b) { return _mm512_mul_ps(a, b); }
    [[gnu::always_inline]] static F DivF(F a, F b) { return _mm512_div_ps(a, b); }
    [[gnu::always_inline]] static M AbsLess(F a, F absMask, F limit) {
        return _mm512_cmp_ps_mask(_mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_castps_si512(absMask))),
                                  limit, _CMP_LT_OQ);
    }
    // floor(y + half), converted rounding down.
    [[gnu::always_inline]] static U SnapHalf(F y, F half) {
        return _mm512_cvt_roundps_epi32(_mm512_add_ps(y, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    // Shuffles that give the low byte of each 32-bit lane as the 16-bit
    // weight of its pixel's four channels, in the order UnpackLo8 /
    // UnpackHi8 put them.
    struct WeightPicks {
        U lo, hi;
    };
    [[gnu::always_inline]] static WeightPicks MakeWeightPicks() {
        const __m512i pickLo = _mm512_mask_broadcast_i32x4(
            _mm512_setzero_si512(), 0xFFFF,
            _mm_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 4, -128, 4, -128, 4, -128, 4, -128));
        return {pickLo, _mm512_add_epi16(pickLo, _mm512_set1_epi16(8))};
    }
    [[gnu::always_inline]] static void Weights(U a, U& lo, U& hi, const WeightPicks& w) {
        lo = _mm512_shuffle_epi8(a, w.lo);
        hi = _mm512_shuffle_epi8(a, w.hi);
    }

    [[gnu::always_inline]] static D64 DepthLanes(int64_t z0, int64_t dz) {
        return {_mm512_set_epi64(Step(z0, dz, 7), Step(z0, dz, 6), Step(z0, dz, 5), Step(z0, dz, 4), Step(z0, dz, 3),
                                 Step(z0, dz, 2), Step(z0, dz, 1), z0),
                _mm512_set_epi64(Step(z0, dz, 15), Step(z0, dz, 14), Step(z0, dz, 13), Step(z0, dz, 12),
                                 Step(z0, dz, 11), Step(z0, dz, 10), Step(z0, dz, 9), Step(z0, dz, 8))};
    }
    [[gnu::always_inline]] static void DepthAdvance(D64& d, int64_t step) {
        const __m512i s = _mm512_set1_epi64(step);
        d.a = _mm512_add_epi64(d.a, s);
        d.b = _mm512_add_epi64(d.b, s);
    }
    // QuantizeDepth of each lane, the lanes holding their depths plus 2^31:
    // (v + 2^31) >> 32 (a 32-bit value), clamped to 0..65535.
    [[gnu::always_inline]] static Z Quantize(const D64& d) {
        const __m256i a = _mm512_cvtepi64_epi32(_mm512_srai_epi64(d.a, 32));
        const __m256i b = _mm512_cvtepi64_epi32(_mm512_srai_epi64(d.b, 32));
        const __m512i v = _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1), _mm512_setzero_si512());
        return _mm512_cvtusepi32_epi16(v);
    }

    // p[k * stride] for the live lanes k (0 in the others), and back
    // (stride * 15 fits in 32 bits: pitches are at most 65536).
    [[gnu::always_inline]] static __m512i StrideIndex(ptrdiff_t stride) {
        return _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                  _mm512_set1_epi32(static_cast<int>(stride)));
    }
    [[gnu::always_inline]] static U GatherStrided(const uint32_t* p, ptrdiff_t stride, M m) {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, StrideIndex(stride), p, 4);
    }
    [[gnu::always_inline]] static void ScatterStrided(uint32_t* p, ptrdiff_t stride, U v, M m) {
        _mm512_mask_i32scatter_epi32(p, m, StrideIndex(stride), v, 4);
    }

    // Texels of one level: gathered, or for up to 32 texels looked up in
    // one or two registers.
    struct Texels {
        const uint32_t* texels;
        int width;
        int registers;  // 0: gather
        __m512i low, high;
    };
    // `small`: the level's texels zero-padded to 32 (count of them), or null.
    [[gnu::always_inline]] static Texels PrepareTexels(const uint32_t* texels, int width, const uint32_t* small,
                                                       int count) {
        Texels t{texels, width, 0, _mm512_setzero_si512(), _mm512_setzero_si512()};
        if (small) {
            t.low = _mm512_load_si512(small);
            t.high = _mm512_load_si512(small + 16);
            t.registers = count <= 16 ? 1 : 2;
        }
        return t;
    }
    [[gnu::always_inline]] static U Fetch(const Texels& t, U x, U y, M live) {
        const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(y, _mm512_set1_epi32(t.width)), x);
        if (t.registers == 1) return _mm512_maskz_permutexvar_epi32(live, index, t.low);
        if (t.registers == 2) return _mm512_maskz_permutex2var_epi32(live, t.low, index, t.high);
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, index, t.texels, 4);
    }
};

}  // namespace platform::soft::detail::avx512

#include "platform/soft/pipeline_kernels_impl.h"

namespace platform::soft::detail {

constinit const KernelSet kKernelsAvx512 = avx512::MakeKernelSet(SimdTarget::kAvx512);

}  // namespace platform::soft::detail

#pragma GCC pop_options
