// JPEG through libjpeg-turbo. libjpeg reports errors through a callback
// that must not return: it longjmps back into DecodeJpeg, which keeps only
// trivially destructible locals between its setjmp and any longjmp.
#include "platform/picture/picture_codecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace platform::codec {
namespace {

// More scans than any sensible progressive file has; a file with more is
// treated as hostile (each scan is a pass over the whole picture).
constexpr int kMaxJpegScans = 256;
// Bound on libjpeg's own working memory (coefficient buffers of progressive
// files are the big item: about 384 MiB for 8192 x 8192 without subsampling).
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    longjmp(errors->jump, 1);
}

void JpegErrorExit(j_common_ptr cinfo) { JpegFail(cinfo); }

void JpegOutputMessage(j_common_ptr) {}

// Warnings are silent, except two that end the decode: the scan data ended
// while the decoder still needed it (truncated files are refused), and a
// progression that refines coefficients no earlier scan began (a corrupt
// file; refusing it also means a progressive file's first scan of a
// component codes every block of it, which the size check relies on).
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    cinfo->err->num_warnings++;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_BOGUS_PROGRESSION) JpegFail(cinfo);
}

// The block as libjpeg's source. Past its end the source gives an end-of-
// image marker, silently: the entropy decoder reads ahead, so running into
// the end is no fault by itself. A decoder that still needs scan data meets
// the marker and warns (JWRN_HIT_MARKER), which ends the decode; one that was
// only reading ahead finishes, so a file lacking just its end marker
// decodes. The headers, though, must lie wholly inside the block.
struct JpegSource {
    jpeg_source_mgr mgr;
    bool ended;
};

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    src->ended = true;
    src->mgr.next_input_byte = kEndOfImage;
    src->mgr.bytes_in_buffer = 2;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    if (static_cast<unsigned long>(count) > src->mgr.bytes_in_buffer) {
        JpegFillInput(cinfo);  // skipping past the end
        return;
    }
    src->mgr.next_input_byte += count;
    src->mgr.bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) JpegFail(cinfo);
}

// CMYK rows decoded in place (4 bytes a pixel) become B, G, R, 0xFF.
// Adobe files store the inks inverted (0 = full ink), others do not.
void CmykRowToBgra(uint8_t* row, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        uint32_t c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // With inverted inks: channel = (255 - ink) * (255 - black) / 255.
        const uint8_t r = static_cast<uint8_t>((c * k + 127) / 255);
        const uint8_t g = static_cast<uint8_t>((m * k + 127) / 255);
        const uint8_t b = static_cast<uint8_t>((y * k + 127) / 255);
        row[0] = b;
        row[1] = g;
        row[2] = r;
        row[3] = 0xFF;
    }
}

}  // namespace

// Decodes (or, with store == nullptr, only reads the header of) a JPEG.
HRESULT DecodeJpeg(const uint8_t* d, size_t n, uint32_t maxSide, PictureInfo* info, RowStore* store) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = JpegErrorExit;
    errors.mgr.output_message = JpegOutputMessage;
    errors.mgr.emit_message = JpegEmitMessage;
    // Changed between setjmp and a longjmp, hence volatile.
    volatile HRESULT failure = D3DXERR_INVALIDDATA;

    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return failure;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    progress.progress_monitor = JpegProgress;
    cinfo.progress = &progress;
    JpegSource source{};
    source.mgr.next_input_byte = d;
    source.mgr.bytes_in_buffer = n;
    source.mgr.init_source = JpegInitSource;
    source.mgr.fill_input_buffer = JpegFillInput;
    source.mgr.skip_input_data = JpegSkipInput;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = JpegTermSource;
    cinfo.src = &source.mgr;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || source.ended)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));

    if (!SideAllowed(cinfo.image_width, maxSide) || !SideAllowed(cinfo.image_height, maxSide))
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // Arithmetic coding is refused: hardly any file uses it, and its
    // decoder reads zeros past the end of damaged data without a warning,
    // so a tiny file could keep it busy with many full-size scans.
    if (cinfo.arith_code) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB && !cmyk)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // Each block of a scan takes at least one bit (a Huffman code), and the
    // first scan of a component codes all its blocks. A progressive file
    // whose length cannot hold that is refused here, before libjpeg sets
    // aside coefficient memory for the whole picture.
    uint64_t fewestBlocks = UINT64_MAX, allBlocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const uint64_t blocks =
            uint64_t{cinfo.comp_info[c].width_in_blocks} * uint64_t{cinfo.comp_info[c].height_in_blocks};
        fewestBlocks = std::min(fewestBlocks, blocks);
        allBlocks += blocks;
    }
    if (cinfo.progressive_mode && uint64_t{n} * 8 < fewestBlocks) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    *info = PictureInfo{cinfo.image_width, cinfo.image_height, space == JCS_GRAYSCALE ? D3DFMT_L8 : D3DFMT_X8R8G8B8,
                        D3DXIFF_JPG};
    if (store == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return D3D_OK;
    }

    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width != info->width || cinfo.output_height != info->height || cinfo.output_components != 4)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // A progressive file is read whole here, before any row is made.
    jpeg_start_decompress(&cinfo);
    // A sequential scan takes at least two bits a block (a DC and an AC
    // code): the rows the data can hold.
    const uint64_t heldBlocks = uint64_t{n} * 4;
    const uint64_t likelyRows =
        cinfo.progressive_mode || heldBlocks >= allBlocks
            ? info->height
            : info->height * heldBlocks / std::max<uint64_t>(allBlocks, 1) + 2 * DCTSIZE * cinfo.max_v_samp_factor;
    HRESULT began = store->begin(*info, likelyRows);
    if (FAILED(began)) {
        failure = began;
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        auto* row = reinterpret_cast<JSAMPROW>(store->row(cinfo.output_scanline));
        if (row == nullptr) {
            failure = E_OUTOFMEMORY;
            JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
        if (cmyk) CmykRowToBgra(row, info->width, inverted);
    }
    // The end marker is not looked for: the picture is complete here.
    jpeg_destroy_decompress(&cinfo);
    return D3D_OK;
}

}  // namespace platform::codec
