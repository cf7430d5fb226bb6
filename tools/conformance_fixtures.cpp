// conformance_fixtures: the files on which the Windows build and the native
// build must agree, and the check of the one mode on which they may not.
//
//     conformance_fixtures write FOLDER
//         Writes PSP files with the project's writer: every bit depth and
//         compression, every blend mode over colour and grey, transparency,
//         user masks, blend ranges, opacity and visibility, several layers.
//         Dissolve files are named dissolve-*.psp; each comes with
//         dissolve-*.under.psp (the document without the dissolving layer)
//         and dissolve-*.over.psp (that layer pasted whole, in Normal mode, at
//         full opacity, without its transparency).
//
//     conformance_fixtures dissolve RESULT.bmp UNDER.bmp OVER.bmp
//         Checks a converted Dissolve file against its two companions: every
//         pixel must be the one of UNDER or the one of OVER (the layer pixel
//         either replaces the one beneath or leaves it), and with the partial
//         coverage of these files some pixels of each kind must be there.
//         Prints how many pixels came from the layer; exit 1 when the rule
//         is broken.
//
// Dissolve draws its speckle from the C runtime's pseudo-random generator,
// which differs between the runtimes of the two builds; every other mode is
// fully determined by the file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/writer/psp_writer.h"

namespace {

using pspw::Bytes;

constexpr int kWidth = 37;  // odd sizes: every depth's rows need padding
constexpr int kHeight = 23;
constexpr uint8_t kDissolve = 9;
constexpr int kModeCount = 17;

const char* const kModeNames[kModeCount] = {
    "normal",   "darken",   "lighten",   "hue",       "saturation", "color",      "luminosity",
    "multiply", "screen",   "dissolve",  "overlay",   "hardlight",  "softlight",  "difference",
    "dodge",    "burn",     "exclusion",
};
const char* const kCompressionNames[3] = {"stored", "rle", "lz77"};

template <typename F>
Bytes Levels(int w, int h, F f) {
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(static_cast<uint8_t>(f(x, y)));
    return out;
}

// Colour pictures with smooth ramps and sharp steps, different per seed.
Bytes Picture(int w, int h, int seed) {
    Bytes rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb.push_back(static_cast<uint8_t>(x * 255 / (w - 1) ^ (seed * 40)));
            rgb.push_back(static_cast<uint8_t>(y * 255 / (h - 1) + seed * 70));
            rgb.push_back(static_cast<uint8_t>(((x / 4 + y / 3 + seed) % 2) * 180 + x * seed % 60));
        }
    return rgb;
}

Bytes GreyPicture(int w, int h, int seed) {
    return Levels(w, h, [=](int x, int y) { return (x * 7 + y * 11) * (seed + 1) % 256; });
}

// Transparency from fully clear to fully opaque, with both ends present.
pspw::Channel Transparency(int w, int h) {
    return pspw::ByteChannel(w, h, Levels(w, h, [=](int x, int y) { return (x + y) * 255 / (w + h - 2); }),
                             pspw::kBitmapTransparency);
}

pspw::Document Canvas(uint16_t depth, uint8_t grey, uint16_t compression) {
    pspw::Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    doc.bitDepth = depth;
    doc.greyscale = grey;
    doc.compression = compression;
    doc.resolution = 118.11;
    doc.resolutionMetric = 2;
    return doc;
}

pspw::Layer ImageLayer(pspw::Rect rect, bool grey, int seed) {
    pspw::Layer layer = pspw::MakeLayer(rect);
    const int w = rect.Width(), h = rect.Height();
    layer.channels = grey ? std::vector<pspw::Channel>{pspw::ByteChannel(w, h, GreyPicture(w, h, seed))}
                          : pspw::RgbChannels(w, h, Picture(w, h, seed));
    return layer;
}

// An opaque bottom layer over the whole canvas and a top layer that reaches
// past the right and bottom edges, with transparency and part opacity.
pspw::Document TwoLayers(bool grey, uint8_t mode, uint16_t compression) {
    pspw::Document doc = Canvas(grey ? 8 : 24, grey ? 1 : 0, compression);
    pspw::Layer top = ImageLayer({9, 5, kWidth + 6, kHeight + 4}, grey, 2);
    top.channels.push_back(Transparency(top.imageRect.Width(), top.imageRect.Height()));
    top.opacity = 200;
    top.blendMode = mode;
    doc.layers = {ImageLayer({0, 0, kWidth, kHeight}, grey, 1), top};
    return doc;
}

std::vector<pspw::PaletteEntry> ColourPalette(int entries) {
    std::vector<pspw::PaletteEntry> palette;
    for (int i = 0; i < entries; ++i) {
        const int step = 255 / (entries - 1);
        palette.push_back({static_cast<uint8_t>(i * step), static_cast<uint8_t>(255 - i * step),
                           static_cast<uint8_t>((i * 97) % 256), 0});
    }
    return palette;
}

// A single layer of a palette depth, with indices that use every entry.
pspw::Document PaletteDocument(uint16_t depth, uint16_t compression, int layers) {
    pspw::Document doc = Canvas(depth, 0, compression);
    const int entries = 1 << depth;
    doc.palette = ColourPalette(entries);
    for (int i = 0; i < layers; ++i) {
        const pspw::Rect rect = i == 0 ? pspw::Rect{0, 0, kWidth, kHeight} : pspw::Rect{5, 3, 30, 20};
        pspw::Layer layer = pspw::MakeLayer(rect);
        const int w = rect.Width(), h = rect.Height();
        const Bytes indices = Levels(w, h, [=](int x, int y) { return (x * 3 + y * 5 + i * 7) % entries; });
        layer.channels = {depth == 8 ? pspw::ByteChannel(w, h, indices) : pspw::PackedChannel(w, h, depth, indices)};
        if (i > 0) layer.channels.push_back(Transparency(w, h));
        doc.layers.push_back(layer);
    }
    return doc;
}

struct Fixture {
    std::string name;
    pspw::Document doc;
};

void AddDissolve(std::vector<Fixture>* out, bool grey, uint16_t compression) {
    const std::string name = std::string("dissolve-") + (grey ? "grey" : "rgb");
    pspw::Document doc = TwoLayers(grey, kDissolve, compression);
    doc.layers[1].opacity = 128;
    out->push_back({name, doc});

    pspw::Document under = doc;
    under.layers.pop_back();
    out->push_back({name + ".under", under});

    pspw::Document over = doc;
    over.layers[1].blendMode = 0;
    over.layers[1].opacity = 255;
    over.layers[1].channels.pop_back();  // the transparency
    out->push_back({name + ".over", over});
}

std::vector<Fixture> AllFixtures() {
    std::vector<Fixture> out;
    for (uint16_t c = 0; c < 3; ++c) {
        const std::string suffix = std::string("-") + kCompressionNames[c];
        for (uint16_t depth : {1, 4, 8}) out.push_back({"palette" + std::to_string(depth) + suffix, PaletteDocument(depth, c, 1)});
        pspw::Document grey = Canvas(8, 1, c);
        grey.layers = {ImageLayer({0, 0, kWidth, kHeight}, true, 3)};
        out.push_back({"grey8" + suffix, grey});
        pspw::Document rgb = Canvas(24, 0, c);
        rgb.layers = {ImageLayer({0, 0, kWidth, kHeight}, false, 3)};
        out.push_back({"rgb24" + suffix, rgb});
        pspw::Document lone = rgb;  // one layer with transparency: flattened over white
        lone.layers[0].channels.push_back(Transparency(kWidth, kHeight));
        out.push_back({"rgb24-transparent" + suffix, lone});
    }
    for (int mode = 0; mode < kModeCount; ++mode) {
        if (mode == kDissolve) continue;
        const uint16_t compression = static_cast<uint16_t>(mode % 3);
        out.push_back({std::string("mode-rgb-") + kModeNames[mode], TwoLayers(false, static_cast<uint8_t>(mode), compression)});
        out.push_back({std::string("mode-grey-") + kModeNames[mode], TwoLayers(true, static_cast<uint8_t>(mode), compression)});
    }
    AddDissolve(&out, false, pspw::kCompressionLz77);
    AddDissolve(&out, true, pspw::kCompressionRle);

    // User masks: placed apart from the layer, inverted, disabled.
    for (int variant = 0; variant < 3; ++variant) {
        pspw::Document doc = TwoLayers(false, 0, pspw::kCompressionRle);
        pspw::Layer& top = doc.layers[1];
        top.maskRect = {4, 2, 30, 18};
        top.channels.push_back(pspw::ByteChannel(26, 16, Levels(26, 16, [](int x, int y) { return x * 10 + y * 3; }),
                                                 pspw::kBitmapUserMask));
        top.invertMask = variant == 1;
        top.maskDisabled = variant == 2;
        const char* names[] = {"mask-user", "mask-inverted", "mask-disabled"};
        out.push_back({names[variant], doc});
    }

    // Blend ranges on the layer side and on the side beneath.
    for (bool grey : {false, true}) {
        pspw::Document doc = TwoLayers(grey, 0, pspw::kCompressionLz77);
        pspw::Layer& top = doc.layers[1];
        top.blendRangeCount = 5;
        top.blendRanges[0].layer = {40, 90, 200, 240};
        top.blendRanges[0].underlying = {0, 30, 180, 255};
        top.blendRanges[1].underlying = {20, 20, 230, 250};
        top.blendRanges[2].layer = {60, 60, 255, 255};
        top.blendRanges[3].underlying = {0, 0, 120, 200};
        out.push_back({grey ? "ranges-grey" : "ranges-rgb", doc});
    }

    // Visibility, opacity, three layers, palette layers over each other.
    pspw::Document hidden = TwoLayers(false, 7, pspw::kCompressionNone);
    hidden.layers[1].visible = 0;
    out.push_back({"layer-invisible", hidden});
    pspw::Document clear = TwoLayers(true, 0, pspw::kCompressionNone);
    clear.layers[1].opacity = 0;
    out.push_back({"layer-opacity-zero", clear});
    pspw::Document three = TwoLayers(false, 8, pspw::kCompressionRle);
    pspw::Layer third = ImageLayer({-6, -4, 20, 15}, false, 5);
    third.channels.push_back(Transparency(26, 19));
    third.blendMode = 13;
    third.opacity = 150;
    three.layers.push_back(third);
    out.push_back({"layers-three", three});
    out.push_back({"palette8-two-layers", PaletteDocument(8, pspw::kCompressionLz77, 2)});
    out.push_back({"palette1-two-layers", PaletteDocument(1, pspw::kCompressionRle, 2)});

    // Resolutions stored per centimetre that are whole numbers per inch: the
    // product with 2.54 lies a hair either side of the whole number, so the
    // truncated value shows how the product was rounded.
    for (int perInch : {3, 6, 72, 96, 150, 300, 600}) {
        pspw::Document doc = Canvas(24, 0, pspw::kCompressionNone);
        doc.layers = {ImageLayer({0, 0, kWidth, kHeight}, false, 4)};
        doc.resolution = perInch / 2.54;
        out.push_back({"resolution-cm-" + std::to_string(perInch), doc});
    }
    return out;
}

int WriteAll(const std::string& folder) {
    int written = 0;
    for (const Fixture& f : AllFixtures()) {
        const std::string path = folder + "/" + f.name + ".psp";
        const Bytes file = pspw::WritePsp(f.doc);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out) {
            std::fprintf(stderr, "conformance_fixtures: cannot write %s\n", path.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("wrote %d files into %s\n", written, folder.c_str());
    return 0;
}

// The pixel area of a BMP as psp2png writes it: bottom-up rows of `stride`
// bytes behind the headers and the palette.
struct BmpPixels {
    bool valid = false;
    int width = 0, height = 0, bytesPerPixel = 0;
    size_t stride = 0;
    Bytes rows;
};

uint32_t Le(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

BmpPixels ReadBmp(const std::string& path) {
    BmpPixels bmp;
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return bmp;
    const uint32_t offset = Le(file, 10, 4);
    bmp.width = static_cast<int>(Le(file, 18, 4));
    bmp.height = static_cast<int>(Le(file, 22, 4));
    const uint32_t bits = Le(file, 28, 2);
    if (bits != 8 && bits != 24) return bmp;  // Dissolve makes grey or colour images
    bmp.bytesPerPixel = static_cast<int>(bits / 8);
    bmp.stride = (static_cast<size_t>(bmp.width) * bits + 31) / 32 * 4;
    if (bmp.width <= 0 || bmp.height <= 0 || offset + bmp.stride * bmp.height > file.size()) return bmp;
    bmp.rows.assign(file.begin() + offset, file.begin() + offset + bmp.stride * bmp.height);
    bmp.valid = true;
    return bmp;
}

int CheckDissolve(const std::string& result, const std::string& under, const std::string& over) {
    const BmpPixels r = ReadBmp(result), u = ReadBmp(under), o = ReadBmp(over);
    if (!r.valid || !u.valid || !o.valid || r.width != u.width || r.width != o.width || r.height != u.height ||
        r.height != o.height || r.bytesPerPixel != u.bytesPerPixel || r.bytesPerPixel != o.bytesPerPixel) {
        std::fprintf(stderr, "%s: the three pictures are not comparable images\n", result.c_str());
        return 1;
    }
    long fromLayer = 0, fromBeneath = 0, neither = 0, differing = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const size_t at = y * r.stride + static_cast<size_t>(x) * r.bytesPerPixel;
            const auto same = [&](const BmpPixels& other) {
                return std::memcmp(&r.rows[at], &other.rows[at], r.bytesPerPixel) == 0;
            };
            const bool isOver = same(o), isUnder = same(u);
            if (std::memcmp(&u.rows[at], &o.rows[at], r.bytesPerPixel) != 0) ++differing;
            if (!isOver && !isUnder) {
                if (neither++ < 5) std::fprintf(stderr, "%s: pixel %d,%d is neither beneath nor layer\n", result.c_str(), x, r.height - 1 - y);
            } else if (isOver && !isUnder) {
                ++fromLayer;
            } else if (isUnder && !isOver) {
                ++fromBeneath;
            }
        }
    std::printf("%s: %ld of %ld telling pixels from the layer\n", result.c_str(), fromLayer, differing);
    if (neither != 0) return 1;
    if (fromLayer == 0 || fromBeneath == 0) {
        std::fprintf(stderr, "%s: a partly covering layer should dissolve into some pixels, not %s\n", result.c_str(),
                     fromLayer == 0 ? "none" : "all");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return WriteAll(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "dissolve") == 0) return CheckDissolve(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: conformance_fixtures write FOLDER\n"
                 "       conformance_fixtures dissolve RESULT.bmp UNDER.bmp OVER.bmp\n");
    return 2;
}
