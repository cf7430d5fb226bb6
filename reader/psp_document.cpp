#include "reader/psp_document.h"

void InitDocument(PspDocument* doc, HostStream* stream) {
    *doc = PspDocument{};
    doc->size = kPspDocumentCheck;
    doc->readingMode = kReadEverything;
    doc->stream = stream;
}
