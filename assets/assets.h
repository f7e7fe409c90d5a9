// The built-in pictures and the scroll text, embedded at build time.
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
const char* ScrollText();  // upper-case, 443 characters

}  // namespace ondavi::assets
