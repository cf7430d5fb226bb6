// Writes Paint Shop Pro files in the later framing (format 4.0 and up):
// 10-byte block headers, chunks that begin with their own length, and the
// places where newer formats add fields or blocks, so that fixtures can put
// bytes there that a reader has to step over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace laterpsp {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBlockAttributes = 0;
constexpr uint16_t kBlockCreator = 1;
constexpr uint16_t kBlockPalette = 2;
constexpr uint16_t kBlockLayerBank = 3;
constexpr uint16_t kBlockLayer = 4;
constexpr uint16_t kBlockChannel = 5;
constexpr uint16_t kBlockCompositeImage = 9;
constexpr uint16_t kBlockCompositeBank = 16;
constexpr uint16_t kBlockCompositeAttributes = 17;
constexpr uint16_t kBlockJpeg = 18;
constexpr uint16_t kBlockGroupExtension = 25;
constexpr uint16_t kBlockMaskExtension = 26;

constexpr uint8_t kTypeRaster = 1;
constexpr uint8_t kTypeVector = 3;
constexpr uint8_t kTypeAdjustment = 4;
constexpr uint8_t kTypeGroup = 5;
constexpr uint8_t kTypeMask = 6;
constexpr uint8_t kTypeArtMedia = 7;

constexpr uint8_t kFlagVisible = 0x01;
constexpr uint8_t kFlagMask = 0x02;

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One channel: its rows as they decode (top row first, each `rowBytes` long),
// encoded by the file's compression when written.
struct Channel {
    uint16_t bitmapType = 0;
    uint16_t channelType = 0;
    uint32_t rowBytes = 0;
    Bytes rows;
    Bytes chunkExpansion;  // bytes a newer format might add to the channel chunk
};

struct Layer {
    std::string name = "Layer";
    uint8_t type = kTypeRaster;
    Rect imageRect;
    Rect savedRect;
    uint8_t opacity = 255;
    uint8_t blendMode = 0;
    uint8_t flags = kFlagVisible;
    Rect maskRect;
    Rect savedMaskRect;
    uint8_t maskDisabled = 0;
    uint8_t invertMask = 0;
    uint16_t rangeCount = 0;
    uint8_t ranges[40] = {};
    // Fields that the information chunk holds from format 7.0 on (highlight
    // colour), and expansion bytes behind them.
    Bytes laterFields;
    // Sub-blocks between the information chunk and the bitmap chunk, written
    // as given (e.g. the block that format 10.0 places there).
    std::vector<Bytes> middleBlocks;
    int64_t groupMembers = -1;  // >= 0: a group extension with this count
    Bytes bitmapChunkExpansion;
    bool writeBitmapChunk = true;
    std::vector<Channel> channels;
    int64_t channelCountOverride = -1;
};

struct Composite {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitDepth = 24;
    uint16_t compression = 0;  // 3: JPEG, written as an opaque stand-in block
    uint16_t imageType = 0;    // 0 the composite, 1 a thumbnail
    Bytes palette;             // 4-byte entries, for paletted composites
    std::vector<Channel> channels;
};

struct File {
    uint16_t major = 5;
    uint16_t minor = 0;
    int32_t width = 0;
    int32_t height = 0;
    double resolution = 72.0;
    uint8_t metric = 1;
    uint16_t compression = 0;
    uint16_t bitDepth = 24;
    uint8_t greyscale = 0;
    Bytes attributesExpansion;
    Bytes palette;  // 4-byte entries; empty: no palette block
    std::vector<Composite> composites;  // empty: no composite image bank
    std::vector<Layer> layers;
    int64_t layerCountOverride = -1;
    std::vector<Bytes> blocksBeforeBank;  // whole blocks, written as given
    std::vector<Bytes> blocksAfterBank;
};

// A block: header (marker, id, body length) and body.
Bytes Block(uint16_t id, const Bytes& body);
// A chunk: its own length (the 4 bytes included), then the content.
Bytes Chunk(const Bytes& content);
// Channel data in one of the three encodings (0 raw, 1 run-length, 2 LZ77).
// Run-length packets never cross a row.
Bytes EncodeChannel(uint16_t compression, const Bytes& rows, uint32_t rowBytes);

Bytes LayerBlock(const Layer& layer, uint16_t compression);
Bytes WriteFile(const File& file);

// A raster layer filled with one colour at `rect` (24-bit rows, 3 channels),
// optionally with a transparency channel of one value.
Layer SolidLayer(const Rect& rect, uint8_t red, uint8_t green, uint8_t blue, int transparency = -1);

}  // namespace laterpsp
