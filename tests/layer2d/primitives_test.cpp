// Immediate 2D primitives on a back buffer in memory: the shapes' pixels in
// direct and fill mode, both pixel layouts, clipping, and the lock dance
// around filled boxes. One test draws on the software device.
#include <cmath>
#include <set>
#include <sstream>
#include <utility>

#include "layer2d/layer2d.h"
#include "tests/layer2d/back_buffer_device.h"
#include "tests/support/engine_fixtures.h"

namespace ondavi::test {
namespace {

// Queues primitives and compares the set of non-zero pixels that DrawPrimitiveQueue leaves in the
// surface with an expected set. The fixture gives each of its tests an empty queue, a cleared
// surface and a device hooked into the engine's globals. locksLeft then steers the drawing code
// into direct mode, where it writes through a lock, or fill mode, where it goes through ColorFill;
// the device log and the lock counters show which way was taken. The last test runs its queue
// through a whole frame and reads the window instead.
typedef std::set<std::pair<int, int>> Pixels;

class PrimitiveTest : public ::testing::Test {
protected:
    // Can be called again within a test to change the format. The new device is hooked in at once,
    // since the engine holds a raw pointer and the old device is gone after the assignment. The
    // view gets the surface's size; tests that need the two to differ change it afterwards.
    void Use(D3DFORMAT format, int bytesPerPixel, int width = 64, int height = 48) {
        surface = std::make_unique<BackBufferSurface>(width, height, format, bytesPerPixel);
        device = std::make_unique<BackBufferDevice>(surface.get());
        EngineGlobals& engine = Engine();
        engine.primitiveQueue.emplace();
        engine.device = device.get();
        engine.viewWidth = width;
        engine.viewHeight = height;
    }
    void SetUp() override { Use(D3DFMT_X8R8G8B8, 4); }

    // Only the visible width is scanned, so row padding does not show here, and a pixel stored as
    // 0 counts as unlit.
    Pixels Lit() const {
        Pixels out;
        for (UINT y = 0; y < surface->height; ++y)
            for (UINT x = 0; x < surface->width; ++x)
                if (surface->pixel(x, y) != 0) out.insert({static_cast<int>(x), static_cast<int>(y)});
        return out;
    }
    static Pixels Rect(int x1, int y1, int x2, int y2) {  // both corners included
        Pixels out;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) out.insert({x, y});
        return out;
    }
    static std::string Show(const Pixels& p) {
        std::ostringstream s;
        for (const auto& [x, y] : p) s << '(' << x << ',' << y << ") ";
        return s.str();
    }

    std::unique_ptr<BackBufferSurface> surface;
    std::unique_ptr<BackBufferDevice> device;
};

constexpr uint32_t kWhite = 0xFFFFFFFF;

struct ShapeCase {
    const char* name;
    Primitive primitive;
    Pixels direct;
    Pixels fill;  // where fill mode differs; empty = same as direct
    // Decides alone which set fill mode is compared with, so a case whose fill picture differs
    // must set it; whether fill is empty is not looked at.
    bool fillDiffers = false;
};

Pixels Box(int x1, int y1, int x2, int y2) {
    Pixels out;
    for (int x = x1; x <= x2; ++x) out.insert({x, y1}), out.insert({x, y2});
    for (int y = y1; y <= y2; ++y) out.insert({x1, y}), out.insert({x2, y});
    return out;
}

Pixels Square(int x1, int y1, int x2, int y2) {
    Pixels out;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) out.insert({x, y});
    return out;
}

// A primitive's numbers are x1, y1, x2, y2, kind and colour; for circles and discs x2 is the
// radius. The filled box leaves out its right and bottom edge, 10 to 20 giving 10..19, while the
// outline includes both. In the steep line x is y / 2 rounded down: y = 3 gives 1.
std::vector<ShapeCase> ShapeCases() {
    return {
        {"point", {5, 5, 0, 0, 0, kWhite}, {{5, 5}}, {}},
        {"line to itself", {7, 7, 7, 7, 1, kWhite}, {{7, 7}}, {}},
        {"horizontal line", {10, 5, 15, 5, 1, kWhite}, Square(10, 5, 15, 5), {}},
        {"horizontal line backwards", {15, 5, 10, 5, 1, kWhite}, Square(10, 5, 15, 5), {}},
        {"vertical line", {3, 2, 3, 8, 1, kWhite}, Square(3, 2, 3, 8), {}},
        {"diagonal", {0, 0, 4, 4, 1, kWhite}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {}},
        {"steep line", {0, 0, 2, 4, 1, kWhite}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}, {}},
        {"box outline", {10, 10, 20, 20, 4, kWhite}, Box(10, 10, 20, 20), {}},
        {"filled box", {10, 10, 20, 20, 5, kWhite}, Square(10, 10, 19, 19), {}},
        {"circle of radius 0", {30, 30, 0, 0, 2, kWhite}, {{30, 30}}, {}},
        {"circle of radius 1", {30, 30, 1, 0, 2, kWhite}, {{30, 29}, {30, 31}, {29, 30}, {31, 30}}, {}},
        {"disc of radius 1", {30, 30, 1, 0, 3, kWhite}, {}, {}},
        {"disc of radius 2", {30, 30, 2, 0, 3, kWhite}, Square(29, 29, 30, 30), {{29, 30}}, true},
        {"disc of radius 3", {30, 30, 3, 0, 3, kWhite}, Square(28, 28, 31, 31), Square(28, 29, 30, 31), true},
        {"unknown kind", {30, 30, 40, 40, 6, kWhite}, {}, {}},
    };
}

TEST_F(PrimitiveTest, ShapesInDirectMode) {
    for (const ShapeCase& c : ShapeCases()) {
        SCOPED_TRACE(c.name);
        // Wiped between cases, because drawing only adds pixels and the last shape would still be
        // lit.
        std::fill(surface->bytes.begin(), surface->bytes.end(), 0);
        Engine().primitiveQueue->push_back(c.primitive);
        EXPECT_EQ(DrawPrimitiveQueue(), 0);
        EXPECT_EQ(Lit(), c.direct) << Show(Lit());
        EXPECT_TRUE(Engine().primitiveQueue->empty());
        EXPECT_FALSE(surface->isLocked);
        // Back at the test's own reference: the one taken by GetBackBuffer was released.
        EXPECT_EQ(surface->refs, 1u);
    }
    EXPECT_EQ(surface->unexpectedLocks, 0);
}

TEST_F(PrimitiveTest, ShapesInFillModeWhenTheBackBufferCannotBeLocked) {
    // Zero refuses every lock, the first included, so nothing may be unlocked either.
    surface->locksLeft = 0;
    for (const ShapeCase& c : ShapeCases()) {
        SCOPED_TRACE(c.name);
        std::fill(surface->bytes.begin(), surface->bytes.end(), 0);
        device->log.clear();
        QueuePrimitive(c.primitive.kind, c.primitive.x1, c.primitive.y1, c.primitive.x2, c.primitive.y2,
                       c.primitive.colour);
        DrawPrimitiveQueue();
        EXPECT_EQ(Lit(), c.fillDiffers ? c.fill : c.direct) << Show(Lit());
        EXPECT_EQ(surface->unlockCalls, 0);
    }
}

TEST_F(PrimitiveTest, FillModeIsOneColorFillPerPixel) {
    surface->locksLeft = 0;
    QueuePrimitive(1, 10, 5, 12, 5, 0xFF123456);
    QueuePrimitive(0, -3, 2, 0, 0, 0xFF123456);  // no area test in fill mode
    DrawPrimitiveQueue();
    // The device refuses the rectangle that starts at -3, yet it is logged, because the log is
    // written before the checks.
    EXPECT_EQ(device->log, (std::vector<std::string>{"GetBackBuffer(0, 0, 0)", "ColorFill(10 5 11 6 ff123456)",
                                                     "ColorFill(11 5 12 6 ff123456)", "ColorFill(12 5 13 6 ff123456)",
                                                     "ColorFill(-3 2 -2 3 ff123456)"}));
}

TEST_F(PrimitiveTest, CircleOutlineLiesOnTheRadius) {
    QueuePrimitive(2, 30, 24, 10, 0, kWhite);
    DrawPrimitiveQueue();
    const Pixels lit = Lit();
    for (auto p : {std::pair{40, 24}, {20, 24}, {30, 34}, {30, 14}}) EXPECT_EQ(lit.count(p), 1u);
    for (const auto& [x, y] : lit) {
        EXPECT_LT(std::abs(std::hypot(x - 30.0, y - 24.0) - 10.0), 0.75) << x << ", " << y;
        EXPECT_EQ(lit.count({60 - x, y}), 1u);  // symmetric about the centre
        EXPECT_EQ(lit.count({x, 48 - y}), 1u);
    }
    // The four points checked above would pass everything so far; the count asks for a nearly
    // closed ring.
    EXPECT_GT(lit.size(), 50u);
}

TEST_F(PrimitiveTest, PointsOutsideTheViewAreSkipped) {
    Engine().viewWidth = 32;  // smaller than the surface
    Engine().viewHeight = 40;
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {32, 0}, {0, 40}, {63, 47}, {31, 39}, {0, 0}})
        QueuePrimitive(0, x, y, 0, 0, kWhite);
    QueuePrimitive(1, -5, 10, 70, 10, kWhite);
    QueuePrimitive(3, 0, 0, 3, 0, kWhite);  // disc across the corner
    DrawPrimitiveQueue();
    Pixels expected = {{31, 39}, {0, 0}};
    for (int x = 0; x < 32; ++x) expected.insert({x, 10});
    // A disc of radius 3 covers centre - 2 to centre + 1, so the part inside the view is 0..1 each
    // way.
    for (auto p : Square(0, 0, 1, 1)) expected.insert(p);
    EXPECT_EQ(Lit(), expected) << Show(Lit());
}

// The view's size is no bound for the memory here: row 48 starts where the bytes end, and in row
// 47 so does column 67, after the three padding pixels.
TEST_F(PrimitiveTest, ViewLargerThanTheSurfaceIsCutToTheSurface) {
    Engine().viewWidth = 5000;
    Engine().viewHeight = 5000;
    QueuePrimitive(1, 0, 47, 200, 47, kWhite);
    QueuePrimitive(0, 10, 48, 0, 0, kWhite);
    DrawPrimitiveQueue();
    EXPECT_EQ(Lit(), Square(0, 47, 63, 47));
}

TEST_F(PrimitiveTest, TwoBytePixelsAreR5G6B5) {
    // The layout follows the pixel size and not the format: all three get 5-6-5 bits.
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A8}) {
        Use(format, 2);
        // The last case lies below one step in each channel: 7 >> 3, 3 >> 2 and 7 >> 3 are all 0.
        const struct {
            uint32_t colour, stored;
        } cases[] = {{0xFFFFFFFF, 0xFFFF}, {0xFFFF0000, 0xF800}, {0x00FF0000, 0xF800}, {0x7F00FF00, 0x07E0},
                     {0xFF0000FF, 0x001F}, {0xFF808080, 0x8410}, {0xFF070307, 0x0000}};
        int x = 0;
        for (const auto& c : cases) QueuePrimitive(0, x++, 1, 0, 0, c.colour);
        DrawPrimitiveQueue();
        x = 0;
        for (const auto& c : cases) {
            EXPECT_EQ(surface->pixel(x, 1), c.stored) << std::hex << c.colour << " format " << std::dec << format;
            EXPECT_EQ(PackR5G6B5(c.colour), c.stored);
            ++x;
        }
        EXPECT_EQ(surface->pixel(0, 0), 0u);  // rows are Pitch apart, nothing spills
    }
}

// Colours are stored unchanged, top byte included, even for a format with another channel layout.
// (63, 47) is the last pixel of the surface.
TEST_F(PrimitiveTest, FourBytePixelsKeepTheColour) {
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10}) {
        Use(format, 4);
        QueuePrimitive(0, 3, 2, 0, 0, 0x12345678);
        QueuePrimitive(0, 63, 47, 0, 0, 0x00ABCDEF);
        DrawPrimitiveQueue();
        EXPECT_EQ(surface->pixel(3, 2), 0x12345678u) << format;
        EXPECT_EQ(surface->pixel(63, 47), 0x00ABCDEFu) << format;
        EXPECT_EQ(Lit().size(), 2u);
    }
}

// ColorFill fails on a locked surface, so the lock opened for the first point has to be closed
// before the box and opened again for the next point. The surface itself is fetched once.
TEST_F(PrimitiveTest, FilledBoxUnlocksFillsAndLocksAgain) {
    QueuePrimitive(0, 1, 1, 0, 0, kWhite);
    QueuePrimitive(5, 10, 10, 12, 12, 0xFF00FF00);
    QueuePrimitive(0, 2, 2, 0, 0, kWhite);
    DrawPrimitiveQueue();
    EXPECT_EQ(device->log,
              (std::vector<std::string>{"GetBackBuffer(0, 0, 0)", "ColorFill(10 10 12 12 ff00ff00)"}));
    EXPECT_EQ(surface->lockCalls, 2);
    EXPECT_EQ(surface->unlockCalls, 2);
    EXPECT_EQ(surface->pixel(2, 2), kWhite);  // drawn through the new lock
    EXPECT_EQ(surface->pixel(11, 11), 0xFF00FF00u);
}

TEST_F(PrimitiveTest, FailedRelockContinuesInFillMode) {
    // The first lock uses up the one allowed. The one after the box fails, and the point at (2, 2)
    // becomes a fill of one pixel. No lock is open at the end, so the only unlock is the one
    // before the box.
    surface->locksLeft = 1;
    QueuePrimitive(5, 10, 10, 12, 12, 0xFF00FF00);
    QueuePrimitive(0, 2, 2, 0, 0, kWhite);
    DrawPrimitiveQueue();
    EXPECT_EQ(device->log, (std::vector<std::string>{"GetBackBuffer(0, 0, 0)", "ColorFill(10 10 12 12 ff00ff00)",
                                                     "ColorFill(2 2 3 3 ffffffff)"}));
    EXPECT_EQ(surface->pixel(2, 2), kWhite);
    EXPECT_FALSE(surface->isLocked);
    EXPECT_EQ(surface->unlockCalls, 1);
}

TEST_F(PrimitiveTest, EmptyQueueTouchesNoDevice) {
    EXPECT_EQ(DrawPrimitiveQueue(), 0);
    EXPECT_TRUE(device->log.empty());
    EXPECT_EQ(surface->lockCalls, 0);
}

TEST_F(PrimitiveTest, NoBackBufferEmptiesTheQueueAllTheSame) {
    device->failGetBackBuffer = true;
    QueuePrimitive(0, 1, 1, 0, 0, kWhite);
    EXPECT_EQ(DrawPrimitiveQueue(), 0);
    // Emptied on failure too, so nothing is carried over into the next draw.
    EXPECT_TRUE(Engine().primitiveQueue->empty());
    EXPECT_EQ(surface->lockCalls, 0);
    EXPECT_TRUE(Lit().empty());
}

TEST_F(EngineTest, PrimitivesReachTheSoftwareDevicesBackBuffer) {
    BeginFrame();
    QueuePrimitive(5, 100, 100, 110, 105, 0xFFFF0000);
    QueuePrimitive(1, 200, 50, 300, 50, 0xFF00FF00);
    QueuePrimitive(0, -10, 3, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(DrawPrimitiveQueue(), 0);
    EndFrame();
    PresentFrame();
    const platform::OffscreenWindow& w = engine->window();
    EXPECT_EQ(w.pixel(100, 100) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(w.pixel(109, 104) & 0xFFFFFF, 0xFF0000u);
    // Column 110 is the box's excluded right edge, whereas the line includes its end at 300.
    EXPECT_NE(w.pixel(110, 104) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(w.pixel(200, 50) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(w.pixel(300, 50) & 0xFFFFFF, 0x00FF00u);
    EXPECT_NE(w.pixel(301, 50) & 0xFFFFFF, 0x00FF00u);
    if (HasFailure()) engine->saveFrame("primitives_frame");
}

}  // namespace
}  // namespace ondavi::test
