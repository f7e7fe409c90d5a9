// D3DXSaveSurfaceToFileInMemory: PNG (and BMP) files of a surface that
// decode back to the same texels, the sprite path's load-save-load round
// trip, and argument errors.
#include <gtest/gtest.h>
#include <png.h>

#include "platform/d3dx/d3dx_png.h"
#include "platform/d3dx9.h"
#include "platform/picture/picture_decode.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/memory_device.h"

namespace ondavi::test {

using namespace ondavi::test;

namespace {

// Every channel depends on the position, so swapped axes, flipped rows or mixed-up channels change
// the result. Texel (1, 1) has alpha 48, red 70, green 50 and blue 23, giving 0x30463217. Texel
// (0, 0) is 0x000A0500: colour under zero alpha, which a writer that clears or premultiplies
// invisible texels would lose.
std::vector<uint32_t> Pattern(uint32_t w, uint32_t h) {
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px.push_back(((x * 31 + y * 17) & 0xFF) << 24 | ((x * 60 + 10) & 0xFF) << 16 | ((y * 45 + 5) & 0xFF) << 8 |
                         ((x * y * 23) & 0xFF));
    return px;
}

// Copies the bytes out, so that the result stays valid after the caller releases the buffer.
Bytes BufferBytes(ID3DXBuffer* b) {
    const auto* p = static_cast<const uint8_t*>(b->GetBufferPointer());
    return Bytes(p, p + b->GetBufferSize());
}

// Saves level 0 of the texture; empty on failure.
Bytes Save(IDirect3DTexture9* t, D3DXIMAGE_FILEFORMAT format, const RECT* rect = nullptr, HRESULT* result = nullptr) {
    IDirect3DSurface9* surface = nullptr;
    // GetSurfaceLevel hands out a reference of its own, which is given back right after the save,
    // whether that worked or not.
    EXPECT_EQ(t->GetSurfaceLevel(0, &surface), D3D_OK);
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXSaveSurfaceToFileInMemory(&buffer, format, surface, nullptr, rect);
    if (result) *result = hr;
    surface->Release();
    // A failed save must leave the pointer null. That is checked here, and it is also why this
    // path has nothing to release.
    if (FAILED(hr)) {
        EXPECT_EQ(buffer, nullptr);
        return {};
    }
    Bytes out = BufferBytes(buffer);
    buffer->Release();
    return out;
}

// IHDR's bit depth and colour type.
std::pair<int, int> PngDepthAndType(const Bytes& png) {
    // The signature takes 8 bytes, the chunk length and type 8 more, width and height another 8,
    // so the depth is byte 24 and the colour type byte 25. A shorter file gives a pair that equals
    // no real one, so the comparison fails instead of reading past the end.
    if (png.size() < 26) return {-1, -1};
    return {png[24], png[25]};
}

}  // namespace

TEST(SurfaceSave, PngRoundTripGivesTheSameTexels) {
    const auto texels = Pattern(37, 21);
    // The surface format decides the colour type: a format with alpha must give an RGBA file, one
    // with an unused byte an RGB file without an alpha channel.
    struct Case {
        D3DFORMAT format;
        int colourType;
    } cases[] = {{D3DFMT_A8R8G8B8, PNG_COLOR_TYPE_RGB_ALPHA}, {D3DFMT_X8R8G8B8, PNG_COLOR_TYPE_RGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        MemoryDevice device;
        IDirect3DTexture9* t = MakeFilledTexture(&device, 37, 21, c.format, texels);
        ASSERT_NE(t, nullptr);
        const Bytes png = Save(t, D3DXIFF_PNG);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(PngDepthAndType(png), std::make_pair(8, c.colourType));
        platform::DecodedPicture picture;
        ASSERT_EQ(platform::DecodePicture(png.data(), png.size(), &picture), D3D_OK);
        ASSERT_EQ(picture.width(), 37u);
        ASSERT_EQ(picture.height(), 21u);
        // The X8R8G8B8 texture still holds Pattern's varying top byte, but an RGB file has no
        // place for it and decodes as opaque. Its expected texels therefore get 0xFF there, while
        // A8R8G8B8 must match in all 32 bits.
        std::vector<uint32_t> expected = texels;
        if (c.format == D3DFMT_X8R8G8B8)
            for (auto& p : expected) p |= 0xFF000000u;  // the unused byte is not written
        EXPECT_EQ(CountMismatches(picture.pixels, expected, 37, 21, 0, "save-roundtrip"), 0);
        t->Release();
    }
}

// The same pattern goes through the BMP writer. An odd width and height with a position-dependent
// pattern show mistakes in row padding and in the row order, which BMP files usually store bottom
// first.
TEST(SurfaceSave, BmpRoundTripKeepsAlphaOnlyForA8R8G8B8) {
    const auto texels = Pattern(5, 3);
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        SCOPED_TRACE(format);
        MemoryDevice device;
        IDirect3DTexture9* t = MakeFilledTexture(&device, 5, 3, format, texels);
        const Bytes bmp = Save(t, D3DXIFF_BMP);
        // The two BMP headers take 14 + 40 = 54 bytes. The ASSERT also ends the test before bmp[0]
        // is read from an empty result, which is what Save returns on failure.
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ(bmp[0], 'B');
        platform::DecodedPicture picture;
        ASSERT_EQ(platform::DecodePicture(bmp.data(), bmp.size(), &picture), D3D_OK);
        std::vector<uint32_t> expected = texels;
        if (format == D3DFMT_X8R8G8B8)
            for (auto& p : expected) p |= 0xFF000000u;
        EXPECT_EQ(CountMismatches(picture.pixels, expected, 5, 3, 0, "save-bmp"), 0);
        t->Release();
    }
}

TEST(SurfaceSave, RectangleSavesThatPart) {
    const auto texels = Pattern(8, 6);
    MemoryDevice device;
    IDirect3DTexture9* t = MakeFilledTexture(&device, 8, 6, D3DFMT_A8R8G8B8, texels);
    // Right and bottom are exclusive, as usual for a RECT: columns 2 to 6 and rows 1 to 3 are
    // saved, so the picture is 7 - 2 = 5 wide and 4 - 1 = 3 high.
    const RECT r{2, 1, 7, 4};
    const Bytes png = Save(t, D3DXIFF_PNG, &r);
    platform::DecodedPicture picture;
    ASSERT_EQ(platform::DecodePicture(png.data(), png.size(), &picture), D3D_OK);
    ASSERT_EQ(picture.width(), 5u);
    ASSERT_EQ(picture.height(), 3u);
    // Picture texel (0, 0) is source index 1 * 8 + 0 + 2 = 10 and the last one, (4, 2), is 3 * 8 +
    // 4 + 2 = 30. The stride stays that of the whole 8-wide surface, not that of the rectangle.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(picture.at(x, y), texels[(y + 1) * 8 + x + 2]);
    t->Release();
}

TEST(SurfaceSave, SpritePathKeepsKeyedTexelsAndSize) {
    // Load as a sprite picture is loaded, save level 0 as PNG, load that
    // again at its own size: the texels survive both loads.
    std::vector<uint32_t> px = Pattern(9, 7);
    // These two are the only black texels. Pattern's red is x * 60 + 10 cut to 8 bits, which
    // always leaves 2 when divided by 4 and so is never zero; the key cannot hit another texel by
    // chance.
    px[0] = 0xFF000000;  // opaque black: keyed
    px[1] = 0x48000000;  // black with alpha 72: kept
    const Bytes file = EncodePngArgb(9, 7, px, true);
    MemoryDevice device;
    IDirect3DTexture9* first = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
    // The size read from the header is passed explicitly, so the texture is 9 x 7 and the triangle
    // filter has nothing to scale. Scaling would blend neighbours and the exact comparison at the
    // end could not hold.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(&device, file.data(), static_cast<UINT>(file.size()), info.Width,
                                                  info.Height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                  D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE, 0xFF000000, &info, nullptr,
                                                  &first),
              D3D_OK);
    const Bytes png = Save(first, D3DXIFF_PNG);
    first->Release();
    IDirect3DTexture9* second = nullptr;
    // The NONPOW2 sizes matter here: plain D3DX_DEFAULT would round 9 x 7 up to 16 x 8. The key is
    // applied a second time, so alpha lost in the save would show: 0x48000000 would come back as
    // opaque black and be keyed away.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(&device, png.data(), static_cast<UINT>(png.size()),
                                                  D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE,
                                                  0xFF000000, nullptr, nullptr, &second),
              D3D_OK);
    std::vector<uint32_t> expected = px;
    // A keyed texel becomes zero in all four channels. It no longer equals the key 0xFF000000, so
    // the second load leaves it as it is.
    expected[0] = 0;
    EXPECT_EQ(CountMismatches(LevelTexels(second, 0), expected, 9, 7, 0, "sprite-path"), 0);
    EXPECT_TRUE(PaddingIntact(second));
    second->Release();
    // Zero also shows that neither the loads nor the save in between kept a reference to a
    // texture.
    EXPECT_EQ(device.liveTextures, 0);
}

TEST(SurfaceSave, RefusesWhatItCannotWrite) {
    MemoryDevice device;
    IDirect3DTexture9* t = MakeFilledTexture(&device, 4, 4, D3DFMT_A8R8G8B8, Pattern(4, 4));
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &surface), D3D_OK);
    // A non-null address that is never dereferenced. Starting from it proves that a refused call
    // writes null to the output itself; a pointer that began as null would pass without that.
    ID3DXBuffer* const sentinel = reinterpret_cast<ID3DXBuffer*>(uintptr_t{0x1234});
    // Real formats that the saver does not write, and a value outside the enumeration, must all
    // get the same answer.
    for (D3DXIMAGE_FILEFORMAT f : {D3DXIFF_JPG, D3DXIFF_TGA, D3DXIFF_DDS, D3DXIFF_PPM, D3DXIFF_HDR,
                                   static_cast<D3DXIMAGE_FILEFORMAT>(99)}) {
        SCOPED_TRACE(f);
        ID3DXBuffer* buffer = sentinel;
        EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, f, surface, nullptr, nullptr), D3DERR_INVALIDCALL);
        EXPECT_EQ(buffer, nullptr);
    }
    // For the 4 x 4 surface these are, in order: right edge past the width, negative left edge,
    // zero width, right edge left of the left edge, and bottom edge past the height. None is
    // clipped to fit; each is refused whole.
    const RECT bad[] = {{0, 0, 5, 4}, {-1, 0, 2, 2}, {2, 2, 2, 3}, {3, 1, 1, 3}, {0, 0, 4, 5}};
    for (const RECT& r : bad) {
        ID3DXBuffer* buffer = sentinel;
        EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_PNG, surface, nullptr, &r), D3DERR_INVALIDCALL);
        EXPECT_EQ(buffer, nullptr);
    }
    ID3DXBuffer* buffer = sentinel;
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_PNG, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(nullptr, D3DXIFF_PNG, surface, nullptr, nullptr), D3DERR_INVALIDCALL);
    // Left unlocked: the surface can be saved (and locked) again.
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);
    // The ASSERT above leaves the test unless the save succeeded, so this release cannot run on
    // the sentinel address.
    buffer->Release();
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(surface->UnlockRect(), D3D_OK);
    surface->Release();
    t->Release();
}

// The writer itself, as ondavi-frames uses it: both packings give the same
// pixels, the default one a smaller file of a plain picture, and rows are
// read `pitch` bytes apart.
TEST(PngWriter, PackingsGiveTheSamePixelsAndDefaultIsSmaller) {
    // Three spare words per row make the pitch 67 * 4 = 268 bytes against 256 bytes of pixels. A
    // writer that took the rows as tightly packed would pick up padding from the first row on.
    constexpr uint32_t kWidth = 64, kHeight = 16, kPitchWords = kWidth + 3;
    std::vector<uint32_t> rows(size_t(kPitchWords) * kHeight, 0xDEADBEEFu);  // padding that must not show
    std::vector<uint32_t> expected(size_t(kWidth) * kHeight);
    // The left half is one colour and the right half changes only from row to row, so the picture
    // packs well. Row 3 is 32 times 0xFF0F0004, then 32 times 0xFF000003. The same value goes to
    // the padded rows and to the unpadded expectation.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            rows[size_t(y) * kPitchWords + x] = expected[size_t(y) * kWidth + x] = 0xFF000000u | (x < 32 ? 0x0F0004u : y);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rows.data());
    std::vector<uint8_t> stored, packed;
    ASSERT_EQ(platform::d3dx::EncodePng(bytes, kPitchWords * 4, kWidth, kHeight, false,
                                        platform::d3dx::PngPacking::Stored, &stored),
              D3D_OK);
    ASSERT_EQ(platform::d3dx::EncodePng(bytes, kPitchWords * 4, kWidth, kHeight, false,
                                        platform::d3dx::PngPacking::Default, &packed),
              D3D_OK);
    // Uncompressed, the RGB data is 16 rows of 1 + 64 * 3 bytes, the extra one being the row's
    // filter byte: 3088 bytes before any headers. The default packing must come in under a quarter
    // of the stored file.
    EXPECT_LT(packed.size(), stored.size() / 4);
    for (const Bytes& png : {stored, packed}) {
        EXPECT_EQ(PngDepthAndType(png), std::make_pair(8, int(PNG_COLOR_TYPE_RGB)));
        platform::DecodedPicture picture;
        ASSERT_EQ(platform::DecodePicture(png.data(), png.size(), &picture), D3D_OK);
        ASSERT_EQ(picture.width(), kWidth);
        ASSERT_EQ(picture.height(), kHeight);
        EXPECT_EQ(CountMismatches(picture.pixels, expected, kWidth, kHeight, 0, "png-writer"), 0);
    }
    std::vector<uint8_t> out;
    // The source has four bytes per pixel even when RGB is written, so a row needs 256 bytes; 255
    // is the largest pitch that is too small.
    EXPECT_EQ(platform::d3dx::EncodePng(bytes, kWidth * 4 - 1, kWidth, kHeight, false,
                                        platform::d3dx::PngPacking::Default, &out),
              D3DERR_INVALIDCALL)
        << "rows narrower than the picture";
    EXPECT_EQ(platform::d3dx::EncodePng(nullptr, kWidth * 4, kWidth, kHeight, false,
                                        platform::d3dx::PngPacking::Default, &out),
              D3DERR_INVALIDCALL);
    // A picture without columns is refused as an argument error, although the pitch and the
    // pointer are valid.
    EXPECT_EQ(platform::d3dx::EncodePng(bytes, kWidth * 4, 0, kHeight, false, platform::d3dx::PngPacking::Default,
                                        &out),
              D3DERR_INVALIDCALL);
}

// libpng itself reads what the saver writes (checksums and the zlib stream
// checked by it), at sizes whose rows cross the 64 KiB stored blocks.
TEST(SurfaceSave, LibpngReadsTheStoredBlockFile) {
    // A stored deflate block holds at most 65535 bytes. The first size needs 21 * (1 + 37 * 4) =
    // 3129 bytes and fits in one; 300 x 230 with alpha needs 276230 and 301 x 229 without needs
    // 207016, so both take several blocks, with the edges falling inside rows.
    for (const auto& [w, h, format] : {std::tuple{37u, 21u, D3DFMT_A8R8G8B8}, std::tuple{300u, 230u, D3DFMT_A8R8G8B8},
                                       std::tuple{301u, 229u, D3DFMT_X8R8G8B8}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto texels = Pattern(w, h);
        MemoryDevice device;
        IDirect3DTexture9* t = MakeFilledTexture(&device, w, h, format, texels);
        ASSERT_NE(t, nullptr);
        const Bytes png = Save(t, D3DXIFF_PNG);
        t->Release();
        png_image image{};
        // libpng's simplified reader wants a zeroed structure with the version set before the
        // first call, and refuses it otherwise.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
        // Blue, green, red, alpha in byte order is 0xAARRGGBB as a little-endian word, so the
        // result compares directly with the texels. For an RGB file libpng fills the alpha with
        // 255.
        image.format = PNG_FORMAT_BGRA;
        std::vector<uint32_t> read(size_t{w} * h);
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) << image.message;
        // A read can succeed and still leave a warning here, so the return value alone would not
        // show a file that libpng merely tolerates.
        EXPECT_EQ(image.warning_or_error, 0u) << image.message;
        std::vector<uint32_t> expected = texels;
        if (format == D3DFMT_X8R8G8B8)
            for (auto& p : expected) p |= 0xFF000000u;
        EXPECT_EQ(CountMismatches(read, expected, w, h, 0, "save-libpng"), 0);
        // The reader's own copy path (checksums checked) gives the same.
        platform::DecodedPicture picture;
        ASSERT_EQ(platform::DecodePicture(png.data(), png.size(), &picture), D3D_OK);
        EXPECT_EQ(picture.pixels, read);
    }
}

// While the saver's buffer lives, its checksums are taken as right; the
// same bytes elsewhere are checked in full.
TEST(SurfaceSave, ChecksumsOfALiveSavedBufferAreNotCheckedAgain) {
    MemoryDevice device;
    const auto texels = Pattern(40, 30);
    IDirect3DTexture9* t = MakeFilledTexture(&device, 40, 30, D3DFMT_A8R8G8B8, texels);
    ASSERT_NE(t, nullptr);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &surface), D3D_OK);
    ID3DXBuffer* buffer = nullptr;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);
    // The file buffer must not depend on its source: surface and texture are gone before the bytes
    // are used.
    surface->Release();
    t->Release();
    auto* bytes = static_cast<uint8_t*>(buffer->GetBufferPointer());
    const size_t size = buffer->GetBufferSize();
    EXPECT_TRUE(platform::IsWrittenPicture(bytes, size));
    // The IDAT chunk's CRC (the last four bytes before IEND's twelve) made wrong.
    bytes[size - 12 - 1] ^= 0x5A;
    platform::DecodedPicture trusted;
    // Only a checksum byte was changed, not the compressed data, so decoding in place still gives
    // every texel right.
    ASSERT_EQ(platform::DecodePicture(bytes, size, &trusted), D3D_OK);
    EXPECT_EQ(CountMismatches(trusted.pixels, texels, 40, 30, 0, "save-trusted"), 0);
    // Same bytes and same wrong checksum at another address: what counts is the saver's own live
    // buffer, not the content. The copy is therefore checked, and refused.
    const Bytes copy(bytes, bytes + size);
    EXPECT_FALSE(platform::IsWrittenPicture(copy.data(), copy.size()));
    platform::DecodedPicture checked;
    EXPECT_EQ(platform::DecodePicture(copy.data(), copy.size(), &checked), D3DXERR_INVALIDDATA);
    // The release must end the exemption, or an unrelated file later placed at the same address
    // would skip its checks too.
    buffer->Release();
    EXPECT_FALSE(platform::IsWrittenPicture(bytes, size)) << "forgotten once released";
}

}  // namespace ondavi::test
