// The writer behind every fixture: byte layouts worked out by hand from the
// file format, and encoders checked by independent decoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/writer/psp_writer.h"

using pspw::Bytes;

namespace {

// Low byte first: the bytes 0x77, 1 give 0x177, or 375. at() throws past the end, so a file that
// is too short fails the test instead of yielding a stray value.
uint16_t U16At(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// The high half is widened to unsigned before the shift, since shifting a promoted int left by 16
// could run into its sign bit.
uint32_t U32At(const Bytes& b, size_t at) { return U16At(b, at) | static_cast<uint32_t>(U16At(b, at + 2)) << 16; }
int32_t I32At(const Bytes& b, size_t at) { return static_cast<int32_t>(U32At(b, at)); }
Bytes Slice(const Bytes& b, size_t at, size_t n) {
    EXPECT_LE(at + n, b.size());
    return Bytes(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
}

// chunk counts the block's leading fields and total counts everything after the header, nested
// blocks included, so the next block starts at at + 14 + total.
struct TopBlock {
    uint16_t id;
    uint32_t chunk;
    uint32_t total;
    size_t at;  // offset of the 14-byte header
};

// Walks the top-level blocks behind the file header, as a reader would skip them.
std::vector<TopBlock> WalkTop(const Bytes& file) {
    std::vector<TopBlock> out;
    size_t at = pspw::kFileHeaderSize;
    // The loop ends once less than a header is left. Stray trailing bytes or a total that
    // overshoots the file are then caught by the comparison of at with the file size.
    while (at + pspw::kBlockHeaderSize <= file.size()) {
        EXPECT_EQ(Slice(file, at, 4), (Bytes{'~', 'B', 'K', 0})) << at;
        TopBlock b{U16At(file, at + 4), U32At(file, at + 6), U32At(file, at + 10), at};
        out.push_back(b);
        // total leaves out the header itself. For a file with no layers the walk goes from 36 to
        // 36 + 14 + 38 = 88, the file's size.
        at += pspw::kBlockHeaderSize + b.total;
    }
    EXPECT_EQ(at, file.size());
    return out;
}

// Decodes one row of run-length data starting at `at`; fails the test when a
// packet would run past the row's end.
Bytes DecodeRleRow(const Bytes& data, size_t& at, size_t rowBytes) {
    // at is shared with the caller and is left on the first byte of the next row, so calling this
    // once per row walks a whole channel.
    Bytes row;
    while (row.size() < rowBytes) {
        uint8_t n = data.at(at++);
        // A count up to 128 is followed by that many literal bytes; a larger one means count - 128
        // copies of the next byte. So 3, 10, 20, 30 gives three literals and 130, 7 gives 7, 7.
        if (n <= 128) {
            for (int i = 0; i < n; ++i) row.push_back(data.at(at++));
        } else {
            uint8_t v = data.at(at++);
            row.insert(row.end(), n - 128u, v);
        }
    }
    EXPECT_EQ(row.size(), rowBytes) << "a packet crossed the row's end";
    return row;
}

// Neighbouring bytes differ, even where the value wraps from 255 to 0, so a run-length encoder
// finds no repeat in this data and has to emit literals.
Bytes Counting(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

}  // namespace

TEST(PspWriter, HeaderAndAttributesOfAFileWithoutLayers) {
    pspw::Document doc;
    doc.width = 2;
    doc.height = 3;
    doc.resolution = 72.0;
    doc.compression = pspw::kCompressionRle;
    doc.bitDepth = 24;
    Bytes file = pspw::WritePsp(doc);

    // File header, one block header and the attributes chunk: without layers or a palette no other
    // block is written. The test stops here on a mismatch because some checks below index the file
    // directly.
    ASSERT_EQ(file.size(), 36u + 14u + 38u);
    const char text[] = "Paint Shop Pro Image File\n\x1a";
    // 27 bytes are the 25 letters and spaces plus the newline and 0x1A. The literal's own
    // terminator is left out, and the zero fill up to byte 32 is checked next.
    EXPECT_EQ(std::memcmp(file.data(), text, 27), 0);
    EXPECT_EQ(Slice(file, 27, 5), Bytes(5, 0));
    EXPECT_EQ(Slice(file, 32, 4), (Bytes{3, 0, 0, 0}));

    EXPECT_EQ(Slice(file, 36, 14), (Bytes{'~', 'B', 'K', 0, 0, 0, 38, 0, 0, 0, 38, 0, 0, 0}));
    const size_t c = 50;
    EXPECT_EQ(I32At(file, c + 0), 2);
    EXPECT_EQ(I32At(file, c + 4), 3);
    // 72.0 is 0x4052000000000000.
    EXPECT_EQ(Slice(file, c + 8, 8), (Bytes{0, 0, 0, 0, 0, 0, 0x52, 0x40}));
    EXPECT_EQ(file[c + 16], 1);               // per inch
    EXPECT_EQ(U16At(file, c + 17), 1);        // run-length
    EXPECT_EQ(U16At(file, c + 19), 24);       // bits
    EXPECT_EQ(U16At(file, c + 21), 1);        // planes
    EXPECT_EQ(U32At(file, c + 23), 1u << 24); // colours
    EXPECT_EQ(file[c + 27], 0);               // not greyscale
    EXPECT_EQ(U32At(file, c + 28), 8u * 3);   // stride 8 (6 bytes rounded up) x 3 rows
    EXPECT_EQ(I32At(file, c + 32), 0);
    EXPECT_EQ(U16At(file, c + 36), 0);        // layers
}

TEST(PspWriter, LayerBankLayerAndChannelFraming) {
    pspw::Document doc;
    doc.width = 2;
    doc.height = 1;
    // The rectangle is left, top, right, bottom, so this layer is 2 x 1 and matches the two RGB
    // pixels given to its channels below.
    pspw::Layer layer = pspw::MakeLayer({5, 6, 7, 7});
    layer.name = "Bottom";
    layer.opacity = 128;
    layer.blendMode = 3;
    layer.maskRect = {1, 1, 3, 2};
    // Five ranges are counted but just the last one is changed, which shows both the default entry
    // and the place of the fifth.
    layer.blendRangeCount = 5;
    layer.blendRanges[4].underlying = {1, 2, 3, 4};
    layer.channels = pspw::RgbChannels(2, 1, {10, 20, 30, 40, 50, 60});
    doc.layers.push_back(layer);
    Bytes file = pspw::WritePsp(doc);

    std::vector<TopBlock> top = WalkTop(file);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(U16At(file, 50 + 36), 1);  // layer count follows the layers
    const TopBlock& bank = top[1];
    EXPECT_EQ(bank.id, 3);
    // The bank has no fields of its own here, so the layer's block header follows the bank's
    // header directly.
    EXPECT_EQ(bank.chunk, 0u);
    const uint32_t channelBlock = 14 + 12 + 2;
    // The bank's total includes the layer's header: 14 + 375 + 3 * 28 = 473. The layer's own total
    // leaves that header out and is 459.
    EXPECT_EQ(bank.total, 14 + 375 + 3 * channelBlock);

    const size_t lh = bank.at + 14;
    EXPECT_EQ(Slice(file, lh, 14), (Bytes{'~', 'B', 'K', 0, 4, 0, 0x77, 1, 0, 0, 0xCB, 1, 0, 0}));  // 375, 459
    const size_t l = lh + 14;
    // The string is read up to its first zero byte, so this also shows that the name is
    // terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[l])), "Bottom");
    EXPECT_EQ(file[l + 255], 0);
    EXPECT_EQ(I32At(file, l + 257), 5);
    EXPECT_EQ(I32At(file, l + 269), 7);
    // The default saved rectangle is relative to the layer: it starts at 0, 0 and ends at the
    // layer's width and height, 2 and 1, not at 7, 7.
    EXPECT_EQ(Slice(file, l + 273, 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(file[l + 289], 128);
    EXPECT_EQ(file[l + 290], 3);
    EXPECT_EQ(file[l + 291], 1);
    EXPECT_EQ(I32At(file, l + 294), 1);
    EXPECT_EQ(I32At(file, l + 306), 2);
    EXPECT_EQ(I32At(file, l + 318), 2);  // saved mask rect right: width of the mask
    EXPECT_EQ(U16At(file, l + 329), 5);
    EXPECT_EQ(Slice(file, l + 331, 8), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
    // Each range takes 8 bytes, so the fifth is at 331 + 4 * 8 = 363. Its first half keeps the
    // default and its second half holds the underlying values.
    EXPECT_EQ(Slice(file, l + 363, 8), (Bytes{0, 0, 255, 255, 1, 2, 3, 4}));
    EXPECT_EQ(U16At(file, l + 371), 1);  // one kind of bitmap
    EXPECT_EQ(U16At(file, l + 373), 3);

    for (int k = 0; k < 3; ++k) {
        const size_t ch = l + 375 + k * channelBlock;
        SCOPED_TRACE(k);
        // The total of 14 is the 12-byte channel chunk plus two bytes of pixel data.
        EXPECT_EQ(Slice(file, ch, 14), (Bytes{'~', 'B', 'K', 0, 5, 0, 12, 0, 0, 0, 14, 0, 0, 0}));
        EXPECT_EQ(U32At(file, ch + 14), 2u);
        EXPECT_EQ(U32At(file, ch + 18), 2u);
        EXPECT_EQ(U16At(file, ch + 22), 0);
        EXPECT_EQ(U16At(file, ch + 24), k + 1);
        // Each channel gathers one colour from both pixels: channel 0 holds 10 and 40, channel 1
        // holds 20 and 50.
        EXPECT_EQ(Slice(file, ch + 26, 2), (Bytes{static_cast<uint8_t>(10 + 10 * k), static_cast<uint8_t>(40 + 10 * k)}));
    }
}

TEST(PspWriter, RunLengthRowsByHand) {
    struct Case {
        const char* what;
        Bytes row;
        Bytes encoded;
    };
    Bytes literal128 = Counting(128);
    Bytes lit128Enc = {128};
    lit128Enc.insert(lit128Enc.end(), literal128.begin(), literal128.end());
    Bytes literal129 = Counting(129);
    Bytes lit129Enc = lit128Enc;
    // The 129th counting value is 128, so the tail is a literal packet of length 1 holding the
    // value 128, not a second length byte.
    lit129Enc.push_back(1);
    lit129Enc.push_back(128);
    // A repeat packet reaches 127 copies (255 - 128) and a literal packet 128 bytes. A run of 128
    // therefore leaves one byte over, written as the literal 1, 9, while a run of 129 leaves a
    // pair, written as 130, 9.
    const Case cases[] = {
        {"literal then repeat", {10, 20, 30, 7, 7}, {3, 10, 20, 30, 130, 7}},
        {"empty row", {}, {}},
        {"single byte", {5}, {1, 5}},
        {"pair", {1, 1}, {130, 1}},
        {"repeat inside literals", {1, 2, 2, 3}, {1, 1, 130, 2, 1, 3}},
        {"longest repeat", Bytes(127, 9), {255, 9}},
        {"repeat of 128 splits", Bytes(128, 9), {255, 9, 1, 9}},
        {"repeat of 129 splits", Bytes(129, 9), {255, 9, 130, 9}},
        {"longest literal", literal128, lit128Enc},
        {"literal of 129 splits", literal129, lit129Enc},
    };
    for (const Case& c : cases) EXPECT_EQ(pspw::EncodeRleRow(c.row), c.encoded) << c.what;
}

TEST(PspWriter, RunLengthChannelDecodesRowByRow) {
    // Rows that end and begin with the same byte: a run must not join them.
    std::vector<Bytes> rows = {Bytes(5, 7), Bytes(3, 7), {7, 1, 1, 1, 2}, Bytes(300, 0), Counting(200, 3)};
    Bytes data = pspw::EncodeRle(rows);
    size_t at = 0;
    for (const Bytes& row : rows) EXPECT_EQ(DecodeRleRow(data, at, row.size()), row);
    // Nothing may be left over after the last row, such as an end marker or padding.
    EXPECT_EQ(at, data.size());
}

TEST(PspWriter, Lz77ChannelIsOneZlibStreamOfAllRows) {
    std::vector<Bytes> rows = {Counting(40), Bytes(40, 3), Counting(40, 100)};
    pspw::Channel ch;
    ch.rows = rows;
    Bytes data = pspw::EncodeChannel(ch, pspw::kCompressionLz77);
    ASSERT_GE(data.size(), 2u);
    // zlib requires the first two bytes, read high byte first, to be a multiple of 31; 0x78, 0x9C
    // for instance is 30876 = 31 * 996.
    EXPECT_EQ((data[0] << 8 | data[1]) % 31, 0) << "zlib header check";
    // The buffer is larger than the 120 bytes expected, so surplus output shows up as a wrong
    // size. uncompress takes the capacity in size and returns the decoded length there.
    Bytes plain(200);
    uLongf size = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &size, data.data(), data.size()), Z_OK);
    ASSERT_EQ(size, 120u);
    plain.resize(size);
    Bytes expected;
    for (const Bytes& r : rows) expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(plain, expected);

    // The channel chunk carries the encoded and the decoded size.
    Bytes chunk = pspw::ChannelChunk(ch, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(U32At(chunk, 0), data.size());
    EXPECT_EQ(U32At(chunk, 4), 120u);
}

TEST(PspWriter, PaletteAndForeignBlocksGoWhereAsked) {
    pspw::Document doc;
    doc.width = 1;
    doc.height = 1;
    doc.bitDepth = 8;
    doc.palette = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    pspw::Layer layer = pspw::MakeLayer({0, 0, 1, 1});
    layer.channels.push_back(pspw::ByteChannel(1, 1, {1}));
    doc.layers.push_back(layer);
    // The two byte lists are the chunk and what follows it, so the lengths come out as 2 and 3.
    doc.extraBlocks.push_back({1, {9, 9}, {8}, pspw::ForeignBlock::kAfterAttributes, {}});
    doc.extraBlocks.push_back({9, {}, {}, pspw::ForeignBlock::kBeforeLayerBank, 0u});
    doc.extraBlocks.push_back({0, Bytes(38, 0), {}, pspw::ForeignBlock::kAfterLayerBank, {}});

    struct Case {
        bool after;
        std::vector<uint16_t> ids;
    };
    // A foreign block placed after the attributes precedes the palette, and one placed after the
    // layer bank also follows a palette written late.
    for (const Case& c : {Case{false, {0, 1, 2, 9, 3, 0}}, Case{true, {0, 1, 9, 3, 2, 0}}}) {
        doc.paletteAfterLayers = c.after;
        Bytes file = pspw::WritePsp(doc);
        std::vector<TopBlock> top = WalkTop(file);
        std::vector<uint16_t> ids;
        for (const TopBlock& b : top) ids.push_back(b.id);
        // This also proves that blocks 1 and 2 are present, without which the conditional checks
        // below would pass unseen.
        EXPECT_EQ(ids, c.ids) << "palette after layers: " << c.after;
        for (const TopBlock& b : top) {
            if (b.id == 2) {
                EXPECT_EQ(b.chunk, 4u);
                EXPECT_EQ(b.total, 4u + 8u);
                EXPECT_EQ(Slice(file, b.at + 14, 12), (Bytes{2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
            }
            if (b.id == 1) {
                EXPECT_EQ(Slice(file, b.at + 6, 11), (Bytes{2, 0, 0, 0, 3, 0, 0, 0, 9, 9, 8}));
            }
        }
    }
}

TEST(PspWriter, OverridesAreWrittenAsGiven) {
    pspw::Document doc;
    doc.width = 4;
    doc.height = 1;
    doc.majorVersion = 2;
    doc.minorVersion = 1;
    // Eight more than the usual 38 bytes; the chunk is filled up with zeros.
    doc.attributesChunkLength = 46;
    doc.layerCount = 7;
    // Setting the count is enough to get a palette block even though the palette is empty.
    doc.paletteCount = 0;
    doc.layerBankChunk = {0x11, 0x22};
    pspw::Layer layer = pspw::MakeLayer({0, 0, 4, 1});
    layer.chunkLength = 12;
    layer.channelCount = 9;
    pspw::Channel ch = pspw::ByteChannel(4, 1, {1, 2, 3, 4});
    // These bytes replace the encoded rows. The block totals follow their real size of 2, while
    // the sizes stated in the chunk follow the overrides.
    ch.encoded = Bytes{0xAA, 0xBB};
    ch.compressedLength = 1000;
    ch.uncompressedLength = 77;
    ch.chunkLength = 16;
    ch.blockId = 6;
    layer.channels.push_back(ch);
    doc.layers.push_back(layer);
    Bytes file = pspw::WritePsp(doc);

    EXPECT_EQ(Slice(file, 32, 4), (Bytes{2, 0, 1, 0}));
    std::vector<TopBlock> top = WalkTop(file);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].chunk, 46u);
    EXPECT_EQ(top[0].total, 46u);
    EXPECT_EQ(U16At(file, 50 + 36), 7);
    EXPECT_EQ(Slice(file, 50 + 38, 8), Bytes(8, 0));
    EXPECT_EQ(top[1].id, 2);  // a palette block with a count of 0 and no entries
    EXPECT_EQ(top[1].total, 4u);
    EXPECT_EQ(U32At(file, top[1].at + 14), 0u);

    EXPECT_EQ(top[2].chunk, 2u);
    // The bank's own chunk, the layer's header, and the layer's content: 12 + 14 + 16 + 2 = 44.
    EXPECT_EQ(top[2].total, 2u + 14u + 44u);
    EXPECT_EQ(Slice(file, top[2].at + 14, 2), (Bytes{0x11, 0x22}));
    const size_t lh = top[2].at + 16;
    EXPECT_EQ(U32At(file, lh + 6), 12u);  // cut to 12 bytes: the channel count is gone with the rest
    EXPECT_EQ(U32At(file, lh + 10), 12u + 14u + 16u + 2u);
    const size_t ch0 = lh + 14 + 12;
    EXPECT_EQ(Slice(file, ch0, 14), (Bytes{'~', 'B', 'K', 0, 6, 0, 16, 0, 0, 0, 18, 0, 0, 0}));
    EXPECT_EQ(U32At(file, ch0 + 14), 1000u);
    EXPECT_EQ(U32At(file, ch0 + 18), 77u);
    EXPECT_EQ(Slice(file, ch0 + 26, 4), Bytes(4, 0));  // padding
    EXPECT_EQ(Slice(file, ch0 + 30, 2), (Bytes{0xAA, 0xBB}));

    // The channel count survives in a full chunk.
    layer.chunkLength.reset();
    EXPECT_EQ(U16At(pspw::LayerChunk(layer), 373), 9);
}

TEST(PspWriter, ChannelsFromPixelArrays) {
    // 1 bit, most significant bit first; 5 pixels round up to 4 bytes.
    pspw::Channel one = pspw::PackedChannel(5, 2, 1, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1});
    ASSERT_EQ(one.rows.size(), 2u);
    // The pixels 1, 0, 1, 1, 0 fill the byte from the top as 10110000, which is 0xB0.
    EXPECT_EQ(one.rows[0], (Bytes{0xB0, 0, 0, 0}));
    EXPECT_EQ(one.rows[1], (Bytes{0x08, 0, 0, 0}));
    // 4 bits, high half-byte first; 9 pixels round up to 8 bytes.
    pspw::Channel four = pspw::PackedChannel(9, 1, 4, {1, 2, 15, 0, 0, 0, 0, 0, 7});
    // The ninth pixel has no partner, so its 7 goes in the high half of the fifth byte and the low
    // half stays 0.
    EXPECT_EQ(four.rows[0], (Bytes{0x12, 0xF0, 0, 0, 0x70, 0, 0, 0}));
    // 8 bits, not rounded.
    pspw::Channel mask = pspw::ByteChannel(3, 2, {1, 2, 3, 4, 5, 6}, pspw::kBitmapUserMask);
    EXPECT_EQ(mask.bitmapType, pspw::kBitmapUserMask);
    EXPECT_EQ(mask.rows, (std::vector<Bytes>{{1, 2, 3}, {4, 5, 6}}));
    // 24 bits split into red, green and blue planes.
    std::vector<pspw::Channel> rgb = pspw::RgbChannels(2, 1, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(rgb.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rgb[k].channelType, k + 1);
        EXPECT_EQ(rgb[k].rows[0], (Bytes{static_cast<uint8_t>(1 + k), static_cast<uint8_t>(4 + k)}));
    }
    // A value of 2 does not fit in one bit, and below three values cannot fill 2 x 2 pixels; both
    // are refused rather than cut or padded.
    EXPECT_THROW(pspw::PackedChannel(2, 1, 1, {2, 0}), std::invalid_argument);
    EXPECT_THROW(pspw::ByteChannel(2, 2, {1, 2, 3}), std::invalid_argument);
}

TEST(PspWriter, RawBuilderWritesAnyHeader) {
    pspw::PspBuilder b;
    // The raw builder writes lengths as given: the total stays 0 although a content byte follows.
    b.FileHeaderWithSignature({'P', 'S', 'P'}, 3, 0).BlockHeader(7, 1, 0, "~BX").U8(0xEE);
    Bytes file = b.Take();
    ASSERT_EQ(file.size(), 36u + 14u + 1u);
    EXPECT_EQ(Slice(file, 0, 4), (Bytes{'P', 'S', 'P', 0}));
    EXPECT_EQ(Slice(file, 36, 15), (Bytes{'~', 'B', 'X', 0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEE}));

    pspw::PspBuilder block;
    block.Block(2, {1, 0, 0, 0}, {9, 8, 7, 6});
    // Block, by contrast, works out the lengths itself: 4 for the chunk and 4 + 4 = 8 in total.
    EXPECT_EQ(block.bytes(), (Bytes{'~', 'B', 'K', 0, 2, 0, 4, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 9, 8, 7, 6}));
}

TEST(PspWriter, SingleLayerDocumentUnderAnUnknownCompressionStoresRows) {
    Bytes file = pspw::WritePsp(pspw::SingleLayerDocument(2, 1, 8, {pspw::ByteChannel(2, 1, {5, 6})}, 3));
    EXPECT_EQ(U16At(file, 50 + 17), 3);
    EXPECT_EQ(U16At(file, 50 + 19), 8);
    EXPECT_EQ(U32At(file, 50 + 23), 256u);
    std::vector<TopBlock> top = WalkTop(file);
    ASSERT_EQ(top.size(), 2u);
    const size_t l = top[1].at + 28;
    EXPECT_EQ(Slice(file, l + 257, 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}));
    // The file ends with the 12-byte channel chunk and its data. Equal sizes of 2 and the plain
    // bytes 5, 6 show that the row was stored unchanged.
    EXPECT_EQ(Slice(file, file.size() - 14, 14), (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 6}));
}

TEST(PspWriter, ExtremeRectanglesGetAWrappedDefaultSavedRectangle) {
    // The width is 2^31 - 1 + 2^31 = 2^32 - 1, which does not fit a signed 32-bit field and reads
    // back as -1. The height is 1 - (-1) = 2.
    pspw::Layer layer = pspw::MakeLayer({INT32_MIN, -1, INT32_MAX, 1});
    Bytes chunk = pspw::LayerChunk(layer);
    EXPECT_EQ(I32At(chunk, 257), INT32_MIN);
    EXPECT_EQ(I32At(chunk, 273 + 8), -1);  // 2^32 - 1 pixels wide, as the field holds it
    EXPECT_EQ(I32At(chunk, 273 + 12), 2);
}
