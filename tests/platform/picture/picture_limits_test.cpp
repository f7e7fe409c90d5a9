// Files that declare a large picture and then stop: each is refused, and
// nothing is allocated for the size it declares, neither while it is read
// nor after. This program's operator new records the largest block asked
// for while a test watches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/picture/picture_decode.h"
#include "tests/support/picture_fixtures.h"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

// The largest block operator new was asked for while `run` ran.
template <typename Run>
size_t LargestAllocation(Run run) {
    g_largest = 0;
    g_watching = true;
    run();
    g_watching = false;
    return g_largest;
}

}  // namespace

// The replacements below are a matched set over malloc and free; GCC, which
// takes operator new's memory for its own kind, would warn of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (g_watching) {
        size_t seen = g_largest.load();
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace ondavi::test {

TEST(PictureLimits, FilesThatDeclareMoreThanTheyHoldAreRefusedWithoutItsMemory) {
    // 8192 x 8192 texels are 256 MiB; the rows the data can hold (a few
    // dozen of 32 KiB) are all that may be set aside.
    constexpr size_t kAllowed = 4u << 20;
    for (const NamedFile& f : FilesDeclaringMoreThanTheyHold()) {
        SCOPED_TRACE(f.name + ", " + std::to_string(f.bytes.size()) + " bytes");
        platform::DecodedPicture picture;
        HRESULT hr = D3D_OK;
        const size_t largest =
            LargestAllocation([&] { hr = platform::DecodePicture(f.bytes.data(), f.bytes.size(), &picture); });
        EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
        EXPECT_LT(largest, kAllowed);
        EXPECT_TRUE(picture.pixels.empty());
        EXPECT_EQ(picture.pixels.capacity(), 0u) << "the refusal leaves nothing allocated";
    }
}

// The same files cut to a size that does hold the picture are no reason to
// refuse a picture: a whole 4096-wide RLE8 file of one end-of-bitmap is
// every pixel skipped, and a PNG of rows that compress well is read.
TEST(PictureLimits, SmallFilesThatHoldTheirPictureDecode) {
    const Bytes rle = EncodeBmp(4096, 16, {}, {.bpp = 8, .compression = 1, .palette = {0}, .rleStream = {0, 1}});
    platform::DecodedPicture picture;
    ASSERT_EQ(platform::DecodePicture(rle.data(), rle.size(), &picture), D3D_OK);
    EXPECT_EQ(picture.width(), 4096u);
    EXPECT_EQ(picture.pixels, std::vector<uint32_t>(4096 * 16, 0u));

    PngModel model;
    model.width = 4096;
    model.height = 64;
    model.colourType = 0;
    model.samples.assign(size_t{4096} * 64, 200);
    const Bytes png = EncodePng(model);
    ASSERT_LT(png.size(), 4096u) << "a file far smaller than its picture";
    ASSERT_EQ(platform::DecodePicture(png.data(), png.size(), &picture), D3D_OK);
    EXPECT_EQ(picture.at(4095, 63), 0xFFC8C8C8u);
}

}  // namespace ondavi::test
