/*
 * Turns a time into a repeatable pseudo-random number. The time is divided into steps, the step is
 * hashed with the seed, and the top 53 bits of the hash are scaled into the requested range. No
 * state is kept between calls.
 */
#include "IntegerHash.h"

#include <cmath>

namespace quor::library {

namespace {
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;
}  // namespace

std::uint64_t hashOf(std::uint64_t seed, std::int64_t step) noexcept {
    std::uint64_t z = seed * kGolden + static_cast<std::uint64_t>(step) + kGolden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

double unitOf(std::uint64_t seed, std::int64_t step) noexcept {
    return static_cast<double>(hashOf(seed, step) >> 11) * 0x1p-53;
}

std::int64_t stepOf(double value) noexcept {
    // Tested first because NaN fails both range comparisons below and would reach the cast.
    if (std::isnan(value)) return 0;
    const double whole = std::floor(value);
    // 2^63 is the first double beyond the range; -2^63 is in it.
    if (whole >= 0x1p63) return INT64_MAX;
    if (whole < -0x1p63) return INT64_MIN;
    return static_cast<std::int64_t>(whole);
}

double randomValueAt(std::uint64_t seed, double minimum, double maximum, double period, double time) noexcept {
    // The value holds for a whole period: with period 0.5, times from 1.0 to just under 1.5 share
    // step 2, and time -0.1 falls in step -1.
    const std::int64_t step = stepOf(period > 0 ? time / period : 0.0);
    return minimum + (maximum - minimum) * unitOf(seed, step);
}

}  // namespace quor::library
