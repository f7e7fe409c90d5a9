// Immediate 2D primitives: points, lines, circles and boxes queued as
// Primitive records and drawn straight into the back buffer's pixels once per
// frame. When the back buffer cannot be locked every pixel becomes a one-pixel
// ColorFill instead (fill mode).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "layer2d/layer2d.h"

namespace ondavi {

namespace {

// For kCircle and kDisc, x1 and y1 are the centre and x2 is the radius, with y2 unread. A point
// reads only x1 and y1, while lines and boxes take two corners.
enum PrimitiveKind { kPoint = 0, kLine = 1, kCircle = 2, kDisc = 3, kBox = 4, kFilledBox = 5 };

// The back buffer being drawn on, and how.
struct Target {
    IDirect3DDevice9* device = nullptr;
    // GetBackBuffer hands over a counted reference, which DrawPrimitiveQueue releases after the
    // last primitive. The device pointer is only borrowed.
    IDirect3DSurface9* surface = nullptr;
    uint8_t* bits = nullptr;  // null: fill mode
    int pitchPixels = 0;
    int bytesPerPixel = 4;
    int width = 0;   // target area: x in 0..width-1
    int height = 0;  //              y in 0..height-1

    bool direct() const { return bits != nullptr; }

    // bytesPerPixel must be set before this runs, because the pitch is converted with it. A
    // failure leaves bits null, which by itself switches the drawing functions to ColorFill.
    bool lock() {
        D3DLOCKED_RECT locked{};
        if (FAILED(surface->LockRect(&locked, nullptr, 0)) || !locked.pBits) {
            bits = nullptr;
            return false;
        }
        bits = static_cast<uint8_t*>(locked.pBits);
        // Direct3D gives the pitch in bytes, and a row may be longer than the visible width: 4096
        // bytes at 4 per pixel make a step of 1024 pixels.
        pitchPixels = locked.Pitch / bytesPerPixel;
        return true;
    }

    // Harmless when nothing is locked, so it can be called in either mode and after a lock that
    // failed.
    void unlock() {
        if (bits) surface->UnlockRect();
        bits = nullptr;
    }

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    // Direct mode only; the caller has checked the area.
    void store(int x, int y, uint32_t colour) {
        // There is no bounds check here, so an x or y outside the target area would write into
        // another row or beyond the surface.
        const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(pitchPixels);
        if (bytesPerPixel == 4)
            reinterpret_cast<uint32_t*>(bits)[index] = colour;
        else
            reinterpret_cast<uint16_t*>(bits)[index] = PackR5G6B5(colour);
    }

    void fill(int left, int top, int right, int bottom, uint32_t colour) {
        const RECT rect{left, top, right, bottom};
        device->ColorFill(surface, &rect, colour);
    }
};

int BytesPerPixel(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A2R10G10B10: return 4;
        default: return 2;  // taken as R5G6B5
    }
}

int Sign(int v) { return (v > 0) - (v < 0); }

void PlotPoint(Target& target, int x, int y, uint32_t colour) {
    if (target.direct()) {
        if (target.inside(x, y)) target.store(x, y, colour);
    } else {
        // The device refuses rectangles outside the surface.
        target.fill(x, y, x + 1, y + 1, colour);
    }
}

// Integer line stepping with both end points plotted; a line of no length plots one point. From
// (0,0) to (5,2), longLen is 5, shortLen is 2 and err starts at 2, giving (1,0), (2,1), (3,1),
// (4,2) and (5,2).
void DrawLine(Target& target, int x1, int y1, int x2, int y2, uint32_t colour) {
    const int dx = x2 - x1, dy = y2 - y1;
    const int sx = Sign(dx), sy = Sign(dy);
    int straightX, straightY, longLen, shortLen;
    if (std::abs(dx) > std::abs(dy)) {
        straightX = sx, straightY = 0, longLen = std::abs(dx), shortLen = std::abs(dy);
    } else {
        // Equal lengths land here too, but then err goes negative on every step, so each move is
        // diagonal.
        straightX = 0, straightY = sy, longLen = std::abs(dy), shortLen = std::abs(dx);
    }
    int x = x1, y = y1;
    PlotPoint(target, x, y, colour);
    int err = longLen / 2;
    for (int i = 0; i < longLen; ++i) {
        err -= shortLen;
        if (err < 0) {
            err += longLen;
            x += sx, y += sy;
        } else {
            x += straightX, y += straightY;
        }
        PlotPoint(target, x, y, colour);
    }
}

// Midpoint circle: one eighth of the outline is walked and mirrored eight ways, with f telling
// when y must shrink. For radius 3, the four axis points come first, then the offsets (1,3) and
// (2,2), where x meets y and the loop ends.
void DrawCircle(Target& target, int cx, int cy, int r, uint32_t colour) {
    int f = 1 - r, ddx = 0, ddy = -2 * r, x = 0, y = r;
    PlotPoint(target, cx, cy + r, colour);
    PlotPoint(target, cx, cy - r, colour);
    PlotPoint(target, cx + r, cy, colour);
    PlotPoint(target, cx - r, cy, colour);
    while (x < y) {
        if (f >= 0) {
            y -= 1;
            ddy += 2;
            f += ddy;
        }
        x += 1;
        ddx += 2;
        f += ddx + 1;
        PlotPoint(target, cx + x, cy + y, colour);
        PlotPoint(target, cx - x, cy + y, colour);
        PlotPoint(target, cx + x, cy - y, colour);
        PlotPoint(target, cx - x, cy - y, colour);
        PlotPoint(target, cx + y, cy + x, colour);
        PlotPoint(target, cx - y, cy + x, colour);
        PlotPoint(target, cx + y, cy - x, colour);
        PlotPoint(target, cx - y, cy - x, colour);
    }
}

// Writes through store, so it may be called only while the surface is locked. An empty range draws
// nothing.
void FillRow(Target& target, int left, int right, int y, uint32_t colour) {
    // Columns left..right - 1, clipped to the target area.
    if (y < 0 || y >= target.height) return;
    const int from = std::max(left, 0), to = std::min(right, target.width);
    for (int x = from; x < to; ++x) target.store(x, y, colour);
}

void FillCircle(Target& target, int cx, int cy, int r, uint32_t colour) {
    for (int j = 1; j <= r - 1; ++j) {
        const double dj = j, dr = r;
        // Half the chord at distance r - j from the centre, since r² - (r - j)² = 2rj - j². With r
        // = 5 and j = 2 the root of 16 gives 4, so the direct branch fills columns cx - 4 to cx +
        // 3 on rows cy - 3 and cy + 2.
        const int half = static_cast<int>(std::floor(std::sqrt(2.0 * dr * dj - dj * dj)));
        if (target.direct()) {
            FillRow(target, cx - half, cx + half, cy - r + j, colour);
            FillRow(target, cx - half, cx + half, cy + r - j - 1, colour);
        } else {
            target.fill(cx - half, cy + r - j - 1, cx + half - 1, cy + r - j, colour);
            target.fill(cx - half, cy - r + j + 1, cx + half - 1, cy - r + j + 2, colour);
        }
    }
}

// The right and bottom edges of a RECT are exclusive: x from 10 to 20 covers columns 10 to 19,
// whereas the kBox outline also draws column 20.
void FillBox(Target& target, const Primitive& p) {
    if (!target.direct()) {
        target.fill(p.x1, p.y1, p.x2, p.y2, p.colour);
        return;
    }
    // ColorFill needs the surface unlocked; later primitives use the new
    // lock, or fill mode when it cannot be had again.
    target.unlock();
    target.fill(p.x1, p.y1, p.x2, p.y2, p.colour);
    target.lock();
}

void DrawPrimitive(Target& target, const Primitive& p) {
    switch (p.kind) {
        case kPoint: PlotPoint(target, p.x1, p.y1, p.colour); break;
        case kLine: DrawLine(target, p.x1, p.y1, p.x2, p.y2, p.colour); break;
        case kCircle: DrawCircle(target, p.x1, p.y1, p.x2, p.colour); break;
        case kDisc: FillCircle(target, p.x1, p.y1, p.x2, p.colour); break;
        case kBox:
            DrawLine(target, p.x1, p.y1, p.x2, p.y1, p.colour);
            DrawLine(target, p.x1, p.y1, p.x1, p.y2, p.colour);
            DrawLine(target, p.x1, p.y2, p.x2, p.y2, p.colour);
            DrawLine(target, p.x2, p.y1, p.x2, p.y2, p.colour);
            break;
        case kFilledBox: FillBox(target, p); break;
        // QueuePrimitive does not check the kind, so an unknown one is dropped here.
        default: break;
    }
}

}  // namespace

// Keeps the top 5, 6 and 5 bits of red, green and blue and ignores the highest byte. 0xFF8040
// gives 31, 32 and 8, packed as 0xFC08.
uint16_t PackR5G6B5(uint32_t colour) {
    const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

int QueuePrimitive(int32_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    EngineGlobals& engine = Engine();
    if (!engine.primitiveQueue) return 0;
    Primitive& p = engine.primitiveQueue->emplace_back();
    p.x1 = x1, p.y1 = y1, p.x2 = x2, p.y2 = y2;
    p.kind = kind;
    p.colour = colour;
    return 1;
}

// Every path that finds queued entries empties the queue, even when nothing can be drawn, so
// primitives last one frame and cannot pile up. The answer is 0 in all cases.
int DrawPrimitiveQueue() {
    EngineGlobals& engine = Engine();
    if (!engine.primitiveQueue || engine.primitiveQueue->empty()) return 0;
    std::vector<Primitive>& queue = *engine.primitiveQueue;
    if (!engine.device) {
        queue.clear();
        return 0;
    }

    Target target;
    target.device = engine.device;
    if (FAILED(engine.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target.surface)) || !target.surface) {
        queue.clear();
        return 0;
    }
    D3DSURFACE_DESC desc{};
    target.surface->GetDesc(&desc);
    // Must come before the lock, which divides the pitch by this value.
    target.bytesPerPixel = BytesPerPixel(desc.Format);
    // The view size, never more than the surface holds.
    target.width = std::min<int64_t>(std::max(engine.viewWidth, 0), desc.Width);
    target.height = std::min<int64_t>(std::max(engine.viewHeight, 0), desc.Height);
    // The result can be ignored, as null bits already select fill mode.
    target.lock();

    // Drawn in the order queued, so later primitives cover earlier ones.
    for (const Primitive& p : queue) DrawPrimitive(target, p);

    target.unlock();
    target.surface->Release();
    queue.clear();
    return 0;
}

}  // namespace ondavi
