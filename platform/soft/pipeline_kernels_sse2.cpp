// The kernels for SSE2 (every x86-64 CPU): four pixels per step.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/soft/pipeline_kernels.h"

#define ONDAVI_KERNEL_TARGET sse2
#define ONDAVI_KERNEL_NAME(name) name##_sse2

namespace platform::soft::detail::sse2 {

struct V {
    static constexpr int N = 4;
    static constexpr bool kMaskedMemory = false;  // tails run on copies
    // Groups over two texel sets pick each lane's texels from the two (the
    // per-lane lookup costs more than the picking).
    static constexpr bool kPickTwoSets = true;
    static constexpr bool kKeyedSets = true;  // lanes are looked at through memory
    using U = __m128i;  // 4 x 32-bit
    using M = __m128i;  // all ones or zero per 32-bit lane
    using Z = __m128i;  // 4 x 16-bit in the low half
    using F = __m128;
    struct D64 {
        __m128i a, b;  // 64-bit lanes: pixels 0, 1 and 2, 3
    };

    [[gnu::always_inline]] static U Zero() { return _mm_setzero_si128(); }
    [[gnu::always_inline]] static U Set1(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    [[gnu::always_inline]] static U Set16(int16_t v) { return _mm_set1_epi16(v); }
    [[gnu::always_inline]] static Z SetZ(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

    [[gnu::always_inline]] static U Load(const uint32_t* p, M) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // res in the live lanes, dst elsewhere.
    [[gnu::always_inline]] static void Store(uint32_t* p, U res, U dst, M live) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Select(live, res, dst));
    }
    [[gnu::always_inline]] static Z LoadZ(const uint16_t* p, M) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    [[gnu::always_inline]] static void StoreZ(uint16_t* p, Z z, Z stored, M live) {
        const __m128i live16 = _mm_packs_epi32(live, live);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(live16, z),
                                                                     _mm_andnot_si128(live16, stored)));
    }
    // Every lane.
    [[gnu::always_inline]] static void StoreAll(uint32_t* p, U v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    [[gnu::always_inline]] static void StoreZAll(uint16_t* p, Z z) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), z); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, U v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    [[gnu::always_inline]] static void StoreF(float* p, F v) { _mm_store_ps(p, v); }

    [[gnu::always_inline]] static M AllLanes() { return _mm_set1_epi32(-1); }
    [[gnu::always_inline]] static M NoLanes() { return _mm_setzero_si128(); }
    [[gnu::always_inline]] static M FirstLanes(int n) { return _mm_cmpgt_epi32(_mm_set1_epi32(n), _mm_setr_epi32(0, 1, 2, 3)); }
    [[gnu::always_inline]] static M MAnd(M a, M b) { return _mm_and_si128(a, b); }
    [[gnu::always_inline]] static M MOr(M a, M b) { return _mm_or_si128(a, b); }
    [[gnu::always_inline]] static M MNot(M a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
    [[gnu::always_inline]] static bool Any(M m) { return _mm_movemask_epi8(m) != 0; }
    [[gnu::always_inline]] static bool AllOf(M m) { return _mm_movemask_epi8(m) == 0xFFFF; }
    [[gnu::always_inline]] static unsigned Bits(M m) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m))); }
    [[gnu::always_inline]] static U Select(M m, U a, U b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    // Each pixel's lane of m over the 16-bit lanes its channels take after
    // UnpackLo8 (lo) and UnpackHi8 (hi), for SelectBits.
    [[gnu::always_inline]] static void SpreadMask(M m, U& lo, U& hi) {
        lo = _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 1, 0, 0));
        hi = _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 3, 2, 2));
    }
    [[gnu::always_inline]] static U SelectBits(U m, U a, U b) { return Select(m, a, b); }

    [[gnu::always_inline]] static U And(U a, U b) { return _mm_and_si128(a, b); }
    [[gnu::always_inline]] static U Or(U a, U b) { return _mm_or_si128(a, b); }
    [[gnu::always_inline]] static U Xor(U a, U b) { return _mm_xor_si128(a, b); }
    [[gnu::always_inline]] static U AndNot(U a, U b) { return _mm_andnot_si128(a, b); }  // ~a & b
    [[gnu::always_inline]] static U Srl32(U a, int n) { return _mm_srli_epi32(a, n); }
    [[gnu::always_inline]] static U Sll32(U a, int n) { return _mm_slli_epi32(a, n); }
    [[gnu::always_inline]] static U Sra32(U a, int n) { return _mm_srai_epi32(a, n); }
    [[gnu::always_inline]] static U Add32(U a, U b) { return _mm_add_epi32(a, b); }
    [[gnu::always_inline]] static U Sub32(U a, U b) { return _mm_sub_epi32(a, b); }
    [[gnu::always_inline]] static M Eq32(U a, U b) { return _mm_cmpeq_epi32(a, b); }
    [[gnu::always_inline]] static M Gt32(U a, U b) { return _mm_cmpgt_epi32(a, b); }
    [[gnu::always_inline]] static M Lt32(U a, U b) { return _mm_cmplt_epi32(a, b); }
    [[gnu::always_inline]] static U BroadcastLane(U a, int lane) { return _mm_set1_epi32(Lane(a, lane)); }
    // Lane 0 in every lane, and as a number.
    [[gnu::always_inline]] static U BroadcastLane0(U a) { return _mm_shuffle_epi32(a, 0); }
    [[gnu::always_inline]] static int Lane0(U a) { return _mm_cvtsi128_si32(a); }
    [[gnu::always_inline]] static int Lane(U a, int lane) {
        alignas(16) int32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), a);
        return v[lane];
    }

    // 16-bit lanes, unsigned: z compared with the stored depth s by func,
    // one 16-bit mask a depth.
    [[gnu::always_inline]] static __m128i CompareDepth16(DWORD func, __m128i z, __m128i s) {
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
        return p;
    }
    // The same, widened to the pixels' 32-bit lanes.
    [[gnu::always_inline]] static M CompareDepth(DWORD func, Z z, Z s) {
        const __m128i p = CompareDepth16(func, z, s);
        return _mm_unpacklo_epi16(p, p);
    }

    // Bytes to 16-bit lanes and back, within each 128-bit block.
    [[gnu::always_inline]] static U UnpackLo8(U a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
    [[gnu::always_inline]] static U UnpackHi8(U a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
    // Each pixel's fourth 16-bit lane (its alpha, after UnpackLo8/Hi8) in all four of its lanes.
    [[gnu::always_inline]] static U Alpha16(U a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xFF), 0xFF); }
    [[gnu::always_inline]] static U PackUS16(U lo, U hi) { return _mm_packus_epi16(lo, hi); }
    [[gnu::always_inline]] static U UnpackLo32(U a, U b) { return _mm_unpacklo_epi32(a, b); }
    [[gnu::always_inline]] static U UnpackHi32(U a, U b) { return _mm_unpackhi_epi32(a, b); }
    [[gnu::always_inline]] static U Add16(U a, U b) { return _mm_add_epi16(a, b); }
    [[gnu::always_inline]] static U Sub16(U a, U b) { return _mm_sub_epi16(a, b); }
    [[gnu::always_inline]] static U Mullo16(U a, U b) { return _mm_mullo_epi16(a, b); }
    [[gnu::always_inline]] static U Srl16(U a, int n) { return _mm_srli_epi16(a, n); }
    [[gnu::always_inline]] static U Sll16(U a, int n) { return _mm_slli_epi16(a, n); }

    [[gnu::always_inline]] static U MulhiU16(U a, U b) { return _mm_mulhi_epu16(a, b); }
    [[gnu::always_inline]] static U AddsU16(U a, U b) { return _mm_adds_epu16(a, b); }

    // Float lanes.
    [[gnu::always_inline]] static F SetF(float v) { return _mm_set1_ps(v); }
    [[gnu::always_inline]] static F LaneIndex() { return _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f); }
    [[gnu::always_inline]] static F AddF(F a, F b) { return _mm_add_ps(a, b); }
    [[gnu::always_inline]] static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
    [[gnu::always_inline]] static F DivF(F a, F b) { return _mm_div_ps(a, b); }
    // |a| < limit (false for NaN), absMask clearing the sign bit.
    [[gnu::always_inline]] static M AbsLess(F a, F absMask, F limit) {
        return _mm_castps_si128(_mm_cmplt_ps(_mm_and_ps(a, absMask), limit));
    }
    // floor(y + half), half = 0.5, for |y| < 2^22.
    [[gnu::always_inline]] static U SnapHalf(F y, F half) {
        const __m128 f = _mm_add_ps(y, half);
        const __m128i tr = _mm_cvttps_epi32(f);
        return _mm_add_epi32(tr, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(tr), f)));
    }
    // The low byte of each 32-bit lane as the 16-bit weight of its pixel's
    // four channels, in the order UnpackLo8 / UnpackHi8 put them.
    struct WeightPicks {
        U lo, hi;  // the low byte's mask; unused
    };
    [[gnu::always_inline]] static WeightPicks MakeWeightPicks() { return {Set1(255), Zero()}; }
    [[gnu::always_inline]] static void Weights(U a, U& lo, U& hi, const WeightPicks& w) {
        const U f = And(a, w.lo);
        const U f2 = Or(f, Sll32(f, 16));
        lo = _mm_shuffle_epi32(f2, _MM_SHUFFLE(1, 1, 0, 0));  // as UnpackLo32(f2, f2), into a new register
        hi = _mm_shuffle_epi32(f2, _MM_SHUFFLE(3, 3, 2, 2));
    }

    // 32.32 depths in 64-bit lanes.
    [[gnu::always_inline]] static D64 DepthLanes(int64_t z0, int64_t dz) {
        return {_mm_set_epi64x(Step(z0, dz, 1), z0), _mm_set_epi64x(Step(z0, dz, 3), Step(z0, dz, 2))};
    }
    [[gnu::always_inline]] static void DepthAdvance(D64& d, int64_t step) {
        const __m128i s = _mm_set1_epi64x(step);
        d.a = _mm_add_epi64(d.a, s);
        d.b = _mm_add_epi64(d.b, s);
    }
    // QuantizeDepth of each lane, the lanes holding their depths plus 2^31:
    // the high word of v + 2^31 is (v + 2^31) >> 32 (a chunk's depths are
    // within 65 * 2^56, so it is within +-2^31 - 2^15 and moving it down by
    // 32768 cannot wrap).
    [[gnu::always_inline]] static Z Quantize(const D64& d) {
        const __m128i hi = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(d.a), _mm_castsi128_ps(d.b), _MM_SHUFFLE(3, 1, 3, 1)));
        // To 0..65535 in 16 bits: the signed saturation of the range moved
        // down by 32768 is the clamp, moved down.
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(hi, _mm_set1_epi32(32768)), _mm_setzero_si128());
        return _mm_xor_si128(packed, _mm_setr_epi16(-32768, -32768, -32768, -32768, 0, 0, 0, 0));
    }

    // p[k * stride] for the live lanes k (0 in the others), and back.
    [[gnu::always_inline]] static U GatherStrided(const uint32_t* p, ptrdiff_t stride, M m) {
        const unsigned bits = Bits(m);
        auto at = [&](int l) { return (bits >> l) & 1u ? static_cast<int>(p[l * stride]) : 0; };
        return _mm_setr_epi32(at(0), at(1), at(2), at(3));
    }
    [[gnu::always_inline]] static void ScatterStrided(uint32_t* p, ptrdiff_t stride, U v, M m) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        const unsigned bits = Bits(m);
        for (unsigned b = bits; b; b &= b - 1) {
            const int l = __builtin_ctz(b);
            p[l * stride] = lanes[l];
        }
    }

    // Texels of one level, fetched lane by lane.
    struct Texels {
        const uint32_t* texels;
        int width;
    };
    [[gnu::always_inline]] static Texels PrepareTexels(const uint32_t* texels, int width, const uint32_t*, int) { return {texels, width}; }
    // The texels at (x, y) of the live lanes; 0 in the others. Built in
    // registers: lane stores then a vector load would stall on store
    // forwarding.
    [[gnu::always_inline]] static U Fetch(const Texels& t, U x, U y, M live) {
        alignas(16) int32_t xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm_and_si128(live, x));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm_and_si128(live, y));
        const size_t w = static_cast<size_t>(t.width);
        auto at = [&](int l) {
            return static_cast<int>(t.texels[static_cast<size_t>(ys[l]) * w + static_cast<size_t>(xs[l])]);
        };
        return _mm_and_si128(live, _mm_setr_epi32(at(0), at(1), at(2), at(3)));
    }
};

}  // namespace platform::soft::detail::sse2

#include "platform/soft/pipeline_kernels_impl.h"

// The perspective rows again, eight pixels a step in pairs of registers:
// a step's tests and branches (the depth test, the texel sets, the blend)
// are made once for eight pixels, as at AVX2 (more instructions, for the
// copies two-operand SSE2 makes, but faster). Each pair's halves are four
// pixels apiece, in order, with SSE2's operations on each half.
#undef ONDAVI_KERNEL_TARGET
#define ONDAVI_KERNEL_TARGET sse2x2

namespace platform::soft::detail::sse2x2 {

struct V {
    using S = sse2::V;
    static constexpr int N = 8;
    static constexpr bool kMaskedMemory = false;
    static constexpr bool kPickTwoSets = true;
    static constexpr bool kKeyedSets = true;  // lanes are looked at through memory
    struct U {
        __m128i a, b;  // pixels 0..3, 4..7
    };
    using M = U;        // all ones or zero per 32-bit lane
    using Z = __m128i;  // 8 x 16-bit
    struct F {
        __m128 a, b;
    };
    struct D64 {
        __m128i a0, a1, b0, b1;  // 64-bit lanes: pixels 0, 1 | 2, 3 | 4, 5 | 6, 7
    };

    [[gnu::always_inline]] static U Zero() { return {S::Zero(), S::Zero()}; }
    [[gnu::always_inline]] static U Set1(uint32_t v) { return {S::Set1(v), S::Set1(v)}; }
    [[gnu::always_inline]] static U Set16(int16_t v) { return {S::Set16(v), S::Set16(v)}; }
    [[gnu::always_inline]] static Z SetZ(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

    [[gnu::always_inline]] static U Load(const uint32_t* p, M) { return {S::Load(p, S::AllLanes()), S::Load(p + 4, S::AllLanes())}; }
    [[gnu::always_inline]] static void Store(uint32_t* p, U res, U dst, M live) {
        S::Store(p, res.a, dst.a, live.a);
        S::Store(p + 4, res.b, dst.b, live.b);
    }
    [[gnu::always_inline]] static Z LoadZ(const uint16_t* p, M) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    [[gnu::always_inline]] static void StoreZ(uint16_t* p, Z z, Z stored, M live) {
        const __m128i live16 = _mm_packs_epi32(live.a, live.b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(live16, z), _mm_andnot_si128(live16, stored)));
    }
    [[gnu::always_inline]] static void StoreAll(uint32_t* p, U v) {
        S::StoreAll(p, v.a);
        S::StoreAll(p + 4, v.b);
    }
    [[gnu::always_inline]] static void StoreZAll(uint16_t* p, Z z) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), z); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, U v) {
        S::StoreI(p, v.a);
        S::StoreI(p + 4, v.b);
    }
    [[gnu::always_inline]] static void StoreF(float* p, F v) {
        S::StoreF(p, v.a);
        S::StoreF(p + 4, v.b);
    }

    [[gnu::always_inline]] static M AllLanes() { return Set1(0xFFFFFFFFu); }
    [[gnu::always_inline]] static M NoLanes() { return Zero(); }
    [[gnu::always_inline]] static M FirstLanes(int n) { return {S::FirstLanes(n), S::FirstLanes(n - 4)}; }
    [[gnu::always_inline]] static M MAnd(M a, M b) { return {S::MAnd(a.a, b.a), S::MAnd(a.b, b.b)}; }
    [[gnu::always_inline]] static M MOr(M a, M b) { return {S::MOr(a.a, b.a), S::MOr(a.b, b.b)}; }
    [[gnu::always_inline]] static M MNot(M a) { return {S::MNot(a.a), S::MNot(a.b)}; }
    [[gnu::always_inline]] static bool Any(M m) { return S::Any(_mm_or_si128(m.a, m.b)); }
    [[gnu::always_inline]] static bool AllOf(M m) { return S::AllOf(_mm_and_si128(m.a, m.b)); }
    [[gnu::always_inline]] static unsigned Bits(M m) { return S::Bits(m.a) | S::Bits(m.b) << 4; }
    [[gnu::always_inline]] static U Select(M m, U a, U b) { return {S::Select(m.a, a.a, b.a), S::Select(m.b, a.b, b.b)}; }
    [[gnu::always_inline]] static void SpreadMask(M m, U& lo, U& hi) {
        S::SpreadMask(m.a, lo.a, hi.a);
        S::SpreadMask(m.b, lo.b, hi.b);
    }
    [[gnu::always_inline]] static U SelectBits(U m, U a, U b) { return Select(m, a, b); }

#define ONDAVI_PAIR(name) \
    [[gnu::always_inline]] static U name(U a, U b) { return {S::name(a.a, b.a), S::name(a.b, b.b)}; }
#define ONDAVI_PAIR_SHIFT(name) \
    [[gnu::always_inline]] static U name(U a, int n) { return {S::name(a.a, n), S::name(a.b, n)}; }
#define ONDAVI_PAIR_ONE(name) \
    [[gnu::always_inline]] static U name(U a) { return {S::name(a.a), S::name(a.b)}; }
    ONDAVI_PAIR(And)
    ONDAVI_PAIR(Or)
    ONDAVI_PAIR(Xor)
    ONDAVI_PAIR(AndNot)
    ONDAVI_PAIR(Add32)
    ONDAVI_PAIR(Sub32)
    ONDAVI_PAIR(Eq32)
    ONDAVI_PAIR(Gt32)
    ONDAVI_PAIR(Lt32)
    ONDAVI_PAIR(PackUS16)
    ONDAVI_PAIR(Add16)
    ONDAVI_PAIR(Sub16)
    ONDAVI_PAIR(Mullo16)
    ONDAVI_PAIR(MulhiU16)
    ONDAVI_PAIR(AddsU16)
    ONDAVI_PAIR_SHIFT(Srl32)
    ONDAVI_PAIR_SHIFT(Sll32)
    ONDAVI_PAIR_SHIFT(Sra32)
    ONDAVI_PAIR_SHIFT(Srl16)
    ONDAVI_PAIR_SHIFT(Sll16)
    ONDAVI_PAIR_ONE(UnpackLo8)
    ONDAVI_PAIR_ONE(UnpackHi8)
    ONDAVI_PAIR_ONE(Alpha16)
#undef ONDAVI_PAIR
#undef ONDAVI_PAIR_SHIFT
#undef ONDAVI_PAIR_ONE

    [[gnu::always_inline]] static int Lane(U a, int lane) {
        alignas(16) int32_t v[8];
        StoreI(v, a);
        return v[lane];
    }
    [[gnu::always_inline]] static U BroadcastLane(U a, int lane) { return Set1(static_cast<uint32_t>(Lane(a, lane))); }
    [[gnu::always_inline]] static U BroadcastLane0(U a) {
        const __m128i v = S::BroadcastLane0(a.a);
        return {v, v};
    }
    [[gnu::always_inline]] static int Lane0(U a) { return S::Lane0(a.a); }

    [[gnu::always_inline]] static M CompareDepth(DWORD func, Z z, Z s) {
        const __m128i p = S::CompareDepth16(func, z, s);
        return {_mm_unpacklo_epi16(p, p), _mm_unpackhi_epi16(p, p)};
    }

    [[gnu::always_inline]] static F SetF(float v) { return {S::SetF(v), S::SetF(v)}; }
    [[gnu::always_inline]] static F LaneIndex() { return {_mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f), _mm_setr_ps(4.0f, 5.0f, 6.0f, 7.0f)}; }
    [[gnu::always_inline]] static F AddF(F a, F b) { return {S::AddF(a.a, b.a), S::AddF(a.b, b.b)}; }
    [[gnu::always_inline]] static F MulF(F a, F b) { return {S::MulF(a.a, b.a), S::MulF(a.b, b.b)}; }
    [[gnu::always_inline]] static F DivF(F a, F b) { return {S::DivF(a.a, b.a), S::DivF(a.b, b.b)}; }
    [[gnu::always_inline]] static M AbsLess(F a, F absMask, F limit) {
        return {S::AbsLess(a.a, absMask.a, limit.a), S::AbsLess(a.b, absMask.b, limit.b)};
    }
    [[gnu::always_inline]] static U SnapHalf(F y, F half) { return {S::SnapHalf(y.a, half.a), S::SnapHalf(y.b, half.b)}; }
    using WeightPicks = S::WeightPicks;
    [[gnu::always_inline]] static WeightPicks MakeWeightPicks() { return S::MakeWeightPicks(); }
    [[gnu::always_inline]] static void Weights(U a, U& lo, U& hi, const WeightPicks& w) {
        S::Weights(a.a, lo.a, hi.a, w);
        S::Weights(a.b, lo.b, hi.b, w);
    }

    [[gnu::always_inline]] static D64 DepthLanes(int64_t z0, int64_t dz) {
        return {_mm_set_epi64x(Step(z0, dz, 1), z0), _mm_set_epi64x(Step(z0, dz, 3), Step(z0, dz, 2)),
                _mm_set_epi64x(Step(z0, dz, 5), Step(z0, dz, 4)), _mm_set_epi64x(Step(z0, dz, 7), Step(z0, dz, 6))};
    }
    [[gnu::always_inline]] static void DepthAdvance(D64& d, int64_t step) {
        const __m128i s = _mm_set1_epi64x(step);
        d.a0 = _mm_add_epi64(d.a0, s);
        d.a1 = _mm_add_epi64(d.a1, s);
        d.b0 = _mm_add_epi64(d.b0, s);
        d.b1 = _mm_add_epi64(d.b1, s);
    }
    // As sse2::V::Quantize, eight lanes at once.
    [[gnu::always_inline]] static Z Quantize(const D64& d) {
        auto high = [](__m128i x, __m128i y) {
            return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(3, 1, 3, 1)));
        };
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i packed =
            _mm_packs_epi32(_mm_sub_epi32(high(d.a0, d.a1), bias), _mm_sub_epi32(high(d.b0, d.b1), bias));
        return _mm_xor_si128(packed, _mm_set1_epi16(-32768));
    }

    [[gnu::always_inline]] static U GatherStrided(const uint32_t* p, ptrdiff_t stride, M m) {
        return {S::GatherStrided(p, stride, m.a), S::GatherStrided(p + 4 * stride, stride, m.b)};
    }
    [[gnu::always_inline]] static void ScatterStrided(uint32_t* p, ptrdiff_t stride, U v, M m) {
        S::ScatterStrided(p, stride, v.a, m.a);
        S::ScatterStrided(p + 4 * stride, stride, v.b, m.b);
    }

    using Texels = S::Texels;
    [[gnu::always_inline]] static Texels PrepareTexels(const uint32_t* texels, int width, const uint32_t* small, int count) {
        return S::PrepareTexels(texels, width, small, count);
    }
    [[gnu::always_inline]] static U Fetch(const Texels& t, U x, U y, M live) {
        return {S::Fetch(t, x.a, y.a, live.a), S::Fetch(t, x.b, y.b, live.b)};
    }
};

}  // namespace platform::soft::detail::sse2x2

#include "platform/soft/pipeline_kernels_impl.h"

namespace platform::soft::detail {

// Eight pixels a step for LESSEQUAL (the common depth test, and the title's
// cube), four for the rest (each pair kernel costs long to compile).
constinit const KernelSet kKernelsSse2 = sse2x2::WithPerspectiveRows<1>(sse2::MakeKernelSet<1>(SimdTarget::kSse2));

}  // namespace platform::soft::detail
