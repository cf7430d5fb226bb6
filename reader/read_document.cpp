// The reader's one entry point: which of the two framings a file is read in.
#include "reader/block_walker.h"
#include "reader/later_reader.h"
#include "reader/layer_sink.h"
#include "reader/stream_access.h"

Status RetryInLaterFraming(PspDocument* doc, Status mainStatus) {
    if (mainStatus != kStatusShortFile || doc == nullptr || doc->stream == nullptr) return mainStatus;
    uint8_t version[2] = {};
    if (!SeekLater(doc->stream, 32) || StreamReadBytes(doc->stream, version, 2, true) != 2) return mainStatus;
    if (LoadU16(version) < kLaterFirstMajorVersion) return mainStatus;
    // What the first read found wrong says nothing about the second.
    doc->problem = Problem{};
    if (doc->listener != nullptr) doc->listener->restart(doc->listener->user);
    return ReadLaterDocument(doc);
}

// Every file is read in the 14-byte framing first: a file of the later
// versions fails there with 202, and only then is it read again in its own.
Status ReadDocument(PspDocument* doc) {
    Status status = ReadMainDocument(doc);
    if (status == kStatusReadAgain) {
        // A palette block after the layers replaced the one they went with:
        // the file is read again, its layers held until the palette is known.
        doc->layerSink->reset(doc->layerSink->context);
        doc->layerSink = nullptr;
        StreamSeekTo(doc->stream, 0);
        status = ReadMainDocument(doc);
    }
    if (status == kStatusOk) return kStatusOk;
    // Layers the failed read handed over are no part of a second one.
    if (doc != nullptr && doc->layerSink != nullptr) doc->layerSink->reset(doc->layerSink->context);
    return RetryInLaterFraming(doc, status);
}
