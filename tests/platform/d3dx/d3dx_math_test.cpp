// D3DX maths against the published formulas and the values the engine
// relies on (camera projection, sprite depth, cube turn, sprite transforms).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3dx9.h"
#include "tests/support/matrix_checks.h"

namespace ondavi::test {

namespace {


constexpr float kDegree = 0.017453f;  // the engine's degree-to-radian factor

D3DXVECTOR3 Apply(const D3DXMATRIX& m, float x, float y, float z) {
    D3DXVECTOR3 v(x, y, z), out;
    D3DXVec3TransformCoord(&out, &v, &m);
    return out;
}

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << "element _" << i + 1 << j + 1;
}

void ExpectVectorNear(const D3DXVECTOR3& v, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// D3DXMatrixTransformation2D's nine factors multiplied in order through the
// public functions: what it must give bit for bit.
D3DXMATRIX ProductOfSteps(const D3DXVECTOR2& scalingCentre, float scalingRotation, const D3DXVECTOR2& scaling,
                          const D3DXVECTOR2& rotationCentre, float rotation, const D3DXVECTOR2& translation) {
    D3DXMATRIX steps[9];
    D3DXMatrixTranslation(&steps[0], -scalingCentre.x, -scalingCentre.y, 0);
    D3DXMatrixRotationZ(&steps[1], -scalingRotation);
    D3DXMatrixScaling(&steps[2], scaling.x, scaling.y, 1);
    D3DXMatrixRotationZ(&steps[3], scalingRotation);
    D3DXMatrixTranslation(&steps[4], scalingCentre.x, scalingCentre.y, 0);
    D3DXMatrixTranslation(&steps[5], -rotationCentre.x, -rotationCentre.y, 0);
    D3DXMatrixRotationZ(&steps[6], rotation);
    D3DXMatrixTranslation(&steps[7], rotationCentre.x, rotationCentre.y, 0);
    D3DXMatrixTranslation(&steps[8], translation.x, translation.y, 0);
    D3DXMATRIX product = steps[0];
    for (int i = 1; i < 9; ++i) D3DXMatrixMultiply(&product, &product, &steps[i]);
    return product;
}

TEST(D3dxMath, IdentityAndTranspose) {
    D3DXMATRIX m;
    m._12 = 7.0f;  // garbage that Identity must overwrite
    EXPECT_EQ(D3DXMatrixIdentity(&m), &m);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0f : 0.0f);

    D3DXMATRIX a;
    for (int i = 0; i < 16; ++i) (&a.m[0][0])[i] = float(i);
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &a);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(t.m[i][j], a.m[j][i]);
    D3DXMatrixTranspose(&a, &a);  // in place
    ExpectMatrixNear(a, t, 0.0f);
}

// The launcher's camera: 45 degrees, 1000 x 504, near 1, far 1000.
TEST(D3dxMath, PerspectiveFovLHForTheTitleCamera) {
    D3DXMATRIX p;
    const float aspect = 1000.0f / 504.0f;
    EXPECT_EQ(D3DXMatrixPerspectiveFovLH(&p, 45 * kDegree, aspect, 1.0f, 1000.0f), &p);
    EXPECT_NEAR(aspect, 1.984127f, 1e-6f);
    const float yScale = 1.0f / std::tan(0.785385f / 2.0f);
    EXPECT_NEAR(p._22, yScale, 1e-5f);
    EXPECT_NEAR(p._22, 2.414231f, 1e-4f);
    EXPECT_NEAR(p._11, yScale / 1.984127f, 1e-5f);
    EXPECT_NEAR(p._33, 1000.0f / 999.0f, 1e-6f);
    EXPECT_EQ(p._34, 1.0f);
    EXPECT_NEAR(p._43, -1000.0f / 999.0f, 1e-6f);
    for (auto [i, j] : {std::pair{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {3, 0}, {3, 1},
                        {3, 3}})
        EXPECT_EQ(p.m[i][j], 0.0f) << i << j;
}

// Depth of a point d in front of the camera: 1000/999 x (1 - 1/d).
TEST(D3dxMath, ProjectedDepthOfADistance) {
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, 45 * kDegree, 1000.0f / 504.0f, 1.0f, 1000.0f);
    struct Case {
        float distance, depth;
    } cases[] = {{9.0f, 0.889779f}, {1.0f, 0.0f}, {1000.0f, 1.0f}, {2.0f, 1000.0f / 999.0f * 0.5f}, {0.5f, -1.001001f}};
    for (const Case& c : cases) EXPECT_NEAR(Apply(p, 0, 0, c.distance).z, c.depth, 2e-6f) << c.distance;
}

TEST(D3dxMath, LookAtLH) {
    D3DXMATRIX v;
    D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    EXPECT_EQ(D3DXMatrixLookAtLH(&v, &eye, &at, &up), &v);
    ExpectMatrixNear(v, IdentityMatrix(), 0.0f);

    // A camera elsewhere: the target lands on the +z axis at its distance,
    // the eye at the origin, and up stays up.
    D3DXVECTOR3 eye2(3, 1, -4), at2(-1, 1, 2), up2(0, 1, 0);
    D3DXMatrixLookAtLH(&v, &eye2, &at2, &up2);
    float distance = std::sqrt(16.0f + 36.0f);
    ExpectVectorNear(Apply(v, -1, 1, 2), 0, 0, distance);
    ExpectVectorNear(Apply(v, 3, 1, -4), 0, 0, 0);
    ExpectVectorNear(Apply(v, 3, 2, -4), 0, 1, 0);
    // Left-handed: looking along +z, +x of the view is to the right of the
    // view direction (dir x up points left).
    D3DXVECTOR3 dir(-4, 0, 6), right;
    D3DXVec3Cross(&right, &up2, &dir);
    D3DXVECTOR3 r = Apply(v, 3 + right.x, 1 + right.y, -4 + right.z);
    EXPECT_GT(r.x, 0.0f);
    EXPECT_NEAR(r.y, 0.0f, 1e-5f);
    EXPECT_NEAR(r.z, 0.0f, 1e-5f);
}

TEST(D3dxMath, RotationsTurnAxesClockwiseLookingTowardTheOrigin) {
    D3DXMATRIX m;
    D3DXMatrixRotationX(&m, 90 * kDegree);
    ExpectVectorNear(Apply(m, 0, 1, 0), 0, 0, 1, 1e-4f);
    D3DXMatrixRotationY(&m, 90 * kDegree);
    ExpectVectorNear(Apply(m, 0, 0, 1), 1, 0, 0, 1e-4f);
    D3DXMatrixRotationZ(&m, 90 * kDegree);
    ExpectVectorNear(Apply(m, 1, 0, 0), 0, 1, 0, 1e-4f);

    D3DXMatrixRotationY(&m, 0.3f);
    EXPECT_NEAR(m._11, std::cos(0.3f), 1e-7f);
    EXPECT_NEAR(m._13, -std::sin(0.3f), 1e-7f);
    EXPECT_NEAR(m._31, std::sin(0.3f), 1e-7f);
    EXPECT_EQ(m._44, 1.0f);
}

TEST(D3dxMath, YawPitchRollIsRollThenPitchThenYaw) {
    D3DXMATRIX m;
    D3DXMatrixRotationYawPitchRoll(&m, 90 * kDegree, 0, 0);
    ExpectVectorNear(Apply(m, 0, 0, 1), 1, 0, 0, 1e-4f);  // the cube's +Z turns to +X

    const float yaw = 0.4f, pitch = -0.7f, roll = 1.1f;
    D3DXMATRIX rx, ry, rz, expected;
    D3DXMatrixRotationX(&rx, pitch);
    D3DXMatrixRotationY(&ry, yaw);
    D3DXMatrixRotationZ(&rz, roll);
    D3DXMatrixMultiply(&expected, &rz, &rx);
    D3DXMatrixMultiply(&expected, &expected, &ry);
    D3DXMatrixRotationYawPitchRoll(&m, yaw, pitch, roll);
    ExpectMatrixNear(m, expected);

    // Another order gives another matrix: the test above can tell.
    D3DXMATRIX other;
    D3DXMatrixMultiply(&other, &ry, &rx);
    D3DXMatrixMultiply(&other, &other, &rz);
    float difference = 0;
    for (int i = 0; i < 16; ++i) difference += std::fabs((&other.m[0][0])[i] - (&m.m[0][0])[i]);
    EXPECT_GT(difference, 0.1f);
}

TEST(D3dxMath, ScalingTranslationAndMultiplyOrder) {
    D3DXMATRIX s, t, st, ts;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixTranslation(&t, 10, 20, 30);
    ExpectVectorNear(Apply(s, 1, 1, 1), 2, 3, 4);
    ExpectVectorNear(Apply(t, 1, 1, 1), 11, 21, 31);
    EXPECT_EQ(t._41, 10.0f);
    EXPECT_EQ(t._42, 20.0f);
    EXPECT_EQ(t._43, 30.0f);
    D3DXMatrixMultiply(&st, &s, &t);  // scale first, then translate
    D3DXMatrixMultiply(&ts, &t, &s);
    ExpectVectorNear(Apply(st, 1, 1, 1), 12, 23, 34);
    ExpectVectorNear(Apply(ts, 1, 1, 1), 22, 63, 124);
    D3DXMatrixMultiply(&s, &s, &t);  // output aliasing the first input
    ExpectMatrixNear(s, st, 0.0f);
}

TEST(D3dxMath, InverseUndoesAndReportsTheDeterminant) {
    D3DXMATRIX s, r, t, m, inv, product;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixRotationYawPitchRoll(&r, 0.5f, 0.25f, -0.75f);
    D3DXMatrixTranslation(&t, 1, -2, 3);
    D3DXMatrixMultiply(&m, &s, &r);
    D3DXMatrixMultiply(&m, &m, &t);
    float det = 0;
    EXPECT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_NEAR(det, 24.0f, 1e-4f);
    D3DXMatrixMultiply(&product, &m, &inv);
    ExpectMatrixNear(product, IdentityMatrix());

    D3DXMATRIX singular;  // all zero
    D3DXMATRIX untouched = IdentityMatrix();
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    ExpectMatrixNear(untouched, IdentityMatrix(), 0.0f);
}

TEST(D3dxMath, Transformation2DCases) {
    D3DXMATRIX m;
    EXPECT_EQ(D3DXMatrixTransformation2D(&m, nullptr, 0, nullptr, nullptr, 0, nullptr), &m);
    ExpectMatrixNear(m, IdentityMatrix(), 0.0f);

    struct Case {
        const char* name;
        D3DXVECTOR2 scalingCentre;
        float scalingRotation;
        D3DXVECTOR2 scaling;
        D3DXVECTOR2 rotationCentre;
        float rotation;
        D3DXVECTOR2 translation;
        D3DXVECTOR3 in, out;
    } cases[] = {
        {"scale only", {0, 0}, 0, {2, 3}, {0, 0}, 0, {0, 0}, {1, 1, 5}, {2, 3, 5}},
        {"translate only", {0, 0}, 0, {1, 1}, {0, 0}, 0, {7, -2}, {1, 1, 0}, {8, -1, 0}},
        {"scale about a centre", {1, 1}, 0, {2, 2}, {0, 0}, 0, {0, 0}, {2, 2, 0}, {3, 3, 0}},
        {"scaling centre stays put", {1, 1}, 0, {2, 2}, {0, 0}, 0, {0, 0}, {1, 1, 0}, {1, 1, 0}},
        {"rotate about a centre", {0, 0}, 0, {1, 1}, {1, 0}, 90 * kDegree, {0, 0}, {2, 0, 0}, {1, 1, 0}},
        {"scale along turned axes", {0, 0}, 90 * kDegree, {2, 1}, {0, 0}, 0, {0, 0}, {0, 1, 0}, {0, 2, 0}},
        {"scale along turned axes, other axis", {0, 0}, 90 * kDegree, {2, 1}, {0, 0}, 0, {0, 0}, {1, 0, 0},
         {1, 0, 0}},
        {"sprite at half scale", {0, 0}, 0, {0.5f, 0.5f}, {0, 0}, 0, {100, 50}, {64, 32, 0}, {132, 66, 0}},
        {"scale, then rotate, then translate", {0, 0}, 0, {2, 2}, {0, 0}, 90 * kDegree, {10, 0}, {1, 0, 0},
         {10, 2, 0}},
    };
    for (const Case& c : cases) {
        D3DXMatrixTransformation2D(&m, &c.scalingCentre, c.scalingRotation, &c.scaling, &c.rotationCentre,
                                   c.rotation, &c.translation);
        D3DXVECTOR3 out = Apply(m, c.in.x, c.in.y, c.in.z);
        EXPECT_NEAR(out.x, c.out.x, 1e-4f) << c.name;
        EXPECT_NEAR(out.y, c.out.y, 1e-4f) << c.name;
        EXPECT_NEAR(out.z, c.out.z, 1e-4f) << c.name;
        EXPECT_EQ(m._33, 1.0f) << c.name;
        EXPECT_EQ(m._44, 1.0f) << c.name;
    }
    // The same arguments give the same bits whatever came before (calls
    // with the same centres, scaling and rotations share their work).
    std::vector<D3DXMATRIX> first;
    for (const Case& c : cases) {
        D3DXMatrixTransformation2D(&m, &c.scalingCentre, c.scalingRotation, &c.scaling, &c.rotationCentre,
                                   c.rotation, &c.translation);
        first.push_back(m);
    }
    for (size_t i = std::size(cases); i-- > 0;) {
        const Case& c = cases[i];
        for (const D3DXVECTOR2 t : {D3DXVECTOR2{3, 4}, c.translation}) {
            D3DXMatrixTransformation2D(&m, &c.scalingCentre, c.scalingRotation, &c.scaling, &c.rotationCentre,
                                       c.rotation, &t);
        }
        EXPECT_EQ(std::memcmp(&m, &first[i], sizeof m), 0) << cases[i].name;
    }
}

// Bit for bit the product of its steps, in order, whatever the calls before
// it shared: the translation last, with signed zeros, fractions and values
// far from the origin alike.
TEST(D3dxMath, Transformation2DIsTheProductOfItsSteps) {
    struct Case {
        D3DXVECTOR2 scalingCentre;
        float scalingRotation;
        D3DXVECTOR2 scaling;
        D3DXVECTOR2 rotationCentre;
        float rotation;
    } const cases[] = {
        {{0, 0}, 0, {1, 1}, {0, 0}, 0},
        {{0, 0}, 0, {1, 16.5f}, {0, 0}, 0},
        {{3, -2}, 0.3f, {2, 0.5f}, {-1, 4}, -1.1f},
        {{0, 0}, 0, {-1, 1}, {8, 8}, 3.1415927f},
    };
    const D3DXVECTOR2 translations[] = {{0, 0},         {-0.0f, -0.0f}, {417, 433},
                                        {0.1f, -7.3f}, {-1e6f, 3e-7f}, {std::numeric_limits<float>::infinity(), 2}};
    for (const Case& c : cases)
        for (const D3DXVECTOR2& t : translations) {
            const D3DXMATRIX expected =
                ProductOfSteps(c.scalingCentre, c.scalingRotation, c.scaling, c.rotationCentre, c.rotation, t);
            D3DXMATRIX m;
            D3DXMatrixTransformation2D(&m, &c.scalingCentre, c.scalingRotation, &c.scaling, &c.rotationCentre,
                                       c.rotation, &t);
            EXPECT_EQ(std::memcmp(&m, &expected, sizeof m), 0) << c.scaling.y << " " << t.x << " " << t.y;
        }
}

// Calls that differ from the one before in one argument only (each of the
// eight the shared work depends on, there and back, and the sign of a zero):
// every one is the product of its own steps.
TEST(D3dxMath, Transformation2DSeesEveryChangeFromTheCallBefore) {
    struct Args {
        D3DXVECTOR2 scalingCentre;
        float scalingRotation;
        D3DXVECTOR2 scaling;
        D3DXVECTOR2 rotationCentre;
        float rotation;
    };
    const Args base{{1, 2}, 0.25f, {2, 3}, {4, 5}, 0.5f};
    std::vector<std::pair<std::string, Args>> calls = {{"base", base}};
    auto changed = [&](const char* name, void (*change)(Args&)) {
        Args a = base;
        change(a);
        calls.push_back({name, a});
        calls.push_back({std::string("back from ") + name, base});
    };
    changed("scaling centre x", [](Args& a) { a.scalingCentre.x = 1.5f; });
    changed("scaling centre y", [](Args& a) { a.scalingCentre.y = -2; });
    changed("scaling rotation", [](Args& a) { a.scalingRotation = 0.75f; });
    changed("scaling x", [](Args& a) { a.scaling.x = 0.5f; });
    changed("scaling y", [](Args& a) { a.scaling.y = 16.5f; });
    changed("rotation centre x", [](Args& a) { a.rotationCentre.x = -4; });
    changed("rotation centre y", [](Args& a) { a.rotationCentre.y = 9; });
    changed("rotation", [](Args& a) { a.rotation = -1.25f; });
    Args zero = base, negativeZero = base;
    zero.rotation = zero.scalingRotation = 0.0f;
    negativeZero.rotation = negativeZero.scalingRotation = -0.0f;
    calls.push_back({"rotations 0", zero});
    calls.push_back({"rotations -0 after 0", negativeZero});
    calls.push_back({"rotations 0 after -0", zero});
    const D3DXVECTOR2 t{417, 433};
    for (const auto& [name, args] : calls) {
        const D3DXMATRIX expected = ProductOfSteps(args.scalingCentre, args.scalingRotation, args.scaling,
                                                   args.rotationCentre, args.rotation, t);
        D3DXMATRIX m;
        D3DXMatrixTransformation2D(&m, &args.scalingCentre, args.scalingRotation, &args.scaling, &args.rotationCentre,
                                   args.rotation, &t);
        EXPECT_EQ(std::memcmp(&m, &expected, sizeof m), 0) << name;
    }
}

// Bit for bit, except that a NaN matches any NaN: which NaN a sum or product
// of NaNs gives depends on how the compiler ordered its operands.
bool SameBitsOrBothNaN(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const bool same = std::bit_cast<uint32_t>(a.m[i][j]) == std::bit_cast<uint32_t>(b.m[i][j]);
            if (!same && !(std::isnan(a.m[i][j]) && std::isnan(b.m[i][j]))) return false;
        }
    return true;
}

// A sprite's call (no centres, both rotations +0) is worked out in closed
// form. Whatever the scaling and translation it must give the bits the whole
// chain gives (the same call with its centres given as zeros, which takes the
// chain) and so the product of the steps: each of the four inputs drawn on
// its own from signed zeros, subnormals, the largest finite values,
// infinities and NaNs, then random bit patterns and random sprite-like
// values. The calls one detail away (a centre given, a rotation of -0 or
// other than 0, the scaling or translation left null) are checked beside it.
TEST(D3dxMath, Transformation2DSpriteCallIsTheProductOfItsStepsBitForBit) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0.0f,  -0.0f,  1.0f,    -1.0f, 0.1f, -417.0f, std::numeric_limits<float>::denorm_min(),
                            -1e-40f, 3e38f, -std::numeric_limits<float>::max(), kInf, -kInf, kNaN};
    const D3DXVECTOR2 zero{0, 0}, one{1, 1};
    auto check = [&](const D3DXVECTOR2& s, const D3DXVECTOR2& t) {
        D3DXMATRIX sprite, chain;
        D3DXMatrixTransformation2D(&sprite, nullptr, 0.0f, &s, nullptr, 0.0f, &t);
        D3DXMatrixTransformation2D(&chain, &zero, 0.0f, &s, &zero, 0.0f, &t);
        EXPECT_EQ(std::memcmp(&sprite, &chain, sizeof sprite), 0)
            << "scaling " << s.x << " " << s.y << ", translation " << t.x << " " << t.y;
        EXPECT_TRUE(SameBitsOrBothNaN(chain, ProductOfSteps(zero, 0.0f, s, zero, 0.0f, t)))
            << "scaling " << s.x << " " << s.y << ", translation " << t.x << " " << t.y;

        D3DXMATRIX m;
        D3DXMatrixTransformation2D(&m, nullptr, -0.0f, &s, nullptr, -0.0f, &t);
        EXPECT_TRUE(SameBitsOrBothNaN(m, ProductOfSteps(zero, -0.0f, s, zero, -0.0f, t)))
            << "rotations -0, scaling " << s.x << " " << s.y << ", translation " << t.x << " " << t.y;
        // One centre or one rotation away from the sprite's call.
        const D3DXVECTOR2 centre{3, -2};
        D3DXMatrixTransformation2D(&m, &centre, 0.0f, &s, nullptr, 0.0f, &t);
        EXPECT_TRUE(SameBitsOrBothNaN(m, ProductOfSteps(centre, 0.0f, s, zero, 0.0f, t))) << "scaling centre";
        D3DXMatrixTransformation2D(&m, nullptr, 0.0f, &s, &centre, 0.0f, &t);
        EXPECT_TRUE(SameBitsOrBothNaN(m, ProductOfSteps(zero, 0.0f, s, centre, 0.0f, t))) << "rotation centre";
        // Without a rotation a finite rotation centre's two moves cancel;
        // an infinite one leaves NaNs.
        const D3DXVECTOR2 farCentre{kInf, 0};
        D3DXMatrixTransformation2D(&m, nullptr, 0.0f, &s, &farCentre, 0.0f, &t);
        EXPECT_TRUE(SameBitsOrBothNaN(m, ProductOfSteps(zero, 0.0f, s, farCentre, 0.0f, t))) << "infinite centre";
        D3DXMatrixTransformation2D(&m, nullptr, 0.5f, &s, nullptr, 0.0f, &t);
        EXPECT_TRUE(SameBitsOrBothNaN(m, ProductOfSteps(zero, 0.5f, s, zero, 0.0f, t))) << "scaling rotation";
        D3DXMatrixTransformation2D(&m, nullptr, 0.0f, &s, nullptr, 0.5f, &t);
        EXPECT_TRUE(SameBitsOrBothNaN(m, ProductOfSteps(zero, 0.0f, s, zero, 0.5f, t))) << "rotation";
        if (s.x == 1.0f && s.y == 1.0f) {
            D3DXMatrixTransformation2D(&m, nullptr, 0.0f, nullptr, nullptr, 0.0f, &t);
            D3DXMatrixTransformation2D(&chain, &zero, 0.0f, &one, &zero, 0.0f, &t);
            EXPECT_EQ(std::memcmp(&m, &chain, sizeof m), 0) << "no scaling, translation " << t.x << " " << t.y;
        }
        if (t.x == 0.0f && t.y == 0.0f) {
            D3DXMatrixTransformation2D(&m, nullptr, 0.0f, &s, nullptr, 0.0f, nullptr);
            D3DXMatrixTransformation2D(&chain, &zero, 0.0f, &s, &zero, 0.0f, &zero);
            EXPECT_EQ(std::memcmp(&m, &chain, sizeof m), 0) << "no translation, scaling " << s.x << " " << s.y;
        }
    };
    for (float sx : values)
        for (float sy : values)
            for (float tx : values)
                for (float ty : values) check({sx, sy}, {tx, ty});

    std::mt19937 random(8);
    auto bits = [&] { return std::bit_cast<float>(static_cast<uint32_t>(random())); };
    std::uniform_real_distribution<float> scale(-4.0f, 4.0f), position(-2048.0f, 2048.0f);
    for (int i = 0; i < 20000; ++i) {
        check({bits(), bits()}, {bits(), bits()});
        check({scale(random), scale(random)}, {position(random), position(random)});
    }
}

TEST(D3dxMath, TransformCoordDividesByW) {
    D3DXMATRIX m = IdentityMatrix();
    m._44 = 2.0f;
    m._41 = 4.0f;
    ExpectVectorNear(Apply(m, 2, 4, 6), 3, 2, 3);

    // w = 0: no projection exists; the undivided point comes back.
    D3DXMATRIX flat = IdentityMatrix();
    flat._44 = 0.0f;
    flat._41 = 5.0f;
    D3DXVECTOR3 out = Apply(flat, 0, 1, 2);
    ExpectVectorNear(out, 5, 1, 2);
    EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
}

TEST(D3dxMath, TransformNormalIgnoresTranslation) {
    D3DXMATRIX m;
    D3DXMatrixRotationZ(&m, 90 * kDegree);
    m._41 = 100;
    m._42 = 200;
    D3DXVECTOR3 n(1, 0, 0), out;
    EXPECT_EQ(D3DXVec3TransformNormal(&out, &n, &m), &out);
    ExpectVectorNear(out, 0, 1, 0, 1e-4f);
}

TEST(D3dxMath, VectorHelpers) {
    D3DXVECTOR3 a(3, 0, 4), b(0, 1, 0), out;
    EXPECT_EQ(D3DXVec3Length(&a), 5.0f);
    EXPECT_EQ(D3DXVec3Dot(&a, &b), 0.0f);
    D3DXVECTOR3 c(1, 2, 3);
    EXPECT_EQ(D3DXVec3Dot(&a, &c), 15.0f);
    D3DXVec3Normalize(&out, &a);
    ExpectVectorNear(out, 0.6f, 0, 0.8f, 1e-7f);
    D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
    D3DXVec3Cross(&out, &x, &y);
    ExpectVectorNear(out, 0, 0, 1, 0.0f);
    D3DXVec3Cross(&x, &x, &y);  // aliasing
    ExpectVectorNear(x, 0, 0, 1, 0.0f);

    // The engine normalises (1, 1, 1) for its lights after a reset.
    D3DXVECTOR3 ones(1, 1, 1);
    D3DXVec3Normalize(&ones, &ones);
    const float k = 1.0f / std::sqrt(3.0f);
    ExpectVectorNear(ones, k, k, k, 1e-6f);

    D3DXVECTOR3 zero(0, 0, 0);
    D3DXVec3Normalize(&out, &zero);
    ExpectVectorNear(out, 0, 0, 0, 0.0f);
}

}  // namespace

}  // namespace ondavi::test
