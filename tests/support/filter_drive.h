// Runs the filter linked into this program over a file held in memory, the
// way a host does (the stand-in host's session steps, in process), and keeps
// what the host was handed.  Shared by the robustness tests and the fuzz
// target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/filter_loader.h"
#include "host/host_output.h"
#include "host/host_stream.h"

struct DriveOutcome {
    uint16_t openStatus = 0xFFFF;
    uint16_t sectionStatus = 0xFFFF;
    HostImage image;             // what the output routines assembled
    uint64_t reads = 0;          // VwStreamRead calls made
    size_t liveHostStreams = 0;  // streams still open once everything is closed
};

// The statically linked filter's routine table, filled by its VwGetRtns.
const FilterLibrary& InProcessFilter();

DriveOutcome DriveFilter(const uint8_t* data, size_t size, const HostStreamFaults& faults = {});
inline DriveOutcome DriveFilter(const std::vector<uint8_t>& file, const HostStreamFaults& faults = {}) {
    return DriveFilter(file.data(), file.size(), faults);
}
