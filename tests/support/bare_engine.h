// Test doubles for the scene and 2D layer without a software device: the
// engine's lists created empty and a RecordingDevice with nothing behind it
// (it keeps whatever state it is given), plus a texture and a mesh that log
// what is done with them into that device's log.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/support/matrix_checks.h"
#include "tests/support/recording_device.h"

namespace ondavi::test {

// A texture of one level that holds nothing; GetSurfaceLevel can be made to
// fail and its references are counted for the test to read.
class FakeTexture final : public IDirect3DTexture9 {
public:
    FakeTexture(UINT width = 8, UINT height = 4) : width_(width), height_(height) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // never deletes: owned by the test
    HRESULT GetDevice(IDirect3DDevice9** device) override {
        if (device) *device = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        if (level != 0 || !desc) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{};
        desc->Format = D3DFMT_A8R8G8B8;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Pool = D3DPOOL_MANAGED;
        desc->Width = width_;
        desc->Height = height_;
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9** surface) override {
        if (surface) *surface = nullptr;
        return D3DERR_INVALIDCALL;
    }
    HRESULT LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT UnlockRect(UINT) override { return D3DERR_INVALIDCALL; }

    ULONG refs = 1;

private:
    UINT width_, height_;
};

// A mesh that draws nothing itself: each DrawSubset is logged into `log` as
// "DrawSubset(n)" together with the device state it would draw with.
class FakeMesh final : public ID3DXMesh {
public:
    FakeMesh(RecordingDevice* device) : device_(device) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    struct Draw {
        DWORD subset;
        DWORD zWrite;
        D3DMATRIX world;
    };
    std::vector<Draw> draws;

    HRESULT DrawSubset(DWORD attribId) override {
        device_->log.push_back("DrawSubset(" + std::to_string(attribId) + ")");
        Draw d{attribId, 0, {}};
        const bool was = device_->recording;
        device_->recording = false;
        device_->GetRenderState(D3DRS_ZWRITEENABLE, &d.zWrite);
        device_->GetTransform(D3DTS_WORLD, &d.world);
        device_->recording = was;
        draws.push_back(d);
        return D3D_OK;
    }
    DWORD GetNumFaces() override { return 12; }
    DWORD GetNumVertices() override { return 24; }
    DWORD GetFVF() override { return 0x152; }
    DWORD GetNumBytesPerVertex() override { return 36; }
    DWORD GetOptions() override { return 0x221; }
    HRESULT GetDevice(IDirect3DDevice9** d) override {
        if (d) *d = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT CloneMeshFVF(DWORD, DWORD, IDirect3DDevice9*, ID3DXMesh** out) override {
        if (out) *out = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** vb) override {
        if (vb) *vb = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ib) override {
        if (ib) *ib = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT LockVertexBuffer(DWORD, void**) override { return D3DERR_NOTAVAILABLE; }
    HRESULT UnlockVertexBuffer() override { return D3DERR_NOTAVAILABLE; }
    HRESULT LockIndexBuffer(DWORD, void**) override { return D3DERR_NOTAVAILABLE; }
    HRESULT UnlockIndexBuffer() override { return D3DERR_NOTAVAILABLE; }
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE*, DWORD* size) override {
        if (size) *size = 0;
        return D3D_OK;
    }

    ULONG refs = 1;

private:
    RecordingDevice* device_;
};

// The engine's object lists, empty, and a RecordingDevice as the engine's
// device with the launcher's viewport (0, 0, 1000, 504) and one frame's delta.
// The engine as the process starts it: no tables, no lists, no device.
// Whatever the cases run before left behind is dropped, so a case that
// needs the engine untouched does not depend on running first.
class FreshEngineTest : public ::testing::Test {
protected:
    void SetUp() override { Engine() = EngineGlobals{}; }
};

class BareEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineGlobals& engine = Engine();
        CreateObjectLists();
        PrepareEngineTables();
        device = new RecordingDevice();
        engine.device = device;
        const D3DVIEWPORT9 viewport{0, 0, 1000, 504, 0.0f, 1.0f};
        device->SetViewport(&viewport);
        engine.viewport.viewport = viewport;
        engine.viewWidth = 1000;
        engine.viewHeight = 504;
        engine.frameDelta = 1.0f / 60.0f;
        device->clearLog();
    }

    // A mesh record as CreateCube leaves it, with a fake mesh.
    MeshRecord& AddMesh(ID3DXMesh* mesh = nullptr) {
        MeshRecord& m = Engine().meshList->emplace_back();
        m.mesh = mesh;
        m.scale = D3DXVECTOR3(1, 1, 1);
        m.zWrite = 1;
        m.layers.layers.push_back(0);
        m.layers.current = 0;
        D3DXMatrixTranslation(&m.world, 0, 0, 0);
        return m;
    }

    TextureRecord& AddTexture(IDirect3DTexture9* texture, float power = 0.0f) {
        TextureRecord& t = Engine().textureList->emplace_back();
        t.texture = texture;
        t.material.Diffuse = {1, 1, 1, 1};
        t.material.Emissive = {1, 1, 1, 0};
        t.material.Power = power;
        return t;
    }

    RecordingDevice* device = nullptr;
};

}  // namespace ondavi::test
