// Pieces of the 3D scene shared between its source files and its tests.
#pragma once

#include <cstdint>

#include "engine/records.h"

namespace ondavi::scene3d {

// The per-kind halves of PositionEntity and TurnEntity; each returns 1.
int PositionMesh(MeshRecord& mesh, float x, float y, float z);
int TurnMesh(MeshRecord& mesh, float x, float y, float z);
int PositionCamera(CameraRecord& camera, float x, float y, float z);
int TurnCamera(CameraRecord& camera, float x, float y, float z);
int PositionLight(LightRecord& light, float x, float y, float z);
int TurnLight(LightRecord& light, float x, float y, float z);

// The 48 texture coordinates (u, v per vertex) of the cube's 24 vertices, in
// the order D3DXCreateBox emits them.
extern const float kCubeTextureCoordinates[48];

// Builds the in-memory BMP file of toolkit image `image`: the 54-byte file and
// info headers followed by H rows of W 32-bit pixels as GetDIBits delivers
// them (bottom row first, or top row first when `flip` is non-zero). The
// block comes from toolkit::AllocateMemory and is the caller's to free with
// toolkit::FreeMemory. Null when the image does not exist or no memory is
// left; `blockSize` then stays untouched.
uint8_t* BuildImageBmp(int image, int flip, uint32_t* blockSize);

}  // namespace ondavi::scene3d
