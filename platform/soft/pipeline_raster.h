// What the raster stage's parts share: screen-space vertices, the
// interpolation set-up of a triangle or rectangle (with the span routine it
// chose) and the fixed-point helpers every shading path steps with.
//
//   pipeline_clip.cpp     clipping against the planes, culling, fill modes
//   pipeline_setup.cpp    projection, triangle and rectangle set-up, the
//                         choice of span routine, rows, lines and points
//   pipeline_quads.cpp    the sprite batch's quads taken as rectangles
//                         without the generic vertex and clipping work
//   pipeline_shade.cpp    the reference (scalar) shading path: the
//                         definition of every pixel
//   pipeline_kernels*.cpp the SIMD kernels, once per instruction set, each
//                         giving the reference path's pixels bit for bit
//
// Positions snap to 1/256 pixel; pixel centres lie at integer coordinates.
// Attributes are interpolated from plane equations set up on the snapped
// positions: affine across a triangle whose vertices share one w (screen-
// space and orthographic drawing), perspective-correct (through 1/w)
// otherwise. Texture coordinates of affine triangles step in 32.32 fixed
// point; rows are shaded in chunks of kBatch pixels, each starting from the
// plane equations evaluated at its first pixel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/soft/pipeline_internal.h"
#include "platform/soft/pipeline_pixel.h"

namespace platform::soft::detail {

constexpr double kFix32 = 4294967296.0;
constexpr double kTexLimit = 1073741824.0;   // |s| <= 2^30 texels
constexpr double kGradLimit = 1048576.0;     // |ds/dx| <= 2^20 texels per pixel
constexpr double kDepthLimit = 16777216.0;   // |z * 65535| <= 2^24

inline int64_t ToFix32(double v, double limit) {
    if (!(v == v)) return 0;
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    v *= kFix32;
    return static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5);  // to nearest, halves away from zero
}

// a + k*b with two's-complement wrap-around (no undefined overflow on absurd
// gradients; values inside a triangle never come near the limits).
inline int64_t Step(int64_t a, int64_t b, int k) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b) * static_cast<uint64_t>(k));
}

inline uint16_t QuantizeDepth(int64_t zfix) {
    const int64_t v = (zfix + (int64_t{1} << 31)) >> 32;
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

inline uint32_t ToByte(float v) {
    v = v > 0.0f ? v : 0.0f;  // NaN -> 0
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint32_t>(v + 0.5f);
}

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Whole pixels of a sub-pixel coordinate, rounded up (an arithmetic shift
// is the floor for either sign).
inline int64_t CeilSubPixels(int64_t a) { return -((-a) >> kSubPixelBits); }

struct ScreenVertex {
    int64_t X = 0, Y = 0;  // 1/256 pixel
    double x = 0, y = 0;   // the snapped position in pixels
    double z = 0;          // depth after the viewport mapping
    double q = 1;          // 1 / w
    const float* attr = nullptr;
    bool edge = true;      // the edge to the next polygon vertex is an edge of the primitive
};

// Snaps a window position to the sub-pixel grid: floor(v * kSubPixel + 0.5)
// by truncating, one down for negatives with a fraction (libm's floor is a
// call on baseline x86-64; the values lie well inside int64).
inline void SnapToSubPixels(double xs, double ys, ScreenVertex& o) {
    auto floorToInt = [](double v) {
        const int64_t t = static_cast<int64_t>(v);
        return t - (static_cast<double>(t) > v ? 1 : 0);
    };
    o.X = floorToInt(xs * kSubPixel + 0.5);
    o.Y = floorToInt(ys * kSubPixel + 0.5);
    o.x = static_cast<double>(o.X) / kSubPixel;
    o.y = static_cast<double>(o.Y) / kSubPixel;
}
// The same, x and y two lanes at a time (the sprite quads' corners).
void SnapToSubPixelsPaired(double xs, double ys, ScreenVertex& o);
// DrawProjectedRect's plane test of the texture coordinates of a quad's
// corners a, b, c, e (tex[0..3], u and v), and the sprite quads' shortcut
// to it: true only where the test passes (false says nothing).
bool CoordinatesOnOnePlane(const float tex[4][2]);
bool PlainCoordinates(const float tex[4][2]);

struct PlaneEq {
    double v0, gx, gy;  // value at vertex 0 and gradients per pixel
    double At(double dx, double dy) const { return v0 + gx * dx + gy * dy; }
    double Step(bool vertical) const { return vertical ? gy : gx; }
};

// Fits planes through values at three screen vertices. Every set-up fits its
// planes through this one, so equal vertices give equal planes bit for bit.
struct PlaneFit {
    double dx1, dy1, dx2, dy2, inv;
    PlaneFit(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2)
        : dx1(v1.x - v0.x), dy1(v1.y - v0.y), dx2(v2.x - v0.x), dy2(v2.y - v0.y),
          inv(1.0 / (dx1 * dy2 - dx2 * dy1)) {}
    // The same, with the reciprocal kept for the last determinant seen in
    // `last` (quads of one size share it; the division is slow).
    struct Reciprocal {
        double of = 0, value = 0;  // 1 / of (0: none yet)
    };
    PlaneFit(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, Reciprocal& last)
        : dx1(v1.x - v0.x), dy1(v1.y - v0.y), dx2(v2.x - v0.x), dy2(v2.y - v0.y) {
        const double det = dx1 * dy2 - dx2 * dy1;
        if (!(det == last.of) || det == 0.0) last = Reciprocal{det, 1.0 / det};
        inv = last.value;
    }
    void operator()(double a0, double a1, double a2, PlaneEq& p) const {
        const double d1 = a1 - a0, d2 = a2 - a0;
        p.v0 = a0;
        p.gx = (d1 * dy2 - d2 * dy1) * inv;
        p.gy = (d2 * dx1 - d1 * dx2) * inv;
    }
};

struct Tri;
// Shades the pixels lo..hi of row y of a set-up triangle.
using RowRoutine = void (*)(const DrawContext& ctx, const Tri& t, int y, int lo, int hi);
// Shades the pixels [x0, x1] x [y0, y1] of a set-up screen-aligned rectangle.
using RectRoutine = void (*)(const DrawContext& ctx, const Tri& t, int x0, int y0, int x1, int y1);
// One column of a 1:1 sprite quad at a flat depth, whose drawing the
// quads of a run leave to a column run (ColumnsRoutine): the column x,
// rows y .. y + height - 1, the texel under its top pixel, its flat depth
// and the target's depth bounds as its quad found them (Tri::depthLow,
// depthHigh).
struct ColumnJob {
    const uint32_t* texels;
    int x, y, height;
    uint16_t z, low, high;
};
// Shades `count` columns one after the other, each as the rectangle
// routine shades a quad of one column with t's kernel state and texel
// pitch and the column's own texels, depth and bounds.
using ColumnsRoutine = void (*)(const DrawContext& ctx, const Tri& t, const ColumnJob* jobs, int count);
// The pixels lo..hi of row y.
struct RowSpan {
    int y, lo, hi;
};
// Shades `count` rows of a set-up triangle, one after the other: what a
// routine makes ready for the triangle is made once for them all.
using RowsRoutine = void (*)(const DrawContext& ctx, const Tri& t, const RowSpan* spans, int count);

// A triangle's (or screen-aligned rectangle's) interpolation set-up. Steps
// are kept for both batch directions: [0] along a row, [1] down a column.
struct Tri {
    double x0, y0;
    bool persp;
    PlaneEq z, q;
    PlaneEq a[kMaxAttr];  // affine: the attribute; perspective: attribute * q
    bool constDiffuse, constSpecular;  // flat shading, or equal vertex colours
    uint32_t flatDiffuse, flatSpecular;
    int64_t dz[2];  // depth step per pixel (fixed 32.32 of z * 65535)
    int64_t ds[kMaxSlots][2], dt[kMaxSlots][2];
    Selection sel[kMaxSlots];
    bool perPixelLod[kMaxSlots];
    bool direct[kMaxSlots];
    bool flatDepth = false;  // z has no gradient: every pixel's depth is flatZ
    uint16_t flatZ = 0;
    // Every stored depth this primitive meets lies in [depthLow, depthHigh]
    // (MeetDepths); the full range when nothing is known.
    uint16_t depthLow = 0, depthHigh = 0xFFFF;
    // Chosen once by the set-up: how the rows (triangles) or the whole
    // rectangle are shaded. Nothing else decides.
    RowRoutine row = nullptr;
    RectRoutine rect = nullptr;
    RowsRoutine rows = nullptr;  // where set, the rows go here, several at a time, not to `row`
    // For the 1:1 sprite kernels: slot 0's texel under pixel (originX,
    // originY); the texel under (x, y) lies (y - originY) rows of
    // texelPitch and (x - originX) texels on.
    const uint32_t* texelOrigin = nullptr;
    int64_t originX = 0, originY = 0;
    int texelPitch = 0;
    // For the perspective kernels: slot 0's level 0 when it has at most 32
    // texels, zero-padded (small enough to be looked up in registers).
    int smallTexels = 0;  // how many; 0 when the level is larger
    alignas(64) uint32_t smallTexel[32];
    SpanKernel kernel;
};

// The depth of pixel (x, y) in 32.32 fixed point of z * 65535, as every
// chunk of a row starts from it.
inline int64_t DepthAt(const Tri& t, int x, int y) {
    return ToFix32(t.z.At(x - t.x0, y - t.y0) * 65535.0, kDepthLimit);
}

// What a set-up primitive's depth test can know: the target's depth bounds
// as the primitive finds them (it covers each pixel once, so it meets no
// depth it writes itself); the bounds then take in what it may write, its
// flat depth or, for a sloped one, anything; so do the bands of its rows
// y0..y1 (which the kernels read as they draw, its own depth taken in).
inline void MeetDepths(const DrawContext& ctx, Tri& t, int64_t y0, int64_t y1) {
    RenderTarget& rt = *ctx.target;
    t.depthLow = rt.depthLow;
    t.depthHigh = rt.depthHigh;
    if (!ctx.d->zEnable || !ctx.d->zWrite || !rt.depth) return;
    if (t.flatDepth) {
        rt.depthLow = t.flatZ < rt.depthLow ? t.flatZ : rt.depthLow;
        rt.depthHigh = t.flatZ > rt.depthHigh ? t.flatZ : rt.depthHigh;
        if (rt.bands) rt.bands->Widen(y0, y1, t.flatZ);
    } else {
        rt.depthLow = 0;
        rt.depthHigh = 0xFFFF;
        if (rt.bands) {
            rt.bands->KeepFlat();  // its rows as they are before it draws them
            rt.bands->Forget(y0, y1);
        }
    }
}

// Lines and points, whose pixels take depths no bound is kept for.
inline void ForgetDepths(const DrawContext& ctx) {
    RenderTarget& rt = *ctx.target;
    if (!ctx.d->zEnable || !ctx.d->zWrite || !rt.depth) return;
    rt.depthLow = 0;
    rt.depthHigh = 0xFFFF;
    if (rt.bands) rt.bands->ForgetAll();
}

uint32_t PackColor(const float* c);

// ---- set-up and traversal (pipeline_setup.cpp) -----------------------------

// The pixels an axis-aligned rectangle covers: centres in [minX, maxX) x
// [minY, maxY) (sub-pixel units), inside the scissor box. False when none.
struct PixelBox {
    int64_t x0, y0, x1, y1;  // inclusive
};
inline bool RectPixels(const DrawContext& ctx, int64_t minX, int64_t maxX, int64_t minY, int64_t maxY, PixelBox& box) {
    box.x0 = std::max<int64_t>(CeilSubPixels(minX), ctx.scX0);
    box.x1 = std::min<int64_t>(CeilSubPixels(maxX) - 1, ctx.scX1 - 1);
    box.y0 = std::max<int64_t>(CeilSubPixels(minY), ctx.scY0);
    box.y1 = std::min<int64_t>(CeilSubPixels(maxY) - 1, ctx.scY1 - 1);
    return box.x0 <= box.x1 && box.y0 <= box.y1;
}

bool Project(const DrawContext& c, const float* pos, const float* attr, bool edge, ScreenVertex& o);
// Fills one triangle with clockwise (positive area) vertices.
void RasterTriangle(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                    const float* flatAttr);
// A line between two projected vertices, one pixel per step of the major axis.
void RasterLine(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, bool lastPixel,
                const float* flatAttr);
// A point as a screen-aligned square of the point size.
void RasterPoint(const DrawContext& ctx, const ScreenVertex& v, const float* flatAttr);
// Fills the axis-aligned rectangle of pixel centres in [minX, maxX) x [minY,
// maxY) (1/256 pixel) from the set-up of triangle (a, b, c).
void RasterRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                int64_t minX, int64_t maxX, int64_t minY, int64_t maxY);
// t reads level lv one to one: the texel `offset` on from the level's
// first under pixel (x0, y0).
inline void TakeTexelsAt(Tri& t, const LevelView& lv, ptrdiff_t offset, int64_t x0, int64_t y0) {
    t.texelOrigin = lv.texels + offset;
    t.originX = x0;
    t.originY = y0;
    t.texelPitch = lv.width;
}
// Whether slot 0's texels are the pixels of the box [x0, x1] x [y0, y1] one
// to one as the reference path samples them (t's texture planes and slot 0
// selection set up); then t.texelOrigin and friends say where.
bool OneToOne(const DrawContext& ctx, Tri& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// The same for planes aligned with the screen (u's without a y gradient,
// v's without an x gradient) from fewer operations; OneToOne for others.
bool OneToOneAligned(const DrawContext& ctx, Tri& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

// ---- the reference shading path (pipeline_shade.cpp) -----------------------

// The reference row: kBatch-pixel chunks through the batch path.
void ShadeRowReference(const DrawContext& ctx, const Tri& t, int y, int lo, int hi);
// The reference rectangle: rows, or columns when it is thin and tall.
void ShadeRectReference(const DrawContext& ctx, const Tri& t, int x0, int y0, int x1, int y1);
// Shades one pixel with attributes already interpolated (colours 0..255,
// normalised texture coordinates); textures are sampled unfiltered by LOD.
void ShadePixel(const DrawContext& ctx, int64_t px, int64_t py, double z, const float* attr, const float* flatAttr);

}  // namespace platform::soft::detail
