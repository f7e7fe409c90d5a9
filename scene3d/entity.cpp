// PositionEntity and TurnEntity: one lookup shared by every kind of entity.
// The mesh list is searched first, then the camera list, then the light list;
// the first record whose address is the handle decides the case.
#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"

namespace ondavi {

namespace {

enum class Turn { Position, Rotate };

int ApplyToEntity(Turn what, Handle entity, float x, float y, float z) {
    EngineGlobals& engine = Engine();
    if (MeshRecord* mesh = FindRecord(engine.meshList, entity))
        return what == Turn::Position ? scene3d::PositionMesh(*mesh, x, y, z)
                                      : scene3d::TurnMesh(*mesh, x, y, z);
    if (CameraRecord* camera = FindRecord(engine.cameraList, entity))
        return what == Turn::Position ? scene3d::PositionCamera(*camera, x, y, z)
                                      : scene3d::TurnCamera(*camera, x, y, z);
    if (LightRecord* light = FindRecord(engine.lightList, entity))
        return what == Turn::Position ? scene3d::PositionLight(*light, x, y, z)
                                      : scene3d::TurnLight(*light, x, y, z);
    return 0;
}

}  // namespace

int PositionEntity(Handle entity, float x, float y, float z) {
    return ApplyToEntity(Turn::Position, entity, x, y, z);
}

int TurnEntity(Handle entity, float x, float y, float z) {
    // No turn without a measured frame: a delta of 0 (or less, or not a
    // number) leaves every kind of entity as it is.
    if (!(Engine().frameDelta > 0.0f)) return 0;
    return ApplyToEntity(Turn::Rotate, entity, x, y, z);
}

}  // namespace ondavi
