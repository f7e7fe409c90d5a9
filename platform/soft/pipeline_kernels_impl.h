// The kernels, written once against the vector operations `V` of one
// instruction set. pipeline_kernels_sse2.cpp, _avx2.cpp and _avx512.cpp
// each include this inside their target region, after defining V in
// namespace platform::soft::detail::ONDAVI_KERNEL_TARGET and the macro
// ONDAVI_KERNEL_NAME (which gives the entry points their instruction set's
// suffix). This file includes nothing itself: every header it needs is
// included before the target region, so that no inline function of a
// shared header is compiled for a wider instruction set than baseline.
//
// V::N pixels go through each step; a pixel is one 32-bit lane of a V::U,
// its depth a 16-bit lane of a V::Z, and a V::M says which lanes take part.
// Byte arithmetic works in 16-bit lanes within each 128-bit block (unpack,
// compute, pack), so the pixel order comes back as it went in whatever the
// register width.

namespace platform::soft::detail::ONDAVI_KERNEL_TARGET {

using U = V::U;
using M = V::M;
using Z = V::Z;
using F = V::F;
constexpr int N = V::N;
static_assert(kBatch % N == 0, "chunks of the reference path hold whole vectors");

// ---- colour arithmetic -------------------------------------------------------

// round(a*b/255) for every byte.
[[gnu::always_inline]] inline U Mul255x8(U a, U b) {
    const U k128 = V::Set16(128), k257 = V::Set16(257);
    const U lo = V::MulhiU16(V::Add16(V::Mullo16(V::UnpackLo8(a), V::UnpackLo8(b)), k128), k257);
    const U hi = V::MulhiU16(V::Add16(V::Mullo16(V::UnpackHi8(a), V::UnpackHi8(b)), k128), k257);
    return V::PackUS16(lo, hi);
}

// min(255, round(min(s*fs + d*fd, 65535) / 255)) for every byte; past
// 65407 the result is past 255 either way, and mulhi(65535, 257) = 256
// packs to 255.
[[gnu::always_inline]] inline U BlendAdd(U s, U fs, U d, U fd) {
    const U k128 = V::Set16(128), k257 = V::Set16(257);
    auto half = [&](U s16, U fs16, U d16, U fd16) {
        const U sum = V::AddsU16(V::Mullo16(s16, fs16), V::Mullo16(d16, fd16));
        return V::MulhiU16(V::AddsU16(sum, k128), k257);
    };
    return V::PackUS16(half(V::UnpackLo8(s), V::UnpackLo8(fs), V::UnpackLo8(d), V::UnpackLo8(fd)),
                       half(V::UnpackHi8(s), V::UnpackHi8(fs), V::UnpackHi8(d), V::UnpackHi8(fd)));
}

// BlendAdd(s, alpha(s), d, 255 - alpha(s)), with the factors made in the
// 16-bit lanes: the same sums.
[[gnu::always_inline]] inline U BlendSrcAlpha(U s, U d) {
    const U k128 = V::Set16(128), k257 = V::Set16(257), k255 = V::Set16(255);
    auto half = [&](U s16, U d16) {
        const U a16 = V::Alpha16(s16);
        const U sum = V::AddsU16(V::Mullo16(s16, a16), V::Mullo16(d16, V::Xor(a16, k255)));
        return V::MulhiU16(V::AddsU16(sum, k128), k257);
    };
    return V::PackUS16(half(V::UnpackLo8(s), V::UnpackLo8(d)), half(V::UnpackHi8(s), V::UnpackHi8(d)));
}

[[gnu::always_inline]] inline U AlphaReplicate(U c) {
    U a = V::Srl32(c, 24);
    a = V::Or(a, V::Sll32(a, 8));
    return V::Or(a, V::Sll32(a, 16));
}

[[gnu::always_inline]] inline U Factor(DWORD f, U src, U dst, U blendFactor) {
    const U ones = V::Set1(0xFFFFFFFFu);
    switch (f) {
        case D3DBLEND_ZERO: return V::Zero();
        case D3DBLEND_ONE: return ones;
        case D3DBLEND_SRCCOLOR: return src;
        case D3DBLEND_INVSRCCOLOR: return V::Xor(src, ones);
        case D3DBLEND_SRCALPHA: return AlphaReplicate(src);
        case D3DBLEND_INVSRCALPHA: return V::Xor(AlphaReplicate(src), ones);
        case D3DBLEND_DESTALPHA: return AlphaReplicate(dst);
        case D3DBLEND_INVDESTALPHA: return V::Xor(AlphaReplicate(dst), ones);
        case D3DBLEND_DESTCOLOR: return dst;
        case D3DBLEND_INVDESTCOLOR: return V::Xor(dst, ones);
        case 14: return blendFactor;                   // BLENDFACTOR
        default: return V::Xor(blendFactor, ones);     // 15: INVBLENDFACTOR
    }
}

// The resolved state's constants in vectors, made once per run: the loops
// read them from registers or as memory operands, never broadcast again.
struct Consts {
    U diffuse, alphaOr, texelBytes, diffusePart, productBytes, alphaBias, alphaBound, writeMask, blendFactor;
    U src[4], dst[4];  // the factors' terms: from the source, from its alpha, constant, inverted
};

[[gnu::always_inline]] inline Consts MakeConsts(const SpanKernel& k) {
    Consts q;
    q.diffuse = V::Set1(k.diffuse);
    q.alphaOr = V::Set1(k.alphaOr);
    q.texelBytes = V::Set1(k.texelBytes);
    q.diffusePart = V::Set1(k.diffusePart);
    q.productBytes = V::Set1(k.productBytes);
    q.alphaBias = V::Set1(k.alphaBias);
    q.alphaBound = V::Set1(k.alphaBound);
    q.writeMask = V::Set1(k.writeMask);
    q.blendFactor = V::Set1(k.blendFactor);
    const SpanKernel::FactorTerms* terms[2] = {&k.srcTerms, &k.dstTerms};
    U* out[2] = {q.src, q.dst};
    for (int f = 0; f < 2; ++f) {
        out[f][0] = V::Set1(terms[f]->fromSource);
        out[f][1] = V::Set1(terms[f]->fromAlpha);
        out[f][2] = V::Set1(terms[f]->constant);
        out[f][3] = V::Set1(terms[f]->invert);
    }
    return q;
}

// The texture stage: texel, diffuse or their product for colour and alpha,
// picked by bytes as the set-up resolved them.
[[gnu::always_inline]] inline U Source(const SpanKernel& k, const Consts& q, U tex) {
    if (k.texOnly) return tex;
    const U s = V::Or(V::And(tex, q.texelBytes), q.diffusePart);
    if (!k.productBytes) return s;
    return V::Or(s, V::And(Mul255x8(tex, q.diffuse), q.productBytes));
}

// Alpha-tested lanes of `live`: the test as the set-up resolved it, one
// range of the alpha byte (SpanKernel::alphaBias).
template <bool kAlphaTest>
[[gnu::always_inline]] inline M AlphaLive(const Consts& q, U src, M live) {
    if (!kAlphaTest) return live;
    return V::MAnd(live, V::Gt32(q.alphaBound, V::Add32(src, q.alphaBias)));
}

// The lanes whose alpha is 255.
[[gnu::always_inline]] inline M OpaqueLanes(U src) {
    const U ones = V::Set1(0xFFFFFFFFu);
    return V::Eq32(V::Or(src, V::Set1(0x00FFFFFFu)), ones);
}

// A factor that reads no destination, from its terms (SpanKernel::srcTerms).
[[gnu::always_inline]] inline U SourceFactor(const U* terms, U src, U srcAlpha) {
    const U picked = V::Or(V::And(src, terms[0]), V::And(srcAlpha, terms[1]));
    return V::Xor(V::Or(picked, terms[2]), terms[3]);
}

// The colour blending gives src over dst (SRCALPHA for sources not all
// opaque: the opaque ones are S*255 + D*0 = S).
template <BlendKind kBlend>
[[gnu::always_inline]] inline U Blend(const SpanKernel& k, const Consts& q, U src, U dst) {
    switch (kBlend) {
        case BlendKind::kOpaque: return src;
        case BlendKind::kSrcAlpha: return BlendSrcAlpha(src, dst);
        default: {
            U fs, fd;
            if (k.sourceFactors) {
                const U sa = AlphaReplicate(src);
                fs = SourceFactor(q.src, src, sa);
                fd = SourceFactor(q.dst, src, sa);
            } else {
                const U alphaMask = V::Set1(0xFF000000u), bf = q.blendFactor;
                fs = Factor(k.srcBlend, src, dst, bf);
                fd = Factor(k.dstBlend, src, dst, bf);
                if (k.separateAlpha) {
                    fs = V::Or(V::AndNot(alphaMask, fs), V::And(alphaMask, Factor(k.srcBlendAlpha, src, dst, bf)));
                    fd = V::Or(V::AndNot(alphaMask, fd), V::And(alphaMask, Factor(k.dstBlendAlpha, src, dst, bf)));
                }
            }
            return BlendAdd(src, fs, dst, fd);
        }
    }
}

constexpr unsigned kAllBits = N == 32 ? ~0u : (1u << N) - 1;

// Whether Blend gives the live lanes (liveBits, V::Bits) their source as it
// is: opaque drawing, or SRCALPHA with every live source opaque.
template <BlendKind kBlend>
[[gnu::always_inline]] inline bool SourceAsIs(U src, unsigned liveBits) {
    return kBlend == BlendKind::kOpaque ||
           (kBlend == BlendKind::kSrcAlpha && (liveBits & ~V::Bits(OpaqueLanes(src))) == 0);
}

// src over dst: the blend (none where asIs, SourceAsIs), then the write mask.
template <BlendKind kBlend>
[[gnu::always_inline]] inline U Over(const SpanKernel& k, const Consts& q, U src, U dst, bool asIs) {
    U res = asIs ? src : Blend<kBlend>(k, q, src, dst);
    if (k.writeMask != 0xFFFFFFFFu) {
        const U wm = q.writeMask;
        res = V::Or(V::And(wm, res), V::AndNot(wm, dst));
    }
    return res;
}

// kDepth: 0 no depth test, 1 LESSEQUAL (the common one, known here), 2
// the state's function, 3 LESSEQUAL at one flat depth (Tri::flatDepth).
template <int kDepth>
[[gnu::always_inline]] inline DWORD DepthFunction(const SpanKernel& k) {
    return kDepth == 1 || kDepth == 3 ? DWORD{D3DCMP_LESSEQUAL} : k.zFunc;
}

// Blending and the write mask for the `live` lanes (liveBits, V::Bits) of
// one vector at c: lanes that are not live keep their colour.
template <BlendKind kBlend>
[[gnu::always_inline]] inline void FinishColour(const SpanKernel& k, const Consts& q, uint32_t* c, U src, M live,
                                                unsigned liveBits) {
    // Opaque sources (every live one, for SRCALPHA) are stored as they are:
    // no destination is read where the store can be masked or takes all
    // lanes.
    // (The source test first: where textures mix alpha it fails steadily,
    // while whether all lanes are live is the data's coin toss.)
    const bool asIs = SourceAsIs<kBlend>(src, liveBits);
    if (asIs && k.writeMask == 0xFFFFFFFFu && (V::kMaskedMemory || liveBits == kAllBits)) {
        if (V::kMaskedMemory)
            V::Store(c, src, src, live);
        else
            V::StoreAll(c, src);
        return;
    }
    const U dst = V::Load(c, live);
    V::Store(c, Over<kBlend>(k, q, src, dst, asIs), dst, live);
}

// Depth test and write (when kDepth), blending and the write mask for the
// `live` lanes of one vector at c / zp. Lanes that fail keep colour and
// depth; depth is written only for lanes that pass.
// kZPasses: every depth passes the test (FlatDepthPasses): no depth is read
// where the store can be masked or takes all lanes. (A template argument:
// whether all lanes are live is the data's coin toss, so it is tested only
// where it matters.)
// The depth part of Finish: false when no lane is left.
template <int kDepth, bool kZPasses>
[[gnu::always_inline]] inline bool FinishDepth(const SpanKernel& k, uint16_t* zp, Z z, M& live) {
    if (kDepth && kZPasses && (V::kMaskedMemory || V::AllOf(live))) {
        if (!V::Any(live)) return false;
        if (k.zWrite) {
            if (V::kMaskedMemory)
                V::StoreZ(zp, z, z, live);
            else
                V::StoreZAll(zp, z);
        }
    } else if (kDepth) {
        const Z stored = V::LoadZ(zp, live);
        live = V::MAnd(live, V::CompareDepth(DepthFunction<kDepth>(k), z, stored));
        if (!V::Any(live)) return false;
        if (k.zWrite) V::StoreZ(zp, z, stored, live);
    } else if (!V::Any(live)) {
        return false;
    }
    return true;
}

template <BlendKind kBlend, int kDepth, bool kZPasses = false>
[[gnu::always_inline]] inline void Finish(const SpanKernel& k, const Consts& q, uint32_t* c, uint16_t* zp, Z z, U src,
                                          M live) {
    if (!FinishDepth<kDepth, kZPasses>(k, zp, z, live)) return;
    FinishColour<kBlend>(k, q, c, src, live, V::Bits(live));
}

// ---- depth lanes ---------------------------------------------------------------

// The quantized depths of a run: one value for all (flat), or 32.32 depths
// stepped in 64-bit lanes as the reference steps them, from the start of
// each kBatch chunk.
struct DepthRun {
    bool flat = true;
    Z flatZ{};
    V::D64 lanes{};
    int64_t stepN = 0;

    void Start(int64_t z0, int64_t dz) {
        // Held plus one half (2^31), the rounding QuantizeDepth adds.
        lanes = V::DepthLanes(static_cast<int64_t>(static_cast<uint64_t>(z0) + (uint64_t{1} << 31)), dz);
        stepN = Step(0, dz, N);
    }
    [[gnu::always_inline]] Z Next() {
        if (flat) return flatZ;
        const Z z = V::Quantize(lanes);
        V::DepthAdvance(lanes, stepN);
        return z;
    }
    // The depths of a run over t: its flat depth where the primitive has
    // one or flatRun says so, otherwise the plane, from Start.
    template <int kDepth>
    [[gnu::always_inline]] static DepthRun Of(const Tri& t, bool flatRun) {
        DepthRun zr;
        if (kDepth) {
            zr.flat = flatRun || t.flatDepth;
            zr.flatZ = V::SetZ(t.flatZ);
        }
        return zr;
    }
};

// The last rest (< N) pixels of a run as one group, group(colour, depth,
// texels, live): in place where the vectors mask their memory operations,
// otherwise through buffers of N pixels, so that nothing is read or written
// past the run's end.
template <int kDepth, bool kTexels, typename Group>
[[gnu::always_inline]] inline void LastGroup(uint32_t* color, uint16_t* depth, const uint32_t* texels, int rest,
                                             Group&& group) {
    if (V::kMaskedMemory) {
        group(color, kDepth ? depth : nullptr, texels, V::FirstLanes(rest));
        return;
    }
    uint32_t cb[N] = {}, tb[N] = {};
    uint16_t zb[N] = {};
    std::memcpy(cb, color, sizeof(uint32_t) * rest);
    if (kTexels) std::memcpy(tb, texels, sizeof(uint32_t) * rest);
    if (kDepth) std::memcpy(zb, depth, sizeof(uint16_t) * rest);
    group(cb, zb, tb, V::FirstLanes(rest));
    std::memcpy(color, cb, sizeof(uint32_t) * rest);
    if (kDepth) std::memcpy(depth, zb, sizeof(uint16_t) * rest);
}

// ---- the 1:1 sprite kernels ------------------------------------------------------

// Whether depth z passes the depth test against any stored depth in
// [low, high].
template <int kDepth>
[[gnu::always_inline]] inline bool DepthPassesIn(const SpanKernel& k, uint16_t z, uint16_t low, uint16_t high) {
    switch (DepthFunction<kDepth>(k)) {
        case D3DCMP_ALWAYS: return true;
        case D3DCMP_LESS: return z < low;
        case D3DCMP_LESSEQUAL: return z <= low;
        case D3DCMP_GREATER: return z > high;
        case D3DCMP_GREATEREQUAL: return z >= high;
        case D3DCMP_EQUAL: return z == low && z == high;
        default: return false;
    }
}

// Whether every depth of a flat run passes the depth test against any
// stored depth in [t.depthLow, t.depthHigh].
template <int kDepth>
[[gnu::always_inline]] inline bool FlatDepthPasses(const SpanKernel& k, const Tri& t) {
    if (!kDepth || !t.flatDepth) return false;
    return DepthPassesIn<kDepth>(k, t.flatZ, t.depthLow, t.depthHigh);
}

// The same for a run on row y: against the primitive's bounds, or against
// those of the row's band of the target (which take in the primitive's own
// depth: that changes no answer for LESSEQUAL, GREATEREQUAL, EQUAL and
// ALWAYS and makes LESS and GREATER fail, never pass wrongly).
template <int kDepth>
[[gnu::always_inline]] inline bool RowDepthPasses(const SpanKernel& k, const Tri& t, const RenderTarget& rt, int y) {
    if (!kDepth || !t.flatDepth) return false;
    if (DepthPassesIn<kDepth>(k, t.flatZ, t.depthLow, t.depthHigh)) return true;
    if (!rt.bands) return false;
    const size_t b = static_cast<size_t>(y) >> DepthBands::kShift;
    return b < rt.bands->low.size() && DepthPassesIn<kDepth>(k, t.flatZ, rt.bands->low[b], rt.bands->high[b]);
}

// Whether the blocks of one texel row's alpha blocks covering texels
// [x, x + n) are all rejected (highest alpha at most `limit`).
[[gnu::always_inline]] inline bool BlocksRejected(const uint8_t* blocks, int x, int n, int limit) {
    for (int b = x / TexelSummary::kBlock, last = (x + n - 1) / TexelSummary::kBlock; b <= last; ++b)
        if (blocks[b] > limit) return false;
    return true;
}

// Whether the blocks of one texel row's lowest alphas covering texels
// [x, x + n) are all opaque.
[[gnu::always_inline]] inline bool BlocksOpaque(const uint8_t* lows, int x, int n) {
    for (int b = x / TexelSummary::kBlock, last = (x + n - 1) / TexelSummary::kBlock; b <= last; ++b)
        if (lows[b] != 255) return false;
    return true;
}

// Whether a sprite run leaves the pixels of opaque texels as a copy of the
// texels, and the depths (when written) as the flat depth, where its depth
// test passes whatever is stored (or there is none): the source is the
// texel (opaque, so alphaOr changes nothing), the alpha test passes alpha
// 255 (it reads the alpha byte alone), the blend stores opaque sources as
// they are and every channel is written.
template <BlendKind kBlend, bool kAlphaTest>
[[gnu::always_inline]] inline bool CopiesOpaque(const SpanKernel& k, const Consts& q) {
    if (kBlend == BlendKind::kGeneral || !k.texOnly || k.writeMask != 0xFFFFFFFFu) return false;
    return !kAlphaTest || V::Any(AlphaLive<true>(q, V::Set1(0xFF000000u), V::AllLanes()));
}

// n opaque texels copied to c and, with zp, the flat depth z stored as a
// run draws them where CopiesOpaque.
[[gnu::always_inline]] inline void CopyOpaque(const SpanKernel& k, uint32_t* c, uint16_t* zp, const uint32_t* tx, int n,
                                              uint16_t z) {
    std::memcpy(c, tx, sizeof(uint32_t) * static_cast<size_t>(n));
    if (!zp || !k.zWrite) return;
    const U zz = V::Set1(z * 0x00010001u);
    constexpr int kStep = 2 * N;  // depths a vector holds
    if (n < kStep) {
        for (int i = 0; i < n; ++i) zp[i] = z;
        return;
    }
    // Whole vectors on vector boundaries (rows 2000 bytes apart start
    // anywhere), with one more at each end that overlaps them: no store
    // splits a cache line but those two.
    V::StoreAll(reinterpret_cast<uint32_t*>(zp), zz);
    const int misaligned = static_cast<int>(reinterpret_cast<uintptr_t>(zp) % (4 * N)) / 2;
    int i = misaligned ? kStep - misaligned : kStep;
    for (; i + kStep <= n; i += kStep) V::StoreAll(reinterpret_cast<uint32_t*>(zp + i), zz);
    if (i < n) V::StoreAll(reinterpret_cast<uint32_t*>(zp + n - kStep), zz);
}

template <BlendKind kBlend, bool kAlphaTest, int kDepth, bool kZPasses>
[[gnu::always_inline]] inline void SpriteGroup(const SpanKernel& k, uint32_t* c, uint16_t* zp, const uint32_t* tx, Z z,
                                               M valid, const Consts& q) {
    const U src = Source(k, q, V::Or(V::Load(tx, valid), q.alphaOr));
    // Groups of texels the alpha test rejects whole cost no depth or colour work.
    const M live = AlphaLive<kAlphaTest>(q, src, valid);
    if (kAlphaTest && !V::Any(live)) return;
    Finish<kBlend, kDepth, kZPasses>(k, q, c, zp, z, src, live);
}

// Two vectors of whole lanes in one step (kSpritePairs): the tests that
// pass over work (alpha, depth, sources stored as they are) are made once
// for both, which halves the branches per pixel; a pair that needs more
// goes on vector by vector. z0, z1: the depths of each.
template <BlendKind kBlend, bool kAlphaTest, int kDepth, bool kZPasses>
[[gnu::always_inline]] inline void SpritePair(const SpanKernel& k, uint32_t* c, uint16_t* zp, const uint32_t* tx, Z z0,
                                              Z z1, const Consts& q) {
    const U s0 = Source(k, q, V::Or(V::Load(tx, V::AllLanes()), q.alphaOr));
    const U s1 = Source(k, q, V::Or(V::Load(tx + N, V::AllLanes()), q.alphaOr));
    M l0 = AlphaLive<kAlphaTest>(q, s0, V::AllLanes());
    M l1 = AlphaLive<kAlphaTest>(q, s1, V::AllLanes());
    if (kAlphaTest && !V::Any(V::MOr(l0, l1))) return;
    if (kDepth && kZPasses) {
        // Every live depth passes: stored depths are read only to keep
        // those of lanes that are not live.
        if (k.zWrite) {
            auto write = [&](uint16_t* p, Z z, M live) __attribute__((always_inline)) {
                if (V::kMaskedMemory)
                    V::StoreZ(p, z, z, live);
                else if (V::AllOf(live))
                    V::StoreZAll(p, z);
                else
                    V::StoreZ(p, z, V::LoadZ(p, live), live);
            };
            write(zp, z0, l0);
            write(zp + N, z1, l1);
        }
    } else if (kDepth) {
        const Z d0 = V::LoadZ(zp, l0), d1 = V::LoadZ(zp + N, l1);
        l0 = V::MAnd(l0, V::CompareDepth(DepthFunction<kDepth>(k), z0, d0));
        l1 = V::MAnd(l1, V::CompareDepth(DepthFunction<kDepth>(k), z1, d1));
        if (!V::Any(V::MOr(l0, l1))) return;
        if (k.zWrite) {
            V::StoreZ(zp, z0, d0, l0);
            V::StoreZ(zp + N, z1, d1, l1);
        }
    }
    const unsigned b0 = V::Bits(l0), b1 = V::Bits(l1);
    if (k.writeMask == 0xFFFFFFFFu && (V::kMaskedMemory || (b0 & b1) == kAllBits) && SourceAsIs<kBlend>(s0, b0) &&
        SourceAsIs<kBlend>(s1, b1)) {
        if (V::kMaskedMemory) {
            V::Store(c, s0, s0, l0);
            V::Store(c + N, s1, s1, l1);
        } else {
            V::StoreAll(c, s0);
            V::StoreAll(c + N, s1);
        }
        return;
    }
    if (b0) FinishColour<kBlend>(k, q, c, s0, l0, b0);
    if (b1) FinishColour<kBlend>(k, q, c + N, s1, l1, b1);
}

// Whether SpriteRun goes two vectors per step: where vectors are narrow,
// for the blend kinds whose steps are mostly tests (the general blend's
// arithmetic already outweighs them, and two of it run out of registers),
// and over texels whose alpha stays one value for long stretches (where it
// changes from texel to texel the pair's shared tests go either way, and
// single steps mispredict less: TexelSummary::rowSettled).
template <BlendKind kBlend>
constexpr bool kSpritePairs = N <= 4 && kBlend != BlendKind::kGeneral;

// n contiguous pixels, their depths and texels; the depth of pixel i is
// that of pixel (x, y) of t stepped i times along the row, restarted every
// kBatch pixels; zPasses: every depth of the run passes (RowDepthPasses).
// With `blocks` (the highest alphas of the texels' row's blocks, texel i of
// the run being texel texelX + i of it), chunks whose texels all lie in
// rejected blocks are passed over unread; with `opaque` (the row's blocks'
// lowest alphas, given only where CopiesOpaque and the depth passes or
// there is none), chunks whose texels all lie in opaque blocks are copied.
// `pairs`: two vectors per step where kSpritePairs. Gives the number of
// pixels copied.
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
int SpriteRun(const SpanKernel& state, const Tri& t, uint32_t* color, uint16_t* depth, const uint32_t* texels, int n,
              int x, int y, bool zPasses, const uint8_t* blocks = nullptr, int texelX = 0, int limit = 0,
              const uint8_t* opaque = nullptr, bool pairs = true) {
    const SpanKernel k = state;  // a copy no store below can reach: read once, kept in registers
    const Consts q = MakeConsts(k);
    // kDepth 3: one depth for the whole run, no chunk restarts to make.
    constexpr bool kFlat = kDepth == 3;
    DepthRun zr = DepthRun::Of<kDepth>(t, kFlat);
    const Z flatZ = zr.flatZ;
    auto nextZ = [&]() __attribute__((always_inline)) { return !kDepth ? Z{} : (kFlat ? flatZ : zr.Next()); };
    // Pixels [i, end) of the run.
    auto groups = [&]<bool kZPasses>(int i, int end) __attribute__((always_inline)) {
        if constexpr (kSpritePairs<kBlend>) {
            for (; pairs && i + 2 * N <= end; i += 2 * N) {
                const Z z0 = nextZ();
                const Z z1 = nextZ();
                SpritePair<kBlend, kAlphaTest, kDepth, kZPasses>(k, color + i, kDepth ? depth + i : nullptr,
                                                                 texels + i, z0, z1, q);
            }
        }
        for (; i + N <= end; i += N)
            SpriteGroup<kBlend, kAlphaTest, kDepth, kZPasses>(k, color + i, kDepth ? depth + i : nullptr, texels + i,
                                                              nextZ(), V::AllLanes(), q);
        if (i < end) {
            const Z z = nextZ();
            LastGroup<kDepth, true>(color + i, kDepth ? depth + i : nullptr, texels + i, end - i,
                                    [&](uint32_t* c, uint16_t* zp, const uint32_t* tx, M live)
                                        __attribute__((always_inline)) {
                                            SpriteGroup<kBlend, kAlphaTest, kDepth, kZPasses>(k, c, zp, tx, z, live, q);
                                        });
        }
    };
    int copied = 0;
    auto run = [&]<bool kZPasses>() __attribute__((always_inline)) {
        if (kFlat && !blocks && !opaque) {
            groups.template operator()<kZPasses>(0, n);
            return;
        }
        for (int chunk = 0; chunk < n; chunk += kBatch) {
            const int m = std::min(kBatch, n - chunk);
            if (kAlphaTest && blocks && BlocksRejected(blocks, texelX + chunk, m, limit)) continue;
            if (opaque && BlocksOpaque(opaque, texelX + chunk, m)) {
                CopyOpaque(k, color + chunk, kDepth ? depth + chunk : nullptr, texels + chunk, m, t.flatZ);
                copied += m;
                continue;
            }
            if (kDepth && !kFlat && !zr.flat) zr.Start(DepthAt(t, x + chunk, y), t.dz[0]);
            groups.template operator()<kZPasses>(chunk, chunk + m);
        }
    };
    // Sloped LESSEQUAL depths never pass all (FlatDepthPasses).
    if (kDepth >= 2 && zPasses)
        run.template operator()<true>();
    else
        run.template operator()<false>();
    return copied;
}

template <BlendKind kBlend, bool kAlphaTest, int kDepth>
void ONDAVI_KERNEL_NAME(SpriteRow)(const DrawContext& ctx, const Tri& t, int y, int lo, int hi) {
    const SpanKernel k = t.kernel;  // a local copy: the stores below cannot change it
    const RenderTarget& rt = *ctx.target;
    const int n = hi - lo + 1;
    PipelineStats& stats = ctx.scratch->stats;
    ++stats.directSpans;
    stats.pixels += static_cast<uint64_t>(n);
    stats.kernelPixels += static_cast<uint64_t>(n);
    uint32_t* color = rt.color + static_cast<size_t>(y) * static_cast<size_t>(rt.colorPitch) + static_cast<size_t>(lo);
    uint16_t* depth = kDepth ? rt.depth + static_cast<size_t>(y) * static_cast<size_t>(rt.depthPitch) +
                                   static_cast<size_t>(lo)
                             : nullptr;
    const uint32_t* texels = t.texelOrigin + (y - t.originY) * static_cast<ptrdiff_t>(t.texelPitch) + (lo - t.originX);
    SpriteRun<kBlend, kAlphaTest, kDepth>(k, t, color, depth, texels, n, lo, y, RowDepthPasses<kDepth>(k, t, rt, y));
}

// ---- rows of one texel ---------------------------------------------------------

// A source that is one value in every lane (a row of one texel value), with
// what the blend makes of it made once. kSteadyFolded: the blend's sums
// d * fd + s * fs + 128 per 16-bit lane with the source's part ready
// (every pixel alike, so both halves of the byte unpacking hold the same):
// the sums are those of BlendAdd and BlendSrcAlpha, since for a, b, c >= 0
// min(M, min(M, a + b) + c) = min(M, b + min(M, a + c)), and the products
// (at most 255 * 255) are exact.
constexpr int kSteadyAsIs = 0, kSteadyFolded = 1, kSteadyBlended = 2;

struct SteadySource {
    U src, fd16, sp16;
};

template <BlendKind kBlend>
[[gnu::always_inline]] inline int SteadyKind(const SpanKernel& k, U src) {
    if (SourceAsIs<kBlend>(src, kAllBits)) return kSteadyAsIs;
    return kBlend == BlendKind::kSrcAlpha || k.sourceFactors ? kSteadyFolded : kSteadyBlended;
}

template <BlendKind kBlend>
[[gnu::always_inline]] inline SteadySource MakeSteady(const Consts& q, U src, int kind) {
    SteadySource ss{src, V::Zero(), V::Zero()};
    if (kind != kSteadyFolded) return ss;
    const U s16 = V::UnpackLo8(src);
    U fs16;
    if (kBlend == BlendKind::kSrcAlpha) {
        fs16 = V::Alpha16(s16);
        ss.fd16 = V::Xor(fs16, V::Set16(255));
    } else {
        const U sa = AlphaReplicate(src);
        fs16 = V::UnpackLo8(SourceFactor(q.src, src, sa));
        ss.fd16 = V::UnpackLo8(SourceFactor(q.dst, src, sa));
    }
    ss.sp16 = V::AddsU16(V::Mullo16(s16, fs16), V::Set16(128));
    return ss;
}

// Over for the steady source, then the write mask.
template <BlendKind kBlend, int kKind>
[[gnu::always_inline]] inline U SteadyOver(const SpanKernel& k, const Consts& q, const SteadySource& ss, U dst) {
    U res;
    if (kKind == kSteadyAsIs) {
        res = ss.src;
    } else if (kKind == kSteadyFolded) {
        const U k257 = V::Set16(257);
        res = V::PackUS16(V::MulhiU16(V::AddsU16(V::Mullo16(V::UnpackLo8(dst), ss.fd16), ss.sp16), k257),
                          V::MulhiU16(V::AddsU16(V::Mullo16(V::UnpackHi8(dst), ss.fd16), ss.sp16), k257));
    } else {
        res = Blend<kBlend>(k, q, ss.src, dst);
    }
    if (k.writeMask != 0xFFFFFFFFu) {
        const U wm = q.writeMask;
        res = V::Or(V::And(wm, res), V::AndNot(wm, dst));
    }
    return res;
}

template <BlendKind kBlend, int kDepth, bool kZPasses, int kKind>
[[gnu::always_inline]] inline void SteadyGroup(const SpanKernel& k, const Consts& q, const SteadySource& ss, uint32_t* c,
                                               uint16_t* zp, Z z, M live) {
    if (!FinishDepth<kDepth, kZPasses>(k, zp, z, live)) return;
    if (kKind == kSteadyAsIs && k.writeMask == 0xFFFFFFFFu && (V::kMaskedMemory || V::AllOf(live))) {
        if (V::kMaskedMemory)
            V::Store(c, ss.src, ss.src, live);
        else
            V::StoreAll(c, ss.src);
        return;
    }
    const U dst = V::Load(c, live);
    V::Store(c, SteadyOver<kBlend, kKind>(k, q, ss, dst), dst, live);
}

// SpriteRun over n texels that all hold one value, whose source the alpha
// test (if any) passes: every lane takes part, no texel is read and nothing
// is tested per lane but depth; depths, chunks and the pixels' order as
// SpriteRun has them.
template <BlendKind kBlend, int kDepth, int kKind>
void SteadyRun(const SpanKernel& state, const Tri& t, const SteadySource& steady, uint32_t* color, uint16_t* depth,
               int n, int x, int y, bool zPasses) {
    const SpanKernel k = state;
    const Consts q = MakeConsts(k);
    const SteadySource ss = steady;
    constexpr bool kFlat = kDepth == 3;
    DepthRun zr = DepthRun::Of<kDepth>(t, kFlat);
    const Z flatZ = zr.flatZ;
    auto nextZ = [&]() __attribute__((always_inline)) { return !kDepth ? Z{} : (kFlat ? flatZ : zr.Next()); };
    auto groups = [&]<bool kZPasses>(int i, int end) __attribute__((always_inline)) {
        for (; i + N <= end; i += N)
            SteadyGroup<kBlend, kDepth, kZPasses, kKind>(k, q, ss, color + i, kDepth ? depth + i : nullptr, nextZ(),
                                                          V::AllLanes());
        if (i < end) {
            const Z z = nextZ();
            LastGroup<kDepth, false>(color + i, kDepth ? depth + i : nullptr, nullptr, end - i,
                                     [&](uint32_t* c, uint16_t* zp, const uint32_t*, M live)
                                         __attribute__((always_inline)) {
                                             SteadyGroup<kBlend, kDepth, kZPasses, kKind>(k, q, ss, c, zp, z, live);
                                         });
        }
    };
    auto run = [&]<bool kZPasses>() __attribute__((always_inline)) {
        if (kFlat) {
            groups.template operator()<kZPasses>(0, n);
            return;
        }
        for (int chunk = 0; chunk < n; chunk += kBatch) {
            const int m = std::min(kBatch, n - chunk);
            if (kDepth && !zr.flat) zr.Start(DepthAt(t, x + chunk, y), t.dz[0]);
            groups.template operator()<kZPasses>(chunk, chunk + m);
        }
    };
    if (kDepth >= 2 && zPasses)
        run.template operator()<true>();
    else
        run.template operator()<false>();
}

// A row of n texels of the one value `texel`: passed over where the alpha
// test rejects its source (the lanes would each be rejected, touching
// nothing; false), otherwise drawn by SteadyRun (true).
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
bool SteadyRow(const SpanKernel& k, const Consts& q, const Tri& t, uint32_t texel, uint32_t* color, uint16_t* depth,
               int n, int x, int y, bool zPasses) {
    const U src = Source(k, q, V::Or(V::Set1(texel), q.alphaOr));
    if (kAlphaTest && !V::Any(AlphaLive<kAlphaTest>(q, src, V::AllLanes()))) return false;
    const int kind = SteadyKind<kBlend>(k, src);
    const SteadySource ss = MakeSteady<kBlend>(q, src, kind);
    if (kind == kSteadyAsIs) {
        if constexpr (kBlend != BlendKind::kGeneral) SteadyRun<kBlend, kDepth, kSteadyAsIs>(k, t, ss, color, depth, n, x, y, zPasses);
    } else if (kind == kSteadyFolded) {
        if constexpr (kBlend != BlendKind::kOpaque) SteadyRun<kBlend, kDepth, kSteadyFolded>(k, t, ss, color, depth, n, x, y, zPasses);
    } else {
        if constexpr (kBlend == BlendKind::kGeneral) SteadyRun<kBlend, kDepth, kSteadyBlended>(k, t, ss, color, depth, n, x, y, zPasses);
    }
    return true;
}

// SteadyRow's colour where every depth passes, without depth (a kept
// recipe's blend written out).
template <BlendKind kBlend>
void ONDAVI_KERNEL_NAME(SteadyColour)(const SpanKernel& k, uint32_t texel, uint32_t* color, int n) {
    static const Tri kNoDepth{};
    const Consts q = MakeConsts(k);
    SteadyRow<kBlend, false, 0>(k, q, kNoDepth, texel, color, nullptr, n, 0, 0, false);
}

// n pixels down a column: texels, colours and depths a pitch apart,
// gathered and scattered lane by lane (the live lanes only, one by one);
// stretches the alpha test rejects whole read no colour or depth, and a
// flat depth that passes against every stored one (FlatDepthPasses) reads
// no depth.
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
[[gnu::always_inline]] inline void SpriteColumn(const SpanKernel& state, const Tri& t, uint32_t* color, size_t cp, uint16_t* depth, size_t dp,
                  const uint32_t* texels, ptrdiff_t tp, int n, int x, int y) {
    const SpanKernel k = state;
    const Consts q = MakeConsts(k);
    DepthRun zr = DepthRun::Of<kDepth>(t, false);
    // Sloped LESSEQUAL depths never pass all (FlatDepthPasses).
    const bool zPasses = kDepth >= 2 && FlatDepthPasses<kDepth>(k, t);
    for (int chunk = 0; chunk < n; chunk += kBatch) {
        const int end = std::min(n, chunk + kBatch);
        if (kDepth && !zr.flat) zr.Start(DepthAt(t, x, y + chunk), t.dz[1]);
        auto step = [&](int i, M valid) __attribute__((always_inline)) {
            const Z z = kDepth ? zr.Next() : Z{};
            const U src = Source(k, q, V::Or(V::GatherStrided(texels + i * tp, tp, valid), q.alphaOr));
            M live = AlphaLive<kAlphaTest>(q, src, valid);
            if (!V::Any(live)) return;
            uint32_t* c = color + static_cast<size_t>(i) * cp;
            uint16_t* d = kDepth ? depth + static_cast<size_t>(i) * dp : nullptr;
            // The depths to write, lane by lane, to the lanes that pass.
            alignas(64) uint16_t zw[N];
            if (kDepth && !zPasses) {
                alignas(64) uint16_t zs[N] = {};
                for (unsigned b = V::Bits(live); b; b &= b - 1) {
                    const int l = __builtin_ctz(b);
                    zs[l] = d[static_cast<size_t>(l) * dp];
                }
                const Z stored = V::LoadZ(zs, V::AllLanes());
                live = V::MAnd(live, V::CompareDepth(DepthFunction<kDepth>(k), z, stored));
                if (!V::Any(live)) return;
                if (k.zWrite) V::StoreZ(zw, z, stored, V::AllLanes());
            } else if (kDepth && k.zWrite) {
                V::StoreZAll(zw, z);
            }
            const bool writeDepth = kDepth && k.zWrite;
            const unsigned bits = V::Bits(live);
            const bool asIs = SourceAsIs<kBlend>(src, bits);
            if (asIs && k.writeMask == 0xFFFFFFFFu) {
                // Sources stored as they are: colour and depth in one pass
                // over the live lanes.
                alignas(64) uint32_t lanes[N];
                V::StoreAll(lanes, src);
                for (unsigned b = bits; b; b &= b - 1) {
                    const int l = __builtin_ctz(b);
                    c[static_cast<size_t>(l) * cp] = lanes[l];
                    if (writeDepth) d[static_cast<size_t>(l) * dp] = zw[l];
                }
                return;
            }
            if (writeDepth)
                for (unsigned b = bits; b; b &= b - 1) {
                    const int l = __builtin_ctz(b);
                    d[static_cast<size_t>(l) * dp] = zw[l];
                }
            const ptrdiff_t pitch = static_cast<ptrdiff_t>(cp);
            V::ScatterStrided(c, pitch, Over<kBlend>(k, q, src, V::GatherStrided(c, pitch, live), asIs), live);
        };
        if constexpr (N <= 4) {
            // Narrow vectors gather lane by lane: whole ones test no lane.
            int i = chunk;
            for (; i + N <= end; i += N) step(i, V::AllLanes());
            if (i < end) step(i, V::FirstLanes(end - i));
        } else {
            for (int i = chunk; i < end; i += N) step(i, i + N <= end ? V::AllLanes() : V::FirstLanes(end - i));
        }
    }
}

// Whether SpriteColumn's every step for t is the plain one (PlainColumn):
// colour and alpha are the texel's, every channel is written, the blend
// reads no constant, and either no depth is tested or t's flat depth passes
// against every stored one (FlatDepthPasses), so that none is read.
template <BlendKind kBlend, int kDepth>
[[gnu::always_inline]] inline bool PlainColumns(const SpanKernel& k, const Tri& t) {
    return kBlend != BlendKind::kGeneral && k.texOnly && k.writeMask == 0xFFFFFFFFu &&
           (kDepth == 0 || (kDepth >= 2 && FlatDepthPasses<kDepth>(k, t)));
}

// A plain column step's live lanes whose sources are not all stored as
// they are (SRCALPHA only): their depth z where written (d not null), then
// their colours blended over the gathered destination.
template <BlendKind kBlend>
[[gnu::always_inline]] inline void BlendColumnLanes(U src, M live, unsigned bits, uint32_t* c, size_t cp, uint16_t* d,
                                                    size_t dp, uint16_t z) {
    if (d)
        for (unsigned b = bits; b; b &= b - 1) d[static_cast<size_t>(__builtin_ctz(b)) * dp] = z;
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(cp);
    V::ScatterStrided(c, pitch, BlendSrcAlpha(src, V::GatherStrided(c, pitch, live)), live);
}
// The same out of line.
template <BlendKind kBlend>
[[gnu::noinline]] void BlendColumnLanesApart(U src, M live, unsigned bits, uint32_t* c, size_t cp, uint16_t* d,
                                             size_t dp, uint16_t z) {
    BlendColumnLanes<kBlend>(src, live, bits, c, cp, d, dp, z);
}

// SpriteColumn where PlainColumns holds, with only what its steps then do:
// the texel with the alpha bits ORed in (Source), the alpha test, the live
// lanes' depth z and colour (as they are, or blended over the gathered
// destination). With a flat depth no chunk restarts a depth, so the chunks
// of kBatch (whole vectors) are one run of steps. kBlendApart: the blend out
// of line (for a caller that runs many short columns, which then do not set
// up its constants each).
template <BlendKind kBlend, bool kAlphaTest, int kDepth, bool kBlendApart = false>
[[gnu::always_inline]] inline void PlainColumn(const SpanKernel& k, uint32_t* color, size_t cp, uint16_t* depth,
                                               size_t dp, const uint32_t* texels, ptrdiff_t tp, int n, uint16_t z) {
    const U alphaOr = V::Set1(k.alphaOr), alphaBias = V::Set1(k.alphaBias), alphaBound = V::Set1(k.alphaBound);
    const bool writeDepth = kDepth && k.zWrite;
    auto step = [&](int i, M valid) __attribute__((always_inline)) {
        const U src = V::Or(V::GatherStrided(texels + i * tp, tp, valid), alphaOr);
        const M live = kAlphaTest ? V::MAnd(valid, V::Gt32(alphaBound, V::Add32(src, alphaBias))) : valid;
        if (!V::Any(live)) return;
        uint32_t* c = color + static_cast<size_t>(i) * cp;
        uint16_t* d = kDepth ? depth + static_cast<size_t>(i) * dp : nullptr;
        const unsigned bits = V::Bits(live);
        if (SourceAsIs<kBlend>(src, bits)) {
            alignas(64) uint32_t lanes[N];
            V::StoreAll(lanes, src);
            for (unsigned b = bits; b; b &= b - 1) {
                const int l = __builtin_ctz(b);
                c[static_cast<size_t>(l) * cp] = lanes[l];
                if (writeDepth) d[static_cast<size_t>(l) * dp] = z;
            }
            return;
        }
        if constexpr (kBlend == BlendKind::kSrcAlpha) {
            if constexpr (kBlendApart)
                BlendColumnLanesApart<kBlend>(src, live, bits, c, cp, writeDepth ? d : nullptr, dp, z);
            else
                BlendColumnLanes<kBlend>(src, live, bits, c, cp, writeDepth ? d : nullptr, dp, z);
        }
    };
    int i = 0;
    for (; i + N <= n; i += N) step(i, V::AllLanes());
    if (i < n) step(i, V::FirstLanes(n - i));
}

// The columns [x0, x0 + width) of rows [y0, y0 + height), one after the other.
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
[[gnu::noinline]] void SpriteColumns(const DrawContext& ctx, const Tri& t, int x0, int y0, int width, int height) {
    const RenderTarget& rt = *ctx.target;
    PipelineStats& stats = ctx.scratch->stats;
    const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
    const ptrdiff_t tp = t.texelPitch;
    const uint32_t* texelRow = t.texelOrigin + (y0 - t.originY) * tp + (x0 - t.originX);
    uint32_t* colorRow = rt.color + static_cast<size_t>(y0) * cp + static_cast<size_t>(x0);
    uint16_t* depthRow = kDepth ? rt.depth + static_cast<size_t>(y0) * dp + static_cast<size_t>(x0) : nullptr;
    // Columns read and write the rows' memory as it is (the scroller's rows
    // have it written by their first glyphs: the rest find nothing held).
    if (rt.pending && rt.pending->HoldsAny(y0, y0 + height)) [[unlikely]]
        SettleBox(*ctx.target, x0, x0 + width - 1, y0, y0 + height);
    stats.directSpans += static_cast<uint64_t>(width) * static_cast<uint64_t>((height + kBatch - 1) / kBatch);
    stats.pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    stats.kernelPixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (PlainColumns<kBlend, kDepth>(t.kernel, t)) {
        stats.plainColumns += static_cast<uint64_t>(width);
        for (int x = 0; x < width; ++x)
            PlainColumn<kBlend, kAlphaTest, kDepth>(t.kernel, colorRow + x, cp, depthRow ? depthRow + x : nullptr, dp,
                                                    texelRow + x, tp, height, t.flatZ);
        return;
    }
    for (int x = 0; x < width; ++x)
        SpriteColumn<kBlend, kAlphaTest, kDepth>(t.kernel, t, colorRow + x, cp, depthRow ? depthRow + x : nullptr, dp,
                                                 texelRow + x, tp, height, x0 + x, y0);
}

// SpriteRect for each of a run's columns (width 1, a flat depth, t's
// kernel state and texel pitch), the plain ones inline.
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
void ONDAVI_KERNEL_NAME(SpriteColumnRun)(const DrawContext& ctx, const Tri& t, const ColumnJob* jobs, int count) {
    // What SpriteColumns reads of a column's set-up: t's with the column's
    // own texels, depth and bounds.
    Tri& one = ColumnRunTri();
    std::memcpy(static_cast<void*>(&one.kernel), &t.kernel, sizeof one.kernel);  // a plain struct, copied whole
    one.texelPitch = t.texelPitch;
    one.flatDepth = true;
    const SpanKernel& k = one.kernel;
    const RenderTarget& rt = *ctx.target;
    PipelineStats& stats = ctx.scratch->stats;
    const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
    const ptrdiff_t tp = t.texelPitch;
    // Rows of a pending clear are looked for once for all the columns: no
    // column's drawing makes more (the scroller's rows have theirs written
    // by their first glyphs).
    int top = INT_MAX, bottom = INT_MIN;
    for (int j = 0; j < count; ++j) {
        top = std::min(top, jobs[j].y);
        bottom = std::max(bottom, jobs[j].y + jobs[j].height);
    }
    const bool settle = rt.pending && rt.pending->HoldsAny(top, bottom);
    uint64_t spans = 0, pixels = 0, plain = 0;
    for (int j = 0; j < count; ++j) {
        const ColumnJob& c = jobs[j];
        one.flatZ = c.z;
        one.depthLow = c.low;
        one.depthHigh = c.high;
        if (!PlainColumns<kBlend, kDepth>(k, one)) {
            one.texelOrigin = c.texels;
            one.originX = c.x;
            one.originY = c.y;
            SpriteColumns<kBlend, kAlphaTest, kDepth>(ctx, one, c.x, c.y, 1, c.height);
            continue;
        }
        if (settle && rt.pending && rt.pending->HoldsAny(c.y, c.y + c.height)) [[unlikely]]
            SettleBox(*ctx.target, c.x, c.x, c.y, c.y + c.height);
        const uint64_t height = static_cast<uint64_t>(c.height);
        spans += (height + kBatch - 1) / kBatch;
        pixels += height;
        ++plain;
        uint32_t* color = rt.color + static_cast<size_t>(c.y) * cp + static_cast<size_t>(c.x);
        uint16_t* depth = kDepth ? rt.depth + static_cast<size_t>(c.y) * dp + static_cast<size_t>(c.x) : nullptr;
        PlainColumn<kBlend, kAlphaTest, kDepth, true>(k, color, cp, depth, dp, c.texels, tp, c.height, c.z);
    }
    stats.directSpans += spans;
    stats.pixels += pixels;
    stats.kernelPixels += pixels;
    stats.plainColumns += plain;
    stats.runColumns += static_cast<uint64_t>(count);
    stats.runPlainColumns += plain;
}

// The draw's operation `op` in the recipes, made by make(o) at the draw's
// first row that takes it: false where the recipes hold no more.
template <class Make>
[[gnu::always_inline]] inline bool DrawOp(Recipes& r, int& op, Make&& make) {
    if (op >= 0) return true;
    if (r.ops.size() >= Recipes::kMaxOps) return false;
    RecipeOp o;
    std::memset(static_cast<void*>(&o), 0, sizeof o);  // compared byte for byte in part
    make(o);
    op = static_cast<int>(r.ops.size());
    r.ops.push_back(o);
    return true;
}

// A row's recipe (RowRecipe) gets the draw's copy of opaque texels: false
// where the recipes hold no more operations.
[[gnu::always_inline]] inline bool KeepCopy(Recipes& r, int& op, const TexelRows& rows, const uint32_t* texels,
                                            ptrdiff_t pitch, int y0, int y) {
    if (!DrawOp(r, op, [&](RecipeOp& o) {
            o.kind = RecipeOp::kCopy;
            o.level = rows.level;
            o.revision = rows.summary->revision;
            o.texels = texels;
            o.pitch = pitch;
            o.y0 = y0;
        }))
        return false;
    RowRecipe& row = r.rows[static_cast<size_t>(y)];
    row = RowRecipe{};
    row.count = 1;
    row.op[0] = static_cast<uint8_t>(op);
    return true;
}

// A blend of the one texel `texel` over row y whole, every depth passing,
// joined to the row's recipe: 1; 0 where the alpha test rejects it (nothing
// is drawn); -1 where the recipe cannot take it (written out in part
// already, full, no more operations).
template <BlendKind kBlend, bool kAlphaTest>
[[gnu::always_inline]] inline int KeepSteady(const SpanKernel& k, const Consts& q, Recipes& r, int& op,
                                             const KernelSet* kernels, int y, uint32_t texel) {
    RowRecipe& row = r.rows[static_cast<size_t>(y)];
    if (row.lo <= row.hi || row.count >= RowRecipe::kMaxOps || !kernels) return -1;
    const U src = Source(k, q, V::Or(V::Set1(texel), q.alphaOr));
    if (kAlphaTest && !V::Any(AlphaLive<kAlphaTest>(q, src, V::AllLanes()))) return 0;
    if (!DrawOp(r, op, [&](RecipeOp& o) {
            o.kind = RecipeOp::kSteady;
            o.blend = kBlend;
            o.kernels = kernels;
            std::memcpy(static_cast<void*>(&o.kernel), &k, sizeof k);
        }))
        return -1;
    row.op[row.count] = static_cast<uint8_t>(op);
    row.texel[row.count] = texel;
    ++row.count;
    return 1;
}

// The rows [y0, y1] of columns [x0, x1], one after the other.
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
[[gnu::noinline]] void SpriteRows(const DrawContext& ctx, const Tri& t, int x0, int y0, int x1, int y1) {
    const SpanKernel k = t.kernel;  // a local copy: the stores below cannot change it
    const RenderTarget& rt = *ctx.target;
    const int width = x1 - x0 + 1, height = y1 - y0 + 1;
    PipelineStats& stats = ctx.scratch->stats;
    const size_t cp = static_cast<size_t>(rt.colorPitch), dp = static_cast<size_t>(rt.depthPitch);
    const ptrdiff_t tp = t.texelPitch;
    const uint32_t* texelRow = t.texelOrigin + (y0 - t.originY) * tp + (x0 - t.originX);
    uint32_t* colorRow = rt.color + static_cast<size_t>(y0) * cp + static_cast<size_t>(x0);
    uint16_t* depthRow = kDepth ? rt.depth + static_cast<size_t>(y0) * dp + static_cast<size_t>(x0) : nullptr;
    stats.directSpans += static_cast<uint64_t>(height);
    stats.pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    stats.kernelPixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Rows and chunks of texels the alpha test rejects whole are passed
    // over unread, rows of one texel value drawn from it and opaque texels
    // copied, where the level's summary says so (worth looking up for large
    // rectangles only).
    TexelRows rows;
    const bool summary = static_cast<int64_t>(width) * height >= 4096 && FindTexelRows(ctx, t, rows);
    const bool rejects = kAlphaTest && summary && rows.rejects;
    const Consts q = MakeConsts(k);
    const bool copies = summary && CopiesOpaque<kBlend, kAlphaTest>(k, q);
    const int texelX = rows.texelX + static_cast<int>(x0 - t.originX);
    const int texelY = rows.texelY + static_cast<int>(y0 - t.originY);
    PendingClear* pending = rt.pending;
    const bool wholeRows = x0 == 0 && x1 == rt.width - 1;
    // Rows written whole at one depth (every pixel's depth passing and
    // written) are flat at it from here on.
    DepthBands* const flatRows = kDepth && k.zWrite && t.flatDepth && wholeRows ? rt.bands : nullptr;
    auto markFlat = [&](int y) {
        if constexpr (kDepth != 0)
            if (flatRows) flatRows->MakeFlat(y, t.flatZ);
    };
    // Row y's depth now the draw's flat one, where the row held it pending
    // (`held`) left pending at it, else written.
    auto flatDepthOf = [&](int y, uint8_t held) {
        if (held & PendingClear::kDepth)
            pending->SetDepth(y, t.flatZ);
        else
            FillDepth(ctx.kernels, depthRow, static_cast<size_t>(width), t.flatZ);
    };
    // Row y copied from opaque texels (every depth passing).
    auto copyWhole = [&](int y) {
        CopyOpaque(k, colorRow, depthRow, texelRow, width, t.flatZ);
        markFlat(y);
        stats.copiedPixels += static_cast<uint64_t>(width);
    };
    const TexelSummary* sum = summary ? rows.summary : nullptr;
    int copyOp = -1, steadyOp = -1;  // this draw's operations in kept recipes
    for (int y = y0; y <= y1; ++y, colorRow += cp, texelRow += tp, depthRow = kDepth ? depthRow + dp : depthRow) {
        const uint8_t* blocks = nullptr;
        const uint8_t* opaque = nullptr;
        bool pairs = true;
        const bool zPasses = RowDepthPasses<kDepth>(k, t, rt, y);
        const size_t row = static_cast<size_t>(texelY + (y - y0));  // the texel row, where there is a summary
        // A row whose texels the alpha test rejects whole is passed over
        // (and keeps a clear it still holds).
        if (sum && rejects && sum->rowMax[row] <= rows.limit) continue;
        if (pending && pending->Holds(y)) [[unlikely]] {
            const uint8_t held = pending->At(y);
            Recipes* recipes = pending->recipes && pending->recipes->enabled ? pending->recipes : nullptr;
            if (held & PendingClear::kRecipe) {
                // A row whose colour is still its recipe: a blend of one
                // colour over it whole, every depth passing, joins the
                // recipe (its depths written now); anything else has the
                // recipe written out first.
                const int kept = recipes && sum && wholeRows && sum->rowUniform[row] &&
                                         (kDepth == 0 || (kDepth == 3 && zPasses))
                                     ? KeepSteady<kBlend, kAlphaTest>(k, q, *recipes, steadyOp, ctx.kernels, y,
                                                                      sum->rowTexel[row])
                                     : -1;
                if (kept >= 0) {
                    if (kept > 0) {
                        ++stats.steadyRows;
                        ++stats.keptRows;
                        if (kDepth && k.zWrite) flatDepthOf(y, held);
                        if (zPasses) markFlat(y);
                    }
                    continue;
                }
                SettleRows(*ctx.target, y, y + 1);
                pending = ctx.target->pending;
            } else {
                // The row still holds a clear. Copied whole from opaque
                // texels over its full width, every depth passing against
                // the cleared one where that is held too, it is simply
                // overwritten (or its colour kept as that copy); any other
                // has the clear written out first.
                const bool depthHeld = (held & PendingClear::kDepth) && pending->DepthWhole(y);
                const uint16_t heldDepth = pending->depthOf[static_cast<size_t>(y)];
                const bool depthOk =
                    !kDepth || (depthHeld ? t.flatDepth && DepthPassesIn<kDepth>(k, t.flatZ, heldDepth, heldDepth)
                                          : zPasses);
                const bool taken = sum && wholeRows && copies && sum->rowMin[row] == 255 && depthOk;
                if (taken) {
                    const bool depthWritten = kDepth && k.zWrite;
                    if (recipes && (held & PendingClear::kColor) &&
                        KeepCopy(*recipes, copyOp, rows, t.texelOrigin + (y0 - t.originY) * tp + (x0 - t.originX),
                                 tp, y0, y)) {
                        // Its colour kept as the copy.
                        if (depthWritten) flatDepthOf(y, held);
                        markFlat(y);
                        ++stats.keptRows;
                        pending->rows[static_cast<size_t>(y)] |= PendingClear::kRecipe;
                        pending->Drop(y, PendingClear::kColor);
                    } else {
                        copyWhole(y);
                        pending->Drop(y, static_cast<uint8_t>(PendingClear::kColor | (depthWritten ? PendingClear::kDepth : 0)));
                    }
                    ++stats.clearedRowsTaken;
                    if (pending->Empty()) ctx.target->pending = nullptr;
                } else {
                    SettleRows(*ctx.target, y, y + 1);
                }
                pending = ctx.target->pending;
                if (taken) continue;
            }
        }
        if (sum) {
            if (sum->rowUniform[row]) {
                ++stats.steadyRows;
                if (SteadyRow<kBlend, kAlphaTest, kDepth>(k, q, t, sum->rowTexel[row], colorRow, depthRow, width, x0,
                                                          y, zPasses) &&
                    zPasses)
                    markFlat(y);
                continue;
            }
            const bool copyRow = copies && (!kDepth || zPasses);
            if (copyRow && sum->rowMin[row] == 255) {
                copyWhole(y);
                continue;
            }
            // Only rows with a rejected block look at their blocks, only
            // rows with an opaque texel at their lowest alphas.
            if (rejects && sum->rowMinBlock[row] <= rows.limit)
                blocks = sum->blockMax.data() + row * static_cast<size_t>(sum->blocksPerRow);
            if (copyRow && sum->rowMax[row] == 255)
                opaque = sum->blockMin.data() + row * static_cast<size_t>(sum->blocksPerRow);
            pairs = sum->rowSettled[row] != 0;
        }
        stats.copiedPixels += static_cast<uint64_t>(SpriteRun<kBlend, kAlphaTest, kDepth>(
            k, t, colorRow, depthRow, texelRow, width, x0, y, zPasses, blocks, texelX, rows.limit, opaque, pairs));
    }
}

// A whole rectangle: row after row, or, when it is thin and tall (glyph
// columns), column after column.
template <BlendKind kBlend, bool kAlphaTest, int kDepth>
void ONDAVI_KERNEL_NAME(SpriteRect)(const DrawContext& ctx, const Tri& t, int x0, int y0, int x1, int y1) {
    const int width = x1 - x0 + 1, height = y1 - y0 + 1;
    if (width <= 2 && height > width)
        SpriteColumns<kBlend, kAlphaTest, kDepth>(ctx, t, x0, y0, width, height);
    else
        SpriteRows<kBlend, kAlphaTest, kDepth>(ctx, t, x0, y0, x1, y1);
}

// ---- the perspective kernel ----------------------------------------------------
//
// Perspective rows of one constant diffuse colour and one texture level (no
// per-pixel level of detail, no border addressing), V::N pixels at a time:
// the depth test first (groups hidden wholly are not sampled), then 1/w and
// the texel positions in float lanes, the filter per pixel, then the rest
// as the sprite kernel does it. The pixels are those of the reference path
// bit for bit: the float arithmetic is the reference's, operation for
// operation, from the same per-chunk starting values (rows are walked in
// the same kBatch chunks), and the texel positions are snapped as
// SnapSubTexel(ToFix32(u)) snaps them. With y = u * 256 (exact), that is
// floor((round(y * 2^24) + 2^23) / 2^24): floor(y + 0.5) exactly for
// |y| >= 0.5 while y + 0.5 is exact in float (|y| < 2^22), and for
// |y| < 0.5 the float sum rounds to 1 exactly where round() reaches 2^23
// (y = 0.5 - 2^-25). Lanes outside |y| < 2^22 (or NaN) go through ToFix32
// and SampleAddressed themselves.

// Texel indices i of an axis of n texels mapped by WRAP or CLAMP as
// AddressAxis maps them; false when a live lane is outside what this covers
// (WRAP: -n <= i < 2n) or the mode is another.
[[gnu::always_inline]] inline bool AddressLanes(U i, int n, DWORD mode, M live, U& out) {
    const U vn = V::Set1(static_cast<uint32_t>(n));
    const M neg = V::Lt32(i, V::Zero());
    const M past = V::Gt32(i, V::Set1(static_cast<uint32_t>(n - 1)));
    if (mode == D3DTADDRESS_WRAP) {
        const M inside = V::MAnd(V::Gt32(i, V::Set1(static_cast<uint32_t>(-n - 1))),
                                 V::Lt32(i, V::Set1(static_cast<uint32_t>(2 * n))));
        if (!V::AllOf(V::MOr(inside, V::MNot(live)))) return false;
        out = V::Sub32(V::Add32(i, V::Select(neg, vn, V::Zero())), V::Select(past, vn, V::Zero()));
        return true;
    }
    if (mode == D3DTADDRESS_CLAMP) {
        out = V::Select(past, V::Set1(static_cast<uint32_t>(n - 1)), V::Select(neg, V::Zero(), i));
        return true;
    }
    return false;
}

// Texel indices i and i + 1 of an axis of n texels mapped by WRAP or CLAMP,
// as AddressAxis maps each; false when a live lane is outside what this
// covers (WRAP: -n <= i and i + 1 < 2n) or the mode is another.
[[gnu::always_inline]] inline bool AddressPairLanes(U i, int n, DWORD mode, M live, U& first, U& second) {
    const U vn = V::Set1(static_cast<uint32_t>(n));
    const U one = V::Set1(1);
    if (mode == D3DTADDRESS_WRAP) {
        const M inside = V::MAnd(V::Gt32(i, V::Set1(static_cast<uint32_t>(-n - 1))),
                                 V::Lt32(i, V::Set1(static_cast<uint32_t>(2 * n - 1))));
        if (!V::AllOf(V::MOr(inside, V::MNot(live)))) return false;
        const M neg = V::Lt32(i, V::Zero());
        const M past = V::Gt32(i, V::Set1(static_cast<uint32_t>(n - 1)));
        first = V::Sub32(V::Add32(i, V::Select(neg, vn, V::Zero())), V::Select(past, vn, V::Zero()));
        const U next = V::Add32(first, one);  // 1 .. n: n wraps to 0
        second = V::Select(V::Eq32(next, vn), V::Zero(), next);
        return true;
    }
    if (mode == D3DTADDRESS_CLAMP) {
        const U last = V::Set1(static_cast<uint32_t>(n - 1));
        auto clamp = [&](U v) { return V::Select(V::Gt32(v, last), last, V::Select(V::Lt32(v, V::Zero()), V::Zero(), v)); };
        first = clamp(i);
        second = clamp(V::Add32(i, one));
        return true;
    }
    return false;
}

// (a * 256 + 128 + (b - a) * f) / 256 from base = a * 256 + 128 and delta =
// b - a in 16-bit lanes: Bilinear's rounded step (a * (256 - f) + b * f +
// 128) / 256, the same integer sum (0..65408), so the wrap-around of the
// 16-bit lanes on the way cannot change it.
[[gnu::always_inline]] inline U LerpFrom(U base, U delta, U f) {
    return V::Srl16(V::Add16(base, V::Mullo16(delta, f)), 8);
}
[[gnu::always_inline]] inline U LerpBase(U a, U k128 = V::Set16(128)) { return V::Add16(V::Sll16(a, 8), k128); }
[[gnu::always_inline]] inline U Lerp16(U a, U b, U f, U k128) { return LerpFrom(LerpBase(a, k128), V::Sub16(b, a), f); }

// The four texels from (i, j) to (i + 1, j + 1), addressed, as lerp bases
// and differences (each pixel's four channels in 16-bit lanes, every pixel
// alike).
struct TexelSet {
    U topBase, topDelta, bottomBase, bottomDelta;
};

// The texel sets a batch of rows meets, made once each: for a small level
// a table over i in [-1, w] and j in [-1, h] (magnified rows come back to
// the same few sets, row after row), otherwise, and outside the table, one
// set per use (0: a group's first lane, 1: its other) kept while it
// repeats.
struct TexelSets {
    static constexpr int kTable = 64;
    int stride = 0, rows = 0;  // the table's extent; 0 when the level is too large for it
    uint8_t filled[kTable];
    TexelSet table[kTable];
    TexelSet spare[2];
    int spareI[2] = {}, spareJ[2] = {};
    bool spareValid[2] = {false, false};

    void Start(int w, int h) {
        if ((w + 2) * (h + 2) <= kTable) {
            stride = w + 2;
            rows = h + 2;
            std::memset(filled, 0, static_cast<size_t>(stride * rows));
        }
    }
};

// What the sampling of a row reads, copied out of the slot once (no store
// of the row can change a copy: its fields stay in registers).
struct RowSampler {
    int w, h;
    const uint32_t* texels;
    uint32_t alphaOr;
    DWORD addressU, addressV;
};

[[gnu::noinline]] inline void FillTexelSet(const RowSampler& rs, int ix, int jy, TexelSet& set) {
    const int w = rs.w, h = rs.h;
    int xa = 0, xb = 0, ya = 0, yb = 0;
    AddressAxis(ix, w, rs.addressU, xa);
    AddressAxis(int64_t{ix} + 1, w, rs.addressU, xb);
    AddressAxis(jy, h, rs.addressV, ya);
    AddressAxis(int64_t{jy} + 1, h, rs.addressV, yb);
    const uint32_t* r0 = rs.texels + static_cast<size_t>(ya) * static_cast<size_t>(w);
    const uint32_t* r1 = rs.texels + static_cast<size_t>(yb) * static_cast<size_t>(w);
    const U c00 = V::UnpackLo8(V::Set1(r0[xa] | rs.alphaOr)), c10 = V::UnpackLo8(V::Set1(r0[xb] | rs.alphaOr));
    const U c01 = V::UnpackLo8(V::Set1(r1[xa] | rs.alphaOr)), c11 = V::UnpackLo8(V::Set1(r1[xb] | rs.alphaOr));
    set.topBase = LerpBase(c00);
    set.topDelta = V::Sub16(c10, c00);
    set.bottomBase = LerpBase(c01);
    set.bottomDelta = V::Sub16(c11, c01);
}

[[gnu::always_inline]] inline const TexelSet& SetAt(const RowSampler& rs, TexelSets& sets, int ix, int jy, int use) {
    const unsigned ci = static_cast<unsigned>(ix + 1), cj = static_cast<unsigned>(jy + 1);
    if (ci < static_cast<unsigned>(sets.stride) && cj < static_cast<unsigned>(sets.rows)) {
        const unsigned e = cj * static_cast<unsigned>(sets.stride) + ci;
        if (!sets.filled[e]) {
            FillTexelSet(rs, ix, jy, sets.table[e]);
            sets.filled[e] = 1;
        }
        return sets.table[e];
    }
    if (!sets.spareValid[use] || sets.spareI[use] != ix || sets.spareJ[use] != jy) {
        FillTexelSet(rs, ix, jy, sets.spare[use]);
        sets.spareI[use] = ix;
        sets.spareJ[use] = jy;
        sets.spareValid[use] = true;
    }
    return sets.spare[use];
}

// What a batch of perspective rows keeps in vectors: the planes at the
// chunk's first pixel and their steps, the texture stage's product factor
// and the steps' constants. The constants are made once per batch and
// hidden from constant folding (Opaque): the compiler would otherwise make
// each again in every step where registers run short (from an immediate or
// a scalar, two or three instructions) rather than read it back as an
// operand.
struct PerspectivePlanes {
    F q0, gq, s0, gs, t0, gt;  // 1/w, s/w and t/w at the chunk's first pixel and their steps
    // Per 16-bit lane of an unpacked pixel, what the filtered texel's
    // channel is multiplied by (round(x * m / 255)): the diffuse channel
    // for the product's bytes, 255 for the texel's (round(x * 255 / 255) =
    // x) and 0 for the diffuse colour's (which is ORed in after).
    U modulate16;
    F one, scale, half, absMask, limit, step;  // 1, 256, 0.5, ~sign, 2^22, N
    U k128x32, k128x16, k257x16;
    V::WeightPicks picks;
};

template <class T>
[[gnu::always_inline]] inline T Opaque(T v) {
    if constexpr (requires { v.a; v.b; }) {  // a vector held in two registers
        v.a = Opaque(v.a);
        v.b = Opaque(v.b);
    } else {
        asm("" : "+v"(v));
    }
    return v;
}

[[gnu::always_inline]] inline void MakePerspectiveConsts(PerspectivePlanes& p) {
    p.one = Opaque(V::SetF(1.0f));
    p.scale = Opaque(V::SetF(256.0f));
    p.half = Opaque(V::SetF(0.5f));
    p.absMask = Opaque(V::SetF(std::bit_cast<float>(0x7FFFFFFFu)));
    p.limit = Opaque(V::SetF(4194304.0f));  // 2^22
    p.step = Opaque(V::SetF(static_cast<float>(N)));
    p.k128x32 = Opaque(V::Set1(128));
    p.k128x16 = Opaque(V::Set16(128));
    p.k257x16 = Opaque(V::Set16(257));
    p.picks = V::MakeWeightPicks();
    p.picks = {Opaque(p.picks.lo), Opaque(p.picks.hi)};
}

// SampleAddressedSnapped's point sampling for the live lanes of snapped
// texel positions, when both axes address by WRAP or CLAMP (see
// AddressLanes): texels fetched per lane. False, writing nothing, when a
// live lane is outside that.
[[gnu::always_inline]] inline bool SamplePointGroup(const RowSampler& rs, const V::Texels& texels, U s8, U t8, M live,
                                                    U& out) {
    U a, b;
    if (!AddressLanes(V::Sra32(s8, 8), rs.w, rs.addressU, live, a) ||
        !AddressLanes(V::Sra32(t8, 8), rs.h, rs.addressV, live, b))
        return false;
    out = V::Or(V::Fetch(texels, a, b, live), V::Set1(rs.alphaOr));
    return true;
}

// SampleAddressedSnapped's bilinear filter for the live lanes of snapped
// texel positions, when both axes address by WRAP or CLAMP: the filter on
// all lanes at once (Bilinear's two rounded steps), its results left in
// the 16-bit lanes of the byte unpacking (lo: UnpackLo8's pixels, hi:
// UnpackHi8's), each at most 255. False, writing nothing, when a live lane
// is outside what the addressing covers.
[[gnu::always_inline]] inline bool SampleLinearGroup(const RowSampler& rs, const V::Texels& texels, U s8, U t8, M live,
                                                     TexelSets& sets, const PerspectivePlanes& p, U& lo, U& hi) {
    const int w = rs.w, h = rs.h;
    const U sa = V::Sub32(s8, p.k128x32), ta = V::Sub32(t8, p.k128x32);
    const U i = V::Sra32(sa, 8), j = V::Sra32(ta, 8);
    // Each pixel's weight in the 16-bit lanes of its four channels, in the
    // order the byte unpacking puts them.
    U fuLo, fuHi, fvLo, fvHi;
    V::Weights(sa, fuLo, fuHi, p.picks);
    V::Weights(ta, fvLo, fvHi, p.picks);
    U topLo, topHi, botLo, botHi;
    const unsigned liveBits = V::Bits(live);
    const int first = __builtin_ctz(liveBits);
    // The lanes in the first live lane's set, and that set's (i, j). Where
    // lanes are moved through memory (V::kKeyedSets), each lane's set is
    // one number, j * 65536 + i (|i|, |j| <= 2^14 + 1 within the float
    // lanes' range), so one lane is looked at instead of two; and the first
    // lane is live in all but a row's first or last group.
    U key{};
    M inFirst;
    int fi, fj;
    auto setOf = [](int k, int& si, int& sj) __attribute__((always_inline)) {
        si = static_cast<int16_t>(k);
        sj = (k - si) >> 16;
    };
    if constexpr (V::kKeyedSets) {
        key = V::Add32(V::Sll32(j, 16), i);
        const U firstKey = first == 0 ? V::BroadcastLane0(key) : V::BroadcastLane(key, first);
        inFirst = V::Eq32(key, firstKey);
        setOf(V::Lane0(firstKey), fi, fj);
    } else {
        inFirst = V::MAnd(V::Eq32(i, V::BroadcastLane(i, first)), V::Eq32(j, V::BroadcastLane(j, first)));
        fi = V::Lane(i, first);
        fj = V::Lane(j, first);
    }
    const unsigned restBits = liveBits & ~V::Bits(inFirst);
    if (restBits == 0) {
        // One set of four texels for the whole group (magnification, mostly).
        const TexelSet& set = SetAt(rs, sets, fi, fj, 0);
        topLo = LerpFrom(set.topBase, set.topDelta, fuLo);
        topHi = LerpFrom(set.topBase, set.topDelta, fuHi);
        botLo = LerpFrom(set.bottomBase, set.bottomDelta, fuLo);
        botHi = LerpFrom(set.bottomBase, set.bottomDelta, fuHi);
    } else {
        bool picked = false;
        if constexpr (V::kPickTwoSets) {
            const int second = __builtin_ctz(restBits);
            int si, sj;
            M inSecond;
            if constexpr (V::kKeyedSets) {
                const U secondKey = V::BroadcastLane(key, second);
                inSecond = V::Eq32(key, secondKey);
                setOf(V::Lane0(secondKey), si, sj);
            } else {
                inSecond = V::MAnd(V::Eq32(i, V::BroadcastLane(i, second)), V::Eq32(j, V::BroadcastLane(j, second)));
                si = V::Lane(i, second);
                sj = V::Lane(j, second);
            }
            if ((restBits & ~V::Bits(inSecond)) == 0) {
                // Two sets (the group crosses one texel edge): each lane's
                // lerp bases and differences picked from the two.
                const TexelSet& one = SetAt(rs, sets, fi, fj, 0);
                const TexelSet& other = SetAt(rs, sets, si, sj, 1);
                U mLo, mHi;
                V::SpreadMask(inFirst, mLo, mHi);
                auto lerp = [&](const U TexelSet::*base, const U TexelSet::*delta, U m, U f) __attribute__((always_inline)) {
                    return LerpFrom(V::SelectBits(m, one.*base, other.*base), V::SelectBits(m, one.*delta, other.*delta), f);
                };
                topLo = lerp(&TexelSet::topBase, &TexelSet::topDelta, mLo, fuLo);
                topHi = lerp(&TexelSet::topBase, &TexelSet::topDelta, mHi, fuHi);
                botLo = lerp(&TexelSet::bottomBase, &TexelSet::bottomDelta, mLo, fuLo);
                botHi = lerp(&TexelSet::bottomBase, &TexelSet::bottomDelta, mHi, fuHi);
                picked = true;
            }
        }
        if (!picked) {
            U a, b, c, d;
            if (!AddressPairLanes(i, w, rs.addressU, live, a, b) || !AddressPairLanes(j, h, rs.addressV, live, c, d))
                return false;
            const U o = V::Set1(rs.alphaOr);
            const U p00 = V::Or(V::Fetch(texels, a, c, live), o), p10 = V::Or(V::Fetch(texels, b, c, live), o);
            const U p01 = V::Or(V::Fetch(texels, a, d, live), o), p11 = V::Or(V::Fetch(texels, b, d, live), o);
            topLo = Lerp16(V::UnpackLo8(p00), V::UnpackLo8(p10), fuLo, p.k128x16);
            topHi = Lerp16(V::UnpackHi8(p00), V::UnpackHi8(p10), fuHi, p.k128x16);
            botLo = Lerp16(V::UnpackLo8(p01), V::UnpackLo8(p11), fuLo, p.k128x16);
            botHi = Lerp16(V::UnpackHi8(p01), V::UnpackHi8(p11), fuHi, p.k128x16);
        }
    }
    lo = Lerp16(topLo, botLo, fvLo, p.k128x16);
    hi = Lerp16(topHi, botHi, fvHi, p.k128x16);
    return true;
}

[[gnu::always_inline]] inline U MakeModulate16(const SpanKernel& k) {
    return V::UnpackLo8(V::Set1((k.diffuse & k.productBytes) | k.texelBytes));
}

// Source() of the filtered texels still in their 16-bit lanes
// (SampleLinearGroup): the product made there, so the texels are packed
// once.
[[gnu::always_inline]] inline U SourceFromHalves(const SpanKernel& k, const Consts& q, const PerspectivePlanes& p, U lo,
                                                 U hi) {
    if (k.texOnly) return V::PackUS16(lo, hi);
    if (!k.productBytes) return V::Or(V::And(V::PackUS16(lo, hi), q.texelBytes), q.diffusePart);
    lo = V::MulhiU16(V::Add16(V::Mullo16(lo, p.modulate16), p.k128x16), p.k257x16);
    hi = V::MulhiU16(V::Add16(V::Mullo16(hi, p.modulate16), p.k128x16), p.k257x16);
    return V::Or(V::PackUS16(lo, hi), q.diffusePart);
}

// True when the depth test hid every lane. fk: the lanes' pixel indices in
// the chunk, as floats. kPlain: opaque, untested drawing (the table's
// variant for ONE/ZERO without the alpha test), no per-group state read
// but the depth write and the write mask.
template <int kDepth, bool kPlain>
[[gnu::always_inline]] inline bool PerspectiveGroup(const SpanKernel& k, const SlotRuntime& r, const LevelView& lv,
                                                    const RowSampler& rs, const V::Texels& texels, DWORD filter, uint32_t* c, uint16_t* zp,
                                                    Z z, M valid, F fk, const PerspectivePlanes& p, const Consts& q,
                                                    TexelSets& sets) {
    M live = valid;
    Z stored{};
    if (kDepth) {
        stored = V::LoadZ(zp, valid);
        live = V::MAnd(live, V::CompareDepth(DepthFunction<kDepth>(k), z, stored));
        if (!V::Any(live)) return true;  // nothing changes
    }
    const F w = V::DivF(p.one, V::AddF(p.q0, V::MulF(p.gq, fk)));
    const F su = V::MulF(V::AddF(p.s0, V::MulF(p.gs, fk)), w);
    const F tv = V::MulF(V::AddF(p.t0, V::MulF(p.gt, fk)), w);
    const F ys = V::MulF(su, p.scale), yt = V::MulF(tv, p.scale);
    U src;
    const M inRange = V::MAnd(V::AbsLess(ys, p.absMask, p.limit), V::AbsLess(yt, p.absMask, p.limit));
    const unsigned liveBits = V::Bits(live);
    bool sampled = false;
    if ((liveBits & ~V::Bits(inRange)) == 0) {
        const U s8 = V::SnapHalf(ys, p.half), t8 = V::SnapHalf(yt, p.half);
        if (filter == D3DTEXF_POINT) {
            U tex;
            if (SamplePointGroup(rs, texels, s8, t8, live, tex)) {
                src = Source(k, q, tex);
                sampled = true;
            }
        } else {
            U lo, hi;
            if (SampleLinearGroup(rs, texels, s8, t8, live, sets, p, lo, hi)) {
                src = SourceFromHalves(k, q, p, lo, hi);
                sampled = true;
            }
        }
        if (!sampled) {
            alignas(64) int32_t si[N], ti[N];
            alignas(64) uint32_t tb[N] = {};
            V::StoreI(si, s8);
            V::StoreI(ti, t8);
            for (int l = 0; l < N; ++l)
                if (liveBits & (1u << l)) tb[l] = SampleAddressedSnapped(r, lv, filter, si[l], ti[l]);
            src = Source(k, q, V::Load(tb, V::AllLanes()));
        }
    } else {
        alignas(64) float fs[N], ft[N];
        alignas(64) uint32_t tb[N] = {};
        V::StoreF(fs, su);
        V::StoreF(ft, tv);
        for (int l = 0; l < N; ++l)
            if (liveBits & (1u << l))
                tb[l] = SampleAddressed(r, lv, filter, ToFix32(fs[l], kTexLimit), ToFix32(ft[l], kTexLimit));
        src = Source(k, q, V::Load(tb, V::AllLanes()));
    }
    if (!kPlain && k.alphaTest) {
        live = AlphaLive<true>(q, src, live);
        if (!V::Any(live)) return false;
    }
    // The depth test above was the whole of it: depth is written for the
    // pixels that passed it and the alpha test.
    if (kDepth && k.zWrite) V::StoreZ(zp, z, stored, live);
    if (kPlain) {
        FinishColour<BlendKind::kOpaque>(k, q, c, src, live, liveBits);  // live: not empty, as the depth test left it
        return false;
    }
    // The blend is read from the state (one kind for the whole primitive).
    switch (k.blendKind) {
        case BlendKind::kOpaque: Finish<BlendKind::kOpaque, 0>(k, q, c, nullptr, Z{}, src, live); break;
        case BlendKind::kSrcAlpha: Finish<BlendKind::kSrcAlpha, 0>(k, q, c, nullptr, Z{}, src, live); break;
        case BlendKind::kGeneral: Finish<BlendKind::kGeneral, 0>(k, q, c, nullptr, Z{}, src, live); break;
    }
    return false;
}

// Whether LESSEQUAL hides all n pixels of a chunk from z0 on: its depths
// step monotonically, so the nearer of its ends is the nearest. (Out of
// line: inlined, its end depths were worked out for every chunk, hidden or
// not.)
[[gnu::noinline]] inline bool ChunkHidden(const uint16_t* depth, int n, int64_t z0, int64_t dz) {
    const uint16_t first = QuantizeDepth(z0), last = QuantizeDepth(Step(z0, dz, n - 1));
    const uint16_t nearest = first < last ? first : last;
    uint16_t farthest = 0;
    for (int k = 0; k < n; ++k) farthest = depth[k] > farthest ? depth[k] : farthest;
    return nearest > farthest;
}

// Whether LESSEQUAL hides the whole row lo..hi (y - y0 = dy) of a
// triangle, from the plane's depths at the row's ends: a row behind what is
// stored (the scene's every other row under the overlay) is then passed over
// without its chunks. Each chunk starts from the plane evaluated in double
// and steps in 32.32, so where no clamp applies and the plane's terms are
// far from double's precision every pixel's depth lies within a small
// fraction of a unit of the exact plane; the plane is affine along the row,
// so its nearer end less one unit bounds every pixel's quantized depth from
// below. The row is hidden where every stored depth is below that. False
// (the chunks decide) where the plane is too large or not finite.
[[gnu::noinline]] inline bool RowHidden(const PlaneEq& z, const uint16_t* depthRow, int lo, int hi, double dy,
                                        double x0, int flat) {
    const double dxLo = static_cast<double>(lo) - x0, dxHi = static_cast<double>(hi) - x0;
    const double a = z.At(dxLo, dy) * 65535.0;
    if (!(a - 1.0 > (flat >= 0 ? flat : depthRow[lo]))) return false;  // the first pixel may pass (or NaN)
    const double b = z.At(dxHi, dy) * 65535.0;
    const double size =
        (std::fabs(z.v0) + std::fabs(z.gx) * std::max(std::fabs(dxLo), std::fabs(dxHi)) + std::fabs(z.gy) * std::fabs(dy)) *
        65535.0;
    const double lower = std::min(a, b) - 1.0;
    if (!(size < 8388608.0 && std::fabs(z.gx) * 65535.0 < 8388608.0 && lower >= 1.0)) return false;
    const uint16_t bound = lower >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(lower);
    // A row known to hold one depth holds it at every pixel.
    if (flat >= 0) return flat < bound;
    uint16_t farthest = 0;
    for (int x = lo; x <= hi; ++x) farthest = depthRow[x] > farthest ? depthRow[x] : farthest;
    return farthest < bound;
}

template <int kDepth, bool kPlain>
void ONDAVI_KERNEL_NAME(PerspectiveRows)(const DrawContext& ctx, const Tri& t, const RowSpan* spans, int count) {
    const SpanKernel k = t.kernel;
    const SlotRuntime& r = ctx.slots[0];
    const LevelView& lv = r.level[0];
    const DWORD filter = t.sel[0].filter;
    const V::Texels texels = V::PrepareTexels(lv.texels, lv.width, t.smallTexels ? t.smallTexel : nullptr, t.smallTexels);
    const RowSampler rs{lv.width, lv.height, lv.texels, r.alphaOr, r.cfg.addressU, r.cfg.addressV};
    const RenderTarget& rt = *ctx.target;
    const PlaneEq& ps = t.a[kAttrTex];
    const PlaneEq& pt = t.a[kAttrTex + 1];
    PerspectivePlanes p;
    p.gq = V::SetF(static_cast<float>(t.q.gx));
    p.gs = V::SetF(static_cast<float>(ps.gx));
    p.gt = V::SetF(static_cast<float>(pt.gx));
    p.modulate16 = MakeModulate16(k);
    MakePerspectiveConsts(p);
    const Consts q = MakeConsts(k);
    TexelSets sets;  // one texture level through the triangle: valid from row to row
    if (filter != D3DTEXF_POINT) sets.Start(lv.width, lv.height);
    // A chunk's depth lanes are its first depth plus these (Step(0, dz, l)
    // in lane l, wrapping as Step does), made once.
    const int64_t dz = t.dz[0];
    const V::D64 depthOffsets = V::DepthLanes(0, dz);
    DepthRun zr;
    zr.flat = false;
    zr.stepN = Step(0, dz, N);
    auto startDepths = [&](DepthRun& run, int64_t z) __attribute__((always_inline)) {
        run.lanes = depthOffsets;
        V::DepthAdvance(run.lanes, static_cast<int64_t>(static_cast<uint64_t>(z) + (uint64_t{1} << 31)));
    };
    const F laneIndex = V::LaneIndex();
    // The planes 1/w, s/w, t/w and z side by side, each lane evaluated at a
    // chunk's first pixel with PlaneEq::At's operations in its order (v0 +
    // gx * dx, then + gy * dy, the last term made once per row).
    using D4 = double __attribute__((vector_size(32)));
    using F4 = float __attribute__((vector_size(16)));
    const D4 planeV0 = {t.q.v0, ps.v0, pt.v0, t.z.v0}, planeGx = {t.q.gx, ps.gx, pt.gx, t.z.gx},
             planeGy = {t.q.gy, ps.gy, pt.gy, t.z.gy};
    uint64_t chunks = 0, pixels = 0;
    for (const RowSpan* span = spans; span != spans + count; ++span) {
        const int py = span->y, lo = span->lo, hi = span->hi;
        uint32_t* row = rt.color + static_cast<size_t>(py) * static_cast<size_t>(rt.colorPitch);
        uint16_t* depthRow = kDepth ? rt.depth + static_cast<size_t>(py) * static_cast<size_t>(rt.depthPitch) : nullptr;
        const D4 rowTerm = planeGy * (py - t.y0);
        // A row known to hold one depth (a sloped primitive has forgotten
        // its rows before drawing them: what they held then).
        const int flat = !rt.bands ? -1 : t.flatDepth ? rt.bands->FlatDepth(py) : rt.bands->FlatDepthBefore(py);
        if (kDepth == 1 && RowHidden(t.z, depthRow, lo, hi, py - t.y0, t.x0, flat)) {
            // Nothing of it is written: a flat row stays flat.
            if (flat >= 0) rt.bands->MakeFlat(py, static_cast<uint16_t>(flat));
            chunks += static_cast<uint64_t>((hi - lo) / kBatch + 1);
            pixels += static_cast<uint64_t>(hi - lo + 1);
            continue;
        }
        for (int x = lo; x <= hi; x += kBatch) {
            const int n = std::min(kBatch, hi - x + 1);
            const D4 at = planeV0 + planeGx * (static_cast<double>(x) - t.x0) + rowTerm;
            const F4 start = __builtin_convertvector(at, F4);
            p.q0 = V::SetF(start[0]);
            p.s0 = V::SetF(start[1]);
            p.t0 = V::SetF(start[2]);
            const int64_t z0 = kDepth ? ToFix32(at[3] * 65535.0, kDepthLimit) : 0;
            if (kDepth) startDepths(zr, z0);
            ++chunks;
            pixels += static_cast<uint64_t>(n);
            uint32_t* color = row + x;
            uint16_t* depth = kDepth ? depthRow + x : nullptr;
            int i = 0;
            // The lanes' pixel indices in the chunk (small whole numbers:
            // stepping them is exact).
            F fk = laneIndex;
            // Rows wholly behind what is drawn come in runs (the scene's
            // every other row under the overlay): where the chunk's first
            // group is hidden, the chunk is tested as a whole.
            bool hidden = false;
            for (; i + N <= n; i += N, fk = V::AddF(fk, p.step))
                if (PerspectiveGroup<kDepth, kPlain>(k, r, lv, rs, texels, filter, color + i,
                                                     kDepth ? depth + i : nullptr, kDepth ? zr.Next() : Z{},
                                                     V::AllLanes(), fk, p, q, sets) &&
                    kDepth == 1 && i == 0 && ChunkHidden(depth, n, z0, dz)) {
                    hidden = true;
                    break;
                }
            if (hidden) continue;
            if (i < n) {
                const int rest = n - i;
                const Z z = kDepth ? zr.Next() : Z{};
                if (V::kMaskedMemory) {
                    PerspectiveGroup<kDepth, kPlain>(k, r, lv, rs, texels, filter, color + i,
                                                     kDepth ? depth + i : nullptr, z, V::FirstLanes(rest), fk, p, q,
                                                     sets);
                } else if (x + n - N >= lo) {
                    // The whole vector that ends with the row's last pixel, its
                    // first lanes (pixels already drawn, reloaded and stored
                    // back as they are) left out: no copies.
                    const int j = n - N;
                    DepthRun back;
                    back.flat = false;
                    back.stepN = zr.stepN;
                    if (kDepth) startDepths(back, Step(z0, dz, j));
                    PerspectiveGroup<kDepth, kPlain>(
                        k, r, lv, rs, texels, filter, color + j, kDepth ? depth + j : nullptr,
                        kDepth ? back.Next() : Z{}, V::MNot(V::FirstLanes(N - rest)),
                        V::AddF(V::SetF(static_cast<float>(j)), laneIndex), p, q, sets);
                } else {
                    uint32_t cb[N] = {};
                    uint16_t zb[N] = {};
                    std::memcpy(cb, color + i, sizeof(uint32_t) * rest);
                    if (kDepth) std::memcpy(zb, depth + i, sizeof(uint16_t) * rest);
                    PerspectiveGroup<kDepth, kPlain>(k, r, lv, rs, texels, filter, cb, zb, z, V::FirstLanes(rest), fk,
                                                     p, q, sets);
                    std::memcpy(color + i, cb, sizeof(uint32_t) * rest);
                    if (kDepth) std::memcpy(depth + i, zb, sizeof(uint16_t) * rest);
                }
            }
        }
    }
    PipelineStats& stats = ctx.scratch->stats;
    stats.perspectiveSpans += chunks;
    stats.pixels += pixels;
    stats.kernelPixels += pixels;
}

// ---- clears ------------------------------------------------------------------------

// A value of four equal bytes (a depth of 1.0, black) goes to memset, which
// the C library runs with the widest stores the CPU has.
void ONDAVI_KERNEL_NAME(Fill32)(uint32_t* p, size_t n, uint32_t value) {
    if (value == (value & 0xFFu) * 0x01010101u) {
        std::memset(p, static_cast<int>(value & 0xFFu), n * sizeof(uint32_t));
        return;
    }
    const U v = V::Set1(value);
    size_t i = 0;
    for (; i + N <= n; i += N) V::Store(p + i, v, v, V::AllLanes());
    for (; i < n; ++i) p[i] = value;
}

void ONDAVI_KERNEL_NAME(Fill16)(uint16_t* p, size_t n, uint16_t value) {
    if ((value >> 8) == (value & 0xFFu)) {
        std::memset(p, value & 0xFF, n * sizeof(uint16_t));
        return;
    }
    const U v = V::Set1(value * 0x00010001u);
    size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) V::Store(reinterpret_cast<uint32_t*>(p + i), v, v, V::AllLanes());
    for (; i < n; ++i) p[i] = value;
}

// ---- the table -----------------------------------------------------------------------

template <int kVariant>
struct Variant {
    static constexpr BlendKind kBlend = static_cast<BlendKind>(kVariant / (2 * kDepthKinds));
    static constexpr bool kAlphaTest = (kVariant / kDepthKinds) % 2 != 0;
    static constexpr int kDepth = kVariant % kDepthKinds;
    // The perspective rows step their depths whether flat or not.
    static constexpr int kPerspectiveDepth = kDepth == 3 ? 1 : kDepth;
    static constexpr bool kPerspectivePlain = kBlend == BlendKind::kOpaque && !kAlphaTest;
    static_assert(KernelVariant(kBlend, kAlphaTest, kDepth) == kVariant);
};

// The perspective rows, into a set (one made with another V, too): those
// of depth kind kOnlyDepth only (all for -1), but for kind kSkipDepth.
template <int kOnlyDepth, int kSkipDepth, int... kVariants>
constexpr void SetPerspectiveRows(KernelSet& s, std::integer_sequence<int, kVariants...>) {
    // The perspective kernels read the blend and the alpha test as they
    // run, but for opaque untested drawing.
    auto set = [&]<int kVariant>() {
        constexpr int kDepth = Variant<kVariant>::kPerspectiveDepth;
        if constexpr ((kOnlyDepth < 0 || kDepth == kOnlyDepth) && kDepth != kSkipDepth)
            s.perspectiveRows[kVariant] = ONDAVI_KERNEL_NAME(PerspectiveRows)<Variant<kVariant>::kPerspectiveDepth,
                                                                             Variant<kVariant>::kPerspectivePlain>;
    };
    (set.template operator()<kVariants>(), ...);
}

template <int kOnlyDepth = -1>
constexpr KernelSet WithPerspectiveRows(KernelSet s) {
    SetPerspectiveRows<kOnlyDepth, -1>(s, std::make_integer_sequence<int, kKernelVariants>{});
    return s;
}

// Constant-initialised (nothing of this instruction set runs before a CPU
// check has chosen it). kSkipDepth: the perspective rows of that depth
// kind left out (another V's take their place; not compiled here).
template <int kSkipDepth, int... kVariants>
constexpr KernelSet MakeKernelSet(SimdTarget target, std::integer_sequence<int, kVariants...> variants) {
    KernelSet s;
    s.target = target;
    ((s.spriteRect[kVariants] = ONDAVI_KERNEL_NAME(SpriteRect)<Variant<kVariants>::kBlend, Variant<kVariants>::kAlphaTest,
                                                               Variant<kVariants>::kDepth>),
     ...);
    ((s.spriteRow[kVariants] = ONDAVI_KERNEL_NAME(SpriteRow)<Variant<kVariants>::kBlend, Variant<kVariants>::kAlphaTest,
                                                             Variant<kVariants>::kDepth>),
     ...);
    ((s.spriteColumnRun[kVariants] = ONDAVI_KERNEL_NAME(SpriteColumnRun)<
          Variant<kVariants>::kBlend, Variant<kVariants>::kAlphaTest, Variant<kVariants>::kDepth>),
     ...);
    SetPerspectiveRows<-1, kSkipDepth>(s, variants);
    s.fill32 = ONDAVI_KERNEL_NAME(Fill32);
    s.fill16 = ONDAVI_KERNEL_NAME(Fill16);
    s.steadyColour[0] = ONDAVI_KERNEL_NAME(SteadyColour)<BlendKind::kOpaque>;
    s.steadyColour[1] = ONDAVI_KERNEL_NAME(SteadyColour)<BlendKind::kSrcAlpha>;
    s.steadyColour[2] = ONDAVI_KERNEL_NAME(SteadyColour)<BlendKind::kGeneral>;
    return s;
}

template <int kSkipDepth = -1>
constexpr KernelSet MakeKernelSet(SimdTarget target) {
    return MakeKernelSet<kSkipDepth>(target, std::make_integer_sequence<int, kKernelVariants>{});
}

}  // namespace platform::soft::detail::ONDAVI_KERNEL_TARGET
