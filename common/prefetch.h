// Asking for memory ahead of its use.  A bitmap's rows lie bottom up, so the
// row after the one being worked on, top to bottom, sits before it in memory
// and usually on another page.  The processor's own prefetching follows
// rising addresses within a page and only catches up with such a row some
// way into it, so every row would begin with a wait on memory.
#pragma once

#include <cstdint>

// Asks for the bytes [first, first + count) to be brought into the cache.
// Only a hint: nothing is read, and no byte changes.  Always inlined: GCC
// takes a function that does nothing but prefetch for one without effects
// and drops the calls to it.
[[gnu::always_inline]] inline void PrefetchBytes(const void* first, int64_t count) {
#if defined(__GNUC__)
    constexpr int64_t kLineBytes = 64;
    const auto* bytes = static_cast<const char*>(first);
    for (int64_t offset = 0; offset < count; offset += kLineBytes) __builtin_prefetch(bytes + offset);
#else
    (void)first;
    (void)count;
#endif
}
