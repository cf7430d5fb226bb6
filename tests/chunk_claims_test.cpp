// Chunk lengths the file cannot back: a block's initial chunk claiming a
// gigabyte in a file of a few hundred bytes fails with the status loading it
// whole would give, and nothing of the claimed size is ever allocated; a
// chunk longer than the fields the reader uses is stepped over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compositor/render.h"
#include "host/host_stream.h"
#include "reader/block_walker.h"
#include "tests/support/dib_access.h"
#include "tests/support/filter_drive.h"
#include "tests/support/live_blocks.h"
#include "tests/support/test_tables.h"
#include "tools/writer/psp_writer.h"

#if !defined(_WIN32)
#include "platform/global_memory.h"
#endif

namespace {

using pspw::Bytes;

// Two layers of 3 x 2, 8-bit colour with a palette, each with a
// transparency, so that every kind of chunk the reader loads is there.
pspw::Document SmallDocument() {
    pspw::Document doc;
    doc.width = 3;
    doc.height = 2;
    doc.bitDepth = 8;
    doc.palette = pspw::GreyPalette(256);
    for (int i = 0; i < 2; ++i) {
        pspw::Layer layer = pspw::MakeLayer({0, 0, 3, 2});
        layer.channels.push_back(pspw::ByteChannel(3, 2, {1, 2, 3, 4, 5, uint8_t(6 + i)}));
        layer.channels.push_back(pspw::ByteChannel(3, 2, {255, 0, 255, 0, 255, 0}, pspw::kBitmapTransparency));
        doc.layers.push_back(layer);
    }
    return doc;
}

// Where the first block header of `id` begins (its marker), in a file of the
// 14-byte framing.
size_t FindBlock(const Bytes& file, uint16_t id) {
    for (size_t i = 36; i + 14 <= file.size(); ++i) {
        if (std::memcmp(&file[i], "~BK\0", 4) == 0 && file[i + 4] == (id & 0xFF) && file[i + 5] == (id >> 8)) return i;
    }
    ADD_FAILURE() << "no block " << id;
    return 0;
}

void SetChunkLength(Bytes* file, size_t block, uint32_t length) {
    for (int k = 0; k < 4; ++k) (*file)[block + 6 + k] = static_cast<uint8_t>(length >> (8 * k));
}

struct ReadResult {
    Status status;       // of the read, then of the render
    Status readStatus;   // of the read alone
    uint64_t peakBytes;  // most global memory live during the read (0 where not counted)
};

ReadResult ReadAndRender(const Bytes& file) {
    HostStream* stream = OpenMemoryStream(file);
    PspDocument doc;
    InitDocument(&doc, stream);
#if !defined(_WIN32)
    GlobalResetPeakLiveBytes();
    const uint64_t before = GlobalLiveBytes();
#endif
    const Status readStatus = ReadDocument(&doc);
    Status status = readStatus;
    uint64_t peak = 0;
#if !defined(_WIN32)
    peak = GlobalPeakLiveBytes() - before;
#endif
    if (status == kStatusOk) {
        TestTables tables;
        status = RenderDocument(&doc, tables.pt);
    }
    ReleaseDocument(&doc);
    if (doc.resultDib != 0) FreeBlock(doc.resultDib);
    CloseHostStream(stream);
    return {status, readStatus, peak};
}

}  // namespace

// The attributes, palette, layer and channel chunks, each in turn claiming
// 1 GiB (which a block may hold: loaded whole, the read would then come
// back short) and 2 GiB - 1 (more than any block: loaded whole, refused as
// out of memory).  Either way the read stays within a few kilobytes, and the
// host sees the build fail.
TEST(ChunkClaims, ALengthTheFileCannotBackFailsBeforeItIsAllocated) {
    const Bytes good = pspw::WritePsp(SmallDocument());
    ASSERT_EQ(ReadAndRender(good).status, kStatusOk);
    struct Claim {
        uint32_t length;
        Status status;
    };
    const Claim claims[] = {{0x40000000u, kStatusShortFile}, {0x7FFFFFFFu, kStatusNoMemory}};
    for (uint16_t id : {pspw::kBlockAttributes, pspw::kBlockPalette, pspw::kBlockLayer, pspw::kBlockChannel}) {
        for (const Claim& claim : claims) {
            SCOPED_TRACE("block " + std::to_string(id) + " claiming " + std::to_string(claim.length));
            Bytes file = good;
            SetChunkLength(&file, FindBlock(file, id), claim.length);
            const ReadResult read = ReadAndRender(file);
            EXPECT_EQ(read.status, claim.status);
            if (kCanInjectFailures) {
                EXPECT_LT(read.peakBytes, 64u * 1024);
            }
            EXPECT_EQ(DriveFilter(file).sectionStatus, kVwStatusFailed);
        }
    }
}

// A claim that reaches exactly the end of the file is no fault of the
// length: the chunk comes in full, and the walk then finds the file over.
// One byte more, and the file is short.
TEST(ChunkClaims, AChunkReachingTheEndOfTheFileExactlyIsRead) {
    pspw::Document doc = SmallDocument();
    doc.layers.clear();
    doc.palette.clear();
    doc.attributesChunkLength = 38 + 500;
    Bytes file = pspw::WritePsp(doc);
    ASSERT_EQ(file.size(), 36u + 14 + 538);
    EXPECT_EQ(ReadAndRender(file).readStatus, kStatusOk);
    SetChunkLength(&file, 36, 539);
    EXPECT_EQ(ReadAndRender(file).readStatus, kStatusShortFile);
}

// Chunks longer than the fields the reader uses, padded with zero bytes:
// the rest is stepped over and the picture is the same to the byte.
TEST(ChunkClaims, LongerChunksAreSteppedOverToTheSamePicture) {
    const DriveOutcome plain = DriveFilter(pspw::WritePsp(SmallDocument()));
    ASSERT_EQ(plain.sectionStatus, kVwStatusOk);
    pspw::Document doc = SmallDocument();
    doc.attributesChunkLength = 38 + 300;
    for (pspw::Layer& layer : doc.layers) {
        layer.chunkLength = 375 + 4000;
        for (pspw::Channel& channel : layer.channels) channel.chunkLength = 12 + 77;
    }
    const DriveOutcome padded = DriveFilter(pspw::WritePsp(doc));
    ASSERT_EQ(padded.sectionStatus, kVwStatusOk);
    ASSERT_EQ(padded.image.pixels, plain.image.pixels);
    ASSERT_EQ(padded.image.palette, plain.image.palette);
}

// A palette count that the file cannot back fails like the read of its
// entries would, before a table of that size is made.
TEST(ChunkClaims, APaletteCountTheFileCannotBackFailsBeforeItIsAllocated) {
    struct Claim {
        uint32_t count;
        Status status;
    };
    for (const Claim& claim : {Claim{0x10000000u, kStatusShortFile}, Claim{0x40000001u, kStatusNoMemory}}) {
        SCOPED_TRACE(claim.count);
        Bytes file = pspw::WritePsp(SmallDocument());
        const size_t palette = FindBlock(file, pspw::kBlockPalette);
        for (int k = 0; k < 4; ++k) file[palette + 14 + k] = static_cast<uint8_t>(claim.count >> (8 * k));
        const ReadResult read = ReadAndRender(file);
        EXPECT_EQ(read.status, claim.status);
        if (kCanInjectFailures) {
            EXPECT_LT(read.peakBytes, 64u * 1024);
        }
    }
}
