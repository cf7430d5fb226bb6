// Stand-ins that keep the build linking until the reader lands; each goes
// away as its real routine arrives.
#include "reader/block_readers.h"
#include "reader/block_walker.h"
#include "reader/channel_decoders.h"
#include "reader/psp_document.h"
#include "reader/stream_access.h"

// Puts a document into its starting state and gives the rest of the reader's calls fixed answers.
// Each routine returning Status fails with kStatusInvalid without touching its arguments, so a
// caller that checks the status stops at its first such call. The stream calls return 0 and the
// release calls leave their argument as it was.
void InitDocument(PspDocument* doc, HostStream* stream) {
    *doc = PspDocument{};
    // These fields are set after the whole-struct assignment, which would otherwise wipe them.
    doc->size = kPspDocumentCheck;
    doc->readingMode = kReadEverything;
    doc->stream = stream;
}
// Zero bytes read makes a caller that compares the result with a non-zero request see a short
// file.
uint32_t StreamReadBytes(HostStream*, void*, uint32_t, bool) { return 0; }
uint32_t StreamSeek(HostStream*, uint32_t, int32_t) { return 0; }
uint32_t StreamLength(HostStream*) { return 0; }
int StreamAt(HostStream*, uint32_t) { return 0; }
Status ReadDocument(PspDocument*) { return kStatusInvalid; }
Status CheckFileHeader(HostStream*) { return kStatusInvalid; }
Status ReadBlockHeader(HostStream*, BlockHeader*) { return kStatusInvalid; }
Status LoadBlockChunk(HostStream*, BlockHeader*) { return kStatusInvalid; }
Status ReadBlock(HostStream*, BlockHeader*) { return kStatusInvalid; }
Status SkipBlock(HostStream*, BlockHeader*) { return kStatusInvalid; }
Status WalkBlocks(ReaderContext*, PspDocument*) { return kStatusInvalid; }
void ReleaseBlockChunk(BlockHeader*) {}
Status ReadImageAttributes(ReaderContext*, PspDocument*) { return kStatusInvalid; }
// Neither count nor palette is written, so the caller may use them only after kStatusOk.
Status ReadPaletteBlock(ReaderContext*, BlockHeader*, uint32_t*, MemHandle*) { return kStatusInvalid; }
Status ApplyPaletteToLayers(PspDocument*, uint32_t, MemHandle) { return kStatusInvalid; }
Status CopyPaletteIntoDib(MemHandle, uint32_t, MemHandle) { return kStatusInvalid; }
Status ReadLayerBank(ReaderContext*, PspDocument*, BlockHeader*) { return kStatusInvalid; }
Status ReadLayers(ReaderContext*, uint16_t, MemHandle*) { return kStatusInvalid; }
Status ReleaseLayerArray(MemHandle, uint16_t) { return kStatusInvalid; }
void ReleaseLayer(LayerRecord*) {}
Status ReadLayerChannels(ReaderContext*, const uint8_t*, uint32_t, LayerRecord*) { return kStatusInvalid; }
Status ReadChannel(HostStream*, uint16_t, uint16_t, MemHandle, const Rect*, uint32_t) { return kStatusInvalid; }
Status CreateLayerBitmap(int32_t, int32_t, uint16_t, bool, uint8_t, MemHandle*) { return kStatusInvalid; }
// The buffer pointer stays unset, so nothing may be decoded through it after this failure.
Status BeginDecoder(uint16_t, RleReadBuffer**) { return kStatusInvalid; }
Status DecodeRow(uint16_t, RleReadBuffer*, HostStream*, uint8_t*, int32_t) { return kStatusInvalid; }
Status BufferedRead(RleReadBuffer*, HostStream*, uint8_t*, uint32_t) { return kStatusInvalid; }
Status EndDecoder(uint16_t, RleReadBuffer*, HostStream*) { return kStatusInvalid; }
// The struct is reset even here, so the caller never holds indeterminate fields.
void OpenLz77Streams(HostStream*, Lz77Streams* s) { *s = Lz77Streams{}; }
void CloseLz77Streams(Lz77Streams*) {}
