// Appending to the sprite draw queue, for the 2D layer's own files: the
// sprite operations, and the scroller's wave pass, which finds its font
// sprite once a pass rather than once a column.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/globals.h"

namespace ondavi {

// The queue's growth, out of the way of the appends that fit.
[[gnu::noinline]] void AppendGrowing(std::vector<SpriteDraw>& queue, const SpriteDraw& draw);

// Appends a draw of `sprite` (whose record is `record`) with the sprite's
// current look; false when there is no queue yet. The entry is made whole
// at once, not zero-filled first and then written field by field.
inline bool AppendDraw(const SpriteRecord& record, Handle sprite, int32_t x, int32_t y, int32_t alpha,
                       int32_t hasSourceRect, const RECT& sourceRect) {
    EngineGlobals& engine = Engine();
    if (!engine.spriteDrawQueue) return false;
    auto draw = [&] {
        return SpriteDraw{.sprite = sprite,
                          .x = static_cast<float>(x),
                          .y = static_cast<float>(y),
                          .rotation = record.rotation,
                          .scaleX = record.scale.x,
                          .scaleY = record.scale.y,
                          .depth = record.depth,
                          .alpha = alpha & 0xFF,
                          .srcBlend = record.srcBlend,
                          .destBlend = record.destBlend,
                          .hasSourceRect = hasSourceRect,
                          .sourceRect = sourceRect};
    };
    std::vector<SpriteDraw>& queue = *engine.spriteDrawQueue;
    if (queue.size() == queue.capacity()) [[unlikely]]
        AppendGrowing(queue, draw());
    else
        queue.push_back(draw());
    return true;
}

// DrawSpriteRect's entry once its sprite is found: only `rect` of the
// sprite's texture (w x h texels from srcX, srcY) is drawn.
inline bool AppendRectDraw(const SpriteRecord& record, Handle sprite, int x, int y, int srcX, int srcY, int w, int h,
                           int alpha) {
    return AppendDraw(record, sprite, x, y, alpha, 1, RECT{srcX, srcY, srcX + w, srcY + h});
}

}  // namespace ondavi
