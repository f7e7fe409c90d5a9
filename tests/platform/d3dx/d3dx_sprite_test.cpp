// ID3DXSprite: states set and restored, the screen-space projection, the
// quads a Flush sends, and the batch's life across device loss. Checked on
// a device that keeps state in memory and records its draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3dx9.h"
#include "tests/support/memory_device.h"
#include "tests/support/recording_device.h"
#include "tests/support/soft_fixtures.h"

namespace ondavi::test {

namespace {


// Runs a sprite batch against an in-memory device and checks the states, matrices and vertex bytes
// of the draws it recorded, then runs one on a software device and checks colours and depths pixel
// by pixel. The usual path is Begin, optional SetTransform, Draw to queue a quad, then Flush or
// End to send the queue. The helpers turn recorded bytes back into vertices, in this 24-byte
// layout, and corners into target positions. Reference counts are part of the contract: textures
// and devices must be free again once a batch has ended and been released.
struct SpriteVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};

// The record holds raw bytes, so the count is the byte size over 24: one quad sent as two
// triangles is 144 bytes, hence 6 vertices. SpriteVertex must keep the order and size of XYZ,
// DIFFUSE, TEX1, or every field read after the mismatch is wrong.
std::vector<SpriteVertex> VerticesOf(const DrawRecord& d) {
    std::vector<SpriteVertex> v(d.vertices.size() / sizeof(SpriteVertex));
    std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(SpriteVertex));
    return v;
}

// Where a point of sprite space lands on the render target: world, view and
// projection of the draw, divided by w, then the viewport mapping.
struct ScreenPoint {
    // x and y are target pixels with y growing downwards; z is the depth after the viewport's MinZ
    // to MaxZ range has been applied.
    float x, y, z;
};
ScreenPoint ToScreen(const DrawRecord& d, const D3DVIEWPORT9& vp, float x, float y, float z) {
    D3DXMATRIX wvp, world(d.world), view(d.view), projection(d.projection);
    // Row-vector order: world first, then view, then projection. The second call reads and writes
    // wvp, so it relies on D3DXMatrixMultiply accepting an output that is also an input.
    D3DXMatrixMultiply(&wvp, &world, &view);
    D3DXMatrixMultiply(&wvp, &wvp, &projection);
    D3DXVECTOR3 in(x, y, z), out;
    // TransformCoord takes w as 1 on input and divides the result by the w that comes out, so out
    // is in the -1 to 1 clip square.
    D3DXVec3TransformCoord(&out, &in, &wvp);
    // y is flipped because clip space points up and the target down. With a viewport at (10, 20)
    // of 300 by 200, clip (-1, 1) gives (10, 20) and clip (0, 0) gives (160, 120).
    return ScreenPoint{vp.X + (out.x + 1) / 2 * vp.Width, vp.Y + (1 - out.y) / 2 * vp.Height,
                       vp.MinZ + out.z * (vp.MaxZ - vp.MinZ)};
}

// Owns the device, one batch and one texture for each test. The device is a member object, so
// releasing it in TearDown serves to check its count. A test that creates further resources has to
// release them itself before TearDown runs.
class D3dxSprite : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the states recognisable values; a render state reads as 1000 plus its own number.
        // A state that Begin leaves alone can then be told from one it set to 0 or to a common
        // default.
        device->fillDistinctState();
        ASSERT_EQ(D3DXCreateSprite(device, &sprite), D3D_OK);
        // Width and height differ so that a swapped axis shows up in sizes and texture
        // coordinates.
        texture = new MemoryTexture(device, 64, 32, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    }
    void TearDown() override {
        // The batch goes first, so that any reference it still holds is dropped before the counts
        // are read. The texture must then reach zero while the device's bindings are still in
        // place, which means End has to have unbound it from stage 0.
        sprite->Release();
        EXPECT_EQ(texture->Release(), 0u) << "the batch kept a texture reference";
        // The loop variable is a reference to the slot, so setting it to null clears the binding
        // itself and leaves no pointer to a released texture behind.
        for (auto*& t : device->textures) {
            if (t) t->Release();
            t = nullptr;
        }
        EXPECT_EQ(device->Release(), 0u) << "the batch kept a device reference";
    }
    MemoryDevice memory;
    MemoryDevice* device = &memory;
    // Holds the fixture's one reference. A test may release it and store a new batch here, as the
    // mip filter test does, and TearDown then releases the replacement.
    ID3DXSprite* sprite = nullptr;
    // Starts with a count of 1, the fixture's own; the tests read higher counts as references held
    // by the queue.
    MemoryTexture* texture = nullptr;
};

// Begin alone has to establish the whole pipeline state, since nothing is drawn here: the checks
// read the device between Begin and End, before End puts the old values back.
TEST_F(D3dxSprite, BeginWithAlphaBlendSetsTheSpriteStates) {
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } renderStates[] = {
        {D3DRS_ALPHABLENDENABLE, TRUE},     {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_ALPHATESTENABLE, TRUE},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATER},  {D3DRS_ALPHAREF, 0},
        {D3DRS_LIGHTING, FALSE},            {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_FILLMODE, D3DFILL_SOLID},    {D3DRS_FOGENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},      {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},    {D3DRS_CLIPPING, TRUE},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    };
    // An alpha function of GREATER with reference 0 drops only fully transparent pixels; an alpha
    // of 1 out of 255 still passes.
    for (auto& s : renderStates) EXPECT_EQ(device->renderState[s.state], s.value) << "render state " << s.state;
    // Depth states stay as the device had them.
    EXPECT_EQ(device->renderState[D3DRS_ZENABLE], 1000u + D3DRS_ZENABLE);
    EXPECT_EQ(device->renderState[D3DRS_ZWRITEENABLE], 1000u + D3DRS_ZWRITEENABLE);
    EXPECT_EQ(device->renderState[D3DRS_ZFUNC], 1000u + D3DRS_ZFUNC);

    // Stage 0 multiplies texel by vertex colour, for colour and alpha alike. A Draw colour of
    // 0xFFFFFFFF therefore leaves the texel unchanged, while 0x80FF0000 keeps its red and about
    // halves its alpha.
    EXPECT_EQ(device->stageState[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(device->stageState[0][D3DTSS_COLORARG1], D3DTA_TEXTURE);
    EXPECT_EQ(device->stageState[0][D3DTSS_COLORARG2], D3DTA_DIFFUSE);
    EXPECT_EQ(device->stageState[0][D3DTSS_ALPHAOP], DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(device->stageState[0][D3DTSS_ALPHAARG1], D3DTA_TEXTURE);
    EXPECT_EQ(device->stageState[0][D3DTSS_ALPHAARG2], D3DTA_DIFFUSE);
    // Coordinate set 0 with no texture transform means that the u and v in the vertices are
    // sampled as they stand.
    EXPECT_EQ(device->stageState[0][D3DTSS_TEXCOORDINDEX], 0u);
    EXPECT_EQ(device->stageState[0][D3DTSS_TEXTURETRANSFORMFLAGS], D3DTTFF_DISABLE);
    // Disabling stage 1 ends the cascade, so a second texture set up by earlier drawing cannot mix
    // into the sprites.
    EXPECT_EQ(device->stageState[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(device->stageState[1][D3DTSS_ALPHAOP], DWORD(D3DTOP_DISABLE));

    // With linear filtering, a wrapped address would blend texels from the opposite edge into the
    // sprite's border; clamping prevents that.
    EXPECT_EQ(device->samplerState[0][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_CLAMP));
    EXPECT_EQ(device->samplerState[0][D3DSAMP_ADDRESSV], DWORD(D3DTADDRESS_CLAMP));
    EXPECT_EQ(device->samplerState[0][D3DSAMP_MINFILTER], DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(device->samplerState[0][D3DSAMP_MAGFILTER], DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(device->samplerState[0][D3DSAMP_MIPFILTER], DWORD(D3DTEXF_POINT));  // caps report no linear mips
    EXPECT_EQ(sprite->End(), D3D_OK);
}

// The caps are changed first and the batch created afterwards, so the test holds whether the caps
// are read at creation or in Begin. It also shows that the samplers are set when no flags are
// given.
TEST_F(D3dxSprite, MipFilterFollowsTheCaps) {
    sprite->Release();
    device->settings.textureFilterCaps = 0x00020000;  // linear mip filtering
    ASSERT_EQ(D3DXCreateSprite(device, &sprite), D3D_OK);
    sprite->Begin(0);
    EXPECT_EQ(device->samplerState[0][D3DSAMP_MIPFILTER], DWORD(D3DTEXF_LINEAR));
    sprite->End();
}

TEST_F(D3dxSprite, BeginWithoutAlphaBlendDrawsOpaque) {
    sprite->Begin(0);
    EXPECT_EQ(device->renderState[D3DRS_ALPHABLENDENABLE], DWORD(FALSE));
    EXPECT_EQ(device->renderState[D3DRS_ALPHATESTENABLE], DWORD(FALSE));
    // The blend factor keeps its distinct starting value: with blending switched off, Begin has no
    // need to write it.
    EXPECT_EQ(device->renderState[D3DRS_SRCBLEND], 1000u + D3DRS_SRCBLEND);
    EXPECT_EQ(device->renderState[D3DRS_LIGHTING], DWORD(FALSE));
    sprite->End();
}

// Sets up a device that looks as if a mesh had just been drawn, runs a batch over it, and requires
// the earlier state back. The values differ from the usual defaults, so resetting to defaults
// instead of restoring would fail.
TEST_F(D3dxSprite, EndRestoresEverythingBeginSaved) {
    D3DXMATRIX world, view, projection;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    D3DXMatrixScaling(&view, 2, 2, 2);
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 2.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    auto* bound = new MemoryTexture(device, 4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    device->SetTexture(0, bound);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    device->CreateVertexBuffer(360, 0, 0x152, D3DPOOL_MANAGED, &vb, nullptr);
    device->CreateIndexBuffer(72, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    // In Direct3D 9 a draw from user memory unbinds stream 0, and the batch draws that way. The
    // vertex buffer and its stride of 36 therefore come back only if they are put back explicitly.
    device->SetStreamSource(0, vb, 0, 36);
    device->SetIndices(ib);
    device->SetFVF(0x152);

    struct {
        DWORD renderState[D3DRS_COUNT];
        DWORD stageState[D3DMAX_STAGES][D3DTSS_COUNT];
        DWORD samplerState[D3DMAX_STAGES][D3DSAMP_COUNT];
    } before;  // a copy of the state, for comparison
    // Copies the device's arrays before Begin. Each copy uses the size of the destination, so the
    // arrays here have to keep the same dimensions as the device's own.
    std::memcpy(before.renderState, device->renderState, sizeof before.renderState);
    std::memcpy(before.stageState, device->stageState, sizeof before.stageState);
    std::memcpy(before.samplerState, device->samplerState, sizeof before.samplerState);

    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    // These changes come from the caller while the batch is open. End must still return to the
    // values from before Begin, not to the ones Begin set or the ones in force when End is called.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCCOLOR);  // as the engine does per draw
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    sprite->Flush();
    ASSERT_EQ(sprite->End(), D3D_OK);

    for (UINT i = 0; i < D3DRS_COUNT; ++i) EXPECT_EQ(device->renderState[i], before.renderState[i]) << "render " << i;
    for (UINT s = 0; s < D3DMAX_STAGES; ++s)
        for (UINT i = 0; i < D3DTSS_COUNT; ++i)
            EXPECT_EQ(device->stageState[s][i], before.stageState[s][i]) << "stage " << s << " state " << i;
    for (UINT i = 0; i < D3DSAMP_COUNT; ++i) EXPECT_EQ(device->samplerState[0][i], before.samplerState[0][i]);
    // Matrices are compared as bytes, so a restored matrix has to be the saved one exactly and not
    // a recomputed near match.
    EXPECT_EQ(std::memcmp(&device->transforms[D3DTS_WORLD], &world, sizeof world), 0);
    EXPECT_EQ(std::memcmp(&device->transforms[D3DTS_VIEW], &view, sizeof view), 0);
    EXPECT_EQ(std::memcmp(&device->transforms[D3DTS_PROJECTION], &projection, sizeof projection), 0);
    EXPECT_EQ(device->textures[0], bound);
    EXPECT_EQ(device->fvf, 0x152u);
    EXPECT_EQ(device->stream, vb);
    EXPECT_EQ(device->streamStride, 36u);
    EXPECT_EQ(device->indices, ib);

    // References taken while saving were given back.
    EXPECT_EQ(bound->refs(), 2u);  // the test's and the device binding's
    // A binding holds a reference of its own, so it must be undone before the final releases;
    // otherwise they would return 1 instead of 0.
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    EXPECT_EQ(bound->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}

// Uses a recording device in front of the memory device, so that the reads Begin makes can be
// counted as well as the states it leaves behind.
TEST_F(D3dxSprite, DoNotSaveStateLeavesTheSpriteStatesAndReadsNothing) {
    auto* recording = new ondavi::test::RecordingDevice(device);
    ID3DXSprite* s = nullptr;
    ASSERT_EQ(D3DXCreateSprite(recording, &s), D3D_OK);
    // Creating the batch may already have called the device; clearing the log restricts the counts
    // to what Begin and End do.
    recording->clearLog();
    ASSERT_EQ(s->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_DONOTSAVESTATE), D3D_OK);
    s->End();
    EXPECT_EQ(ondavi::test::CountPrefix(recording->log, "GetRenderState"), 0);
    EXPECT_EQ(ondavi::test::CountPrefix(recording->log, "GetTexture"), 0);
    // These are read after End: with nothing saved there is nothing to restore, so the sprite's
    // own states stay on the device and the caller has to set up what it needs next.
    EXPECT_EQ(device->renderState[D3DRS_LIGHTING], DWORD(FALSE));
    EXPECT_EQ(device->renderState[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    s->Release();
    EXPECT_EQ(recording->Release(), 0u);
}

TEST_F(D3dxSprite, DoNotModifyRenderStateSetsNoState) {
    auto* recording = new ondavi::test::RecordingDevice(device);
    ID3DXSprite* s = nullptr;
    ASSERT_EQ(D3DXCreateSprite(recording, &s), D3D_OK);
    recording->clearLog();
    ASSERT_EQ(s->Begin(D3DXSPRITE_DONOTMODIFY_RENDERSTATE), D3D_OK);
    // The counts are taken before End, because this batch still saves state and any calls End
    // makes to restore it would be counted too.
    EXPECT_EQ(ondavi::test::CountPrefix(recording->log, "SetRenderState"), 0);
    EXPECT_EQ(ondavi::test::CountPrefix(recording->log, "SetTextureStageState"), 0);
    EXPECT_EQ(ondavi::test::CountPrefix(recording->log, "SetSamplerState"), 0);
    // 3 is D3DTS_PROJECTION. Nothing has been drawn yet, so the screen-space projection is set by
    // Begin and not put off until a Flush.
    EXPECT_EQ(ondavi::test::CountCalls(recording->log, "SetTransform(3)"), 1);  // still screen space
    s->End();
    s->Release();
    EXPECT_EQ(recording->Release(), 0u);
}

// Texel centres on pixel centres: corner (x, y) of a sprite lands on
// (x - 0.5, y - 0.5) of the target, for any viewport; z goes through.
TEST_F(D3dxSprite, ScreenProjectionPutsTexelCentresOnPixelCentres) {
    // One viewport at the origin, one with an offset origin and one with a narrowed depth range,
    // so that each part of the mapping is exercised.
    const D3DVIEWPORT9 viewports[] = {{0, 0, 1000, 504, 0, 1}, {10, 20, 300, 200, 0, 1}, {0, 0, 640, 480, 0.25f, 0.75f}};
    for (const D3DVIEWPORT9& vp : viewports) {
        // The records pile up on the device across the loop, so they are dropped here to keep
        // draws[0] the draw of this viewport.
        device->draws.clear();
        // This has to come before Begin, which sets the projection and so fixes the viewport the
        // batch is laid out for.
        device->SetViewport(&vp);
        sprite->Begin(D3DXSPRITE_ALPHABLEND);
        // Sprite positions are in pixels of the whole target, not relative to the viewport. For
        // the viewport at (10, 20) the sprite starts at (15, 27) and its corner is expected at
        // (14.5, 26.5).
        D3DXVECTOR3 position(float(vp.X) + 5, float(vp.Y) + 7, 0.3f);
        sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF);
        sprite->End();
        ASSERT_EQ(device->draws.size(), 1u);
        const DrawRecord& d = device->draws[0];
        for (const SpriteVertex& v : VerticesOf(d)) {
            ScreenPoint p = ToScreen(d, vp, v.x, v.y, v.z);
            EXPECT_NEAR(p.x, v.x - 0.5f, 1e-3f);
            EXPECT_NEAR(p.y, v.y - 0.5f, 1e-3f);
            // Depth 0.3 passes the projection unchanged and is then scaled by the viewport: for
            // the range 0.25 to 0.75 that gives 0.25 + 0.3 * 0.5 = 0.4.
            EXPECT_NEAR(p.z, vp.MinZ + 0.3f * (vp.MaxZ - vp.MinZ), 1e-6f);
        }
        // The view is the identity.
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        EXPECT_EQ(std::memcmp(&d.view, &identity, sizeof identity), 0);
    }
}

TEST_F(D3dxSprite, DrawQueuesAQuadThatFlushSends) {
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    // The centre is the point of the sprite that lands on the position, so the left edge is 10 - 4
    // = 6 and the top is 20 - 2 = 18. Adding the 64 by 32 texture gives 70 and 50.
    D3DXVECTOR3 centre(4, 2, 0), position(10, 20, 0.5f);
    ASSERT_EQ(sprite->Draw(texture, nullptr, &centre, &position, 0x80FF0000), D3D_OK);
    EXPECT_TRUE(device->draws.empty()) << "Draw only queues";
    ASSERT_EQ(sprite->Flush(), D3D_OK);
    ASSERT_EQ(device->draws.size(), 1u);
    const DrawRecord& d = device->draws[0];
    EXPECT_EQ(d.kind, DrawRecord::PrimitiveUP);
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1));
    // 12 bytes of position, 4 of colour and 8 of texture coordinates, the same as
    // sizeof(SpriteVertex).
    EXPECT_EQ(d.stride, 24u);
    EXPECT_EQ(d.texture0, texture);
    std::vector<SpriteVertex> v = VerticesOf(d);
    ASSERT_EQ(v.size(), 6u);
    // The limits start outside any value used here, so the first vertex replaces all four.
    float minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const SpriteVertex& p : v) {
        EXPECT_EQ(p.colour, 0x80FF0000u);
        EXPECT_EQ(p.z, 0.5f);
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        // Texture coordinates follow the corner: u 0 at the left, 1 at the right.
        EXPECT_EQ(p.u, p.x == 6.0f ? 0.0f : 1.0f);
        EXPECT_EQ(p.v, p.y == 18.0f ? 0.0f : 1.0f);
    }
    EXPECT_EQ(minX, 6.0f);   // position - centre
    EXPECT_EQ(minY, 18.0f);
    EXPECT_EQ(maxX, 70.0f);  // + texture width
    EXPECT_EQ(maxY, 50.0f);

    // Flushing an empty queue succeeds without a draw, and End, which also flushes, adds none
    // either: the count stays at 1.
    EXPECT_EQ(sprite->Flush(), D3D_OK);  // the queue is empty now
    EXPECT_EQ(sprite->End(), D3D_OK);
    EXPECT_EQ(device->draws.size(), 1u);
}

TEST_F(D3dxSprite, SourceRectangleSetsSizeAndTextureCoordinates) {
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    // RECT is left, top, right, bottom, with right and bottom exclusive, so this part is 24 - 8 =
    // 16 wide and 20 - 4 = 16 high.
    RECT src{8, 4, 24, 20};
    sprite->Draw(texture, &src, nullptr, nullptr, 0xFFFFFFFF);
    sprite->End();
    ASSERT_EQ(device->draws.size(), 1u);
    for (const SpriteVertex& p : VerticesOf(device->draws[0])) {
        EXPECT_TRUE(p.x == 0.0f || p.x == 16.0f);
        EXPECT_TRUE(p.y == 0.0f || p.y == 16.0f);
        // Texture coordinates divide by the full texture's size and not the rectangle's: u runs
        // from 8/64 = 0.125 to 24/64 = 0.375, v from 4/32 = 0.125 to 20/32 = 0.625.
        EXPECT_FLOAT_EQ(p.u, p.x == 0.0f ? 8.0f / 64 : 24.0f / 64);
        EXPECT_FLOAT_EQ(p.v, p.y == 0.0f ? 4.0f / 32 : 20.0f / 32);
    }
}

// Textures of other sizes drawn in turn in one batch: each quad's texture
// coordinates are its own texture's (the batch keeps the last size's
// reciprocals), with the same bits as the source rectangle over that size.
TEST_F(D3dxSprite, TextureCoordinatesFollowEachDrawsTextureSize) {
    MemoryTexture* narrow = new MemoryTexture(device, 16, 32, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    MemoryTexture* flat = new MemoryTexture(device, 64, 8, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    struct Step {
        MemoryTexture* texture;
        UINT width, height;
    };
    // The order matters: the width changes alone, changes back, then the height changes alone,
    // then both. A cached size that was checked in one dimension only would give wrong coordinates
    // in one of these steps.
    const Step steps[] = {{texture, 64, 32}, {narrow, 16, 32}, {texture, 64, 32}, {flat, 64, 8}, {narrow, 16, 32}};
    const RECT src{3, 1, 7, 6};
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    for (const Step& step : steps) {
        ASSERT_EQ(sprite->Draw(step.texture, &src, nullptr, nullptr, 0xFFFFFFFF), D3D_OK);
        // Flushing after each Draw gives one recorded draw per step, so that index i below means
        // the same step in both arrays.
        ASSERT_EQ(sprite->Flush(), D3D_OK);
    }
    sprite->End();
    ASSERT_EQ(device->draws.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Computed through the reciprocal, as the batch does. The sizes are powers of two, so the
        // products are exact and can be compared with EXPECT_EQ: left edge 3 gives 3/64 = 0.046875
        // on the first texture and 3/16 = 0.1875 on the narrow one.
        const float u0 = float(src.left) * (1.0f / float(steps[i].width));
        const float u1 = float(src.right) * (1.0f / float(steps[i].width));
        const float v0 = float(src.top) * (1.0f / float(steps[i].height));
        const float v1 = float(src.bottom) * (1.0f / float(steps[i].height));
        for (const SpriteVertex& p : VerticesOf(device->draws[i])) {
            EXPECT_EQ(p.u, p.x == 0.0f ? u0 : u1);
            EXPECT_EQ(p.v, p.y == 0.0f ? v0 : v1);
        }
    }
    EXPECT_EQ(narrow->Release(), 0u);
    EXPECT_EQ(flat->Release(), 0u);
}

// Both triangles of a quad are wound the same way and cover it exactly.
TEST_F(D3dxSprite, QuadTrianglesCoverTheRectangleOnce) {
    sprite->Begin(0);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    sprite->End();
    std::vector<SpriteVertex> v = VerticesOf(device->draws.at(0));
    float area = 0;
    for (int t = 0; t < 2; ++t) {
        const SpriteVertex &a = v[t * 3], &b = v[t * 3 + 1], &c = v[t * 3 + 2];
        // The cross product is twice the signed area, and with y pointing down a positive value
        // means clockwise. Corners (0, 0), (64, 0), (64, 32) give 64 * 32 = 2048, so that triangle
        // adds 1024, half of the expected total.
        float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_GT(cross, 0.0f) << "triangle " << t << " is not clockwise on screen (y down)";
        area += cross / 2;
    }
    EXPECT_EQ(area, 64.0f * 32.0f);
}

// Draw takes a copy of the current transform with the quad. A caller can therefore set another one
// straight away without a Flush in between.
TEST_F(D3dxSprite, TransformAtDrawTimeBecomesTheWorldOfThatDraw) {
    D3DXMATRIX m;
    D3DXVECTOR2 scaling(0.5f, 0.5f), translation(100, 50);
    D3DXMatrixTransformation2D(&m, nullptr, 0, &scaling, nullptr, 0, &translation);
    // _43 is the z translation. The quad is drawn at z 0, so this term alone decides its depth.
    m._43 = 0.889779f;
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    ASSERT_EQ(sprite->SetTransform(&m), D3D_OK);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    D3DXMATRIX identity, got;
    D3DXMatrixIdentity(&identity);
    sprite->SetTransform(&identity);  // after the Draw: does not change it
    sprite->GetTransform(&got);
    EXPECT_EQ(std::memcmp(&got, &identity, sizeof got), 0);
    sprite->End();
    ASSERT_EQ(device->draws.size(), 1u);
    const DrawRecord& d = device->draws[0];
    EXPECT_EQ(std::memcmp(&d.world, &m, sizeof m), 0);
    // The half-size sprite covers (100, 50) .. (132, 66) at depth 0.889779.
    ScreenPoint far = ToScreen(d, device->viewport, 64, 32, 0);
    // The far corner of the 64 by 32 texture maps to 64 * 0.5 + 100 = 132 and 32 * 0.5 + 50 = 66,
    // less the half pixel that the projection takes off.
    EXPECT_NEAR(far.x, 132 - 0.5f, 1e-3f);
    EXPECT_NEAR(far.y, 66 - 0.5f, 1e-3f);
    EXPECT_NEAR(far.z, 0.889779f, 1e-6f);
}

// Every term of the batch's transform is kept as it was given, bit for
// bit, and reaches the draw's world matrix so.
TEST_F(D3dxSprite, TransformKeepsEveryTermBitForBit) {
    D3DXMATRIX m;
    // The sixteen values all differ, so a transposed or misplaced term cannot go unnoticed.
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = 1.0f + static_cast<float>(i) / 7;
    // Negative zero equals zero and a NaN differs even from itself, so float comparison could not
    // check these two terms. The byte comparisons below can, and they would also catch a batch
    // that rebuilt the last column from constants.
    m._14 = -0.0f;
    m._34 = std::nanf("");
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    ASSERT_EQ(sprite->SetTransform(&m), D3D_OK);
    D3DXMATRIX got;
    ASSERT_EQ(sprite->GetTransform(&got), D3D_OK);
    EXPECT_EQ(std::memcmp(&got, &m, sizeof m), 0);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    sprite->End();
    ASSERT_EQ(device->draws.size(), 1u);
    EXPECT_EQ(std::memcmp(&device->draws[0].world, &m, sizeof m), 0);
}

// Render states are not stored with a queued quad: the quads of one flush share whatever the
// device holds at that moment. A caller who wants other blend factors for the next sprite has to
// flush before changing them.
TEST_F(D3dxSprite, FlushDrawsWithTheStatesInForceThen) {
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCCOLOR);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    sprite->Flush();
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    sprite->Flush();
    sprite->End();
    ASSERT_EQ(device->draws.size(), 2u);
    EXPECT_EQ(device->draws[0].renderState[D3DRS_SRCBLEND], DWORD(D3DBLEND_INVSRCCOLOR));
    EXPECT_EQ(device->draws[0].renderState[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(device->draws[1].renderState[D3DRS_SRCBLEND], DWORD(D3DBLEND_ONE));
    EXPECT_EQ(device->draws[1].renderState[D3DRS_DESTBLEND], DWORD(D3DBLEND_ZERO));
}

// A new device draw starts when the texture or the transform differs from the previous quad's. The
// four quads here become three draws, of two, one and one quads, and are not regrouped by texture.
TEST_F(D3dxSprite, QueuedQuadsAreDrawnInOrderAndBatchedWhenAlike) {
    auto* other = new MemoryTexture(device, 16, 16, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    D3DXVECTOR3 a(0, 0, 0), b(100, 0, 0), c(200, 0, 0);
    sprite->Draw(texture, nullptr, nullptr, &a, 0xFFFFFFFF);
    sprite->Draw(texture, nullptr, nullptr, &b, 0xFFFFFFFF);  // same texture and transform: same draw
    sprite->Draw(other, nullptr, nullptr, &c, 0xFFFFFFFF);
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 5, 0, 0);
    sprite->SetTransform(&moved);
    sprite->Draw(other, nullptr, nullptr, &a, 0xFFFFFFFF);  // another transform: another draw
    // One reference is the test's own and one belongs to each of the two queued quads, so a caller
    // may release a texture between Draw and Flush.
    EXPECT_EQ(other->refs(), 3u) << "each queued draw holds its texture";
    sprite->End();
    EXPECT_EQ(other->refs(), 1u) << "Flush gives the references back";
    ASSERT_EQ(device->draws.size(), 3u);
    EXPECT_EQ(device->draws[0].texture0, texture);
    EXPECT_EQ(device->draws[0].primitiveCount, 4u);
    // Six vertices make a quad, so index 6 is the first vertex of the second one, drawn at x 100.
    EXPECT_EQ(VerticesOf(device->draws[0])[6].x, 100.0f);
    EXPECT_EQ(device->draws[1].texture0, other);
    EXPECT_EQ(device->draws[1].primitiveCount, 2u);
    EXPECT_EQ(device->draws[2].texture0, other);
    EXPECT_EQ(device->draws[2].world._41, 5.0f);
    EXPECT_EQ(other->Release(), 0u);
}

// More quads than the batch first keeps room for, queued before one flush:
// one draw, every quad's vertices in the order drawn.
TEST_F(D3dxSprite, ManyQueuedQuadsReachTheDeviceInOrder) {
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        const D3DXVECTOR3 at(static_cast<float>(i), static_cast<float>(2 * i), 0);
        // Position and colour both carry the quad's number, so a quad that is lost, repeated or
        // moved while the queue grows shows which one it was.
        ASSERT_EQ(sprite->Draw(texture, nullptr, nullptr, &at, 0xFF000000u | static_cast<DWORD>(i)), D3D_OK);
    }
    sprite->End();
    ASSERT_EQ(device->draws.size(), 1u);
    EXPECT_EQ(device->draws[0].primitiveCount, static_cast<UINT>(2 * count));
    const auto vertices = VerticesOf(device->draws[0]);
    ASSERT_EQ(vertices.size(), static_cast<size_t>(6 * count));
    for (int i = 0; i < count; ++i) {
        // Vertex 0 lies on the left edge and vertex 5 on the bottom edge. Quad 10 therefore starts
        // at x 10 and has its bottom at 20 + 32 = 52.
        EXPECT_EQ(vertices[6 * i].x, static_cast<float>(i)) << i;
        EXPECT_EQ(vertices[6 * i + 5].y, static_cast<float>(2 * i + 32)) << i;  // the texture is 32 high
        EXPECT_EQ(vertices[6 * i + 4].colour, 0xFF000000u | static_cast<DWORD>(i)) << i;
    }
}

// A device that draws quad lists gets each run of quads as one, four
// corners a quad: the corners of the triangles a device without them gets,
// a, b, c of the first triangle and the second's last, with the same
// states, textures and transforms; many quads past the batch's first
// room, in object space too. Both batches' references come back.
TEST_F(D3dxSprite, QuadListsCarryTheCornersOfTheTriangles) {
    // Screen space and object space each run once. In each round the same calls go to the
    // fixture's batch and to one on a quad-list device, and the two recordings are then compared
    // quad by quad.
    for (DWORD flags : {DWORD{D3DXSPRITE_ALPHABLEND}, DWORD{D3DXSPRITE_OBJECTSPACE}}) {
        SCOPED_TRACE(flags);
        MemoryQuadListDevice lists;
        lists.fillDistinctState();
        ID3DXSprite* listed = nullptr;
        ASSERT_EQ(D3DXCreateSprite(&lists, &listed), D3D_OK);
        auto* mine = new MemoryTexture(&lists, 64, 32, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
        auto* other = new MemoryTexture(device, 16, 16, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
        auto* otherMine = new MemoryTexture(&lists, 16, 16, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
        // The fixture's device keeps its records over both rounds, while the quad-list device is
        // new in each; this offset finds the round's own triangle draws.
        const size_t drawsBefore = device->draws.size();
        for (int pass = 0; pass < 2; ++pass) {
            ID3DXSprite* batch = pass == 0 ? sprite : listed;
            // Each batch draws with textures created on its own device; the sizes match, so the
            // texture coordinates must match too.
            IDirect3DTexture9* first = pass == 0 ? static_cast<IDirect3DTexture9*>(texture) : mine;
            IDirect3DTexture9* second = pass == 0 ? static_cast<IDirect3DTexture9*>(other) : otherMine;
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            batch->SetTransform(&identity);  // the fixture's batch keeps the last pass's
            ASSERT_EQ(batch->Begin(flags), D3D_OK);
            const RECT src{3, 2, 11, 30};
            // Whole-texture and part-texture quads alternate, yet they share texture and transform
            // and so stay in one draw: 70 quads, recorded as 140 triangles on one device and 70
            // quads on the other.
            for (int i = 0; i < 70; ++i) {
                const D3DXVECTOR3 at(static_cast<float>(i), static_cast<float>(3 * i), 0.25f);
                ASSERT_EQ(batch->Draw(first, i % 2 ? &src : nullptr, nullptr, &at, 0x80000000u | static_cast<DWORD>(i)),
                          D3D_OK);
            }
            D3DXMATRIX moved;
            D3DXMatrixTranslation(&moved, 5, 0, 0);
            // The new transform, together with the other texture, forces a second draw holding
            // just this one quad.
            batch->SetTransform(&moved);
            const D3DXVECTOR3 centre(2, 1, 0);
            ASSERT_EQ(batch->Draw(second, nullptr, &centre, nullptr, 0xFFFFFFFFu), D3D_OK);
            ASSERT_EQ(batch->End(), D3D_OK);
        }
        ASSERT_EQ(device->draws.size() - drawsBefore, 2u);
        ASSERT_EQ(lists.draws.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const DrawRecord& t = device->draws[drawsBefore + k];
            const DrawRecord& q = lists.draws[k];
            EXPECT_EQ(t.kind, DrawRecord::PrimitiveUP);
            EXPECT_EQ(q.kind, DrawRecord::QuadListUP);
            EXPECT_EQ(2 * q.primitiveCount, t.primitiveCount);
            EXPECT_EQ(q.stride, t.stride);
            EXPECT_EQ(q.fvf, t.fvf);
            EXPECT_EQ(std::memcmp(&q.world, &t.world, sizeof q.world), 0);
            EXPECT_EQ(std::memcmp(&q.view, &t.view, sizeof q.view), 0);
            EXPECT_EQ(std::memcmp(&q.projection, &t.projection, sizeof q.projection), 0);
            EXPECT_EQ(q.renderState, t.renderState);
            EXPECT_EQ(q.texture0, k == 0 ? static_cast<IDirect3DBaseTexture9*>(mine) : otherMine);
            const auto six = VerticesOf(t), four = VerticesOf(q);
            ASSERT_EQ(six.size(), 6u * q.primitiveCount);
            ASSERT_EQ(four.size(), 4u * q.primitiveCount);
            for (size_t i = 0; i < q.primitiveCount; ++i) {
                // Maps the six triangle vertices to the four corners of a quad. The second
                // triangle reuses corners 0 and 2, so vertex 3 must equal corner 0 and vertex 5
                // corner 3.
                const int from[6] = {0, 1, 2, 0, 2, 3};
                for (int j = 0; j < 6; ++j)
                    EXPECT_EQ(std::memcmp(&six[6 * i + j], &four[4 * i + from[j]], sizeof(SpriteVertex)), 0)
                        << "quad " << i << " vertex " << j;
            }
        }
        // The batch is released before the textures are counted, and the bindings are cleared
        // before the device is, since each of these may hold references to the next.
        listed->Release();
        EXPECT_EQ(mine->Release(), 0u);
        EXPECT_EQ(otherMine->Release(), 0u);
        EXPECT_EQ(other->Release(), 0u);
        for (auto*& t : lists.textures) {
            if (t) t->Release();
            t = nullptr;
        }
        EXPECT_EQ(lists.Release(), 0u);
    }
}

// With the object-space flag the view and projection of the device stay in force, and the batch's
// transform is placed in front of the device's world matrix.
TEST_F(D3dxSprite, ObjectSpaceKeepsTheDeviceTransforms) {
    D3DXMATRIX world, view, projection, transform;
    D3DXMatrixTranslation(&world, 0, 0, 7);
    D3DXMatrixScaling(&view, 3, 3, 3);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 10.0f);
    D3DXMatrixScaling(&transform, 2, 2, 2);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    sprite->Begin(D3DXSPRITE_OBJECTSPACE);
    sprite->SetTransform(&transform);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    sprite->End();
    ASSERT_EQ(device->draws.size(), 1u);
    const DrawRecord& d = device->draws[0];
    EXPECT_EQ(std::memcmp(&d.view, &view, sizeof view), 0);
    EXPECT_EQ(std::memcmp(&d.projection, &projection, sizeof projection), 0);
    D3DXMATRIX expected;
    // The sprite's transform applies first, then the world. Here z becomes 2z + 7; multiplied the
    // other way round it would be 2(z + 7), which puts 14 instead of 7 into _43.
    D3DXMatrixMultiply(&expected, &transform, &world);
    EXPECT_EQ(std::memcmp(&d.world, &expected, sizeof expected), 0);
}

// Draw, Flush and End need an open batch and Begin a closed one; a refused call leaves the batch
// as it was.
TEST_F(D3dxSprite, CallsOutOfOrderAreRefused) {
    EXPECT_EQ(sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->Flush(), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);
    ASSERT_EQ(sprite->Begin(0), D3D_OK);
    // The second Begin fails without closing the first: End still succeeds below. The null texture
    // is refused before anything is queued, so that End draws nothing.
    EXPECT_EQ(sprite->Begin(0), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->Draw(nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->End(), D3D_OK);
    EXPECT_TRUE(device->draws.empty());
    EXPECT_EQ(sprite->SetTransform(nullptr), D3DERR_INVALIDCALL);
    // Starts as a valid pointer so that the check can see it overwritten with null on failure. It
    // is only a copy; the fixture's batch is not touched.
    ID3DXSprite* none = sprite;
    EXPECT_EQ(D3DXCreateSprite(nullptr, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(D3DXCreateSprite(device, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(D3dxSprite, LostBatchRefusesBeginUntilReset) {
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(texture->refs(), 2u);
    // Called while the batch is open and a quad is queued. The quad's texture reference is given
    // back without a draw, and the batch counts as closed, so the End below is refused.
    ASSERT_EQ(sprite->OnLostDevice(), D3D_OK);
    EXPECT_EQ(texture->refs(), 1u) << "the queue is dropped";
    EXPECT_TRUE(device->draws.empty());
    EXPECT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);
    // After the reset the same batch object works again; it does not have to be created anew.
    ASSERT_EQ(sprite->OnResetDevice(), D3D_OK);
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    sprite->Draw(texture, nullptr, nullptr, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(sprite->End(), D3D_OK);
    EXPECT_EQ(device->draws.size(), 1u);
}

}  // namespace

// ---- on the software device: what reaches the pixels ---------------------------

namespace {


// A managed A8R8G8B8 texture filled by `texel(i, j)`.
template <class Fn>
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, UINT w, UINT h, Fn texel) {
    // The caller owns the returned texture and releases it. EXPECT is used here because gtest's
    // ASSERT macros return without a value and so need a void function.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT j = 0; j < h; ++j) {
        // Pitch is in bytes and may exceed w * 4, so rows are stepped through a byte pointer and
        // only then read as 32-bit texels.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + j * lr.Pitch);
        for (UINT i = 0; i < w; ++i) row[i] = texel(i, j);
    }
    t->UnlockRect(0);
    return t;
}

// Runs a batch on a software device inside an open scene, over a black target with the depth at
// its farthest, so that whatever differs from black or from full depth came from the test's own
// drawing.
class D3dxSpritePixels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.createResult, D3D_OK);
        ASSERT_EQ(D3DXCreateSprite(h.device, &sprite), D3D_OK);
        // Black is what the tests expect outside a sprite, and depth 1.0 lets a first sprite at
        // any smaller depth pass the device's depth test.
        h.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        h.device->BeginScene();
    }
    void TearDown() override {
        h.device->EndScene();
        // The picture is saved only when a check has failed, under the test's name, and after
        // EndScene so that the scene is finished.
        if (HasFailure()) h.saveBackBuffer(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // gtest runs TearDown even when SetUp stopped at a failed assertion, so the batch may not
        // have been created.
        if (sprite) sprite->Release();
    }
    // The back buffer's colour at (x, y) without the unused top byte.
    uint32_t rgb(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * 64 + x] & 0xFFFFFF; }
    // Draws `t` once with the given transform and flags, then ends the batch.
    void drawOnce(IDirect3DTexture9* t, const D3DXMATRIX* transform, const RECT* src = nullptr,
                  DWORD flags = D3DXSPRITE_ALPHABLEND) {
        ASSERT_EQ(sprite->Begin(flags), D3D_OK);
        // The batch keeps its transform from one Begin to the next, so passing null draws with the
        // last one set and not with the identity.
        if (transform) sprite->SetTransform(transform);
        ASSERT_EQ(sprite->Draw(t, src, nullptr, nullptr, 0xFFFFFFFF), D3D_OK);
        ASSERT_EQ(sprite->End(), D3D_OK);
    }
    // Scales about the top left corner and then moves: placed(20, 10, 0.5, 0.5) sends corner (16,
    // 8) to (28, 14). Sprites drawn without a position have z 0, so depth goes in as the z
    // translation.
    D3DXMATRIX placed(float x, float y, float sx = 1, float sy = 1, float depth = 0) {
        D3DXMATRIX m;
        D3DXVECTOR2 scaling(sx, sy), translation(x, y);
        D3DXMatrixTransformation2D(&m, nullptr, 0, &scaling, nullptr, 0, &translation);
        m._43 = depth;
        return m;
    }

    // The width of 64 is also the row length used to index the back buffer in rgb and in the
    // tests, so the two have to change together.
    SoftDeviceHarness h{{.width = 64, .height = 32}};
    ID3DXSprite* sprite = nullptr;
};

TEST_F(D3dxSpritePixels, TexelsLandOnPixelsOneToOne) {
    // Red depends on the column and green on the row, so all 35 texels differ; the largest values,
    // 40 + 6 * 30 = 220 and 20 + 4 * 40 = 180, still fit in a byte. A shift of even part of a
    // texel would blend neighbours and change the colours.
    auto texel = [](UINT i, UINT j) { return 0xFF000000u | (40 + i * 30) << 16 | (20 + j * 40) << 8 | 0x80; };
    IDirect3DTexture9* t = MakeTexture(h.device, 7, 5, texel);
    D3DXMATRIX m = placed(10, 6);
    drawOnce(t, &m);
    std::vector<uint32_t> px = h.backBuffer();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // The right and bottom edges are exclusive: 7 by 5 texels at (10, 6) fill x 10 to 16
            // and y 6 to 10.
            bool inside = x >= 10 && x < 17 && y >= 6 && y < 11;
            uint32_t expected = inside ? texel(UINT(x - 10), UINT(y - 6)) & 0xFFFFFF : 0;
            // ASSERT stops at the first wrong pixel; EXPECT could report up to 64 * 32 = 2048 of
            // them.
            ASSERT_EQ(rgb(px, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    t->Release();
}

TEST_F(D3dxSpritePixels, HalfScaleCoversHalfTheArea) {
    // A single colour makes the result independent of filtering, so the test looks at coverage
    // alone.
    IDirect3DTexture9* t = MakeTexture(h.device, 16, 8, [](UINT, UINT) { return 0xFF00FF00u; });
    D3DXMATRIX m = placed(20, 10, 0.5f, 0.5f);
    drawOnce(t, &m);
    std::vector<uint32_t> px = h.backBuffer();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // 16 by 8 texels at half scale are 8 by 4 pixels: x 20 to 27 and y 10 to 13.
            bool inside = x >= 20 && x < 28 && y >= 10 && y < 14;
            ASSERT_EQ(rgb(px, x, y), inside ? 0x00FF00u : 0u) << "pixel (" << x << ", " << y << ")";
        }
    t->Release();
}

TEST_F(D3dxSpritePixels, SourceRectangleDrawsThatPartAtThePosition) {
    // Quadrants: red, green / blue, white.
    auto quadrant = [](UINT i, UINT j) {
        static const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
        // Row half times two plus column half: texel (12, 3) gives 0 * 2 + 1 = 1, green.
        return colours[(j >= 8) * 2 + (i >= 8)];
    };
    IDirect3DTexture9* t = MakeTexture(h.device, 16, 16, quadrant);
    RECT src{8, 0, 16, 8};  // the green quadrant
    D3DXMATRIX m = placed(30, 4);
    drawOnce(t, &m, &src);
    std::vector<uint32_t> px = h.backBuffer();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // The part starts at the position itself; the rectangle's left edge of 8 does not
            // shift it. The neighbouring quadrants must not bleed in at the borders, which holds
            // because texel centres fall on pixel centres.
            bool inside = x >= 30 && x < 38 && y >= 4 && y < 12;
            ASSERT_EQ(rgb(px, x, y), inside ? 0x00FF00u : 0u) << "pixel (" << x << ", " << y << ")";
        }
    t->Release();
}

// The engine sets each draw's blend factors after Begin and flushes each
// draw alone: every flush blends with the factors in force at that moment.
TEST_F(D3dxSpritePixels, EachFlushBlendsWithItsOwnFactors) {
    // Three different channel values in the background, and three in the texel, show whether each
    // channel is blended with its own numbers.
    h.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
    IDirect3DTexture9* t = MakeTexture(h.device, 4, 4, [](UINT, UINT) { return 0x80C08040u; });
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    // The sprites are 4 wide and 8 apart, so each one blends with the plain background and not
    // with its neighbour.
    const struct {
        float x;
        DWORD src, dest;
    } draws[] = {{0, D3DBLEND_ONE, D3DBLEND_ZERO},
                 {8, D3DBLEND_ZERO, D3DBLEND_ONE},
                 {16, D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA},
                 {24, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}};
    for (const auto& d : draws) {
        h.device->SetRenderState(D3DRS_SRCBLEND, d.src);
        h.device->SetRenderState(D3DRS_DESTBLEND, d.dest);
        D3DXMATRIX m = placed(d.x, 0);
        sprite->SetTransform(&m);
        sprite->Draw(t, nullptr, nullptr, nullptr, 0xFFFFFFFF);
        sprite->Flush();
    }
    sprite->End();
    // Blend factors are back to what they were before Begin.
    DWORD value = 0;
    // ONE and ZERO are the Direct3D 9 defaults, which nothing has changed before Begin in this
    // test.
    h.device->GetRenderState(D3DRS_SRCBLEND, &value);
    EXPECT_EQ(value, DWORD(D3DBLEND_ONE));
    h.device->GetRenderState(D3DRS_DESTBLEND, &value);
    EXPECT_EQ(value, DWORD(D3DBLEND_ZERO));

    std::vector<uint32_t> px = h.backBuffer();
    auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    // Reads row 1, inside the 4-pixel-high sprites, and allows a difference of 1 per channel for
    // rounding in the blender.
    auto expect = [&](int x, int r, int g, int b) {
        uint32_t c = px[size_t(1) * 64 + x];
        EXPECT_NEAR(channel(c, 16), r, 1) << "x " << x;
        EXPECT_NEAR(channel(c, 8), g, 1) << "x " << x;
        EXPECT_NEAR(channel(c, 0), b, 1) << "x " << x;
    };
    const double a = 0x80 / 255.0;
    // Source times its factor plus destination times its factor, on the 0 to 255 scale, rounded to
    // the nearest integer.
    auto mix = [&](int s, int dst, double sf, double df) { return int(std::lround(s * sf + dst * df)); };
    expect(1, 0xC0, 0x80, 0x40);  // ONE, ZERO: the texel
    expect(9, 0x20, 0x40, 0x60);  // ZERO, ONE: the background
    // INVSRCCOLOR gives each channel its own source factor, while the destination factor comes
    // from alpha. Red is 192 * (1 - 192/255) + 32 * (1 - 128/255), about 47.4 + 15.9, so 63.
    expect(17, mix(0xC0, 0x20, 1 - 0xC0 / 255.0, 1 - a), mix(0x80, 0x40, 1 - 0x80 / 255.0, 1 - a),
           mix(0x40, 0x60, 1 - 0x40 / 255.0, 1 - a));
    // Ordinary alpha blending: red is 192 * 0.502 + 32 * 0.498, about 112.
    expect(25, mix(0xC0, 0x20, a, 1 - a), mix(0x80, 0x40, a, 1 - a), mix(0x40, 0x60, a, 1 - a));
    expect(40, 0x20, 0x40, 0x60);  // untouched
    t->Release();
}

// The z of the transform is the depth the sprite writes and is tested with.
TEST_F(D3dxSpritePixels, DepthOfTheDrawReachesTheDepthBuffer) {
    IDirect3DTexture9* red = MakeTexture(h.device, 8, 8, [](UINT, UINT) { return 0xFFFF0000u; });
    IDirect3DTexture9* blue = MakeTexture(h.device, 8, 8, [](UINT, UINT) { return 0xFF0000FFu; });
    D3DXMATRIX near = placed(4, 4, 1, 1, 0.889779f);
    // The batch leaves the depth states alone, so the device's own depth test and depth writes
    // apply to the sprites.
    drawOnce(red, &near);
    // Depths are read as 16-bit values, with 65535 for the cleared 1.0; 0.889779 comes to about
    // 58312.
    EXPECT_NEAR(h.depthAt(6, 6), 0.889779 * 65535, 1.0);
    EXPECT_EQ(h.depthAt(2, 2), 65535);
    D3DXMATRIX behind = placed(8, 4, 1, 1, 0.95f);  // overlaps the red one at x 8..11
    drawOnce(blue, &behind);
    std::vector<uint32_t> px = h.backBuffer();
    // At x 9 both sprites cover the pixel, and 0.95 fails against the stored 0.889779 although
    // blue is drawn later. At x 13 blue meets only the cleared depth and passes.
    EXPECT_EQ(rgb(px, 9, 6), 0xFF0000u) << "the farther sprite is hidden";
    EXPECT_EQ(rgb(px, 13, 6), 0x0000FFu) << "and drawn where nothing is nearer";
    EXPECT_NEAR(h.depthAt(13, 6), 0.95 * 65535, 1.0);
    red->Release();
    blue->Release();
}

TEST_F(D3dxSpritePixels, AlphaTestKeepsTransparentTexelsOutOfTheDepthBuffer) {
    // Left half transparent, right half opaque.
    IDirect3DTexture9* t = MakeTexture(h.device, 8, 4, [](UINT i, UINT) { return i < 4 ? 0x00FFFFFFu : 0xFFFFFFFFu; });
    D3DXMATRIX m = placed(0, 0, 1, 1, 0.5f);
    // Alpha blending turns the alpha test on as well, which discards pixels of alpha 0 before they
    // can write depth.
    drawOnce(t, &m);
    // The depth is what proves the test at work: the transparent texels are white, but blending at
    // alpha 0 would leave the target black even if those pixels were not discarded.
    for (int x = 0; x < 8; ++x) {
        if (x < 4)
            EXPECT_EQ(h.depthAt(x, 1), 65535) << x;
        else
            EXPECT_NEAR(h.depthAt(x, 1), 0.5 * 65535, 1.0) << x;
    }
    std::vector<uint32_t> px = h.backBuffer();
    EXPECT_EQ(rgb(px, 1, 1), 0u);
    EXPECT_EQ(rgb(px, 6, 1), 0xFFFFFFu);
    t->Release();
}

}  // namespace

}  // namespace ondavi::test
