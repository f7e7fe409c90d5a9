// The sprite draw queue and the text draw queue: what a queued draw copies,
// what reaches the device and the batch per draw, and what stays queued.
#include <cmath>

#include "layer2d/layer2d.h"
#include "tests/layer2d/capturing_sprite.h"
#include "tests/support/bare_engine.h"

namespace ondavi::test {
namespace {

// Checks both queues against a recording device and recording batches, so results are read from a
// call log and captured draws instead of pixels. The tests plant sprite and font records straight
// into the engine's lists, queue draws on them, look at the queued records, then render and
// compare what was sent. Batch and device write to one shared log, which makes the order of render
// states and batch calls visible. Where a test compares the whole log, nothing may be logged
// before the calls it is about.
class SpriteQueueTest : public BareEngineTest {
protected:
    void SetUp() override {
        BareEngineTest::SetUp();
        // Joined to the device's log, so that SetRenderState and batch calls interleave in one
        // list in the order they were made.
        batch.log = &device->log;
    }
    // A sprite as MakeSpriteFromTexture leaves it, drawing `texture`.
    Handle AddSprite(CapturingSprite* batch, FakeTexture* texture, int width, int height) {
        const Handle t = HandleOf(AddTexture(texture, 4.0f));
        // The handle returned below is this record's address, so handles from earlier calls stay
        // usable only because the list does not move its records when it grows.
        SpriteRecord& s = Engine().spriteList->emplace_back();
        s.batch = batch;
        s.texture = t;
        s.width = width;
        s.height = height;
        // Half the size, so a 200 x 100 sprite turns and scales about (100, 50). The translations
        // expected further down all include this offset.
        s.centre = D3DXVECTOR3(width / 2.0f, height / 2.0f, 0);
        s.scale = {1.0f, 1.0f};
        // These three show up in the expected logs as numbers: 16 in Begin, 5 as the source factor
        // and 6 as the destination factor.
        s.beginFlags = D3DXSPRITE_ALPHABLEND;
        s.srcBlend = D3DBLEND_SRCALPHA;
        s.destBlend = D3DBLEND_INVSRCALPHA;
        return HandleOf(s);
    }
    // A plain cast with no lookup, so the handle must belong to a sprite still in the list.
    static SpriteRecord& Sprite(Handle h) { return *reinterpret_cast<SpriteRecord*>(h); }
    std::vector<SpriteDraw>& queue() { return *Engine().spriteDrawQueue; }

    // Near plane 1, far plane 1000, the angle turned into radians. The log is cleared at the end
    // because setting the transform would otherwise count among the calls a test examines.
    void SetLauncherProjection() {
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 45.0f * 0.017453f, 1000.0f / 504.0f, 1.0f, 1000.0f);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->clearLog();
    }

    FakeTexture texture{200, 100};
    CapturingSprite batch;
};

// A queued draw is a snapshot: the look is copied from the sprite record at the time of the call,
// so one sprite can be queued several times with different settings.
TEST_F(SpriteQueueTest, QueuedDrawCopiesTheSpritesLook) {
    const Handle s = AddSprite(&batch, &texture, 200, 100);
    Sprite(s).rotation = 0.25f;
    Sprite(s).scale = {0.5f, 2.0f};
    Sprite(s).depth = 0.75f;
    Sprite(s).srcBlend = 4;
    Sprite(s).destBlend = 2;
    // Negative positions are kept as they are, while an alpha of 0x1FF, too large for a byte, is
    // queued as 0xFF.
    EXPECT_EQ(QueueSpriteDraw(s, 12, -7, 0x1FF), 1);
    ASSERT_EQ(queue().size(), 1u);
    const SpriteDraw& d = queue()[0];
    EXPECT_EQ(d.sprite, s);
    EXPECT_EQ(d.x, 12.0f);
    EXPECT_EQ(d.y, -7.0f);
    EXPECT_EQ(d.rotation, 0.25f);
    EXPECT_EQ(d.scaleX, 0.5f);
    EXPECT_EQ(d.scaleY, 2.0f);
    EXPECT_EQ(d.depth, 0.75f);
    EXPECT_EQ(d.alpha, 0xFF);
    EXPECT_EQ(d.srcBlend, 4);
    EXPECT_EQ(d.destBlend, 2);
    EXPECT_EQ(d.hasSourceRect, 0);

    // Later changes reach only later draws.
    Sprite(s).depth = 0.5f;
    // 9 lies within the accepted range of 1 to 13, so both factors really change on the record,
    // yet the first queued draw must still hold 4.
    SetSpriteBlend(s, 9, 9);
    EXPECT_EQ(DrawSprite(s, 0, 0), 1);
    EXPECT_EQ(queue()[0].depth, 0.75f);
    EXPECT_EQ(queue()[0].srcBlend, 4);
    EXPECT_EQ(queue()[1].depth, 0.5f);
    EXPECT_EQ(queue()[1].srcBlend, 9);
    EXPECT_EQ(queue()[1].alpha, 255);
    EXPECT_TRUE(device->log.empty());  // nothing is drawn when queued
}

// The call takes a corner and a size, the queue stores edges: 32 + 16 gives right = 48 and 16 + 16
// gives bottom = 32.
TEST_F(SpriteQueueTest, DrawSpriteRectKeepsItsRectangle) {
    const Handle s = AddSprite(&batch, &texture, 320, 48);
    EXPECT_EQ(DrawSpriteRect(s, 5, 6, 32, 16, 16, 16, 0x80), 1);
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0].hasSourceRect, 1);
    EXPECT_EQ(queue()[0].sourceRect.left, 32);
    EXPECT_EQ(queue()[0].sourceRect.top, 16);
    EXPECT_EQ(queue()[0].sourceRect.right, 48);
    EXPECT_EQ(queue()[0].sourceRect.bottom, 32);
    EXPECT_EQ(queue()[0].alpha, 0x80);
}

TEST_F(SpriteQueueTest, HandlesOfNoSpriteQueueNothing) {
    AddSprite(&batch, &texture, 8, 8);
    // A live handle of the wrong kind. It is not zero and points to a real record, so only a
    // search of the sprite list can tell that it is no sprite.
    const Handle textureHandle = HandleOf(Engine().textureList->front());
    for (Handle h : {Handle{0}, textureHandle}) {
        EXPECT_EQ(DrawSprite(h, 0, 0), 0);
        EXPECT_EQ(QueueSpriteDraw(h, 0, 0, 255), 0);
        EXPECT_EQ(DrawSpriteRect(h, 0, 0, 0, 0, 1, 1, 255), 0);
        EXPECT_EQ(SetSpriteDepth(h, 9.0f), 0);
        EXPECT_EQ(SetSpriteBlend(h, 1, 1), 0);
        EXPECT_EQ(SetSpriteScale(h, 50, 50), 0);
    }
    EXPECT_TRUE(queue().empty());
}

TEST_F(SpriteQueueTest, EachDrawIsSentAloneWithItsOwnBlendFactors) {
    const Handle s = AddSprite(&batch, &texture, 200, 100);
    DrawSprite(s, 0, 0);
    SetSpriteBlend(s, 4, 6);
    DrawSprite(s, 10, 20);
    EXPECT_EQ(RenderSprite(s), 0);
    // One Begin and End enclose both draws, but each draw sets its factors (states 19 and 20)
    // first and flushes last. A D3DX sprite batch may hold draws back until a flush, so without it
    // the first draw could be rendered with the second one's factors. State 20 is sent again
    // although it is still 6.
    EXPECT_EQ(device->log,
              (CallLog{"batch.Begin(16)", "SetRenderState(19, 5)", "SetRenderState(20, 6)", "batch.SetTransform",
                       "batch.Draw", "batch.Flush", "SetRenderState(19, 4)", "SetRenderState(20, 6)",
                       "batch.SetTransform", "batch.Draw", "batch.Flush", "batch.End"}));
    EXPECT_TRUE(queue().empty());
    ASSERT_EQ(batch.draws.size(), 2u);
    // Drawn twice, in the order of the calls.
    EXPECT_EQ(batch.draws[0].transform._41, 100.0f);
    // Position plus centre at scale 1: 10 + 100 = 110 across and 20 + 50 = 70 down.
    EXPECT_EQ(batch.draws[1].transform._41, 110.0f);
    EXPECT_EQ(batch.draws[1].transform._42, 70.0f);
}

TEST_F(SpriteQueueTest, DrawArgumentsAndTransform) {
    const Handle s = AddSprite(&batch, &texture, 200, 100);
    SetSpriteScale(s, 50.0f, 50.0f);
    Sprite(s).depth = 0.889779f;
    QueueSpriteDraw(s, 100, 50, 0x40);
    DrawSpriteRect(s, 3, 4, 10, 20, 16, 8, 255);
    RenderSprite(s);
    ASSERT_EQ(batch.draws.size(), 2u);

    const CapturingSprite::Drawn& a = batch.draws[0];
    EXPECT_EQ(a.texture, &texture);
    EXPECT_FALSE(a.sourceRect.has_value());
    // The centre is handed over in unscaled texels even at half scale, because the transform
    // applies the scale to it as well.
    EXPECT_EQ(a.centre.x, 100.0f);
    EXPECT_EQ(a.centre.y, 50.0f);
    EXPECT_EQ(a.centre.z, 0.0f);
    // No position argument is passed; the transform alone places the sprite.
    EXPECT_FALSE(a.hasPosition);
    // The queued alpha goes into the top byte over white, so the texture's colours are not tinted.
    EXPECT_EQ(a.colour, 0x40FFFFFFu);
    // Scaled about the centre, which lands on x + centre x scale.
    D3DXMATRIX expected = IdentityMatrix();
    expected._11 = 0.5f;
    expected._22 = 0.5f;
    expected._41 = 100.0f + 100.0f * 0.5f;
    expected._42 = 50.0f + 50.0f * 0.5f;
    // The depth travels as the z translation, the sprite's quad itself being flat at z = 0.
    expected._43 = 0.889779f;
    EXPECT_TRUE(SameMatrix(a.transform, expected, 1e-6f));
    // The centre point maps to the transform's translation, so the drawn
    // area's top-left (centre - centre x scale) is (100, 50).
    EXPECT_EQ(a.transform._41 - a.centre.x * 0.5f, 100.0f);
    EXPECT_EQ(Sprite(s).position.x, 3.0f + 50.0f);  // the record keeps the last draw's position
    const CapturingSprite::Drawn& b = batch.draws[1];
    ASSERT_TRUE(b.sourceRect.has_value());
    // Edges again from corner and size: 10 + 16 = 26 and 20 + 8 = 28.
    EXPECT_EQ(b.sourceRect->left, 10);
    EXPECT_EQ(b.sourceRect->top, 20);
    EXPECT_EQ(b.sourceRect->right, 26);
    EXPECT_EQ(b.sourceRect->bottom, 28);
    EXPECT_EQ(b.centre.x, 100.0f);  // the whole texture's centre, also with a rectangle
    EXPECT_EQ(b.colour, 0xFFFFFFFFu);
    EXPECT_EQ(b.transform._41, 3.0f + 50.0f);
}

TEST_F(SpriteQueueTest, RotationTurnsAboutTheCentre) {
    const Handle s = AddSprite(&batch, &texture, 200, 100);
    Sprite(s).rotation = 3.1415927f / 2.0f;
    DrawSprite(s, 0, 0);
    RenderSprite(s);
    ASSERT_EQ(batch.draws.size(), 1u);
    const D3DXMATRIX& m = batch.draws[0].transform;
    // With row vectors a turn by angle r gives _11 = cos r, _12 = sin r and _21 = -sin r. The
    // float value of a quarter turn is not exact, hence the tolerance, while the translation has
    // no rounding and is compared exactly.
    EXPECT_NEAR(m._11, 0.0f, 1e-6f);
    EXPECT_NEAR(m._12, 1.0f, 1e-6f);
    EXPECT_NEAR(m._21, -1.0f, 1e-6f);
    EXPECT_EQ(m._41, 100.0f);
    EXPECT_EQ(m._42, 50.0f);
}

TEST_F(SpriteQueueTest, OtherSpritesDrawsStayInOrderAndTheQueueKeepsItsCapacity) {
    CapturingSprite otherBatch{&device->log, "other"};
    FakeTexture otherTexture;
    const Handle a = AddSprite(&batch, &texture, 8, 8);
    const Handle b = AddSprite(&otherBatch, &otherTexture, 8, 8);
    for (int i = 0; i < 3; ++i) {
        DrawSprite(a, i, 0);
        DrawSprite(b, i, 1);
    }
    // Room well beyond the six queued draws, so that a render which rebuilt or shrank the queue
    // would show. The capacity is read back because reserve may give more than was asked for.
    queue().reserve(64);
    const size_t capacity = queue().capacity();
    RenderSprite(a);
    ASSERT_EQ(queue().size(), 3u);
    // The x values 0, 1, 2 were given in queueing order, so they reveal a reordering when the
    // draws between them are taken out.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue()[i].sprite, b);
        EXPECT_EQ(queue()[i].x, static_cast<float>(i));
    }
    EXPECT_EQ(queue().capacity(), capacity);
    // A flush after every visited record, drawn or not.
    EXPECT_EQ(CountCalls(device->log, "batch.Flush"), 6);
    EXPECT_EQ(CountCalls(device->log, "batch.Draw"), 3);
    EXPECT_EQ(CountCalls(device->log, "other.Flush"), 0);
}

TEST_F(SpriteQueueTest, QueueIsDrawnInSpriteListOrder) {
    CapturingSprite second{&device->log, "second"};
    FakeTexture otherTexture;
    const Handle a = AddSprite(&batch, &texture, 8, 8);
    const Handle b = AddSprite(&second, &otherTexture, 8, 8);
    // Queued in the reverse of the list order: b's draw comes first in the queue but a's batch
    // must still run first, since the render walks the sprites and picks out each one's draws.
    DrawSprite(b, 0, 0);
    DrawSprite(a, 0, 0);
    EXPECT_EQ(RenderSpriteQueue(), 0);
    EXPECT_EQ(Filter(device->log, {"batch.Begin", "batch.Draw", "batch.End", "second.Begin", "second.Draw",
                                   "second.End"}),
              (CallLog{"batch.Begin(16)", "batch.Draw", "batch.End", "second.Begin(16)", "second.Draw",
                       "second.End"}));
    EXPECT_TRUE(queue().empty());
}

TEST_F(SpriteQueueTest, EmptyQueueStillBeginsAndEndsEveryBatch) {
    CapturingSprite second{&device->log, "second"};
    FakeTexture otherTexture;
    AddSprite(&batch, &texture, 8, 8);
    AddSprite(&second, &otherTexture, 8, 8);
    // The number of Begin and End pairs follows from the sprites in the list, not from the queued
    // draws.
    RenderSpriteQueue();
    EXPECT_EQ(device->log, (CallLog{"batch.Begin(16)", "batch.End", "second.Begin(16)", "second.End"}));
}

TEST_F(SpriteQueueTest, DrawsOfAFreedSpriteStayQueuedForGood) {
    CapturingSprite doomed{&device->log, "doomed"};
    FakeTexture otherTexture;
    const Handle a = AddSprite(&batch, &texture, 8, 8);
    const Handle gone = AddSprite(&doomed, &otherTexture, 8, 8);
    DrawSprite(gone, 1, 1);
    DrawSprite(a, 2, 2);
    // Freeing drops the batch's reference to 0 and unlists the sprite but leaves the queue alone.
    // Rendering goes by listed sprites, so no pass ever picks up the orphaned draw.
    EXPECT_EQ(FreeSprite(gone), 1);
    EXPECT_EQ(doomed.refs, 0u);
    RenderSpriteQueue();
    // The second pass shows that the orphan is not cleared later either, and that the draw of a is
    // not repeated.
    RenderSpriteQueue();
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0].sprite, gone);
    EXPECT_EQ(batch.draws.size(), 1u);
}

TEST_F(SpriteQueueTest, DepthFromTheProjectionInForce) {
    SetLauncherProjection();
    const Handle s = AddSprite(&batch, &texture, 8, 8);
    const struct {
        // With near 1 and far 1000 the depth is 1000/999 x (1 - 1/distance). Distance 9 gives
        // 1.001001 x 0.888889 = 0.889779, the near plane gives 0 and the far plane 1. Distance 0.5
        // gives -1.001001: values before the near plane are not clamped.
        float distance, depth, tolerance;
    } cases[] = {{9.0f, 0.889779f, 1e-6f}, {1.0f, 0.0f, 1e-6f}, {1000.0f, 1.0f, 1e-6f}, {0.5f, -1.001001f, 1e-5f}};
    for (const auto& c : cases) {
        EXPECT_EQ(SetSpriteDepth(s, c.distance), 1);
        EXPECT_NEAR(Sprite(s).depth, c.depth, c.tolerance) << c.distance;
    }
    // One read of the projection (transform 3) for each of the four calls, so a changed projection
    // takes effect at the next call.
    EXPECT_EQ(CountCalls(device->log, "GetTransform(3)"), 4);
}

TEST_F(SpriteQueueTest, DepthZeroIsExactAndReadsNoProjection) {
    SetLauncherProjection();
    const Handle s = AddSprite(&batch, &texture, 8, 8);
    // A start value other than 0, so that a call which left the depth alone would be noticed.
    Sprite(s).depth = 0.5f;
    EXPECT_EQ(SetSpriteDepth(s, 0.0f), 1);
    EXPECT_EQ(Sprite(s).depth, 0.0f);
    // Distance 0 would divide by zero in the projection formula, so it is a case of its own. The
    // sign needs a separate check because -0.0 compares equal to 0.0.
    EXPECT_FALSE(std::signbit(Sprite(s).depth));
    EXPECT_TRUE(device->log.empty());
}

TEST_F(SpriteQueueTest, BlendFactorsOutsideOneToThirteenAreIgnoredOneByOne) {
    const Handle s = AddSprite(&batch, &texture, 8, 8);
    const struct {
        int32_t src, dest;
        int32_t expectedSrc, expectedDest;
    } cases[] = {{0, 14, 5, 6}, {13, 1, 13, 1}, {4, 0, 4, 1}, {-1, 6, 4, 6}, {14, 13, 4, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(SetSpriteBlend(s, c.src, c.dest), 1);
        EXPECT_EQ(Sprite(s).srcBlend, c.expectedSrc) << c.src << ", " << c.dest;
        EXPECT_EQ(Sprite(s).destBlend, c.expectedDest) << c.src << ", " << c.dest;
    }
}

TEST_F(SpriteQueueTest, ScaleIsAPercentage) {
    const Handle s = AddSprite(&batch, &texture, 8, 8);
    EXPECT_EQ(SetSpriteScale(s, 100.0f, 30.0f), 1);
    EXPECT_EQ(Sprite(s).scale.x, 1.0f);
    EXPECT_EQ(Sprite(s).scale.y, 30.0f / 100.0f);
    DrawSprite(s, 0, 0);
    EXPECT_EQ(queue()[0].scaleY, 0.3f);
}

// ---- text queue ------------------------------------------------------------------------

class TextQueueTest : public BareEngineTest {
protected:
    void SetUp() override {
        BareEngineTest::SetUp();
        batch.log = &device->log;
        // Font and batch share the device's log too, so the text drawing can be checked in its
        // place between the batch calls.
        font = new RecordingFont(nullptr, &device->log, "font");
        FontRecord& f = Engine().fontList->emplace_back();
        f.font = font;
        f.batch = &batch;
        handle = HandleOf(f);
    }
    RecordingFont* font = nullptr;
    CapturingSprite batch;
    Handle handle = 0;
};

TEST_F(TextQueueTest, EmptyQueueBeginsAndEndsTheFontsBatch) {
    EXPECT_EQ(DrawTextQueue(), 0);
    EXPECT_EQ(device->log, (CallLog{"batch.Begin(16)", "batch.End"}));
}

TEST_F(TextQueueTest, TextsOfThisFontAreDrawnAndRemoved) {
    TextDraw& t = Engine().textDrawQueue->emplace_back();
    t.font = handle;
    t.text = "Hallo";
    t.x = 10;
    t.y = 20;
    t.scaleX = 2.0f;
    t.scaleY = 1.0f;
    t.depth = 0.25f;
    t.colour = 0xFF00FF00;
    TextDraw& other = Engine().textDrawQueue->emplace_back();
    // No font record has this handle, so the text is not claimed by the one listed font and must
    // remain queued.
    other.font = 999;
    other.text = "stays";
    DrawTextQueue();
    // Unlike a sprite draw, a text sets no blend states and is not flushed on its own.
    EXPECT_EQ(device->log, (CallLog{"batch.Begin(16)", "batch.SetTransform", "font.DrawText(Hallo)", "batch.End"}));
    ASSERT_EQ(Engine().textDrawQueue->size(), 1u);
    EXPECT_EQ(Engine().textDrawQueue->front().text, "stays");
    // Scale and position enter the transform directly: _41 is the plain x of 10, with no centre
    // offset as for sprites, and the depth is again the z translation.
    EXPECT_EQ(batch.transform._11, 2.0f);
    EXPECT_EQ(batch.transform._41, 10.0f);
    EXPECT_EQ(batch.transform._42, 20.0f);
    EXPECT_EQ(batch.transform._43, 0.25f);
}

}  // namespace
}  // namespace ondavi::test
