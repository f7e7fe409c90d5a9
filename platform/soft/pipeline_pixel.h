// Pixel arithmetic of the pipeline: 8-bit channel maths, texture addressing
// and filtering. Inline so the raster loops can keep it in registers.
//
// Colours are packed 0xAARRGGBB; every channel is an integer 0..255 standing
// for channel/255. Products are rounded to nearest: a*b/255 is computed as
// round(a*b / 255), which can never be a tie since 255 is odd.
#pragma once

#include <cmath>
#include <cstdint>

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

inline uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fu, uint32_t fv) {
    const uint32_t w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv, w11 = fu * fv;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        const uint32_t v = Ch(c00, sh) * w00 + Ch(c10, sh) * w10 + Ch(c01, sh) * w01 + Ch(c11, sh) * w11;
        out |= ((v + 32768) >> 16) << sh;
    }
    return out;
}

inline uint32_t SampleLevel(const SlotRuntime& r, int level, DWORD filter, int64_t s, int64_t t) {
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
    const uint32_t c00 = FetchTexel(r, lv, i, j);
    if (fu == 0 && fv == 0) return c00;
    return Bilinear(c00, FetchTexel(r, lv, i + 1, j), FetchTexel(r, lv, i, j + 1), FetchTexel(r, lv, i + 1, j + 1), fu,
                    fv);
}

// Which level(s) and filter a level of detail (log2 of texels per pixel, in
// 1/256 steps, bias included) selects.
struct Selection {
    int level = 0;
    int level2 = -1;  // second level of a linear mip blend, -1 for none
    uint32_t weight2 = 0;  // its weight, 0..255 of 256
    DWORD filter = D3DTEXF_POINT;
};

inline Selection Select(const SlotRuntime& r, int32_t lod8) {
    Selection s;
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

inline uint32_t Lerp256(uint32_t a, uint32_t b, uint32_t w) {
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) out |= (((Ch(a, sh) * (256 - w) + Ch(b, sh) * w) + 128) >> 8) << sh;
    return out;
}

inline uint32_t Sample(const SlotRuntime& r, const Selection& sel, int64_t s, int64_t t) {
    const uint32_t c = SampleLevel(r, sel.level, sel.filter, s, t);
    if (sel.level2 < 0) return c;
    return Lerp256(c, SampleLevel(r, sel.level2, sel.filter, s, t), sel.weight2);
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
