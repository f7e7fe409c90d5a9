// One floor frame, written plainly: no rasterisation, the compiler's loops
// for the instruction set of the region this is included in (bench_floor.cpp
// includes it once per set, inside a namespace of that set's name).
// Colours are 0xAARRGGBB, depths 16-bit; the frame is kWidth x kHeight.

[[gnu::noinline]] void Frame(Floor& f) {
    const int n = kWidth * kHeight;
    uint32_t* color = f.color.data();
    uint16_t* depth = f.depth.data();
    // The clear of colour and depth.
    for (int i = 0; i < n; ++i) color[i] = kClearColour;
    for (int i = 0; i < n; ++i) depth[i] = 0xFFFF;
    // The background: an opaque full-window copy that tests and writes depth.
    const uint32_t* back = f.background.data();
    for (int i = 0; i < n; ++i) {
        const bool pass = int{kBackgroundDepth} <= int{depth[i]};
        color[i] = pass ? back[i] : color[i];
        depth[i] = pass ? kBackgroundDepth : depth[i];
    }
    // The cube: depth-tested pixels of a 5 x 5 texture, magnified, lit.
    const uint32_t* tex = f.cubeTexture;
    const uint8_t* column = f.cubeColumn;
    for (int y = kCubeY; y < kCubeY + kCubeSize; ++y) {
        uint32_t* c = color + y * kWidth + kCubeX;
        uint16_t* d = depth + y * kWidth + kCubeX;
        const uint32_t* texRow = tex + ((y - kCubeY) * 5 / kCubeSize) * 5;
        const uint16_t z = static_cast<uint16_t>(20000 + y);
        for (int x = 0; x < kCubeSize; ++x) {
            const uint32_t t = texRow[column[x]];
            const bool pass = int{z} <= int{d[x]};
            const uint32_t lit = ((t & 0x00FEFEFEu) >> 1) | 0xFF000000u;
            c[x] = pass ? lit : c[x];
            d[x] = pass ? z : d[x];
        }
    }
    // The overlay: source-over on every second row; the other rows' texels
    // are transparent and rejected by the alpha test.
    const uint32_t* over = f.overlay.data();
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t* s = over + y * kWidth;
        uint32_t* c = color + y * kWidth;
        uint16_t* d = depth + y * kWidth;
        uint32_t any = 0;
        for (int x = 0; x < kWidth; ++x) any |= s[x];
        if ((any >> 24) == 0) continue;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t a = s[x] >> 24, b = 255 - a;
            // Two channels at a time, 16 bits apart: (S*a + D*(255-a)) / 255.
            const uint32_t rb = (s[x] & 0x00FF00FFu) * a + (c[x] & 0x00FF00FFu) * b + 0x00800080u;
            const uint32_t ag = ((s[x] >> 8) & 0x00FF00FFu) * a + ((c[x] >> 8) & 0x00FF00FFu) * b + 0x00800080u;
            c[x] = (((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu) |
                   ((ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u);
            d[x] = 0;
        }
    }
    // The copy of the frame out.
    uint32_t* out = f.presented.data();
    for (int i = 0; i < n; ++i) out[i] = color[i] | 0xFF000000u;
}
