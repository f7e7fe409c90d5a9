// The 3D scene's operations: cameras, lights, cube meshes, entity placement
// and rendering, textures made from toolkit images. They work on the engine
// core's device and object lists.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace ondavi {

// ---- cameras, lights, meshes -------------------------------------------------------------
Handle CreateCamera();
int PositionEntity(Handle entity, float x, float y, float z);
int TurnEntity(Handle entity, float x, float y, float z);
Handle CreateLight(int32_t type);
int SetWireframe(int32_t mode);
Handle CreateCube();
int RenderEntity(Handle entity);

// ---- textures from images ------------------------------------------------------------------
int FillImageGradient(int image, int reserved, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                      uint32_t bottomRight);
Handle CreateTextureFromImage(int image);
Handle CreateTextureFromImageEx(int image, int flip, int alpha, int mipLevels);
int SetEntityTexture(Handle entity, Handle texture);
int SetEntityTextureLayer(Handle entity, Handle texture, int layer, int stage);

}  // namespace ondavi
