// Which kernel set draws use, and which draw states the kernels cover.
#include "platform/soft/pipeline_kernels.h"

#include <emmintrin.h>

#include <algorithm>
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

void SettleRows(RenderTarget& rt, int y0, int y1, uint8_t planes) {
    PendingClear* p = rt.pending;
    if (!p) return;
    y0 = std::max(y0, p->first);
    y1 = std::min(y1, p->end);
    const KernelSet* kernels = ActiveKernels();
    const size_t width = static_cast<size_t>(rt.width);
    for (int y = y0; y < y1; ++y) {
        uint8_t& row = p->rows[static_cast<size_t>(y)];
        const uint8_t todo = row & planes;
        if (!todo) continue;
        if (todo & PendingClear::kColor)
            FillColor(kernels, rt.color + static_cast<size_t>(y) * static_cast<size_t>(rt.colorPitch), width, p->color);
        if ((todo & PendingClear::kDepth) && rt.depth)
            FillDepth(kernels, rt.depth + static_cast<size_t>(y) * static_cast<size_t>(rt.depthPitch), width, p->depth);
        row = static_cast<uint8_t>(row & ~todo);
    }
    p->Trim();
    if (p->Empty()) rt.pending = nullptr;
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
