// The PNG writer behind D3DXSaveSurfaceToFileInMemory, also for frames
// saved to files (ondavi-frames).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

namespace platform::d3dx {

enum class PngPacking {
    Stored,   // no row filter, zlib level 0: fastest to write and read back (D3DX)
    Default,  // libpng's default filters and zlib level: a small file
};

// Encodes width x height 32-bit pixels (bytes B, G, R, A or X; rows `pitch`
// bytes apart, top row first) as an 8-bit RGBA PNG, or RGB without alpha,
// into *out. D3DERR_INVALIDCALL for bad arguments, E_OUTOFMEMORY.
HRESULT EncodePng(const uint8_t* pixels, int pitch, uint32_t width, uint32_t height, bool alpha, PngPacking packing,
                  std::vector<uint8_t>* out);

}  // namespace platform::d3dx
