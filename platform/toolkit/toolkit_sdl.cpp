// The desktop backend: windows, events, the presentation surface and the
// message box over SDL2.
#include "platform/toolkit/toolkit_sdl.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_backend.h"
#include "platform/toolkit/toolkit_x11_images.h"
#include "platform/host/host_x11.h"
#include "platform/window.h"

namespace platform::tk {
namespace {

constexpr int kGlRenderer = 0x1F01;  // GL_RENDERER
// Presents this many times in a row far quicker than the refresh period mean
// the renderer's vsync does not actually wait.
constexpr int kFastPresentsForNoVsync = 30;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepUntilNs(int64_t when) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when / 1000000000LL);
    ts.tv_nsec = static_cast<long>(when % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// A GL renderer that runs on the CPU (llvmpipe under Xvfb, for one) costs
// more than SDL's own software renderer and gives no real vsync.
bool IsSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    if (!SDL_GL_GetCurrentContext()) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return false;
    const char* name = reinterpret_cast<const char*>(getString(kGlRenderer));
    if (!name) return false;
    return std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") || std::strstr(name, "swrast") ||
           std::strstr(name, "Software Rasterizer");
}

// Whether a window should be made ready for GL: only where an accelerated
// renderer can run on a GPU. Elsewhere loading GL, making a context and
// then dropping it for SDL's software renderer (see IsSoftwareGl) is the
// largest cost of opening the window. A renderer asked for by name
// (SDL_RENDER_DRIVER) other than "software" gets a GL-ready window.
bool WantGlWindow() {
    const char* forced = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (forced && *forced) return std::strcmp(forced, "software") != 0;
    const char* softwareGl = SDL_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (softwareGl && *softwareGl && std::strcmp(softwareGl, "0") != 0 && std::strcmp(softwareGl, "false") != 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    if (std::strcmp(driver, "x11") == 0) return host::X11OffersDirectRendering();
    if (std::strcmp(driver, "wayland") == 0) return host::HasDrmDevice();
    return false;
}

// What a window presents through, and the memory it lends a device for
// each frame so that presenting copies nothing on our side:
//  - an accelerated SDL renderer (GPU, with vsync) and a streaming texture,
//    locked for the device to draw the frame into and unlocked (the one
//    upload) when it is presented;
//  - elsewhere, on X11, two images of the window shared with the X server
//    (MIT-SHM), lent in turn: each present is one request whose completion
//    the event pump reads while the program waits for its next frame, so
//    no present waits for the server (SDL's own window surface would sync
//    with it after every update);
//  - elsewhere the window's own surface, the memory SDL shows the window
//    from, lent as it is when it holds 32-bit X8R8G8B8 pixels of the
//    frame's size.
// Without a renderer, presents are paced by sleeping to the next refresh
// tick. A frame handed in from elsewhere (the device's own buffer) is
// copied in once: uploaded to the texture, or converted into the image or
// the surface.
class SdlScreen final : public PresentTarget {
public:
    explicit SdlScreen(SDL_Window* window) : window_(window) {
        const int display = std::max(SDL_GetWindowDisplayIndex(window), 0);
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) refreshHz_ = mode.refresh_rate;
        epochNs_ = MonotonicNs();
    }
    ~SdlScreen() override { destroy(); }

    // Makes the renderer and its texture, or takes the window's surface, and
    // clears the window black once.
    bool create() {
        destroy();
        // An accelerated renderer only on a GL-ready window: on any other
        // SDL would replace the native window with one made for GL.
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL) {
            const char* forced = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
            const bool softwareAsked = forced && std::strcmp(forced, "software") == 0;
            if (!softwareAsked)
                renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (renderer_ && !(forced && *forced) && IsSoftwareGl(renderer_)) {
                SDL_DestroyRenderer(renderer_);
                renderer_ = nullptr;
            }
        }
        fastPresents_ = 0;
        if (renderer_) {
            SDL_RendererInfo info{};
            vsync_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) &&
                     !(info.flags & SDL_RENDERER_SOFTWARE);
            int w = 0, h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            if (!makeTexture(w, h)) {
                destroy();
                return false;
            }
        } else {
            vsync_ = false;
            if (!takeWindowMemory()) return false;
        }
        state_ = SurfaceState::Usable;
        clear();
        return state_ == SurfaceState::Usable;
    }

    void clear() {
        if (renderer_) {
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
            SDL_RenderPresent(renderer_);
        } else if (images_) {
            images_->clearWindow();
        } else if (surface_) {
            SDL_FillRect(surface_, nullptr, 0);
            if (SDL_UpdateWindowSurface(window_) != 0) markLost();
        }
    }

    void markLost() {
        if (renderer_ || images_ || surface_) state_ = SurfaceState::Lost;
    }

    SDL_Renderer* renderer() const { return renderer_; }
    bool usesVsync() const { return vsync_; }
    bool presentsFromSurface() const { return images_ || surface_; }

    // The pixel at (x, y) as last shown, 0x00RRGGBB; false when none is kept.
    bool shownPixel(int x, int y, uint32_t* out) {
        if (renderer_) {
            SDL_Rect r{x, y, 1, 1};
            uint32_t pixel = 0;
            if (SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, &pixel, 4) != 0) return false;
            *out = pixel & 0x00FFFFFFu;
            return true;
        }
        if (images_) {
            const uint32_t* shown = images_->shown();
            if (!shown || x < 0 || y < 0 || x >= images_->width() || y >= images_->height()) return false;
            *out = shown[static_cast<size_t>(y) * (images_->pitchBytes() / 4) + x] & 0x00FFFFFFu;
            return true;
        }
        if (!surface_ || x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return false;
        uint8_t r = 0, g = 0, b = 0;
        uint32_t value = 0;
        const auto* row = static_cast<const uint8_t*>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch;
        std::memcpy(&value, row + static_cast<size_t>(x) * surface_->format->BytesPerPixel,
                    std::min<size_t>(4, surface_->format->BytesPerPixel));
        SDL_GetRGB(value, surface_->format, &r, &g, &b);
        *out = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
        return true;
    }

    int targetWidth() const override {
        int w = 0, h = 0;
        if (!renderer_ || SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) SDL_GetWindowSize(window_, &w, &h);
        return w;
    }
    int targetHeight() const override {
        int w = 0, h = 0;
        if (!renderer_ || SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) SDL_GetWindowSize(window_, &w, &h);
        return h;
    }
    int refreshRate() const override { return refreshHz_; }

    FrameMemory frameMemory(int width, int height) override {
        if (state_ != SurfaceState::Usable || width <= 0 || height <= 0) return {};
        if (renderer_) {
            if (width != textureW_ || height != textureH_) return {};
            if (!locked_.pixels) {
                void* pixels = nullptr;
                int pitch = 0;
                if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return {};
                locked_ = FrameMemory{static_cast<uint32_t*>(pixels), pitch};
            }
            return locked_;
        }
        if (images_) {
            if (!imagesFitWindow() || images_->width() != width || images_->height() != height) return {};
            uint32_t* pixels = images_->next();
            return FrameMemory{pixels, images_->pitchBytes(), images_->keepsOf(pixels)};
        }
        if (!surface_ || !surfaceFitsWindow() || surface_->w != width || surface_->h != height) return {};
        const SDL_PixelFormat* f = surface_->format;
        if (f->BytesPerPixel != 4 || f->Rmask != 0x00FF0000u || f->Gmask != 0x0000FF00u || f->Bmask != 0x000000FFu)
            return {};
        return FrameMemory{static_cast<uint32_t*>(surface_->pixels), surface_->pitch};
    }

    bool present(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight, const RECT* src,
                 const RECT* dst, bool waitRetrace) override {
        if (state_ != SurfaceState::Usable || (!renderer_ && !images_ && !surface_)) return false;
        if (!pixels || frameWidth <= 0 || frameHeight <= 0 || pitchBytes < frameWidth * 4) return false;
        const bool shown = renderer_ ? presentThroughRenderer(pixels, pitchBytes, frameWidth, frameHeight, src, dst)
                           : images_ ? presentThroughImages(pixels, pitchBytes, frameWidth, frameHeight, src, dst)
                                     : presentThroughSurface(pixels, pitchBytes, frameWidth, frameHeight, src, dst);
        if (!shown) {
            markLost();
            return false;
        }
        if (waitRetrace) pace();
        return true;
    }

    SurfaceState surfaceState() override {
        if (state_ == SurfaceState::Lost) {
            const Uint32 flags = SDL_GetWindowFlags(window_);
            if (!(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) state_ = SurfaceState::Restorable;
        }
        return state_;
    }

    bool restore() override {
        if (state_ == SurfaceState::Usable) return true;
        if (surfaceState() != SurfaceState::Restorable) return false;
        if (create()) return true;
        state_ = SurfaceState::Lost;
        return false;
    }

private:
    // The part of the frame src covers, and where on a target of outW x outH
    // it goes (dst, or all of it), clipped to the frame; false when nothing
    // of it is shown.
    static bool Placement(const RECT* src, const RECT* dst, int frameWidth, int frameHeight, int outW, int outH,
                          SDL_Rect* from, SDL_Rect* to) {
        const RECT s = src ? *src : RECT{0, 0, frameWidth, frameHeight};
        const RECT d = dst ? *dst : RECT{0, 0, outW, outH};
        const long sw = s.right - s.left, sh = s.bottom - s.top;
        const long dw = d.right - d.left, dh = d.bottom - d.top;
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
        // The source is clipped to the frame; the destination follows in proportion.
        const RECT c{std::max<LONG>(s.left, 0), std::max<LONG>(s.top, 0), std::min<LONG>(s.right, frameWidth),
                     std::min<LONG>(s.bottom, frameHeight)};
        if (c.right <= c.left || c.bottom <= c.top) return false;
        *from = SDL_Rect{c.left, c.top, c.right - c.left, c.bottom - c.top};
        *to = SDL_Rect{static_cast<int>(d.left + (c.left - s.left) * dw / sw),
                       static_cast<int>(d.top + (c.top - s.top) * dh / sh),
                       static_cast<int>((c.right - c.left) * dw / sw), static_cast<int>((c.bottom - c.top) * dh / sh)};
        return true;
    }

    static bool Covers(const SDL_Rect& r, int outW, int outH) {
        return r.x <= 0 && r.y <= 0 && r.x + r.w >= outW && r.y + r.h >= outH;
    }

    bool presentThroughRenderer(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight,
                                const RECT* src, const RECT* dst) {
        const bool inTexture = locked_.pixels && pixels == locked_.pixels;
        if (locked_.pixels) {
            SDL_UnlockTexture(texture_);  // the upload of a frame drawn in place
            locked_ = FrameMemory{};
        }
        if (!inTexture && (frameWidth != textureW_ || frameHeight != textureH_) &&
            !makeTexture(frameWidth, frameHeight))
            return false;
        int outW = 0, outH = 0;
        if (SDL_GetRendererOutputSize(renderer_, &outW, &outH) != 0) SDL_GetWindowSize(window_, &outW, &outH);
        SDL_Rect from{}, to{};
        if (Placement(src, dst, frameWidth, frameHeight, outW, outH, &from, &to)) {
            if (!Covers(to, outW, outH)) {
                SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
                SDL_RenderClear(renderer_);
            }
            const auto* first = reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(from.y) * pitchBytes +
                                static_cast<size_t>(from.x) * 4;
            if (!inTexture && SDL_UpdateTexture(texture_, &from, first, pitchBytes) != 0) return false;
            if (SDL_RenderCopy(renderer_, texture_, &from, &to) != 0) return false;
        }
        SDL_RenderPresent(renderer_);
        return true;
    }

    // Whether memory of w x h still matches the window: the window surface
    // and the images go with a change of the window's size (SDL makes a new
    // surface, and frees the old, when it is asked for again).
    bool fitsWindow(int w, int h) const {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        return w == ww && h == wh;
    }
    bool surfaceFitsWindow() const { return fitsWindow(surface_->w, surface_->h); }

    // The window's memory: shared images where the server takes them, else
    // the window's own surface. False when there is neither.
    bool takeWindowMemory() {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        images_ = X11WindowImages::ForWindow(window_, w, h);
        if (!images_) surface_ = SDL_GetWindowSurface(window_);
        return images_ || surface_;
    }

    // Whether the src part of a frame of frameWidth x frameHeight goes one
    // to one onto the dst part of memory of w x h: both all of it, one size.
    static bool WholeOneToOne(const RECT* src, const RECT* dst, int frameWidth, int frameHeight, int w, int h) {
        auto all = [](const RECT* r, int rw, int rh) {
            return !r || (r->left == 0 && r->top == 0 && r->right == rw && r->bottom == rh);
        };
        return frameWidth == w && frameHeight == h && all(src, frameWidth, frameHeight) && all(dst, w, h);
    }

    bool presentThroughSurface(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight,
                               const RECT* src, const RECT* dst) {
        const bool inSurface = pixels == surface_->pixels;
        if (inSurface && WholeOneToOne(src, dst, frameWidth, frameHeight, surface_->w, surface_->h) &&
            surfaceFitsWindow())
            return SDL_UpdateWindowSurface(window_) == 0;  // drawn in place: nothing to copy
        if (inSurface || !surfaceFitsWindow()) {
            // The frame lies in the surface itself (or in one about to be
            // replaced): take it out first.
            if (!TakeOut(pixels, pitchBytes, frameWidth, frameHeight, &spare_)) return false;
            pixels = spare_.data();
            pitchBytes = frameWidth * 4;
            if (!surfaceFitsWindow()) {
                surface_ = SDL_GetWindowSurface(window_);
                if (!surface_) return false;
            }
        }
        if (!Blit(pixels, pitchBytes, frameWidth, frameHeight, src, dst, surface_)) return false;
        return SDL_UpdateWindowSurface(window_) == 0;
    }

    // Converts the src part of the frame into the dst part of `into` (the
    // rest black), stretched as needed.
    static bool Blit(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight, const RECT* src,
                     const RECT* dst, SDL_Surface* into) {
        SDL_Rect from{}, to{};
        if (!Placement(src, dst, frameWidth, frameHeight, into->w, into->h, &from, &to)) return true;
        SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), frameWidth,
                                                                frameHeight, 32, pitchBytes, SDL_PIXELFORMAT_RGB888);
        if (!frame) return false;
        if (!Covers(to, into->w, into->h)) SDL_FillRect(into, nullptr, 0);
        const bool scaled = from.w != to.w || from.h != to.h;
        const int blitted =
            scaled ? SDL_BlitScaled(frame, &from, into, &to) : SDL_BlitSurface(frame, &from, into, &to);
        SDL_FreeSurface(frame);
        return blitted == 0;
    }

    bool imagesFitWindow() const { return fitsWindow(images_->width(), images_->height()); }

    // A frame drawn into the image lent for it is shown as it is; any other
    // is converted into that image first (taken out of the images first
    // when it lies in one).
    bool presentThroughImages(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight,
                              const RECT* src, const RECT* dst) {
        const bool fits = imagesFitWindow();
        if (fits && WholeOneToOne(src, dst, frameWidth, frameHeight, images_->width(), images_->height()) &&
            pixels == images_->next())
            return images_->show(pixels);
        if (images_->holds(pixels)) {
            if (!TakeOut(pixels, pitchBytes, frameWidth, frameHeight, &spare_)) return false;
            pixels = spare_.data();
            pitchBytes = frameWidth * 4;
        }
        if (!fits) {
            if (!takeWindowMemory()) return false;
            if (!images_) return presentThroughSurface(pixels, pitchBytes, frameWidth, frameHeight, src, dst);
        }
        uint32_t* target = images_->next();
        SDL_Surface* into = SDL_CreateRGBSurfaceWithFormatFrom(target, images_->width(), images_->height(), 32,
                                                               images_->pitchBytes(), SDL_PIXELFORMAT_RGB888);
        if (!into) return false;
        const bool blitted = Blit(pixels, pitchBytes, frameWidth, frameHeight, src, dst, into);
        SDL_FreeSurface(into);
        images_->written(target);
        return blitted && images_->show(target);
    }

    // A copy of the frame in `spare` (rows packed).
    static bool TakeOut(const uint32_t* pixels, int pitchBytes, int frameWidth, int frameHeight,
                        std::vector<uint32_t>* spare) {
        try {
            spare->resize(static_cast<size_t>(frameWidth) * frameHeight);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int y = 0; y < frameHeight; ++y)
            std::memcpy(spare->data() + static_cast<size_t>(y) * frameWidth,
                        reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitchBytes,
                        static_cast<size_t>(frameWidth) * 4);
        return true;
    }

    bool makeTexture(int w, int h) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        locked_ = FrameMemory{};
        textureW_ = textureH_ = 0;
        if (w <= 0 || h <= 0) return false;
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture_) return false;
        // The back buffer's fourth byte is not alpha.
        SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
        textureW_ = w;
        textureH_ = h;
        return true;
    }

    void destroy() {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        texture_ = nullptr;
        renderer_ = nullptr;
        images_.reset();
        surface_ = nullptr;  // the window's own, freed with it
        locked_ = FrameMemory{};
        textureW_ = textureH_ = 0;
    }

    // Waits for the next refresh: the renderer's vsync did it already when it
    // works; otherwise sleep to the next tick of the refresh rate.
    void pace() {
        const int64_t period = 1000000000LL / refreshHz_;
        const int64_t now = MonotonicNs();
        if (vsync_) {
            fastPresents_ = (lastPresentNs_ && now - lastPresentNs_ < period / 2) ? fastPresents_ + 1 : 0;
            lastPresentNs_ = now;
            if (fastPresents_ < kFastPresentsForNoVsync) return;
            vsync_ = false;
        }
        const int64_t ticks = (now - epochNs_) / period + 1;
        SleepUntilNs(epochNs_ + ticks * period);
        lastPresentNs_ = MonotonicNs();
    }

    SDL_Window* window_;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    FrameMemory locked_;          // the texture's memory while locked for a frame
    std::unique_ptr<X11WindowImages> images_;  // on X11, when there is no renderer
    SDL_Surface* surface_ = nullptr;  // the window's, when there is neither
    std::vector<uint32_t> spare_;     // a frame taken out of the surface
    int textureW_ = 0, textureH_ = 0;
    int refreshHz_ = 60;
    bool vsync_ = false;
    int fastPresents_ = 0;
    int64_t lastPresentNs_ = 0;
    int64_t epochNs_ = 0;
    SurfaceState state_ = SurfaceState::Lost;
};

class DesktopWindow;
std::vector<DesktopWindow*>& OpenDesktopWindows() {
    static std::vector<DesktopWindow*> windows;
    return windows;
}

class DesktopWindow final : public Window {
public:
    DesktopWindow(SDL_Window* window, int width, int height) : window_(window), width_(width), height_(height) {
        OpenDesktopWindows().push_back(this);
    }
    ~DesktopWindow() override {
        auto& all = OpenDesktopWindows();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
        screen_.reset();
        SDL_DestroyWindow(window_);
    }

    SDL_Window* sdlWindow() const { return window_; }
    SdlScreen* screen() const { return screen_.get(); }

    int clientWidth() const override { return width_; }
    int clientHeight() const override { return height_; }

    // Made with the windowed screen, or here on first use by a device; a
    // failed attempt is not repeated on every present, only by the screen.
    PresentTarget* presentTarget() override {
        if (!screen_ && !screenFailed_) openScreen();
        return screen_.get();
    }

    bool openScreen() {
        if (screen_) return true;
        auto screen = std::make_unique<SdlScreen>(window_);
        screenFailed_ = !screen->create();
        if (screenFailed_) return false;
        screen_ = std::move(screen);
        return true;
    }

    void framePosition(int* x, int* y) const override {
        int cx = 0, cy = 0, top = 0, left = 0;
        SDL_GetWindowPosition(window_, &cx, &cy);
        if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) != 0) top = left = 0;
        if (x) *x = cx - left;
        if (y) *y = cy - top;
    }

    void setFramePosition(int x, int y) override {
        int top = 0, left = 0;
        if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) != 0) top = left = 0;
        SDL_SetWindowPosition(window_, x + left, y + top);
    }

    LONG exStyle() const override { return exStyle_; }
    void setExStyle(LONG style) override { exStyle_ = style; }

private:
    SDL_Window* window_;
    int width_, height_;
    LONG exStyle_ = 0;
    std::unique_ptr<SdlScreen> screen_;
    bool screenFailed_ = false;
};

DesktopWindow* AsDesktop(HWND window) {
    if (!window) return nullptr;
    for (DesktopWindow* open : OpenDesktopWindows())
        if (open == window) return open;
    return nullptr;
}

// An environment variable set for the life of this object only where it is
// not set already, and removed again afterwards.
class DefaultEnvironment {
public:
    // A null value sets nothing.
    DefaultEnvironment(const char* name, const char* value) : name_(name) {
        const char* now = std::getenv(name);
        if (value && !(now && *now)) set_ = setenv(name, value, 1) == 0;
    }
    ~DefaultEnvironment() {
        if (set_) unsetenv(name_);
    }
    DefaultEnvironment(const DefaultEnvironment&) = delete;
    DefaultEnvironment& operator=(const DefaultEnvironment&) = delete;

private:
    const char* name_;
    bool set_ = false;
};

// Whether SDL's video start-up will pick X11: the first driver asked for
// by name, or else X11 wherever a display is named for it (SDL tries X11
// before Wayland).
bool StartsOnX11() {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked && *asked) {
        const size_t first = std::strcspn(asked, ",");
        return first == 3 && SDL_strncasecmp(asked, "x11", 3) == 0;
    }
    const char* display = SDL_getenv("DISPLAY");
    return display && *display;
}

// Set by SIGHUP: the terminal the program was started from has closed.
volatile sig_atomic_t g_hangUp = 0;
void OnHangUp(int) { g_hangUp = 1; }

bool IsDisplayDriver(const char* driver) {
    return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

class DesktopBackendImpl final : public WindowBackend {
public:
    std::unique_ptr<Window> openWindow(int innerWidth, int innerHeight, const char* title) override {
        if (!startVideo()) return nullptr;
        int x = SDL_WINDOWPOS_CENTERED_DISPLAY(0), y = SDL_WINDOWPOS_CENTERED_DISPLAY(0);
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(0, &bounds) == 0) {
            // Larger than the screen: at its top-left corner.
            if (innerWidth > bounds.w) x = bounds.x;
            if (innerHeight > bounds.h) y = bounds.y;
        }
        // Made ready for GL from the start where GL may run on a GPU, so that
        // an accelerated renderer does not make SDL replace the native window
        // later; elsewhere, or without GL, a plain window does for the
        // software renderer.
        SDL_Window* window = nullptr;
        if (WantGlWindow())
            window = SDL_CreateWindow(title, x, y, innerWidth, innerHeight, SDL_WINDOW_SHOWN | SDL_WINDOW_OPENGL);
        if (!window) window = SDL_CreateWindow(title, x, y, innerWidth, innerHeight, SDL_WINDOW_SHOWN);
        if (!window) return nullptr;
        return std::make_unique<DesktopWindow>(window, innerWidth, innerHeight);
    }

    void showWindow(Window* window, bool show) override {
        DesktopWindow* desktop = AsDesktop(window);
        if (!desktop) return;
        if (show) {
            SDL_ShowWindow(desktop->sdlWindow());
            if (SDL_GetWindowFlags(desktop->sdlWindow()) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(desktop->sdlWindow());
        } else {
            SDL_HideWindow(desktop->sdlWindow());
        }
    }

    bool isVisible(Window* window) override {
        DesktopWindow* desktop = AsDesktop(window);
        return desktop && (SDL_GetWindowFlags(desktop->sdlWindow()) & SDL_WINDOW_SHOWN);
    }

    int waitEvent(int timeoutMs) override {
        if (!videoUp_) {
            if (timeoutMs > 0) SDL_Delay(static_cast<Uint32>(timeoutMs));
            return 0;
        }
        // A hang-up ends the program as a close request does.
        if (g_hangUp) return toolkit::kEventCloseWindow;
        SDL_Event event{};
        const int connection = x11Connection();
        if (connection >= 0) {
            if (!waitOnConnection(connection, timeoutMs, &event)) return g_hangUp ? toolkit::kEventCloseWindow : 0;
        } else if (!SDL_WaitEventTimeout(&event, timeoutMs)) {
            return g_hangUp ? toolkit::kEventCloseWindow : 0;
        }
        switch (event.type) {
            case SDL_QUIT:
                return toolkit::kEventCloseWindow;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) return toolkit::kEventCloseWindow;
                return toolkit::kEventOther;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                for (DesktopWindow* window : OpenDesktopWindows())
                    if (window->screen()) window->screen()->markLost();
                return toolkit::kEventOther;
            default:
                return toolkit::kEventOther;
        }
    }

    bool openScreen(Window* window) override {
        DesktopWindow* desktop = AsDesktop(window);
        if (!desktop) return false;
        if (desktop->screen()) {
            desktop->screen()->clear();
            return true;
        }
        return desktop->openScreen();
    }

    void messageBox(const char* title, const char* text) override {
        SDL_Window* owner = nullptr;
        SDL_Window* focused = videoUp_ ? SDL_GetKeyboardFocus() : nullptr;
        for (DesktopWindow* window : OpenDesktopWindows())
            if (window->sdlWindow() == focused) owner = focused;
        if (SDL_ShowSimpleMessageBox(0, title, text, owner) == 0) return;
        std::fprintf(stderr, "%s: %s\n", title, text);
    }

    bool setIcon(Window* window, const uint32_t* pixels, int width, int height) override {
        DesktopWindow* desktop = AsDesktop(window);
        if (!desktop || !pixels) return false;
        // SDL copies the pixels into the window's icon property.
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                               width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!icon) return false;
        SDL_SetWindowIcon(desktop->sdlWindow(), icon);
        SDL_FreeSurface(icon);
        return true;
    }

    void release() override {
        if (!videoUp_) return;
        connection_ = -1;
        if (onX11_) host::WatchX11Connections(nullptr);
        onX11_ = false;
        if (hangUpCaught_) sigaction(SIGHUP, &hangUpBefore_, nullptr);
        hangUpCaught_ = false;
        g_hangUp = 0;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        videoUp_ = false;
    }

private:
    // The X connection SDL's windows are shown through, found once a window
    // exists; -1 on other drivers.
    int x11Connection() {
        if (connection_ < 0 && onX11_ && !OpenDesktopWindows().empty())
            connection_ = X11ConnectionOf(OpenDesktopWindows().front()->sdlWindow());
        return connection_;
    }

    // The wait on X11: everything pending is taken in, then, until an event
    // comes or the time is up, the program sleeps on the connection itself,
    // to the nanosecond (SDL's own wait counts whole milliseconds, so a
    // 1 ms wait could end at once or after nearly 2). A signal ends the
    // sleep; SDL turns SIGINT and SIGTERM into a quit event when the events
    // are taken in again.
    static bool waitOnConnection(int connection, int timeoutMs, SDL_Event* event) {
        const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
        for (;;) {
            SDL_PumpEvents();
            if (SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
            const int64_t left = deadline - MonotonicNs();
            if (left <= 0 || g_hangUp) return false;
            pollfd readable{connection, POLLIN, 0};
            const timespec wait{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
            const int ready = ppoll(&readable, 1, &wait, nullptr);
            if (ready < 0 && errno != EINTR) return false;
            // The wait ran out with nothing from the server: SDL's queue was
            // empty when it began, so pumping again would find nothing (and
            // costs the connection's reads).
            if (ready == 0) return false;
        }
    }

    // SDL's video subsystem comes up with the first window. Unless a video
    // driver is asked for by name, only a real display server will do: no
    // windows on a bare console or framebuffer.
    bool startVideo() {
        if (videoUp_) return true;
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        {
            // The windows take no text input, so SDL's X11 start-up needs
            // neither the locale's compose table, which opening the input
            // method would read in full (some 6 ms), nor, where no session
            // bus is known, a session bus for its input-method support, for
            // which libdbus would run "dbus-launch" (a fork and an exec, and
            // maybe a new bus daemon). Both variables apply only while the
            // video subsystem starts; no thread of ours runs then and no
            // child is started, and SDL does not look for the bus again.
            // (On Wayland the compose table comes from xkbcommon, which
            // cannot read /dev/null and says so: there it is left alone.)
            const DefaultEnvironment noCompose("XCOMPOSEFILE", StartsOnX11() ? "/dev/null" : nullptr);
            const DefaultEnvironment noAutolaunchedBus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
            if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
        }
        const char* asked = SDL_getenv("SDL_VIDEODRIVER");
        if (!(asked && *asked) && !IsDisplayDriver(SDL_GetCurrentVideoDriver())) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            return false;
        }
        // On X11 the software renderer then writes straight into the
        // window's shared-memory image instead of going through a GL
        // texture. Wayland has no such image: there SDL needs its
        // accelerated path to give a software renderer a surface at all.
        onX11_ = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
        if (onX11_) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_StopTextInput();
        // Every Xlib connection (SDL's, the keyboard's) ends the program
        // through the lost-display exit when it breaks.
        if (onX11_) host::WatchX11Connections(EndForLostDisplay);
        catchHangUp();
        videoUp_ = true;
        return true;
    }

    // SIGHUP becomes a close request, as SDL makes SIGINT and SIGTERM one;
    // a hang-up ignored by whoever started the program (nohup) stays so.
    void catchHangUp() {
        if (sigaction(SIGHUP, nullptr, &hangUpBefore_) != 0 || hangUpBefore_.sa_handler != SIG_DFL) return;
        struct sigaction caught {};
        caught.sa_handler = OnHangUp;
        sigemptyset(&caught.sa_mask);
        caught.sa_flags = SA_RESTART;
        hangUpCaught_ = sigaction(SIGHUP, &caught, nullptr) == 0;
    }

    bool videoUp_ = false;
    bool onX11_ = false;
    int connection_ = -1;
    bool hangUpCaught_ = false;
    struct sigaction hangUpBefore_ {};
};

}  // namespace

WindowBackend& DesktopBackend() {
    static DesktopBackendImpl backend;
    return backend;
}

SDL_Window* SdlWindowOf(HWND window) {
    DesktopWindow* desktop = AsDesktop(window);
    return desktop ? desktop->sdlWindow() : nullptr;
}

SDL_Renderer* SdlRendererOf(HWND window) {
    DesktopWindow* desktop = AsDesktop(window);
    return desktop && desktop->screen() ? desktop->screen()->renderer() : nullptr;
}

bool SdlPresentUsesVsync(HWND window) {
    DesktopWindow* desktop = AsDesktop(window);
    return desktop && desktop->screen() && desktop->screen()->usesVsync();
}

bool SdlPresentsFromWindowSurface(HWND window) {
    DesktopWindow* desktop = AsDesktop(window);
    return desktop && desktop->screen() && desktop->screen()->presentsFromSurface();
}

bool SdlShownPixel(HWND window, int x, int y, uint32_t* rgb) {
    DesktopWindow* desktop = AsDesktop(window);
    return desktop && desktop->screen() && desktop->screen()->shownPixel(x, y, rgb);
}

}  // namespace platform::tk
