/*
 * Hands out memory blocks through a process-wide table that maps opaque handles to heap pointers.
 * Allocation claims a table slot and builds the handle from it; lock, unlock, free and the queries
 * decode the handle again and act only if it still matches a live entry. Each exported call holds
 * the one heap mutex while it runs, but the address a lock returns is used after the mutex is
 * released. The byte limit, injected failure, relocation and fill settings are shared by all
 * callers and change how later allocations and locks behave.
 */
#include "platform/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A handle is (generation << 24) | (slot + 1): slots are reused, generations
// make every handle unique so that a stale one is recognised as invalid.
constexpr uintptr_t kSlotBits = 24;
// Handle 0x3000005 splits into generation 3 and low part 5, which is slot 4.
constexpr uintptr_t kSlotMask = (uintptr_t(1) << kSlotBits) - 1;

// An entry outlives its block: freeing clears the rest but keeps the generation, which the slot's
// next use must raise.
struct BlockEntry {
    unsigned char* data = nullptr;
    size_t size = 0;
    int lockCount = 0;
    bool movable = false;
    bool live = false;
    uintptr_t generation = 0;
};

struct Heap {
    std::mutex mutex;
    std::vector<BlockEntry> entries;
    std::vector<size_t> freeSlots;
    size_t live = 0;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
    uint64_t liveByteLimit = kGlobalDefaultLiveByteLimit;
    uint64_t attempts = 0;
    uint64_t failAt = 0;  // absolute attempt number to fail, 0 = none
    bool moveOnLock = false;
    int unclearedFill = -1;
};

Heap& TheHeap() {
    static Heap* heap = new Heap;  // never destroyed: blocks may outlive static destructors
    return *heap;
}

// Call with the mutex held, and drop the pointer before releasing it, since a later allocation may
// grow the vector and move the entries.
BlockEntry* Find(Heap& heap, GlobalHandle handle) {
    if (handle == 0) return nullptr;
    uintptr_t slot = (handle & kSlotMask);
    if (slot == 0 || slot > heap.entries.size()) return nullptr;
    BlockEntry& e = heap.entries[slot - 1];
    if (!e.live || e.generation != (handle >> kSlotBits)) return nullptr;
    return &e;
}

}  // namespace

extern "C" {

GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    // Counted before anything can fail, so refused requests also advance the number that failAt is
    // compared with.
    ++heap.attempts;
    if (heap.failAt != 0 && heap.attempts == heap.failAt) {
        heap.failAt = 0;
        return 0;
    }
    // Subtracting instead of adding avoids overflow, and the first test keeps the subtraction from
    // wrapping. With a limit of 100 and a request of 30, up to 70 live bytes pass.
    if (heap.liveByteLimit != 0 &&
        (bytes > heap.liveByteLimit || heap.liveBytes > heap.liveByteLimit - bytes)) {
        return 0;
    }
    // calloc rather than malloc and a fill: a large block comes from fresh
    // pages, which are zero already, and is then not written twice.
    const size_t size = bytes ? bytes : 1;
    unsigned char* data =
        static_cast<unsigned char*>((flags & kGlobalZeroInit) ? std::calloc(1, size) : std::malloc(size));
    if (!data) return 0;
    if (!(flags & kGlobalZeroInit) && heap.unclearedFill >= 0) std::memset(data, heap.unclearedFill, size);
    size_t slot;
    if (!heap.freeSlots.empty()) {
        slot = heap.freeSlots.back();
        heap.freeSlots.pop_back();
    } else {
        // Slot + 1 must fit in 24 bits, so the table stops at 16,777,215 entries. No entry owns
        // the data yet, so it is freed here.
        if (heap.entries.size() >= kSlotMask) {
            std::free(data);
            return 0;
        }
        heap.entries.emplace_back();
        slot = heap.entries.size() - 1;
    }
    BlockEntry& e = heap.entries[slot];
    e.data = data;
    // The size asked for is kept, so a zero-byte block reports 0 and adds nothing to liveBytes
    // although one byte was allocated.
    e.size = bytes;
    e.lockCount = 0;
    e.movable = (flags & kGlobalMovable) != 0;
    e.live = true;
    // Cut to the bits that survive the shift into the handle, otherwise Find's comparison could
    // not match; 0 is skipped.
    e.generation = (e.generation + 1) & (~uintptr_t(0) >> kSlotBits);
    if (e.generation == 0) e.generation = 1;
    ++heap.live;
    heap.liveBytes += bytes;
    if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
    // The first block gets 0x1000001; once freed, its slot next yields 0x2000001.
    return (e.generation << kSlotBits) | (slot + 1);
}

void* GlobalLock(GlobalHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    BlockEntry* e = Find(heap, handle);
    if (!e) return nullptr;
    // Moves only when no lock is held, because an outstanding address must stay valid. If the copy
    // cannot be allocated, the block stays where it is.
    if (e->lockCount == 0 && e->movable && heap.moveOnLock) {
        unsigned char* moved = static_cast<unsigned char*>(std::malloc(e->size ? e->size : 1));
        if (moved) {
            std::memcpy(moved, e->data, e->size);
            std::free(e->data);
            e->data = moved;
        }
    }
    ++e->lockCount;
    return e->data;
}

int GlobalUnlock(GlobalHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    BlockEntry* e = Find(heap, handle);
    if (!e) return 0;
    // Surplus unlocks stop at zero, so they cannot cancel a later lock.
    if (e->lockCount > 0) --e->lockCount;
    return e->lockCount > 0;
}

GlobalHandle GlobalFree(GlobalHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    BlockEntry* e = Find(heap, handle);
    if (!e) return handle;
    std::free(e->data);
    // Must come before the size is cleared, or the live total would never fall.
    heap.liveBytes -= e->size;
    e->data = nullptr;
    e->size = 0;
    e->lockCount = 0;
    e->live = false;
    heap.freeSlots.push_back((handle & kSlotMask) - 1);
    --heap.live;
    return 0;
}

size_t GlobalSize(GlobalHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    BlockEntry* e = Find(heap, handle);
    return e ? e->size : 0;
}

size_t GlobalLiveBlockCount(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return heap.live;
}

uint64_t GlobalAllocationCount(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return heap.attempts;
}

void GlobalFailNthAllocation(uint64_t n) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    // Stored as an absolute attempt number: after 10 attempts, n = 3 fails the 13th.
    heap.failAt = n ? heap.attempts + n : 0;
}

void GlobalSetMoveOnLock(int on) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.moveOnLock = on != 0;
}

void GlobalSetLiveByteLimit(uint64_t bytes) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    // Blocks already held are unaffected; a limit below the current total only refuses new
    // requests until enough is freed.
    heap.liveByteLimit = bytes;
}

uint64_t GlobalLiveBytes(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return heap.liveBytes;
}

int GlobalLockCount(GlobalHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    BlockEntry* e = Find(heap, handle);
    return e ? e->lockCount : -1;
}

uint64_t GlobalPeakLiveBytes(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return heap.peakBytes;
}

void GlobalResetPeakLiveBytes(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.peakBytes = heap.liveBytes;
}

void GlobalSetUnclearedFill(int byte) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    // Only the low byte is kept, so 0x1CD fills with 0xCD, while -1 stays distinct as the off
    // state.
    heap.unclearedFill = byte < 0 ? -1 : (byte & 0xFF);
}

}  // extern "C"
