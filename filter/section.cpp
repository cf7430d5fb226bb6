// Open, section build, scan-line delivery and close: the entry points that
// turn a file into the one bitmap the host receives.
#include "filter/section.h"

#include <cmath>
#include <cstring>

#include "common/dib.h"
#include "common/prefetch.h"
#include "compositor/layer_stream.h"
#include "compositor/render.h"
#include "compositor/tables.h"
#include "filter/vw_exports.h"
#include "reader/block_walker.h"

namespace {

constexpr uint32_t kSectionKindBitmap = 4;
constexpr uint16_t kDefaultPixelsPerInch = 72;
constexpr uint8_t kMetricInch = 1;
constexpr uint8_t kMetricCentimetre = 2;

template <typename Fn>
Fn HostRoutine(const ProcBlock* pb, int id) {
    return reinterpret_cast<Fn>(pb->hostRoutines.slots[HostRoutineSlot(id)]);
}

// The no-op routine answers 0, which means "go on": a host that never
// installed its notify routine would otherwise keep VwStreamRead repeating
// the end notice for ever.  Such a host gets one row per read instead.
uint16_t NotifyHost(ProcBlock* pb, uint32_t code) {
    const VwRoutine notify = pb->hostRoutines.slots[HostRoutineSlot(kHostNotifyId)];
    if (notify == NoOpRoutine()) return 1;
    return reinterpret_cast<HostNotifyFn>(notify)(code, 0, pb->user1, pb->user2);
}

void AnnouncePalette(ProcBlock* pb, BitmapInfoHeader* info) {
    const uint32_t fullCount = 1u << info->bitCount;
    const uint32_t stored = DibPaletteEntries(info);
    const PaletteEntry* palette = DibPalette(info);
    auto entry = HostRoutine<HostPaletteEntryFn>(pb, kHostPaletteEntryId);
    HostRoutine<HostPaletteMarkFn>(pb, kHostPaletteStartId)(pb->user1, pb->user2);
    for (uint32_t i = 0; i < stored; ++i) {
        entry(palette[i].red, palette[i].green, palette[i].blue, pb->user1, pb->user2);
    }
    for (uint32_t i = stored; i < fullCount; ++i) entry(0, 0, 0, pb->user1, pb->user2);
    HostRoutine<HostPaletteMarkFn>(pb, kHostPaletteEndId)(pb->user1, pb->user2);
}

}  // namespace

// The stored value may be anything a file holds.  Truncation and the
// reduction to 16 bits are done in double arithmetic, where both are exact,
// so that no value outside an integer's range is ever converted; a value
// with no integer part to speak of (NaN, infinities) falls back to the
// default.  Negative values wrap as their two's complement low bits would.
uint16_t ResolutionPixelsPerInch(double resolution, uint8_t metric) {
    double perInch;
    if (metric == kMetricInch) {
        perInch = resolution;
    } else if (metric == kMetricCentimetre) {
        perInch = resolution * 2.54;
    } else {
        return kDefaultPixelsPerInch;
    }
    if (!std::isfinite(perInch)) return kDefaultPixelsPerInch;
    double low = std::fmod(std::trunc(perInch), 65536.0);
    if (low < 0) low += 65536.0;
    return static_cast<uint16_t>(low);
}

void FillBitmapHeader(const PspDocument* doc, BitmapHeaderRecord* record) {
    std::memset(record, 0, sizeof *record);
    uint32_t kind;
    if (doc->greyscale != 0) {
        kind = doc->bitDepth >= 2 ? 2 : 4;
    } else {
        kind = doc->bitDepth == 24 ? 32 : 8;
    }
    const uint16_t ppi = ResolutionPixelsPerInch(doc->resolution, doc->resolutionMetric);
    record->size = sizeof(BitmapHeaderRecord);
    record->imageKind = kind;
    record->width = static_cast<uint32_t>(doc->width);
    record->height = static_cast<uint32_t>(doc->height);
    record->widthAgain = static_cast<uint32_t>(doc->width);
    record->one = 1;
    record->bitDepth = doc->bitDepth;
    record->alsoOne = 1;
    record->xResolution = ppi;
    record->yResolution = ppi;
}

Status AnnounceSection(ProcBlock* pb, BitmapHeaderRecord* record, MemHandle dib) {
    BitmapInfoHeader* info = LockAs<BitmapInfoHeader>(dib);
    if (info == nullptr) return kStatusInvalid;
    // A lone layer of no width or no height (its file rectangle was empty)
    // has nothing to show and no row a host could size.
    if (info->width <= 0 || info->height <= 0) {
        UnlockBlock(dib);
        return kStatusInvalid;
    }
    // A lone layer is delivered at its own size, which need not be the
    // document's; the host sizes its rows from this record, so the record
    // follows the rows actually sent.
    const uint32_t rowsWidth = static_cast<uint32_t>(info->width);
    const uint32_t rowsHeight = static_cast<uint32_t>(info->height);
    if (record->width != rowsWidth || record->height != rowsHeight) {
        record->width = rowsWidth;
        record->height = rowsHeight;
        record->widthAgain = rowsWidth;
    }
    HostRoutine<HostSectionKindFn>(pb, kHostSectionKindId)(kSectionKindBitmap, 0, 0, pb->user1, pb->user2);
    HostRoutine<HostBitmapHeaderFn>(pb, kHostBitmapHeaderId)(record, pb->user1, pb->user2);
    if (info->bitCount != 24) AnnouncePalette(pb, info);
    UnlockBlock(dib);
    return kStatusOk;
}

uint16_t BuildSection(HostStream* stream, ProcBlock* pb, uint16_t fileTypeId, MemHandle* dib) {
    PspDocument doc;
    InitDocument(&doc, stream);
    if (fileTypeId != kPspFileTypeId) return kVwStatusFailed;
    // Each layer is blended as soon as it is read; a failure anywhere, the
    // last layer's included, still fails the whole build before anything is
    // announced.
    CompositeStream composite;
    OpenCompositeStream(&composite, &doc, &pb->tables);
    Status status = ReadDocument(&doc);
    BitmapHeaderRecord record;
    if (status == kStatusOk) {
        FillBitmapHeader(&doc, &record);
        status = FinishCompositeStream(&composite, &doc);
    }
    CloseCompositeStream(&composite);
    MemHandle result = doc.resultDib;
    doc.resultDib = 0;
    ReleaseDocument(&doc);
    if (status != kStatusOk) {
        if (result != 0) FreeBlock(result);
        return kVwStatusFailed;
    }
    if (AnnounceSection(pb, &record, result) != kStatusOk) {
        FreeBlock(result);
        return kVwStatusFailed;
    }
    *dib = result;
    return kVwStatusOk;
}

Status InstallSection(ProcBlock* pb, MemHandle dib) {
    BitmapInfoHeader* info = LockAs<BitmapInfoHeader>(dib);
    if (info == nullptr) return kStatusInvalid;
    const uint64_t stride = DibStride(info->width, info->bitCount);
    pb->sectionDib = dib;
    pb->stride = static_cast<int32_t>(stride);
    pb->rowsLeft = info->height;
    // Rows are stored bottom-up: the image's top row is the last in memory.
    uint8_t* firstInMemory = DibPixels(info);
    pb->rowPointer = info->height > 0 ? firstInMemory + static_cast<uint64_t>(info->height - 1) * stride
                                      : firstInMemory;
    return kStatusOk;
}

uint16_t DeliverRow(ProcBlock* pb) {
    if (pb->rowsLeft <= 0) return NotifyHost(pb, kNotifySectionDone);
    // Hosts take the rows in order, so the next one is asked for while the
    // host works on this one.
    if (pb->rowsLeft > 1) PrefetchBytes(pb->rowPointer - pb->stride, pb->stride);
    HostRoutine<HostScanLineFn>(pb, kHostScanLineId)(pb->rowPointer, pb->user1, pb->user2);
    pb->rowsLeft -= 1;
    if (pb->rowsLeft > 0) {
        pb->rowPointer -= pb->stride;
        return NotifyHost(pb, kNotifyRowsRemain);
    }
    return NotifyHost(pb, kNotifySectionDone);
}

uint16_t VW_CALL VwStreamOpen(uintptr_t, uint32_t fileTypeId, uintptr_t, OpenInfoRecord* info, ProcBlock* block) {
    std::memset(block, 0, kProcBlockLeadingBytes);
    block->fileTypeId = static_cast<uint16_t>(fileTypeId);
    info->first = 4;
    info->second = 0x10100;
    if (block->fileTypeId != kPspFileTypeId) return kVwStatusTypeRefused;
    std::memset(info->formatName, 0, sizeof info->formatName);
    std::strncpy(info->formatName, kPspFormatName, sizeof info->formatName);
    return kVwStatusOk;
}

uint16_t VW_CALL VwStreamSection(HostStream* stream, ProcBlock* block) {
    MemHandle dib = 0;
    uint16_t status = BuildSection(stream, block, block->fileTypeId, &dib);
    if (status != kVwStatusOk) return status;
    if (InstallSection(block, dib) != kStatusOk) {
        FreeBlock(dib);
        return kVwStatusFailed;
    }
    return kVwStatusOk;
}

uint16_t VW_CALL VwStreamRead(uintptr_t, ProcBlock* block) {
    while (DeliverRow(block) == 0) {
    }
    return kVwStatusOk;
}

uint16_t VW_CALL VwStreamClose(uintptr_t, ProcBlock* block) {
    if (block->sectionDib == 0) return kVwStatusOk;
    if (block->rowPointer != nullptr) {
        UnlockBlock(block->sectionDib);
        block->rowPointer = nullptr;
    }
    FreeBlock(block->sectionDib);
    block->sectionDib = 0;
    // No rows are left once the bitmap is gone: a read after close must not
    // hand the host a row of a freed bitmap.
    block->rowsLeft = 0;
    return kVwStatusOk;
}
