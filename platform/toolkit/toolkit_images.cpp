// Numbered 24-bit images held as 32-bit pixels, the drawing layer on them,
// and GetDIBits, which reads them as a device-independent bitmap.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "platform/toolkit.h"
#include "platform/toolkit/toolkit_images.h"
#include "platform/win32.h"

namespace platform::tk {
namespace {

// Larger sides than this are refused before anything is allocated.
constexpr int kMaxImageSide = 16384;

struct Drawing {
    Image* image = nullptr;
};

struct Images {
    std::map<int, std::unique_ptr<Image>> byNumber;
    Drawing drawing;  // one drawing at a time, as the toolkit's drawing layer has
};

Images& State() {
    static Images images;
    return images;
}

Image* Find(int number) {
    auto& map = State().byNumber;
    auto it = map.find(number);
    return it == map.end() ? nullptr : it->second.get();
}

}  // namespace

const Image* ImageFromBitmap(uintptr_t bitmap) {
    if (!bitmap) return nullptr;
    for (auto& [number, image] : State().byNumber)
        if (reinterpret_cast<uintptr_t>(image.get()) == bitmap) return image.get();
    return nullptr;
}

bool IsDrawingHandle(uintptr_t drawing) {
    return drawing && drawing == reinterpret_cast<uintptr_t>(&State().drawing) && State().drawing.image;
}

void ReleaseImages() {
    State().drawing.image = nullptr;
    State().byNumber.clear();
}

}  // namespace platform::tk

namespace toolkit {

using platform::tk::Image;

uintptr_t CreateImage(int number, int width, int height) {
    using namespace platform::tk;
    if (number < 0 || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return 0;
    std::unique_ptr<Image> image(new (std::nothrow) Image);
    if (!image) return 0;
    try {
        image->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    image->width = width;
    image->height = height;
    FreeImage(number);  // a number names one image; the old one goes
    auto handle = reinterpret_cast<uintptr_t>(image.get());
    State().byNumber[number] = std::move(image);
    return handle;
}

void FreeImage(int number) {
    using namespace platform::tk;
    Image* image = Find(number);
    if (!image) return;
    if (State().drawing.image == image) State().drawing.image = nullptr;
    State().byNumber.erase(number);
}

bool IsImage(int number) { return platform::tk::Find(number) != nullptr; }

int ImageWidth(int number) {
    const Image* image = platform::tk::Find(number);
    return image ? image->width : 0;
}

int ImageHeight(int number) {
    const Image* image = platform::tk::Find(number);
    return image ? image->height : 0;
}

uintptr_t ImageBitmap(int number) { return reinterpret_cast<uintptr_t>(platform::tk::Find(number)); }

uintptr_t StartDrawing(int number) {
    using namespace platform::tk;
    Image* image = Find(number);
    if (!image) return 0;
    State().drawing.image = image;
    return reinterpret_cast<uintptr_t>(&State().drawing);
}

void Plot(int x, int y, uint32_t rgb) {
    Image* image = platform::tk::State().drawing.image;
    if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    const uint32_t r = rgb & 0xFFu, g = (rgb >> 8) & 0xFFu, b = (rgb >> 16) & 0xFFu;
    image->pixels[static_cast<size_t>(y) * image->width + x] = (r << 16) | (g << 8) | b;
}

void StopDrawing() { platform::tk::State().drawing.image = nullptr; }

}  // namespace toolkit

// Reads rows of a toolkit image as 32-bit blue-green-red-unused pixels. The
// header must describe the image itself at 32 bits per pixel (BI_RGB); scan
// line 0 is the bottom row for a positive height, the top row for a negative
// one, as in a device-independent bitmap.
int GetDIBits(uintptr_t drawing, uintptr_t bitmap, UINT firstLine, UINT lines, void* bits, BITMAPINFOHEADER* header,
              UINT usage) {
    using namespace platform::tk;
    if (!IsDrawingHandle(drawing) || !header || usage != DIB_RGB_COLORS) return 0;
    const Image* image = ImageFromBitmap(bitmap);
    if (!image) return 0;
    if (!bits) {
        // Asked for the format only: describe the bitmap.
        header->biWidth = image->width;
        header->biHeight = image->height;
        header->biPlanes = 1;
        header->biBitCount = 32;
        header->biCompression = BI_RGB;
        header->biSizeImage = static_cast<DWORD>(image->width) * 4u * static_cast<DWORD>(image->height);
        return image->height;
    }
    if (header->biBitCount != 32 || header->biCompression != BI_RGB || header->biPlanes != 1) return 0;
    if (header->biWidth != image->width) return 0;
    const bool bottomUp = header->biHeight > 0;
    const long long declaredHeight = bottomUp ? header->biHeight : -static_cast<long long>(header->biHeight);
    if (declaredHeight != image->height) return 0;
    if (firstLine >= static_cast<UINT>(image->height)) return 0;
    const UINT count = std::min<UINT>(lines, static_cast<UINT>(image->height) - firstLine);
    const size_t rowBytes = static_cast<size_t>(image->width) * 4u;
    auto* out = static_cast<uint8_t*>(bits);
    for (UINT i = 0; i < count; ++i) {
        const UINT scanLine = firstLine + i;
        const int row = bottomUp ? image->height - 1 - static_cast<int>(scanLine) : static_cast<int>(scanLine);
        std::memcpy(out + i * rowBytes, image->pixels.data() + static_cast<size_t>(row) * image->width, rowBytes);
    }
    return static_cast<int>(count);
}
