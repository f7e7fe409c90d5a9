/*
 * Keeps a window's client area as a pixel buffer and copies, stretches or swaps presented frames
 * into it. With lending on, a second buffer of the same size goes out through frameMemory(), and
 * present() exchanges the two when that buffer comes back whole and unscaled. The keeps numbers
 * travel with the buffers, so a drawer can tell whether its earlier pixels are still there.
 * Surface loss is simulated: loseSurface() makes present() and frameMemory() refuse until
 * restore() has succeeded.
 */
#include "platform/window.h"

#include <algorithm>
#include <atomic>

namespace platform {

uint64_t NextFrameMemoryKeeps() {
    static std::atomic<uint64_t> next{0};  // targets may live on other threads
    // The added 1 makes the first number 1, since 0 stands for memory that keeps nothing. Relaxed
    // order is enough because only uniqueness matters.
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

OffscreenWindow::OffscreenWindow(int width, int height, int refreshHz)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      refreshHz_(refreshHz > 0 ? refreshHz : 60),
      frame_(static_cast<size_t>(width_) * height_, 0u) {}

void OffscreenWindow::framePosition(int* x, int* y) const {
    if (x) *x = x_;
    if (y) *y = y_;
}

void OffscreenWindow::setFramePosition(int x, int y) {
    x_ = x;
    y_ = y;
}

// Nearest-neighbour stretch of src (frame) onto dst (client area), clipped to
// both; the common case src == dst of equal size is a plain row copy.
bool OffscreenWindow::present(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight,
                              const RECT* src, const RECT* dst, bool /*waitRetrace*/) {
    if (state_ != SurfaceState::Usable) return false;
    if (!pixels || frameWidth <= 0 || frameHeight <= 0) return false;
    RECT s = src ? *src : RECT{0, 0, frameWidth, frameHeight};
    RECT d = dst ? *dst : RECT{0, 0, width_, height_};
    const int sw = s.right - s.left, sh = s.bottom - s.top;
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    // Empty rectangles still count as a present, a refused call does not. The check that follows
    // also keeps dw and dh from being zero in the divisions below.
    ++presents_;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return true;
    // Tests the buffer, not lending_, so a frame drawn before lending was switched off is still
    // taken by swap.
    if (!lent_.empty() && pixels == lent_.data() && pitchBytes == width_ * 4 && frameWidth == width_ &&
        frameHeight == height_ && s.left == 0 && s.top == 0 && sw == width_ && sh == height_ && d.left == 0 &&
        d.top == 0 && dw == width_ && dh == height_) {
        // Drawn in place, shown whole: it becomes the client area as it is.
        frame_.swap(lent_);
        std::swap(frameKeeps_, lentKeeps_);
        return true;
    }
    frameKeeps_ = NextFrameMemoryKeeps();  // written below
    const auto* base = reinterpret_cast<const uint8_t*>(pixels);
    if (sw == dw && sh == dh) {
        // Unscaled: copy the rows that lie inside both the frame and the client area.
        const int x0 = std::max({0, static_cast<int>(d.left), static_cast<int>(d.left - s.left)});
        const int x1 = std::min({width_, static_cast<int>(d.right), static_cast<int>(d.left - s.left + frameWidth)});
        const int y0 = std::max({0, static_cast<int>(d.top), static_cast<int>(d.top - s.top)});
        const int y1 = std::min({height_, static_cast<int>(d.bottom), static_cast<int>(d.top - s.top + frameHeight)});
        for (int y = y0; y < y1; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(base + (s.top + y - d.top) * static_cast<long>(pitchBytes));
            uint32_t* out = frame_.data() + static_cast<size_t>(y) * width_;
            for (int x = x0; x < x1; ++x) out[x] = row[s.left + x - d.left] | 0xFF000000u;
        }
        return true;
    }
    for (int y = std::max<LONG>(d.top, 0); y < std::min<LONG>(d.bottom, height_); ++y) {
        // Scaled from d.top even when the loop starts lower, so clipping does not shift the
        // picture. With sh = 2 and dh = 4, rows 0 to 3 read 0, 0, 1, 1.
        const long sy = s.top + static_cast<long>(y - d.top) * sh / dh;
        if (sy < 0 || sy >= frameHeight) continue;
        const auto* row = reinterpret_cast<const uint32_t*>(base + sy * static_cast<long>(pitchBytes));
        uint32_t* out = frame_.data() + static_cast<size_t>(y) * width_;
        for (int x = std::max<LONG>(d.left, 0); x < std::min<LONG>(d.right, width_); ++x) {
            const long sx = s.left + static_cast<long>(x - d.left) * sw / dw;
            if (sx < 0 || sx >= frameWidth) continue;
            out[x] = row[sx] | 0xFF000000u;
        }
    }
    return true;
}

SurfaceState OffscreenWindow::surfaceState() { return state_; }

FrameMemory OffscreenWindow::frameMemory(int width, int height) {
    if (!lending_ || state_ != SurfaceState::Usable || width != width_ || height != height_ || lent_.empty())
        return {};
    return FrameMemory{lent_.data(), width_ * 4, lentKeeps_};
}

void OffscreenWindow::lendFrameMemory(bool lend) {
    lending_ = lend;
    if (lend && lent_.empty()) {
        lent_.assign(frame_.size(), 0u);
        lentKeeps_ = NextFrameMemoryKeeps();
        // frame_ is lent after the first swap, so it needs a non-zero number too.
        frameKeeps_ = NextFrameMemoryKeeps();
    }
}

// After loseSurface(2) two calls return false, the second leaving the state Restorable, and the
// third succeeds.
bool OffscreenWindow::restore() {
    if (state_ == SurfaceState::Usable) return true;
    if (refusedRestores_ > 0) {
        --refusedRestores_;
        if (refusedRestores_ == 0) state_ = SurfaceState::Restorable;
        return false;
    }
    state_ = SurfaceState::Usable;
    return true;
}

void OffscreenWindow::loseSurface(int refusedRestores) {
    refusedRestores_ = std::max(refusedRestores, 0);
    state_ = refusedRestores_ > 0 ? SurfaceState::Lost : SurfaceState::Restorable;
}

}  // namespace platform
