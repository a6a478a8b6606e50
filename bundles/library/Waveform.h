// The Wave patch's shapes: one cycle of each, from -1 to 1, at a place p in
// [0, 1) of the cycle (see Turn.h for p).
//
//   Sine      sin(2 pi p), by quarters of a turn (Turn.h)
//   Triangle  4p for p < 1/4; 2 - 4p for p < 3/4; 4p - 4 otherwise
//   Square    1 for p < width, else -1 (width, the pulse width, from 0 to 1)
//   Sawtooth  2p - 1
//   Random    a smooth random wave: at cycle n the value r(n) = 2 unit(seed, n) - 1
//             (IntegerHash.h), and between cycles n and n + 1 the blend
//             r(n) + (r(n + 1) - r(n)) * s with s = f * f * (3 - 2f), f = p
//
// Each formula is evaluated as written, one IEEE 754 double rounding per
// operation, left to right.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quor::library {

enum class WaveShape : std::uint32_t { Sine, Triangle, Square, Sawtooth, Random };

inline constexpr std::array<const char*, 5> kWaveShapeLabels = {"Sine", "Triangle", "Square", "Sawtooth", "Random"};

struct WaveInput {
    WaveShape shape = WaveShape::Sine;
    double period = 1, phase = 0, amplitude = 1, offset = 0, width = 0.5;
    std::uint64_t seed = 0;
};

// The wave at time t: with u = t / period + phase (u = phase for a period
// that is not above 0), n = stepOf(u) and p = cycleOf(u), the shape's value w
// at p, then amplitude * w + offset.
double waveAt(const WaveInput& input, double time) noexcept;

// The shape's value at p; cycle is n, used by Random only.
double shapeAt(WaveShape shape, double p, double width, std::uint64_t seed, std::int64_t cycle) noexcept;

}  // namespace quor::library
