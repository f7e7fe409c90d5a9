/*
 * Computes what a presented title frame should look like and records where it does not. Built-in
 * pictures are decoded and colour-keyed, then turned into an expected composite or a set of glyph
 * colours; the gradient class tests a colour against a range and a hull instead of one exact
 * value. The geometry helpers rebuild camera and cube matrices and turn them into pixel boxes that
 * limit where to look. Mismatches go to PixelFaults, which counts them and writes the frame beside
 * a marked copy.
 */
#include "tests/support/frame_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "assets/assets.h"
#include "platform/picture/picture_decode.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {

Colour ColourOf(uint32_t xrgb) {
    return {static_cast<int>((xrgb >> 16) & 0xFF), static_cast<int>((xrgb >> 8) & 0xFF), static_cast<int>(xrgb & 0xFF)};
}

// Channels are not clamped: each must lie in 0..255, or its bits run into the neighbouring
// channel. The top byte comes out 0.
uint32_t XrgbOf(Colour c) {
    return (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) | static_cast<uint32_t>(c.b);
}

// The worst channel decides, not the sum: 0x102030 against 0x112830 differs by 1, 8 and 0, which
// gives 8.
int ChannelDistance(uint32_t a, uint32_t b) {
    const Colour x = ColourOf(a), y = ColourOf(b);
    return std::max({std::abs(x.r - y.r), std::abs(x.g - y.g), std::abs(x.b - y.b)});
}

uint32_t ScaledColour(uint32_t xrgb, int num, int den) {
    const Colour c = ColourOf(xrgb);
    // Adding half the divisor turns truncation into rounding. For 200 at 183 / 255: 36600 + 127 =
    // 36727, divided by 255 gives 144, where plain division would give 143. This holds for
    // non-negative values and a positive divisor.
    auto s = [&](int v) { return (v * num + den / 2) / den; };
    return XrgbOf({s(c.r), s(c.g), s(c.b)});
}

namespace {

// A built-in picture decoded as a texture loaded with the opaque-black
// colour key holds it.
platform::DecodedPicture DecodeKeyed(assets::Blob blob) {
    platform::DecodedPicture picture;
    // ADD_FAILURE marks the test failed but does not stop it, so callers go on with whatever the
    // picture holds.
    if (platform::DecodePicture(blob.data, blob.size, &picture) != D3D_OK) {
        ADD_FAILURE() << "built-in picture does not decode";
        return picture;
    }
    // Callers recognise a keyed-out texel by its alpha of 0.
    platform::ApplyColorKey(picture.pixels.data(), picture.pixels.size(), 0xFF000000u);
    return picture;
}

}  // namespace

std::vector<uint32_t> BackgroundComposite(uint32_t clearColour) {
    const platform::DecodedPicture background = DecodeKeyed(assets::BackgroundJpeg());
    std::vector<uint32_t> composite(background.pixels.size());
    for (uint32_t y = 0; y < background.height(); ++y)
        for (uint32_t x = 0; x < background.width(); ++x) {
            const uint32_t texel = background.at(x, y);
            // The clear colour stands in before the overlay is applied, so on even rows it is
            // darkened too. A white texel stays 255 on row 1 and becomes 183 on row 0.
            const uint32_t below = (texel >> 24) == 0 ? clearColour : texel & 0xFFFFFFu;
            composite[size_t(y) * background.width() + x] = (y % 2 == 0) ? ThroughOverlay(below) : below;
        }
    return composite;
}

std::set<uint32_t> FontColours() {
    const platform::DecodedPicture font = DecodeKeyed(assets::FontPng());
    std::set<uint32_t> colours;
    // Alpha is stripped before the insert, so texels that differ only in alpha count as one
    // colour.
    for (uint32_t p : font.pixels)
        if ((p >> 24) != 0) colours.insert(p & 0xFFFFFFu);
    return colours;
}

// ---- gradient --------------------------------------------------------------------

GradientColours::GradientColours()
    : corners_{Colour{245, 176, 0}, Colour{44, 31, 96}, Colour{25, 12, 74}, Colour{100, 89, 87}},
      texels_{0xF5B000, 0xCD9313, 0xA57626, 0x7C593A, 0x543C4D,  //
              0xC98F0F, 0xAC7B1F, 0x8F672F, 0x72533E, 0x543F4E,  //
              0x9D6E1E, 0x8B632A, 0x795837, 0x674D43, 0x554150,  //
              0x714E2C, 0x6A4B36, 0x63493F, 0x5C4748, 0x554451,  //
              0x452D3B, 0x493341, 0x4D3A47, 0x51404D, 0x554753} {
    // Both bounds start at a real texel; starting from the default black would pin the lower bound
    // at 0.
    low_ = high_ = ColourOf(texels_[0]);
    for (uint32_t t : texels_) {
        const Colour c = ColourOf(t);
        low_ = {std::min(low_.r, c.r), std::min(low_.g, c.g), std::min(low_.b, c.b)};
        high_ = {std::max(high_.r, c.r), std::max(high_.g, c.g), std::max(high_.b, c.b)};
    }
    // Columns: the edges from the first corner to the other three.
    double m[3][3];
    // With these columns, colour = corner 0 + m * w, where w holds the weights of corners 1 to 3.
    // The inverse therefore turns a colour offset into weights.
    for (int k = 0; k < 3; ++k) {
        m[0][k] = corners_[k + 1].r - corners_[0].r;
        m[1][k] = corners_[k + 1].g - corners_[0].g;
        m[2][k] = corners_[k + 1].b - corners_[0].b;
    }
    // The division below needs a non-zero determinant, meaning that the four corners do not lie in
    // one plane. The present corners give -91060; check this again when changing them.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Taking the other two rows and columns cyclically builds the cofactor's sign in, so no
    // separate (-1)^(i+j) is needed. For i = 0, j = 1 the rows are 2, 0 and the columns 1, 2.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cofactor of m[j][i] over the determinant.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inverse_[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
}

// The range test comes first and also cuts off parts of the hull that no texel reaches: corner
// (44, 31, 96) is refused at tolerance 3, as the lowest texel red is 69.
bool GradientColours::Contains(uint32_t xrgb, int tolerance) const {
    const Colour c = ColourOf(xrgb);
    if (c.r < low_.r - tolerance || c.r > high_.r + tolerance || c.g < low_.g - tolerance ||
        c.g > high_.g + tolerance || c.b < low_.b - tolerance || c.b > high_.b + tolerance)
        return false;
    // Barycentric weights of the corners; each may fall short of 0 by what a
    // shift of `tolerance` per channel can make up.
    const double d[3] = {double(c.r - corners_[0].r), double(c.g - corners_[0].g), double(c.b - corners_[0].b)};
    double weights[4], slack[4];
    weights[0] = 1.0;
    double sumRow[3] = {0, 0, 0};
    // The weights sum to 1, so the first is what the other three leave. The first corner itself
    // has offset 0 and gets weights 1, 0, 0, 0.
    for (int i = 0; i < 3; ++i) {
        weights[i + 1] = inverse_[i][0] * d[0] + inverse_[i][1] * d[1] + inverse_[i][2] * d[2];
        weights[0] -= weights[i + 1];
        slack[i + 1] = tolerance * (std::fabs(inverse_[i][0]) + std::fabs(inverse_[i][1]) + std::fabs(inverse_[i][2]));
        for (int j = 0; j < 3; ++j) sumRow[j] += inverse_[i][j];
    }
    // Weight 0 moves against the sum of the others, so the signed coefficients are added per
    // channel before taking absolute values. Adding the three slacks instead would ignore
    // cancellation and accept too much.
    slack[0] = tolerance * (std::fabs(sumRow[0]) + std::fabs(sumRow[1]) + std::fabs(sumRow[2]));
    for (int i = 0; i < 4; ++i)
        if (weights[i] + slack[i] < 0) return false;
    return true;
}

// ---- geometry --------------------------------------------------------------------

void Box::add(int x, int y) {
    // The first point replaces the empty box. Merging (5, 7) into the default edges would wrongly
    // keep left and top at 0.
    if (empty()) {
        left = right = x;
        top = bottom = y;
        return;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
}

Box Box::grown(int by, int width, int height) const {
    // An empty box stays empty; widening its edges could make it cover pixels. A box wholly
    // outside the viewport comes out empty through the clipping: left 1010 grown by 2 at width
    // 1000 gives 1008..999.
    if (empty()) return *this;
    return {std::max(0, left - by), std::max(0, top - by), std::min(width - 1, right + by),
            std::min(height - 1, bottom + by)};
}

std::string Describe(const Box& b) {
    if (b.empty()) return "(empty)";
    char text[80];
    std::snprintf(text, sizeof text, "x %d..%d, y %d..%d", b.left, b.right, b.top, b.bottom);
    return text;
}

Box ProjectedCubeBox(const D3DXMATRIX& world, const D3DXMATRIX& view, const D3DXMATRIX& projection, int width,
                     int height, int margin) {
    D3DXMATRIX worldView, all;
    D3DXMatrixMultiply(&worldView, &world, &view);
    D3DXMatrixMultiply(&all, &worldView, &projection);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    // The three bits of `corner` choose the signs of x, y and z: corner 5 is (0.5, -0.5, 0.5).
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR3 v((corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, (corner & 4) ? 0.5f : -0.5f);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &v, &all);
        // TransformCoord has already divided by w, so -1..1 maps onto the viewport, with y flipped
        // because rows count downwards. Corners must lie in front of the eye, since a negative w
        // would mirror them.
        const double sx = (p.x + 1.0) * 0.5 * width, sy = (1.0 - p.y) * 0.5 * height;
        minX = std::min(minX, sx);
        maxX = std::max(maxX, sx);
        minY = std::min(minY, sy);
        maxY = std::max(maxY, sy);
    }
    // Pixel i covers [i, i + 1).
    const Box b{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
                static_cast<int>(std::floor(maxX)), static_cast<int>(std::floor(maxY))};
    return b.grown(margin, width, height);
}

void CameraAlongZ(const D3DXVECTOR3& eye, int width, int height, D3DXMATRIX* view, D3DXMATRIX* projection) {
    const D3DXVECTOR3 target(eye.x, eye.y, eye.z + 1.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(view, &eye, &target, &up);
    // The cast keeps the aspect from being an integer division: 1000 / 504 must give about 1.98,
    // not 1.
    D3DXMatrixPerspectiveFovLH(projection, 45.0f * 0.017453f, static_cast<float>(width) / height, 1.0f, 1000.0f);
}

D3DXMATRIX TurnedCubeWorld(int turns, float x, float y, float z) {
    float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;  // summed as the entity sums them
    // Repeated float addition rounds differently from `turns * x`, so a single multiplication
    // could shift the angles slightly.
    for (int i = 0; i < turns; ++i) {
        pitch += x;
        yaw += y;
        roll += z;
    }
    D3DXMATRIX world;
    D3DXMatrixRotationYawPitchRoll(&world, yaw * 0.017453f, pitch * 0.017453f, roll * 0.017453f);
    // Direct3D matrices act on row vectors, so the translation sits in the fourth row.
    world._41 = 0.0f;
    world._42 = 0.0f;
    world._43 = 3.5f;
    return world;
}

// ---- faults ----------------------------------------------------------------------

void PixelFaults::add(int x, int y, const std::string& what, uint32_t expected, uint32_t actual) {
    // Counts calls, not distinct pixels: a pixel added twice counts twice but is marked once. A
    // position outside the frame is counted and described, but not marked.
    ++count_;
    if (x >= 0 && y >= 0 && x < width_ && y < height_) mask_[size_t(y) * width_ + x] = 1;
    if (first_.size() < 8) {
        char text[160];
        std::snprintf(text, sizeof text, "(%d, %d) %s: expected %06X, got %06X", x, y, what.c_str(),
                      expected & 0xFFFFFFu, actual & 0xFFFFFFu);
        first_.push_back(text);
    }
}

std::string PixelFaults::summary() const {
    std::string s = std::to_string(count_) + " pixels wrong";
    for (const std::string& f : first_) s += "\n  " + f;
    return s;
}

std::string PixelFaults::save(const std::string& name, const std::vector<uint32_t>& frame) const {
    // The mask and the frame are walked with one index, so a frame of another size is refused.
    if (frame.size() != mask_.size()) return "";
    std::vector<uint32_t> diff(frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
        diff[i] = mask_[i] ? 0xFF0000u : ScaledColour(frame[i], 1, 3);
    return WritePpm(name + "_frame", frame.data(), width_, height_) + " " +
           WritePpm(name + "_diff", diff.data(), width_, height_);
}

}  // namespace ondavi::test
