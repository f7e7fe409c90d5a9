// Which kernel set draws use: the ONDAVI_SIMD cap, the CPU's best target,
// and the test hook that forces one.
#include <gtest/gtest.h>

#include "platform/soft/pipeline_kernels.h"
#include "platform/soft/simd.h"

namespace {

using namespace platform::soft;

// A name must match as a whole: the prefix "avx", the trailing space in "sse2 " and the longer
// "avx512bw" all give the fallback passed as second argument, as do null and empty text.
TEST(SimdCap, ParsesTheNamesCaseBlindAndFallsBackOnAnythingElse) {
    const struct {
        const char* text;
        SimdTarget expected;
    } cases[] = {
        {"off", SimdTarget::kNone},      {"OFF", SimdTarget::kNone},     {"none", SimdTarget::kNone},
        {"0", SimdTarget::kNone},        {"sse2", SimdTarget::kSse2},    {"AVX2", SimdTarget::kAvx2},
        {"avx512", SimdTarget::kAvx512}, {"Avx512", SimdTarget::kAvx512}, {nullptr, SimdTarget::kAvx2},
        {"", SimdTarget::kAvx2},         {"avx", SimdTarget::kAvx2},     {"sse2 ", SimdTarget::kAvx2},
        {"avx512bw", SimdTarget::kAvx2}, {"a-much-longer-name-than-any-target", SimdTarget::kAvx2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSimdCap(c.text, SimdTarget::kAvx2), c.expected) << (c.text ? c.text : "(null)");
}

TEST(SimdTarget, NamesRoundTrip) {
    // With kNone as the fallback, a name that failed to parse would show up for the three other
    // targets, kAvx2 included, which is itself the fallback in the table above.
    for (SimdTarget t : {SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2, SimdTarget::kAvx512})
        EXPECT_EQ(ParseSimdCap(SimdTargetName(t), SimdTarget::kNone), t);
}

TEST(SimdTarget, TheActiveTargetIsSupportedAndHasItsKernels) {
    const SimdTarget active = ActiveSimdTarget();
    EXPECT_TRUE(SimdTargetSupported(active));
    // This compares enum values, so it relies on the targets being declared from weakest to
    // strongest.
    EXPECT_LE(active, BestSimdTarget());
    EXPECT_TRUE(SimdTargetSupported(SimdTarget::kNone));
    const detail::KernelSet* kernels = detail::ActiveKernels();
    if (active == SimdTarget::kNone) {
        EXPECT_EQ(kernels, nullptr);
    } else {
        // An assertion that stops the test, because the next line dereferences the pointer.
        ASSERT_NE(kernels, nullptr);
        EXPECT_EQ(kernels->target, active);
    }
}

TEST(SimdTarget, ForcingTakesOnlyWhatIsThereAndResetGoesBack) {
    const SimdTarget chosen = ActiveSimdTarget();
    for (SimdTarget t : {SimdTarget::kNone, SimdTarget::kSse2, SimdTarget::kAvx2, SimdTarget::kAvx512}) {
        const bool forced = ForceSimdTarget(t);
        // Checked in one direction only: an unsupported target must be refused, but a supported
        // one may be refused too.
        if (!SimdTargetSupported(t)) {
            EXPECT_FALSE(forced) << SimdTargetName(t);
        }
        if (forced) {
            EXPECT_EQ(ActiveSimdTarget(), t);
            EXPECT_EQ(detail::ActiveKernels(), detail::KernelsFor(t));
        } else {
            EXPECT_EQ(ActiveSimdTarget(), chosen) << "a refused target changes nothing";
        }
        // Resetting on each pass lets the next one compare a refused target with the original
        // choice.
        ResetSimdTarget();
        EXPECT_EQ(ActiveSimdTarget(), chosen);
    }
    // Off is always there: every draw then takes the reference path.
    EXPECT_TRUE(ForceSimdTarget(SimdTarget::kNone));
    EXPECT_EQ(detail::ActiveKernels(), nullptr);
    // The forced target outlives the test body, so without this later tests would run without
    // kernels.
    ResetSimdTarget();
}

}  // namespace
