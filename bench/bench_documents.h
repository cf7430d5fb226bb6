// Large documents for the section-build benchmark, made with the project's
// writer: eight layers (or a multiple, the eight repeated with other
// pixels), each with a transparency mask, two in eight with user masks, two
// with blend ranges, one placed partly off the canvas, mixed blend modes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/writer/psp_writer.h"

namespace bench {

enum class Kind { kColour, kGrey, kPalette };

struct ChannelStream {
    pspw::Bytes deflated;  // one zlib stream, as the file holds it
    uint64_t plainBytes;   // what it inflates to
};

struct BenchDocument {
    std::string name;  // "colour/zlib" and the like
    Kind kind;
    uint16_t compression;
    int32_t size;  // width and height
    int layers;
    pspw::Bytes file;
    uint64_t channelBytes;          // decoded bytes of every channel in the file
    uint64_t bitmapBytes;           // every layer bitmap plus the composite and its transparency
    uint64_t compositeBytes = 0;     // the composite and its transparency (0: not worked out)
    uint64_t largestLayerBytes = 0;  // the bitmaps of the largest layer
    std::vector<ChannelStream> zlibStreams;  // the channels' streams (zlib documents only)
};

const char* KindName(Kind kind);
const char* CompressionName(uint16_t compression);

// size x size pixels; size is at least 64.
BenchDocument MakeBenchDocument(Kind kind, uint16_t compression, int32_t size, int layers = 8);

// Every channel compressed once with zlib, on all cores: the writer then
// stores the streams as they are, and the inflate baselines read the same
// streams.
std::vector<ChannelStream> DeflateChannels(std::vector<pspw::Channel*>& channels);

}  // namespace bench
