// Names of codes and the sentence that tells a person why a file failed.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "decode/decoder.h"

namespace {

// pspdecode_status_name uses the status code itself as the index, so the order here must follow
// the numbering of the codes, and a new code needs its name at the matching place.
const char* const kStatusNames[] = {
    "success", "not a PSP file", "truncated", "damaged", "unsupported feature", "too large",
    "out of memory", "input error", "invalid argument", "stopped by the program",
};

// Indexed by the stored mode code.
const char* const kBlendModeNames[] = {
    "Normal",   "Darken",   "Lighten",    "Hue",        "Saturation", "Color",
    "Luminosity", "Multiply", "Screen",   "Dissolve",   "Overlay",    "Hard Light",
    "Soft Light", "Difference", "Dodge",  "Burn",       "Exclusion",
};

// Indexed by the layer kind as ResolveLayerList leaves it, which is not always the type byte
// stored in the file.
const char* const kKindNames[] = {
    "undefined", "raster", "floating selection", "vector", "adjustment", "group", "mask", "art media",
};

// Indexed by the reason ResolveLayerList puts in left_out.
const char* const kLeftOutNames[] = {
    "shown", "hidden", "in a hidden group", "empty", "kind not drawn", "replaced by the stored composite",
    "nothing to mask", "off the canvas",
};

// N comes from the array itself, so the bound follows the table when names are added. With the 17
// blend mode names, code 16 gives "Exclusion" and 17 gives "unknown", as does a negative code.
template <size_t N>
const char* Named(const char* const (&names)[N], int code) {
    return code >= 0 && static_cast<size_t>(code) < N ? names[code] : "unknown";
}

// The block ids both framings share, for messages.
const char* BlockName(int32_t id) {
    switch (id) {
        case 0: return "general image attributes";
        case 2: return "colour palette";
        case 3: return "layer bank";
        case 4: return "layer";
        case 5: return "channel";
        default: return "block";
    }
}

}  // namespace

extern "C" {

// The four name functions return string literals, so the caller never frees them and they stay
// valid.
PSPDECODE_API const char* pspdecode_status_name(int status) { return Named(kStatusNames, status); }
PSPDECODE_API const char* pspdecode_blend_mode_name(int mode) { return Named(kBlendModeNames, mode); }
PSPDECODE_API const char* pspdecode_layer_kind_name(int kind) { return Named(kKindNames, kind); }
PSPDECODE_API const char* pspdecode_left_out_name(int reason) { return Named(kLeftOutNames, reason); }

}  // extern "C"

// No cause maps to PSPDECODE_OK, so call this only once something has failed. A cause without a
// case of its own is reported as damage.
int StatusForCause(uint8_t cause) {
    switch (cause) {
        case kProblemNotPsp: return PSPDECODE_ERROR_NOT_PSP;
        case kProblemTruncated: return PSPDECODE_ERROR_TRUNCATED;
        case kProblemDamaged: return PSPDECODE_ERROR_DAMAGED;
        case kProblemUnsupported: return PSPDECODE_ERROR_UNSUPPORTED;
        case kProblemTooLarge: return PSPDECODE_ERROR_TOO_LARGE;
        case kProblemNoMemory: return PSPDECODE_ERROR_NO_MEMORY;
        case kProblemStream: return PSPDECODE_ERROR_IO;
        default: return PSPDECODE_ERROR_DAMAGED;
    }
}

constexpr uint64_t kMiB = 1024 * 1024;

// The whole record is cleared first, so a field that is not filled reads 0 and the block id reads
// -1. The problem's fields are copied before the sentence is built, because the sentence is
// written from the copies. A null problem is allowed and is what a success passes.
void ExplainProblem(int status, const Problem* problem, pspdecode_error* error) {
    if (error == nullptr) return;
    std::memset(error, 0, sizeof *error);
    error->status = status;
    error->block_id = -1;
    if (problem != nullptr) {
        error->offset = problem->offset;
        // Turned into -1 so that the block_id >= 0 tests below tell a known block from none.
        error->block_id = problem->blockId == kProblemNoBlock ? -1 : problem->blockId;
        error->needed = problem->needed;
        error->limit = problem->limit;
        std::snprintf(error->what, sizeof error->what, "%s", problem->what);
    }
    // Keeps a subject in the sentence when no cause was noted, as in "out of memory: the file".
    const char* what = error->what[0] != '\0' ? error->what : "the file";
    char* m = error->message;
    const size_t room = sizeof error->message;
    switch (status) {
        case PSPDECODE_OK:
            std::snprintf(m, room, "success");
            break;
        case PSPDECODE_ERROR_NOT_PSP:
            std::snprintf(m, room, "not a PSP file: %s", what);
            break;
        case PSPDECODE_ERROR_TRUNCATED:
            std::snprintf(m, room, "truncated: the file ends before %s is complete (more bytes wanted at offset %" PRIu64 ")",
                          what, error->offset);
            break;
        case PSPDECODE_ERROR_DAMAGED:
            // An offset of 0 is one the reader did not know.
            if (error->block_id >= 0 && error->offset != 0) {
                // For block 5 at offset 1200 this begins "damaged channel block (id 5) at offset
                // 1200:".
                std::snprintf(m, room, "damaged %s block (id %d) at offset %" PRIu64 ": %s",
                              BlockName(error->block_id), static_cast<int>(error->block_id), error->offset, what);
            } else if (error->block_id >= 0) {
                std::snprintf(m, room, "damaged %s block (id %d): %s", BlockName(error->block_id),
                              static_cast<int>(error->block_id), what);
            } else if (error->offset != 0) {
                std::snprintf(m, room, "damaged at offset %" PRIu64 ": %s", error->offset, what);
            } else {
                std::snprintf(m, room, "damaged: %s", what);
            }
            break;
        case PSPDECODE_ERROR_UNSUPPORTED:
            std::snprintf(m, room, "unsupported feature: %s", what);
            break;
        case PSPDECODE_ERROR_TOO_LARGE:
            // Tested before the byte cases, since a pixel limit of a million or more would
            // otherwise be printed as MiB. The flag is not copied into the error, so it is read
            // from the problem, which may be null.
            if (problem != nullptr && problem->inPixels) {
                std::snprintf(m, room, "too large: %s has %" PRIu64 " pixels, more than the limit of %" PRIu64, what,
                              error->needed, error->limit);
            } else if (error->limit >= kMiB) {
                // Memory in MiB, what is needed rounded up so that it never
                // reads as within the limit.
                if (error->needed != 0) {
                    // With 1048577 bytes needed and a limit of 1048576, this prints 2 MiB against
                    // 1 MiB; rounding down would print 1 against 1.
                    std::snprintf(m, room, "too large: %s needs %" PRIu64 " MiB, more than the %" PRIu64 " MiB limit",
                                  what, (error->needed + kMiB - 1) / kMiB, error->limit / kMiB);
                } else {
                    // A needed size of 0 means the amount is not known, as when OpenStream blames
                    // the budget for a shortage of memory.
                    std::snprintf(m, room, "too large: %s needs more than the %" PRIu64 " MiB limit", what,
                                  error->limit / kMiB);
                }
            } else if (error->needed != 0) {
                // A limit below 1 MiB is given in bytes, because dividing it would print 0 MiB.
                std::snprintf(m, room, "too large: %s needs %" PRIu64 " bytes, more than the limit of %" PRIu64 " bytes",
                              what, error->needed, error->limit);
            } else {
                std::snprintf(m, room, "too large: %s needs more than the limit of %" PRIu64 " bytes", what,
                              error->limit);
            }
            break;
        case PSPDECODE_ERROR_NO_MEMORY:
            std::snprintf(m, room, "out of memory: %s", what);
            break;
        default:
            // Input errors, bad arguments and unlisted codes take their table name followed by the
            // cause.
            std::snprintf(m, room, "%s: %s", pspdecode_status_name(status), what);
            break;
    }
}
