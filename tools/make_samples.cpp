// make_samples: writes the bundled sample picture, samples/sample.psp, with
// the project's PSP writer.  A single 24-bit layer, LZ77-compressed: a smooth
// colour gradient with a few shapes over it, so that a wrong channel order,
// a flipped image or a skewed row shows at a glance.
//
//     make_samples [OUTPUT]     (default samples/sample.psp)
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/writer/psp_writer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

struct Rgb {
    uint8_t r, g, b;
};

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

Rgb Mix(Rgb a, Rgb b, double t) {
    return {Clamp(a.r + (b.r - a.r) * t), Clamp(a.g + (b.g - a.g) * t), Clamp(a.b + (b.b - a.b) * t)};
}

Rgb PixelAt(int x, int y) {
    // Background: blue at the top left to orange at the bottom right.
    const double t = (static_cast<double>(x) / (kWidth - 1) + static_cast<double>(y) / (kHeight - 1)) / 2;
    Rgb colour = Mix({30, 60, 160}, {250, 170, 60}, t);

    // A red disc with a soft edge, upper left: shows the top of the image.
    const double dx = x - 80.0, dy = y - 60.0;
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (distance < 42) colour = Mix({220, 30, 40}, colour, distance < 38 ? 0 : (distance - 38) / 4);

    // A green square, lower right.
    if (x >= 210 && x < 280 && y >= 110 && y < 180) colour = {40, 190, 80};

    // A white bar with one-pixel black stripes along the bottom: any skew or
    // stride error tears it.
    if (y >= 186 && y < 194) colour = (x % 8 == 0) ? Rgb{0, 0, 0} : Rgb{245, 245, 245};

    // A small yellow triangle pointing right near the left edge, centre
    // height: tells left from right.
    const int ty = y - 130;
    if (x >= 20 && ty >= -20 && ty <= 20 && (x - 20) <= 30 - std::abs(ty) * 3 / 2) colour = {250, 220, 40};
    return colour;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string output = argc > 1 ? argv[1] : "samples/sample.psp";

    pspw::Bytes rgb;
    rgb.reserve(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = PixelAt(x, y);
            rgb.push_back(c.r);
            rgb.push_back(c.g);
            rgb.push_back(c.b);
        }
    }

    pspw::Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    doc.bitDepth = 24;
    doc.resolution = 72.0;
    doc.resolutionMetric = 1;
    doc.compression = pspw::kCompressionLz77;
    pspw::Layer layer = pspw::MakeLayer({0, 0, kWidth, kHeight});
    layer.name = "Background";
    layer.channels = pspw::RgbChannels(kWidth, kHeight, rgb);
    doc.layers.push_back(layer);
    const pspw::Bytes file = pspw::WritePsp(doc);

    FILE* out = std::fopen(output.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
        std::fprintf(stderr, "make_samples: %s: cannot write\n", output.c_str());
        if (out != nullptr) std::fclose(out);
        return 1;
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "make_samples: %s: cannot write\n", output.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", output.c_str(), file.size());
    return 0;
}
