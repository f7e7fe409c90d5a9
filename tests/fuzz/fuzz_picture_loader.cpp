// libFuzzer target for the picture loader: D3DXGetImageInfoFromFileInMemory
// and the decoder on arbitrary bytes, once checking every checksum and once
// as a block this process wrote itself (checksums taken as right), then the
// colour key and a resample of whatever decoded. Pictures are limited to 1024 x 1024 here to keep the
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

    // Read as a block written here, the same bytes give the same picture
    // (only checksums go unchecked, and these matched).
    {
        const std::vector<uint8_t> copy(data, data + size);
        platform::NoteWrittenPicture(copy.data(), copy.size());
        platform::DecodedPicture trusted;
        const HRESULT again = platform::DecodePicture(copy.data(), copy.size(), &trusted, kFuzzMaxSide);
        platform::ForgetWrittenPicture(copy.data());
        if (again != D3D_OK || trusted.width() != picture.width() || trusted.height() != picture.height() ||
            trusted.pixels != picture.pixels)
            Violated();
    }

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
