// Writes Paint Shop Pro files in the later framing (format 4.0 and up):
// 10-byte block headers (marker, id, body length), chunks that begin with
// their own length, and the places where newer formats add fields or blocks,
// so that fixtures can put bytes there that a reader has to step over.
//
// It builds on the main writer (tools/writer/psp_writer.h): the picture is
// described with its Document, Layer and Channel records and encoded with its
// encoders; only the framing is this file's.
//
// Example: a 2x1 24-bit picture of format 7.0 with the fields 7.0 adds.
//
//     pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 7);
//     pspl::LaterLayer layer = pspl::MakeLaterLayer({0, 0, 2, 1});
//     layer.layer.channels = pspw::RgbChannels(2, 1, {255, 0, 0, 0, 0, 255});
//     layer.laterFields = {0, 0, 0, 0, 0};
//     file.layers.push_back(layer);
//     std::vector<uint8_t> bytes = pspl::WriteLaterPsp(file);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/writer/psp_writer.h"

namespace pspl {

using Bytes = pspw::Bytes;

constexpr size_t kLaterBlockHeaderSize = 10;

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

constexpr uint16_t kBitmapComposite = 8;
constexpr uint16_t kBitmapCompositeTransparency = 9;

struct LaterLayer {
    // The fields both framings share.  `visible` gives the flags byte's
    // visible bit; type, rectangles, opacity, mode, mask fields and blend
    // ranges are written as they stand.  Chunk-length and block-id overrides
    // of the main framing do not apply here.
    pspw::Layer layer;
    // The flags byte; default: the visible bit, and the mask bit when a
    // user-mask channel is among the channels.
    std::optional<uint8_t> flags;
    // Fields the information chunk holds from format 7.0 on (highlight colour)
    // and expansion bytes behind them.
    Bytes laterFields;
    // Whole sub-blocks between the information chunk and the bitmap chunk,
    // written as given (e.g. the block format 10.0 places there).
    std::vector<Bytes> middleBlocks;
    // A group layer's extension: the number of members that follow it.
    std::optional<uint32_t> groupMembers;
    uint8_t groupLinked = 0;  // the extension's linked flag
    bool writeBitmapChunk = true;
    Bytes bitmapChunkExpansion;
    Bytes channelChunkExpansion;  // appended to every channel chunk of the layer
};

struct LaterComposite {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitDepth = 24;
    // 3: JPEG, encoded from `jpegPixels` when they are given, otherwise
    // written as a stand-in that is not a picture.
    uint16_t compression = pspw::kCompressionNone;
    uint16_t imageType = 0;                         // 0 the composite, 1 a thumbnail
    std::vector<pspw::PaletteEntry> palette;        // written as a palette sub-block when not empty
    std::vector<pspw::Channel> channels;            // bitmap types 8 (image) and 9 (transparency)
    Bytes jpegPixels;  // red, green, blue triples, or grey levels when jpegGrey, top row first
    bool jpegGrey = false;
    int jpegQuality = 100;
    int32_t jpegWidth = 0, jpegHeight = 0;  // the JPEG's own size; 0: the composite's
};

// A baseline JPEG of `pixels` (as LaterComposite's jpegPixels), without
// chroma subsampling.
Bytes EncodeJpeg(int32_t width, int32_t height, const Bytes& pixels, bool grey, int quality);

struct LaterFile {
    // Version, attributes and the palette; its `layers` are not used.
    pspw::Document doc;
    Bytes attributesExpansion;
    std::vector<LaterComposite> composites;  // empty: no composite image bank
    std::vector<LaterLayer> layers;
    std::vector<Bytes> blocksBeforeBank;  // whole blocks, written as given
    std::vector<Bytes> blocksAfterBank;
};

// Channels of documents of 16 bits per channel (bit depth 48, or 16 for
// grey): every sample two bytes, little-endian, masks and transparency too.
pspw::Channel WideChannel(int32_t width, int32_t height, const std::vector<uint16_t>& values,
                          uint16_t bitmapType = pspw::kBitmapImage);
// Three image channels (red, green, blue) from 16-bit triples, top row first.
std::vector<pspw::Channel> WideRgbChannels(int32_t width, int32_t height, const std::vector<uint16_t>& rgb);

// A block: header (marker, id, body length), then the body.
Bytes LaterBlock(uint16_t id, const Bytes& body);
// A chunk: its own length (its 4 bytes included), then the content.
Bytes LaterChunk(const Bytes& content);

Bytes LaterLayerBlock(const LaterLayer& layer, uint16_t compression);
Bytes WriteLaterPsp(const LaterFile& file);

LaterFile MakeLaterFile(int32_t width, int32_t height, uint16_t majorVersion = 5);
LaterLayer MakeLaterLayer(pspw::Rect imageRect, uint8_t type = kTypeRaster);

}  // namespace pspl
