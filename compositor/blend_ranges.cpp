// A layer's blend ranges turned into coverage tables by level.
#include "compositor/blend_ranges.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kSteepSlope = 2147483647.0;  // the slope of a range that jumps in one step

// Division with the results of floating-point arithmetic for a zero divisor
// (an infinite slope, or an undefined one for 0 / 0), without dividing by 0.
double Divide(double a, double b) {
    if (b != 0) return a / b;
    if (a > 0) return std::numeric_limits<double>::infinity();
    if (a < 0) return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

// An undefined level compares false and is carried along unchanged.
double Lower(double a, double b) { return b < a ? b : a; }
double Higher(double a, double b) { return a < b ? b : a; }

// A percentage level as a stored byte: 255/100 of it truncated toward zero,
// of which the low 8 bits are kept.  Levels beyond any integer (infinite or
// undefined) store 0; the truncation and the wrap are done in floating point
// so that no out-of-range value is ever converted to an integer.
uint8_t StoredLevel(double v) {
    double scaled = std::trunc(255.00000001 * v / 100);
    if (!std::isfinite(scaled)) return 0;
    double low = std::fmod(scaled, 256.0);
    if (low < 0) low += 256.0;
    return static_cast<uint8_t>(low);
}

// A breakpoint truncated toward zero.  Breakpoints stay within a few hundred
// of the table; the bounds only keep the conversion defined whatever happens.
int32_t Breakpoint(double p) {
    if (!(p > -4096.0)) return -4096;
    if (p > 4096.0) return 4096;
    return static_cast<int32_t>(p);
}

void Store(uint8_t table[256], int32_t j, double v) {
    if (j >= 0 && j < 256) table[j] = StoredLevel(v);
}

}  // namespace

void BuildRangeRamp(uint8_t table[256], uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4) {
    const bool normal = r1 <= r4;
    double v = normal ? 0.0 : 100.0;

    const double s1 = r2 == r1 ? kSteepSlope : Divide(100.0, static_cast<double>(r2) + 1 - r1);
    const double s2 = r3 == r4 ? -kSteepSlope : Divide(100.0, static_cast<double>(r3) - r4);

    // Where the rising and falling lines cross.
    const double crossX = Divide(s1 * r1 - s2 * r4, s1 - s2);
    const double crossY = s1 * (crossX - r1);

    double p0, p1, p2, p3, ceiling;
    if (crossY >= 0 && crossY <= 100) {
        // The ramps meet at or below full height: a peak.
        p0 = r1;
        p1 = p2 = std::trunc(crossX + 0.5);
        p3 = r4;
        ceiling = crossY;
    } else {
        ceiling = 100;
        if (normal) {
            p0 = r1, p1 = r2, p2 = r3, p3 = r4;
        } else {
            p0 = r3, p1 = r4, p2 = r1, p3 = r2;
        }
    }

    int32_t j = 0;
    const int32_t head = Breakpoint(p0);
    for (; j < head && j < 256; ++j) Store(table, j, v);
    j = head;

    if (normal) {
        const int32_t end = Breakpoint(p1);
        for (; j < end && j < 256; ++j) {
            v = Lower(v + s1, ceiling);
            Store(table, j, v);
        }
        v = Lower(v + s1, ceiling);
    } else {
        const double s = Divide(v, p0 - p1 - 1);
        const int32_t end = Breakpoint(p1);
        for (; j <= end && j < 256; ++j) {
            Store(table, j, v);
            v = Higher(v + s, 0);
        }
    }

    if (j < p2) {
        const int32_t end = Breakpoint(p2);
        for (int32_t k = j; k < end && k < 256; ++k) Store(table, k, v);
    }
    j = Breakpoint(p2);

    if (normal) {
        const double s = Divide(v, p2 - p3 - 1);
        if (p2 == p3 && p3 < 255) p3 += 1;
        const int32_t end = Breakpoint(p3);
        for (; j <= end && j < 256; ++j) {
            Store(table, j, v);
            v = Higher(v + s, 0);
        }
    } else {
        const int32_t end = Breakpoint(p3);
        for (; j < end && j < 256; ++j) {
            v = Lower(v + s1, ceiling);
            Store(table, j, v);
        }
        v = Lower(v + s1, ceiling);
    }

    for (; j < 256; ++j) Store(table, j, v);
}

LevelSpan WidestOpenSpan(const uint8_t table[256]) {
    LevelSpan widest{0, 0};
    for (int32_t level = 0; level < 256;) {
        if (table[level] != 255) {
            ++level;
            continue;
        }
        int32_t end = level + 1;
        while (end < 256 && table[end] == 255) ++end;
        if (end - level > widest.end - widest.first) widest = {static_cast<int16_t>(level), static_cast<int16_t>(end)};
        level = end;
    }
    return widest;
}

uint16_t BuildBlendRangeTables(const BlendRangePair ranges[kBlendRangeChannels], BlendRangeTables* out) {
    out->activeCount = 0;
    std::memset(out->layerTables, 255, sizeof out->layerTables);
    std::memset(out->underTables, 255, sizeof out->underTables);
    auto isDefault = [](const uint8_t r[4]) { return r[0] == 0 && r[1] == 0 && r[2] == 255 && r[3] == 255; };
    for (int i = 0; i < kBlendRangeChannels; ++i) {
        const uint8_t* layer = ranges[i].layerRange;
        out->layerRangeIsDefault[i] = isDefault(layer);
        if (!out->layerRangeIsDefault[i]) {
            BuildRangeRamp(out->layerTables[i], layer[0], layer[1], layer[2], layer[3]);
            ++out->activeCount;
        }
        const uint8_t* under = ranges[i].underRange;
        out->underRangeIsDefault[i] = isDefault(under);
        if (!out->underRangeIsDefault[i]) {
            BuildRangeRamp(out->underTables[i], under[0], under[1], under[2], under[3]);
            ++out->activeCount;
        }
        out->layerOpen[i] = WidestOpenSpan(out->layerTables[i]);
        out->underOpen[i] = WidestOpenSpan(out->underTables[i]);
    }
    return static_cast<uint16_t>(out->activeCount);
}
