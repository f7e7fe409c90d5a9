// Lights and the lighting / wireframe switch.
#include "scene3d/scene3d.h"
#include "tests/support/bare_engine.h"

namespace ondavi::test {
namespace {

// Creates, moves and turns lights, checking both the LightRecord behind the handle and what
// reaches the recording device. Creation sends the light with SetLight and enables it under the
// record's index; later changes edit the same D3DLIGHT9 and send it again under that index,
// without a second LightEnable. Turns add to the record's angles, and the direction is recomputed
// from the totals. The wireframe switch involves no light record and is checked through two render
// states.
class LightTest : public BareEngineTest {};

LightRecord& Light(Handle h) { return *reinterpret_cast<LightRecord*>(h); }

TEST_F(LightTest, FirstLightIsDirectionalWithIndexOneAndEnabled) {
    const Handle h = CreateLight(1);
    ASSERT_NE(h, 0u);
    const LightRecord& r = Light(h);
    const D3DLIGHT9& l = r.light;
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
    // The starting direction is (1, 1, 1) scaled to unit length: 1 / sqrt(3) = 0.57735.
    EXPECT_NEAR(l.Direction.x, 0.57735f, 1e-5f);
    EXPECT_NEAR(l.Direction.y, 0.57735f, 1e-5f);
    EXPECT_NEAR(l.Direction.z, 0.57735f, 1e-5f);
    EXPECT_EQ(l.Range, 1000.0f);
    EXPECT_EQ(l.Attenuation0, 1.0f);
    EXPECT_EQ(l.Attenuation1, 0.0f);
    EXPECT_EQ(l.Attenuation2, 0.0f);
    EXPECT_EQ(l.Falloff, 0.0f);
    EXPECT_EQ(l.Theta, 0.0f);
    EXPECT_EQ(l.Phi, 0.0f);
    const float colours[3][4] = {{1, 1, 1, 0}, {1, 1, 1, 0}, {0.1f, 0.1f, 0.1f, 0}};
    const D3DCOLORVALUE* members[3] = {&l.Diffuse, &l.Specular, &l.Ambient};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(members[i]->r, colours[i][0]);
        EXPECT_EQ(members[i]->g, colours[i][1]);
        EXPECT_EQ(members[i]->b, colours[i][2]);
        EXPECT_EQ(members[i]->a, colours[i][3]);
    }
    EXPECT_EQ(r.angleX, 0.0f);
    EXPECT_EQ(r.angleY, 0.0f);

    EXPECT_EQ(device->log, (CallLog{"SetLight(1)", "LightEnable(1, 1)"}));
    D3DLIGHT9 onDevice{};
    device->GetLight(1, &onDevice);
    // A bytewise comparison works because D3DLIGHT9 consists of 4-byte members and has no padding.
    EXPECT_EQ(std::memcmp(&onDevice, &l, sizeof l), 0);
    BOOL enabled = FALSE;
    device->GetLightEnable(1, &enabled);
    EXPECT_TRUE(enabled);
}

TEST_F(LightTest, TypeArgumentChoosesTheLightType) {
    // Only 2 and 3 choose another type; 1 and the out-of-range 0, 7 and -1 all give a directional
    // light.
    const struct {
        int32_t type;
        D3DLIGHTTYPE expected;
    } cases[] = {{1, D3DLIGHT_DIRECTIONAL}, {2, D3DLIGHT_POINT},       {3, D3DLIGHT_SPOT},
                 {0, D3DLIGHT_DIRECTIONAL}, {7, D3DLIGHT_DIRECTIONAL}, {-1, D3DLIGHT_DIRECTIONAL}};
    for (const auto& c : cases) EXPECT_EQ(Light(CreateLight(c.type)).light.Type, c.expected) << c.type;
}

TEST_F(LightTest, SecondLightTakesTheNextIndexAndLeavesTheFirstAlone) {
    const Handle first = CreateLight(1);
    // Copied before the second light exists. The handle is an address, so it must still lead to
    // the unchanged first record after another one is added.
    const LightRecord before = Light(first);
    device->clearLog();
    const Handle second = CreateLight(2);
    EXPECT_EQ(Light(second).index, 2);
    EXPECT_EQ(std::memcmp(&Light(first), &before, sizeof before), 0);
    EXPECT_EQ(device->log, (CallLog{"SetLight(2)", "LightEnable(2, 1)"}));
    BOOL enabled = FALSE;
    device->GetLightEnable(1, &enabled);
    EXPECT_TRUE(enabled);
}

TEST_F(LightTest, PositionKeepsTheDirection) {
    const Handle h = CreateLight(2);
    const D3DVECTOR direction = Light(h).light.Direction;
    device->clearLog();
    EXPECT_EQ(PositionEntity(h, 1, 2, 3), 1);
    EXPECT_EQ(Light(h).light.Position.x, 1.0f);
    EXPECT_EQ(Light(h).light.Position.y, 2.0f);
    EXPECT_EQ(Light(h).light.Position.z, 3.0f);
    EXPECT_EQ(Light(h).light.Direction.x, direction.x);
    EXPECT_EQ(Light(h).light.Direction.z, direction.z);
    EXPECT_EQ(device->log, CallLog{"SetLight(1)"});
    D3DLIGHT9 onDevice{};
    device->GetLight(1, &onDevice);
    EXPECT_EQ(onDevice.Position.y, 2.0f);
}

TEST_F(LightTest, TurnSetsTheDirectionFromTheAngles) {
    // The expected values agree with (sin x, sin y, cos x * cos y) scaled to unit length. For 45,
    // 45 that is (0.7071, 0.7071, 0.5) / 1.118 = (0.632, 0.632, 0.447).
    const struct {
        float x, y, z;
        float dx, dy, dz;
    } cases[] = {
        {90, 0, 45, 1, 0, 0},
        {0, 90, 0, 0, 1, 0},
        {45, 45, 0, 0.632456f, 0.632456f, 0.447214f},
        {0, 0, 0, 0, 0, 1},
        {0, 0, 90, 0, 0, 1},  // z is not used
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
        // Each case needs a new light because turns add up. The index therefore grows from case to
        // case, and the expected log takes it from the record.
        const Handle h = CreateLight(1);
        device->clearLog();
        EXPECT_EQ(TurnEntity(h, c.x, c.y, c.z), 1);
        const D3DVECTOR& d = Light(h).light.Direction;
        EXPECT_NEAR(d.x, c.dx, 1e-5f);
        EXPECT_NEAR(d.y, c.dy, 1e-5f);
        EXPECT_NEAR(d.z, c.dz, 1e-5f);
        EXPECT_EQ(device->log, CallLog{"SetLight(" + std::to_string(Light(h).index) + ")"});
    }
}

TEST_F(LightTest, TurnsAccumulate) {
    const Handle h = CreateLight(1);
    TurnEntity(h, 45, 0, 0);
    TurnEntity(h, 45, 0, 0);
    EXPECT_EQ(Light(h).angleX, 90.0f);
    EXPECT_NEAR(Light(h).light.Direction.x, 1.0f, 1e-6f);
    EXPECT_NEAR(Light(h).light.Direction.z, 0.0f, 1e-6f);

    // Lights obey the same frame-delta guard as cameras: the call answers 0 and the total stays at
    // 90 instead of reaching 135.
    Engine().frameDelta = 0.0f;
    EXPECT_EQ(TurnEntity(h, 45, 0, 0), 0);
    EXPECT_EQ(Light(h).angleX, 90.0f);
}

TEST_F(LightTest, WireframeOnlyForModeOne) {
    const struct {
        int32_t mode;
        DWORD lighting, fill;
    } cases[] = {{1, FALSE, D3DFILL_WIREFRAME}, {0, TRUE, D3DFILL_SOLID}, {2, TRUE, D3DFILL_SOLID},
                 {-1, TRUE, D3DFILL_SOLID}};
    for (const auto& c : cases) {
        device->clearLog();
        EXPECT_EQ(SetWireframe(c.mode), 0);
        // State 137 is lighting and 8 the fill mode. Mode 1 turns lighting off and draws
        // wireframe; every other mode here turns lighting on and fills solid.
        EXPECT_EQ(device->log, (CallLog{"SetRenderState(137, " + std::to_string(c.lighting) + ")",
                                        "SetRenderState(8, " + std::to_string(c.fill) + ")"}))
            << c.mode;
    }
}

}  // namespace
}  // namespace ondavi::test
