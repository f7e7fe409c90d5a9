// The engine's public operations, in one header. Handles are record
// addresses (0 = none); results follow each operation's own codes.
#pragma once

#include <cstdint>

#include "engine/globals.h"
#include "engine/records.h"

namespace ondavi {

// ---- start-up and device creation --------------------------------------------
int PrepareEngineTables();
int OpenEngineOnWindow(HWND window);
int EngineStartup();
int SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height);
int SetClearColor(uint32_t rgb);
int ApplyRenderDefaults();
HWND TopLevelWindow(HWND window);
uint32_t RequestTimerResolution(uint32_t resolution);
// The fixed text of an OpenEngineOnWindow status (or status code 13); empty
// for numbers without one.
const char* StatusText(int status);

// ---- frame cycle -------------------------------------------------------------------
int BeginFrame();
int EndFrame();
int PresentFrame();
uint64_t ReadInterruptTime();

// ---- input -----------------------------------------------------------------------------
int OpenKeyboardDevice(HWND window, uint32_t cooperativeFlags);
int OpenMouseDevice(HWND window, uint32_t cooperativeFlags);
int OpenJoystickDevice(HWND window, uint32_t cooperativeFlags);
int KeyDown(int32_t key);
int PollMouse();
int PollJoystick();

// ---- device-loss recovery ------------------------------------------------------------
int RecoverDevice(int32_t mode);

// ---- cameras, lights, meshes -------------------------------------------------------------
Handle CreateCamera();
int PositionEntity(Handle entity, float x, float y, float z);
int TurnEntity(Handle entity, float x, float y, float z);
Handle CreateLight(int32_t type);
int SetWireframe(int32_t mode);
Handle CreateCube();
int RenderEntity(Handle entity);

// ---- textures from images ------------------------------------------------------------------
int FillImageGradient(int image, int reserved, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                      uint32_t bottomRight);
Handle CreateTextureFromImage(int image);
Handle CreateTextureFromImageEx(int image, int flip, int alpha, int mipLevels);
int SetEntityTexture(Handle entity, Handle texture);
int SetEntityTextureLayer(Handle entity, Handle texture, int layer, int stage);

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
