// Opening documents through the library's C interface in tests, and the
// compositing rules worked out in plain integers to check its pixels by.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pspdecode/pspdecode.h"

namespace decode_test {

using Bytes = std::vector<uint8_t>;

// An opened document, closed at the end of the scope.
struct Opened {
    pspdecode_ctx* ctx = nullptr;
    pspdecode_error error{};
    int status = -1;

    explicit Opened(const Bytes& file, const pspdecode_limits* limits = nullptr) {
        status = pspdecode_open_memory(file.data(), file.size(), limits, &ctx, &error);
    }
    explicit Opened(const std::string& path, const pspdecode_limits* limits = nullptr) {
        status = pspdecode_open_file(path.c_str(), limits, &ctx, &error);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() { pspdecode_close(ctx); }

    pspdecode_info Info() const {
        pspdecode_info info{};
        EXPECT_EQ(pspdecode_get_info(ctx, &info), PSPDECODE_OK);
        return info;
    }
    pspdecode_layer Layer(uint32_t i) const {
        pspdecode_layer layer{};
        EXPECT_EQ(pspdecode_get_layer(ctx, i, &layer), PSPDECODE_OK);
        return layer;
    }
    Bytes Render(int format) const {
        size_t size = 0;
        EXPECT_EQ(pspdecode_image_size(ctx, format, &size), PSPDECODE_OK);
        Bytes pixels(size);
        EXPECT_EQ(pspdecode_render(ctx, format, pixels.data(), pixels.size()), PSPDECODE_OK);
        return pixels;
    }
};

// P(n) = floor((n + 128) / 255), the rounding every byte product takes.
inline uint32_t P(uint32_t n) { return (n + 128) / 255; }

// One composite pixel while layers are brought on: colour and transparency.
struct Pixel {
    uint32_t c[3] = {0, 0, 0};  // red, green, blue
    uint32_t t = 0;
};

// A Normal layer pixel onto a composite pixel, by the rule: coverage f from
// opacity and the layer's coverage byte, transparency grows by P((255-t)f),
// and the colour moves toward the layer by f over the new transparency.
inline void BlendNormal(Pixel& u, const uint32_t layer[3], uint32_t opacity, uint32_t coverage) {
    const uint32_t f = P(opacity * coverage);
    if (f == 0) return;
    const uint32_t h = u.t + P((255 - u.t) * f);
    const uint64_t w = (uint64_t{f} << 16) / h;
    for (int k = 0; k < 3; ++k) u.c[k] = static_cast<uint32_t>((w * layer[k] + (65536 - w) * u.c[k] + 32768) >> 16);
    u.t = h;
}

// A colour byte of transparency a over white.
inline uint8_t OverWhite(uint32_t v, uint32_t a) { return static_cast<uint8_t>(P(a * v + 255 * (255 - a))); }

}  // namespace decode_test
