// Whole conversions for the benchmark: see whole_conversion.h.
#include "bench/whole_conversion.h"

#include <memory>
#include <string>

#include "filter/vw_exports.h"
#include "host/host_output.h"

namespace bench {

// Runs a document through the filter's exported calls and turns the rows it delivers into an image
// file. ConvertDocument prepares a temporary file, a memory stream and a host context whose
// rowSink writes rows, then passes stream and context to RunFilter. Rows arrive during that run,
// so a failed write is reported through rowsOk, not through RunFilter's result.
bool RunFilter(HostStream* stream, HostContext* host) {
    uint32_t user1 = 0, user2 = 0;
    ProcBlock* block = VwAllocProc();
    bool ok = stream != nullptr && block != nullptr && RegisterHostContext(host, &user1, &user2);
    if (ok) {
        uint32_t place = 0;
        VwLocalUp(0, &place, block);
        for (int id : kHostOutputIds) VwSetSoRtn(id, HostOutputRoutine(id), block);
        VwSetUser(user1, user2, block);
        OpenInfoRecord info;
        ok = VwStreamOpen(0, kPspFileTypeId, 0, &info, block) == kVwStatusOk &&
             VwStreamSection(stream, block) == kVwStatusOk;
        if (ok) VwStreamRead(0, block);
        // Reached even when the open or the section failed, as is the unregistering, since ok was
        // reassigned inside this block.
        VwStreamClose(0, block);
        UnregisterHostContext(host);
    }
    if (block != nullptr) VwFreeProc(block);
    return ok;
}

Conversion ConvertDocument(const BenchDocument& doc, ImageFormat format, int pngCompression,
                           const HostStreamFaults& how) {
    Conversion out;
    std::FILE* file = std::tmpfile();
    HostStream* stream = OpenBorrowedMemoryStream(doc.file.data(), doc.file.size(), how);
    HostContext host;
    host.recordCalls = false;
    std::unique_ptr<ImageWriter> writer;
    bool rowsOk = true;
    host.rowSink = [&](const HostImage& image, uint32_t y, const uint8_t* row) {
        if (!rowsOk) return;
        // The writer needs the picture's size and stride, which first become known here with row
        // 0.
        if (y == 0) {
            ImageDescription d;
            d.width = image.header.width;
            d.height = image.header.height;
            d.layout = RowLayout::kBgr;
            d.bits = 24;
            d.xPixelsPerInch = image.header.xResolution;
            d.yPixelsPerInch = image.header.yResolution;
            d.rowStride = image.stride;
            WriterOptions options;
            options.pngCompression = pngCompression;
            std::string error;
            // Any depth but 24 leaves the writer null, which clears rowsOk and makes later rows
            // return at once.
            writer = image.header.bitDepth == 24 ? MakeImageWriter(format, d, file, options, &error) : nullptr;
            if (writer == nullptr) rowsOk = false;
        }
        if (rowsOk && !writer->WriteRow(row)) rowsOk = false;
    };
    bool ok = file != nullptr && RunFilter(stream, &host);
    // A null writer here means no row 0 arrived; Finish must precede the flush so its output is
    // included.
    ok = ok && rowsOk && writer != nullptr && writer->Finish() && std::fflush(file) == 0;
    CloseHostStream(stream);
    if (file != nullptr) {
        out.fileBytes = static_cast<uint64_t>(std::ftell(file));
        // Closing a tmpfile stream also deletes the file, so its size is taken first.
        std::fclose(file);
    }
    out.ok = ok;
    return out;
}

}  // namespace bench
