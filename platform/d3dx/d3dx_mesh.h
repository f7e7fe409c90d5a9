// Internals of the D3DX mesh stand-in shared with its tests.
//
// D3DXCreateBox emits its 24 vertices face by face, four per face, in this
// fixed order of faces (outward normal, and the direction that is "up" on the
// face when it is turned towards the viewer):
//
//   face 0  vertices  0- 3  -X   up +Y
//   face 1  vertices  4- 7  +Y   up +Z   (tip the box towards you)
//   face 2  vertices  8-11  +X   up +Y
//   face 3  vertices 12-15  -Y   up -Z   (tip the box away from you)
//   face 4  vertices 16-19  +Z   up +Y
//   face 5  vertices 20-23  -Z   up +Y
//
// Seen from outside, the four corners of each face run clockwise, starting
// at a per-face corner (TL/TR/BR/BL = top-left, top-right, bottom-right,
// bottom-left as seen from outside with "up" at the top):
//
//   face 0: BR BL TL TR    face 1: BL TL TR BR    face 2: TL TR BR BL
//   face 3: BL TL TR BR    face 4: BR BL TL TR    face 5: BL TL TR BR
//
// so that the cube texture-coordinate table (u, v per vertex in this order)
// (1,1)(0,1)(0,0)(1,0) | (0,1)(0,0)(1,0)(1,1) | (0,0)(1,0)(1,1)(0,1) |
// (0,1)(0,0)(1,0)(1,1) | (1,1)(0,1)(0,0)(1,0) | (0,1)(0,0)(1,0)(1,1)
// puts the whole texture upright on every face. Face k has the triangles
// (4k, 4k+1, 4k+2) and (4k, 4k+2, 4k+3), clockwise seen from outside (the
// front-face winding of Direct3D), and all twelve are in attribute subset 0.
#pragma once

#include "platform/d3dx9.h"

namespace platform::d3dx {

// Neighbouring faces across each edge of each face (3 per face, 0xFFFFFFFF =
// none); two faces are neighbours when an edge of one has the same two end
// positions as an edge of the other. `adjacency` holds 3 x faces entries.
HRESULT ComputeAdjacency(ID3DXMesh* mesh, DWORD* adjacency);

}  // namespace platform::d3dx
