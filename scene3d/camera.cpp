// Cameras: a view built from eye, target and up, put on the device whenever
// the camera is created, moved or turned; the projection is put on the device
// only when a camera is created.
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"

namespace ondavi {

namespace {

// Puts the camera's view on the device and makes it the one active camera.
void ActivateCamera(CameraRecord& camera) {
    EngineGlobals& engine = Engine();
    if (engine.device) engine.device->SetTransform(D3DTS_VIEW, &camera.view);
    for (CameraRecord& other : *engine.cameraList) other.active = 0;
    camera.active = 1;
}

}  // namespace

Handle CreateCamera() {
    EngineGlobals& engine = Engine();
    if (!engine.cameraList || !engine.device) return 0;
    IDirect3DDevice9* device = engine.device;

    for (CameraRecord& other : *engine.cameraList) other.active = 0;
    CameraRecord& camera = engine.cameraList->emplace_back();
    camera.fieldOfView = 45.0f;
    camera.nearPlane = 1.0f;
    camera.farPlane = 1000.0f;

    device->GetViewport(&engine.viewport.viewport);
    const D3DVIEWPORT9& vp = engine.viewport.viewport;
    engine.viewWidth = static_cast<int32_t>(vp.Width - vp.X);
    engine.viewHeight = static_cast<int32_t>(vp.Height - vp.Y);

    BuildCameraProjection(camera);
    device->SetTransform(D3DTS_PROJECTION, &camera.projection);

    camera.eye = D3DXVECTOR3(0, 0, 0);
    camera.target = D3DXVECTOR3(0, 0, 1);
    camera.up = D3DXVECTOR3(0, 1, 0);
    camera.active = 1;
    BuildCameraView(camera);
    device->SetTransform(D3DTS_VIEW, &camera.view);
    return HandleOf(camera);
}

namespace scene3d {

int PositionCamera(CameraRecord& camera, float x, float y, float z) {
    // Eye and target move together: direction and distance stay.
    camera.target.x = camera.target.x - camera.eye.x + x;
    camera.target.y = camera.target.y - camera.eye.y + y;
    camera.target.z = camera.target.z - camera.eye.z + z;
    camera.eye = D3DXVECTOR3(x, y, z);
    BuildCameraView(camera);
    ActivateCamera(camera);
    return 1;
}

int TurnCamera(CameraRecord& camera, float x, float y, float z) {
    camera.rotation.yaw += y;
    camera.rotation.pitch += x;
    camera.rotation.roll += z;

    // The orientation always follows from the accumulated angles applied to
    // the initial direction and up, so it never drifts.
    D3DXMATRIX rotation;
    D3DXMatrixRotationYawPitchRoll(&rotation, camera.rotation.yaw * kDegreesToRadians,
                                   camera.rotation.pitch * kDegreesToRadians, camera.rotation.roll * kDegreesToRadians);
    const D3DXVECTOR3 forward(0, 0, 1);
    const D3DXVECTOR3 upright(0, 1, 0);
    D3DXVECTOR3 direction;
    D3DXVec3TransformCoord(&direction, &forward, &rotation);
    D3DXVec3TransformCoord(&camera.up, &upright, &rotation);

    camera.target = D3DXVECTOR3(camera.eye.x + direction.x, camera.eye.y + direction.y, camera.eye.z + direction.z);
    BuildCameraView(camera);
    ActivateCamera(camera);
    return 1;
}

}  // namespace scene3d
}  // namespace ondavi
