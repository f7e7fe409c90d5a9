// CRC-32 and Adler-32: every routine gives zlib's value, for lengths around
// the routines' block sizes, at any alignment, continued from any value.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/picture/checksums.h"

namespace {

// One checksum routine paired with the zlib function it must match; the test runs both on the same
// bytes and start value and compares the results.
struct Routine {
    const char* name;
    uint32_t (*run)(uint32_t, const uint8_t*, size_t);
    // Also tells the two checksums apart: the test compares this pointer to decide how a start
    // value is prepared.
    uint32_t (*reference)(uint32_t, const uint8_t*, size_t);
    bool available;
};

}  // namespace

TEST(Checksums, EveryRoutineGivesZlibsValue) {
    const Routine routines[] = {
        {"Crc32_clmul", platform::Crc32_clmul, platform::Crc32_zlib, platform::Crc32ClmulAvailable()},
        {"Crc32", platform::Crc32, platform::Crc32_zlib, true},
        {"Adler32_sse2", platform::Adler32_sse2, platform::Adler32_zlib, true},
        {"Adler32", platform::Adler32, platform::Adler32_zlib, true},
    };
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> data(70000);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    // All 0xFF: Adler-32's sums grow fastest, the lanes' worst case.
    const std::vector<uint8_t> ones(3 * 5552 + 77, 0xFF);
    const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 4001, 5551, 5552, 5553,
                              5568, 11104, 65535, 65536, 69999};
    bool skipped = false;
    for (const Routine& r : routines) {
        SCOPED_TRACE(r.name);
        // Checked before any call, since running instructions the CPU lacks would kill the whole
        // test program.
        if (!r.available) {
            skipped = true;
            continue;
        }
        for (size_t length : lengths)
            for (size_t offset : {size_t{0}, size_t{1}, size_t{7}}) {
                // Only length 69999 at offset 7 is dropped: 70006 passes the 70000 bytes, while
                // offset 1 ends exactly on the last.
                if (offset + length > data.size()) continue;
                for (uint32_t start : {0u, 1u, 0x12345678u, 0xFFF0FFF0u}) {
                    // An Adler-32 value holds two sums, each below 65521, so each half is reduced
                    // separately; 0xFFF0FFF0 has both at 65520, the largest allowed. CRC-32 takes
                    // any 32 bits.
                    const uint32_t valid = r.reference == platform::Adler32_zlib ? start % 65521 | (start >> 16) % 65521 << 16 : start;
                    ASSERT_EQ(r.run(valid, data.data() + offset, length), r.reference(valid, data.data() + offset, length))
                        << "length " << length << ", offset " << offset << ", start " << start;
                }
            }
        ASSERT_EQ(r.run(1, ones.data(), ones.size()), r.reference(1, ones.data(), ones.size()));
    }
    // GTEST_SKIP returns from the test, so it waits until the other routines have been compared.
    if (skipped) GTEST_SKIP() << "this CPU has no PCLMULQDQ with SSE4.1: Crc32_clmul not run";
}
