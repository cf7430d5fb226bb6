// psp2png over pspdecode: opening through the host's stream, RGBA rows, and
// the --info text and JSON.
#include "host/psp2png_library.h"

#include <cstdarg>
#include <climits>
#include <cstdio>
#include <vector>

#include "pspdecode/pspdecode.h"

namespace {

// The library reads through the same stream object the filter was given.
int ReadStream(void* user, void* buffer, size_t count, size_t* got) {
    // `user` is the HostStream that OpenWithLibrary hands to pspdecode_open_io beside the
    // callbacks.
    auto* stream = static_cast<HostStream*>(user);
    // The host's stream reports a 32-bit count while the library wants a size_t, so the count
    // lands in `n` first; given `got` directly, the stream would fill just half of it on a 64-bit
    // build.
    uint32_t n = 0;
    const uint16_t status = stream->read(stream, buffer, static_cast<uint32_t>(count), &n);
    *got = n;
    return status;
}

int SeekStream(void* user, uint64_t position) {
    auto* stream = static_cast<HostStream*>(user);
    // The host's stream tells positions in 32 bits, so a position beyond that is refused here
    // rather than cut to a wrong one.
    if (position > UINT32_MAX) return 1;
    // The offset is signed 32-bit: positions past 2 GiB take two steps.
    if (position > INT32_MAX) {
        // For example, position 3,000,000,000 becomes a seek to 2,147,483,647 from the start and
        // then 852,516,353 further on. The order matters, since the second step counts from where
        // the first one ended.
        stream->seek(stream, kStreamSeekSet, INT32_MAX);
        stream->seek(stream, kStreamSeekCurrent, static_cast<int32_t>(position - INT32_MAX));
    } else {
        stream->seek(stream, kStreamSeekSet, static_cast<int32_t>(position));
    }
    return 0;
}

// Measures by seeking to the end and asking for the position there. It leaves the stream at its
// start wherever it stood before, which is why OpenWithLibrary can be given a stream that has
// already been read from.
uint64_t StreamSize(HostStream* stream) {
    uint32_t size = 0;
    stream->seek(stream, kStreamSeekEnd, 0);
    stream->tell(stream, &size);
    stream->seek(stream, kStreamSeekSet, 0);
    return size;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Bytes are taken unsigned: as signed chars, those from 0x80 up would be negative, pass the
    // test for control characters and be escaped. As it is they go out unchanged, so UTF-8 text
    // stays UTF-8.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* CompressionWord(int compression) {
    switch (compression) {
        case PSPDECODE_COMPRESSION_NONE: return "none";
        case PSPDECODE_COMPRESSION_RLE: return "RLE";
        case PSPDECODE_COMPRESSION_LZ77: return "LZ77";
        default: return "unknown";
    }
}

// The depth is tested first, so at 24 bits the greyscale flag plays no part. Below that, the flag
// tells a one-bit black and white picture from a one-bit picture with a palette.
const char* KindWord(const pspdecode_info& info) {
    if (info.bit_depth == 24) return "colour";
    if (info.greyscale) return info.bit_depth == 1 ? "black and white" : "greyscale";
    return "palette";
}

const char* UnitWord(int unit) {
    return unit == PSPDECODE_UNIT_INCH ? "inch" : unit == PSPDECODE_UNIT_CENTIMETRE ? "centimetre" : "none";
}

// The attribute has the compiler check each call's arguments against its format. It stands on a
// declaration of its own because GCC does not take it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters. The describing functions therefore append the file's
    // name, which may be long, to the string themselves.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A layer the library does not give is left out and the rest keep their order, so the result may
// be shorter than info.layer_count. Both descriptions count and number what is returned here.
std::vector<pspdecode_layer> Layers(const LibraryDocument& document, const pspdecode_info& info) {
    std::vector<pspdecode_layer> layers;
    for (uint32_t i = 0; i < info.layer_count; ++i) {
        pspdecode_layer layer{};
        if (pspdecode_get_layer(document.ctx, i, &layer) == PSPDECODE_OK) layers.push_back(layer);
    }
    return layers;
}

}  // namespace

LibraryDocument::~LibraryDocument() { pspdecode_close(ctx); }

// Pass a fresh document: a context already in `ctx` is not closed before the new one is stored.
// `reason` is written on failure alone.
bool OpenWithLibrary(HostStream* stream, LibraryDocument* document, std::string* reason) {
    pspdecode_io io{ReadStream, SeekStream, StreamSize(stream)};
    pspdecode_error error{};
    if (pspdecode_open_io(&io, stream, nullptr, &document->ctx, &error) == PSPDECODE_OK) return true;
    *reason = error.message;
    return false;
}

bool RenderRgba(LibraryDocument& document, const RgbaRowHandler& row, std::string* reason) {
    pspdecode_info info{};
    pspdecode_get_info(document.ctx, &info);
    // The library's row callback is a plain function with a user pointer, so the lambda below can
    // capture nothing; what it needs travels in this record, which lives on the stack until
    // rendering returns.
    struct Pass {
        ImageDescription image;
        const RgbaRowHandler* row;
        bool stopped = false;
    } pass;
    // The picture's own size, which the library reports apart from the document's width and
    // height; the rows that arrive have this size.
    pass.image.width = info.picture_width;
    pass.image.height = info.picture_height;
    pass.image.layout = RowLayout::kRgba;
    pass.image.bits = 32;
    pass.image.xPixelsPerInch = info.pixels_per_inch;
    pass.image.yPixelsPerInch = info.pixels_per_inch;
    pass.row = &row;
    auto band = [](void* user, uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) {
        auto* p = static_cast<Pass*>(user);
        for (uint32_t i = 0; i < count; ++i) {
            // Rows arrive in bands. With `first` 64, the row at i = 2 is picture row 66 and begins
            // 2 * stride bytes into the band; stepping by the stride keeps this right where rows
            // are padded.
            if (!(*p->row)(p->image, first + i, rows + i * stride)) {
                // Noted before returning, since the status alone would not tell a handler that
                // stopped from a failure in the library. The caller sees the first as an empty
                // reason, the second as the status's name.
                p->stopped = true;
                return 1;
            }
        }
        return 0;
    };
    const int status = pspdecode_render_rows(document.ctx, PSPDECODE_FORMAT_RGBA8, band, &pass);
    if (status == PSPDECODE_OK) return true;
    *reason = pass.stopped ? std::string() : std::string(pspdecode_status_name(status));
    return false;
}

std::string DescribeText(const std::string& file, const LibraryDocument& document) {
    pspdecode_info info{};
    pspdecode_get_info(document.ctx, &info);
    std::string out = "file: " + file + "\n";
    out += Format("format version: %u.%u\n", info.format_major, info.format_minor);
    out += Format("size: %u x %u\n", info.width, info.height);
    out += Format("bit depth: %u (%s)\n", info.bit_depth, KindWord(info));
    out += Format("compression: %s\n", CompressionWord(info.compression));
    // Without a stored unit the stored figure would mean nothing to a reader, so the pixels per
    // inch stand alone.
    if (info.resolution_unit == PSPDECODE_UNIT_NONE) {
        out += Format("resolution: %u pixels per inch\n", info.pixels_per_inch);
    } else {
        out += Format("resolution: %u pixels per inch (stored as %.6g per %s)\n", info.pixels_per_inch,
                      info.resolution, UnitWord(info.resolution_unit));
    }
    if (info.palette_entries != 0) out += Format("palette entries: %u\n", info.palette_entries);
    out += Format("transparency: %s\n", info.has_transparency ? "yes" : "none");
    out += Format("picture: %u x %u, %s\n", info.picture_width, info.picture_height,
                  info.source == PSPDECODE_SOURCE_STORED_COMPOSITE ? "the file's stored composite"
                                                                  : "composited from the layers");
    const std::vector<pspdecode_layer> layers = Layers(document, info);
    out += Format("layers: %u\n", static_cast<unsigned>(layers.size()));
    for (size_t i = 0; i < layers.size(); ++i) {
        const pspdecode_layer& l = layers[i];
        // Two spaces, and two more for each group level: a layer at level 0 is indented by 2, one
        // at level 2 by 6.
        const std::string indent(2 + 2 * l.group_level, ' ');
        out += indent + Format("%u. \"%s\": %s, %s, opacity %u, %s, (%d, %d)-(%d, %d)", static_cast<unsigned>(i + 1), l.name,
                               pspdecode_layer_kind_name(l.kind), pspdecode_blend_mode_name(l.blend_mode), l.opacity,
                               l.visible ? "visible" : "hidden", l.left, l.top, l.right, l.bottom);
        if (l.has_transparency) out += ", transparency";
        if (l.has_mask) out += l.mask_enabled ? ", mask" : ", mask (disabled)";
        if (l.left_out != PSPDECODE_SHOWN) out += std::string(", left out: ") + pspdecode_left_out_name(l.left_out);
        out += "\n";
    }
    return out;
}

// Gives the same facts as DescribeText, but every key is present whatever its value: a picture
// without a palette has "paletteEntries" 0, where the text drops the line.
std::string DescribeJson(const std::string& file, const LibraryDocument& document) {
    pspdecode_info info{};
    pspdecode_get_info(document.ctx, &info);
    std::string out = "{\"file\": " + JsonString(file);
    out += Format(", \"formatVersion\": \"%u.%u\", \"width\": %u, \"height\": %u, \"bitDepth\": %u, \"kind\": \"%s\"",
                  info.format_major, info.format_minor, info.width, info.height, info.bit_depth, KindWord(info));
    out += Format(", \"compression\": \"%s\", \"pixelsPerInch\": %u, \"resolution\": %.6g, \"resolutionUnit\": \"%s\"",
                  CompressionWord(info.compression), info.pixels_per_inch, info.resolution,
                  UnitWord(info.resolution_unit));
    out += Format(", \"paletteEntries\": %u, \"hasTransparency\": %s, \"source\": \"%s\"", info.palette_entries,
                  info.has_transparency ? "true" : "false",
                  info.source == PSPDECODE_SOURCE_STORED_COMPOSITE ? "stored composite" : "layers");
    out += Format(", \"pictureWidth\": %u, \"pictureHeight\": %u, \"layers\": [", info.picture_width,
                  info.picture_height);
    const std::vector<pspdecode_layer> layers = Layers(document, info);
    for (size_t i = 0; i < layers.size(); ++i) {
        const pspdecode_layer& l = layers[i];
        out += i == 0 ? "{" : ", {";
        // Names come from the file and may hold quotes or line ends; escaping them keeps the
        // string valid and the whole object on one line.
        out += "\"name\": " + JsonString(l.name);
        out += Format(", \"kind\": \"%s\", \"blendMode\": \"%s\", \"opacity\": %u, \"visible\": %s",
                      pspdecode_layer_kind_name(l.kind), pspdecode_blend_mode_name(l.blend_mode), l.opacity,
                      l.visible ? "true" : "false");
        out += Format(", \"rectangle\": [%d, %d, %d, %d], \"transparency\": %s, \"mask\": %s, \"maskEnabled\": %s",
                      l.left, l.top, l.right, l.bottom, l.has_transparency ? "true" : "false",
                      l.has_mask ? "true" : "false", l.mask_enabled ? "true" : "false");
        out += Format(", \"groupLevel\": %u, \"leftOut\": ", l.group_level);
        // A layer that is shown gets a bare null, so that a program can tell it from a reason,
        // which is a string.
        out += l.left_out == PSPDECODE_SHOWN ? std::string("null") : JsonString(pspdecode_left_out_name(l.left_out));
        out += "}";
    }
    return out + "]}\n";
}

const char* PixelRoutineLevel() { return pspdecode_cpu_level(); }
