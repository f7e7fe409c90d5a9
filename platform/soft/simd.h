// Which instruction set the software device's kernels use. The binary is
// built for baseline x86-64; the kernels exist once per instruction set and
// one set is chosen at start-up: the best the CPU offers, capped by the
// environment variable ONDAVI_SIMD ("avx512", "avx2", "sse2" or "off").
// With "off" (or a build with the CMake option ONDAVI_SIMD=OFF, which leaves
// the kernels out) every pixel goes through the reference path.
#pragma once

#include <cstdint>

namespace platform::soft {

enum class SimdTarget : uint8_t { kNone, kSse2, kAvx2, kAvx512 };

// "off", "sse2", "avx2", "avx512".
const char* SimdTargetName(SimdTarget target);

// The cap an ONDAVI_SIMD value asks for; `fallback` for null, empty or
// unknown text (case is ignored).
SimdTarget ParseSimdCap(const char* text, SimdTarget fallback);

// The best target this build and this CPU have, uncapped.
SimdTarget BestSimdTarget();

// Whether this build and this CPU can run `target` (kNone always).
bool SimdTargetSupported(SimdTarget target);

// The target the kernels are taken from: chosen once, at first use, as the
// best supported one not above the ONDAVI_SIMD cap.
SimdTarget ActiveSimdTarget();

// Tests: make `target` the active one. False, changing nothing, when the
// build or the CPU lacks it or it lies above the ONDAVI_SIMD cap.
bool ForceSimdTarget(SimdTarget target);
// Tests: back to the target chosen at start-up.
void ResetSimdTarget();

}  // namespace platform::soft
