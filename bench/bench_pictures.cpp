// Picture loading and saving at the program's picture size (1000 x 504):
// decoding alone, decoding into a texture of the software device, the PNG
// save of a surface, and the whole sprite path (load, save as PNG, load
// again) that runs at start-up for every sprite. The pictures are made here:
// a photo-like JPEG (gradients with fine noise) and an RGBA PNG; the
// built-in pictures are measured too.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/assets.h"
#include "platform/d3dx9.h"
#include "platform/entry.h"
#include "platform/picture/picture_decode.h"
#include "platform/window.h"

namespace {

// Encodes synthetic pictures and times how they are decoded, turned into textures and saved.
// MakeRgba supplies the pixels, MakeJpeg and MakePng encode them, and small accessors keep one
// copy of each file. Most benchmarks only hand a file to a shared loop: Decode, CreateTexture or
// SpritePath. Files and devices are ready before the timed loop starts, and a failed step ends the
// benchmark with an error.
constexpr uint32_t kWidth = 1000;
constexpr uint32_t kHeight = 504;

using Bytes = std::vector<uint8_t>;

// Hashes the pixel position, so every run encodes the same picture. Unsigned overflow wraps by
// definition, and the shifts fold high bits into the low ten that MakeRgba uses.
uint32_t Noise(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// R, G, B, A bytes. Noisy: a photo-like picture with fine noise in every
// channel and a busy alpha pattern, the worst case for PNG. Smooth: what
// drawn sprite pictures look like: gradients, flat discs with soft edges,
// scan lines of translucent black.
std::vector<uint8_t> MakeRgba(bool noisy) {
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
            if (noisy) {
                const uint32_t n = Noise(x, y);
                // Arithmetic binds tighter than ^, so the noise flips the low three bits of the
                // finished gradient: x = 500 gives 127, and noise 5 turns it into 122.
                p[0] = static_cast<uint8_t>(x * 255 / kWidth ^ (n & 7));
                p[1] = static_cast<uint8_t>(y * 255 / kHeight ^ ((n >> 3) & 7));
                p[2] = static_cast<uint8_t>(((x + y) & 0xFF) / 2 + ((n >> 6) & 15));
                p[3] = static_cast<uint8_t>((y % 4 == 0) ? 72 : (x * y) % 256);
            } else {
                // Divides the picture into 5 x 3 cells of 200 x 168 pixels and measures from each
                // cell's centre. The casts make the offsets signed: the first column has dx =
                // -100.
                const int dx = static_cast<int>(x % 200) - 100, dy = static_cast<int>(y % 168) - 84;
                const int d = dx * dx + dy * dy;
                // d is a squared distance: 255 inside radius 60, 0 from radius 70, a ramp between.
                // The ramp ends at d = 4899 with 255 - 1299 / 6 = 39, so it never goes negative.
                const int disc = d < 3600 ? 255 : d < 4900 ? 255 - (d - 3600) / 6 : 0;
                p[0] = static_cast<uint8_t>(x * 255 / kWidth);
                p[1] = static_cast<uint8_t>(disc);
                p[2] = static_cast<uint8_t>(y * 255 / kHeight);
                // Every third row has alpha 72; elsewhere the floor of 40 applies between the
                // discs, so no pixel of this picture is fully transparent.
                p[3] = static_cast<uint8_t>(y % 3 == 0 ? 72 : std::max(disc, 40));
            }
        }
    return px;
}

Bytes MakeJpeg() {
    const auto rgba = MakeRgba(true);
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output and grows it as needed;
    // freeing it is left to this function.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 4;
    // The fourth byte of each pixel is ignored, so MakeRgba's alpha does not reach the JPEG.
    // jpeg_set_defaults derives its settings from this colour space and has to come after it.
    c.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < kHeight) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgba[static_cast<size_t>(c.next_scanline) * kWidth * 4]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // buffer and size have their final values only after jpeg_finish_compress, so the copy waits
    // for it.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

Bytes MakePng(bool noisy) {
    const auto rgba = MakeRgba(noisy);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A null destination makes libpng only work out the size; the second call writes the file. Row
    // stride 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

// Encoded on first use and kept until exit, so when the benchmark library calls a function again
// to settle its iteration count, the same bytes are reused.
const Bytes& Jpeg() {
    static const Bytes b = MakeJpeg();
    return b;
}
const Bytes& NoisyPng() {
    static const Bytes b = MakePng(true);
    return b;
}
const Bytes& SmoothPng() {
    static const Bytes b = MakePng(false);
    return b;
}

// A 64 x 64 window is enough, since nothing is drawn: the device only holds textures. The window
// is declared first so that it outlives the device, which the destructor body releases.
struct Device {
    platform::OffscreenWindow window{64, 64};
    IDirect3D9* d3d = platform::CreateSoftwareDirect3D9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    Device() {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = &window;
        pp.Windowed = TRUE;
        if (d3d)
            d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                              &device);
    }
    ~Device() {
        if (device) device->Release();
        if (d3d) d3d->Release();
    }
};

// The first load of a sprite picture: its own size, A8R8G8B8, colour key.
IDirect3DTexture9* LoadAsSprite(IDirect3DDevice9* device, const void* data, size_t size, UINT w, UINT h) {
    // Stays null if the load fails, which is how callers notice, since the HRESULT is not passed
    // on. On success the caller has to release the texture.
    IDirect3DTexture9* t = nullptr;
    // One mip level, with opaque black as the key: D3DX turns texels equal to 0xFF000000 into
    // transparent black. Alpha counts in the match, so black with alpha 72 is kept.
    D3DXCreateTextureFromFileInMemoryEx(device, data, static_cast<UINT>(size), w, h, 1, 0, D3DFMT_A8R8G8B8,
                                        D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE, 0xFF000000, nullptr,
                                        nullptr, &t);
    return t;
}

ID3DXBuffer* SavePng(IDirect3DTexture9* t) {
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    ID3DXBuffer* b = nullptr;
    D3DXSaveSurfaceToFileInMemory(&b, D3DXIFF_PNG, s, nullptr, nullptr);
    s->Release();
    return b;
}

void Decode(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        platform::DecodedPicture p;
        if (platform::DecodePicture(file.data(), file.size(), &p) != D3D_OK) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(p.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void CreateTexture(benchmark::State& state, const Bytes& file) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    for (auto _ : state) {
        // Asks for the picture's own size, so no scaling is timed. The Release is part of the
        // figure and keeps textures from piling up.
        IDirect3DTexture9* t = LoadAsSprite(d.device, file.data(), file.size(), kWidth, kHeight);
        if (!t) return state.SkipWithError("load failed");
        t->Release();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The sprite path: info, load, save level 0 as PNG, load the PNG again.
void SpritePath(benchmark::State& state, const void* data, size_t size) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    size_t pngBytes = 0;
    for (auto _ : state) {
        // The first load takes its size from this header. The second uses D3DX_DEFAULT_NONPOW2,
        // which takes the PNG's size without rounding to a power of two: 1000 stays 1000, not
        // 1024.
        D3DXIMAGE_INFO info{};
        if (D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info) != D3D_OK)
            return state.SkipWithError("info failed");
        IDirect3DTexture9* first = LoadAsSprite(d.device, data, size, info.Width, info.Height);
        if (!first) return state.SkipWithError("load failed");
        ID3DXBuffer* png = SavePng(first);
        first->Release();
        if (!png) return state.SkipWithError("save failed");
        pngBytes = png->GetBufferSize();
        IDirect3DTexture9* second = LoadAsSprite(d.device, png->GetBufferPointer(), png->GetBufferSize(),
                                                 D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2);
        // The reload reads straight from this buffer, so it can be released only now.
        png->Release();
        if (!second) return state.SkipWithError("reload failed");
        second->Release();
    }
    state.counters["png_bytes"] = static_cast<double>(pngBytes);
}

// The argument is evaluated before Decode runs, so the first-use encoding stays out of the timed
// loop.
void BM_DecodeJpeg(benchmark::State& state) { Decode(state, Jpeg()); }
void BM_DecodePngRgbaSmooth(benchmark::State& state) { Decode(state, SmoothPng()); }
void BM_DecodePngRgbaNoisy(benchmark::State& state) { Decode(state, NoisyPng()); }
void BM_CreateTextureFromJpeg(benchmark::State& state) { CreateTexture(state, Jpeg()); }
void BM_CreateTextureFromPngRgbaSmooth(benchmark::State& state) { CreateTexture(state, SmoothPng()); }
void BM_CreateTextureFromPngRgbaNoisy(benchmark::State& state) { CreateTexture(state, NoisyPng()); }

void BM_SaveSurfacePng(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    IDirect3DTexture9* t = LoadAsSprite(d.device, NoisyPng().data(), NoisyPng().size(), kWidth, kHeight);
    if (!t) return state.SkipWithError("load failed");
    size_t bytes = 0;
    for (auto _ : state) {
        ID3DXBuffer* b = SavePng(t);
        if (!b) return state.SkipWithError("save failed");
        bytes = b->GetBufferSize();
        b->Release();
    }
    t->Release();
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_SpritePathJpeg(benchmark::State& state) { SpritePath(state, Jpeg().data(), Jpeg().size()); }
void BM_SpritePathPngRgbaSmooth(benchmark::State& state) { SpritePath(state, SmoothPng().data(), SmoothPng().size()); }
void BM_SpritePathPngRgbaNoisy(benchmark::State& state) { SpritePath(state, NoisyPng().data(), NoisyPng().size()); }
void BM_SpritePathBuiltInBackground(benchmark::State& state) {
    const auto b = ondavi::assets::BackgroundJpeg();
    SpritePath(state, b.data, b.size);
}
void BM_SpritePathBuiltInOverlay(benchmark::State& state) {
    const auto b = ondavi::assets::OverlayPng();
    SpritePath(state, b.data, b.size);
}
// At 320 x 48 the font has 15 360 pixels against 504 000, so its time does not compare directly
// with the other sprite paths.
void BM_SpritePathBuiltInFont(benchmark::State& state) {
    const auto b = ondavi::assets::FontPng();
    SpritePath(state, b.data, b.size);
}

}  // namespace

BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngRgbaSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngRgbaNoisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTextureFromJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTextureFromPngRgbaSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTextureFromPngRgbaNoisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSurfacePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePathJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePathPngRgbaSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePathPngRgbaNoisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePathBuiltInBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePathBuiltInOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePathBuiltInFont)->Unit(benchmark::kMillisecond);
