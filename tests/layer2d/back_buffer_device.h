// A device that is nothing but a back buffer in memory of a chosen format (4
// or 2 bytes per pixel): GetBackBuffer, the surface's LockRect / UnlockRect
// and ColorFill work on it and are counted; every other call is refused
// (RefusingDevice).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9.h"
#include "tests/support/refusing_device.h"

namespace ondavi::test {

// Keeps a back buffer as plain bytes so that a test can read back what was drawn into it, through
// a lock or through ColorFill. The device hands out the one surface it was given, and both ways of
// drawing end in the same byte vector, so their pictures can be compared. They share the isLocked
// flag: a fill is refused while a lock is open, which forces drawing code to unlock first. The
// counters and the log take in refused calls too.
class BackBufferSurface final : public IDirect3DSurface9 {
public:
    // The padding makes a row longer than its visible pixels: 64 pixels of 4 bytes with 3 spare
    // give a pitch of (64 + 3) * 4 = 268, so code that steps by 64 * 4 = 256 is off from row 1 on.
    BackBufferSurface(UINT width, UINT height, D3DFORMAT format, int bytesPerPixel, int padPixels = 3)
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
        // A refused lock leaves locksLeft and the locked state as they were; a second lock without
        // an unlock between is refused as well.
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
        // Zeroed first because a 2 byte pixel fills only two of the four bytes.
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
    // Sized from pitch, so pitch has to stay declared above it: members are initialised in
    // declaration order.
    std::vector<uint8_t> bytes;
    ULONG refs = 1;
    int locksLeft = -1;  // -1: every lock succeeds; n: that many more succeed
    bool isLocked = false;
    int lockCalls = 0, unlockCalls = 0, unexpectedLocks = 0;
};

class BackBufferDevice final : public RefusingDevice {
public:
    explicit BackBufferDevice(BackBufferSurface* surface) : surface_(surface) {}

    std::vector<std::string> log;  // "GetBackBuffer", "ColorFill(l t r b ffffffff)"
    bool failGetBackBuffer = false;

    HRESULT GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override {
        log.push_back("GetBackBuffer(" + std::to_string(chain) + ", " + std::to_string(index) + ", " +
                      std::to_string(type) + ")");
        *out = nullptr;
        if (failGetBackBuffer || !surface_) return D3DERR_INVALIDCALL;
        // The caller gets a reference of its own and must release it; tests check that refs is
        // back to 1.
        surface_->AddRef();
        *out = surface_;
        return D3D_OK;
    }
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* r, D3DCOLOR colour) override {
        char line[96];
        // A null rect, meaning the whole surface, is logged as -1 four times.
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

    // R5G6B5 of a device colour, written out here independently of the code
    // under test.
    static uint32_t Pack565(D3DCOLOR c) {
        // 0xFF808080 gives 0x10 << 11 | 0x20 << 5 | 0x10 = 0x8410; alpha is dropped.
        return (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
    }

private:
    BackBufferSurface* surface_;
};

}  // namespace ondavi::test
