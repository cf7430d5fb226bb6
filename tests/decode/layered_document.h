// A layered document made by the writer, and its RGBA worked out from the
// compositing rules: shared by the library's tests and the installed-tree
// check.
#pragma once

#include "tests/decode/decode_support.h"
#include "tools/writer/later_writer.h"
#include "tools/writer/psp_writer.h"

namespace decode_test {

// Two layers over a 4x3 canvas, both with transparency, the top one half
// opaque and offset, so that alpha and colour differ from pixel to pixel and
// the bottom row is left uncovered.
struct Layered {
    static constexpr int kWidth = 4;
    static constexpr int kHeight = 3;
    pspw::Rect bottomRect{0, 0, 3, 2};
    Bytes bottomRgb{200, 10, 20, 30, 200, 40, 50, 60, 200, 90, 90, 90, 255, 255, 0, 5, 5, 5};
    Bytes bottomAlpha{255, 128, 0, 200, 64, 255};
    pspw::Rect topRect{1, 0, 4, 1};
    Bytes topRgb{0, 0, 255, 255, 0, 0, 10, 250, 10};
    Bytes topAlpha{255, 77, 255};
    uint8_t topOpacity = 128;

    std::vector<pspw::Channel> Channels(const pspw::Rect& r, const Bytes& rgb, const Bytes& alpha) const {
        auto channels = pspw::RgbChannels(r.Width(), r.Height(), rgb);
        channels.push_back(pspw::ByteChannel(r.Width(), r.Height(), alpha, pspw::kBitmapTransparency));
        return channels;
    }

    Bytes MainFraming(uint16_t compression) const {
        pspw::Document doc;
        doc.width = kWidth;
        doc.height = kHeight;
        doc.compression = compression;
        pspw::Layer bottom = pspw::MakeLayer(bottomRect);
        bottom.channels = Channels(bottomRect, bottomRgb, bottomAlpha);
        pspw::Layer top = pspw::MakeLayer(topRect);
        top.name = "Top";
        top.opacity = topOpacity;
        top.channels = Channels(topRect, topRgb, topAlpha);
        doc.layers = {bottom, top};
        return pspw::WritePsp(doc);
    }

    Bytes LaterFraming(uint16_t major) const {
        pspl::LaterFile file = pspl::MakeLaterFile(kWidth, kHeight, major);
        pspl::LaterLayer bottom = pspl::MakeLaterLayer(bottomRect);
        bottom.layer.channels = Channels(bottomRect, bottomRgb, bottomAlpha);
        pspl::LaterLayer top = pspl::MakeLaterLayer(topRect);
        top.layer.opacity = topOpacity;
        top.layer.channels = Channels(topRect, topRgb, topAlpha);
        file.layers = {bottom, top};
        return pspl::WriteLaterPsp(file);
    }

    // RGBA worked out from the rules: each layer brought onto a black,
    // fully transparent canvas in order.
    Bytes Expected() const {
        std::vector<Pixel> canvas(kWidth * kHeight);
        auto bring = [&](const pspw::Rect& r, const Bytes& rgb, const Bytes& alpha, uint32_t opacity) {
            for (int y = r.top; y < r.bottom; ++y) {
                for (int x = r.left; x < r.right; ++x) {
                    const int i = (y - r.top) * r.Width() + (x - r.left);
                    const uint32_t layer[3] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
                    BlendNormal(canvas[y * kWidth + x], layer, opacity, alpha[i]);
                }
            }
        };
        bring(bottomRect, bottomRgb, bottomAlpha, 255);
        bring(topRect, topRgb, topAlpha, topOpacity);
        Bytes rgba;
        for (const Pixel& p : canvas) rgba.insert(rgba.end(), {uint8_t(p.c[0]), uint8_t(p.c[1]), uint8_t(p.c[2]), uint8_t(p.t)});
        return rgba;
    }
};

}  // namespace decode_test
