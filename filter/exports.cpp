// The exported entry points that neither build nor deliver the image: the
// routine table, information queries, the per-open block, the host's output
// routines and user words, and the saved delivery position.
#include <cstddef>
#include <cstring>

#include "common/memory_block.h"
#include "filter/proc_block.h"
#include "filter/vw_exports.h"

#if defined(_WIN32)
#include <windows.h>

// Nothing is set up at load time: every piece of state lives in a ProcBlock.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

namespace {

// The one format this filter knows.  VwStreamOpen reads the name from
// pspfilter.h; query 7 lists the ids of this table.
struct FormatEntry {
    uint16_t fileTypeId;
    const char* name;
};
constexpr FormatEntry kFormatTable[] = {{kPspFileTypeId, kPspFormatName}};
constexpr uint16_t kFormatCount = sizeof(kFormatTable) / sizeof(kFormatTable[0]);

// __DATE__ is "Mmm dd yyyy" with a space-padded day and __TIME__ "hh:mm:ss",
// exactly the forms queries 8 and 9 hand out.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12, "build date is 11 characters and a NUL");
static_assert(sizeof(kBuildTime) == 9, "build time is 8 characters and a NUL");

constexpr uint32_t kVersionAddsEntry18 = 18;     // versions above it get entry 18
constexpr uint32_t kVersionAddsEntries19 = 21;   // versions above it get 19 to 21 nulled

void PutWord16(void* destination, uint16_t value) { std::memcpy(destination, &value, sizeof value); }
void PutWord32(void* destination, uint32_t value) { std::memcpy(destination, &value, sizeof value); }

// The saved position is the two leading fields, which lie packed together.
static_assert(offsetof(ProcBlock, rowsLeft) == 0, "rows left leads the block");
static_assert(offsetof(ProcBlock, rowPointer) == sizeof(int32_t), "row pointer follows it");
static_assert(kVwSavedPositionSize == sizeof(int32_t) + sizeof(uint8_t*), "saved position layout");

}  // namespace

// The slot order of the routine table is the order in which ids were added
// to the host interface over time, not the id order: each range below maps a
// run of consecutive ids to a run of consecutive slots.
int HostRoutineSlot(int id) {
    struct IdRun {
        int firstId;
        int lastId;
        int firstSlot;
    };
    static constexpr IdRun kRuns[] = {
        {1, 30, 0},   {113, 113, 30}, {109, 112, 31}, {31, 35, 35},  {104, 104, 40},
        {36, 75, 41}, {114, 114, 81}, {76, 103, 82},  {105, 108, 110},
    };
    for (const IdRun& run : kRuns) {
        if (id >= run.firstId && id <= run.lastId) return run.firstSlot + (id - run.firstId);
    }
    return -1;
}

uint16_t VW_CALL VwDoSpecial(void) { return 0; }

#if defined(__ELF__)
// One body under six names.  On Windows the module-definition file maps the
// same names onto this body.
extern "C" __attribute__((visibility("default"), alias("VwDoSpecial"))) uint16_t VW_CALL VwGetSectionData(void);
extern "C" __attribute__((visibility("default"), alias("VwDoSpecial"))) uint16_t VW_CALL VwSetSectionData(void);
extern "C" __attribute__((visibility("default"), alias("VwDoSpecial"))) uint16_t VW_CALL VwStreamReadRecord(void);
extern "C" __attribute__((visibility("default"), alias("VwDoSpecial"))) uint16_t VW_CALL VwStreamSeek(void);
extern "C" __attribute__((visibility("default"), alias("VwDoSpecial"))) uint16_t VW_CALL VwStreamTell(void);
#endif

VwRoutine* VW_CALL VwGetRtns(VwRoutine* table, uint32_t version) {
    const uint16_t hostVersion = static_cast<uint16_t>(version);
    table[kVwEntryStreamOpen] = reinterpret_cast<VwRoutine>(&VwStreamOpen);
    table[kVwEntryStreamSection] = reinterpret_cast<VwRoutine>(&VwStreamSection);
    table[kVwEntryStreamRead] = reinterpret_cast<VwRoutine>(&VwStreamRead);
    table[kVwEntryStreamSeek] = NoOpRoutine();
    table[kVwEntryStreamTell] = NoOpRoutine();
    table[kVwEntryGetInfo] = reinterpret_cast<VwRoutine>(&VwGetInfo);
    table[kVwEntryGetData] = reinterpret_cast<VwRoutine>(&VwGetData);
    table[kVwEntrySetData] = reinterpret_cast<VwRoutine>(&VwSetData);
    table[kVwEntryLocalUp] = reinterpret_cast<VwRoutine>(&VwLocalUp);
    table[kVwEntryLocalDown] = reinterpret_cast<VwRoutine>(&VwLocalDown);
    table[kVwEntryAllocProc] = reinterpret_cast<VwRoutine>(&VwAllocProc);
    table[kVwEntryFreeProc] = reinterpret_cast<VwRoutine>(&VwFreeProc);
    table[kVwEntrySetUser] = reinterpret_cast<VwRoutine>(&VwSetUser);
    table[kVwEntrySetSoRtn] = reinterpret_cast<VwRoutine>(&VwSetSoRtn);
    table[kVwEntryStreamClose] = reinterpret_cast<VwRoutine>(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[17] = NoOpRoutine();
    // Older hosts pass shorter tables: entries they do not know are left alone.
    if (hostVersion > kVersionAddsEntry18) table[18] = NoOpRoutine();
    if (hostVersion > kVersionAddsEntries19) {
        table[19] = nullptr;
        table[20] = nullptr;
        table[21] = nullptr;
    }
    return table;
}

uint16_t VW_CALL VwGetInfo(void* destination, uint32_t id) {
    switch (static_cast<uint16_t>(id)) {
        case 1: PutWord16(destination, 8); return 1;
        case 2: PutWord16(destination, static_cast<uint16_t>(kProcBlockLeadingBytes)); return 1;
        case 3: PutWord16(destination, 0); return 1;
        case 4: PutWord16(destination, 400); return 1;
        case 5: PutWord16(destination, 440); return 1;
        case 6: PutWord16(destination, kFormatCount); return 1;
        case 7:
            for (uint16_t i = 0; i < kFormatCount; ++i) {
                PutWord16(static_cast<uint8_t*>(destination) + 2 * i, kFormatTable[i].fileTypeId);
            }
            return 1;
        case 8: std::memcpy(destination, kBuildDate, sizeof kBuildDate); return 1;
        case 9: std::memcpy(destination, kBuildTime, sizeof kBuildTime); return 1;
        case 10: PutWord16(destination, 0); return 1;
        case 11: PutWord16(destination, 0); return 1;
        case 12: PutWord32(destination, 0x12345678u); return 1;
        case 13: PutWord32(destination, 0); return 1;
        default: return 0;
    }
}

ProcBlock* VW_CALL VwAllocProc(void) {
    MemHandle handle = AllocFixedZeroedBlock(sizeof(ProcBlock));
    if (handle == 0) return nullptr;
    ProcBlock* block = LockAs<ProcBlock>(handle);
    if (block == nullptr) {
        FreeBlock(handle);
        return nullptr;
    }
    block->blockHandle = handle;
    return block;
}

// A null block is what a host holds after VwAllocProc failed; releasing it
// is then nothing to do.
void VW_CALL VwFreeProc(ProcBlock* block) {
    if (block == nullptr || block->blockHandle == 0) return;
    MemHandle handle = block->blockHandle;
    UnlockBlock(handle);
    FreeBlock(handle);
}

void VW_CALL VwLocalUp(uint32_t value, uint32_t* place, ProcBlock* block) {
    *place = value;
    // Indexed, not by reference: the packed block leaves the slots unaligned.
    for (int i = 0; i < kHostRoutineCount; ++i) block->hostRoutines.slots[i] = NoOpRoutine();
}

void VW_CALL VwLocalDown(uint32_t value, uint32_t* place) { *place = value; }

VwRoutine VW_CALL VwSetSoRtn(int32_t id, VwRoutine routine, ProcBlock* block) {
    if (routine == nullptr) routine = NoOpRoutine();
    int slot = HostRoutineSlot(static_cast<int16_t>(id));
    if (slot >= 0) block->hostRoutines.slots[slot] = routine;
    return routine;
}

void VW_CALL VwSetUser(uint32_t user1, uint32_t user2, ProcBlock* block) {
    block->user1 = user1;
    block->user2 = user2;
}

void VW_CALL VwGetData(void* destination, ProcBlock* block) {
    std::memcpy(destination, block, kVwSavedPositionSize);
}

void VW_CALL VwSetData(const void* source, ProcBlock* block) {
    std::memcpy(block, source, kVwSavedPositionSize);
}
