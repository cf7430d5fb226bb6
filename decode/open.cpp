// Opening a document for a program: the limits, the read with its layer
// listener, the composite kept with its transparency, and the information.
#include <cstdlib>
#include <cstring>

#include "blend/kernels.h"
#include "common/dib.h"
#include "compositor/layer_stream.h"
#include "compositor/render.h"
#include "compositor/tables.h"
#include "decode/decoder.h"
#include "filter/section.h"
#include "host/host_stream.h"
#include "reader/block_walker.h"
#include "reader/byte_order.h"
#include "reader/stream_access.h"

#if !defined(_WIN32)
#include "platform/global_memory.h"
#endif

#ifndef PSPDECODE_VERSION_TEXT
// Used when the build does not define the text itself.
#define PSPDECODE_VERSION_TEXT "unknown"
#endif

namespace {

// The filter's own bounds: canvases of up to 65535 by 65535 pixels, and the
// memory budget of a section build.
constexpr uint64_t kDefaultMaxPixels = 65535ull * 65535ull;
// Also the mark in OpenStream below which a shortage of memory is reported as the budget's.
constexpr uint64_t kDefaultMemoryBudget = kMemoryBudgetBytes;

// Both framings put the attributes chunk's fields at the same file offsets:
// 36 header bytes, then 14 bytes of block header, or 10 and the chunk's own
// 4-byte length.
constexpr uint32_t kHeadBytes = 80;
// Two 16-bit numbers that close the 36 header bytes.
constexpr uint32_t kMajorAt = 32;
constexpr uint32_t kMinorAt = 34;
// The attributes begin at 36 + 14 = 50. The last field read, the grey byte at 77, lies within
// kHeadBytes, so one length check covers the fields from here on.
constexpr uint32_t kWidthAt = 50;
constexpr uint32_t kHeightAt = 54;
constexpr uint32_t kDepthAt = 69;
constexpr uint32_t kGreyAt = 77;

// For failures that have no document behind them. It hands the status back so that a caller can
// report and return in one statement. The zeroed Problem and the copy of one byte less than its
// size keep the text terminated.
int Fail(int status, const char* what, pspdecode_error* error) {
    Problem problem{};
    problem.blockId = kProblemNoBlock;
    std::strncpy(problem.what, what, sizeof problem.what - 1);
    ExplainProblem(status, &problem, error);
    return status;
}

// What the canvas needs before any layer is read: its pixels against the
// pixel limit, and the composite and its transparency against the budget.
int CheckLimits(HostStream* stream, const pspdecode_limits& limits, pspdecode_error* error, uint32_t version[2]) {
    // Only a PSP file's fields mean anything; the reader explains the rest.
    const bool psp = CheckFileHeader(stream) == kStatusOk;
    // The fields are counted from the start of the file, so the position is put back whatever the
    // header check consumed.
    StreamSeekTo(stream, 0);
    uint8_t head[kHeadBytes] = {};
    // For anything but a PSP file got stays 0: the version reads 0.0, the limits are passed over
    // and ReadDocument reports the fault.
    const uint32_t got = psp ? StreamReadBytes(stream, head, kHeadBytes, false) : 0;
    // ReadDocument has to find the stream at its start.
    StreamSeekTo(stream, 0);
    // Both bytes of the number must have been read: with 34 bytes the major version is known and
    // the minor one stays 0.
    version[0] = got > kMajorAt + 1 ? LoadU16(head + kMajorAt) : 0;
    version[1] = got > kMinorAt + 1 ? LoadU16(head + kMinorAt) : 0;
    if (got < kHeadBytes) return PSPDECODE_OK;  // the reader says what is wrong
    const int64_t width = LoadI32(head + kWidthAt);
    const int64_t height = LoadI32(head + kHeightAt);
    // Left to the reader as well. Past this line both sizes are positive, so the casts to unsigned
    // keep their values and the product of two 31-bit numbers fits in 64 bits.
    if (width <= 0 || height <= 0) return PSPDECODE_OK;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    Problem problem{};
    // A limit of 0 switches the check off, here and for the budget below.
    if (limits.max_pixels != 0 && pixels > limits.max_pixels) {
        NoteTooLarge(&problem, pixels, limits.max_pixels, "the canvas");
        // Without this mark ExplainProblem would describe the counts as bytes.
        problem.inPixels = 1;
        ExplainProblem(PSPDECODE_ERROR_TOO_LARGE, &problem, error);
        return PSPDECODE_ERROR_TOO_LARGE;
    }
    uint32_t depth = LoadU16(head + kDepthAt);
    // Deeper files are costed as a 24-bit composite.
    if (depth > 24) depth = 24;
    // Only 24-bit and 8-bit grey composites are counted with a transparency, at one byte a pixel.
    // A canvas of 1000 by 1000 at 24 bits needs 3000 * 1000 + 1000000 = 4000000 bytes.
    const bool mixed = depth == 24 || (depth == 8 && head[kGreyAt] != 0);
    const uint64_t needed = DibStride(width, depth) * static_cast<uint64_t>(height) + (mixed ? pixels : 0);
    if (limits.memory_budget != 0 && needed > limits.memory_budget) {
        NoteTooLarge(&problem, needed, limits.memory_budget, "the composite and its transparency");
        ExplainProblem(PSPDECODE_ERROR_TOO_LARGE, &problem, error);
        return PSPDECODE_ERROR_TOO_LARGE;
    }
    return PSPDECODE_OK;
}

// The budget holds for the blocks of this read alone.
struct BudgetScope {
    // The limit applies to the total of live bytes, so the bytes already held, such as those of
    // contexts still open, are added to it. With 10 MiB live and a budget of 100 MiB the limit
    // becomes 110 MiB. A budget of 0 leaves the limit as it was.
    explicit BudgetScope(uint64_t budget) {
#if !defined(_WIN32)
        if (budget != 0) GlobalSetLiveByteLimit(GlobalLiveBytes() + budget);
#else
        (void)budget;
#endif
    }
    // Puts back the default and not the limit found on entry, so one scope must not be opened
    // inside another.
    ~BudgetScope() {
#if !defined(_WIN32)
        GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit);
#endif
    }
};

// Also takes a context that is only partly filled: it comes from calloc, so what was never made is
// 0 or null.
void FreeContext(pspdecode_ctx* ctx) {
    if (ctx == nullptr) return;
    FreeBlock(ctx->composite);
    FreeBlock(ctx->transparency);
    if (ctx->tables != nullptr) {
        // The handle of the product table is kept inside the tables block, so it has to be
        // released while that block is still locked.
        FreeTables(ctx->tables);
        UnlockBlock(ctx->tablesHandle);
    }
    FreeBlock(ctx->tablesHandle);
    std::free(ctx->layers);
    std::free(ctx);
}

// Looks for the first byte other than 255, which stands for full coverage. A bitmap that cannot be
// locked counts as having no transparency.
bool AnyTransparent(MemHandle transparency) {
    auto* h = LockAs<BitmapInfoHeader>(transparency);
    if (h == nullptr) return false;
    bool found = false;
    // The break leaves only the inner loop, so found has to end this one.
    for (int32_t y = 0; y < h->height && !found; ++y) {
        const uint8_t* row = DibRowFromTop(h, y);
        for (int32_t x = 0; x < h->width; ++x) {
            if (row[x] != 255) {
                found = true;
                break;
            }
        }
    }
    UnlockBlock(transparency);
    return found;
}

// Needs the composite and transparency already moved into the context. The layer count is not set
// here but by OpenStream, together with the layers.
void FillInfo(pspdecode_ctx* ctx, const PspDocument& doc, const uint32_t version[2]) {
    pspdecode_info& info = ctx->info;
    info.format_major = version[0];
    info.format_minor = version[1];
    info.width = static_cast<uint32_t>(doc.width);
    info.height = static_cast<uint32_t>(doc.height);
    info.bit_depth = doc.bitDepth;
    info.greyscale = doc.greyscale != 0;
    info.resolution = doc.resolution;
    // Units other than 1 and 2 are passed on as 0.
    info.resolution_unit = doc.resolutionMetric == 1 || doc.resolutionMetric == 2 ? doc.resolutionMetric : 0;
    info.pixels_per_inch = ResolutionPixelsPerInch(doc.resolution, doc.resolutionMetric);
    info.compression = doc.compression;
    info.source = doc.fromStoredComposite != 0 ? PSPDECODE_SOURCE_STORED_COMPOSITE : PSPDECODE_SOURCE_LAYERS;
    auto* h = LockAs<BitmapInfoHeader>(ctx->composite);
    // Read from the composite itself, so that size, depth and palette describe the bitmap the
    // context holds.
    info.picture_width = static_cast<uint32_t>(h->width);
    info.picture_height = static_cast<uint32_t>(h->height);
    info.native_indexed = h->bitCount <= 8;
    info.palette_entries = h->bitCount <= 8 ? DibPaletteEntries(h) : 0;
    UnlockBlock(ctx->composite);
    info.has_transparency = AnyTransparent(ctx->transparency);
}

// Reads and composites the document the stream holds.
int OpenStream(HostStream* stream, const pspdecode_limits* given, pspdecode_ctx** out, pspdecode_error* error) {
    pspdecode_limits limits;
    pspdecode_default_limits(&limits);
    // The program's limits replace the defaults as a whole: a field left at 0 means no limit, not
    // the default one.
    if (given != nullptr) limits = *given;
    uint32_t version[2] = {0, 0};
    int status = CheckLimits(stream, limits, error, version);
    if (status != PSPDECODE_OK) return status;

    auto* ctx = static_cast<pspdecode_ctx*>(std::calloc(1, sizeof(pspdecode_ctx)));
    if (ctx == nullptr) return Fail(PSPDECODE_ERROR_NO_MEMORY, "the decoder's context", error);
    // Lives until the function returns, so the limit is still in force while the failure path
    // below releases its blocks.
    BudgetScope budget(limits.memory_budget);

    LayerList list{};
    const LayerListener listener = ListenerFor(&list);
    PspDocument doc;
    InitDocument(&doc, stream);
    // The document keeps a pointer to the listener, which in turn points to the list, so both must
    // outlive the read.
    doc.listener = &listener;
    doc.keepTransparency = 1;
    // The tables live as long as the context: rows are flattened with them.
    ctx->tablesHandle = AllocBlock(kBlockMovableZeroed, sizeof(PixelTables));
    // If the block cannot be had or locked, tables stays null and FreeContext knows not to unlock
    // it.
    ctx->tables = ctx->tablesHandle != 0 ? LockAs<PixelTables>(ctx->tablesHandle) : nullptr;
    // Stands as the result when there are no tables, which leads straight to the failure path.
    Status read = kStatusNoMemory;
    if (ctx->tables != nullptr) {
        // Layers are blended as the reader hands them over, as in the
        // filter's section build, so that only the layer in hand is held.
        CompositeStream composite;
        // Opened before the read, because blending happens during it, and closed whether or not
        // the read succeeds.
        OpenCompositeStream(&composite, &doc, ctx->tables);
        read = ReadDocument(&doc);
        if (read == kStatusOk) read = FinishCompositeStream(&composite, &doc);
        CloseCompositeStream(&composite);
        // Leaves the product table locked for as long as the context lives; FreeContext lets it go
        // through FreeTables.
        if (read == kStatusOk) read = BuildTables(ctx->tables);
    }
    if (read != kStatusOk) NoteStatus(&doc.problem, read, 0, kProblemNoBlock, "the layers cannot be composited");
    // The listener returns nothing and so cannot stop the read. It only marks the list, and the
    // mark is looked at once the read is over.
    if (read == kStatusOk && list.outOfMemory) {
        read = kStatusNoMemory;
        NoteStatus(&doc.problem, read, 0, kProblemNoBlock, "the layer list");
    }
    if (read != kStatusOk) {
        NoteStatus(&doc.problem, read, 0, kProblemNoBlock, "the document");
        status = StatusForCause(doc.problem.cause);
        // Within a budget, a shortage of memory is the budget's.
        if (status == PSPDECODE_ERROR_NO_MEMORY && limits.memory_budget != 0 &&
            limits.memory_budget < kDefaultMemoryBudget) {
            // The old cause is wiped before the new one is noted. The needed size is given as 0,
            // so the message says only that more than the limit is needed.
            doc.problem = Problem{};
            NoteTooLarge(&doc.problem, 0, limits.memory_budget, "reading and compositing the document");
            status = PSPDECODE_ERROR_TOO_LARGE;
        }
        // Comes before the releases because it reads the document's problem; the text is copied
        // into the error.
        ExplainProblem(status, &doc.problem, error);
        // A picture finished before a later step failed is the document's
        // no longer: nothing else lets it go.
        FreeBlock(doc.resultDib);
        doc.resultDib = 0;
        ReleaseDocument(&doc);
        ReleaseLayerList(&list);
        FreeContext(ctx);
        return status;
    }
    // The context takes over both bitmaps. Their handles in the document are zeroed before
    // ReleaseDocument, so that it cannot free what the context now owns.
    ctx->composite = doc.resultDib;
    ctx->transparency = doc.resultTransparency;
    doc.resultDib = 0;
    doc.resultTransparency = 0;
    ReleaseDocument(&doc);
    // This call and FillInfo still read the size and flags in doc, so ReleaseDocument must leave
    // those plain fields alone.
    ResolveLayerList(&list, doc.fromStoredComposite != 0, doc.width, doc.height);
    ctx->layers = list.layers;
    ctx->info.layer_count = list.count;
    // The context owns the records now; with the pointer cleared, ReleaseLayerList frees only the
    // group member counts.
    list.layers = nullptr;
    ReleaseLayerList(&list);
    FillInfo(ctx, doc, version);
    ExplainProblem(PSPDECODE_OK, nullptr, error);
    *out = ctx;
    return PSPDECODE_OK;
}

// The program's routines, watched for a failure of their own.
struct ProgramSource {
    // Once set, failed is never cleared, so a failure is remembered even if later calls succeed.
    const pspdecode_io* io;
    void* user;
    bool failed;
};

// The program's status is passed on unchanged; the flag is what lets pspdecode_open_io tell a
// failed routine from a short file.
int SourceRead(void* user, void* buffer, size_t count, size_t* got) {
    auto* source = static_cast<ProgramSource*>(user);
    const int status = source->io->read(source->user, buffer, count, got);
    if (status != 0) source->failed = true;
    return status;
}

int SourceSeek(void* user, uint64_t position) {
    auto* source = static_cast<ProgramSource*>(user);
    const int status = source->io->seek(source->user, position);
    if (status != 0) source->failed = true;
    return status;
}

// Closes the stream on success and failure alike. The context keeps no pointer to it, so the
// program's file, bytes or routines are no longer needed once an open call returns.
int OpenAndClose(HostStream* stream, const pspdecode_limits* limits, pspdecode_ctx** ctx, pspdecode_error* error) {
    const int status = OpenStream(stream, limits, ctx, error);
    CloseHostStream(stream);
    return status;
}

}  // namespace

extern "C" {

PSPDECODE_API unsigned pspdecode_api_version(void) { return PSPDECODE_API_VERSION; }
PSPDECODE_API const char* pspdecode_version(void) { return PSPDECODE_VERSION_TEXT; }
PSPDECODE_API const char* pspdecode_cpu_level(void) { return KernelLevelName(); }

PSPDECODE_API void pspdecode_default_limits(pspdecode_limits* limits) {
    if (limits == nullptr) return;
    limits->max_pixels = kDefaultMaxPixels;
    limits->memory_budget = kDefaultMemoryBudget;
}

PSPDECODE_API int pspdecode_open_file(const char* path, const pspdecode_limits* limits, pspdecode_ctx** ctx,
                                      pspdecode_error* error) {
    // The place for the context is checked first and then set to null, so that after any later
    // failure the program finds null there.
    if (ctx == nullptr) return Fail(PSPDECODE_ERROR_ARGUMENT, "no place for the context", error);
    *ctx = nullptr;
    if (path == nullptr) return Fail(PSPDECODE_ERROR_ARGUMENT, "no path", error);
    HostStream* stream = OpenFileStream(path);
    if (stream == nullptr) return Fail(PSPDECODE_ERROR_IO, "the file cannot be opened, or is 4 GiB or larger", error);
    return OpenAndClose(stream, limits, ctx, error);
}

PSPDECODE_API int pspdecode_open_memory(const void* data, size_t size, const pspdecode_limits* limits,
                                        pspdecode_ctx** ctx, pspdecode_error* error) {
    if (ctx == nullptr) return Fail(PSPDECODE_ERROR_ARGUMENT, "no place for the context", error);
    *ctx = nullptr;
    // A null pointer with a size of 0 is let through as an empty source.
    if (data == nullptr && size != 0) return Fail(PSPDECODE_ERROR_ARGUMENT, "no bytes", error);
    // The bytes are borrowed, so they must stay in place until this call returns.
    HostStream* stream = OpenBorrowedMemoryStream(data, size);
    if (stream == nullptr) return Fail(PSPDECODE_ERROR_TOO_LARGE, "a source of 4 GiB or more", error);
    return OpenAndClose(stream, limits, ctx, error);
}

PSPDECODE_API int pspdecode_open_io(const pspdecode_io* io, void* user, const pspdecode_limits* limits,
                                    pspdecode_ctx** ctx, pspdecode_error* error) {
    if (ctx == nullptr) return Fail(PSPDECODE_ERROR_ARGUMENT, "no place for the context", error);
    *ctx = nullptr;
    if (io == nullptr || io->read == nullptr || io->seek == nullptr) {
        return Fail(PSPDECODE_ERROR_ARGUMENT, "no read or seek routine", error);
    }
    // May live on the stack, since OpenAndClose closes the stream that points to it before this
    // function ends.
    ProgramSource source{io, user, false};
    HostStream* stream = OpenSourceStream(HostStreamSource{SourceRead, SourceSeek, io->size, &source});
    if (stream == nullptr) return Fail(PSPDECODE_ERROR_TOO_LARGE, "a source of 4 GiB or more", error);
    const int status = OpenAndClose(stream, limits, ctx, error);
    // The reader sees a refused read as a file that ends early; the program
    // is told that its own routine failed.
    if (status != PSPDECODE_OK && source.failed) {
        // Replaces the whole error record, so the offset and block the reader noted are dropped. A
        // routine that failed without spoiling the result is not reported.
        return Fail(PSPDECODE_ERROR_IO, "the program's read or seek routine failed", error);
    }
    return status;
}

// Accepts null, as FreeContext does.
PSPDECODE_API void pspdecode_close(pspdecode_ctx* ctx) { FreeContext(ctx); }

PSPDECODE_API int pspdecode_get_info(const pspdecode_ctx* ctx, pspdecode_info* info) {
    if (ctx == nullptr || info == nullptr) return PSPDECODE_ERROR_ARGUMENT;
    *info = ctx->info;
    return PSPDECODE_OK;
}

PSPDECODE_API int pspdecode_get_layer(const pspdecode_ctx* ctx, uint32_t index, pspdecode_layer* layer) {
    // The context is tested before the index, whose bound is read from it. Indices follow the
    // order in which the reader reported the layers, and the record is copied out.
    if (ctx == nullptr || layer == nullptr || index >= ctx->info.layer_count) return PSPDECODE_ERROR_ARGUMENT;
    *layer = ctx->layers[index];
    return PSPDECODE_OK;
}

PSPDECODE_API int pspdecode_get_palette(const pspdecode_ctx* ctx, uint8_t* rgb, uint32_t capacity,
                                        uint32_t* entries) {
    // The capacity counts entries of three bytes, not bytes. A null buffer with a capacity of 0 is
    // allowed, which lets a program ask for the number of entries first.
    if (ctx == nullptr || (rgb == nullptr && capacity != 0)) return PSPDECODE_ERROR_ARGUMENT;
    // The full count is given even if the buffer holds fewer: with a capacity of 16 and 256
    // entries, this gives 256 and the loop writes 48 bytes.
    if (entries != nullptr) *entries = ctx->info.palette_entries;
    auto* h = LockAs<BitmapInfoHeader>(ctx->composite);
    if (h == nullptr) return PSPDECODE_ERROR_ARGUMENT;
    const PaletteEntry* palette = DibPalette(h);
    // For a composite deeper than 8 bits the entry count is 0, so nothing is written and the call
    // still succeeds.
    for (uint32_t i = 0; i < capacity && i < ctx->info.palette_entries; ++i) {
        rgb[3 * i] = palette[i].red;
        rgb[3 * i + 1] = palette[i].green;
        rgb[3 * i + 2] = palette[i].blue;
    }
    UnlockBlock(ctx->composite);
    return PSPDECODE_OK;
}

}  // extern "C"
