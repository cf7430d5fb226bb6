// Builds the kernel table: the plain routines in every slot, then each
// instruction-set level's routines over them, up to the level the processor
// offers and PSPFILTER_CPU allows.  The only place that asks the processor.
#include "blend/kernels.h"

#include <cstdlib>
#include <cstring>

#include "common/simd_build.h"

namespace {

struct ModeRoutines {
    RowRoutine grey;
    RowRoutine colour;
};

// Indexed by mode.  Hue, Saturation, Color and Luminosity need three channels
// to separate hue from luma, so a grey composite has no routine for them.
constexpr ModeRoutines kPlainRoutines[kBlendModeCount] = {
    /* Normal */ {BlendNormalGrey, BlendNormalRgb},
    /* Darken */ {BlendDarkenGrey, BlendDarkenRgb},
    /* Lighten */ {BlendLightenGrey, BlendLightenRgb},
    /* Hue */ {nullptr, BlendHueRgb},
    /* Saturation */ {nullptr, BlendSaturationRgb},
    /* Color */ {nullptr, BlendColorRgb},
    /* Luminosity */ {nullptr, BlendLuminosityRgb},
    /* Multiply */ {BlendMultiplyGrey, BlendMultiplyRgb},
    /* Screen */ {BlendScreenGrey, BlendScreenRgb},
    /* Dissolve */ {BlendDissolveGrey, BlendDissolveRgb},
    /* Overlay */ {BlendOverlayGrey, BlendOverlayRgb},
    /* Hard Light */ {BlendHardLightGrey, BlendHardLightRgb},
    /* Soft Light */ {BlendSoftLightGrey, BlendSoftLightRgb},
    /* Difference */ {BlendDifferenceGrey, BlendDifferenceRgb},
    /* Dodge */ {BlendNoChange, BlendNoChange},
    /* Burn */ {BlendNoChange, BlendNoChange},
    /* Exclusion */ {BlendExclusionGrey, BlendExclusionRgb},
};

constexpr const char* kLevelNames[kKernelLevelCount] = {"plain", "sse2", "ssse3", "avx2", "avx512"};

void InitKernelsPlain(KernelTable* table) {
    table->level = kKernelPlain;
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        table->greyRows[mode] = kPlainRoutines[mode].grey;
        table->colourRows[mode] = kPlainRoutines[mode].colour;
    }
    table->interleaveColours = InterleaveColours;
    table->interleaveColoursPastTheCache = InterleaveColours;
    table->interleaveRowsPastTheCache = InterleaveRowsEndToEnd;
    table->finishStores = FinishStores;
}

void InitNothing(KernelTable*) {}

// Each level's inits, one for each file of routines, put that level's
// routines over the ones below it.
using Init = void (*)(KernelTable*);
constexpr Init kLevelInits[kKernelLevelCount][4] = {
    {nullptr, nullptr, nullptr, nullptr},
    {InitNormalSse2, InitSeparableSse2, InitHcySse2, InitColourInterleaveSse2},
    {InitNormalSsse3, InitSeparableSsse3, InitHcySsse3, InitColourInterleaveSsse3},
    {InitNormalAvx2, InitSeparableAvx2, InitHcyAvx2, InitNothing},
    {InitNormalAvx512, InitSeparableAvx512, InitHcyAvx512, InitColourInterleaveAvx512},
};

// Every slot a mode has in the plain table is filled in this one too.
bool Complete(const KernelTable& table) {
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        if ((kPlainRoutines[mode].grey != nullptr) != (table.greyRows[mode] != nullptr)) return false;
        if ((kPlainRoutines[mode].colour != nullptr) != (table.colourRows[mode] != nullptr)) return false;
    }
    return table.interleaveColours && table.interleaveColoursPastTheCache && table.interleaveRowsPastTheCache &&
           table.finishStores;
}

// The user's cap, read once; no cap where it names no level.
KernelLevel CapFromEnvironment() {
    const char* value = std::getenv("PSPFILTER_CPU");
    if (value == nullptr) return kKernelAvx512;
    const KernelLevel named = KernelLevelNamed(value);
    return named == kKernelLevelCount ? kKernelAvx512 : named;
}

KernelTable MakeProcessTable() {
    KernelTable table;
    BuildKernelTable(CapFromEnvironment(), &table);
    return table;
}

}  // namespace

KernelLevel MachineKernelLevel() {
#if PSP_X86_LANES
    // The AVX-512 level needs the byte permutes (VBMI) with the byte and word
    // operations and their 256-bit forms; the processor reports each only
    // where the system saves the registers it needs.
    if (!__builtin_cpu_supports("ssse3")) return kKernelSse2;
    if (!__builtin_cpu_supports("avx2")) return kKernelSsse3;
    if (!__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl")) {
        return kKernelAvx2;
    }
    return kKernelAvx512;
#else
    return kKernelPlain;
#endif
}

KernelLevel BuildKernelTable(KernelLevel cap, KernelTable* table) {
    const KernelLevel machine = MachineKernelLevel();
    const KernelLevel level = cap < machine ? cap : machine;
    InitKernelsPlain(table);
    for (int at = kKernelSse2; at <= level; ++at) {
        for (const Init init : kLevelInits[at]) init(table);
        table->level = static_cast<KernelLevel>(at);
    }
    if (!Complete(*table)) {
        // A level that left a mode without its routine is not taken.
        InitKernelsPlain(table);
        return kKernelPlain;
    }
    return level;
}

const KernelTable* Kernels() {
    static const KernelTable table = MakeProcessTable();
    return &table;
}

RowRoutine KernelRowRoutine(const KernelTable* table, uint8_t blendMode, uint32_t bytesPerPixel) {
    if (blendMode >= kBlendModeCount) return nullptr;
    return bytesPerPixel == 3 ? table->colourRows[blendMode] : table->greyRows[blendMode];
}

RowRoutine SelectRowRoutine(uint8_t blendMode, uint32_t bytesPerPixel) {
    return KernelRowRoutine(Kernels(), blendMode, bytesPerPixel);
}

const char* KernelLevelName(KernelLevel level) { return level < kKernelLevelCount ? kLevelNames[level] : "unknown"; }

const char* KernelLevelName() { return KernelLevelName(Kernels()->level); }

KernelLevel KernelLevelNamed(const char* name) {
    for (int level = 0; level < kKernelLevelCount; ++level) {
        if (std::strcmp(name, kLevelNames[level]) == 0) return static_cast<KernelLevel>(level);
    }
    return kKernelLevelCount;
}
