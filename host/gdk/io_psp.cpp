// gdk-pixbuf loader module for Paint Shop Pro images.  It decodes as a host
// of the filter does: loads the filter library, hands it a stream over the
// file's bytes and takes the one bitmap it delivers, then expands that bitmap
// (24-bit, or palette indices of 1, 4 or 8 bits) into an RGB pixbuf.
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

#include <climits>
#include <cstdio>
#include <cstdlib>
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

bool DecodeBytes(const uint8_t* data, size_t size, HostImage* image, GError** error) {
    if (size > kMaxFileBytes) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro file is too large (4 GiB or more)");
        return false;
    }
    const std::string path = FilterPath();
    if (path.empty()) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "No Paint Shop Pro filter library is configured");
        return false;
    }
    FilterLibrary lib;
    std::string why;
    if (!LoadFilterLibrary(path, &lib, &why)) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, why);
        return false;
    }
    HostStream* stream = OpenBorrowedMemoryStream(data, size);
    bool ok = stream != nullptr && DecodeWithFilter(lib, stream, image, &why);
    CloseHostStream(stream);
    UnloadFilterLibrary(&lib);
    if (!ok) SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot read the Paint Shop Pro image: " + why);
    return ok;
}

// The bitmap as an RGB pixbuf, or null with the error set.
GdkPixbuf* ToPixbuf(const HostImage& image, GError** error) {
    const BitmapHeaderRecord& header = image.header;
    const uint32_t bits = header.bitDepth;
    if (header.width == 0 || header.height == 0 || header.width > INT_MAX || header.height > INT_MAX) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro image has an unusable size");
        return nullptr;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        SetError(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                 "The filter delivered an unsupported bit depth (" + std::to_string(bits) + ")");
        return nullptr;
    }
    // With every entry of the depth announced, no index can fall outside.
    if (bits != 24 && image.palette.size() < (1u << bits)) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The filter announced too few palette entries");
        return nullptr;
    }
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    // Null when the pixbuf's size does not fit gdk-pixbuf's own limits or memory.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (pixbuf == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory for the Paint Shop Pro image");
        return nullptr;
    }
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const size_t rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = image.Row(static_cast<uint32_t>(y));
        guchar* out = pixels + static_cast<size_t>(y) * rowstride;
        for (int x = 0; x < width; ++x, out += 3) {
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
    return pixbuf;
}

GdkPixbuf* DecodeToPixbuf(const std::vector<uint8_t>& bytes, GError** error) {
    HostImage image;
    if (!DecodeBytes(bytes.data(), bytes.size(), &image, error)) return nullptr;
    return ToPixbuf(image, error);
}

void SetOutOfMemory(GError** error) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to read the Paint Shop Pro image");
}

// ---------------------------------------------------------------------------
// The module's routines.  Nothing may leave them by an exception: their
// callers are C.

GdkPixbuf* LoadFromFile(FILE* file, GError** error) {
    try {
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            if (bytes.size() + got > kMaxFileBytes) {
                SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro file is too large (4 GiB or more)");
                return nullptr;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        if (std::ferror(file)) {
            SetError(error, GDK_PIXBUF_ERROR_FAILED, "Cannot read the Paint Shop Pro file");
            return nullptr;
        }
        return DecodeToPixbuf(bytes, error);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
        return nullptr;
    }
}

// The filter reads a whole file at once, so the incremental routines gather
// the bytes and decode when the last arrives.
struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    std::vector<uint8_t> bytes;
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* load = new (std::nothrow) IncrementalLoad{sizeFunc, preparedFunc, updatedFunc, userData, {}};
    if (load == nullptr) SetOutOfMemory(error);
    return load;
}

gboolean LoadIncrement(gpointer context, const guchar* data, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (load->bytes.size() + size > kMaxFileBytes) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The Paint Shop Pro file is too large (4 GiB or more)");
        return FALSE;
    }
    try {
        load->bytes.insert(load->bytes.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
        return FALSE;
    }
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    GdkPixbuf* pixbuf = nullptr;
    try {
        pixbuf = DecodeToPixbuf(load->bytes, error);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
    }
    const bool ok = pixbuf != nullptr;
    if (ok) {
        int width = gdk_pixbuf_get_width(pixbuf);
        int height = gdk_pixbuf_get_height(pixbuf);
        // A size of 0 is the caller saying it wanted only the dimensions.
        if (load->sizeFunc != nullptr) load->sizeFunc(&width, &height, load->userData);
        if (width != 0 && height != 0) {
            if (load->preparedFunc != nullptr) load->preparedFunc(pixbuf, nullptr, load->userData);
            if (load->updatedFunc != nullptr) {
                load->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                  load->userData);
            }
        }
        g_object_unref(pixbuf);
    }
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
