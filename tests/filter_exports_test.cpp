// The entry points that set up and query the filter: the routine table, the
// information queries, the per-open block, the host routine slots, the user
// words and the saved position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/proc_block.h"
#include "filter/vw_exports.h"
#include "tests/support/host_calls.h"
#include "tests/support/live_blocks.h"

namespace {

// A routine pointer that is only compared, never called.
VwRoutine FakeRoutine(uintptr_t n) { return reinterpret_cast<VwRoutine>(0x10000 + n * 16); }

// Takes a position in the block, not a routine id. The two differ by one up to id 30, which sits
// in slot 29, and then part ways: id 31 sits in slot 35.
VwRoutine Slot(const ProcBlock* block, int slot) { return Copy(block->hostRoutines.slots[slot]); }

template <typename Fn>
VwRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

// The ids held by the routine slots, in slot order, as the host interface
// lays them out.
std::vector<int> IdsInSlotOrder() {
    // Slots 0 to 29 take ids 1 to 30, slots 30 to 34 the five ids from 113 to 112, and slots 35 to
    // 39 ids 31 to 35. Id 104 lands in slot 40 and id 114 in slot 81, which leaves 105 to 108 for
    // slots 110 to 113. That makes 114 entries, each id once.
    std::vector<int> ids;
    auto run = [&ids](int first, int last) {
        for (int id = first; id <= last; ++id) ids.push_back(id);
    };
    run(1, 30);
    for (int id : {113, 109, 110, 111, 112}) ids.push_back(id);
    run(31, 35);
    ids.push_back(104);
    run(36, 75);
    ids.push_back(114);
    run(76, 103);
    run(105, 108);
    return ids;
}

// Gives each test a block of its own. A failed assertion in SetUp skips the test body but not
// TearDown, so VwFreeProc can be handed null here.
struct ProcBlockFixture : testing::Test {
    void SetUp() override {
        block = VwAllocProc();
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override { VwFreeProc(block); }
    ProcBlock* block = nullptr;
};

}  // namespace

TEST(RoutineTable, EntriesDependOnTheHostVersion) {
    struct Case {
        uint32_t version;
        bool entry18Set;
        bool entries19To21Nulled;
    };
    // The cases sit on both sides of each threshold: entry 18 is written from version 19 on, and
    // entries 19 to 21 from version 22 on.
    const Case cases[] = {
        {18, false, false},      {19, true, false}, {21, true, false}, {22, true, true}, {400, true, true},
        {0x10012, false, false},  // only the low 16 bits count: version 18
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        VwRoutine table[kVwEntryCount];
        // Every entry starts with a marker of its own, so an entry that VwGetRtns leaves alone can
        // be told from one it sets to null or to the no-op.
        for (int i = 0; i < kVwEntryCount; ++i) table[i] = FakeRoutine(1000 + i);
        EXPECT_EQ(VwGetRtns(table, c.version), table);

        EXPECT_EQ(table[0], AsRoutine(&VwStreamOpen));
        EXPECT_EQ(table[1], AsRoutine(&VwStreamSection));
        EXPECT_EQ(table[2], AsRoutine(&VwStreamRead));
        EXPECT_EQ(table[3], NoOpRoutine());  // the position routine shares the no-op's body
        EXPECT_EQ(table[4], NoOpRoutine());
        EXPECT_EQ(table[5], AsRoutine(&VwGetInfo));
        EXPECT_EQ(table[6], AsRoutine(&VwGetData));
        EXPECT_EQ(table[7], AsRoutine(&VwSetData));
        EXPECT_EQ(table[8], AsRoutine(&VwLocalUp));
        EXPECT_EQ(table[9], AsRoutine(&VwLocalDown));
        EXPECT_EQ(table[10], AsRoutine(&VwAllocProc));
        EXPECT_EQ(table[11], AsRoutine(&VwFreeProc));
        EXPECT_EQ(table[12], AsRoutine(&VwSetUser));
        EXPECT_EQ(table[13], AsRoutine(&VwSetSoRtn));
        EXPECT_EQ(table[14], AsRoutine(&VwStreamClose));
        EXPECT_EQ(table[15], nullptr);
        EXPECT_EQ(table[16], nullptr);
        EXPECT_EQ(table[17], NoOpRoutine());
        // For version 18 the marker 1000 + 18 must still be there: the entry is left as the caller
        // had it, not cleared.
        EXPECT_EQ(table[18], c.entry18Set ? NoOpRoutine() : FakeRoutine(1018));
        for (int i = 19; i <= 21; ++i) EXPECT_EQ(table[i], c.entries19To21Nulled ? nullptr : FakeRoutine(1000 + i));
    }
}

TEST(InformationQueries, AnswersKnownIdsAndWritesNothingForOthers) {
    struct Case {
        uint32_t id;
        // The length counts as well as the bytes: it is the exact number of bytes the query may
        // write.
        std::vector<uint8_t> expected;  // little-endian bytes
    };
    // Read as little-endian, id 4 answers 0x0190 = 400, id 5 answers 0x01B8 = 440 and id 7 answers
    // 0x0639 = 1593, the file type that VwStreamOpen accepts below. Ids 8 and 9 are left out
    // because their text changes with the build; the next test checks their form.
    const Case cases[] = {
        {1, {8, 0}},           {2, {uint8_t(kProcBlockLeadingBytes & 0xFF), uint8_t(kProcBlockLeadingBytes >> 8)}},
        {3, {0, 0}},           {4, {0x90, 0x01}},
        {5, {0xB8, 0x01}},     {6, {1, 0}},
        {7, {0x39, 0x06}},     {10, {0, 0}},
        {11, {0, 0}},          {12, {0x78, 0x56, 0x34, 0x12}},
        {13, {0, 0, 0, 0}},    {0x10001, {8, 0}},  // high bits ignored: id 1
        {0x20004, {0x90, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        uint8_t destination[32];
        std::memset(destination, 0xAA, sizeof destination);
        EXPECT_EQ(VwGetInfo(destination, c.id), 1);
        EXPECT_EQ(std::vector<uint8_t>(destination, destination + c.expected.size()), c.expected);
        // The rest of the buffer must keep its 0xAA fill, which pins the size of the answer: a
        // two-byte value written as four bytes would fail here.
        for (size_t i = c.expected.size(); i < sizeof destination; ++i) ASSERT_EQ(destination[i], 0xAA);
    }
    // With only the low 16 bits counting, 0x10000 comes down to id 0 and 0xFFFFFFFF to 0xFFFF, so
    // neither may reach a known id.
    for (uint32_t id : {0u, 14u, 15u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("unknown id " + std::to_string(id));
        uint8_t destination[16];
        std::memset(destination, 0xAA, sizeof destination);
        EXPECT_EQ(VwGetInfo(destination, id), 0);
        for (uint8_t byte : destination) ASSERT_EQ(byte, 0xAA);
    }
}

TEST(InformationQueries, BuildDateAndTimeHaveTheFixedForms) {
    // The form is "Mmm dd yyyy": 11 characters and a terminator at index 11. The 'x' at index 12
    // shows that writing stops there.
    char date[16];
    std::memset(date, 'x', sizeof date);
    ASSERT_EQ(VwGetInfo(date, 8), 1);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(date[12], 'x');
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string month(date, 3);
    EXPECT_NE(months.find(month), std::string::npos) << month;
    // A match must start on a month boundary. "anF" would be found at index 1 and fail here. npos
    // is itself a multiple of 3, so this check doesn't replace the one before it.
    EXPECT_EQ(months.find(month) % 3, 0u);
    EXPECT_EQ(date[3], ' ');
    // A day below 10 is padded with a space rather than a zero, as in "Jan  5".
    EXPECT_TRUE(date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) << date;
    EXPECT_TRUE(date[5] >= '0' && date[5] <= '9') << date;
    EXPECT_EQ(date[6], ' ');
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;

    // The form is "hh:mm:ss": 8 characters, a terminator at index 8, and nothing written from
    // index 9 on.
    char time[16];
    std::memset(time, 'x', sizeof time);
    ASSERT_EQ(VwGetInfo(time, 9), 1);
    EXPECT_EQ(time[8], '\0');
    EXPECT_EQ(time[9], 'x');
    for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(time[i] >= '0' && time[i] <= '9') << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    EXPECT_LE(std::stoi(std::string(time, 2)), 23);
    EXPECT_LE(std::stoi(std::string(time + 3, 2)), 59);
}

TEST(ProcBlockLifetime, AllocatesAZeroedBlockAndFreesIt) {
    // Counts are compared with this starting value, so blocks that were live before the test don't
    // matter.
    const size_t before = LiveBlocks();
    ProcBlock* block = VwAllocProc();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LiveBlocks(), before + 1);
    EXPECT_NE(Copy(block->blockHandle), 0u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
    // The scan stops at blockHandle, because that field is already set to a non-zero value when
    // the block is handed out.
    for (size_t i = 0; i < offsetof(ProcBlock, blockHandle); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    VwFreeProc(block);
    EXPECT_EQ(LiveBlocks(), before);
    VwFreeProc(nullptr);  // what a host holds after a failed allocation
}

TEST(ProcBlockLifetime, FailedAllocationGivesNull) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    const size_t before = LiveBlocks();
    // Makes the next allocation fail. The call with 0 further down switches this off again, so
    // that later allocations are not affected.
    FailNthAllocation(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(ProcBlockFixture, EveryIdHasItsOwnSlot) {
    const std::vector<int> ids = IdsInSlotOrder();
    ASSERT_EQ(ids.size(), static_cast<size_t>(kHostRoutineCount));
    uint32_t place = 0;
    // Puts the no-op in every slot first, so a slot that no id reaches would show up as a
    // mismatch.
    VwLocalUp(0, &place, block);
    // All ids are set before any slot is read. If two ids shared a slot, the later one would
    // overwrite the earlier, and the comparison below would find it.
    for (int id = 1; id <= kHostRoutineCount; ++id) {
        EXPECT_EQ(VwSetSoRtn(id, FakeRoutine(id), block), FakeRoutine(id));
    }
    for (int slot = 0; slot < kHostRoutineCount; ++slot) {
        EXPECT_EQ(Slot(block, slot), FakeRoutine(ids[slot])) << "slot " << slot;
    }
}

TEST_F(ProcBlockFixture, LocalUpStoresItsValueAndResetsEverySlot) {
    // Fills the slots with other pointers first, so that the no-ops found afterwards can only come
    // from VwLocalUp.
    for (int id = 1; id <= kHostRoutineCount; ++id) VwSetSoRtn(id, FakeRoutine(id), block);
    uint32_t place = 0;
    VwLocalUp(0xCAFEF00D, &place, block);
    EXPECT_EQ(place, 0xCAFEF00Du);
    for (int slot = 0; slot < kHostRoutineCount; ++slot) EXPECT_EQ(Slot(block, slot), NoOpRoutine());

    uint32_t other = 0;
    // VwLocalDown stores its value in the same way but takes no block, so it has no slots to
    // reset.
    VwLocalDown(77, &other);
    EXPECT_EQ(other, 77u);
}

TEST_F(ProcBlockFixture, SetSoRtnIgnoresIdsOutsideTheRangeAndReplacesNull) {
    uint32_t place = 0;
    VwLocalUp(0, &place, block);
    // These are the values next to the valid range 1 to 114 and ones that leave it once cut to 16
    // bits: -1 becomes 0xFFFF and 0x10000 becomes 0.
    for (int32_t id : {0, 115, -1, -32768, 0x10000}) {
        SCOPED_TRACE("id " + std::to_string(id));
        // An ignored id still returns the pointer passed in, so the return value doesn't tell the
        // caller whether anything was stored.
        EXPECT_EQ(VwSetSoRtn(id, FakeRoutine(5), block), FakeRoutine(5));
        for (int slot = 0; slot < kHostRoutineCount; ++slot) ASSERT_EQ(Slot(block, slot), NoOpRoutine());
    }
    // Only the low 16 bits of the id count.
    EXPECT_EQ(VwSetSoRtn(0x10000 + 30, FakeRoutine(30), block), FakeRoutine(30));
    EXPECT_EQ(Slot(block, 29), FakeRoutine(30));

    // Slot 4 gets a real pointer first, so that the no-op seen afterwards is a replacement and not
    // what VwLocalUp left. The slot never ends up null, and the call returns the no-op it stored.
    VwSetSoRtn(5, FakeRoutine(5), block);
    EXPECT_EQ(VwSetSoRtn(5, nullptr, block), NoOpRoutine());
    EXPECT_EQ(Slot(block, 4), NoOpRoutine());
}

TEST_F(ProcBlockFixture, UserWordsAreKept) {
    VwSetUser(0x11223344, 0x55667788, block);
    EXPECT_EQ(Copy(block->user1), 0x11223344u);
    EXPECT_EQ(Copy(block->user2), 0x55667788u);
}

TEST_F(ProcBlockFixture, SavedPositionRoundTrips) {
    uint8_t rows[64];
    block->rowsLeft = 7;
    block->rowPointer = rows + 40;
    block->stride = 8;
    block->sectionDib = 1234;

    // The four extra bytes are a guard: they must keep their fill when VwGetData writes its
    // record.
    uint8_t saved[kVwSavedPositionSize + 4];
    std::memset(saved, 0xAA, sizeof saved);
    VwGetData(saved, block);
    int32_t rowsLeft;
    uint8_t* rowPointer;
    std::memcpy(&rowsLeft, saved, sizeof rowsLeft);
    // The pointer follows the 4-byte row count with no padding, so it may be unaligned and has to
    // be read with memcpy.
    std::memcpy(&rowPointer, saved + sizeof rowsLeft, sizeof rowPointer);
    EXPECT_EQ(rowsLeft, 7);
    EXPECT_EQ(rowPointer, rows + 40);
    for (size_t i = kVwSavedPositionSize; i < sizeof saved; ++i) EXPECT_EQ(saved[i], 0xAA);

    // All four fields change, to show which ones the record carries: the row count and row pointer
    // return to 7 and rows + 40, while the stride stays 12 and the section handle 99.
    block->rowsLeft = 1;
    block->rowPointer = rows;
    block->stride = 12;
    block->sectionDib = 99;
    VwSetData(saved, block);
    EXPECT_EQ(Copy(block->rowsLeft), 7);
    EXPECT_EQ(Copy(block->rowPointer), rows + 40);
    EXPECT_EQ(Copy(block->stride), 12);
    EXPECT_EQ(Copy(block->sectionDib), 99u);
    // The pointer leads into a local array and 99 is no real handle, so both are cleared before
    // TearDown frees the block.
    block->rowPointer = nullptr;
    block->sectionDib = 0;
}

TEST_F(ProcBlockFixture, OpenClearsTheFilterPartAndNamesTheFormat) {
    uint32_t place = 0;
    VwLocalUp(0, &place, block);
    // Slot 29 and the user words belong to the host and must outlast every open in the loop. The
    // values set after them must be gone after the first one.
    VwSetSoRtn(30, FakeRoutine(30), block);
    VwSetUser(3, 4, block);
    block->rowsLeft = 5;
    block->stride = 6;
    block->tables.noiseTable[100] = 9;
    block->tables.rootTable[255] = 9;

    struct Case {
        uint32_t fileType;
        uint16_t status;
        bool named;
    };
    const Case cases[] = {{1593, kVwStatusOk, true},
                          {0x10000 + 1593, kVwStatusOk, true},  // taken as 16 bits
                          {1592, kVwStatusTypeRefused, false},
                          {0, kVwStatusTypeRefused, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("file type " + std::to_string(c.fileType));
        OpenInfoRecord info;
        // The fill shows what an open writes: a refused type still gets both numbers, but its
        // formatName stays 0xCC throughout.
        std::memset(&info, 0xCC, sizeof info);
        EXPECT_EQ(VwStreamOpen(0, c.fileType, 0, &info, block), c.status);
        EXPECT_EQ(info.first, 4u);
        EXPECT_EQ(info.second, 65792u);
        if (c.named) {
            // The 21 characters are followed by zeros up to 31 bytes, and memcmp compares those
            // too, so the name must be zero-padded.
            char expected[31] = "Paint Shop Pro Format";
            EXPECT_EQ(std::memcmp(info.formatName, expected, sizeof expected), 0);
        } else {
            for (char ch : info.formatName) ASSERT_EQ(static_cast<uint8_t>(ch), 0xCC);
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
        const size_t idField = offsetof(ProcBlock, fileTypeId);
        for (size_t i = 0; i < kProcBlockLeadingBytes; ++i) {
            // Skips the two bytes of the 16-bit type id, the one leading field that is not zero
            // after an open. It is stored even when the type is refused.
            if (i == idField || i == idField + 1) continue;
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
        EXPECT_EQ(Copy(block->fileTypeId), static_cast<uint16_t>(c.fileType));
        EXPECT_EQ(Slot(block, 29), FakeRoutine(30));
        EXPECT_EQ(Copy(block->user1), 3u);
        EXPECT_EQ(Copy(block->user2), 4u);
        EXPECT_NE(Copy(block->blockHandle), 0u);
    }
}

TEST_F(ProcBlockFixture, SectionForARefusedFileTypeAllocatesNothing) {
    OpenInfoRecord info;
    ASSERT_EQ(VwStreamOpen(0, 1592, 0, &info, block), kVwStatusTypeRefused);
    // Counts allocations made rather than blocks alive, so a block allocated and freed again
    // within the call would be noticed too.
    const uint64_t allocations = AllocationCount();
    EXPECT_EQ(VwStreamSection(nullptr, block), kVwStatusFailed);
    EXPECT_EQ(AllocationCount(), allocations);
    EXPECT_EQ(Copy(block->sectionDib), 0u);
}
