// Mesh entities: a unit cube recast into the engine's vertex format (position,
// normal, diffuse, one texture coordinate), placed by its own world matrix.
#include <algorithm>
#include <cstring>

#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"

namespace ondavi {

namespace scene3d {

// Four vertices per face, faces in D3DXCreateBox's order: each face shows the
// whole texture.
const float kCubeTextureCoordinates[48] = {
    1, 1, 0, 1, 0, 0, 1, 0,  // vertices 0-3
    0, 1, 0, 0, 1, 0, 1, 1,  // 4-7
    0, 0, 1, 0, 1, 1, 0, 1,  // 8-11
    0, 1, 0, 0, 1, 0, 1, 1,  // 12-15
    1, 1, 0, 1, 0, 0, 1, 0,  // 16-19
    0, 1, 0, 0, 1, 0, 1, 1,  // 20-23
};

}  // namespace scene3d

namespace {

constexpr DWORD kMeshFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x152
constexpr DWORD kMeshOptions = D3DXMESH_32BIT | D3DXMESH_MANAGED;                       // 0x221
constexpr UINT kDiffuseOffset = 24;
constexpr UINT kTexCoordOffset = 28;
constexpr D3DCOLOR kCubeDiffuse = 0x00FFFFFF;  // white, alpha 0

// Colours every vertex white and gives it its row of the texture coordinate
// table. False when the vertex buffer cannot be reached or locked.
bool PaintCubeVertices(ID3DXMesh* mesh) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    mesh->GetVertexBuffer(&buffer);
    if (!buffer) return false;
    void* data = nullptr;
    if (FAILED(buffer->Lock(0, 0, &data, 0)) || !data) {
        buffer->Release();
        return false;
    }
    const UINT stride = mesh->GetNumBytesPerVertex();
    const UINT count = std::min<UINT>(mesh->GetNumVertices(), 24);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    for (UINT k = 0; k < count; ++k) {
        uint8_t* vertex = bytes + static_cast<size_t>(k) * stride;
        std::memcpy(vertex + kDiffuseOffset, &kCubeDiffuse, 4);
        std::memcpy(vertex + kTexCoordOffset, &scene3d::kCubeTextureCoordinates[2 * k], 8);
    }
    buffer->Unlock();
    buffer->Release();
    return true;
}

}  // namespace

Handle CreateCube() {
    EngineGlobals& engine = Engine();
    if (!engine.meshList || !engine.device) return 0;
    IDirect3DDevice9* device = engine.device;

    ObjectList<MeshRecord>& list = *engine.meshList;
    MeshRecord& record = list.emplace_back();
    record.scale = D3DXVECTOR3(1, 1, 1);
    record.zWrite = 1;
    record.layers.layers.push_back(0);
    record.layers.current = 0;

    // Drops the record again: the list is as before the call.
    auto fail = [&list]() -> Handle {
        list.pop_back();
        return 0;
    };

    ID3DXMesh* box = nullptr;
    if (FAILED(D3DXCreateBox(device, 1.0f, 1.0f, 1.0f, &box, nullptr)) || !box) {
        if (box) box->Release();
        return fail();
    }
    ID3DXMesh* clone = nullptr;
    const HRESULT cloned = box->CloneMeshFVF(kMeshOptions, kMeshFvf, device, &clone);
    box->Release();
    if (FAILED(cloned) || !clone) {
        if (clone) clone->Release();
        return fail();
    }
    // Without its colours and texture coordinates the cube would draw black
    // and untextured; treat an unreachable vertex buffer as a failed cube.
    if (!PaintCubeVertices(clone)) {
        clone->Release();
        return fail();
    }
    record.mesh = clone;
    D3DXComputeNormals(record.mesh, nullptr);
    D3DXMatrixTranslation(&record.world, 0, 0, 0);
    return HandleOf(record);
}

namespace scene3d {

int PositionMesh(MeshRecord& mesh, float x, float y, float z) {
    mesh.world._41 = x;
    mesh.world._42 = y;
    mesh.world._43 = z;
    return 1;
}

int TurnMesh(MeshRecord& mesh, float x, float y, float z) {
    mesh.rotation.yaw += y;
    mesh.rotation.pitch += x;
    mesh.rotation.roll += z;

    const float px = mesh.world._41, py = mesh.world._42, pz = mesh.world._43;
    D3DXMATRIX rotation, scaling;
    D3DXMatrixRotationYawPitchRoll(&rotation, mesh.rotation.yaw * kDegreesToRadians,
                                   mesh.rotation.pitch * kDegreesToRadians, mesh.rotation.roll * kDegreesToRadians);
    D3DXMatrixScaling(&scaling, mesh.scale.x, mesh.scale.y, mesh.scale.z);
    D3DXMatrixMultiply(&mesh.world, &scaling, &rotation);
    mesh.world._41 = px;
    mesh.world._42 = py;
    mesh.world._43 = pz;
    return 1;
}

}  // namespace scene3d
}  // namespace ondavi
