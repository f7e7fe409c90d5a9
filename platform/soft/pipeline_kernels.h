// The SIMD kernels of the pixel stage, one set per instruction set
// (pipeline_kernels_sse2.cpp, _avx2.cpp, _avx512.cpp, all compiled from
// pipeline_kernels_impl.h). Each kernel is specialised for a few of the
// states at compile time (below); the set-up picks the specialisation once
// per primitive (pipeline_setup.cpp).
//
// The kernels give the reference path's pixels bit for bit: the same 8-bit
// products (round(a*b/255)), the same blend min(255, round(min(S*Fs + D*Fd,
// 65535) / 255)), the same depths, and for perspective rows the same float
// operations in the same order from the same per-chunk starting values (no
// fused multiply-add: the kernel files are built with -ffp-contract=off).
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/soft/pipeline_raster.h"
#include "platform/soft/simd.h"

namespace platform::soft::detail {

// Compile-time specialisations: blend kind x alpha test x depth (none,
// LESSEQUAL, another function, LESSEQUAL at one flat depth). The rest of the
// state is resolved at set-up into masks and constants the kernels apply
// without branching (SpanKernel), or read as they run; it stays the same
// through a primitive, so those branches are predicted.
constexpr int kDepthKinds = 4;
constexpr int kKernelVariants = 3 * 2 * kDepthKinds;

constexpr int KernelVariant(BlendKind blend, bool alphaTest, int depth) {
    return (static_cast<int>(blend) * 2 + alphaTest) * kDepthKinds + depth;
}

struct KernelSet {
    SimdTarget target = SimdTarget::kNone;
    // Affine rectangles and rows whose texels are slot 0's level 0 one to
    // one (Tri::texelOrigin); thin, tall rectangles go column by column.
    RectRoutine spriteRect[kKernelVariants] = {};
    RowRoutine spriteRow[kKernelVariants] = {};
    // Columns of quads of one kernel state drawn in a row (ColumnJob), each
    // as spriteRect draws it: their entry and set-up made once.
    ColumnsRoutine spriteColumnRun[kKernelVariants] = {};
    // Perspective rows of one diffuse colour and one texture level, point or
    // bilinear, depth tested first (specialised for the depth test only).
    RowsRoutine perspectiveRows[kKernelVariants] = {};
    // Clears: n values from p on.
    void (*fill32)(uint32_t* p, size_t n, uint32_t value) = nullptr;
    void (*fill16)(uint16_t* p, size_t n, uint16_t value) = nullptr;
    // The colour a sprite row of n texels of the one value `texel` leaves
    // where its alpha test passes and every depth passes (SteadyRow), per
    // blend kind: n pixels from color on blended, no depth touched.
    void (*steadyColour[3])(const SpanKernel& k, uint32_t texel, uint32_t* color, int n) = {};
};

// The thread's set-up for the column runs' columns (one for every kernel
// set and variant: a set-up is large).
Tri& ColumnRunTri();

// The kernels of `target`; null for kNone and for targets this build lacks.
const KernelSet* KernelsFor(SimdTarget target);
// The kernels of the active target (ActiveSimdTarget), or null.
const KernelSet* ActiveKernels();

// Whether the kernels cover the draw's state, and its set-up if so (all but
// the diffuse colour and the depth buffer, which each primitive gives).
bool SetupSpanKernel(const Derived& d, const SlotRuntime* slots, SpanKernel& k);

// Whether slot 0 multiplies by a white diffuse colour or not at all: the
// stage's colour and alpha are the texel (round(x * 255 / 255) = x).
inline bool TexelOnly(const SpanKernel& k) {
    const bool white = k.diffuse == 0xFFFFFFFFu;
    return (k.colorOp == Derived::kTexture || (k.colorOp == Derived::kModulate && white)) &&
           (k.alphaOp == Derived::kTexture || (k.alphaOp == Derived::kModulate && white));
}

// The primitive's diffuse colour and what follows from it.
inline void SetKernelDiffuse(SpanKernel& k, uint32_t diffuse) {
    k.diffuse = diffuse;
    k.texOnly = TexelOnly(k);
    k.diffusePart = diffuse & k.diffuseBytes;
}

// Where a 1:1 sprite's texels lie in slot 0's level 0 and that level's
// summary (TexelSummary); with `rejects`, blocks (and rows) whose highest
// alpha is at most `limit` are rejected whole by the alpha test.
struct TexelRows {
    const TexelSummary* summary = nullptr;
    const TextureLevel* level = nullptr;  // whose summary
    bool rejects = false;
    int limit = 0;
    int texelX = 0, texelY = 0;  // the texel under pixel (t.originX, t.originY)
};

// Whether slot 0's level 0 is the level t reads one to one, with its texel
// pitch, and its summary is at hand (no lock open); fills `out` if so,
// `rejects` where the alpha test of t's kernel rejects every texel of at
// most some alpha (GREATER, GREATEREQUAL, on an alpha at most the texel's:
// texel or modulated).
bool FindTexelRows(const DrawContext& ctx, const Tri& t, TexelRows& out);

// The summary of `level` as its texels are now (derived again after a
// write), or null while a lock on it is open.
const TexelSummary* TexelSummaryOf(const TextureLevel& level);

// n values from p on, with the kernels' fills where there are kernels.
inline void FillColor(const KernelSet* kernels, uint32_t* p, size_t n, uint32_t value) {
    if (kernels)
        kernels->fill32(p, n, value);
    else
        std::fill_n(p, n, value);
}
inline void FillDepth(const KernelSet* kernels, uint16_t* p, size_t n, uint16_t value) {
    if (kernels)
        kernels->fill16(p, n, value);
    else
        std::fill_n(p, n, value);
}

// ---- rows kept as their work ---------------------------------------------------
//
// A sprite that overwrites a row holding a pending clear whole with opaque
// texels (the background) leaves the row's colour as a recipe: the copy,
// and then each blend of one colour over the whole row (the scan-line
// overlay), all at depths that pass everywhere, their depths written at
// once. The recipe is written out when anything else reads or writes the
// row (only the columns it touches: the cube's), or at the present, where
// a frame memory that keeps what was drawn into it (its generation, from
// the presentation target) still holds, outside the columns written
// otherwise, what the same recipe made there at its last present: those
// columns are passed over.
struct RecipeOp {
    enum Kind : uint8_t { kCopy = 1, kSteady = 2 };
    Kind kind = kCopy;
    BlendKind blend = BlendKind::kOpaque;  // kSteady: the kernel's blend
    const KernelSet* kernels = nullptr;    // kSteady: whose steadyColour
    SpanKernel kernel;                     // kSteady
    const TextureLevel* level = nullptr;   // kCopy: the texels' level at `revision`
    uint64_t revision = 0;
    const uint32_t* texels = nullptr;  // kCopy: row y0's texels under column 0, rows `pitch` apart
    ptrdiff_t pitch = 0;
    int y0 = 0;
};

struct RowRecipe {
    static constexpr int kMaxOps = 4;
    uint8_t count = 0;
    uint8_t op[kMaxOps] = {};       // into Recipes::ops
    uint32_t texel[kMaxOps] = {};   // kSteady: the row's one texel
    int lo = 0, hi = -1;            // the columns written out already (none: lo > hi)
};

// What a frame memory holds from its last present: per row (where valid),
// the recipe written there, outside its columns [lo, hi].
struct KeptFrame {
    const uint32_t* color = nullptr;
    uint64_t generation = 0;  // 0: nothing kept
    int pitch = 0, width = 0, height = 0;
    std::vector<RowRecipe> rows;
    std::vector<uint8_t> valid;
    std::vector<RecipeOp> ops;
    uint64_t used = 0;  // when last presented (the oldest goes first)
};

struct Recipes {
    static constexpr size_t kMaxOps = 32;
    bool enabled = true;
    std::vector<RowRecipe> rows;  // per row of the target, where kRecipe
    std::vector<RecipeOp> ops;    // the current frame's
    // Per row: its colour memory still holds what the last present of this
    // memory showed, outside the columns its recipe wrote out.
    std::vector<uint8_t> clean;
    KeptFrame kept[3];
    uint64_t presents = 0;
    // Rows passed over at presents (for the tests and figures).
    uint64_t keptPixels = 0, writtenPixels = 0;
    // Kept colour not written where a primitive drawing next covers it.
    uint64_t coveredPixels = 0;
    // Spans of a primitive wholly behind a kept row's depth: its colour left kept.
    uint64_t hiddenSpans = 0;

    void Size(int height) {
        rows.assign(static_cast<size_t>(height > 0 ? height : 0), RowRecipe{});
        clean.assign(rows.size(), 0);
        ops.clear();
        for (KeptFrame& k : kept) k = KeptFrame{};
    }
};

// The colours of columns [a, b] of row y as its recipe makes them.
void WriteRecipe(const Recipes& r, const RowRecipe& row, int y, uint32_t* color, int a, int b);

// A whole-target clear now pending on every row: rows whose colour memory
// is its last present's (`armed`: nothing written since, nor on rows still
// pending) are clean.
void ClearPending(PendingClear& p, bool armed);

// At a present: writes out every row's pending colour (clear or recipe),
// passing over what the memory holds already where it keeps what was drawn
// into it (generation non-zero), and remembers what it holds.
void SettleShown(RenderTarget& rt, PendingClear& p, uint64_t generation);

// Writes out what rows [y0, y1) of rt hold pending for columns [x0, x1]:
// recipes and depths for those columns only, clears whole. coveredAt >= 0:
// a primitive that stores its colour in every pixel of those columns whose
// depth passes LESSEQUAL, at depths no farther than coveredAt, draws there
// next; where the columns' kept depth lies farther every pixel passes, and
// their kept colour is not written (the primitive overwrites it).
// hiddenAt >= 0: the primitive's depths lie no nearer than hiddenAt; where
// the columns' kept depth lies nearer every pixel fails LESSEQUAL, and their
// kept colour stays kept (the primitive writes none of it).
void SettleBox(RenderTarget& rt, int x0, int x1, int y0, int y1, int coveredAt = -1, int hiddenAt = -1);
// SettleBox for each of `count` row spans (one a row), columns lo..hi of row y.
void SettleSpans(RenderTarget& rt, const RowSpan* spans, int count, int coveredAt, int hiddenAt);

// Whether a primitive drawn with k stores its colour in every pixel whose
// depth passes (no alpha test, no blend reading the target, every channel
// written), testing depth with LESSEQUAL.
inline bool StoresWherePassing(const SpanKernel& k) {
    return k.blendKind == BlendKind::kOpaque && !k.alphaTest && k.writeMask == 0xFFFFFFFFu && k.depth &&
           k.zFunc == D3DCMP_LESSEQUAL;
}

// Writes out what rows [y0, y1) of rt still hold of its pending clear in
// `planes` (PendingClear::kColor, kDepth); once no row holds any, rt has
// none.
void SettleRows(RenderTarget& rt, int y0, int y1, uint8_t planes = PendingClear::kColor | PendingClear::kDepth);
inline void SettleAll(RenderTarget& rt, uint8_t planes = PendingClear::kColor | PendingClear::kDepth) {
    if (rt.pending) SettleRows(rt, 0, rt.height, planes);
}

// The specialisation for k on a primitive whose depth is flat or not.
inline int KernelVariant(const SpanKernel& k, bool flatDepth) {
    const int depth = !k.depth ? 0 : (k.zFunc != D3DCMP_LESSEQUAL ? 2 : (flatDepth ? 3 : 1));
    return KernelVariant(k.blendKind, k.alphaTest, depth);
}

#if !defined(ONDAVI_SIMD_OFF)
extern const KernelSet kKernelsSse2;
extern const KernelSet kKernelsAvx2;
extern const KernelSet kKernelsAvx512;
#endif

}  // namespace platform::soft::detail
