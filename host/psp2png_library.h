// psp2png's use of the decoding library (pspdecode) where the host protocol
// has nothing to say: why a file cannot be read, the picture with its
// transparency, and the document's description for --info.  Conversions
// without --alpha go through the filter, as a viewer sees the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filter/pspfilter.h"
#include "host/image_writers.h"

struct pspdecode_ctx;

// A document the library has read; closed with the record.
class LibraryDocument {
public:
    LibraryDocument() = default;
    LibraryDocument(const LibraryDocument&) = delete;
    LibraryDocument& operator=(const LibraryDocument&) = delete;
    ~LibraryDocument();
    pspdecode_ctx* ctx = nullptr;
};

// Reads the document from the stream's start.  False with the library's
// one-line cause ("truncated: ...", "too large: ...").
bool OpenWithLibrary(HostStream* stream, LibraryDocument* document, std::string* reason);

// The picture as RGBA with straight alpha, row by row top first.  `row`
// gives false to stop (then false is returned with `reason` empty).
using RgbaRowHandler = std::function<bool(const ImageDescription& image, uint32_t y, const uint8_t* row)>;
bool RenderRgba(LibraryDocument& document, const RgbaRowHandler& row, std::string* reason);

// The level of the pixel routines, as the filter takes it too ("avx2", ...).
const char* PixelRoutineLevel();

// The description --info prints: as text lines, or as one JSON object on one
// line.
std::string DescribeText(const std::string& file, const LibraryDocument& document);
std::string DescribeJson(const std::string& file, const LibraryDocument& document);
