// Why a read failed, kept beside the status so that programs other than the
// document-viewing host can tell a person what to do about it.  The host sees
// only the status; this record never changes what it sees.
#pragma once

#include <cstdint>

enum ProblemCause : uint8_t {
    kProblemNone = 0,
    kProblemNotPsp,       // the signature or the header is not that of a PSP file
    kProblemTruncated,    // the file ends early: `offset` is where more was wanted
    kProblemDamaged,      // a block breaks the format's rules: `blockId`, `offset`
    kProblemUnsupported,  // a feature the reader does not draw: `what` names it
    kProblemTooLarge,     // the picture needs `needed` bytes against a `limit`
    kProblemNoMemory,     // an allocation within the limits failed
    kProblemStream,       // the host stream refused a read or a seek
};

constexpr uint16_t kProblemNoBlock = 0xFFFF;

struct Problem {
    uint8_t cause;       // a ProblemCause; kProblemNone while nothing failed
    uint16_t blockId;    // kProblemNoBlock when no block is concerned
    uint64_t offset;     // byte offset in the file, where it is known
    uint64_t needed;     // kProblemTooLarge: bytes the picture needs
    uint64_t limit;      // kProblemTooLarge: the budget it went over
    uint8_t inPixels;    // kProblemTooLarge: needed and limit count pixels, not bytes
    char what[96];       // a short phrase, NUL-terminated, may be empty
};

// Records a cause unless one is already there: the first failure is the one
// that explains the others.  `problem` may be null (callers that do not ask).
// `what` is copied and cut to fit.
void NoteProblem(Problem* problem, uint8_t cause, uint64_t offset, uint16_t blockId, const char* what);
// The cause a failing status stands for where no closer one was noted:
// 102 no memory, 202 the file ends early (at `offset`), 331 damaged, 101
// unsupported.
void NoteStatus(Problem* problem, uint16_t status, uint64_t offset, uint16_t blockId, const char* what);
void NoteTooLarge(Problem* problem, uint64_t needed, uint64_t limit, const char* what);
