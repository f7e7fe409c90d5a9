// libFuzzer target for the picture loader: D3DXGetImageInfoFromFileInMemory
// and the decoder on arbitrary bytes (into its own store and into rows with
// a pitch, as the texture loader does), then the colour key and a resample
// of whatever decoded. Pictures are limited to 1024 x 1024 here to keep the
// iterations fast; the limit check itself is the same code as at 8192.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/picture/picture_decode.h"

namespace {

constexpr uint32_t kFuzzMaxSide = 1024;

[[noreturn]] void Violated() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    D3DXIMAGE_INFO info{};
    const HRESULT infoResult = D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info);
    if (SUCCEEDED(infoResult) &&
        (info.Width == 0 || info.Height == 0 || info.Width > D3DX_MAX_IMAGE_SIDE || info.Height > D3DX_MAX_IMAGE_SIDE))
        Violated();

    platform::DecodedPicture picture;
    const HRESULT hr = platform::DecodePicture(data, size, &picture, kFuzzMaxSide);
    if (FAILED(hr)) {
        if (!picture.pixels.empty()) Violated();
        return 0;
    }
    // What decodes must agree with what the headers said.
    if (FAILED(infoResult) || info.Width != picture.width() || info.Height != picture.height()) Violated();
    if (picture.width() == 0 || picture.height() == 0 || picture.width() > kFuzzMaxSide ||
        picture.height() > kFuzzMaxSide)
        Violated();
    if (picture.pixels.size() != static_cast<size_t>(picture.width()) * picture.height()) Violated();

    // The texture loader's path: decoded straight into rows with a pitch of
    // their own; it must give the same texels.
    const size_t pitch = static_cast<size_t>(picture.width()) + 3;
    std::vector<uint32_t> rows(pitch * picture.height());
    if (platform::DecodePictureInto(data, size, picture.width(), picture.height(), rows.data(), pitch * 4, nullptr,
                                    kFuzzMaxSide) != D3D_OK)
        Violated();
    for (uint32_t y = 0; y < picture.height(); ++y)
        for (uint32_t x = 0; x < picture.width(); ++x)
            if (rows[y * pitch + x] != picture.at(x, y)) Violated();

    platform::ApplyColorKey(picture.pixels.data(), picture.pixels.size(), 0xFF000000u);
    // A size and a filter taken from the data: small, so each run stays quick.
    const uint32_t dw = 1 + data[size / 2] % 64;
    const uint32_t dh = 1 + data[size / 3] % 64;
    const DWORD filter = 1 + data[size - 1] % 5;
    std::vector<uint32_t> out(static_cast<size_t>(dw) * dh);
    if (platform::ResamplePixels(picture.pixels.data(), picture.width(), picture.height(), out.data(), dw, dh,
                                 filter) != D3D_OK)
        Violated();
    return 0;
}
