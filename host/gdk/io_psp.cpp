// gdk-pixbuf loader module for Paint Shop Pro images, built on the library
// for programs (pspdecode): the picture comes with its transparency, as an
// RGBA pixbuf where some pixel is not opaque and an RGB one otherwise, and a
// file that cannot be shown fails with the library's reason.  Rows go into
// the pixbuf band by band as the library hands them over; where gdk-pixbuf
// asks for a smaller picture (a thumbnail), each band is averaged into the
// pixbuf of that size at once, so that no full-size copy is ever made.
// Incremental loads spool their bytes into an unlinked temporary file, which
// is then read like any other.
//
// The module does not declare itself thread-safe: the library opens one
// document at a time, so gdk-pixbuf is left to serialise the calls.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "pspdecode/pspdecode.h"

namespace {

// The library reads positions of 32 bits; more than this cannot be read.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

void SetError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// The callbacks of an incremental load; all null for a plain load.
struct Callbacks {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
};

// Rows as the library hands them over, into the pixbuf: at full size as
// they come, or, when a smaller size was asked for, box-filtered, each
// output pixel the rounded mean of the source pixels that fall into it.
// With transparency the colours are weighted by their alpha, so that what
// is transparent does not darken what is not.
struct PixbufBuilder {
    Callbacks callbacks;
    GError** error = nullptr;
    bool failed = false;
    bool sizeOnly = false;  // the caller asked for the dimensions alone
    GdkPixbuf* pixbuf = nullptr;
    int channels = 3;  // 4 with alpha
    int sourceWidth = 0, sourceHeight = 0;
    int width = 0, height = 0;  // of the pixbuf
    std::vector<uint64_t> sums;            // per output pixel and channel, for the band in hand
    std::vector<uint32_t> columnOf;        // output column of each source column
    std::vector<uint32_t> columnCount;     // source columns in each output column
    int outRow = 0;                        // output row the band in hand fills
    uint32_t bandRows = 0;                 // source rows summed into it so far

    ~PixbufBuilder() {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
    }

    bool Fail(GdkPixbufError code, const std::string& message) {
        if (!failed) SetError(error, code, message);
        failed = true;
        return false;
    }

    // Before the first row: the picture's size and whether it has alpha.
    bool Start(const pspdecode_info& info) {
        if (info.picture_width == 0 || info.picture_height == 0 || info.picture_width > INT_MAX ||
            info.picture_height > INT_MAX) {
            return Fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro image has an unusable size");
        }
        channels = info.has_transparency != 0 ? 4 : 3;
        sourceWidth = static_cast<int>(info.picture_width);
        sourceHeight = static_cast<int>(info.picture_height);
        width = sourceWidth;
        height = sourceHeight;
        // A size of 0 is the caller saying it wanted only the dimensions.
        if (callbacks.sizeFunc != nullptr) callbacks.sizeFunc(&width, &height, callbacks.userData);
        if (width <= 0 || height <= 0) {
            sizeOnly = true;
            return true;
        }
        // Only a smaller picture is made here; any other size is left to
        // gdk-pixbuf, which scales what it is given.
        if (width > sourceWidth || height > sourceHeight) {
            width = sourceWidth;
            height = sourceHeight;
        }
        // Null when the pixbuf's size does not fit gdk-pixbuf's own limits or memory.
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, channels == 4 ? TRUE : FALSE, 8, width, height);
        if (pixbuf == nullptr) {
            return Fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory for the Paint Shop Pro image");
        }
        if (Scaled()) {
            sums.assign(static_cast<size_t>(width) * 4, 0);
            columnOf.resize(static_cast<size_t>(sourceWidth));
            columnCount.assign(static_cast<size_t>(width), 0);
            for (int x = 0; x < sourceWidth; ++x) {
                const uint32_t ox = static_cast<uint32_t>(uint64_t(x) * uint64_t(width) / uint64_t(sourceWidth));
                columnOf[static_cast<size_t>(x)] = ox;
                columnCount[ox] += 1;
            }
        }
        if (callbacks.preparedFunc != nullptr) callbacks.preparedFunc(pixbuf, nullptr, callbacks.userData);
        return true;
    }

    bool Scaled() const { return width != sourceWidth || height != sourceHeight; }

    guchar* PixbufRow(int y) const {
        return gdk_pixbuf_get_pixels(pixbuf) + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    }

    void Updated(int y, int rows) const {
        if (callbacks.updatedFunc != nullptr) callbacks.updatedFunc(pixbuf, 0, y, width, rows, callbacks.userData);
    }

    // One output row from the sums of its band: colours by their mean, or,
    // with alpha, by their alpha-weighted mean beside the mean alpha.
    void EmitRow() {
        guchar* out = PixbufRow(outRow);
        for (int ox = 0; ox < width; ++ox) {
            uint64_t* sum = &sums[4 * static_cast<size_t>(ox)];
            const uint64_t count = uint64_t{columnCount[static_cast<size_t>(ox)]} * bandRows;
            guchar* o = out + channels * ox;
            if (channels == 3) {
                for (int c = 0; c < 3; ++c) o[c] = static_cast<guchar>((sum[c] + count / 2) / count);
            } else {
                const uint64_t alpha = sum[3];
                for (int c = 0; c < 3; ++c) o[c] = alpha == 0 ? 0 : static_cast<guchar>((sum[c] + alpha / 2) / alpha);
                o[3] = static_cast<guchar>((alpha + count / 2) / count);
            }
            sum[0] = sum[1] = sum[2] = sum[3] = 0;
        }
        Updated(outRow, 1);
        outRow += 1;
        bandRows = 0;
    }

    void Row(uint32_t y, const uint8_t* row) {
        if (!Scaled()) {
            std::memcpy(PixbufRow(static_cast<int>(y)), row, static_cast<size_t>(sourceWidth) * channels);
            return;
        }
        for (int x = 0; x < sourceWidth; ++x) {
            uint64_t* sum = &sums[4 * size_t{columnOf[static_cast<size_t>(x)]}];
            const uint8_t* p = row + static_cast<size_t>(x) * channels;
            const uint32_t a = channels == 4 ? p[3] : 1;
            sum[0] += p[0] * a;
            sum[1] += p[1] * a;
            sum[2] += p[2] * a;
            sum[3] += a;
        }
        bandRows += 1;
        // The band ends where the next source row belongs to the next output row.
        const uint64_t next = uint64_t(y) + 1;
        const bool last = next == uint64_t(sourceHeight) ||
                          next * uint64_t(height) / uint64_t(sourceHeight) != uint64_t(outRow);
        if (last) EmitRow();
    }

    static int Rows(void* user, uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) {
        auto* builder = static_cast<PixbufBuilder*>(user);
        for (uint32_t i = 0; i < count; ++i) builder->Row(first + i, rows + i * stride);
        if (!builder->Scaled()) builder->Updated(static_cast<int>(first), static_cast<int>(count));
        return 0;
    }
};

GdkPixbufError ErrorCode(int status) {
    switch (status) {
        case PSPDECODE_ERROR_NO_MEMORY:
        case PSPDECODE_ERROR_TOO_LARGE: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        case PSPDECODE_ERROR_UNSUPPORTED: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        case PSPDECODE_ERROR_IO: return GDK_PIXBUF_ERROR_FAILED;
        default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

// Decodes what the routines read into a pixbuf (null with the error set, or,
// when the caller wanted only the size, null without one).
GdkPixbuf* Decode(const pspdecode_io& io, void* user, const Callbacks& callbacks, GError** error) {
    pspdecode_ctx* ctx = nullptr;
    pspdecode_error why;
    int status = pspdecode_open_io(&io, user, nullptr, &ctx, &why);
    if (status != PSPDECODE_OK) {
        SetError(error, ErrorCode(status), std::string("Cannot read the Paint Shop Pro image: ") + why.message);
        return nullptr;
    }
    PixbufBuilder builder;
    builder.callbacks = callbacks;
    builder.error = error;
    pspdecode_info info;
    pspdecode_get_info(ctx, &info);
    if (builder.Start(info) && !builder.sizeOnly) {
        status = pspdecode_render_rows(ctx, builder.channels == 4 ? PSPDECODE_FORMAT_RGBA8 : PSPDECODE_FORMAT_RGB8,
                                       &PixbufBuilder::Rows, &builder);
        if (status != PSPDECODE_OK) {
            builder.Fail(ErrorCode(status),
                         std::string("Cannot render the Paint Shop Pro image: ") + pspdecode_status_name(status));
        }
    }
    pspdecode_close(ctx);
    if (builder.failed || builder.sizeOnly) return nullptr;
    GdkPixbuf* pixbuf = builder.pixbuf;
    builder.pixbuf = nullptr;
    return pixbuf;
}

// A stream over an open file, read through its own position.
struct FileSource {
    FILE* file;
};

int ReadFileSource(void* user, void* buffer, size_t count, size_t* got) {
    FILE* file = static_cast<FileSource*>(user)->file;
    *got = std::fread(buffer, 1, count, file);
    return *got == count || std::feof(file) ? 0 : 1;
}

int SeekFileSource(void* user, uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 1;
    return fseeko(static_cast<FileSource*>(user)->file, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : 1;
}

// The file's length, or false for one that cannot be sought (a pipe), too
// long for the stream's 32-bit positions, or unreadable.
bool FileLength(FILE* file, uint64_t* length, GError** error) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot read the Paint Shop Pro file");
        return false;
    }
    const off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot read the Paint Shop Pro file");
        return false;
    }
    if (static_cast<uint64_t>(end) > kMaxFileBytes) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro file is too large (4 GiB or more)");
        return false;
    }
    *length = static_cast<uint64_t>(end);
    return true;
}

GdkPixbuf* DecodeFile(FILE* file, const Callbacks& callbacks, GError** error) {
    uint64_t length = 0;
    if (!FileLength(file, &length, error)) return nullptr;
    // Read piece by piece through the open file's own routines.
    FileSource source{file};
    const pspdecode_io io{&ReadFileSource, &SeekFileSource, length};
    return Decode(io, &source, callbacks, error);
}

void SetOutOfMemory(GError** error) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to read the Paint Shop Pro image");
}

// ---------------------------------------------------------------------------
// The module's routines.  Nothing may leave them by an exception: their
// callers are C.

GdkPixbuf* LoadFromFile(FILE* file, GError** error) {
    try {
        return DecodeFile(file, Callbacks{}, error);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
        return nullptr;
    }
}

// The library needs the whole file to seek in, so the incremental routines
// gather the bytes, in a temporary file rather than in memory, and decode
// when the last has arrived.
struct IncrementalLoad {
    Callbacks callbacks;
    FILE* spool = nullptr;
    uint64_t bytes = 0;
    uint8_t head[28] = {};  // the signature, to refuse another file at once
};

constexpr char kSignature[] = "Paint Shop Pro Image File\n\x1a";  // with its NUL: 28 bytes
static_assert(sizeof kSignature == sizeof IncrementalLoad::head, "the signature and its terminating NUL");

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* load = new (std::nothrow) IncrementalLoad{};
    if (load == nullptr) {
        SetOutOfMemory(error);
        return nullptr;
    }
    load->callbacks = Callbacks{sizeFunc, preparedFunc, updatedFunc, userData};
    // Removed from the file system at once: it goes with the load.
    load->spool = std::tmpfile();
    if (load->spool == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot make a temporary file for the Paint Shop Pro image");
        delete load;
        return nullptr;
    }
    return load;
}

gboolean LoadIncrement(gpointer context, const guchar* data, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (load->bytes + size > kMaxFileBytes) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro file is too large (4 GiB or more)");
        return FALSE;
    }
    // A file that is not one of these is refused as soon as its first bytes
    // show it, rather than after all of it has been kept.
    if (load->bytes < sizeof load->head) {
        const uint64_t take = std::min<uint64_t>(size, sizeof load->head - load->bytes);
        std::memcpy(load->head + load->bytes, data, static_cast<size_t>(take));
        if (load->bytes + take == sizeof load->head && std::memcmp(load->head, kSignature, sizeof kSignature) != 0) {
            SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Not a Paint Shop Pro image file");
            return FALSE;
        }
    }
    if (size != 0 && std::fwrite(data, 1, size, load->spool) != size) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot keep the Paint Shop Pro image in a temporary file");
        return FALSE;
    }
    load->bytes += size;
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    GdkPixbuf* pixbuf = nullptr;
    bool ok = false;
    try {
        if (std::fflush(load->spool) != 0) {
            SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot keep the Paint Shop Pro image in a temporary file");
        } else {
            GError* failure = nullptr;
            pixbuf = DecodeFile(load->spool, load->callbacks, &failure);
            // Without a pixbuf and without an error, the caller wanted the size alone.
            ok = pixbuf != nullptr || failure == nullptr;
            if (failure != nullptr) g_propagate_error(error, failure);
        }
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
    }
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    std::fclose(load->spool);
    delete load;
    return ok ? TRUE : FALSE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = LoadFromFile;
    module->begin_load = BeginLoad;
    module->load_increment = LoadIncrement;
    module->stop_load = StopLoad;
}

void fill_info(GdkPixbufFormat* info) {
    // The signature's text, line feed and 0x1A; the NUL padding behind them
    // cannot be written in a pattern.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>("Paint Shop Pro Image File\n\x1a"), nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-psp", nullptr};
    static const gchar* extensions[] = {"psp", "pspimage", nullptr};
    info->name = const_cast<gchar*>("psp");
    info->signature = signature;
    info->description = const_cast<gchar*>("Paint Shop Pro image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = 0;
    // No licence is claimed here; the field is informational.
    info->license = const_cast<gchar*>("");
}

}  // extern "C"
