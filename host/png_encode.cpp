// PNG encoding: row filters, the filter choice, compression and chunks.
#include "host/png_encode.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Compressed data goes out in IDAT chunks of this size.
constexpr size_t kIdatBytes = 1u << 20;
// A filtered picture larger than this is compressed band by band through
// zlib rather than held whole beside its compressed copy.
constexpr uint64_t kWholeLimitBytes = 256ull << 20;
constexpr uint32_t kBandRows = 64;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The picture's rows in PNG's byte order, one at a time, with the row above.
class RowSource {
public:
    RowSource(const PngPicture& p, size_t rowBytes)
        : picture_(p), rowBytes_(rowBytes), swapped_(p.pixels == PngPixels::kRgbFromBgr ? 2 * rowBytes : 0),
          zeros_(rowBytes, 0) {}

    // Row y in PNG's order; stays valid until Row(y + 2) is asked for.
    const uint8_t* Row(uint32_t y) {
        const uint8_t* delivered = picture_.row(y);
        if (picture_.pixels != PngPixels::kRgbFromBgr) return delivered;
        uint8_t* out = swapped_.data() + (y & 1) * rowBytes_;
        for (size_t i = 0; i + 2 < rowBytes_; i += 3) {
            out[i] = delivered[i + 2];
            out[i + 1] = delivered[i + 1];
            out[i + 2] = delivered[i];
        }
        return out;
    }
    // What the filters see above the top row.
    const uint8_t* Zeros() const { return zeros_.data(); }

private:
    const PngPicture& picture_;
    size_t rowBytes_;
    std::vector<uint8_t> swapped_;  // two rows: this one and the one above
    std::vector<uint8_t> zeros_;
};

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// One row filtered into out[0] (the filter byte) and out[1..n].  `bpp` is
// the distance to the byte of the same channel in the pixel to the left.
void FilterRow(Filter f, const uint8_t* cur, const uint8_t* up, size_t n, size_t bpp, uint8_t* out) {
    *out++ = f;
    const size_t head = std::min(bpp, n);
    switch (f) {
        case kNone:
            std::memcpy(out, cur, n);
            break;
        case kSub:
            std::memcpy(out, cur, head);
            for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
            break;
        case kUp:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - up[i]);
            break;
        case kAverage:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(cur[i] - (up[i] >> 1));
            for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + up[i]) >> 1));
            break;
        case kPaeth:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(cur[i] - up[i]);
            for (size_t i = head; i < n; ++i) {
                out[i] = static_cast<uint8_t>(cur[i] - PaethPredictor(cur[i - bpp], up[i], up[i - bpp]));
            }
            break;
    }
}

// Pictures of fewer than 8 bits a pixel and palette pictures are left
// unfiltered (differences of packed or unordered values predict nothing).
// Otherwise the filter whose output on a sample of rows strays least from
// zero, the usual measure of how well deflate will take it, serves every
// row: choosing per row costs as much again as filtering, for a gain of a
// percent or two.
Filter ChooseFilter(const PngPicture& p, RowSource& rows, size_t n, size_t bpp) {
    if (p.pixels == PngPixels::kPalette || p.bits < 8 || p.height < 2) return kNone;
    const Filter candidates[] = {kSub, kUp, kAverage, kPaeth};
    uint64_t cost[4] = {};
    std::vector<uint8_t> above(n), out(n + 1);
    const uint32_t samples = std::min<uint32_t>(p.height - 1, 32);
    for (uint32_t s = 0; s < samples; ++s) {
        const uint32_t y = 1 + static_cast<uint32_t>(uint64_t(s) * (p.height - 1) / samples);
        std::memcpy(above.data(), rows.Row(y - 1), n);
        const uint8_t* cur = rows.Row(y);
        for (int k = 0; k < 4; ++k) {
            FilterRow(candidates[k], cur, above.data(), n, bpp, out.data());
            uint64_t sum = 0;
            for (size_t i = 1; i <= n; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(out[i])));
            cost[k] += sum;
        }
    }
    return candidates[std::min_element(cost, cost + 4) - cost];
}

class ChunkWriter {
public:
    explicit ChunkWriter(const PngSink& sink) : sink_(sink) {}
    bool Raw(const uint8_t* p, size_t n) { return ok_ = ok_ && (n == 0 || sink_(p, n)); }
    bool Chunk(const char* type, const uint8_t* data, size_t n) {
        uint8_t head[8];
        Store32(head, static_cast<uint32_t>(n));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (n != 0) crc = libdeflate_crc32(crc, data, n);  // a null buffer would restart the sum
        uint8_t tail[4];
        Store32(tail, crc);
        return Raw(head, 8) && Raw(data, n) && Raw(tail, 4);
    }
    // Compressed bytes, cut into IDAT chunks.
    bool Data(const uint8_t* p, size_t n) {
        for (size_t at = 0; at < n && ok_; at += kIdatBytes) Chunk("IDAT", p + at, std::min(kIdatBytes, n - at));
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    const PngSink& sink_;
    bool ok_ = true;
};

// The compression step 0..9 as libdeflate's level 0..12.
int LibdeflateLevel(int compression) { return compression >= 9 ? 12 : compression; }

bool Fail(std::string* error, const char* why) {
    if (error != nullptr) *error = why;
    return false;
}

bool CompressWhole(const PngPicture& p, RowSource& rows, Filter f, size_t n, size_t bpp, int compression,
                   ChunkWriter& out, std::string* error) {
    const size_t stride = n + 1;
    std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[stride * p.height]);
    if (!filtered) return Fail(error, "out of memory");
    const uint8_t* up = rows.Zeros();
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* cur = rows.Row(y);
        FilterRow(f, cur, up, n, bpp, filtered.get() + y * stride);
        up = cur;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(LibdeflateLevel(compression));
    if (c == nullptr) return Fail(error, "out of memory");
    const size_t bound = libdeflate_zlib_compress_bound(c, stride * p.height);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
    size_t size = packed ? libdeflate_zlib_compress(c, filtered.get(), stride * p.height, packed.get(), bound) : 0;
    libdeflate_free_compressor(c);
    if (size == 0) return Fail(error, "out of memory");
    filtered.reset();
    return out.Data(packed.get(), size) || Fail(error, "the file could not be written");
}

bool CompressBands(const PngPicture& p, RowSource& rows, Filter f, size_t n, size_t bpp, int compression,
                   ChunkWriter& out, std::string* error) {
    const size_t stride = n + 1;
    const uint32_t bandRows = std::max<uint32_t>(1, std::min<uint32_t>(kBandRows, static_cast<uint32_t>(
                                                                                      (16u << 20) / stride)));
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[stride * bandRows]);
    if (!band) return Fail(error, "out of memory");
    std::vector<uint8_t> packed(kIdatBytes), above(n);
    z_stream z{};
    if (deflateInit(&z, std::clamp(compression, 0, 9)) != Z_OK) return Fail(error, "out of memory");
    bool ok = true;
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    for (uint32_t y0 = 0; ok && y0 < p.height; y0 += bandRows) {
        const uint32_t count = std::min(bandRows, p.height - y0);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t y = y0 + k;
            const uint8_t* cur = rows.Row(y);
            FilterRow(f, cur, y == 0 ? rows.Zeros() : above.data(), n, bpp, band.get() + k * stride);
            std::memcpy(above.data(), cur, n);
        }
        const bool last = y0 + count == p.height;
        z.next_in = band.get();
        z.avail_in = static_cast<uInt>(count * stride);
        for (;;) {
            const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (z.avail_out == 0 || rc == Z_STREAM_END) {
                ok = out.Data(packed.data(), packed.size() - z.avail_out) ||
                     Fail(error, "the file could not be written");
                z.next_out = packed.data();
                z.avail_out = static_cast<uInt>(packed.size());
            }
            if (!ok || rc == Z_STREAM_END || (!last && z.avail_in == 0)) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                ok = Fail(error, "compression failed");
                break;
            }
        }
    }
    deflateEnd(&z);
    return ok;
}

}  // namespace

bool WritePng(const PngPicture& p, const PngOptions& options, const PngSink& sink, std::string* error) {
    const bool rgb = p.pixels == PngPixels::kRgbFromBgr;
    if (p.width == 0 || p.height == 0 || p.width > 0x7FFFFFFFu || p.height > 0x7FFFFFFFu) {
        return Fail(error, "a PNG cannot hold a picture of that size");
    }
    if (!rgb && p.bits != 1 && p.bits != 4 && p.bits != 8) return Fail(error, "a bit depth PNG does not have");
    if (p.pixels == PngPixels::kPalette && (p.palette.empty() || p.palette.size() > (1u << p.bits))) {
        return Fail(error, "a palette that does not fit the bit depth");
    }
    if (!p.row) return Fail(error, "no rows");
    const uint64_t rowBytes = rgb ? uint64_t(p.width) * 3 : (uint64_t(p.width) * p.bits + 7) / 8;
    if (rowBytes >= SIZE_MAX / 4) return Fail(error, "a PNG cannot hold a picture of that size");
    const size_t n = static_cast<size_t>(rowBytes);
    const size_t bpp = rgb ? 3 : 1;
    const int compression = std::clamp(options.compression, kPngFastestCompression, kPngSmallestCompression);

    ChunkWriter out(sink);
    uint8_t header[13];
    Store32(header, p.width);
    Store32(header + 4, p.height);
    header[8] = static_cast<uint8_t>(rgb ? 8 : p.bits);
    header[9] = rgb ? 2 : p.pixels == PngPixels::kGrey ? 0 : 3;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    out.Raw(kSignature, sizeof kSignature);
    out.Chunk("IHDR", header, sizeof header);
    if (p.pixels == PngPixels::kPalette) {
        std::vector<uint8_t> plte;
        for (const auto& c : p.palette) plte.insert(plte.end(), c.begin(), c.end());
        out.Chunk("PLTE", plte.data(), plte.size());
    }
    if (p.pixelsPerMetreX != 0 && p.pixelsPerMetreY != 0) {
        uint8_t phys[9];
        Store32(phys, p.pixelsPerMetreX);
        Store32(phys + 4, p.pixelsPerMetreY);
        phys[8] = 1;  // the unit is the metre
        out.Chunk("pHYs", phys, sizeof phys);
    }
    if (!out.ok()) return Fail(error, "the file could not be written");

    RowSource rows(p, n);
    Filter f = compression == 0 ? kNone : ChooseFilter(p, rows, n, bpp);
    if (options.filter >= 0 && options.filter <= 4) f = static_cast<Filter>(options.filter);
    const bool whole = !options.bandByBand && uint64_t(n + 1) * p.height <= kWholeLimitBytes;
    if (!(whole ? CompressWhole(p, rows, f, n, bpp, compression, out, error)
                : CompressBands(p, rows, f, n, bpp, compression, out, error))) {
        return false;
    }
    return out.Chunk("IEND", nullptr, 0) || Fail(error, "the file could not be written");
}

bool WritePngFile(const PngPicture& picture, const PngOptions& options, std::FILE* file, std::string* error) {
    return WritePng(
        picture, options, [file](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, file) == n; }, error);
}
