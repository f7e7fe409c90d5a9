// Cube entities: what CreateCube makes (on the software device) and how
// PositionEntity and TurnEntity build the world matrix.
#include <cmath>

#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"
#include "tests/support/bare_engine.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

// Checks the world matrix of mesh entities and the geometry that CreateCube builds. The transform
// tests use bare records from AddMesh, since PositionEntity and TurnEntity work on the record
// alone: one writes the matrix's fourth row, the other rebuilds the upper three from the scale and
// the summed angles. The cube tests run on the software device, lock the vertex buffer and compare
// its raw bytes with the texture table. The last fixture makes device calls fail to see that no
// half-made entity stays in the mesh list.
MeshRecord& Mesh(Handle h) { return *reinterpret_cast<MeshRecord*>(h); }

// ---- world matrix (no device needed) -------------------------------------------

class MeshTransformTest : public BareEngineTest {};

TEST_F(MeshTransformTest, PositionWritesOnlyTheFourthRow) {
    const Handle h = HandleOf(AddMesh());
    EXPECT_EQ(PositionEntity(h, 0, 0, 3.5f), 1);
    D3DXMATRIX expected = IdentityMatrix();
    expected._43 = 3.5f;
    // Comparing with a whole identity matrix plus _43 shows that no other element was touched.
    EXPECT_TRUE(SameMatrix(Mesh(h).world, expected));
    EXPECT_EQ(PositionEntity(h, 1, 2, 3), 1);  // absolute, not added
    EXPECT_EQ(Mesh(h).world._41, 1.0f);
    EXPECT_EQ(Mesh(h).world._43, 3.0f);
    // Moving a mesh sends nothing to the device; the world matrix gets there when RenderEntity
    // draws it.
    EXPECT_TRUE(device->log.empty());
}

TEST_F(MeshTransformTest, TurnAndPositionKeepEachOthersPart) {
    const Handle h = HandleOf(AddMesh());
    TurnEntity(h, 10, 20, 30);
    const D3DXMATRIX turned = Mesh(h).world;
    PositionEntity(h, 4, 5, 6);
    // The upper three rows hold rotation and scale. They are compared exactly, as a move must not
    // even recompute them.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Mesh(h).world.m[r][c], turned.m[r][c]);
    TurnEntity(h, 1, 1, 1);
    // A turn rewrites the upper rows, so the translation has to survive it and the fourth column
    // must stay 0, 0, 0, 1.
    EXPECT_EQ(Mesh(h).world._41, 4.0f);
    EXPECT_EQ(Mesh(h).world._42, 5.0f);
    EXPECT_EQ(Mesh(h).world._43, 6.0f);
    EXPECT_EQ(Mesh(h).world._14, 0.0f);
    EXPECT_EQ(Mesh(h).world._24, 0.0f);
    EXPECT_EQ(Mesh(h).world._34, 0.0f);
    EXPECT_EQ(Mesh(h).world._44, 1.0f);
}

TEST_F(MeshTransformTest, TurnsAreRebuiltFromTheirTotals) {
    const Handle h = HandleOf(AddMesh());
    TurnEntity(h, 0.9f, 0.9f, 0.9f);
    TurnEntity(h, 0.9f, 0.9f, 0.9f);
    EXPECT_EQ(Mesh(h).rotation.yaw, 0.9f + 0.9f);
    EXPECT_EQ(Mesh(h).rotation.pitch, 0.9f + 0.9f);
    EXPECT_EQ(Mesh(h).rotation.roll, 0.9f + 0.9f);
    // The total is 1.8 degrees, about 0.031415 rad. Multiplying two 0.9 degree matrices would not
    // give the same result, because yaw, pitch and roll do not commute.
    const float a = (0.9f + 0.9f) * 0.017453f;
    D3DXMATRIX expected;
    D3DXMatrixRotationYawPitchRoll(&expected, a, a, a);
    EXPECT_TRUE(SameMatrix(Mesh(h).world, expected));
}

TEST_F(MeshTransformTest, QuarterYawTurnsPlusZToPlusX) {
    const Handle h = HandleOf(AddMesh());
    EXPECT_EQ(TurnEntity(h, 0, 90, 0), 1);
    const D3DMATRIX& w = Mesh(h).world;  // row 3 is where (0, 0, 1) lands
    EXPECT_NEAR(w._31, 1.0f, 1e-4f);
    EXPECT_NEAR(w._32, 0.0f, 1e-4f);
    EXPECT_NEAR(w._33, 0.0f, 1e-4f);
    // 90 x 0.017453 falls short of pi / 2 by about 1.9e-5.
    EXPECT_GT(std::abs(w._33), 1e-6f);
}

TEST_F(MeshTransformTest, ScaleIsAppliedBeforeTheRotation) {
    MeshRecord& m = AddMesh();
    // The three factors differ so that the order shows: rotating first would send (1, 0, 0) to (0,
    // 0, -1) and then scale it by 4, giving -4 where -2 is expected.
    m.scale = D3DXVECTOR3(2, 3, 4);
    TurnEntity(HandleOf(m), 0, 90, 0);
    // (1, 0, 0) -> scaled (2, 0, 0) -> yaw 90 -> (0, 0, -2).
    EXPECT_NEAR(m.world._11, 0.0f, 1e-3f);
    EXPECT_NEAR(m.world._13, -2.0f, 1e-3f);
    EXPECT_NEAR(m.world._22, 3.0f, 1e-6f);
}

TEST_F(MeshTransformTest, NoTurnWithAZeroFrameDelta) {
    const Handle h = HandleOf(AddMesh());
    PositionEntity(h, 0, 0, 3.5f);
    const D3DXMATRIX before = Mesh(h).world;
    Engine().frameDelta = 0.0f;
    EXPECT_EQ(TurnEntity(h, 0.9f, 0.9f, 0.9f), 0);
    EXPECT_EQ(Mesh(h).rotation.yaw, 0.0f);
    EXPECT_TRUE(SameMatrix(Mesh(h).world, before));
}

TEST(CubeTextureTable, FacesShowTheWholeTexture) {
    // One u, v pair per vertex and four vertices per face; within each group of four, every corner
    // of the texture occurs once.
    const float expected[24][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1},
                                   {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1},
                                   {1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int k = 0; k < 24; ++k) {
        EXPECT_EQ(scene3d::kCubeTextureCoordinates[2 * k], expected[k][0]) << k;
        EXPECT_EQ(scene3d::kCubeTextureCoordinates[2 * k + 1], expected[k][1]) << k;
    }
}

// ---- CreateCube on the software device ---------------------------------------------

class CubeTest : public EngineTest {};

TEST_F(CubeTest, CubeIsTwentyFourWhiteVerticesWithTheTableCoordinates) {
    const size_t before = Engine().meshList->size();
    const Handle h = CreateCube();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Engine().meshList->size(), before + 1);
    const MeshRecord& m = Mesh(h);
    ASSERT_NE(m.mesh, nullptr);
    EXPECT_EQ(m.mesh->GetNumVertices(), 24u);
    EXPECT_EQ(m.mesh->GetNumFaces(), 12u);
    // 0x152 is position 0x002, normal 0x010, diffuse 0x040 and one texture coordinate set 0x100.
    // That makes 12 + 12 + 4 + 8 = 36 bytes per vertex.
    EXPECT_EQ(m.mesh->GetFVF(), 0x152u);
    EXPECT_EQ(m.mesh->GetNumBytesPerVertex(), 36u);
    // 0x221 combines 32-bit indices (0x001) with managed vertex and index buffers (0x020 and
    // 0x200). The mask lets other option bits pass.
    EXPECT_EQ(m.mesh->GetOptions() & 0x221u, 0x221u);
    EXPECT_TRUE(SameMatrix(m.world, IdentityMatrix()));
    EXPECT_EQ(m.scale.x, 1.0f);
    EXPECT_EQ(m.scale.z, 1.0f);
    EXPECT_EQ(m.zWrite, 1);
    // A new cube has a single layer whose handle 0 means no texture.
    EXPECT_EQ(m.layers.layers, std::vector<Handle>{0});
    EXPECT_EQ(m.layers.current, 0);

    DWORD subsets = 0;
    // A null table asks only for the count. It must be 1 before the second call, which has room
    // for a single range.
    m.mesh->GetAttributeTable(nullptr, &subsets);
    ASSERT_EQ(subsets, 1u);
    D3DXATTRIBUTERANGE range{};
    m.mesh->GetAttributeTable(&range, &subsets);
    EXPECT_EQ(range.AttribId, 0u);
    EXPECT_EQ(range.FaceCount, 12u);

    void* data = nullptr;
    ASSERT_EQ(m.mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        const uint8_t* v = bytes + 36 * k;
        float position[3], normal[3], uv[2];
        uint32_t diffuse = 0;
        // The offsets 0, 12, 24 and 28 follow the vertex format checked above; memcpy reads them
        // without aliasing or alignment trouble.
        std::memcpy(position, v, 12);
        std::memcpy(normal, v + 12, 12);
        std::memcpy(&diffuse, v + 24, 4);
        std::memcpy(uv, v + 28, 8);
        EXPECT_EQ(diffuse, 0x00FFFFFFu);
        EXPECT_EQ(uv[0], scene3d::kCubeTextureCoordinates[2 * k]);
        EXPECT_EQ(uv[1], scene3d::kCubeTextureCoordinates[2 * k + 1]);
        for (float p : position) EXPECT_EQ(std::abs(p), 0.5f);
        // Each face has vertices of its own: the normal is the face's axis,
        // pointing out of the cube.
        EXPECT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1.0f, 1e-5f);
        // A corner lies 0.5 along its face's outward axis, so the dot product is +0.5; a normal
        // pointing inwards would give -0.5.
        EXPECT_NEAR(normal[0] * position[0] + normal[1] * position[1] + normal[2] * position[2], 0.5f, 1e-5f);
    }
    m.mesh->UnlockVertexBuffer();
}

TEST_F(CubeTest, FacesFollowTheTextureTableOnTheBoxsVertexOrder) {
    // The four vertices of a face carry the four corners of the texture: on
    // each face u grows along one edge and v along the other.
    const MeshRecord& m = Mesh(CreateCube());
    void* data = nullptr;
    ASSERT_EQ(m.mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int face = 0; face < 6; ++face) {
        float p[4][3], uv[4][2];
        for (int i = 0; i < 4; ++i) {
            std::memcpy(p[i], bytes + 36 * (4 * face + i), 12);
            std::memcpy(uv[i], bytes + 36 * (4 * face + i) + 28, 8);
        }
        // Vertices that share u share a cube edge coordinate, and so do those
        // that share v: the texture is not sheared across the face.
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                // Two corners of one face always agree on the face's own axis. Neighbours agree on
                // a second one as well, which makes 2, while diagonal corners stay at 1.
                int sharedAxes = 0;
                for (int axis = 0; axis < 3; ++axis) sharedAxes += p[a][axis] == p[b][axis];
                // The != acts as an exclusive or: neighbours in the texture share exactly one of u
                // and v, diagonal corners share neither.
                const bool adjacent = (uv[a][0] == uv[b][0]) != (uv[a][1] == uv[b][1]);
                EXPECT_EQ(sharedAxes == 2, adjacent) << "face " << face << " vertices " << a << ", " << b;
            }
    }
    m.mesh->UnlockVertexBuffer();
}

class FailingCubeTest : public EngineTest {
protected:
    // The test needs the recording device, as that is where a named call can be made to fail.
    EngineSetup Setup() const override { return {.recordDevice = true}; }
};

TEST_F(FailingCubeTest, FailingBoxLeavesTheMeshListAsItWas) {
    // The box needs both buffers, so a failure of either one must make CreateCube return 0.
    for (const char* call : {"CreateVertexBuffer", "CreateIndexBuffer"}) {
        const size_t before = Engine().meshList->size();
        engine->device()->fail(call);
        EXPECT_EQ(CreateCube(), 0u) << call;
        EXPECT_EQ(Engine().meshList->size(), before) << call;
        // Lifted before the next pass so that just one call fails at a time, and so that the final
        // CreateCube can succeed.
        engine->device()->unfail(call);
    }
    EXPECT_NE(CreateCube(), 0u);
}

}  // namespace
}  // namespace ondavi::test
