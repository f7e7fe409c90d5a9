// The fixed-function drawing pipeline: vertex (transform, lighting), clip,
// setup, raster (top-left rule, perspective-correct interpolation) and pixel
// (texture stages, alpha test, depth, blending, write mask) stages.
//
// Render states the pipeline reads (35 of the 74 the device stores; the
// rest, among them fog, stencil, dither, scissor, clip planes, multisample,
// point sprites and vertex blending, are kept for GetRenderState only):
//   vertex   LIGHTING AMBIENT COLORVERTEX LOCALVIEWER NORMALIZENORMALS
//            SPECULARENABLE DIFFUSE/SPECULAR/AMBIENT/EMISSIVEMATERIALSOURCE
//            CLIPPING POINTSIZE POINTSIZE_MIN POINTSIZE_MAX
//   setup    CULLMODE FILLMODE SHADEMODE LASTPIXEL
//   pixel    TEXTUREFACTOR ALPHATESTENABLE ALPHAFUNC ALPHAREF
//            ZENABLE ZFUNC ZWRITEENABLE
//            ALPHABLENDENABLE SRCBLEND DESTBLEND BLENDOP BLENDFACTOR
//            SEPARATEALPHABLENDENABLE SRCBLENDALPHA DESTBLENDALPHA BLENDOPALPHA
//            COLORWRITEENABLE
#pragma once

#include "platform/soft/device_state.h"

namespace platform::soft {

// Vertices of one draw: `count` vertices of `stride` bytes in layout `fvf`.
struct VertexInput {
    const uint8_t* data = nullptr;
    UINT stride = 0;
    DWORD fvf = 0;
    UINT count = 0;  // vertices addressable from data
};

// Indices of one draw, or none (data null: vertices taken in order).
struct IndexInput {
    const uint8_t* data = nullptr;
    bool is32 = false;
    UINT count = 0;      // indices addressable from data
    INT baseVertex = 0;  // added to every index
};

// Per-device scratch memory reused across draws, so that a draw allocates
// nothing once the buffers have grown to the workload.
struct PipelineScratch;
PipelineScratch* CreatePipelineScratch();
void DestroyPipelineScratch(PipelineScratch* scratch);

// Draws `primitiveCount` primitives of `type` into `target` with `state`.
// Out-of-range indices or vertices end the draw without touching memory
// outside the inputs. Returns D3D_OK or D3DERR_INVALIDCALL.
HRESULT DrawPrimitives(const DeviceState& state, RenderTarget& target, PipelineScratch& scratch,
                       D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexInput& vertices,
                       const IndexInput& indices);

// Draws `quads` quads, each four vertices a, b, c, d (vertices.count at
// least 4 * quads), as DrawPrimitives draws the triangle list a, b, c,
// a, c, d of each: the same pixels, depths and results.
HRESULT DrawQuads(const DeviceState& state, RenderTarget& target, PipelineScratch& scratch, UINT quads,
                  const VertexInput& vertices);

// A sprite quad whose drawing was left for later (see DrawQuadRun): the
// world matrix it was drawn with and its corners a, b, c, d, four vertices
// of kQuadRunVertexSize bytes in the run's layout.
constexpr UINT kQuadRunVertexSize = 24;  // position, diffuse colour, one set of texture coordinates
struct RunQuad {
    D3DMATRIX world;
    uint8_t corners[4 * kQuadRunVertexSize];
};

// Draws quads[0..count) one after the other, each as DrawQuads draws it
// alone with state.world set to the quad's world matrix and the rest of
// `state` as it is: the same pixels, depths and results. What only one
// draw would have made of the state (its derived set-up, the sprite
// quads' set-up) is made once for the run. `state` keeps its own world
// matrix. Returns the first failure of a quad's draw, else D3D_OK.
HRESULT DrawQuadRun(DeviceState& state, RenderTarget& target, PipelineScratch& scratch, const RunQuad* quads,
                    size_t count);

// Whether drawing again exactly what the last draw through `scratch` drew
// with `state` (same primitives, same vertices, textures and state) onto
// `target` as that draw left it leaves every colour and depth as it is.
// False when it cannot be shown from the state, or when the last draw's
// state is not `state`'s present revision.
bool RepeatLeavesTargetAsIs(const DeviceState& state, const RenderTarget& target, const PipelineScratch& scratch);

}  // namespace platform::soft
