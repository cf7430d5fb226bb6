// The kernel table at each instruction-set level this machine offers, for
// tests that hold every level's routines against the plain ones.
#pragma once

#include <vector>

#include "blend/kernels.h"

namespace blend_test {

inline KernelTable TableAt(KernelLevel level) {
    KernelTable table;
    BuildKernelTable(level, &table);
    return table;
}

inline const KernelTable& PlainKernels() {
    static const KernelTable table = TableAt(kKernelPlain);
    return table;
}

inline RowRoutine PlainRowRoutine(uint8_t mode, uint32_t bytesPerPixel) {
    return KernelRowRoutine(&PlainKernels(), mode, bytesPerPixel);
}

// Every level above plain up to the machine's, lowest first.
inline std::vector<KernelTable> FasterTables() {
    std::vector<KernelTable> tables;
    for (int level = kKernelSse2; level <= MachineKernelLevel(); ++level) {
        tables.push_back(TableAt(static_cast<KernelLevel>(level)));
    }
    return tables;
}

}  // namespace blend_test
