// The kernel table at every instruction-set level this machine offers: every
// slot filled where the plain table has a routine, and every routine giving
// the plain routine's bytes, composite, transparency and guard bytes alike,
// over rows of every shape the blending pass hands over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blend/kernels.h"
#include "compositor/blend_ranges.h"
#include "tests/support/blend_rows.h"
#include "tests/support/kernel_tables.h"

namespace {

using blend_test::FasterTables;
using blend_test::PlainKernels;
using blend_test::TableAt;
using blend_test::TablesFixture;

TEST(KernelTable, EveryLevelFillsTheSlotsThePlainTableFills) {
    for (int level = kKernelPlain; level <= MachineKernelLevel(); ++level) {
        KernelTable table;
        ASSERT_EQ(BuildKernelTable(static_cast<KernelLevel>(level), &table), level);
        EXPECT_EQ(table.level, level);
        for (int mode = 0; mode < 256; ++mode) {
            for (uint32_t bpp : {1u, 3u}) {
                const RowRoutine plain = KernelRowRoutine(&PlainKernels(), static_cast<uint8_t>(mode), bpp);
                const RowRoutine routine = KernelRowRoutine(&table, static_cast<uint8_t>(mode), bpp);
                EXPECT_EQ(routine == nullptr, plain == nullptr) << KernelLevelName(table.level) << " mode " << mode;
            }
        }
    }
}

// A cap above what the processor has takes the processor's level; a cap
// below it takes the cap.
TEST(KernelTable, TheLevelTakenIsTheLowerOfCapAndMachine) {
    const KernelLevel machine = MachineKernelLevel();
    for (int cap = kKernelPlain; cap < kKernelLevelCount; ++cap) {
        KernelTable table;
        const KernelLevel want = cap < machine ? static_cast<KernelLevel>(cap) : machine;
        EXPECT_EQ(BuildKernelTable(static_cast<KernelLevel>(cap), &table), want) << "cap " << cap;
    }
}

TEST(KernelTable, LevelNamesGoBothWays) {
    const char* names[] = {"plain", "sse2", "ssse3", "avx2", "avx512"};
    for (int level = 0; level < kKernelLevelCount; ++level) {
        EXPECT_STREQ(KernelLevelName(static_cast<KernelLevel>(level)), names[level]);
        EXPECT_EQ(KernelLevelNamed(names[level]), level);
    }
    EXPECT_EQ(KernelLevelNamed("AVX2"), kKernelLevelCount);
    EXPECT_EQ(KernelLevelNamed(""), kKernelLevelCount);
    EXPECT_EQ(KernelLevelNamed("avx"), kKernelLevelCount);
}

// The filter's own table follows PSPFILTER_CPU as this process was given it.
TEST(KernelTable, TheFilterTableIsTheMachineLevelUnderTheCap) {
    const char* cap = std::getenv("PSPFILTER_CPU");
    KernelLevel want = MachineKernelLevel();
    if (cap != nullptr && KernelLevelNamed(cap) < want) want = KernelLevelNamed(cap);
    EXPECT_EQ(Kernels()->level, want);
    EXPECT_STREQ(KernelLevelName(), KernelLevelName(want));
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        EXPECT_EQ(SelectRowRoutine(static_cast<uint8_t>(mode), 3), Kernels()->colourRows[mode]);
        EXPECT_EQ(SelectRowRoutine(static_cast<uint8_t>(mode), 1), Kernels()->greyRows[mode]);
    }
}

struct KernelRows : blend_test::RandomRowsFixture {
    KernelRows() : RandomRowsFixture(20270102) {}

    // A row of runs, long and short, of value 0, of 255 and of anything.
    void Runs(uint8_t* row, size_t n, int zeroShare, int fullShare, int maxRun) {
        for (size_t k = 0; k < n;) {
            const int pick = int(random() % 100);
            const size_t run = 1 + random() % uint32_t(maxRun);
            for (size_t r = 0; r < run && k < n; ++r) {
                row[k++] = pick < zeroShare ? 0 : pick < zeroShare + fullShare ? 255 : Byte();
            }
        }
    }

    // The usual ranges, and any layer range on one channel besides.
    BlendRangeTables TypicalRanges() {
        const uint8_t other[4] = {Byte(), Byte(), Byte(), Byte()};
        return blend_test::TypicalRanges(int(random() % kBlendRangeChannels), other);
    }
};

// How the rows of one case are laid out.
struct RowShape {
    const char* name;
    int32_t pixels;
    int zeroShare, fullShare, maxRun;  // coverage runs (shares in percent)
    int openShare;                     // transparency runs that are not 255
};

// An opaque composite broken now and then by a partly transparent stretch,
// coverage in long runs (a disc's inside and outside, a ramp of a mask),
// rows around each vector width, single pixels, rows of anything, a long
// soft edge over a composite mostly not opaque.
constexpr RowShape kShapes[] = {
    {"disc inside and outside", 613, 45, 45, 200, 0},
    {"mask ramp, opaque beneath", 500, 10, 10, 40, 0},
    {"opaque with holes", 613, 30, 30, 70, 15},
    {"mostly open beneath", 257, 20, 20, 30, 70},
    {"one vector", 16, 0, 50, 16, 0},
    {"under one vector", 15, 0, 0, 15, 0},
    {"one vector and one", 17, 0, 0, 17, 0},
    {"two vectors", 32, 0, 50, 32, 0},
    {"under two vectors", 31, 0, 0, 31, 0},
    {"two vectors and one", 33, 0, 0, 33, 0},
    {"four vectors and one", 65, 0, 60, 65, 0},
    {"eight vectors less one", 127, 5, 60, 64, 5},
    {"a hundred and thirty", 130, 0, 90, 130, 0},
    {"single pixels", 300, 33, 33, 1, 10},
    {"anything anywhere", 613, 25, 25, 1, 50},
    {"long runs over anything", 613, 25, 25, 60, 50},
    {"soft mask over an open composite", 613, 5, 5, 200, 90},
};

// One row through one routine and through the plain one; false and a
// message where a byte differs.
struct RowCase {
    int32_t pixels;
    uint32_t bpp;
    bool trackTransparency, haveCoverage;
    uint32_t opacity;
    const BlendRangeTables* ranges;
    size_t offset;  // bytes before the run in every buffer, so runs start anywhere
};

constexpr size_t kGuard = 16;

// Calls check for every slot of every level above plain that holds a
// routine other than the plain one.
template <typename Check>
void ForEachFasterRoutine(Check check) {
    for (const KernelTable& table : FasterTables()) {
        for (uint32_t bpp : {1u, 3u}) {
            for (int mode = 0; mode < kBlendModeCount; ++mode) {
                const RowRoutine routine = KernelRowRoutine(&table, static_cast<uint8_t>(mode), bpp);
                const RowRoutine plain = KernelRowRoutine(&PlainKernels(), static_cast<uint8_t>(mode), bpp);
                if (routine != plain) check(table, bpp, mode, routine, plain);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

std::string Compare(RowRoutine routine, RowRoutine plain, const RowCase& c, const std::vector<uint8_t>& composite,
                    const std::vector<uint8_t>& transparency, const std::vector<uint8_t>& layer,
                    const std::vector<uint8_t>& coverage, const PixelTables* pt, int32_t layerX, int32_t layerY) {
    std::vector<uint8_t> fastComposite = composite, fastTransparency = transparency;
    std::vector<uint8_t> plainComposite = composite, plainTransparency = transparency;
    BlendRowContext a{fastComposite.data() + c.offset * c.bpp,
                      c.trackTransparency ? fastTransparency.data() + c.offset : nullptr,
                      layer.data() + c.offset * c.bpp,
                      c.haveCoverage ? coverage.data() + c.offset : nullptr,
                      c.pixels,
                      c.opacity,
                      c.ranges,
                      layerX,
                      layerY};
    BlendRowContext b = a;
    b.compositeRow = plainComposite.data() + c.offset * c.bpp;
    b.compositeTransparencyRow = c.trackTransparency ? plainTransparency.data() + c.offset : nullptr;
    routine(&a, pt);
    plain(&b, pt);
    if (fastComposite != plainComposite) return "composite differs";
    if (fastTransparency != plainTransparency) return "transparency differs";
    return "";
}

TEST_F(KernelRows, EveryLevelsRoutinesGiveThePlainBytesOverEveryRowShape) {
    if (FasterTables().empty()) GTEST_SKIP() << "this build has the plain routines alone";
    ForEachFasterRoutine([&](const KernelTable& table, uint32_t bpp, int mode, RowRoutine routine, RowRoutine plain) {
        for (const RowShape& shape : kShapes) {
            for (int trial = 0; trial < 24; ++trial) {
                RowCase c{shape.pixels,
                          bpp,
                          trial % 6 != 5,
                          trial % 5 != 4,
                          trial % 3 == 0   ? 255u
                          : trial % 3 == 1 ? (trial % 2 ? 160u : 1u)
                                           : Byte(),
                          nullptr,
                          static_cast<size_t>(random() % 16)};
                // No ranges, the all-pass ones, the usual ones, any.
                BlendRangeTables ranges = trial % 4 == 1   ? TypicalRanges()
                                          : trial % 4 == 2 ? RandomTables()
                                                           : blend_test::DefaultRanges();
                if (trial % 8 != 0) c.ranges = &ranges;
                const size_t n = size_t(shape.pixels) + c.offset;
                std::vector<uint8_t> composite(n * bpp + kGuard), transparency(n + kGuard, 255);
                std::vector<uint8_t> layer(n * bpp), coverage(n);
                for (uint8_t& b : composite) b = Byte();
                for (uint8_t& b : layer) b = Byte();
                Runs(coverage.data(), n, shape.zeroShare, shape.fullShare, shape.maxRun);
                if (shape.openShare > 0) Runs(transparency.data(), n, 0, 100 - shape.openShare, 40);
                // Now and then a layer or composite of one colour, so that a lane
                // mix-up cannot hide behind random bytes.
                if (trial % 7 == 3) std::memset(layer.data(), Byte(), layer.size());
                const std::string diff =
                    Compare(routine, plain, c, composite, transparency, layer, coverage, pt, trial, trial * 3);
                ASSERT_EQ(diff, "") << KernelLevelName(table.level) << ", mode " << mode << ", bpp " << bpp << ", "
                                    << shape.name << ", trial " << trial;
            }
        }
    });
}

// Every run length from nothing (and less) to past two 512-bit vectors of
// colour, each start byte of a vector, every opacity class, and the row
// kinds one by one: no coverage, coverage all 0, all 255, anything; a
// transparency row opaque, open, anything or none.
TEST_F(KernelRows, EveryLevelsRoutinesGiveThePlainBytesAtEveryRunLength) {
    if (FasterTables().empty()) GTEST_SKIP() << "this build has the plain routines alone";
    const BlendRangeTables typical = blend_test::TypicalRanges();
    const BlendRangeTables none = blend_test::DefaultRanges();
    ForEachFasterRoutine([&](const KernelTable& table, uint32_t bpp, int mode, RowRoutine routine, RowRoutine plain) {
        for (int32_t pixels = -2; pixels <= 200; pixels += pixels < 70 ? 1 : 3) {
            const int kind = (pixels + 2) % 16;
            RowCase c{pixels,
                      bpp,
                      kind % 4 != 3,
                      kind % 4 != 0,
                      kind < 8    ? 255u
                      : kind < 12 ? uint32_t(Byte())
                                  : 0u + (kind == 12 ? 0u : 200u),
                      kind % 3 == 0   ? &typical
                      : kind % 3 == 1 ? &none
                                      : nullptr,
                      static_cast<size_t>(((pixels + 2) * 5) % 16)};
            const size_t n = size_t(pixels > 0 ? pixels : 0) + c.offset;
            std::vector<uint8_t> composite(n * bpp + kGuard), transparency(n + kGuard);
            std::vector<uint8_t> layer(n * bpp + kGuard), coverage(n + kGuard);
            for (uint8_t& b : composite) b = Byte();
            for (uint8_t& b : layer) b = Byte();
            const int coverageKind = (pixels + 2) / 16 % 4;
            for (uint8_t& b : coverage) b = coverageKind == 0 ? 0 : coverageKind == 1 ? 255 : MaskByte();
            const int transparencyKind = (pixels + 2) / 4 % 3;
            for (uint8_t& b : transparency) {
                b = transparencyKind == 0 ? 255 : transparencyKind == 1 ? 0 : MaskByte();
            }
            const std::string diff =
                Compare(routine, plain, c, composite, transparency, layer, coverage, pt, pixels, 7);
            ASSERT_EQ(diff, "") << KernelLevelName(table.level) << ", mode " << mode << ", bpp " << bpp << ", "
                                << pixels << " pixels";
        }
    });
}

// How a coverage or transparency row is laid out.
enum class Layout {
    kMissing,  // no row: 255 throughout
    kAll255,
    kAll0,
    kLongRuns,  // runs of 16 to 80 of 0 or 255, now and then a short run of anything
    kHoles,     // 255 with one other byte every so often
    kLevels,    // runs of 16 to 80 of one level, any level
    kAny,       // any byte at every pixel
};

struct LayoutCase {
    const char* name;
    Layout coverage;
    Layout transparency;
};

constexpr LayoutCase kLayoutCases[] = {
    {"full cover, no transparency row", Layout::kMissing, Layout::kMissing},
    {"full cover over opaque", Layout::kAll255, Layout::kAll255},
    {"no cover", Layout::kAll0, Layout::kAny},
    {"no coverage row over runs", Layout::kMissing, Layout::kLongRuns},
    {"runs over opaque", Layout::kLongRuns, Layout::kAll255},
    {"runs over runs", Layout::kLongRuns, Layout::kLongRuns},
    {"runs over holes", Layout::kLongRuns, Layout::kHoles},
    {"holes over runs", Layout::kHoles, Layout::kLongRuns},
    {"holes, no transparency row", Layout::kHoles, Layout::kMissing},
    {"runs over anything", Layout::kLongRuns, Layout::kAny},
    {"anything over runs", Layout::kAny, Layout::kLongRuns},
    {"full cover over clear", Layout::kAll255, Layout::kAll0},
    {"levels over opaque", Layout::kLevels, Layout::kAll255},
    {"levels, no transparency row", Layout::kLevels, Layout::kMissing},
    {"levels over runs", Layout::kLevels, Layout::kLongRuns},
    {"levels over holes", Layout::kLevels, Layout::kHoles},
    {"anything over opaque", Layout::kAny, Layout::kAll255},
    {"anything, no transparency row", Layout::kAny, Layout::kMissing},
};

// Rows of the lengths around the group size and longer, starting at every
// offset within a group, for every mode with a plain routine (the groups of
// uncovered pixels serve every mode on the family's walk), both pixel
// sizes, opacities near the ends and between, with and without blend
// ranges.  Composite, transparency and the guard bytes past the row must
// all agree.
TEST_F(KernelRows, EveryLevelsRoutinesGiveThePlainBytesOverRowsOfLongRuns) {
    if (FasterTables().empty()) GTEST_SKIP() << "this build has the plain routines alone";
    constexpr int32_t kLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 128, 613};
    constexpr uint32_t kOpacities[] = {0, 1, 127, 128, 200, 254, 255};
    BlendRangePair pairs[kBlendRangeChannels] = {};
    for (BlendRangePair& pair : pairs) {
        const uint8_t all[4] = {0, 0, 255, 255};
        std::memcpy(pair.layerRange, all, 4);
        std::memcpy(pair.underRange, all, 4);
    }
    const uint8_t someLayer[4] = {0, 40, 200, 255}, someUnder[4] = {10, 60, 255, 255};
    std::memcpy(pairs[0].layerRange, someLayer, 4);
    std::memcpy(pairs[1].underRange, someUnder, 4);
    BlendRangeTables ranged;
    BuildBlendRangeTables(pairs, &ranged);
    const BlendRangeTables none = blend_test::DefaultRanges();

    auto fill = [&](std::vector<uint8_t>& row, Layout layout) {
        for (size_t k = 0; k < row.size();) {
            size_t run = 1;
            uint8_t value = Byte();
            switch (layout) {
                case Layout::kMissing:
                case Layout::kAll255: value = 255; break;
                case Layout::kAll0: value = 0; break;
                case Layout::kLongRuns:
                    if (random() % 5 != 0) {
                        run = 16 + random() % 65;
                        value = random() % 2 == 0 ? 0 : 255;
                    } else {
                        run = 1 + random() % 20;
                    }
                    break;
                case Layout::kHoles:
                    run = 1 + random() % 40;
                    for (size_t r = 0; r + 1 < run && k < row.size(); ++r) row[k++] = 255;
                    run = 1;
                    break;
                case Layout::kLevels: run = 16 + random() % 65; break;
                case Layout::kAny: break;
            }
            for (size_t r = 0; r < run && k < row.size(); ++r) row[k++] = value;
        }
    };

    ForEachFasterRoutine([&](const KernelTable& table, uint32_t bpp, int mode, RowRoutine fast, RowRoutine plain) {
        for (const LayoutCase& c : kLayoutCases) {
            for (int32_t length : kLengths) {
                for (uint32_t opacity : kOpacities) {
                    const bool withRanges = random() % 3 == 0;
                    const size_t offset = random() % 16;
                    std::vector<uint8_t> composite(offset + length * bpp + kGuard);
                    std::vector<uint8_t> transparency(offset + length + kGuard);
                    std::vector<uint8_t> layer(offset + length * bpp), coverage(offset + length);
                    for (uint8_t& b : composite) b = Byte();
                    for (uint8_t& b : layer) b = Byte();
                    fill(coverage, c.coverage);
                    fill(transparency, c.transparency);
                    std::vector<uint8_t> composite2 = composite, transparency2 = transparency;
                    const bool coverageRow = c.coverage != Layout::kMissing;
                    const bool transparencyRow = c.transparency != Layout::kMissing;
                    BlendRowContext a{composite.data() + offset,
                                      transparencyRow ? transparency.data() + offset : nullptr,
                                      layer.data() + offset,
                                      coverageRow ? coverage.data() + offset : nullptr,
                                      length,
                                      opacity,
                                      withRanges ? &ranged : &none,
                                      0,
                                      0};
                    BlendRowContext b = a;
                    b.compositeRow = composite2.data() + offset;
                    b.compositeTransparencyRow = transparencyRow ? transparency2.data() + offset : nullptr;
                    fast(&a, pt);
                    plain(&b, pt);
                    ASSERT_EQ(composite, composite2)
                        << KernelLevelName(table.level) << ", mode " << mode << " bpp " << bpp << ", " << c.name
                        << ", length " << length << ", opacity " << opacity << (withRanges ? ", ranges" : "");
                    ASSERT_EQ(transparency, transparency2)
                        << KernelLevelName(table.level) << ", mode " << mode << " bpp " << bpp << ", " << c.name
                        << ", length " << length << ", opacity " << opacity;
                }
            }
        }
    });
}

// Three colour planes of `pixels` bytes starting `offset` bytes in, any
// bytes, with guard bytes after.
struct Planes {
    std::vector<uint8_t> bytes[3];
    const uint8_t* at[3];
};

Planes RandomPlanes(blend_test::RandomRowsFixture& f, size_t pixels, size_t offset) {
    Planes p;
    for (int c = 0; c < 3; ++c) {
        p.bytes[c].resize(offset + pixels + kGuard);
        for (uint8_t& b : p.bytes[c]) b = f.Byte();
        p.at[c] = p.bytes[c].data() + offset;
    }
    return p;
}

// The reader's interleave of colour planes into pixels, through the cache
// and around it: every length up to a few of the widest vector's steps and
// some beyond, output starting at every byte of a line, planes at odd
// offsets; the bytes before and after the run stay as they were.
TEST_F(KernelRows, EveryLevelsColourInterleaveGivesThePlainBytes) {
    if (FasterTables().empty()) GTEST_SKIP() << "this build has the plain routines alone";
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 383, 384, 385, 1000, 1023}) lengths.push_back(n);
    for (const KernelTable& table : FasterTables()) {
        for (const bool around : {false, true}) {
            const ColourInterleave routine = around ? table.interleaveColoursPastTheCache : table.interleaveColours;
            for (const size_t n : lengths) {
                for (int trial = 0; trial < 3; ++trial) {
                    const size_t offset = random() % 64, sourceOffset = random() % 16;
                    const Planes planes = RandomPlanes(*this, n, sourceOffset);
                    std::vector<uint8_t> fast(kGuard + offset + 3 * n + kGuard);
                    for (uint8_t& b : fast) b = Byte();
                    std::vector<uint8_t> plain = fast;
                    routine(fast.data() + kGuard + offset, planes.at[0], planes.at[1], planes.at[2],
                            static_cast<int64_t>(n));
                    table.finishStores();
                    InterleaveColours(plain.data() + kGuard + offset, planes.at[0], planes.at[1], planes.at[2],
                                      static_cast<int64_t>(n));
                    ASSERT_EQ(fast, plain) << KernelLevelName(table.level) << (around ? " around the cache" : "")
                                           << ", length " << n << ", offset " << offset;
                }
            }
        }
    }
}

// Rows lying end to end, lowest first, stored around the cache as one run:
// rows of every width around the vector steps, one to several of them, the
// source rows further apart than their width or not, the run starting at
// any byte of a line.
TEST_F(KernelRows, EveryLevelsRowsEndToEndGiveThePlainBytes) {
    if (FasterTables().empty()) GTEST_SKIP() << "this build has the plain routines alone";
    for (const KernelTable& table : FasterTables()) {
        for (int trial = 0; trial < 600; ++trial) {
            const int64_t width = 1 + random() % (trial % 3 == 0 ? 300 : 70);
            const int64_t count = 1 + random() % 6;
            const int64_t sourceStride = width + (random() % 2 != 0 ? 0 : random() % 9);
            const size_t offset = random() % 64;
            const Planes planes = RandomPlanes(*this, static_cast<size_t>(sourceStride * count), random() % 16);
            const ColourRowsEndToEnd rows{{planes.at[0], planes.at[1], planes.at[2]}, sourceStride, width, count};
            std::vector<uint8_t> fast(kGuard + offset + static_cast<size_t>(3 * width * count) + kGuard);
            for (uint8_t& b : fast) b = Byte();
            std::vector<uint8_t> plain = fast;
            table.interleaveRowsPastTheCache(fast.data() + kGuard + offset, rows);
            table.finishStores();
            InterleaveRowsEndToEnd(plain.data() + kGuard + offset, rows);
            ASSERT_EQ(fast, plain) << KernelLevelName(table.level) << ", width " << width << ", rows " << count
                                   << ", source stride " << sourceStride << ", offset " << offset;
        }
    }
}

}  // namespace
