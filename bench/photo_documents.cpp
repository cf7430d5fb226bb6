// Photo-like benchmark documents: see photo_documents.h.
#include "bench/photo_documents.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/dib.h"
#include "tools/writer/later_writer.h"

namespace bench {
namespace {

// Must match the number of entries in Plans, since MakePhotoDocument indexes the plans up to it.
constexpr int kPixelLayers = 8;

uint32_t Mix(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    h *= 0x297A2D39u;
    return h ^ (h >> 16);
}

// Saturates where a plain cast would wrap: a grain of -15 on a value of 0 stays 0 rather than
// turning into 241.
uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A slow wave across the picture (triangle, so that it never jumps), per
// layer and channel, under noise of a camera's sort: most values near the
// wave, a few far off.  Tuned so that zlib's default level keeps about 70%
// of the bytes.
uint8_t PhotoByte(int layer, int channel, int32_t size, int32_t x, int32_t y) {
    // Position is scaled by size, so every size shows the same number of waves. For layer 0,
    // channel 0 in the middle of a 4096 picture, u is 150 and v is 110; their sum of 260 is past
    // 255, and the fold below makes it 251. Sums of 511 and 512 both give 0, so the wrap leaves no
    // jump.
    const int64_t u = int64_t(x) * (300 + 37 * layer + 23 * channel) / size;
    const int64_t v = int64_t(y) * (220 - 19 * layer + 31 * channel) / size;
    int t = static_cast<int>((u + v + 40 * channel + 29 * layer) & 511);
    if (t > 255) t = 511 - t;
    // channel stays below 4, so layer * 4 + channel is a different salt for each plane.
    const uint32_t h = Mix(uint32_t(x), uint32_t(y), uint32_t(layer * 4 + channel));
    const int grain = int(h & 15) + int((h >> 4) & 15) - 15;  // -15..15, most near 0
    return Clamp(t + grain);
}

// Coverage that fades over a wide band: a feathered disc.
uint8_t SoftDisc(int32_t size, int32_t x, int32_t y, double cx, double cy, double radius, double feather) {
    // Centre, radius and feather are fractions of size, while x and y are canvas pixels. The
    // feather reaches to both sides of the radius: 0.35 with 0.15 at size 4096 gives full coverage
    // up to 819.2 pixels and none from 2048.
    const double dx = x - cx * size, dy = y - cy * size;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double inner = (radius - feather) * size, outer = (radius + feather) * size;
    // These two returns also take care of a zero feather, where inner equals outer and the
    // division below would be by zero.
    if (d <= inner) return 255;
    if (d >= outer) return 0;
    return static_cast<uint8_t>(255.0 * (outer - d) / (outer - inner) + 0.5);
}

// The bottom layer covers the left of the canvas fully and fades out
// towards the right, where the white behind the picture shows through.
uint8_t BottomCover(int32_t size, int32_t x, int32_t) {
    const int32_t from = size * 6 / 10;
    if (x < from) return 255;
    // The fade ends size / 16 before the right edge, and Clamp holds the rest at 0. At 4096 it
    // starts at column 2457, is 1383 wide and reaches 0 at column 3840.
    return Clamp(255 - int(int64_t(x - from) * 255 / std::max(1, size - from - size / 16)));
}

// What one pixel layer is made of.
struct LayerPlan {
    uint8_t blendMode;
    uint8_t opacity;
    pspw::Rect rect;
    // Called with canvas coordinates, even when rect does not start at the canvas corner.
    std::function<uint8_t(int32_t, int32_t)> cover;     // transparency
    std::function<uint8_t(int32_t, int32_t)> userMask;  // empty: none
};

pspw::Channel EmptyChannel(uint16_t bitmapType, uint16_t channelType) {
    pspw::Channel c;
    c.bitmapType = bitmapType;
    c.channelType = channelType;
    return c;
}

// The order matters: MakePhotoDocument uses the index as the layer number, opens the group before
// entry 3 and gives entry 6 its blend ranges.
std::vector<LayerPlan> Plans(int32_t size) {
    const pspw::Rect full{0, 0, size, size};
    const int32_t q = size / 4;
    auto disc = [size](double cx, double cy, double r, double f) {
        // Everything is captured by value, because the functions are called after Plans has
        // returned.
        return [=](int32_t x, int32_t y) { return SoftDisc(size, x, y, cx, cy, r, f); };
    };
    auto ramp = [size](int32_t x, int32_t) { return Clamp(int(int64_t(x) * 255 / (size - 1))); };
    // Runs from 64 at the top to 255 at the bottom, so this mask hides no row completely.
    auto vramp = [size](int32_t, int32_t y) { return Clamp(64 + int(int64_t(y) * 191 / (size - 1))); };
    // Normal, Multiply, Screen, Overlay, Luminosity: the modes photographs
    // are retouched with; Normal most of all.
    return {
        {0, 255, full, [size](int32_t x, int32_t y) { return BottomCover(size, x, y); }, {}},
        {0, 210, full, ramp, {}},
        {7, 255, full, disc(0.45, 0.5, 0.35, 0.15), disc(0.5, 0.5, 0.4, 0.25)},
        {0, 255, full, disc(0.3, 0.35, 0.25, 0.12), {}},             // in the group
        {8, 180, full, disc(0.65, 0.4, 0.3, 0.2), {}},               // in the group
        {0, 255, {q, q, q * 3, q * 3}, disc(0.5, 0.5, 0.22, 0.1), {}},  // in the group, a part of the canvas
        {10, 255, full, disc(0.55, 0.6, 0.38, 0.2), vramp},
        {0, 230, {size / 8, size / 8, size + size / 8, size + size / 8}, disc(0.5, 0.55, 0.3, 0.18), {}},
    };
}

}  // namespace

// Lays out the layers with empty channels, lists one Fill per channel, makes the bytes in
// parallel, then deflates them for zlib documents and writes the file. The order is fixed: fills
// point into layers, and deflating needs finished rows. compositeBytes and largestLayerBytes stay
// 0, which the benchmark takes as not known and prints as a dash.
BenchDocument MakePhotoDocument(uint16_t compression, int32_t size) {
    const std::vector<LayerPlan> plans = Plans(size);
    pspl::LaterFile file = pspl::MakeLaterFile(size, size, 5);
    file.doc.bitDepth = 24;
    file.doc.compression = compression;

    BenchDocument out;
    out.name = std::string("photo24/") + CompressionName(compression);
    out.kind = Kind::kColour;
    out.compression = compression;
    out.size = size;
    out.layers = kPixelLayers;
    out.channelBytes = 0;
    out.bitmapBytes = 0;

    // The channels' shapes first; their bytes are made afterwards on all cores.
    struct Fill {
        pspw::Channel* channel;
        int32_t width, height, left, top;
        std::function<uint8_t(int32_t, int32_t)> byteAt;  // canvas coordinates
    };
    std::vector<pspl::LaterLayer> layers;
    for (int i = 0; i < kPixelLayers; ++i) {
        if (i == 3) {
            // The group is an entry of its own in front of its three members, so layers ends up
            // with nine entries for eight plans.
            pspl::LaterLayer group = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
            group.layer.name = "Group";
            group.layer.opacity = 235;
            group.groupMembers = 3;
            layers.push_back(group);
        }
        const LayerPlan& p = plans[i];
        pspl::LaterLayer later = pspl::MakeLaterLayer(p.rect);
        later.layer.name = "Photo " + std::to_string(i);
        later.layer.blendMode = p.blendMode;
        later.layer.opacity = p.opacity;
        const uint16_t types[3] = {pspw::kChannelRed, pspw::kChannelGreen, pspw::kChannelBlue};
        // Red, green and blue go in first because the position in this list is later handed to
        // PhotoByte as the channel number.
        for (uint16_t t : types) later.layer.channels.push_back(EmptyChannel(pspw::kBitmapImage, t));
        later.layer.channels.push_back(EmptyChannel(pspw::kBitmapTransparency, pspw::kChannelComposite));
        if (p.userMask) {
            later.layer.maskRect = p.rect;
            later.layer.channels.push_back(EmptyChannel(pspw::kBitmapUserMask, pspw::kChannelComposite));
        }
        if (i == 6) {
            later.layer.blendRangeCount = 5;
            later.layer.blendRanges[0].layer = {0, 30, 220, 255};
            later.layer.blendRanges[0].underlying = {5, 50, 255, 255};
        }
        layers.push_back(std::move(later));
    }
    std::vector<Fill> fills;
    int plan = 0;
    for (pspl::LaterLayer& later : layers) {
        if (later.layer.type == pspl::kTypeGroup) continue;
        const LayerPlan& p = plans[plan];
        // Advances on pixel layers only: past the group, layers[4] goes with plans[3].
        const int layer = plan++;
        const pspw::Rect r = p.rect;
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        bool mask = false;
        for (size_t c = 0; c < later.layer.channels.size(); ++c) {
            pspw::Channel& ch = later.layer.channels[c];
            std::function<uint8_t(int32_t, int32_t)> at;
            if (ch.bitmapType == pspw::kBitmapImage) {
                at = [layer, c, size](int32_t x, int32_t y) { return PhotoByte(layer, int(c), size, x, y); };
            } else if (ch.bitmapType == pspw::kBitmapTransparency) {
                at = p.cover;
            } else {
                at = p.userMask;
                mask = true;
            }
            // The address stays valid because neither layers nor its channel lists grow once this
            // pass has begun.
            fills.push_back({&ch, w, h, r.left, r.top, at});
            out.channelBytes += uint64_t(w) * h;
        }
        out.bitmapBytes += DibTotalBytes(w, h, 24, 0) + DibTotalBytes(w, h, 8, 256);
        if (mask) out.bitmapBytes += DibTotalBytes(w, h, 8, 256);
    }
    // The composite and its transparency, and the group's own pair.
    out.bitmapBytes += 2 * (DibTotalBytes(size, size, 24, 0) + DibTotalBytes(size, size, 8, 256));

    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    const unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    for (unsigned k = 0; k < workers; ++k) {
        // Each Fill names a different channel, so no two workers write the same rows, and fills
        // itself is only read.
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < fills.size();) {
                const Fill& f = fills[i];
                f.channel->rows.resize(f.height);
                for (int32_t y = 0; y < f.height; ++y) {
                    pspw::Bytes& row = f.channel->rows[y];
                    row.resize(f.width);
                    // Adding the layer's corner turns local into canvas coordinates: at size 4096
                    // the first byte of layer 5 is taken at (1024, 1024).
                    for (int32_t x = 0; x < f.width; ++x) row[x] = f.byteAt(f.left + x, f.top + y);
                }
            }
        });
    }
    // Every row must be complete before DeflateChannels or the writer reads it.
    for (std::thread& t : pool) t.join();

    if (compression == pspw::kCompressionLz77) {
        std::vector<pspw::Channel*> channels;
        // Keeps the order of fills, so stream i goes back to the channel it was made from.
        for (const Fill& f : fills) channels.push_back(f.channel);
        out.zlibStreams = DeflateChannels(channels);
        for (size_t i = 0; i < channels.size(); ++i) channels[i]->encoded = out.zlibStreams[i].deflated;
    }
    // Handed over only after the last use of the channel pointers held in fills.
    file.layers = std::move(layers);
    out.file = pspl::WriteLaterPsp(file);
    return out;
}

}  // namespace bench
