// PNG: files of the layout the surface saver writes are copied out of
// their stored deflate blocks; every other file goes through libpng, whose
// error callback longjmps back into PngRun (which keeps only trivially
// destructible locals between its setjmp and any longjmp, and allocates
// C++ memory only inside try blocks).
#include "platform/picture/picture_codecs.h"

#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "platform/picture/checksums.h"

namespace platform::codec {
namespace {

// Bounds on what libpng keeps of ancillary chunks (most are skipped anyway).
constexpr png_uint_32 kPngChunkCacheMax = 64;
constexpr png_alloc_size_t kPngChunkMallocMax = 8u * 1024 * 1024;
// The most a deflate stream expands: a 258-byte match in two bits.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Chunks that do not change the pixels we produce: skipped unread.
constexpr png_byte kPngSkippedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                         "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int kPngSkippedChunkCount = 18;

uint32_t ReadBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t ChunkType(const char (&name)[5]) {
    return ReadBE32(reinterpret_cast<const uint8_t*>(name));
}

// ---- files of the saver's layout, copied out without libpng ----

// The zlib stream of a PNG's consecutive IDAT chunks, read as stored
// deflate blocks. Any other block type, a chunk CRC that does not match
// (when checked) or a stream that ends early makes it fail.
class StoredStream {
public:
    StoredStream(const uint8_t* d, size_t n, size_t idatChunk, bool verify) : d_(d), n_(n), next_(idatChunk), verify_(verify) {}

    // The next `want` bytes of block contents as one span, or as much of
    // them as is contiguous; false when the stream cannot give any.
    bool span(size_t want, const uint8_t** at, size_t* got) {
        while (blockLeft_ == 0) {
            if (final_ || !startBlock()) return false;
        }
        if (chunkLeft_ == 0 && !nextChunk()) return false;
        *got = std::min({want, blockLeft_, chunkLeft_});
        *at = d_ + pos_;
        pos_ += *got;
        chunkLeft_ -= *got;
        blockLeft_ -= *got;
        return true;
    }

    bool byte(uint8_t* out) {
        if (chunkLeft_ == 0 && !nextChunk()) return false;
        *out = d_[pos_++];
        --chunkLeft_;
        return true;
    }

    // After the last row: the final block ends here and the Adler-32
    // check follows.
    bool finish(uint32_t* adler) {
        while (blockLeft_ == 0 && !final_)
            if (!startBlock()) return false;
        if (blockLeft_ != 0) return false;  // more data than rows
        uint8_t b[4];
        for (uint8_t& v : b)
            if (!byte(&v)) return false;
        *adler = ReadBE32(b);
        return true;
    }

private:
    bool nextChunk() {
        if (n_ - next_ < 12) return false;
        const uint32_t length = ReadBE32(d_ + next_);
        if (ReadBE32(d_ + next_ + 4) != ChunkType("IDAT") || length > n_ - next_ - 12) return false;
        if (verify_ && Crc32(0, d_ + next_ + 4, size_t{length} + 4) != ReadBE32(d_ + next_ + 8 + length)) return false;
        pos_ = next_ + 8;
        chunkLeft_ = length;
        next_ += size_t{length} + 12;
        return true;
    }

    bool startBlock() {
        uint8_t header = 0, len[4];
        if (!byte(&header) || ((header >> 1) & 3) != 0) return false;  // stored blocks only
        for (uint8_t& v : len)
            if (!byte(&v)) return false;
        const uint32_t length = len[0] | (len[1] << 8);
        if ((length ^ (len[2] | (len[3] << 8))) != 0xFFFF) return false;
        final_ = (header & 1) != 0;
        blockLeft_ = length;
        return true;
    }

    const uint8_t* d_;
    size_t n_;
    size_t next_;  // the next chunk's start
    bool verify_;
    size_t pos_ = 0;
    size_t chunkLeft_ = 0;
    size_t blockLeft_ = 0;
    bool final_ = false;
};

// R, G, B(, A) bytes to A8R8G8B8.
void RgbaRowToArgb(const uint8_t* src, uint32_t width, bool alpha, uint32_t* dst) {
    if (alpha) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, src + 4 * size_t{x}, 4);
            dst[x] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        }
    } else {
        for (uint32_t x = 0; x < width; ++x, src += 3)
            dst[x] = 0xFF000000u | (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    }
}

enum class StoredResult { Decoded, OtherLayout, OutOfMemory };

// An 8-bit RGB or RGBA PNG, not interlaced, whose image data is stored
// deflate blocks of unfiltered rows: the rows are copied out of the blocks.
// Chunk CRCs and the Adler-32 check are verified unless `verify` is false.
// Whatever else (another layout, a chunk that matters, a checksum that
// does not match) gives OtherLayout, and libpng decides about the file.
StoredResult DecodeStoredPng(const uint8_t* d, size_t n, uint32_t maxSide, bool verify, PictureInfo* info,
                             RowStore* store, std::vector<uint8_t>* scratch) {
    constexpr StoredResult kOther = StoredResult::OtherLayout;
    if (n < 8 + 25 || ReadBE32(d + 8) != 13 || ReadBE32(d + 12) != ChunkType("IHDR")) return kOther;
    const uint8_t* ihdr = d + 16;
    if (verify && Crc32(0, d + 12, 17) != ReadBE32(d + 29)) return kOther;
    const uint32_t w = ReadBE32(ihdr), h = ReadBE32(ihdr + 4);
    const uint8_t depth = ihdr[8], colourType = ihdr[9];
    if (!SideAllowed(w, maxSide) || !SideAllowed(h, maxSide) || depth != 8 ||
        (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA) || ihdr[10] != 0 ||
        ihdr[11] != 0 || ihdr[12] != 0)
        return kOther;
    const bool alpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA;

    // Up to the first IDAT only ancillary chunks other than tRNS may come.
    size_t at = 33;
    for (;;) {
        if (n - at < 12) return kOther;
        const uint32_t length = ReadBE32(d + at), type = ReadBE32(d + at + 4);
        if (length > n - at - 12) return kOther;
        if (type == ChunkType("IDAT")) break;
        const bool critical = (d[at + 4] & 0x20) == 0;
        if (critical || type == ChunkType("tRNS")) return kOther;
        if (verify && Crc32(0, d + at + 4, size_t{length} + 4) != ReadBE32(d + at + 8 + length)) return kOther;
        at += size_t{length} + 12;
    }
    StoredStream stream(d, n, at, verify);
    uint8_t cmf = 0, flg = 0;
    if (!stream.byte(&cmf) || !stream.byte(&flg) || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 ||
        ((cmf << 8) | flg) % 31 != 0)
        return kOther;

    *info = PictureInfo{w, h, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DXIFF_PNG};
    const size_t rowBytes = 1 + size_t{w} * (alpha ? 4 : 3);
    try {
        scratch->resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return StoredResult::OutOfMemory;
    }
    // Each stored byte stands for itself: the rows the data can hold.
    if (FAILED(store->begin(*info, n / rowBytes + 1))) return StoredResult::OutOfMemory;
    uint32_t adler = 1;
    for (uint32_t y = 0; y < h; ++y) {
        // The row from one span where it lies in one, else gathered.
        const uint8_t* row = nullptr;
        size_t got = 0;
        if (!stream.span(rowBytes, &row, &got)) return kOther;
        if (got < rowBytes) {
            std::memcpy(scratch->data(), row, got);
            for (size_t have = got; have < rowBytes; have += got) {
                const uint8_t* more = nullptr;
                if (!stream.span(rowBytes - have, &more, &got)) return kOther;
                std::memcpy(scratch->data() + have, more, got);
            }
            row = scratch->data();
        }
        if (row[0] != 0) return kOther;  // a row filter
        if (verify) adler = Adler32(adler, row, rowBytes);
        uint32_t* out = store->row(y);
        if (out == nullptr) return StoredResult::OutOfMemory;
        RgbaRowToArgb(row + 1, w, alpha, out);
    }
    uint32_t stored = 0;
    if (!stream.finish(&stored) || (verify && stored != adler)) return kOther;
    return StoredResult::Decoded;
}

// ---- libpng ----

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
    jmp_buf jump;
};

// Memory that outlives a longjmp out of PngRun: one row and the passes of
// an interlaced picture, which are gathered before the picture is made.
struct PngScratch {
    std::vector<uint32_t> row;
    std::vector<uint32_t> passes;
};

[[noreturn]] void PngError(png_structp png, png_const_charp) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    longjmp(src->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

// Resizes a scratch vector; false when the memory cannot be had.
bool Resize(std::vector<uint32_t>* v, size_t count) {
    try {
        v->resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

HRESULT PngRun(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store,
               PngScratch* scratch) {
    PngSource src{d, n, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
    if (png == nullptr) return E_OUTOFMEMORY;
    // Both are changed between setjmp and a longjmp, hence volatile.
    png_infop volatile pngInfo = nullptr;
    volatile HRESULT failure = D3DXERR_INVALIDDATA;

    if (setjmp(src.jump)) {
        png_infop infoToFree = pngInfo;
        png_destroy_read_struct(&png, infoToFree ? &infoToFree : nullptr, nullptr);
        return failure;
    }
    pngInfo = png_create_info_struct(png);
    if (pngInfo == nullptr) {
        failure = E_OUTOFMEMORY;
        png_error(png, "no memory");
    }
    png_set_read_fn(png, &src, PngRead);
    png_set_user_limits(png, maxSide, maxSide);
    png_set_chunk_cache_max(png, kPngChunkCacheMax);
    png_set_chunk_malloc_max(png, kPngChunkMallocMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngSkippedChunks, kPngSkippedChunkCount);
    png_read_info(png, pngInfo);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, pngInfo, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (!SideAllowed(width, maxSide) || !SideAllowed(height, maxSide)) png_error(png, "size");
    // The samples the picture needs against what the file's length can
    // inflate to, before anything is allocated for it.
    const uint64_t bitsPerPixel = uint64_t{png_get_channels(png, pngInfo)} * static_cast<uint64_t>(depth);
    const uint64_t rawRowBytes = (uint64_t{width} * bitsPerPixel + 7) / 8 + 1;
    const uint64_t inflatable = uint64_t{n} * kDeflateMaxRatio;
    if (uint64_t{width} * height * bitsPerPixel / 8 > inflatable) png_error(png, "more than the data can hold");
    const bool trns = png_get_valid(png, pngInfo, PNG_INFO_tRNS) != 0;
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    *info = PictureInfo{width, height, alpha ? D3DFMT_A8R8G8B8 : (grey ? D3DFMT_L8 : D3DFMT_X8R8G8B8), D3DXIFF_PNG};
    if (store == nullptr) {
        png_infop infoToFree = pngInfo;
        png_destroy_read_struct(&png, &infoToFree, nullptr);
        return D3D_OK;
    }

    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (grey) png_set_gray_to_rgb(png);
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // Interlaced passes are read as the small pictures they are (libpng's
    // own interlace handling would want every row of the picture from the
    // first pass on) and put together once all have arrived.
    png_read_update_info(png, pngInfo);
    if (png_get_rowbytes(png, pngInfo) != static_cast<size_t>(width) * 4) png_error(png, "row layout");

    const auto outOfMemory = [&] {
        failure = E_OUTOFMEMORY;
        png_error(png, "no memory");
    };
    if (interlace == PNG_INTERLACE_NONE) {
        if (FAILED(store->begin(*info, inflatable / rawRowBytes + 1))) outOfMemory();
        for (png_uint_32 y = 0; y < height; ++y) {
            uint32_t* row = store->row(y);
            if (row == nullptr) outOfMemory();
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
        }
    } else {
        if (!Resize(&scratch->row, width)) outOfMemory();
        scratch->passes.clear();
        size_t filled = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
            if (cols == 0 || rows == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(png, reinterpret_cast<png_bytep>(scratch->row.data()), nullptr);
                if (!Resize(&scratch->passes, filled + cols)) outOfMemory();
                std::copy_n(scratch->row.data(), cols, scratch->passes.data() + filled);
                filled += cols;
            }
        }
        if (FAILED(store->begin(*info, height))) outOfMemory();
        uint32_t* last = store->row(height - 1);
        if (last == nullptr) outOfMemory();
        uint32_t* pixels = last - static_cast<size_t>(height - 1) * width;
        const uint32_t* from = scratch->passes.data();
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
            if (cols == 0 || rows == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                uint32_t* out = pixels + size_t{PNG_PASS_START_ROW(pass) + r * PNG_PASS_ROW_OFFSET(pass)} * width;
                for (png_uint_32 c = 0; c < cols; ++c)
                    out[PNG_PASS_START_COL(pass) + c * PNG_PASS_COL_OFFSET(pass)] = *from++;
            }
        }
    }
    // Chunks after the image data do not matter: the end is not read.
    png_infop infoToFree = pngInfo;
    png_destroy_read_struct(&png, &infoToFree, nullptr);
    return D3D_OK;
}

}  // namespace

HRESULT DecodePng(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    PngScratch scratch;
    if (store != nullptr) {
        std::vector<uint8_t> row;
        switch (DecodeStoredPng(d, n, maxSide, !IsWrittenPicture(d, n), info, store, &row)) {
        case StoredResult::Decoded: return D3D_OK;
        case StoredResult::OutOfMemory: return E_OUTOFMEMORY;
        case StoredResult::OtherLayout: break;
        }
    }
    return PngRun(d, n, maxSide, info, store, &scratch);
}

}  // namespace platform::codec
