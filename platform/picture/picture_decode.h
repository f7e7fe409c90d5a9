// Picture files in memory (BMP, JPEG, PNG) turned into 32-bit pixels. Pure
// decoding: no device is involved, so the texture loader, the fuzzer and the
// tests share it.
//
// Every input is treated as hostile: a file that is corrupt, truncated,
// declares a side above the limit, or is of an unknown kind gives an error
// result; nothing here aborts, throws or reads outside the block.
//
// Choices where the file formats leave room:
// - Truncated data is refused in every format (no partial pictures): a JPEG
//   whose headers do not fit or whose scan data ends (or meets a marker)
//   while still needed, a PNG whose image data ends early, a BMP whose pixel
//   rows do not all fit in the block or whose run-length stream ends before
//   the picture does. Data after the pixels is not needed: a JPEG without
//   its end marker or a PNG without its IEND chunk decodes (a progressive
//   JPEG cut exactly between two scans is, so, a file of fewer scans).
// - Memory follows the data, not the declaration: pixel rows are set aside
//   as the decoder reaches them, and a declared size that the file's length
//   cannot hold (a PNG's image data expands at most 1032-fold, a progressive
//   JPEG's first scan takes at least a bit per block) is refused before
//   anything is allocated. A file that declares 8192 x 8192 and then stops
//   costs the rows it held.
// - JPEG in CMYK or YCCK is converted to RGB; Adobe files store CMYK
//   inverted, which is taken into account. Arithmetic-coded JPEG is refused,
//   as are files of more than 256 scans and progressive files whose scans
//   refine what no earlier scan began (libjpeg's "bogus progression").
// - PNG gamma and colour-profile chunks are ignored: the samples are taken
//   as they are stored. 16-bit samples are rounded to 8 bits.
// - BMP: OS/2 1.x (12-byte) and 2.x (16- and 64-byte) headers,
//   BITMAPINFOHEADER (40) and its 52- and 56-byte extensions, V4 (108) and V5
//   (124); 1, 4 and 8 bits palettised, BI_RLE8 and BI_RLE4, 16 bits (555, or
//   BI_BITFIELDS masks such as 565), 24 bits, 32 bits. A 32-bit BI_RGB
//   file's fourth byte is not alpha (opaque); with BI_BITFIELDS an alpha
//   mask is honoured. Run-length streams are checked whole before anything
//   is allocated: a run draws only what lies inside its row (ImageMagick
//   encodes the rows' padding as pixels), a delta must land inside the
//   picture, and the stream must reach its end-of-bitmap escape or the end
//   of the last row; pixels that an end-of-line, delta or end-of-bitmap
//   escape skips are not drawn and stay transparent black (0x00000000).
//   OS/2 Huffman and RLE24 compression are refused.
// - PNG files of the layout D3DXSaveSurfaceToFileInMemory writes (8-bit RGB
//   or RGBA, not interlaced, stored deflate blocks, no row filters) are
//   copied out directly instead of going through libpng; their checksums
//   are checked, except in a block this process wrote itself and still
//   holds (see NoteWrittenPicture). Anything else in such a file, or a
//   checksum that does not match, hands the file to libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3dx9.h"

namespace platform {

// What a picture file declares, read from its headers without decoding the
// pixels. `format` is the D3DFORMAT that most closely describes the data:
//   JPEG colour -> X8R8G8B8, JPEG grey -> L8;
//   PNG with alpha or tRNS -> A8R8G8B8, PNG grey without -> L8,
//   other PNG -> X8R8G8B8;
//   BMP 32 -> X8R8G8B8 (A8R8G8B8 with an alpha mask), 24 -> R8G8B8,
//   16 -> X1R5G5B5 (R5G6B5 / A1R5G5B5 by their masks), 1/4/8 -> P8.
struct PictureInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
};

// A decoded picture: width x height pixels, A8R8G8B8 (0xAARRGGBB in native
// byte order), top row first, rows without padding. Pictures without alpha
// have alpha 0xFF everywhere.
struct DecodedPicture {
    PictureInfo info;
    std::vector<uint32_t> pixels;

    uint32_t width() const { return info.width; }
    uint32_t height() const { return info.height; }
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * info.width + x]; }
};

// Results of both functions:
//   D3D_OK               success
//   D3DERR_INVALIDCALL   null data, size 0 or null output
//   D3DXERR_INVALIDDATA  not a picture of a known kind, corrupt or truncated,
//                        or a side of 0 or above maxSide
//   E_OUTOFMEMORY        the pixel memory could not be had
// maxSide bounds each declared side before anything is allocated; it is at
// most D3DX_MAX_IMAGE_SIDE (a larger value is taken as that).
HRESULT ReadPictureInfo(const void* data, size_t size, PictureInfo* out,
                        uint32_t maxSide = D3DX_MAX_IMAGE_SIDE);
HRESULT DecodePicture(const void* data, size_t size, DecodedPicture* out,
                      uint32_t maxSide = D3DX_MAX_IMAGE_SIDE);

// Blocks of picture bytes this process wrote itself (the PNG saver notes
// each buffer it fills and forgets it when the buffer is released). Their
// checksums guard nothing a reader needs, so the PNG reader does not verify
// them again. Thread-safe.
void NoteWrittenPicture(const void* data, size_t size);
void ForgetWrittenPicture(const void* data);
bool IsWrittenPicture(const void* data, size_t size);

// The kind of file the first bytes announce, or false when they announce
// none of BMP ("BM"), JPEG (FF D8 FF) and PNG (its 8-byte signature).
bool DetectPictureFormat(const void* data, size_t size, D3DXIMAGE_FILEFORMAT* out);

// ---- processing shared by the texture loader (A8R8G8B8, top row first) ----

// Texels equal to `key` (alpha included) become transparent black; key 0
// changes nothing.
void ApplyColorKey(uint32_t* pixels, size_t count, D3DCOLOR key);

// Scales src (sw x sh) into dst (dw x dh) with a D3DX filter; only the base
// filter (the low byte: NONE, POINT, LINEAR, TRIANGLE, BOX) matters, the
// mirror and dither modifiers are not applied and edges are clamped.
//   NONE      no scaling: the top-left of src, the rest transparent black
//   POINT     nearest source texel
//   LINEAR    bilinear between the four nearest texel centres
//   TRIANGLE  downscale: every source texel weighted by the area it covers;
//   BOX       upscale: bilinear (a tent). BOX on a 2:1 reduction is the
//             plain 2 x 2 average.
// Channels are filtered independently (no premultiplied alpha) and rounded
// to nearest. The work memory is one source row of floats. Returns
// D3DERR_INVALIDCALL for an unknown filter or an empty side, E_OUTOFMEMORY
// when the work memory cannot be had.
HRESULT ResamplePixels(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw, uint32_t dh,
                    DWORD filter);

}  // namespace platform
