// The stand-in host's streams: positions, clamping, the two derived kinds and
// the fault hooks the reader's tests rely on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_stream.h"

#if defined(_WIN32)
#include <process.h>
#define TEST_PROCESS_ID _getpid()
#else
#include <unistd.h>
#define TEST_PROCESS_ID getpid()
#endif

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

struct ReadResult {
    uint16_t status;
    Bytes bytes;
};

ReadResult Read(HostStream* s, uint32_t count) {
    Bytes buffer(count + 1, 0xCC);
    uint32_t got = 0xDEAD;
    uint16_t status = s->read(s, buffer.data(), count, &got);
    EXPECT_LE(got, count);
    buffer.resize(got <= count ? got : 0);
    return {status, buffer};
}

uint32_t Tell(HostStream* s) {
    uint32_t pos = 0xDEADBEEF;
    s->tell(s, &pos);
    return pos;
}

Bytes Part(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
}

HostStream* const kUntouched = reinterpret_cast<HostStream*>(uintptr_t{0x5A5A5A5A});

HostStream* OpenRange(HostStream* parent, uint32_t start) {
    // The parent's length, found the way the reader finds it.
    uint32_t saved = Tell(parent);
    parent->seek(parent, kStreamSeekEnd, 0);
    RangeStreamParams params{parent, start, Tell(parent)};
    parent->seek(parent, kStreamSeekSet, static_cast<int32_t>(saved));
    HostStream* out = kUntouched;
    parent->openDerived(&out, kDerivedRangeStream, &params, 1);
    return out;
}

HostStream* OpenInflate(HostStream* source) {
    DecompressStreamParams params{source, 0, 1, 0, 0, 0};
    HostStream* out = kUntouched;
    source->openDerived(&out, kDerivedInflateStream, &params, 1);
    return out;
}

Bytes Deflate(const Bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

class HostStreamTest : public testing::Test {
protected:
    void SetUp() override { live_ = LiveHostStreams(); }
    void TearDown() override { EXPECT_EQ(LiveHostStreams(), live_) << "a stream was left open"; }
    size_t live_ = 0;
};

}  // namespace

TEST_F(HostStreamTest, SlotsOfTheStreamObject) {
    HostStream* s = OpenMemoryStream(Counting(4));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->close, nullptr);
    EXPECT_NE(s->read, nullptr);
    EXPECT_EQ(s->slot2, nullptr);
    EXPECT_NE(s->seek, nullptr);
    EXPECT_NE(s->tell, nullptr);
    EXPECT_EQ(s->slot5, nullptr);
    EXPECT_NE(s->openDerived, nullptr);
    CloseHostStream(s);
}

TEST_F(HostStreamTest, ReadsDeliverWhatIsThereAndZeroBytesMoveNothing) {
    Bytes data = Counting(10);
    HostStream* s = OpenMemoryStream(data);
    ReadResult r = Read(s, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(Tell(s), 0u);

    r = Read(s, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes, Part(data, 0, 4));
    EXPECT_EQ(Tell(s), 4u);

    r = Read(s, 100);  // short at the end, still a success
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes, Part(data, 4, 6));
    EXPECT_EQ(Tell(s), 10u);
    r = Read(s, 5);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.bytes.empty());

    HostStreamCounters c = GetHostStreamCounters(s);
    EXPECT_EQ(c.reads, 4u);
    EXPECT_EQ(c.bytesDelivered, 10u);
    EXPECT_EQ(c.tells, 3u);
    CloseHostStream(s);
}

TEST_F(HostStreamTest, SeeksClampIntoTheStream) {
    struct Case {
        uint32_t origin;
        int32_t offset;
        uint32_t expected;  // from position 4 of a 10-byte stream
    };
    const Case cases[] = {
        {kStreamSeekSet, 3, 3},       {kStreamSeekSet, -5, 0},     {kStreamSeekSet, 20, 10},
        {kStreamSeekCurrent, 2, 6},   {kStreamSeekCurrent, -10, 0}, {kStreamSeekCurrent, 0, 4},
        {kStreamSeekEnd, -3, 7},      {kStreamSeekEnd, 5, 10},     {kStreamSeekEnd, INT32_MIN, 0},
        {kStreamSeekSet, INT32_MAX, 10}, {7, 1, 4},  // unknown origin: no move
    };
    Bytes data = Counting(10);
    HostStream* s = OpenBorrowedMemoryStream(data.data(), data.size());
    for (const Case& c : cases) {
        s->seek(s, kStreamSeekSet, 4);
        s->seek(s, c.origin, c.offset);
        EXPECT_EQ(Tell(s), c.expected) << "origin " << c.origin << " offset " << c.offset;
    }
    s->seek(s, kStreamSeekSet, 8);
    EXPECT_EQ(Read(s, 5).bytes, Part(data, 8, 2));
    CloseHostStream(s);
}

TEST_F(HostStreamTest, FileStreamReadsTheFileAndRefusesWhatItCannotAddress) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("host_stream_test_" + std::to_string(TEST_PROCESS_ID));
    fs::create_directories(dir);
    Bytes data = Counting(300);
    fs::path small = dir / "small.bin";
    {
        std::FILE* f = std::fopen(small.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    HostStream* s = OpenFileStream(small.string().c_str());
    ASSERT_NE(s, nullptr);
    s->seek(s, kStreamSeekEnd, -100);
    EXPECT_EQ(Tell(s), 200u);
    EXPECT_EQ(Read(s, 1000).bytes, Part(data, 200, 100));
    s->seek(s, kStreamSeekSet, 1);
    EXPECT_EQ(Read(s, 3).bytes, Part(data, 1, 3));
    CloseHostStream(s);

    EXPECT_EQ(OpenFileStream((dir / "missing.bin").string().c_str()), nullptr);

    // Exactly 4 GiB, sparse: one byte too long for 32-bit positions.
    fs::path big = dir / "big.bin";
    { std::FILE* f = std::fopen(big.string().c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
    std::error_code ec;
    fs::resize_file(big, 1ull << 32, ec);
    if (!ec) {
        EXPECT_EQ(OpenFileStream(big.string().c_str()), nullptr);
    }
    fs::remove_all(dir, ec);
}

TEST_F(HostStreamTest, RangeViewCountsFromItsStartAndLeavesTheParentAlone) {
    Bytes data = Counting(100);
    HostStream* file = OpenMemoryStream(data);
    file->seek(file, kStreamSeekSet, 40);
    HostStream* range = OpenRange(file, 40);
    ASSERT_NE(range, kUntouched);
    EXPECT_EQ(Tell(range), 0u);
    EXPECT_EQ(Read(range, 5).bytes, Part(data, 40, 5));
    EXPECT_EQ(Tell(range), 5u);
    EXPECT_EQ(Tell(file), 40u);

    file->seek(file, kStreamSeekSet, 0);  // the parent moving does not move the view
    EXPECT_EQ(Read(range, 2).bytes, Part(data, 45, 2));
    range->seek(range, kStreamSeekEnd, 0);
    EXPECT_EQ(Tell(range), 60u);
    range->seek(range, kStreamSeekSet, -1);
    EXPECT_EQ(Tell(range), 0u);
    range->seek(range, kStreamSeekSet, 58);
    EXPECT_EQ(Read(range, 10).bytes, Part(data, 98, 2));
    EXPECT_EQ(GetHostStreamCounters(file).derivedOpened, 1u);

    HostStream* empty = OpenRange(file, 100);  // a view of nothing at the very end
    ASSERT_NE(empty, kUntouched);
    ReadResult r = Read(empty, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.bytes.empty());
    CloseHostStream(empty);

    // Closing the parent first is allowed: the view keeps the bytes alive.
    CloseHostStream(file);
    range->seek(range, kStreamSeekSet, 0);
    EXPECT_EQ(Read(range, 3).bytes, Part(data, 40, 3));
    CloseHostStream(range);
}

TEST_F(HostStreamTest, InflateDeliversAWholeRowFromOneReadAcrossRefills) {
    Bytes plain;
    for (int row = 0; row < 6; ++row) {
        Bytes r = Counting(250);
        for (uint8_t& b : r) b = static_cast<uint8_t>(b ^ (row * 37));
        plain.insert(plain.end(), r.begin(), r.end());
    }
    Bytes packed = Deflate(plain);
    Bytes file(17, 0xEE);  // bytes in front of the channel data
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), {1, 2, 3});  // and after it

    HostStreamFaults faults;
    faults.maxReadBytes = 5;  // every refill of the inflater gets a few bytes only
    HostStream* s = OpenMemoryStream(file, faults);
    s->seek(s, kStreamSeekSet, 17);
    HostStream* range = OpenRange(s, 17);
    ASSERT_NE(range, kUntouched);
    HostStream* inflate = OpenInflate(range);
    ASSERT_NE(inflate, kUntouched);
    ASSERT_GT(packed.size(), 5u * 3);

    for (int row = 0; row < 6; ++row) {
        ReadResult r = Read(inflate, 250);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.bytes, Part(plain, row * 250u, 250)) << "row " << row;
        EXPECT_EQ(Tell(inflate), (row + 1) * 250u);
    }
    ReadResult tail = Read(inflate, 10);  // past the real end: short, not failed
    EXPECT_EQ(tail.status, 0);
    EXPECT_TRUE(tail.bytes.empty());

    inflate->seek(inflate, kStreamSeekSet, 1000);  // backwards restarts the inflater
    EXPECT_EQ(Read(inflate, 7).bytes, Part(plain, 1000, 7));
    inflate->seek(inflate, kStreamSeekEnd, -1);
    EXPECT_EQ(Tell(inflate), 1499u);
    EXPECT_EQ(Tell(s), 17u);

    CloseHostStream(inflate);
    CloseHostStream(range);
    CloseHostStream(s);
}

// Reads of every size, small and larger than anything the inflater keeps
// in hand, come out as the plain bytes in order; a source that fails midway
// still hands over everything before the failure, then reports it once, on
// the read that comes back short.
TEST_F(HostStreamTest, InflateServesAnyMixOfReadSizesAndReportsAFailureOnce) {
    Bytes plain(900 * 1024);
    uint32_t h = 12345;
    for (uint8_t& b : plain) b = static_cast<uint8_t>((h = h * 1103515245u + 12345u) >> 24);
    const Bytes packed = Deflate(plain);
    struct Case {
        const char* what;
        std::vector<uint32_t> reads;  // repeated until the data ends
        uint64_t failReadsFrom;
    };
    const Case cases[] = {
        {"rows", {4096}, UINT64_MAX},
        {"odd sizes", {1, 4095, 70001}, UINT64_MAX},
        {"large and small", {300 * 1024, 17, 600 * 1024}, UINT64_MAX},
        {"rows, source fails", {4096}, packed.size() * 2 / 3},
        {"large, source fails", {500 * 1024}, packed.size() / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostStreamFaults faults;
        faults.failReadsFrom = c.failReadsFrom;
        HostStream* s = OpenMemoryStream(packed, faults);
        HostStream* inflate = OpenInflate(s);
        ASSERT_NE(inflate, kUntouched);
        Bytes seen;
        int failures = 0;
        for (size_t i = 0; seen.size() < plain.size() + 1 && i < 10000; ++i) {
            const uint32_t want = c.reads[i % c.reads.size()];
            ReadResult r = Read(inflate, want);
            seen.insert(seen.end(), r.bytes.begin(), r.bytes.end());
            EXPECT_EQ(Tell(inflate), seen.size());
            if (r.status != 0) {
                ++failures;
                EXPECT_LT(r.bytes.size(), want);
            }
            if (r.bytes.size() < want && r.status == 0) break;
        }
        const bool failing = c.failReadsFrom != UINT64_MAX;
        EXPECT_EQ(failures, failing ? 1 : 0);
        if (failing) {
            EXPECT_LT(seen.size(), plain.size());
        } else {
            EXPECT_EQ(seen.size(), plain.size());
        }
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), plain.begin()));
        CloseHostStream(inflate);
        CloseHostStream(s);
    }
}

TEST_F(HostStreamTest, InflateStopsShortOnBrokenData) {
    const Bytes plain = Counting(400);
    const Bytes packed = Deflate(plain);
    Bytes corrupt = packed;
    corrupt[0] = 0x00;  // no valid zlib header
    HostStreamFaults failing;
    failing.failReadsFrom = packed.size() / 2;
    struct Case {
        const char* what;
        Bytes data;
        HostStreamFaults faults;
        bool failed;  // a non-zero status rather than a plain short read
    };
    const Case cases[] = {
        {"truncated", Part(packed, 0, packed.size() / 2), {}, false},
        {"corrupt header", corrupt, {}, true},
        {"source read fails", packed, failing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostStream* s = OpenMemoryStream(c.data, c.faults);
        HostStream* inflate = OpenInflate(s);
        ASSERT_NE(inflate, kUntouched);
        ReadResult r = Read(inflate, 400);
        EXPECT_EQ(r.status != 0, c.failed);
        EXPECT_LT(r.bytes.size(), 400u);
        EXPECT_EQ(r.bytes, Part(plain, 0, r.bytes.size()));
        CloseHostStream(inflate);
        CloseHostStream(s);
    }
}

TEST_F(HostStreamTest, RefusedDerivedStreamsLeaveTheWordAlone) {
    Bytes data = Counting(20);
    HostStream* plain = OpenMemoryStream(data);
    HostStreamFaults noInflate;
    noInflate.refuseDerivedKind = kDerivedInflateStream;
    HostStream* refusing = OpenMemoryStream(data, noInflate);
    HostStreamFaults noRange;
    noRange.refuseDerivedKind = kDerivedRangeStream;
    HostStream* noViews = OpenMemoryStream(data, noRange);

    // Unknown kinds and records that name no stream.
    for (uint32_t kind : {0u, 7u, 9u, 18u, 20u}) {
        RangeStreamParams params{plain, 0, 20};
        HostStream* out = kUntouched;
        plain->openDerived(&out, kind, &params, 1);
        EXPECT_EQ(out, kUntouched) << "kind " << kind;
    }
    int notAStream = 0;
    RangeStreamParams bogus{reinterpret_cast<HostStream*>(&notAStream), 0, 20};
    HostStream* out = kUntouched;
    plain->openDerived(&out, kDerivedRangeStream, &bogus, 1);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(OpenRange(plain, 21), kUntouched);  // starts past the end

    // Refusal by kind reaches streams derived from the refusing one.
    EXPECT_EQ(OpenRange(noViews, 0), kUntouched);
    HostStream* range = OpenRange(refusing, 0);
    ASSERT_NE(range, kUntouched);
    EXPECT_EQ(OpenInflate(range), kUntouched);
    EXPECT_EQ(OpenInflate(refusing), kUntouched);

    CloseHostStream(range);
    CloseHostStream(noViews);
    CloseHostStream(refusing);
    CloseHostStream(plain);
}

TEST_F(HostStreamTest, FaultHooksFailAndShortenReads) {
    Bytes data = Counting(30);
    HostStreamFaults failing;
    failing.failReadsFrom = 10;
    HostStream* s = OpenMemoryStream(data, failing);
    ReadResult r = Read(s, 4);
    EXPECT_EQ(r.status, 0);
    r = Read(s, 8);  // needs bytes 10 and 11
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.bytes, Part(data, 4, 6));
    EXPECT_NE(Read(s, 1).status, 0);
    EXPECT_EQ(Read(s, 0).status, 0);

    // Through a view the fault stays at the root's position 10.
    HostStream* range = OpenRange(s, 8);
    ASSERT_NE(range, kUntouched);
    EXPECT_EQ(Read(range, 2).status, 0);
    EXPECT_NE(Read(range, 1).status, 0);
    CloseHostStream(range);
    CloseHostStream(s);

    HostStreamFaults shortReads;
    shortReads.maxReadBytes = 3;
    s = OpenMemoryStream(data, shortReads);
    r = Read(s, 10);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes, Part(data, 0, 3));
    EXPECT_EQ(Tell(s), 3u);
    CloseHostStream(s);
}

namespace {

// Everything a reader can see of an inflating stream under one script of
// calls: each read's status and bytes, and the position after it.
struct Transcript {
    std::vector<uint16_t> statuses;
    std::vector<Bytes> reads;
    std::vector<uint32_t> tells;
    uint64_t wholeInflates = 0;
    bool operator==(const Transcript& o) const {
        return statuses == o.statuses && reads == o.reads && tells == o.tells;
    }
};

// Rows of 1000 bytes until a short or failed read, a look at the length, a
// seek back and two reads there, and once more past the end.
Transcript Script(const Bytes& file, uint32_t start, bool streamingOnly) {
    HostStreamFaults faults;
    faults.streamingInflateOnly = streamingOnly;
    HostStream* s = OpenMemoryStream(file, faults);
    s->seek(s, kStreamSeekSet, static_cast<int32_t>(start));
    HostStream* range = OpenRange(s, start);
    HostStream* inflate = range != kUntouched ? OpenInflate(range) : kUntouched;
    Transcript t;
    auto note = [&](uint32_t count) {
        ReadResult r = Read(inflate, count);
        t.statuses.push_back(r.status);
        t.reads.push_back(r.bytes);
        t.tells.push_back(Tell(inflate));
        return r.status == 0 && r.bytes.size() == count;
    };
    if (inflate != kUntouched) {
        for (int row = 0; row < 10000 && note(1000); ++row) {
        }
        inflate->seek(inflate, kStreamSeekEnd, 0);
        t.tells.push_back(Tell(inflate));
        inflate->seek(inflate, kStreamSeekSet, 1500);
        note(700);
        note(3000);
        inflate->seek(inflate, kStreamSeekCurrent, 1 << 30);
        note(10);
        t.wholeInflates = GetHostStreamCounters(inflate).wholeInflates;
        CloseHostStream(inflate);
    }
    if (range != kUntouched) CloseHostStream(range);
    CloseHostStream(s);
    return t;
}

Bytes DeflateWith(const Bytes& plain, int windowBits, const Bytes& dictionary = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (!dictionary.empty()) {
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    }
    Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())));
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Gradients with a grain of noise, repeating far enough back that a small
// window cannot reach the repeats.
Bytes PhotoLike(size_t n) {
    Bytes b(n);
    uint32_t h = 99;
    for (size_t i = 0; i < n; ++i) {
        h = h * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((i % 5000) / 20 + ((h >> 24) & 7));
    }
    return b;
}

}  // namespace

// The whole-stream inflate and zlib's piecewise one give the same reads,
// statuses and positions, for good streams (then also the known plain bytes)
// and for every way a stream can be broken.
TEST_F(HostStreamTest, WholeStreamAndPiecewiseInflateAgree) {
    const Bytes plain = PhotoLike(60000);
    const Bytes packed = Deflate(plain);
    auto with = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0x5A;
        return b;
    };
    const Bytes lead(33, 0xEE);
    auto inFile = [&](const Bytes& stream, const Bytes& tail) {
        Bytes file = lead;
        file.insert(file.end(), stream.begin(), stream.end());
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    struct Case {
        const char* what;
        Bytes stream;
        Bytes tail;        // what the file holds after the stream
        const Bytes* plain;  // a good stream's bytes, which the whole-stream way takes
    };
    const Bytes nothing;
    Bytes noise(70000);
    uint32_t h = 7;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((h = h * 1103515245u + 12345u) >> 24);
    const Case cases[] = {
        {"good, file ends with it", packed, nothing, &plain},
        {"good, more file after it", packed, Counting(5000), &plain},
        {"good, empty", Deflate(Bytes()), Counting(10), &nothing},
        {"good, stored blocks (noise)", Deflate(noise), nothing, &noise},
        {"truncated in the middle", Part(packed, 0, packed.size() / 2), nothing, nullptr},
        {"truncated before the checksum", Part(packed, 0, packed.size() - 4), nothing, nullptr},
        {"truncated in the checksum", Part(packed, 0, packed.size() - 2), nothing, nullptr},
        {"checksum wrong", flipped(packed, packed.size() - 1), nothing, nullptr},
        {"data damaged early", flipped(packed, 40), Counting(3000), nullptr},
        {"data damaged late", flipped(packed, packed.size() - 30), Counting(3000), nullptr},
        {"header check wrong", with(packed, 1, static_cast<uint8_t>(packed[1] ^ 1)), nothing, nullptr},
        {"not deflate", with(packed, 0, 0x79), nothing, nullptr},
        {"window of 512 bytes", DeflateWith(plain, 9), nothing, nullptr},
        {"preset dictionary", DeflateWith(plain, 15, Counting(300)), nothing, nullptr},
        {"one byte", Bytes{0x78}, nothing, nullptr},
        {"nothing at all", Bytes(), nothing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = inFile(c.stream, c.tail);
        const Transcript whole = Script(file, static_cast<uint32_t>(lead.size()), false);
        const Transcript piecewise = Script(file, static_cast<uint32_t>(lead.size()), true);
        EXPECT_EQ(piecewise.wholeInflates, 0u);
        EXPECT_EQ(whole.wholeInflates, c.plain != nullptr ? 1u : 0u);
        EXPECT_TRUE(whole == piecewise);
        if (c.plain != nullptr) {
            Bytes seen;  // the rows, before the seeks' three reads
            for (size_t i = 0; i + 3 < whole.reads.size(); ++i) {
                seen.insert(seen.end(), whole.reads[i].begin(), whole.reads[i].end());
            }
            EXPECT_EQ(seen, *c.plain);
        }
    }
}

// One file's channels one after another, each larger than any before (the
// room kept from the last one is too small and must grow), then a small one
// again, from a file on disk as the command-line converter opens it.
TEST_F(HostStreamTest, WholeStreamInflateFromAFileAcrossChannelsOfGrowingSize) {
    const size_t sizes[] = {3000, 50000, 900000, 4000000, 1000};
    std::vector<Bytes> plains;
    std::vector<uint32_t> starts;
    Bytes file(10, 1);
    for (size_t n : sizes) {
        Bytes p(n);
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i / 700);  // compresses some 100 times
        starts.push_back(static_cast<uint32_t>(file.size()));
        const Bytes packed = Deflate(p);
        file.insert(file.end(), packed.begin(), packed.end());
        plains.push_back(std::move(p));
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("host_stream_channels_" + std::to_string(TEST_PROCESS_ID) + ".bin"))
                                 .string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);

    HostStream* s = OpenFileStream(path.c_str());
    ASSERT_NE(s, nullptr);
    for (size_t i = 0; i < plains.size(); ++i) {
        SCOPED_TRACE(i);
        s->seek(s, kStreamSeekSet, static_cast<int32_t>(starts[i]));
        HostStream* range = OpenRange(s, starts[i]);
        ASSERT_NE(range, kUntouched);
        HostStream* inflate = OpenInflate(range);
        ASSERT_NE(inflate, kUntouched);
        const uint32_t row = 1000;
        Bytes seen;
        for (;;) {
            ReadResult r = Read(inflate, row);
            EXPECT_EQ(r.status, 0);
            seen.insert(seen.end(), r.bytes.begin(), r.bytes.end());
            if (r.bytes.size() < row) break;
        }
        EXPECT_EQ(seen, plains[i]);
        EXPECT_EQ(GetHostStreamCounters(inflate).wholeInflates, 1u);
        CloseHostStream(inflate);
        CloseHostStream(range);
    }
    CloseHostStream(s);
    std::filesystem::remove(path);
}

// A file of channel-like streams with a few bytes between them: after the
// first, each is inflated ahead on another thread while the one before is
// read; a gap too wide for the look-ahead, a false header in a gap, and a
// reader going back or skipping a stream change nothing in the bytes.
TEST_F(HostStreamTest, StreamsAheadOfTheReaderAreInflatedOnAnotherThread) {
    std::vector<Bytes> plains;
    std::vector<uint32_t> starts;
    Bytes file(40, 3);
    for (int i = 0; i < 6; ++i) {
        Bytes gap = Counting(i == 4 ? 9000 : 26);  // the 5th stream lies too far on
        if (i == 2) gap.insert(gap.begin() + 3, {0x78, 0x9C, 0xFF, 0xFF});  // a header, then no deflate data
        if (i > 0) file.insert(file.end(), gap.begin(), gap.end());
        Bytes p = PhotoLike(150000 + 1000 * i);
        for (uint8_t& b : p) b = static_cast<uint8_t>(b + i * 40);
        starts.push_back(static_cast<uint32_t>(file.size()));
        const Bytes packed = Deflate(p);
        file.insert(file.end(), packed.begin(), packed.end());
        plains.push_back(std::move(p));
    }
    HostStream* s = OpenMemoryStream(file);
    auto readStream = [&](size_t i, uint64_t* ahead) {
        s->seek(s, kStreamSeekSet, static_cast<int32_t>(starts[i]));
        HostStream* range = OpenRange(s, starts[i]);
        HostStream* inflate = range != kUntouched ? OpenInflate(range) : kUntouched;
        Bytes seen;
        if (inflate != kUntouched) {
            for (;;) {
                ReadResult r = Read(inflate, 4096);
                seen.insert(seen.end(), r.bytes.begin(), r.bytes.end());
                if (r.status != 0 || r.bytes.size() < 4096) break;
            }
            const HostStreamCounters c = GetHostStreamCounters(inflate);
            EXPECT_EQ(c.wholeInflates, 1u);
            *ahead = c.inflatedAhead;
            CloseHostStream(inflate);
        }
        if (range != kUntouched) CloseHostStream(range);
        return seen;
    };
    const uint64_t expectAhead[] = {0, 1, 1, 1, 0, 1};
    for (size_t i = 0; i < plains.size(); ++i) {
        SCOPED_TRACE(i);
        uint64_t ahead = 99;
        EXPECT_EQ(readStream(i, &ahead), plains[i]);
        EXPECT_EQ(ahead, expectAhead[i]);
    }
    for (size_t i : {2u, 0u, 3u, 1u, 5u}) {  // back, skipping, back again
        SCOPED_TRACE(i);
        uint64_t ahead = 99;
        EXPECT_EQ(readStream(i, &ahead), plains[i]);
    }
    // Closing while a stream is still being inflated ahead waits for it.
    uint64_t ahead = 0;
    EXPECT_EQ(readStream(0, &ahead), plains[0]);
    CloseHostStream(s);
}
