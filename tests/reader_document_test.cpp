// The reader's frame: stream wrappers, file header, document checks,
// attributes, the block walk, the palette block and the layer bank.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reader/stream_access.h"
#include "tests/support/live_blocks.h"
#include "tests/support/reader_fixture.h"

namespace {

using pspw::Bytes;

// A one-layer 8-bit greyscale picture of 2x1 pixels, levels 10 and 20.
pspw::Document GreyDocument() {
    // No layerCount is set here, so tests that do set it, such as StructuralFailures, make the
    // count in the file disagree with the layers that follow.
    pspw::Document doc;
    doc.width = 2;
    doc.height = 1;
    doc.bitDepth = 8;
    doc.greyscale = 1;
    pspw::Layer layer = pspw::MakeLayer({0, 0, 2, 1});
    layer.channels.push_back(pspw::ByteChannel(2, 1, {10, 20}));
    doc.layers.push_back(layer);
    return doc;
}

// A file header and an attributes block for a picture without layers.
pspw::PspBuilder HeaderAndAttributes(uint16_t layerCount = 0) {
    // The count is written explicitly and the bytes end right behind the attributes chunk, so
    // whatever a caller appends is the first thing the block walk meets.
    pspw::Document doc;
    doc.width = 4;
    doc.height = 3;
    doc.layerCount = layerCount;
    pspw::PspBuilder b;
    b.FileHeader(3, 0).Block(pspw::kBlockAttributes, pspw::AttributesChunk(doc));
    return b;
}

// ---------------------------------------------------------------------------

TEST(StreamAccess, ExactFlagTurnsShortReadsIntoZeroAndFailuresAlwaysGiveZero) {
    // The host hands over at most 3 bytes a read. A request for 5 therefore falls short: with the
    // exact flag the result is 0, yet the stream has already moved by 3, so a caller that wants to
    // try again must seek back first.
    HostStreamFaults shortReads;
    shortReads.maxReadBytes = 3;
    HostStream* s = OpenMemoryStream(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, shortReads);
    uint8_t buffer[8] = {};
    EXPECT_EQ(StreamReadBytes(s, buffer, 5, true), 0u);
    EXPECT_EQ(StreamReadBytes(s, buffer, 5, false), 3u);
    EXPECT_EQ(buffer[0], 4);  // the second read went on after the first one's three bytes
    CloseHostStream(s);

    // A failed host read gives 0 even without the exact flag; no partial count reaches the caller.
    HostStreamFaults failing;
    failing.failReadsFrom = 2;
    s = OpenMemoryStream(Bytes{1, 2, 3, 4}, failing);
    EXPECT_EQ(StreamReadBytes(s, buffer, 4, false), 0u);
    EXPECT_EQ(StreamReadBytes(s, buffer, 4, true), 0u);
    CloseHostStream(s);
}

// A host read that claims more bytes than were asked for.
uint16_t VW_CALL BoastingRead(HostStream*, void*, uint32_t count, uint32_t* got) {
    *got = count + 5;
    // The count alone gives the false claim away: asked for 4 bytes it reports 9, and the buffer
    // is not touched. Passing that count on would let a caller run past the end of its buffer.
    return 0;
}

TEST(StreamAccess, AHostClaimingMoreThanAskedForHasFailed) {
    // Only the read callback is filled in and the rest of the struct is zero, so StreamReadBytes
    // has to manage with that one function. The stream lives on the stack and is not closed.
    HostStream boaster{};
    boaster.read = BoastingRead;
    uint8_t buffer[4];
    EXPECT_EQ(StreamReadBytes(&boaster, buffer, 4, false), 0u);
    EXPECT_EQ(StreamReadBytes(&boaster, buffer, 4, true), 0u);
}

TEST(StreamAccess, LengthKeepsThePositionAndAtComparesWithIt) {
    HostStream* s = OpenMemoryStream(Bytes(100, 0));
    EXPECT_EQ(StreamSeek(s, kStreamSeekSet, 40), 40u);
    // Finding the length must put the position back, otherwise code that asks for it in the middle
    // of a block would lose its place.
    EXPECT_EQ(StreamLength(s), 100u);
    EXPECT_EQ(Position(s), 40u);
    EXPECT_EQ(StreamAt(s, 40), 1);
    EXPECT_EQ(StreamAt(s, 100), 0);
    // The relative seek starts from 40, so landing on 25 also shows that neither StreamLength nor
    // StreamAt moved the stream.
    EXPECT_EQ(StreamSeek(s, kStreamSeekCurrent, -15), 25u);
    CloseHostStream(s);
}

TEST(StreamAccess, LongSkipsNeverTurnIntoMovesBackwards) {
    HostStream* s = OpenMemoryStream(Bytes(100, 0));
    // Starting at 10 leaves room for a wrong move to show: a step of -6 would land on 4, well
    // clear of a clamp at 0.
    StreamSeek(s, kStreamSeekSet, 10);
    // As a signed 32-bit offset this distance would be -6.
    StreamSkipForward(s, 0xFFFFFFFAull);
    EXPECT_EQ(Position(s), 100u);  // the host clamps at its end
    // Cut to 32 bits this target would be 5, a valid position near the start. Only a seek that
    // keeps the upper half ends at 100.
    StreamSeekTo(s, 0x100000000ull + 5);
    EXPECT_EQ(Position(s), 100u);
    StreamSeekTo(s, 7);
    EXPECT_EQ(Position(s), 7u);
    CloseHostStream(s);
}

// ---------------------------------------------------------------------------

TEST(FileHeader, SignatureAndVersionRules) {
    struct Case {
        const char* what;
        Bytes signature;
        uint16_t major, minor;
        Status expected;
    };
    const std::array<uint8_t, 32> standard = pspw::StandardSignature();
    Bytes good(standard.begin(), standard.end());
    // Index 27 is the last signature byte that counts and 28 the first that does not, so tailNoise
    // and noNul stand on either side of that border.
    Bytes tailNoise = good;
    for (int i = 28; i < 32; ++i) tailNoise[i] = 0xA5;
    Bytes noNul = good;
    noNul[27] = 'x';
    Bytes wrongLetter = good;
    wrongLetter[0] = 'p';
    // The border lies between 2.0 and 2.1, so the minor number matters and a test of the major
    // number alone would be wrong. A later major version such as 5 is accepted.
    const Case cases[] = {
        {"3.0", good, 3, 0, kStatusOk},
        {"2.0", good, 2, 0, kStatusBadFormat},
        {"2.1", good, 2, 1, kStatusOk},
        {"0.0", good, 0, 0, kStatusBadFormat},
        {"5.0", good, 5, 0, kStatusOk},
        {"bytes 28 to 31 hold anything", tailNoise, 3, 0, kStatusOk},
        {"byte 27 not NUL", noNul, 3, 0, kStatusBadFormat},
        {"wrong letter", wrongLetter, 3, 0, kStatusBadFormat},
    };
    for (const Case& c : cases) {
        pspw::PspBuilder b;
        b.FileHeaderWithSignature(c.signature, c.major, c.minor);
        HostStream* s = OpenMemoryStream(b.Take());
        EXPECT_EQ(CheckFileHeader(s), c.expected) << c.what;
        CloseHostStream(s);
    }
    // The signature is complete but the version is missing. For the file header this counts as a
    // bad format, whereas a block header that is cut off gives kStatusShortFile.
    HostStream* tooShort = OpenMemoryStream(Bytes(good.begin(), good.end()));
    EXPECT_EQ(CheckFileHeader(tooShort), kStatusBadFormat);
    CloseHostStream(tooShort);
}

TEST(Document, InitSetsCheckWordModeAndStreamOnly) {
    PspDocument doc;
    // Filling the record with a pattern first means that a zero found later was written by
    // InitDocument and was not there by luck.
    std::memset(&doc, 0x5A, sizeof doc);
    HostStream* s = OpenMemoryStream(Bytes{});
    InitDocument(&doc, s);
    EXPECT_EQ(doc.size, kPspDocumentCheck);
    EXPECT_EQ(doc.readingMode, kReadEverything);
    EXPECT_EQ(doc.stream, s);
    EXPECT_EQ(doc.width, 0);
    EXPECT_EQ(doc.layerCount, 0);
    EXPECT_EQ(doc.layerArray, 0u);
    EXPECT_EQ(doc.resultDib, 0u);
    CloseHostStream(s);
}

TEST(Document, RefusedRecordsStayUnchanged) {
    EXPECT_EQ(ReadDocument(nullptr), kStatusInvalid);
    // The stream holds a readable picture, so wrongSize can be refused only for its check word.
    HostStream* s = OpenMemoryStream(pspw::WritePsp(GreyDocument()));
    PspDocument wrongSize;
    InitDocument(&wrongSize, s);
    wrongSize.size = kPspDocumentCheck + 1;
    // The 7 is a marker: a reader that cleared its result fields before checking the record would
    // wipe it, and the comparison below would notice.
    wrongSize.layerCount = 7;
    PspDocument noStream;
    InitDocument(&noStream, nullptr);
    noStream.layerCount = 7;
    for (PspDocument* doc : {&wrongSize, &noStream}) {
        PspDocument before = *doc;
        EXPECT_EQ(ReadDocument(doc), kStatusInvalid);
        EXPECT_EQ(std::memcmp(&before, doc, sizeof before), 0);
    }
    // Still at 0, so the record is checked before the first byte is read.
    EXPECT_EQ(Position(s), 0u);
    CloseHostStream(s);
}

// ---------------------------------------------------------------------------

TEST(Attributes, FieldsReachTheDocument) {
    pspw::Document d = GreyDocument();
    d.width = 2;
    d.height = 1;
    d.resolution = 299.93;
    d.resolutionMetric = 2;
    // A value other than 0 or 1 shows that this byte is not reduced to a flag, unlike a layer's
    // visible and maskDisabled, which come back as 1 for any of the non-zero values tried in
    // RecordFieldsFlagsAndBlendRanges.
    d.greyscale = 7;
    ReadDocumentFrom r(pspw::WritePsp(d));
    ASSERT_EQ(r.status, kStatusOk);
    EXPECT_EQ(r.doc.width, 2);
    EXPECT_EQ(r.doc.height, 1);
    EXPECT_DOUBLE_EQ(r.doc.resolution, 299.93);
    EXPECT_EQ(r.doc.resolutionMetric, 2);
    EXPECT_EQ(r.doc.bitDepth, 8);
    EXPECT_EQ(r.doc.greyscale, 7u);  // the byte as it stands, widened
    EXPECT_EQ(r.doc.layerCount, 1);
    EXPECT_NE(r.doc.layerArray, 0u);
}

TEST(Attributes, NegativeSizesAreTakenAsTheyStand) {
    pspw::Document d;
    d.width = -5;
    // -70000 does not fit in 16 bits, so it also shows that the full width of the field is kept.
    // No layer is added, so no bitmap depends on these sizes.
    d.height = -70000;
    ReadDocumentFrom r(pspw::WritePsp(d));
    EXPECT_EQ(r.status, kStatusOk);
    EXPECT_EQ(r.doc.width, -5);
    EXPECT_EQ(r.doc.height, -70000);
}

TEST(Attributes, ChunkLengthBlockIdAndCompressionRules) {
    struct Case {
        const char* what;
        uint32_t chunkLength;
        uint16_t blockId;
        uint16_t compression;
        Status expected;
    };
    // The chunk needs at least 38 bytes and may be longer. A wrong length or block id is a bad
    // format, while an unsupported compression is kStatusInvalid; the two also differ in how much
    // of the document has been filled in by then.
    const Case cases[] = {
        {"38 bytes", 38, pspw::kBlockAttributes, 0, kStatusOk},
        {"37 bytes", 37, pspw::kBlockAttributes, 0, kStatusBadFormat},
        {"0 bytes", 0, pspw::kBlockAttributes, 0, kStatusBadFormat},
        {"46 bytes, the tail not looked at", 46, pspw::kBlockAttributes, 0, kStatusOk},
        {"first block is a palette", 38, pspw::kBlockPalette, 0, kStatusBadFormat},
        {"compression 2", 38, pspw::kBlockAttributes, 2, kStatusOk},
        {"compression 3", 38, pspw::kBlockAttributes, 3, kStatusInvalid},
    };
    for (const Case& c : cases) {
        pspw::Document d;
        d.width = 9;
        d.height = 8;
        d.bitDepth = 8;
        d.compression = c.compression;
        Bytes chunk = pspw::AttributesChunk(d);
        // The resize works both ways: 37 cuts off the last real byte, 46 adds eight bytes of 0xEE.
        chunk.resize(c.chunkLength, 0xEE);  // bytes past the 38th are noise
        pspw::PspBuilder b;
        b.FileHeader().Block(c.blockId, chunk);
        // A proper attributes block follows the palette, so the refusal shows that the attributes
        // must come first and are not searched for further on.
        if (c.blockId != pspw::kBlockAttributes) b.Block(pspw::kBlockAttributes, pspw::AttributesChunk(d));
        ReadDocumentFrom r(b.Take());
        EXPECT_EQ(r.status, c.expected) << c.what;
        if (c.expected == kStatusInvalid) {
            // The size was copied before the compression was looked at, the rest not.
            EXPECT_EQ(r.doc.width, 9) << c.what;
            // The file says 8, so 0 means that copying stopped before this field. After
            // kStatusInvalid a caller may find a document that is only partly filled.
            EXPECT_EQ(r.doc.bitDepth, 0) << c.what;
        } else if (c.expected == kStatusBadFormat) {
            // The file says 9, so length and block id were checked before anything was copied.
            EXPECT_EQ(r.doc.width, 0) << c.what;
        }
    }
}

TEST(Attributes, BlockHeaderFailures) {
    struct Case {
        const char* what;
        Bytes file;
        Status expected;
    };
    pspw::Document d;
    Bytes chunk = pspw::AttributesChunk(d);
    pspw::PspBuilder badMarker;
    // Header and chunk are all there and only the marker is wrong, yet the status is the same as
    // for a file that ends early. Callers cannot tell the two apart.
    badMarker.FileHeader().BlockHeader(0, 38, 38, "~BL").Append(chunk);
    pspw::PspBuilder shortChunk;
    // The header promises 38 bytes and 30 follow.
    shortChunk.FileHeader().BlockHeader(0, 38, 38).Append(Bytes(chunk.begin(), chunk.begin() + 30));
    pspw::PspBuilder headerOnly;
    headerOnly.FileHeader();
    const Case cases[] = {
        {"bad marker", badMarker.Take(), kStatusShortFile},
        {"chunk cut short", shortChunk.Take(), kStatusShortFile},
        {"nothing after the file header", headerOnly.Take(), kStatusShortFile},
    };
    for (const Case& c : cases) {
        ReadDocumentFrom r(c.file);
        EXPECT_EQ(r.status, c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------

TEST(BlockWalk, ChunksComeInPiecesOfAtMost102400Bytes) {
    // The 77 bytes over force a third, short piece: 102400 + 102400 + 77 = 204877. A length that
    // was an exact multiple would not test the last, partial read.
    const uint32_t length = 2 * kChunkPieceBytes + 77;
    Bytes body(length);
    for (uint32_t i = 0; i < length; ++i) body[i] = static_cast<uint8_t>(i * 7);
    pspw::PspBuilder b;
    b.Block(9, body);
    HostStream* s = OpenMemoryStream(b.Take());
    BlockHeader header;
    ASSERT_EQ(ReadBlock(s, &header), kStatusOk);
    EXPECT_EQ(header.blockId, 9);
    EXPECT_EQ(header.chunkLength, length);
    // One read for the block header, then three pieces.
    EXPECT_EQ(GetHostStreamCounters(s).reads, 4u);
    ASSERT_NE(header.chunkHandle, 0u);
    const uint8_t* loaded = LockAs<uint8_t>(header.chunkHandle);
    EXPECT_EQ(std::memcmp(loaded, body.data(), length), 0);
    UnlockBlock(header.chunkHandle);
    // The chunk is unlocked before it is released. Releasing also clears the handle in the header,
    // so the header does not keep a handle to freed memory.
    ReleaseBlockChunk(&header);
    EXPECT_EQ(header.chunkHandle, 0u);
    CloseHostStream(s);
}

TEST(BlockWalk, ChunksThatCannotBeLoadedLeaveNoHandle) {
    struct Case {
        const char* what;
        uint32_t chunkLength;
        uint32_t present;  // chunk bytes in the file
        Status expected;
    };
    // An empty chunk is a success with handle 0, so callers must go by the status and not take a
    // zero handle for a failure. In the second case the first piece of 102400 bytes loads and the
    // next asks for 10 and finds 9, by which time there is memory to give back.
    const Case cases[] = {
        {"no chunk", 0, 0, kStatusOk},
        {"the second piece one byte short", kChunkPieceBytes + 10, kChunkPieceBytes + 9, kStatusShortFile},
        {"nothing of it", 5, 0, kStatusShortFile},
    };
    for (const Case& c : cases) {
        pspw::PspBuilder b;
        b.BlockHeader(9, c.chunkLength, c.chunkLength).Zeros(c.present);
        HostStream* s = OpenMemoryStream(b.Take());
        // The header is left uninitialised on purpose of the check below: handle 0 can be relied
        // on only if ReadBlock sets it on success and failure alike.
        BlockHeader header;
        EXPECT_EQ(ReadBlock(s, &header), c.expected) << c.what;
        EXPECT_EQ(header.chunkHandle, 0u) << c.what;
        CloseHostStream(s);
    }
}

TEST(BlockWalk, WhereTheWalkEnds) {
    struct Case {
        const char* what;
        Bytes tail;  // after the attributes of a picture without layers
        Status expected;
    };
    pspw::PspBuilder totalZero;
    // Its chunk length is not what the skip goes by: the next header follows
    // the 14 header bytes directly.
    totalZero.BlockHeader(9, 500, 0).Block(1, Bytes(6, 1));
    pspw::PspBuilder secondAttributes;
    // Once the first attributes block has been read, another one is treated like a foreign block:
    // its length is followed and its 38 bytes of 0xFF are not interpreted.
    secondAttributes.Block(pspw::kBlockAttributes, Bytes(38, 0xFF));
    pspw::PspBuilder foreignThenShort;
    // The total length is 3 + 5 = 8, so a correct skip leaves 13 bytes, one too few for a header.
    // Skipping by the chunk length alone would leave 5 + 13 = 18, enough to be taken for a header
    // and refused.
    foreignThenShort.Block(1, Bytes(3, 0), Bytes(5, 0)).Zeros(13);
    pspw::PspBuilder foreignThenHeaderSized;
    // One byte more than above makes room for a whole header, so the zeros are read as one and
    // fail on the marker.
    foreignThenHeaderSized.Block(1, Bytes(3, 0), Bytes(5, 0)).Zeros(14);
    pspw::PspBuilder beyondTheEnd;
    // Only 10 of the 1000 bytes exist. The seek stops at the end of the stream, where no header
    // fits, and the walk ends normally.
    beyondTheEnd.BlockHeader(9, 0, 1000).Zeros(10);
    pspw::PspBuilder hugeSkip;
    // 14 is also the size of a block header, so a signed skip would go back to the start of this
    // same block and the walk would read it for ever.
    hugeSkip.BlockHeader(9, 0, 0xFFFFFFF2u);  // -14 as a signed offset
    const Case cases[] = {
        {"nothing after the attributes", {}, kStatusOk},
        {"a block of total length 0", totalZero.Take(), kStatusOk},
        {"a second attributes block is skipped", secondAttributes.Take(), kStatusOk},
        // Too few for a block header: the walk is over.
        {"13 stray bytes after the last block", foreignThenShort.Take(), kStatusOk},
        {"one stray byte", Bytes{0}, kStatusOk},
        {"14 bytes that are not a block", foreignThenHeaderSized.Take(), kStatusShortFile},
        {"a skip past the end lands on the host's end", beyondTheEnd.Take(), kStatusOk},
        {"a skip of more than 2 GiB goes forwards", hugeSkip.Take(), kStatusOk},
    };
    for (const Case& c : cases) {
        pspw::PspBuilder b = HeaderAndAttributes();
        b.Append(c.tail);
        ReadDocumentFrom r(b.Take());
        EXPECT_EQ(r.status, c.expected) << c.what;
        EXPECT_EQ(r.doc.layerArray, 0u) << c.what;
    }
}

TEST(BlockWalk, TotalLengthZeroBlockLeavesTheLayerBankInReach) {
    pspw::Document d = GreyDocument();
    pspw::ForeignBlock zero;
    zero.id = 21;
    zero.chunk = {};
    // A total of 0 moves the walk on by nothing, which must not be mistaken for the end of the
    // file. The pixels checked below come from the layer bank behind this block.
    zero.totalLength = 0;
    d.extraBlocks.push_back(zero);
    ReadDocumentFrom r(pspw::WritePsp(d));
    ASSERT_EQ(r.status, kStatusOk);
    ASSERT_NE(r.doc.layerArray, 0u);
    DibView image(r.Layer(0).imageBitmap);
    EXPECT_EQ(image.Byte(0, 0), 10);
    EXPECT_EQ(image.Byte(0, 1), 20);
}

TEST(BlockWalk, AttributesTotalLengthIsNotFollowed) {
    // The next header is looked for right behind the attributes chunk.
    pspw::Document d;
    pspw::PspBuilder b;
    // The total length of 60 covers the 38-byte chunk and the 22 zeros. Following it would reach
    // the end of the file and succeed; going by the chunk leaves 22 bytes, enough for a header,
    // and the zeros fail as one.
    b.FileHeader().BlockHeader(pspw::kBlockAttributes, 38, 60).Append(pspw::AttributesChunk(d)).Zeros(22);
    ReadDocumentFrom r(b.Take());
    EXPECT_EQ(r.status, kStatusShortFile);
}

TEST(BlockWalk, FailureAfterTheLayerBankReleasesTheLayers) {
    pspw::Document d = GreyDocument();
    pspw::ForeignBlock broken;
    broken.place = pspw::ForeignBlock::kAfterLayerBank;
    broken.chunk = {1, 2};
    d.extraBlocks.push_back(broken);
    Bytes file = pspw::WritePsp(d);
    file.insert(file.end(), kBlockHeaderBytes, '~');  // room for a header, but not one
    ReadDocumentFrom r(file);
    EXPECT_EQ(r.status, kStatusShortFile);
    // The layers had been loaded before the walk failed, so the handle must be cleared along with
    // them. Whether there are layers has to be judged by layerArray, as layerCount stays at 1.
    EXPECT_EQ(r.doc.layerArray, 0u);
    EXPECT_EQ(r.doc.layerCount, 1);  // the attributes' value stays
}

// ---------------------------------------------------------------------------

std::vector<pspw::PaletteEntry> TestPalette(int entries, uint8_t seed) {
    // Each entry differs from its neighbours, so a shifted or swapped table shows up. The seed
    // moves only the second component, which wraps at 256: seed 40 and entry 220 give 260, stored
    // as 4.
    std::vector<pspw::PaletteEntry> palette(entries);
    for (int i = 0; i < entries; ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(seed + i), static_cast<uint8_t>(255 - i),
                      static_cast<uint8_t>(i & 3)};
    return palette;
}

// The fourth byte of an entry has to survive as well; it arrives in spare. A failed ASSERT leaves
// only this helper, so the calling test goes on with its next layer or case.
void ExpectPalette(MemHandle bitmap, const std::vector<pspw::PaletteEntry>& palette, const char* what) {
    DibView view(bitmap);
    ASSERT_EQ(view.info->coloursUsed, palette.size()) << what;
    for (size_t i = 0; i < palette.size(); ++i) {
        const PaletteEntry& e = view.Palette(static_cast<uint32_t>(i));
        ASSERT_TRUE(e.blue == palette[i].blue && e.green == palette[i].green && e.red == palette[i].red &&
                    e.spare == palette[i].reserved)
            << what << ": entry " << i;
    }
}

TEST(Palette, ReachesEveryLayerWhereverItStands) {
    for (bool after : {false, true}) {
        pspw::Document d = GreyDocument();  // greyscale: the file's palette replaces the ramp
        // A second layer is needed because each layer has a bitmap with its own colour table, and
        // filling only the first would otherwise go unnoticed.
        d.layers.push_back(d.layers[0]);
        d.palette = TestPalette(256, 40);
        // When the palette comes first there are no bitmaps yet to copy it into, so the reader has
        // to hold on to the table until the layers exist.
        d.paletteAfterLayers = after;
        ReadDocumentFrom r(pspw::WritePsp(d));
        ASSERT_EQ(r.status, kStatusOk);
        const char* what = after ? "after the layer bank" : "before the layer bank";
        for (uint16_t i = 0; i < 2; ++i) ExpectPalette(r.Layer(i).imageBitmap, d.palette, what);
    }
}

TEST(Palette, TheLaterOfTwoBlocksWins) {
    pspw::Document d = GreyDocument();
    d.palette = TestPalette(256, 1);
    d.paletteAfterLayers = true;
    // This copy only supplies the entries for the earlier block; it is not written as a picture.
    // Seeds 1 and 99 keep the two palettes apart.
    pspw::Document first = d;
    first.palette = TestPalette(256, 99);
    pspw::PspBuilder earlier;
    earlier.U32(256);
    for (const pspw::PaletteEntry& e : first.palette) earlier.U8(e.blue).U8(e.green).U8(e.red).U8(e.reserved);
    pspw::ForeignBlock block;
    block.id = pspw::kBlockPalette;
    block.chunk = {0, 1, 0, 0};  // count 256
    // The chunk of a palette block is just the 4-byte count, and the entries follow it as the rest
    // of the block. The count that U32 put in front is therefore left out here, leaving 256 * 4 =
    // 1024 bytes.
    block.rest = Bytes(earlier.bytes().begin() + 4, earlier.bytes().end());
    // The writer puts d.palette behind the layers, so this block is the one read first and has to
    // give way.
    block.place = pspw::ForeignBlock::kBeforeLayerBank;
    d.extraBlocks.push_back(block);
    ReadDocumentFrom r(pspw::WritePsp(d));
    ASSERT_EQ(r.status, kStatusOk);
    ExpectPalette(r.Layer(0).imageBitmap, d.palette, "later palette");
}

TEST(Palette, OutcomesByCountAndDepth) {
    struct Case {
        const char* what;
        uint16_t bitDepth;
        int entries;
        std::optional<uint32_t> countField;
        Status expected;
        // With kBitmapTransparency as the only channel the layer ends up without an image bitmap,
        // so there is nothing to copy the palette into.
        uint16_t channelBitmap = pspw::kBitmapImage;  // of the 8-bit layer's one channel
    };
    // The count has to match the depth: 256 entries for 8 bits, 16 for 4 bits, while 24-bit
    // bitmaps have no colour table to fill. In the overflow case one real entry of 4 bytes is
    // present, so a size cut to 32 bits would be read without complaint.
    const Case cases[] = {
        {"16 entries for an 8-bit image", 8, 16, std::nullopt, kStatusInvalid},
        {"count 0", 8, 0, 0u, kStatusShortFile},
        {"fewer entries than the count", 8, 10, 11u, kStatusShortFile},
        {"a 24-bit image ignores it", 24, 16, std::nullopt, kStatusOk},
        {"16 entries for a 4-bit image", 4, 16, std::nullopt, kStatusOk},
        // Four bytes an entry: a count this large asks for more than 4 GiB,
        // not for the 4 bytes its 32-bit product would say.
        {"a count whose table passes 32 bits", 8, 1, 0x40000001u, kStatusNoMemory},
        {"a layer without an image bitmap", 8, 256, std::nullopt, kStatusInvalid, pspw::kBitmapTransparency},
    };
    for (const Case& c : cases) {
        pspw::Document d;
        d.width = 1;
        d.height = 1;
        d.bitDepth = c.bitDepth;
        pspw::Layer layer = pspw::MakeLayer({0, 0, 1, 1});
        if (c.bitDepth == 24)
            layer.channels = pspw::RgbChannels(1, 1, {1, 2, 3});
        else if (c.bitDepth == 8)
            layer.channels.push_back(pspw::ByteChannel(1, 1, {5}, c.channelBitmap));
        else
            layer.channels.push_back(pspw::PackedChannel(1, 1, c.bitDepth, {5}));
        d.layers.push_back(layer);
        d.palette = TestPalette(c.entries, 3);
        d.paletteCount = c.countField;
        // Standing last, a table that is too short runs into the end of the file. With 10 entries
        // for a count of 11 there are 40 bytes where 44 are wanted; a following block would have
        // supplied the missing 4.
        d.paletteAfterLayers = true;
        ReadDocumentFrom r(pspw::WritePsp(d));
        EXPECT_EQ(r.status, c.expected) << c.what;
        if (c.expected == kStatusOk && c.bitDepth == 4) {
            ExpectPalette(r.Layer(0).imageBitmap, d.palette, c.what);
        }
    }
}

TEST(Palette, AFailureAfterThePaletteBlockAppliesNothingAndFreesIt) {
    pspw::Document d = GreyDocument();
    d.palette = TestPalette(256, 1);
    // The palette has already been read when this channel turns out not to be a channel block, so
    // the failing path has to free the table as well as the layers.
    d.layers[0].channels[0].blockId = 6;
    ReadDocumentFrom r(pspw::WritePsp(d));
    EXPECT_EQ(r.status, kStatusBadFormat);
    EXPECT_EQ(r.doc.layerArray, 0u);
}

TEST(Palette, ChunkRulesAndCopyChecks) {
    pspw::PspBuilder b;
    // Three bytes cannot hold the 4-byte count.
    b.BlockHeader(pspw::kBlockPalette, 3, 3).Zeros(3);
    HostStream* s = OpenMemoryStream(b.Take());
    ReaderContext ctx{};
    ctx.stream = s;
    BlockHeader header;
    ASSERT_EQ(ReadBlockHeader(s, &header), kStatusOk);
    // The 99 is a marker: on failure neither the count nor the table handle may be written.
    uint32_t count = 99;
    MemHandle table = 0;
    EXPECT_EQ(ReadPaletteBlock(&ctx, &header, &count, &table), kStatusBadFormat);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(table, 0u);
    // Now the length is right and only the id is wrong, so each rule is tested by itself.
    header.blockId = pspw::kBlockLayer;
    header.chunkLength = 4;
    EXPECT_EQ(ReadPaletteBlock(&ctx, &header, &count, &table), kStatusBadFormat);
    CloseHostStream(s);

    MemHandle bitmap = 0;
    ASSERT_EQ(CreateLayerBitmap(2, 2, 8, true, 0, &bitmap), kStatusOk);
    // Zeroed memory makes a palette that is all black, which the check of entry 200 can tell from
    // the grey ramp the bitmap starts with.
    MemHandle palette = AllocBlock(kBlockMovableZeroed, 4 * 256);
    EXPECT_EQ(CopyPaletteIntoDib(0, 256, palette), kStatusInvalid);
    EXPECT_EQ(CopyPaletteIntoDib(bitmap, 256, 0), kStatusInvalid);
    // The count must equal the bitmap's own number of colours; a smaller one is refused instead of
    // filling part of the table.
    EXPECT_EQ(CopyPaletteIntoDib(bitmap, 255, palette), kStatusInvalid);
    EXPECT_EQ(CopyPaletteIntoDib(bitmap, 256, palette), kStatusOk);
    {
        // The inner scope ends the view before the bitmap it looks at is freed.
        DibView view(bitmap);
        EXPECT_EQ(view.Palette(200).red, 0);  // the ramp was replaced
    }
    FreeBlock(palette);
    FreeBlock(bitmap);
}

// ---------------------------------------------------------------------------

TEST(LayerBank, RecordFieldsFlagsAndBlendRanges) {
    pspw::Document d;
    d.width = 4;
    d.height = 4;
    d.bitDepth = 8;
    // The rectangle is left, top, right, bottom, which makes 2x2 pixels and fits the four bytes of
    // the channel. It starts away from the corner so that swapped fields show.
    pspw::Layer stored = pspw::MakeLayer({1, 2, 3, 4});
    stored.opacity = 77;
    stored.blendMode = 16;
    // Any non-zero byte counts as set: 2 and 255 both arrive as 1.
    stored.visible = 2;
    stored.maskDisabled = 255;
    // The mask rectangle is copied as signed values although the layer has no mask channel.
    stored.maskRect = {-5, -6, 7, 8};
    stored.blendRangeCount = 3;  // any non-zero count copies all five pairs
    // The values tell pair, half and position apart: pair 4 holds 4 to 7 for the layer and 14 to
    // 17 for what lies under it.
    for (int i = 0; i < 5; ++i)
        stored.blendRanges[i] = {{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), uint8_t(i + 3)},
                                 {uint8_t(i + 10), uint8_t(i + 11), uint8_t(i + 12), uint8_t(i + 13)}};
    stored.channels.push_back(pspw::ByteChannel(2, 2, {1, 2, 3, 4}));
    pspw::Layer defaults = stored;
    defaults.blendRangeCount = 0;  // stored bytes ignored
    defaults.visible = 0;
    defaults.maskDisabled = 0;
    d.layers = {stored, defaults};
    ReadDocumentFrom r(pspw::WritePsp(d));
    ASSERT_EQ(r.status, kStatusOk);

    LayerRecord a = r.Layer(0);
    EXPECT_EQ(a.imageRect.left, 1);
    EXPECT_EQ(a.imageRect.top, 2);
    EXPECT_EQ(a.imageRect.right, 3);
    EXPECT_EQ(a.imageRect.bottom, 4);
    EXPECT_EQ(a.maskRect.left, -5);
    EXPECT_EQ(a.maskRect.bottom, 8);
    EXPECT_EQ(a.opacity, 77);
    EXPECT_EQ(a.blendMode, 16);
    EXPECT_EQ(a.visible, 1);
    EXPECT_EQ(a.maskDisabled, 1);
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(a.blendRanges[i].layerRange[k], i + k) << i << "," << k;
            EXPECT_EQ(a.blendRanges[i].underRange[k], i + 10 + k) << i << "," << k;
        }
    }
    LayerRecord b = r.Layer(1);
    EXPECT_EQ(b.visible, 0);
    EXPECT_EQ(b.maskDisabled, 0);
    const uint8_t expected[4] = {0, 0, 255, 255};
    for (const BlendRangePair& pair : b.blendRanges) {
        EXPECT_EQ(std::memcmp(pair.layerRange, expected, 4), 0);
        EXPECT_EQ(std::memcmp(pair.underRange, expected, 4), 0);
    }
}

TEST(LayerBank, BankIsFollowedByTheNextBlockWhateverItsTotalLengthSays) {
    pspw::Document d = GreyDocument();
    Bytes file = pspw::WritePsp(d);
    // The bank's header sits after the file header, the attributes block and
    // nothing else; make its total length absurd.
    const size_t bankAt = pspw::kFileHeaderSize + pspw::kBlockHeaderSize + pspw::kAttributesChunkSize;
    // This guards the offsets used below. If the layout in front of the bank changed, the test
    // would stop here and not patch some other bytes.
    ASSERT_EQ(file[bankAt + 4], pspw::kBlockLayerBank);
    // The four bytes are little-endian and make a total length of 1. A reader that followed it
    // would look for the next header one byte into the bank's contents.
    file[bankAt + 10] = 0x01;
    file[bankAt + 11] = 0x00;
    file[bankAt + 12] = 0x00;
    file[bankAt + 13] = 0x00;
    pspw::PspBuilder tail;
    // A further block makes the walk look for a header behind the bank, which it finds only if it
    // goes on from where the last layer ended.
    tail.Block(1, Bytes(4, 0));
    file.insert(file.end(), tail.bytes().begin(), tail.bytes().end());
    ReadDocumentFrom r(file);
    EXPECT_EQ(r.status, kStatusOk);
}

TEST(LayerBank, StructuralFailures) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(pspw::Document&);
        Status expected;
    };
    const Case cases[] = {
        {"layer count 0 with a layer bank", [](pspw::Document& d) { d.layerCount = 0; }, kStatusBadFormat},
        {"a channel block where a layer belongs", [](pspw::Document& d) { d.layers[0].blockId = 5; }, kStatusBadFormat},
        {"layer chunk of 11 bytes", [](pspw::Document& d) { d.layers[0].chunkLength = 11; }, kStatusBadFormat},
        {"layer chunk of 12 bytes", [](pspw::Document& d) { d.layers[0].chunkLength = 12; }, kStatusBadFormat},
        // One byte short of a whole channel count.
        {"layer chunk of 374 bytes", [](pspw::Document& d) { d.layers[0].chunkLength = 374; }, kStatusBadFormat},
        {"layer chunk of 400 bytes", [](pspw::Document& d) { d.layers[0].chunkLength = 400; }, kStatusOk},
        {"channel count 0",
         [](pspw::Document& d) {
             // Count and list are emptied together, so the file agrees with itself and the zero is
             // the only thing to object to.
             d.layers[0].channelCount = 0;
             d.layers[0].channels.clear();
         },
         kStatusBadFormat},
        {"a layer block where a channel belongs", [](pspw::Document& d) { d.layers[0].channels[0].blockId = 4; },
         kStatusBadFormat},
        {"channel chunk of 11 bytes", [](pspw::Document& d) { d.layers[0].channels[0].chunkLength = 11; },
         kStatusBadFormat},
        // Data of a bitmap type the reader does not know is not stepped over:
        // the next header is looked for where that data begins.
        {"a channel of another bitmap type with data",
         [](pspw::Document& d) {
             pspw::Channel other = pspw::ByteChannel(2, 1, {1, 2});
             other.bitmapType = 3;
             // A good channel follows, so the reader would succeed if it stepped over the two data
             // bytes. It takes them for the start of a header instead.
             d.layers[0].channels.insert(d.layers[0].channels.begin(), other);
         },
         kStatusShortFile},
        {"fewer layers than counted", [](pspw::Document& d) { d.layerCount = 2; }, kStatusShortFile},
        {"a bit depth bitmaps cannot have",
         [](pspw::Document& d) {
             d.bitDepth = 16;
             d.greyscale = 0;
         },
         kStatusInvalid},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh picture, so one change does not carry over into the next.
        pspw::Document d = GreyDocument();
        c.change(d);
        ReadDocumentFrom r(pspw::WritePsp(d));
        EXPECT_EQ(r.status, c.expected) << c.what;
        if (c.expected != kStatusOk) {
            EXPECT_EQ(r.doc.layerArray, 0u) << c.what;
        }
    }
}

TEST(LayerBank, BankWithAChunkAndASecondBank) {
    pspw::Document d = GreyDocument();
    Bytes file = pspw::WritePsp(d);
    const size_t bankAt = pspw::kFileHeaderSize + pspw::kBlockHeaderSize + pspw::kAttributesChunkSize;
    // Nothing follows the bank in this file, so everything from its header to the end can be
    // copied as a second complete bank.
    Bytes bank(file.begin() + bankAt, file.end());

    Bytes twice = file;
    twice.insert(twice.end(), bank.begin(), bank.end());
    ReadDocumentFrom second(twice);
    EXPECT_EQ(second.status, kStatusBadFormat);
    // The first bank loaded properly, but the refusal of the second gives its layers up too.
    EXPECT_EQ(second.doc.layerArray, 0u);

    Bytes withChunk = file;
    // Offset 6 is the low byte of the bank's chunk length. A bank must not have a chunk, so even a
    // length of 1 is refused.
    withChunk[bankAt + 6] = 1;
    ReadDocumentFrom chunked(withChunk);
    EXPECT_EQ(chunked.status, kStatusBadFormat);
}

TEST(LayerBank, FailureInTheThirdOfFiveLayersReleasesTheFirstTwo) {
    pspw::Document d;
    d.width = 2;
    d.height = 1;
    d.bitDepth = 8;
    for (int i = 0; i < 5; ++i) {
        pspw::Layer layer = pspw::MakeLayer({0, 0, 2, 1});
        layer.channels.push_back(pspw::ByteChannel(2, 1, {1, 2}));
        layer.channels.push_back(pspw::ByteChannel(2, 1, {3, 4}, pspw::kBitmapTransparency));
        d.layers.push_back(layer);
    }
    // The third layer's second channel is no channel block: its image bitmap
    // exists by then, and so do both bitmaps of each earlier layer.
    d.layers[2].channels[1].blockId = 6;
    Bytes file = pspw::WritePsp(d);
    // The count is taken once the file bytes exist, so only what the reader allocates can change
    // it. At the failure five bitmaps are live, two for each of the first two layers and one for
    // the third, and the last two records hold none.
    const size_t baseline = LiveBlocks();
    {
        ReadDocumentFrom r(file);
        EXPECT_EQ(r.status, kStatusBadFormat);
        EXPECT_EQ(r.doc.layerArray, 0u);
        EXPECT_EQ(r.doc.layerCount, 5);
    }
    // The reader object has gone out of scope by now, so its own blocks do not count either.
    EXPECT_EQ(LiveBlocks(), baseline);
}

TEST(LayerBank, ReleaseLayerArrayRefusesNothingToRelease) {
    EXPECT_EQ(ReleaseLayerArray(0, 3), kStatusInvalid);
    MemHandle array = AllocBlock(kBlockMovableZeroed, sizeof(LayerRecord));
    // A refused call leaves the array alone, which is why it can still be locked and used below.
    EXPECT_EQ(ReleaseLayerArray(array, 0), kStatusInvalid);
    LayerRecord* layer = LockAs<LayerRecord>(array);
    // Only the mask bitmap is set and the zeroed record leaves its other handles at 0, so
    // releasing has to cope with layers that lack some bitmaps.
    ASSERT_EQ(CreateLayerBitmap(1, 1, 8, true, 0, &layer->maskBitmap), kStatusOk);
    UnlockBlock(array);
    EXPECT_EQ(ReleaseLayerArray(array, 1), kStatusOk);
}

}  // namespace
