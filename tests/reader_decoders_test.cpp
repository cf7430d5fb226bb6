// Channel decoders: stored rows, run-length packets with the read-ahead and
// its give-back, LZ77 through the host's derived streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "reader/channel_decoders.h"
#include "reader/stream_access.h"
#include "tests/support/reader_fixture.h"

namespace {

using pspw::Bytes;

// Fill for the eight bytes behind each decoded row. A stray write shows up only if it stores a
// different value, so the test data should not lead the decoder to write this one there.
constexpr uint8_t kGuard = 0xCD;
constexpr size_t kTrailing = 3000;  // more than the read-ahead can take at once

// Decodes rows of the given lengths from `encoded` (followed by trailing
// bytes) with a fresh run-length decoder.  Each row gets guard bytes behind
// it that must survive.
struct RleRun {
    Status status = kStatusOk;
    std::vector<Bytes> rows;
    // Taken after EndDecoder, so read-ahead bytes that were given back no longer count.
    uint32_t positionAfter = 0;
};

RleRun DecodeRleRows(const Bytes& encoded, const std::vector<int32_t>& counts, const HostStreamFaults& faults = {}) {
    Bytes file = encoded;
    // With nothing behind the packets, the read-ahead would stop at the end of the stream and the
    // position would match even without a give-back. The filler makes a missing give-back visible.
    file.insert(file.end(), kTrailing, 0xEE);
    HostStream* s = OpenMemoryStream(file, faults);
    RleRun run;
    RleReadBuffer* rle = nullptr;
    EXPECT_EQ(BeginDecoder(kCompressionRle, &rle), kStatusOk);
    for (int32_t count : counts) {
        // A negative count gets a row of guards only, yet DecodeRow below still receives the raw
        // count and has to cope with it itself.
        const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
        Bytes row(length + 8, kGuard);
        run.status = DecodeRow(kCompressionRle, rle, s, row.data(), count);
        for (size_t i = length; i < row.size(); ++i) EXPECT_EQ(row[i], kGuard) << "written past the row at " << i;
        row.resize(length);
        run.rows.push_back(row);
        // Rows after a failure are not attempted, so status belongs to the last entry in rows, and
        // that entry may be incomplete.
        if (run.status != kStatusOk) break;
    }
    // The order matters: EndDecoder returns unused read-ahead to the stream, then the position is
    // taken, then the stream is closed. It also runs after a failed row.
    EXPECT_EQ(EndDecoder(kCompressionRle, rle, s), kStatusOk);
    run.positionAfter = Position(s);
    CloseHostStream(s);
    return run;
}

// A count byte of 1 to 128 announces that many literal bytes; 129 to 255 repeats the next byte
// count minus 128 times. So 3, 10, 20, 30 copies three bytes and 130, 7 writes two sevens. A
// packet cut at the row's end is still consumed whole: for 5, 1, 2, 3, 4, 5 with a row of two, the
// position must be 6, not 3.
TEST(RunLength, PacketKinds) {
    struct Case {
        const char* what;
        Bytes encoded;
        int32_t count;
        Bytes expected;
    };
    Bytes literal128 = {128};
    Bytes bytes128;
    for (int i = 0; i < 128; ++i) bytes128.push_back(static_cast<uint8_t>(i + 1));
    literal128.insert(literal128.end(), bytes128.begin(), bytes128.end());
    const Case cases[] = {
        {"the worked example", {3, 10, 20, 30, 130, 7}, 5, {10, 20, 30, 7, 7}},
        {"128 is a literal of 128", literal128, 128, bytes128},
        {"129 repeats once", {129, 42}, 1, {42}},
        {"255 repeats 127 times", {255, 6}, 127, Bytes(127, 6)},
        {"0 produces nothing", {0, 0, 2, 8, 9}, 2, {8, 9}},
        {"a repeat of 7 fills a word and three single bytes", {135, 1}, 7, Bytes(7, 1)},
        {"a repeat past the row's end is cut", {133, 9}, 3, {9, 9, 9}},
        {"a literal past the row's end is cut", {5, 1, 2, 3, 4, 5}, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        RleRun run = DecodeRleRows(c.encoded, {c.count});
        EXPECT_EQ(run.status, kStatusOk) << c.what;
        EXPECT_EQ(run.rows[0], c.expected) << c.what;
        // Everything of the packets was consumed, nothing of what follows.
        EXPECT_EQ(run.positionAfter, c.encoded.size()) << c.what;
    }
}

// The ten bytes split into packets of 4, 2, 2 and 2 bytes. 133 asks for five nines and the third
// row takes three; if the other two were kept, the last row would read 9, 9 instead of 5, 5.
TEST(RunLength, EachRowStartsWithAFreshCountByte) {
    RleRun run = DecodeRleRows({3, 1, 2, 3, 131, 4, 133, 9, 130, 5}, {3, 3, 3, 2});
    ASSERT_EQ(run.status, kStatusOk);
    EXPECT_EQ(run.rows[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(run.rows[1], (Bytes{4, 4, 4}));
    EXPECT_EQ(run.rows[2], (Bytes{9, 9, 9}));  // the excess two are not carried over
    EXPECT_EQ(run.rows[3], (Bytes{5, 5}));
    EXPECT_EQ(run.positionAfter, 10u);
}

TEST(RunLength, RowsOfNothingReadNothing) {
    // The 3000 filler bytes are there to be read, so a position of 0 does not come from an empty
    // file. The row of -4 must count as empty, not as an error or a huge length.
    RleRun run = DecodeRleRows({}, {0, -4, 0});
    EXPECT_EQ(run.status, kStatusOk);
    EXPECT_EQ(run.positionAfter, 0u);
}

TEST(RunLength, EncodedDataShorterThanTheRowsNeed) {
    // In order: no data at all, a literal of three with one byte present, a repeat without its
    // value, and a complete literal of two followed by a repeat without its value. These streams
    // are opened without filler, which would otherwise supply the absent bytes.
    const Bytes cases[] = {{}, {3, 1}, {130}, {2, 1, 2, 129}};
    for (const Bytes& encoded : cases) {
        Bytes file = encoded;
        HostStream* s = OpenMemoryStream(file);
        RleReadBuffer* rle = nullptr;
        ASSERT_EQ(BeginDecoder(kCompressionRle, &rle), kStatusOk);
        uint8_t row[8] = {};
        EXPECT_EQ(DecodeRow(kCompressionRle, rle, s, row, 4), kStatusShortFile) << encoded.size();
        EXPECT_EQ(EndDecoder(kCompressionRle, rle, s), kStatusOk);
        CloseHostStream(s);
    }
}

TEST(RunLength, ReadAheadCrossesRefillsAndShortHostReads) {
    // Rows that together need several refills, with packets straddling the
    // refill boundaries.
    std::vector<Bytes> rows;
    for (int r = 0; r < 60; ++r) {
        Bytes row(300);
        // Squares modulo 253 give few runs, so the encoded data stays long; the different formula
        // at every fifth byte breaks up the pattern. Mixing in r makes rows differ, so a row
        // decoded from the wrong place is noticed.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i % 5 == 0 ? (i / 5 + r) * 31 % 251 : (i * i + r) % 253);
        rows.push_back(row);
    }
    const Bytes encoded = pspw::EncodeRle(rows);
    // Guards the test's own premise: if the data packed better or the read-ahead grew, everything
    // could fit in a few fills and the refill path would go largely untested.
    ASSERT_GT(encoded.size(), 4 * kRleReadAheadBytes);
    std::vector<int32_t> counts(rows.size(), 300);
    for (uint32_t maxRead : {0u, 5u, 1023u}) {
        HostStreamFaults faults;
        // Host reads that deliver less than requested must not end run-length decoding while data
        // remains. Stored rows behave differently: there a short read is reported as a short file.
        faults.maxReadBytes = maxRead;
        RleRun run = DecodeRleRows(encoded, counts, faults);
        ASSERT_EQ(run.status, kStatusOk) << maxRead;
        EXPECT_EQ(run.rows, rows) << maxRead;
        EXPECT_EQ(run.positionAfter, encoded.size()) << maxRead;
    }
}

TEST(RunLength, NeverAsksTheHostForSingleBytes) {
    Bytes encoded;
    // Each packet is a literal of one byte, the form that would cost the most host calls if bytes
    // were fetched singly: 500 packets make 1000 bytes, and all of them must arrive in one read.
    for (int i = 0; i < 500; ++i) encoded.insert(encoded.end(), {1, static_cast<uint8_t>(i)});
    Bytes file = encoded;
    HostStream* s = OpenMemoryStream(file);
    RleReadBuffer* rle = nullptr;
    ASSERT_EQ(BeginDecoder(kCompressionRle, &rle), kStatusOk);
    uint8_t row[500];
    ASSERT_EQ(DecodeRow(kCompressionRle, rle, s, row, 500), kStatusOk);
    // The stored values wrap at 256, so the last one is 243.
    EXPECT_EQ(row[499], 499 % 256);
    EXPECT_EQ(EndDecoder(kCompressionRle, rle, s), kStatusOk);
    EXPECT_EQ(GetHostStreamCounters(s).reads, 1u);
    CloseHostStream(s);
}

TEST(Decoders, CompressionCodesAboveTwoAreRefused) {
    HostStream* s = OpenMemoryStream(Bytes{1, 2, 3});
    // An arbitrary non-null value that is only compared, never dereferenced. It shows that
    // BeginDecoder leaves the pointer alone both for refused codes and for the accepted ones that
    // use no read-ahead.
    RleReadBuffer* rle = reinterpret_cast<RleReadBuffer*>(uintptr_t{16});  // must stay untouched
    RleReadBuffer* const before = rle;
    uint8_t row[3];
    // The first code past the accepted range and the largest a uint16_t can hold.
    for (uint16_t code : {uint16_t{3}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(BeginDecoder(code, &rle), kStatusInvalid);
        EXPECT_EQ(rle, before);
        EXPECT_EQ(DecodeRow(code, nullptr, s, row, 3), kStatusInvalid);
        EXPECT_EQ(EndDecoder(code, nullptr, s), kStatusInvalid);
    }
    for (uint16_t code : {kCompressionNone, kCompressionLz77}) {
        EXPECT_EQ(BeginDecoder(code, &rle), kStatusOk);
        EXPECT_EQ(rle, before);
        EXPECT_EQ(EndDecoder(code, nullptr, s), kStatusOk);
    }
    // Ending a run-length decoder that has no read-ahead buffer is allowed and leaves the stream
    // alone, so callers can clean up without checking the pointer.
    EXPECT_EQ(EndDecoder(kCompressionRle, nullptr, s), kStatusOk);
    EXPECT_EQ(GetHostStreamCounters(s).reads, 0u);
    CloseHostStream(s);
}

TEST(Decoders, StoredRowsAreSingleExactReads) {
    HostStreamFaults shortReads;
    // The file holds enough bytes, but the host hands over two of the three requested. A stored
    // row makes no second attempt, so this counts as a short file.
    shortReads.maxReadBytes = 2;
    HostStream* chopped = OpenMemoryStream(Bytes{1, 2, 3, 4}, shortReads);
    uint8_t row[4] = {};
    EXPECT_EQ(DecodeRow(kCompressionNone, nullptr, chopped, row, 3), kStatusShortFile);
    CloseHostStream(chopped);

    HostStream* s = OpenMemoryStream(Bytes{1, 2, 3, 4});
    EXPECT_EQ(DecodeRow(kCompressionNone, nullptr, s, row, 0), kStatusOk);
    EXPECT_EQ(GetHostStreamCounters(s).reads, 0u);
    EXPECT_EQ(DecodeRow(kCompressionNone, nullptr, s, row, 3), kStatusOk);
    EXPECT_EQ(row[2], 3);
    // Three of the four bytes are already consumed, so only one is left for a row of three.
    EXPECT_EQ(DecodeRow(kCompressionNone, nullptr, s, row, 3), kStatusShortFile);
    CloseHostStream(s);
}

// ---------------------------------------------------------------------------

// An 8-bit layer of two channels whose first channel's data is `first`.
pspw::Document TwoChannels(uint16_t compression, const pspw::Channel& first) {
    pspw::Document d;
    d.width = 3;
    d.height = 2;
    d.bitDepth = 8;
    d.compression = compression;
    pspw::Layer layer = pspw::MakeLayer({0, 0, 3, 2});
    layer.channels.push_back(first);
    // The second channel serves as a position check: its 11 to 16 come out right only if reading
    // the first channel left the file exactly at the start of this one.
    layer.channels.push_back(pspw::ByteChannel(3, 2, {11, 12, 13, 14, 15, 16}, pspw::kBitmapTransparency));
    d.layers.push_back(layer);
    return d;
}

TEST(Lz77, TheFileGoesOnAtStartPlusCompressedLengthWhateverWasInflated) {
    pspw::Channel image = pspw::ByteChannel(3, 2, {1, 2, 3, 4, 5, 6});
    Bytes encoded = pspw::EncodeLz77(image.rows);
    const uint32_t stored = static_cast<uint32_t>(encoded.size());
    encoded.insert(encoded.end(), 9, 0x77);  // not part of the zlib stream
    image.encoded = encoded;
    // The stored length covers the nine extra bytes, which inflating has no use for. Resuming
    // where the zlib data ended would start the next channel nine bytes too early.
    image.compressedLength = stored + 9;
    // A baseline, because only the difference caused by this read matters; the reader object still
    // holds its file stream when the count is compared.
    const size_t liveStreams = LiveHostStreams();
    ReadDocumentFrom r(pspw::WritePsp(TwoChannels(pspw::kCompressionLz77, image)));
    ASSERT_EQ(r.status, kStatusOk);
    EXPECT_EQ(LiveHostStreams(), liveStreams + 1);  // only the file: both derived streams were closed per channel
    LayerRecord layer = r.Layer(0);
    DibView v(layer.imageBitmap);
    DibView t(layer.transparencyBitmap);
    for (int i = 0; i < 6; ++i) {
        // Pixels are numbered row by row, three to a row: i = 4 is row 1, column 1, and must hold
        // 5 here and 15 in the transparency bitmap.
        EXPECT_EQ(v.Byte(i / 3, i % 3), i + 1) << i;
        EXPECT_EQ(t.Byte(i / 3, i % 3), 11 + i) << i;
    }
}

TEST(Lz77, AChannelLeavesTheFileAtStartPlusLength) {
    pspw::Channel image = pspw::ByteChannel(3, 2, {1, 2, 3, 4, 5, 6});
    Bytes encoded = pspw::EncodeLz77(image.rows);
    encoded.insert(encoded.end(), 5, 0);
    image.encoded = encoded;
    HostStream* s = OpenMemoryStream(encoded);
    MemHandle bitmap = 0;
    ASSERT_EQ(CreateLayerBitmap(3, 2, 8, true, 0, &bitmap), kStatusOk);
    const Rect rect{0, 0, 3, 2};
    // What the length says counts, even when it says less than was inflated.
    for (uint32_t length : {static_cast<uint32_t>(encoded.size()), 4u}) {
        // Each pass leaves the file at its own length, so the next one has to rewind first.
        StreamSeek(s, kStreamSeekSet, 0);
        // A length of 4 is shorter than the zlib data, yet the read succeeds: the length decides
        // where the file continues and does not limit what the inflater may take in.
        EXPECT_EQ(ReadChannel(s, kCompressionLz77, 0, bitmap, &rect, length), kStatusOk);
        EXPECT_EQ(Position(s), length);
    }
    FreeBlock(bitmap);
    CloseHostStream(s);
}

// A host whose derived streams write down how they are opened, read and
// closed; the decompressing one serves fixed bytes.  The file stream passes
// reads, seeks and tells on to a memory stream.
struct RecordingStream {
    HostStream slots;  // first, so that the host's pointer is this record's
    // Set only on the file's recorder. RecordSeek and RecordTell use it without a check, so
    // derived recorders may only be read and closed.
    HostStream* inner = nullptr;
    // One log is shared by all recorders, which is what makes the order of calls across different
    // streams comparable.
    std::vector<std::string>* log = nullptr;
    const char* name = "";
    // Set only on the inflate recorder. The range recorder has neither this nor inner, so reading
    // from it would dereference null.
    const Bytes* served = nullptr;
    size_t next = 0;
    // Collects every recorder, including those opened on the way, so the test can delete them at
    // the end.
    std::vector<RecordingStream*>* made = nullptr;
};

// Recorder casts the host's stream pointer back to the whole record. That is valid only while the
// type is standard layout and slots stays its first member.
static_assert(std::is_standard_layout_v<RecordingStream>, "the slots must share the record's address");
RecordingStream* Recorder(HostStream* s) { return reinterpret_cast<RecordingStream*>(s); }

const Bytes kInflated = {1, 2, 3, 4, 5, 6};

// Closing is only logged and frees nothing, so the record stays valid until the test deletes it.
void VW_CALL RecordClose(HostStream* s) { Recorder(s)->log->push_back(std::string("close ") + Recorder(s)->name); }

uint16_t VW_CALL RecordRead(HostStream* s, void* buffer, uint32_t count, uint32_t* got) {
    RecordingStream* r = Recorder(s);
    // Reads on the file are passed on without a log entry; only reads on derived streams appear in
    // the log.
    if (r->inner) return r->inner->read(r->inner, buffer, count, got);
    r->log->push_back(std::string("read ") + r->name + " " + std::to_string(count));
    // Serves at most what is left. At the end it delivers zero bytes and still returns 0, so a
    // caller has to look at the count.
    size_t n = std::min<size_t>(count, r->served->size() - r->next);
    std::copy_n(r->served->begin() + static_cast<ptrdiff_t>(r->next), n, static_cast<uint8_t*>(buffer));
    r->next += n;
    *got = static_cast<uint32_t>(n);
    return 0;
}

void VW_CALL RecordSeek(HostStream* s, uint32_t origin, int32_t offset) {
    RecordingStream* r = Recorder(s);
    r->log->push_back("seek " + std::to_string(origin) + " " + std::to_string(offset));
    r->inner->seek(r->inner, origin, offset);
}

// Tells are not logged, so position queries do not show in the expected list, only the seeks
// around them.
void VW_CALL RecordTell(HostStream* s, uint32_t* position) { Recorder(s)->inner->tell(Recorder(s)->inner, position); }

// Declared ahead because MakeRecorder installs this function, which in turn calls MakeRecorder.
void VW_CALL RecordOpen(HostStream** out, uint32_t kind, void* params, uint32_t one);

RecordingStream* MakeRecorder(std::vector<RecordingStream*>* made, std::vector<std::string>* log, const char* name) {
    RecordingStream* r = new RecordingStream;
    r->slots.close = RecordClose;
    r->slots.read = RecordRead;
    r->slots.seek = RecordSeek;
    r->slots.tell = RecordTell;
    r->slots.openDerived = RecordOpen;
    r->log = log;
    r->name = name;
    r->made = made;
    made->push_back(r);
    return r;
}

void VW_CALL RecordOpen(HostStream** out, uint32_t kind, void* params, uint32_t one) {
    // The stream in the parameters must itself be a recorder, since it is cast back to one. For a
    // kind other than the two handled here, *out is left as it was.
    if (kind == kDerivedRangeStream) {
        const RangeStreamParams* p = static_cast<const RangeStreamParams*>(params);
        RecordingStream* parent = Recorder(p->parent);
        parent->log->push_back("open 8 from " + std::string(parent->name) + " at " + std::to_string(p->start) +
                               " of " + std::to_string(p->length) + ", " + std::to_string(one));
        *out = &MakeRecorder(parent->made, parent->log, "range")->slots;
    } else if (kind == kDerivedInflateStream) {
        const DecompressStreamParams* p = static_cast<const DecompressStreamParams*>(params);
        RecordingStream* source = Recorder(p->source);
        // The five parameter fields are joined without separators, so 0, 1, 0, 0, 0 appears as
        // 01000 in the log.
        source->log->push_back("open 19 from " + std::string(source->name) + " with " + std::to_string(p->zero1) +
                               std::to_string(p->one) + std::to_string(p->zero2) + std::to_string(p->zero3) +
                               std::to_string(p->zero4) + ", " + std::to_string(one));
        RecordingStream* inflate = MakeRecorder(source->made, source->log, "inflate");
        inflate->served = &kInflated;
        *out = &inflate->slots;
    }
}

TEST(Lz77, DerivedStreamsAreOpenedReadAndClosedInOrder) {
    std::vector<std::string> log;
    std::vector<RecordingStream*> made;
    RecordingStream* file = MakeRecorder(&made, &log, "file");
    // Twenty zero bytes are no zlib stream, so correct pixels can only come from the fixed bytes
    // the inflate recorder serves.
    file->inner = OpenMemoryStream(Bytes(20, 0));
    HostStream* stream = &file->slots;
    StreamSeek(stream, kStreamSeekSet, 5);
    // Drops the seek to 5 made above, leaving only what ReadChannel does.
    log.clear();

    MemHandle bitmap = 0;
    ASSERT_EQ(CreateLayerBitmap(3, 2, 8, true, 0, &bitmap), kStatusOk);
    const Rect rect{0, 0, 3, 2};
    ASSERT_EQ(ReadChannel(stream, kCompressionLz77, 0, bitmap, &rect, 7), kStatusOk);
    // The channel starts at 5 and has a stored length of 7, hence the final seek to 12. The range
    // runs to the file's full length of 20, not to the channel's end. Each of the two rows is one
    // read of three bytes, and the inflater is closed before the range stream it draws from.
    const std::vector<std::string> expected = {
        "seek 1 0",  // where the data starts
        "seek 2 0",  "seek 0 5",  // the length, and back
        "open 8 from file at 5 of 20, 1",
        "open 19 from range with 01000, 1",
        "read inflate 3", "read inflate 3",
        "close inflate", "close range",
        "seek 0 12",  // start plus the stored length
    };
    EXPECT_EQ(log, expected);
    {
        // The view's scope ends before FreeBlock, so it never outlives the bitmap block.
        DibView v(bitmap);
        EXPECT_EQ(v.Byte(0, 0), 1);
        EXPECT_EQ(v.Byte(1, 2), 6);
    }
    FreeBlock(bitmap);
    // RecordClose does not reach the inner stream, so the memory stream must be closed here,
    // before its recorder is deleted.
    CloseHostStream(file->inner);
    for (RecordingStream* r : made) delete r;
}

TEST(Lz77, FailuresAreReportedAndNoStreamIsLeftOpen) {
    struct Case {
        const char* what;
        uint32_t refusedKind;
        bool truncated;  // the file ends halfway through the channel's data
    };
    const Case cases[] = {
        {"range stream refused", kDerivedRangeStream, false},
        {"decompressing stream refused", kDerivedInflateStream, false},
        {"truncated data", 0, true},
    };
    for (const Case& c : cases) {
        pspw::Document d;
        d.width = 64;
        d.height = 8;
        d.bitDepth = 8;
        d.compression = pspw::kCompressionLz77;
        Bytes noise(64 * 8);
        // Scrambled bytes that zlib can hardly shrink. Smooth data could compress to so little
        // that half of it would be no meaningful cut; the assertion on dataBytes checks this.
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        pspw::Layer layer = pspw::MakeLayer({0, 0, 64, 8});
        layer.channels.push_back(pspw::ByteChannel(64, 8, noise));
        d.layers.push_back(layer);
        Bytes file = pspw::WritePsp(d);
        const size_t dataBytes = pspw::EncodeLz77(layer.channels[0].rows).size();
        ASSERT_GT(dataBytes, 200u);
        // The cut is measured from the end of the file, so it lands inside the channel's data only
        // while nothing sizeable is written behind that data.
        if (c.truncated) file.resize(file.size() - dataBytes / 2);
        HostStreamFaults faults;
        faults.refuseDerivedKind = c.refusedKind;
        const size_t liveStreams = LiveHostStreams();
        {
            ReadDocumentFrom r(file, faults);
            // A refused stream is reported with the same status as data that ends early, and the
            // document must hold no layers afterwards, not a partly read one.
            EXPECT_EQ(r.status, kStatusShortFile) << c.what;
            EXPECT_EQ(r.doc.layerArray, 0u) << c.what;
            // Checked while the reader is still alive, so exactly its file stream may remain; a
            // derived stream left open on an error path would raise the count.
            EXPECT_EQ(LiveHostStreams(), liveStreams + 1) << c.what;
        }
    }
}

TEST(RunLength, TheNextChannelIsReadRightAfterTheLastConsumedByte) {
    // A run-length channel followed by a second one: the read-ahead takes in
    // the whole file at once, and the give-back must put the file right
    // behind the first channel's packets.
    pspw::Channel image = pspw::ByteChannel(3, 2, {1, 1, 1, 2, 3, 4});
    ReadDocumentFrom r(pspw::WritePsp(TwoChannels(pspw::kCompressionRle, image)));
    ASSERT_EQ(r.status, kStatusOk);
    LayerRecord layer = r.Layer(0);
    DibView v(layer.imageBitmap);
    DibView t(layer.transparencyBitmap);
    const uint8_t expected[6] = {1, 1, 1, 2, 3, 4};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v.Byte(i / 3, i % 3), expected[i]) << i;
        EXPECT_EQ(t.Byte(i / 3, i % 3), 11 + i) << i;
    }
}

TEST(RunLength, StoredLengthIsNotConsulted) {
    pspw::Channel image = pspw::ByteChannel(3, 2, {1, 1, 1, 2, 3, 4});
    // Far more than the packets occupy. Run-length decoding finds the channel's end from the bytes
    // it consumed, whereas for LZ77 this field decides where the file continues.
    image.compressedLength = 9999;
    ReadDocumentFrom r(pspw::WritePsp(TwoChannels(pspw::kCompressionRle, image)));
    EXPECT_EQ(r.status, kStatusOk);
}

}  // namespace
