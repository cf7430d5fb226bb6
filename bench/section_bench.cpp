// The section build against the limits it cannot beat: for every document,
// the full build with row delivery through the stand-in host, and beside it
// the inflate of the document's channel streams alone by libdeflate (and by
// zlib, for comparison) for zlib files, or a plain copy of as many bytes as
// its channels hold for raw files.  The documents are the synthetic test
// cards (colour, grey, palette) and photo-like ones (bench/photo_documents.h).
//
//     pspfilter_bench [--size=N] [--host-inflate=zlib] [Google Benchmark flags]
//     pspfilter_bench [--size=N] --write-documents=FOLDER
//
// N (default 4096) is the documents' width and height.  --host-inflate=zlib
// makes the stand-in host inflate piece by piece with zlib only.  After the
// runs a table gives each time, the ratios, the page faults and the peak
// memory of the build, the latter also against what one layer at a time
// needs: the composite, its transparency and the largest layer.
// --write-documents writes the photo-like documents and the 32-layer colour
// document into FOLDER as .psp files (for whole-process timings) and runs
// nothing.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/photo_documents.h"
#include "bench/whole_conversion.h"
#include "blend/kernels.h"
#include "filter/vw_exports.h"
#include "host/host_output.h"
#include "host/host_stream.h"
#include "platform/global_memory.h"
#include "reader/block_walker.h"
#include "compositor/render.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t g_size = 4096;
bool g_zlibHost = false;

struct Measured {
    double sectionSeconds = 0;   // best build with delivery
    double kernelSeconds = 0;    // system time within that build: page faults, unmapping
    uint64_t pageFaults = 0;     // within that build
    double bmpSeconds = 0;       // best whole conversion to BMP, in process
    double pngSeconds = 0;       // the same to PNG at the default compression
    uint64_t bmpBytes = 0, pngBytes = 0;
    double readSeconds = 0;      // best read of the document alone, no compositing
    double baselineSeconds = 0;  // best inflate (libdeflate) or copy (raw); 0 when not measured
    double zlibSeconds = 0;      // best inflate by zlib (zlib documents)
    uint64_t peakBytes = 0;      // most global memory live during one build
    uint64_t bitmapBytes = 0;
    uint64_t oneLayerBytes = 0;  // composite, its transparency and the largest layer; 0 when not known
    uint64_t channelBytes = 0;
    uint64_t streamBytes = 0;  // the channels' zlib streams (zlib documents)
    int64_t pixelLayers = 0;
    uint64_t imageHash = 0;  // of the rows the host received, to compare builds by
    bool failed = false;
};

std::map<std::string, Measured> g_results;
std::vector<std::string> g_order;

Measured& ResultFor(const std::string& name) {
    if (!g_results.count(name)) g_order.push_back(name);
    return g_results[name];
}

double SystemSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

uint64_t PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt) + uint64_t(usage.ru_majflt);
}

void KeepBest(double& best, double seconds) {
    if (best == 0 || seconds < best) best = seconds;
}

// Which document a benchmark runs on.
struct DocumentKey {
    bench::Kind kind;
    uint16_t compression;
    bool photo;
    int layers = 8;
};

// One document is kept at a time: the colour ones take over a gigabyte.
const bench::BenchDocument& DocumentFor(DocumentKey key) {
    static std::unique_ptr<bench::BenchDocument> current;
    static bool currentPhoto = false;
    if (!current || current->kind != key.kind || current->compression != key.compression ||
        current->size != g_size || currentPhoto != key.photo || (!key.photo && current->layers != key.layers)) {
        current.reset();
        current = std::make_unique<bench::BenchDocument>(
            key.photo ? bench::MakePhotoDocument(key.compression, g_size)
                      : bench::MakeBenchDocument(key.kind, key.compression, g_size, key.layers));
        currentPhoto = key.photo;
    }
    return *current;
}

// Everything a host does for one file, from VwAllocProc to VwFreeProc.
// FNV-1a over the bytes.
uint64_t HashOf(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

bool BuildAndDeliver(const bench::BenchDocument& doc, uint64_t* rowsSeen, uint64_t* imageHash) {
    HostStreamFaults how;
    how.streamingInflateOnly = g_zlibHost;
    HostStream* stream = OpenBorrowedMemoryStream(doc.file.data(), doc.file.size(), how);
    HostContext host;
    host.recordCalls = false;
    bool ok = bench::RunFilter(stream, &host);
    ok = ok && host.image.done && host.image.problem.empty();
    *rowsSeen = host.image.rowsKept;
    if (imageHash != nullptr) *imageHash = HashOf(host.image.pixels);
    CloseHostStream(stream);
    return ok;
}

void BM_Section(benchmark::State& state, DocumentKey key) {
    const bench::BenchDocument& doc = DocumentFor(key);
    Measured& m = ResultFor(doc.name);
    m.bitmapBytes = doc.bitmapBytes;
    m.oneLayerBytes = doc.compositeBytes + doc.largestLayerBytes;
    m.channelBytes = doc.channelBytes;
    m.pixelLayers = int64_t(doc.size) * doc.size * doc.layers;
    for (auto _ : state) {
        GlobalResetPeakLiveBytes();
        const uint64_t before = GlobalLiveBytes();
        uint64_t rows = 0;
        const double kernelBefore = SystemSeconds();
        const uint64_t faultsBefore = PageFaults();
        const auto start = Clock::now();
        const bool ok = BuildAndDeliver(doc, &rows, nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double kernel = SystemSeconds() - kernelBefore;
        const uint64_t faults = PageFaults() - faultsBefore;
        state.SetIterationTime(seconds);
        if (!ok || rows != uint64_t(doc.size)) {
            m.failed = true;
            state.SkipWithError("the section build failed");
            break;
        }
        if (m.sectionSeconds == 0 || seconds < m.sectionSeconds) {
            m.kernelSeconds = kernel;
            m.pageFaults = faults;
        }
        KeepBest(m.sectionSeconds, seconds);
        m.peakBytes = std::max(m.peakBytes, GlobalPeakLiveBytes() - before);
    }
    // Once more, outside the timing, for the picture's fingerprint.
    uint64_t rows = 0;
    if (!m.failed && !BuildAndDeliver(doc, &rows, &m.imageHash)) m.failed = true;
    state.counters["Mpx_layers/s"] =
        benchmark::Counter(double(m.pixelLayers) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB"] = double(m.peakBytes) / 1e6;
    state.counters["peak/bitmaps"] = m.bitmapBytes ? double(m.peakBytes) / double(m.bitmapBytes) : 0;
    if (m.oneLayerBytes != 0) state.counters["peak/one_layer"] = double(m.peakBytes) / double(m.oneLayerBytes);
}

// The reader's share: the document read into its layer bitmaps and released.
void BM_Read(benchmark::State& state, DocumentKey key) {
    const bench::BenchDocument& doc = DocumentFor(key);
    Measured& m = ResultFor(doc.name);
    HostStreamFaults how;
    how.streamingInflateOnly = g_zlibHost;
    for (auto _ : state) {
        HostStream* stream = OpenBorrowedMemoryStream(doc.file.data(), doc.file.size(), how);
        const auto start = Clock::now();
        PspDocument psp;
        InitDocument(&psp, stream);
        const Status status = ReadDocument(&psp);
        ReleaseDocument(&psp);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        CloseHostStream(stream);
        state.SetIterationTime(seconds);
        if (status != kStatusOk) {
            state.SkipWithError("the document could not be read");
            return;
        }
        KeepBest(m.readSeconds, seconds);
    }
}

// The channel streams inflated into a buffer whose pages are already there,
// by libdeflate (the baseline) or by zlib.
void BM_Inflate(benchmark::State& state, DocumentKey key, bool byZlib) {
    const bench::BenchDocument& doc = DocumentFor(key);
    Measured& m = ResultFor(doc.name);
    uint64_t largest = 0;
    m.streamBytes = 0;
    for (const bench::ChannelStream& s : doc.zlibStreams) {
        largest = std::max(largest, s.plainBytes);
        m.streamBytes += s.deflated.size();
    }
    std::vector<uint8_t> out(largest);
    std::memset(out.data(), 1, out.size());  // the pages exist before the clock starts
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const bench::ChannelStream& s : doc.zlibStreams) {
            bool ok;
            if (byZlib) {
                uLongf size = static_cast<uLongf>(s.plainBytes);
                ok = uncompress(out.data(), &size, s.deflated.data(), static_cast<uLong>(s.deflated.size())) ==
                         Z_OK &&
                     size == s.plainBytes;
            } else {
                ok = libdeflate_zlib_decompress(d, s.deflated.data(), s.deflated.size(), out.data(),
                                                static_cast<size_t>(s.plainBytes), nullptr) == LIBDEFLATE_SUCCESS;
            }
            if (!ok) {
                state.SkipWithError("a channel did not inflate");
                libdeflate_free_decompressor(d);
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        KeepBest(byZlib ? m.zlibSeconds : m.baselineSeconds, seconds);
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.channelBytes));
}

// As many bytes as the channels hold, from the file's own bytes into a buffer
// whose pages are already there: the fastest any reading of them could be.
void BM_Memcpy(benchmark::State& state, DocumentKey key) {
    const bench::BenchDocument& doc = DocumentFor(key);
    Measured& m = ResultFor(doc.name);
    const size_t bytes = std::min<size_t>(doc.channelBytes, doc.file.size());
    std::vector<uint8_t> out(bytes);
    std::memset(out.data(), 1, out.size());
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(out.data(), doc.file.data(), bytes);
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        KeepBest(m.baselineSeconds, seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Register(const std::string& name, void (*run)(benchmark::State&, DocumentKey), DocumentKey key) {
    benchmark::RegisterBenchmark(name.c_str(), run, key)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A whole conversion as psp2png makes it, to BMP or PNG.
void BM_Convert(benchmark::State& state, DocumentKey key, ImageFormat format) {
    const bench::BenchDocument& doc = DocumentFor(key);
    Measured& m = ResultFor(doc.name);
    HostStreamFaults how;
    how.streamingInflateOnly = g_zlibHost;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bench::Conversion c = bench::ConvertDocument(doc, format, -1, how);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (!c.ok) {
            state.SkipWithError("the conversion failed");
            return;
        }
        KeepBest(format == ImageFormat::kPng ? m.pngSeconds : m.bmpSeconds, seconds);
        (format == ImageFormat::kPng ? m.pngBytes : m.bmpBytes) = c.fileBytes;
    }
}

void RegisterDocument(const std::string& k, DocumentKey key) {
    const std::string c = bench::CompressionName(key.compression);
    Register("section/" + k + "/" + c, BM_Section, key);
    Register("read/" + k + "/" + c, BM_Read, key);
    if (key.kind == bench::Kind::kColour) {
        for (ImageFormat f : {ImageFormat::kBmp, ImageFormat::kPng}) {
            benchmark::RegisterBenchmark(("convert-" + std::string(ImageFormatName(f)) + "/" + k + "/" + c).c_str(),
                                         BM_Convert, key, f)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    // The baselines right after their document, while it is still made.
    if (key.compression == pspw::kCompressionNone) Register("memcpy/" + k, BM_Memcpy, key);
    if (key.compression == pspw::kCompressionLz77) {
        benchmark::RegisterBenchmark(("inflate/" + k).c_str(), BM_Inflate, key, false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("inflate-zlib/" + k).c_str(), BM_Inflate, key, true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void RegisterAll() {
    const bench::Kind kinds[] = {bench::Kind::kColour, bench::Kind::kGrey, bench::Kind::kPalette};
    const uint16_t compressions[] = {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77};
    for (bench::Kind kind : kinds) {
        for (uint16_t compression : compressions) RegisterDocument(bench::KindName(kind), {kind, compression, false});
    }
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionLz77}) {
        RegisterDocument("photo24", {bench::Kind::kColour, compression, true});
    }
    // Four times the layers of the colour document, and the same memory when
    // each layer is blended as it is read.
    benchmark::RegisterBenchmark("section/colour24x32/zlib", BM_Section,
                                 DocumentKey{bench::Kind::kColour, pspw::kCompressionLz77, false, 32})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

void PrintSummary() {
    std::printf("\nSection build of %dx%d documents, 8 layers unless named (best of the iterations run)%s, kernels at %s\n",
                g_size, g_size, g_zlibHost ? ", host inflating with zlib only" : "", KernelLevelName());
    std::printf("%-18s %11s %10s %9s %8s %11s %9s %8s %8s %7s %13s %10s %10s %7s %8s  %s\n", "document",
                "section ms", "kernel ms", "faults", "read ms", "baseline ms", "ratio", "goal", "zlib ms", "packed",
                "Mpx-layers/s", "peak MB", "bitmaps MB", "peak/bm", "peak/1l", "image hash");
    for (const std::string& name : g_order) {
        const Measured& m = g_results[name];
        const bool zlib = name.find("/zlib") != std::string::npos;
        const bool raw = name.find("/raw") != std::string::npos;
        char ratio[32] = "-", goal[16] = "-";
        if (m.baselineSeconds > 0 && m.sectionSeconds > 0 && (zlib || raw)) {
            std::snprintf(ratio, sizeof ratio, "%.2fx", m.sectionSeconds / m.baselineSeconds);
            std::snprintf(goal, sizeof goal, "%s", zlib ? "<=1.5x" : "<=4x");
        }
        char baseline[32] = "-", zlibMs[32] = "-";
        if (m.baselineSeconds > 0) std::snprintf(baseline, sizeof baseline, "%.1f", m.baselineSeconds * 1e3);
        if (m.zlibSeconds > 0) std::snprintf(zlibMs, sizeof zlibMs, "%.1f", m.zlibSeconds * 1e3);
        char packed[32] = "-";
        if (m.streamBytes > 0) std::snprintf(packed, sizeof packed, "%.2fx", double(m.channelBytes) / m.streamBytes);
        char oneLayer[32] = "-";
        if (m.oneLayerBytes > 0) std::snprintf(oneLayer, sizeof oneLayer, "%.3f", double(m.peakBytes) / m.oneLayerBytes);
        std::printf("%-18s %11.1f %10.1f %9llu %8.1f %11s %9s %8s %8s %7s %13.1f %10.1f %10.1f %7.3f %8s  %016llx%s\n",
                    name.c_str(), m.sectionSeconds * 1e3, m.kernelSeconds * 1e3,
                    static_cast<unsigned long long>(m.pageFaults), m.readSeconds * 1e3, baseline, ratio, goal, zlibMs, packed,
                    m.sectionSeconds > 0 ? double(m.pixelLayers) / m.sectionSeconds / 1e6 : 0,
                    double(m.peakBytes) / 1e6, double(m.bitmapBytes) / 1e6,
                    m.bitmapBytes ? double(m.peakBytes) / double(m.bitmapBytes) : 0, oneLayer,
                    static_cast<unsigned long long>(m.imageHash), m.failed ? "  FAILED" : "");
    }
    std::printf("kernel: system time within the best build (fresh pages faulted in, blocks unmapped)\n");
    std::printf("faults: page faults within the best build\n");
    std::printf("read: the reader alone (document into layer bitmaps, then released)\n");
    std::printf("baseline: libdeflate inflate of the channel streams (zlib), memcpy of the channel bytes (raw);\n"
                "zlib ms: zlib's inflate of the same streams; packed: how far zlib got the channels down\n");
    std::printf("image hash: FNV-1a of the rows the host received (compare builds with it)\n");
    std::printf("peak: most global memory live during a build; goal peak/bm <= 1.2\n");
    std::printf("peak/1l: peak against the composite, its transparency and the largest layer, the least a build\n"
                "  that blends each layer as it is read needs (near 1: no layer is held beyond its turn)\n");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process max RSS (documents and baselines included): %.1f MB\n", usage.ru_maxrss / 1e3);

    std::printf("\nWhole conversions in process (build, delivery, writer, file closed), best run\n");
    std::printf("%-18s %10s %10s %9s %8s %10s\n", "document", "to BMP ms", "to PNG ms", "PNG adds", "goal", "PNG MB");
    for (const std::string& name : g_order) {
        const Measured& m = g_results[name];
        if (m.bmpSeconds == 0 || m.pngSeconds == 0) continue;
        std::printf("%-18s %10.1f %10.1f %8.0f%% %8s %10.2f\n", name.c_str(), m.bmpSeconds * 1e3, m.pngSeconds * 1e3,
                    (m.pngSeconds / m.bmpSeconds - 1) * 100, "<=25%", double(m.pngBytes) / 1e6);
    }
}

// The photo-like documents as files, for timing whole programs on them.
bool WriteFile(const std::string& path, const pspw::Bytes& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr && std::fclose(out) != 0) return false;
    if (!ok) std::fprintf(stderr, "could not write %s\n", path.c_str());
    else std::printf("%s\n", path.c_str());
    return ok;
}

int WriteDocuments(const std::string& folder) {
    const std::string many = folder + "/colour24x32-zlib-" + std::to_string(g_size) + ".psp";
    if (!WriteFile(many, bench::MakeBenchDocument(bench::Kind::kColour, pspw::kCompressionLz77, g_size, 32).file)) {
        return 1;
    }
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionLz77}) {
        const bench::BenchDocument doc = bench::MakePhotoDocument(compression, g_size);
        const std::string path = folder + "/photo24-" + bench::CompressionName(compression) + "-" +
                                 std::to_string(g_size) + ".psp";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        const bool ok = out != nullptr && std::fwrite(doc.file.data(), 1, doc.file.size(), out) == doc.file.size();
        if (out != nullptr && std::fclose(out) != 0) return 1;
        if (!ok) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flags first, so that Google Benchmark does not see them.
    std::string writeTo;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0) {
            g_size = std::max(64, std::atoi(argv[i] + 7));
        } else if (std::strcmp(argv[i], "--host-inflate=zlib") == 0) {
            g_zlibHost = true;
        } else if (std::strncmp(argv[i], "--write-documents=", 18) == 0) {
            writeTo = argv[i] + 18;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (!writeTo.empty()) return WriteDocuments(writeTo);
    // A level the processor lacks would only measure the level below it again.
    const char* cap = std::getenv("PSPFILTER_CPU");
    if (cap != nullptr && KernelLevelNamed(cap) < kKernelLevelCount && KernelLevelNamed(cap) > MachineKernelLevel()) {
        std::printf("kernels at %s: not offered by this processor\n", cap);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
