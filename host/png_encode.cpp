// PNG encoding: row filters, the filter choice, compression and chunks.
#include "host/png_encode.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Compressed data goes out in IDAT chunks of this size.
constexpr size_t kIdatBytes = 1u << 20;
// A filtered picture larger than this is compressed band by band through
// zlib rather than held whole beside its compressed copy.
constexpr uint64_t kWholeLimitBytes = 256ull << 20;
// From this size on, with more than one processor, bands compressed side by
// side by zlib beat libdeflate's one pass over the whole (by a third at
// 1024x1024 colour, four times at 4096x4096 on 16 processors): below it a
// band or two would be all there is to share.
constexpr uint64_t kSideBySideFromBytes = 1ull << 20;
// A band's share of the filtered rows: enough bands that every processor
// gets two, but none so small that starting it costs more than it does.
constexpr size_t kLeastBandBytes = 256u << 10;
constexpr size_t kMostBandBytes = 1u << 20;
// Bands compressed at once; past this the thread that filters the rows is
// the bottleneck and more would only hold memory.
constexpr unsigned kMostThreads = 16;
// Deflate looks back this far; each band starts with the end of the one
// before as its dictionary, so cutting costs almost nothing in size.
constexpr size_t kWindowBytes = 32768;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Sub, Up and Average for bytes [from, n) sixteen at a time where SSE2 is
// there (every x86-64 processor, and the 32-bit Windows build's floor);
// gives where the plain loops take over.  Average's floor((a + b) / 2) is
// the rounded-up mean less the low bit the two sums differ in.
size_t FilterSixteens(Filter f, const uint8_t* cur, const uint8_t* up, size_t from, size_t n, size_t bpp,
                      uint8_t* out) {
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
        __m128i r;
        if (f == kUp) {
            r = _mm_sub_epi8(x, b);
        } else {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
            if (f == kSub) {
                r = _mm_sub_epi8(x, a);
            } else {
                const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
                r = _mm_sub_epi8(x, mean);
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
    }
#else
    (void)f, (void)cur, (void)up, (void)n, (void)bpp, (void)out;
#endif
    return i;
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
            for (size_t i = FilterSixteens(f, cur, up, head, n, bpp, out); i < n; ++i) {
                out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
            }
            break;
        case kUp:
            for (size_t i = FilterSixteens(f, cur, up, 0, n, bpp, out); i < n; ++i) {
                out[i] = static_cast<uint8_t>(cur[i] - up[i]);
            }
            break;
        case kAverage:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(cur[i] - (up[i] >> 1));
            for (size_t i = FilterSixteens(f, cur, up, head, n, bpp, out); i < n; ++i) {
                out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + up[i]) >> 1));
            }
            break;
        case kPaeth:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(cur[i] - up[i]);
            for (size_t i = head; i < n; ++i) {
                out[i] = static_cast<uint8_t>(cur[i] - PaethPredictor(cur[i - bpp], up[i], up[i - bpp]));
            }
            break;
    }
}

// How far each filter's output on a row (Sub, Up, Average, Paeth, in that
// order) strays from zero, the usual measure of how well deflate will take
// it, estimated from runs of 16 bytes out of every 128: choosing the filter
// row by row then costs a fraction of filtering.
void SampledCosts(const uint8_t* cur, const uint8_t* up, size_t n, size_t bpp, uint64_t cost[4]) {
    uint64_t sub = 0, above = 0, average = 0, paeth = 0;
    auto add = [](uint64_t& sum, int residual) { sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(residual))); };
    for (size_t start = 0; start < n; start += 128) {
        const size_t end = std::min(n, start + 16);
        for (size_t i = start; i < end; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0, x = cur[i];
            add(sub, x - a);
            add(above, x - b);
            add(average, x - ((a + b) >> 1));
            add(paeth, x - PaethPredictor(a, b, c));
        }
    }
    cost[0] = sub;
    cost[1] = above;
    cost[2] = average;
    cost[3] = paeth;
}

// The compression step 0..9 as libdeflate's level 0..12.
int LibdeflateLevel(int compression) { return compression >= 9 ? 12 : compression; }

// One band of filtered rows and, once compressed, its deflate blocks: a
// raw stream cut at a byte boundary (a sync flush), or ended for the last
// band, so that the pieces joined in order make one stream.
struct Band {
    std::unique_ptr<uint8_t[]> in;  // the end of the band before, then the band
    size_t dictionary = 0;          // bytes of `in` that are the band before's end
    size_t used = 0;                // bytes of `in` in all
    size_t capacity = 0;
    std::unique_ptr<uint8_t[]> out;
    size_t outCapacity = 0;
    size_t outUsed = 0;
    uLong adler = 1;  // Adler-32 of the band alone
    bool last = false;
    bool ok = false;
    std::thread worker;
};

bool GrowOut(Band& b, size_t want) {
    if (want <= b.outCapacity) return true;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[want]);
    if (!bigger) return false;
    if (b.outUsed != 0) std::memcpy(bigger.get(), b.out.get(), b.outUsed);
    b.out = std::move(bigger);
    b.outCapacity = want;
    return true;
}

// Runs on a worker thread or, with one thread, in line.
void CompressBand(Band& b, int level, bool filtered) {
    b.ok = false;
    b.outUsed = 0;
    const uint8_t* data = b.in.get() + b.dictionary;
    const size_t size = b.used - b.dictionary;
    b.adler = adler32(adler32(0, Z_NULL, 0), data, static_cast<uInt>(size));
    z_stream z{};
    // Filtered rows are small numbers around zero with few long repeats:
    // zlib's filtered strategy, which prefers literals to short matches,
    // makes them about a tenth smaller at the levels that take it (4 on).
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) return;
    bool ok = b.dictionary == 0 || deflateSetDictionary(&z, b.in.get(), static_cast<uInt>(b.dictionary)) == Z_OK;
    // The bound holds a finished stream; a flush marker and its block end
    // need a few bytes more.
    ok = ok && GrowOut(b, deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    while (ok) {
        z.next_out = b.out.get() + b.outUsed;
        z.avail_out = static_cast<uInt>(b.outCapacity - b.outUsed);
        const int rc = deflate(&z, b.last ? Z_FINISH : Z_SYNC_FLUSH);
        b.outUsed = b.outCapacity - z.avail_out;
        if (rc == Z_STREAM_END || (!b.last && rc == Z_OK && z.avail_out != 0)) {
            b.ok = true;
            break;
        }
        ok = (rc == Z_OK || rc == Z_BUF_ERROR) && GrowOut(b, b.outCapacity * 2);
    }
    deflateEnd(&z);
}


}  // namespace

struct PngEncoder::State {
    PngSink sink;
    PngHeader header;
    PngOptions options;
    std::string error;
    bool ok = true;
    size_t n = 0;    // bytes of one row
    size_t bpp = 1;  // distance to the same channel of the pixel to the left
    bool filtering = false;
    bool swap = false;
    Filter filter = kNone;
    uint32_t rowsTaken = 0;
    std::vector<uint8_t> above, current;  // rows in PNG's order
    // The whole filtered picture, kept for libdeflate.
    std::unique_ptr<uint8_t[]> filtered;
    // Band by band: rows a band holds (0: whole), the band being filled,
    // the bands being compressed (oldest first) and spent ones to reuse.
    uint32_t bandRows = 0;
    uint32_t inBand = 0;
    unsigned threads = 1;
    std::unique_ptr<Band> filling;
    std::deque<std::unique_ptr<Band>> compressing;
    std::vector<std::unique_ptr<Band>> spare;
    uLong adler = 1;  // of every band written so far
    std::vector<uint8_t> idat;  // compressed bytes not yet in a chunk

    // An encoder given up half-way still waits for its threads, and writes
    // nothing more.
    ~State() {
        for (auto& b : compressing) {
            if (b->worker.joinable()) b->worker.join();
        }
    }

    bool Fail(const char* why) {
        if (error.empty()) error = why;
        ok = false;
        return false;
    }
    bool Raw(const uint8_t* p, size_t count) {
        if (ok && count != 0 && !sink(p, count)) Fail("the file could not be written");
        return ok;
    }
    bool Chunk(const char* type, const uint8_t* data, size_t count) {
        uint8_t head[8];
        Store32(head, static_cast<uint32_t>(count));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (count != 0) crc = libdeflate_crc32(crc, data, count);  // a null buffer would restart the sum
        uint8_t tail[4];
        Store32(tail, crc);
        return Raw(head, 8) && Raw(data, count) && Raw(tail, 4);
    }
    // Compressed bytes, cut into IDAT chunks.
    bool Data(const uint8_t* p, size_t count) {
        for (size_t at = 0; at < count && ok; at += kIdatBytes) Chunk("IDAT", p + at, std::min(kIdatBytes, count - at));
        return ok;
    }
    // Compressed bytes gathered into IDAT chunks of the full size.
    bool Put(const uint8_t* p, size_t count) {
        while (count != 0 && ok) {
            const size_t take = std::min(count, kIdatBytes - idat.size());
            idat.insert(idat.end(), p, p + take);
            p += take;
            count -= take;
            if (idat.size() == kIdatBytes) {
                Chunk("IDAT", idat.data(), idat.size());
                idat.clear();
            }
        }
        return ok;
    }
    bool NewBand() {
        std::unique_ptr<Band> b;
        if (!spare.empty()) {
            b = std::move(spare.back());
            spare.pop_back();
        } else {
            b = std::make_unique<Band>();
            b->capacity = kWindowBytes + size_t(bandRows) * (n + 1);
            b->in.reset(new (std::nothrow) uint8_t[b->capacity]);
            if (!b->in) return Fail("out of memory");
        }
        // The end of the band before, which deflate may refer back into.
        b->dictionary = 0;
        if (filling) {
            b->dictionary = std::min(kWindowBytes, filling->used - filling->dictionary);
            std::memcpy(b->in.get(), filling->in.get() + filling->used - b->dictionary, b->dictionary);
        }
        b->used = b->dictionary;
        b->last = false;
        filling.swap(b);
        if (b) return Send(std::move(b));
        return true;
    }
    // Starts a full band compressing, on a thread of its own while fewer
    // than `threads` are, and writes out the oldest when that many are.
    bool Send(std::unique_ptr<Band> b) {
        const int level = options.compression;
        const bool filtered = filtering || filter != kNone;
        bool started = false;
        if (threads > 1) {
            try {
                Band* band = b.get();
                band->worker = std::thread([band, level, filtered] { CompressBand(*band, level, filtered); });
                started = true;
            } catch (const std::system_error&) {
                // No thread to be had: this band in line.
            }
        }
        if (!started) CompressBand(*b, level, filtered);
        compressing.push_back(std::move(b));
        const size_t most = threads == 1 ? 0 : threads;
        while (ok && compressing.size() > most) Collect();
        return ok;
    }
    // Waits for the oldest band and writes it out.
    void Collect() {
        std::unique_ptr<Band> b = std::move(compressing.front());
        compressing.pop_front();
        if (b->worker.joinable()) b->worker.join();
        if (!b->ok) {
            Fail("compression failed");
        } else if (ok) {
            adler = adler32_combine(adler, b->adler, static_cast<z_off_t>(b->used - b->dictionary));
            Put(b->out.get(), b->outUsed);
        }
        spare.push_back(std::move(b));
    }
    void Drain() {
        while (!compressing.empty()) Collect();
    }
};

PngEncoder::PngEncoder() : state_(std::make_unique<State>()) {}

PngEncoder::~PngEncoder() = default;

const std::string& PngEncoder::error() const { return state_->error; }

bool PngEncoder::Begin(const PngHeader& h, const PngOptions& options, PngSink sink) {
    State& s = *state_;
    s.sink = std::move(sink);
    s.header = h;
    s.options = options;
    s.options.compression = std::clamp(options.compression, kPngFastestCompression, kPngSmallestCompression);
    const bool rgb = h.pixels == PngPixels::kRgbFromBgr, rgba = h.pixels == PngPixels::kRgba;
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) {
        return s.Fail("a PNG cannot hold a picture of that size");
    }
    if (!rgb && !rgba && h.bits != 1 && h.bits != 4 && h.bits != 8) return s.Fail("a bit depth PNG does not have");
    if (h.pixels == PngPixels::kPalette && (h.palette.empty() || h.palette.size() > (1u << h.bits))) {
        return s.Fail("a palette that does not fit the bit depth");
    }
    const uint64_t rowBytes = rgb ? uint64_t(h.width) * 3 : rgba ? uint64_t(h.width) * 4 : (uint64_t(h.width) * h.bits + 7) / 8;
    if (rowBytes >= (1u << 30)) return s.Fail("a PNG cannot hold a picture of that size");
    s.n = static_cast<size_t>(rowBytes);
    s.bpp = rgb ? 3 : rgba ? 4 : 1;
    s.swap = rgb;
    s.filtering = (rgb || rgba || (h.pixels == PngPixels::kGrey && h.bits == 8)) && s.options.compression != 0;
    if (options.filter >= 0 && options.filter <= 4) {
        s.filtering = false;
        s.filter = static_cast<Filter>(options.filter);
    }
    s.above.assign(s.n, 0);  // what the filters see above the top row
    s.current.resize(s.n);

    const uint64_t whole = uint64_t(s.n + 1) * h.height;
    s.threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    s.threads = std::min(s.threads, kMostThreads);
    const bool sideBySide = s.threads > 1 && whole >= kSideBySideFromBytes;
    if (!options.bandByBand && !sideBySide && whole <= kWholeLimitBytes) {
        s.filtered.reset(new (std::nothrow) uint8_t[static_cast<size_t>(whole)]);
    }
    if (!s.filtered) {
        const size_t bandBytes = options.bandRows != 0 ? size_t(options.bandRows) * (s.n + 1)
                                                       : static_cast<size_t>(std::clamp<uint64_t>(
                                                             whole / (2 * s.threads), kLeastBandBytes, kMostBandBytes));
        s.bandRows = static_cast<uint32_t>(std::clamp<size_t>(bandBytes / (s.n + 1), 1, h.height));
        if (!s.NewBand()) return false;
    }
    uint8_t ihdr[13];
    Store32(ihdr, h.width);
    Store32(ihdr + 4, h.height);
    ihdr[8] = static_cast<uint8_t>(rgb || rgba ? 8 : h.bits);
    ihdr[9] = rgb ? 2 : rgba ? 6 : h.pixels == PngPixels::kGrey ? 0 : 3;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, not interlaced
    s.Raw(kSignature, sizeof kSignature);
    s.Chunk("IHDR", ihdr, sizeof ihdr);
    if (h.pixels == PngPixels::kPalette) {
        std::vector<uint8_t> plte;
        for (const auto& c : h.palette) plte.insert(plte.end(), c.begin(), c.end());
        s.Chunk("PLTE", plte.data(), plte.size());
    }
    if (h.pixelsPerMetreX != 0 && h.pixelsPerMetreY != 0) {
        uint8_t phys[9];
        Store32(phys, h.pixelsPerMetreX);
        Store32(phys + 4, h.pixelsPerMetreY);
        phys[8] = 1;  // the unit is the metre
        s.Chunk("pHYs", phys, sizeof phys);
    }
    if (s.bandRows != 0) {
        // The stream's header: a 32 KB window, no dictionary, the level in
        // zlib's four classes, and the check that makes it a multiple of 31.
        const int c = s.options.compression;
        const unsigned levelClass = c < 2 ? 0 : c < 6 ? 1 : c == 6 ? 2 : 3;
        unsigned head = (0x78u << 8) | (levelClass << 6);
        head += 31 - head % 31;
        const uint8_t zlibHead[2] = {static_cast<uint8_t>(head >> 8), static_cast<uint8_t>(head)};
        s.Put(zlibHead, 2);
    }
    return s.ok;
}

bool PngEncoder::Row(const uint8_t* row) {
    State& s = *state_;
    if (!s.ok) return false;
    if (s.n == 0 || s.rowsTaken >= s.header.height) return s.Fail("more rows than the picture has");
    const uint8_t* cur = row;
    if (s.swap) {
        uint8_t* out = s.current.data();
        for (size_t i = 0; i + 2 < s.n; i += 3) {
            out[i] = row[i + 2];
            out[i + 1] = row[i + 1];
            out[i + 2] = row[i];
        }
        cur = out;
    }
    if (s.filtering) {
        static constexpr Filter kCandidates[] = {kSub, kUp, kAverage, kPaeth};
        uint64_t cost[4];
        SampledCosts(cur, s.above.data(), s.n, s.bpp, cost);
        s.filter = kCandidates[std::min_element(cost, cost + 4) - cost];
    }
    const size_t stride = s.n + 1;
    uint8_t* out = s.bandRows == 0 ? s.filtered.get() + size_t(s.rowsTaken) * stride
                                   : s.filling->in.get() + s.filling->used;
    FilterRow(s.filter, cur, s.above.data(), s.n, s.bpp, out);
    std::memcpy(s.above.data(), cur, s.n);
    ++s.rowsTaken;
    if (s.bandRows != 0) {
        s.filling->used += stride;
        if (++s.inBand == s.bandRows && s.rowsTaken < s.header.height) {
            s.inBand = 0;
            return s.NewBand();
        }
    }
    return true;
}

bool PngEncoder::Finish() {
    State& s = *state_;
    if (!s.ok) return false;
    if (s.rowsTaken != s.header.height) return s.Fail("fewer rows than the picture has");
    if (s.bandRows != 0) {
        s.filling->last = true;
        s.Send(std::move(s.filling));
        s.Drain();
        uint8_t check[4];
        Store32(check, static_cast<uint32_t>(s.adler));
        if (!s.Put(check, 4)) return false;
        if (!s.idat.empty()) s.Chunk("IDAT", s.idat.data(), s.idat.size());
        if (!s.ok) return false;
    } else {
        const size_t bytes = (s.n + 1) * s.header.height;
        libdeflate_compressor* c = libdeflate_alloc_compressor(LibdeflateLevel(s.options.compression));
        if (c == nullptr) return s.Fail("out of memory");
        const size_t bound = libdeflate_zlib_compress_bound(c, bytes);
        std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
        const size_t size = packed ? libdeflate_zlib_compress(c, s.filtered.get(), bytes, packed.get(), bound) : 0;
        libdeflate_free_compressor(c);
        if (size == 0) return s.Fail("out of memory");
        s.filtered.reset();
        if (!s.Data(packed.get(), size)) return false;
    }
    return s.Chunk("IEND", nullptr, 0);
}

bool WritePng(const PngPicture& picture, const PngOptions& options, const PngSink& sink, std::string* error) {
    PngEncoder encoder;
    bool ok = picture.row ? encoder.Begin(picture, options, sink) : false;
    for (uint32_t y = 0; ok && y < picture.height; ++y) ok = encoder.Row(picture.row(y));
    ok = ok && encoder.Finish();
    if (!ok && error != nullptr) *error = picture.row ? encoder.error() : "no rows";
    return ok;
}

bool WritePngFile(const PngPicture& picture, const PngOptions& options, std::FILE* file, std::string* error) {
    return WritePng(
        picture, options, [file](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, file) == n; }, error);
}
