// The picture loader and saver on the software device, with the engine's
// own arguments and its built-in pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "assets/assets.h"
#include "platform/d3dx9.h"
#include "platform/entry.h"
#include "platform/picture/picture_decode.h"
#include "platform/window.h"
#include "tests/support/picture_fixtures.h"

namespace ondavi::test {

using namespace ondavi::test;

namespace {

// Gives each test its own software Direct3D object, device and 64 x 64 offscreen window.
// SpritePath makes textures on that device and Texels reads them back; the tests release what they
// are handed before TearDown releases the device.
class SoftDevicePictures : public ::testing::Test {
protected:
    void SetUp() override {
        d3d_ = platform::CreateSoftwareDirect3D9(D3D_SDK_VERSION);
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs. That is why the
        // pointers start as null and are tested there.
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = &window_;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &window_,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
                  D3D_OK);
    }
    void TearDown() override {
        // Released in the reverse order of creation, the device before the object that made it.
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
    }

    // Level texels top row first, read through LockRect.
    static std::vector<uint32_t> Texels(IDirect3DTexture9* t, UINT level) {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(t->GetLevelDesc(level, &d), D3D_OK);
        D3DLOCKED_RECT r{};
        // An empty result stands for a failed lock, so callers see a wrong size or mismatches
        // instead of made-up texels.
        if (t->LockRect(level, &r, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
        std::vector<uint32_t> out(static_cast<size_t>(d.Width) * d.Height);
        // Copied row by row because the pitch may be larger than the width times 4; one copy of
        // the whole level would take in any padding.
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * d.Width], static_cast<const uint8_t*>(r.pBits) + y * r.Pitch,
                        d.Width * 4);
        t->UnlockRect(level);
        return out;
    }

    // LoadTextureFromMemory then MakeSpriteFromTexture's reload, as the
    // sprite loader calls them.
    IDirect3DTexture9* SpritePath(const uint8_t* data, size_t size, IDirect3DTexture9** firstOut = nullptr) {
        // The texture returned belongs to the caller, and so does the first one when firstOut is
        // given. The checks are EXPECTs, since a function that returns a value cannot use ASSERT;
        // each pointer that a failed step could leave null is therefore tested before its next
        // use.
        D3DXIMAGE_INFO info{};
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info), D3D_OK);
        IDirect3DTexture9* first = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, data, static_cast<UINT>(size), info.Width,
                                                      info.Height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                      D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE, 0xFF000000, &info,
                                                      nullptr, &first),
                  D3D_OK);
        if (first == nullptr) return nullptr;
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(first->GetSurfaceLevel(0, &surface), D3D_OK);
        ID3DXBuffer* png = nullptr;
        EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);
        surface->Release();
        // Passed on or released before the null check of the PNG, so a failed save does not leak
        // the first texture.
        if (firstOut)
            *firstOut = first;
        else
            first->Release();
        if (png == nullptr) return nullptr;
        IDirect3DTexture9* second = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, png->GetBufferPointer(), png->GetBufferSize(),
                                                      D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                      D3DX_FILTER_NONE, 0xFF000000, nullptr, nullptr, &second),
                  D3D_OK);
        // The second load reads straight from this buffer, so it is released only after that call
        // has returned.
        png->Release();
        return second;
    }

    // Declared first and so destroyed last. The device was given its address and is released in
    // TearDown, before any member goes away.
    platform::OffscreenWindow window_{64, 64};
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

}  // namespace

TEST_F(SoftDevicePictures, ImageBlockBecomesAnX8R8G8B8TextureWithItsRowsTopFirst) {
    std::vector<uint32_t> px;
    // No channel leaves its byte: at i = 24 red is 240, green 250 - 216 = 34 and blue 72. All 25
    // texels differ, so a picture loaded upside down or mirrored cannot match.
    for (uint32_t i = 0; i < 25; ++i) px.push_back(0xFF000000u | (i * 10) << 16 | (250 - i * 9) << 8 | (i * 3));
    const Bytes file = EngineStyleBmp(5, 5, px);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), static_cast<UINT>(file.size()), 5, 5, 0, 0,
                                                  D3DFMT_R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT,
                                                  0, nullptr, nullptr, &t),
              D3D_OK);
    D3DSURFACE_DESC d{};
    ASSERT_EQ(t->GetLevelDesc(0, &d), D3D_OK);
    // R8G8B8 was asked for, but the loader makes the 32-bit format with an unused byte, which is
    // also what lets Texels copy four bytes per texel.
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d.Width, 5u);
    EXPECT_EQ(d.Height, 5u);
    // Zero levels asks for the full chain: 5 x 5, 2 x 2 and 1 x 1, each side halved and rounded
    // down.
    EXPECT_EQ(t->GetLevelCount(), 3u);
    EXPECT_EQ(CountMismatches(Texels(t, 0), px, 5, 5, 0, "soft-image-block"), 0);
    t->Release();
}

TEST_F(SoftDevicePictures, BackgroundPictureSurvivesTheSpritePath) {
    const auto blob = ondavi::assets::BackgroundJpeg();
    IDirect3DTexture9* first = nullptr;
    IDirect3DTexture9* second = SpritePath(blob.data, blob.size, &first);
    ASSERT_NE(second, nullptr);
    D3DSURFACE_DESC d{};
    ASSERT_EQ(second->GetLevelDesc(0, &d), D3D_OK);
    // Neither side is a power of two, so the size shows that both loads kept the picture's own
    // size; rounding up would give 1024 x 512.
    EXPECT_EQ(d.Width, 1000u);
    EXPECT_EQ(d.Height, 504u);
    EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
    // The comparison is with the first texture, not with the JPEG: the PNG step loses nothing, and
    // texels keyed to zero by the first load stay zero in the second.
    EXPECT_EQ(CountMismatches(Texels(second, 0), Texels(first, 0), 1000, 504, 0, "soft-background"), 0);
    first->Release();
    second->Release();
}

TEST_F(SoftDevicePictures, OverlayKeepsTranslucentBlackAndFontLosesOpaqueBlack) {
    const auto overlay = ondavi::assets::OverlayPng();
    platform::DecodedPicture decoded;
    ASSERT_EQ(platform::DecodePicture(overlay.data, overlay.size, &decoded), D3D_OK);
    IDirect3DTexture9* t = SpritePath(overlay.data, overlay.size);
    ASSERT_NE(t, nullptr);
    const auto texels = Texels(t, 0);
    ASSERT_EQ(texels.size(), decoded.pixels.size());
    int translucentBlack = 0;
    for (size_t i = 0; i < texels.size(); ++i) {
        // The key matches the whole 32-bit value. Opaque black becomes zero, while black with any
        // other alpha, such as 0x48000000, must come through unchanged.
        const uint32_t expected = decoded.pixels[i] == 0xFF000000u ? 0u : decoded.pixels[i];
        ASSERT_EQ(texels[i], expected) << i;
        translucentBlack += texels[i] == 0x48000000u;
    }
    // Without this count the loop would also pass for a picture that has no translucent black at
    // all, and would prove nothing about it.
    EXPECT_GT(translucentBlack, 0) << "the overlay's scan lines are black with alpha 72";
    t->Release();

    const auto font = ondavi::assets::FontPng();
    ASSERT_EQ(platform::DecodePicture(font.data, font.size, &decoded), D3D_OK);
    t = SpritePath(font.data, font.size);
    ASSERT_NE(t, nullptr);
    int opaqueBlackInFile = 0;
    const auto fontTexels = Texels(t, 0);
    // The size is fixed before the loop, which uses the same index for the texture and the decoded
    // file.
    ASSERT_EQ(fontTexels.size(), 320u * 48u);
    for (size_t i = 0; i < fontTexels.size(); ++i) {
        if (decoded.pixels[i] == 0xFF000000u) {
            ++opaqueBlackInFile;
            ASSERT_EQ(fontTexels[i], 0u);
        } else {
            ASSERT_EQ(fontTexels[i], decoded.pixels[i]);
        }
    }
    // As above, the keyed branch must have been taken at least once for the test to mean anything.
    EXPECT_GT(opaqueBlackInFile, 0);
    t->Release();
}

}  // namespace ondavi::test
