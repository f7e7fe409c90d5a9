/*
 * Picks the vector instruction set for the kernels: the strongest one the CPU and build support,
 * limited by an environment variable. Best probes the CPU from the strongest set down, Cap reads
 * the limit, and Chosen takes the lower of the two, which relies on the enumerators being declared
 * in rising order. Active starts from Chosen and is the one value that can change later, through
 * ForceSimdTarget and ResetSimdTarget. The statics are filled at first use, so a later change of
 * the environment has no effect.
 */
#include "platform/soft/simd.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform::soft {

namespace {

bool CpuHas(SimdTarget target) {
#if defined(ONDAVI_SIMD_OFF) || !(defined(__x86_64__) || defined(__i386__))
    return target == SimdTarget::kNone;
#else
    switch (target) {
        case SimdTarget::kNone: return true;
        case SimdTarget::kSse2: return __builtin_cpu_supports("sse2");
        case SimdTarget::kAvx2: return __builtin_cpu_supports("avx2");
        case SimdTarget::kAvx512:
            // The kernels use 16-bit lanes (BW) and masked 256-bit depth rows (VL).
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
    }
    return false;
#endif
}

SimdTarget Best() {
#if !defined(ONDAVI_SIMD_OFF) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();  // may run before the constructors that would do it
#endif
    for (SimdTarget t : {SimdTarget::kAvx512, SimdTarget::kAvx2, SimdTarget::kSse2})
        if (CpuHas(t)) return t;
    return SimdTarget::kNone;
}

SimdTarget Cap() {
    static const SimdTarget cap = ParseSimdCap(std::getenv("ONDAVI_SIMD"), SimdTarget::kAvx512);
    return cap;
}

SimdTarget Chosen() {
    static const SimdTarget chosen = [] {
        const SimdTarget best = Best(), cap = Cap();
        // A CPU with AVX-512 under a cap of avx2 gives avx2; an SSE2-only CPU under the same cap
        // stays at sse2.
        return best < cap ? best : cap;
    }();
    return chosen;
}

SimdTarget& Active() {
    static SimdTarget active = Chosen();
    return active;
}

}  // namespace

const char* SimdTargetName(SimdTarget target) {
    switch (target) {
        case SimdTarget::kNone: return "off";
        case SimdTarget::kSse2: return "sse2";
        case SimdTarget::kAvx2: return "avx2";
        case SimdTarget::kAvx512: return "avx512";
    }
    return "off";
}

SimdTarget ParseSimdCap(const char* text, SimdTarget fallback) {
    if (!text) return fallback;
    char lower[16] = {};
    const size_t n = std::strlen(text);
    // The buffer must keep a terminating zero for strcmp, so 15 characters are the longest text
    // looked at.
    if (n == 0 || n >= sizeof lower) return fallback;
    // tolower is undefined for negative values other than EOF, which a signed char above 0x7F
    // would give.
    for (size_t i = 0; i < n; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (!std::strcmp(lower, "off") || !std::strcmp(lower, "none") || !std::strcmp(lower, "0"))
        return SimdTarget::kNone;
    for (SimdTarget t : {SimdTarget::kSse2, SimdTarget::kAvx2, SimdTarget::kAvx512})
        if (!std::strcmp(lower, SimdTargetName(t))) return t;
    return fallback;
}

SimdTarget BestSimdTarget() { return Best(); }

bool SimdTargetSupported(SimdTarget target) { return CpuHas(target); }

SimdTarget ActiveSimdTarget() { return Active(); }

bool ForceSimdTarget(SimdTarget target) {
    if (!CpuHas(target) || target > Cap()) return false;
    Active() = target;
    return true;
}

void ResetSimdTarget() { Active() = Chosen(); }

}  // namespace platform::soft
