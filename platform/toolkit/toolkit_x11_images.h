// Internal to the toolkit: a desktop window's pictures in memory shared with
// the X server (MIT-SHM), kept apart so that Xlib's macros stay out of the
// rest of the code.
#pragma once

#include <cstdint>
#include <memory>

struct _XDisplay;
struct _XGC;
struct SDL_Window;

namespace platform::tk {

// The descriptor of the X connection an SDL window on X11 is shown
// through; -1 on any other video driver.
int X11ConnectionOf(SDL_Window* window);

// Two images of a window's size, drawn and shown in turn (the second made
// when the first has been shown). Showing one is a
// single request with a completion event and no round trip: the event
// comes back while the program waits for its next frame (SDL's event pump
// reads it), so by the time an image is to be drawn again the server is
// known to have finished reading it; only when that is not yet known does
// handing it out cost a round trip.
class X11WindowImages {
public:
    // Images for an SDL window on X11; null on any other video driver,
    // where the server cannot share memory with this process (another
    // machine, no MIT-SHM) or the window's pixels are not 32-bit X8R8G8B8.
    static std::unique_ptr<X11WindowImages> ForWindow(SDL_Window* window, int width, int height);
    ~X11WindowImages();
    X11WindowImages(const X11WindowImages&) = delete;
    X11WindowImages& operator=(const X11WindowImages&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int pitchBytes() const { return pitch_; }

    // The image to draw the next frame into (not the one shown last), once
    // the server has finished reading it.
    uint32_t* next();
    // FrameMemory::keeps of the image at `pixels` (the same while nothing
    // but its drawer writes it), 0 for none.
    uint64_t keepsOf(const uint32_t* pixels) const;
    // The image at `pixels` was written other than by whoever draws frames
    // into it.
    void written(const uint32_t* pixels);
    // The image last shown; null before the first.
    const uint32_t* shown() const;
    // Whether `pixels` lies in one of the two images.
    bool holds(const uint32_t* pixels) const;
    // Shows the image that starts at `pixels` (one of the two); false when
    // the request could not be made.
    bool show(const uint32_t* pixels);

    // Paints the window black (one request).
    void clearWindow();

private:
    struct Image;
    X11WindowImages();
    static std::unique_ptr<X11WindowImages> Create(_XDisplay* display, unsigned long window, int width, int height);
    std::unique_ptr<Image> make();
    void release(Image& image);
    void finished(Image& image);

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    void* visual_ = nullptr;  // the window's Visual
    int depth_ = 0;
    _XGC* gc_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    std::unique_ptr<Image> image_[2];
    int shown_ = -1;
    bool secondRefused_ = false;  // no second image could be made: the first serves alone
};

}  // namespace platform::tk
