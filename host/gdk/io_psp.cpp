// gdk-pixbuf loader module for Paint Shop Pro images.  It decodes as a host
// of the filter does: loads the filter library, hands it a stream over the
// file and takes the bitmap it delivers (24-bit, or palette indices of 1, 4
// or 8 bits) row by row into an RGB pixbuf, as it arrives.  Where gdk-pixbuf
// asks for a smaller picture (a thumbnail), each band of rows is averaged
// into the pixbuf of that size at once, so that no full-size RGB copy is
// ever made.  Incremental loads spool their bytes into an unlinked temporary
// file, which the filter then reads like any other.
//
// The filter library is looked for at $PSPFILTER_LIBRARY, then beside this
// module (the build tree keeps them together), then at the path fixed when
// the module was configured for installation (PSP_GDK_FILTER_PATH).
//
// The module does not declare itself thread-safe: the stand-in host keeps
// its contexts in one unguarded table, so gdk-pixbuf is left to serialise
// the calls.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/filter_loader.h"
#include "host/host_stream.h"

#ifndef PSP_GDK_FILTER_PATH
#define PSP_GDK_FILTER_PATH ""
#endif

namespace {

// The stream object holds 32-bit positions; more than this cannot be read.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

std::string ModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string FilterPath() {
    const char* fromEnvironment = std::getenv("PSPFILTER_LIBRARY");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    const std::string folder = ModuleFolder();
    if (!folder.empty()) {
        const std::string beside = folder + "/" + FilterLibraryFileName();
        if (access(beside.c_str(), F_OK) == 0) return beside;
    }
    return PSP_GDK_FILTER_PATH;
}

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

// Rows as the filter delivers them into the pixbuf: at full size one by one,
// or, when a smaller size was asked for, box-filtered, each output row the
// rounded mean of the source rows and columns that fall into it.
struct PixbufBuilder {
    Callbacks callbacks;
    GError** error = nullptr;
    bool failed = false;
    bool sizeOnly = false;  // the caller asked for the dimensions alone
    GdkPixbuf* pixbuf = nullptr;
    uint32_t bits = 0;
    int sourceWidth = 0, sourceHeight = 0;
    int width = 0, height = 0;  // of the pixbuf
    std::vector<uint8_t> rgb;              // one source row, expanded
    std::vector<uint64_t> sums;            // per output pixel and colour, for the band in hand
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

    // The first row: the header and palette are known.
    bool Start(const HostImage& image) {
        const BitmapHeaderRecord& header = image.header;
        bits = header.bitDepth;
        if (header.width == 0 || header.height == 0 || header.width > INT_MAX || header.height > INT_MAX) {
            return Fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro image has an unusable size");
        }
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
            return Fail(GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                        "The filter delivered an unsupported bit depth (" + std::to_string(bits) + ")");
        }
        // With every entry of the depth announced, no index can fall outside.
        if (bits != 24 && image.palette.size() < (1u << bits)) {
            return Fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The filter announced too few palette entries");
        }
        sourceWidth = static_cast<int>(header.width);
        sourceHeight = static_cast<int>(header.height);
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
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
        if (pixbuf == nullptr) {
            return Fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory for the Paint Shop Pro image");
        }
        rgb.resize(static_cast<size_t>(sourceWidth) * 3);
        if (Scaled()) {
            sums.assign(static_cast<size_t>(width) * 3, 0);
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

    void Expand(const HostImage& image, const uint8_t* in) {
        guchar* out = rgb.data();
        for (int x = 0; x < sourceWidth; ++x, out += 3) {
            if (bits == 24) {
                // Delivered rows are blue, green, red.
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
                continue;
            }
            // Packed indices run from the most significant bits of each byte.
            const uint32_t perByte = 8 / bits;
            const uint32_t shift = 8 - bits - (static_cast<uint32_t>(x) % perByte) * bits;
            const uint32_t index = (in[static_cast<uint32_t>(x) / perByte] >> shift) & ((1u << bits) - 1);
            const PaletteColour& colour = image.palette[index];
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
    }

    // A 1-bit row into the sums a byte at a time where its eight pixels fall
    // into one output column: the count of set bits says how many take
    // each colour.  (Thumbnails of huge 1-bit pictures are mostly this.)
    void AddOneBitRow(const HostImage& image, const uint8_t* row) {
        const PaletteColour& zero = image.palette[0];
        const PaletteColour& one = image.palette[1];
        for (int x0 = 0; x0 < sourceWidth; x0 += 8) {
            const uint8_t v = row[x0 / 8];
            const int x1 = std::min(x0 + 8, sourceWidth);
            if (x1 - x0 == 8 && columnOf[static_cast<size_t>(x0)] == columnOf[static_cast<size_t>(x1 - 1)]) {
                const uint32_t ones = static_cast<uint32_t>(__builtin_popcount(v));
                const uint32_t zeros = 8 - ones;
                uint64_t* sum = &sums[3 * size_t{columnOf[static_cast<size_t>(x0)]}];
                sum[0] += ones * one.red + zeros * zero.red;
                sum[1] += ones * one.green + zeros * zero.green;
                sum[2] += ones * one.blue + zeros * zero.blue;
                continue;
            }
            for (int x = x0; x < x1; ++x) {
                const PaletteColour& c = (v >> (7 - (x - x0))) & 1 ? one : zero;
                uint64_t* sum = &sums[3 * size_t{columnOf[static_cast<size_t>(x)]}];
                sum[0] += c.red;
                sum[1] += c.green;
                sum[2] += c.blue;
            }
        }
    }

    guchar* PixbufRow(int y) const {
        return gdk_pixbuf_get_pixels(pixbuf) + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    }

    void Updated(int y, int rows) const {
        if (callbacks.updatedFunc != nullptr) callbacks.updatedFunc(pixbuf, 0, y, width, rows, callbacks.userData);
    }

    void Row(const HostImage& image, uint32_t y, const uint8_t* row) {
        if (failed || sizeOnly) return;
        if (y == 0 && !Start(image)) return;
        if (sizeOnly) return;
        if (!Scaled()) {
            Expand(image, row);
            std::memcpy(PixbufRow(static_cast<int>(y)), rgb.data(), rgb.size());
            Updated(static_cast<int>(y), 1);
            return;
        }
        if (bits == 1) {
            AddOneBitRow(image, row);
        } else {
            Expand(image, row);
            for (int x = 0; x < sourceWidth; ++x) {
                uint64_t* sum = &sums[3 * size_t{columnOf[static_cast<size_t>(x)]}];
                const uint8_t* p = &rgb[3 * static_cast<size_t>(x)];
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            }
        }
        bandRows += 1;
        // The band ends where the next source row belongs to the next output row.
        const uint64_t next = uint64_t(y) + 1;
        const bool last = next == uint64_t(sourceHeight) ||
                          next * uint64_t(height) / uint64_t(sourceHeight) != uint64_t(outRow);
        if (!last) return;
        guchar* out = PixbufRow(outRow);
        for (int ox = 0; ox < width; ++ox) {
            const uint64_t count = uint64_t{columnCount[static_cast<size_t>(ox)]} * bandRows;
            for (int c = 0; c < 3; ++c) {
                uint64_t& sum = sums[3 * static_cast<size_t>(ox) + c];
                out[3 * ox + c] = static_cast<guchar>((sum + count / 2) / count);
                sum = 0;
            }
        }
        Updated(outRow, 1);
        outRow += 1;
        bandRows = 0;
    }
};

// Decodes the stream into a pixbuf (null with the error set, or, when the
// caller wanted only the size, null without one).
GdkPixbuf* Decode(HostStream* stream, const Callbacks& callbacks, GError** error) {
    if (stream == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot read the Paint Shop Pro file");
        return nullptr;
    }
    const std::string path = FilterPath();
    if (path.empty()) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "No Paint Shop Pro filter library is configured");
        return nullptr;
    }
    FilterLibrary lib;
    std::string why;
    if (!LoadFilterLibrary(path, &lib, &why)) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, why);
        return nullptr;
    }
    PixbufBuilder builder;
    builder.callbacks = callbacks;
    builder.error = error;
    HostImage image;
    const bool ok = DecodeWithFilter(lib, stream, &image, &why, kNotifyAllInOneRead, nullptr,
                                     [&builder](const HostImage& image, uint32_t y, const uint8_t* row) {
                                         builder.Row(image, y, row);
                                     });
    UnloadFilterLibrary(&lib);
    if (!ok) {
        builder.Fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot read the Paint Shop Pro image: " + why);
        return nullptr;
    }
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
    // Read piece by piece through the open file's own routines: the host's
    // file stream would inflate whole channels into buffers of their own,
    // which for a huge picture is as large again as its bitmap.
    FileSource source{file};
    HostStream* stream = OpenSourceStream(HostStreamSource{&ReadFileSource, &SeekFileSource, length, &source});
    GdkPixbuf* pixbuf = Decode(stream, callbacks, error);
    CloseHostStream(stream);
    return pixbuf;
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

// The filter needs the whole file to seek in, so the incremental routines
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
