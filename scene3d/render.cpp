// RenderEntity: draws one mesh entity at once with the fixed-function
// pipeline, leaving the device's world transform and depth-write state as it
// found them.
#include <cstring>

#include "scene3d/scene3d.h"

namespace ondavi {

namespace {

// Specular lighting only for a material with a non-zero power (its bit
// pattern, so -0.0 also counts as set).
DWORD SpecularFor(const D3DMATERIAL9& material) {
    uint32_t bits = 0;
    std::memcpy(&bits, &material.Power, sizeof bits);
    return bits != 0 ? TRUE : FALSE;
}

void DrawUntextured(IDirect3DDevice9* device, MeshRecord& entity) {
    device->SetRenderState(D3DRS_SPECULARENABLE, SpecularFor(entity.material));
    device->SetTexture(0, nullptr);
    device->SetMaterial(&entity.material);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    entity.mesh->DrawSubset(0);
}

void DrawTextured(IDirect3DDevice9* device, MeshRecord& entity) {
    EngineGlobals& engine = Engine();
    DWORD i = 0;
    for (Handle handle : entity.layers.layers) {
        // A layer holding no texture record (possible below a textured layer)
        // draws nothing of its own.
        TextureRecord* texture = FindRecord(engine.textureList, handle);
        if (texture) {
            device->SetRenderState(D3DRS_SPECULARENABLE, SpecularFor(texture->material));
            device->SetTexture(static_cast<DWORD>(texture->stage), texture->texture);
            device->SetMaterial(&texture->material);
            entity.mesh->DrawSubset(0);
            entity.mesh->DrawSubset(texture->texture ? 0 : i);
        }
        ++i;
    }
    for (DWORD stage = 0; stage < i; ++stage) device->SetTexture(stage, nullptr);
}

void DrawEntity(IDirect3DDevice9* device, MeshRecord& entity) {
    device->SetRenderState(D3DRS_ZWRITEENABLE, entity.zWrite);
    if (!entity.mesh) return;
    device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    device->SetTransform(D3DTS_WORLD, &entity.world);

    const TextureLayers& layers = entity.layers;
    const bool hasCurrent = layers.current >= 0 && static_cast<size_t>(layers.current) < layers.layers.size();
    if (!hasCurrent || layers.layers[layers.current] == 0)
        DrawUntextured(device, entity);
    else
        DrawTextured(device, entity);
}

}  // namespace

int RenderEntity(Handle entity) {
    EngineGlobals& engine = Engine();
    if (!engine.meshList || !engine.device) return 0;
    MeshRecord* record = FindRecord(engine.meshList, entity);
    if (!record) return 0;
    IDirect3DDevice9* device = engine.device;

    DWORD savedZWrite = 0;
    D3DMATRIX savedWorld{};
    device->GetRenderState(D3DRS_ZWRITEENABLE, &savedZWrite);
    device->GetTransform(D3DTS_WORLD, &savedWorld);

    DrawEntity(device, *record);

    device->SetTransform(D3DTS_WORLD, &savedWorld);
    return static_cast<int>(device->SetRenderState(D3DRS_ZWRITEENABLE, savedZWrite));
}

}  // namespace ondavi
