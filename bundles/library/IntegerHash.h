// The library's integer hash: a seed and a step number mixed into 64 bits,
// and the same bits as a number in [0, 1). Random and the smooth random wave
// draw from it, so their values are a pure function of seed and time, the
// same in every process and on every machine (the C library's rand is
// neither).
//
//   key  = seed * 0x9E3779B97F4A7C15 + step          (mod 2^64, step as two's complement)
//   z    = key + 0x9E3779B97F4A7C15
//   z    = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//   z    = (z ^ (z >> 27)) * 0x94D049BB133111EB
//   hash = z ^ (z >> 31)
//   unit = (hash >> 11) * 2^-53                       (exact: a 53-bit integer scaled by a power of two)
//
// The mixing steps are the finalizer of the SplitMix64 generator.
#pragma once

#include <cstdint>

namespace quor::library {

std::uint64_t hashOf(std::uint64_t seed, std::int64_t step) noexcept;

// hashOf as a double in [0, 1), a multiple of 2^-53.
double unitOf(std::uint64_t seed, std::int64_t step) noexcept;

// The step a double time falls in: floor(value), clamped to the 64-bit range
// (NaN gives 0), so that no conversion is undefined.
std::int64_t stepOf(double value) noexcept;

// The Random patch's value at time t: with n = stepOf(t / period) (n = 0 for
// a period that is not above 0), minimum + (maximum - minimum) * unitOf(seed, n).
double randomValueAt(std::uint64_t seed, double minimum, double maximum, double period, double time) noexcept;

}  // namespace quor::library
