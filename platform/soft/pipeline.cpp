// The fixed-function drawing pipeline: a draw's validation, per-draw setup
// (derived state by revision, texture views, viewport, scissor and clip
// planes), vertex processing and primitive assembly. The stages themselves
// live in pipeline_vertex.cpp and the raster files (pipeline_raster.h).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/soft/pipeline_kernels.h"

namespace platform::soft {

using namespace detail;

PipelineScratch* CreatePipelineScratch() { return new (std::nothrow) PipelineScratch(); }

uint64_t detail::NextKernelMaking() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void DestroyPipelineScratch(PipelineScratch* scratch) { delete scratch; }

namespace {

// Elements (vertices or indices) a draw of `count` primitives reads.
bool ElementsFor(D3DPRIMITIVETYPE type, UINT count, uint64_t* out) {
    const uint64_t n = count;
    switch (type) {
        case D3DPT_POINTLIST: *out = n; return true;
        case D3DPT_LINELIST: *out = 2 * n; return true;
        case D3DPT_LINESTRIP: *out = n + 1; return true;
        case D3DPT_TRIANGLELIST: *out = 3 * n; return true;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: *out = n + 2; return true;
    }
    return false;
}

bool HasAlpha(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_A2R10G10B10:
        case D3DFMT_P8:
        case D3DFMT_UNKNOWN: return true;
        default: return false;
    }
}

// Views of the textures the draw's stages sample, made again when the state
// revision (the sampler set-up, the stages, the bindings) or a texture's
// level list (TextureData::views) changed; texel contents are read through
// them as they are at each draw.
void BindSlots(const DeviceState& state, const Derived& d, PipelineScratch& scratch) {
    SlotRuntime* slots = scratch.slots;
    if (scratch.slotsOwner == &state && scratch.slotsRevision == state.revision) {
        bool same = true;
        for (int s = 0; s < d.numSlots; ++s) {
            const TextureData* tex = state.textures[d.slotStage[s]];
            same = same && slots[s].source == tex && (!tex || slots[s].views == tex->views);
        }
        if (same) return;
    }
    scratch.slotsOwner = &state;
    scratch.slotsRevision = state.revision;
    ++scratch.setupMaking;
    for (int s = 0; s < d.numSlots; ++s) {
        SlotRuntime& r = slots[s];
        r.cfg = d.sampler[s];
        r.bound = false;
        r.numLevels = 0;
        const TextureData* tex = state.textures[d.slotStage[s]];
        r.source = tex;
        r.views = tex ? tex->views : 0;
        if (!tex) continue;
        const int available = static_cast<int>(std::min<size_t>(tex->levels.size(), kMaxLevels));
        // Each level's size over level 0's is worked out again only when a
        // size changed since the last draw through this slot.
        bool resized = false;
        for (int i = 0; i < available; ++i) {
            const TextureLevel& lv = tex->levels[i];
            if (lv.width <= 0 || lv.height <= 0 || lv.width > 65536 || lv.height > 65536 ||
                lv.texels.size() < static_cast<size_t>(lv.width) * static_cast<size_t>(lv.height))
                break;  // only a valid prefix of levels is used
            LevelView& v = r.level[r.numLevels++];
            v.texels = lv.texels.data();
            resized = resized || v.width != lv.width || v.height != lv.height;
            v.width = lv.width;
            v.height = lv.height;
            if (resized) {
                v.ratioU = static_cast<double>(v.width) / r.level[0].width;
                v.ratioV = static_cast<double>(v.height) / r.level[0].height;
            }
        }
        if (r.numLevels == 0) continue;
        r.bound = true;
        r.alphaOr = HasAlpha(tex->format) ? 0u : 0xFF000000u;
        const bool mipmapped = r.cfg.mipFilter != D3DTEXF_NONE && r.numLevels > 1;
        if (r.cfg.mipFilter == D3DTEXF_NONE) r.cfg.maxMipLevel = 0;
        r.cfg.maxMipLevel = std::min(r.cfg.maxMipLevel, r.numLevels - 1);
        r.needLod = mipmapped || r.cfg.minFilter != r.cfg.magFilter;
    }
}

void SetPlane(DrawContext& c, float a, float b, float cz, float w, float k) {
    const int n = c.numPlanes++;
    const float coefficients[5] = {a, b, cz, w, k};
    for (int i = 0; i < 5; ++i) {
        c.planes[n][i] = coefficients[i];
        c.planeCoefficients[i][n] = coefficients[i];
    }
}

// Viewport, scissor and clip planes. False when nothing can be drawn.
bool SetupContext(const DeviceState& state, const Derived& d, RenderTarget& target, bool rhw, DrawContext& c) {
    if (!target.color || target.width <= 0 || target.height <= 0 || target.colorPitch < target.width) return false;
    const D3DVIEWPORT9& vp = state.viewport;
    c.vpX = vp.X;
    c.vpY = vp.Y;
    c.vpW = vp.Width;
    c.vpH = vp.Height;
    c.vpMinZ = std::isfinite(vp.MinZ) ? vp.MinZ : 0.0;
    c.vpMaxZ = std::isfinite(vp.MaxZ) ? vp.MaxZ : 1.0;
    if (vp.Width == 0 || vp.Height == 0) return false;
    const int64_t x0 = vp.X, y0 = vp.Y;
    const int64_t x1 = std::min<int64_t>(x0 + vp.Width, target.width);
    const int64_t y1 = std::min<int64_t>(y0 + vp.Height, target.height);
    if (x0 >= x1 || y0 >= y1) return false;
    c.scX0 = static_cast<int>(x0);
    c.scY0 = static_cast<int>(y0);
    c.scX1 = static_cast<int>(x1);
    c.scY1 = static_cast<int>(y1);

    c.numPlanes = 0;
    const float empty[3][2] = {{1, 0}, {1, 0}, {1, 0}};
    std::memcpy(c.insideBox, empty, sizeof empty);
    for (int p = 0; p < 8; ++p) {
        for (int i = 0; i < 4; ++i) c.planeCoefficients[i][p] = 0.0f;
        c.planeCoefficients[4][p] = 1.0f;  // always inside
    }
    const float g = static_cast<float>(kGuardBand);
    SetPlane(c, 0, 0, 0, 1, -1e-7f);  // w > 0
    if (rhw) {
        // Screen-space vertices are not clipped, only kept inside the guard band.
        SetPlane(c, 1, 0, 0, g, 0);
        SetPlane(c, -1, 0, 0, g, 0);
        SetPlane(c, 0, 1, 0, g, 0);
        SetPlane(c, 0, -1, 0, g, 0);
    } else {
        if (d.clipping) {
            SetPlane(c, 0, 0, 1, 0, 0);   // near: z >= 0
            SetPlane(c, 0, 0, -1, 1, 0);  // far: z <= w
        }
        // Guard band: the screen x and y that the viewport maps to stay
        // within +-kGuardBand pixels.
        const double gl = (-kGuardBand - c.vpX) * 2.0 / c.vpW - 1.0;
        const double gr = (kGuardBand - c.vpX) * 2.0 / c.vpW - 1.0;
        const double gt = 1.0 + (kGuardBand + c.vpY) * 2.0 / c.vpH;
        const double gb = 1.0 - (kGuardBand - c.vpY) * 2.0 / c.vpH;
        SetPlane(c, 1, 0, 0, static_cast<float>(-gl), 0);
        SetPlane(c, -1, 0, 0, static_cast<float>(gr), 0);
        SetPlane(c, 0, 1, 0, static_cast<float>(-gb), 0);
        SetPlane(c, 0, -1, 0, static_cast<float>(gt), 0);
        // With w = 1 a guard plane's distance is x + G (or -x + G, y alike)
        // rounded once from values of at least G / 2 > 0: positive. Near
        // and far are z >= 0 and 1 - z >= 0, exact tests of z.
        const float left = static_cast<float>(-gl), right = static_cast<float>(gr);
        const float bottom = static_cast<float>(-gb), top = static_cast<float>(gt);
        if (left > 0 && right > 0 && bottom > 0 && top > 0) {
            const float big = std::numeric_limits<float>::max();
            const float box[3][2] = {{-0.5f * left, 0.5f * right},
                                     {-0.5f * bottom, 0.5f * top},
                                     {d.clipping ? 0.0f : -big, d.clipping ? 1.0f : big}};
            std::memcpy(c.insideBox, box, sizeof box);
        }
    }
    return true;
}

template <class IndexFn>
void Assemble(const DrawContext& ctx, D3DPRIMITIVETYPE type, UINT count, IndexFn vertexAt) {
    const Derived& d = *ctx.d;
    switch (type) {
        case D3DPT_TRIANGLELIST:
            for (UINT i = 0; i < count; ++i) {
                const ClipVertex* first[3] = {vertexAt(3 * i), vertexAt(3 * i + 1), vertexAt(3 * i + 2)};
                if (i + 1 < count) {
                    const ClipVertex* second[3] = {vertexAt(3 * i + 3), vertexAt(3 * i + 4), vertexAt(3 * i + 5)};
                    if (DrawRectPair(ctx, first, second)) {
                        ++i;
                        continue;
                    }
                }
                DrawTriangle(ctx, first[0], first[1], first[2], first[0]);
            }
            break;
        case D3DPT_TRIANGLESTRIP:
            for (UINT i = 0; i < count; ++i) {
                const ClipVertex* a = vertexAt(i);
                const ClipVertex* b = vertexAt(i + 1);
                // Every other triangle of a strip is wound the other way.
                if (i & 1)
                    DrawTriangle(ctx, b, a, vertexAt(i + 2), a);
                else
                    DrawTriangle(ctx, a, b, vertexAt(i + 2), a);
            }
            break;
        case D3DPT_TRIANGLEFAN: {
            const ClipVertex* c0 = vertexAt(0);
            for (UINT i = 0; i < count; ++i) {
                const ClipVertex* b = vertexAt(i + 1);
                DrawTriangle(ctx, c0, b, vertexAt(i + 2), b);
            }
            break;
        }
        case D3DPT_LINELIST:
            for (UINT i = 0; i < count; ++i) DrawLine(ctx, vertexAt(2 * i), vertexAt(2 * i + 1), d.lastPixel);
            break;
        case D3DPT_LINESTRIP:
            // Inner vertices are drawn once, as the first pixel of the next segment.
            for (UINT i = 0; i < count; ++i)
                DrawLine(ctx, vertexAt(i), vertexAt(i + 1), i + 1 < count ? false : d.lastPixel);
            break;
        case D3DPT_POINTLIST:
            for (UINT i = 0; i < count; ++i) DrawPoint(ctx, vertexAt(i));
            break;
    }
}

// Index k of a draw's indices, as stored (16 or 32 bits).
int64_t IndexAt(const IndexInput& indices, uint64_t k) {
    if (indices.is32) {
        uint32_t v;
        std::memcpy(&v, indices.data + 4 * k, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, indices.data + 2 * k, 2);
    return v;
}

// The layout of the draw's vertices (kept in the scratch), and whether
// vertices of it can be drawn from `vertices`.
[[gnu::always_inline]] inline bool UsableLayout(PipelineScratch& scratch, const VertexInput& vertices) {
    if (scratch.layout.fvf != vertices.fvf) scratch.layout = DescribeFvf(vertices.fvf);
    const FvfLayout& layout = scratch.layout;
    return layout.valid && layout.positionSize != 0 && vertices.data && vertices.stride >= layout.size &&
           vertices.stride != 0;
}

// The set-up of a draw in the scratch's layout: the derived state, the
// slots' views, the draw context and the kernels' state, each made again
// only when what it is made of changed. Null when nothing can be drawn.
// (PrepareDraw below, which takes the whole set-up kept where it holds.)
[[gnu::noinline]] DrawContext* PrepareDrawAnew(const DeviceState& state, RenderTarget& target,
                                               PipelineScratch& scratch, const KernelSet* kernels) {
    const FvfLayout& layout = scratch.layout;
    Derived& d = scratch.derived;
    PipelineScratch::Prepared& kept = scratch.prepared;
    kept.owner = nullptr;
    if (d.owner != &state || d.revision != state.revision) {
        DeriveState(state, d);
        ++scratch.setupMaking;
    } else if (d.worldRevision != state.worldRevision)
        DeriveWorld(state, d);
    BindSlots(state, d, scratch);

    // The viewport, scissor and planes change with the state revision, the
    // target and the kind of vertices only (a sprite batch changes just the
    // world matrix between its draws).
    DrawContext& ctx = scratch.context;
    const RenderTarget& known = scratch.contextTarget;
    if (scratch.contextOwner != &state || scratch.contextRevision != state.revision ||
        scratch.contextRhw != layout.rhw || known.color != target.color || known.width != target.width ||
        known.height != target.height || known.colorPitch != target.colorPitch) {
        scratch.contextOk = SetupContext(state, d, target, layout.rhw, ctx);
        scratch.contextOwner = &state;
        scratch.contextRevision = state.revision;
        scratch.contextRhw = layout.rhw;
        scratch.contextTarget = target;
        ++scratch.setupMaking;
    }
    if (!scratch.contextOk) return nullptr;
    ctx.d = &d;
    ctx.slots = scratch.slots;
    ctx.scratch = &scratch;
    ctx.target = &target;
    ctx.rhw = layout.rhw;
    ctx.numAttr = kAttrTex + 2 * d.numSlots;
    ctx.kernels = kernels;
    ctx.kernel = nullptr;
    if (ctx.kernels) {
        const SlotRuntime& slot0 = scratch.slots[0];
        const uint32_t alphaOr = slot0.bound ? slot0.alphaOr : 1u;  // 1: no texture bound
        if (scratch.kernelSet != ctx.kernels || scratch.kernelRevision != state.revision ||
            scratch.kernelAlphaOr != alphaOr || d.numSlots == 0) {
            scratch.kernelOk = SetupSpanKernel(d, scratch.slots, scratch.kernel);
            scratch.kernelMaking = NextKernelMaking();
            ++scratch.setupMaking;
            scratch.kernelSet = ctx.kernels;
            scratch.kernelRevision = state.revision;
            scratch.kernelAlphaOr = alphaOr;
        }
        if (scratch.kernelOk) ctx.kernel = &scratch.kernel;
    }
    // Kept for draws of one slot only: the check above looks at slot 0's
    // texture alone, and without a slot the kernels' state is made anew
    // at every draw.
    if (d.numSlots == 1) {
        const TextureData* tex = state.textures[d.slotStage[0]];
        kept = PipelineScratch::Prepared{&state, state.revision, &target, target.color, target.depth, target.width,
                                         target.height, target.colorPitch, layout.fvf, kernels, tex,
                                         tex ? tex->views : 0};
    }
    return &ctx;
}

// PrepareDraw's check of the set-up kept whole, inline (a sprite batch's
// draws find it holds), the rest out of line.
[[gnu::always_inline]] inline DrawContext* PrepareDraw(const DeviceState& state, RenderTarget& target,
                                                       PipelineScratch& scratch) {
    const KernelSet* const kernels = scratch.fastPathEnabled ? ActiveKernels() : nullptr;
    const PipelineScratch::Prepared& kept = scratch.prepared;
    Derived& d = scratch.derived;
    if (kept.owner == &state && kept.revision == state.revision && kept.target == &target &&
        kept.color == target.color && kept.depth == target.depth && kept.width == target.width &&
        kept.height == target.height && kept.colorPitch == target.colorPitch && kept.fvf == scratch.layout.fvf &&
        kept.kernels == kernels) {
        const TextureData* tex = state.textures[d.slotStage[0]];
        if (kept.texture == tex && (!tex || kept.views == tex->views)) {
            if (d.worldRevision != state.worldRevision) DeriveWorld(state, d);
            return &scratch.context;
        }
    }
    return PrepareDrawAnew(state, target, scratch, kernels);
}

}  // namespace

HRESULT DrawPrimitives(const DeviceState& state, RenderTarget& target, PipelineScratch& scratch,
                       D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexInput& vertices,
                       const IndexInput& indices) {
    uint64_t needed = 0;
    if (!ElementsFor(type, primitiveCount, &needed)) return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;

    if (!UsableLayout(scratch, vertices)) return D3DERR_INVALIDCALL;
    const FvfLayout& layout = scratch.layout;

    // Validate every vertex reference before anything is drawn.
    const bool indexed = indices.data != nullptr;
    int64_t minVertex = 0, maxVertex = 0;
    if (indexed) {
        if (needed > indices.count) return D3DERR_INVALIDCALL;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (uint64_t k = 0; k < needed; ++k) {
            const int64_t ix = IndexAt(indices, k) + indices.baseVertex;
            lo = std::min(lo, ix);
            hi = std::max(hi, ix);
        }
        if (lo < 0 || hi >= static_cast<int64_t>(vertices.count)) return D3DERR_INVALIDCALL;
        minVertex = lo;
        maxVertex = hi;
    } else {
        if (needed > vertices.count) return D3DERR_INVALIDCALL;
        maxVertex = static_cast<int64_t>(needed) - 1;
    }

    DrawContext* const prepared = PrepareDraw(state, target, scratch);
    if (!prepared) return D3D_OK;
    const DrawContext& ctx = *prepared;
    const Derived& d = scratch.derived;

    const uint8_t* base = vertices.data;
    const size_t stride = vertices.stride;
    if (!indexed && type == D3DPT_TRIANGLELIST) {
        // The general path below takes what the sprite quads leave.
        const UINT done = DrawSpriteQuads(ctx, layout, base, stride, primitiveCount);
        if (done == primitiveCount) return D3D_OK;
        base += static_cast<size_t>(done) * 3 * stride;
        primitiveCount -= done;
        maxVertex = static_cast<int64_t>(primitiveCount) * 3 - 1;
    }

    // The general path reads and writes the target's memory as it is: each
    // primitive writes out what its pixels' rows hold pending first
    // (RasterTriangle, RasterRect, RasterLine, RasterPoint).
    const size_t range = static_cast<size_t>(maxVertex - minVertex + 1);
    try {
        if (scratch.vertices.size() < range) scratch.vertices.resize(range);
        if (indexed && scratch.stamps.size() < range) scratch.stamps.resize(range, 0);
        if (!indexed && scratch.aliases.size() < range) scratch.aliases.resize(range);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ClipVertex* out = scratch.vertices.data();

    auto process = [&](size_t i) {
        ClipVertex& v = out[i];
        ProcessVertex(d, layout, base + (static_cast<size_t>(minVertex) + i) * stride, v);
        const bool finite = std::isfinite(v.pos[0]) && std::isfinite(v.pos[1]) && std::isfinite(v.pos[2]) &&
                            std::isfinite(v.pos[3]);
        v.outcode = finite ? ComputeOutcode(ctx, v.pos) : 0xFFFFFFFFu;
    };

    if (!indexed) {
        // A vertex equal byte for byte to one two or three before it (the
        // shared corners of quads sent as triangle lists) is that vertex.
        uint32_t* aliases = scratch.aliases.data();
        const size_t size = layout.size;
        auto equal = [size](const uint8_t* a, const uint8_t* b) {
            size_t k = 0;
            for (; k + 4 <= size; k += 4) {  // vertex fields are 4 bytes each
                uint32_t x, y;
                std::memcpy(&x, a + k, 4);
                std::memcpy(&y, b + k, 4);
                if (x != y) return false;
            }
            return k == size || std::memcmp(a + k, b + k, size - k) == 0;
        };
        for (size_t i = 0; i < range; ++i) {
            const uint8_t* src = base + i * stride;
            aliases[i] = static_cast<uint32_t>(i);
            if (i >= 3 && equal(src, src - 3 * stride))
                aliases[i] = aliases[i - 3];
            else if (i >= 2 && equal(src, src - 2 * stride))
                aliases[i] = aliases[i - 2];
            else
                process(i);
        }
        Assemble(ctx, type, primitiveCount,
                 [out, aliases](uint64_t k) { return static_cast<const ClipVertex*>(out + aliases[k]); });
    } else {
        if (++scratch.stamp == 0) {
            std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0u);
            scratch.stamp = 1;
        }
        uint32_t* stamps = scratch.stamps.data();
        const uint32_t stamp = scratch.stamp;
        auto vertexAt = [&](uint64_t k) {
            const size_t i = static_cast<size_t>(IndexAt(indices, k) + indices.baseVertex - minVertex);
            if (stamps[i] != stamp) {
                process(i);
                stamps[i] = stamp;
            }
            return static_cast<const ClipVertex*>(out + i);
        };
        Assemble(ctx, type, primitiveCount, vertexAt);
    }
    return D3D_OK;
}

HRESULT DrawQuads(const DeviceState& state, RenderTarget& target, PipelineScratch& scratch, UINT quads,
                  const VertexInput& vertices) {
    if (quads == 0) return D3D_OK;
    if (!UsableLayout(scratch, vertices)) return D3DERR_INVALIDCALL;
    const DrawContext* ctx = PrepareDraw(state, target, scratch);
    if (!ctx) return D3D_OK;
    const size_t stride = vertices.stride;
    const UINT done = DrawSpriteQuadCorners(*ctx, scratch.layout, vertices.data, stride, quads);
    if (done == quads) return D3D_OK;
    // The rest as the triangle list they stand for, each vertex's bytes
    // as given, through the path that draws such lists.
    const size_t size = scratch.layout.size;
    const size_t rest = quads - done;
    try {
        if (scratch.quadList.size() < rest * 6 * size) scratch.quadList.resize(rest * 6 * size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    uint8_t* out = scratch.quadList.data();
    const uint8_t* in = vertices.data + static_cast<size_t>(done) * 4 * stride;
    static constexpr int kCorner[6] = {0, 1, 2, 0, 2, 3};
    for (size_t q = 0; q < rest; ++q, in += 4 * stride)
        for (int k : kCorner) {
            std::memcpy(out, in + static_cast<size_t>(k) * stride, size);
            out += size;
        }
    const VertexInput list{scratch.quadList.data(), static_cast<UINT>(size), vertices.fvf, static_cast<UINT>(rest * 6)};
    return DrawPrimitives(state, target, scratch, D3DPT_TRIANGLELIST, static_cast<UINT>(rest * 2), list, IndexInput{});
}

HRESULT DrawQuadRun(DeviceState& state, RenderTarget& target, PipelineScratch& scratch, const RunQuad* quads,
                    size_t count) {
    const D3DMATRIX world = state.world;
    HRESULT result = D3D_OK;
    size_t at = 0;
    while (at < count) {
        // The set-up of the first quad left, which holds for the ones after
        // it while nothing but the world matrix changes.
        SetWorldMatrix(state, quads[at].world);
        const VertexInput first{quads[at].corners, kQuadRunVertexSize, state.fvf, 4};
        if (!UsableLayout(scratch, first)) {
            result = D3DERR_INVALIDCALL;  // as DrawQuads has it for each of them
            break;
        }
        const DrawContext* ctx = PrepareDraw(state, target, scratch);
        if (!ctx) break;  // nothing can be drawn, whatever the world matrix
        const UINT left = static_cast<UINT>(std::min<size_t>(count - at, std::numeric_limits<UINT>::max()));
        at += DrawSpriteQuadRun(*ctx, scratch.layout, state, scratch.derived, quads + at, left);
        if (at == count) break;
        // A quad the sprite quads leave goes as DrawQuads takes it alone.
        SetWorldMatrix(state, quads[at].world);
        const HRESULT hr = DrawQuads(state, target, scratch, 1,
                                     VertexInput{quads[at].corners, kQuadRunVertexSize, state.fvf, 4});
        if (FAILED(hr) && result == D3D_OK) result = hr;
        ++at;
    }
    SetWorldMatrix(state, world);
    return result;
}

// Why a repeat changes nothing. Each fragment's colour and quantized depth
// follow from the vertices, textures and state alone, and each pixel sees
// the draw's fragments in the same order both times. With opaque writes
// (the source in the channels the write mask allows, whatever the mask)
// a pixel ends with the last fragment that passed the alpha and depth
// tests over its colour before the draw. Depth is compared and stored as
// the same 16-bit values, so:
//  - no depth test, ALWAYS, or any function without depth writes: the
//    depths never change, so the same fragments pass and the last wins
//    again (ALWAYS with writes: the last also leaves its depth again);
//  - NEVER: nothing passes;
//  - LESS (GREATER) with writes: after the first drawing every fragment
//    lies at or behind the stored depth, nothing passes again;
//  - LESSEQUAL (GREATEREQUAL) with writes: the stored depth S is the
//    nearest of the depth before and the fragments that passed, so the
//    second drawing passes exactly the fragments at S; the last of them
//    passed the first time too and no later one did, so it wins again;
//  - EQUAL with writes: a fragment passes only at the stored depth, which
//    its write leaves as it is.
// NOTEQUAL with writes can let a fragment through again: not taken.
bool RepeatLeavesTargetAsIs(const DeviceState& state, const RenderTarget& target, const PipelineScratch& scratch) {
    const Derived& d = scratch.derived;
    if (d.owner != &state || d.revision != state.revision) return false;
    if (d.blendKind != BlendKind::kOpaque) return false;
    if (!d.zEnable || !target.depth || !d.zWrite) return true;
    switch (d.zFunc) {
        case D3DCMP_NEVER:
        case D3DCMP_LESS:
        case D3DCMP_EQUAL:
        case D3DCMP_LESSEQUAL:
        case D3DCMP_GREATER:
        case D3DCMP_GREATEREQUAL:
        case D3DCMP_ALWAYS: return true;
        default: return false;
    }
}

}  // namespace platform::soft
