// Declarations of the exported entry points, for code linked with the filter
// statically (tests).  Hosts never include this: they reach the entry points
// through the table VwGetRtns fills.
#pragma once

#include <cstdint>

#include "filter/pspfilter.h"

VW_EXPORT VwRoutine* VW_CALL VwGetRtns(VwRoutine* table, uint32_t version);
VW_EXPORT uint16_t VW_CALL VwGetInfo(void* destination, uint32_t id);
VW_EXPORT ProcBlock* VW_CALL VwAllocProc(void);
VW_EXPORT void VW_CALL VwFreeProc(ProcBlock* block);
VW_EXPORT void VW_CALL VwLocalUp(uint32_t value, uint32_t* place, ProcBlock* block);
VW_EXPORT void VW_CALL VwLocalDown(uint32_t value, uint32_t* place);
VW_EXPORT VwRoutine VW_CALL VwSetSoRtn(int32_t id, VwRoutine routine, ProcBlock* block);
VW_EXPORT void VW_CALL VwSetUser(uint32_t user1, uint32_t user2, ProcBlock* block);
VW_EXPORT void VW_CALL VwGetData(void* destination, ProcBlock* block);
VW_EXPORT void VW_CALL VwSetData(const void* source, ProcBlock* block);

// The routine that does nothing.  It returns 0 so that the same body can also
// serve as the position routine (VwStreamSeek, VwStreamTell), whose callers
// expect a 0 status; callers that expect no value ignore it.  Its other export
// names are aliases of this one body and are reached only through the shared
// library.
VW_EXPORT uint16_t VW_CALL VwDoSpecial(void);

VW_EXPORT uint16_t VW_CALL VwStreamOpen(uintptr_t first, uint32_t fileTypeId, uintptr_t third,
                                        OpenInfoRecord* info, ProcBlock* block);
VW_EXPORT uint16_t VW_CALL VwStreamSection(HostStream* stream, ProcBlock* block);
VW_EXPORT uint16_t VW_CALL VwStreamRead(uintptr_t first, ProcBlock* block);
VW_EXPORT uint16_t VW_CALL VwStreamClose(uintptr_t first, ProcBlock* block);

// The no-op routine as it sits in routine tables.
inline VwRoutine NoOpRoutine() { return reinterpret_cast<VwRoutine>(&VwDoSpecial); }
