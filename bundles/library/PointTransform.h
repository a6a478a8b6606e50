// Transform's arithmetic on one point (x, y, z), in this order:
//   1. scale:           x = x * sx,  y = y * sy,  z = z * sz
//   2. rotate about X:  y' = y * c - z * s,  z' = y * s + z * c   (c, s of the X angle)
//   3. rotate about Y:  x' = x * c + z * s,  z' = z * c - x * s   (of the Y angle)
//   4. rotate about Z:  x' = x * c - y * s,  y' = x * s + y * c   (of the Z angle)
//   5. move:            x = x + mx,  y = y + my,  z = z + mz
// Angles are in degrees, counterclockwise looking down the axis towards the
// origin; their sines and cosines come from Turn.h, so that quarter turns are
// exact. A rotation by whole turns (0, 360, -720 degrees) is left out: it
// leaves the point as it is, where multiplying by cos 1 and sin 0 would turn
// an infinite coordinate into NaN and a -0 into +0. One IEEE 754 double
// rounding per operation, as written.
#pragma once

#include <cstddef>

namespace quor::library {

struct PointTransform {
    double scale[3] = {1, 1, 1};
    double degrees[3] = {0, 0, 0};
    double move[3] = {0, 0, 0};
};

// Which compiled loop runs: the one for this processor, or one forced (the
// tests compare them). Every path gives the same bits.
enum class TransformPath { Automatic, Baseline, Avx2 };

// True when the processor runs the AVX2 loop.
bool hasAvx2Path() noexcept;

// Transforms count points of three numbers, from rows of width inWidth to
// rows of width 3; out does not overlap in. Avx2 needs hasAvx2Path().
void transformPoints(const PointTransform& transform, const double* in, std::size_t inWidth, double* out,
                     std::size_t count, TransformPath path = TransformPath::Automatic) noexcept;

// The AVX2 loop (PointTransformAvx2.cpp).
void transformPointsAvx2(const PointTransform& transform, const double* in, std::size_t inWidth, double* out,
                         std::size_t count) noexcept;

}  // namespace quor::library
