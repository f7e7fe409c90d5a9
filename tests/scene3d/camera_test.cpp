// Cameras: creation, moving, turning, the frame-delta guard and which camera's
// matrices the device holds.
#include <cmath>
#include <limits>

#include "scene3d/scene3d.h"
#include "scene3d/scene3d_internal.h"
#include "tests/support/bare_engine.h"

namespace ondavi::test {
namespace {

// Drives cameras through their handles and compares the CameraRecord behind each handle with the
// transforms and call log of the recording device. Creating a camera reads the viewport, works out
// the projection and loads both matrices; moving or turning one changes its record and loads only
// the view. Each of these also makes that camera the active one and the previous one inactive.
// Tests clear the log after their setup, so that the later comparison sees just the calls in
// question.
class CameraTest : public BareEngineTest {};

// A handle is the record's address as an integer. The cast checks nothing, so pass only handles
// that CreateCamera returned.
CameraRecord& Camera(Handle h) { return *reinterpret_cast<CameraRecord*>(h); }

D3DMATRIX DeviceTransform(RecordingDevice* device, D3DTRANSFORMSTATETYPE which) {
    D3DMATRIX m{};
    device->GetTransform(which, &m);
    return m;
}

void ExpectVector(const D3DVECTOR& v, float x, float y, float z, float tolerance = 1e-6f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST_F(CameraTest, NewCameraLooksAlongZWithIdentityView) {
    const Handle h = CreateCamera();
    ASSERT_NE(h, 0u);
    const CameraRecord& c = Camera(h);
    ExpectVector(c.eye, 0, 0, 0, 0);
    ExpectVector(c.target, 0, 0, 1, 0);
    ExpectVector(c.up, 0, 1, 0, 0);
    EXPECT_EQ(c.active, 1);
    EXPECT_EQ(c.fieldOfView, 45.0f);
    EXPECT_EQ(c.nearPlane, 1.0f);
    EXPECT_EQ(c.farPlane, 1000.0f);
    // Transform 3 is the projection and 2 the view. The viewport is read first because the
    // projection's aspect ratio is computed from it.
    EXPECT_EQ(device->log, (CallLog{"GetViewport", "SetTransform(3)", "SetTransform(2)"}));
    EXPECT_TRUE(SameMatrix(c.view, IdentityMatrix(), 1e-6f));
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_VIEW), c.view));
}

TEST_F(CameraTest, ProjectionIsFortyFiveDegreesForTheLaunchersViewport) {
    Engine().viewWidth = 7;  // recomputed from the device's viewport
    Engine().viewHeight = 7;
    const CameraRecord& c = Camera(CreateCamera());
    EXPECT_EQ(Engine().viewWidth, 1000);
    EXPECT_EQ(Engine().viewHeight, 504);

    // fov 45 x 0.017453 = 0.785385 rad, aspect 1000 / 504, near 1, far 1000.
    const float yScale = 1.0f / std::tan(0.785385f / 2.0f);
    const D3DMATRIX& p = c.projection;
    // For a left-handed perspective matrix _22 is cot(fov / 2), here about 2.414, and _11 is that
    // divided by the aspect ratio, about 1.217. _33 is far / (far - near), and _43 is minus near
    // times that.
    EXPECT_NEAR(p._22, yScale, 1e-5f);
    EXPECT_NEAR(p._11, yScale / 1.984127f, 1e-5f);
    EXPECT_NEAR(p._33, 1000.0f / 999.0f, 1e-6f);
    EXPECT_NEAR(p._43, -1000.0f / 999.0f, 1e-6f);
    EXPECT_EQ(p._34, 1.0f);
    EXPECT_EQ(p._44, 0.0f);
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_PROJECTION), p));
}

TEST_F(CameraTest, ViewSizeIsTheViewportsExtentMinusItsOrigin) {
    // The first four members are X, Y, Width and Height, so the expected size is 800 - 100 = 700
    // by 604 - 4 = 600. With an origin of 0, 0 the subtraction would not show.
    const D3DVIEWPORT9 viewport{100, 4, 800, 604, 0.0f, 1.0f};
    device->SetViewport(&viewport);
    const CameraRecord& c = Camera(CreateCamera());
    EXPECT_EQ(Engine().viewWidth, 700);
    EXPECT_EQ(Engine().viewHeight, 600);
    EXPECT_EQ(Engine().viewport.viewport.X, 100u);
    // The cotangent cancels out of _22 / _11, which leaves the aspect ratio alone.
    EXPECT_NEAR(c.projection._22 / c.projection._11, 700.0f / 600.0f, 1e-5f);
}

TEST_F(CameraTest, PositionMovesEyeAndTargetTogether) {
    const Handle h = CreateCamera();
    device->clearLog();
    EXPECT_EQ(PositionEntity(h, 0.3f, -0.5f, 0.0f), 1);
    ExpectVector(Camera(h).eye, 0.3f, -0.5f, 0.0f, 0);
    ExpectVector(Camera(h).target, 0.3f, -0.5f, 1.0f);
    EXPECT_EQ(PositionEntity(h, -0.2f, -0.5f, 0.0f), 1);
    // Positions are absolute: x goes from 0.3 to -0.2 and is not summed. The offset from eye to
    // target, (0, 0, 1), is carried along.
    ExpectVector(Camera(h).target, -0.2f, -0.5f, 1.0f);
    // Still looking along +Z: the view only translates.
    const D3DMATRIX& v = Camera(h).view;
    EXPECT_NEAR(v._11, 1, 1e-6f);
    EXPECT_NEAR(v._33, 1, 1e-6f);
    // Without rotation the view's fourth row is the negated eye, so (-0.2, -0.5) becomes (0.2,
    // 0.5).
    EXPECT_NEAR(v._41, 0.2f, 1e-6f);
    EXPECT_NEAR(v._42, 0.5f, 1e-6f);
    EXPECT_EQ(device->log, (CallLog{"SetTransform(2)", "SetTransform(2)"}));
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_VIEW), v));
}

TEST_F(CameraTest, TurnIsRebuiltFromTheAccumulatedAngles) {
    const Handle h = CreateCamera();
    PositionEntity(h, 2, 0, 0);
    // The angles are passed as pitch, yaw, roll in degrees. A yaw of 90 turns +Z to +X, so the
    // target is the eye (2, 0, 0) plus (1, 0, 0). The next 90 makes the total 180 and the target
    // (2, 0, -1).
    EXPECT_EQ(TurnEntity(h, 0, 90, 0), 1);
    EXPECT_EQ(Camera(h).rotation.yaw, 90.0f);
    ExpectVector(Camera(h).target, 3, 0, 0, 1e-4f);
    ExpectVector(Camera(h).up, 0, 1, 0, 1e-4f);
    EXPECT_EQ(TurnEntity(h, 0, 90, 0), 1);
    EXPECT_EQ(Camera(h).rotation.yaw, 180.0f);
    ExpectVector(Camera(h).target, 2, 0, -1, 1e-4f);
}

TEST_F(CameraTest, TurnPutsTheTargetOneUnitFromTheEye) {
    const Handle h = CreateCamera();
    // Written straight into the record, because moving would keep the old distance. Even a turn by
    // zero then rebuilds the target at unit distance.
    Camera(h).target = D3DXVECTOR3(0, 0, 10);  // ten units ahead
    EXPECT_EQ(TurnEntity(h, 0, 0, 0), 1);
    ExpectVector(Camera(h).target, 0, 0, 1);
}

TEST_F(CameraTest, PitchAndRollFollowYawPitchRollOrder) {
    const Handle h = CreateCamera();
    TurnEntity(h, 90, 0, 0);  // pitch: +Z turns to -Y, up to +Z
    ExpectVector(Camera(h).target, 0, -1, 0, 1e-4f);
    ExpectVector(Camera(h).up, 0, 0, 1, 1e-4f);
    // Angles add up per camera, so roll needs a new camera to be seen without the pitch above.
    const Handle g = CreateCamera();
    TurnEntity(g, 0, 0, 90);  // roll: up turns to -X
    ExpectVector(Camera(g).target, 0, 0, 1, 1e-4f);
    ExpectVector(Camera(g).up, -1, 0, 0, 1e-4f);
}

TEST_F(CameraTest, NoTurnWithoutAPositiveFrameDelta) {
    // NaN makes every ordered comparison false. A guard that rejects delta <= 0 would let it
    // through; one that requires delta > 0 stops it.
    for (float delta : {0.0f, -0.016f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(delta);
        Engine().frameDelta = 1.0f / 60.0f;
        const Handle h = CreateCamera();
        // This has to be a copy, since a reference would compare the record with itself.
        const CameraRecord before = Camera(h);
        device->clearLog();
        Engine().frameDelta = delta;
        EXPECT_EQ(TurnEntity(h, 10, 20, 30), 0);
        EXPECT_EQ(Camera(h).rotation.yaw, before.rotation.yaw);
        EXPECT_EQ(Camera(h).rotation.pitch, before.rotation.pitch);
        EXPECT_EQ(Camera(h).rotation.roll, before.rotation.roll);
        EXPECT_TRUE(SameMatrix(Camera(h).view, before.view));
        EXPECT_TRUE(device->log.empty());
        // Moving is not guarded by the delta.
        EXPECT_EQ(PositionEntity(h, 1, 2, 3), 1);
    }
}

TEST_F(CameraTest, SecondCameraTakesOverUntilTheFirstMoves) {
    const Handle first = CreateCamera();
    // A square viewport gives aspect 1 instead of 1000 / 504, so the two cameras' projections can
    // be told apart on the device.
    const D3DVIEWPORT9 narrow{0, 0, 400, 400, 0.0f, 1.0f};
    device->SetViewport(&narrow);
    const Handle second = CreateCamera();
    EXPECT_EQ(Camera(first).active, 0);
    EXPECT_EQ(Camera(second).active, 1);
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_PROJECTION), Camera(second).projection));
    EXPECT_FALSE(SameMatrix(Camera(first).projection, Camera(second).projection, 1e-3f));

    EXPECT_EQ(PositionEntity(first, 0, 1, 0), 1);
    EXPECT_EQ(Camera(first).active, 1);
    EXPECT_EQ(Camera(second).active, 0);
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_VIEW), Camera(first).view));
    // The move loaded only the first camera's view, so the device still holds the projection
    // loaded by the latest CreateCamera.
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_PROJECTION), Camera(second).projection));

    EXPECT_EQ(TurnEntity(second, 0, 10, 0), 1);
    EXPECT_EQ(Camera(first).active, 0);
    EXPECT_EQ(Camera(second).active, 1);
    EXPECT_TRUE(SameMatrix(DeviceTransform(device, D3DTS_VIEW), Camera(second).view));
}

TEST_F(CameraTest, HandlesOfNoEntityChangeNothing) {
    CreateCamera();
    TextureRecord& texture = AddTexture(nullptr);
    device->clearLog();
    // No camera, a live record of another kind, and a number no call handed out. The handle must
    // be looked up before it is used as an address, as 12345 points to no record.
    for (Handle h : {Handle{0}, HandleOf(texture), Handle{12345}}) {
        EXPECT_EQ(PositionEntity(h, 1, 2, 3), 0);
        EXPECT_EQ(TurnEntity(h, 1, 2, 3), 0);
    }
    EXPECT_TRUE(device->log.empty());
}

using CameraBeforeStartup = FreshEngineTest;

TEST_F(CameraBeforeStartup, AnswersZeroAndDoesNothing) {
    EXPECT_EQ(CreateCamera(), 0u);
    // With a positive delta, the frame-delta guard cannot be the reason why TurnEntity answers 0.
    Engine().frameDelta = 1.0f;
    EXPECT_EQ(PositionEntity(1234, 1, 2, 3), 0);
    EXPECT_EQ(TurnEntity(1234, 1, 2, 3), 0);
    EXPECT_EQ(CreateLight(1), 0u);
    // SetWireframe also returns 0 on a running engine, so this shows only that the call returns
    // normally here.
    EXPECT_EQ(SetWireframe(1), 0);
    EXPECT_EQ(CreateCube(), 0u);
    EXPECT_EQ(RenderEntity(1234), 0);
    EXPECT_EQ(CreateTextureFromImage(0), 0u);
    EXPECT_EQ(SetEntityTexture(1234, 0), 0);
}

}  // namespace
}  // namespace ondavi::test
