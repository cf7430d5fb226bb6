/*
 * Receives a document filter's output calls and builds from them a log of the calls and one image
 * per registered context. Each callback turns its two user words into a context through the slot
 * table, and words that match no entry leave everything untouched. The header callback fixes the
 * row stride, which the scan-line callback then relies on to keep or drop each row, so the header
 * has to arrive before the rows. One mutex guards the slot table and the generation counter, but
 * not the contents of a context.
 */
#include "host/host_output.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr size_t kContextSlots = 64;

// A free slot has a null context and generation 0, a stamp that registration never hands out.
struct ContextSlot {
    HostContext* context = nullptr;
    uint32_t generation = 0;
};

std::mutex gContextLock;
ContextSlot gContexts[kContextSlots];
uint32_t gNextGeneration = 1;

void Record(HostContext* context, HostCall call) {
    if (context->recordCalls) context->calls.push_back(std::move(call));
}

// Keeps the first message only, so later consequences don't hide the original cause.
void NoteProblem(HostImage& image, const char* what) {
    if (image.problem.empty()) image.problem = what;
}

uint16_t VW_CALL OnNotify(uint32_t code, uint32_t zero, uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    // Stale words still get a non-zero answer, since 0 could keep the filter repeating its call.
    if (context == nullptr) return 1;
    Record(context, HostCall{kHostNotifyId, {code, zero}, user1, user2, {}});
    if (code == kNotifySectionDone) {
        context->image.done = true;
        return context->policy.answerDone != 0 ? context->policy.answerDone : 1;
    }
    if (code == kNotifyRowsRemain) return context->policy.answerRowsRemain;
    return context->policy.answerOther;
}

void VW_CALL OnSectionKind(uint32_t kind, uint32_t a, uint32_t b, uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    if (context == nullptr) return;
    Record(context, HostCall{kHostSectionKindId, {kind, a, b}, user1, user2, {}});
    context->image.sectionKind = kind;
}

void VW_CALL OnBitmapHeader(const BitmapHeaderRecord* record, uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    if (context == nullptr) return;
    std::vector<uint8_t> bytes(sizeof *record);
    std::memcpy(bytes.data(), record, sizeof *record);
    Record(context, HostCall{kHostBitmapHeaderId, {}, user1, user2, bytes});

    HostImage& image = context->image;
    // A repeated header is noted but still obeyed: it replaces the old one and restarts the rows,
    // while palette entries already gathered stay.
    if (image.haveHeader) NoteProblem(image, "a second bitmap header");
    image.haveHeader = true;
    image.header = *record;
    image.stride = HeaderRowStride(*record);
    image.pixels.clear();
    image.rowsKept = 0;
    if (context->rowSink) {
        // Rows are passed on one at a time; only a single row must be sane.
        if (image.stride > kHostImageMaxBytes) {
            NoteProblem(image, "the bitmap header describes rows too long to pass on");
            // Stride 0 marks the header as unusable, so OnScanLine drops every row that follows
            // it.
            image.stride = 0;
        }
        return;
    }
    // For example, 30000 x 30000 at 24 bits has a stride of 90000, and 2,700,000,000 bytes exceed
    // the 1,073,741,824 limit.
    if (image.stride * record->height > kHostImageMaxBytes) {
        NoteProblem(image, "the bitmap header describes an image too large to keep");
        image.stride = 0;
        return;
    }
    image.pixels.reserve(image.stride * record->height);
}

void VW_CALL OnPaletteStart(uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    if (context == nullptr) return;
    Record(context, HostCall{kHostPaletteStartId, {}, user1, user2, {}});
    // Only a marker: OnPaletteEntry accepts entries whether or not it is set.
    context->image.paletteStarted = true;
}

void VW_CALL OnPaletteEntry(uint32_t red, uint32_t green, uint32_t blue, uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    if (context == nullptr) return;
    Record(context, HostCall{kHostPaletteEntryId, {red, green, blue}, user1, user2, {}});
    // Only the low byte of each argument carries the component.
    context->image.palette.push_back(
        {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
}

void VW_CALL OnPaletteEnd(uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    if (context == nullptr) return;
    Record(context, HostCall{kHostPaletteEndId, {}, user1, user2, {}});
    context->image.paletteEnded = true;
}

void VW_CALL OnScanLine(const uint8_t* row, uint32_t user1, uint32_t user2) {
    HostContext* context = FindHostContext(user1, user2);
    if (context == nullptr) return;
    HostImage& image = context->image;
    // All three must hold before the row pointer is read, because the stride is the only measure
    // of how many bytes lie behind it.
    const bool keep = image.haveHeader && image.stride > 0 && image.rowsKept < image.header.height;
    HostCall call{kHostScanLineId, {reinterpret_cast<uintptr_t>(row)}, user1, user2, {}};
    if (keep) {
        // Exactly one row's worth, as the header record sizes it.
        if (context->rowSink) {
            // The index passed is the count before the increment, so the first row is 0.
            context->rowSink(image, image.rowsKept, row);
        } else {
            image.pixels.insert(image.pixels.end(), row, row + image.stride);
        }
        image.rowsKept += 1;
        if (context->recordCalls) call.bytes.assign(row, row + image.stride);
    } else {
        // A dropped row is still logged, with its pointer value but without bytes.
        image.rowsDropped += 1;
        NoteProblem(image, image.haveHeader ? "more rows than the header's height" : "a row before the header");
    }
    Record(context, std::move(call));
}

}  // namespace

// Rounds the row's bits up to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32
// = 4 words, so 16 bytes.
uint64_t HeaderRowStride(const BitmapHeaderRecord& header) {
    return ((static_cast<uint64_t>(header.width) * header.bitDepth + 31) / 32) * 4;
}

// The table stores the bare pointer and takes no ownership, so the context must stay alive until
// it is unregistered. When the table is full the output words are left unwritten.
bool RegisterHostContext(HostContext* context, uint32_t* user1, uint32_t* user2) {
    std::lock_guard<std::mutex> hold(gContextLock);
    for (size_t i = 0; i < kContextSlots; ++i) {
        if (gContexts[i].context != nullptr) continue;
        gContexts[i].context = context;
        // A fresh stamp per registration tells successive users of a slot apart: if words (1, 1)
        // are released and the slot is reused as (1, 2), looking up (1, 1) gives null.
        gContexts[i].generation = gNextGeneration++;
        // Skips 0 on wrap-around, as that is the stamp of an empty slot.
        if (gNextGeneration == 0) gNextGeneration = 1;
        *user1 = static_cast<uint32_t>(i + 1);
        *user2 = gContexts[i].generation;
        return true;
    }
    return false;
}

// Clears every slot holding this context, so one registered twice loses both entries.
void UnregisterHostContext(HostContext* context) {
    std::lock_guard<std::mutex> hold(gContextLock);
    for (ContextSlot& slot : gContexts) {
        if (slot.context == context) slot = ContextSlot{};
    }
}

HostContext* FindHostContext(uint32_t user1, uint32_t user2) {
    std::lock_guard<std::mutex> hold(gContextLock);
    // Checked before indexing, as user1 counts from 1 and comes back from outside.
    if (user1 == 0 || user1 > kContextSlots) return nullptr;
    const ContextSlot& slot = gContexts[user1 - 1];
    return slot.generation == user2 ? slot.context : nullptr;
}

// The casts erase each routine's signature, so the caller must pair the pointer with the id it
// asked for.
VwRoutine HostOutputRoutine(int id) {
    switch (id) {
        case kHostNotifyId: return reinterpret_cast<VwRoutine>(&OnNotify);
        case kHostSectionKindId: return reinterpret_cast<VwRoutine>(&OnSectionKind);
        case kHostBitmapHeaderId: return reinterpret_cast<VwRoutine>(&OnBitmapHeader);
        case kHostPaletteStartId: return reinterpret_cast<VwRoutine>(&OnPaletteStart);
        case kHostPaletteEntryId: return reinterpret_cast<VwRoutine>(&OnPaletteEntry);
        case kHostPaletteEndId: return reinterpret_cast<VwRoutine>(&OnPaletteEnd);
        case kHostScanLineId: return reinterpret_cast<VwRoutine>(&OnScanLine);
        default: return nullptr;
    }
}
