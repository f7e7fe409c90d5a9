// Internal to the toolkit: the numbered images behind CreateImage and
// GetDIBits.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::tk {

struct Image {
    int width = 0;
    int height = 0;
    // Top row first; each pixel 0x00RRGGBB, so that in memory it reads
    // blue, green, red, unused (what GetDIBits hands out).
    std::vector<uint32_t> pixels;
};

// The image whose bitmap handle this is, or null.
const Image* ImageFromBitmap(uintptr_t bitmap);
// True for a handle StartDrawing gave out that is still drawing.
bool IsDrawingHandle(uintptr_t drawing);
// Frees every image (toolkit release).
void ReleaseImages();

}  // namespace platform::tk
