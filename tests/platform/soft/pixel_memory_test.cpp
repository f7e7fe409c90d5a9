// The pixel planes' allocator: small blocks from the heap, big ones mapped
// on their own as whole 2 MiB pages on a 2 MiB boundary and given huge
// pages where the kernel has them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/soft/device_state.h"
#include "platform/soft/pixel_memory.h"

namespace {

using namespace platform::soft;

constexpr std::size_t kKiB = 1024;

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

bool AllZero(const void* p, std::size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (std::size_t i = 0; i < bytes; ++i)
        if (b[i]) return false;
    return true;
}

// AnonHugePages (in KiB) of the mapping holding `p`, from /proc/self/smaps;
// -1 when no mapping holds it.
long AnonHugeKiBAt(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false, found = false;
    long huge = -1;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0, end = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%llx%c%llx", &start, &dash, &end) == 3 && dash == '-' &&
            line.find(':') > line.find(' ')) {
            if (found) break;
            inside = Address(p) >= start && Address(p) < end;
            found = inside;
            continue;
        }
        long kib = 0;
        if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kib) == 1) huge = kib;
    }
    return huge;
}

// Whether the kernel gives this process a huge page right now: a 2 MiB
// aligned, madvised, touched probe of its own.
bool KernelGivesHugePages() {
    const std::size_t reserved = 2 * kHugePageBytes;
    void* m = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    auto* aligned = reinterpret_cast<uint8_t*>((Address(m) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
    bool huge = false;
    if (madvise(aligned, kHugePageBytes, MADV_HUGEPAGE) == 0) {
        std::memset(aligned, 1, kHugePageBytes);
        huge = AnonHugeKiBAt(aligned) >= 2048;
    }
    munmap(m, reserved);
    return huge;
}

TEST(PixelMemory, BlocksBelowAndAboveTheThresholdAreZeroedWritableAndAligned) {
    const std::size_t sizes[] = {0,
                                 1,
                                 4 * kKiB,
                                 kHugeBlockBytes - 4,
                                 kHugeBlockBytes,
                                 1972 * kKiB,  // a 1000 x 504 texture level
                                 kHugePageBytes,
                                 kHugePageBytes + 4,
                                 5 * kHugePageBytes / 2};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        const bool big = bytes >= kHugeBlockBytes;
        void* p = AllocatePixelBlock(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Address(p) % alignof(std::max_align_t), 0u);
        if (big) {
            EXPECT_EQ(HugeBlockSpan(bytes) % kHugePageBytes, 0u);
            EXPECT_GE(HugeBlockSpan(bytes), bytes);
            EXPECT_LT(HugeBlockSpan(bytes) - bytes, kHugePageBytes);
            EXPECT_EQ(Address(p) % kHugePageBytes, 0u);
            // Fresh pages, all of the span the block's own.
            EXPECT_TRUE(AllZero(p, HugeBlockSpan(bytes)));
            std::memset(p, 0x5A, HugeBlockSpan(bytes));
        } else {
            std::memset(p, 0x5A, bytes);
        }
        FreePixelBlock(p, bytes);

        // A vector of the same size is value-initialised, also where a
        // freed block's memory comes back.
        for (int round = 0; round < 2; ++round) {
            PixelVector<uint8_t> v(bytes);
            ASSERT_EQ(v.size(), bytes);
            EXPECT_TRUE(AllZero(v.data(), v.size()));
            if (big) {
                EXPECT_EQ(Address(v.data()) % kHugePageBytes, 0u);
            }
            std::fill(v.begin(), v.end(), uint8_t{0xA5});
        }
    }
    FreePixelBlock(nullptr, 0);
    FreePixelBlock(nullptr, kHugePageBytes);
}

TEST(PixelMemory, ImpossibleRequestsFailWithoutAborting) {
    EXPECT_EQ(AllocatePixelBlock(static_cast<std::size_t>(-1)), nullptr);
    EXPECT_EQ(AllocatePixelBlock(static_cast<std::size_t>(-1) - kHugePageBytes), nullptr);
    EXPECT_EQ(AllocatePixelBlock(std::size_t{1} << 62), nullptr);
    PixelAllocator<uint32_t> a;
    EXPECT_THROW((void)a.allocate(std::size_t{1} << 61), std::bad_alloc);
    EXPECT_THROW((void)a.allocate(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
}

TEST(PixelMemory, VectorsKeepTheirContentsGrowingAcrossTheThresholdAndWhenCopied) {
    PixelVector<uint32_t> v;
    const uint32_t count = static_cast<uint32_t>(3 * kHugePageBytes / sizeof(uint32_t));
    bool crossed = false;
    for (uint32_t i = 0; i < count; ++i) {
        v.push_back(i * 2654435761u);
        if (!crossed && v.capacity() * sizeof(uint32_t) >= kHugeBlockBytes) {
            crossed = true;
            EXPECT_EQ(Address(v.data()) % kHugePageBytes, 0u) << v.capacity();
        }
    }
    EXPECT_TRUE(crossed);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;

    PixelVector<uint32_t> copy = v;
    ASSERT_EQ(copy, v);
    EXPECT_NE(copy.data(), v.data());
    copy[7] = 1;
    EXPECT_EQ(v[7], 7 * 2654435761u);

    // Shrinking back below the threshold and growing again.
    v.assign(16, 0xFFu);
    v.shrink_to_fit();
    EXPECT_EQ(v, PixelVector<uint32_t>(16, 0xFFu));
    v.resize(kHugePageBytes / sizeof(uint32_t));
    EXPECT_EQ(v[15], 0xFFu);
    EXPECT_TRUE(AllZero(v.data() + 16, (v.size() - 16) * sizeof(uint32_t)));

    // A texture level copies with its texels.
    TextureLevel level;
    level.width = 1000;
    level.height = 504;
    level.texels.assign(static_cast<std::size_t>(level.width) * level.height, 0xFF000000u);
    level.texels[999] = 0x12345678u;
    const TextureLevel twin = level;
    EXPECT_EQ(twin.texels, level.texels);
    EXPECT_NE(twin.texels.data(), level.texels.data());
}

TEST(PixelMemory, BigBlocksLieOnHugePagesWhereTheKernelGivesThem) {
    // Just under 2 MiB, as the title's textures and back buffer are.
    PixelVector<uint32_t> texels(1972 * kKiB / sizeof(uint32_t), 0xFF000000u);
    const long huge = AnonHugeKiBAt(texels.data());
    ASSERT_GE(huge, 0) << "no mapping in /proc/self/smaps holds the block";
    if (huge < 2048) {
        // Only a fault when a probe of the same shape gets one.
        if (!KernelGivesHugePages()) GTEST_SKIP() << "the kernel gives this process no transparent huge pages";
        FAIL() << "the block lies on small pages (AnonHugePages " << huge << " kB) where the kernel gives huge ones";
    }
}

}  // namespace
