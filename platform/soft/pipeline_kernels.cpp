// Which kernel set draws use, and which draw states the kernels cover.
#include "platform/soft/pipeline_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::soft::detail {

const KernelSet* KernelsFor(SimdTarget target) {
#if defined(ONDAVI_SIMD_OFF)
    (void)target;
    return nullptr;
#else
    switch (target) {
        case SimdTarget::kNone: return nullptr;
        case SimdTarget::kSse2: return &kKernelsSse2;
        case SimdTarget::kAvx2: return &kKernelsAvx2;
        case SimdTarget::kAvx512: return &kKernelsAvx512;
    }
    return nullptr;
#endif
}

const KernelSet* ActiveKernels() { return KernelsFor(ActiveSimdTarget()); }

Tri& ColumnRunTri() {
    thread_local Tri t;
    return t;
}

namespace {

bool FactorCovered(DWORD f) {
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

constexpr uint32_t kColourBytes = 0x00FFFFFFu, kAlphaByte = 0xFF000000u;

// Adds factor f for the bytes `bytes` to `terms`; false for a factor that
// reads the destination.
bool AddFactorTerms(DWORD f, uint32_t bytes, uint32_t blendFactor, SpanKernel::FactorTerms& terms) {
    switch (f) {
        case D3DBLEND_ZERO: return true;
        case D3DBLEND_ONE: terms.invert |= bytes; return true;
        case D3DBLEND_SRCCOLOR: terms.fromSource |= bytes; return true;
        case D3DBLEND_INVSRCCOLOR:
            terms.fromSource |= bytes;
            terms.invert |= bytes;
            return true;
        case D3DBLEND_SRCALPHA: terms.fromAlpha |= bytes; return true;
        case D3DBLEND_INVSRCALPHA:
            terms.fromAlpha |= bytes;
            terms.invert |= bytes;
            return true;
        case 14: terms.constant |= blendFactor & bytes; return true;  // BLENDFACTOR
        case 15:                                                      // INVBLENDFACTOR
            terms.constant |= blendFactor & bytes;
            terms.invert |= bytes;
            return true;
        default: return false;
    }
}

// The alpha test as a range of the alpha byte modulo 256: alphas a with
// (a - low) mod 256 < width pass. A width of 256: every alpha passes.
void AlphaRange(DWORD func, uint32_t ref, uint32_t& low, uint32_t& width) {
    low = 0;
    switch (func) {
        case D3DCMP_NEVER: width = 0; return;
        case D3DCMP_LESS: width = ref; return;
        case D3DCMP_EQUAL: low = ref; width = 1; return;
        case D3DCMP_LESSEQUAL: width = ref + 1; return;
        case D3DCMP_GREATER: low = ref + 1; width = 255 - ref; return;
        case D3DCMP_NOTEQUAL: low = ref + 1; width = 255; return;
        case D3DCMP_GREATEREQUAL: low = ref; width = 256 - ref; return;
        default: width = 256; return;
    }
}

}  // namespace

bool SetupSpanKernel(const Derived& d, const SlotRuntime* slots, SpanKernel& k) {
    if (d.numStages != 1 || d.simpleColor == Derived::kNotSimple || d.simpleAlpha == Derived::kNotSimple) return false;
    if (d.numSlots != 1 || d.stages[0].slot != 0 || !slots[0].bound || d.specularAdd) return false;
    if (d.blendKind == BlendKind::kGeneral) {
        if (d.blendOp != D3DBLENDOP_ADD || d.blendOpAlpha != D3DBLENDOP_ADD) return false;
        if (!FactorCovered(d.srcBlend) || !FactorCovered(d.dstBlend) || !FactorCovered(d.srcBlendAlpha) ||
            !FactorCovered(d.dstBlendAlpha))
            return false;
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
    // The alpha test on the colour's top byte: subtracting low << 24 leaves
    // (a - low) mod 256 there and the rest as it was, so the test is one
    // unsigned comparison with width << 24, made signed by the sign bit.
    uint32_t low = 0, width = 0;
    AlphaRange(k.alphaFunc, k.alphaRef, low, width);
    if (width >= 256) k.alphaTest = false;
    k.alphaBias = 0x80000000u - (low << 24);
    k.alphaBound = (width << 24) ^ 0x80000000u;
    k.texelBytes = k.diffuseBytes = k.productBytes = 0;
    for (const auto& [op, bytes] : {std::pair{k.colorOp, kColourBytes}, std::pair{k.alphaOp, kAlphaByte}})
        (op == Derived::kTexture ? k.texelBytes : (op == Derived::kDiffuse ? k.diffuseBytes : k.productBytes)) |= bytes;
    k.srcTerms = k.dstTerms = {};
    k.sourceFactors = AddFactorTerms(k.srcBlend, kColourBytes, k.blendFactor, k.srcTerms) &&
                      AddFactorTerms(k.srcBlendAlpha, kAlphaByte, k.blendFactor, k.srcTerms) &&
                      AddFactorTerms(k.dstBlend, kColourBytes, k.blendFactor, k.dstTerms) &&
                      AddFactorTerms(k.dstBlendAlpha, kAlphaByte, k.blendFactor, k.dstTerms);
    return true;
}

const TexelSummary* TexelSummaryOf(const TextureLevel& level) {
    if (level.writeLocks > 0) return nullptr;
    TexelSummary& b = level.summary;
    const int w = level.width, h = level.height;
    if (w <= 0 || h <= 0 || level.texels.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) return nullptr;
    if (b.built && b.revision == level.revision && b.texels == level.texels.data() && b.width == w && b.height == h)
        return &b;
    constexpr int kBlock = TexelSummary::kBlock;
    b.built = false;
    b.blocksPerRow = (w + kBlock - 1) / kBlock;
    b.rowMax.assign(static_cast<size_t>(h), 0);
    b.rowMin.assign(static_cast<size_t>(h), 0);
    b.rowMinBlock.assign(static_cast<size_t>(h), 0);
    b.rowUniform.assign(static_cast<size_t>(h), 0);
    b.rowSettled.assign(static_cast<size_t>(h), 0);
    b.rowTexel.assign(static_cast<size_t>(h), 0);
    b.blockMax.assign(static_cast<size_t>(h) * static_cast<size_t>(b.blocksPerRow), 0);
    b.blockMin.assign(static_cast<size_t>(h) * static_cast<size_t>(b.blocksPerRow), 0);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = level.texels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        uint8_t* blocks = b.blockMax.data() + static_cast<size_t>(y) * static_cast<size_t>(b.blocksPerRow);
        uint8_t* lows = b.blockMin.data() + static_cast<size_t>(y) * static_cast<size_t>(b.blocksPerRow);
        const uint32_t first = row[0];
        const __m128i firstLanes = _mm_set1_epi32(static_cast<int>(first));
        __m128i same = _mm_set1_epi32(-1);
        bool uniform = true;
        uint32_t rowHigh = 0, rowLow = 255, lowestBlock = 255;
        int settled = 0;
        for (int x0 = 0; x0 < w; x0 += kBlock) {
            const int x1 = std::min(w, x0 + kBlock);
            uint32_t high = 0, low = 255;
            int x = x0;
            static_assert(kBlock % 4 == 0);
            if (x1 - x0 == kBlock) {
                // Each byte's highest and lowest over the block and whether
                // every texel is the row's first, four texels at a time
                // (SSE2, the baseline); the alpha bytes are every fourth.
                __m128i m = _mm_setzero_si128(), l = _mm_set1_epi32(-1);
                for (; x < x1; x += 4) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                    m = _mm_max_epu8(m, v);
                    l = _mm_min_epu8(l, v);
                    same = _mm_and_si128(same, _mm_cmpeq_epi32(v, firstLanes));
                }
                alignas(16) uint32_t lanes[4], lowLanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
                _mm_store_si128(reinterpret_cast<__m128i*>(lowLanes), l);
                for (uint32_t lane : lanes) high = std::max(high, lane >> 24);
                for (uint32_t lane : lowLanes) low = std::min(low, lane >> 24);
            }
            for (; x < x1; ++x) {
                high = std::max(high, row[x] >> 24);
                low = std::min(low, row[x] >> 24);
                uniform = uniform && row[x] == first;
            }
            blocks[x0 / kBlock] = static_cast<uint8_t>(high);
            lows[x0 / kBlock] = static_cast<uint8_t>(low);
            rowHigh = std::max(rowHigh, high);
            rowLow = std::min(rowLow, low);
            lowestBlock = std::min(lowestBlock, high);
            settled += high == low && (high == 0 || high == 255);
        }
        uniform = uniform && _mm_movemask_epi8(same) == 0xFFFF;
        b.rowMax[static_cast<size_t>(y)] = static_cast<uint8_t>(rowHigh);
        b.rowMin[static_cast<size_t>(y)] = static_cast<uint8_t>(rowLow);
        b.rowMinBlock[static_cast<size_t>(y)] = static_cast<uint8_t>(lowestBlock);
        b.rowUniform[static_cast<size_t>(y)] = uniform ? 1 : 0;
        b.rowSettled[static_cast<size_t>(y)] = 4 * settled >= 3 * b.blocksPerRow ? 1 : 0;
        b.rowTexel[static_cast<size_t>(y)] = first;
    }
    b.revision = level.revision;
    b.texels = level.texels.data();
    b.width = w;
    b.height = h;
    b.built = true;
    return &b;
}

namespace {

// fn(from, to) for each run (at most two) of the columns [a, b] that lie
// outside [lo, hi] (all of them where lo > hi: none written yet).
template <class Fn>
void ForEachOutside(int a, int b, int lo, int hi, Fn&& fn) {
    if (a > b) return;
    if (lo > hi) {
        fn(a, b);
        return;
    }
    if (a < lo) fn(a, std::min(b, lo - 1));
    if (b > hi) fn(std::max(a, hi + 1), b);
}

// [lo, hi] widened to take in [a, b] (where lo > hi: [a, b]).
void Widen(int& lo, int& hi, int a, int b) {
    if (lo > hi) {
        lo = a;
        hi = b;
        return;
    }
    lo = std::min(lo, a);
    hi = std::max(hi, b);
}

// Row y's recipe written out over its whole width but the columns written
// already; the row then holds none.
void WriteWholeRecipe(RenderTarget& rt, PendingClear& p, int y) {
    Recipes& r = *p.recipes;
    RowRecipe& row = r.rows[static_cast<size_t>(y)];
    uint32_t* color = rt.color + static_cast<size_t>(y) * static_cast<size_t>(rt.colorPitch);
    ForEachOutside(0, rt.width - 1, row.lo, row.hi, [&](int a, int b) { WriteRecipe(r, row, y, color, a, b); });
    r.clean[static_cast<size_t>(y)] = 0;
    p.rows[static_cast<size_t>(y)] &= static_cast<uint8_t>(~PendingClear::kRecipe);
}

// No row holds a recipe any more: the frame's operations go.
void ForgetOpsIfDone(const PendingClear& p) {
    if (!p.recipes) return;
    for (int y = p.first; y < p.end; ++y)
        if (p.rows[static_cast<size_t>(y)] & PendingClear::kRecipe) return;
    p.recipes->ops.clear();
}

bool SameOp(const RecipeOp& a, const RecipeOp& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == RecipeOp::kCopy)
        return a.level == b.level && a.revision == b.revision && a.texels == b.texels && a.pitch == b.pitch &&
               a.y0 == b.y0;
    return a.blend == b.blend && a.kernels == b.kernels &&
           std::memcmp(&a.kernel, &b.kernel, sizeof a.kernel) == 0;  // copied whole, padding too
}

}  // namespace

void WriteRecipe(const Recipes& r, const RowRecipe& row, int y, uint32_t* color, int a, int b) {
    const int n = b - a + 1;
    for (int i = 0; i < row.count; ++i) {
        const RecipeOp& op = r.ops[row.op[i]];
        if (op.kind == RecipeOp::kCopy)
            std::memcpy(color + a, op.texels + static_cast<ptrdiff_t>(y - op.y0) * op.pitch + a,
                        sizeof(uint32_t) * static_cast<size_t>(n));
        else
            op.kernels->steadyColour[static_cast<int>(op.blend)](op.kernel, row.texel[i], color + a, n);
    }
}

void SettleRows(RenderTarget& rt, int y0, int y1, uint8_t planes) {
    PendingClear* p = rt.pending;
    if (!p) return;
    y0 = std::max(y0, p->first);
    y1 = std::min(y1, p->end);
    const KernelSet* kernels = ActiveKernels();
    const size_t width = static_cast<size_t>(rt.width);
    bool recipes = false;
    const bool colour = (planes & (PendingClear::kColor | PendingClear::kRecipe)) != 0;
    for (int y = y0; y < y1; ++y) {
        uint8_t& row = p->rows[static_cast<size_t>(y)];
        if (colour && (row & PendingClear::kRecipe)) {
            WriteWholeRecipe(rt, *p, y);
            recipes = true;
        }
        const uint8_t todo = row & planes & (PendingClear::kColor | PendingClear::kDepth);
        if (!todo) continue;
        if (todo & PendingClear::kColor) {
            FillColor(kernels, rt.color + static_cast<size_t>(y) * static_cast<size_t>(rt.colorPitch), width, p->color);
            if (p->recipes) p->recipes->clean[static_cast<size_t>(y)] = 0;
        }
        if ((todo & PendingClear::kDepth) && rt.depth) {
            uint16_t* depth = rt.depth + static_cast<size_t>(y) * static_cast<size_t>(rt.depthPitch);
            const size_t i = static_cast<size_t>(y);
            const uint16_t z = p->depthOf[i];
            ForEachOutside(0, rt.width - 1, p->depthLo[i], p->depthHi[i], [&](int a, int b) {
                FillDepth(kernels, depth + a, static_cast<size_t>(b - a + 1), z);
            });
            p->SetDepth(y, z);
        }
        row = static_cast<uint8_t>(row & ~todo);
    }
    if (recipes) ForgetOpsIfDone(*p);
    p->Trim();
    if (p->Empty()) rt.pending = nullptr;
}

namespace {

// SettleBox for row y of the pending p (held in part at most), columns
// [x0, x1] inside the row.
[[gnu::always_inline]] inline void SettleRowColumns(RenderTarget& rt, PendingClear* p, const KernelSet* kernels, int y,
                                                    int x0, int x1, int coveredAt, int hiddenAt) {
    const size_t i = static_cast<size_t>(y);
    const uint8_t held = p->rows[i];
    if (!held) return;
    if (held & PendingClear::kColor) {
        SettleRows(rt, y, y + 1);
        return;
    }
    // Of a recipe and a pending depth, the box's columns not written
    // yet, and any between them and those written (one span written
    // out per row and plane).
    // Hidden: every pixel fails against the kept depth of the columns
    // not written yet (a margin of two for the interpolation); those
    // written hold the recipe's colour already.
    const bool hidden = hiddenAt >= 0 && (held & PendingClear::kRecipe) && (held & PendingClear::kDepth) &&
                        rt.depth && hiddenAt >= static_cast<int>(p->depthOf[i]) + 3;
    if (hidden) ++p->recipes->hiddenSpans;
    if ((held & PendingClear::kRecipe) && !hidden) {
        Recipes& r = *p->recipes;
        RowRecipe& row = r.rows[i];
        uint32_t* color = rt.color + i * static_cast<size_t>(rt.colorPitch);
        // Covered: the columns not written yet hold the kept depth (the
        // depth's written columns are the recipe's, or none), farther
        // than the primitive's (a margin of two for its interpolation).
        const bool covered = coveredAt >= 0 && (held & PendingClear::kDepth) && rt.depth &&
                             (p->DepthWhole(y) || (p->depthLo[i] == row.lo && p->depthHi[i] == row.hi)) &&
                             coveredAt + 2 <= static_cast<int>(p->depthOf[i]);
        auto write = [&](int a, int b) { WriteRecipe(r, row, y, color, a, b); };
        if (covered) ForEachOutside(x0, x1, row.lo, row.hi, [&](int a, int b) { r.coveredPixels += b - a + 1; });
        // The columns between those written and the box, and the box's
        // own where not covered.
        int lo = row.lo, hi = row.hi;
        Widen(lo, hi, x0, x1);
        ForEachOutside(lo, hi, row.lo, row.hi, [&](int a, int b) {
            if (covered)
                ForEachOutside(a, b, x0, x1, write);
            else
                write(a, b);
        });
        row.lo = lo;
        row.hi = hi;
    }
    if ((held & PendingClear::kDepth) && rt.depth) {
        uint16_t* depth = rt.depth + i * static_cast<size_t>(rt.depthPitch);
        const uint16_t z = p->depthOf[i];
        int lo = p->depthLo[i], hi = p->depthHi[i];
        Widen(lo, hi, x0, x1);
        ForEachOutside(lo, hi, p->depthLo[i], p->depthHi[i],
                       [&](int a, int b) { FillDepth(kernels, depth + a, static_cast<size_t>(b - a + 1), z); });
        p->depthLo[i] = lo;
        p->depthHi[i] = hi;
    }
}

}  // namespace

void SettleBox(RenderTarget& rt, int x0, int x1, int y0, int y1, int coveredAt, int hiddenAt) {
    PendingClear* p = rt.pending;
    if (!p) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, rt.width - 1);
    y0 = std::max(y0, p->first);
    y1 = std::min(y1, p->end);
    if (x0 > x1) return;
    const KernelSet* kernels = ActiveKernels();
    for (int y = y0; y < y1 && rt.pending; ++y) SettleRowColumns(rt, p, kernels, y, x0, x1, coveredAt, hiddenAt);
}

void SettleSpans(RenderTarget& rt, const RowSpan* spans, int count, int coveredAt, int hiddenAt) {
    const KernelSet* kernels = ActiveKernels();
    for (int k = 0; k < count && rt.pending; ++k) {
        PendingClear* p = rt.pending;
        const RowSpan& s = spans[k];
        const int x0 = std::max(s.lo, 0), x1 = std::min(s.hi, rt.width - 1);
        if (s.y < p->first || s.y >= p->end || x0 > x1) continue;
        SettleRowColumns(rt, p, kernels, s.y, x0, x1, coveredAt, hiddenAt);
    }
}

void ClearPending(PendingClear& p, bool armed) {
    if (!p.recipes) return;
    Recipes& r = *p.recipes;
    for (size_t y = 0; y < r.clean.size() && y < p.rows.size(); ++y) {
        const uint8_t held = static_cast<int>(y) >= p.first && static_cast<int>(y) < p.end ? p.rows[y] : 0;
        if (held & PendingClear::kRecipe) {
            // The clear replaces the recipe; what it wrote out stays written.
            if (r.rows[y].lo <= r.rows[y].hi) r.clean[y] = 0;
            p.rows[y] &= static_cast<uint8_t>(~PendingClear::kRecipe);
        } else if (!(held & PendingClear::kColor)) {
            r.clean[y] = armed ? 1 : 0;  // written as it is since its last present, unless armed
        }
    }
    r.ops.clear();
}

void SettleShown(RenderTarget& rt, PendingClear& p, uint64_t generation) {
    Recipes* r = p.recipes;
    if (!r || !rt.pending) {
        if (r && generation) {
            // Nothing pending: nothing is known of what any row holds.
            for (KeptFrame& k : r->kept)
                if (k.color == rt.color && k.generation == generation) k = KeptFrame{};
        }
        if (rt.pending) SettleRows(rt, 0, rt.height, PendingClear::kColor);
        return;
    }
    // The memory's record, or a new one in place of the oldest.
    KeptFrame* kept = nullptr;
    if (generation) {
        for (KeptFrame& k : r->kept)
            if (k.color == rt.color && k.generation == generation && k.pitch == rt.colorPitch &&
                k.width == rt.width && k.height == rt.height)
                kept = &k;
        if (!kept) {
            kept = &r->kept[0];
            for (KeptFrame& k : r->kept)
                if (k.used < kept->used) kept = &k;
            *kept = KeptFrame{rt.color, generation, rt.colorPitch, rt.width, rt.height};
            kept->rows.assign(static_cast<size_t>(rt.height), RowRecipe{});
            kept->valid.assign(static_cast<size_t>(rt.height), 0);
        }
        kept->used = ++r->presents;
    }
    // This frame's operations as the record's.
    int same[Recipes::kMaxOps];
    for (size_t i = 0; i < r->ops.size(); ++i) {
        same[i] = -1;
        if (kept)
            for (size_t j = 0; j < kept->ops.size(); ++j)
                if (SameOp(r->ops[i], kept->ops[j])) {
                    same[i] = static_cast<int>(j);
                    break;
                }
    }
    auto sameRecipe = [&](const RowRecipe& now, const RowRecipe& then) {
        if (now.count != then.count) return false;
        for (int i = 0; i < now.count; ++i)
            if (same[now.op[i]] != then.op[i] || now.texel[i] != then.texel[i]) return false;
        return true;
    };
    const KernelSet* kernels = ActiveKernels();
    const int width = rt.width;
    for (int y = 0; y < rt.height; ++y) {
        const size_t yi = static_cast<size_t>(y);
        const uint8_t held = p.Holds(y) ? p.rows[yi] : 0;
        uint32_t* color = rt.color + yi * static_cast<size_t>(rt.colorPitch);
        if (held & PendingClear::kRecipe) {
            RowRecipe& row = r->rows[yi];
            const bool unchanged = kept && r->clean[yi] && kept->valid[yi] && sameRecipe(row, kept->rows[yi]);
            // The columns not written yet; where unchanged, only those the
            // record's frame wrote otherwise (the rest holds the recipe's).
            const int from = unchanged ? kept->rows[yi].lo : 0, to = unchanged ? kept->rows[yi].hi : width - 1;
            const int outside = width - (row.lo <= row.hi ? row.hi - row.lo + 1 : 0);
            int written = 0;
            ForEachOutside(from, to, row.lo, row.hi, [&](int a, int b) {
                WriteRecipe(*r, row, y, color, a, b);
                written += b - a + 1;
            });
            r->writtenPixels += static_cast<uint64_t>(written);
            r->keptPixels += static_cast<uint64_t>(outside - written);
            if (kept) {
                kept->rows[yi] = row;  // numbered as this frame's operations, kept below
                kept->valid[yi] = 1;
            }
            p.rows[yi] &= static_cast<uint8_t>(~PendingClear::kRecipe);
        } else {
            if (held & PendingClear::kColor) {
                FillColor(kernels, color, static_cast<size_t>(width), p.color);
                p.rows[yi] &= static_cast<uint8_t>(~PendingClear::kColor);
            }
            if (kept) kept->valid[yi] = 0;
        }
        r->clean[yi] = 0;  // from here on the memory is as drawn; the device arms it again
    }
    if (kept) kept->ops = r->ops;
    r->ops.clear();
    p.Trim();
    if (p.Empty()) rt.pending = nullptr;
}

bool FindTexelRows(const DrawContext& ctx, const Tri& t, TexelRows& out) {
    const SpanKernel& k = t.kernel;
    const Derived& d = *ctx.d;
    if (!d.owner || !t.texelOrigin) return false;
    const TextureData* tex = d.owner->textures[d.slotStage[0]];
    const LevelView& lv = ctx.slots[0].level[0];
    if (!tex || tex->levels.empty()) return false;
    const TextureLevel& level = tex->levels[0];
    // The level the draw sees, and the texels' row pitch its width.
    if (level.texels.data() != lv.texels || level.width != lv.width || level.height != lv.height ||
        t.texelPitch != lv.width)
        return false;
    out.summary = TexelSummaryOf(level);
    if (!out.summary) return false;
    out.level = &level;
    const ptrdiff_t offset = t.texelOrigin - lv.texels;
    out.texelY = static_cast<int>(offset / lv.width);
    out.texelX = static_cast<int>(offset % lv.width);
    // A modulated alpha round(a * d / 255) is at most a.
    out.rejects = false;
    if (k.alphaTest && k.alphaOr == 0 && (k.alphaOp == Derived::kTexture || k.alphaOp == Derived::kModulate)) {
        if (k.alphaFunc == D3DCMP_GREATER) {
            out.limit = static_cast<int>(k.alphaRef);
            out.rejects = true;
        } else if (k.alphaFunc == D3DCMP_GREATEREQUAL && k.alphaRef > 0) {
            out.limit = static_cast<int>(k.alphaRef) - 1;
            out.rejects = true;
        }
    }
    return true;
}

}  // namespace platform::soft::detail
