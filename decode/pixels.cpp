// The kept composite in the format a program asks for, band by band: RGBA
// with the transparency as alpha, RGB flattened over white by the
// compositor's own step, or the indices and grey levels of the document.
#include <cstdlib>
#include <cstring>

#include "common/dib.h"
#include "compositor/render.h"
#include "decode/decoder.h"

namespace {

// Rows per band: about this many pixels, and at least one row.
constexpr uint64_t kBandPixels = 1u << 16;

// Zero stands for an unknown format, which both pspdecode_image_size and pspdecode_render_rows
// turn into an argument error. Indexed native output takes a whole byte per pixel even for 1- and
// 4-bit pictures, because ConvertBand unpacks the indices.
uint32_t BytesPerPixel(int format, const pspdecode_info& info) {
    switch (format) {
        case PSPDECODE_FORMAT_RGBA8: return 4;
        case PSPDECODE_FORMAT_RGB8: return 3;
        case PSPDECODE_FORMAT_NATIVE: return info.native_indexed ? 1 : 3;
        default: return 0;
    }
}

// The palette index of pixel x of a 1-, 4- or 8-bit row.
uint8_t IndexAt(const uint8_t* row, uint32_t bits, int32_t x) {
    if (bits == 8) return row[x];
    // The leftmost pixel sits in the high bits: a 4-bit byte 0xA3 gives index 10 for x = 0 and 3
    // for x = 1. In a 1-bit row, x = 10 reads byte 1 shifted right by 5.
    if (bits == 4) return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0x0F;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// A band of the composite flattened over white: the band's rows and their
// transparency are copied into bitmaps of their own, which the compositor's
// flattening step then works on, so that the bytes are the filter's.
struct FlatBand {
    MemHandle colour;
    MemHandle cover;
};

// Makes both bitmaps or reports failure with the colour block freed and its handle back at 0. They
// are left unlocked, since ConvertBand takes its own locks for each band.
Status MakeFlatBand(int32_t width, int32_t rows, FlatBand* band) {
    *band = FlatBand{};
    BitmapInfoHeader* h = nullptr;
    Status status = AllocDib(width, rows, 24, &band->colour, &h, false);
    if (status != kStatusOk) return status;
    UnlockBlock(band->colour);
    status = AllocDib(width, rows, 8, &band->cover, &h, false);
    if (status != kStatusOk) {
        FreeBlock(band->colour);
        band->colour = 0;
        return status;
    }
    UnlockBlock(band->cover);
    return kStatusOk;
}

struct Sources {
    BitmapInfoHeader* composite;
    BitmapInfoHeader* transparency;  // null where every pixel is covered
    const PaletteEntry* palette;
};

// Rows [first, first + count) of the picture in `format` into `out`.
Status ConvertBand(const pspdecode_ctx* ctx, const Sources& s, int format, int32_t first, int32_t count,
                   uint8_t* out, size_t stride, FlatBand* flat) {
    const int32_t width = s.composite->width;
    const uint32_t bits = s.composite->bitCount;
    // Must stay the same test as the one in pspdecode_render_rows that decides whether to call
    // MakeFlatBand; otherwise the zero handles of an unmade band would be locked here.
    const bool flatten = bits == 24 && format != PSPDECODE_FORMAT_RGBA8 && s.transparency != nullptr;
    BitmapInfoHeader* flatColour = nullptr;
    if (flatten) {
        auto* colour = LockAs<BitmapInfoHeader>(flat->colour);
        auto* cover = LockAs<BitmapInfoHeader>(flat->cover);
        // A short last band uses the top rows of the band bitmaps.
        for (int32_t y = 0; y < count; ++y) {
            std::memcpy(DibRowFromTop(colour, y), DibRowFromTop(s.composite, first + y), 3ull * width);
            std::memcpy(DibRowFromTop(cover, y), DibRowFromTop(s.transparency, first + y), width);
        }
        // FlattenOverWhite gets no row count, so the rows below a short band are marked fully
        // covered instead of keeping the cover of the band before. With 65-row bands and 100 rows,
        // the last band has count 35 and rows 35 to 64 are set to 255.
        for (int32_t y = count; y < colour->height; ++y) std::memset(DibRowFromTop(cover, y), 255, width);
        UnlockBlock(flat->colour);
        UnlockBlock(flat->cover);
        // The flattened colours replace those in the band's own bitmap, so the composite stays
        // unchanged and can be rendered again in another format.
        const Status status = FlattenOverWhite(flat->colour, flat->cover, ctx->tables);
        if (status != kStatusOk) return status;
        flatColour = LockAs<BitmapInfoHeader>(flat->colour);
    }
    for (int32_t y = 0; y < count; ++y) {
        // The band bitmap starts at row 0 for every band, while the composite is addressed by
        // picture row, hence y against first + y.
        const uint8_t* row = flatColour != nullptr ? DibRowFromTop(flatColour, y) : DibRowFromTop(s.composite, first + y);
        const uint8_t* alpha = s.transparency != nullptr ? DibRowFromTop(s.transparency, first + y) : nullptr;
        uint8_t* o = out + static_cast<size_t>(y) * stride;
        // Writes one byte per pixel, which relies on info.native_indexed having sized the stride
        // the same way.
        if (format == PSPDECODE_FORMAT_NATIVE && bits <= 8) {
            for (int32_t x = 0; x < width; ++x) o[x] = IndexAt(row, bits, x);
            continue;
        }
        const uint32_t n = format == PSPDECODE_FORMAT_RGBA8 ? 4 : 3;
        for (int32_t x = 0; x < width; ++x, o += n) {
            if (bits == 24) {
                // 24-bit DIB pixels are stored blue, green, red, so the order is reversed on the
                // way out.
                o[0] = row[3 * x + 2];
                o[1] = row[3 * x + 1];
                o[2] = row[3 * x];
            } else {
                const PaletteEntry& e = s.palette[IndexAt(row, bits, x)];
                o[0] = e.red;
                o[1] = e.green;
                o[2] = e.blue;
            }
            if (n == 4) o[3] = alpha != nullptr ? alpha[x] : 255;
        }
    }
    if (flatColour != nullptr) UnlockBlock(flat->colour);
    return kStatusOk;
}

}  // namespace

extern "C" {

PSPDECODE_API int pspdecode_image_size(const pspdecode_ctx* ctx, int format, size_t* size) {
    if (ctx == nullptr || size == nullptr) return PSPDECODE_ERROR_ARGUMENT;
    const uint32_t n = BytesPerPixel(format, ctx->info);
    if (n == 0) return PSPDECODE_ERROR_ARGUMENT;
    // Widening the first factor makes the whole product 64-bit. 30000 x 40000 pixels at 4 bytes is
    // 4,800,000,000, which a 32-bit size_t cannot hold and the next line refuses.
    const uint64_t bytes = uint64_t{ctx->info.picture_width} * ctx->info.picture_height * n;
    if (bytes > SIZE_MAX) return PSPDECODE_ERROR_TOO_LARGE;
    *size = static_cast<size_t>(bytes);
    return PSPDECODE_OK;
}

// Hands the picture to the callback from the top down in bands. The one buffer is overwritten by
// the next band, so the callback must use or copy the rows before it returns; a nonzero return
// ends the rendering with PSPDECODE_ERROR_STOPPED.
PSPDECODE_API int pspdecode_render_rows(pspdecode_ctx* ctx, int format, pspdecode_rows_fn rows, void* user) {
    if (ctx == nullptr || rows == nullptr) return PSPDECODE_ERROR_ARGUMENT;
    const uint32_t n = BytesPerPixel(format, ctx->info);
    if (n == 0) return PSPDECODE_ERROR_ARGUMENT;
    const int32_t width = static_cast<int32_t>(ctx->info.picture_width);
    const int32_t height = static_cast<int32_t>(ctx->info.picture_height);
    // A width of 1000 gives 65 rows a band; a width of 100000 gives 0, which is raised to 1. The
    // cap at the height keeps small pictures from allocating more than they need.
    uint64_t band = kBandPixels / static_cast<uint64_t>(width);
    if (band < 1) band = 1;
    if (band > static_cast<uint64_t>(height)) band = static_cast<uint64_t>(height);
    const size_t stride = static_cast<size_t>(width) * n;
    auto* buffer = static_cast<uint8_t*>(std::malloc(stride * band));
    if (buffer == nullptr) return PSPDECODE_ERROR_NO_MEMORY;
    Sources s{};
    // The composite and its transparency stay locked through the whole loop, because s holds raw
    // pointers into them; the unlocks at the end match these.
    s.composite = LockAs<BitmapInfoHeader>(ctx->composite);
    s.transparency = ctx->transparency != 0 ? LockAs<BitmapInfoHeader>(ctx->transparency) : nullptr;
    s.palette = DibPalette(s.composite);
    FlatBand flat{};
    int status = PSPDECODE_OK;
    if (s.composite->bitCount == 24 && format != PSPDECODE_FORMAT_RGBA8 && s.transparency != nullptr &&
        MakeFlatBand(width, static_cast<int32_t>(band), &flat) != kStatusOk) {
        status = PSPDECODE_ERROR_NO_MEMORY;
    }
    // Testing status here means that a failed MakeFlatBand skips every band, and that a failure or
    // stop still falls through to the cleanup below.
    for (int32_t first = 0; first < height && status == PSPDECODE_OK; first += static_cast<int32_t>(band)) {
        const int32_t count = height - first < static_cast<int32_t>(band) ? height - first : static_cast<int32_t>(band);
        if (ConvertBand(ctx, s, format, first, count, buffer, stride, &flat) != kStatusOk) {
            status = PSPDECODE_ERROR_NO_MEMORY;
        } else if (rows(user, static_cast<uint32_t>(first), static_cast<uint32_t>(count), buffer, stride) != 0) {
            status = PSPDECODE_ERROR_STOPPED;
        }
    }
    FreeBlock(flat.colour);
    FreeBlock(flat.cover);
    if (s.transparency != nullptr) UnlockBlock(ctx->transparency);
    UnlockBlock(ctx->composite);
    std::free(buffer);
    return status;
}

namespace {

struct WholeBuffer {
    uint8_t* pixels;
};

// Rows carry no padding, so row first begins at first * stride and successive bands join without
// gaps. It always returns 0 and so never stops the rendering.
int CopyRows(void* user, uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) {
    auto* whole = static_cast<WholeBuffer*>(user);
    std::memcpy(whole->pixels + first * stride, rows, count * stride);
    return 0;
}

}  // namespace

// The size query also checks the context and the format before anything is written. A larger
// buffer is accepted, and the bytes past the needed size are left untouched.
PSPDECODE_API int pspdecode_render(pspdecode_ctx* ctx, int format, void* buffer, size_t size) {
    size_t needed = 0;
    const int status = pspdecode_image_size(ctx, format, &needed);
    if (status != PSPDECODE_OK) return status;
    if (buffer == nullptr || size < needed) return PSPDECODE_ERROR_ARGUMENT;
    WholeBuffer whole{static_cast<uint8_t*>(buffer)};
    return pspdecode_render_rows(ctx, format, CopyRows, &whole);
}

}  // extern "C"
