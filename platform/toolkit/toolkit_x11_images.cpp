#include "platform/toolkit/toolkit_x11_images.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstdint>

#include "platform/window.h"

namespace platform::tk {

struct X11WindowImages::Image {
    XImage* ximage = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false;
    uint32_t* pixels = nullptr;
    size_t bytes = 0;  // of the segment
    unsigned long shownBy = 0;  // the request that last showed it, until known done
    uint64_t keeps = 0;  // FrameMemory::keeps: new whenever its pixels may change but by a draw
};

namespace {

bool g_attachRefused = false;
int NoteAttachError(Display*, XErrorEvent*) {
    g_attachRefused = true;
    return 0;
}

// The server maps the segment too; on another machine it cannot, and says
// so with an error, which comes back before the answer to the sync.
bool Attach(Display* display, XShmSegmentInfo* segment) {
    g_attachRefused = false;
    XErrorHandler before = XSetErrorHandler(NoteAttachError);
    const Status made = XShmAttach(display, segment);
    XSync(display, False);
    XSetErrorHandler(before);
    return made && !g_attachRefused;
}

// Each frame the device passes over the whole image several times, just
// after the thread has slept, when little of it is cached: on 2 MiB pages
// those passes need one page walk per image instead of ~500. The segment
// is made of whole huge pages and attached on a huge-page boundary, and
// the kernel is asked to put it on one (which it does also where tmpfs is
// set not to use them by itself).
constexpr size_t kHugePage = size_t{2} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

size_t SegmentBytes(size_t imageBytes) { return (imageBytes + kHugePage - 1) / kHugePage * kHugePage; }

// The segment attached at a huge-page boundary (anywhere when no such
// place can be had); (void*)-1 when it cannot be attached.
void* AttachOnHugePageBoundary(int shmid, size_t bytes) {
    void* const failed = reinterpret_cast<void*>(-1);
    void* reserved = mmap(nullptr, bytes + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return shmat(shmid, nullptr, 0);
    const uintptr_t start = reinterpret_cast<uintptr_t>(reserved);
    const uintptr_t at = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const uintptr_t end = start + bytes + kHugePage;
    if (at > start) munmap(reserved, at - start);
    if (end > at + bytes) munmap(reinterpret_cast<void*>(at + bytes), end - (at + bytes));
    void* memory = shmat(shmid, reinterpret_cast<void*>(at), SHM_REMAP);
    if (memory != failed) return memory;
    munmap(reinterpret_cast<void*>(at), bytes);
    return shmat(shmid, nullptr, 0);
}

// Puts the attached segment on huge pages where the kernel can (from
// Linux 6.1); otherwise it stays as it is. The pages are made first (they
// read as zero, as before): only present pages are gathered.
void OntoHugePages(void* memory, size_t bytes) {
    if (reinterpret_cast<uintptr_t>(memory) % kHugePage != 0) return;
    if (madvise(memory, bytes, MADV_POPULATE_WRITE) != 0) return;
    madvise(memory, bytes, MADV_COLLAPSE);
}

bool IsX8R8G8B8(const XImage* image) {
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000u &&
           image->green_mask == 0x00FF00u && image->blue_mask == 0x0000FFu && image->bytes_per_line % 4 == 0;
}

// What SDL tells of a window shown through X11; false on any other driver.
bool X11InfoOf(SDL_Window* window, SDL_SysWMinfo& info) {
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

X11WindowImages::X11WindowImages() = default;

std::unique_ptr<X11WindowImages> X11WindowImages::Create(_XDisplay* display, unsigned long window, int width,
                                                         int height) {
    if (!display || !window || width <= 0 || height <= 0 || !XShmQueryExtension(display)) return nullptr;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
    std::unique_ptr<X11WindowImages> images(new X11WindowImages);
    images->display_ = display;
    images->window_ = window;
    images->visual_ = attributes.visual;
    images->depth_ = attributes.depth;
    images->width_ = width;
    images->height_ = height;
    // The second image is made once the first has been shown: it costs
    // nothing before the first frame.
    images->image_[0] = images->make();
    if (!images->image_[0]) return nullptr;
    images->gc_ = XCreateGC(display, window, 0, nullptr);
    if (!images->gc_) return nullptr;
    return images;
}

std::unique_ptr<X11WindowImages::Image> X11WindowImages::make() {
    auto image = std::make_unique<Image>();
    image->segment.shmid = -1;
    image->ximage = XShmCreateImage(display_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap,
                                    nullptr, &image->segment, static_cast<unsigned>(width_),
                                    static_cast<unsigned>(height_));
    if (!image->ximage || !IsX8R8G8B8(image->ximage)) {
        release(*image);
        return nullptr;
    }
    const size_t bytes = SegmentBytes(static_cast<size_t>(image->ximage->bytes_per_line) * static_cast<size_t>(height_));
    image->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* memory =
        image->segment.shmid < 0 ? reinterpret_cast<void*>(-1) : AttachOnHugePageBoundary(image->segment.shmid, bytes);
    // Marked for removal at once: it goes when the last of the server and
    // this process lets go of it, also if this process dies.
    if (image->segment.shmid >= 0) shmctl(image->segment.shmid, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1)) {
        release(*image);
        return nullptr;
    }
    image->segment.shmaddr = image->ximage->data = static_cast<char*>(memory);
    image->segment.readOnly = True;  // the server only reads it
    image->attached = Attach(display_, &image->segment);
    if (!image->attached || (pitch_ && image->ximage->bytes_per_line != pitch_)) {
        release(*image);
        return nullptr;
    }
    image->pixels = reinterpret_cast<uint32_t*>(memory);
    image->bytes = bytes;
    image->keeps = NextFrameMemoryKeeps();
    pitch_ = image->ximage->bytes_per_line;
    return image;
}

void X11WindowImages::release(Image& image) {
    if (image.attached) XShmDetach(display_, &image.segment);
    image.attached = false;
    if (image.ximage) {
        image.ximage->data = nullptr;  // shared memory, not the image's to free
        XDestroyImage(image.ximage);
        image.ximage = nullptr;
    }
    if (image.segment.shmaddr) shmdt(image.segment.shmaddr);
    image.segment.shmaddr = nullptr;
}

void X11WindowImages::clearWindow() {
    XSetForeground(display_, gc_, 0);
    XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    XFlush(display_);
}

int X11ConnectionOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    return X11InfoOf(window, info) ? ConnectionNumber(info.info.x11.display) : -1;
}

std::unique_ptr<X11WindowImages> X11WindowImages::ForWindow(SDL_Window* window, int width, int height) {
    SDL_SysWMinfo info;
    return X11InfoOf(window, info) ? Create(info.info.x11.display, info.info.x11.window, width, height) : nullptr;
}

X11WindowImages::~X11WindowImages() {
    for (std::unique_ptr<Image>& image : image_)
        if (image) release(*image);
    if (gc_) XFreeGC(display_, gc_);
    XFlush(display_);
}

// Requests are carried out in order, and every event or reply tells the
// last request the server had carried out when it was sent: once the
// completion event (or anything later) has been read, the image is free.
void X11WindowImages::finished(Image& image) {
    if (image.shownBy == 0) return;
    if (LastKnownRequestProcessed(display_) < image.shownBy) XSync(display_, False);
    image.shownBy = 0;
}

uint32_t* X11WindowImages::next() {
    const int index = shown_ == 0 ? 1 : 0;
    if (!image_[index] && !secondRefused_) {
        image_[index] = make();
        secondRefused_ = !image_[index];
        // Both onto huge pages now, after the first frame rather than
        // before it: making the pages and gathering them takes ~1 ms each.
        for (const std::unique_ptr<Image>& made : image_)
            if (made) {
                OntoHugePages(made->pixels, made->bytes);
                made->keeps = NextFrameMemoryKeeps();
            }
    }
    // Where no second image can be made, the one there is waits for the
    // server.
    Image& image = image_[index] ? *image_[index] : *image_[0];
    finished(image);
    return image.pixels;
}

uint64_t X11WindowImages::keepsOf(const uint32_t* pixels) const {
    for (const std::unique_ptr<Image>& image : image_)
        if (image && image->pixels == pixels) return image->keeps;
    return 0;
}

void X11WindowImages::written(const uint32_t* pixels) {
    for (const std::unique_ptr<Image>& image : image_)
        if (image && image->pixels == pixels) image->keeps = NextFrameMemoryKeeps();
}

const uint32_t* X11WindowImages::shown() const { return shown_ < 0 ? nullptr : image_[shown_]->pixels; }

bool X11WindowImages::holds(const uint32_t* pixels) const {
    for (const std::unique_ptr<Image>& image : image_)
        if (image && pixels >= image->pixels && pixels < image->pixels + static_cast<size_t>(pitch_ / 4) * height_)
            return true;
    return false;
}

bool X11WindowImages::show(const uint32_t* pixels) {
    int index = -1;
    for (int i = 0; i < 2; ++i)
        if (image_[i] && pixels == image_[i]->pixels) index = i;
    if (index < 0) return false;
    Image& image = *image_[index];
    image.shownBy = NextRequest(display_);
    if (!XShmPutImage(display_, window_, gc_, image.ximage, 0, 0, 0, 0, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_), True))
        return false;
    XFlush(display_);  // the server starts on it now, not at the next event pump
    shown_ = index;
    return true;
}

}  // namespace platform::tk
