// The software device's state in one struct, and the records the drawing
// pipeline reads. The device (soft_device.cpp) owns and changes the state;
// the pipeline (pipeline.h) only reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9.h"

namespace platform::soft {

// One mip level of a texture: 32-bit texels 0xAARRGGBB, rows top first.
// For X8R8G8B8 textures the alpha byte reads as 0xFF.
struct TextureLevel {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> texels;
};

// What the pipeline needs of a bound texture.
struct TextureData {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::vector<TextureLevel> levels;
};

struct LightSlot {
    D3DLIGHT9 light{};
    bool enabled = false;
};

// Colour and depth planes a draw writes into.
struct RenderTarget {
    uint32_t* color = nullptr;  // X8R8G8B8 / A8R8G8B8
    int colorPitch = 0;         // in pixels
    int width = 0;
    int height = 0;
    uint16_t* depth = nullptr;  // D16, null when there is none
    int depthPitch = 0;         // in elements
};

struct StreamSource {
    const uint8_t* data = nullptr;  // null when no vertex buffer is bound
    UINT size = 0;                  // bytes available from data
    UINT stride = 0;
};

struct IndexSource {
    const uint8_t* data = nullptr;  // null when no index buffer is bound
    UINT size = 0;                  // bytes
    bool is32 = false;
};

struct DeviceState {
    DWORD renderState[D3DRS_COUNT] = {};
    DWORD stageState[D3DMAX_STAGES][D3DTSS_COUNT] = {};
    DWORD samplerState[D3DMAX_STAGES][D3DSAMP_COUNT] = {};
    D3DMATRIX world{};
    D3DMATRIX view{};
    D3DMATRIX projection{};
    D3DMATRIX textureTransform[D3DMAX_STAGES] = {};
    D3DVIEWPORT9 viewport{};
    D3DMATERIAL9 material{};
    std::vector<LightSlot> lights;  // indexed by light index; grows on SetLight/LightEnable
    const TextureData* textures[D3DMAX_STAGES] = {};
    DWORD fvf = 0;
    StreamSource stream;
    IndexSource indices;
    // Incremented by every state change, so the pipeline can cache what it
    // derives from the state (matrix products, light setup) between draws.
    uint64_t revision = 1;
    // Incremented instead of `revision` when only the world matrix changes
    // (a sprite batch sets one per draw): the pipeline then re-derives just
    // the products with the world matrix. A change counted in `revision`
    // re-derives everything, the world matrix included.
    uint64_t worldRevision = 1;
};

// Fills `state` with the documented Direct3D 9 defaults for a device that
// has (or lacks) an automatic depth buffer, with the given viewport size.
void SetDefaultState(DeviceState& state, bool hasDepth, UINT viewportWidth, UINT viewportHeight);

// The identity transform, every transform's default.
D3DMATRIX IdentityMatrix();

}  // namespace platform::soft
