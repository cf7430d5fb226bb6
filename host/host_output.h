// The stand-in host's output routines: the routines a host installs in the
// filter with VwSetSoRtn (ids 5, 18 and 26 to 30).  They record every call
// with its arguments, in order, and assemble the image the calls describe.
//
// The filter hands the host's two 32-bit user words back on every call.  They
// cannot hold a pointer on a 64-bit build, so a context is registered in a
// small table and the words name its entry: user1 the entry's number, user2 a
// generation stamp, so that words of a context that is gone find nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/pspfilter.h"

// The host's answers to HostNotify.  Code 2 always gets a non-zero answer
// (0 there would keep the filter repeating code 2 for ever), whatever
// answerDone says.
struct NotifyPolicy {
    uint16_t answerRowsRemain = 0;  // code 8: 0 asks for the next row at once
    uint16_t answerDone = 1;        // code 2
    uint16_t answerOther = 1;       // any other code
};
constexpr NotifyPolicy kNotifyAllInOneRead{0, 1, 1};
constexpr NotifyPolicy kNotifyRowPerRead{1, 1, 1};

// One call of an output routine as the host saw it.  `args` are the
// arguments before the user words (a scan line's pointer as an integer);
// `bytes` holds a copy of the header record or of the row's bytes.
struct HostCall {
    int id = 0;
    std::vector<uint64_t> args;
    uint32_t user1 = 0;
    uint32_t user2 = 0;
    std::vector<uint8_t> bytes;
};

struct PaletteColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(const PaletteColour&) const = default;
};

// The image as assembled from the calls.  Rows are kept top row first, each
// `stride` bytes, the stride worked out from the header record's own width
// and bit depth; rows beyond the record's height are counted, not kept.
struct HostImage {
    bool haveHeader = false;
    alignas(4) BitmapHeaderRecord header{};  // aligned so its fields can be used in place
    uint32_t sectionKind = 0;
    std::vector<PaletteColour> palette;  // every entry announced, in order
    bool paletteStarted = false;
    bool paletteEnded = false;
    uint64_t stride = 0;
    std::vector<uint8_t> pixels;  // rowsKept * stride bytes
    uint32_t rowsKept = 0;
    uint32_t rowsDropped = 0;  // rows past the height, or with no usable header
    bool done = false;         // HostNotify code 2 seen
    std::string problem;       // first inconsistency noticed, empty when none

    const uint8_t* Row(uint32_t y) const { return pixels.data() + y * stride; }
};

// Rows larger than this are not kept (a hostile record cannot make the host
// reserve unbounded memory).
constexpr uint64_t kHostImageMaxBytes = 1ull << 30;

// A routine that takes each row as it arrives, top row first, with its index
// and the image as assembled so far (header and palette); the row is valid
// only during the call.
using HostRowSink = std::function<void(const HostImage& image, uint32_t y, const uint8_t* row)>;

struct HostContext {
    NotifyPolicy policy;
    bool recordCalls = true;
    // When set, rows go here instead of into image.pixels: rowsKept counts
    // them, nothing of them is kept, and so no picture-sized buffer is made.
    HostRowSink rowSink;
    std::vector<HostCall> calls;
    HostImage image;
};

// Gives the context its user words; false when the table is full.
bool RegisterHostContext(HostContext* context, uint32_t* user1, uint32_t* user2);
void UnregisterHostContext(HostContext* context);
HostContext* FindHostContext(uint32_t user1, uint32_t user2);

// The ids the stand-in host installs, and its routine for each (null for an
// id it has no routine for).
constexpr std::array<int, 7> kHostOutputIds = {kHostNotifyId,       kHostSectionKindId, kHostBitmapHeaderId,
                                               kHostPaletteStartId, kHostPaletteEntryId, kHostPaletteEndId,
                                               kHostScanLineId};
VwRoutine HostOutputRoutine(int id);

// Bytes per delivered row for a header record: the Dib rule, in 64 bits.
uint64_t HeaderRowStride(const BitmapHeaderRecord& header);
