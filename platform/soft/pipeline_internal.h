// Internals of the fixed-function pipeline shared by its stages
// (pipeline.cpp, pipeline_vertex.cpp, pipeline_raster.cpp) and by the
// pipeline's own tests. Nothing outside platform/soft/ includes this.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fvf_layout.h"
#include "platform/soft/pipeline.h"

namespace platform::soft::detail {

// ---- limits and layouts ---------------------------------------------------

constexpr int kMaxSlots = 8;        // texture stages that sample a texture
constexpr int kMaxLevels = 16;      // mip levels looked at per texture
constexpr int kAttrDiffuse = 0;     // r, g, b, a in 0..255
constexpr int kAttrSpecular = 4;    // r, g, b, a in 0..255
constexpr int kAttrTex = 8;         // u, v per slot (normalised texture coordinates)
constexpr int kMaxAttr = kAttrTex + 2 * kMaxSlots;

constexpr int kSubPixelBits = 8;    // vertex positions snap to 1/256 pixel
constexpr int kSubPixel = 1 << kSubPixelBits;
// Screen coordinates are kept inside +-kGuardBand pixels by clipping, so the
// fixed-point edge functions (int64) can never overflow.
constexpr double kGuardBand = 32768.0;
constexpr int kBatch = 64;          // pixels per batch of the pixel stage

using platform::FvfLayout;

// A vertex after transform and lighting, in homogeneous clip space.
struct ClipVertex {
    float pos[4];
    float attr[kMaxAttr];
    uint32_t outcode;  // bit p set: outside clip plane p
};

// ---- state derived once per state revision -------------------------------

struct DerivedLight {
    DWORD type;
    float diffuse[3], specular[3], ambient[3];
    float position[3];   // camera space
    float toLight[3];    // directional: unit vector towards the light (camera space)
    float axis[3];       // spot: unit direction of the cone (camera space)
    float range;
    float att0, att1, att2;
    float cosHalfTheta, cosHalfPhi, falloff;
};

struct StageConfig {
    DWORD colorOp, alphaOp;
    DWORD colorArg1, colorArg2, alphaArg1, alphaArg2;
    bool toTemp;     // RESULTARG is TEMP
    int slot;        // texture slot read by this stage, -1 when it reads none
    uint32_t constant;
};

struct SamplerConfig {
    DWORD addressU, addressV;
    uint32_t border;
    DWORD magFilter, minFilter, mipFilter;  // LINEAR or POINT (NONE for mip)
    float lodBias;
    int maxMipLevel;
};

enum class BlendKind { kOpaque, kSrcAlpha, kGeneral };

struct Derived {
    const DeviceState* owner = nullptr;
    uint64_t revision = 0;
    uint64_t worldRevision = 0;

    // vertex stage
    float world[4][4], view[4][4], projection[4][4];  // the products' factors
    float wvp[4][4];
    float wv[4][4];
    float normalMatrix[3][3];  // inverse transpose of the world-view 3x3
    bool lighting = false;
    bool specularEnable = false;
    bool localViewer = true;
    bool normalizeNormals = false;
    bool colorVertex = true;
    DWORD diffuseSource = 0, specularSource = 0, ambientSource = 0, emissiveSource = 0;
    float globalAmbient[3] = {};
    D3DMATERIAL9 material{};
    std::vector<DerivedLight> lights;

    // primitive stage
    DWORD cullMode = 0, fillMode = 0, shadeMode = 0;
    bool lastPixel = true;
    bool clipping = true;
    float pointSize = 1.0f;

    // texture stages
    int numStages = 0;  // stages before the first disabled one
    StageConfig stages[D3DMAX_STAGES];
    int numSlots = 0;
    int slotStage[kMaxSlots] = {};
    DWORD slotCoordIndex[kMaxSlots] = {};
    SamplerConfig sampler[kMaxSlots];  // by slot
    uint32_t textureFactor = 0xFFFFFFFFu;
    bool needSpecular = false;  // the stages or the specular sum read it
    bool specularAdd = false;
    // One stage whose colour and alpha are each texture * diffuse, texture or
    // diffuse (no modifiers): combined without the general stage machinery.
    enum SimpleOp : uint8_t { kNotSimple, kModulate, kTexture, kDiffuse };
    SimpleOp simpleColor = kNotSimple, simpleAlpha = kNotSimple;

    // pixel stage
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    bool zEnable = false, zWrite = false;
    DWORD zFunc = D3DCMP_LESSEQUAL;
    bool blend = false;
    BlendKind blendKind = BlendKind::kOpaque;
    DWORD srcBlend = D3DBLEND_ONE, dstBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD srcBlendAlpha = D3DBLEND_ONE, dstBlendAlpha = D3DBLEND_ZERO, blendOpAlpha = D3DBLENDOP_ADD;
    uint32_t blendFactor = 0xFFFFFFFFu;
    uint32_t writeMask = 0xFFFFFFFFu;  // channel bytes the draw may change
};

void DeriveState(const DeviceState& state, Derived& d);
// Re-derives what depends on the world matrix (after a world-only change:
// the view and projection are those DeriveState last saw).
void DeriveWorld(const DeviceState& state, Derived& d);

// ---- per-draw texture views ----------------------------------------------

struct LevelView {
    const uint32_t* texels = nullptr;
    int width = 0, height = 0;
    double ratioU = 1.0, ratioV = 1.0;  // this level's size over level 0's
};

struct SlotRuntime {
    const TextureData* source = nullptr;  // the texture viewed, and its views count then
    uint64_t views = 0;
    bool bound = false;  // false: the stage's TEXTURE reads as opaque white
    int numLevels = 0;
    LevelView level[kMaxLevels];
    uint32_t alphaOr = 0;  // 0xFF000000 for formats without alpha
    bool needLod = false;  // MIN/MAG differ or mip levels are in use
    SamplerConfig cfg;
};

// ---- scratch ---------------------------------------------------------------

// What the texture planes of a screen-aligned rectangle and their 1:1 proof
// (OneToOneAligned) are made of, but for a translation by whole pixels: the
// texture coordinates of corners a, b, c (bits), the extent from a to c and
// which way b lies (the shape: b made of a's and c's coordinates), a's
// sub-pixel fraction, slot 0's level 0 size and how it is sampled. For a
// box no scissor cuts, the box's corners lie where a is, so their offsets
// from a (whole pixels less a's fraction, exact) are made of these too, as
// are the plane fits (differences of a, b and c), the proof's every sum and
// its first texel; the sprite quads keep the proof's outcome per key (a
// glyph column recurs, the same character again).
struct AlignedKey {
    uint32_t tex[6];    // a's, b's and c's u and v
    int32_t extent[2];  // c - a, 1/256 pixel
    uint32_t phase;     // a.X & 255, a.Y & 255 << 8, the shape << 16
    int32_t width, height;
    uint32_t sampling;  // the filter << 1, and whether level 0 is read directly
};
static_assert(sizeof(AlignedKey) == 48);
struct alignas(64) AlignedProof {
    AlignedKey key{};      // width 0: nothing kept
    ptrdiff_t offset = 0;  // the first texel's, from the level's first
    bool oneToOne = false;  // the proof's outcome
};
constexpr int kKeptProofBits = 12;
constexpr size_t kKeptProofs = size_t{1} << kKeptProofBits;

struct PipelineStats {
    uint64_t directSpans = 0;   // slot spans fetched by integer stepping (fast path)
    uint64_t sampledSpans = 0;  // slot spans fetched through the general sampler
    uint64_t perspectiveSpans = 0;  // perspective spans shaded by the fused perspective kernel
    uint64_t triangles = 0;     // triangles that reached the rasteriser
    uint64_t rectangles = 0;    // screen-aligned quads filled as one rectangle
    uint64_t pixels = 0;        // pixels interpolated (inside primitives, before any test)
    uint64_t kernelPixels = 0;  // of those, pixels shaded by a SIMD kernel
    uint64_t spriteQuads = 0;   // quads taken by DrawSpriteQuads
    uint64_t steadyRows = 0;    // 1:1 rows of one texel value drawn (or passed over) without reading texels
    uint64_t copiedPixels = 0;  // 1:1 pixels copied from opaque texels without per-lane tests
    uint64_t clearedRowsTaken = 0;  // rows holding a pending clear overwritten whole without writing it
    uint64_t keptRows = 0;  // rows whose colour a draw left as a recipe (Recipes)
    uint64_t rectangleCorners = 0;  // of spriteQuads, drawn with b and e taken from a's and c's projections
    uint64_t plainColumns = 0;  // 1:1 columns drawn by the plain column steps (no depth read, texel colours)
    uint64_t keptProofs = 0;  // sprite quads whose 1:1 proof was one kept (AlignedKey)
    uint64_t runColumns = 0;  // columns of a quad run's quads drawn together (ColumnJob)
    uint64_t runPlainColumns = 0;  // of those, drawn by the plain column steps
    uint64_t metAgain = 0;  // quads of a run that met the target's depths as the one before (ColumnBatch::met)
};

// ---- the vertex stage -------------------------------------------------------

// Transforms (and lights) one vertex of `layout` at `src` into `out`.
void ProcessVertex(const Derived& d, const FvfLayout& layout, const uint8_t* src, ClipVertex& out);

// The layout a sprite batch sends: position, diffuse colour, one set of 2D
// texture coordinates.
constexpr DWORD kSpriteFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr int kSpriteDiffuse = 12;  // byte offsets in that layout
constexpr int kSpriteTex = 16;
constexpr UINT kSpriteVertexSize = 24;
// ProcessVertex of a quad's four corners in the sprite layout with lighting
// off (the same values, bit for bit); `oneColour`: the four have one
// diffuse colour.
void ProcessSpriteCorners(const Derived& d, const uint8_t* const src[4], bool oneColour, ClipVertex out[4]);
// The clip-space positions ProcessSpriteCorners gives the four corners
// (inline: the sprite quads keep them in registers), and the diffuse
// attribute (0..255 per channel) it gives a corner's colour.
inline void SpriteCornerPositions(const Derived& d, const uint8_t* const src[4], float out[4][4]) {
    typedef float Row4 __attribute__((vector_size(16)));  // every element x * m0 + y * m1 + z * m2 + 1 * m3
    Row4 m0, m1, m2, m3;
    std::memcpy(&m0, d.wvp[0], sizeof m0);
    std::memcpy(&m1, d.wvp[1], sizeof m1);
    std::memcpy(&m2, d.wvp[2], sizeof m2);
    std::memcpy(&m3, d.wvp[3], sizeof m3);
    for (int i = 0; i < 4; ++i) {
        float x, y, z;
        std::memcpy(&x, src[i], sizeof x);
        std::memcpy(&y, src[i] + 4, sizeof y);
        std::memcpy(&z, src[i] + 8, sizeof z);
        const Row4 p = x * m0 + y * m1 + z * m2 + 1.0f * m3;
        std::memcpy(out[i], &p, sizeof p);
    }
}
void SpriteDiffuse(DWORD colour, float out[4]);

// ---- the raster stage ---------------------------------------------------------

// The state the fused kernels shade with, taken from the derived state once
// per draw when the kernels cover it: one texture stage whose colour and
// alpha are each texture * diffuse, texture or diffuse, one diffuse colour
// per primitive, no specular sum, ADD blending with the common factors.
struct SpanKernel {
    uint32_t diffuse = 0xFFFFFFFFu;  // set per primitive
    uint8_t colorOp = 0, alphaOp = 0;  // Derived::SimpleOp
    bool texOnly = false;  // set per primitive: colour and alpha are the texel
    uint32_t alphaOr = 0;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    bool depth = false;  // a depth buffer is tested
    DWORD zFunc = D3DCMP_LESSEQUAL;
    bool zWrite = false;
    BlendKind blendKind = BlendKind::kOpaque;
    DWORD srcBlend = D3DBLEND_ONE, dstBlend = D3DBLEND_ZERO;
    DWORD srcBlendAlpha = D3DBLEND_ONE, dstBlendAlpha = D3DBLEND_ZERO;
    bool separateAlpha = false;
    uint32_t blendFactor = 0xFFFFFFFFu;
    uint32_t writeMask = 0xFFFFFFFFu;

    // The same state resolved once, so that the kernels' steps need no
    // branch on it (SetupSpanKernel; diffusePart per primitive).
    // The alpha test as one range of the alpha byte, modulo 256: a colour
    // c passes where (int32_t)(c + alphaBias) < (int32_t)alphaBound (no
    // test at all where every alpha passes: alphaTest is false then).
    uint32_t alphaBias = 0, alphaBound = 0;
    // The stage's colour and alpha by bytes: (texel & texelBytes) |
    // (diffuse & diffuseBytes) | (texel * diffuse & productBytes).
    uint32_t texelBytes = 0xFFFFFFFFu, diffuseBytes = 0, productBytes = 0;
    uint32_t diffusePart = 0;  // diffuse & diffuseBytes
    // Blend factors (both, colour and alpha) that read no destination:
    // ((src & fromSource) | (alpha(src) replicated & fromAlpha) |
    // constant) ^ invert, per byte.
    bool sourceFactors = false;
    struct FactorTerms {
        uint32_t fromSource = 0, fromAlpha = 0, constant = 0, invert = 0;
    } srcTerms, dstTerms;
};

struct KernelSet;

// Everything a draw's primitives are rasterised with.
struct DrawContext {
    const Derived* d = nullptr;
    const SlotRuntime* slots = nullptr;
    PipelineScratch* scratch = nullptr;
    RenderTarget* target = nullptr;
    bool rhw = false;
    // viewport mapping (screen = offset + ndc * scale)
    double vpX = 0, vpY = 0, vpW = 0, vpH = 0, vpMinZ = 0, vpMaxZ = 1;
    // scissor: viewport within the target, pixel centres [x0, x1) x [y0, y1)
    int scX0 = 0, scY0 = 0, scX1 = 0, scY1 = 0;
    // clip planes: distance = p[0]*x + p[1]*y + p[2]*z + p[3]*w + p[4] >= 0
    int numPlanes = 0;
    float planes[8][5];
    // The same by coefficient (all eight, the unused ones 0, 0, 0, 0, 1),
    // for the outcodes of every vertex.
    float planeCoefficients[5][8];
    // Clip-space positions with w = 1 inside this box (x, y, z) are inside
    // every plane, whatever rounding the outcodes' arithmetic does; an empty
    // box where the planes are not the usual ones.
    float insideBox[3][2] = {{1, 0}, {1, 0}, {1, 0}};
    int numAttr = kAttrTex;
    // The kernels of the active instruction set, and the state they shade
    // with; null when the kernels do not cover the draw's state (or are off).
    const KernelSet* kernels = nullptr;
    const SpanKernel* kernel = nullptr;
};

// A number no making of a scratch's kernel state has had before (from 1).
uint64_t NextKernelMaking();

}  // namespace platform::soft::detail

namespace platform::soft {

struct PipelineScratch {
    detail::Derived derived;
    detail::FvfLayout layout;
    // The draw context's viewport, scissor and planes, kept while the state
    // revision, the target and the vertex kind stay the same.
    detail::DrawContext context;
    bool contextOk = false;
    const DeviceState* contextOwner = nullptr;
    uint64_t contextRevision = 0;
    RenderTarget contextTarget;
    bool contextRhw = false;
    // The kernels' state, kept alike (it depends on the derived state and
    // on slot 0's texture being bound and having alpha).
    detail::SpanKernel kernel;
    bool kernelOk = false;
    const detail::KernelSet* kernelSet = nullptr;
    uint64_t kernelRevision = 0;
    uint32_t kernelAlphaOr = 0;
    // Which making of `kernel` this is, unique across every scratch
    // (NextKernelMaking), so a copy of it can tell it is still current.
    uint64_t kernelMaking = 0;
    // Counts the makings of the derived state, the slots' views, the draw
    // context and the kernels' state together: what is worked out from them
    // alone can be kept under this scratch's `identity` (unique across
    // scratches, NextKernelMaking) and `setupMaking`.
    const uint64_t identity = detail::NextKernelMaking();
    uint64_t setupMaking = 0;
    // What the last set-up of every part above was made from, for draws of
    // one texture slot: a draw that finds the same (a sprite batch's, which
    // change only the world matrix) takes the set-up as it is after one
    // compare of these instead of one per part.
    struct Prepared {
        const DeviceState* owner = nullptr;  // null: nothing kept
        uint64_t revision = 0;
        const RenderTarget* target = nullptr;
        const uint32_t* color = nullptr;
        const uint16_t* depth = nullptr;
        int width = 0, height = 0, colorPitch = 0;
        DWORD fvf = 0;
        const detail::KernelSet* kernels = nullptr;
        const TextureData* texture = nullptr;
        uint64_t views = 0;
    } prepared;
    std::vector<detail::ClipVertex> vertices;
    std::vector<uint32_t> aliases;  // unindexed draws: the first vertex equal to each
    std::vector<uint32_t> stamps;  // indexed draws: which vertices this draw has processed
    std::vector<uint8_t> quadList;  // quads the sprite quads leave, as the triangle list they stand for
    std::vector<detail::AlignedProof> proofs;  // the sprite quads' kept proofs, kKeptProofs once made
    uint32_t stamp = 0;
    detail::SlotRuntime slots[detail::kMaxSlots];
    // The state and revision the slots' views were made for.
    const DeviceState* slotsOwner = nullptr;
    uint64_t slotsRevision = 0;
    // The sprite quads' last one-colour diffuse, packed.
    DWORD diffuseColour = 0;
    uint32_t diffusePacked = 0;
    bool diffuseKnown = false;
    bool fastPathEnabled = true;
    bool spriteQuadsEnabled = true;
    detail::PipelineStats stats;
};

}  // namespace platform::soft

namespace platform::soft::detail {

// Tests only: switch the fast paths (direct texel fetch, quads filled as
// rectangles) off to compare them with the general path, and read what the
// rasteriser did.
inline void SetFastPathEnabled(PipelineScratch& s, bool enabled) { s.fastPathEnabled = enabled; }
// Tests only: the sprite quads alone off, every other fast path as it is.
inline void SetSpriteQuadsEnabled(PipelineScratch& s, bool enabled) { s.spriteQuadsEnabled = enabled; }
inline const PipelineStats& Stats(const PipelineScratch& s) { return s.stats; }
inline void ResetStats(PipelineScratch& s) { s.stats = PipelineStats{}; }

uint32_t ComputeOutcode(const DrawContext& ctx, const float pos[4]);


// Rasterises one triangle given in clip space; `provoking` carries the
// colours used by flat shading.
void DrawTriangle(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, const ClipVertex* v2,
                  const ClipVertex* provoking);
// The two triangles (a, b, c) and (a, c, d) of a screen-aligned rectangle
// with planar attributes are filled as one rectangle (fast path). Returns
// false, drawing nothing, when the pair is not such a rectangle.
bool DrawRectPair(const DrawContext& ctx, const ClipVertex* const first[3], const ClipVertex* const second[3]);
// DrawRectPair's test and fill from the four corners projected, a, b, c
// from the first triangle, e the second's third vertex. Attributes before
// `firstAttr` are known to be equal at the four corners (so on one plane).
// `fill` fills the rectangle: RasterRect, or a routine giving its pixels.
struct ScreenVertex;
using RectFill = void (*)(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                         const ScreenVertex& c, int64_t minX, int64_t maxX, int64_t minY, int64_t maxY);
void RasterRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                int64_t minX, int64_t maxX, int64_t minY, int64_t maxY);
bool DrawProjectedRect(const DrawContext& ctx, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       const ScreenVertex& e, int firstAttr = kAttrDiffuse, RectFill fill = RasterRect);
// Draws the leading quads of a triangle list in the sprite layout (each
// two triangles a, b, c and a, c, d) that are screen-aligned rectangles
// lying inside the clip planes, as the general path would draw them;
// returns how many triangles it drew (two per quad), none where the draw's
// state or layout is not one it takes. The general path takes the rest
// from the first quad it left.
UINT DrawSpriteQuads(const DrawContext& ctx, const FvfLayout& layout, const uint8_t* data, size_t stride,
                     UINT triangles);
// The leading quads of a quad list (each four corners a, b, c, d standing
// for the triangles a, b, c and a, c, d) that the sprite quads draw
// directly, drawn as DrawSpriteQuads draws them; returns how many.
UINT DrawSpriteQuadCorners(const DrawContext& ctx, const FvfLayout& layout, const uint8_t* data, size_t stride,
                           UINT quads);
// The leading quads of a run (DrawQuadRun) that the sprite quads draw
// directly, each with state.world set to its own world matrix and d's
// world products derived for it: drawn as DrawSpriteQuadCorners draws a
// quad list of that one quad; returns how many. ctx is prepared for state
// as it is but for the world matrix.
UINT DrawSpriteQuadRun(const DrawContext& ctx, const FvfLayout& layout, DeviceState& state, Derived& d,
                       const RunQuad* quads, UINT count);
void DrawLine(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, bool lastPixel);
void DrawPoint(const DrawContext& ctx, const ClipVertex* v);

}  // namespace platform::soft::detail
