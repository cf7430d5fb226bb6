/*
 * Checks handle-based memory: outside Windows the Global calls, with their lock counts, dead
 * handles, injected failures, live-byte cap and peak, then AllocBlock with its zeroing and size
 * limit. The counters and switches belong to the whole process, not to a handle. Counts are
 * therefore compared with a base taken at the start of a test, and a test that sets the move
 * switch, the cap or a failure countdown leaves it cleared for the next one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/memory_block.h"
#include "tests/support/live_blocks.h"

#if !defined(_WIN32)
#include "platform/global_memory.h"

TEST(GlobalMemory, HandlesAreNotAddressesAndLocksNest) {
    GlobalHandle h = GlobalAlloc(kGlobalMovable, 64);
    ASSERT_NE(h, 0u);
    void* p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(p), h);
    EXPECT_EQ(GlobalLockCount(h), 1);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalLockCount(h), 2);
    EXPECT_NE(GlobalUnlock(h), 0);  // still locked once
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalLockCount(h), 0);
    EXPECT_EQ(GlobalUnlock(h), 0);  // unlocking an unlocked block changes nothing
    // Zero is also what the last real unlock returned, so only the count shows that it did not
    // drop below zero.
    EXPECT_EQ(GlobalLockCount(h), 0);
    EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(GlobalMemory, FreedHandleIsInvalidAndNotReused) {
    GlobalHandle h = GlobalAlloc(kGlobalMovable, 8);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(GlobalFree(h), 0u);
    EXPECT_EQ(GlobalLock(h), nullptr);
    // Success returns 0 and failure returns the handle itself, so getting h back means the second
    // free was refused.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalSize(h), 0u);
    // A request of the same size right after the free is the likeliest to be given the old block's
    // place.
    GlobalHandle again = GlobalAlloc(kGlobalMovable, 8);
    EXPECT_NE(again, h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    GlobalFree(again);
}

TEST(GlobalMemory, ZeroInitAndLiveCount) {
    size_t before = GlobalLiveBlockCount();
    GlobalHandle h = GlobalAlloc(kGlobalMovable | kGlobalZeroInit, 1000);
    EXPECT_EQ(GlobalLiveBlockCount(), before + 1);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
    GlobalUnlock(h);
    GlobalFree(h);
    EXPECT_EQ(GlobalLiveBlockCount(), before);
}

TEST(GlobalMemory, MoveOnLockKeepsContents) {
    // With this on, a block may get a new address at its next first lock, so p is stale once
    // unlocked and only the contents are compared.
    GlobalSetMoveOnLock(1);
    GlobalHandle h = GlobalAlloc(kGlobalMovable, 16);
    auto* p = static_cast<char*>(GlobalLock(h));
    // Fifteen characters and the terminator fill the 16 bytes exactly.
    std::memcpy(p, "fifteen letters", 16);
    GlobalUnlock(h);
    auto* q = static_cast<char*>(GlobalLock(h));
    EXPECT_STREQ(q, "fifteen letters");
    auto* r = static_cast<char*>(GlobalLock(h));  // nested: no move while locked
    EXPECT_EQ(q, r);
    GlobalUnlock(h);
    GlobalUnlock(h);
    GlobalFree(h);
    GlobalSetMoveOnLock(0);
}

TEST(GlobalMemory, FailureInjectionHitsExactlyTheNthAllocation) {
    // The count starts here: a is 1, b is 2, c is 3 and fails. That d succeeds shows the failure
    // fires once.
    GlobalFailNthAllocation(3);
    GlobalHandle a = GlobalAlloc(kGlobalMovable, 4);
    GlobalHandle b = GlobalAlloc(kGlobalMovable, 4);
    GlobalHandle c = GlobalAlloc(kGlobalMovable, 4);
    GlobalHandle d = GlobalAlloc(kGlobalMovable, 4);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(c, 0u);
    EXPECT_NE(d, 0u);
    GlobalFree(a);
    GlobalFree(b);
    GlobalFree(d);
    GlobalFailNthAllocation(1);
    GlobalFailNthAllocation(0);  // disarmed again
    GlobalHandle e = GlobalAlloc(kGlobalMovable, 4);
    EXPECT_NE(e, 0u);
    GlobalFree(e);
}

TEST(GlobalMemory, LiveByteLimitRefusesWhatWouldPassItAndFreesGiveRoomBack) {
    EXPECT_EQ(kGlobalDefaultLiveByteLimit, 2ull << 30);
    uint64_t base = GlobalLiveBytes();
    GlobalSetLiveByteLimit(base + 1000);
    GlobalHandle a = GlobalAlloc(kGlobalMovable, 600);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(GlobalLiveBytes(), base + 600);
    // 600 + 401 is 1001 against a room of 1000, while 600 + 400 just fits.
    EXPECT_EQ(GlobalAlloc(kGlobalMovable, 401), 0u);  // one byte over
    GlobalHandle b = GlobalAlloc(kGlobalMovable, 400);  // exactly up to the cap
    EXPECT_NE(b, 0u);
    EXPECT_EQ(GlobalAlloc(kGlobalMovable, 1), 0u);
    // With a 64-bit size, base + 1000 + SIZE_MAX would wrap to base + 999 and seem to fit.
    EXPECT_EQ(GlobalAlloc(kGlobalMovable, SIZE_MAX), 0u);  // no wrap in the check
    GlobalFree(a);
    GlobalHandle c = GlobalAlloc(kGlobalMovable, 600);
    EXPECT_NE(c, 0u);
    GlobalFree(b);
    GlobalFree(c);
    EXPECT_EQ(GlobalLiveBytes(), base);
    GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit);
}

TEST(GlobalMemory, PeakBytesOutlastFreesUntilReset) {
    const uint64_t base = GlobalLiveBytes();
    GlobalResetPeakLiveBytes();
    // A reset brings the peak down to what is live now, not to zero.
    EXPECT_EQ(GlobalPeakLiveBytes(), base);
    GlobalHandle a = GlobalAlloc(kGlobalMovable, 1000);
    GlobalHandle b = GlobalAlloc(kGlobalMovable | kGlobalZeroInit, 500);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    GlobalFree(a);
    EXPECT_EQ(GlobalFree(a), a);  // a second free changes no count
    EXPECT_EQ(GlobalLiveBytes(), base + 500);
    EXPECT_EQ(GlobalPeakLiveBytes(), base + 1500);
    GlobalResetPeakLiveBytes();
    EXPECT_EQ(GlobalPeakLiveBytes(), base + 500);
    GlobalFree(b);
    EXPECT_EQ(GlobalPeakLiveBytes(), base + 500);
}
#endif

TEST(AllocBlock, ZeroFlagClearsAndOversizeFails) {
    MemHandle h = AllocBlock(kBlockMovableZeroed, 300);
    ASSERT_NE(h, 0u);
    auto* p = LockAs<unsigned char>(h);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0);
    UnlockBlock(h);
    FreeBlock(h);
    EXPECT_EQ(AllocBlock(kBlockMovable, kMaxBlockBytes + 1), 0u);
    // The low 32 bits of this size are all zero, so a size cut to 32 bits would pass for an empty
    // request.
    EXPECT_EQ(AllocBlock(kBlockMovable, uint64_t(1) << 40), 0u);
}

TEST(AllocBlock, InjectedFailureGivesNoHandle) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    FailNthAllocation(1);
    EXPECT_EQ(AllocBlock(kBlockMovableZeroed, 16), 0u);
    MemHandle h = AllocBlock(kBlockMovableZeroed, 16);
    EXPECT_NE(h, 0u);
    FreeBlock(h);
}
