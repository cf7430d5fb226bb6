/*
 * Checks the lookup tables that BuildTables fills, entry by entry where a rule fixes them,
 * together with the integer square root and the ownership of the product table's memory block.
 * Each fixture test gets its own zeroed record and builds it itself. Teardown releases the record
 * even when an assertion ends the test early, so FreeTables also has to cope with a record already
 * freed or whose build failed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compositor/tables.h"
#include "tests/support/live_blocks.h"

namespace {

// The tables are large; keep the test's copies off the stack.
struct TableFixture : testing::Test {
    PixelTables* pt = nullptr;
    // Zeroed memory matters: the handle starts as 0, so teardown finds no stray handle if the
    // build fails.
    void SetUp() override { pt = static_cast<PixelTables*>(std::calloc(1, sizeof(PixelTables))); }
    // The record's fields are packed; read them by value, never by reference.
    MemHandle Handle() const { return pt->productTableHandle; }
    const uint8_t* Table() const { return pt->productTable; }
    void TearDown() override {
        FreeTables(pt);
        std::free(pt);
    }
};

TEST_F(TableFixture, ProductTableStepsEvery255FromIndex127) {
    ASSERT_EQ(BuildTables(pt), kStatusOk);
    ASSERT_NE(Handle(), 0u);
    ASSERT_NE(Table(), nullptr);
    // The expected value is (index + 128) / 255 rounded down: 126 gives 254 / 255 = 0, 127 gives
    // 1, and 65025, which is 255 * 255, gives 255.
    struct Case { uint32_t index; uint8_t value; } cases[] = {
        {0, 0}, {126, 0}, {127, 1}, {381, 1}, {382, 2}, {636, 2}, {637, 3}, {65025, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(pt->productTable[c.index], c.value) << c.index;
    // Value k begins at index 255k - 128 and the entries never fall, so every
    // entry is pinned down.
    for (uint32_t k = 1; k <= 255; ++k) {
        ASSERT_EQ(pt->productTable[255 * k - 128], k) << k;
        ASSERT_EQ(pt->productTable[255 * k - 129], k - 1) << k;
    }
    // Past the last step, at 255 * 255 - 128 = 64897, this check alone holds the entries at 255,
    // since a byte cannot rise further.
    for (uint32_t i = 1; i < static_cast<uint32_t>(kProductTableEntries); ++i) {
        ASSERT_GE(pt->productTable[i], pt->productTable[i - 1]) << i;
    }
}

TEST_F(TableFixture, FreeTablesReleasesTheProductBlockOnce) {
    size_t before = LiveBlocks();
    ASSERT_EQ(BuildTables(pt), kStatusOk);
    EXPECT_EQ(LiveBlocks(), before + 1);
    FreeTables(pt);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(Handle(), 0u);
    EXPECT_EQ(Table(), nullptr);
    FreeTables(pt);  // a second release finds nothing to free
    EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(TableFixture, NoiseTableIsTheSeededSequenceAtEveryBuild) {
    ASSERT_EQ(BuildTables(pt), kStatusOk);
    uint8_t first[kNoiseTableBytes];
    std::memcpy(first, pt->noiseTable, sizeof first);
    FreeTables(pt);

    std::srand(77);  // someone else draws from the generator between builds
    for (int i = 0; i < 1000; ++i) (void)std::rand();
    // 0xFF cannot be a valid entry, as they all lie below 254, so a byte the second build fails to
    // write shows up in the comparison.
    std::memset(pt->noiseTable, 0xFF, sizeof pt->noiseTable);
    ASSERT_EQ(BuildTables(pt), kStatusOk);
    EXPECT_EQ(std::memcmp(first, pt->noiseTable, sizeof first), 0);

    // Replays the sequence from seed 1, one draw per entry in index order. Any other draw between
    // here and the end of the loop would shift every later comparison.
    std::srand(1);
    bool varied = false;
    for (int i = 0; i < kNoiseTableBytes; ++i) {
        ASSERT_LT(pt->noiseTable[i], 254) << i;
        ASSERT_EQ(pt->noiseTable[i], std::rand() % 254) << i;
        varied = varied || pt->noiseTable[i] != pt->noiseTable[0];
    }
    EXPECT_TRUE(varied);
}

TEST_F(TableFixture, RootTableStepsBySixteen) {
    ASSERT_EQ(BuildTables(pt), kStatusOk);
    // First index of each step and the entry from there on.
    struct Step { int first; uint8_t value; } steps[] = {
        {0, 0},     {1, 16},    {3, 32},    {7, 48},    {13, 64},   {21, 80},
        {31, 96},   {43, 112},  {57, 128},  {73, 144},  {91, 160},  {111, 176},
        {133, 192}, {157, 208}, {183, 224}, {211, 240}, {241, 255}, {256, 0},
    };
    // Step s, from 1 on, begins at s * (s - 1) + 1 and holds 16 times the rounded root: 7 has root
    // 2.65, so 3 and 48. At 241 the product 256 is capped to 255. The last row just marks the end,
    // and its value is not compared.
    for (size_t s = 0; s + 1 < sizeof steps / sizeof steps[0]; ++s) {
        for (int i = steps[s].first; i < steps[s + 1].first; ++i) {
            EXPECT_EQ(pt->rootTable[i], steps[s].value) << i;
        }
    }
}

TEST(IntegerSqrt, RoundsToTheNearestInteger) {
    // Root r covers r * r - r + 1 to r * r + r, so 12 still gives 3 and 13 gives 4. The largest
    // inputs reach 65536, which needs more than 16 bits.
    struct Case { uint32_t x; uint32_t root; } cases[] = {
        {0, 0},     {1, 1},       {2, 1},       {3, 2},           {6, 2},
        {7, 3},     {12, 3},      {13, 4},      {255, 16},        {65535, 256},
        {65536, 256}, {4294836225u, 65535}, {4294901760u, 65535}, {4294901761u, 65536},
        {4294967295u, 65536},
    };
    for (const Case& c : cases) EXPECT_EQ(IntegerSqrt(c.x), c.root) << c.x;
}

TEST_F(TableFixture, FailedAllocationLeavesNoTable) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    size_t before = LiveBlocks();
    // Makes the very next allocation fail, so nothing that allocates may come between this and the
    // build. The call with 0 afterwards disarms it.
    FailNthAllocation(1);
    EXPECT_EQ(BuildTables(pt), kStatusNoMemory);
    FailNthAllocation(0);
    EXPECT_EQ(Handle(), 0u);
    EXPECT_EQ(Table(), nullptr);
    EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
