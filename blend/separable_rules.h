// The separable modes' per-channel rules, and the mode results x they give
// the family's walk, for the plain routines and every level's walks alike.
// Internal to blend/.
#pragma once

#include "blend/family.h"

namespace blend_detail {

// Per-channel results D of the modes, for composite value u and layer value l.
inline uint32_t Darken(uint32_t u, uint32_t l, const PixelTables*) { return u < l ? u : l; }
inline uint32_t Lighten(uint32_t u, uint32_t l, const PixelTables*) { return u > l ? u : l; }
inline uint32_t Multiply(uint32_t u, uint32_t l, const PixelTables* pt) { return Product(pt, u * l); }
inline uint32_t Screen(uint32_t u, uint32_t l, const PixelTables* pt) { return 255u - Product(pt, (255u - u) * (255u - l)); }
inline uint32_t Exclusion(uint32_t u, uint32_t l, const PixelTables* pt) {
    return Product(pt, u * (255u - l) + l * (255u - u));
}

// Multiplies below mid-grey of the tested value, screens above it; the
// halving is a shift, so 128 counts as slightly more than half.
inline uint32_t MultiplyOrScreen(bool screen, uint32_t u, uint32_t l) {
    if (!screen) return (u * l) >> 7;
    return 255u - (((255u - u) * (255u - l)) >> 7);
}
inline uint32_t Overlay(uint32_t u, uint32_t l, const PixelTables*) { return MultiplyOrScreen(u >= 128, u, l); }
inline uint32_t HardLight(uint32_t u, uint32_t l, const PixelTables*) { return MultiplyOrScreen(l >= 128, u, l); }

using ChannelResult = uint32_t (*)(uint32_t u, uint32_t l, const PixelTables* pt);

template <int Bpp, ChannelResult Result>
void MixPerChannel(const uint8_t* u, const uint8_t* l, uint32_t f, const PixelTables* pt, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = MixResult(pt, f, Result(u[c], l[c], pt), u[c]);
}

// MixPerChannel for f = 255, where the mix is P(255 D) = D: every D above
// lies within 0 .. 255.
template <int Bpp, ChannelResult Result>
void FullPerChannel(const uint8_t* u, const uint8_t* l, uint32_t, const PixelTables* pt, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = Result(u[c], l[c], pt);
}

// Difference subtracts the layer scaled by f instead of mixing a result in.
template <int Bpp>
void MixDifference(const uint8_t* u, const uint8_t* l, uint32_t f, const PixelTables* pt, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t scaled = Product(pt, f * l[c]);
        x[c] = u[c] > scaled ? u[c] - scaled : scaled - u[c];
    }
}

// Difference for f = 255, where the layer scaled by f is P(255 l) = l.
template <int Bpp>
void FullDifference(const uint8_t* u, const uint8_t* l, uint32_t, const PixelTables*, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = u[c] > l[c] ? u[c] - l[c] : l[c] - u[c];
}

}  // namespace blend_detail
