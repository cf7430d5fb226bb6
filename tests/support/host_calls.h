// Helpers for tests that watch the filter talk to the stand-in host.
#pragma once

#include <string>
#include <vector>

#include "host/host_output.h"

// The calls as one line of words, in order: "row" for a scan line,
// "notify8" / "notify2" for HostNotify with its code, "entry" for a palette
// entry, the id for the others ("18 26 27 entry entry 29 row notify2").
inline std::string CallText(const std::vector<HostCall>& calls) {
    std::string text;
    for (const HostCall& call : calls) {
        if (!text.empty()) text += " ";
        if (call.id == kHostNotifyId) {
            text += "notify" + std::to_string(call.args[0]);
        } else if (call.id == kHostScanLineId) {
            text += "row";
        } else if (call.id == kHostPaletteEntryId) {
            text += "entry";
        } else {
            text += std::to_string(call.id);
        }
    }
    return text;
}

// Fields of the packed per-open block are copied out before they are
// compared: binding a reference to an unaligned field is not allowed.
template <typename T>
T Copy(const T value) {
    return value;
}
