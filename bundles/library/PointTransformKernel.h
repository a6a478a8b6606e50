// Transform's loop, compiled once per instruction set (PointTransform.cpp
// for the baseline, PointTransformAvx2.cpp with AVX2): each point's steps in
// the order PointTransform.h gives, so every path gives the same bits.
#pragma once

#include <cstddef>

#include "PointTransform.h"
#include "Turn.h"

namespace quor::library::detail {
// Internal linkage: each file that includes this keeps its own copy, compiled
// with its own instruction set, which the linker never merges with another.
namespace {

// The steps on count points of width inWidth, the rotations that turn by
// whole turns left out; inlined into loops whose width and rotations are
// known, so that the compiler can work on several points at once (each
// point alone, in the same order: the results are the same).
template <std::size_t Width, bool AboutX, bool AboutY, bool AboutZ>
void transformRows(const PointTransform& t, const double* __restrict in, std::size_t inWidth, double* __restrict out,
                   std::size_t count) noexcept {
    const std::size_t width = Width != 0 ? Width : inWidth;
    const SineCosine ax = sineCosineOfDegrees(t.degrees[0]);
    const SineCosine ay = sineCosineOfDegrees(t.degrees[1]);
    const SineCosine az = sineCosineOfDegrees(t.degrees[2]);
    const double sx = t.scale[0], sy = t.scale[1], sz = t.scale[2];
    const double mx = t.move[0], my = t.move[1], mz = t.move[2];
    for (std::size_t i = 0; i < count; ++i) {
        const double* p = in + i * width;
        double x = p[0] * sx, y = p[1] * sy, z = p[2] * sz;
        if constexpr (AboutX) {
            const double y1 = y * ax.cosine - z * ax.sine;
            z = y * ax.sine + z * ax.cosine;
            y = y1;
        }
        if constexpr (AboutY) {
            const double x2 = x * ay.cosine + z * ay.sine;
            z = z * ay.cosine - x * ay.sine;
            x = x2;
        }
        if constexpr (AboutZ) {
            const double x3 = x * az.cosine - y * az.sine;
            y = x * az.sine + y * az.cosine;
            x = x3;
        }
        double* q = out + i * 3;
        q[0] = x + mx;
        q[1] = y + my;
        q[2] = z + mz;
    }
}

template <std::size_t Width>
void transformRowsOfWidth(const PointTransform& t, const double* in, std::size_t inWidth, double* out,
                          std::size_t count) noexcept {
    const auto turns = [&](std::size_t axis) { return cycleOf(t.degrees[axis] / 360.0) != 0.0; };
    switch ((turns(0) ? 1 : 0) | (turns(1) ? 2 : 0) | (turns(2) ? 4 : 0)) {
        case 0:
            return transformRows<Width, false, false, false>(t, in, inWidth, out, count);
        case 1:
            return transformRows<Width, true, false, false>(t, in, inWidth, out, count);
        case 2:
            return transformRows<Width, false, true, false>(t, in, inWidth, out, count);
        case 3:
            return transformRows<Width, true, true, false>(t, in, inWidth, out, count);
        case 4:
            return transformRows<Width, false, false, true>(t, in, inWidth, out, count);
        case 5:
            return transformRows<Width, true, false, true>(t, in, inWidth, out, count);
        case 6:
            return transformRows<Width, false, true, true>(t, in, inWidth, out, count);
        default:
            return transformRows<Width, true, true, true>(t, in, inWidth, out, count);
    }
}

// The loop for rows of any width, the common width 3 apart.
void transformAnyRows(const PointTransform& t, const double* in, std::size_t inWidth, double* out,
                             std::size_t count) noexcept {
    if (inWidth == 3)
        transformRowsOfWidth<3>(t, in, 3, out, count);
    else
        transformRowsOfWidth<0>(t, in, inWidth, out, count);
}

}  // namespace
}  // namespace quor::library::detail
