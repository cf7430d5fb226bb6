#include "tests/support/filter_drive.h"

#include <cstring>

// The exported routines, as the library defines them.
extern "C" {
ProcBlock* VwAllocProc(void);
void VwFreeProc(ProcBlock* block);
void VwLocalUp(uint32_t value, uint32_t* place, ProcBlock* block);
VwRoutine VwSetSoRtn(int32_t id, VwRoutine routine, ProcBlock* block);
void VwSetUser(uint32_t user1, uint32_t user2, ProcBlock* block);
uint16_t VwStreamOpen(uintptr_t first, uint32_t fileTypeId, uintptr_t third, OpenInfoRecord* info,
                      ProcBlock* block);
uint16_t VwStreamSection(HostStream* stream, ProcBlock* block);
uint16_t VwStreamRead(uintptr_t first, ProcBlock* block);
uint16_t VwStreamClose(uintptr_t first, ProcBlock* block);
}

namespace {

// The user words are 32-bit and cannot carry a pointer on a 64-bit build, so
// the routines find the run in progress here; runs never overlap.
struct Recording {
    DriveOutcome* outcome;
    bool keepPixels;
    uint32_t rowBytes;
};
Recording* g_recording = nullptr;
constexpr uint32_t kUser1 = 0x1234;
constexpr uint32_t kUser2 = 0x5678;

bool UserWordsRight(uint32_t user1, uint32_t user2) { return user1 == kUser1 && user2 == kUser2; }

uint16_t VW_CALL Notify(uint32_t code, uint32_t, uint32_t user1, uint32_t user2) {
    if (!UserWordsRight(user1, user2)) return 1;
    g_recording->outcome->sectionDone = (code == kNotifySectionDone);
    return code == kNotifyRowsRemain ? 0 : 1;
}

void VW_CALL SectionKind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    ++g_recording->outcome->sectionKindCalls;
}

void VW_CALL BitmapHeader(const BitmapHeaderRecord* record, uint32_t, uint32_t) {
    g_recording->outcome->headerSeen = true;
    std::memcpy(&g_recording->outcome->header, record, sizeof(BitmapHeaderRecord));
    g_recording->rowBytes = DeliveredRowBytes(*record);
}

void VW_CALL PaletteMark(uint32_t, uint32_t) {
    if (g_recording->outcome->paletteEntries > 0) g_recording->outcome->paletteClosed = true;
}

void VW_CALL PaletteEntry(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    ++g_recording->outcome->paletteEntries;
}

void VW_CALL ScanLine(const uint8_t* row, uint32_t, uint32_t) {
    DriveOutcome& out = *g_recording->outcome;
    ++out.rowsDelivered;
    uint32_t sum = out.rowChecksum;
    for (uint32_t i = 0; i < g_recording->rowBytes; ++i) sum = sum * 31 + row[i];
    out.rowChecksum = sum;
    if (g_recording->keepPixels) out.pixels.insert(out.pixels.end(), row, row + g_recording->rowBytes);
}

template <typename Fn>
VwRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

}  // namespace

uint32_t DeliveredRowBytes(const BitmapHeaderRecord& header) {
    return static_cast<uint32_t>(((uint64_t{header.width} * header.bitDepth + 31) / 32) * 4);
}

DriveOutcome DriveFilter(const uint8_t* data, size_t size, const DriveOptions& options) {
    DriveOutcome outcome;
    Recording recording{&outcome, options.keepPixels, 0};
    g_recording = &recording;

    ProcBlock* pb = VwAllocProc();
    if (pb != nullptr) {
        uint32_t place = 0;
        VwLocalUp(1, &place, pb);
        VwSetSoRtn(kHostNotifyId, AsRoutine(&Notify), pb);
        VwSetSoRtn(kHostSectionKindId, AsRoutine(&SectionKind), pb);
        VwSetSoRtn(kHostBitmapHeaderId, AsRoutine(&BitmapHeader), pb);
        VwSetSoRtn(kHostPaletteStartId, AsRoutine(&PaletteMark), pb);
        VwSetSoRtn(kHostPaletteEntryId, AsRoutine(&PaletteEntry), pb);
        VwSetSoRtn(kHostPaletteEndId, AsRoutine(&PaletteMark), pb);
        VwSetSoRtn(kHostScanLineId, AsRoutine(&ScanLine), pb);
        VwSetUser(kUser1, kUser2, pb);

        OpenInfoRecord info{};
        outcome.openStatus = VwStreamOpen(0, kPspFileTypeId, 0, &info, pb);
        HostStream* stream = OpenBorrowedMemoryStream(data, size, options.faults);
        if (outcome.openStatus == kVwStatusOk && stream != nullptr) {
            outcome.sectionStatus = VwStreamSection(stream, pb);
            if (outcome.sectionStatus == kVwStatusOk) {
                while (!outcome.sectionDone && outcome.readCalls < options.maxReadCalls) {
                    ++outcome.readCalls;
                    VwStreamRead(0, pb);
                }
            }
        }
        VwStreamClose(0, pb);
        CloseHostStream(stream);
        VwFreeProc(pb);
    }
    outcome.liveHostStreams = LiveHostStreams();
    g_recording = nullptr;
    return outcome;
}
