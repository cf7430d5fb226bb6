// A per-open block with its arithmetic tables built, released on scope exit.
#pragma once

#include <cstdlib>

#include "compositor/tables.h"

struct TestTables {
    ProcBlock* pb;
    TestTables() : pb(static_cast<ProcBlock*>(std::calloc(1, sizeof(ProcBlock)))) { BuildTables(pb); }
    TestTables(const TestTables&) = delete;
    TestTables& operator=(const TestTables&) = delete;
    ~TestTables() {
        FreeTables(pb);
        std::free(pb);
    }
};
