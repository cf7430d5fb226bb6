// Creating and releasing the record of one section build.
#include "reader/psp_document.h"

#include "reader/block_readers.h"
#include "reader/later_reader.h"

// Puts a record into a known empty state and later frees the blocks it holds. Release zeroes
// handles and counts as it goes, so a released record can go through it again. InitDocument
// overwrites handles without freeing them, so release a record still in use first.
void InitDocument(PspDocument* doc, HostStream* stream) {
    *doc = PspDocument{};
    doc->size = kPspDocumentCheck;
    doc->readingMode = kReadEverything;
    doc->stream = stream;
}

Status ReleaseDocument(PspDocument* doc) {
    if (doc == nullptr) return kStatusInvalid;
    // The array goes before its count is cleared, because releasing it needs that count.
    if (doc->layerArray != 0) ReleaseLayerArray(doc->layerArray, doc->layerCount);
    doc->layerArray = 0;
    doc->layerCount = 0;
    if (doc->groupedLayers != 0) ReleaseLaterLayers(doc->groupedLayers, doc->groupedCount);
    doc->groupedLayers = 0;
    doc->groupedCount = 0;
    if (doc->palette != 0) FreeBlock(doc->palette);
    doc->palette = 0;
    doc->paletteCount = 0;
    FreeBlock(doc->resultTransparency);
    doc->resultTransparency = 0;
    FreeBlock(doc->wideImage);
    FreeBlock(doc->wideTransparency);
    doc->wideImage = 0;
    doc->wideTransparency = 0;
    return kStatusOk;
}
