// What the picture decoders share: the row store they decode into, the
// side limit, and each format's entry point. Internal to the picture
// library (picture_decode.h is its interface).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/picture/picture_decode.h"

namespace platform::codec {

inline uint32_t EffectiveMaxSide(uint32_t maxSide) { return std::min<uint32_t>(maxSide, D3DX_MAX_IMAGE_SIDE); }

inline bool SideAllowed(uint64_t side, uint32_t maxSide) { return side >= 1 && side <= maxSide; }

// The rows of a DecodedPicture, set aside as the decoder reaches them, so
// that a file which declares a large picture and then stops costs only the
// rows it held. Memory for the rows the data can hold is reserved (not
// touched) up front, so a whole file grows its picture without copies.
class RowStore {
public:
    explicit RowStore(DecodedPicture* out) : out_(out) {}

    // The picture's size is known and checked; `likelyRows` is how many
    // rows the data can hold at most.
    HRESULT begin(const PictureInfo& info, uint64_t likelyRows) {
        out_->info = info;
        out_->pixels.clear();
        ready_ = 0;
        capacityRows_ = 0;
        return reserve(static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(likelyRows, 1), info.height)))
                   ? D3D_OK
                   : E_OUTOFMEMORY;
    }

    // Row y (0 = top), `width` pixels. Rows up to y exist afterwards; new
    // ones are transparent black. Null when the memory cannot be had. A
    // pointer stays valid until the next call asks for a row not yet made.
    uint32_t* row(uint32_t y) {
        const size_t w = out_->info.width;
        if (y >= ready_) {
            if (y >= capacityRows_) {
                // Doubling keeps the copies of a growing picture to about
                // one picture's worth.
                const uint64_t rows = std::max<uint64_t>(uint64_t{y} + 1, 2 * uint64_t{capacityRows_});
                if (!reserve(static_cast<uint32_t>(std::min<uint64_t>(rows, out_->info.height)))) return nullptr;
            }
            out_->pixels.resize((static_cast<size_t>(y) + 1) * w, 0u);
            ready_ = y + 1;
        }
        return out_->pixels.data() + static_cast<size_t>(y) * w;
    }

private:
    bool reserve(uint32_t rows) {
        try {
            out_->pixels.reserve(static_cast<size_t>(rows) * out_->info.width);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        capacityRows_ = rows;
        return true;
    }

    DecodedPicture* out_;
    uint32_t ready_ = 0;
    uint32_t capacityRows_ = 0;
};

// Each reads the headers into *info and, with a store, decodes the rows
// into it; the block starts with the format's signature (or "BM").
HRESULT DecodeBmp(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store);
HRESULT DecodeJpeg(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store);
HRESULT DecodePng(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store);

}  // namespace platform::codec
