// Small files that declare 8192 x 8192 and then stop, through each loading
// path: what refusing them costs in time and in peak resident memory. The
// peak is the process's VmHWM after the kernel's peak counter was reset
// (clear_refs 5), less the resident size before the call; the counter
// `peak_rss_mb` is the largest such growth over the iterations.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "layer2d/layer2d.h"
#include "platform/d3dx9.h"
#include "platform/entry.h"
#include "platform/picture/picture_decode.h"
#include "platform/toolkit.h"
#include "platform/window.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSide = 8192;

void PutBE32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void PutLE32(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void PutLE16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Chunk(Bytes& out, const char* type, const Bytes& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBE32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8192 x 8192 RGBA PNG whose image data holds its first row only.
Bytes HugePng() {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBE32(ihdr, kSide);
    PutBE32(ihdr, kSide);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    Chunk(out, "IHDR", ihdr);
    const Bytes row(1 + kSide * 4, 0);
    Bytes z(compressBound(static_cast<uLong>(row.size())));
    uLongf zlen = static_cast<uLongf>(z.size());
    compress2(z.data(), &zlen, row.data(), static_cast<uLong>(row.size()), 9);
    z.resize(zlen);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

// A 16 x 16 grey JPEG (baseline or progressive) whose frame header is made
// to declare 8192 x 8192: the scan data ends after the first blocks.
Bytes HugeJpeg(bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    c.optimize_coding = TRUE;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> grey(16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) grey[x] = static_cast<uint8_t>(x * 16);
        JSAMPROW row = grey.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    for (size_t i = 2; i + 9 < out.size(); ++i)
        if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC2)) {
            out[i + 5] = out[i + 7] = kSide >> 8;
            out[i + 6] = out[i + 8] = kSide & 0xFF;
            break;
        }
    return out;
}

// BMP headers for 8192 x 8192 followed by a little pixel data: 32-bit
// BI_RGB (one row of pixels), and 8-bit BI_RLE8 (a few runs, no end).
Bytes HugeBmp(bool rle) {
    Bytes pixels;
    if (rle) {
        for (int i = 0; i < 8; ++i) pixels.insert(pixels.end(), {0xFF, 1});
    } else {
        pixels.assign(kSide * 4, 0x40);
    }
    const uint32_t paletteBytes = rle ? 2 * 4 : 0;
    const uint32_t offset = 14 + 40 + paletteBytes;
    Bytes b = {'B', 'M'};
    PutLE32(b, offset + static_cast<uint32_t>(pixels.size()));
    PutLE32(b, 0);
    PutLE32(b, offset);
    PutLE32(b, 40);
    PutLE32(b, kSide);
    PutLE32(b, kSide);
    PutLE16(b, 1);
    PutLE16(b, rle ? 8 : 32);
    PutLE32(b, rle ? 1 : 0);
    PutLE32(b, static_cast<uint32_t>(pixels.size()));
    PutLE32(b, 0);
    PutLE32(b, 0);
    PutLE32(b, rle ? 2 : 0);
    PutLE32(b, 0);
    if (rle) b.insert(b.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Resets the kernel's peak-RSS counter to the current resident size.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Runs `load` once per iteration and reports the largest peak-RSS growth.
template <typename Load>
void Measure(benchmark::State& state, const Bytes& file, Load load) {
    long worstKb = 0;
    bool refused = true;
    for (auto _ : state) {
        state.PauseTiming();
        const bool reset = ResetPeak();
        const long before = StatusKb("VmRSS");
        state.ResumeTiming();
        refused = load(file) && refused;
        state.PauseTiming();
        if (reset) worstKb = std::max(worstKb, StatusKb("VmHWM") - before);
        state.ResumeTiming();
    }
    if (!refused) state.SkipWithError("the file was not refused");
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["peak_rss_mb"] = static_cast<double>(worstKb) / 1024.0;
}

struct SoftDevice {
    platform::OffscreenWindow window{64, 64};
    IDirect3D9* d3d = platform::CreateSoftwareDirect3D9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    SoftDevice() {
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
    ~SoftDevice() {
        if (device) device->Release();
        if (d3d) d3d->Release();
    }
};

const Bytes& File(int kind) {
    static const Bytes files[] = {HugePng(), HugeJpeg(false), HugeBmp(false), HugeBmp(true), HugeJpeg(true)};
    return files[kind];
}

const char* const kKinds[] = {"png", "jpeg", "bmp32", "bmp_rle8", "jpeg_progressive"};

// Path 0: the decoder alone. Path 1: a texture at the file's size with one
// level (the first load of a sprite). Path 2: D3DX_DEFAULT size with the
// full mip chain. Path 3: scaled to 256 x 256 (decoded, then filtered).
void BM_RefuseDeclaredSize(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int path = static_cast<int>(state.range(1));
    state.SetLabel(std::string(kKinds[kind]) + "/" +
                   (path == 0 ? "decode" : path == 1 ? "sprite_level" : path == 2 ? "mip_chain" : "scaled"));
    SoftDevice d;
    if (!d.device) return state.SkipWithError("no device");
    Measure(state, File(kind), [&](const Bytes& f) {
        if (path == 0) {
            platform::DecodedPicture p;
            return FAILED(platform::DecodePicture(f.data(), f.size(), &p));
        }
        const UINT side = path == 1 ? D3DX_DEFAULT_NONPOW2 : path == 2 ? D3DX_DEFAULT : 256;
        IDirect3DTexture9* t = nullptr;
        const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            d.device, f.data(), static_cast<UINT>(f.size()), side, side, path == 2 ? 0 : 1, 0, D3DFMT_A8R8G8B8,
            D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE, 0xFF000000, nullptr, nullptr, &t);
        if (t) t->Release();
        return FAILED(hr);
    });
}

// The engine's CreateSpriteFromMemory on an off-screen window.
void BM_RefuseDeclaredSizeAsSprite(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKinds[kind]);
    toolkit::SelectBackend(toolkit::Backend::Offscreen);
    toolkit::Startup();
    ondavi::PrepareEngineTables();
    if (!toolkit::OpenWindow(0, 0, 0, 1000, 504, "Ondavi V0.9", toolkit::kWindowFlagsFixed) ||
        ondavi::OpenEngineOnWindow(toolkit::WindowHandle(0)) != 1) {
        toolkit::Release();
        return state.SkipWithError("no engine");
    }
    Measure(state, File(kind), [](const Bytes& f) {
        return ondavi::CreateSpriteFromMemory(f.data(), static_cast<uint32_t>(f.size())) == 0;
    });
    ondavi::DiscardEngine();
    toolkit::Release();
}

}  // namespace

BENCHMARK(BM_RefuseDeclaredSize)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_RefuseDeclaredSizeAsSprite)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5);
