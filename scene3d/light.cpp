// Lights: fixed-function lights switched on at creation; every change hands
// the whole D3DLIGHT9 to the device again. Plus the lighting/wireframe switch.
#include <cmath>

#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"

namespace ondavi {

namespace {

// Creates lights in the engine's light list and keeps each record's D3DLIGHT9 in step with the
// device. CreateLight fills a record, numbers it and enables it; PositionLight and TurnLight later
// change that record and pass it through UpdateLight under the same index. SetWireframe stands
// apart and touches only device render states.
constexpr float kPi = 3.1415927f;

// Any value other than 2 or 3, so also 0 or a negative one, gives a directional light.
D3DLIGHTTYPE LightTypeOf(int32_t type) {
    switch (type) {
        case 2: return D3DLIGHT_POINT;
        case 3: return D3DLIGHT_SPOT;
        default: return D3DLIGHT_DIRECTIONAL;
    }
}

D3DVECTOR InitialDirection() {
    const D3DXVECTOR3 diagonal(1, 1, 1);
    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, &diagonal);
    return direction;
}

void UpdateLight(const LightRecord& light) {
    // Without a device the change stays in the record only.
    if (IDirect3DDevice9* device = Engine().device) device->SetLight(light.index, &light.light);
}

}  // namespace

Handle CreateLight(int32_t type) {
    EngineGlobals& engine = Engine();
    if (!engine.lightList || !engine.device) return 0;

    LightRecord& record = engine.lightList->emplace_back();
    D3DLIGHT9& light = record.light;
    light.Type = LightTypeOf(type);
    light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    light.Specular = {1.0f, 1.0f, 1.0f, 0.0f};
    light.Ambient = {0.1f, 0.1f, 0.1f, 0.0f};
    light.Position = {0, 0, 0};
    light.Direction = InitialDirection();
    light.Range = 1000.0f;
    light.Attenuation0 = 1.0f;

    // Index 0 is never used: the first light is 1.
    record.index = static_cast<int32_t>(engine.lightList->size());
    engine.device->SetLight(record.index, &record.light);
    engine.device->LightEnable(record.index, TRUE);
    return HandleOf(record);
}

int SetWireframe(int32_t mode) {
    IDirect3DDevice9* device = Engine().device;
    if (!device) return 0;
    // Only mode 1 selects wireframe, which also turns lighting off; 2 or -1 gives solid and lit.
    const bool wireframe = mode == 1;
    device->SetRenderState(D3DRS_LIGHTING, wireframe ? FALSE : TRUE);
    device->SetRenderState(D3DRS_FILLMODE, wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    return 0;
}

namespace scene3d {

int PositionLight(LightRecord& light, float x, float y, float z) {
    light.light.Position = {x, y, z};
    UpdateLight(light);
    return 1;
}

int TurnLight(LightRecord& light, float x, float y, float /*z: lights do not roll*/) {
    light.angleX += x;
    light.angleY += y;
    const float ax = light.angleX * kPi / 180.0f;
    const float ay = light.angleY * kPi / 180.0f;
    // Built from the accumulated angles alone, so the first turn replaces the diagonal set at
    // creation. With angleX 90 and angleY 0 the vector is about (1, 0, 0). It cannot be zero: when
    // both sines are 0, both cosines are 1 or -1.
    const D3DXVECTOR3 direction(std::sin(ax), std::sin(ay), std::cos(ay) * std::cos(ax));
    D3DXVECTOR3 normalised;
    D3DXVec3Normalize(&normalised, &direction);
    light.light.Direction = normalised;
    UpdateLight(light);
    return 1;
}

}  // namespace scene3d
}  // namespace ondavi
