// Pixel arithmetic of the pipeline: 8-bit channel maths, texture addressing
// and filtering. Inline so the raster loops can keep it in registers.
//
// Colours are packed 0xAARRGGBB; every channel is an integer 0..255 standing
// for channel/255. Products are rounded to nearest: a*b/255 is computed as
// round(a*b / 255), which can never be a tie since 255 is odd.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/soft/pipeline_internal.h"

namespace platform::soft::detail {

// round(x / 255) for 0 <= x <= 65535.
inline uint32_t Div255(uint32_t x) {
    const uint32_t t = x + 128;
    return (t + (t >> 8)) >> 8;
}

// round(x / 255) for any x >= 0 that fits in 32 bits.
inline uint32_t Div255Wide(uint32_t x) { return (x + 127) / 255; }

inline uint32_t Mul255(uint32_t a, uint32_t b) { return Div255(a * b); }

inline uint32_t Ch(uint32_t c, int shift) { return (c >> shift) & 0xFFu; }

inline uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// ---- texture addressing --------------------------------------------------

// Maps texel index i of an axis of n texels by the address mode; false for
// BORDER outside the texture.
inline bool AddressAxis(int64_t i, int n, DWORD mode, int& out) {
    if (i >= 0 && i < n) {
        out = static_cast<int>(i);
        return true;
    }
    switch (mode) {
        case D3DTADDRESS_MIRROR: {
            const int64_t period = 2 * static_cast<int64_t>(n);
            int64_t p = i % period;
            if (p < 0) p += period;
            out = static_cast<int>(p < n ? p : period - 1 - p);
            return true;
        }
        case D3DTADDRESS_CLAMP: out = i < 0 ? 0 : n - 1; return true;
        case D3DTADDRESS_BORDER: return false;
        case D3DTADDRESS_MIRRORONCE: {
            const int64_t m = i < 0 ? -(i + 1) : i;
            out = static_cast<int>(m < n ? m : n - 1);
            return true;
        }
        default: {  // WRAP
            if (i < 0 && i >= -static_cast<int64_t>(n)) {  // the common cases without a division
                out = static_cast<int>(i + n);
                return true;
            }
            if (i >= n && i < 2 * static_cast<int64_t>(n)) {
                out = static_cast<int>(i - n);
                return true;
            }
            int64_t m = i % n;
            if (m < 0) m += n;
            out = static_cast<int>(m);
            return true;
        }
    }
}

inline uint32_t FetchTexel(const SlotRuntime& r, const LevelView& lv, int64_t i, int64_t j) {
    int x, y;
    if (!AddressAxis(i, lv.width, r.cfg.addressU, x) || !AddressAxis(j, lv.height, r.cfg.addressV, y))
        return r.cfg.border;
    return lv.texels[static_cast<size_t>(y) * static_cast<size_t>(lv.width) + static_cast<size_t>(x)] | r.alphaOr;
}

// Texture coordinates are carried as 32.32 fixed-point texel positions of
// level 0 (s = u * width). Sampling first rounds them to 1/256 texel, the
// precision the filters use: point sampling takes texel floor(s) (the nearest
// centre to u*n - 0.5), bilinear filtering the four texels around s - 0.5
// with 8-bit weights.
inline int64_t SnapSubTexel(int64_t s) { return (s + (int64_t{1} << 23)) >> 24; }

// Bilinear filtering as two steps of 8-bit linear interpolation (first
// along u, then along v), each rounded to nearest: lerp(a, b, f) =
// (a * (256 - f) + b * f + 128) / 256. Four channels at a time, 16 bits
// apart in a 64-bit word.
inline uint64_t Spread(uint32_t c) {
    uint64_t x = c;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

inline uint32_t Gather(uint64_t x) {
    x &= 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x | (x >> 16));
}

inline uint64_t LerpSpread(uint64_t a, uint64_t b, uint32_t f) {
    return ((a * (256 - f) + b * f + 0x0080008000800080ull) >> 8) & 0x00FF00FF00FF00FFull;
}

[[gnu::always_inline]] inline uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fu, uint32_t fv) {
    const uint64_t top = LerpSpread(Spread(c00), Spread(c10), fu);
    if (fv == 0) return Gather(top);
    const uint64_t bottom = LerpSpread(Spread(c01), Spread(c11), fu);
    return Gather(LerpSpread(top, bottom, fv));
}

[[gnu::always_inline]] inline uint32_t SampleLevel(const SlotRuntime& r, int level, DWORD filter, int64_t s, int64_t t) {
    const LevelView& lv = r.level[level];
    if (level > 0) {
        s = static_cast<int64_t>(static_cast<double>(s) * lv.ratioU);
        t = static_cast<int64_t>(static_cast<double>(t) * lv.ratioV);
    }
    const int64_t s8 = SnapSubTexel(s), t8 = SnapSubTexel(t);
    if (filter == D3DTEXF_POINT) return FetchTexel(r, lv, s8 >> 8, t8 >> 8);
    const int64_t a = s8 - 128, b = t8 - 128;
    const int64_t i = a >> 8, j = b >> 8;
    const uint32_t fu = static_cast<uint32_t>(a & 255), fv = static_cast<uint32_t>(b & 255);
    if (i >= 0 && j >= 0 && i + 1 < lv.width && j + 1 < lv.height) {
        // All four texels inside: no addressing.
        const uint32_t* p = lv.texels + static_cast<size_t>(j) * static_cast<size_t>(lv.width) + static_cast<size_t>(i);
        const uint32_t o = r.alphaOr;
        if (fu == 0 && fv == 0) return p[0] | o;
        return Bilinear(p[0] | o, p[1] | o, p[lv.width] | o, p[lv.width + 1] | o, fu, fv);
    }
    const uint32_t c00 = FetchTexel(r, lv, i, j);
    if (fu == 0 && fv == 0) return c00;
    return Bilinear(c00, FetchTexel(r, lv, i + 1, j), FetchTexel(r, lv, i, j + 1), FetchTexel(r, lv, i + 1, j + 1), fu,
                    fv);
}

// SampleLevel on a level without scaling, for address modes other than
// BORDER (every texel index maps to a texel): each axis is addressed once
// for both of its filter taps.
// The same from texel positions already snapped to 1/256 texel.
[[gnu::always_inline]] inline uint32_t SampleAddressedSnapped(const SlotRuntime& r, const LevelView& lv, DWORD filter,
                                                              int64_t s8, int64_t t8) {
    const int w = lv.width, h = lv.height;
    const uint32_t o = r.alphaOr;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (filter == D3DTEXF_POINT) {
        AddressAxis(s8 >> 8, w, r.cfg.addressU, x0);
        AddressAxis(t8 >> 8, h, r.cfg.addressV, y0);
        return lv.texels[static_cast<size_t>(y0) * static_cast<size_t>(w) + static_cast<size_t>(x0)] | o;
    }
    const int64_t a = s8 - 128, b = t8 - 128;
    const int64_t i = a >> 8, j = b >> 8;
    const uint32_t fu = static_cast<uint32_t>(a & 255), fv = static_cast<uint32_t>(b & 255);
    if (i >= 0 && i + 1 < w) {
        x0 = static_cast<int>(i);
        x1 = x0 + 1;
    } else {
        AddressAxis(i, w, r.cfg.addressU, x0);
        AddressAxis(i + 1, w, r.cfg.addressU, x1);
    }
    if (j >= 0 && j + 1 < h) {
        y0 = static_cast<int>(j);
        y1 = y0 + 1;
    } else {
        AddressAxis(j, h, r.cfg.addressV, y0);
        AddressAxis(j + 1, h, r.cfg.addressV, y1);
    }
    const uint32_t* row0 = lv.texels + static_cast<size_t>(y0) * static_cast<size_t>(w);
    const uint32_t* row1 = lv.texels + static_cast<size_t>(y1) * static_cast<size_t>(w);
    const uint32_t c00 = row0[x0] | o;
    if (fu == 0 && fv == 0) return c00;
    return Bilinear(c00, row0[x1] | o, row1[x0] | o, row1[x1] | o, fu, fv);
}

[[gnu::always_inline]] inline uint32_t SampleAddressed(const SlotRuntime& r, const LevelView& lv, DWORD filter,
                                                       int64_t s, int64_t t) {
    return SampleAddressedSnapped(r, lv, filter, SnapSubTexel(s), SnapSubTexel(t));
}

// Which level(s) and filter a level of detail (log2 of texels per pixel, in
// 1/256 steps, bias included) selects.
struct Selection {
    int level;
    int level2;  // second level of a linear mip blend, -1 for none
    uint32_t weight2;  // its weight, 0..255 of 256
    DWORD filter;
};

inline Selection Select(const SlotRuntime& r, int32_t lod8) {
    Selection s{0, -1, 0, D3DTEXF_POINT};
    const bool magnify = lod8 <= 0;
    s.filter = magnify ? r.cfg.magFilter : r.cfg.minFilter;
    const int base = r.cfg.maxMipLevel;
    s.level = base;
    if (magnify || r.cfg.mipFilter == D3DTEXF_NONE || r.numLevels <= 1) return s;
    const int last = r.numLevels - 1;
    if (r.cfg.mipFilter == D3DTEXF_POINT) {
        int l = (lod8 + 128) >> 8;
        s.level = l < base ? base : (l > last ? last : l);
        return s;
    }
    const int lo = lod8 >> 8;
    const uint32_t f = static_cast<uint32_t>(lod8 & 255);
    if (lo < base) return s;
    if (lo >= last) {
        s.level = last;
        return s;
    }
    s.level = lo;
    if (f != 0) {
        s.level2 = lo + 1;
        s.weight2 = f;
    }
    return s;
}

inline uint32_t Lerp256(uint32_t a, uint32_t b, uint32_t w) { return Gather(LerpSpread(Spread(a), Spread(b), w)); }

inline uint32_t Sample(const SlotRuntime& r, const Selection& sel, int64_t s, int64_t t) {
    const uint32_t c = SampleLevel(r, sel.level, sel.filter, s, t);
    if (sel.level2 < 0) return c;
    return Lerp256(c, SampleLevel(r, sel.level2, sel.filter, s, t), sel.weight2);
}

// log2(x) to within 0.008, from the float's exponent and a quadratic in its
// mantissa; good enough to pick mip levels per pixel.
inline float FastLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);  // 1 <= m < 2
    return e + (-0.3466f * m + 2.0398f) * m - 1.6932f;  // exact at m = 1 and 2, within 0.008 between
}

inline int32_t FastLod(float rho2, float bias) {
    if (!(rho2 > 1e-30f) || !(rho2 < 1e30f)) return rho2 >= 1e30f ? (1 << 20) : -(1 << 20);
    const float lod = 0.5f * FastLog2(rho2) + bias;
    return static_cast<int32_t>(std::lrint(std::clamp(lod, -4096.0f, 4096.0f) * 256.0f));
}

inline int32_t LodFromRho2(double rho2, float bias) {
    // lod = log2(sqrt(rho2)) + bias, in 1/256 steps; tiny or invalid
    // footprints count as magnification.
    if (!(rho2 > 1e-30)) return -(1 << 20);
    double lod = 0.5 * std::log2(rho2) + bias;
    if (lod > 4096.0) lod = 4096.0;
    if (lod < -4096.0) lod = -4096.0;
    return static_cast<int32_t>(std::floor(lod * 256.0 + 0.5));
}

}  // namespace platform::soft::detail
