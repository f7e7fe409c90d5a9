// A device that is nothing but a back buffer in memory of a chosen format (4
// or 2 bytes per pixel): GetBackBuffer, the surface's LockRect / UnlockRect
// and ColorFill work on it and are counted; every other call is refused.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9.h"

namespace ondavi::test {

class MemorySurface final : public IDirect3DSurface9 {
public:
    MemorySurface(UINT width, UINT height, D3DFORMAT format, int bytesPerPixel, int padPixels = 3)
        : width(width), height(height), format(format), bytesPerPixel(bytesPerPixel),
          pitch((width + padPixels) * bytesPerPixel), bytes(static_cast<size_t>(pitch) * height, 0) {}

    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // owned by the test
    HRESULT GetDevice(IDirect3DDevice9** d) override {
        if (d) *d = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
        *desc = D3DSURFACE_DESC{};
        desc->Format = format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Width = width;
        desc->Height = height;
        return D3D_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        ++lockCalls;
        if (rect != nullptr || flags != 0) ++unexpectedLocks;
        if (locksLeft == 0 || isLocked) return D3DERR_INVALIDCALL;
        if (locksLeft > 0) --locksLeft;
        isLocked = true;
        locked->Pitch = pitch;
        locked->pBits = bytes.data();
        return D3D_OK;
    }
    HRESULT UnlockRect() override {
        ++unlockCalls;
        if (!isLocked) return D3DERR_INVALIDCALL;
        isLocked = false;
        return D3D_OK;
    }

    uint32_t pixel(int x, int y) const {
        const uint8_t* p = bytes.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytesPerPixel;
        uint32_t v = 0;
        std::memcpy(&v, p, bytesPerPixel);
        return v;
    }
    void setPixel(int x, int y, uint32_t v) {
        std::memcpy(bytes.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytesPerPixel, &v,
                    bytesPerPixel);
    }

    UINT width, height;
    D3DFORMAT format;
    int bytesPerPixel;
    int pitch;
    std::vector<uint8_t> bytes;
    ULONG refs = 1;
    int locksLeft = -1;  // -1: every lock succeeds; n: that many more succeed
    bool isLocked = false;
    int lockCalls = 0, unlockCalls = 0, unexpectedLocks = 0;
};

#define ONDAVI_REFUSE(signature) \
    signature override { return D3DERR_INVALIDCALL; }

class BackBufferDevice final : public IDirect3DDevice9 {
public:
    explicit BackBufferDevice(MemorySurface* surface) : surface_(surface) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    std::vector<std::string> log;  // "GetBackBuffer", "ColorFill(l t r b ffffffff)"
    bool failGetBackBuffer = false;
    ULONG refs = 1;

    HRESULT GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override {
        log.push_back("GetBackBuffer(" + std::to_string(chain) + ", " + std::to_string(index) + ", " +
                      std::to_string(type) + ")");
        *out = nullptr;
        if (failGetBackBuffer || !surface_) return D3DERR_INVALIDCALL;
        surface_->AddRef();
        *out = surface_;
        return D3D_OK;
    }
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* r, D3DCOLOR colour) override {
        char line[96];
        std::snprintf(line, sizeof line, "ColorFill(%d %d %d %d %08x)", r ? r->left : -1, r ? r->top : -1,
                      r ? r->right : -1, r ? r->bottom : -1, colour);
        log.push_back(line);
        if (surface != surface_ || surface_->isLocked) return D3DERR_INVALIDCALL;
        const RECT all{0, 0, static_cast<LONG>(surface_->width), static_cast<LONG>(surface_->height)};
        const RECT rect = r ? *r : all;
        // The device refuses rectangles outside the surface or empty ones.
        if (rect.left < 0 || rect.top < 0 || rect.right > all.right || rect.bottom > all.bottom ||
            rect.left >= rect.right || rect.top >= rect.bottom)
            return D3DERR_INVALIDCALL;
        const uint32_t stored = surface_->bytesPerPixel == 4 ? colour : Pack565(colour);
        for (LONG y = rect.top; y < rect.bottom; ++y)
            for (LONG x = rect.left; x < rect.right; ++x) surface_->setPixel(x, y, stored);
        return D3D_OK;
    }

    ONDAVI_REFUSE(HRESULT TestCooperativeLevel())
    ONDAVI_REFUSE(HRESULT GetDirect3D(IDirect3D9**))
    ONDAVI_REFUSE(HRESULT GetDeviceCaps(D3DCAPS9*))
    ONDAVI_REFUSE(HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*))
    ONDAVI_REFUSE(HRESULT Reset(D3DPRESENT_PARAMETERS*))
    ONDAVI_REFUSE(HRESULT Present(const RECT*, const RECT*, HWND, const void*))
    ONDAVI_REFUSE(HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*))
    ONDAVI_REFUSE(HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*))
    ONDAVI_REFUSE(HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*))
    ONDAVI_REFUSE(HRESULT BeginScene())
    ONDAVI_REFUSE(HRESULT EndScene())
    ONDAVI_REFUSE(HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD))
    ONDAVI_REFUSE(HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*))
    ONDAVI_REFUSE(HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*))
    ONDAVI_REFUSE(HRESULT SetViewport(const D3DVIEWPORT9*))
    ONDAVI_REFUSE(HRESULT GetViewport(D3DVIEWPORT9*))
    ONDAVI_REFUSE(HRESULT SetMaterial(const D3DMATERIAL9*))
    ONDAVI_REFUSE(HRESULT GetMaterial(D3DMATERIAL9*))
    ONDAVI_REFUSE(HRESULT SetLight(DWORD, const D3DLIGHT9*))
    ONDAVI_REFUSE(HRESULT GetLight(DWORD, D3DLIGHT9*))
    ONDAVI_REFUSE(HRESULT LightEnable(DWORD, BOOL))
    ONDAVI_REFUSE(HRESULT GetLightEnable(DWORD, BOOL*))
    ONDAVI_REFUSE(HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD))
    ONDAVI_REFUSE(HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*))
    ONDAVI_REFUSE(HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**))
    ONDAVI_REFUSE(HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*))
    ONDAVI_REFUSE(HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*))
    ONDAVI_REFUSE(HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD))
    ONDAVI_REFUSE(HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*))
    ONDAVI_REFUSE(HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD))
    ONDAVI_REFUSE(HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT))
    ONDAVI_REFUSE(HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT))
    ONDAVI_REFUSE(HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT))
    ONDAVI_REFUSE(
        HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT))
    ONDAVI_REFUSE(HRESULT SetFVF(DWORD))
    ONDAVI_REFUSE(HRESULT GetFVF(DWORD*))
    ONDAVI_REFUSE(HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT))
    ONDAVI_REFUSE(HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*))
    ONDAVI_REFUSE(HRESULT SetIndices(IDirect3DIndexBuffer9*))
    ONDAVI_REFUSE(HRESULT GetIndices(IDirect3DIndexBuffer9**))

    // R5G6B5 of a device colour, written out here independently of the code
    // under test.
    static uint32_t Pack565(D3DCOLOR c) {
        return (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
    }

private:
    MemorySurface* surface_;
};

#undef ONDAVI_REFUSE

}  // namespace ondavi::test
