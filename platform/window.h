// The toolkit's window object (what an HWND points at) and the presentation
// target a 3D device shows its frames on. Two kinds exist: the desktop window
// over SDL2 (platform/toolkit/toolkit_sdl.cpp) and the off-screen window
// below (window.cpp), which keeps its last presented frame in memory for
// tests and headless tools.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

namespace platform {

enum class SurfaceState {
    Usable,      // presents reach the screen
    Lost,        // gone, cannot be rebuilt yet
    Restorable,  // gone, restore() may rebuild it now
};

// Memory a device may draw a frame into: X8R8G8B8 pixels, rows pitchBytes
// apart; null pixels for none.
struct FrameMemory {
    uint32_t* pixels = nullptr;
    int pitchBytes = 0;
    // Non-zero where the memory keeps what was drawn into it until it is
    // handed out again (the target only reads it): the same number each
    // time while it does, another one once the memory was made anew.
    uint64_t keeps = 0;
};

// A FrameMemory::keeps no memory of any target has had before (every target
// numbers its memories from this one count, so that no two ever share one).
uint64_t NextFrameMemoryKeeps();

class PresentTarget {
public:
    virtual ~PresentTarget() = default;
    virtual int targetWidth() const = 0;
    virtual int targetHeight() const = 0;
    virtual int refreshRate() const = 0;  // Hz, 60 when unknown
    // Shows the src rectangle of an X8R8G8B8 frame stretched to the dst
    // rectangle of the target (null = whole frame / whole target), then, if
    // waitRetrace, waits for the next vertical retrace or refresh tick.
    // Returns false when the surface is lost (nothing shown).
    virtual bool present(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight, const RECT* src,
                         const RECT* dst, bool waitRetrace) = 0;
    virtual SurfaceState surfaceState() = 0;
    // Rebuilds a lost surface; true when it is usable again.
    virtual bool restore() = 0;
    // Memory of width x height pixels that the target shows from itself (a
    // window's surface, a texture locked for the frame): a frame drawn there
    // and presented from there is shown without a copy on our side. It stays
    // valid until the next present(), restore() or the target's end, and
    // what it holds after a present is undefined unless it says it keeps it
    // (FrameMemory::keeps). None when the target keeps
    // no such memory, has none of that size or is not usable.
    virtual FrameMemory frameMemory(int width, int height) {
        (void)width;
        (void)height;
        return {};
    }
};

class Window {
public:
    virtual ~Window() = default;
    virtual int clientWidth() const = 0;
    virtual int clientHeight() const = 0;
    // Null until the window can be presented on.
    virtual PresentTarget* presentTarget() = 0;
    virtual void framePosition(int* x, int* y) const = 0;
    virtual void setFramePosition(int x, int y) = 0;
    virtual LONG exStyle() const = 0;
    virtual void setExStyle(LONG style) = 0;
};

// A window whose client area lives in memory.
class OffscreenWindow final : public Window, public PresentTarget {
public:
    OffscreenWindow(int width, int height, int refreshHz = 60);

    int clientWidth() const override { return width_; }
    int clientHeight() const override { return height_; }
    PresentTarget* presentTarget() override { return this; }
    void framePosition(int* x, int* y) const override;
    void setFramePosition(int x, int y) override;
    LONG exStyle() const override { return exStyle_; }
    void setExStyle(LONG style) override { exStyle_ = style; }

    int targetWidth() const override { return width_; }
    int targetHeight() const override { return height_; }
    int refreshRate() const override { return refreshHz_; }
    // Never waits: off-screen presents run as fast as they are called.
    bool present(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight, const RECT* src,
                 const RECT* dst, bool waitRetrace) override;
    SurfaceState surfaceState() override;
    bool restore() override;
    FrameMemory frameMemory(int width, int height) override;

    // Lends a device memory of the client's size to draw its frames in, as
    // a desktop window lends its surface: a frame drawn there and presented
    // whole, one to one, becomes frame() without a copy, and the buffer
    // frame() held before is lent for the next one. Such a frame keeps the
    // X byte as drawn. Off by default: frame() is then always a copy with
    // the X byte set. Memory lent before stays valid until the next present.
    void lendFrameMemory(bool lend);

    // The client area as last presented, X8R8G8B8, width x height, top row
    // first; black before the first present. Valid until the next present.
    const std::vector<uint32_t>& frame() const { return frame_; }
    uint32_t pixel(int x, int y) const { return frame_[static_cast<size_t>(y) * width_ + x]; }
    int presentCount() const { return presents_; }

    // Takes the surface away: it stays Lost for `refusedRestores` calls of
    // restore(), then becomes Restorable and the next restore() succeeds.
    void loseSurface(int refusedRestores);

private:
    int width_, height_, refreshHz_;
    int x_ = 0, y_ = 0;
    LONG exStyle_ = 0;
    std::vector<uint32_t> frame_;
    std::vector<uint32_t> lent_;  // what frameMemory() hands out while lending
    uint64_t lentKeeps_ = 0, frameKeeps_ = 0;  // FrameMemory::keeps of lent_ and of frame_
    bool lending_ = false;
    int presents_ = 0;
    SurfaceState state_ = SurfaceState::Usable;
    int refusedRestores_ = 0;
};

}  // namespace platform
