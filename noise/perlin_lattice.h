// The lattice set-up of one axis of a Perlin noise query, shared by the
// generator and its batch forms so that both round the same operations in
// the same order. Internal to the noise code.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "noise/perlin.h"

namespace quor::detail {

inline constexpr float kTwo31 = 2147483648.0f;  // 2^31
inline constexpr float kTwo33 = 8589934592.0f;  // 2^33
inline constexpr float kFloatMax = std::numeric_limits<float>::max();

// Cells, offsets and weight along one axis.
struct Axis {
    int i0;    // near cell
    int i1;    // far cell, (i0 + 1) mod 1024
    float f0;  // near offset
    float f1;  // far offset, f0 - 1
    float w;   // blend weight, f0^2 (3 - 2 f0)
};

// Returns false when the biased coordinate is NaN or infinite: the sample is
// then NaN. Inside the 32-bit range the cell comes from truncation toward
// zero (so k = -1 gives cell 1023). Beyond it the biased value is a whole
// number: its cell is its floor modulo 1024 and its near offset is +0.
// Only builtins and constants are used: this is also compiled into files
// with wider target flags, where a called library function could become a
// shared out-of-line copy built for that wider target.
[[gnu::always_inline]] inline bool lattice(float c, Axis& a) {
    const float t = c + Perlin::LATTICE_BIAS;
    const float magnitude = __builtin_fabsf(t);
    std::int32_t k;
    float f0;
    if (magnitude < kTwo31) {
        k = static_cast<std::int32_t>(t);
        f0 = t - static_cast<float>(k);
    } else if (magnitude <= kFloatMax) {
        // From 2^33 on every float is a multiple of 1024; below, t fits int64.
        k = magnitude < kTwo33 ? static_cast<std::int32_t>(static_cast<std::int64_t>(t) & Perlin::TABLE_MASK) : 0;
        f0 = 0.0f;
    } else {
        return false;
    }
    a.i0 = k & Perlin::TABLE_MASK;
    a.i1 = (a.i0 + 1) & Perlin::TABLE_MASK;
    a.f0 = f0;
    a.f1 = f0 - 1.0f;
    a.w = (f0 * f0) * (3.0f - 2.0f * f0);
    return true;
}

// a + w (b - a), evaluated as b - a, then times w, then plus a.
[[gnu::always_inline]] inline float blend(float a, float b, float w) { return (b - a) * w + a; }

// The one NaN that a query gives.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace quor::detail
