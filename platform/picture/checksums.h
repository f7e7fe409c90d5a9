// The checksums of PNG files: CRC-32 (chunks) and Adler-32 (the zlib
// stream), as zlib's crc32() and adler32() define them, computed by the
// fastest routine this CPU has (chosen once, at the first call). Used by
// the PNG reader and the surface saver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Continue a running checksum (start with 0 for CRC-32, 1 for Adler-32).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size);

// The routines themselves, for tests: zlib's, SSE2 (every x86-64 CPU), and
// carry-less multiplication (PCLMULQDQ with SSE4.1, where the CPU has it;
// Crc32ClmulAvailable says).
uint32_t Crc32_zlib(uint32_t crc, const uint8_t* data, size_t size);
uint32_t Crc32_clmul(uint32_t crc, const uint8_t* data, size_t size);
bool Crc32ClmulAvailable();
uint32_t Adler32_zlib(uint32_t adler, const uint8_t* data, size_t size);
uint32_t Adler32_sse2(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace platform
