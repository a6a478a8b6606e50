// Sines and cosines of a fraction of a turn, and the place in its cycle of a
// steady count of turns. The Wave patch and Transform's rotations share them.
//
// A turn p in [0, 1) is split into its quarter k = floor(4p) and the part
// f = 4p - k of that quarter (both exact). With a = f * (pi / 2):
//   quarter 0: sin = sin(a),       cos = cos(a)
//   quarter 1: sin = cos(a),       cos = 0 - sin(a)
//   quarter 2: sin = 0 - sin(a),   cos = 0 - cos(a)
//   quarter 3: sin = 0 - cos(a),   cos = sin(a)
// so that whole quarters give exactly 0, 1 and -1 (and +0.0, never -0.0).
// sin and cos are the C library's.
#pragma once

namespace quor::library {

struct SineCosine {
    double sine, cosine;
};

// The place of a count of turns in its cycle: u - floor(u), in [0, 1); a
// value that rounds to 1 is 0, and a NaN or an infinity gives 0.
double cycleOf(double turns) noexcept;

// sin(2 pi p) and cos(2 pi p) of a turn p in [0, 1), as above.
SineCosine sineCosineOfTurn(double p) noexcept;

// The same of an angle in degrees: p = cycleOf(degrees / 360).
SineCosine sineCosineOfDegrees(double degrees) noexcept;

}  // namespace quor::library
