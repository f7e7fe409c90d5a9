// ID3DXBuffer: a reference-counted block of bytes, zero-filled at creation.
#include <new>
#include <vector>

#include "platform/d3dx9.h"

namespace {

// Keeps its bytes in a vector sized once at construction, so the pointer it hands out stays put
// for the object's lifetime.
class Buffer final : public RefCounted<ID3DXBuffer> {
public:
    explicit Buffer(DWORD size) : bytes_(size) {}
    // data() on an empty vector may be non-null, so size 0 gives null explicitly.
    void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer) {
    if (!ppBuffer) return D3DERR_INVALIDCALL;
    *ppBuffer = nullptr;
    // The object and its vector both allocate; if either throws, *ppBuffer stays null.
    try {
        *ppBuffer = new Buffer(NumBytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}
