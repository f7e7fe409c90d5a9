/*
 * Turns a start-up status into a fixed German message. The statuses are those that
 * OpenEngineOnWindow returns, and the missing-sound one that EngineStartup leaves in statusCode.
 * The texts are string literals, so the pointer stays valid for the whole run and must not be
 * freed.
 */
#include "engine/engine.h"

namespace ondavi {

const char* StatusText(int status) {
    switch (status) {
        case kStartupOk: return "#1 Alles Okay";
        case kStartupNoDevice: return "#2 Directx Device kann nicht erzeugt werden, DX9 fehlt";
        case kStartupNoDepthBuffer: return "#3 16bit z-buffer funktioniert nicht";
        case kStartupNoBackBufferFormat: return "#4 back buffer Format kann nicht erzeugt werden";
        case kStartupNoDisplayMode: return "#5 display adapter kann nicht initialisiert werden";
        case kStartupNoDirect3D: return "#6 Directx9 kann nicht initialisiert werden";
        case kStartupNoExclusiveSound: return "#9 SetCooperativeLevel konnte nicht exclusive erfolgen";
        case kStartupNoDefaultFont: return "#10 Standard Font konnte nicht erzeugt werden";
        case kStartupNoDeviceCaps: return "#11 GetDeviceCaps Fehler, Grafikadapter kann kein VERTEXPROCESSING";
        case kStartupNoSound: return "#13 DirectSound kann nicht  initialisiert werden";
        // An unknown status gives an empty text, not null.
        default: return "";
    }
}

}  // namespace ondavi
