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

#if defined(_WIN32)
#include <windows.h>

#include <iterator>
#include <set>

#include "filter/pspfilter.h"
#include "filter/proc_block.h"

// The DLL as the system loader sees it: it loads beside nothing but system
// DLLs, every entry point is found by its plain name, the aliases resolve to
// the no-op routine's one address, and the state block has the 32-bit size a
// host reserves for it.
TEST(WindowsDll, LoadsAndAnswersWithTheThirtyTwoBitLayout) {
    static_assert(sizeof(void*) == 4, "the Windows DLL is a 32-bit build");
    HMODULE dll = LoadLibraryA(PSP_FILTER_PATH);
    ASSERT_NE(dll, nullptr) << PSP_FILTER_PATH << ": error " << GetLastError();

    const char* const ownBodies[] = {"VwAllocProc", "VwDoSpecial",  "VwFreeProc",    "VwGetData",
                                     "VwGetInfo",   "VwGetRtns",    "VwLocalDown",   "VwLocalUp",
                                     "VwSetData",   "VwSetSoRtn",   "VwSetUser",     "VwStreamClose",
                                     "VwStreamOpen", "VwStreamRead", "VwStreamSection"};
    const char* const noOpAliases[] = {"VwGetSectionData", "VwSetSectionData", "VwStreamReadRecord",
                                       "VwStreamSeek", "VwStreamTell"};
    std::set<FARPROC> addresses;
    for (const char* name : ownBodies) {
        FARPROC routine = GetProcAddress(dll, name);
        EXPECT_NE(routine, nullptr) << name;
        addresses.insert(routine);
    }
    EXPECT_EQ(addresses.size(), std::size(ownBodies)) << "each body has an address of its own";
    FARPROC noOp = GetProcAddress(dll, "VwDoSpecial");
    for (const char* name : noOpAliases) EXPECT_EQ(GetProcAddress(dll, name), noOp) << name;
    EXPECT_EQ(GetProcAddress(dll, "_VwGetInfo"), nullptr) << "names carry no decoration";

    auto getInfo = reinterpret_cast<VwGetInfoFn>(reinterpret_cast<void (*)(void)>(GetProcAddress(dll, "VwGetInfo")));
    ASSERT_NE(getInfo, nullptr);
    uint16_t leading = 0;
    EXPECT_EQ(getInfo(&leading, 2), 1);
    EXPECT_EQ(leading, 16666);

    auto allocProc = reinterpret_cast<VwAllocProcFn>(reinterpret_cast<void (*)(void)>(GetProcAddress(dll, "VwAllocProc")));
    auto freeProc = reinterpret_cast<VwFreeProcFn>(reinterpret_cast<void (*)(void)>(GetProcAddress(dll, "VwFreeProc")));
    ASSERT_NE(allocProc, nullptr);
    ASSERT_NE(freeProc, nullptr);
    const size_t before = LiveBlocks();  // the DLL's blocks are counted too
    ProcBlock* block = allocProc();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LiveBlocks(), before + 1);
    HGLOBAL handle = GlobalHandle(block);
    ASSERT_NE(handle, nullptr);
    EXPECT_GE(GlobalSize(handle), 17138u);
    EXPECT_EQ(reinterpret_cast<MemHandle>(handle), block->blockHandle);
    freeProc(block);
    EXPECT_EQ(LiveBlocks(), before);
    FreeLibrary(dll);
}
#endif
