// A file rendered the two ways the compositor can take its layers: held in
// the document until the read is through, or handed over one at a time as
// the section build has them.  Both give the whole result bitmap's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compositor/layer_stream.h"
#include "compositor/render.h"
#include "host/host_stream.h"
#include "reader/block_walker.h"
#include "tests/support/test_tables.h"

struct RenderedFile {
    Status status = kStatusInvalid;
    uint8_t problem = 0;
    std::vector<uint8_t> dib;  // header, palette and rows as the block holds them
    std::vector<uint8_t> wide;  // the kept 16-bit samples, when asked
};

inline RenderedFile RenderFileBytes(const std::vector<uint8_t>& file, bool oneAtATime, bool keepWide = false) {
    RenderedFile out;
    HostStream* stream = OpenMemoryStream(file);
    PspDocument doc;
    InitDocument(&doc, stream);
    doc.keepWideSamples = keepWide ? 1 : 0;
    auto tables = std::make_unique<PixelTables>();
    if (oneAtATime) {
        CompositeStream composite;
        OpenCompositeStream(&composite, &doc, tables.get());
        out.status = ReadDocument(&doc);
        if (out.status == kStatusOk) out.status = FinishCompositeStream(&composite, &doc);
        CloseCompositeStream(&composite);
    } else {
        out.status = ReadDocument(&doc);
        if (out.status == kStatusOk) {
            TestTables held;
            out.status = RenderDocument(&doc, held.pt);
        }
    }
    out.problem = doc.problem.cause;
    if (doc.resultDib != 0) {
        const auto* h = LockAs<BitmapInfoHeader>(doc.resultDib);
        const uint64_t bytes = DibTotalBytes(h->width, h->height, h->bitCount, DibPaletteEntries(h));
        const auto* p = reinterpret_cast<const uint8_t*>(h);
        out.dib.assign(p, p + bytes);
        UnlockBlock(doc.resultDib);
        FreeBlock(doc.resultDib);
    }
    if (doc.wideImage != 0) {
        const auto* p = LockAs<uint8_t>(doc.wideImage);
        const uint64_t samples = uint64_t(doc.width) * uint64_t(doc.height) * (doc.greyscale != 0 ? 1 : 3);
        out.wide.assign(p, p + 2 * samples);
        UnlockBlock(doc.wideImage);
    }
    ReleaseDocument(&doc);
    CloseHostStream(stream);
    return out;
}

// The same status and the same bytes either way.
inline ::testing::AssertionResult RendersAlikeBothWays(const std::vector<uint8_t>& file, bool keepWide = false) {
    const RenderedFile held = RenderFileBytes(file, false, keepWide);
    const RenderedFile streamed = RenderFileBytes(file, true, keepWide);
    if (held.status != streamed.status) {
        return ::testing::AssertionFailure() << "status " << held.status << " held, " << streamed.status << " streamed";
    }
    if (held.dib != streamed.dib) return ::testing::AssertionFailure() << "the bitmaps differ";
    if (held.wide != streamed.wide) return ::testing::AssertionFailure() << "the kept samples differ";
    return ::testing::AssertionSuccess();
}
