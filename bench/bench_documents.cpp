/*
 * Builds the large test documents in memory, together with the byte counts the benchmark divides
 * by. MakeBenchDocument makes every layer from per-pixel formulas without random state, so equal
 * arguments give equal pixels on every run. It then walks the finished layers to collect channel
 * pointers and add up bitmap sizes. For zlib documents the channels are deflated on several
 * threads, and the streams go both into the document and into the result. WritePsp comes last,
 * since it needs the rows and any ready streams in place.
 */
#include "bench/bench_documents.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "common/dib.h"

namespace bench {
namespace {

constexpr int kLayerCount = 8;

uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
}

// Smooth gradients, with a grain of noise in a checkerboard of large squares
// on every other layer, so that the data compresses like a photograph
// retouched in places rather than like a flat test card.
uint8_t ImageByte(int layer, int channel, int32_t x, int32_t y) {
    uint32_t v;
    switch (channel) {
        case 0: v = (uint32_t(x) * (layer + 1) >> 4) + layer * 29u; break;
        // The layer passed in is the running number, which goes past 7 in documents of more than
        // eight layers. The factor is then zero or negative and wraps as unsigned: for layer 9,
        // row 16 gives -16, whose shifted low byte is 255, so the gradient falls instead of
        // rising.
        case 1: v = (uint32_t(y) * (8 - layer) >> 4) + layer * 53u; break;
        default: v = ((uint32_t(x + y) >> 5) * 7u) + layer * 11u; break;
    }
    // The squares are 512 pixels wide, so a picture of 512 or less gets no grain: both shifts give
    // 0. The salt differs for every layer and channel.
    if ((layer & 1) && (((x >> 9) ^ (y >> 9)) & 1)) v += Hash(x, y, layer * 3 + channel) & 15u;
    return static_cast<uint8_t>(v);
}

// A disc with a soft edge, fully covering inside, empty outside; the bottom
// layer covers all but one band across the picture.
uint8_t TransparencyByte(int layer, int32_t size, int32_t x, int32_t y) {
    // At size 4096 the open band is rows 2048 to 2111. At 64 it is the single row 32; below that,
    // size / 64 is 0 and there is no band.
    if (layer == 0) return (y >= size / 2 && y < size / 2 + size / 64) ? 0 : 255;
    const double cx = size * (0.3 + 0.05 * layer), cy = size * (0.7 - 0.05 * layer);
    // The added 1 keeps edge, and so the divisor in the last line, above zero. At size 4096 edge
    // is 17, and coverage falls from 255 to 0 over 34 pixels.
    const double radius = size * 0.38, edge = size / 256.0 + 1;
    const double d = std::hypot(x - cx, y - cy);
    if (d <= radius - edge) return 255;
    if (d >= radius + edge) return 0;
    return static_cast<uint8_t>(std::lround(255 * (radius + edge - d) / (2 * edge)));
}

// Left half a vertical ramp, right half open.
uint8_t UserMaskByte(int32_t size, int32_t x, int32_t y) {
    return x < size / 2 ? static_cast<uint8_t>(int64_t(y) * 255 / (size - 1)) : 255;
}

uint8_t PaletteIndex(int layer, int32_t x, int32_t y) {
    return static_cast<uint8_t>((x >> 4) + (y >> 4) + layer * 31);
}

// byteAt gets coordinates counted from the channel's own corner, so moving a layer's rectangle
// does not change its pixels.
template <typename F>
pspw::Channel MakeChannel(uint16_t bitmapType, uint16_t channelType, int32_t size, F byteAt) {
    pspw::Channel c;
    c.bitmapType = bitmapType;
    c.channelType = channelType;
    c.rows.resize(size);
    for (int32_t y = 0; y < size; ++y) {
        pspw::Bytes& row = c.rows[y];
        row.resize(size);
        for (int32_t x = 0; x < size; ++x) row[x] = byteAt(x, y);
    }
    return c;
}

uint8_t BlendModeOf(int layer, Kind kind) {
    // Normal, Multiply, Screen, Normal, Overlay, Luminosity (Darken where
    // there is no hue), Normal, Difference.
    static constexpr uint8_t kModes[kLayerCount] = {0, 7, 8, 0, 10, 6, 0, 13};
    if (layer == 5 && kind != Kind::kColour) return 1;
    return kModes[layer];
}

// Layer `layer` of eight in its placement, masks and mode; `salt` varies its
// pixels among the repeats of the eight.
pspw::Layer MakeBenchLayer(Kind kind, int layer, int salt, int32_t size) {
    pspw::Rect rect{0, 0, size, size};
    // Both corners move by an eighth, so the rectangle still matches the size x size channels: at
    // 4096 it spans 512 to 4608.
    if (layer == kLayerCount - 1) rect = {size / 8, size / 8, size + size / 8, size + size / 8};
    pspw::Layer l = pspw::MakeLayer(rect);
    l.name = "Layer " + std::to_string(salt);
    l.blendMode = BlendModeOf(layer, kind);
    l.opacity = layer == 1 ? 200 : layer == 6 ? 160 : 255;
    if (kind == Kind::kColour) {
        const uint16_t types[3] = {pspw::kChannelRed, pspw::kChannelGreen, pspw::kChannelBlue};
        for (int c = 0; c < 3; ++c) {
            l.channels.push_back(MakeChannel(pspw::kBitmapImage, types[c], size,
                                             [&](int32_t x, int32_t y) { return ImageByte(salt, c, x, y); }));
        }
    } else if (kind == Kind::kGrey) {
        l.channels.push_back(MakeChannel(pspw::kBitmapImage, pspw::kChannelComposite, size,
                                         [&](int32_t x, int32_t y) { return ImageByte(salt, 2, x, y); }));
    } else {
        l.channels.push_back(MakeChannel(pspw::kBitmapImage, pspw::kChannelComposite, size,
                                         [&](int32_t x, int32_t y) { return PaletteIndex(salt, x, y); }));
    }
    // The shape follows layer, not salt: repeats of the eight differ in image bytes but share
    // coverage and masks.
    l.channels.push_back(MakeChannel(pspw::kBitmapTransparency, pspw::kChannelComposite, size,
                                     [&](int32_t x, int32_t y) { return TransparencyByte(layer, size, x, y); }));
    if (layer == 2 || layer == 6) {
        l.maskRect = rect;
        l.channels.push_back(MakeChannel(pspw::kBitmapUserMask, pspw::kChannelComposite, size,
                                         [&](int32_t x, int32_t y) { return UserMaskByte(size, x, y); }));
    }
    if (layer == 4 || layer == 6) {
        l.blendRangeCount = 5;
        l.blendRanges[0].layer = {0, 40, 200, 255};
        l.blendRanges[1].underlying = {10, 60, 255, 255};
    }
    return l;
}

std::vector<pspw::PaletteEntry> ColourPalette() {
    std::vector<pspw::PaletteEntry> p(256);
    for (int i = 0; i < 256; ++i) {
        p[i] = {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0};
    }
    return p;
}

ChannelStream Deflate(const pspw::Channel& channel) {
    pspw::Bytes plain;
    for (const pspw::Bytes& row : channel.rows) plain.insert(plain.end(), row.begin(), row.end());
    // compress2 reads the available room from size and writes the real length back into it; the
    // resize below then cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    ChannelStream s{pspw::Bytes(size), plain.size()};
    if (compress2(s.deflated.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        throw std::runtime_error("zlib could not compress a channel");
    }
    s.deflated.resize(size);
    return s;
}

// Every channel compressed once, on all cores: the writer then stores the
// streams as they are, and the inflate measurement reads the same streams.
std::vector<ChannelStream> DeflateAll(std::vector<pspw::Channel*>& channels) {
    // Sized before the threads start, so that each worker writes its own element without a lock
    // and streams[i] belongs to channels[i].
    std::vector<ChannelStream> streams(channels.size());
    std::atomic<size_t> next{0};
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            // next++ hands each index to exactly one worker, so a slow channel does not hold up
            // the others. An empty list ends every loop at once.
            for (size_t i; (i = next++) < channels.size();) streams[i] = Deflate(*channels[i]);
        });
    }
    for (std::thread& t : pool) t.join();
    return streams;
}

}  // namespace

std::vector<ChannelStream> DeflateChannels(std::vector<pspw::Channel*>& channels) { return DeflateAll(channels); }

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kColour: return "colour24";
        case Kind::kGrey: return "grey8";
        default: return "palette8";
    }
}

// The benchmark's summary searches document names for "/raw" and "/zlib" to choose the goal, so
// these words must change together with it. Any value other than none and RLE is called zlib.
const char* CompressionName(uint16_t compression) {
    return compression == pspw::kCompressionNone ? "raw" : compression == pspw::kCompressionRle ? "rle" : "zlib";
}

BenchDocument MakeBenchDocument(Kind kind, uint16_t compression, int32_t size, int layers) {
    pspw::Document doc;
    doc.width = size;
    doc.height = size;
    doc.bitDepth = kind == Kind::kColour ? 24 : 8;
    doc.greyscale = kind == Kind::kGrey ? 1 : 0;
    doc.compression = compression;
    if (kind == Kind::kGrey) doc.palette = pspw::GreyPalette(256);
    if (kind == Kind::kPalette) doc.palette = ColourPalette();

    BenchDocument out;
    // Results are stored under this name, so another layer count needs another name: 32 colour
    // layers give "colour24x32/zlib".
    out.name = std::string(KindName(kind)) + (layers != kLayerCount ? "x" + std::to_string(layers) : "") + "/" +
               CompressionName(compression);
    out.kind = kind;
    out.compression = compression;
    out.size = size;
    out.layers = layers;
    out.channelBytes = 0;
    out.bitmapBytes = 0;
    out.largestLayerBytes = 0;

    const uint32_t imageBits = doc.bitDepth;
    const uint32_t imagePalette = kind == Kind::kColour ? 0 : 256;
    std::vector<pspw::Channel*> channels;
    // All layers are in place before any channel address is taken; a later push_back could move
    // them and leave the pointers dangling.
    for (int i = 0; i < layers; ++i) doc.layers.push_back(MakeBenchLayer(kind, i % kLayerCount, i, size));
    for (pspw::Layer& layer : doc.layers) {
        bool mask = false;
        for (pspw::Channel& c : layer.channels) {
            channels.push_back(&c);
            // Eight colour layers have 8 x 4 channels plus two masks, 34 in all, which at size
            // 4096 makes 570,425,344 bytes.
            out.channelBytes += uint64_t(size) * size;
            mask |= c.bitmapType == pspw::kBitmapUserMask;
        }
        uint64_t bytes = DibTotalBytes(size, size, imageBits, imagePalette) + DibTotalBytes(size, size, 8, 256);
        if (mask) bytes += DibTotalBytes(size, size, 8, 256);
        out.bitmapBytes += bytes;
        out.largestLayerBytes = std::max(out.largestLayerBytes, bytes);
    }
    // Kept apart from largestLayerBytes because the benchmark adds the two to get what building
    // one layer at a time needs.
    out.compositeBytes = DibTotalBytes(size, size, imageBits, imagePalette) + DibTotalBytes(size, size, 8, 256);
    out.bitmapBytes += out.compositeBytes;

    // The streams must be attached before WritePsp runs, and out keeps its own set for the inflate
    // runs. Raw and RLE documents leave zlibStreams empty.
    if (compression == pspw::kCompressionLz77) {
        out.zlibStreams = DeflateAll(channels);
        for (size_t i = 0; i < channels.size(); ++i) channels[i]->encoded = out.zlibStreams[i].deflated;
    }
    out.file = pspw::WritePsp(doc);
    return out;
}

}  // namespace bench
