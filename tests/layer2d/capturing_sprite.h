// A sprite batch that keeps every call with its arguments and logs it, with
// the prefix "batch.", into a log of the caller's choice (usually the
// RecordingDevice's, so that one log shows device and batch calls in order).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/d3dx9.h"
#include "tests/support/recording_device.h"

namespace ondavi::test {

class CapturingSprite final : public ID3DXSprite {
public:
    explicit CapturingSprite(CallLog* log = nullptr, std::string name = "batch") : log(log), name_(std::move(name)) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // owned by the test

    struct Drawn {
        IDirect3DTexture9* texture;
        std::optional<RECT> sourceRect;
        D3DXVECTOR3 centre;
        bool hasPosition;
        D3DCOLOR colour;
        D3DXMATRIX transform;  // in force at the draw
    };
    std::vector<Drawn> draws;
    D3DXMATRIX transform;
    ULONG refs = 1;
    CallLog* log;  // where the calls are logged; null: nowhere

    HRESULT GetDevice(IDirect3DDevice9** device) override {
        if (device) *device = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT GetTransform(D3DXMATRIX* out) override {
        if (out) *out = transform;
        return S_OK;
    }
    HRESULT SetTransform(const D3DXMATRIX* m) override {
        note("SetTransform");
        if (m) transform = *m;
        return S_OK;
    }
    HRESULT Begin(DWORD flags) override {
        note("Begin(" + std::to_string(flags) + ")");
        return S_OK;
    }
    HRESULT Draw(IDirect3DTexture9* texture, const RECT* rect, const D3DXVECTOR3* centre, const D3DXVECTOR3* position,
                 D3DCOLOR colour) override {
        note("Draw");
        Drawn d{texture, std::nullopt, centre ? *centre : D3DXVECTOR3(-1, -1, -1), position != nullptr, colour,
                transform};
        if (rect) d.sourceRect = *rect;
        draws.push_back(d);
        return S_OK;
    }
    HRESULT Flush() override {
        note("Flush");
        return S_OK;
    }
    HRESULT End() override {
        note("End");
        return S_OK;
    }
    HRESULT OnLostDevice() override { return S_OK; }
    HRESULT OnResetDevice() override { return S_OK; }

private:
    void note(const std::string& call) {
        if (log) log->push_back(name_ + "." + call);
    }
    std::string name_;
};

}  // namespace ondavi::test
