// Sprite quads: the triangle lists a sprite batch sends (two triangles
// a, b, c and a, c, d per quad, position, diffuse colour and one set of
// texture coordinates, lighting off) drawn without the generic machinery.
// A quad is taken here only when the general path would fill it as one
// rectangle (DrawRectPair) from the same projected corners: its shared
// corners repeat byte for byte, it transforms to w = 1 and it lies inside
// the box where no clip plane can cut it. Then the corners are transformed
// as ProcessVertex does and projected as Project does (with w = 1, 1 / w
// multiplies by one exactly), and the same rectangle test and fill run.
// Anything else goes back to the general path, which defines every pixel.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/soft/pipeline_kernels.h"

namespace platform::soft::detail {

namespace {

// Project() for a position with w = 1 that lies inside the clip planes.
void ProjectUnitW(const DrawContext& c, const ClipVertex& v, ScreenVertex& o) {
    const double xs = c.vpX + (static_cast<double>(v.pos[0]) + 1.0) * 0.5 * c.vpW;
    const double ys = c.vpY + (1.0 - static_cast<double>(v.pos[1])) * 0.5 * c.vpH;
    const double zs = c.vpMinZ + static_cast<double>(v.pos[2]) * (c.vpMaxZ - c.vpMinZ);
    SnapToSubPixels(xs, ys, o);
    o.z = zs;
    o.q = 1.0;
    o.attr = v.attr;
    o.edge = true;
}

bool InsideBox(const DrawContext& c, const ClipVertex& v) {
    const auto& b = c.insideBox;
    return v.pos[3] == 1.0f && v.pos[0] >= b[0][0] && v.pos[0] <= b[0][1] && v.pos[1] >= b[1][0] &&
           v.pos[1] <= b[1][1] && v.pos[2] >= b[2][0] && v.pos[2] <= b[2][1];
}

// RasterRect for a rectangle of one diffuse colour at w = 1 that a sprite
// kernel takes: of SetupTri only what the kernel and the 1:1 proof read
// (the depth plane, slot 0's texture planes and level), of ChooseRoutine
// the sprite kernel's choice, the same operations on the same values.
// Anything else (another routine, a slot that needs its level of detail)
// is RasterRect itself.
void FillOneColourRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       int64_t minX, int64_t maxX, int64_t minY, int64_t maxY) {
    PixelBox box;
    if (!RectPixels(ctx, minX, maxX, minY, maxY, box)) return;
    const int64_t bx0 = box.x0, bx1 = box.x1, by0 = box.y0, by1 = box.y1;
    const Derived& d = *ctx.d;
    const SlotRuntime& r = ctx.slots[0];
    if (!ctx.kernels || !ctx.kernel || d.numSlots != 1 || !r.bound || r.needLod) {
        RasterRect(ctx, a, b, c, minX, maxX, minY, maxY);
        return;
    }
    Tri t;
    t.x0 = a.x;
    t.y0 = a.y;
    const PlaneFit plane(a, b, c);
    plane(a.z, b.z, c.z, t.z);
    t.dz[0] = ToFix32(t.z.gx * 65535.0, kDepthLimit);
    t.dz[1] = ToFix32(t.z.gy * 65535.0, kDepthLimit);
    t.persp = false;
    t.constDiffuse = true;
    t.flatDiffuse = PackColor(a.attr + kAttrDiffuse);
    const double width = r.level[0].width, height = r.level[0].height;
    plane(a.attr[kAttrTex] * width, b.attr[kAttrTex] * width, c.attr[kAttrTex] * width, t.a[kAttrTex]);
    plane(a.attr[kAttrTex + 1] * height, b.attr[kAttrTex + 1] * height, c.attr[kAttrTex + 1] * height,
          t.a[kAttrTex + 1]);
    t.sel[0] = Select(r, 0);
    t.direct[0] = t.sel[0].level == 0 && t.sel[0].level2 < 0;
    t.flatDepth = t.z.gx == 0.0 && t.z.gy == 0.0;
    t.flatZ = QuantizeDepth(ToFix32(t.z.v0 * 65535.0, kDepthLimit));
    SpanKernel& k = t.kernel;
    k = *ctx.kernel;
    SetKernelDiffuse(k, t.flatDiffuse);
    k.depth = d.zEnable && ctx.target->depth;
    if (!OneToOne(ctx, t, bx0, by0, bx1, by1)) {
        RasterRect(ctx, a, b, c, minX, maxX, minY, maxY);
        return;
    }
    MeetDepths(ctx, t, by0, by1);
    ++ctx.scratch->stats.rectangles;
    ctx.kernels->spriteRect[KernelVariant(k, t.flatDepth)](ctx, t, static_cast<int>(bx0), static_cast<int>(by0),
                                              static_cast<int>(bx1), static_cast<int>(by1));
}

static_assert(std::is_trivially_copyable_v<SpanKernel>);

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));
typedef double Double2 __attribute__((vector_size(16)));
typedef int64_t Int2 __attribute__((vector_size(16)));

Double2 ToDouble2(float a, float b) { return __builtin_convertvector((Float2{a, b}), Double2); }

bool BothLanes(Int2 m) { return m[0] != 0 && m[1] != 0; }

// SnapToSubPixels's floor(v * kSubPixel + 0.5) of x and y in one lane
// each: truncated to 32 bits and less one where that lies above v, which is
// the floor for |v| < 2^31 (a lane outside truncates to 0x80000000, and the
// corner is snapped by SnapToSubPixels itself); X / kSubPixel is X * 2^-8
// exactly.
[[gnu::always_inline]] inline void SnapPair(const Double2& xy, ScreenVertex& o) {
    const __m128d v = static_cast<__m128d>(xy * static_cast<double>(kSubPixel) + 0.5);
    const __m128i truncated = _mm_cvttpd_epi32(v);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi32(truncated, _mm_set1_epi32(INT32_MIN))) & 0xFF) != 0) {
        SnapToSubPixels(xy[0], xy[1], o);
        return;
    }
    const __m128d whole = _mm_cvtepi32_pd(truncated);
    const __m128d floor = _mm_sub_pd(whole, _mm_and_pd(_mm_cmpgt_pd(whole, v), _mm_set1_pd(1.0)));
    o.X = _mm_cvttsd_si64(floor);
    o.Y = _mm_cvttsd_si64(_mm_unpackhi_pd(floor, floor));
    const Double2 snapped = static_cast<Double2>(floor) * (1.0 / kSubPixel);
    o.x = snapped[0];
    o.y = snapped[1];
}

// ProjectUnitW's x and y of a corner together, one lane each: x + 1 and
// 1 - y (as -y + 1, the same sum) through the same products and sums.
[[gnu::always_inline]] inline void ProjectCorner(const Double2& offset, const Double2& scale, const float pos[4], ScreenVertex& o) {
    const Double2 p = ToDouble2(pos[0], -pos[1]);
    SnapPair(offset + (p + 1.0) * 0.5 * scale, o);
}
double ProjectDepth(const DrawContext& c, double depthRange, const float pos[4]) {
    return c.vpMinZ + static_cast<double>(pos[2]) * depthRange;
}

// Whether the clip-space corners a, b, c, e (pos[0..3]) share their x and y
// as a screen-aligned rectangle's: kFloatRows where b has a's y and c's x
// and e has c's y and a's x, kFloatColumns where b has a's x and c's y and e
// has c's x and a's y, compared as floats (==), 0 otherwise. Coordinates
// that compare equal project to the same snapped values (ProjectCorner's
// operations on equal values; +0 and -0 give the same p + 1), so that b
// and e need not be projected, and the snapped corners then pass
// DrawProjectedRect's rectangle test (rows, or columns). A NaN compares
// unequal: such quads project every corner.
constexpr int kFloatRows = 1, kFloatColumns = 2;
int FloatRectangle(const float pos[4][4]) {
    Float4 a, b, c, e;
    std::memcpy(&a, pos[0], sizeof a);
    std::memcpy(&b, pos[1], sizeof b);
    std::memcpy(&c, pos[2], sizeof c);
    std::memcpy(&e, pos[3], sizeof e);
    // (b.x, b.y, e.x, e.y) against rows' (c.x, a.y, a.x, c.y) and columns'
    // (a.x, c.y, c.x, a.y).
    const __m128 be = static_cast<__m128>(__builtin_shufflevector(b, e, 0, 1, 4, 5));
    if (_mm_movemask_ps(_mm_cmpeq_ps(be, static_cast<__m128>(__builtin_shufflevector(c, a, 0, 5, 4, 1)))) == 0xF)
        return kFloatRows;
    if (_mm_movemask_ps(_mm_cmpeq_ps(be, static_cast<__m128>(__builtin_shufflevector(a, c, 0, 5, 4, 1)))) == 0xF)
        return kFloatColumns;
    return 0;
}

// What every one-colour quad of a draw shares on the direct path below.
struct DirectQuads {
    bool on = false;  // the draw's state lets the direct path take quads
    Float4 low, high;  // the inside box as (x, y, z, w = 1) bounds
    bool depth = false;  // the kernel's depth test
    Selection sel;
    bool direct = false;
    double width = 0, height = 0;
};

void StartDirectQuads(const DrawContext& ctx, DirectQuads& q) {
    const Derived& d = *ctx.d;
    const SlotRuntime& r = ctx.slots[0];
    // FillOneColourRect's own conditions for the kernel, plus the layout's
    // coordinates reaching slot 0.
    q.on = ctx.kernels && ctx.kernel && d.numSlots == 1 && r.bound && !r.needLod && d.slotCoordIndex[0] == 0;
    if (!q.on) return;
    const auto& b = ctx.insideBox;
    q.low = Float4{b[0][0], b[1][0], b[2][0], 1.0f};
    q.high = Float4{b[0][1], b[1][1], b[2][1], 1.0f};
    q.depth = d.zEnable && ctx.target->depth;
    q.sel = Select(r, 0);
    q.direct = q.sel.level == 0 && q.sel.level2 < 0;
    q.width = r.level[0].width;
    q.height = r.level[0].height;
}

bool QuadsApply(const DrawContext& ctx, const FvfLayout& layout) {
    const Derived& d = *ctx.d;
    return ctx.scratch->fastPathEnabled && ctx.scratch->spriteQuadsEnabled && layout.fvf == kSpriteFvf &&
           !d.lighting && d.fillMode == D3DFILL_SOLID && d.shadeMode != D3DSHADE_FLAT &&
           ctx.insideBox[0][0] <= ctx.insideBox[0][1];
}

// Whether the sprite quads take a draw, and what its quads share, worked
// out again only when what they are made of changes: the derived state,
// the slots, the context and the kernels' state (the scratch's identity
// and setup making), the kernel set, the target's depth
// buffer, the layout and the switches. A sprite batch's draws, which change
// only the world matrix, compare these instead.
struct QuadsSetup {
    uint64_t scratch = 0;  // the scratch's identity; 0: nothing kept
    uint64_t making = 0;
    const KernelSet* kernels = nullptr;
    const SpanKernel* kernel = nullptr;
    const uint16_t* depth = nullptr;
    DWORD fvf = 0;
    bool fastPath = false, spriteQuads = false;
    bool apply = false;
    DirectQuads direct;
};

const QuadsSetup& SetupQuads(const DrawContext& ctx, const FvfLayout& layout) {
    thread_local QuadsSetup kept;
    const PipelineScratch& s = *ctx.scratch;
    if (kept.scratch == s.identity && kept.making == s.setupMaking && kept.kernels == ctx.kernels &&
        kept.kernel == ctx.kernel && kept.depth == ctx.target->depth && kept.fvf == layout.fvf &&
        kept.fastPath == s.fastPathEnabled && kept.spriteQuads == s.spriteQuadsEnabled)
        return kept;
    kept.scratch = s.identity;
    kept.making = s.setupMaking;
    kept.kernels = ctx.kernels;
    kept.kernel = ctx.kernel;
    kept.depth = ctx.target->depth;
    kept.fvf = layout.fvf;
    kept.fastPath = s.fastPathEnabled;
    kept.spriteQuads = s.spriteQuadsEnabled;
    kept.apply = QuadsApply(ctx, layout);
    kept.direct = DirectQuads{};
    if (kept.apply) StartDirectQuads(ctx, kept.direct);
    return kept;
}

// The quantized depth of a flat depth z, kept for the last z asked (bit
// for bit: a function of z alone).
uint16_t FlatDepth(double z) {
    struct Kept {
        uint64_t bits = 0;
        uint16_t depth = 0;
        bool known = false;
    };
    thread_local Kept kept;
    uint64_t bits;
    std::memcpy(&bits, &z, sizeof bits);
    if (!kept.known || kept.bits != bits) kept = Kept{bits, QuantizeDepth(ToFix32(z * 65535.0, kDepthLimit)), true};
    return kept.depth;
}

// PackColor of the diffuse attribute of a corner of `colour`, kept for the
// last colour asked (a function of the colour alone).
uint32_t PackedDiffuse(PipelineScratch& scratch, DWORD colour) {
    if (!scratch.diffuseKnown || scratch.diffuseColour != colour) {
        float diffuse[4];
        SpriteDiffuse(colour, diffuse);
        scratch.diffusePacked = PackColor(diffuse);
        scratch.diffuseColour = colour;
        scratch.diffuseKnown = true;
    }
    return scratch.diffusePacked;
}

// Whether the four corners share one diffuse colour (the usual sprite's):
// their colours then share its conversion and lie on one plane (a + c - b
// is a exactly for values of a float's precision summed in double).
bool OneColour(const uint8_t* const src[4], uint32_t* colour) {
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&c[i], src[i] + kSpriteDiffuse, sizeof c[i]);
    *colour = c[0];
    return c[1] == c[0] && c[2] == c[0] && c[3] == c[0];
}

// Whether two keys are the same, their 48 bytes compared.
bool SameKey(const AlignedKey& a, const AlignedKey& b) {
    const __m128i* x = reinterpret_cast<const __m128i*>(&a);
    const __m128i* y = reinterpret_cast<const __m128i*>(&b);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(x), _mm_loadu_si128(y)),
                                       _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1)),
                                                     _mm_cmpeq_epi32(_mm_loadu_si128(x + 2), _mm_loadu_si128(y + 2))));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The scratch's kept proofs, made at its first keyed quad (false where they
// could not be).
[[gnu::noinline]] bool MakeProofs(PipelineScratch& scratch) {
    try {
        scratch.proofs.resize(kKeptProofs);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The slot of the scratch's kept proofs for a key (null where they could
// not be made), hashed from the texture coordinates, which tell glyph
// columns apart.
[[gnu::always_inline]] inline AlignedProof* ProofSlot(PipelineScratch& scratch, const AlignedKey& k) {
    if (scratch.proofs.empty() && !MakeProofs(scratch)) return nullptr;
    const uint32_t h = (k.tex[0] * 0x9E3779B1u) ^ (k.tex[3] * 0x85EBCA77u) ^ (k.tex[5] * 0xC2B2AE3Du) ^ k.phase;
    return &scratch.proofs[(h * 0x27D4EB2Fu) >> (32 - kKeptProofBits)];
}

// A plane fit through a, b, c, the reciprocal of its determinant kept for
// the next quad of the same size.
[[gnu::always_inline]] inline PlaneFit Fit(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    thread_local PlaneFit::Reciprocal reciprocal;
    return PlaneFit(a, b, c, reciprocal);
}

// OneToOneAligned for the rectangle a (b) c of box, t's texture planes
// fitted first; where `keyed` (b made of a's and c's coordinates, a box no
// scissor cuts) the outcome is kept for its AlignedKey, and one kept
// stands for the fits and the proof.
[[gnu::always_inline]] inline bool ProveAligned(const DrawContext& ctx, const DirectQuads& q, Tri& t,
                                                const float tex[4][2], bool keyed, int shape, const ScreenVertex& a,
                                                const ScreenVertex& b, const ScreenVertex& c, const PixelBox& box) {
    const LevelView& level = ctx.slots[0].level[0];
    AlignedKey key;
    AlignedProof* kept = nullptr;
    if (keyed) {
        std::memcpy(key.tex, tex, sizeof key.tex);  // corners a, b, c
        key.extent[0] = static_cast<int32_t>(c.X - a.X);
        key.extent[1] = static_cast<int32_t>(c.Y - a.Y);
        key.phase = static_cast<uint32_t>(a.X & 255) | static_cast<uint32_t>(a.Y & 255) << 8 |
                    static_cast<uint32_t>(shape) << 16;
        key.width = level.width;
        key.height = level.height;
        key.sampling = static_cast<uint32_t>(q.sel.filter) << 1 | (q.direct ? 1u : 0u);
        kept = ProofSlot(*ctx.scratch, key);
        if (kept && SameKey(kept->key, key)) {
            ++ctx.scratch->stats.keptProofs;
            if (!kept->oneToOne) return false;
            TakeTexelsAt(t, level, kept->offset, box.x0, box.y0);
            return true;
        }
    }
    const PlaneFit plane = Fit(a, b, c);
    plane(tex[0][0] * q.width, tex[1][0] * q.width, tex[2][0] * q.width, t.a[kAttrTex]);
    plane(tex[0][1] * q.height, tex[1][1] * q.height, tex[2][1] * q.height, t.a[kAttrTex + 1]);
    const bool oneToOne = OneToOneAligned(ctx, t, box.x0, box.y0, box.x1, box.y1);
    // Kept for planes aligned with the screen only (OneToOneAligned's own
    // sums, not OneToOne's).
    if (kept && t.a[kAttrTex].gy == 0.0 && t.a[kAttrTex + 1].gx == 0.0)
        *kept = AlignedProof{key, oneToOne ? t.texelOrigin - level.texels : 0, oneToOne};
    return oneToOne;
}

// The set-up of the direct path's quads. Every field OneToOneAligned and
// the sprite kernels read is set for each quad (nothing else reads this
// set-up: not its colours, not whether it is in perspective), so one per
// thread serves every quad without being constructed again.
Tri& QuadTri() {
    thread_local Tri t;
    return t;
}

// The columns a run's quads leave to one column run (ColumnsRoutine)
// while they share their kernel variant and state (QuadTri's kernel, which
// is not changed before they are drawn) and one draw context (one texel
// pitch: slot 0's level 0). Drawn before anything else draws (Flush).
struct ColumnBatch {
    static constexpr int kJobs = 64;
    ColumnJob jobs[kJobs];
    int count = 0;
    int variant = 0;
    // The rows and flat depth of the last quad's MeetDepths, where what it
    // left of the target's depth bounds and bands is still as it left it
    // (a column kernel leaves them; anything else drawn does not count on
    // it): the same meeting again changes nothing.
    bool met = false;
    int64_t metY0 = 0, metY1 = 0;
    uint16_t metZ = 0;
    void Flush(const DrawContext& ctx) {
        if (count == 0) return;
        const int n = count;
        count = 0;
        ctx.kernels->spriteColumnRun[variant](ctx, QuadTri(), jobs, n);
    }
    void Add(const DrawContext& ctx, int v, const ColumnJob& job) {
        if (count != 0 && v != variant) Flush(ctx);
        variant = v;
        jobs[count++] = job;
        if (count == kJobs) Flush(ctx);
    }
};

// A one-colour quad from its four corners to the kernel, as DrawSpriteQuads
// and FillOneColourRect take it, with only the values they use: the same
// operations on the same values. False, having drawn nothing, for a quad
// that path must look at itself (outside the box, not a rectangle, not 1:1).
// (Inline in both callers: the glyph draws' quads come one a call.)
// Where `batch` is given, a column at a flat depth is left to it (and
// what else draws, or changes the kernel state, draws the batch first).
[[gnu::always_inline]] inline bool DrawDirectQuad(const DrawContext& ctx, const DirectQuads& q,
                                                  const uint8_t* const src[4], DWORD colour,
                                                  ColumnBatch* batch = nullptr) {
    float pos[4][4];
    SpriteCornerPositions(*ctx.d, src, pos);
    Int4 inside = Int4{} == Int4{};
    for (int i = 0; i < 4; ++i) {
        Float4 p;
        std::memcpy(&p, pos[i], sizeof p);
        inside &= (p >= q.low) & (p <= q.high);
    }
    uint64_t lanes[2];
    std::memcpy(lanes, &inside, sizeof lanes);
    if ((lanes[0] & lanes[1]) != ~uint64_t{0}) return false;
    ScreenVertex s[4];
    float tex[4][2];
    const Double2 offset{ctx.vpX, ctx.vpY}, scale{ctx.vpW, ctx.vpH};
    const double depthRange = ctx.vpMaxZ - ctx.vpMinZ;
    for (int i = 0; i < 4; ++i) std::memcpy(tex[i], src[i] + kSpriteTex, sizeof tex[i]);
    // A quad whose corners share their coordinates as a rectangle's do
    // (FloatRectangle) projects b and e to a's and c's snapped values:
    // only a and c are projected, b is made of theirs, and e's position,
    // which nothing below reads once the rectangle is known, is left.
    const int shape = FloatRectangle(pos);
    ProjectCorner(offset, scale, pos[0], s[0]);
    ProjectCorner(offset, scale, pos[2], s[2]);
    if (shape != 0) {
        const ScreenVertex& across = shape == kFloatRows ? s[2] : s[0];  // b's x
        const ScreenVertex& down = shape == kFloatRows ? s[0] : s[2];    // b's y
        s[1].X = across.X;
        s[1].x = across.x;
        s[1].Y = down.Y;
        s[1].y = down.y;
    } else {
        ProjectCorner(offset, scale, pos[1], s[1]);
        ProjectCorner(offset, scale, pos[3], s[3]);
    }
    // Corners of one depth (a sprite's) project to one depth, and a + c - b
    // is then a exactly (2a is exact, finite inside the box).
    uint32_t depthBits[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&depthBits[i], &pos[i][2], sizeof depthBits[i]);
    const bool oneDepth = depthBits[1] == depthBits[0] && depthBits[2] == depthBits[0] && depthBits[3] == depthBits[0];
    if (oneDepth) {
        const double z = ProjectDepth(ctx, depthRange, pos[0]);
        for (int i = 0; i < 4; ++i) s[i].z = z;
    } else {
        for (int i = 0; i < 4; ++i) s[i].z = ProjectDepth(ctx, depthRange, pos[i]);
    }
    const ScreenVertex &a = s[0], &b = s[1], &c = s[2], &e = s[3];
    // DrawProjectedRect's tests: an axis-aligned rectangle (w = 1 at every
    // corner), depth and texture coordinates on one plane, the area and
    // culling.
    if (shape == 0) {
        const bool rows = a.Y == b.Y && b.X == c.X && c.Y == e.Y && e.X == a.X;
        const bool columns = a.X == b.X && b.Y == c.Y && c.X == e.X && e.Y == a.Y;
        if (!(rows || columns)) return false;
    }
    if (!oneDepth && !(e.z == a.z + c.z - b.z)) return false;  // DrawProjectedRect's depth test
    if (!PlainCoordinates(tex) && !CoordinatesOnOnePlane(tex)) return false;
    const int64_t area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
    if (area == 0) return true;
    const DWORD cull = ctx.d->cullMode;
    if ((cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) return true;
    // FillOneColourRect.
    const int64_t minX = std::min(a.X, c.X), maxX = std::max(a.X, c.X);
    const int64_t minY = std::min(a.Y, c.Y), maxY = std::max(a.Y, c.Y);
    PixelBox box;
    if (!RectPixels(ctx, minX, maxX, minY, maxY, box)) return true;
    const int64_t bx0 = box.x0, bx1 = box.x1, by0 = box.y0, by1 = box.y1;
    Tri& t = QuadTri();
    t.x0 = a.x;
    t.y0 = a.y;
    if (oneDepth || (a.z == b.z && b.z == c.z)) {
        // A flat depth (every sprite's): the depths are finite (float
        // corners inside the box, a float depth range, in double), so the
        // fit's gradients are zero products of finite values over a
        // non-zero area, +0 or -0; either gives no depth step and a flat
        // depth, and nothing reads their sign once the depth is flat. The
        // sprite kernels read no depth plane or step at a flat depth: those
        // are left as they are.
        t.flatDepth = true;
        t.flatZ = FlatDepth(a.z);
    } else {
        Fit(a, b, c)(a.z, b.z, c.z, t.z);
        t.dz[0] = ToFix32(t.z.gx * 65535.0, kDepthLimit);
        t.dz[1] = ToFix32(t.z.gy * 65535.0, kDepthLimit);
        t.flatDepth = t.z.gx == 0.0 && t.z.gy == 0.0;
        t.flatZ = QuantizeDepth(ToFix32(t.z.v0 * 65535.0, kDepthLimit));
    }
    const uint32_t flatDiffuse = PackedDiffuse(*ctx.scratch, colour);
    t.sel[0] = q.sel;
    t.direct[0] = q.direct;
    const bool keyed = shape != 0 && bx0 == CeilSubPixels(minX) && bx1 == CeilSubPixels(maxX) - 1 &&
                       by0 == CeilSubPixels(minY) && by1 == CeilSubPixels(maxY) - 1;
    if (!ProveAligned(ctx, q, t, tex, keyed, shape, a, b, c, box)) return false;
    // The kernel's state as the last quad on this thread had it, while it
    // is the same making of the scratch's with the same colour and depth.
    struct KernelOf {
        uint64_t making = 0;
        uint32_t diffuse = 0;
        bool depth = false;
    };
    thread_local KernelOf made;
    const uint64_t making = ctx.scratch->kernelMaking;
    if (made.making != making || made.diffuse != flatDiffuse || made.depth != q.depth) {
        if (batch) batch->Flush(ctx);
        std::memcpy(static_cast<void*>(&t.kernel), ctx.kernel, sizeof t.kernel);  // a plain struct, copied whole
        SetKernelDiffuse(t.kernel, flatDiffuse);
        t.kernel.depth = q.depth;
        made = KernelOf{making, flatDiffuse, q.depth};
    }
    if (batch && batch->met && t.flatDepth && batch->metZ == t.flatZ && batch->metY0 == by0 && batch->metY1 == by1) {
        t.depthLow = ctx.target->depthLow;  // as MeetDepths finds them
        t.depthHigh = ctx.target->depthHigh;
        ++ctx.scratch->stats.metAgain;
    } else {
        MeetDepths(ctx, t, by0, by1);
    }
    ++ctx.scratch->stats.rectangles;
    ctx.scratch->stats.rectangleCorners += shape != 0;
    const int variant = KernelVariant(t.kernel, t.flatDepth);
    if (batch) {
        // SpriteRect's columns: one pixel wide and taller than wide.
        if (t.flatDepth && bx0 == bx1 && by1 > by0) {
            const ColumnJob job{t.texelOrigin + (by0 - t.originY) * t.texelPitch + (bx0 - t.originX),
                                static_cast<int>(bx0), static_cast<int>(by0), static_cast<int>(by1 - by0 + 1),
                                t.flatZ, t.depthLow, t.depthHigh};
            batch->Add(ctx, variant, job);
            batch->met = true;
            batch->metY0 = by0;
            batch->metY1 = by1;
            batch->metZ = t.flatZ;
            return true;
        }
        batch->Flush(ctx);
        batch->met = false;  // the kernel below may change the bands
    }
    ctx.kernels->spriteRect[variant](ctx, t, static_cast<int>(bx0), static_cast<int>(by0), static_cast<int>(bx1),
                                     static_cast<int>(by1));
    return true;
}

}  // namespace

// Whether the texture coordinates of corners a, b, c, e (tex[0..3]) pass
// DrawProjectedRect's plane test for the reason a sprite's do: along each
// axis e repeats a and b repeats c bit for bit, or e repeats c and b
// repeats a (Sprite::Draw's u0 u1 u1 u0 and v0 v0 v1 v1). Then the test's
// a + c - b, summed in double, is a (or c) but for its two roundings, less
// than 2^-51 (|a| + |c|) away for finite a and c, far inside the test's
// bound of 1e-6 (|a| + |b| + |c| + 1): it passes. False says nothing.
bool PlainCoordinates(const float tex[4][2]) {
    typedef uint32_t Bits2 __attribute__((vector_size(8)));  // u and v of a corner
    Bits2 a, b, c, e;
    std::memcpy(&a, tex[0], sizeof a);
    std::memcpy(&b, tex[1], sizeof b);
    std::memcpy(&c, tex[2], sizeof c);
    std::memcpy(&e, tex[3], sizeof e);
    const Bits2 exponent = Bits2{} + 0x7F800000u;  // all ones: infinite or NaN
    const auto plain = ((a & exponent) != exponent) & ((c & exponent) != exponent) &
                       (((e == a) & (b == c)) | ((e == c) & (b == a)));
    uint64_t lanes;
    std::memcpy(&lanes, &plain, sizeof lanes);
    return lanes == ~uint64_t{0};
}

// DrawProjectedRect's plane test of the texture coordinates of corners
// a, b, c, e (tex[0..3]): e within 1e-6 (|a| + |b| + |c| + 1) of a + c - b.
bool CoordinatesOnOnePlane(const float tex[4][2]) {
    // u and v in one lane each: a + c - b in double, the magnitudes
    // summed in float.
    Float2 ta, tb, tc, te;
    std::memcpy(&ta, tex[0], sizeof ta);
    std::memcpy(&tb, tex[1], sizeof tb);
    std::memcpy(&tc, tex[2], sizeof tc);
    std::memcpy(&te, tex[3], sizeof te);
    const Double2 fit = __builtin_convertvector(ta, Double2) + __builtin_convertvector(tc, Double2) -
                        __builtin_convertvector(tb, Double2);
    auto magnitude = [](Float2 v) {  // fabs: the sign bit cleared
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= 0x7FFFFFFF7FFFFFFFull;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    const Float2 sum = magnitude(ta) + magnitude(tb) + magnitude(tc);
    const Double2 off = __builtin_convertvector(te, Double2) - fit;
    const Double2 bound = 1e-6 * (__builtin_convertvector(sum, Double2) + 1.0);
    return BothLanes((off < 0.0 ? -off : off) <= bound);
}

void SnapToSubPixelsPaired(double xs, double ys, ScreenVertex& o) { SnapPair(Double2{xs, ys}, o); }

UINT DrawSpriteQuads(const DrawContext& ctx, const FvfLayout& layout, const uint8_t* data, size_t stride,
                     UINT triangles) {
    const QuadsSetup& setup = SetupQuads(ctx, layout);
    if (!setup.apply) return 0;
    const DirectQuads& direct = setup.direct;
    const Derived& d = *ctx.d;
    UINT done = 0;
    ClipVertex corner[4];
    for (; done + 2 <= triangles; done += 2) {
        const uint8_t* v = data + static_cast<size_t>(done) * 3 * stride;
        // a, b, c then a, c, d: the general path shares a and c too.
        if (std::memcmp(v + 3 * stride, v, kSpriteVertexSize) != 0 ||
            std::memcmp(v + 4 * stride, v + 2 * stride, kSpriteVertexSize) != 0)
            break;
        const uint8_t* src[4] = {v, v + stride, v + 2 * stride, v + 5 * stride};
        uint32_t colour;
        const bool oneColour = OneColour(src, &colour);
        if (oneColour && direct.on && DrawDirectQuad(ctx, direct, src, colour)) {
            ++ctx.scratch->stats.spriteQuads;
            continue;
        }
        if (ctx.target->pending) SettleAll(*ctx.target);  // as the general path does
        ProcessSpriteCorners(d, src, oneColour, corner);
        if (!InsideBox(ctx, corner[0]) || !InsideBox(ctx, corner[1]) || !InsideBox(ctx, corner[2]) ||
            !InsideBox(ctx, corner[3]))
            break;
        ScreenVertex s[4];
        for (int i = 0; i < 4; ++i) ProjectUnitW(ctx, corner[i], s[i]);
        const bool drawn = oneColour ? DrawProjectedRect(ctx, s[0], s[1], s[2], s[3], kAttrTex, FillOneColourRect)
                                     : DrawProjectedRect(ctx, s[0], s[1], s[2], s[3]);
        if (!drawn) break;
        ++ctx.scratch->stats.spriteQuads;
    }
    return done;
}

UINT DrawSpriteQuadCorners(const DrawContext& ctx, const FvfLayout& layout, const uint8_t* data, size_t stride,
                           UINT quads) {
    const QuadsSetup& setup = SetupQuads(ctx, layout);
    if (!setup.apply || !setup.direct.on) return 0;
    UINT done = 0;
    for (; done < quads; ++done) {
        const uint8_t* v = data + static_cast<size_t>(done) * 4 * stride;
        const uint8_t* src[4] = {v, v + stride, v + 2 * stride, v + 3 * stride};
        uint32_t colour;
        if (!OneColour(src, &colour) || !DrawDirectQuad(ctx, setup.direct, src, colour)) break;
        ++ctx.scratch->stats.spriteQuads;
    }
    return done;
}

UINT DrawSpriteQuadRun(const DrawContext& ctx, const FvfLayout& layout, DeviceState& state, Derived& d,
                       const RunQuad* quads, UINT count) {
    const QuadsSetup& setup = SetupQuads(ctx, layout);
    if (!setup.apply || !setup.direct.on) return 0;
    static_assert(kQuadRunVertexSize == kSpriteVertexSize);
    constexpr size_t stride = kSpriteVertexSize;
    ColumnBatch batch;
    UINT done = 0;
    for (; done < count; ++done) {
        const RunQuad& quad = quads[done];
        // Its world matrix, whose rows DeriveWorld compares with those it
        // derived last (a glyph's differ in the translation alone).
        std::memcpy(&state.world, &quad.world, sizeof state.world);
        ++state.worldRevision;
        DeriveWorld(state, d);
        const uint8_t* v = quad.corners;
        const uint8_t* src[4] = {v, v + stride, v + 2 * stride, v + 3 * stride};
        uint32_t colour;
        if (!OneColour(src, &colour) || !DrawDirectQuad(ctx, setup.direct, src, colour, &batch)) break;
        ++ctx.scratch->stats.spriteQuads;
    }
    batch.Flush(ctx);
    return done;
}

}  // namespace platform::soft::detail
