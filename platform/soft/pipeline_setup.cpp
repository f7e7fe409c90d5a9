// Set-up and traversal: projection to the snapped screen positions, plane
// equations of a triangle or screen-aligned rectangle, the one choice of the
// routine that shades its rows (or the whole rectangle), the rows of a
// triangle from its fixed-point edge functions (top-left rule), and the
// pixels of lines and points.
//
// Screen-aligned quads (two triangles sharing a diagonal, attributes on one
// plane) are filled as one rectangle from the first triangle's set-up, thin
// ones column by column (the top-left rule gives the rectangle the two
// triangles' pixels, and for sprite quads both triangles set up the same
// planes).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/soft/pipeline_kernels.h"

namespace platform::soft::detail {

bool Project(const DrawContext& c, const float* pos, const float* attr, bool edge, ScreenVertex& o) {
    const double w = pos[3];
    if (!(w > 0.0)) return false;
    const double q = 1.0 / w;
    double xs, ys, zs;
    if (c.rhw) {
        xs = pos[0] * q;
        ys = pos[1] * q;
        zs = pos[2] * q;
    } else {
        xs = c.vpX + (pos[0] * q + 1.0) * 0.5 * c.vpW;
        ys = c.vpY + (1.0 - pos[1] * q) * 0.5 * c.vpH;
        zs = c.vpMinZ + pos[2] * q * (c.vpMaxZ - c.vpMinZ);
    }
    const double lim = kGuardBand + 64.0;
    if (!(xs >= -lim && xs <= lim && ys >= -lim && ys <= lim)) return false;
    SnapToSubPixels(xs, ys, o);
    o.z = std::isfinite(zs) ? zs : 0.0;
    o.q = q;
    o.attr = attr;
    o.edge = edge;
    return true;
}

uint32_t PackColor(const float* c) { return Pack(ToByte(c[3]), ToByte(c[0]), ToByte(c[1]), ToByte(c[2])); }

namespace {

// Whether every pixel of a perspective triangle is magnified in the slot
// whose coordinates are attributes j, j + 1 (plane equations set up): the
// per-pixel level of detail would then select magnification everywhere.
// Per pixel, ds/dx = (gsx * Q - S * gqx) / Q^2 with S = s * Q and Q = 1/w;
// the numerators are linear in x and y, so their largest magnitude over the
// triangle is at a vertex, and Q is smallest at a vertex: that bounds the
// footprint from above. The margin covers the per-pixel float arithmetic
// and FastLog2's error.
bool WhollyMagnified(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, const Tri& t, int j,
                     const SlotRuntime& r) {
    const PlaneEq& ps = t.a[j];
    const PlaneEq& pt = t.a[j + 1];
    double nsx = 0, nsy = 0, ntx = 0, nty = 0, minQ = HUGE_VAL;
    for (const ScreenVertex* v : {&v0, &v1, &v2}) {
        const double q = v->q;
        const double S = v->attr[j] * static_cast<double>(r.level[0].width) * q;
        const double T = v->attr[j + 1] * static_cast<double>(r.level[0].height) * q;
        nsx = std::max(nsx, std::fabs(ps.gx * q - S * t.q.gx));
        nsy = std::max(nsy, std::fabs(ps.gy * q - S * t.q.gy));
        ntx = std::max(ntx, std::fabs(pt.gx * q - T * t.q.gx));
        nty = std::max(nty, std::fabs(pt.gy * q - T * t.q.gy));
        minQ = std::min(minQ, q);
    }
    if (!(minQ > 0)) return false;
    const double q2 = minQ * minQ;
    const double rho2 = std::max(nsx * nsx + ntx * ntx, nsy * nsy + nty * nty) / (q2 * q2);
    if (!std::isfinite(rho2)) return false;
    if (!(rho2 > 1e-30)) return true;  // counts as magnification per pixel too
    return 0.5 * std::log2(rho2) + r.cfg.lodBias + 0.25 < 0.0;
}

// Interpolation setup from three vertices (any winding).
void SetupTri(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
              const float* flatAttr, Tri& t) {
    const Derived& d = *ctx.d;
    t.x0 = v0.x;
    t.y0 = v0.y;
    const PlaneFit plane(v0, v1, v2);
    plane(v0.z, v1.z, v2.z, t.z);
    t.dz[0] = ToFix32(t.z.gx * 65535.0, kDepthLimit);
    t.dz[1] = ToFix32(t.z.gy * 65535.0, kDepthLimit);
    t.persp = !(v0.q == v1.q && v1.q == v2.q);
    if (t.persp) plane(v0.q, v1.q, v2.q, t.q);
    const double q0 = t.persp ? v0.q : 1.0, q1 = t.persp ? v1.q : 1.0, q2 = t.persp ? v2.q : 1.0;
    auto attrPlane = [&](int j, double scale) {
        plane(v0.attr[j] * scale * q0, v1.attr[j] * scale * q1, v2.attr[j] * scale * q2, t.a[j]);
    };
    // Colours equal at the three vertices are constant across the triangle.
    auto sameAt = [&](int first) {
        for (int j = first; j < first + 4; ++j)
            if (!(v0.attr[j] == v1.attr[j] && v1.attr[j] == v2.attr[j])) return false;
        return true;
    };
    const float* diffuseSource = flatAttr ? flatAttr : (sameAt(kAttrDiffuse) ? v0.attr : nullptr);
    t.constDiffuse = diffuseSource != nullptr;
    t.constSpecular = false;
    if (diffuseSource) {
        t.flatDiffuse = PackColor(diffuseSource + kAttrDiffuse);
    } else {
        for (int j = kAttrDiffuse; j < kAttrDiffuse + 4; ++j) attrPlane(j, 1.0);
    }
    if (d.needSpecular) {
        const float* specularSource = flatAttr ? flatAttr : (sameAt(kAttrSpecular) ? v0.attr : nullptr);
        t.constSpecular = specularSource != nullptr;
        if (specularSource) {
            t.flatSpecular = PackColor(specularSource + kAttrSpecular);
        } else {
            for (int j = kAttrSpecular; j < kAttrSpecular + 4; ++j) attrPlane(j, 1.0);
        }
    }
    for (int s = 0; s < d.numSlots; ++s) {
        const SlotRuntime& r = ctx.slots[s];
        t.direct[s] = false;
        t.perPixelLod[s] = false;
        if (!r.bound) continue;
        attrPlane(kAttrTex + 2 * s, r.level[0].width);
        attrPlane(kAttrTex + 2 * s + 1, r.level[0].height);
        const PlaneEq& ps = t.a[kAttrTex + 2 * s];
        const PlaneEq& pt = t.a[kAttrTex + 2 * s + 1];
        if (t.persp) {
            t.perPixelLod[s] = r.needLod && !WhollyMagnified(v0, v1, v2, t, kAttrTex + 2 * s, r);
            t.sel[s] = Select(r, 0);
        } else {
            t.ds[s][0] = ToFix32(ps.gx, kGradLimit);
            t.dt[s][0] = ToFix32(pt.gx, kGradLimit);
            t.ds[s][1] = ToFix32(ps.gy, kGradLimit);
            t.dt[s][1] = ToFix32(pt.gy, kGradLimit);
            int32_t lod8 = 0;
            if (r.needLod)
                lod8 = LodFromRho2(std::max(ps.gx * ps.gx + pt.gx * pt.gx, ps.gy * ps.gy + pt.gy * pt.gy),
                                   r.cfg.lodBias);
            t.sel[s] = Select(r, lod8);
            t.direct[s] = t.sel[s].level == 0 && t.sel[s].level2 < 0;
        }
    }
    t.flatDepth = t.z.gx == 0.0 && t.z.gy == 0.0;
    t.flatZ = QuantizeDepth(ToFix32(t.z.v0 * 65535.0, kDepthLimit));
}

// The texels [first, first + extent] of level 0 under pixel (x0, y0) on,
// where they lie inside the level: t then reads them one to one.
bool TakeTexels(Tri& t, const LevelView& lv, const int64_t first[2], const int64_t extent[2], int64_t x0,
                int64_t y0) {
    if (first[0] < 0 || first[1] < 0 || first[0] + extent[0] >= lv.width || first[1] + extent[1] >= lv.height)
        return false;
    TakeTexelsAt(t, lv, static_cast<ptrdiff_t>(first[1]) * lv.width + static_cast<ptrdiff_t>(first[0]), x0, y0);
    return true;
}

}  // namespace

// Whether slot 0's texels are the pixels of the box [x0, x1] x [y0, y1]
// one to one, as the reference path samples them: level 0, each pixel on
// its own texel's centre (bilinear: weights 0) or inside it (point), all
// inside the texture. Then t.texelOrigin and friends say where.
//
// The reference path starts every chunk of kBatch pixels from the plane
// equations evaluated at its first pixel and steps ds, dt (the gradients
// rounded to 32.32) from there: within a chunk that strays from the exact
// plane by at most half a unit per step plus a rounding. Both the plane and
// the texel a pixel should land on are affine in the pixel position, so
// when the plane lies inside the predicted texel's window (less that
// slack) at the four corners of the box, it does everywhere inside.
bool OneToOne(const DrawContext& ctx, Tri& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const SlotRuntime& r = ctx.slots[0];
    const Selection& sel = t.sel[0];
    if (!t.direct[0] || (sel.filter != D3DTEXF_POINT && sel.filter != D3DTEXF_LINEAR)) return false;
    const bool point = sel.filter == D3DTEXF_POINT;
    // Where a pixel's position may lie, in texels from its texel's left
    // edge: on the centre's 1/256-texel snapping step (bilinear) or
    // anywhere that snaps into the texel (point).
    constexpr double kHalfStep = 1.0 / 512.0;
    const double low = point ? -kHalfStep : 0.5 - kHalfStep;
    const double high = point ? 1.0 - kHalfStep : 0.5 + kHalfStep;
    constexpr double kUnit = 1.0 / kFix32;  // one 32.32 step, in texels
    const double cx[2] = {static_cast<double>(x0) - t.x0, static_cast<double>(x1) - t.x0};
    const double cy[2] = {static_cast<double>(y0) - t.y0, static_cast<double>(y1) - t.y0};
    const int64_t extent[2] = {x1 - x0, y1 - y0};
    int64_t first[2];
    for (int axis = 0; axis < 2; ++axis) {
        const PlaneEq& pe = t.a[kAttrTex + axis];
        const double size = std::fabs(pe.v0) + std::fabs(pe.gx) * std::max(std::fabs(cx[0]), std::fabs(cx[1])) +
                            std::fabs(pe.gy) * std::max(std::fabs(cy[0]), std::fabs(cy[1]));
        if (!(size < 1048576.0)) return false;
        // Stepping (64 units per chunk at most), the reference's rounding to
        // 32.32, and the double evaluations' error for terms of this size
        // (8 ulps, here and there).
        const double slack = (100.0 + size * (1.0 / 131072.0)) * kUnit;
        const int64_t snapped = SnapSubTexel(ToFix32(pe.At(cx[0], cy[0]), kTexLimit));
        first[axis] = point ? snapped >> 8 : (snapped - 128) >> 8;
        auto outside = [&](int xi, int yi) {
            const double v = pe.At(cx[xi], cy[yi]);
            const double texel =
                static_cast<double>(first[axis] + (axis == 0 ? (xi ? extent[0] : 0) : (yi ? extent[1] : 0)));
            return !(v >= texel + low + slack && v < texel + high - slack);
        };
        // Along the other axis a plane without a gradient there has the
        // same value at both corners (a zero product adds nothing to it),
        // and the predicted texel is the same: one corner of the two is
        // enough (a screen-aligned sprite's planes).
        const bool across = axis == 0 ? pe.gy != 0.0 : pe.gx != 0.0;
        if (outside(0, 0) || (axis == 0 ? outside(1, 0) : outside(0, 1))) return false;
        if (across && (outside(1, 1) || (axis == 0 ? outside(0, 1) : outside(1, 0)))) return false;
    }
    return TakeTexels(t, r.level[0], first, extent, x0, y0);
}

// OneToOne for planes aligned with the screen: u's plane without a y
// gradient, v's without an x gradient (a sprite's, unturned). Then every
// term OneToOne adds for the missing gradient is a zero product of finite
// values, and x + (+-0) is x (or a zero of the other sign, which compares,
// rounds and converts alike): the same values from fewer operations, each
// axis in one lane of the same sums, and one corner of the two along the
// other axis (OneToOne's `across` is false for both). Same result and
// outputs as OneToOne; planes not aligned are OneToOne's.
bool OneToOneAligned(const DrawContext& ctx, Tri& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const PlaneEq& pu = t.a[kAttrTex];
    const PlaneEq& pv = t.a[kAttrTex + 1];
    if (!(pu.gy == 0.0 && pv.gx == 0.0)) return OneToOne(ctx, t, x0, y0, x1, y1);
    const Selection& sel = t.sel[0];
    if (!t.direct[0] || (sel.filter != D3DTEXF_POINT && sel.filter != D3DTEXF_LINEAR)) return false;
    typedef double Double2 __attribute__((vector_size(16)));
    typedef int64_t Int2 __attribute__((vector_size(16)));
    const bool point = sel.filter == D3DTEXF_POINT;
    constexpr double kHalfStep = 1.0 / 512.0;
    const double low = point ? -kHalfStep : 0.5 - kHalfStep;
    const double high = point ? 1.0 - kHalfStep : 0.5 + kHalfStep;
    constexpr double kUnit = 1.0 / kFix32;
    auto magnitude = [](Double2 v) {  // fabs: the sign bits cleared
        Int2 bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= Int2{} + INT64_MAX;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    // Lane 0 the u axis along x, lane 1 the v axis along y.
    const Double2 v0{pu.v0, pv.v0}, g{pu.gx, pv.gy};
    const Double2 c0{static_cast<double>(x0) - t.x0, static_cast<double>(y0) - t.y0};
    const Double2 c1{static_cast<double>(x1) - t.x0, static_cast<double>(y1) - t.y0};
    const Double2 m0 = magnitude(c0), m1 = magnitude(c1);
    const Double2 size = magnitude(v0) + magnitude(g) * (m0 < m1 ? m1 : m0);  // std::max(m0, m1)
    if (!(size[0] < 1048576.0) || !(size[1] < 1048576.0)) return false;
    const Double2 slack = (100.0 + size * (1.0 / 131072.0)) * kUnit;
    const Double2 at0 = v0 + g * c0, at1 = v0 + g * c1;
    // |at0| <= size in each lane (rounding is monotone: |g c0| <= |g| max
    // and |v0 + g c0| <= |v0| + |g c0| stay so rounded), so at0 is finite
    // and far inside +-kTexLimit: ToFix32's NaN test and clamps change
    // nothing, and its rounding alone is left.
    int64_t first[2];
    for (int axis = 0; axis < 2; ++axis) {
        const double v = at0[axis] * kFix32;
        const int64_t snapped = SnapSubTexel(static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5));
        first[axis] = point ? snapped >> 8 : (snapped - 128) >> 8;
    }
    const int64_t extent[2] = {x1 - x0, y1 - y0};
    const Double2 texel0{static_cast<double>(first[0]), static_cast<double>(first[1])};
    const Double2 texel1{static_cast<double>(first[0] + extent[0]), static_cast<double>(first[1] + extent[1])};
    const Int2 inside = (at0 >= texel0 + low + slack) & (at0 < texel0 + high - slack) &
                        (at1 >= texel1 + low + slack) & (at1 < texel1 + high - slack);
    if (!(inside[0] != 0 && inside[1] != 0)) return false;
    return TakeTexels(t, ctx.slots[0].level[0], first, extent, x0, y0);
}

namespace {

// The one choice of how a set-up primitive's pixels are shaded: a kernel of
// the active instruction set where one covers its state, texels and
// colours, the reference path otherwise. (x0, y0) - (x1, y1) bound its
// pixels.
void ChooseRoutine(const DrawContext& ctx, Tri& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    MeetDepths(ctx, t, y0, y1);
    t.row = ShadeRowReference;
    t.rect = ShadeRectReference;
    t.rows = nullptr;
    const KernelSet* kernels = ctx.kernels;
    if (!kernels || !ctx.kernel || !t.constDiffuse) return;
    SpanKernel k = *ctx.kernel;
    SetKernelDiffuse(k, t.flatDiffuse);
    k.depth = ctx.d->zEnable && ctx.target->depth;
    if (!t.persp) {
        if (!OneToOne(ctx, t, x0, y0, x1, y1)) return;
        t.kernel = k;
        t.row = kernels->spriteRow[KernelVariant(k, t.flatDepth)];
        t.rect = kernels->spriteRect[KernelVariant(k, t.flatDepth)];
        return;
    }
    const SlotRuntime& r = ctx.slots[0];
    const Selection& sel = t.sel[0];
    if (t.perPixelLod[0] || sel.level != 0 || sel.level2 >= 0 ||
        (sel.filter != D3DTEXF_POINT && sel.filter != D3DTEXF_LINEAR) || r.cfg.addressU == D3DTADDRESS_BORDER ||
        r.cfg.addressV == D3DTADDRESS_BORDER)
        return;
    t.kernel = k;
    t.rows = kernels->perspectiveRows[KernelVariant(k, t.flatDepth)];
    const LevelView& lv = r.level[0];
    const int64_t count = int64_t{lv.width} * lv.height;
    t.smallTexels = 0;
    if (count <= 32) {
        std::memcpy(t.smallTexel, lv.texels, sizeof(uint32_t) * static_cast<size_t>(count));
        std::memset(t.smallTexel + count, 0, sizeof(uint32_t) * static_cast<size_t>(32 - count));
        t.smallTexels = static_cast<int>(count);
    }
}

}  // namespace

namespace {

// floor(R / a) of an edge function's R = B * py + C over successive rows
// (a = |A| > 0), stepped exactly: R = q * a + r, 0 <= r < a. The carry is
// taken without a branch (it follows the edge's slope, not a pattern).
struct EdgeRows {
    int64_t q, r, a, dq, dr;

    void Start(int64_t R, int64_t step, int64_t div) {
        a = div;
        q = FloorDiv(R, a);
        r = R - q * a;
        dq = FloorDiv(step, a);
        dr = step - dq * a;
    }
    void Next() {
        q += dq;
        r += dr;
        const int64_t carry = r >= a;
        q += carry;
        r -= a & -carry;
    }
};

}  // namespace

// Sets up and fills one triangle with clockwise (positive area) vertices.
void RasterTriangle(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                    const float* flatAttr) {
    const ScreenVertex* v[3] = {&v0, &v1, &v2};

    // Edge functions E(px, py) = A*px + B*py + C >= 0 inside (pixel units,
    // with the top-left rule folded into C).
    int64_t A[3], B[3], C[3];
    for (int e = 0; e < 3; ++e) {
        const ScreenVertex& a = *v[e];
        const ScreenVertex& b = *v[(e + 1) % 3];
        const int64_t dx = b.X - a.X, dy = b.Y - a.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        A[e] = -dy * kSubPixel;
        B[e] = dx * kSubPixel;
        C[e] = dy * a.X - dx * a.Y - (topLeft ? 0 : 1);
    }
    const int64_t minX = std::min({v0.X, v1.X, v2.X}), maxX = std::max({v0.X, v1.X, v2.X});
    const int64_t minY = std::min({v0.Y, v1.Y, v2.Y}), maxY = std::max({v0.Y, v1.Y, v2.Y});
    const int64_t bx0 = std::max<int64_t>(CeilDiv(minX, kSubPixel), ctx.scX0);
    const int64_t bx1 = std::min<int64_t>(FloorDiv(maxX, kSubPixel), ctx.scX1 - 1);
    const int64_t by0 = std::max<int64_t>(CeilDiv(minY, kSubPixel), ctx.scY0);
    const int64_t by1 = std::min<int64_t>(FloorDiv(maxY, kSubPixel), ctx.scY1 - 1);
    if (bx0 > bx1 || by0 > by1) return;

    ++ctx.scratch->stats.triangles;
    Tri t;
    SetupTri(ctx, v0, v1, v2, flatAttr, t);
    ChooseRoutine(ctx, t, bx0, by0, bx1, by1);

    // Rows: the span of each row is solved from the three edge functions
    // (and handed to a rows routine in batches). With R = B * py + C, a
    // left edge (A > 0) bounds the row from ceil(-R / A) = -floor(R / A), a
    // right edge (A < 0) up to floor(R / -A), each stepped from row to row
    // without a division; a level edge (A = 0) keeps the rows where R >= 0,
    // a range of rows. A triangle of positive area has one or two edges of
    // each side.
    // A primitive that stores its colour wherever its depth passes needs no
    // kept colour written under it where every depth passes (SettleBox):
    // its depths lie within its vertices' (the stepped planes' error is far
    // below a depth step).
    // Nor where it lies wholly behind the kept depth, as it writes nothing
    // there.
    int coveredAt = -1, hiddenAt = -1;
    if (ctx.target->pending && (t.rows || t.row != ShadeRowReference) && StoresWherePassing(t.kernel)) {
        coveredAt = QuantizeDepth(ToFix32(std::max({v0.z, v1.z, v2.z}) * 65535.0, kDepthLimit));
        hiddenAt = QuantizeDepth(ToFix32(std::min({v0.z, v1.z, v2.z}) * 65535.0, kDepthLimit));
    }
    EdgeRows left[2], right[2];
    int lefts = 0, rights = 0;
    int64_t ry0 = by0, ry1 = by1;
    for (int e = 0; e < 3; ++e) {
        if (A[e] == 0) {
            if (B[e] > 0)
                ry0 = std::max(ry0, -FloorDiv(C[e], B[e]));
            else if (B[e] < 0)
                ry1 = std::min(ry1, FloorDiv(C[e], -B[e]));
            else if (C[e] < 0)
                return;  // R < 0 on every row
        }
    }
    for (int e = 0; e < 3; ++e) {
        if (A[e] > 0)
            left[lefts++].Start(B[e] * ry0 + C[e], B[e], A[e]);
        else if (A[e] < 0)
            right[rights++].Start(B[e] * ry0 + C[e], B[e], -A[e]);
    }
    if (lefts == 0 || rights == 0) return;  // no area
    constexpr int kSpans = 64;
    RowSpan spans[kSpans];
    int count = 0;
    // A batch of spans: what their rows hold pending written out first.
    auto drawSpans = [&]() {
        if (ctx.target->pending) SettleSpans(*ctx.target, spans, count, coveredAt, hiddenAt);
        t.rows(ctx, t, spans, count);
        count = 0;
    };
    for (int64_t py = ry0; py <= ry1; ++py) {
        int64_t lo = std::max(bx0, -left[0].q), hi = std::min(bx1, right[0].q);
        left[0].Next();
        right[0].Next();
        if (lefts == 2) {
            lo = std::max(lo, -left[1].q);
            left[1].Next();
        }
        if (rights == 2) {
            hi = std::min(hi, right[1].q);
            right[1].Next();
        }
        if (lo > hi) continue;
        // What a span's row holds pending is written out first (of a kept
        // recipe and depth, the span's columns only), a batch at a time.
        if (!t.rows) {
            if (ctx.target->pending)
                SettleBox(*ctx.target, static_cast<int>(lo), static_cast<int>(hi), static_cast<int>(py),
                          static_cast<int>(py) + 1, coveredAt, hiddenAt);
            t.row(ctx, t, static_cast<int>(py), static_cast<int>(lo), static_cast<int>(hi));
            continue;
        }
        spans[count++] = {static_cast<int>(py), static_cast<int>(lo), static_cast<int>(hi)};
        if (count == kSpans) drawSpans();
    }
    if (count > 0) drawSpans();
}

// Fills an axis-aligned rectangle of screen space (the two triangles of a
// screen-aligned quad) from one setup: pixel centres in [minX, maxX) x
// [minY, maxY), which is what the top-left rule gives the two triangles
// together.
void RasterRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                int64_t minX, int64_t maxX, int64_t minY, int64_t maxY) {
    PixelBox box;
    if (!RectPixels(ctx, minX, maxX, minY, maxY, box)) return;
    const int64_t bx0 = box.x0, bx1 = box.x1, by0 = box.y0, by1 = box.y1;
    if (ctx.target->pending)
        SettleBox(*ctx.target, static_cast<int>(bx0), static_cast<int>(bx1), static_cast<int>(by0),
                  static_cast<int>(by1) + 1);
    ++ctx.scratch->stats.rectangles;
    Tri t;
    SetupTri(ctx, a, b, c, nullptr, t);
    ChooseRoutine(ctx, t, bx0, by0, bx1, by1);
    t.rect(ctx, t, static_cast<int>(bx0), static_cast<int>(by0), static_cast<int>(bx1), static_cast<int>(by1));
}

// A line between two projected vertices, one pixel per step of the major
// axis; the pixel of an end point is the one whose area holds it.
void RasterLine(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, bool lastPixel,
                const float* flatAttr) {
    if (ctx.target->pending) SettleAll(*ctx.target);
    ForgetDepths(ctx);
    const double dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
    const int64_t p0 = static_cast<int64_t>(std::ceil(from - 0.5)), p1 = static_cast<int64_t>(std::ceil(to - 0.5));
    const int64_t step = p1 >= p0 ? 1 : -1;
    const int64_t count = (p1 - p0) * step + (lastPixel ? 1 : 0);
    const double len = to - from;
    const int numAttr = ctx.numAttr;
    float attr[kMaxAttr];
    for (int64_t i = 0; i < count; ++i) {
        const int64_t p = p0 + i * step;
        double tt = len != 0.0 ? (static_cast<double>(p) - from) / len : 0.0;
        tt = std::clamp(tt, 0.0, 1.0);
        const double minor = xMajor ? a.y + tt * dy : a.x + tt * dx;
        const int64_t m = static_cast<int64_t>(std::ceil(minor - 0.5));
        const double q = a.q + tt * (b.q - a.q);
        for (int j = 0; j < numAttr; ++j)
            attr[j] = static_cast<float>((a.attr[j] * a.q + tt * (b.attr[j] * b.q - a.attr[j] * a.q)) / q);
        const double z = a.z + tt * (b.z - a.z);
        if (xMajor)
            ShadePixel(ctx, p, m, z, attr, flatAttr);
        else
            ShadePixel(ctx, m, p, z, attr, flatAttr);
    }
}

// A point as a screen-aligned square of the point size, filled by the
// triangle rules (pixel centres in [x - size/2, x + size/2)).
void RasterPoint(const DrawContext& ctx, const ScreenVertex& v, const float* flatAttr) {
    if (ctx.target->pending) SettleAll(*ctx.target);
    ForgetDepths(ctx);
    const double half = ctx.d->pointSize * 0.5;
    const int64_t x0 = static_cast<int64_t>(std::ceil(v.x - half)), x1 = static_cast<int64_t>(std::ceil(v.x + half));
    const int64_t y0 = static_cast<int64_t>(std::ceil(v.y - half)), y1 = static_cast<int64_t>(std::ceil(v.y + half));
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) ShadePixel(ctx, x, y, v.z, v.attr, flatAttr);
}

bool DrawRectPair(const DrawContext& ctx, const ClipVertex* const first[3], const ClipVertex* const second[3]) {
    const Derived& d = *ctx.d;
    if (!ctx.scratch->fastPathEnabled || d.fillMode != D3DFILL_SOLID || d.shadeMode == D3DSHADE_FLAT) return false;
    for (int i = 0; i < 3; ++i)
        if (first[i]->outcode != 0 || second[i]->outcode != 0) return false;
    // The second triangle must be (a, c, d) of the first's (a, b, c).
    const int numAttr = ctx.numAttr;
    auto same = [&](const ClipVertex* x, const ClipVertex* y) {
        return x == y || (std::memcmp(x->pos, y->pos, sizeof x->pos) == 0 &&
                          std::memcmp(x->attr, y->attr, sizeof(float) * numAttr) == 0);
    };
    if (!same(first[0], second[0]) || !same(first[2], second[1])) return false;
    ScreenVertex a, b, c, e;
    if (!Project(ctx, first[0]->pos, first[0]->attr, true, a) || !Project(ctx, first[1]->pos, first[1]->attr, true, b) ||
        !Project(ctx, first[2]->pos, first[2]->attr, true, c) || !Project(ctx, second[2]->pos, second[2]->attr, true, e))
        return false;
    return DrawProjectedRect(ctx, a, b, c, e);
}

bool DrawProjectedRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       const ScreenVertex& e, int firstAttr, RectFill fill) {
    const Derived& d = *ctx.d;
    const int numAttr = ctx.numAttr;
    // An axis-aligned rectangle a, b, c, e (either way round), all at one w.
    const bool rows = a.Y == b.Y && b.X == c.X && c.Y == e.Y && e.X == a.X;
    const bool columns = a.X == b.X && b.Y == c.Y && c.X == e.X && e.Y == a.Y;
    if (!(rows || columns) || !(a.q == b.q && b.q == c.q && c.q == e.q)) return false;
    // The rectangle is filled with the plane of a, b and c: the fourth
    // corner's depth must lie on it (a flat depth always does), else the
    // second triangle's depths are not the first's.
    if (!(e.z == a.z + c.z - b.z)) return false;
    // Its attributes must lie on one plane: e = a + c - b (the specular
    // colour only where something reads it).
    for (int j = firstAttr; j < numAttr; ++j) {
        if (j == kAttrSpecular && !d.needSpecular) {
            j = kAttrTex;
            if (j >= numAttr) break;
        }
        const double fit = static_cast<double>(a.attr[j]) + c.attr[j] - b.attr[j];
        const double scale = std::fabs(a.attr[j]) + std::fabs(b.attr[j]) + std::fabs(c.attr[j]) + 1.0;
        if (!(std::fabs(e.attr[j] - fit) <= 1e-6 * scale)) return false;
    }
    const int64_t area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
    if (area == 0) return true;  // nothing to draw, and nothing the triangles would draw
    if (d.cullMode == D3DCULL_CW && area > 0) return true;
    if (d.cullMode == D3DCULL_CCW && area < 0) return true;
    fill(ctx, a, b, c, std::min(a.X, c.X), std::max(a.X, c.X), std::min(a.Y, c.Y), std::max(a.Y, c.Y));
    return true;
}

}  // namespace platform::soft::detail
