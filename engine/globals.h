// The engine's global state: one of each, living until the process ends.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "platform/dinput.h"
#include "platform/dsound.h"

namespace ondavi {

struct ViewportRecord {
    D3DVIEWPORT9 viewport{};  // X, Y, Width, Height double as the present rectangle
    uint8_t set = 0;
};

struct EngineGlobals {
    IDirect3D9* direct3D = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS presentParameters{};
    IDirectInput8A* directInput = nullptr;
    IDirectSound8* directSound = nullptr;

    ViewportRecord viewport;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    D3DCOLOR clearColour = 0;
    float frameDelta = 0;
    uint64_t lastPresentTime = 0;
    int32_t statusCode = 0;
    uint32_t timerResolution = 0;
    std::vector<uint8_t> KeyStates;  // 257 bytes once EngineStartup ran

    // The input devices the engine opens and their latest states.
    IDirectInputDevice8A* keyboardDevice = nullptr;
    IDirectInputDevice8A* mouseDevice = nullptr;
    IDirectInputDevice8A* joystickDevice = nullptr;
    DIDATAFORMAT keyboardFormat{};
    DIDATAFORMAT mouseFormat{};
    DIDATAFORMAT joystickFormat{};
    DIMOUSESTATE MouseState{};
    DIJOYSTATE JoystickState{};

    // Object lists: absent until EngineStartup creates them.
    std::optional<ObjectList<MeshRecord>> meshList;
    std::optional<ObjectList<TextureRecord>> textureList;
    std::optional<ObjectList<CameraRecord>> cameraList;
    std::optional<ObjectList<LightRecord>> lightList;
    std::optional<std::vector<Primitive>> primitiveQueue;
    std::optional<ObjectList<SpriteRecord>> spriteList;
    std::optional<std::vector<SpriteDraw>> spriteDrawQueue;  // per-frame; keeps its capacity
    std::optional<ObjectList<TextDraw>> textDrawQueue;
    std::optional<ObjectList<FontRecord>> fontList;

    // Scroller slot tables: absent until PrepareEngineTables.
    std::unique_ptr<std::array<ScrollFont, kScrollSlots>> ScrollFonts;
    std::unique_ptr<std::array<std::string, kScrollSlots>> ScrollTexts;
    std::unique_ptr<std::array<Scroller, kScrollSlots>> Scrollers;
    int32_t scrollerStopColumn = 0;

    // Remembered window position of device recovery modes 3 and 4.
    int32_t rememberedWindowX = 0;
    int32_t rememberedWindowY = 0;
};

// One instance, made before any code runs (constant initialisation, so no
// first-use guard is needed and a hot path reaches it in one address).
extern constinit EngineGlobals gEngine;

inline EngineGlobals& Engine() { return gEngine; }

// Puts every engine global back to its state at process start without
// releasing anything (several engines in one process: tests and tools).
void DiscardEngine();

}  // namespace ondavi
