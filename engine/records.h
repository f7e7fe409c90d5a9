// The engine's records, as kept in its object lists and slot tables. A
// record's address is its object handle (an unsigned integer of pointer
// width, 0 meaning none).
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/d3dx9.h"

namespace ondavi {

typedef uintptr_t Handle;

// An ordered list of zero-filled records of one kind; appending never moves
// a record, so addresses stay valid as handles until the record is removed.
template <class Record>
using ObjectList = std::list<Record>;

template <class Record>
Handle HandleOf(const Record& record) {
    return reinterpret_cast<Handle>(&record);
}

// Walks `list` from its first record; the first whose address is `handle`.
template <class Record>
Record* FindRecord(ObjectList<Record>& list, Handle handle) {
    if (handle == 0) return nullptr;
    for (Record& r : list)
        if (HandleOf(r) == handle) return &r;
    return nullptr;
}

// The same in one of the engine's lists, which exist only once EngineStartup
// made them: null while `list` is absent.
template <class Record>
Record* FindRecord(std::optional<ObjectList<Record>>& list, Handle handle) {
    return list ? FindRecord(*list, handle) : nullptr;
}

struct Rotation {
    float yaw = 0, pitch = 0, roll = 0;  // degrees about Y, X, Z
};

// Texture layers of a mesh entity with their current element.
struct TextureLayers {
    std::vector<Handle> layers;  // texture handle or 0 per layer
    int current = -1;            // index of the current layer, -1 when empty
};

struct MeshRecord {
    ID3DXMesh* mesh = nullptr;
    D3DXMATRIX world;
    D3DXVECTOR3 scale;
    Rotation rotation;
    uint8_t zWrite = 0;
    TextureLayers layers;
    D3DMATERIAL9 material{};
};

struct TextureRecord {
    IDirect3DTexture9* texture = nullptr;
    D3DMATERIAL9 material{};
    int32_t stage = 0;
    int32_t format = 0;
    int32_t height = 0;
    int32_t width = 0;
};

struct CameraRecord {
    D3DXMATRIX view;
    Rotation rotation;
    D3DXMATRIX projection;
    float fieldOfView = 0;
    float nearPlane = 0;
    float farPlane = 0;
    D3DXVECTOR3 eye;
    D3DXVECTOR3 target;
    D3DXVECTOR3 up;
    uint8_t active = 0;
};

struct LightRecord {
    D3DLIGHT9 light{};
    int32_t index = 0;
    float angleY = 0;
    float angleX = 0;
};

struct Primitive {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t kind = 0;
    uint32_t colour = 0;  // device colour 0xAARRGGBB
};

struct SpriteRecord {
    ID3DXSprite* batch = nullptr;
    Handle texture = 0;
    D3DXVECTOR2 position{0, 0};
    D3DXVECTOR3 centre;
    D3DXVECTOR2 scale{0, 0};
    int32_t beginFlags = 0;
    int32_t height = 0;
    int32_t width = 0;
    float rotation = 0;
    float depth = 0;
    int32_t srcBlend = 0;
    int32_t destBlend = 0;
};

struct SpriteDraw {
    Handle sprite = 0;
    float x = 0, y = 0;
    float rotation = 0;
    float scaleX = 0, scaleY = 0;
    float depth = 0;
    int32_t alpha = 0;
    int32_t srcBlend = 0;
    int32_t destBlend = 0;
    int32_t hasSourceRect = 0;
    RECT sourceRect{0, 0, 0, 0};
};

struct TextDraw {
    int32_t x = 0, y = 0;
    int32_t centreX = 0;
    float scaleX = 0, scaleY = 0;
    float rotation = 0;
    float depth = 0;
    int32_t format = 0;
    D3DCOLOR colour = 0;
    std::string text;
    Handle font = 0;
};

struct FontRecord {
    ID3DXFont* font = nullptr;
    ID3DXSprite* batch = nullptr;
    D3DXFONT_DESCA description{};
};

struct ScrollFont {
    Handle sprite = 0;
    int32_t cellWidth = 0;
    int32_t cellHeight = 0;
    int32_t glyphsPerRow = 0;
    int32_t rowWidth = 0;
};

struct Scroller {
    int32_t textSlot = 0;
    Handle fontSprite = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t speed = 0;
    int32_t charIndex = 0;
    int32_t textLength = 0;
    int32_t offset = 0;
    int32_t waveOn = 0;
    int32_t waveMode = 0;
    float wavePhase = 0;
    int32_t waveAmplitude = 0;
    float phaseStep = 0;
};

constexpr int kScrollSlots = 100;

}  // namespace ondavi
