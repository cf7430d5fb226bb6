// Test helpers around the reader: a document read from writer-made bytes and
// owned until the test ends, and a locked view of a Dib.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/dib.h"
#include "host/host_stream.h"
#include "reader/block_readers.h"
#include "reader/block_walker.h"
#include "reader/psp_document.h"
#include "tools/writer/psp_writer.h"

// Reads a whole file through a memory stream.  The layers and the stream are
// released when the object goes, whatever the read gave.
struct ReadDocumentFrom {
    explicit ReadDocumentFrom(const pspw::Bytes& bytes, const HostStreamFaults& faults = {}) {
        stream = OpenMemoryStream(bytes, faults);
        InitDocument(&doc, stream);
        status = ReadDocument(&doc);
    }
    ~ReadDocumentFrom() {
        if (doc.layerArray) ReleaseLayerArray(doc.layerArray, doc.layerCount);
        CloseHostStream(stream);
    }
    ReadDocumentFrom(const ReadDocumentFrom&) = delete;
    ReadDocumentFrom& operator=(const ReadDocumentFrom&) = delete;

    // A copy of layer i's record (the array is locked only while copying).
    LayerRecord Layer(uint16_t i) const {
        LayerRecord record{};
        if (!doc.layerArray || i >= doc.layerCount) {
            ADD_FAILURE() << "no layer " << i;
            return record;
        }
        record = LockAs<LayerRecord>(doc.layerArray)[i];
        UnlockBlock(doc.layerArray);
        return record;
    }

    HostStream* stream = nullptr;
    PspDocument doc{};
    Status status = kStatusInvalid;
};

// A Dib locked for the lifetime of the view.
struct DibView {
    explicit DibView(MemHandle h) : handle(h), info(h ? LockAs<BitmapInfoHeader>(h) : nullptr) {}
    ~DibView() {
        if (info) UnlockBlock(handle);
    }
    DibView(const DibView&) = delete;
    DibView& operator=(const DibView&) = delete;

    int32_t width() const { return info->width; }
    int32_t height() const { return info->height; }
    uint16_t bits() const { return info->bitCount; }
    uint64_t stride() const { return DibStride(info->width, info->bitCount); }
    // Byte i of row y, counted from the top.
    uint8_t Byte(int32_t y, uint64_t i) const { return DibRowFromTop(info, y)[i]; }
    // The three bytes (blue, green, red) of a 24-bit pixel.
    std::vector<uint8_t> Bgr(int32_t x, int32_t y) const {
        const uint8_t* p = DibRowFromTop(info, y) + 3 * x;
        return {p[0], p[1], p[2]};
    }
    const PaletteEntry& Palette(uint32_t i) const { return DibPalette(info)[i]; }

    MemHandle handle;
    BitmapInfoHeader* info;
};

// The stream's current position.
inline uint32_t Position(HostStream* stream) {
    uint32_t position = 0;
    stream->tell(stream, &position);
    return position;
}
