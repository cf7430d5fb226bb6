// The library's release paths, with its sources built into the test over the
// platform's memory stand-in so that allocations can be made to fail: every
// failure is reported as a shortage of memory, and no block is left alive,
// whichever allocation fails.
#include <string>

#include "tests/decode/decode_support.h"
#include "tests/decode/layered_document.h"
#include "tests/support/live_blocks.h"

namespace {

using decode_test::Bytes;
using decode_test::Layered;
using decode_test::Opened;

TEST(DecodeMemory, EveryFailedAllocationIsOutOfMemoryAndLeavesNothingBehind) {
    const Layered layered;
    const Bytes expected = layered.Expected();
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"3.0 LZ77", layered.MainFraming(pspw::kCompressionLz77)},
        {"8.0", layered.LaterFraming(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LiveBlocks();
        const uint64_t start = AllocationCount();
        { Opened whole(c.file); ASSERT_EQ(whole.status, PSPDECODE_OK) << whole.error.message; }
        const uint64_t allocations = AllocationCount() - start;
        ASSERT_GT(allocations, 3u);
        ASSERT_EQ(LiveBlocks(), before);
        uint64_t failures = 0;
        for (uint64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            FailNthAllocation(n);
            {
                Opened d(c.file);
                FailNthAllocation(0);
                if (d.status == PSPDECODE_OK) {
                    // Some blocks only speed things up; without them the
                    // picture is the same.
                    EXPECT_EQ(d.Render(PSPDECODE_FORMAT_RGBA8), expected);
                } else {
                    EXPECT_EQ(d.status, PSPDECODE_ERROR_NO_MEMORY) << d.error.message;
                    EXPECT_EQ(d.ctx, nullptr);
                    EXPECT_NE(std::string(d.error.message).find("out of memory"), std::string::npos)
                        << d.error.message;
                    ++failures;
                }
            }
            EXPECT_EQ(LiveBlocks(), before);
        }
        EXPECT_GT(failures, allocations / 2);
    }
}

}  // namespace
