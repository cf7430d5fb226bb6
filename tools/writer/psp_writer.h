// Builds Paint Shop Pro files (format 3.0 framing: 14-byte block headers) in
// memory, for test fixtures, samples, benchmarks and fuzz seeds.  Test and tool
// code: it uses the standard library freely and throws std::invalid_argument
// on a description it cannot encode (a length beyond 32 bits, a count beyond
// 16, a pixel array of the wrong size), never on an odd value it is asked to write: broken files
// are what many tests want.
//
// Two levels:
//   * Document / Layer / Channel: describe the picture; WritePsp lays out
//     header, attributes, palette, layer bank, layers and channels, with every
//     length field computed unless an override says otherwise.
//   * PspBuilder: raw bytes, file headers with any signature, block headers
//     with any marker and lengths, for files the high level cannot express.
//
// Example: a 2x1 24-bit picture, run-length encoded.
//
//     pspw::Document doc = pspw::SingleLayerDocument(
//         2, 1, 24, pspw::RgbChannels(2, 1, {255, 0, 0, 0, 0, 255}), pspw::kCompressionRle);
//     doc.layers[0].opacity = 128;
//     std::vector<uint8_t> file = pspw::WritePsp(doc);
//
// The same by hand: Document doc; doc.width = 2; ...; Layer layer =
// MakeLayer({0, 0, 2, 1}); layer.channels = ...; doc.layers.push_back(layer).
//
// Channel rows are given *decoded*, exactly as the reader wants each row:
// w bytes for 8-bit targets, ((w * bits + 31) / 32) * 4 bytes for 1- and
// 4-bit targets (w = width of the saved rectangle), top row first.  The
// writer encodes them with the document's compression.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pspw {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kCompressionNone = 0;
constexpr uint16_t kCompressionRle = 1;
constexpr uint16_t kCompressionLz77 = 2;

constexpr uint16_t kBlockAttributes = 0;
constexpr uint16_t kBlockCreator = 1;
constexpr uint16_t kBlockPalette = 2;
constexpr uint16_t kBlockLayerBank = 3;
constexpr uint16_t kBlockLayer = 4;
constexpr uint16_t kBlockChannel = 5;

constexpr uint16_t kBitmapImage = 0;
constexpr uint16_t kBitmapTransparency = 1;
constexpr uint16_t kBitmapUserMask = 2;

constexpr uint16_t kChannelComposite = 0;
constexpr uint16_t kChannelRed = 1;
constexpr uint16_t kChannelGreen = 2;
constexpr uint16_t kChannelBlue = 3;

constexpr size_t kFileHeaderSize = 36;
constexpr size_t kBlockHeaderSize = 14;
constexpr uint32_t kAttributesChunkSize = 38;
constexpr uint32_t kLayerChunkSize = 375;
constexpr uint32_t kChannelChunkSize = 12;

// The 32 signature bytes: the text, line feed, 0x1A, NUL padding.
std::array<uint8_t, 32> StandardSignature();

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // Modulo 2^32, as a 32-bit field holds it: extreme rectangles stay writable.
    int32_t Width() const { return Span(left, right); }
    int32_t Height() const { return Span(top, bottom); }
    static int32_t Span(int32_t from, int32_t to) {
        return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
    }
};

// One blend range pair: the layer-side range, then the underlying-side range.
struct BlendRangePair {
    std::array<uint8_t, 4> layer = {0, 0, 255, 255};
    std::array<uint8_t, 4> underlying = {0, 0, 255, 255};
};

struct Channel {
    uint16_t bitmapType = kBitmapImage;
    uint16_t channelType = kChannelComposite;
    std::vector<Bytes> rows;  // decoded rows, top first

    // Overrides for broken or unusual files.
    std::optional<Bytes> encoded;                 // written as is, instead of encoding rows
    std::optional<uint32_t> compressedLength;     // field at chunk offset 0
    std::optional<uint32_t> uncompressedLength;   // field at chunk offset 4 (default: sum of rows)
    std::optional<uint32_t> chunkLength;          // shorter truncates the chunk, longer pads with 0
    uint16_t blockId = kBlockChannel;
};

struct Layer {
    std::string name = "Layer";  // at most 255 bytes are kept, NUL-terminated
    uint8_t type = 0;
    Rect imageRect;
    std::optional<Rect> savedRect;  // relative to imageRect; default: all of it
    uint8_t opacity = 255;
    uint8_t blendMode = 0;
    uint8_t visible = 1;
    uint8_t transparencyProtected = 0;
    uint8_t linkGroup = 0;
    Rect maskRect;
    std::optional<Rect> savedMaskRect;  // relative to maskRect; default: all of it
    uint8_t maskLinked = 0;
    uint8_t maskDisabled = 0;
    uint8_t invertMask = 0;
    uint16_t blendRangeCount = 0;
    std::array<BlendRangePair, 5> blendRanges{};
    std::vector<Channel> channels;

    std::optional<uint16_t> bitmapCount;   // default: distinct bitmap types among channels
    std::optional<uint16_t> channelCount;  // default: channels.size()
    std::optional<uint32_t> chunkLength;   // shorter truncates the 375-byte chunk, longer pads
    uint16_t blockId = kBlockLayer;
};

// A block the reader does not act on (or a duplicate of one it does).
struct ForeignBlock {
    enum Place { kAfterAttributes, kBeforeLayerBank, kAfterLayerBank };
    uint16_t id = kBlockCreator;
    Bytes chunk;  // the initial chunk
    Bytes rest;   // body bytes after the chunk
    Place place = kAfterAttributes;
    std::optional<uint32_t> totalLength;  // default: chunk + rest
};

struct PaletteEntry {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};

struct Document {
    uint16_t majorVersion = 3;
    uint16_t minorVersion = 0;

    int32_t width = 0;
    int32_t height = 0;
    double resolution = 72.0;
    uint8_t resolutionMetric = 1;  // 1 per inch, 2 per centimetre
    uint16_t compression = kCompressionNone;
    uint16_t bitDepth = 24;
    uint16_t planes = 1;
    std::optional<uint32_t> colourCount;  // default: 2^bitDepth (2^24 for 24 bits)
    uint8_t greyscale = 0;
    std::optional<uint32_t> totalImageSize;  // default: stride * height, at most 2^32 - 1
    int32_t activeLayer = 0;
    std::optional<uint16_t> layerCount;  // default: layers.size()
    std::optional<uint32_t> attributesChunkLength;  // shorter truncates 38 bytes, longer pads

    // The palette block is written when there are entries or a count override.
    std::vector<PaletteEntry> palette;
    std::optional<uint32_t> paletteCount;  // the count field; default: palette.size()
    bool paletteAfterLayers = false;

    std::vector<Layer> layers;
    std::optional<bool> writeLayerBank;  // default: when there are layers
    Bytes layerBankChunk;  // the bank has no initial chunk unless given one

    std::vector<ForeignBlock> extraBlocks;
};

// The whole file.
Bytes WritePsp(const Document& doc);

// Pieces of WritePsp, for tests that assemble a file by hand.
Bytes AttributesChunk(const Document& doc);
Bytes LayerChunk(const Layer& layer);
Bytes ChannelChunk(const Channel& channel, uint32_t encodedSize);
// A layer sub-block with its channel sub-blocks, ready to go into a bank.
Bytes LayerBlock(const Layer& layer, uint16_t compression);
// A palette block: the count in the chunk, the entries behind it.
Bytes PaletteBlock(const std::vector<PaletteEntry>& entries, std::optional<uint32_t> count = {});
// Honours `encoded`; a compression code above 2 stores the rows as they are.
Bytes EncodeChannel(const Channel& channel, uint16_t compression);

// Encoders.  Run-length packets never run past a row's end.
Bytes EncodeRleRow(const Bytes& row);
Bytes EncodeRle(const std::vector<Bytes>& rows);
Bytes EncodeLz77(const std::vector<Bytes>& rows);  // one zlib stream of all rows

// Convenience.
// A layer covering the whole picture, at the image's top-left corner.
Document SingleLayerDocument(int32_t width, int32_t height, uint16_t bitDepth, std::vector<Channel> channels,
                             uint16_t compression = kCompressionNone);
// Image rectangle set; saved rectangle (by default) all of it; no mask.
Layer MakeLayer(Rect imageRect);
// Decoded row length for a target of `bits` per pixel and `width` pixels.
size_t RowBytes(int32_t width, int bits);
// Three image channels (red, green, blue) from RGB triples, top row first.
std::vector<Channel> RgbChannels(int32_t width, int32_t height, const Bytes& rgb);
// One 8-bit channel (grey levels, indices, transparency or mask values).
Channel ByteChannel(int32_t width, int32_t height, const Bytes& values,
                    uint16_t bitmapType = kBitmapImage);
// One 1- or 4-bit image channel packed from per-pixel indices, rows padded to
// a multiple of 4 bytes.
Channel PackedChannel(int32_t width, int32_t height, int bits, const Bytes& indices);
std::vector<PaletteEntry> GreyPalette(int entries);

// Little-endian raw bytes, for broken files and hand-made blocks.
class PspBuilder {
public:
    PspBuilder& U8(uint8_t v);
    PspBuilder& U16(uint16_t v);
    PspBuilder& U32(uint32_t v);
    PspBuilder& I32(int32_t v);
    PspBuilder& F64(double v);
    PspBuilder& Append(const Bytes& bytes);
    PspBuilder& Append(std::string_view text);
    PspBuilder& Zeros(size_t count);

    // 36-byte header; the signature is padded with NUL or cut at 32 bytes.
    PspBuilder& FileHeader(uint16_t major = 3, uint16_t minor = 0);
    PspBuilder& FileHeaderWithSignature(const Bytes& signature, uint16_t major, uint16_t minor);
    // 14-byte block header with any marker (4 bytes, cut or NUL-padded).
    PspBuilder& BlockHeader(uint16_t id, uint32_t chunkLength, uint32_t totalLength,
                            std::string_view marker = std::string_view("~BK\0", 4));
    // A whole block: header with consistent lengths, chunk, then the rest.
    PspBuilder& Block(uint16_t id, const Bytes& chunk, const Bytes& rest = {});

    const Bytes& bytes() const { return bytes_; }
    Bytes Take() { return std::move(bytes_); }
    size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

}  // namespace pspw
