// Which kernel set draws use, and which draw states the kernels cover.
#include "platform/soft/pipeline_kernels.h"

namespace platform::soft::detail {

const KernelSet* KernelsFor(SimdTarget target) {
#if defined(ONDAVI_SIMD_OFF)
    (void)target;
    return nullptr;
#else
    switch (target) {
        case SimdTarget::kNone: return nullptr;
        case SimdTarget::kSse2: return &kKernelsSse2;
        case SimdTarget::kAvx2: return &kKernelsAvx2;
        case SimdTarget::kAvx512: return &kKernelsAvx512;
    }
    return nullptr;
#endif
}

const KernelSet* ActiveKernels() { return KernelsFor(ActiveSimdTarget()); }

namespace {

bool FactorCovered(DWORD f) {
    switch (f) {
        case D3DBLEND_ZERO:
        case D3DBLEND_ONE:
        case D3DBLEND_SRCCOLOR:
        case D3DBLEND_INVSRCCOLOR:
        case D3DBLEND_SRCALPHA:
        case D3DBLEND_INVSRCALPHA:
        case D3DBLEND_DESTALPHA:
        case D3DBLEND_INVDESTALPHA:
        case D3DBLEND_DESTCOLOR:
        case D3DBLEND_INVDESTCOLOR:
        case 14:  // BLENDFACTOR
        case 15:  // INVBLENDFACTOR
            return true;
        default: return false;
    }
}

}  // namespace

bool SetupSpanKernel(const Derived& d, const SlotRuntime* slots, SpanKernel& k) {
    if (d.numStages != 1 || d.simpleColor == Derived::kNotSimple || d.simpleAlpha == Derived::kNotSimple) return false;
    if (d.numSlots != 1 || d.stages[0].slot != 0 || !slots[0].bound || d.specularAdd) return false;
    if (d.blendKind == BlendKind::kGeneral) {
        if (d.blendOp != D3DBLENDOP_ADD || d.blendOpAlpha != D3DBLENDOP_ADD) return false;
        if (!FactorCovered(d.srcBlend) || !FactorCovered(d.dstBlend) || !FactorCovered(d.srcBlendAlpha) ||
            !FactorCovered(d.dstBlendAlpha))
            return false;
    }
    k.colorOp = d.simpleColor;
    k.alphaOp = d.simpleAlpha;
    k.alphaOr = slots[0].alphaOr;
    k.alphaTest = d.alphaTest;
    k.alphaFunc = d.alphaFunc;
    k.alphaRef = d.alphaRef;
    k.zFunc = d.zFunc;
    k.zWrite = d.zWrite;
    k.blendKind = d.blendKind;
    k.srcBlend = d.srcBlend;
    k.dstBlend = d.dstBlend;
    k.srcBlendAlpha = d.srcBlendAlpha;
    k.dstBlendAlpha = d.dstBlendAlpha;
    k.separateAlpha = d.srcBlendAlpha != d.srcBlend || d.dstBlendAlpha != d.dstBlend;
    k.blendFactor = d.blendFactor;
    k.writeMask = d.writeMask;
    return true;
}

}  // namespace platform::soft::detail
