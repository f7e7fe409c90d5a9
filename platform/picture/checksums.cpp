// CRC-32 by folding with carry-less multiplication (the reflected
// polynomial 0xEDB88320; folding constants x^(k) mod P for 512-, 128- and
// 64-bit strides, then a Barrett reduction), and Adler-32 sixteen bytes at
// a time with SSE2. Both give zlib's values bit for bit (tested against it).
#include "platform/picture/checksums.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <zlib.h>

#include <algorithm>

namespace platform {

uint32_t Crc32_zlib(uint32_t crc, const uint8_t* data, size_t size) {
    while (size > 0) {
        const auto part = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, part));
        data += part;
        size -= part;
    }
    return crc;
}

uint32_t Adler32_zlib(uint32_t adler, const uint8_t* data, size_t size) {
    while (size > 0) {
        const auto part = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        adler = static_cast<uint32_t>(adler32(adler, data, part));
        data += part;
        size -= part;
    }
    return adler;
}

namespace {

inline __m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x folded over 128 bits (by the constants in k) onto the next block.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The folding of whole 16-byte blocks, at least four of them; `state` is
// the CRC register (the running CRC inverted). Returns the register.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t state, const uint8_t* p, size_t blocks) {
    alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
    __m128i x1 = Load(p), x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(state)));
    p += 64;
    blocks -= 4;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; blocks >= 4; blocks -= 4, p += 64) {
        x1 = Fold(x1, k, Load(p));
        x2 = Fold(x2, k, Load(p + 16));
        x3 = Fold(x3, k, Load(p + 32));
        x4 = Fold(x4, k, Load(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    for (; blocks > 0; --blocks, p += 16) x1 = Fold(x1, k, Load(p));
    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00), _mm_srli_si128(x, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x10), mask32);
    t = _mm_clmulepi64_si128(t, k, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

using Routine = uint32_t (*)(uint32_t, const uint8_t*, size_t);

}  // namespace

bool Crc32ClmulAvailable() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }

uint32_t Crc32_clmul(uint32_t crc, const uint8_t* data, size_t size) {
    if (size < 64) return Crc32_zlib(crc, data, size);
    const size_t blocks = size / 16;
    crc = ~FoldBlocks(~crc, data, blocks);
    return Crc32_zlib(crc, data + blocks * 16, size % 16);
}

uint32_t Adler32_sse2(uint32_t adler, const uint8_t* data, size_t size) {
    constexpr uint32_t kBase = 65521;
    // 347 blocks of 16 bytes keep every 32-bit lane below 2^32 (5552 bytes,
    // zlib's NMAX, rounded down to whole blocks).
    constexpr size_t kBlocksPerRound = 347;
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const auto sum = [](__m128i v) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    };
    while (size >= 16) {
        const size_t blocks = std::min(size / 16, kBlocksPerRound);
        size -= blocks * 16;
        // Each block adds 16 x s1 (as it stood before the block) and the
        // bytes weighted 16 down to 1 to s2, and the bytes to s1.
        s2 += s1 * 16 * blocks;
        __m128i bytes = zero, earlier = zero, weighted = zero;
        for (size_t b = 0; b < blocks; ++b, data += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            earlier = _mm_add_epi32(earlier, bytes);
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        s1 += sum(bytes);
        s2 += 16 * sum(earlier) + sum(weighted);
        s1 %= kBase;
        s2 %= kBase;
    }
    for (; size > 0; --size) {
        s1 += *data++;
        s2 += s1;
    }
    return static_cast<uint32_t>((s2 % kBase) << 16 | (s1 % kBase));
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
    static const Routine routine = Crc32ClmulAvailable() ? Crc32_clmul : Crc32_zlib;
    return routine(crc, data, size);
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) { return Adler32_sse2(adler, data, size); }

}  // namespace platform
