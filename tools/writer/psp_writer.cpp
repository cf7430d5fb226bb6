/*
 * Lays out a described picture as file bytes, working from the inside out. Channel rows are
 * encoded first, their sizes go into channel chunks, those become the body of a layer block, and
 * the layer blocks become the body of the bank. This order is needed because a block header comes
 * before its content and carries its lengths. Optional overrides replace single header or chunk
 * fields, so a caller can make a field disagree with the bytes. PspBuilder puts out the numbers
 * low byte first, and the helpers at the end produce decoded rows for the encoders.
 */
#include "tools/writer/psp_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

namespace pspw {

namespace {

constexpr char kSignatureText[] = "Paint Shop Pro Image File\n\x1a";

// Throws instead of letting the cast drop high bits, which would write a small, plausible but
// wrong length.
uint32_t CheckedLength(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("block too large for a 32-bit length field");
    return static_cast<uint32_t>(n);
}

uint16_t CheckedCount(size_t n) {
    if (n > std::numeric_limits<uint16_t>::max())
        throw std::invalid_argument("count too large for a 16-bit field");
    return static_cast<uint16_t>(n);
}

// Cuts or zero-pads a chunk to the length a test asks for.
Bytes Resized(Bytes chunk, std::optional<uint32_t> length) {
    // Callers take the block's chunk length from the resized result, so a truncated chunk still
    // gets a header that matches it: an override of 10 leaves 10 bytes and a length field of 10.
    if (length) chunk.resize(*length, 0);
    return chunk;
}

void PutRect(PspBuilder& b, const Rect& r) { b.I32(r.left).I32(r.top).I32(r.right).I32(r.bottom); }

// Saved rectangles are relative to their parent, so the default starts at the origin: {10, 20, 30,
// 50} gives {0, 0, 20, 30}.
Rect WholeOf(const Rect& r) { return Rect{0, 0, r.Width(), r.Height()}; }

// Writes the extra blocks of one place, in their order in the document; WritePsp calls it once for
// each place.
void PutForeignBlocks(PspBuilder& out, const Document& doc, ForeignBlock::Place place) {
    for (const ForeignBlock& fb : doc.extraBlocks) {
        if (fb.place != place) continue;
        uint32_t chunkLength = CheckedLength(fb.chunk.size());
        // An override changes the total length field alone; the bytes appended below stay the
        // same. The argument of value_or is evaluated either way, so the 32-bit check applies even
        // with an override.
        uint32_t total = fb.totalLength.value_or(CheckedLength(fb.chunk.size() + fb.rest.size()));
        out.BlockHeader(fb.id, chunkLength, total).Append(fb.chunk).Append(fb.rest);
    }
}

}  // namespace

std::array<uint8_t, 32> StandardSignature() {
    std::array<uint8_t, 32> sig{};
    // The subtraction leaves out the literal's own NUL: 27 bytes are copied and the last 5 of the
    // 32 stay zero.
    std::memcpy(sig.data(), kSignatureText, sizeof(kSignatureText) - 1);
    return sig;
}

// ---------------------------------------------------------------------------
// PspBuilder

PspBuilder& PspBuilder::U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}
// Low byte first, so 0x1234 becomes 34 12. U32, I32 and F64 all end up here, which makes this the
// one place that sets the byte order.
PspBuilder& PspBuilder::U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
PspBuilder& PspBuilder::U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
PspBuilder& PspBuilder::I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
PspBuilder& PspBuilder::F64(double v) {
    uint64_t bits;
    // Copying the bits avoids reading a double through a pointer of another type; the low half is
    // then written first.
    std::memcpy(&bits, &v, sizeof bits);
    return U32(static_cast<uint32_t>(bits)).U32(static_cast<uint32_t>(bits >> 32));
}
PspBuilder& PspBuilder::Append(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}
PspBuilder& PspBuilder::Append(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}
PspBuilder& PspBuilder::Zeros(size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
}

PspBuilder& PspBuilder::FileHeader(uint16_t major, uint16_t minor) {
    std::array<uint8_t, 32> sig = StandardSignature();
    return FileHeaderWithSignature(Bytes(sig.begin(), sig.end()), major, minor);
}

PspBuilder& PspBuilder::FileHeaderWithSignature(const Bytes& signature, uint16_t major, uint16_t minor) {
    Bytes sig = signature;
    sig.resize(32, 0);
    return Append(sig).U16(major).U16(minor);
}

PspBuilder& PspBuilder::BlockHeader(uint16_t id, uint32_t chunkLength, uint32_t totalLength,
                                    std::string_view marker) {
    // A short marker is filled with zeros and a long one cut, which keeps the header at 14 bytes.
    for (size_t i = 0; i < 4; ++i) U8(i < marker.size() ? static_cast<uint8_t>(marker[i]) : 0);
    return U16(id).U32(chunkLength).U32(totalLength);
}

PspBuilder& PspBuilder::Block(uint16_t id, const Bytes& chunk, const Bytes& rest) {
    // The total covers chunk and rest but not the 14 header bytes.
    BlockHeader(id, CheckedLength(chunk.size()), CheckedLength(chunk.size() + rest.size()));
    return Append(chunk).Append(rest);
}

// ---------------------------------------------------------------------------
// Encoders

Bytes EncodeRleRow(const Bytes& row) {
    // A packet starts with a count byte: above 128 it repeats the next byte count - 128 times,
    // otherwise that many literal bytes follow. The row 7 7 7 1 2 becomes 131 7, then 2 1 2.
    Bytes out;
    size_t i = 0;
    const size_t n = row.size();
    while (i < n) {
        // Runs stop at 127 because 128 + 127 = 255 is the largest count byte. 130 equal bytes
        // therefore become 255 v and 131 v.
        size_t run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(128 + run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // A literal reaches up to the next pair of equal bytes, at most 128.
        size_t start = i;
        size_t len = 0;
        // Reaching this loop means the byte at i differs from the next one or is the last, so at
        // least one byte is taken. That guarantees progress and rules out a zero count.
        while (i < n && len < 128 && !(i + 1 < n && row[i + 1] == row[i])) {
            ++i;
            ++len;
        }
        out.push_back(static_cast<uint8_t>(len));
        out.insert(out.end(), row.begin() + static_cast<ptrdiff_t>(start),
                   row.begin() + static_cast<ptrdiff_t>(i));
    }
    return out;
}

Bytes EncodeRle(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& row : rows) {
        // Each row is encoded by itself, so equal bytes on both sides of a row boundary are not
        // merged into one run.
        Bytes enc = EncodeRleRow(row);
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return out;
}

Bytes EncodeLz77(const std::vector<Bytes>& rows) {
    Bytes plain;
    for (const Bytes& row : rows) plain.insert(plain.end(), row.begin(), row.end());
    // In the call below, size goes in as the buffer's capacity and comes back as the number of
    // bytes produced, hence the final resize.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION) !=
        Z_OK)
        throw std::invalid_argument("zlib could not compress the channel");
    out.resize(size);
    return out;
}

Bytes EncodeChannel(const Channel& channel, uint16_t compression) {
    // Ready-made bytes win over both the rows and the compression code.
    if (channel.encoded) return *channel.encoded;
    if (compression == kCompressionRle) return EncodeRle(channel.rows);
    if (compression == kCompressionLz77) return EncodeLz77(channel.rows);
    // Stored as is, also under a code no reader knows: such files are made to
    // be refused, and their channel bytes only need to exist.
    Bytes out;
    for (const Bytes& row : channel.rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// ---------------------------------------------------------------------------
// Chunks

Bytes AttributesChunk(const Document& doc) {
    // Shifting a 32-bit value by 32 or more is undefined, so such depths get 0 here. A depth of 8
    // gives 256.
    uint32_t colours = doc.colourCount.value_or(doc.bitDepth < 32 ? (1u << doc.bitDepth) : 0);
    // Row bits are rounded up to whole 32-bit words: width 2 at 24 bits is 48 bits, (48 + 31) / 32
    // * 4 = 8 bytes. Negative sizes count as 0, so an odd document can still be written.
    uint64_t stride = (static_cast<uint64_t>(doc.width < 0 ? 0 : doc.width) * doc.bitDepth + 31) / 32 * 4;
    uint64_t image = stride * static_cast<uint64_t>(doc.height < 0 ? 0 : doc.height);
    uint32_t total = doc.totalImageSize.value_or(static_cast<uint32_t>(std::min<uint64_t>(image, UINT32_MAX)));
    uint16_t layers = doc.layerCount.value_or(CheckedCount(doc.layers.size()));
    PspBuilder b;
    // The order and widths of these fields are the layout itself; they add up to the 38 bytes of
    // kAttributesChunkSize.
    b.I32(doc.width).I32(doc.height).F64(doc.resolution).U8(doc.resolutionMetric);
    b.U16(doc.compression).U16(doc.bitDepth).U16(doc.planes).U32(colours).U8(doc.greyscale);
    b.U32(total).I32(doc.activeLayer).U16(layers);
    return Resized(b.Take(), doc.attributesChunkLength);
}

Bytes LayerChunk(const Layer& layer) {
    PspBuilder b;
    // At most 255 bytes are copied into the 256 zeros, so a NUL remains even after a long name.
    Bytes name(256, 0);
    std::memcpy(name.data(), layer.name.data(), std::min<size_t>(layer.name.size(), 255));
    b.Append(name).U8(layer.type);
    PutRect(b, layer.imageRect);
    PutRect(b, layer.savedRect.value_or(WholeOf(layer.imageRect)));
    b.U8(layer.opacity).U8(layer.blendMode).U8(layer.visible).U8(layer.transparencyProtected);
    b.U8(layer.linkGroup);
    PutRect(b, layer.maskRect);
    PutRect(b, layer.savedMaskRect.value_or(WholeOf(layer.maskRect)));
    b.U8(layer.maskLinked).U8(layer.maskDisabled).U8(layer.invertMask).U16(layer.blendRangeCount);
    // All five pairs are written whatever blendRangeCount says, because the chunk has a fixed size
    // of 375 bytes.
    for (const BlendRangePair& pair : layer.blendRanges) {
        for (uint8_t v : pair.layer) b.U8(v);
        for (uint8_t v : pair.underlying) b.U8(v);
    }
    // Channels of one bitmap type share a bitmap: red, green and blue plus a user mask count as 2
    // bitmaps and 4 channels.
    std::set<uint16_t> kinds;
    for (const Channel& ch : layer.channels) kinds.insert(ch.bitmapType);
    b.U16(layer.bitmapCount.value_or(CheckedCount(kinds.size())));
    b.U16(layer.channelCount.value_or(CheckedCount(layer.channels.size())));
    return Resized(b.Take(), layer.chunkLength);
}

Bytes ChannelChunk(const Channel& channel, uint32_t encodedSize) {
    // Summed from the rows even when ready-made encoded bytes are used, so such a channel without
    // rows reports 0 unless overridden.
    size_t plain = 0;
    for (const Bytes& row : channel.rows) plain += row.size();
    PspBuilder b;
    b.U32(channel.compressedLength.value_or(encodedSize));
    b.U32(channel.uncompressedLength.value_or(CheckedLength(plain)));
    b.U16(channel.bitmapType).U16(channel.channelType);
    return Resized(b.Take(), channel.chunkLength);
}

Bytes LayerBlock(const Layer& layer, uint16_t compression) {
    PspBuilder body;
    for (const Channel& ch : layer.channels) {
        // Encoding has to come before the chunk, which records the encoded size.
        Bytes data = EncodeChannel(ch, compression);
        Bytes chunk = ChannelChunk(ch, CheckedLength(data.size()));
        body.Block(ch.blockId, chunk, data);
    }
    PspBuilder block;
    block.Block(layer.blockId, LayerChunk(layer), body.bytes());
    return block.Take();
}

// The count override changes only the field; the entries written are those given.
Bytes PaletteBlock(const std::vector<PaletteEntry>& entries, std::optional<uint32_t> count) {
    PspBuilder chunk;
    chunk.U32(count.value_or(CheckedLength(entries.size())));
    PspBuilder rest;
    for (const PaletteEntry& e : entries) rest.U8(e.blue).U8(e.green).U8(e.red).U8(e.reserved);
    PspBuilder block;
    block.Block(kBlockPalette, chunk.bytes(), rest.bytes());
    return block.Take();
}

// ---------------------------------------------------------------------------
// The whole file

Bytes WritePsp(const Document& doc) {
    PspBuilder out;
    out.FileHeader(doc.majorVersion, doc.minorVersion);
    out.Block(kBlockAttributes, AttributesChunk(doc));
    PutForeignBlocks(out, doc, ForeignBlock::kAfterAttributes);

    // A count override alone is enough to get a palette block, which then has a count but no
    // entries.
    const bool palette = !doc.palette.empty() || doc.paletteCount.has_value();
    if (palette && !doc.paletteAfterLayers) out.Append(PaletteBlock(doc.palette, doc.paletteCount));
    PutForeignBlocks(out, doc, ForeignBlock::kBeforeLayerBank);

    // Forcing true without layers writes a bank with no layer blocks; forcing false drops the bank
    // while the attributes chunk still counts the layers.
    if (doc.writeLayerBank.value_or(!doc.layers.empty())) {
        PspBuilder bank;
        for (const Layer& layer : doc.layers) bank.Append(LayerBlock(layer, doc.compression));
        out.Block(kBlockLayerBank, doc.layerBankChunk, bank.bytes());
    }

    if (palette && doc.paletteAfterLayers) out.Append(PaletteBlock(doc.palette, doc.paletteCount));
    PutForeignBlocks(out, doc, ForeignBlock::kAfterLayerBank);
    return out.Take();
}

// ---------------------------------------------------------------------------
// Convenience

Document SingleLayerDocument(int32_t width, int32_t height, uint16_t bitDepth, std::vector<Channel> channels,
                             uint16_t compression) {
    Document doc;
    doc.width = width;
    doc.height = height;
    doc.bitDepth = bitDepth;
    doc.compression = compression;
    Layer layer = MakeLayer({0, 0, width, height});
    layer.channels = std::move(channels);
    doc.layers.push_back(std::move(layer));
    return doc;
}

Layer MakeLayer(Rect imageRect) {
    Layer layer;
    layer.imageRect = imageRect;
    return layer;
}

size_t RowBytes(int32_t width, int bits) {
    if (width < 0) throw std::invalid_argument("negative width");
    // Only packed rows are padded: 10 pixels take 4 bytes at 1 bit and 8 bytes at 4 bits. Other
    // depths get one byte per pixel, without padding.
    if (bits == 1 || bits == 4) return (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    return static_cast<size_t>(width);
}

namespace {

void CheckPixelCount(int32_t width, int32_t height, size_t have, size_t perPixel) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative channel size");
    // The exact match is what keeps the unchecked indexing in the channel helpers within the
    // array.
    if (have != static_cast<size_t>(width) * static_cast<size_t>(height) * perPixel)
        throw std::invalid_argument("pixel array does not match the channel size");
}

}  // namespace

std::vector<Channel> RgbChannels(int32_t width, int32_t height, const Bytes& rgb) {
    CheckPixelCount(width, height, rgb.size(), 3);
    std::vector<Channel> channels(3);
    for (int k = 0; k < 3; ++k) {
        Channel& ch = channels[k];
        // Relies on the red, green and blue codes being consecutive, in the order of the triples.
        ch.channelType = static_cast<uint16_t>(kChannelRed + k);
        for (int32_t y = 0; y < height; ++y) {
            Bytes row(static_cast<size_t>(width));
            for (int32_t x = 0; x < width; ++x) row[x] = rgb[(static_cast<size_t>(y) * width + x) * 3 + k];
            ch.rows.push_back(std::move(row));
        }
    }
    return channels;
}

Channel ByteChannel(int32_t width, int32_t height, const Bytes& values, uint16_t bitmapType) {
    CheckPixelCount(width, height, values.size(), 1);
    Channel ch;
    ch.bitmapType = bitmapType;
    for (int32_t y = 0; y < height; ++y) {
        // Widened before multiplying, since y * width could overflow 32 bits in a large channel.
        auto first = values.begin() + static_cast<ptrdiff_t>(y) * width;
        ch.rows.emplace_back(first, first + width);
    }
    return ch;
}

Channel PackedChannel(int32_t width, int32_t height, int bits, const Bytes& indices) {
    if (bits != 1 && bits != 4) throw std::invalid_argument("packed channels have 1 or 4 bits");
    CheckPixelCount(width, height, indices.size(), 1);
    const int perByte = 8 / bits;
    const uint8_t mask = static_cast<uint8_t>((1 << bits) - 1);
    Channel ch;
    for (int32_t y = 0; y < height; ++y) {
        // Starts as zeros because pixels are ORed in, and the padding bytes stay zero.
        Bytes row(RowBytes(width, bits), 0);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t v = indices[static_cast<size_t>(y) * width + x];
            // A larger value would spill into the neighbouring pixel's bits.
            if (v > mask) throw std::invalid_argument("index does not fit the bit depth");
            // With 4 bits, x = 0 shifts by 4 and x = 1 by 0, so indices 10 and 3 pack to 0xA3.
            int shift = 8 - bits * (x % perByte + 1);  // leftmost pixel in the high bits
            row[x / perByte] |= static_cast<uint8_t>(v << shift);
        }
        ch.rows.push_back(std::move(row));
    }
    return ch;
}

std::vector<PaletteEntry> GreyPalette(int entries) {
    std::vector<PaletteEntry> palette;
    for (int i = 0; i < entries; ++i) {
        // Spreads the levels from 0 to 255: 4 entries give 0, 85, 170, 255. A single entry is
        // black, which avoids dividing by zero.
        uint8_t v = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
        palette.push_back({v, v, v, 0});
    }
    return palette;
}

}  // namespace pspw
