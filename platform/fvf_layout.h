// Where the parts of one vertex of a flexible vertex format (a D3DFVF_*
// code) lie. The one reading of the code, shared by the software device
// (draws, vertex sizes) and D3DX (meshes, D3DXGetFVFVertexSize).
#pragma once

#include "platform/d3d9.h"

namespace platform {

struct FvfLayout {
    DWORD fvf = 0xFFFFFFFFu;
    bool valid = false;     // false: unknown position type or more than 8 coordinate sets
    bool rhw = false;       // XYZRHW: already in screen space
    bool hasW = false;      // XYZW: the position carries its own w
    UINT size = 0;          // bytes per vertex
    UINT positionSize = 0;  // bytes of the position with its blend weights or rhw; 0 without a position
    int normal = -1;        // byte offsets, -1 when absent
    int pointSize = -1;
    int diffuse = -1;
    int specular = -1;
    int texCount = 0;
    int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int texDim[8] = {};  // floats per coordinate set, 1..4
};

constexpr FvfLayout DescribeFvf(DWORD fvf) {
    FvfLayout l;
    l.fvf = fvf;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    switch (position) {
        case 0: break;
        case D3DFVF_XYZ: l.positionSize = 12; break;
        case D3DFVF_XYZRHW: l.positionSize = 16; l.rhw = true; break;
        case 0x4002: l.positionSize = 16; l.hasW = true; break;  // XYZW
        case 0x6: case 0x8: case 0xA: case 0xC: case 0xE:
            // XYZB1..XYZB5: the position followed by 1..5 blend weights
            l.positionSize = 12 + 4 * ((position - 0x4) / 2);
            break;
        default: return l;
    }
    UINT offset = l.positionSize;
    auto take = [&offset](int* field, UINT bytes) {
        *field = static_cast<int>(offset);
        offset += bytes;
    };
    if (fvf & D3DFVF_NORMAL) take(&l.normal, 12);
    if (fvf & D3DFVF_PSIZE) take(&l.pointSize, 4);
    if (fvf & D3DFVF_DIFFUSE) take(&l.diffuse, 4);
    if (fvf & D3DFVF_SPECULAR) take(&l.specular, 4);
    l.texCount = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (l.texCount > 8) return l;
    for (int i = 0; i < l.texCount; ++i) {
        // D3DFVF_TEXCOORDSIZEn: two bits per set from bit 16; 0 = 2 floats,
        // 1 = 3, 2 = 4, 3 = 1.
        constexpr int kDims[4] = {2, 3, 4, 1};
        l.texDim[i] = kDims[(fvf >> (16 + 2 * i)) & 3];
        take(&l.tex[i], 4 * static_cast<UINT>(l.texDim[i]));
    }
    l.size = offset;
    l.valid = true;
    return l;
}

}  // namespace platform
