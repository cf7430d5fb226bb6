#include "tests/support/filter_drive.h"

#include "filter/vw_exports.h"

const FilterLibrary& InProcessFilter() {
    static const FilterLibrary lib = [] {
        FilterLibrary made;
        made.path = "(linked in)";
        VwGetRtns(made.table, kHostInterfaceVersion);
        return made;
    }();
    return lib;
}

DriveOutcome DriveFilter(const uint8_t* data, size_t size, const HostStreamFaults& faults) {
    DriveOutcome outcome;
    HostContext context;
    context.policy = kNotifyAllInOneRead;
    context.recordCalls = false;
    FilterSession session;
    std::string error;
    if (BeginSession(InProcessFilter(), &context, &session, &error)) {
        outcome.openStatus = SessionOpen(&session);
        HostStream* stream = OpenBorrowedMemoryStream(data, size, faults);
        if (outcome.openStatus == kVwStatusOk && stream != nullptr) {
            outcome.sectionStatus = SessionSection(&session, stream);
            if (outcome.sectionStatus == kVwStatusOk) {
                // One read delivers every row when the host always says "go
                // on"; a few more are allowed so that a filter which stops
                // early is seen as one that delivered too few rows.
                const uint64_t limit = uint64_t{context.image.header.height} + 2;
                while (!context.image.done && outcome.reads < limit) {
                    ++outcome.reads;
                    SessionRead(&session);
                }
            }
        }
        SessionClose(&session);
        CloseHostStream(stream);
        EndSession(&session);
    }
    outcome.image = std::move(context.image);
    outcome.liveHostStreams = LiveHostStreams();
    return outcome;
}
