// Little-endian field access for file data held in memory.  Bytes are
// assembled one by one so that neither the host's byte order nor the field's
// alignment matters.
#pragma once

#include <cstdint>
#include <cstring>

#include "reader/psp_document.h"

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

inline double LoadF64(const uint8_t* p) {
    uint64_t bits = static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Left, top, right, bottom, as every framing of the file stores a rectangle.
inline Rect LoadRect(const uint8_t* p) { return Rect{LoadI32(p), LoadI32(p + 4), LoadI32(p + 8), LoadI32(p + 12)}; }
