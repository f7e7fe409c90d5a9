// The kernels for AVX2: eight pixels per step, texels gathered (or, for
// textures of up to 32 texels, looked up in registers).
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/soft/pipeline_kernels.h"

#define ONDAVI_KERNEL_TARGET avx2
#define ONDAVI_KERNEL_NAME(name) name##_avx2

#pragma GCC push_options
#pragma GCC target("avx2")

namespace platform::soft::detail::avx2 {

struct V {
    static constexpr int N = 8;
    static constexpr bool kMaskedMemory = false;  // tails run on copies
    // Groups over two texel sets pick each lane's texels from the two (the
    // per-lane lookup costs more than the picking).
    static constexpr bool kPickTwoSets = true;
    static constexpr bool kKeyedSets = false;  // lanes are looked at in registers
    using U = __m256i;  // 8 x 32-bit
    using M = __m256i;  // all ones or zero per 32-bit lane
    using Z = __m128i;  // 8 x 16-bit
    using F = __m256;
    struct D64 {
        __m256i a, b;  // 64-bit lanes: pixels 0..3 and 4..7
    };

    [[gnu::always_inline]] static U Zero() { return _mm256_setzero_si256(); }
    [[gnu::always_inline]] static U Set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    [[gnu::always_inline]] static U Set16(int16_t v) { return _mm256_set1_epi16(v); }
    [[gnu::always_inline]] static Z SetZ(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

    [[gnu::always_inline]] static U Load(const uint32_t* p, M) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    [[gnu::always_inline]] static void Store(uint32_t* p, U res, U dst, M live) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), Select(live, res, dst));
    }
    [[gnu::always_inline]] static Z LoadZ(const uint16_t* p, M) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    [[gnu::always_inline]] static void StoreZ(uint16_t* p, Z z, Z stored, M live) {
        const __m128i live16 = _mm_packs_epi32(_mm256_castsi256_si128(live), _mm256_extracti128_si256(live, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(stored, z, live16));
    }
    // Every lane.
    [[gnu::always_inline]] static void StoreAll(uint32_t* p, U v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    [[gnu::always_inline]] static void StoreZAll(uint16_t* p, Z z) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), z); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, U v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    [[gnu::always_inline]] static void StoreF(float* p, F v) { _mm256_store_ps(p, v); }

    [[gnu::always_inline]] static M AllLanes() { return _mm256_set1_epi32(-1); }
    [[gnu::always_inline]] static M NoLanes() { return _mm256_setzero_si256(); }
    [[gnu::always_inline]] static M FirstLanes(int n) { return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
    [[gnu::always_inline]] static M MAnd(M a, M b) { return _mm256_and_si256(a, b); }
    [[gnu::always_inline]] static M MOr(M a, M b) { return _mm256_or_si256(a, b); }
    [[gnu::always_inline]] static M MNot(M a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
    [[gnu::always_inline]] static bool Any(M m) { return !_mm256_testz_si256(m, m); }
    [[gnu::always_inline]] static bool AllOf(M m) { return _mm256_movemask_epi8(m) == -1; }
    [[gnu::always_inline]] static unsigned Bits(M m) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }
    [[gnu::always_inline]] static U Select(M m, U a, U b) { return _mm256_blendv_epi8(b, a, m); }
    // Each pixel's lane of m over the 16-bit lanes its channels take after
    // UnpackLo8 (lo) and UnpackHi8 (hi), for SelectBits.
    [[gnu::always_inline]] static void SpreadMask(M m, U& lo, U& hi) {
        lo = _mm256_unpacklo_epi32(m, m);
        hi = _mm256_unpackhi_epi32(m, m);
    }
    [[gnu::always_inline]] static U SelectBits(U m, U a, U b) { return _mm256_blendv_epi8(b, a, m); }

    [[gnu::always_inline]] static U And(U a, U b) { return _mm256_and_si256(a, b); }
    [[gnu::always_inline]] static U Or(U a, U b) { return _mm256_or_si256(a, b); }
    [[gnu::always_inline]] static U Xor(U a, U b) { return _mm256_xor_si256(a, b); }
    [[gnu::always_inline]] static U AndNot(U a, U b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    [[gnu::always_inline]] static U Srl32(U a, int n) { return _mm256_srli_epi32(a, n); }
    [[gnu::always_inline]] static U Sll32(U a, int n) { return _mm256_slli_epi32(a, n); }
    [[gnu::always_inline]] static U Sra32(U a, int n) { return _mm256_srai_epi32(a, n); }
    [[gnu::always_inline]] static U Add32(U a, U b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static U Sub32(U a, U b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static M Eq32(U a, U b) { return _mm256_cmpeq_epi32(a, b); }
    [[gnu::always_inline]] static M Gt32(U a, U b) { return _mm256_cmpgt_epi32(a, b); }
    [[gnu::always_inline]] static M Lt32(U a, U b) { return _mm256_cmpgt_epi32(b, a); }
    [[gnu::always_inline]] static U BroadcastLane(U a, int lane) { return _mm256_permutevar8x32_epi32(a, _mm256_set1_epi32(lane)); }
    [[gnu::always_inline]] static int Lane(U a, int lane) { return _mm_cvtsi128_si32(_mm256_castsi256_si128(BroadcastLane(a, lane))); }
    // Lane 0 in every lane, and as a number.
    [[gnu::always_inline]] static U BroadcastLane0(U a) { return _mm256_broadcastd_epi32(_mm256_castsi256_si128(a)); }
    [[gnu::always_inline]] static int Lane0(U a) { return _mm_cvtsi128_si32(_mm256_castsi256_si128(a)); }

    [[gnu::always_inline]] static M CompareDepth(DWORD func, Z z, Z s) {
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i zs = _mm_xor_si128(z, bias), ss = _mm_xor_si128(s, bias);
        __m128i p;
        switch (func) {
            case D3DCMP_NEVER: p = _mm_setzero_si128(); break;
            case D3DCMP_LESS: p = _mm_cmplt_epi16(zs, ss); break;
            case D3DCMP_EQUAL: p = _mm_cmpeq_epi16(z, s); break;
            case D3DCMP_LESSEQUAL: p = _mm_cmpeq_epi16(_mm_subs_epu16(z, s), _mm_setzero_si128()); break;
            case D3DCMP_GREATER: p = _mm_cmpgt_epi16(zs, ss); break;
            case D3DCMP_NOTEQUAL: p = _mm_xor_si128(_mm_cmpeq_epi16(z, s), _mm_set1_epi32(-1)); break;
            case D3DCMP_GREATEREQUAL: p = _mm_xor_si128(_mm_cmplt_epi16(zs, ss), _mm_set1_epi32(-1)); break;
            default: p = _mm_set1_epi32(-1); break;
        }
        return _mm256_cvtepi16_epi32(p);
    }

    [[gnu::always_inline]] static U UnpackLo8(U a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
    [[gnu::always_inline]] static U UnpackHi8(U a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
    // Each pixel's fourth 16-bit lane (its alpha, after UnpackLo8/Hi8) in all four of its lanes.
    [[gnu::always_inline]] static U Alpha16(U a) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xFF), 0xFF); }
    [[gnu::always_inline]] static U PackUS16(U lo, U hi) { return _mm256_packus_epi16(lo, hi); }
    [[gnu::always_inline]] static U UnpackLo32(U a, U b) { return _mm256_unpacklo_epi32(a, b); }
    [[gnu::always_inline]] static U UnpackHi32(U a, U b) { return _mm256_unpackhi_epi32(a, b); }
    [[gnu::always_inline]] static U Add16(U a, U b) { return _mm256_add_epi16(a, b); }
    [[gnu::always_inline]] static U Sub16(U a, U b) { return _mm256_sub_epi16(a, b); }
    [[gnu::always_inline]] static U Mullo16(U a, U b) { return _mm256_mullo_epi16(a, b); }
    [[gnu::always_inline]] static U Srl16(U a, int n) { return _mm256_srli_epi16(a, n); }
    [[gnu::always_inline]] static U Sll16(U a, int n) { return _mm256_slli_epi16(a, n); }

    [[gnu::always_inline]] static U MulhiU16(U a, U b) { return _mm256_mulhi_epu16(a, b); }
    [[gnu::always_inline]] static U AddsU16(U a, U b) { return _mm256_adds_epu16(a, b); }

    [[gnu::always_inline]] static F SetF(float v) { return _mm256_set1_ps(v); }
    [[gnu::always_inline]] static F LaneIndex() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    [[gnu::always_inline]] static F AddF(F a, F b) { return _mm256_add_ps(a, b); }
    [[gnu::always_inline]] static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
    [[gnu::always_inline]] static F DivF(F a, F b) { return _mm256_div_ps(a, b); }
    // |a| < limit (false for NaN), absMask clearing the sign bit.
    [[gnu::always_inline]] static M AbsLess(F a, F absMask, F limit) {
        return _mm256_castps_si256(_mm256_cmp_ps(_mm256_and_ps(a, absMask), limit, _CMP_LT_OQ));
    }
    // floor(y + half), half = 0.5: the floor of a float is exact, and so is
    // converting it.
    [[gnu::always_inline]] static U SnapHalf(F y, F half) { return _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_add_ps(y, half))); }
    // Shuffles that give the low byte of each 32-bit lane as the 16-bit
    // weight of its pixel's four channels, in the order UnpackLo8 /
    // UnpackHi8 put them.
    struct WeightPicks {
        U lo, hi;
    };
    [[gnu::always_inline]] static WeightPicks MakeWeightPicks() {
        // Bytes 0 and 4 of each 128-bit block (pixels 0, 1; 8 and 12 for
        // 2, 3), each followed by a zero byte (-128 picks none).
        const __m256i pickLo = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 4, -128, 4, -128, 4, -128, 4, -128));
        return {pickLo, _mm256_add_epi16(pickLo, _mm256_set1_epi16(8))};
    }
    [[gnu::always_inline]] static void Weights(U a, U& lo, U& hi, const WeightPicks& w) {
        lo = _mm256_shuffle_epi8(a, w.lo);
        hi = _mm256_shuffle_epi8(a, w.hi);
    }

    [[gnu::always_inline]] static D64 DepthLanes(int64_t z0, int64_t dz) {
        return {_mm256_set_epi64x(Step(z0, dz, 3), Step(z0, dz, 2), Step(z0, dz, 1), z0),
                _mm256_set_epi64x(Step(z0, dz, 7), Step(z0, dz, 6), Step(z0, dz, 5), Step(z0, dz, 4))};
    }
    [[gnu::always_inline]] static void DepthAdvance(D64& d, int64_t step) {
        const __m256i s = _mm256_set1_epi64x(step);
        d.a = _mm256_add_epi64(d.a, s);
        d.b = _mm256_add_epi64(d.b, s);
    }
    // QuantizeDepth of each lane, the lanes holding their depths plus 2^31:
    // the high words, clamped to 0..65535 by the unsigned saturation of the
    // packing.
    [[gnu::always_inline]] static Z Quantize(const D64& d) {
        // The high words, per 128-bit block: pixels 0 1 4 5 | 2 3 6 7; then in order.
        const __m256i hi = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(d.a), _mm256_castsi256_ps(d.b), _MM_SHUFFLE(3, 1, 3, 1))),
            _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_packus_epi32(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    }

    // p[k * stride] for the live lanes k (0 in the others), and back
    // (stride * 7 fits in 32 bits: pitches are at most 65536).
    [[gnu::always_inline]] static U GatherStrided(const uint32_t* p, ptrdiff_t stride, M m) {
        const __m256i index =
            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int>(stride)));
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(p), index, m, 4);
    }
    [[gnu::always_inline]] static void ScatterStrided(uint32_t* p, ptrdiff_t stride, U v, M m) {
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
        const unsigned bits = Bits(m);
        for (unsigned b = bits; b; b &= b - 1) {
            const int l = __builtin_ctz(b);
            p[l * stride] = lanes[l];
        }
    }

    // Texels of one level: gathered, or for up to 32 texels looked up in
    // one or four registers (eight texels each).
    struct Texels {
        const uint32_t* texels;
        int width;
        int registers;  // 0: gather
        __m256i table[4];
    };
    // `small`: the level's texels zero-padded to 32 (count of them), or null.
    [[gnu::always_inline]] static Texels PrepareTexels(const uint32_t* texels, int width, const uint32_t* small,
                                                       int count) {
        Texels t{texels, width, 0, {}};
        if (small) {
            t.registers = count <= 8 ? 1 : 4;
            for (int r = 0; r < t.registers; ++r)
                t.table[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(small + 8 * r));
        }
        return t;
    }
    [[gnu::always_inline]] static U Fetch(const Texels& t, U x, U y, M live) {
        const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(t.width)), x);
        if (t.registers == 1) return _mm256_and_si256(live, _mm256_permutevar8x32_epi32(t.table[0], index));
        if (t.registers == 4) {
            // Bits 0..2 of the index pick within a register (the permute
            // reads no more), bits 3 and 4 the register, by the sign bit the
            // blends read.
            auto pick = [&](int r) { return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t.table[r], index)); };
            const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
            const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 27));
            const __m256 low = _mm256_blendv_ps(pick(0), pick(1), bit3), high = _mm256_blendv_ps(pick(2), pick(3), bit3);
            return _mm256_and_si256(live, _mm256_castps_si256(_mm256_blendv_ps(low, high, bit4)));
        }
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(t.texels), index, live,
                                           4);
    }
};

}  // namespace platform::soft::detail::avx2

#include "platform/soft/pipeline_kernels_impl.h"

namespace platform::soft::detail {

constinit const KernelSet kKernelsAvx2 = avx2::MakeKernelSet(SimdTarget::kAvx2);

}  // namespace platform::soft::detail

#pragma GCC pop_options
