// Checks on presented frames (X8R8G8B8, top row first) of the title scene
// and its parts: the pictures the frame is made of, colour ranges, screen
// boxes of projected geometry, and a record of faulty pixels that writes the
// frame and a diff picture on failure.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "launcher/title_scene.h"
#include "platform/d3dx9.h"

namespace ondavi::test {

// The title's clear colour as the device holds it (X8R8G8B8, alpha aside).
constexpr uint32_t kTitleClearColour = ((launcher::kTitleClearRgb & 0xFFu) << 16) | (launcher::kTitleClearRgb & 0xFF00u) |
                                       ((launcher::kTitleClearRgb >> 16) & 0xFFu);

struct Colour {
    int r = 0, g = 0, b = 0;
};
Colour ColourOf(uint32_t xrgb);
uint32_t XrgbOf(Colour c);
// Largest difference of one channel (alpha ignored).
int ChannelDistance(uint32_t a, uint32_t b);
// Each channel times num / den, rounded to nearest.
uint32_t ScaledColour(uint32_t xrgb, int num, int den);

// What an even row shows through the overlay: black at alpha 72 blended with
// factors INVSRCCOLOR / INVSRCALPHA keeps 183 / 255 of what lies below.
inline uint32_t ThroughOverlay(uint32_t xrgb) { return ScaledColour(xrgb, 183, 255); }

// The title frame where only the background and the overlay are drawn:
// odd rows the background picture as its texture holds it, even rows that
// darkened; texels keyed out as opaque black show the clear colour.
// width x height = 1000 x 504, X8R8G8B8.
std::vector<uint32_t> BackgroundComposite(uint32_t clearColour = kTitleClearColour);

// The distinct colours of the font picture's glyphs (its black keyed out).
std::set<uint32_t> FontColours();
// The glyphs' reds, oranges and yellows (not their dark outline).
inline bool IsWarm(uint32_t xrgb) {
    const Colour c = ColourOf(xrgb);
    return c.r >= 200 && c.b + 50 <= c.r;
}

// Colours a surface wearing the title scene's gradient texture can show when
// its lighting saturates to white: near the hull of the four corner colours
// and inside the range of the 25 texels, each by `tolerance` per channel.
class GradientColours {
public:
    GradientColours();
    bool Contains(uint32_t xrgb, int tolerance = 3) const;
    // The 5 x 5 texels, top row first (X8R8G8B8).
    const std::array<uint32_t, 25>& texels() const { return texels_; }

private:
    std::array<Colour, 4> corners_;
    std::array<uint32_t, 25> texels_;
    Colour low_, high_;
    double inverse_[3][3];  // corner edges from the first corner, inverted
};

// A pixel box, edges inclusive.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    bool empty() const { return right < left || bottom < top; }
    void add(int x, int y);
    Box grown(int by, int width, int height) const;
};
std::string Describe(const Box& b);

// Screen box of the unit cube's eight corners under world x view x
// projection on a width x height viewport at (0, 0); margin pixels added on
// every side, clipped to the viewport.
Box ProjectedCubeBox(const D3DXMATRIX& world, const D3DXMATRIX& view, const D3DXMATRIX& projection, int width,
                     int height, int margin);

// A new camera's view and projection after it was moved to `eye`: looking
// along +Z with up +Y, 45 degrees, aspect width / height, planes 1 and 1000.
// The title camera stands at (sway, -0.5, 0).
void CameraAlongZ(const D3DXVECTOR3& eye, int width, int height, D3DXMATRIX* view, D3DXMATRIX* projection);
// The cube's world matrix at (0, 0, 3.5) after TurnEntity(x, y, z) `turns` times.
D3DXMATRIX TurnedCubeWorld(int turns, float x, float y, float z);

// Pixels found wrong, with the first few described.
class PixelFaults {
public:
    PixelFaults(int width, int height) : width_(width), height_(height), mask_(size_t(width) * height, 0) {}
    void add(int x, int y, const std::string& what, uint32_t expected, uint32_t actual);
    int count() const { return count_; }
    // The count and the first faults.
    std::string summary() const;
    // Writes <name>_frame.ppm and <name>_diff.ppm (faults red over the
    // dimmed frame) to the test output directory; returns their paths.
    std::string save(const std::string& name, const std::vector<uint32_t>& frame) const;

private:
    int width_, height_;
    std::vector<uint8_t> mask_;
    int count_ = 0;
    std::vector<std::string> first_;
};

}  // namespace ondavi::test
