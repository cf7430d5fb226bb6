// The stand-in host's stream objects: the HostStream of filter/pspfilter.h over
// a file or a memory buffer, and the two derived streams the filter asks for
// (kind 8, a view of a parent from a start position to its end; kind 19, a
// zlib inflater over a source that delivers each read in full: libdeflate
// over the whole stream where its bytes lie in memory, the file's next
// streams inflated ahead on another thread, zlib otherwise).
//
// Ownership: every HostStream* handed out here, by the Open* calls or through
// a stream's openDerived slot, is released exactly once through its own close
// slot (CloseHostStream does that).  A derived stream keeps what it reads
// from alive, so streams may be closed in any order.
//
// Positions and lengths are 32-bit: a file or buffer of 4 GiB or more is
// refused.  A seek is computed in 64 bits from its origin (0 start, 1 current,
// 2 end) and the signed offset, then clamped into 0..length; an unknown
// origin leaves the position alone.  A read delivers what is there (fewer
// bytes only at the end) with status 0; a read of 0 bytes is a success that
// moves nothing.
//
// Example:
//     HostStream* s = OpenMemoryStream(pspw::WritePsp(doc));
//     ... hand s to the filter ...
//     CloseHostStream(s);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/pspfilter.h"

// Misbehaviour for tests of the reader's error paths.  The settings are
// shared by a stream and every stream derived from it.
struct HostStreamFaults {
    // A read that would deliver the byte at this position or any later one
    // fails with status 1, delivering only the bytes before it.  Positions of
    // the root stream (a range stream reads through its root).
    uint64_t failReadsFrom = UINT64_MAX;
    // Each read of the root stream delivers at most this many bytes (0 = no limit).
    uint32_t maxReadBytes = 0;
    // openDerived refuses this kind, leaving the new-stream word as it was.
    uint32_t refuseDerivedKind = 0;  // 0 refuses nothing (no kind 0 exists)
    // Kind 19 always inflates piece by piece through zlib, never the whole
    // stream at once nor ahead (to compare the ways, which must agree).
    bool streamingInflateOnly = false;
};

// What a stream object was asked to do (derived streams count their own).
struct HostStreamCounters {
    uint64_t reads = 0;
    uint64_t bytesDelivered = 0;
    uint64_t seeks = 0;
    uint64_t tells = 0;
    uint64_t derivedOpened = 0;  // streams opened through this one's parameters
    uint64_t wholeInflates = 0;  // kind 19: 1 when the whole stream was inflated at once
    uint64_t inflatedAhead = 0;  // kind 19: 1 when that had been done ahead, on another thread
};

// Derived streams.  Kind 8 shows its parent from `start` to wherever the
// parent ends (the record's length field is not consulted); reading it does
// not move the parent.  Kind 19 inflates the zlib data its source holds from
// the source's position at opening on (the record's other fields are not
// consulted); its position counts bytes delivered, a read ends short only at
// the end of the data or when the data is broken (then with status 1, or the
// source's failing status), and seeking it re-inflates from the start when
// it goes backwards.  Which way it inflates does not change what it delivers.
//
// openDerived leaves the new-stream word untouched for any kind but 8 and 19,
// for a parameter record that names no live stream of this file, for a range
// starting past its parent's end, and for a kind the faults refuse.

// Null when the file cannot be opened or is 4 GiB or larger.
HostStream* OpenFileStream(const char* path);
// Over a copy of the bytes.  Null when 4 GiB or larger.
HostStream* OpenMemoryStream(std::vector<uint8_t> bytes, const HostStreamFaults& faults = {});
// Over the caller's bytes, which must outlive every stream reading them.
HostStream* OpenBorrowedMemoryStream(const void* data, size_t size, const HostStreamFaults& faults = {});

// Over a program's own routines: `read` delivers up to `count` bytes at the
// source's position (*got of them, 0 only at the end), `seek` moves to an
// absolute position; both give 0 on success.  The first read seeks.  Null
// for a missing routine or a source of 4 GiB or more.
struct HostStreamSource {
    int (*read)(void* user, void* buffer, size_t count, size_t* got);
    int (*seek)(void* user, uint64_t position);
    uint64_t size;
    void* user;
};
HostStream* OpenSourceStream(const HostStreamSource& source);

// Calls the stream's close slot; null is ignored.
void CloseHostStream(HostStream* stream);

// Counters of a stream made here (all 0 for a pointer that is not one).
HostStreamCounters GetHostStreamCounters(const HostStream* stream);
// Number of streams made here that are not yet closed.
size_t LiveHostStreams();
