// The software pipeline's fixed-function lighting, checked against the
// lighting equations worked out by hand for one vertex colour.
#include <cmath>
#include <cstring>

#include "tests/platform/soft/raster_fixture.h"

namespace ondavi::test {
namespace {

// Hand-computed expectations use: global ambient 0x20 (0.1255), a
// directional light along +z with diffuse (0.5, 0.25, 1) and ambient
// (0.12, 0.2, 0), material diffuse (0.2, 0.3, 0.6, 0.4), ambient
// (1, 0.5, 0.5), emissive (0, 0.1, 0), and the vertex colour 0x80FF8040.
class RasterLightingTest : public RasterTest {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        Untextured();
        Rs(D3DRS_LIGHTING, TRUE);
        Rs(D3DRS_ZENABLE, FALSE);
        Rs(D3DRS_AMBIENT, 0x00202020u);
        D3DMATERIAL9 m{};
        m.Diffuse = {0.2f, 0.3f, 0.6f, 0.4f};
        m.Ambient = {1.0f, 0.5f, 0.5f, 1.0f};
        m.Emissive = {0.0f, 0.1f, 0.0f, 0.0f};
        state.material = m;
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
        l.Ambient = {0.12f, 0.2f, 0.0f, 0.0f};
        l.Direction = {0, 0, 1};
        SetLight(l);
    }
    void SetLight(const D3DLIGHT9& l) {
        state.lights.assign(1, LightSlot{l, true});
        ++state.revision;
    }
    // A triangle whose three vertices lie 1 from the z axis at z = 0.5, so
    // that point and spot lights on the axis light them alike; returns the
    // colour at the centre pixel.
    uint32_t DrawLit(float nx, float ny, float nz, DWORD fvf = kLitFvf) {
        const float c = 0.8660254f;
        std::vector<LitVertex> v{{0, 1, 0.5f, nx, ny, nz, 0x80FF8040u},
                                 {-c, -0.5f, 0.5f, nx, ny, nz, 0x80FF8040u},
                                 {c, -0.5f, 0.5f, nx, ny, nz, 0x80FF8040u}};
        Canvas canvas(16, 16, false);
        if (fvf == kLitFvf) {
            EXPECT_EQ(Draw(canvas, D3DPT_TRIANGLELIST, 1, v, fvf), D3D_OK);
        } else {
            std::vector<Vertex> plain;
            for (const LitVertex& x : v) plain.push_back(Vertex{x.x, x.y, x.z, x.color, 0, 0});
            EXPECT_EQ(Draw(canvas, D3DPT_TRIANGLELIST, 1, plain, kFvf), D3D_OK);
        }
        return canvas.At(8, 8);
    }
};

struct Expected {
    double a, r, g, b;  // 0..255
};

void ExpectColour(uint32_t got, const Expected& e, const char* what) {
    EXPECT_NEAR(static_cast<double>(got >> 24), e.a, 1.0) << what << " alpha";
    EXPECT_NEAR(static_cast<double>((got >> 16) & 0xFF), e.r, 1.0) << what << " red";
    EXPECT_NEAR(static_cast<double>((got >> 8) & 0xFF), e.g, 1.0) << what << " green";
    EXPECT_NEAR(static_cast<double>(got & 0xFF), e.b, 1.0) << what << " blue";
}

TEST_F(RasterLightingTest, DirectionalLightWithMaterialAndVertexColourSources) {
    // Diffuse from the vertex (COLOR1), ambient and emissive from the
    // material: r = 1*(0.1255+0.12) + 1*0.5*1 + 0 = 0.7455 -> 190.1 ...
    ExpectColour(DrawLit(0, 0, -1), {128, 190.1, 99.0, 80.0}, "facing the light");
    // N.L = 0.5 for a normal tilted by 60 degrees.
    ExpectColour(DrawLit(0, 0.8660254f, -0.5f), {128, 126.35, 83.0, 48.0}, "tilted");
    // Facing away: the dot product clamps to 0, ambient and emissive remain.
    ExpectColour(DrawLit(0, 0, 1), {128, 62.6, 67.0, 16.0}, "facing away");
    // Without normals the dot-product terms are 0.
    ExpectColour(DrawLit(0, 0, -1, kFvf), {128, 62.6, 67.0, 16.0}, "no normal");

    Rs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    ExpectColour(DrawLit(0, 0, -1), {128, 190.1, 99.16, 72.03}, "ambient from the vertex");
    Rs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);

    // Diffuse from the material: alpha comes from the material too.
    Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    ExpectColour(DrawLit(0, 0, -1), {102, 88.1, 86.125, 169.0}, "diffuse from the material");
    Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    Rs(D3DRS_COLORVERTEX, FALSE);
    ExpectColour(DrawLit(0, 0, -1), {102, 88.1, 86.125, 169.0}, "colour vertex off");
    Rs(D3DRS_COLORVERTEX, TRUE);

    // Lighting off: the vertex colour as it is.
    Rs(D3DRS_LIGHTING, FALSE);
    EXPECT_EQ(DrawLit(0, 0, -1), 0x80FF8040u);
}

TEST_F(RasterLightingTest, NormalsAreScaledUnlessNormalized) {
    ExpectColour(DrawLit(0, 0, -2), {128, 255, 131.0, 144.0}, "double-length normal");
    Rs(D3DRS_NORMALIZENORMALS, TRUE);
    ExpectColour(DrawLit(0, 0, -2), {128, 190.1, 99.0, 80.0}, "normalized");
}

TEST_F(RasterLightingTest, LightsAreTransformedWithTheView) {
    // Light and normal both along (1, 0, 1) (opposed): N.L = 1 in any view.
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
    l.Ambient = {0.12f, 0.2f, 0.0f, 0.0f};
    l.Direction = {0.7071068f, 0, 0.7071068f};
    SetLight(l);
    D3DMATRIX rz = IdentityMatrix();  // 90 degrees about z
    rz._11 = 0;
    rz._12 = 1;
    rz._21 = -1;
    rz._22 = 0;
    state.view = rz;
    ++state.revision;
    ExpectColour(DrawLit(-0.7071068f, 0, -0.7071068f), {128, 190.1, 99.0, 80.0}, "rotated view");
}

TEST_F(RasterLightingTest, PointAndSpotLightsAttenuateAndRespectRange) {
    // Light at (0, 0, -0.5): every vertex at distance sqrt(2), N.L = 1/sqrt(2),
    // attenuation 1/d with Attenuation1 = 1.
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_POINT;
    l.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
    l.Ambient = {0.12f, 0.2f, 0.0f, 0.0f};
    l.Position = {0, 0, -0.5f};
    l.Range = 10;
    l.Attenuation1 = 1;
    SetLight(l);
    ExpectColour(DrawLit(0, 0, -1), {128, 117.39, 75.53, 48.0}, "point");
    l.Range = 1.0f;  // closer than the vertices: no contribution, ambient light included
    SetLight(l);
    ExpectColour(DrawLit(0, 0, -1), {128, 32.0, 41.5, 16.0}, "out of range");
    // Spot along +z, cone 60/120 degrees: rho = cos 45 lies between
    // cos 30 and cos 60, factor (rho - 0.5) / (0.866 - 0.5).
    l.Type = D3DLIGHT_SPOT;
    l.Range = 10;
    l.Direction = {0, 0, 1};
    l.Theta = static_cast<float>(M_PI / 3);
    l.Phi = static_cast<float>(2 * M_PI / 3);
    l.Falloff = 1;
    SetLight(l);
    ExpectColour(DrawLit(0, 0, -1), {128, 80.31, 60.76, 34.11}, "spot");
    // Outside the outer cone nothing but global ambient and emissive.
    l.Phi = static_cast<float>(M_PI / 3);
    l.Theta = static_cast<float>(M_PI / 6);
    SetLight(l);
    ExpectColour(DrawLit(0, 0, -1), {128, 32.0, 41.5, 16.0}, "outside the cone");
}

TEST_F(RasterLightingTest, SpecularHighlightWithLocalAndInfiniteViewer) {
    // Only specular light: material specular 0.4, power 4.
    Rs(D3DRS_AMBIENT, 0);
    Rs(D3DRS_SPECULARENABLE, TRUE);
    state.material = D3DMATERIAL9{};
    state.material.Specular = {0.4f, 0.4f, 0.4f, 1.0f};
    state.material.Power = 4;
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Specular = {1, 1, 1, 1};
    l.Direction = {0, 0, 1};
    SetLight(l);
    // Local viewer: H = norm(norm(-V) + L) with V = (1 from the axis, z 0.5):
    // N.H = 0.85065, 0.4 * 0.85065^4 * 255 = 53.4.
    ExpectColour(DrawLit(0, 0, -1), {128, 53.4, 53.4, 53.4}, "local viewer");
    // Infinite viewer: H = L, N.H = 1.
    Rs(D3DRS_LOCALVIEWER, FALSE);
    ExpectColour(DrawLit(0, 0, -1), {128, 102, 102, 102}, "infinite viewer");
    // Without SPECULARENABLE no highlight at all.
    Rs(D3DRS_SPECULARENABLE, FALSE);
    ExpectColour(DrawLit(0, 0, -1), {128, 0, 0, 0}, "specular off");
}

// A change of the world matrix alone (counted in worldRevision, as the
// device counts SetTransform(WORLD)) reaches the next draw: its positions
// and its normals, with everything else derived before kept.
TEST_F(RasterLightingTest, AWorldOnlyChangeMovesAndRelightsTheNextDraw) {
    const uint32_t facing = DrawLit(0, 0, -1), away = DrawLit(0, 0, 1);
    ASSERT_NE(facing, away);
    // Half a turn about y, moved back to z = 0.5: the same triangle, its
    // normal turned from the light.
    D3DMATRIX turned{};
    turned._11 = -1;
    turned._22 = 1;
    turned._33 = -1;
    turned._43 = 1;
    turned._44 = 1;
    state.world = turned;
    ++state.worldRevision;
    EXPECT_EQ(DrawLit(0, 0, -1), away);
    state.world = D3DMATRIX{};
    state.world._11 = state.world._22 = state.world._33 = state.world._44 = 1;
    state.world._41 = 2;  // a whole viewport to the right: off the canvas
    ++state.worldRevision;
    EXPECT_EQ(DrawLit(0, 0, -1), 0u);
    state.world._41 = 0;
    ++state.worldRevision;
    EXPECT_EQ(DrawLit(0, 0, -1), facing);
}

// After a world-only change the products with the view and projection, and
// the normals' matrix, are those a whole derivation gives, bit for bit,
// whichever rows of the world changed (the rows that stayed are not
// multiplied again).
TEST(RasterDerivedWorld, AWorldOnlyChangeGivesTheProductsOfAWholeDerivation) {
    DeviceState s;
    SetDefaultState(s, true, 64, 48);
    s.renderState[D3DRS_LIGHTING] = TRUE;
    const float view[16] = {0.8f, 0.1f, -0.6f, 0, -0.2f, 0.97f, 0.1f, 0, 0.6f, 0.2f, 0.8f, 0, 1.5f, -2, 7, 1};
    const float projection[16] = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 1.01f, 1, 0, 0, -0.1f, 0};
    std::memcpy(s.view.m, view, sizeof view);
    std::memcpy(s.projection.m, projection, sizeof projection);
    detail::Derived d;
    detail::DeriveState(s, d);
    struct Change {
        const char* name;
        void (*apply)(D3DMATRIX&);
    };
    const Change changes[] = {
        {"translation row", [](D3DMATRIX& m) { m._41 = 3.25f; m._42 = -1; }},
        {"first row", [](D3DMATRIX& m) { m._11 = 0.5f; m._12 = 0.25f; }},
        {"second row", [](D3DMATRIX& m) { m._22 = -2; }},
        {"third row", [](D3DMATRIX& m) { m._31 = 0.125f; m._33 = 3; }},
        {"a zero's sign only", [](D3DMATRIX& m) { m._23 = -0.0f; }},
        {"a row's right half", [](D3DMATRIX& m) { m._23 = 0.75f; }},
        {"nothing", [](D3DMATRIX&) {}},
        {"every row", [](D3DMATRIX& m) {
             for (int i = 0; i < 4; ++i)
                 for (int j = 0; j < 4; ++j) m.m[i][j] = 0.1f * static_cast<float>(i * 4 + j + 1);
         }},
        {"back to the identity", [](D3DMATRIX& m) { m = IdentityMatrix(); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.apply(s.world);
        ++s.worldRevision;
        detail::DeriveWorld(s, d);
        detail::Derived whole;
        detail::DeriveState(s, whole);
        EXPECT_EQ(std::memcmp(d.wv, whole.wv, sizeof d.wv), 0);
        EXPECT_EQ(std::memcmp(d.wvp, whole.wvp, sizeof d.wvp), 0);
        EXPECT_EQ(std::memcmp(d.normalMatrix, whole.normalMatrix, sizeof d.normalMatrix), 0);
    }
}

}  // namespace
}  // namespace ondavi::test
