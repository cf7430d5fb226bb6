// The stand-in host's output routines on their own: what they record, how
// they assemble rows, how they answer, and what they refuse to trust.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_loader.h"
#include "host/host_output.h"

namespace {

// Drives the host's output callbacks the way a caller would: each routine is fetched by numeric
// id, cast to its function type and called with two user words. Those words are the only link from
// a call back to a HostContext, so the fixture registers one before each test and unregisters it
// afterwards. Calls then change the context's image and call log, which the tests inspect
// directly. A header has to come before its rows, since it sets the stride and height they are
// handled by. The last test covers finding and loading the filter library instead.
template <typename Fn>
Fn Routine(int id) {
    return reinterpret_cast<Fn>(HostOutputRoutine(id));
}

BitmapHeaderRecord Header(uint32_t width, uint32_t height, uint32_t bits) {
    BitmapHeaderRecord record{};
    record.size = 52;
    record.width = width;
    record.height = height;
    record.widthAgain = width;
    record.bitDepth = bits;
    return record;
}

// Registration fills user1 and user2, and the helpers pass them on with each call. A failed
// assertion in SetUp skips the test body, so no routine runs with unset words.
struct Registered : testing::Test {
    void SetUp() override { ASSERT_TRUE(RegisterHostContext(&host, &user1, &user2)); }
    void TearDown() override { UnregisterHostContext(&host); }
    void SendHeader(const BitmapHeaderRecord& record) {
        Routine<HostBitmapHeaderFn>(kHostBitmapHeaderId)(&record, user1, user2);
    }
    // A row in a heap block of exactly `bytes`, so that reading past it is
    // caught by the address sanitizer.
    void SendRow(size_t bytes, uint8_t value) {
        // The block is freed on return, so whatever is kept of the row must have been copied
        // during the call.
        std::unique_ptr<uint8_t[]> row(new uint8_t[bytes]);
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(value + i);
        Routine<HostScanLineFn>(kHostScanLineId)(row.get(), user1, user2);
    }
    uint16_t Notify(uint32_t code) { return Routine<HostNotifyFn>(kHostNotifyId)(code, 0, user1, user2); }
    HostContext host;
    uint32_t user1 = 0, user2 = 0;
};

}  // namespace

TEST_F(Registered, RowsAreKeptAtTheHeadersStrideAndNoFurther) {
    struct Case {
        uint32_t width, bits;
        uint64_t stride;
    };
    // Strides are the row's bits rounded up to whole bytes, then to a multiple of four: 5 pixels
    // of 24 bits take 15 bytes and give 16, while 33 pixels of 1 bit take 5 bytes and give 8.
    const Case cases[] = {{5, 24, 16}, {4, 24, 12}, {5, 8, 8}, {9, 4, 8}, {33, 1, 8}, {1, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " pixels of " + std::to_string(c.bits) + " bits");
        // Image and call log both build up over calls, so each case clears them to make the counts
        // and call indices below its own.
        host.image = HostImage{};
        host.calls.clear();
        SendHeader(Header(c.width, 2, c.bits));
        EXPECT_EQ(host.image.stride, c.stride);
        SendRow(c.stride, 10);
        SendRow(c.stride, 50);
        EXPECT_EQ(host.image.rowsKept, 2u);
        EXPECT_TRUE(host.image.problem.empty()) << host.image.problem;
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint64_t i = 0; i < c.stride; ++i) ASSERT_EQ(host.image.Row(y)[i], uint8_t((y ? 50 : 10) + i));
        }
        // A row past the height is counted, not read.
        SendRow(1, 0);
        EXPECT_EQ(host.image.rowsKept, 2u);
        EXPECT_EQ(host.image.rowsDropped, 1u);
        EXPECT_EQ(host.image.problem, "more rows than the header's height");
        // The header, two kept rows and the surplus row: even a dropped row is logged, but with no
        // bytes.
        ASSERT_EQ(host.calls.size(), 4u);
        EXPECT_EQ(host.calls[1].bytes.size(), c.stride);
        EXPECT_TRUE(host.calls[3].bytes.empty());
    }
}

TEST_F(Registered, ARowSinkTakesEachRowInOrderAndNothingIsKept) {
    std::vector<std::vector<uint8_t>> seen;
    std::vector<uint32_t> indices;
    host.rowSink = [&](const HostImage& image, uint32_t y, const uint8_t* row) {
        indices.push_back(y);
        // The row is copied because its block is gone once SendRow returns. The 16 bytes are 15 of
        // pixels and one of padding.
        seen.emplace_back(row, row + image.stride);
    };
    // A picture far larger than the host would keep whole: rows pass all the same.
    SendHeader(Header(5, 2000000000, 24));
    SendRow(16, 1);
    SendRow(16, 40);
    EXPECT_TRUE(host.image.pixels.empty());
    // With a sink set, rowsKept counts the rows handed over, although no pixels are stored.
    EXPECT_EQ(host.image.rowsKept, 2u);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].size(), 16u);
    EXPECT_EQ(seen[1][0], 40);
    EXPECT_EQ(seen[1][15], 55);
    EXPECT_TRUE(host.image.problem.empty()) << host.image.problem;
}

TEST_F(Registered, UntrustworthyHeadersKeepNoRows) {
    SendRow(1, 0);  // before any header
    EXPECT_EQ(host.image.problem, "a row before the header");
    host.image = HostImage{};
    // A row here needs 3 * 2^32 bytes, and that times the height no longer fits in 64 bits, so a
    // size computed without an overflow check would wrap.
    SendHeader(Header(0xFFFFFFFF, 0xFFFFFFFF, 24));
    EXPECT_EQ(host.image.problem, "the bitmap header describes an image too large to keep");
    // The block holds a single byte, so any attempt to copy a full row would overrun it.
    SendRow(1, 0);
    EXPECT_EQ(host.image.rowsKept, 0u);
    EXPECT_EQ(host.image.rowsDropped, 1u);
}

TEST_F(Registered, NotifyAnswersByPolicyButNeverZeroToTheEnd) {
    struct Case {
        NotifyPolicy policy;
        uint16_t rowsRemain, done, other;
    };
    // The third policy shows the exception: its zero for the section's end comes back as 1, while
    // its other zeros are returned unchanged. The fourth uses distinct values to show which field
    // answers which code.
    const Case cases[] = {{kNotifyAllInOneRead, 0, 1, 1}, {kNotifyRowPerRead, 1, 1, 1}, {{0, 0, 0}, 0, 1, 0}, {{3, 4, 5}, 3, 4, 5}};
    for (const Case& c : cases) {
        host.policy = c.policy;
        // The previous case left this true, which would defeat the check that a rows-remain call
        // does not set it.
        host.image.done = false;
        EXPECT_EQ(Notify(kNotifyRowsRemain), c.rowsRemain);
        EXPECT_FALSE(host.image.done);
        EXPECT_EQ(Notify(99), c.other);
        EXPECT_EQ(Notify(kNotifySectionDone), c.done);
        EXPECT_TRUE(host.image.done);
    }
}

TEST_F(Registered, PaletteAndKindAreRecordedWithTheirArguments) {
    Routine<HostSectionKindFn>(kHostSectionKindId)(4, 0, 0, user1, user2);
    Routine<HostPaletteMarkFn>(kHostPaletteStartId)(user1, user2);
    // Only the low byte of each component counts.
    Routine<HostPaletteEntryFn>(kHostPaletteEntryId)(0x1FF, 0x280, 0x07, user1, user2);
    Routine<HostPaletteMarkFn>(kHostPaletteEndId)(user1, user2);
    EXPECT_EQ(host.image.sectionKind, 4u);
    EXPECT_TRUE(host.image.paletteStarted);
    EXPECT_TRUE(host.image.paletteEnded);
    ASSERT_EQ(host.image.palette.size(), 1u);
    EXPECT_EQ(host.image.palette[0], (PaletteColour{0xFF, 0x80, 0x07}));
    ASSERT_EQ(host.calls.size(), 4u);
    // Index 2 follows the kind and palette start calls. The log keeps the arguments at full width,
    // while the stored colour is cut to bytes.
    EXPECT_EQ(host.calls[2].args, (std::vector<uint64_t>{0x1FF, 0x280, 0x07}));
    for (const HostCall& call : host.calls) {
        EXPECT_EQ(call.user1, user1);
        EXPECT_EQ(call.user2, user2);
    }
}

TEST(HostContexts, StaleOrUnknownUserWordsFindNothing) {
    HostContext first, second;
    uint32_t a1, a2, b1, b2;
    ASSERT_TRUE(RegisterHostContext(&first, &a1, &a2));
    EXPECT_EQ(FindHostContext(a1, a2), &first);
    UnregisterHostContext(&first);
    ASSERT_TRUE(RegisterHostContext(&second, &b1, &b2));
    EXPECT_EQ(FindHostContext(b1, b2), &second);
    EXPECT_EQ(FindHostContext(a1, a2), nullptr);  // a reused entry has a new stamp
    EXPECT_EQ(FindHostContext(0, b2), nullptr);
    EXPECT_EQ(FindHostContext(0xFFFFFFFF, b2), nullptr);
    // Calls carrying words of no context do nothing and end the section.
    EXPECT_EQ(reinterpret_cast<HostNotifyFn>(HostOutputRoutine(kHostNotifyId))(8, 0, a1, a2), 1);
    // The stale words must not reach the context registered after theirs was removed.
    EXPECT_TRUE(second.calls.empty());
    UnregisterHostContext(&second);
    EXPECT_EQ(HostOutputRoutine(1), nullptr);
}

#if !defined(_WIN32)
TEST(FilterLibraryPath, EnvironmentOverridesTheLibraryBesideTheProgram) {
    const char* previous = std::getenv("PSPFILTER_LIBRARY");
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
    const std::string saved = previous ? previous : "";
    setenv("PSPFILTER_LIBRARY", "/some/where/libother.so", 1);
    EXPECT_EQ(DefaultFilterLibraryPath(), "/some/where/libother.so");
    setenv("PSPFILTER_LIBRARY", "", 1);
    const std::string beside = DefaultFilterLibraryPath();
    unsetenv("PSPFILTER_LIBRARY");
    EXPECT_EQ(DefaultFilterLibraryPath(), beside);
    // The tests run from the build folder, where the library is built.
    EXPECT_TRUE(std::filesystem::equivalent(beside, PSP_FILTER_PATH)) << beside;
    if (previous) setenv("PSPFILTER_LIBRARY", saved.c_str(), 1);

    FilterLibrary lib;
    std::string error;
    EXPECT_FALSE(LoadFilterLibrary("/no/such/libpspfilter.so", &lib, &error));
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind("cannot load the filter library /no/such/libpspfilter.so", 0), 0u) << error;
    EXPECT_EQ(lib.module, nullptr);
}
#endif
