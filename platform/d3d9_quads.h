// A device may draw a quad list beside IDirect3DDevice9: quads given by
// their four corners each, which saves the caller writing out, and the
// device taking apart again, the two triangles of every quad. D3DX's sprite
// batch draws through it where its device offers it (found by a cast),
// through DrawPrimitiveUP elsewhere.
#pragma once

#include "platform/d3d9.h"

class IDirect3DQuadList9 {
public:
    // Draws QuadCount quads from user memory, each four vertices a, b, c, d
    // of VertexStreamZeroStride bytes in the current FVF, exactly as
    // DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2 * QuadCount, ...) draws the
    // triangles a, b, c and a, c, d of each: the same pixels, depths,
    // state changes (stream 0 unbound) and results.
    virtual HRESULT DrawQuadListUP(UINT QuadCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;

protected:
    ~IDirect3DQuadList9() = default;
};
