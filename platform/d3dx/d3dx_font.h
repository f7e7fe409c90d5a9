// Internals of the ID3DXFont stand-in shared with its tests: the face lookup
// through fontconfig and font creation from a given face file.
#pragma once

#include <string>

#include "platform/d3dx9.h"

namespace platform::d3dx {

// The face file fontconfig chooses for a description: the family named by
// FaceName (empty: the system's default sans-serif family), the weight
// (0 = 400) and italic slant. `embolden` / `oblique` tell that fontconfig
// asks for a synthesised bold / slant because the chosen face lacks it.
struct FaceChoice {
    std::string file;
    int index = 0;
    bool embolden = false;
    bool hasMatrix = false;
    double matrix[4] = {1, 0, 0, 1};  // xx, xy, yx, yy
};
bool ChooseFace(const D3DXFONT_DESCA& desc, FaceChoice* choice);

// Makes a font from the face in `choice` (no lookup). Fails with
// D3DERR_NOTAVAILABLE when FreeType cannot open the face or size it.
HRESULT CreateFontFromFace(IDirect3DDevice9* device, const D3DXFONT_DESCA& desc, const FaceChoice& choice,
                           ID3DXFont** font);

}  // namespace platform::d3dx
