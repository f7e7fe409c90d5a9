// The built-in pictures, the window icon and the scroll text, embedded at
// build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ondavi::assets {

struct Blob {
    const uint8_t* data;
    size_t size;
};

Blob BackgroundJpeg();  // 1000 x 504 baseline JPEG
Blob OverlayPng();      // 1000 x 504 RGBA scan lines
Blob FontPng();         // 320 x 48 RGB bitmap font
Blob IconPng();         // 64 x 64 RGBA window icon
const char* ScrollText();  // upper-case, 443 characters

}  // namespace ondavi::assets
