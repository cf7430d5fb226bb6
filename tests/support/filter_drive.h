// Runs the filter in process over a file held in memory, calling the exported
// routines in the order a host does, and records what the host is handed.
// Shared by the robustness tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/pspfilter.h"
#include "host/host_stream.h"

struct DriveOutcome {
    uint16_t openStatus = 0xFFFF;
    uint16_t sectionStatus = 0xFFFF;
    bool headerSeen = false;
    BitmapHeaderRecord header{};
    uint32_t sectionKindCalls = 0;
    uint32_t paletteEntries = 0;
    bool paletteClosed = false;
    uint32_t rowsDelivered = 0;
    uint32_t readCalls = 0;
    bool sectionDone = false;     // the last notification said "section done"
    uint32_t rowChecksum = 0;     // over every byte of every delivered row
    std::vector<uint8_t> pixels;  // rows top first, stride bytes each, when kept
    size_t liveHostStreams = 0;   // streams still open once everything is closed
};

struct DriveOptions {
    HostStreamFaults faults{};
    bool keepPixels = false;
    // Calls of VwStreamRead before the driver gives up; a correct filter
    // finishes in one call because the driver always answers "go on".
    uint32_t maxReadCalls = 4;
};

DriveOutcome DriveFilter(const uint8_t* data, size_t size, const DriveOptions& options = {});
inline DriveOutcome DriveFilter(const std::vector<uint8_t>& file, const DriveOptions& options = {}) {
    return DriveFilter(file.data(), file.size(), options);
}

// Bytes per delivered row for a bitmap header the filter announced.
uint32_t DeliveredRowBytes(const BitmapHeaderRecord& header);
