// The processing the texture loader does on decoded pictures: the colour
// key and the filters that scale a picture to another size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/picture/picture_decode.h"

namespace platform {

// The match takes in all 32 bits, alpha included, so a pixel of the key's colour but another alpha
// stays. Matches become 0, transparent black; a key of 0 turns the step off.
void ApplyColorKey(uint32_t* pixels, size_t count, D3DCOLOR key) {
    if (key == 0 || pixels == nullptr) return;
    for (size_t i = 0; i < count; ++i) pixels[i] = pixels[i] == key ? 0u : pixels[i];  // a select: vectorised
}

namespace {

// For each destination position along one axis, the source positions that
// feed it and their weights (summing to 1).
struct AxisTaps {
    // The taps of position o run from start[o] up to start[o + 1]; the extra last entry closes the
    // final range.
    std::vector<uint32_t> start;  // dstLen + 1 offsets into index/weight
    std::vector<uint32_t> index;
    std::vector<float> weight;

    void push(uint32_t i, double w) {
        index.push_back(i);
        weight.push_back(static_cast<float>(w));
    }
};

// Appends to index and weight, so t must come in empty; both lengths must be nonzero.
void BuildTaps(uint32_t srcLen, uint32_t dstLen, DWORD base, AxisTaps* t) {
    t->start.resize(dstLen + 1);
    const double scale = static_cast<double>(srcLen) / dstLen;
    const auto clampIndex = [srcLen](int64_t i) {
        return static_cast<uint32_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(srcLen) - 1));
    };
    for (uint32_t o = 0; o < dstLen; ++o) {
        t->start[o] = static_cast<uint32_t>(t->index.size());
        if (srcLen == dstLen) {
            t->push(o, 1.0);
        } else if (base == D3DX_FILTER_POINT) {
            // The source pixel under the destination pixel's centre: from 4 to 2, positions 0 and
            // 1 take sources 1 and 3.
            t->push(clampIndex(static_cast<int64_t>((o + 0.5) * scale)), 1.0);
        } else if ((base == D3DX_FILTER_TRIANGLE || base == D3DX_FILTER_BOX) && srcLen > dstLen) {
            // Shrinking averages by covered length. From 3 to 2 the scale is 1.5: position 0 spans
            // 0 to 1.5 and takes source 0 with weight 2/3 and source 1 with 1/3.
            const double a = o * scale;
            const double b = (o + 1) * scale;
            // The srcLen test stops a b rounded slightly past the end from adding an index outside
            // the source.
            for (int64_t i = static_cast<int64_t>(a); i < srcLen && static_cast<double>(i) < b; ++i) {
                const double covered = std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i));
                if (covered > 0) t->push(static_cast<uint32_t>(i), covered / scale);
            }
        } else {
            // Blends the two nearest pixel centres. From 2 to 4, position 1 gives u = 0.25: source
            // 0 weighs 0.75, source 1 0.25. Position 0 gives u = -0.25, and clamping puts both
            // weights on source 0.
            const double u = (o + 0.5) * scale - 0.5;
            const double fl = std::floor(u);
            const double f = u - fl;
            const auto i0 = static_cast<int64_t>(fl);
            t->push(clampIndex(i0), 1.0 - f);
            if (f > 0) t->push(clampIndex(i0 + 1), f);
        }
    }
    t->start[dstLen] = static_cast<uint32_t>(t->index.size());
}

uint32_t PackChannels(const float* c) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        // The cast truncates, so adding 0.5 rounds to nearest; the clamp keeps a sum just over 255
        // from spilling into the next channel.
        const float v = std::clamp(c[k] + 0.5f, 0.0f, 255.0f);
        out |= static_cast<uint32_t>(v) << (8 * k);
    }
    return out;
}

}  // namespace

// Both pictures are tightly packed rows and must not overlap. Scaling is separable: each output
// row first blends source rows into acc, then blends acc across.
HRESULT ResamplePixels(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw, uint32_t dh,
                       DWORD filter) {
    if (src == nullptr || dst == nullptr || sw == 0 || sh == 0 || dw == 0 || dh == 0) return D3DERR_INVALIDCALL;
    // Only the low byte picks the filter; higher flag bits are ignored. D3DX_DEFAULT leaves 0xFF
    // here and is refused.
    const DWORD base = filter & 0xFF;
    if (base < D3DX_FILTER_NONE || base > D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;

    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, static_cast<size_t>(sw) * sh * sizeof(uint32_t));
        return D3D_OK;
    }
    // No scaling: the top left corner is kept, cropped or padded with 0. From 4 x 4 to 6 x 2, two
    // rows get 4 pixels and 2 zeros each.
    if (base == D3DX_FILTER_NONE) {
        const uint32_t cw = std::min(sw, dw), ch = std::min(sh, dh);
        for (uint32_t y = 0; y < dh; ++y) {
            uint32_t* row = dst + static_cast<size_t>(y) * dw;
            uint32_t copied = 0;
            if (y < ch) {
                std::memcpy(row, src + static_cast<size_t>(y) * sw, cw * sizeof(uint32_t));
                copied = cw;
            }
            std::fill(row + copied, row + dw, 0u);
        }
        return D3D_OK;
    }

    try {
        AxisTaps tx, ty;
        BuildTaps(sw, dw, base, &tx);
        BuildTaps(sh, dh, base, &ty);
        // One source-wide row of four floats a pixel, kept unrounded so that rounding happens
        // once, in PackChannels.
        std::vector<float> acc(static_cast<size_t>(sw) * 4);
        for (uint32_t y = 0; y < dh; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (uint32_t t = ty.start[y]; t < ty.start[y + 1]; ++t) {
                const uint32_t* row = src + static_cast<size_t>(ty.index[t]) * sw;
                const float w = ty.weight[t];
                float* a = acc.data();
                for (uint32_t x = 0; x < sw; ++x, a += 4) {
                    const uint32_t p = row[x];
                    a[0] += w * static_cast<float>(p & 0xFF);
                    a[1] += w * static_cast<float>((p >> 8) & 0xFF);
                    a[2] += w * static_cast<float>((p >> 16) & 0xFF);
                    a[3] += w * static_cast<float>(p >> 24);
                }
            }
            uint32_t* out = dst + static_cast<size_t>(y) * dw;
            for (uint32_t x = 0; x < dw; ++x) {
                float c[4] = {0, 0, 0, 0};
                for (uint32_t t = tx.start[x]; t < tx.start[x + 1]; ++t) {
                    const float* a = acc.data() + static_cast<size_t>(tx.index[t]) * 4;
                    const float w = tx.weight[t];
                    for (int k = 0; k < 4; ++k) c[k] += w * a[k];
                }
                out[x] = PackChannels(c);
            }
        }
    } catch (const std::bad_alloc&) {
        // Everything is allocated before the first output row, so dst is still untouched here.
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

}  // namespace platform
