// Textures made from toolkit images: a four-corner gradient painter, the copy
// of an image into a texture by way of a BMP file built in memory, and the
// texture layers of mesh entities.
#include <cmath>
#include <cstring>

#include "scene3d/scene3d.h"
#include "platform/toolkit.h"
#include "platform/win32.h"
#include "scene3d/scene3d_internal.h"

namespace ondavi {

namespace {

constexpr uint32_t kBmpHeaderSize = 54;  // BITMAPFILEHEADER (14) + BITMAPINFOHEADER (40)
constexpr int kMaxLayer = 10;

float Channel(uint32_t rgb, int channel) { return static_cast<float>((rgb >> (8 * channel)) & 0xFF); }

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The white material a mesh wears with an image texture: no specular power.
D3DMATERIAL9 ImageTextureMaterial() {
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Emissive = {1, 1, 1, 0};
    material.Power = 0.0f;
    return material;
}

}  // namespace

int FillImageGradient(int image, int /*reserved*/, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                      uint32_t bottomRight) {
    const int width = toolkit::ImageWidth(image);
    const int height = toolkit::ImageHeight(image);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    // Weights x / W across and y / H down: the top-left pixel is exactly the
    // first colour, the other three corners are approached, never reached.
    float stepLeft[3], stepRight[3];
    for (int k = 0; k < 3; ++k) {
        stepLeft[k] = (Channel(topLeft, k) - Channel(bottomLeft, k)) / h;
        stepRight[k] = (Channel(topRight, k) - Channel(bottomRight, k)) / h;
    }
    if (!toolkit::StartDrawing(image)) return 0;
    for (int y = 0; y < height; ++y) {
        float left[3], stepX[3];
        for (int k = 0; k < 3; ++k) {
            left[k] = Channel(topLeft, k) - static_cast<float>(y) * stepLeft[k];
            const float right = Channel(topRight, k) - static_cast<float>(y) * stepRight[k];
            stepX[k] = (left[k] - right) / w;
        }
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = 0;
            for (int k = 0; k < 3; ++k) {
                const float value = left[k] - static_cast<float>(x) * stepX[k];
                // Nearest integer, halves to even (the default rounding mode).
                rgb |= (static_cast<uint32_t>(std::lrintf(value)) & 0xFF) << (8 * k);
            }
            toolkit::Plot(x, y, rgb);
        }
    }
    toolkit::StopDrawing();
    return 0;
}

namespace scene3d {

uint8_t* BuildImageBmp(int image, int flip, uint32_t* blockSize) {
    if (!toolkit::IsImage(image)) return nullptr;
    const int32_t width = toolkit::ImageWidth(image);
    const int32_t height = toolkit::ImageHeight(image);
    const uintptr_t bitmap = toolkit::ImageBitmap(image);
    if (width <= 0 || height <= 0) return nullptr;

    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = flip ? -height : height;  // negative: top row first
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;

    const uint64_t rowBytes = static_cast<uint64_t>(width) * 32 / 8;
    const uint64_t rowLength = rowBytes + (4 - rowBytes % 4) % 4;
    const uint64_t pixelBytes = rowLength * static_cast<uint64_t>(height);
    if (pixelBytes > UINT32_MAX - kBmpHeaderSize) return nullptr;
    const uint32_t size = static_cast<uint32_t>(pixelBytes);

    uint8_t* block = static_cast<uint8_t*>(toolkit::AllocateMemory(kBmpHeaderSize + size));
    if (!block) return nullptr;

    // File header, then the info header as a BMP file stores it: the height
    // is positive (bottom row first), also for a flipped read.
    block[0] = 'B';
    block[1] = 'M';
    Put32(block + 2, kBmpHeaderSize + size);
    Put16(block + 6, 0);
    Put16(block + 8, 0);
    Put32(block + 10, kBmpHeaderSize);
    Put32(block + 14, 40);
    Put32(block + 18, static_cast<uint32_t>(width));
    Put32(block + 22, static_cast<uint32_t>(height));
    Put16(block + 26, 1);
    Put16(block + 28, 32);
    Put32(block + 30, BI_RGB);
    Put32(block + 34, size);
    // Resolutions and colour counts (38..53) stay 0.

    const uintptr_t drawing = toolkit::StartDrawing(image);
    GetDIBits(drawing, bitmap, 0, static_cast<UINT>(height), block + kBmpHeaderSize, &header, DIB_RGB_COLORS);
    toolkit::StopDrawing();

    *blockSize = kBmpHeaderSize + size;
    return block;
}

}  // namespace scene3d

Handle CreateTextureFromImage(int image) { return CreateTextureFromImageEx(image, 0, 0, 0); }

Handle CreateTextureFromImageEx(int image, int flip, int alpha, int mipLevels) {
    EngineGlobals& engine = Engine();
    if (!engine.textureList || !engine.device) return 0;

    const D3DFORMAT format = alpha == 1 ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8;
    const UINT levels = mipLevels >= 0 && mipLevels <= 10 ? static_cast<UINT>(mipLevels) : D3DX_FROM_FILE;
    if (!toolkit::IsImage(image)) return 0;
    const UINT width = static_cast<UINT>(toolkit::ImageWidth(image));
    const UINT height = static_cast<UINT>(toolkit::ImageHeight(image));

    uint32_t blockSize = 0;
    uint8_t* block = scene3d::BuildImageBmp(image, flip, &blockSize);
    if (!block) return 0;

    ObjectList<TextureRecord>& list = *engine.textureList;
    TextureRecord& record = list.emplace_back();
    record.material = ImageTextureMaterial();

    const HRESULT created = D3DXCreateTextureFromFileInMemoryEx(
        engine.device, block, blockSize, width, height, levels, 0, format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
        D3DX_DEFAULT, 0, nullptr, nullptr, &record.texture);
    if (FAILED(created) || !record.texture) {
        if (record.texture) record.texture->Release();
        toolkit::FreeMemory(block);
        engine.statusCode = kStatusNoTexture;
        list.pop_back();
        return 0;
    }

    D3DSURFACE_DESC desc{};
    record.texture->GetLevelDesc(0, &desc);
    record.format = static_cast<int32_t>(desc.Format);
    record.height = static_cast<int32_t>(desc.Height);
    record.width = static_cast<int32_t>(desc.Width);
    toolkit::FreeMemory(block);
    return HandleOf(record);
}

int SetEntityTexture(Handle entity, Handle texture) { return SetEntityTextureLayer(entity, texture, 0, 0); }

int SetEntityTextureLayer(Handle entity, Handle texture, int layer, int stage) {
    EngineGlobals& engine = Engine();
    if (layer < 0 || layer > kMaxLayer) return 0;
    if (!engine.meshList) return 0;

    if (texture != 0) {
        TextureRecord* record = FindRecord(engine.textureList, texture);
        if (!record) return 0;
        MeshRecord* mesh = FindRecord(engine.meshList, entity);
        if (!mesh) return 0;
        record->stage = stage;

        TextureLayers& layers = mesh->layers;
        const int n = static_cast<int>(layers.layers.size());
        if (n > layer) {
            layers.current = layer;
            layers.layers[layer] = texture;
        } else if (n == layer) {
            layers.layers.push_back(texture);
            layers.current = layer;
        } else {
            return 0;  // the stage stays as just set
        }
        return 1;
    }

    MeshRecord* mesh = FindRecord(engine.meshList, entity);
    if (!mesh) return 0;
    TextureLayers& layers = mesh->layers;
    const int n = static_cast<int>(layers.layers.size());
    if (n > layer) {
        layers.current = layer;
        layers.layers[layer] = 0;
        // The only layer is kept (holding 0); of several, the cleared one goes
        // and the one before it (or the new first one) becomes current.
        if (n > 1) {
            layers.layers.erase(layers.layers.begin() + layer);
            layers.current = layer > 0 ? layer - 1 : 0;
        }
    }
    return 1;
}

}  // namespace ondavi
