// The filter's boundary as a host sees it: the calling convention, the records
// exchanged across it, the stream object the host hands in, and the shapes of
// the exported routines.  The host stand-in includes this header and nothing
// else of the filter.
#pragma once

#include <cstddef>
#include <cstdint>

// Every routine that crosses between host and filter uses caller-cleans-up
// linkage: the no-op routine is installed in slots that hosts call with
// differing argument counts, which only works when the caller pops them.
#if defined(_WIN32) && !defined(_WIN64)
#define VW_CALL __cdecl
#else
#define VW_CALL
#endif

#if defined(_WIN32)
#define VW_EXPORT extern "C" __declspec(dllexport)
#else
#define VW_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The file type the filter accepts and its reported name.
constexpr uint16_t kPspFileTypeId = 1593;
constexpr char kPspFormatName[] = "Paint Shop Pro Format";

// Section-build and open statuses as the host sees them.
constexpr uint16_t kVwStatusOk = 0;
constexpr uint16_t kVwStatusTypeRefused = 0xFFF9;
constexpr uint16_t kVwStatusFailed = 0xFFFE;

struct ProcBlock;  // opaque to hosts

// ---------------------------------------------------------------------------
// Records filled by the filter.
#pragma pack(push, 1)
struct OpenInfoRecord {
    uint32_t first;   // 4
    uint32_t second;  // 0x10100
    char formatName[31];
};

struct BitmapHeaderRecord {
    uint32_t size;         // 52
    uint32_t imageKind;    // 2, 4, 8 or 32
    uint32_t width;
    uint32_t height;
    uint32_t widthAgain;
    uint32_t one;
    uint32_t bitDepth;
    uint32_t alsoOne;
    uint32_t xResolution;  // pixels per inch
    uint32_t yResolution;
    uint8_t reserved[12];
};
#pragma pack(pop)
static_assert(sizeof(OpenInfoRecord) == 39, "open record layout");
static_assert(sizeof(BitmapHeaderRecord) == 52, "bitmap header record layout");

// ---------------------------------------------------------------------------
// The host's stream object.  Its leading words are routine slots; whatever
// the host keeps behind them is its own business.
struct HostStream;

typedef void(VW_CALL* HostStreamCloseFn)(HostStream* stream);
typedef uint16_t(VW_CALL* HostStreamReadFn)(HostStream* stream, void* buffer, uint32_t count,
                                            uint32_t* bytesRead);
typedef void(VW_CALL* HostStreamSeekFn)(HostStream* stream, uint32_t origin, int32_t offset);
typedef void(VW_CALL* HostStreamTellFn)(HostStream* stream, uint32_t* position);
typedef void(VW_CALL* HostStreamOpenDerivedFn)(HostStream** newStream, uint32_t kind,
                                               void* params, uint32_t one);

struct HostStream {
    HostStreamCloseFn close;              // slot 0
    HostStreamReadFn read;                // slot 1
    void* slot2;                          // unused
    HostStreamSeekFn seek;                // slot 3
    HostStreamTellFn tell;                // slot 4
    void* slot5;                          // unused
    HostStreamOpenDerivedFn openDerived;  // slot 6
};

constexpr uint32_t kStreamSeekSet = 0;
constexpr uint32_t kStreamSeekCurrent = 1;
constexpr uint32_t kStreamSeekEnd = 2;

// Derived streams the filter asks for.
constexpr uint32_t kDerivedRangeStream = 8;
constexpr uint32_t kDerivedInflateStream = 19;

struct RangeStreamParams {
    HostStream* parent;
    uint32_t start;
    uint32_t length;  // the parent's whole length
};

struct DecompressStreamParams {
    HostStream* source;
    uint32_t zero1;
    uint32_t one;
    uint32_t zero2;
    uint32_t zero3;
    uint32_t zero4;
};

// ---------------------------------------------------------------------------
// Host output routines, installed by id through VwSetSoRtn.  Every one takes
// the two user words last.
typedef void(VW_CALL* VwRoutine)(void);

constexpr int kHostNotifyId = 5;
constexpr int kHostSectionKindId = 18;
constexpr int kHostBitmapHeaderId = 26;
constexpr int kHostPaletteStartId = 27;
constexpr int kHostPaletteEntryId = 28;
constexpr int kHostPaletteEndId = 29;
constexpr int kHostScanLineId = 30;
constexpr int kHostRoutineCount = 114;

constexpr uint32_t kNotifyRowsRemain = 8;
constexpr uint32_t kNotifySectionDone = 2;

typedef uint16_t(VW_CALL* HostNotifyFn)(uint32_t code, uint32_t zero, uint32_t user1, uint32_t user2);
typedef void(VW_CALL* HostSectionKindFn)(uint32_t kind, uint32_t a, uint32_t b, uint32_t user1,
                                         uint32_t user2);
typedef void(VW_CALL* HostBitmapHeaderFn)(const BitmapHeaderRecord* record, uint32_t user1,
                                          uint32_t user2);
typedef void(VW_CALL* HostPaletteMarkFn)(uint32_t user1, uint32_t user2);
typedef void(VW_CALL* HostPaletteEntryFn)(uint32_t red, uint32_t green, uint32_t blue, uint32_t user1,
                                          uint32_t user2);
typedef void(VW_CALL* HostScanLineFn)(const uint8_t* row, uint32_t user1, uint32_t user2);

// ---------------------------------------------------------------------------
// Exported routines and their places in the table VwGetRtns fills.
typedef VwRoutine*(VW_CALL* VwGetRtnsFn)(VwRoutine* table, uint32_t version);
typedef uint16_t(VW_CALL* VwStreamOpenFn)(uintptr_t first, uint32_t fileTypeId, uintptr_t third,
                                          OpenInfoRecord* info, ProcBlock* block);
typedef uint16_t(VW_CALL* VwStreamSectionFn)(HostStream* stream, ProcBlock* block);
typedef uint16_t(VW_CALL* VwStreamReadFn)(uintptr_t first, ProcBlock* block);
typedef uint16_t(VW_CALL* VwStreamPositionFn)(void);
typedef uint16_t(VW_CALL* VwGetInfoFn)(void* destination, uint32_t id);
typedef void(VW_CALL* VwGetDataFn)(void* destination, ProcBlock* block);
typedef void(VW_CALL* VwSetDataFn)(const void* source, ProcBlock* block);
typedef void(VW_CALL* VwLocalUpFn)(uint32_t value, uint32_t* place, ProcBlock* block);
typedef void(VW_CALL* VwLocalDownFn)(uint32_t value, uint32_t* place);
typedef ProcBlock*(VW_CALL* VwAllocProcFn)(void);
typedef void(VW_CALL* VwFreeProcFn)(ProcBlock* block);
typedef void(VW_CALL* VwSetUserFn)(uint32_t user1, uint32_t user2, ProcBlock* block);
typedef VwRoutine(VW_CALL* VwSetSoRtnFn)(int32_t id, VwRoutine routine, ProcBlock* block);
typedef uint16_t(VW_CALL* VwStreamCloseFn)(uintptr_t first, ProcBlock* block);

enum VwTableEntry {
    kVwEntryStreamOpen = 0,
    kVwEntryStreamSection = 1,
    kVwEntryStreamRead = 2,
    kVwEntryStreamSeek = 3,
    kVwEntryStreamTell = 4,
    kVwEntryGetInfo = 5,
    kVwEntryGetData = 6,
    kVwEntrySetData = 7,
    kVwEntryLocalUp = 8,
    kVwEntryLocalDown = 9,
    kVwEntryAllocProc = 10,
    kVwEntryFreeProc = 11,
    kVwEntrySetUser = 12,
    kVwEntrySetSoRtn = 13,
    kVwEntryStreamClose = 14,
    kVwEntryCount = 22,
};

// The saved position of VwGetData / VwSetData: the rows left, then the row
// pointer, packed.  On a 32-bit build these are the two 32-bit words.
constexpr size_t kVwSavedPositionSize = sizeof(int32_t) + sizeof(void*);
