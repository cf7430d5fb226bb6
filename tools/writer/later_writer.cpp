/*
 * Builds PSP files of the later framing in memory and hands them back as byte strings. A block or
 * chunk stores its length ahead of its content, so everything is assembled from the inside out:
 * channel data first, then its chunk, its block, the layer around it and at last the bank.
 * WriteLaterPsp sets the order of the blocks and passes each layer to LaterLayerBlock, while
 * LaterBlock and LaterChunk do the framing. Fields that both framings share come from the main
 * writer's encoders and are cut out of their output by position.
 */
#include "tools/writer/later_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace pspl {

namespace {

// The main framing's layer chunk holds, after its 256-byte name, the same
// fields in the same order as the later framing's fixed part.
constexpr size_t kMainNameBytes = 256;
// Counted from the end of the name, so the shared part is bytes 256 to 370 of the main framing's
// layer chunk.
constexpr size_t kSharedLayerFields = 115;

// The two arguments must be different vectors: inserting a vector's own range into itself is
// undefined.
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The data is encoded first because the info chunk records its encoded size. The copy drops its
// chunkLength, as LaterChunk counts the length here, expansion included. The data follows the
// chunk, so the block's length covers it and the chunk's does not.
Bytes ChannelBlock(const pspw::Channel& channel, uint16_t compression, const Bytes& expansion) {
    Bytes data = pspw::EncodeChannel(channel, compression);
    pspw::Channel plain = channel;
    plain.chunkLength.reset();
    Bytes info = pspw::ChannelChunk(plain, static_cast<uint32_t>(data.size()));
    Append(info, expansion);
    Bytes body = LaterChunk(info);
    Append(body, data);
    return LaterBlock(channel.blockId, body);
}

// A given count replaces the number of entries in the chunk but not the entries written, so the
// two can differ on purpose.
Bytes PaletteBody(const std::vector<pspw::PaletteEntry>& entries, std::optional<uint32_t> count) {
    pspw::PspBuilder info;
    info.U32(count.value_or(static_cast<uint32_t>(entries.size())));
    Bytes body = LaterChunk(info.bytes());
    for (const pspw::PaletteEntry& e : entries) {
        // Four bytes per entry, blue first: 256 entries add 1024 bytes behind the 8-byte chunk.
        body.insert(body.end(), {e.blue, e.green, e.red, e.reserved});
    }
    return body;
}

// Two passes: the attributes blocks of all composites come first, then their images in the same
// order, so an image is matched to its attributes by position.
Bytes CompositeBank(const std::vector<LaterComposite>& composites) {
    pspw::PspBuilder info;
    info.U32(static_cast<uint32_t>(composites.size()));
    Bytes body = LaterChunk(info.bytes());
    for (const LaterComposite& c : composites) {
        pspw::PspBuilder a;
        a.I32(c.width).I32(c.height).U16(c.bitDepth).U16(c.compression).U16(1);
        // Depth 8 gives 256 colours. From 24 bits up the number stays at 16777216, which also
        // keeps a depth of 48 from shifting past the width of the integer.
        a.U32(c.bitDepth >= 24 ? (1u << 24) : (1u << c.bitDepth)).U16(c.imageType);
        Append(body, LaterBlock(kBlockCompositeAttributes, LaterChunk(a.bytes())));
    }
    for (const LaterComposite& c : composites) {
        if (c.compression == 3) {
            // Without pixels, not a real JPEG: a start and an end marker.
            const Bytes data = c.jpegPixels.empty() ? Bytes{0xFF, 0xD8, 0xFF, 0xD9}
                                                    : EncodeJpeg(c.jpegWidth != 0 ? c.jpegWidth : c.width,
                                                                 c.jpegHeight != 0 ? c.jpegHeight : c.height,
                                                                 c.jpegPixels, c.jpegGrey, c.jpegQuality);
            // Taken from the composite's own size even when jpegWidth or jpegHeight make the JPEG
            // itself differ: 100 by 50 in colour gives 15000.
            const uint32_t uncompressed = static_cast<uint32_t>(c.width) * static_cast<uint32_t>(c.height) *
                                          (c.jpegGrey ? 1u : 3u);
            pspw::PspBuilder j;
            j.U32(static_cast<uint32_t>(data.size())).U32(uncompressed).U16(pspl::kBitmapComposite);
            Bytes jb = LaterChunk(j.bytes());
            Append(jb, data);
            Append(body, LaterBlock(kBlockJpeg, jb));
            continue;
        }
        pspw::PspBuilder i;
        i.U16(1).U16(static_cast<uint16_t>(c.channels.size()));
        Bytes ib = LaterChunk(i.bytes());
        if (!c.palette.empty()) Append(ib, LaterBlock(pspw::kBlockPalette, PaletteBody(c.palette, std::nullopt)));
        for (const pspw::Channel& ch : c.channels) Append(ib, ChannelBlock(ch, c.compression, {}));
        Append(body, LaterBlock(kBlockCompositeImage, ib));
    }
    return LaterBlock(kBlockCompositeBank, body);
}

}  // namespace

// Samples are stored low byte first, so 0x1234 becomes 34 12 and a row holds twice as many bytes
// as pixels. Negative sizes are refused before the casts could turn them into huge ones.
pspw::Channel WideChannel(int32_t width, int32_t height, const std::vector<uint16_t>& values, uint16_t bitmapType) {
    if (width < 0 || height < 0 || values.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        throw std::invalid_argument("WideChannel: values do not fill the rectangle");
    }
    pspw::Channel channel;
    channel.bitmapType = bitmapType;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row;
        for (int32_t x = 0; x < width; ++x) {
            const uint16_t v = values[static_cast<size_t>(y) * width + x];
            row.push_back(static_cast<uint8_t>(v));
            row.push_back(static_cast<uint8_t>(v >> 8));
        }
        channel.rows.push_back(row);
    }
    return channel;
}

std::vector<pspw::Channel> WideRgbChannels(int32_t width, int32_t height, const std::vector<uint16_t>& rgb) {
    if (rgb.size() != 3 * static_cast<size_t>(width) * static_cast<size_t>(height)) {
        throw std::invalid_argument("WideRgbChannels: samples do not fill the rectangle");
    }
    std::vector<pspw::Channel> channels;
    for (uint16_t c = 0; c < 3; ++c) {
        std::vector<uint16_t> plane;
        // Picks every third sample starting at c, which splits the interleaved pixels into planes.
        for (size_t i = c; i < rgb.size(); i += 3) plane.push_back(rgb[i]);
        pspw::Channel channel = WideChannel(width, height, plane);
        channel.channelType = static_cast<uint16_t>(pspw::kChannelRed + c);
        channels.push_back(channel);
    }
    return channels;
}

Bytes EncodeJpeg(int32_t width, int32_t height, const Bytes& pixels, bool grey, int quality) {
    const size_t components = grey ? 1 : 3;
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * components) {
        throw std::invalid_argument("EncodeJpeg: pixels do not fill the picture");
    }
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = static_cast<int>(components);
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set, and must precede the quality and sampling settings, which it
    // would otherwise reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Factors of 1 keep colour at full resolution; libjpeg's default for colour halves it both
    // ways.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The library allocated this buffer and leaves it to the caller, so it is copied before being
    // freed. Its address and size are final after jpeg_finish_compress.
    Bytes data(out, out + size);
    std::free(out);
    return data;
}

// The length counts the body without the ten header bytes. The explicit 4 keeps the zero byte that
// ends the marker.
Bytes LaterBlock(uint16_t id, const Bytes& body) {
    pspw::PspBuilder b;
    b.Append(std::string_view("~BK\0", 4)).U16(id).U32(static_cast<uint32_t>(body.size())).Append(body);
    return b.Take();
}

// The length includes its own four bytes: 3 bytes of content store 7, and empty content stores 4.
Bytes LaterChunk(const Bytes& content) {
    pspw::PspBuilder b;
    b.U32(static_cast<uint32_t>(content.size() + 4)).Append(content);
    return b.Take();
}

// Encodes the layer in the main framing, then rearranges the pieces: name with a length prefix,
// shared fields, later fields, nested blocks, bitmap chunk and channels.
Bytes LaterLayerBlock(const LaterLayer& later, uint16_t compression) {
    pspw::Layer shared = later.layer;
    shared.chunkLength.reset();
    Bytes main = pspw::LayerChunk(shared);
    bool hasMask = false;
    for (const pspw::Channel& ch : later.layer.channels) hasMask = hasMask || ch.bitmapType == pspw::kBitmapUserMask;
    // Explicit flags win; otherwise they follow from the layer's visibility and from whether a
    // user mask channel is present.
    uint8_t flags = later.flags.value_or(static_cast<uint8_t>((later.layer.visible != 0 ? kFlagVisible : 0) |
                                                              (hasMask ? kFlagMask : 0)));

    pspw::PspBuilder info;
    info.U16(static_cast<uint16_t>(later.layer.name.size())).Append(later.layer.name);
    Bytes fixed(main.begin() + kMainNameBytes, main.begin() + kMainNameBytes + kSharedLayerFields);
    fixed[35] = flags;  // the main framing's visible byte is the flags byte here
    info.Append(fixed).Append(later.laterFields);
    Bytes body = LaterChunk(info.bytes());

    for (const Bytes& b : later.middleBlocks) Append(body, b);
    // Tests whether a count is set, not its value, so a group of 0 members still gets its block.
    if (later.groupMembers) {
        pspw::PspBuilder g;
        g.U32(*later.groupMembers).U8(later.groupLinked);
        Append(body, LaterBlock(kBlockGroupExtension, LaterChunk(g.bytes())));
    }
    if (later.writeBitmapChunk) {
        // Bitmap and channel counts sit at the end of the main framing's chunk.
        pspw::PspBuilder bm;
        bm.Append(Bytes(main.end() - 4, main.end())).Append(later.bitmapChunkExpansion);
        Append(body, LaterChunk(bm.bytes()));
    }
    for (const pspw::Channel& ch : later.layer.channels) {
        Append(body, ChannelBlock(ch, compression, later.channelChunkExpansion));
    }
    return LaterBlock(later.layer.blockId, body);
}

// Layers come from file.layers; those in file.doc are ignored. The count is set explicitly because
// the copied document's list is emptied, and a count given in file.doc overrides the real one.
Bytes WriteLaterPsp(const LaterFile& file) {
    pspw::Document doc = file.doc;
    doc.layers.clear();
    doc.attributesChunkLength.reset();
    doc.layerCount = file.doc.layerCount.value_or(static_cast<uint16_t>(file.layers.size()));
    pspw::PspBuilder out;
    out.FileHeader(doc.majorVersion, doc.minorVersion);

    pspw::PspBuilder attributes;
    attributes.Append(pspw::AttributesChunk(doc)).U32(1);  // graphic contents: raster layers
    attributes.Append(file.attributesExpansion);
    out.Append(LaterBlock(pspw::kBlockAttributes, LaterChunk(attributes.bytes())));

    for (const Bytes& b : file.blocksBeforeBank) out.Append(b);
    if (!file.composites.empty()) out.Append(CompositeBank(file.composites));
    // A declared count alone is enough to write the block, even with no entries behind it.
    if (!doc.palette.empty() || doc.paletteCount) {
        out.Append(LaterBlock(pspw::kBlockPalette, PaletteBody(doc.palette, doc.paletteCount)));
    }
    Bytes bank;
    for (const LaterLayer& layer : file.layers) Append(bank, LaterLayerBlock(layer, doc.compression));
    // Written even without layers, as an empty bank.
    out.Append(LaterBlock(pspw::kBlockLayerBank, bank));
    for (const Bytes& b : file.blocksAfterBank) out.Append(b);
    return out.Take();
}

LaterFile MakeLaterFile(int32_t width, int32_t height, uint16_t majorVersion) {
    LaterFile file;
    file.doc.majorVersion = majorVersion;
    file.doc.width = width;
    file.doc.height = height;
    return file;
}

LaterLayer MakeLaterLayer(pspw::Rect imageRect, uint8_t type) {
    LaterLayer later;
    later.layer = pspw::MakeLayer(imageRect);
    later.layer.type = type;
    return later;
}

}  // namespace pspl
