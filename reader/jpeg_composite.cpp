// The JPEG composite image: the one picture the reader decodes itself, with
// libjpeg, for files whose layers cannot all be drawn and that store no
// lossless composite.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "common/dib.h"
#include "reader/block_readers.h"
#include "reader/later_reader.h"
#include "reader/stream_access.h"

namespace {

// The information chunk: its length, the compressed and uncompressed sizes,
// the image type.
constexpr uint32_t kJpegChunkNeeded = 14;

// libjpeg reports a fatal error by calling error_exit, which must not return.
// It jumps back to DecodeJpeg's setjmp instead.  Between the two there are
// only libjpeg's own C frames and DecodeJpeg's plain locals: the jump passes
// no destructor, and the filter throws no exceptions.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
    std::longjmp(trap->jump, 1);
}

// Nothing is printed from inside a host; warnings (level -1) are counted,
// as libjpeg's own routine counts them.
void Quiet(j_common_ptr) {}
void CountWarnings(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

// Decodes `size` bytes of JPEG data into `dib`, whose size and depth (24-bit
// blue-green-red or 8-bit grey) it must have.  Gives 331 for data that is
// not such a JPEG, 102 when libjpeg runs out of memory.
Status DecodeJpeg(const uint8_t* data, uint32_t size, BitmapInfoHeader* dib) {
    jpeg_decompress_struct info;
    ErrorTrap trap;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = JumpBack;
    trap.manager.output_message = Quiet;
    trap.manager.emit_message = CountWarnings;
    if (setjmp(trap.jump) != 0) {
        const bool memory = trap.manager.msg_code == JERR_OUT_OF_MEMORY;
        jpeg_destroy_decompress(&info);
        return memory ? kStatusNoMemory : kStatusBadFormat;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    Status status = kStatusOk;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != static_cast<JDIMENSION>(dib->width) ||
        info.image_height != static_cast<JDIMENSION>(dib->height)) {
        status = kStatusBadFormat;
    } else {
        info.out_color_space = dib->bitCount == 8 ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = DibRowFromTop(dib, static_cast<int32_t>(info.output_scanline));
            if (jpeg_read_scanlines(&info, &row, 1) != 1) {
                status = kStatusBadFormat;
                break;
            }
        }
        if (status == kStatusOk) jpeg_finish_decompress(&info);
        // Data that is corrupt or ends early, even only before its end
        // marker, is passed with a warning and made up with grey: such a
        // picture is not shown.
        if (trap.manager.num_warnings != 0) status = kStatusBadFormat;
    }
    jpeg_destroy_decompress(&info);
    return status;
}

}  // namespace

Status ReadJpegComposite(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* image, LayerRecord* layer) {
    uint8_t chunk[kJpegChunkNeeded];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, image, chunk, &length);
    if (status != kStatusOk) return status;
    const uint32_t size = LoadU32(chunk + 4);
    const uint64_t start = static_cast<uint64_t>(image->bodyStart) + length;
    if (size == 0 || start + size > image->bodyEnd) return kStatusBadFormat;

    const bool grey = doc->bitDepth == 8;
    status = CreateLayerBitmap(doc->width, doc->height, grey ? 8 : 24, grey, 0, &layer->imageBitmap);
    if (status != kStatusOk) return status;
    layer->imageRect = Rect{0, 0, doc->width, doc->height};
    MemHandle bytes = AllocBlock(kBlockMovable, size);
    if (bytes == 0) return kStatusNoMemory;
    uint8_t* data = LockAs<uint8_t>(bytes);
    if (!SeekLater(ctx->stream, static_cast<uint32_t>(start)) || StreamReadBytes(ctx->stream, data, size, true) != size) {
        status = kStatusShortFile;
    } else {
        BitmapInfoHeader* dib = LockAs<BitmapInfoHeader>(layer->imageBitmap);
        status = DecodeJpeg(data, size, dib);
        UnlockBlock(layer->imageBitmap);
    }
    UnlockBlock(bytes);
    FreeBlock(bytes);
    return status;
}
