// Clipping: outcodes against the clip planes, Sutherland-Hodgman for
// triangles crossing them, parametric clipping for lines; then culling, the
// fill mode and the fan of sub-triangles of each clipped polygon.
#include <algorithm>
#include <cstring>

#include "platform/soft/pipeline_raster.h"

namespace platform::soft::detail {

namespace {

struct PolyVertex {
    float pos[4];
    float attr[kMaxAttr];
    bool edge;
};

float PlaneDistance(const float* p, const float* pos) {
    return p[0] * pos[0] + p[1] * pos[1] + p[2] * pos[2] + p[3] * pos[3] + p[4];
}

void Lerp(const PolyVertex& a, const PolyVertex& b, float t, int numAttr, PolyVertex& o) {
    for (int i = 0; i < 4; ++i) o.pos[i] = a.pos[i] + t * (b.pos[i] - a.pos[i]);
    for (int i = 0; i < numAttr; ++i) o.attr[i] = a.attr[i] + t * (b.attr[i] - a.attr[i]);
}

// Sutherland-Hodgman against the planes in `mask`; returns the vertex count
// of the clipped polygon (in `poly`).
int ClipPolygon(const DrawContext& ctx, uint32_t mask, PolyVertex* poly, int n, PolyVertex* tmp) {
    const int numAttr = ctx.numAttr;
    PolyVertex* in = poly;
    PolyVertex* out = tmp;
    for (int p = 0; p < ctx.numPlanes && n >= 3; ++p) {
        if (!(mask & (1u << p))) continue;
        const float* pl = ctx.planes[p];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const PolyVertex& a = in[i];
            const PolyVertex& b = in[(i + 1) % n];
            const float da = PlaneDistance(pl, a.pos), db = PlaneDistance(pl, b.pos);
            const bool ina = da >= 0.0f, inb = db >= 0.0f;
            if (ina) out[m++] = a;
            if (ina != inb) {
                // Interpolate from the inside vertex so shared edges clip alike.
                PolyVertex& o = out[m++];
                if (ina)
                    Lerp(a, b, da / (da - db), numAttr, o);
                else
                    Lerp(b, a, db / (db - da), numAttr, o);
                o.edge = ina ? false : a.edge;
            }
        }
        n = m;
        std::swap(in, out);
    }
    if (in != poly)
        for (int i = 0; i < n; ++i) poly[i] = in[i];
    return n >= 3 ? n : 0;
}

// Culling, fill mode and the fan of sub-triangles of a projected polygon.
void RasterPolygon(const DrawContext& ctx, ScreenVertex* sv, int n, const float* flatAttr) {
    const Derived& d = *ctx.d;
    // Twice the signed area in 1/65536 pixel units: positive = clockwise on
    // screen (y grows downwards), the front face.
    int64_t area = 0;
    for (int i = 0; i < n; ++i) {
        const ScreenVertex& a = sv[i];
        const ScreenVertex& b = sv[(i + 1) % n];
        area += a.X * b.Y - b.X * a.Y;
    }
    if (area == 0) return;
    if (d.cullMode == D3DCULL_CW && area > 0) return;
    if (d.cullMode == D3DCULL_CCW && area < 0) return;
    if (d.fillMode == D3DFILL_WIREFRAME) {
        for (int i = 0; i < n; ++i)
            if (sv[i].edge) RasterLine(ctx, sv[i], sv[(i + 1) % n], d.lastPixel, flatAttr);
        return;
    }
    if (d.fillMode == D3DFILL_POINT) {
        for (int i = 0; i < n; ++i) RasterPoint(ctx, sv[i], flatAttr);
        return;
    }
    for (int i = 1; i + 1 < n; ++i) {
        const ScreenVertex& a = sv[0];
        const ScreenVertex& b = sv[i];
        const ScreenVertex& c = sv[i + 1];
        const int64_t sub = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
        if (sub == 0 || (sub > 0) != (area > 0)) continue;  // slivers turned over by snapping
        if (sub > 0)
            RasterTriangle(ctx, a, b, c, flatAttr);
        else
            RasterTriangle(ctx, a, c, b, flatAttr);
    }
}

}  // namespace

uint32_t ComputeOutcode(const DrawContext& ctx, const float pos[4]) {
    // All eight planes at once (the unused ones are 0, 0, 0, 0, 1: inside,
    // the vertex being finite), in PlaneDistance's order of operations.
    typedef float Planes __attribute__((vector_size(32)));
    typedef int32_t Masks __attribute__((vector_size(32)));
    Planes c[5];
    std::memcpy(c, ctx.planeCoefficients, sizeof c);
    const Planes distance = c[0] * pos[0] + c[1] * pos[1] + c[2] * pos[2] + c[3] * pos[3] + c[4];
    const Masks bits = {1, 2, 4, 8, 16, 32, 64, 128};
    const Masks outside = ~(distance >= 0.0f) & bits;
    return static_cast<uint32_t>(outside[0] | outside[1] | outside[2] | outside[3] | outside[4] | outside[5] |
                                 outside[6] | outside[7]);
}

void DrawTriangle(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, const ClipVertex* v2,
                  const ClipVertex* provoking) {
    const uint32_t o0 = v0->outcode, o1 = v1->outcode, o2 = v2->outcode;
    if ((o0 & o1 & o2) != 0) return;  // wholly outside one plane
    if (o0 == 0xFFFFFFFFu || o1 == 0xFFFFFFFFu || o2 == 0xFFFFFFFFu) return;  // a vertex that is not finite
    const float* flat = ctx.d->shadeMode == D3DSHADE_FLAT ? provoking->attr : nullptr;
    ScreenVertex sv[16];
    if ((o0 | o1 | o2) == 0) {
        if (!Project(ctx, v0->pos, v0->attr, true, sv[0]) || !Project(ctx, v1->pos, v1->attr, true, sv[1]) ||
            !Project(ctx, v2->pos, v2->attr, true, sv[2]))
            return;
        RasterPolygon(ctx, sv, 3, flat);
        return;
    }
    PolyVertex poly[16], tmp[16];
    const ClipVertex* src[3] = {v0, v1, v2};
    const int numAttr = ctx.numAttr;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(poly[i].pos, src[i]->pos, sizeof poly[i].pos);
        std::memcpy(poly[i].attr, src[i]->attr, sizeof(float) * numAttr);
        poly[i].edge = true;
    }
    const int n = ClipPolygon(ctx, o0 | o1 | o2, poly, 3, tmp);
    if (n == 0) return;
    for (int i = 0; i < n; ++i)
        if (!Project(ctx, poly[i].pos, poly[i].attr, poly[i].edge, sv[i])) return;
    RasterPolygon(ctx, sv, n, flat);
}

void DrawLine(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, bool lastPixel) {
    const uint32_t o0 = v0->outcode, o1 = v1->outcode;
    if ((o0 & o1) != 0 || o0 == 0xFFFFFFFFu || o1 == 0xFFFFFFFFu) return;
    const float* flat = ctx.d->shadeMode == D3DSHADE_FLAT ? v0->attr : nullptr;
    ScreenVertex a, b;
    if ((o0 | o1) == 0) {
        if (!Project(ctx, v0->pos, v0->attr, true, a) || !Project(ctx, v1->pos, v1->attr, true, b)) return;
        RasterLine(ctx, a, b, lastPixel, flat);
        return;
    }
    float t0 = 0.0f, t1 = 1.0f;
    for (int p = 0; p < ctx.numPlanes; ++p) {
        if (!((o0 | o1) & (1u << p))) continue;
        const float d0 = PlaneDistance(ctx.planes[p], v0->pos), d1 = PlaneDistance(ctx.planes[p], v1->pos);
        if (d0 < 0.0f && d1 < 0.0f) return;
        const float t = d0 / (d0 - d1);
        if (d0 < 0.0f) t0 = std::max(t0, t);
        if (d1 < 0.0f) t1 = std::min(t1, t);
    }
    if (!(t0 <= t1)) return;
    PolyVertex pa, pb, ends[2];
    const int numAttr = ctx.numAttr;
    std::memcpy(pa.pos, v0->pos, sizeof pa.pos);
    std::memcpy(pa.attr, v0->attr, sizeof(float) * numAttr);
    std::memcpy(pb.pos, v1->pos, sizeof pb.pos);
    std::memcpy(pb.attr, v1->attr, sizeof(float) * numAttr);
    Lerp(pa, pb, t0, numAttr, ends[0]);
    Lerp(pa, pb, t1, numAttr, ends[1]);
    if (!Project(ctx, ends[0].pos, ends[0].attr, true, a) || !Project(ctx, ends[1].pos, ends[1].attr, true, b)) return;
    // A line cut by a clip plane ends there: its last pixel is drawn.
    RasterLine(ctx, a, b, t1 < 1.0f ? true : lastPixel, flat);
}

void DrawPoint(const DrawContext& ctx, const ClipVertex* v) {
    if (v->outcode != 0) return;  // points are kept or dropped whole
    ScreenVertex s;
    if (!Project(ctx, v->pos, v->attr, true, s)) return;
    RasterPoint(ctx, s, ctx.d->shadeMode == D3DSHADE_FLAT ? v->attr : nullptr);
}

}  // namespace platform::soft::detail
