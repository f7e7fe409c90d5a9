// Sprites made from picture files held in memory: the picture is loaded into
// a texture of its own, re-encoded once as a PNG in memory and loaded again,
// and a sprite record with its own sprite batch refers to that texture.
#include "layer2d/layer2d.h"

namespace ondavi {

namespace {

constexpr D3DCOLOR kColourKey = 0xFF000000;  // opaque black becomes transparent

D3DMATERIAL9 PictureTextureMaterial() {
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Emissive = {1, 1, 1, 0};
    material.Power = 4.0f;
    return material;
}

// Removes a texture record and releases the texture it owns.
void RemoveTextureRecord(Handle texture) {
    ObjectList<TextureRecord>& list = *Engine().textureList;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (HandleOf(*it) != texture) continue;
        if (it->texture) it->texture->Release();
        list.erase(it);
        return;
    }
}

D3DSURFACE_DESC LevelDesc(IDirect3DTexture9* texture, int level) {
    D3DSURFACE_DESC desc{};
    if (texture && level >= 0) texture->GetLevelDesc(static_cast<UINT>(level), &desc);
    return desc;
}

}  // namespace

Handle CreateSpriteFromMemory(const void* address, uint32_t length) {
    const Handle texture = LoadTextureFromMemory(address, length, 1);
    if (texture == 0) return 0;
    const Handle sprite = MakeSpriteFromTexture(texture);
    // No sprite: the texture made for it has no other user.
    if (sprite == 0) RemoveTextureRecord(texture);
    return sprite;
}

Handle LoadTextureFromMemory(const void* address, uint32_t length, int mipLevels) {
    EngineGlobals& engine = Engine();
    if (!engine.textureList || !engine.device) return 0;
    if (mipLevels < 0 || mipLevels > 10) mipLevels = 0;

    D3DXIMAGE_INFO info{};
    if (FAILED(D3DXGetImageInfoFromFileInMemory(address, length, &info))) return 0;

    ObjectList<TextureRecord>& list = *engine.textureList;
    TextureRecord& record = list.emplace_back();
    record.material = PictureTextureMaterial();

    const HRESULT created = D3DXCreateTextureFromFileInMemoryEx(
        engine.device, address, length, info.Width, info.Height, static_cast<UINT>(mipLevels), 0, D3DFMT_A8R8G8B8,
        D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE, kColourKey, &info, nullptr, &record.texture);
    if (FAILED(created) || !record.texture) {
        if (record.texture) record.texture->Release();
        list.pop_back();
        engine.statusCode = kStatusNoTexture;
        return 0;
    }

    const D3DSURFACE_DESC desc = LevelDesc(record.texture, 0);
    record.format = static_cast<int32_t>(desc.Format);
    record.height = static_cast<int32_t>(desc.Height);
    record.width = static_cast<int32_t>(desc.Width);
    return HandleOf(record);
}

Handle MakeSpriteFromTexture(Handle texture) {
    EngineGlobals& engine = Engine();
    if (!engine.spriteList || !engine.device) return 0;
    TextureRecord* record = FindRecord(Engine().textureList, texture);
    if (!record || !record->texture) return 0;

    // Level 0 through a PNG in memory and back: the second texture has the
    // size of what was written, not enlarged to a power of two.
    IDirect3DSurface9* surface = nullptr;
    record->texture->GetSurfaceLevel(0, &surface);
    if (!surface) return 0;
    ID3DXBuffer* png = nullptr;
    const HRESULT saved = D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, surface, nullptr, nullptr);
    surface->Release();
    if (FAILED(saved) || !png) {
        if (png) png->Release();
        return 0;
    }

    // The first texture is given up only once its successor exists, so a
    // failed reload leaves the record as it was.
    IDirect3DTexture9* reloaded = nullptr;
    const HRESULT created = D3DXCreateTextureFromFileInMemoryEx(
        engine.device, png->GetBufferPointer(), png->GetBufferSize(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1,
        0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_NONE, kColourKey, nullptr, nullptr,
        &reloaded);
    png->Release();
    if (FAILED(created) || !reloaded) {
        if (reloaded) reloaded->Release();
        return 0;
    }

    ID3DXSprite* batch = nullptr;
    if (FAILED(D3DXCreateSprite(engine.device, &batch)) || !batch) {
        if (batch) batch->Release();
        reloaded->Release();
        return 0;
    }
    record->texture->Release();
    record->texture = reloaded;

    SpriteRecord& sprite = engine.spriteList->emplace_back();
    sprite.batch = batch;
    sprite.beginFlags = D3DXSPRITE_ALPHABLEND;
    sprite.texture = texture;
    sprite.height = TextureHeight(texture, 0);
    sprite.width = TextureWidth(texture, 0);
    sprite.centre = D3DXVECTOR3(static_cast<float>(sprite.width) / 2.0f, static_cast<float>(sprite.height) / 2.0f, 0);
    sprite.scale = {1.0f, 1.0f};
    sprite.srcBlend = D3DBLEND_SRCALPHA;
    sprite.destBlend = D3DBLEND_INVSRCALPHA;
    return HandleOf(sprite);
}

int FreeSprite(Handle sprite) {
    EngineGlobals& engine = Engine();
    if (!engine.spriteList) return 0;
    ObjectList<SpriteRecord>& list = *engine.spriteList;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (HandleOf(*it) != sprite) continue;
        if (it->batch) it->batch->Release();
        list.erase(it);  // its texture record stays
        return 1;
    }
    return 0;
}

int SpriteWidth(Handle sprite) {
    const SpriteRecord* record = FindRecord(Engine().spriteList, sprite);
    if (!record) return 0;
    const TextureRecord* texture = FindRecord(Engine().textureList, record->texture);
    if (!texture) return 0;
    return static_cast<int>(LevelDesc(texture->texture, 0).Width);
}

int TextureHeight(Handle texture, int level) {
    const TextureRecord* record = FindRecord(Engine().textureList, texture);
    return record ? static_cast<int>(LevelDesc(record->texture, level).Height) : 0;
}

int TextureWidth(Handle texture, int level) {
    const TextureRecord* record = FindRecord(Engine().textureList, texture);
    return record ? static_cast<int>(LevelDesc(record->texture, level).Width) : 0;
}

}  // namespace ondavi
