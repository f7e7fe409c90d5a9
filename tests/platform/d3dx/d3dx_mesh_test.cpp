// D3DX box meshes, cloning, normals and subset drawing, on a device that
// keeps buffers in memory (and, for call orders, a recording device on top).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/d3dx/d3dx_mesh.h"
#include "platform/fvf_layout.h"
#include "tests/support/memory_device.h"
#include "tests/support/recording_device.h"

namespace ondavi::test {

namespace {


// The engine's cube texture-coordinate table, by vertex number.
const float kCubeUv[24][2] = {
    {1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1},
    {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1},
};

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return D3DXVECTOR3(a.x - b.x, a.y - b.y, a.z - b.z); }
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    D3DXVECTOR3 r;
    D3DXVec3Cross(&r, &a, &b);
    return r;
}
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return D3DXVec3Dot(&a, &b); }
D3DXVECTOR3 Unit(const D3DXVECTOR3& a) {
    D3DXVECTOR3 r;
    D3DXVec3Normalize(&r, &a);
    return r;
}

// Vertex and index contents of a mesh, read through its lock calls.
struct MeshContents {
    std::vector<D3DXVECTOR3> positions, normals;
    std::vector<DWORD> indices;
};
MeshContents Read(ID3DXMesh* mesh) {
    MeshContents c;
    const platform::FvfLayout layout = platform::DescribeFvf(mesh->GetFVF());
    EXPECT_TRUE(layout.valid);
    void* v = nullptr;
    void* i = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &v), D3D_OK);
    EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &i), D3D_OK);
    DWORD stride = mesh->GetNumBytesPerVertex();
    for (DWORD k = 0; k < mesh->GetNumVertices(); ++k) {
        const uint8_t* p = static_cast<const uint8_t*>(v) + k * stride;
        D3DXVECTOR3 pos, normal;
        std::memcpy(&pos, p, 12);
        if (layout.normal >= 0) std::memcpy(&normal, p + layout.normal, 12);
        c.positions.push_back(pos);
        c.normals.push_back(normal);
    }
    bool is32 = mesh->GetOptions() & D3DXMESH_32BIT;
    for (DWORD k = 0; k < mesh->GetNumFaces() * 3; ++k)
        c.indices.push_back(is32 ? static_cast<const uint32_t*>(i)[k] : static_cast<const uint16_t*>(i)[k]);
    mesh->UnlockVertexBuffer();
    mesh->UnlockIndexBuffer();
    return c;
}

class D3dxMesh : public ::testing::Test {
protected:
    void TearDown() override {
        if (box) box->Release();
        EXPECT_EQ(device->Release(), 0u) << "a mesh kept a device reference";
    }
    ID3DXMesh* makeBox(float w = 1, float h = 1, float d = 1) {
        EXPECT_EQ(D3DXCreateBox(device, w, h, d, &box, nullptr), D3D_OK);
        return box;
    }
    MemoryDevice memory;
    MemoryDevice* device = &memory;
    ID3DXMesh* box = nullptr;
};

TEST(D3dxFvf, VertexSizes) {
    struct Case {
        DWORD fvf;
        UINT size;
    } cases[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZ | D3DFVF_NORMAL, 24},
        {0x152, 36},  // XYZ | NORMAL | DIFFUSE | TEX1: the engine's mesh format
        {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 24},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
        {D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_SPECULAR, 20},
        {0x006, 16},                       // XYZB1
        {0x00E | D3DFVF_NORMAL, 44},       // XYZB5
        {D3DFVF_XYZ | D3DFVF_TEX2, 28},    // two 2D sets
        {D3DFVF_XYZ | 0x100 | 0x10000, 24},  // one 3D set
        {D3DFVF_XYZ | 0x100 | 0x30000, 16},  // one 1D set
        {D3DFVF_XYZ | 0x900, 0},           // nine sets: not a format
    };
    for (const Case& c : cases) EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

// The one reading of a format that the device and D3DX share: where each
// part lies, in the order position, normal, point size, diffuse, specular,
// coordinate sets.
TEST(D3dxFvf, PartsLieInTheirFixedOrder) {
    const platform::FvfLayout all = platform::DescribeFvf(0x00A | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                                                          D3DFVF_SPECULAR | D3DFVF_TEX2 | 0x30000 | 0x40000);
    ASSERT_TRUE(all.valid);
    EXPECT_EQ(all.positionSize, 24u);  // XYZB3: position and three weights
    EXPECT_EQ(all.normal, 24);
    EXPECT_EQ(all.pointSize, 36);
    EXPECT_EQ(all.diffuse, 40);
    EXPECT_EQ(all.specular, 44);
    ASSERT_EQ(all.texCount, 2);
    EXPECT_EQ(all.tex[0], 48);
    EXPECT_EQ(all.texDim[0], 1);
    EXPECT_EQ(all.tex[1], 52);
    EXPECT_EQ(all.texDim[1], 3);
    EXPECT_EQ(all.size, 64u);

    const platform::FvfLayout screen = platform::DescribeFvf(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_TRUE(screen.rhw);
    EXPECT_FALSE(screen.hasW);
    EXPECT_EQ(screen.diffuse, 16);
    EXPECT_EQ(screen.normal, -1);

    // No position: a size, but nothing a device can draw.
    const platform::FvfLayout colourOnly = platform::DescribeFvf(D3DFVF_DIFFUSE);
    EXPECT_TRUE(colourOnly.valid);
    EXPECT_EQ(colourOnly.positionSize, 0u);
    EXPECT_EQ(colourOnly.size, 4u);

    EXPECT_FALSE(platform::DescribeFvf(0x0010 | 0x400E).valid) << "unknown position type";
    EXPECT_FALSE(platform::DescribeFvf(D3DFVF_XYZ | 0x900).valid) << "nine coordinate sets";
}

TEST_F(D3dxMesh, BoxHasTwentyFourVerticesTwelveFacesOneSubset) {
    makeBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetNumVertices(), 24u);
    EXPECT_EQ(box->GetNumFaces(), 12u);
    EXPECT_EQ(box->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
    EXPECT_EQ(box->GetNumBytesPerVertex(), 24u);
    EXPECT_EQ(box->GetOptions(), D3DXMESH_MANAGED);

    DWORD entries = 0;
    ASSERT_EQ(box->GetAttributeTable(nullptr, &entries), D3D_OK);
    ASSERT_EQ(entries, 1u);
    D3DXATTRIBUTERANGE range{};
    box->GetAttributeTable(&range, &entries);
    EXPECT_EQ(range.AttribId, 0u);
    EXPECT_EQ(range.FaceStart, 0u);
    EXPECT_EQ(range.FaceCount, 12u);
    EXPECT_EQ(range.VertexStart, 0u);
    EXPECT_EQ(range.VertexCount, 24u);

    // The buffers are the device's, in the managed pool, 16-bit indices.
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(box->GetVertexBuffer(&vb), D3D_OK);
    ASSERT_EQ(box->GetIndexBuffer(&ib), D3D_OK);
    D3DVERTEXBUFFER_DESC vd{};
    D3DINDEXBUFFER_DESC id{};
    vb->GetDesc(&vd);
    ib->GetDesc(&id);
    EXPECT_EQ(vd.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(vd.Size, 24u * 24u);
    EXPECT_EQ(id.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    EXPECT_EQ(id.Size, 36u * 2u);
    vb->Release();
    ib->Release();
}

TEST_F(D3dxMesh, BoxSpansItsSizeAroundTheOriginWithFaceNormals) {
    makeBox(2, 4, 6);
    MeshContents c = Read(box);
    const float half[3] = {1, 2, 3};
    int facesPerAxisSign[3][2] = {};
    for (int f = 0; f < 6; ++f) {
        D3DXVECTOR3 n = c.normals[f * 4];
        int axis = n.x != 0 ? 0 : (n.y != 0 ? 1 : 2);
        float sign = (&n.x)[axis];
        ASSERT_EQ(std::fabs(sign), 1.0f) << "face " << f;
        ++facesPerAxisSign[axis][sign > 0];
        for (int k = 0; k < 4; ++k) {
            const D3DXVECTOR3& p = c.positions[f * 4 + k];
            const D3DXVECTOR3& vn = c.normals[f * 4 + k];
            EXPECT_EQ(vn.x, n.x);
            EXPECT_EQ(vn.y, n.y);
            EXPECT_EQ(vn.z, n.z);
            for (int a = 0; a < 3; ++a) EXPECT_EQ(std::fabs((&p.x)[a]), half[a]) << "face " << f << " corner " << k;
            EXPECT_EQ((&p.x)[axis], sign * half[axis]);  // on the face's plane
        }
    }
    for (auto& axis : facesPerAxisSign) {
        EXPECT_EQ(axis[0], 1);
        EXPECT_EQ(axis[1], 1);
    }
}

// Front faces are clockwise seen from outside: the cross product of the
// triangle's edges (left-handed) points out of the box.
TEST_F(D3dxMesh, BoxTrianglesAreClockwiseSeenFromOutside) {
    makeBox();
    MeshContents c = Read(box);
    for (int t = 0; t < 12; ++t) {
        const D3DXVECTOR3& a = c.positions[c.indices[t * 3]];
        const D3DXVECTOR3& b = c.positions[c.indices[t * 3 + 1]];
        const D3DXVECTOR3& d = c.positions[c.indices[t * 3 + 2]];
        D3DXVECTOR3 n = Unit(Cross(Sub(b, a), Sub(d, a)));
        D3DXVECTOR3 centroid((a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3);
        EXPECT_GT(Dot(n, centroid), 0.0f) << "triangle " << t << " faces inwards";
        EXPECT_NEAR(Dot(n, c.normals[c.indices[t * 3]]), 1.0f, 1e-6f) << "triangle " << t;
        // Both triangles of a face use only that face's four vertices.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.indices[t * 3 + k] / 4, DWORD(t / 2));
    }
}

// The cube's texture-coordinate table must show the whole texture, not
// mirrored, on every face, and upright (v growing downwards) on the four
// side faces.
TEST_F(D3dxMesh, CubeTextureTableShowsTheTextureUprightOnEveryFace) {
    makeBox();
    MeshContents c = Read(box);
    for (int f = 0; f < 6; ++f) {
        D3DXVECTOR3 corner[2][2];  // [u][v]
        bool seen[2][2] = {};
        for (int k = 0; k < 4; ++k) {
            int u = int(kCubeUv[f * 4 + k][0]), v = int(kCubeUv[f * 4 + k][1]);
            ASSERT_FALSE(seen[u][v]) << "face " << f << " repeats a texture corner";
            seen[u][v] = true;
            corner[u][v] = c.positions[f * 4 + k];
        }
        D3DXVECTOR3 du = Sub(corner[1][0], corner[0][0]);
        D3DXVECTOR3 dv = Sub(corner[0][1], corner[0][0]);
        D3DXVECTOR3 far = Sub(corner[1][1], corner[0][0]);
        // An affine map: the (1,1) corner is the sum of the two edges.
        EXPECT_NEAR(far.x, du.x + dv.x, 1e-6f) << "face " << f;
        EXPECT_NEAR(far.y, du.y + dv.y, 1e-6f) << "face " << f;
        EXPECT_NEAR(far.z, du.z + dv.z, 1e-6f) << "face " << f;
        // Not mirrored: u to the right and v downwards as seen from outside.
        D3DXVECTOR3 n = c.normals[f * 4];
        EXPECT_NEAR(Dot(Unit(Cross(du, dv)), n), 1.0f, 1e-6f) << "face " << f << " shows the texture mirrored";
        if (n.y == 0) {
            EXPECT_LT(dv.y, 0.0f) << "face " << f << " is upside down";
            EXPECT_EQ(du.y, 0.0f) << "face " << f << " is turned sideways";
        }
    }
}

TEST_F(D3dxMesh, BoxAdjacencyLinksEveryEdgeBothWays) {
    ID3DXBuffer* adjacency = nullptr;
    ASSERT_EQ(D3DXCreateBox(device, 1, 1, 1, &box, &adjacency), D3D_OK);
    ASSERT_NE(adjacency, nullptr);
    ASSERT_EQ(adjacency->GetBufferSize(), 36u * sizeof(DWORD));
    const DWORD* adj = static_cast<const DWORD*>(adjacency->GetBufferPointer());
    for (DWORD f = 0; f < 12; ++f) {
        for (int e = 0; e < 3; ++e) {
            DWORD g = adj[f * 3 + e];
            ASSERT_LT(g, 12u) << "face " << f << " edge " << e << " has no neighbour";
            EXPECT_NE(g, f);
            bool back = false;
            for (int k = 0; k < 3; ++k) back |= adj[g * 3 + k] == f;
            EXPECT_TRUE(back) << f << " -> " << g;
        }
    }
    adjacency->Release();
}

TEST_F(D3dxMesh, BoxRefusesBadArguments) {
    ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
    EXPECT_EQ(D3DXCreateBox(nullptr, 1, 1, 1, &mesh, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(D3DXCreateBox(device, -1, 1, 1, &mesh, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateBox(device, 1, NAN, 1, &mesh, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateBox(device, 1, 1, 1, nullptr, nullptr), D3DERR_INVALIDCALL);
    device->settings.createResult = D3DERR_INVALIDCALL;
    EXPECT_TRUE(FAILED(D3DXCreateBox(device, 1, 1, 1, &mesh, nullptr)));
    EXPECT_EQ(mesh, nullptr);
}

// What the engine does with its cube: 32-bit managed clone in format 0x152.
TEST_F(D3dxMesh, CloneToTheEngineFormatCopiesAndZeroesTheRest) {
    makeBox();
    ID3DXMesh* clone = nullptr;
    ASSERT_EQ(box->CloneMeshFVF(D3DXMESH_32BIT | D3DXMESH_MANAGED, 0x152, device, &clone), D3D_OK);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetFVF(), 0x152u);
    EXPECT_EQ(clone->GetNumBytesPerVertex(), 36u);
    EXPECT_EQ(clone->GetOptions(), 0x221u);
    EXPECT_EQ(clone->GetNumVertices(), 24u);
    EXPECT_EQ(clone->GetNumFaces(), 12u);

    IDirect3DIndexBuffer9* ib = nullptr;
    clone->GetIndexBuffer(&ib);
    D3DINDEXBUFFER_DESC id{};
    ib->GetDesc(&id);
    EXPECT_EQ(id.Format, D3DFMT_INDEX32);
    EXPECT_EQ(id.Pool, D3DPOOL_MANAGED);
    ib->Release();

    MeshContents from = Read(box), to = Read(clone);
    EXPECT_EQ(from.indices, to.indices);
    for (int k = 0; k < 24; ++k) {
        EXPECT_EQ(std::memcmp(&from.positions[k], &to.positions[k], 12), 0) << k;
        EXPECT_EQ(std::memcmp(&from.normals[k], &to.normals[k], 12), 0) << k;
    }
    // The device hands out buffers filled with 0xCD: diffuse and texture
    // coordinates, absent in the box, must have been written as zero.
    IDirect3DVertexBuffer9* vb = nullptr;
    clone->GetVertexBuffer(&vb);
    uint8_t* bytes = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&bytes), 0), D3D_OK);
    for (int k = 0; k < 24; ++k)
        for (int b = 24; b < 36; ++b) EXPECT_EQ(bytes[k * 36 + b], 0) << "vertex " << k << " byte " << b;
    vb->Unlock();
    vb->Release();

    DWORD entries = 0;
    D3DXATTRIBUTERANGE range{};
    clone->GetAttributeTable(&range, &entries);
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(range.FaceCount, 12u);
    EXPECT_EQ(range.VertexCount, 24u);

    // And back to 16-bit indices and the box's own format.
    ID3DXMesh* back = nullptr;
    ASSERT_EQ(clone->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, device, &back), D3D_OK);
    MeshContents round = Read(back);
    EXPECT_EQ(round.indices, from.indices);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(std::memcmp(&from.normals[k], &round.normals[k], 12), 0);
    back->Release();
    clone->Release();
}

TEST_F(D3dxMesh, CloneRefusesBadArguments) {
    makeBox();
    ID3DXMesh* clone = nullptr;
    EXPECT_EQ(box->CloneMeshFVF(D3DXMESH_MANAGED, 0x152, nullptr, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(box->CloneMeshFVF(D3DXMESH_MANAGED, 0x152, device, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(box->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | 0x900, device, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(clone, nullptr);
}

TEST_F(D3dxMesh, ComputeNormalsRestoresTheFaceNormalsOfTheBox) {
    makeBox(1, 2, 3);
    MeshContents before = Read(box);
    // Spoil the normals, then recompute them.
    uint8_t* bytes = nullptr;
    box->LockVertexBuffer(0, reinterpret_cast<void**>(&bytes));
    for (int k = 0; k < 24; ++k) {
        const float junk[3] = {0.3f, -7.0f, 2.0f};
        std::memcpy(bytes + k * 24 + 12, junk, 12);
    }
    box->UnlockVertexBuffer();
    ASSERT_EQ(D3DXComputeNormals(box, nullptr), D3D_OK);
    MeshContents after = Read(box);
    for (int k = 0; k < 24; ++k) {
        EXPECT_NEAR(after.normals[k].x, before.normals[k].x, 1e-6f) << k;
        EXPECT_NEAR(after.normals[k].y, before.normals[k].y, 1e-6f) << k;
        EXPECT_NEAR(after.normals[k].z, before.normals[k].z, 1e-6f) << k;
    }
}

// With the box's adjacency, the vertices of a corner are smoothed together:
// three faces meet there at 90 degrees each, so the normal is the diagonal.
TEST_F(D3dxMesh, ComputeNormalsWithAdjacencySmoothsCorners) {
    ID3DXBuffer* adjacency = nullptr;
    ASSERT_EQ(D3DXCreateBox(device, 1, 1, 1, &box, &adjacency), D3D_OK);
    ASSERT_EQ(D3DXComputeNormals(box, static_cast<const DWORD*>(adjacency->GetBufferPointer())), D3D_OK);
    adjacency->Release();
    MeshContents c = Read(box);
    const float k = 1.0f / std::sqrt(3.0f);
    for (int v = 0; v < 24; ++v) {
        const D3DXVECTOR3& p = c.positions[v];
        EXPECT_NEAR(c.normals[v].x, p.x > 0 ? k : -k, 1e-5f) << v;
        EXPECT_NEAR(c.normals[v].y, p.y > 0 ? k : -k, 1e-5f) << v;
        EXPECT_NEAR(c.normals[v].z, p.z > 0 ? k : -k, 1e-5f) << v;
    }
}

// Face normals count by the angle their face has at the vertex (not by
// area, not equally).
TEST_F(D3dxMesh, ComputeNormalsWeightsFacesByTheirAngleAtTheVertex) {
    makeBox();
    // Vertex 0 at the origin is shared by a triangle with a 90-degree corner
    // in the plane z = 0 and a small triangle with a 45-degree corner in the
    // plane x = 0; the other ten faces are degenerate.
    const float positions[5][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0.1f}, {0, 0.1f, 0.1f}};
    uint8_t* bytes = nullptr;
    box->LockVertexBuffer(0, reinterpret_cast<void**>(&bytes));
    for (int k = 0; k < 24; ++k) std::memset(bytes + k * 24, 0, 24);
    for (int k = 0; k < 5; ++k) std::memcpy(bytes + k * 24, positions[k], 12);
    box->UnlockVertexBuffer();
    uint16_t* idx = nullptr;
    box->LockIndexBuffer(0, reinterpret_cast<void**>(&idx));
    std::memset(idx, 0, 36 * 2);
    const uint16_t faces[6] = {0, 1, 2, 0, 3, 4};
    std::memcpy(idx, faces, sizeof faces);
    box->UnlockIndexBuffer();

    ASSERT_EQ(D3DXComputeNormals(box, nullptr), D3D_OK);
    MeshContents c = Read(box);
    // Face A (0,1,2): normal (0,1,0)x(1,0,0) = (0,0,-1), angle pi/2 at vertex 0.
    // Face B (0,3,4): normal (0,0,.1)x(0,.1,.1) -> (-1,0,0), angle pi/4 at vertex 0.
    D3DXVECTOR3 expected = Unit(D3DXVECTOR3(-0.25f, 0, -0.5f));
    EXPECT_NEAR(c.normals[0].x, expected.x, 1e-5f);
    EXPECT_NEAR(c.normals[0].y, expected.y, 1e-5f);
    EXPECT_NEAR(c.normals[0].z, expected.z, 1e-5f);
    // Vertices only face A uses carry its normal; unused ones get zero.
    EXPECT_NEAR(c.normals[1].z, -1.0f, 1e-6f);
    EXPECT_NEAR(c.normals[3].x, -1.0f, 1e-6f);
    EXPECT_EQ(c.normals[10].x, 0.0f);
    EXPECT_EQ(c.normals[10].y, 0.0f);
    EXPECT_EQ(c.normals[10].z, 0.0f);
}

TEST_F(D3dxMesh, ComputeNormalsNeedsNormalsInTheFormat) {
    makeBox();
    ID3DXMesh* positionsOnly = nullptr;
    ASSERT_EQ(box->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, device, &positionsOnly), D3D_OK);
    EXPECT_EQ(D3DXComputeNormals(positionsOnly, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXComputeNormals(nullptr, nullptr), D3DERR_INVALIDCALL);
    positionsOnly->Release();
}

TEST_F(D3dxMesh, DrawSubsetBindsTheBuffersAndDrawsTheRange) {
    auto* recording = new ondavi::test::RecordingDevice(device);
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateBox(recording, 1, 1, 1, &box, nullptr), D3D_OK);
    ASSERT_EQ(box->CloneMeshFVF(0x221, 0x152, recording, &mesh), D3D_OK);
    recording->clearLog();
    EXPECT_EQ(mesh->DrawSubset(0), D3D_OK);
    EXPECT_EQ(recording->log, (ondavi::test::CallLog{"SetFVF(338)", "SetStreamSource(0, vb, 0, 36)", "SetIndices(ib)",
                                                     "DrawIndexedPrimitive(4, 0, 0, 24, 0, 12)"}));
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    mesh->GetVertexBuffer(&vb);
    mesh->GetIndexBuffer(&ib);
    EXPECT_EQ(device->stream, vb);
    EXPECT_EQ(device->indices, ib);
    ASSERT_EQ(device->draws.size(), 1u);
    EXPECT_EQ(device->draws[0].fvf, 0x152u);
    EXPECT_EQ(device->draws[0].stride, 36u);
    vb->Release();
    ib->Release();

    recording->clearLog();
    EXPECT_EQ(mesh->DrawSubset(1), D3D_OK);  // no such subset: nothing drawn
    EXPECT_TRUE(recording->log.empty());

    mesh->Release();
    box->Release();
    box = nullptr;
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    EXPECT_EQ(recording->Release(), 0u);
}

TEST_F(D3dxMesh, MeshReleasesItsBuffers) {
    makeBox();
    IDirect3DVertexBuffer9* vb = nullptr;
    box->GetVertexBuffer(&vb);
    EXPECT_EQ(vb->AddRef(), 3u);  // the mesh's, GetVertexBuffer's, this one
    vb->Release();
    box->Release();
    box = nullptr;
    EXPECT_EQ(vb->Release(), 0u);
}

}  // namespace

}  // namespace ondavi::test
