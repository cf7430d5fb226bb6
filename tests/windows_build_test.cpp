// What the 32-bit Windows build must share with the native one where the
// system's own global memory takes the stand-in's place.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/memory_block.h"
#include "tests/support/live_blocks.h"

// Every block, also an empty one, is a real block: it locks to an address,
// counts as live until freed, and frees once.
TEST(MemoryBlocks, EveryRequestedSizeGivesALockableCountedBlock) {
    struct Case {
        uint32_t flags;
        uint64_t size;
    };
    const Case cases[] = {
        {kBlockMovable, 0}, {kBlockMovableZeroed, 0}, {kBlockMovable, 1}, {kBlockMovableZeroed, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", size " << c.size);
        size_t before = LiveBlocks();
        MemHandle h = AllocBlock(c.flags, c.size);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(LiveBlocks(), before + 1);
        auto* p = LockAs<uint8_t>(h);
        ASSERT_NE(p, nullptr);
        if (c.flags & kBlockZeroInit) {
            for (uint64_t i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0) << i;
        }
        UnlockBlock(h);
        FreeBlock(h);
        EXPECT_EQ(LiveBlocks(), before);
    }
}

TEST(MemoryBlocks, FixedBlockIsZeroedAndKeepsItsAddress) {
    size_t before = LiveBlocks();
    MemHandle h = AllocFixedZeroedBlock(17138);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(LiveBlocks(), before + 1);
    auto* p = LockAs<uint8_t>(h);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 17138; ++i) ASSERT_EQ(p[i], 0) << i;
    p[17137] = 7;
    UnlockBlock(h);
    auto* q = LockAs<uint8_t>(h);
    EXPECT_EQ(q, p);
    EXPECT_EQ(q[17137], 7);
    UnlockBlock(h);
    FreeBlock(h);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(AllocFixedZeroedBlock(kMaxBlockBytes + 1), 0u);
}
