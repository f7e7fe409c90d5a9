#include "engine/engine.h"

namespace ondavi {

const char* StatusText(int status) {
    switch (status) {
        case 1: return "#1 Alles Okay";
        case 2: return "#2 Directx Device kann nicht erzeugt werden, DX9 fehlt";
        case 3: return "#3 16bit z-buffer funktioniert nicht";
        case 4: return "#4 back buffer Format kann nicht erzeugt werden";
        case 5: return "#5 display adapter kann nicht initialisiert werden";
        case 6: return "#6 Directx9 kann nicht initialisiert werden";
        case 9: return "#9 SetCooperativeLevel konnte nicht exclusive erfolgen";
        case 10: return "#10 Standard Font konnte nicht erzeugt werden";
        case 11: return "#11 GetDeviceCaps Fehler, Grafikadapter kann kein VERTEXPROCESSING";
        case 13: return "#13 DirectSound kann nicht  initialisiert werden";
        default: return "";
    }
}

}  // namespace ondavi
