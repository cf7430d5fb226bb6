// Robustness sweeps over the whole section build: every allocation failing in
// turn, every prefix of a file, every header, chunk and rectangle field set to
// hostile values, and sizes that overflow or pass the memory limit.  Whatever
// the file, the build gives 0 or 0xFFFE, leaves no block and no stream alive,
// announces nothing when it fails and delivers every announced row when it
// succeeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compositor/render.h"
#include "compositor/tables.h"
#include "filter/proc_block.h"
#include "filter/vw_exports.h"
#include "reader/block_walker.h"
#include "tests/support/filter_drive.h"
#include "tests/support/live_blocks.h"
#include "tests/support/rich_documents.h"
#include "tools/writer/psp_writer.h"

#if !defined(_WIN32)
#include "platform/global_memory.h"
#endif

// Names the rich document in failure messages instead of its bytes.
void PrintTo(const RichRecipe& recipe, std::ostream* os) { *os << RichRecipeName(recipe); }

namespace {

using pspw::Bytes;

// What every run must keep, whatever the file.  `context` names the run.
void ExpectCleanOutcome(const DriveOutcome& out, size_t blocksBefore, const std::string& context) {
    EXPECT_EQ(LiveBlocks(), blocksBefore) << context << ": global memory blocks left alive";
    EXPECT_EQ(out.liveHostStreams, 0u) << context << ": host streams left open";
    EXPECT_TRUE(out.sectionStatus == kVwStatusOk || out.sectionStatus == kVwStatusFailed ||
                out.sectionStatus == 0xFFFF)  // 0xFFFF: the per-open block itself was refused
        << context << ": section status " << out.sectionStatus;
    const HostImage& image = out.image;
    if (out.sectionStatus == kVwStatusOk) {
        EXPECT_TRUE(image.haveHeader) << context;
        EXPECT_TRUE(image.done) << context << ": delivery never finished";
        EXPECT_TRUE(image.problem.empty()) << context << ": " << image.problem;
        EXPECT_EQ(image.rowsKept, image.header.height) << context;
        EXPECT_EQ(image.rowsDropped, 0u) << context;
    } else {
        EXPECT_FALSE(image.haveHeader) << context << ": a failed build announced a bitmap";
        EXPECT_FALSE(image.paletteStarted) << context;
        EXPECT_EQ(image.rowsKept + image.rowsDropped, 0u) << context;
    }
}

DriveOutcome RunClean(const Bytes& file, const std::string& context, const HostStreamFaults& faults = {}) {
    const size_t before = LiveBlocks();
    DriveOutcome out = DriveFilter(file, faults);
    ExpectCleanOutcome(out, before, context);
    return out;
}

// The parts of a result a viewer shows: size, depth, palette and pixels.
void ExpectSameImage(const HostImage& got, const HostImage& want, const std::string& context) {
    EXPECT_EQ(got.header.width, want.header.width) << context;
    EXPECT_EQ(got.header.height, want.header.height) << context;
    EXPECT_EQ(got.header.bitDepth, want.header.bitDepth) << context;
    EXPECT_TRUE(got.palette == want.palette) << context << ": palette differs";
    EXPECT_TRUE(got.pixels == want.pixels) << context << ": pixels differ";
}

// MoveBlocksOnLock turns every movable block's address over at each first
// lock, so that an address kept past its unlock reads freed memory (caught by
// the sanitizers and valgrind), for the length of one sweep.  LiveByteCap
// lowers the cap on all live blocks together for one test.  The system's own
// global memory (Windows builds) has neither hook; there the address space of
// the 32-bit process is the cap.
#if !defined(_WIN32)
struct MoveBlocksOnLock {
    MoveBlocksOnLock() { GlobalSetMoveOnLock(1); }
    ~MoveBlocksOnLock() { GlobalSetMoveOnLock(0); }
};

struct LiveByteCap {
    explicit LiveByteCap(uint64_t bytes) { GlobalSetLiveByteLimit(bytes); }
    ~LiveByteCap() { GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit); }
};
#else
struct MoveBlocksOnLock {
    MoveBlocksOnLock() {}  // no moving blocks there; user-provided, so not an unused variable
};
struct LiveByteCap {
    explicit LiveByteCap(uint64_t) {}
};
#endif

// A valid file for the sweeps, in either framing.
struct SweepFile {
    std::string name;
    Bytes bytes;
    uint16_t compression;
};

void PrintTo(const SweepFile& file, std::ostream* os) { *os << file.name; }

SweepFile FromRecipe(const RichRecipe& recipe) {
    return {RichRecipeName(recipe), pspw::WritePsp(RichDocument(recipe)), recipe.compression};
}

SweepFile FromLaterRecipe(const LaterRecipe& recipe) { return {LaterRecipeName(recipe), LaterRichFile(recipe), recipe.compression}; }

std::vector<RichRecipe> TruncationRecipes() {
    std::vector<RichRecipe> recipes;
    for (const RichRecipe& recipe : RichRecipesOfEveryDepthAndCompression()) {
        const bool wanted = (recipe.bitDepth == 24 && recipe.compression == pspw::kCompressionRle) ||
                            (recipe.bitDepth == 8 && !recipe.greyscale && recipe.compression == pspw::kCompressionLz77) ||
                            (recipe.bitDepth == 1 && recipe.compression == pspw::kCompressionNone) ||
                            (recipe.bitDepth == 4 && recipe.compression == pspw::kCompressionRle);
        if (wanted) recipes.push_back(recipe);
    }
    return recipes;
}

// Every depth and compression, and the later framing's files.
std::vector<SweepFile> AllocationSweepFiles() {
    std::vector<SweepFile> files;
    for (const RichRecipe& recipe : RichRecipesOfEveryDepthAndCompression()) files.push_back(FromRecipe(recipe));
    for (const LaterRecipe& recipe : LaterRecipesOfSeveralVersions()) files.push_back(FromLaterRecipe(recipe));
    return files;
}

// A few of each framing.
std::vector<SweepFile> TruncationSweepFiles() {
    std::vector<SweepFile> files;
    for (const RichRecipe& recipe : TruncationRecipes()) files.push_back(FromRecipe(recipe));
    const std::vector<LaterRecipe> later = LaterRecipesOfSeveralVersions();
    files.push_back(FromLaterRecipe(later.front()));
    files.push_back(FromLaterRecipe(later[3]));  // format 10.0, a stand-in composite
    files.push_back(FromLaterRecipe(later.back()));  // 16-bit samples, a JPEG composite
    return files;
}

std::string SweepTestName(const testing::TestParamInfo<SweepFile>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// Allocation failures: the n-th allocation of the build fails, for n = 1, 2,
// ... until one build runs without reaching the injected failure.

class EveryAllocationFailing : public testing::TestWithParam<SweepFile> {};

TEST_P(EveryAllocationFailing, InTurnFailsCleanlyOrChangesNothing) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    MoveBlocksOnLock moving;
    const Bytes& file = GetParam().bytes;
    const DriveOutcome reference = RunClean(file, "without failures");
    ASSERT_EQ(reference.sectionStatus, kVwStatusOk);

    bool reachedEnd = false;
    for (uint64_t n = 1; n < 10000 && !reachedEnd; ++n) {
        const uint64_t allocationsBefore = AllocationCount();
        FailNthAllocation(n);
        const std::string context = "allocation " + std::to_string(n) + " failing";
        const DriveOutcome out = RunClean(file, context);
        FailNthAllocation(0);
        reachedEnd = AllocationCount() - allocationsBefore < n;
        if (reachedEnd) {
            EXPECT_EQ(out.sectionStatus, kVwStatusOk) << context;
        } else if (out.sectionStatus == kVwStatusOk) {
            // A build that got over a refused block must still show the file.
            ExpectSameImage(out.image, reference.image, context);
        }
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(reachedEnd);
}

INSTANTIATE_TEST_SUITE_P(Sweep, EveryAllocationFailing, testing::ValuesIn(AllocationSweepFiles()), SweepTestName);

// ---------------------------------------------------------------------------
// Truncation: every prefix of a few files, and reads that fail from every
// position on.

class TruncatedFile : public testing::TestWithParam<SweepFile> {};

TEST_P(TruncatedFile, EveryPrefixFailsCleanlyAndTheWholeFileSucceeds) {
    const Bytes& file = GetParam().bytes;
    for (size_t length = 0; length < file.size(); ++length) {
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        RunClean(prefix, "prefix of " + std::to_string(length) + " bytes");
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(RunClean(file, "whole file").sectionStatus, kVwStatusOk);
}

TEST_P(TruncatedFile, ReadsFailingFromAnyPositionFailCleanly) {
    const Bytes& file = GetParam().bytes;
    const DriveOutcome reference = RunClean(file, "unchanged");
    for (size_t position = 0; position < file.size(); ++position) {
        HostStreamFaults faults;
        faults.failReadsFrom = position;
        const std::string context = "reads failing from " + std::to_string(position);
        const DriveOutcome out = RunClean(file, context, faults);
        // Every byte of the file is needed, except perhaps the end of a
        // compressed stream, which the inflater may never ask for.
        if (GetParam().compression != pspw::kCompressionLz77) {
            EXPECT_EQ(out.sectionStatus, kVwStatusFailed) << context;
        }
        if (out.sectionStatus == kVwStatusOk) ExpectSameImage(out.image, reference.image, context);
        if (testing::Test::HasFailure()) return;
    }
}

TEST_P(TruncatedFile, HostDeliveringShortReadsOrRefusingDerivedStreamsFailsCleanly) {
    const SweepFile& file = GetParam();
    struct Case {
        const char* name;
        HostStreamFaults faults;
    };
    HostStreamFaults oneByteReads;
    oneByteReads.maxReadBytes = 1;
    HostStreamFaults noRange;
    noRange.refuseDerivedKind = kDerivedRangeStream;
    HostStreamFaults noInflate;
    noInflate.refuseDerivedKind = kDerivedInflateStream;
    const Case cases[] = {{"one-byte reads", oneByteReads}, {"no range stream", noRange}, {"no inflater", noInflate}};
    for (const Case& c : cases) {
        const DriveOutcome out = RunClean(file.bytes, c.name, c.faults);
        // Only LZ77 files need derived streams; the filter reads whole
        // records in one request, so a host that hands out single bytes
        // cannot serve it.
        const bool needsWhatIsRefused = c.faults.maxReadBytes != 0 || file.compression == pspw::kCompressionLz77;
        EXPECT_EQ(out.sectionStatus, needsWhatIsRefused ? kVwStatusFailed : kVwStatusOk) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, TruncatedFile, testing::ValuesIn(TruncationSweepFiles()), SweepTestName);

// ---------------------------------------------------------------------------
// Corruption: every field of every block header and chunk, in turn, set to
// values at the edges of its type.

uint32_t ReadU32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t ReadU16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

struct Field {
    size_t offset;  // in the file
    size_t size;    // 1, 2, 4 or 8 (8: a double)
    std::string name;
    bool inert;  // nothing a viewer sees may change with it
};

// Lists the fields of a file laid out as the writer lays it out.
class FieldMap {
public:
    explicit FieldMap(const Bytes& file) : file_(file) { Walk(); }
    const std::vector<Field>& fields() const { return fields_; }

private:
    void Add(size_t offset, size_t size, std::string name, bool inert = false) {
        if (offset + size <= file_.size()) fields_.push_back({offset, size, std::move(name), inert});
    }

    // The 14-byte header at `at`; the lengths of the blocks read here are
    // not consulted, their contents say where the next block starts.
    void AddBlockHeader(size_t at, const std::string& block, bool lengthConsulted) {
        Add(at, 1, block + " marker");
        Add(at + 4, 2, block + " id");
        Add(at + 6, 4, block + " chunk length");
        Add(at + 10, 4, block + " total length", !lengthConsulted);
    }

    void Walk() {
        Add(0, 1, "signature");
        Add(27, 1, "signature end");
        Add(32, 2, "major version");
        Add(34, 2, "minor version");
        size_t at = 36;
        uint16_t layerCount = 0;
        while (at + 14 <= file_.size()) {
            const uint16_t id = ReadU16(file_, at + 4);
            const uint32_t chunk = ReadU32(file_, at + 6);
            const uint32_t total = ReadU32(file_, at + 10);
            const size_t body = at + 14;
            if (id == pspw::kBlockAttributes) {
                AddBlockHeader(at, "attributes", false);
                Add(body + 0, 4, "width");
                Add(body + 4, 4, "height");
                Add(body + 8, 8, "resolution", true);
                Add(body + 16, 1, "resolution metric", true);
                Add(body + 17, 2, "compression");
                Add(body + 19, 2, "bit depth");
                Add(body + 21, 2, "planes", true);
                Add(body + 23, 4, "colours", true);
                Add(body + 27, 1, "greyscale");
                Add(body + 28, 4, "image size", true);
                Add(body + 32, 4, "active layer", true);
                Add(body + 36, 2, "layer count");
                layerCount = ReadU16(file_, body + 36);
                at = body + chunk;
            } else if (id == pspw::kBlockPalette) {
                AddBlockHeader(at, "palette", false);
                Add(body, 4, "palette count");
                at = body + chunk + 4ull * ReadU32(file_, body);
            } else if (id == pspw::kBlockLayerBank) {
                AddBlockHeader(at, "layer bank", false);
                at = WalkLayers(body + chunk, layerCount);
            } else {
                AddBlockHeader(at, "block " + std::to_string(id), true);
                at = body + total;
            }
        }
    }

    size_t WalkLayers(size_t at, uint16_t count) {
        for (uint16_t layer = 0; layer < count && at + 14 <= file_.size(); ++layer) {
            const std::string l = "layer " + std::to_string(layer) + " ";
            AddBlockHeader(at, l + "block", false);
            const size_t chunk = at + 14;
            Add(chunk, 1, l + "name", true);
            Add(chunk + 256, 1, l + "type", true);
            static const char* const kRects[] = {"image rect", "saved rect", "mask rect", "saved mask rect"};
            static const size_t kRectOffsets[] = {257, 273, 294, 310};
            static const char* const kSides[] = {" left", " top", " right", " bottom"};
            for (int r = 0; r < 4; ++r)
                for (int s = 0; s < 4; ++s) Add(chunk + kRectOffsets[r] + 4 * s, 4, l + kRects[r] + kSides[s]);
            Add(chunk + 289, 1, l + "opacity");
            Add(chunk + 290, 1, l + "blend mode");
            Add(chunk + 291, 1, l + "visible");
            Add(chunk + 292, 1, l + "transparency protected", true);
            Add(chunk + 293, 1, l + "link group", true);
            Add(chunk + 326, 1, l + "mask linked", true);
            Add(chunk + 327, 1, l + "mask disabled");
            Add(chunk + 328, 1, l + "invert mask", true);
            Add(chunk + 329, 2, l + "blend range count");
            Add(chunk + 331, 4, l + "blend ranges");
            Add(chunk + 371, 2, l + "bitmap count", true);
            Add(chunk + 373, 2, l + "channel count");
            const uint16_t channels = ReadU16(file_, chunk + 373);
            at = chunk + ReadU32(file_, at + 6);
            for (uint16_t c = 0; c < channels && at + 14 <= file_.size(); ++c) {
                const std::string name = l + "channel " + std::to_string(c) + " ";
                AddBlockHeader(at, name + "block", false);
                const size_t body = at + 14;
                Add(body, 4, name + "compressed length");
                Add(body + 4, 4, name + "uncompressed length", true);
                Add(body + 8, 2, name + "bitmap type");
                Add(body + 10, 2, name + "channel type");
                at = body + ReadU32(file_, at + 6) + ReadU32(file_, body);
            }
        }
        return at;
    }

    const Bytes& file_;
    std::vector<Field> fields_;
};

std::vector<uint64_t> EdgeValues(size_t size) {
    switch (size) {
        case 1: return {0, 1, 0x7F, 0xFF};
        case 2: return {0, 1, 0x7FFF, 0x8000, 0xFFFF};
        default: return {0, 1, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    }
}

std::vector<double> EdgeResolutions() {
    return {0.0, -1.0, 1e300, -1e300, 4294967296.0, std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN()};
}

Bytes WithField(const Bytes& file, const Field& field, uint64_t value) {
    Bytes changed = file;
    for (size_t i = 0; i < field.size; ++i) changed[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return changed;
}

class CorruptedFile : public testing::TestWithParam<RichRecipe> {};

TEST_P(CorruptedFile, EveryFieldAtItsEdgesFailsCleanlyOrShowsTheSameImageWhenUnused) {
    const Bytes file = pspw::WritePsp(RichDocument(GetParam()));
    const DriveOutcome reference = RunClean(file, "unchanged");
    ASSERT_EQ(reference.sectionStatus, kVwStatusOk);
    const FieldMap map(file);
    ASSERT_GT(map.fields().size(), 100u);  // the walk found the layers and channels
    for (const Field& field : map.fields()) {
        std::vector<uint64_t> values;
        if (field.size == 8) {
            for (double d : EdgeResolutions()) {
                uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                values.push_back(bits);
            }
        } else {
            values = EdgeValues(field.size);
        }
        for (uint64_t value : values) {
            const std::string context = field.name + " = " + std::to_string(value);
            const DriveOutcome out = RunClean(WithField(file, field, value), context);
            if (field.inert) {
                EXPECT_EQ(out.sectionStatus, kVwStatusOk) << context;
                if (out.sectionStatus == kVwStatusOk) ExpectSameImage(out.image, reference.image, context);
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, CorruptedFile, testing::ValuesIn(TruncationRecipes()),
                         [](const testing::TestParamInfo<RichRecipe>& info) { return RichRecipeName(info.param); });

// ---------------------------------------------------------------------------
// Hostile sizes: byte sizes that overflow 32 bits or pass the block limit
// fail at once, never truncated to something that fits.

// The status the build's first failing step gives (reading, then rendering),
// as the section builder sees it before it becomes 0xFFFE.  A size that is
// refused shows as 101 or 102; a size truncated on its way would instead
// misread the file (202, 331) or succeed.
Status FirstFailingStatus(const Bytes& file) {
    HostStream* stream = OpenBorrowedMemoryStream(file.data(), file.size());
    ProcBlock* pb = VwAllocProc();
    PspDocument doc;
    InitDocument(&doc, stream);
    Status status = ReadDocument(&doc);
    if (status == kStatusOk) status = BuildTables(&pb->tables);
    if (status == kStatusOk) {
        status = RenderDocument(&doc, &pb->tables);
        FreeTables(&pb->tables);
    }
    FreeBlock(doc.resultDib);
    doc.resultDib = 0;
    ReleaseDocument(&doc);
    VwFreeProc(pb);
    CloseHostStream(stream);
    return status;
}

bool RefusedAsTooLarge(Status status) { return status == kStatusInvalid || status == kStatusNoMemory; }

pspw::Document TwoLayerDocument(int32_t width, int32_t height, uint16_t bitDepth) {
    pspw::Document doc;
    doc.width = width;
    doc.height = height;
    doc.bitDepth = bitDepth;
    doc.greyscale = bitDepth == 8;
    for (int i = 0; i < 2; ++i) {
        pspw::Layer layer = pspw::MakeLayer({0, 0, 1, 1});
        layer.channels = bitDepth == 24 ? pspw::RgbChannels(1, 1, {10, 20, 30})
                                        : std::vector<pspw::Channel>{pspw::ByteChannel(1, 1, {77})};
        doc.layers.push_back(layer);
    }
    return doc;
}

struct CanvasCase {
    const char* name;
    int32_t width;
    int32_t height;
    uint16_t bitDepth;
    bool shown;
};

void PrintTo(const CanvasCase& c, std::ostream* os) { *os << c.name; }

class HostileCanvas : public testing::TestWithParam<CanvasCase> {};

TEST_P(HostileCanvas, FailsUnlessItFitsTheCanvasAndTheBlockLimit) {
    const CanvasCase c = GetParam();
    const Bytes file = pspw::WritePsp(TwoLayerDocument(c.width, c.height, c.bitDepth));
    const DriveOutcome out = RunClean(file, c.name);
    EXPECT_EQ(out.sectionStatus, c.shown ? kVwStatusOk : kVwStatusFailed);
    if (!c.shown) {
        EXPECT_PRED1(RefusedAsTooLarge, FirstFailingStatus(file));
    }
    if (c.shown && out.sectionStatus == kVwStatusOk) {
        EXPECT_EQ(out.image.header.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(out.image.header.height, static_cast<uint32_t>(c.height));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HostileCanvas,
    testing::Values(
        // The canvas is made with 16-bit sides: one more must not wrap to 0.
        CanvasCase{"widest", 65535, 1, 8, true}, CanvasCase{"tallest", 1, 65535, 8, true},
        CanvasCase{"one_too_wide", 65536, 1, 8, false}, CanvasCase{"one_too_tall", 1, 65536, 8, false},
        CanvasCase{"wraps_to_one", 65537, 1, 24, false},
        // Stride times height beyond 32 bits, and beyond the block limit.
        CanvasCase{"bytes_past_32_bits", 40000, 40000, 24, false},
        CanvasCase{"past_block_limit", 20000, 20000, 24, false},
        CanvasCase{"negative_width", -5, 4, 24, false}, CanvasCase{"negative_height", 4, -5, 24, false},
        CanvasCase{"zero_width", 0, 4, 24, false}, CanvasCase{"largest_int", 0x7FFFFFFF, 0x7FFFFFFF, 24, false},
        CanvasCase{"smallest_int", std::numeric_limits<int32_t>::min(), 1, 8, false}),
    [](const testing::TestParamInfo<CanvasCase>& info) { return std::string(info.param.name); });

struct LayerCase {
    const char* name;
    pspw::Rect imageRect;
    pspw::Rect maskRect;
    uint16_t bitDepth;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class HostileLayer : public testing::TestWithParam<LayerCase> {};

TEST_P(HostileLayer, RectangleWhoseBitmapCannotBeMadeFailsCleanly) {
    const LayerCase c = GetParam();
    pspw::Document doc = TwoLayerDocument(4, 4, c.bitDepth);
    pspw::Layer& layer = doc.layers[1];
    layer.imageRect = c.imageRect;
    layer.savedRect = pspw::Rect{0, 0, 1, 1};
    layer.maskRect = c.maskRect;
    layer.savedMaskRect = pspw::Rect{0, 0, 1, 1};
    layer.channels.push_back(pspw::ByteChannel(1, 1, {200}, pspw::kBitmapTransparency));
    layer.channels.push_back(pspw::ByteChannel(1, 1, {200}, pspw::kBitmapUserMask));
    const Bytes file = pspw::WritePsp(doc);
    const DriveOutcome out = RunClean(file, c.name);
    EXPECT_EQ(out.sectionStatus, kVwStatusFailed);
    EXPECT_PRED1(RefusedAsTooLarge, FirstFailingStatus(file));
}

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Sizes, HostileLayer,
    testing::Values(
        // right - left itself overflows a signed 32-bit value.
        LayerCase{"width_overflows_int", {kIntMin, 0, kIntMax, 1}, {0, 0, 1, 1}, 8},
        LayerCase{"height_overflows_int", {0, kIntMin, 1, kIntMax}, {0, 0, 1, 1}, 24},
        LayerCase{"bytes_past_32_bits", {0, 0, 70000, 70000}, {0, 0, 1, 1}, 24},
        LayerCase{"past_block_limit", {0, 0, 20000, 20000}, {0, 0, 1, 1}, 24},
        LayerCase{"mask_past_block_limit", {0, 0, 1, 1}, {0, 0, 40000, 40000}, 8},
        LayerCase{"mask_width_overflows_int", {0, 0, 1, 1}, {kIntMin, 0, kIntMax, 1}, 8}),
    [](const testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

TEST(HostileCounts, PaletteCountWhoseBytesPassTheLimitFails) {
    for (uint32_t count : {0xFFFFFFFFu, 0x40000001u, 0x80000000u}) {
        pspw::Document doc = TwoLayerDocument(2, 2, 8);
        doc.greyscale = 0;
        doc.palette = pspw::GreyPalette(256);
        doc.paletteCount = count;
        const Bytes file = pspw::WritePsp(doc);
        EXPECT_EQ(RunClean(file, "palette count " + std::to_string(count)).sectionStatus, kVwStatusFailed);
        EXPECT_PRED1(RefusedAsTooLarge, FirstFailingStatus(file)) << count;
    }
}

TEST(HostileCounts, LayerCountFarBeyondTheLayersStoredFails) {
    pspw::Document doc = TwoLayerDocument(2, 2, 24);
    doc.layerCount = 65535;
    EXPECT_EQ(RunClean(pspw::WritePsp(doc), "65535 layers claimed").sectionStatus, kVwStatusFailed);
}

// 65535 layers stored, each claiming a bitmap of 16 MB, far more than the
// cap (standing in for a 32-bit address space that is nearly full already)
// could hold at once: each layer is blended as it is read and needs a bitmap
// only as large as what of it can show, so the document converts.  Every
// layer is an opaque grey 0 over the whole canvas.
TEST(HostileCounts, ManyHugeLayersConvertWithinAFewMegabytes) {
    LiveByteCap cap(64ull << 20);
    pspw::Document doc;
    doc.width = 4;
    doc.height = 4;
    doc.bitDepth = 8;
    doc.greyscale = 1;
    pspw::Layer layer = pspw::MakeLayer({0, 0, 4000, 4000});
    layer.savedRect = pspw::Rect{0, 0, 0, 0};
    layer.channels.push_back(pspw::ByteChannel(0, 0, {}));
    doc.layers.assign(65535, layer);
    const Bytes file = pspw::WritePsp(doc);
    const DriveOutcome out = RunClean(file, "65535 huge layers");
    ASSERT_EQ(out.sectionStatus, kVwStatusOk);
    ASSERT_EQ(out.image.rowsKept, 4u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(out.image.Row(y)[x], 0) << x << "," << y;
}

// Layers without pixels at huge places cost no memory, and the first one
// that reaches the composite ends the build: all 65535 are read, none is
// drawn, and the build fails as a layer without an image bitmap.
TEST(HostileCounts, ManyHugeLayersWithoutPixelsFail) {
    pspw::Document doc = TwoLayerDocument(4, 4, 8);
    pspw::Layer layer = pspw::MakeLayer({-30000, -30000, 30000, 30000});
    doc.layers.resize(65535, layer);
    EXPECT_EQ(RunClean(pspw::WritePsp(doc), "65535 empty huge layers").sectionStatus, kVwStatusFailed);
}

}  // namespace
