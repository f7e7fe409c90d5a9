// RenderEntity: the device calls in their order, textured and untextured, the
// restored states, and a drawn cube on the software device.
#include "scene3d/scene3d.h"
#include "tests/support/bare_engine.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

// Renders one cube entity with a fake mesh and reads the recorded calls, where state numbers
// appear as plain integers. RenderEntity first reads the depth-write state and world transform,
// then sets its own, draws, and puts the old values back. With a texture record the material comes
// from that record and each layer is drawn twice; without one the mesh's own material is used for
// a single draw. The fake mesh notes the world matrix and depth-write state in force at each draw.
// The last test draws a real frame and checks pixels.
class RenderTest : public BareEngineTest {
protected:
    void SetUp() override {
        // The base class comes first because the fake mesh and the calls below need its device.
        BareEngineTest::SetUp();
        mesh = std::make_unique<FakeMesh>(device);
        MeshRecord& m = AddMesh(mesh.get());
        D3DXMatrixTranslation(&m.world, 0, 0, 3.5f);
        cube = HandleOf(m);
        // Differs from the cube's matrix, so a world transform that is not put back shows up.
        D3DXMatrixTranslation(&saved, 7, 8, 9);
        device->SetTransform(D3DTS_WORLD, &saved);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        // Drops the calls made by this setup, so each expected log starts with RenderEntity's own.
        device->clearLog();
    }
    MeshRecord& record() { return *reinterpret_cast<MeshRecord*>(cube); }

    // The fixture owns the fake mesh and the record gets its plain pointer, so it has to live as
    // long as the record is rendered.
    std::unique_ptr<FakeMesh> mesh;
    Handle cube = 0;
    D3DXMATRIX saved;
};

TEST_F(RenderTest, TexturedCubeCallOrder) {
    FakeTexture texture;
    const Handle t = HandleOf(AddTexture(&texture));
    ASSERT_EQ(SetEntityTexture(cube, t), 1);
    EXPECT_EQ(RenderEntity(cube), D3D_OK);
    // State 14 is depth writes, 141 vertex colours, 29 specular, and transform 256 the world
    // matrix. The old depth-write state and matrix are read before anything is set, since they
    // could not be restored otherwise.
    EXPECT_EQ(device->log, (CallLog{"GetRenderState(14)", "GetTransform(256)", "SetRenderState(14, 1)",
                                    "SetRenderState(141, 1)", "SetTransform(256)", "SetRenderState(29, 0)",
                                    "SetTexture(0, tex)", "SetMaterial", "DrawSubset(0)", "DrawSubset(0)",
                                    "SetTexture(0, null)", "SetTransform(256)", "SetRenderState(14, 1)"}));
    ASSERT_EQ(mesh->draws.size(), 2u);
    for (const auto& d : mesh->draws) EXPECT_TRUE(SameMatrix(d.world, record().world));
    D3DMATERIAL9 material{};
    device->GetMaterial(&material);
    // With a texture assigned, the material on the device is the texture record's and not the mesh
    // record's.
    EXPECT_EQ(std::memcmp(&material, &reinterpret_cast<TextureRecord*>(t)->material, sizeof material), 0);
}

TEST_F(RenderTest, UntexturedCubeCallOrder) {
    record().material.Diffuse = {0.5f, 0.5f, 0.5f, 1};
    EXPECT_EQ(RenderEntity(cube), D3D_OK);
    // Compared with the textured path, depth testing (state 7) is switched on, there is one draw
    // instead of two, and stage 0 needs no clearing at the end because it was set to null before
    // the draw.
    EXPECT_EQ(device->log, (CallLog{"GetRenderState(14)", "GetTransform(256)", "SetRenderState(14, 1)",
                                    "SetRenderState(141, 1)", "SetTransform(256)", "SetRenderState(29, 0)",
                                    "SetTexture(0, null)", "SetMaterial", "SetRenderState(7, 1)", "DrawSubset(0)",
                                    "SetTransform(256)", "SetRenderState(14, 1)"}));
    D3DMATERIAL9 material{};
    device->GetMaterial(&material);
    EXPECT_EQ(material.Diffuse.r, 0.5f);
}

TEST_F(RenderTest, DepthWritesOnWhileDrawingAndRestoredAfterwards) {
    // The setup left depth writes on, which would hide a missing restore. Starting from off, they
    // must be 1 during the draw and 0 again after it.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->clearLog();
    RenderEntity(cube);
    ASSERT_EQ(mesh->draws.size(), 1u);
    EXPECT_EQ(mesh->draws[0].zWrite, 1u);
    EXPECT_EQ(device->log.back(), "SetRenderState(14, 0)");
    // 7 is neither expected state, so a read that stored nothing would be noticed.
    DWORD zWrite = 7;
    device->GetRenderState(D3DRS_ZWRITEENABLE, &zWrite);
    EXPECT_EQ(zWrite, 0u);
    D3DMATRIX world{};
    device->GetTransform(D3DTS_WORLD, &world);
    EXPECT_TRUE(SameMatrix(world, saved));
}

TEST_F(RenderTest, SpecularFollowsThePowerOfTheMaterialInUse) {
    FakeTexture texture;
    // -0.0f compares equal to 0.0f, yet specular is expected on for it. The choice therefore
    // cannot rest on a plain numeric comparison with zero.
    const struct {
        float power;
        bool textured;
        const char* expected;
    } cases[] = {{0.0f, true, "SetRenderState(29, 0)"},  {4.0f, true, "SetRenderState(29, 1)"},
                 {-0.0f, true, "SetRenderState(29, 1)"}, {0.0f, false, "SetRenderState(29, 0)"},
                 {2.0f, false, "SetRenderState(29, 1)"}};
    for (const auto& c : cases) {
        if (c.textured) {
            SetEntityTexture(cube, HandleOf(AddTexture(&texture, c.power)));
        } else {
            // Handle 0 removes the texture, after which the power of the mesh record's own
            // material counts.
            SetEntityTexture(cube, 0);
            record().material.Power = c.power;
        }
        device->clearLog();
        RenderEntity(cube);
        EXPECT_EQ(CountCalls(device->log, c.expected), 1) << c.power << (c.textured ? " textured" : "");
    }
}

TEST_F(RenderTest, TextureRecordWithoutTextureBindsNothingAndDrawsItsLayerSubset) {
    // The record exists but holds no texture, so the textured path runs with its two draws and
    // final clearing, and stage 0 is merely bound to null.
    SetEntityTexture(cube, HandleOf(AddTexture(nullptr)));
    RenderEntity(cube);
    EXPECT_EQ(Filter(device->log, {"SetTexture", "DrawSubset"}),
              (CallLog{"SetTexture(0, null)", "DrawSubset(0)", "DrawSubset(0)", "SetTexture(0, null)"}));
}

TEST_F(RenderTest, EveryLayerIsDrawnAndItsStagesEmptied) {
    FakeTexture first, second;
    const Handle a = HandleOf(AddTexture(&first));
    const Handle b = HandleOf(AddTexture(&second));
    // The last two arguments are the layer and the texture stage, so a goes to layer 0 on stage 0
    // and b to layer 1 on stage 1.
    ASSERT_EQ(SetEntityTextureLayer(cube, a, 0, 0), 1);
    ASSERT_EQ(SetEntityTextureLayer(cube, b, 1, 1), 1);
    RenderEntity(cube);
    // Two layers make four draws. The stages are emptied after the last draw, not between layers,
    // so the first texture is still bound while the second layer is drawn.
    EXPECT_EQ(Filter(device->log, {"SetTexture", "DrawSubset"}),
              (CallLog{"SetTexture(0, tex)", "DrawSubset(0)", "DrawSubset(0)", "SetTexture(1, tex)", "DrawSubset(0)",
                       "DrawSubset(0)", "SetTexture(0, null)", "SetTexture(1, null)"}));
}

TEST_F(RenderTest, EmptyLayerBelowATexturedOneIsSkipped) {
    FakeTexture texture;
    // Layer 0 keeps 0, layer 1 (current) gets the texture.
    ASSERT_EQ(SetEntityTextureLayer(cube, HandleOf(AddTexture(&texture)), 1, 0), 1);
    RenderEntity(cube);
    // Layer 0 causes neither a bind nor a draw, but stages 0 and 1 are both emptied although only
    // stage 0 was bound.
    EXPECT_EQ(Filter(device->log, {"SetTexture", "DrawSubset"}),
              (CallLog{"SetTexture(0, tex)", "DrawSubset(0)", "DrawSubset(0)", "SetTexture(0, null)",
                       "SetTexture(1, null)"}));
}

TEST_F(RenderTest, EntityWithoutMeshOnlySetsAndRestoresDepthWrites) {
    const Handle empty = HandleOf(AddMesh(nullptr));
    device->clearLog();
    EXPECT_EQ(RenderEntity(empty), D3D_OK);
    // The single SetTransform here is the restore: without a mesh the entity's own matrix, texture
    // and material are not sent.
    EXPECT_EQ(device->log, (CallLog{"GetRenderState(14)", "GetTransform(256)", "SetRenderState(14, 1)",
                                    "SetTransform(256)", "SetRenderState(14, 1)"}));
}

TEST_F(RenderTest, ResultIsThatOfTheLastDeviceCall) {
    device->fail("SetRenderState", D3DERR_INVALIDCALL);
    // The failing state changes do not stop the draw. The last call restores depth writes through
    // SetRenderState, so its error is what RenderEntity returns.
    EXPECT_EQ(RenderEntity(cube), static_cast<int>(D3DERR_INVALIDCALL));
    EXPECT_EQ(mesh->draws.size(), 1u);
}

TEST_F(RenderTest, HandlesOfOtherKindsDrawNothing) {
    const Handle camera = CreateCamera();
    const Handle light = CreateLight(1);
    const Handle texture = HandleOf(AddTexture(nullptr));
    device->clearLog();
    // 0 equals D3D_OK, so the return value cannot tell a refusal from a draw; the empty log and
    // draw list do.
    for (Handle h : {camera, light, texture, Handle{0}}) EXPECT_EQ(RenderEntity(h), 0);
    EXPECT_TRUE(device->log.empty());
    EXPECT_TRUE(mesh->draws.empty());
}

// ---- on the software device ------------------------------------------------------

TEST_F(EngineTest, CubeIsDrawnWhereTheCameraLooks) {
    const Handle camera = CreateCamera();
    CreateLight(1);
    const Handle cube = CreateCube();
    ASSERT_NE(cube, 0u);
    PositionEntity(cube, 0, 0, 3.5f);
    SetWireframe(0);
    ASSERT_NE(camera, 0u);

    BeginFrame();
    EXPECT_EQ(RenderEntity(cube), D3D_OK);
    EndFrame();
    PresentFrame();
    const platform::OffscreenWindow& window = engine->window();
    // The mask drops the top byte and keeps the colour. The cube does not reach the corners, so
    // this pixel stands for the background.
    const uint32_t corner = window.pixel(0, 0) & 0xFFFFFF;
    const uint32_t centre = window.pixel(500, 252) & 0xFFFFFF;
    // Saves the frame for inspection when the centre shows only background.
    if (centre == corner) engine->saveFrame("render_cube_missing");
    EXPECT_NE(centre, corner);
    // The lit front face of a unit cube 3.5 ahead lies at 3.0 and reaches
    // 0.5 / 3.0 x 2.414 x 252 = 101 pixels above the centre.
    EXPECT_NE(window.pixel(500, 252 - 90) & 0xFFFFFF, corner);
    // 150 pixels up is beyond the 101 the front face reaches. The back face, at 4.0, reaches only
    // 0.5 / 4.0 x 2.414 x 252 = 76, so it cannot widen the outline.
    EXPECT_EQ(window.pixel(500, 252 - 150) & 0xFFFFFF, corner);
    EXPECT_EQ(window.pixel(999, 503) & 0xFFFFFF, corner);
}

}  // namespace
}  // namespace ondavi::test
