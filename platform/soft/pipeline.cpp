// The fixed-function drawing pipeline (entry points).
#include "platform/soft/pipeline.h"

namespace platform::soft {

struct PipelineScratch {
    int unused = 0;
};

PipelineScratch* CreatePipelineScratch() { return new PipelineScratch(); }

void DestroyPipelineScratch(PipelineScratch* scratch) { delete scratch; }

HRESULT DrawPrimitives(const DeviceState&, RenderTarget&, PipelineScratch&, D3DPRIMITIVETYPE, UINT,
                       const VertexInput&, const IndexInput&) {
    return D3D_OK;
}

}  // namespace platform::soft
