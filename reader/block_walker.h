// File header, block framing and the block loop.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/status.h"
#include "reader/psp_document.h"

constexpr uint16_t kBlockImageAttributes = 0;
constexpr uint16_t kBlockPalette = 2;
constexpr uint16_t kBlockLayerBank = 3;
constexpr uint16_t kBlockLayer = 4;
constexpr uint16_t kBlockChannel = 5;

constexpr uint32_t kFileHeaderBytes = 36;
constexpr uint32_t kBlockHeaderBytes = 14;
constexpr uint32_t kChunkPieceBytes = 102400;

struct BlockHeader {
    uint8_t marker[4];
    uint16_t blockId;
    uint32_t chunkLength;
    uint32_t totalLength;
    MemHandle chunkHandle;  // the loaded initial chunk, 0 when none
};

struct WideSamples;

struct ReaderContext {
    HostStream* stream;
    uint32_t streamLength;
    uint16_t compression;  // 0 none, 1 run-length, 2 LZ77
    uint16_t bitDepth;
    uint32_t greyscale;
    Problem* problem;                // where a failure's cause is noted
    const LayerListener* listener;  // told of each layer, when set
    uint16_t majorVersion;  // from the file header
    // Bytes a stored sample of the image, transparency and mask channels
    // takes: 2 in documents of 16 bits per channel, which are read as 8
    // bits (bitDepth 24 or 8); 0 or 1 otherwise.
    uint16_t sampleBytes;
    uint16_t storedBitDepth;  // the attributes' own bit depth
    // Handing layers over as they are read (the document's layerSink): the
    // palette read so far, which each layer gets before it goes, and the first
    // failure of that, which counts only once the walk is through.
    const LayerSink* sink;
    uint32_t paletteCount;
    MemHandle palette;
    Status paletteStatus;
    bool layersHandedOver;
    // The later framing: the bank's layers are let go as they are read (the
    // stored composite stands for them), and whether the only layer read
    // was the whole picture.
    bool discardLayers;
    bool loneLayerIsPicture;
    // Layer bitmaps need cover only what can show on a canvas of this size
    // (not so for a lone layer, which the short-cut shows as stored).
    bool clipToCanvas;
    int32_t canvasWidth;
    int32_t canvasHeight;
    // Where the 16-bit samples of the image and transparency channels being
    // read are kept as they are, when a program asked for them; else null.
    WideSamples* wide;
};

// The one entry point: reads the file in the framing it is written in (see
// RetryInLaterFraming for the rule) and leaves the document ready for the
// compositor.
Status ReadDocument(PspDocument* doc);
// The file in the 14-byte block framing; on failure the layers read so far
// are released.
Status ReadMainDocument(PspDocument* doc);
// Checks the signature and version; gives the major version where asked.
Status CheckFileHeader(HostStream* stream, Problem* problem = nullptr, uint16_t* majorVersion = nullptr);
// A walk that has come to fewer bytes than a block header of its framing
// takes is over: what is left cannot be a block, and files that end with a
// stray byte or two behind their last block are otherwise whole.
bool OnlyStrayBytesLeft(uint32_t position, uint32_t streamLength, uint32_t headerBytes);
Status ReadBlockHeader(HostStream* stream, BlockHeader* header, Problem* problem = nullptr);
Status LoadBlockChunk(HostStream* stream, BlockHeader* header);
Status ReadBlock(HostStream* stream, BlockHeader* header);
// ReadBlock for a place where only one kind of block may stand: another id,
// or an initial chunk shorter than `minChunk`, is released and gives 331.
Status ReadExpectedBlock(HostStream* stream, uint16_t blockId, uint32_t minChunk, BlockHeader* header);
// LoadBlockChunk for a reader that looks only at the chunk's first `used`
// bytes: a longer chunk is loaded that far (its handle holds `used` bytes)
// and stepped over after, and one that would end past `streamLength` fails
// with 202 (and one too large for a block with 102) before anything is
// allocated, the statuses that loading it whole would give.
Status LoadChunkPrefix(HostStream* stream, uint32_t streamLength, BlockHeader* header, uint32_t used);
// ReadExpectedBlock through LoadChunkPrefix.
Status ReadExpectedChunk(const ReaderContext* ctx, uint16_t blockId, uint32_t minChunk, uint32_t used,
                         BlockHeader* header);
Status SkipBlock(HostStream* stream, BlockHeader* header);
Status WalkBlocks(ReaderContext* ctx, PspDocument* doc);

// Frees a loaded chunk, if any, and clears the handle.
void ReleaseBlockChunk(BlockHeader* header);
