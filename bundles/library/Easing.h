// The Interpolation patch's easing curves and repeat modes.
//
// An easing curve maps the progress p in [0, 1] to e(p), with e(0) = 0 and
// e(1) = 1 exactly (set at the ends, not computed there); "out" is the mirror of "in", out(p) = 1 - in(1 - p), and "in-out"
// runs "in" over the first half and "out" over the second:
//   in-out(p) = in(2p) / 2 for p < 1/2, else (1 + out(2p - 1)) / 2.
// The "in" curves:
//   Linear       p (the same in, out and in-out)
//   Quadratic    p * p
//   Cubic        p * p * p
//   Sine         1 - cos(p * pi / 2)
//   Exponential  0 at p = 0, else 2^(10p - 10)
//   Back         p * p * ((c + 1) * p - c), c = 1.70158 (dips below 0 first)
//   Elastic      0 at p = 0, 1 at p = 1, else -(2^(10p - 10)) * sin((10p - 10.75) * 2 pi / 3)
//   Bounce       1 - out(1 - p), where out is the bounce "out" curve:
//                with n = 7.5625, d = 2.75:
//                  p < 1/d:    n * p * p
//                  p < 2/d:    n * (p - 1.5/d)^2 + 0.75
//                  p < 2.5/d:  n * (p - 2.25/d)^2 + 0.9375
//                  otherwise:  n * (p - 2.625/d)^2 + 0.984375
// Every formula is evaluated as written, one IEEE 754 double rounding per
// operation; 2^x is the C library's exp2 and sin and cos its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quor::library {

enum class Repeat : std::uint32_t { Once, Loop, MirroredLoop };

inline constexpr std::array<const char*, 3> kRepeatLabels = {"Once", "Loop", "Mirrored loop"};

// The easing menu: Linear, then each family in, out and in-out.
inline constexpr std::array<const char*, 22> kEasingLabels = {
    "Linear",          "Quadratic in",     "Quadratic out", "Quadratic in-out", "Cubic in",    "Cubic out",
    "Cubic in-out",    "Sine in",          "Sine out",      "Sine in-out",      "Exponential in",
    "Exponential out", "Exponential in-out", "Back in",     "Back out",         "Back in-out", "Elastic in",
    "Elastic out",     "Elastic in-out",   "Bounce in",     "Bounce out",       "Bounce in-out"};

// e(p) for the easing at position easing of the menu (Linear for any other).
double ease(std::uint32_t easing, double p) noexcept;

// The progress at time t over duration (above 0):
//   Once           u = t / duration, clamped to [0, 1]
//   Loop           cycleOf(t / duration) (Turn.h): 0 again at every whole duration
//   Mirrored loop  w = 2 * cycleOf(t / duration / 2), then w if w <= 1, else 2 - w
// A duration that is not above 0 gives 1 (the end, reached at once).
double progressAt(Repeat repeat, double time, double duration) noexcept;

// From start to end: start * (1 - e) + end * e, exact at both ends.
double interpolate(double start, double end, double e) noexcept;

}  // namespace quor::library
