// The section build and the scan-line delivery behind VwStreamSection and
// VwStreamRead, split so that each step can be driven on its own.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/status.h"
#include "filter/proc_block.h"
#include "filter/pspfilter.h"
#include "reader/psp_document.h"

// Pixels per inch from a stored resolution and its unit (1 inch, 2
// centimetre, anything else: 72), as the 16-bit value the host record holds.
uint16_t ResolutionPixelsPerInch(double resolution, uint8_t metric);

// The host's header record for a document, before the image is rendered.
void FillBitmapHeader(const PspDocument* doc, BitmapHeaderRecord* record);

// Reads, renders and announces the file; on success the unlocked result
// Dib's handle is stored in *dib.  Every failure gives kVwStatusFailed and
// announces nothing.
uint16_t BuildSection(HostStream* stream, ProcBlock* pb, uint16_t fileTypeId, MemHandle* dib);

// Announces a finished Dib to the host: section kind, header record (its size
// fields corrected to the Dib's rows where the two differ) and, below 24
// bits, the palette padded with black to 2^bits entries.  Gives
// kStatusInvalid, announcing nothing, when the Dib cannot be locked.
Status AnnounceSection(ProcBlock* pb, BitmapHeaderRecord* record, MemHandle dib);

// Makes a Dib the section: locks it and sets the position at its top row.
Status InstallSection(ProcBlock* pb, MemHandle dib);

// Hands the host one scan line (or the end notice) and gives its answer.
uint16_t DeliverRow(ProcBlock* pb);
