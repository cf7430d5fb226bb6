// The per-open state block.  The host obtains it from VwAllocProc and hands it
// back on every call.  Its fields lie packed in a fixed order; on the 32-bit
// build the filter's own leading part is 16666 bytes and the whole block 17138.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blend/pixel_tables.h"
#include "common/memory_block.h"
#include "filter/pspfilter.h"


#pragma pack(push, 1)
struct HostRoutineTable {
    VwRoutine slots[kHostRoutineCount];
};

struct ProcBlock {
    // --- the filter's own part, cleared by VwStreamOpen ---
    int32_t rowsLeft;
    uint8_t* rowPointer;  // non-null exactly while the section bitmap is locked
    int32_t stride;
    MemHandle sectionDib;
    uint16_t fileTypeId;
    PixelTables tables;  // noise, root and product tables, in this order
    // --- kept across opens ---
    HostRoutineTable hostRoutines;
    uint32_t user1;
    uint32_t user2;
    MemHandle blockHandle;
    uint8_t reserved[4];
};
#pragma pack(pop)

constexpr size_t kProcBlockLeadingBytes = offsetof(ProcBlock, hostRoutines);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ProcBlock) == 17138, "32-bit per-open block size");
static_assert(kProcBlockLeadingBytes == 16666, "32-bit leading part size");
#endif

// Slot in the routine table of a host routine id (1 .. 114), or -1.
int HostRoutineSlot(int id);

// Calls the host routines the filter uses, handing the user words on.
inline HostRoutineTable& Routines(ProcBlock* pb) { return pb->hostRoutines; }
