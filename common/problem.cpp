/*
 * Keeps the first failure in a Problem record: the other two notes go through NoteProblem, which
 * writes only while the cause is kProblemNone.
 */
#include "common/problem.h"

#include "common/status.h"

namespace {

void CopyPhrase(char* to, uint64_t room, const char* from) {
    uint64_t i = 0;
    if (from != nullptr) {
        // Stops after room - 1 characters, 95 for the what field, which leaves space for the NUL.
        for (; i + 1 < room && from[i] != '\0'; ++i) to[i] = from[i];
    }
    to[i] = '\0';
}

}  // namespace

void NoteProblem(Problem* problem, uint8_t cause, uint64_t offset, uint16_t blockId, const char* what) {
    if (problem == nullptr || problem->cause != kProblemNone || cause == kProblemNone) return;
    problem->cause = cause;
    problem->offset = offset;
    problem->blockId = blockId;
    CopyPhrase(problem->what, sizeof problem->what, what);
}

void NoteTooLarge(Problem* problem, uint64_t needed, uint64_t limit, const char* what) {
    // Tested here too, or a later call would overwrite needed and limit beside an earlier cause.
    if (problem == nullptr || problem->cause != kProblemNone) return;
    NoteProblem(problem, kProblemTooLarge, 0, kProblemNoBlock, what);
    problem->needed = needed;
    problem->limit = limit;
}

void NoteStatus(Problem* problem, uint16_t status, uint64_t offset, uint16_t blockId, const char* what) {
    // Stays so for a status not listed, such as kStatusOk, and NoteProblem then records nothing.
    uint8_t cause = kProblemNone;
    if (status == kStatusNoMemory) cause = kProblemNoMemory;
    if (status == kStatusShortFile) cause = kProblemTruncated;
    if (status == kStatusBadFormat) cause = kProblemDamaged;
    if (status == kStatusInvalid) cause = kProblemUnsupported;
    NoteProblem(problem, cause, offset, blockId, what);
}
