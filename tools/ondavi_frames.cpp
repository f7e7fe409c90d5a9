// ondavi-frames: draws the title scene headless and saves a frame.
//
//   ondavi-frames --frames N --out FILE.png
//
// Builds the scene exactly as the launcher does, but on the toolkit's
// off-screen window (no display, no music player, no keys), draws N frames
// and writes the last presented one as an RGB PNG. The off-screen present
// never waits for a retrace, so frames run as fast as they are drawn.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "launcher/title_scene.h"
#include "platform/d3dx/d3dx_png.h"
#include "platform/toolkit.h"
#include "platform/window.h"

namespace {

using ondavi::launcher::kTitleHeight;
using ondavi::launcher::kTitleWidth;
constexpr long kMaxFrames = 10'000'000;

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: ondavi-frames --frames N --out FILE.png\n"
                 "  Draws N (1..%ld) frames of the title scene off-screen and writes the last one\n"
                 "  to FILE.png (RGB, %d x %d).\n",
                 kMaxFrames, kTitleWidth, kTitleHeight);
}

struct Options {
    long frames = 0;
    std::string out;
};

// A whole decimal number in 1..kMaxFrames, nothing else.
bool ParseFrames(const char* text, long* out) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > kMaxFrames) return false;
    *out = value;
    return true;
}

// 0 = go on, otherwise the exit code (2 for bad arguments, 0 for --help).
int ParseArguments(int argc, char** argv, Options* options) {
    bool haveFrames = false, haveOut = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return -1;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--frames" && !haveFrames) {
            if (!ParseFrames(value, &options->frames)) {
                std::fprintf(stderr, "ondavi-frames: --frames needs a whole number from 1 to %ld\n", kMaxFrames);
                Usage(stderr);
                return 2;
            }
            haveFrames = true;
            ++i;
        } else if (arg == "--out" && !haveOut) {
            if (!value || !*value) {
                std::fprintf(stderr, "ondavi-frames: --out needs a file name\n");
                Usage(stderr);
                return 2;
            }
            options->out = value;
            haveOut = true;
            ++i;
        } else {
            std::fprintf(stderr, "ondavi-frames: unexpected argument '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (!haveFrames || !haveOut) {
        Usage(stderr);
        return 2;
    }
    return 0;
}

// Writes X8R8G8B8 pixels (width x height, top row first) as an 8-bit RGB
// PNG through the project's PNG writer; false, with a message on standard
// error, when that fails.
bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
    const size_t count = static_cast<size_t>(width) * height;
    if (pixels.size() < count) {
        std::fprintf(stderr, "ondavi-frames: the frame is smaller than the window\n");
        return false;
    }
    std::vector<uint8_t> png;
    // Little-endian X8R8G8B8 words are the bytes B, G, R, X.
    if (FAILED(platform::d3dx::EncodePng(reinterpret_cast<const uint8_t*>(pixels.data()), width * 4,
                                         static_cast<uint32_t>(width), static_cast<uint32_t>(height), false,
                                         platform::d3dx::PngPacking::Default, &png))) {
        std::fprintf(stderr, "ondavi-frames: the frame cannot be encoded as a PNG\n");
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "ondavi-frames: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "ondavi-frames: cannot write %s: %s\n", path.c_str(),
                     std::strerror(!written ? writeErrno : errno));
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// Start-up as the launcher does it, on the off-screen window; the window
// or null (with a message) when the scene cannot be drawn.
platform::OffscreenWindow* OpenScene(ondavi::launcher::TitleScene& scene) {
    ondavi::launcher::ChooseHeadlessTitle();
    ondavi::launcher::PrepareTitle();
    if (!ondavi::launcher::OpenTitleWindow()) {
        std::fprintf(stderr, "ondavi-frames: the off-screen window or its screen cannot be opened\n");
        return nullptr;
    }
    auto* window = dynamic_cast<platform::OffscreenWindow*>(toolkit::WindowHandle(ondavi::launcher::kTitleWindow));
    if (!window) {
        std::fprintf(stderr, "ondavi-frames: the title window is not an off-screen window\n");
        return nullptr;
    }
    const int status = ondavi::launcher::OpenTitleScene(scene);
    if (!ondavi::Engine().device) {
        const char* text = ondavi::StatusText(status);
        std::fprintf(stderr, "ondavi-frames: the engine did not open (status %d%s%s)\n", status, *text ? ": " : "",
                     text);
        return nullptr;
    }
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = ParseArguments(argc, argv, &options)) return code < 0 ? 0 : code;

    ondavi::launcher::TitleScene scene;
    platform::OffscreenWindow* window = OpenScene(scene);
    int result = 1;
    if (window) {
        for (long i = 0; i < options.frames; ++i) ondavi::launcher::DrawTitleFrame(scene);
        if (window->presentCount() == 0) {
            std::fprintf(stderr, "ondavi-frames: no frame was presented\n");
        } else if (WritePng(options.out, window->frame(), window->clientWidth(), window->clientHeight())) {
            std::printf("%s\n", options.out.c_str());
            result = 0;
        }
    }
    // Nothing of the engine is released one by one, as in the launcher.
    ondavi::DiscardEngine();
    toolkit::Release();
    return result;
}
