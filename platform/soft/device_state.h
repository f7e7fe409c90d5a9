// The software device's state in one struct, and the records the drawing
// pipeline reads. The device (soft_device.cpp) owns and changes the state;
// the pipeline (pipeline.h) only reads it.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9.h"
#include "platform/soft/pixel_memory.h"

namespace platform::soft {

namespace detail {
struct Recipes;
}

// Every texture level's content has a revision no other level's content
// had (a fresh one at each write and for each new level), so that a level
// and its revision name its texels even across levels freed and made again.
inline uint64_t NextTextureRevision() {
    static std::atomic<uint64_t> next{0};  // textures may be made on other threads
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A summary of a texture level's texels that lets a kernel pass over texels
// without reading them, or copy them without testing them: per row, whether
// every texel is one value (and which); the highest and lowest alpha of the
// row and of every run of kBlock texels of it. Derived from the texels by
// the pipeline (TexelSummaryOf) when first asked after a write.
struct TexelSummary {
    static constexpr int kBlock = 32;
    bool built = false;
    uint64_t revision = 0;  // the level's revision it was derived at
    const uint32_t* texels = nullptr;
    int width = 0, height = 0, blocksPerRow = 0;
    // Per row: the highest and lowest alpha, the lowest of its blocks'
    // highest, whether all its texels equal rowTexel, whether at least three
    // in four of its blocks are all alpha 0 or all alpha 255 (settled); per
    // block (height * blocksPerRow): the highest and lowest alpha.
    std::vector<uint8_t> rowMax, rowMin, rowMinBlock, rowUniform, rowSettled, blockMax, blockMin;
    std::vector<uint32_t> rowTexel;
};

// One mip level of a texture: 32-bit texels 0xAARRGGBB, rows top first.
// For X8R8G8B8 textures the alpha byte reads as 0xFF.
struct TextureLevel {
    int width = 0;
    int height = 0;
    PixelVector<uint32_t> texels;
    // Whoever may write the texels after a draw has seen them bumps this
    // (LockRect, read-only too since its memory is writable, UnlockRect,
    // ColorFill): what is derived from them is kept only while it stays.
    // While a lock is open nothing derived is used at all.
    uint64_t revision = NextTextureRevision();
    int writeLocks = 0;
    mutable TexelSummary summary;  // a cache of the pipeline's
};

// What the pipeline needs of a bound texture.
struct TextureData {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::vector<TextureLevel> levels;
    // Whoever changes the level list after a draw has seen it (levels
    // added or removed, a level's size or texel storage replaced) bumps
    // this: the pipeline keeps its views of the levels while it and the
    // state revision stay. Writing texels in place is not such a change.
    uint64_t views = 0;
};

struct LightSlot {
    D3DLIGHT9 light{};
    bool enabled = false;
};

// Bounds on the stored depths of each band of 2^kShift rows: every depth
// stored in the rows of band b lies in [low[b], high[b]]. Kept, as the
// target's depthLow/depthHigh are, by whoever writes depth; what lets a
// draw pass over reading depth in the rows where nothing nearer lies even
// when other rows hold nearer depths.
//
// Alongside, the rows known to hold one depth across their whole width
// (bit y of `flat`, the depth rowDepth[y]): every row after a clear of the
// whole target, a row a draw has just overwritten whole with one depth. A
// write of another depth into a flat row, or of depths not known, makes it
// a row like any other; a row's depths read from rowDepth need no look at
// its memory.
struct DepthBands {
    static constexpr int kShift = 4;
    std::vector<uint16_t> low, high;
    std::vector<uint64_t> flat;
    std::vector<uint16_t> rowDepth;
    // `flat` as a primitive of depths not known found it (KeepFlat, just
    // before it forgets its rows): what its own rows held before it drew
    // them, each row being drawn once.
    std::vector<uint64_t> flatBefore;

    // Bands for `rows` rows, every stored depth `value` (no row known flat:
    // whoever then sets the bands themselves keeps them).
    void Reset(int rows, uint16_t value) {
        const size_t n = static_cast<size_t>((rows + (1 << kShift) - 1) >> kShift);
        low.assign(n, value);
        high.assign(n, value);
        rows_ = rows > 0 ? rows : 0;
        flat.assign((static_cast<size_t>(rows_) + 63) / 64, 0);
        rowDepth.assign(flat.size() * 64, value);  // whole words of rows, so that eight are read at a time
        flatBefore.assign(flat.size(), 0);
    }
    // Every stored depth is now `value`.
    void Set(uint16_t value) {
        std::fill(low.begin(), low.end(), value);
        std::fill(high.begin(), high.end(), value);
        std::fill(flat.begin(), flat.end(), ~uint64_t{0});
        if (rows_ % 64) flat.back() = (uint64_t{1} << (rows_ % 64)) - 1;
        std::fill(rowDepth.begin(), rowDepth.end(), value);
    }
    // Rows y0..y1 (inclusive, clamped to the bands) may now hold z (or,
    // Forget, anything).
    void Widen(int64_t y0, int64_t y1, uint16_t z) {
        size_t b = 0, e = 0;
        if (!Range(y0, y1, b, e)) return;
        uint16_t* lo = low.data();
        uint16_t* hi = high.data();
        for (; b < e; ++b) {
            lo[b] = z < lo[b] ? z : lo[b];
            hi[b] = z > hi[b] ? z : hi[b];
        }
        // A flat row stays flat where it holds z already (eight rows'
        // depths compared at a time: a glyph's rows often do).
        const __m128i zz = _mm_set1_epi16(static_cast<short>(z));
        ForEachWord(y0, y1, [&](size_t w, uint64_t span) {
            uint64_t& word = flat[w];
            if (!(word & span)) return;
            uint64_t differ = 0;
            const int from = __builtin_ctzll(span) & ~7, to = 63 - __builtin_clzll(span);
            for (int g = from; g <= to; g += 8) {
                const __m128i depths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowDepth.data() + w * 64 + g));
                const int same = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(depths, zz), _mm_setzero_si128()));
                differ |= static_cast<uint64_t>(~same & 0xFF) << g;
            }
            word &= ~(span & differ);
        });
    }
    void Forget(int64_t y0, int64_t y1) {
        size_t b = 0, e = 0;
        if (!Range(y0, y1, b, e)) return;
        std::fill(low.begin() + static_cast<ptrdiff_t>(b), low.begin() + static_cast<ptrdiff_t>(e), uint16_t{0});
        std::fill(high.begin() + static_cast<ptrdiff_t>(b), high.begin() + static_cast<ptrdiff_t>(e), uint16_t{0xFFFF});
        ForEachWord(y0, y1, [&](size_t w, uint64_t span) { flat[w] &= ~span; });
    }
    void ForgetAll() {
        std::fill(low.begin(), low.end(), uint16_t{0});
        std::fill(high.begin(), high.end(), uint16_t{0xFFFF});
        std::fill(flat.begin(), flat.end(), 0);
    }
    // Row y now holds z across its whole width (its band already takes z
    // in: the draw that wrote it widened the band first).
    void MakeFlat(int y, uint16_t z) {
        if (y < 0 || y >= rows_) return;
        flat[static_cast<size_t>(y) / 64] |= uint64_t{1} << (y % 64);
        rowDepth[static_cast<size_t>(y)] = z;
    }
    // The one depth row y holds across its width, or -1 where not known.
    int FlatDepth(int y) const { return FlatIn(flat, y); }
    void KeepFlat() { flatBefore = flat; }
    // FlatDepth as KeepFlat found it.
    int FlatDepthBefore(int y) const { return FlatIn(flatBefore, y); }

private:
    int rows_ = 0;

    int FlatIn(const std::vector<uint64_t>& bits, int y) const {
        if (y < 0 || y >= rows_ || static_cast<size_t>(y) / 64 >= bits.size() ||
            !(bits[static_cast<size_t>(y) / 64] >> (y % 64) & 1))
            return -1;
        return rowDepth[static_cast<size_t>(y)];
    }

    // The bands [b, e) of rows y0..y1; false when there are none.
    bool Range(int64_t y0, int64_t y1, size_t& b, size_t& e) const {
        if (y1 < 0 || y1 < y0) return false;
        b = y0 < 0 ? 0 : static_cast<size_t>(y0) >> kShift;
        e = std::min(low.size(), (static_cast<size_t>(y1) >> kShift) + 1);
        return b < e;
    }
    // fn(w, span) for each word w of `flat` holding rows of y0..y1 (clamped
    // to the rows there are), span the bits of those rows in it.
    template <class Fn>
    void ForEachWord(int64_t y0, int64_t y1, Fn fn) {
        const int64_t first = y0 < 0 ? 0 : y0, last = y1 >= rows_ ? rows_ - 1 : y1;
        if (first > last) return;
        const size_t wf = static_cast<size_t>(first) >> 6, wl = static_cast<size_t>(last) >> 6;
        for (size_t w = wf; w <= wl; ++w) {
            const unsigned lo = w == wf ? static_cast<unsigned>(first & 63) : 0u;
            const unsigned hi = w == wl ? static_cast<unsigned>(last & 63) : 63u;
            fn(w, (~uint64_t{0} >> (63 - (hi - lo))) << lo);
        }
    }
};

// A clear of the whole target not written yet. The rows that still hold
// it hold `color` and `depth` (per plane, as flagged), whatever their
// memory says: the first draw over them mostly overwrites them whole, and
// that draw then writes each pixel once rather than twice. Whoever reads
// or writes a row's memory writes the clear out first (SettleRows), except
// a draw that overwrites the row whole, which just drops the flags.
//
// A row's colour may instead hold whole-row work of the draws over it not
// written yet (kRecipe: a copy of opaque texels, then blends of one colour;
// see Recipes): written out as the clear is, or at a present passed over
// where the memory still holds what that work made there at its last
// present.
struct PendingClear {
    static constexpr uint8_t kColor = 1, kDepth = 2, kRecipe = 4;
    detail::Recipes* recipes = nullptr;  // the rows' recipes; null: none are kept
    uint32_t color = 0;
    std::vector<uint8_t> rows;  // per row: the planes still to be written
    // Per row holding kDepth: the one depth it holds (the clear's, or that
    // of a draw that wrote the row whole since), but in the columns
    // [depthLo, depthHi] written out already (none: depthLo > depthHi),
    // which hold what their memory says. HoldDepth sets every row's.
    std::vector<uint16_t> depthOf;
    std::vector<int> depthLo, depthHi;
    int first = 0, end = 0;     // no row outside [first, end) holds any

    bool Holds(int y) const { return y >= first && y < end && rows[static_cast<size_t>(y)] != 0; }
    // Whether any of rows [y0, y1) holds some of it (eight flags a step).
    bool HoldsAny(int y0, int y1) const {
        y0 = std::max(y0, first);
        y1 = std::min(y1, end);
        const uint8_t* r = rows.data();
        for (; y0 + 8 <= y1; y0 += 8) {
            uint64_t flags;
            std::memcpy(&flags, r + y0, sizeof flags);
            if (flags) return true;
        }
        for (; y0 < y1; ++y0)
            if (r[y0]) return true;
        return false;
    }
    uint8_t At(int y) const { return Holds(y) ? rows[static_cast<size_t>(y)] : uint8_t{0}; }
    // Plane flags of row y written out or overwritten.
    void Drop(int y, uint8_t planes) {
        if (y < first || y >= end) return;
        rows[static_cast<size_t>(y)] &= static_cast<uint8_t>(~planes);
        Trim();
    }
    void Trim() {
        while (first < end && rows[static_cast<size_t>(first)] == 0) ++first;
        while (end > first && rows[static_cast<size_t>(end - 1)] == 0) --end;
    }
    bool Empty() const { return first >= end; }
    // Every row's pending depth is z across its whole width (sized to the
    // rows; no allocation once they are).
    void HoldDepth(uint16_t z) {
        depthOf.assign(rows.size(), z);
        depthLo.assign(rows.size(), 0);
        depthHi.assign(rows.size(), -1);
    }
    // Row y's pending depth is now z across its whole width.
    void SetDepth(int y, uint16_t z) {
        const size_t i = static_cast<size_t>(y);
        depthOf[i] = z;
        depthLo[i] = 0;
        depthHi[i] = -1;
    }
    bool DepthWhole(int y) const { return depthLo[static_cast<size_t>(y)] > depthHi[static_cast<size_t>(y)]; }
};

// Colour and depth planes a draw writes into.
struct RenderTarget {
    uint32_t* color = nullptr;  // X8R8G8B8 / A8R8G8B8
    int colorPitch = 0;         // in pixels
    int width = 0;
    int height = 0;
    uint16_t* depth = nullptr;  // D16, null when there is none
    int depthPitch = 0;         // in elements
    // Every stored depth lies in [depthLow, depthHigh]: kept by whoever
    // writes depth (a whole-buffer clear makes them one value; each draw
    // widens them by what it may write). The full range knows nothing.
    uint16_t depthLow = 0;
    uint16_t depthHigh = 0xFFFF;
    // The same per band of rows (with depth), kept alongside; null when
    // nothing is known per band.
    DepthBands* bands = nullptr;
    // A whole-target clear some rows still hold (their memory not written
    // yet); null when none does. The bounds above take it in.
    PendingClear* pending = nullptr;
};

struct StreamSource {
    const uint8_t* data = nullptr;  // null when no vertex buffer is bound
    UINT size = 0;                  // bytes available from data
    UINT stride = 0;
};

struct IndexSource {
    const uint8_t* data = nullptr;  // null when no index buffer is bound
    UINT size = 0;                  // bytes
    bool is32 = false;
};

struct DeviceState {
    DWORD renderState[D3DRS_COUNT] = {};
    DWORD stageState[D3DMAX_STAGES][D3DTSS_COUNT] = {};
    DWORD samplerState[D3DMAX_STAGES][D3DSAMP_COUNT] = {};
    D3DMATRIX world{};
    D3DMATRIX view{};
    D3DMATRIX projection{};
    D3DMATRIX textureTransform[D3DMAX_STAGES] = {};
    D3DVIEWPORT9 viewport{};
    D3DMATERIAL9 material{};
    std::vector<LightSlot> lights;  // indexed by light index; grows on SetLight/LightEnable
    const TextureData* textures[D3DMAX_STAGES] = {};
    DWORD fvf = 0;
    StreamSource stream;
    IndexSource indices;
    // Incremented by every state change, so the pipeline can cache what it
    // derives from the state (matrix products, light setup) between draws.
    uint64_t revision = 1;
    // Incremented instead of `revision` when only the world matrix changes
    // (a sprite batch sets one per draw): the pipeline then re-derives just
    // the products with the world matrix. A change counted in `revision`
    // re-derives everything, the world matrix included.
    uint64_t worldRevision = 1;
};

// Whether two matrices are the same byte for byte, a row at a time (a
// sprite batch sets a world matrix a draw).
inline bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
    const auto* x = reinterpret_cast<const __m128i*>(&a);
    const auto* y = reinterpret_cast<const __m128i*>(&b);
    const __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x), _mm_loadu_si128(y)),
                      _mm_cmpeq_epi8(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1))),
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x + 2), _mm_loadu_si128(y + 2)),
                      _mm_cmpeq_epi8(_mm_loadu_si128(x + 3), _mm_loadu_si128(y + 3))));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Sets the world matrix to m where its bits differ, the change counted in
// worldRevision alone; true where it changed.
inline bool SetWorldMatrix(DeviceState& state, const D3DMATRIX& m) {
    if (SameMatrix(state.world, m)) return false;
    state.world = m;
    ++state.worldRevision;
    return true;
}

// Fills `state` with the documented Direct3D 9 defaults for a device that
// has (or lacks) an automatic depth buffer, with the given viewport size.
void SetDefaultState(DeviceState& state, bool hasDepth, UINT viewportWidth, UINT viewportHeight);

// The identity transform, every transform's default.
D3DMATRIX IdentityMatrix();

}  // namespace platform::soft
