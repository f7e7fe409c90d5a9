// The 2D layer's operations: sprites and their draw queue, the bitmap-font
// scroller, immediate 2D primitives and the text queue. They work on the
// engine core's device and object lists.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace ondavi {

// ---- sprites ----------------------------------------------------------------------------------
Handle CreateSpriteFromMemory(const void* address, uint32_t length);
int FreeSprite(Handle sprite);
int SpriteWidth(Handle sprite);
Handle LoadTextureFromMemory(const void* address, uint32_t length, int mipLevels);
Handle MakeSpriteFromTexture(Handle texture);
int TextureHeight(Handle texture, int level);
int TextureWidth(Handle texture, int level);

int DrawSprite(Handle sprite, int32_t x, int32_t y);
int QueueSpriteDraw(Handle sprite, int32_t x, int32_t y, int32_t alpha);
int SetSpriteDepth(Handle sprite, float distance);
int SetSpriteBlend(Handle sprite, int32_t srcBlend, int32_t destBlend);
int RenderSpriteQueue();
int RenderSprite(Handle sprite);
int DrawTextQueue();

// ---- bitmap-font scroller -------------------------------------------------------------------------
Handle LoadScrollFont(int fontSlot, const void* dataStart, const void* dataEnd);
int SetScrollText(int textSlot, const char* text);
int CreateScroller(int scroller, int textSlot, int fontSlot, int top, int left, int right);
int SetScrollerWave(int scroller, int ignored, int mode, int amplitude, float phaseStep);
int SetScrollerSpeed(int scroller, int speed);
int DrawScroller(int scroller);
int DrawSpriteRect(Handle sprite, int x, int y, int srcX, int srcY, int w, int h, int alpha);
int SetSpriteScale(Handle sprite, float xPercent, float yPercent);

// ---- immediate 2D primitives ------------------------------------------------------------------------
int DrawPrimitiveQueue();
// Appends one Primitive to the primitive queue; 1, or 0 before engine start-up.
int QueuePrimitive(int32_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
uint16_t PackR5G6B5(uint32_t colour);

}  // namespace ondavi
