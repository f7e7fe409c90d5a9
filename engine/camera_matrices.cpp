/*
 * Writes a camera's left-handed projection and view matrices into its record; nothing is sent to
 * the device here.
 */
#include "engine/engine.h"

namespace ondavi {

void BuildCameraProjection(CameraRecord& camera) {
    const EngineGlobals& g = Engine();
    // Cast before dividing: 1000 x 504 gives about 1.984, where integer division would give 1.
    const float aspect = static_cast<float>(g.viewWidth) / static_cast<float>(g.viewHeight);
    D3DXMatrixPerspectiveFovLH(&camera.projection, camera.fieldOfView * kDegreesToRadians, aspect, camera.nearPlane,
                               camera.farPlane);
}

void BuildCameraView(CameraRecord& camera) {
    D3DXMatrixLookAtLH(&camera.view, &camera.eye, &camera.target, &camera.up);
}

}  // namespace ondavi
