// The pixel tables built, as a section build has them, released on scope exit.
#pragma once

#include <cstdlib>

#include "compositor/tables.h"

struct TestTables {
    PixelTables* pt;
    TestTables() : pt(static_cast<PixelTables*>(std::calloc(1, sizeof(PixelTables)))) { BuildTables(pt); }
    TestTables(const TestTables&) = delete;
    TestTables& operator=(const TestTables&) = delete;
    ~TestTables() {
        FreeTables(pt);
        std::free(pt);
    }
};
