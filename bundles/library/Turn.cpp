/*
 * Reduces an angle to its place in one turn, then to a quarter and a remainder: -90 degrees
 * becomes p = 0.75, quarter 3 with a = 0, hence sine -1 and cosine 0.
 */
#include "Turn.h"

#include <cmath>
#include <numbers>

namespace quor::library {

double cycleOf(double turns) noexcept {
    if (!std::isfinite(turns)) return 0.0;
    const double p = turns - std::floor(turns);
    // A tiny negative count such as -1e-20 rounds to exactly 1 here, outside [0, 1).
    return p < 1.0 ? p : 0.0;
}

SineCosine sineCosineOfTurn(double p) noexcept {
    const double q = p * 4.0;
    const double quarter = std::floor(q);
    const double a = (q - quarter) * (std::numbers::pi / 2);
    const double s = std::sin(a), c = std::cos(a);
    switch (static_cast<int>(quarter)) {
        case 0:
            return {s, c};
        case 1:
            return {c, 0.0 - s};
        case 2:
            return {0.0 - s, 0.0 - c};
        default:
            return {0.0 - c, s};
    }
}

SineCosine sineCosineOfDegrees(double degrees) noexcept { return sineCosineOfTurn(cycleOf(degrees / 360.0)); }

}  // namespace quor::library
