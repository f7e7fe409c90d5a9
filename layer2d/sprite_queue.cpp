// The sprite and text draw queues. A draw request copies what its sprite looks
// like at that moment; once per frame every queued draw reaches the device on
// its own, flushed alone so that each keeps its own blend factors.
#include <emmintrin.h>

#include "layer2d/draw_queue.h"
#include "layer2d/layer2d.h"

namespace ondavi {

namespace {

// The matrix's last row with `depth` as its third term, written as one row:
// the batch reads the matrix a row at a time straight after, and a read of
// a row that a narrower store has just patched waits for that store.
void SetDepthTerm(D3DXMATRIX& m, float depth) { _mm_storeu_ps(&m._41, _mm_set_ps(m._44, depth, m._42, m._41)); }

bool IsBlendFactor(int32_t value) { return value >= 1 && value <= 13; }  // D3DBLEND_ZERO .. D3DBLEND_BOTHINVSRCALPHA

// One queued draw through `batch` (the sprite's own); `transform` is the
// caller's, filled anew for every draw.
void DrawQueued(IDirect3DDevice9* device, ID3DXSprite* batch, SpriteRecord& sprite, IDirect3DTexture9* texture,
                const SpriteDraw& draw, D3DXMATRIX& transform) {
    if (device) {
        device->SetRenderState(D3DRS_SRCBLEND, static_cast<DWORD>(draw.srcBlend));
        device->SetRenderState(D3DRS_DESTBLEND, static_cast<DWORD>(draw.destBlend));
    }
    // The centre is scaled about itself, so the drawn area's top-left stays
    // at (x, y) whatever the scale.
    sprite.position.x = draw.x + sprite.centre.x * draw.scaleX;
    sprite.position.y = draw.y + sprite.centre.y * draw.scaleY;
    const D3DXVECTOR2 scaling{draw.scaleX, draw.scaleY};
    D3DXMatrixTransformation2D(&transform, nullptr, draw.rotation, &scaling, nullptr, draw.rotation,
                               &sprite.position);
    SetDepthTerm(transform, draw.depth);
    batch->SetTransform(&transform);
    const D3DCOLOR colour = (static_cast<uint32_t>(draw.alpha) << 24) | 0x00FFFFFFu;
    batch->Draw(texture, draw.hasSourceRect ? &draw.sourceRect : nullptr, &sprite.centre, nullptr, colour);
}

}  // namespace

void AppendGrowing(std::vector<SpriteDraw>& queue, const SpriteDraw& draw) { queue.push_back(draw); }

int QueueSpriteDraw(Handle sprite, int32_t x, int32_t y, int32_t alpha) {
    const SpriteRecord* record = FindRecord(Engine().spriteList, sprite);
    return record && AppendDraw(*record, sprite, x, y, alpha, 0, RECT{0, 0, 0, 0}) ? 1 : 0;
}

int DrawSprite(Handle sprite, int32_t x, int32_t y) { return QueueSpriteDraw(sprite, x, y, 255); }

int DrawSpriteRect(Handle sprite, int x, int y, int srcX, int srcY, int w, int h, int alpha) {
    const SpriteRecord* record = FindRecord(Engine().spriteList, sprite);
    return record && AppendRectDraw(*record, sprite, x, y, srcX, srcY, w, h, alpha) ? 1 : 0;
}

int SetSpriteScale(Handle sprite, float xPercent, float yPercent) {
    SpriteRecord* record = FindRecord(Engine().spriteList, sprite);
    if (!record) return 0;
    record->scale = {xPercent / 100.0f, yPercent / 100.0f};
    return 1;
}

int SetSpriteDepth(Handle sprite, float distance) {
    SpriteRecord* record = FindRecord(Engine().spriteList, sprite);
    if (!record) return 0;
    if (distance == 0.0f) {
        record->depth = 0.0f;
        return 1;
    }
    // The depth-buffer value of a point that far in front of the camera under
    // the projection in force now.
    IDirect3DDevice9* device = Engine().device;
    if (!device) return 1;
    D3DXMATRIX projection;
    device->GetTransform(D3DTS_PROJECTION, &projection);
    const D3DXVECTOR3 ahead(0, 0, distance);
    D3DXVECTOR3 projected;
    D3DXVec3TransformCoord(&projected, &ahead, &projection);
    record->depth = projected.z;
    return 1;
}

int SetSpriteBlend(Handle sprite, int32_t srcBlend, int32_t destBlend) {
    SpriteRecord* record = FindRecord(Engine().spriteList, sprite);
    if (!record) return 0;
    if (IsBlendFactor(srcBlend)) record->srcBlend = srcBlend;
    if (IsBlendFactor(destBlend)) record->destBlend = destBlend;
    return 1;
}

int RenderSpriteQueue() {
    EngineGlobals& engine = Engine();
    if (!engine.spriteList) return 0;
    for (SpriteRecord& sprite : *engine.spriteList) RenderSprite(HandleOf(sprite));
    return 0;
}

int RenderSprite(Handle handle) {
    EngineGlobals& engine = Engine();
    SpriteRecord* sprite = FindRecord(Engine().spriteList, handle);
    if (!sprite || !sprite->batch || !engine.spriteDrawQueue) return 0;
    IDirect3DDevice9* device = engine.device;
    const TextureRecord* textureRecord = FindRecord(engine.textureList, sprite->texture);
    IDirect3DTexture9* texture = textureRecord ? textureRecord->texture : nullptr;

    ID3DXSprite* batch = sprite->batch;
    batch->Begin(static_cast<DWORD>(sprite->beginFlags));
    // Drawn entries leave the queue by an in-place stable compaction; the
    // queue keeps its capacity for the next frame. Nothing the batch or the
    // device does reaches the queue, so its bounds are read once.
    std::vector<SpriteDraw>& queue = *engine.spriteDrawQueue;
    SpriteDraw* const draws = queue.data();
    const size_t count = queue.size();
    D3DXMATRIX transform;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (draws[i].sprite == handle) {
            DrawQueued(device, batch, *sprite, texture, draws[i], transform);
        } else {
            if (kept != i) draws[kept] = draws[i];
            ++kept;
        }
        batch->Flush();
    }
    queue.resize(kept);
    batch->End();
    return 0;
}

int DrawTextQueue() {
    EngineGlobals& engine = Engine();
    if (!engine.fontList || !engine.textDrawQueue) return 0;
    ObjectList<TextDraw>& queue = *engine.textDrawQueue;
    for (FontRecord& font : *engine.fontList) {
        if (!font.font || !font.batch) continue;
        const Handle handle = HandleOf(font);
        font.batch->Begin(D3DXSPRITE_ALPHABLEND);
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->font != handle) {
                ++it;
                continue;
            }
            const D3DXVECTOR2 scaling{it->scaleX, it->scaleY};
            const D3DXVECTOR2 rotationCentre{static_cast<float>(it->centreX), 0.0f};
            const D3DXVECTOR2 translation{static_cast<float>(it->x), static_cast<float>(it->y)};
            D3DXMATRIX transform;
            D3DXMatrixTransformation2D(&transform, nullptr, 0.0f, &scaling, &rotationCentre, it->rotation,
                                       &translation);
            SetDepthTerm(transform, it->depth);
            font.batch->SetTransform(&transform);
            font.font->DrawTextA(font.batch, it->text.c_str(), -1, nullptr, static_cast<DWORD>(it->format),
                                 it->colour);
            it = queue.erase(it);
        }
        font.batch->End();
    }
    return 0;
}

}  // namespace ondavi
