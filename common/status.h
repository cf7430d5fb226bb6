// Internal statuses.  A status travels up unchanged until the host boundary,
// where every failure becomes the single host-facing code.
#pragma once

#include <cstdint>

typedef uint16_t Status;

constexpr Status kStatusOk = 0;
constexpr Status kStatusInvalid = 101;    // a required record or value is missing or unusable
constexpr Status kStatusNoMemory = 102;   // a memory block could not be allocated
constexpr Status kStatusShortFile = 202;  // the file ended early or did not hold what was expected
constexpr Status kStatusBadFormat = 331;  // the file or a block breaks the format's rules
// Never leaves the reader: layers already went to the compositor with a
// palette that a later palette block replaced, so the file is read again.
constexpr Status kStatusReadAgain = 0xFFFF;
