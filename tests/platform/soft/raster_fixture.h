// Fixture for the software pipeline's tests: a DeviceState at its defaults,
// small colour/depth targets, vertex records and a PPM dump of pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/soft/device_state.h"
#include "platform/soft/pipeline.h"
#include "platform/soft/pipeline_internal.h"
#include "tests/support/matrix_checks.h"

namespace ondavi::test {

using namespace platform::soft;

// Screen-space vertex: XYZRHW | DIFFUSE | TEX1.
struct TLVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Untransformed vertex: XYZ | DIFFUSE | TEX1 (what the sprite batch sends).
struct Vertex {
    float x, y, z;
    DWORD color;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Lit vertex: XYZ | NORMAL | DIFFUSE.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    DWORD color;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

// A colour and a depth plane with a frame of guard pixels around the
// drawable area, so that writes outside the target can be seen.
struct Canvas {
    static constexpr int kGuard = 4;
    int width, height, pitch;
    std::vector<uint32_t> colorStore;
    std::vector<uint16_t> depthStore;
    RenderTarget target;
    DepthBands bands;  // target.bands where a test gives the target bands

    Canvas(int w, int h, bool withDepth = true, uint32_t clearColor = 0, uint16_t clearDepth = 0xFFFF)
        : width(w), height(h), pitch(w + 2 * kGuard) {
        const size_t n = static_cast<size_t>(pitch) * (h + 2 * kGuard);
        colorStore.assign(n, clearColor);
        depthStore.assign(n, clearDepth);
        target.color = colorStore.data() + kGuard * pitch + kGuard;
        target.colorPitch = pitch;
        target.width = w;
        target.height = h;
        target.depth = withDepth ? depthStore.data() + kGuard * pitch + kGuard : nullptr;
        target.depthPitch = pitch;
    }
    uint32_t& At(int x, int y) { return target.color[y * pitch + x]; }
    uint16_t& DepthAt(int x, int y) { return depthStore[(y + kGuard) * pitch + x + kGuard]; }
    void Fill(uint32_t c) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) At(x, y) = c;
    }
    // True when nothing outside the drawable area differs from `value`.
    bool GuardUntouched(uint32_t value) const {
        for (int y = 0; y < height + 2 * kGuard; ++y)
            for (int x = 0; x < pitch; ++x) {
                const bool inside = x >= kGuard && x < kGuard + width && y >= kGuard && y < kGuard + height;
                if (!inside && colorStore[y * pitch + x] != value) return false;
            }
        return true;
    }
    int Count(uint32_t value) {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += At(x, y) == value;
        return n;
    }
};

// Writes the colour plane as a binary PPM into the test output directory.
inline void WritePicture(Canvas& c, const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(ONDAVI_TEST_OUTPUT_DIR, ec);
    const std::string path = std::string(ONDAVI_TEST_OUTPUT_DIR) + "/" + name + ".ppm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", c.width, c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const uint32_t p = c.At(x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                          static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, f);
        }
    std::fclose(f);
}

inline std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : n)
        if (ch == '/') ch = '_';
    return n;
}

// Compares two canvases pixel by pixel; on a difference both are written out.
inline ::testing::AssertionResult SamePicture(Canvas& actual, Canvas& expected, const std::string& tag = "") {
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (actual.At(x, y) != expected.At(x, y)) {
                WritePicture(actual, TestName() + tag + "_actual");
                WritePicture(expected, TestName() + tag + "_expected");
                char buf[160];
                std::snprintf(buf, sizeof buf, "first difference at (%d, %d): %08X vs %08X", x, y, actual.At(x, y),
                              expected.At(x, y));
                return ::testing::AssertionFailure() << buf;
            }
    return ::testing::AssertionSuccess();
}

using ondavi::test::IdentityMatrix;

inline DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

inline TextureData MakeTexture(int w, int h, const std::vector<uint32_t>& texels,
                               D3DFORMAT format = D3DFMT_A8R8G8B8) {
    TextureData t;
    t.format = format;
    TextureLevel l;
    l.width = w;
    l.height = h;
    l.texels.assign(texels.begin(), texels.end());
    t.levels.push_back(l);
    return t;
}

// D3DXMatrixOrthoOffCenterLH as the sprite batch sets it up for a viewport.
inline D3DMATRIX SpriteProjection(const D3DVIEWPORT9& vp) {
    const float l = static_cast<float>(vp.X) + 0.5f, t = static_cast<float>(vp.Y) + 0.5f;
    const float r = l + static_cast<float>(vp.Width), b = t + static_cast<float>(vp.Height);
    D3DMATRIX m{};
    m._11 = 2 / (r - l);
    m._22 = 2 / (t - b);
    m._33 = 1;
    m._41 = (l + r) / (l - r);
    m._42 = (t + b) / (b - t);
    m._44 = 1;
    return m;
}

// A 2D sprite transform: scale, then rotation, then translation (z from tz).
inline D3DMATRIX SpriteWorld(float sx, float sy, float c, float s, float tx, float ty, float tz) {
    D3DMATRIX m = IdentityMatrix();
    m._11 = c * sx;
    m._12 = s * sx;
    m._21 = -s * sy;
    m._22 = c * sy;
    m._41 = tx;
    m._42 = ty;
    m._43 = tz;
    return m;
}

class RasterTest : public ::testing::Test {
protected:
    DeviceState state;
    PipelineScratch* scratch = nullptr;

    void SetUp() override {
        scratch = CreatePipelineScratch();
        Reset(16, 16);
    }
    void TearDown() override { DestroyPipelineScratch(scratch); }

    // Defaults for a w x h viewport, unlit and without culling.
    void Reset(UINT w, UINT h) {
        SetDefaultState(state, true, w, h);
        state.renderState[D3DRS_LIGHTING] = FALSE;
        state.renderState[D3DRS_CULLMODE] = D3DCULL_NONE;
        state.fvf = kTLFvf;
        ++state.revision;
    }
    void Rs(D3DRENDERSTATETYPE s, DWORD v) {
        state.renderState[s] = v;
        ++state.revision;
    }
    void Tss(DWORD stage, D3DTEXTURESTAGESTATETYPE s, DWORD v) {
        state.stageState[stage][s] = v;
        ++state.revision;
    }
    void Samp(DWORD stage, D3DSAMPLERSTATETYPE s, DWORD v) {
        state.samplerState[stage][s] = v;
        ++state.revision;
    }
    void Texture(DWORD stage, const TextureData* t) {
        state.textures[stage] = t;
        ++state.revision;
    }

    template <class V>
    HRESULT Draw(Canvas& c, D3DPRIMITIVETYPE type, UINT count, const std::vector<V>& v, DWORD fvf) {
        VertexInput in{reinterpret_cast<const uint8_t*>(v.data()), sizeof(V), fvf, static_cast<UINT>(v.size())};
        return DrawPrimitives(state, c.target, *scratch, type, count, in, IndexInput{});
    }
    HRESULT DrawTL(Canvas& c, D3DPRIMITIVETYPE type, UINT count, const std::vector<TLVertex>& v) {
        return Draw(c, type, count, v, kTLFvf);
    }
    // A screen-space rectangle as two clockwise triangles, texture 0..1.
    static std::vector<TLVertex> Quad(float x0, float y0, float x1, float y1, DWORD color = 0xFFFFFFFF,
                                      float z = 0.5f, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
        return {{x0, y0, z, 1, color, u0, v0}, {x1, y0, z, 1, color, u1, v0}, {x1, y1, z, 1, color, u1, v1},
                {x0, y0, z, 1, color, u0, v0}, {x1, y1, z, 1, color, u1, v1}, {x0, y1, z, 1, color, u0, v1}};
    }
    // Untextured drawing: stage 0 passes the diffuse colour on.
    void Untextured() {
        Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Tss(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        Tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Tss(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
};

}  // namespace ondavi::test
